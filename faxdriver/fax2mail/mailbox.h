// Delivery into the user's mailbox: a Maildir (the file made in tmp/ with
// O_EXCL, then linked into new/; no symbolic link followed anywhere), or an
// mbox appended under an fcntl lock.
#pragma once

#include <string>
#include <string_view>

namespace orvl::fax2mail {

// Delivers one message into the Maildir at dir, making dir, tmp/, new/ and
// cur/ (mode 0700) when missing; a tmp/ or new/ without its owner's write
// bit is refused, also for root. True once the file is in new/ (its name in
// *file); false with a reason in *error, nothing left in tmp/.
bool deliver_maildir(const std::string& dir, std::string_view message, std::string* file,
                     std::string* error);

// Appends one message to the mbox file at path (made 0600 when missing)
// under an fcntl write lock waited for at most lock_wait_ms: a "From "
// line, the message with lines matching ">*From " quoted once more, and an
// empty line. A failed write takes the file back to its old size.
bool deliver_mbox(const std::string& path, std::string_view message, std::string_view sender,
                  std::string* error, int lock_wait_ms = 30000);

} // namespace orvl::fax2mail
