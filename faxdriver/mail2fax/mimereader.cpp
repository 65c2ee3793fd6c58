// Takes a mail message apart with GMime into the body and the parts a fax is
// made of; nothing outside the message is ever followed.
#include "mail2fax/mimemessage.h"

#include "mail2fax/htmltext.h"

#include <gmime/gmime.h>

#include <mutex>

namespace orvl::mail2fax {

namespace {

// Turns the bytes of one mail into a tree of MailMessage values. read_mime turns away blank input,
// has GMime parse the rest, copies the raw To, Cc and Bcc values and lets a Reader walk the parts.
// Reader::message and Reader::object call each other, so an embedded mail fills a MailMessage of
// its own. has_body is the state that decides whether a text leaf becomes the body or a file.
// gmime_once has to run before the other GMime calls, and call_once makes repeated reads harmless.
void gmime_once() {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

// Owns one GObject reference.
template <class T> struct GRef {
    T* p = nullptr;
    explicit GRef(T* q = nullptr) : p(q) {}
    // Copying is deleted because two owners of the same pointer would each drop the one reference.
    GRef(const GRef&) = delete;
    GRef& operator=(const GRef&) = delete;
    ~GRef() {
        if (p)
            g_object_unref(p);
    }
};

// Owns a string that GLib allocated. g_free accepts null, so the destructor needs no test, and
// str() turns null into an empty string.
struct GText {
    char* p;
    explicit GText(char* q) : p(q) {}
    GText(const GText&) = delete;
    GText& operator=(const GText&) = delete;
    ~GText() { g_free(p); }
    std::string str() const { return p ? std::string(p) : std::string(); }
};

// Header texts lose CR, LF and other control characters; invalid UTF-8
// becomes U+FFFD.
std::string clean_text(std::string_view s) {
    // Repairing first lets the loop filter byte by byte: the bytes of a multibyte character are
    // all 0x80 or above and pass. "a\r\n\tb" becomes "a b", since the tab turns into a space and
    // the line break goes.
    GText valid(g_utf8_make_valid(s.data(), static_cast<gssize>(s.size())));
    std::string out;
    for (const char* c = valid.p; c && *c; ++c) {
        const auto u = static_cast<unsigned char>(*c);
        if (u == '\t')
            out += ' ';
        else if (u >= 0x20 && u != 0x7F)
            out += *c;
    }
    return out;
}

std::string utf8_valid(std::string_view s) {
    GText valid(g_utf8_make_valid(s.data(), static_cast<gssize>(s.size())));
    return valid.str();
}

// Lower-cased so that callers can compare with ==. A part without a content type counts as
// text/plain, the MIME default.
std::string mime_type(GMimeObject* obj) {
    GMimeContentType* ct = g_mime_object_get_content_type(obj);
    if (!ct)
        return "text/plain";
    GText t(g_mime_content_type_get_mime_type(ct));
    GText lower(g_ascii_strdown(t.p ? t.p : "", -1));
    return lower.str();
}

bool is_attachment(GMimeObject* obj) {
    GMimeContentDisposition* d = g_mime_object_get_content_disposition(obj);
    return d && g_mime_content_disposition_is_attachment(d);
}

// Writing the wrapper to the memory stream undoes the transfer encoding. The byte array belongs to
// that stream, so the result is copied out before GRef releases it. A failure gives an empty
// string, which object() skips with a note when the part is a file.
std::string decoded_content(GMimePart* part) {
    GMimeDataWrapper* w = g_mime_part_get_content(part);
    if (!w)
        return {};
    GRef<GMimeStream> mem(g_mime_stream_mem_new());
    if (g_mime_data_wrapper_write_to_stream(w, mem.p) < 0)
        return {};
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem.p));
    return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

// GMime converts a text part to UTF-8 from its charset. When that yields nothing, the decoded
// bytes are taken as they are and invalid sequences replaced, so the result is valid UTF-8 either
// way.
std::string text_content(GMimePart* part) {
    if (GMIME_IS_TEXT_PART(part)) {
        GText t(g_mime_text_part_get_text(GMIME_TEXT_PART(part)));
        if (t.p)
            return utf8_valid(t.p);
    }
    return utf8_valid(decoded_content(part));
}

} // namespace

// The match is exact, so the type must come in lower case, as mime_type gives it. "image/tiff"
// yields "image.tif"; an unlisted type leaves the part without a name.
std::string name_for_type(const std::string& type) {
    static const struct {
        const char* type;
        const char* name;
    } kNames[] = {
        {"text/plain", "text.txt"},  {"text/html", "message.htm"}, {"application/pdf", "file.pdf"},
        {"image/tiff", "image.tif"}, {"image/jpeg", "image.jpg"},  {"image/png", "image.png"},
        {"image/gif", "image.gif"},  {"text/rtf", "text.rtf"},     {"application/rtf", "text.rtf"},
    };
    for (const auto& n : kNames)
        if (type == n.type)
            return n.name;
    return {};
}

namespace {

// Keeps no state but the notes pointer; results go to the MailMessage passed along, so one Reader
// serves the mail and the messages nested in it.
class Reader {
public:
    explicit Reader(std::vector<std::string>* notes) : notes_(notes) {}

