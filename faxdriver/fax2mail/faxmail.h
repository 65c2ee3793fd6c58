// A received fax as a mail message: the sender, the page-image files and
// their MIME form, with every header RFC 2047 encoded and stripped of CR
// and LF.
#pragma once

#include "mapilayer/mapilayer.h"
#include "mapilayer/transport.h"

#include <ctime>
#include <string>
#include <vector>

namespace orvl::fax2mail {

using namespace orvl::mapilayer;

struct FaxFile {
    std::string name; // "Quarterl.tif"
    std::string data; // the page-image file's bytes
};

struct FaxMail {
    std::string sender;  // the sender text ("Fax No. 5551234")
    std::string number;  // the sender's fax number, may be empty
    std::string domain;  // the fax domain ("fax")
    std::string to_name; // "Orvella"
    std::string to_address;
    std::string subject; // "Fax"
    std::time_t date = 0;
    std::string message_id; // without angle brackets
    std::vector<FaxFile> files;
};

// The fax's fields from the spooler's message the transport filled:
// PR_SENDER_NAME, PR_SENDER_EMAIL_ADDRESS, PR_RECEIVED_BY_NAME, PR_SUBJECT
// and every by-value attachment's PR_ATTACH_LONG_FILENAME and bytes.
SCODE fax_from_message(Message* msg, FaxMail* out);

// The message as bytes with LF line ends: From the sender text and
// number@domain, To, Subject, Date, Message-ID, one image/tiff part per
// file (base64).
std::string compose_mail(const FaxMail& fax);

// A header text with CR, LF and other control characters removed.
std::string header_safe(const std::string& s);

} // namespace orvl::fax2mail
