// Running the library's dialogs modally, with the test hook and the
// refused-key beep.
#pragma once

#include <functional>
#include <string>

class QDialog;
class QDialogButtonBox;

namespace orvl::linkprefs {

// exec() with the test hook called once the dialog is shown.
int run_modal(QDialog* dialog);

// Where Print List prints in tests (empty: the print dialog).
std::string& print_file();

// The default beep for a refused key or paste.
void beep();

// Opens the help file (UIGetHelpFile) at the topic.
void open_help(int topic);

// The dialog's Help button and F1 open the topic `topic` gives at the time.
void connect_help(QDialog* dialog, QDialogButtonBox* buttons, std::function<int()> topic);

} // namespace orvl::linkprefs