    // embedding counts the messages around this one, 0 for the top. The multipart depth starts
    // again at 0 here, so that limit applies to each message by itself.
    void message(GMimeMessage* msg, MailMessage* out, int embedding) {
        out->subject = header_text(msg, "Subject");
        out->display_to = address_text(msg, GMIME_ADDRESS_TYPE_TO);
        out->display_cc = address_text(msg, GMIME_ADDRESS_TYPE_CC);
        out->from = address_text(msg, GMIME_ADDRESS_TYPE_FROM);
        if (GMimeObject* top = g_mime_message_get_mime_part(msg))
            object(top, out, embedding, 0, false);
    }

private:
    std::string header_text(GMimeMessage* msg, const char* name) {
        const char* v = g_mime_object_get_header(GMIME_OBJECT(msg), name);
        return v ? clean_text(v) : std::string();
    }

    std::string address_text(GMimeMessage* msg, GMimeAddressType type) {
        InternetAddressList* list = g_mime_message_get_addresses(msg, type);
        if (!list || internet_address_list_length(list) == 0)
            return {};
        // FALSE asks for readable text instead of RFC 2047 encoded words, as this goes on the
        // cover page.
        GText t(internet_address_list_to_string(list, nullptr, FALSE));
        return clean_text(t.str());
    }

    void note(std::string line) {
        if (notes_)
            notes_->push_back(clean_text(line));
    }

    void object(GMimeObject* obj, MailMessage* out, int embedding, int depth, bool alternative) {
        if (GMIME_IS_MULTIPART(obj)) {
            // depth is 0 for the outermost container, so depths 0 to 15 are opened and a container
            // at 16 is dropped with everything in it.
            if (depth >= kMaxMultipartDepth) {
                note("skipped: multipart nested deeper than " + std::to_string(kMaxMultipartDepth));
                return;
            }
            GMimeMultipart* mp = GMIME_MULTIPART(obj);
            const bool alt = mime_type(obj) == "multipart/alternative";
            const int n = g_mime_multipart_get_count(mp);
            if (alt) {
                // One rendition only: while there is no body yet the plain
                // text, else the HTML; otherwise the first alternative.
                int pick = 0;
                bool html = false;
                // With HTML first and plain text second, pick goes to 0 and then to 1, where the
                // loop stops. The html flag keeps the first of several HTML versions. Once a body
                // exists the loop does not run and pick stays 0.
                for (int i = 0; i < n && !out->has_body; ++i) {
                    const std::string t = mime_type(g_mime_multipart_get_part(mp, i));
                    if (t == "text/plain") {
                        pick = i;
                        break;
                    }
                    if (t == "text/html" && !html) {
                        pick = i;
                        html = true;
                    }
                }
                if (n > 0)
                    object(g_mime_multipart_get_part(mp, pick), out, embedding, depth + 1, true);
                return;
            }
            for (int i = 0; i < n; ++i)
                object(g_mime_multipart_get_part(mp, i), out, embedding, depth + 1, alternative);
            return;
        }
        // Must come before the GMIME_IS_PART test: in GMime a partial message is also a GMimePart
        // and would otherwise be faxed as a file.
        if (GMIME_IS_MESSAGE_PARTIAL(obj)) {
            note("skipped: message/partial");
            return;
        }
        if (GMIME_IS_MESSAGE_PART(obj)) {
            GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(obj));
            if (!inner)
                return;
            // The top message has embedding 0, so a message at level 8 is still read (7 + 1 is not
            // above 8) and one inside it is skipped.
            if (embedding + 1 > kMaxEmbedding) {
                note("skipped: embedded message nested deeper than " +
                     std::to_string(kMaxEmbedding));
                return;
            }
            MailPart part;
            part.kind = MailPart::Kind::Embedded;
            part.content_type = mime_type(obj);
            part.message = std::make_unique<MailMessage>();
            // The name is the inner subject, so this call has to fill the message before the name
            // is taken.
            message(inner, part.message.get(), embedding + 1);
            part.name = part.message->subject;
            out->parts.push_back(std::move(part));
            return;
        }
        if (!GMIME_IS_PART(obj))
            return;
        GMimePart* leaf = GMIME_PART(obj);
        const std::string type = mime_type(obj);
        if (type == "message/external-body") {
            note("skipped: message/external-body (by reference)");
            return;
        }
        // has_body, not the text, marks the place as taken: an empty first text still counts as
        // the body, and later text parts become files.
        if (type == "text/plain" && !out->has_body && !is_attachment(obj)) {
            out->has_body = true;
            out->body = text_content(leaf);
            return;
        }
        // HTML standing as the body is faxed as the text it shows.
        if (type == "text/html" && !out->has_body && !is_attachment(obj)) {
            out->has_body = true;
            out->body = html_to_text(text_content(leaf));
            return;
        }
        (void)alternative;
        MailPart part;
        part.kind = MailPart::Kind::ByValue;
        part.content_type = type;
        const char* fname = g_mime_part_get_filename(leaf);
        part.name = safe_file_name(fname ? fname : "");
        if (part.name.empty())
            part.name = name_for_type(type);
        // Text files are handed on as UTF-8, other types byte for byte.
        part.data = type.rfind("text/", 0) == 0 ? text_content(leaf) : decoded_content(leaf);
        if (part.data.empty()) {
            note("skipped: empty attachment " + (part.name.empty() ? type : part.name));
            return;
        }
        out->parts.push_back(std::move(part));
    }

