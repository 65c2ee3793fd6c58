// dispatchmail: sending stored documents by e-mail. A document's pages
// become image files in the user's attachment format (user slot 1010); a
// silent send writes a MIME message to the sendmail program ([Mail]
// "Sendmail", default /usr/sbin/sendmail, started as "sendmail -t -i"), and
// YMMail hands the files to the user's mail program with xdg-email.
//
// Sources:
//   dispatchmail.cpp  entry points, statuses and their messages
//   attachments.cpp   pages of a compound document file as image files
//   mime.cpp          the MIME message (RFC 2045, 2047, 2231 headers)
//   mailprogram.cpp   starting sendmail / xdg-email and waiting for them
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class PNViewApi;

// Mail statuses.
enum YMStatus : std::uint16_t {
    YM_OK = 0,
    YM_CANCELLED = 1,
    YM_BAD_ARGUMENTS = 2,
    YM_NO_MEMORY = 3,
    YM_DOCUMENT = 8,
    YM_NOT_AVAILABLE = 10,
    YM_GENERAL = 14,   // general failure of the mail system
    YM_ACCESS = 18,    // access denied
    YM_RECIPIENT = 26, // unknown recipient
    YM_NETWORK = 35,   // network failure
};

// 0 when the sendmail program is there, else 10.
extern "C" std::uint16_t YMIsMailAvailable(void);

// Mails a document through the user's mail program (the user adds the
// recipients there). flags nonzero: annotations burnt in, through `viewer`.
std::uint16_t YMMail(std::uint32_t document_id, std::uint16_t flags, PNViewApi* viewer);

// Mails a compound document file's pages without a dialog to one recipient
// ("SMTP:" followed by the address).
std::uint16_t YMDoEmailAttachment(const char* subject, const char* note, const char* name,
                                  const char* address, const char* file,
                                  const char* attachment_name, std::uint16_t pages);

// Mails files as they are; no message is shown.
std::uint16_t YMQuickMail(const char* subject, const char* reserved, const char* const* paths,
                          std::uint16_t count);

namespace orvl::dispatchmail {
// The message text of a status and its string number (0 for none).
std::string StatusText(std::uint16_t status, int* string_id = nullptr);
// The status of a sendmail exit code.
std::uint16_t StatusOfExit(int exit_code);
} // namespace orvl::dispatchmail

namespace orvl::dispatchmail::testhooks {
// Called with each message (string number, text) instead of showing it.
void on_message(std::function<void(int, const std::string&)> hook);
} // namespace orvl::dispatchmail::testhooks
