// Faxes that reach the emulated device from outside: a G3 or G4 TIFF dropped
// into the inbox folder of the state folder, with a text file of the same
// name ending in .txt ("remote=", "station=", "sub-address=" lines), is
// received into document memory as the panel's receive does it.
#pragma once

#include "emulator/state.h"

namespace orvl::emulator {

// Takes in what the inbox holds now; the number of faxes received. A file
// without fax pages is renamed with ".rejected" added; a fax that does not
// fit memory, or meets a line in use, waits for the next look.
int take_inbox(DeviceState& st);

} // namespace orvl::emulator
