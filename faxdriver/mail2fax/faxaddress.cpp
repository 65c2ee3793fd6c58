// Recipient addresses of the pipe, split at top-level commas with quotes,
// comments and angle brackets respected; names decoded by GMime.
#include "mail2fax/faxaddress.h"

#include <gmime/gmime.h>

#include <mutex>

namespace orvl::mail2fax {

namespace {

// Turns an address header value or argument into FaxRecipient records. parse_recipients has
// split_items cut the value into trimmed, nonempty items and hands each to one(), which sorts it
// into a one-off number, a name to look up, or an invalid entry. Display names go through
// decode_phrase, whose GMime call needs gmime_once to have run first; the once flag, the state
// shared between calls, keeps that to a single initialisation even across threads.
void gmime_once() {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

std::string trim(std::string_view s) {
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t'))
        ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t'))
        --b;
    return std::string(s.substr(a, b - a));
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (g_ascii_tolower(a[i]) != g_ascii_tolower(b[i]))
            return false;
    return true;
}

// Items at top-level commas; ":" opens a group whose members follow up to
// ";" (the group name itself is dropped).
std::vector<std::string> split_items(std::string_view v) {
    // Delimiters count only outside quotes, comments and brackets: '"Doe, J" <1@fax>, 2@fax' gives
    // two items, the first with its comma intact. Quotes and comments stay in the text for
    // decode_phrase to remove.
    std::vector<std::string> items;
    std::string cur;
    bool quoted = false;
    int comment = 0, angle = 0, square = 0;
    for (size_t i = 0; i < v.size(); ++i) {
        const char c = v[i];
        if (quoted) {
            cur += c;
            // The escaped character is taken along with its backslash, so an escaped quote does
            // not end the string.
            if (c == '\\' && i + 1 < v.size())
                cur += v[++i];
            else if (c == '"')
                quoted = false;
            continue;
        }
        if (comment) {
            cur += c;
            if (c == '\\' && i + 1 < v.size())
                cur += v[++i];
            else if (c == '(')
                ++comment;
            else if (c == ')')
                --comment;
            continue;
        }
        switch (c) {
        case '"':
            quoted = true;
            break;
        case '(':
            ++comment;
            break;
        case '<':
            ++angle;
            break;
        case '>':
            // Held at zero: a stray ">" would otherwise make the depth negative, which tests as
            // true, and no later comma would split.
            angle = angle ? angle - 1 : 0;
            break;
        case '[':
            ++square;
            break;
        case ']':
            square = square ? square - 1 : 0;
            break;
        case ':':
            // Without the bracket test "[FAX:123]" would lose its "[FAX" as if that were a group
            // name.
            if (!angle && !square) {
                // "Team: 1@fax, 2@fax;" thus yields "1@fax" and "2@fax".
                cur.clear(); // a group's name
                continue;
            }
            break;
        case ',':
        case ';':
            if (!angle && !square) {
                items.push_back(cur);
                cur.clear();
                continue;
            }
            break;
        default:
            break;
        }
        cur += c;
    }
    // The last item has no delimiter after it. Empty items, such as the one after a closing ";",
    // are dropped below.
    items.push_back(cur);
    std::vector<std::string> out;
    for (auto& s : items) {
        std::string t = trim(s);
        if (!t.empty())
            out.push_back(std::move(t));
    }
    return out;
}

// Removes comments and the quotes of a phrase, then decodes encoded words.
std::string decode_phrase(std::string_view raw) {
    std::string s;
    bool quoted = false;
    int comment = 0;
    for (size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (quoted) {
            if (c == '\\' && i + 1 < raw.size())
                s += raw[++i];
            else if (c == '"')
                quoted = false;
            else
                s += c;
        } else if (comment) {
            if (c == '(')
                ++comment;
            else if (c == ')')
                --comment;
        } else if (c == '"') {
            quoted = true;
        } else if (c == '(') {
            ++comment;
        } else {
            s += c;
        }
    }
    s = trim(s);
    // Must come before the first GMime call.
    gmime_once();
    // The result is a heap string that g_free releases; g_free also accepts null, so the fallback
    // to s needs no branch of its own.
    char* d = g_mime_utils_header_decode_phrase(nullptr, s.c_str());
    std::string out = d ? d : s;
    g_free(d);
    char* valid = g_utf8_make_valid(out.c_str(), -1);
    out = valid;
    g_free(valid);
    // Control characters are filtered after decoding, since an encoded word can carry a line break
    // that was not visible in the raw text. The unsigned cast keeps UTF-8 bytes from 0x80 up.
    std::string clean;
    for (char c : out)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F)
            clean += c;
    return trim(clean);
}

FaxRecipient one(const std::string& item, std::string_view domain) {
    // The kind starts as Invalid and written is set at once, so an early return still gives an
    // entry that can be reported.
    FaxRecipient r;
    r.written = item;
    // "[FAX:number]", alone or in angle brackets after a name.
    if (const size_t open = item.find("[FAX:"); open != std::string::npos) {
        const size_t close = item.find(']', open);
        if (close == std::string::npos)
            return r;
        // Five is the length of "[FAX:". For "[FAX:+1 23]" open is 0 and close 10, so five
        // characters are taken: "+1 23".
        r.number = trim(std::string_view(item).substr(open + 5, close - open - 5));
        std::string before = item.substr(0, open);
        // "Ann <[FAX:12]>" leaves "Ann <" here; the bracket belongs to the address, not to the
        // name.
        if (!before.empty() && before.back() == '<')
            before.pop_back();
        if (!is_fax_number(r.number)) {
            // An invalid entry carries no number.
            r.number.clear();
            return r;
        }
        r.display = decode_phrase(before);
        if (r.display.empty())
            r.display = r.number;
        r.kind = FaxRecipient::Kind::OneOff;
        return r;
    }
    std::string name, address;
    // The last "<" starts the address, so one inside a quoted name before it does no harm. With no
    // ">" after it, the address runs to the end of the item.
    if (const size_t lt = item.rfind('<'); lt != std::string::npos) {
        const size_t gt = item.find('>', lt);
        address = trim(std::string_view(item).substr(
            lt + 1, gt == std::string::npos ? std::string::npos : gt - lt - 1));
        name = decode_phrase(item.substr(0, lt));
    } else if (item.find('@') != std::string::npos) {
        address = decode_phrase(item); // drops a trailing comment
    } else {
        // A bare name: looked up in the address book.
        r.display = decode_phrase(item);
        r.kind = r.display.empty() ? FaxRecipient::Kind::Invalid : FaxRecipient::Kind::ByName;
        return r;
    }
    const size_t at = address.rfind('@');
    if (at == std::string::npos) {
        // "Name <>" or "Name <word>": the name is looked up.
        r.display = !name.empty() ? name : decode_phrase(address);
        r.kind = r.display.empty() ? FaxRecipient::Kind::Invalid : FaxRecipient::Kind::ByName;
        return r;
    }
    std::string local = address.substr(0, at);
    // '"12 34"@fax' in angle brackets still has its quotes here, and they would fail the number
    // test. A bare address lost them in decode_phrase.
    if (local.size() >= 2 && local.front() == '"' && local.back() == '"')
        local = local.substr(1, local.size() - 2);
    if (!iequals(address.substr(at + 1), domain) || !is_fax_number(local))
        return r; // another domain, or no number: not ours to fax
    r.number = local;
    r.display = name.empty() ? local : name;
    r.kind = FaxRecipient::Kind::OneOff;
    return r;
}

} // namespace

bool is_fax_number(std::string_view s) {
    bool digit = false;
    for (char c : s) {
        if (c >= '0' && c <= '9')
            digit = true;
        else if (!(c == '+' || c == '*' || c == '#' || c == ',' || c == ' ' || c == '-' ||
                   c == '(' || c == ')' || c == '.' || c == '/'))
            return false;
    }
    // Punctuation alone, or an empty string, is no number. The limit of 64 counts every character,
    // separators included.
    return digit && s.size() <= 64;
}

std::vector<FaxRecipient> parse_recipients(std::string_view value, std::string_view fax_domain) {
    std::vector<FaxRecipient> out;
    // Invalid entries and duplicates are kept, in the order written.
    for (const std::string& item : split_items(value))
        out.push_back(one(item, fax_domain));
    return out;
}

} // namespace orvl::mail2fax
