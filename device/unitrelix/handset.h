// The phone job: the device dials a number through its fax unit and leaves
// the call to the user's handset.
#pragma once

#include "unitrelix/module.h"

namespace orvl::unitrelix {

uint16_t XD_TA1_HandsetOpen(MfdJobRecord* job);

void AddHandsetHooks(ModuleHooks* hooks);

} // namespace orvl::unitrelix
