// Running the library's dialogs modally, with the test hook and the
// refused-key beep.
#pragma once

#include <string>

class QDialog;

namespace orvl::linkprefs {

// exec() with the test hook called once the dialog is shown.
int run_modal(QDialog* dialog);

// Where Print List prints in tests (empty: the print dialog).
std::string& print_file();

// The default beep for a refused key or paste.
void beep();

} // namespace orvl::linkprefs
