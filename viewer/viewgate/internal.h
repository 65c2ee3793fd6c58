// Helpers shared by the viewing API's sources: texts, message boxes and
// dialogs over the editor window, the test hooks' stores.
#pragma once

#include "viewgate/viewgate.h"

#include <QMessageBox>
#include <QString>

#include <functional>
#include <string>

class IsrViewerLauncher;
class QDialog;

namespace orvl::viewgate {

QString Text(int id);

// The caption of the library's message boxes (the product name).
void SetAppName(const std::string& name);
QString AppName();

// The editor's main window of the launcher disabled (on = false) or enabled
// again over the bus (WM_ENABLE).
void EnableEditor(IsrViewerLauncher* launcher, bool on);

// A message box with the string `id` (or `text` when given), the caption
// and the buttons; with a launcher it is modal over the editor, which is
// disabled meanwhile. The button chosen.
int Ask(IsrViewerLauncher* launcher, int id, const QString& caption,
        QMessageBox::StandardButtons buttons, const QString& text = {});

// Runs a dialog of the library (modal over the editor when a launcher is
// given); its result.
int RunDialog(QDialog& dialog, IsrViewerLauncher* launcher);

// The About box (135) with the title.
void ShowAboutBox(IsrViewerLauncher* launcher, const std::string& title);

// Closes every document of the launcher (CloseAll, then Empty).
void CloseAllDocuments(IsrViewerLauncher* launcher);

// Test hooks' stores.
std::function<void(const std::string&)> OpenHook();
// Notes the display mode of a document launch (tests read it back).
void NoteDisplayMode(int mode);
std::function<bool(QPrinter&)> PrintHook();
void RecordMark(std::uint32_t document_id, const IsrViewMarking* marking, int clear_pages);

} // namespace orvl::viewgate
