// Whom the server believes: the peer's account (known on Unix-socket
// sessions, and on TCP sessions where the transport can tell), whether that
// account or the session's logged-in user is an administrator, and whether
// a session may log a given user in or out.
#pragma once

#include "reqengine/call.h"

#include <string>

namespace orvl::reqengine {

// The account name of a user id ("" when unknown).
std::string AccountName(uint32_t uid);
// Administrator: the peer account is uid 0 or an administrator of this
// machine, or the session is logged in as a user whose attributes (2002)
// have bit 0 set.
bool SessionIsAdministrator(Call& c);
// A session whose peer account is known may log in or out only the user
// whose network name (2000) is its own account, or the shared built-in
// user in the modes that have only that one, unless the peer is an
// administrator. Sessions whose peer is not known are not limited.
bool LoginAllowed(Call& c, uint32_t user);

} // namespace orvl::reqengine
