// Password proof for peers whose account the server cannot see: PAM with
// the service named by the settings, slowed down per peer address after
// failures.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace orvl::reqengine {

// The PAM service ("PAM Service" of [Orvella Network Services], default
// "orvella").
std::string PamServiceName();

// Whether `password` (`length` bytes) is the password of `account` as PAM
// says. A peer address with recent failures is refused at once until its
// wait has passed (1 s after the first failure, doubling up to 30 s of the
// process clock); one check at a time runs for an address. Failures are
// logged with the account and the address, never with the password.
bool ProvePassword(const uint8_t ip[4], const std::string& account, const char* password,
                   size_t length);

// Forgets every address's failures (tests and a restart of the engine).
void ResetPasswordThrottle();

} // namespace orvl::reqengine
