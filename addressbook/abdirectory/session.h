// The directory's side of MAPI: its memory routines, a support object
// (notifications delivered on the calling thread, no dialogs, no profile)
// and the provider logon made with them.
#pragma once

#include "abdirectory/abdirectory.h"

namespace orvl::abdirectory {

// Initialises the provider and logs on without dialogs. S_OK, or
// MAPI_E_FAILONEPROVIDER when the login fails.
SCODE open_session(Ref<ABProvider>& provider, Ref<ABLogon>& logon);

} // namespace orvl::abdirectory
