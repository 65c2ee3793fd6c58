// mail2fax: the mail server's pipe to fax. A sendmail-compatible program
// (-t, -i, -f, recipients as arguments) reads one message on standard
// input, fills the spooler's message from it and hands it to the fax
// transport provider, which makes one fax job per recipient.
//
//   mimemessage.h   read_mime: the body and parts of a message (GMime)
//   faxaddress.h    parse_recipients: "number@fax", "[FAX:number]", names
//   booklookup.h    BookLookup: names through the address book provider
//   faxmessage.h    fill_message, add_recipients: the spooler's message
//   spooler.h       the spooler's memory routines and support object
//   serviceprofile.h ensure_service_profile: the service section, created once
#pragma once

#include "mail2fax/booklookup.h"
#include "mail2fax/faxaddress.h"
#include "mail2fax/faxmessage.h"
#include "mail2fax/mimemessage.h"
#include "mail2fax/spooler.h"

#include <string>
#include <string_view>
#include <vector>

namespace orvl::mail2fax {

// Exit codes, as sendmail's.
inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 64;    // bad option, or no recipient at all
inline constexpr int kExitDataErr = 65;  // no message, or a part that can not be faxed
inline constexpr int kExitNoUser = 67;   // addresses that got no job (named on stderr)
inline constexpr int kExitTempFail = 75; // the fax document could not be built

// The user part of the key store holds the pipe's settings.
inline constexpr const char* kSettingsKey = "Software\\Vantor\\Orvella\\Mail";
inline constexpr const char* kFaxDomainValue = "Fax Domain";

struct PipeOptions {
    bool from_headers = false; // -t
    bool ignore_dots = false;  // -i, -oi
    std::string sender;        // -f, -r: logged only, never the identity
    std::vector<std::string> recipients;
};

// Parses sendmail's command line; false with a message on a bad option.
bool parse_options(int argc, char** argv, PipeOptions* out, std::string* error);

// Reads the message from fd: to end of file, or to a line holding only "."
// unless dots are ignored.
std::string read_message(int fd, bool ignore_dots);

// The configured fax domain (default "fax").
std::string fax_domain();

// The whole pipe: recipients, message, provider; messages for the sender
// go to *errors. Returns the exit code.
int run_pipe(const PipeOptions& options, std::string_view input, std::string* errors);

} // namespace orvl::mail2fax
