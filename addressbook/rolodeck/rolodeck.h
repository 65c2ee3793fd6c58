// rolodeck: the address book dialogs (window, entry and group dialogs, import
// and export, dialling and printing) over the client document API.
#pragma once

#include "dsa/dsa.h"
#include "dsa/dsadocs.h"

#include <cstdint>
#include <functional>
#include <string>

class QDialog;
class QWidget;

// The address book window, one per desktop. `flags` bit 0: the caller may
// change the public book. 0 when the window was already open (it is raised),
// 1 after OK, 2 after Cancel or the close box, -1 when it could not be made.
int AbookDialog(QWidget* parent, int flags);

// The individual entry dialog in new mode for `book` (0: the user's personal
// book), filled from `initial` when given; the caller's record is only read.
// The new entry's id, 0 when cancelled or not created.
std::uint32_t AbNewIndEntry(QWidget* parent, std::uint32_t book, const DsaContactRecord* initial);

// The group dialog in new mode for `book`: the new group's id or 0.
std::uint32_t AbNewFaxGroup(QWidget* parent, std::uint32_t book);

// The phone dialog: 2 after a call or Cancel, -1 when it could not be made.
int AbDialPhone(QWidget* parent);

namespace orvl::rolodeck::testhooks {
// Called with each dialog of the library once it runs (object name: its
// resource number, "175" window, "105" entry, "110" group, "220" delete
// confirmation, "111" field map, "114" phone, "115" dialling); controls are
// named by their numbers.
void on_dialog(std::function<void(QDialog*)> hook);
// Called with each message box (string number, text) instead of showing it;
// the answer is the button chosen (a QMessageBox::StandardButton).
void on_message(std::function<int(int, const std::string&)> hook);
// Called for each refused key instead of the beep.
void on_beep(std::function<void()> hook);
// Called with the help topic number instead of opening the help.
void on_help(std::function<void(int)> hook);
// Answers the open or save dialog of import and export: the chosen file
// ("" for Cancel); `filter` holds the filter shown first and takes the
// chosen one.
void on_file_dialog(std::function<std::string(bool save, std::string* filter)> hook);
// Called before the window's Load reads each entry (0 first, contacts
// then groups).
void on_load_read(std::function<void(int)> hook);
// The handle of the phone job being held (0: none).
std::uint32_t phone_job();
// Prints into this PDF file without the print dialog ("" for a printer).
void print_to(const std::string& pdf_path);
} // namespace orvl::rolodeck::testhooks
