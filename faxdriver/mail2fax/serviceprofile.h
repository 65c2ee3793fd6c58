// The message service's profile section of the mail programs: created once
// through the service's ServiceEntry, with the programs' own server account
// as the profile's owner, so the logon finds the sender identity there.
#pragma once

#include "mapilayer/mapilayer.h"

namespace orvl::mail2fax {

// Fills the service's section when it has never been created (no server
// name in it); a section already filled is left as it is.
mapilayer::SCODE ensure_service_profile();

} // namespace orvl::mail2fax
