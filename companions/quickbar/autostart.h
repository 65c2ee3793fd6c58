// The start-with-the-session option: the tool box's XDG autostart entry
// (quickbar.desktop in the user's autostart folder).
#pragma once

#include <string>

namespace orvl::quickbar {

// Path of the entry.
std::string AutostartPath();

// On: writes the entry starting `program`; off: deletes the entry (only it).
// Failures (an unwritable folder) leave things as they were, silently.
void SetRunAtStartup(bool on, const std::string& program);

// True when the entry exists and can be read.
bool IsRunAtStartup();

// `program` as the quoted first word of an Exec line, with the escapes of a
// desktop entry file.
std::string ExecWord(const std::string& program);

} // namespace orvl::quickbar
