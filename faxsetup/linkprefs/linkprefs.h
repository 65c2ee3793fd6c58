// linkprefs: the fax setup of the desktop programs. The Fax Setup sheet
// (Preferences, Send Fax, Receive Fax and Speed Dial pages) edits the device's
// settings on the server per country; the System Setup dialog edits the
// user's own desktop preferences. Small questions about the device are
// answered without a window.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class QDialog;

// The id of the device in use, or 34 when there is none (unless the debug
// file's [setup] Port is "NONE").
extern "C" std::uint32_t OVGetDeviceID(void);

// Device data item 11010 (one byte): 1 with a telephone attached; 0 when
// unreadable.
extern "C" std::uint32_t OVTelFlag(std::uint32_t device_id);

// Fills `length` bytes of `buffer` with zeros and reads the outside dialling
// prefix (11006) into them; the client API's result.
extern "C" std::uint32_t OVGetPrefix(std::uint32_t device_id, char* buffer, std::uint32_t length);

// The Fax Setup sheet, modal, on page `start_page` (0 to 3). 1 when it
// closed, also when an open sheet was raised instead; 2 when the device id is
// 0, the country is unknown or the sheet can not be made.
std::uint32_t OVSetupOptions(std::uint32_t device_id, std::uint32_t start_page);

// The System Setup dialog for the user: 1 OK, 2 Cancel or not made; 1 when
// an open one was raised instead.
std::uint32_t OVSysSetDialog(std::uint32_t user_id);

namespace orvl::linkprefs::testhooks {
// Called with every dialog and message box of the library once it is shown
// (the sheet, the advanced, password and Group Dial dialogs, System Setup);
// an empty function removes the hook.
void on_dialog(std::function<void(QDialog*)> hook);
// How many times a filtered edit refused a key or a paste.
int beeps();
// Print List prints into this PDF file without a dialog (empty: the dialog).
void print_into(const std::string& pdf);
// Called with the help topic instead of opening the help (empty: the help).
void on_help(std::function<void(int)> hook);
// Called with every device data item a write-back wrote (id, index, value
// type, bytes); an empty function removes the hook.
using WriteHook = std::function<void(std::uint32_t id, std::uint32_t index, std::uint8_t type,
                                     const void* data, std::uint16_t length)>;
void on_write(WriteHook hook);
} // namespace orvl::linkprefs::testhooks
