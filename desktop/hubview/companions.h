// Tools menu and companion programs: the status monitor and the fax manager
// found by title over the message bus or started, the scan program watched
// by its process, the address book, fax log and phone dialogs.
#pragma once

#include "msgbus/msgbus.h"

#include <QString>

class QProcess;
class QWidget;

namespace orvl::hubview {

class CManagerApp;
class CMainFrame;

// Fills the companion titles and program paths of the application (paths
// resolved once here).
void LoadCompanionSettings(CManagerApp& app);

// Shows another program's window normally and brings it to the front.
void RaiseWindow(msgbus::WindowHandle window);

// Finds the companion's window by part of its title and raises it, or starts
// the program (no arguments, no shell); a failed start shows one message.
// `name_id` is the string naming the companion in that message.
void FindOrStartCompanion(QWidget* owner, const QString& title, const QString& path, int name_id);

// True while the scan program started by `process` runs; forgets it once
// it ended.
bool ScanProcessRuns(QProcess*& process);

// True when a window of class "Pelion" (the scan source) exists.
bool PelionWindowExists();

// The Tools commands.
void OnScan(CMainFrame& frame);
void OnAddressBook(CMainFrame& frame);
void OnFaxLog(CMainFrame& frame);
void OnPhone(CMainFrame& frame);

} // namespace orvl::hubview
