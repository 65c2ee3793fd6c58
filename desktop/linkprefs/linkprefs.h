// linkprefs (stand-in): the fax setup entry points of the desktop manager.
// The device id and the handset flag are read from the server; the Fax Setup
// and System Setup dialogs are not available in this installation (a message
// box with object name "linkprefs", answer 2).
#pragma once

#include <cstdint>

class QWidget;

// The id of the device in use, or 34 when there is none.
extern "C" std::uint32_t OVGetDeviceID(void);

// Device data item 11010 (one byte): nonzero with a handset; 0 when unreadable.
extern "C" std::uint32_t OVTelFlag(std::uint32_t device_id);

// The Fax Setup property sheet: 2 when the device id is 0 or it can not be made.
std::uint32_t OVSetupOptions(std::uint32_t device_id, int start_page);

// The System Setup dialog: 2 when it can not be made.
std::uint32_t OVSysSetDialog(std::uint32_t user_id);
