// What the tool box asks of the desktop: whether mail can be sent, the
// desktop's program for images, the user's measurement system, the fax
// printer's name and program icons from desktop entries.
#pragma once

#include "quickbar/preferences.h"

#include <string>

class QIcon;

namespace orvl::quickbar {

// True when xdg-email is found on PATH.
bool MailAvailable();

// Full path of the program the desktop opens image/bmp files with (xdg-mime
// and the desktop entry's Exec line), or "" when there is none.
std::string DefaultImageProgram();

// True when the user's locale (LC_MEASUREMENT) measures in U.S. units.
bool UsesUsUnits();

// [Drivers] "FaxDriver" (default "Orvella Fax").
std::string FaxPrinterName();

// The first-run context of this desktop.
FirstRunContext DesktopContext();

// The icon of the desktop entry that starts `program` (matched by its Exec
// program's path or file name); a null icon when none is found.
QIcon ProgramIcon(const std::string& program);

// Path of the program's executable found on PATH ("" when none); a name
// with a "/" is taken as it is when it is executable.
std::string FindOnPath(const std::string& name);

} // namespace orvl::quickbar
