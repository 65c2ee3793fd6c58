// The parts of one mail message that become a fax: the header texts of the
// cover page, the first plain text as the body and every other part, in the
// order of the message, as a file by value or as an embedded message.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvl::mail2fax {

// Embedded messages nest at most this deep; deeper ones are skipped.
inline constexpr int kMaxEmbedding = 8;
// Multipart containers nest at most this deep inside one message.
inline constexpr int kMaxMultipartDepth = 16;

struct MailMessage;

struct MailPart {
    enum class Kind { ByValue, Embedded };
    Kind kind = Kind::ByValue;
    std::string name;                     // a plain file name (no folder), may be empty
    std::string content_type;             // "type/subtype", lower case
    std::string data;                     // decoded contents (ByValue)
    std::unique_ptr<MailMessage> message; // Embedded
};

struct MailMessage {
    // Decoded header texts (UTF-8, CR and LF removed); absent ones empty.
    std::string subject;
    std::string display_to;
    std::string display_cc;
    std::string from;
    bool has_body = false;
    std::string body; // the first text/plain part (or the text of a text/html one), UTF-8
    std::vector<MailPart> parts;
};

// Raw address headers of the top message, for recipients taken from it.
struct AddressHeaders {
    std::vector<std::string> to, cc, bcc; // unfolded raw values, one per header line
};

enum class MimeStatus {
    Ok,
    Empty,      // no header and no body at all
    Unreadable, // not a message the reader can take apart
};

// Reads one message. Skipped parts (by reference, partial, too deep) are
// described in *notes, one line each, when notes is not null.
MimeStatus read_mime(std::string_view bytes, MailMessage* out, AddressHeaders* headers,
                     std::vector<std::string>* notes);

// A file name for a part that carries none, from its content type
// ("message.htm" for "text/html"); "" for a type without one.
std::string name_for_type(const std::string& type);

// A part's file name made safe: the last component of any path, control
// characters dropped, cut to 200 bytes at a character boundary keeping the
// extension; "" when nothing is left.
std::string safe_file_name(std::string_view raw);

} // namespace orvl::mail2fax
