// fax2mail: the faxes received into the user's In Box delivered as mail.
// It logs on to the fax transport provider as the spooler would, polls,
// and calls StartMessage until the queue is empty; each message's save
// writes it into the user's Maildir (or an mbox when one is set), and only
// then does the provider mark the document delivered.
//
//   faxmail.h   the fax read from the spooler's message, and its MIME form
//   mailbox.h   Maildir and mbox delivery
#pragma once

#include "fax2mail/faxmail.h"
#include "fax2mail/mailbox.h"

#include <string>

namespace orvl::fax2mail {

// Exit codes, as sendmail's: 0 delivered all, 75 try again later.
inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 64;
inline constexpr int kExitTempFail = 75;

// Settings in the user part of the key store, key "Software\Vantor\Orvella
// \Mail": "Maildir" (default ~/Maildir) and "Mbox" (when set, the mbox file
// delivered to instead).
inline constexpr const char* kMaildirValue = "Maildir";
inline constexpr const char* kMboxValue = "Mbox";

struct Mailbox {
    std::string maildir;
    std::string mbox; // set: deliver to this mbox
};

Mailbox configured_mailbox();

struct RunReport {
    int delivered = 0;
    std::string errors; // one line each
};

// One run: logon, Poll, StartMessage until the queue is empty, logoff.
int run_fax2mail(const Mailbox& box, RunReport* report);

} // namespace orvl::fax2mail
