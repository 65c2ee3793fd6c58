// The backend acts as the job's user: run by CUPS as root, it takes that
// user's identity before it touches any file or socket.
#pragma once

#include <string>

namespace orvl::orvlfax {

// Becomes `user` (groups, group, user; HOME and the runtime folder follow).
// Run as another user already, only that same user is accepted. Empty on
// success, else why not.
std::string become_user(const std::string& user);

} // namespace orvl::orvlfax
