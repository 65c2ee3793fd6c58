// The library's texts, its error messages and the hooks through which the
// pages reach the desktop (dialogs, help, web address).
#pragma once

#include <QString>

#include <cstdint>
#include <functional>

class QDialog;
class QUrl;

namespace orvl::tcpanel {

// The text of a string of the library's table; empty for an unknown one.
QString PanelString(int id);
// An error message of the storage (strings 35 to 37), with the system's
// text for `err` on a new line when not 0; without an application object it
// is only traced.
void ShowStorageMessage(int id, int err);
// Runs a modal dialog of the library.
int PanelExec(QDialog* dialog);
// The help file (string 38 in the subfolder "2" of the printer-driver
// folder), opened at a topic (0: its contents).
QString HelpFilePath();
void OpenHelp(uint32_t topic);
void OpenUrl(const QUrl& url);

namespace testhooks {
// Called with each dialog and message box of the library once it is shown;
// an empty function removes the hook.
void on_dialog(std::function<void(QDialog*)> hook);
// Help topics and addresses go here instead of the desktop when set.
void on_help(std::function<void(const QString& file, uint32_t topic)> hook);
void on_url(std::function<void(const QUrl&)> hook);
} // namespace testhooks

} // namespace orvl::tcpanel