    std::vector<std::string>* notes_;
};

// Unfolds a raw header value: CR and LF go, folding whitespace stays.
std::string unfold(const char* raw) {
    // Raw values keep their folding: "a@fax,\n b@fax" comes out as "a@fax, b@fax". A null value
    // gives an empty string.
    std::string out;
    for (const char* c = raw; c && *c; ++c)
        if (*c != '\r' && *c != '\n')
            out += *c;
    return out;
}

} // namespace

// Each slash or backslash throws away what was gathered so far: "C:\tmp\a.pdf" leaves "a.pdf", and
// a name ending in a slash leaves nothing.
std::string safe_file_name(std::string_view raw) {
    std::string s;
    for (char c : raw) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\')
            s.clear(); // keep only the last component
        else if (u >= 0x20 && u != 0x7F)
            s += c;
    }
    // Has to precede the length cut, because replacing a bad byte with U+FFFD can make the name
    // longer.
    s = utf8_valid(s);
    // Leading dots go as well, so ".." ends up empty and the caller falls back on name_for_type.
    while (!s.empty() && (s.front() == ' ' || s.front() == '.'))
        s.erase(s.begin());
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    constexpr size_t kMax = 200;
    if (s.size() > kMax) {
        const size_t dot = s.rfind('.');
        // An extension counts only up to 9 bytes with its dot; a longer tail is cut like the rest
        // of the name. This also keeps the subtraction below from going under zero.
        std::string ext = dot != std::string::npos && s.size() - dot <= 9 ? s.substr(dot) : "";
        size_t keep = kMax - ext.size();
        // Steps back while the first byte to be dropped is inside a character. With ".pdf" keep
        // starts at 196; if a three-byte character begins at 195, keep becomes 195 and the name
        // ends up 199 bytes long.
        while (keep > 0 && (static_cast<unsigned char>(s[keep]) & 0xC0) == 0x80)
            --keep;
        s = s.substr(0, keep) + ext;
    }
    return s;
}

MimeStatus read_mime(std::string_view bytes, MailMessage* out, AddressHeaders* headers,
                     std::vector<std::string>* notes) {
    gmime_once();
    *out = MailMessage{};
    if (headers)
        *headers = AddressHeaders{};
    size_t blank = 0;
    // Input of nothing but blanks and line ends is reported as Empty without starting the parser.
    while (blank < bytes.size() && (bytes[blank] == '\r' || bytes[blank] == '\n' ||
                                    bytes[blank] == ' ' || bytes[blank] == '\t'))
        ++blank;
    if (blank == bytes.size())
        return MimeStatus::Empty;
    GRef<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
    GRef<GMimeParser> parser(g_mime_parser_new_with_stream(stream.p));
    g_mime_parser_set_format(parser.p, GMIME_FORMAT_MESSAGE);
    // Not a GObject, so GRef can not hold it; each return below has to free it.
    GMimeParserOptions* options = g_mime_parser_options_new();
    // Charsets for raw 8-bit header text. ISO-8859-1 stands last because it accepts any byte, so
    // nothing after it would be tried.
    const char* fallback[] = {"UTF-8", "ISO-8859-1", nullptr};
    g_mime_parser_options_set_fallback_charsets(options, fallback);
    g_mime_parser_options_set_rfc2047_compliance_mode(options, GMIME_RFC_COMPLIANCE_LOOSE);
    GRef<GMimeMessage> msg(g_mime_parser_construct_message(parser.p, options));
    if (!msg.p) {
        g_mime_parser_options_free(options);
        return MimeStatus::Unreadable;
    }
    if (headers) {
        GMimeHeaderList* list = g_mime_object_get_header_list(GMIME_OBJECT(msg.p));
        const int n = list ? g_mime_header_list_get_count(list) : 0;
        // A header that occurs twice gives two entries. The raw value is kept because
        // parse_recipients gets the address text as written, not GMime's reading of it.
        for (int i = 0; i < n; ++i) {
            GMimeHeader* h = g_mime_header_list_get_header_at(list, i);
            const char* name = g_mime_header_get_name(h);
            const char* raw = g_mime_header_get_raw_value(h);
            if (!name)
                continue;
            if (g_ascii_strcasecmp(name, "To") == 0)
                headers->to.push_back(unfold(raw));
            else if (g_ascii_strcasecmp(name, "Cc") == 0)
                headers->cc.push_back(unfold(raw));
            else if (g_ascii_strcasecmp(name, "Bcc") == 0)
                headers->bcc.push_back(unfold(raw));
        }
    }
    Reader(notes).message(msg.p, out, 0);
    g_mime_parser_options_free(options);
    return MimeStatus::Ok;
}

} // namespace orvl::mail2fax
