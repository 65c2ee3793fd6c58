// The MIME reader, the HTML body's text and the recipient parser on
// arbitrary bytes: no crash, no hang, and every name and header text stays
// a plain, bounded text.
#include "mail2fax/faxaddress.h"
#include "mail2fax/htmltext.h"
#include "mail2fax/mimemessage.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void check_text(const std::string& s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) < 0x20)
            std::abort();
}

void check(const orvl::mail2fax::MailMessage& m, int depth) {
    if (depth > orvl::mail2fax::kMaxEmbedding)
        std::abort();
    check_text(m.subject);
    check_text(m.display_to);
    check_text(m.display_cc);
    for (const auto& p : m.parts) {
        // A file's name (an embedded message's is its subject, never a file).
        if (p.kind == orvl::mail2fax::MailPart::Kind::ByValue &&
            (p.name.find('/') != std::string::npos || p.name.find('\\') != std::string::npos ||
             p.name.size() > 200))
            std::abort();
        if (p.message)
            check(*p.message, depth + 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    orvl::mail2fax::MailMessage m;
    orvl::mail2fax::AddressHeaders h;
    if (orvl::mail2fax::read_mime(bytes, &m, &h, nullptr) == orvl::mail2fax::MimeStatus::Ok) {
        check(m, 0);
        for (const auto& v : h.to)
            for (const auto& r : orvl::mail2fax::parse_recipients(v, "fax"))
                check_text(r.display);
    }
    orvl::mail2fax::parse_recipients(bytes.substr(0, 4096), "fax");
    // The text of HTML: lines of visible characters, none ending in a
    // space, the last one ended.
    const std::string text = orvl::mail2fax::html_to_text(bytes);
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c != '\n' && c < 0x20) || c == 0x7F || (c == '\n' && i > 0 && text[i - 1] == ' '))
            std::abort();
    }
    if (!text.empty() && text.back() != '\n')
        std::abort();
    return 0;
}
