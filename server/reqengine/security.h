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
// The server's own processes and the device side: a peer of root or of the
// account the server runs as.
bool PeerIsOwnProcess(const SMPeerInfo& peer);
// The peer account is root, the server's own or an administrator of this
// machine ("Admin Group", as the session's making found it).
bool PeerIsAdministrator(const SMPeerInfo& peer);
// Whether a login of `user` lends the user's rights to the session: the
// peer is an administrator, or its account is the one the user's network
// name (2000) names, or the peer proved the user's password on this
// session. A peer whose account the server cannot see borrows nothing
// else, nor does a peer of another account logged in as the built-in
// shared user.
bool LoginLendsRights(Call& c, uint32_t user);
// Administrator: the peer is one, or the session is logged in as a user
// whose attributes (2002) have bit 0 set and the login lends its rights.
bool SessionIsAdministrator(Call& c);
// A session whose peer account is known may log in or out only the user
// whose network name (2000) is exactly its own account, or the shared
// built-in user in the modes that have only that one, unless the peer is an
// administrator. A peer whose account is not known proves the password of
// the user's account through PAM (the bytes of `value` after its first
// four), and logs out only users it logged in; *proved tells whether a
// password was proved. A proved login counts the session against the
// account's cap of sessions; one over the cap is refused.
bool LoginAllowed(Call& c, uint32_t user, uint8_t operation, const uint8_t* value, uint16_t length,
                  bool* proved);

// Whether the session may open a stored object (0, or 0x800D). Without a
// login a session opens only the root and user objects, for reading (what
// logging in needs). A logged-in session opens what lies below its own
// user, below the system user (the shared folders) or below no user at
// all; another user's folders and documents are for administrators. User
// objects are read by all; only administrators make, delete or move them,
// and a user may write its own when its login lends it the user's rights.
// The public address book's contacts and groups are read by all and
// changed or deleted by administrators only. Administrators open everything.
uint16_t OpenAllowed(Call& c, uint8_t mode, uint8_t cls, uint32_t id, uint8_t access);
// Whether the session may link an object under `parent` (0, or 0x800D):
// the same owners as for opening it, for a logged-in session; the public
// address book takes new entries from administrators only.
uint16_t ParentAllowed(Call& c, uint32_t parent);
// Whether the session may write attribute `attr` of user object `user`
// (0, or 0x800D): administrators any; a user its own record (when its
// login lends it the user's rights), except the network name (2000), the
// attributes word (2002) and the type (2003).
uint16_t UserWriteAllowed(Call& c, uint32_t user, uint32_t attr);

} // namespace orvl::reqengine
