// Fills the spooler's message from a mail message: the cover texts, PR_BODY,
// one attachment per part (by value, or an embedded message) and the
// recipient rows.
#pragma once

#include "mail2fax/mimemessage.h"

#include "mapilayer/mapilayer.h"
#include "mapilayer/transport.h"

#include <vector>

namespace orvl::mail2fax {

using namespace orvl::mapilayer;

// Subject, To and Cc are always set (empty when the mail had none), PR_BODY
// too, so a message without them still gets its cover and goes.
SCODE fill_message(const MailMessage& mail, Message* msg);

// Adds the rows as MAPI_TO recipients the transport has not handled yet.
SCODE add_recipients(Message* msg, const std::vector<Row>& rows);

// The extension of a file name with its dot (".pdf"): 1-8 letters or digits
// after the last dot; "" otherwise.
std::string file_extension(const std::string& name);

// The name a by-value part is faxed under: one dot before a plain
// extension (the name's own, else its content type's), the name's other
// dots made "_"; "" when neither gives an extension.
std::string fax_file_name(const MailPart& part);

// The by-value parts, embedded messages' included, that give no such name
// and so could not be faxed: their names, or their types when unnamed.
std::vector<std::string> unfaxable_parts(const MailMessage& mail);

} // namespace orvl::mail2fax
