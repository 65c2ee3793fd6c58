// Element names: case folding, ordering, validation and text conversions.
#include "compound/names.h"

#include "compound/cfb_format.h"
#include "compound/compound.h"

namespace orvl::compound {

// Folds only ASCII and Latin-1 letters by arithmetic, since upper and lower case lie 0x20 apart
// there: 0xE9 becomes 0xC9.
char16_t fold_char(char16_t c) {
    if (c >= u'a' && c <= u'z')
        return char16_t(c - 0x20);
    // 0xF7 is the division sign, sitting among the lower-case letters. Subtracting 0x20 would turn
    // it into the multiplication sign 0xD7 and make two different symbols equal.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7)
        return char16_t(c - 0x20);
    // The capital of this letter lies outside Latin-1; the usual subtraction would give 0xDF, an
    // unrelated letter.
    if (c == 0xFF)
        return 0x178;
    if (c == 0xB5) // the micro sign upper-cases to the Greek capital mu
        return 0x39C;
    return c;
}

bool NameLess::operator()(std::u16string_view a, std::u16string_view b) const {
    // Length decides before any character is looked at, so "b" sorts before "aa". The loop below
    // can then index both names with one counter.
    if (a.size() != b.size())
        return a.size() < b.size();
    for (size_t i = 0; i < a.size(); ++i) {
        char16_t x = fold_char(a[i]);
        char16_t y = fold_char(b[i]);
        if (x != y)
            return x < y;
    }
    // Equal names are less in neither direction, which is how an ordered container recognises one
    // key: "Data" and "DATA" meet here.
    return false;
}

bool valid_name(std::u16string_view name) {
    if (name.empty() || name.size() > cfb::kMaxNameChars)
        return false;
    for (char16_t c : name)
        if (c == 0 || c == u'/' || c == u'\\' || c == u':' || c == u'!')
            return false;
    return true;
}

std::u16string widen_bytes(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    // The loop variable is unsigned so that bytes from 0x80 up are not sign-extended: 0xE9 must
    // become 0x00E9, not 0xFFE9.
    for (unsigned char c : s)
        out.push_back(char16_t(c));
    return out;
}

std::u16string from_utf8(std::string_view s) {
    std::u16string out;
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = s[i];
        // These defaults stand when no branch below matches, as for a stray continuation byte or a
        // sequence cut off by the end of the text: one replacement character, one byte consumed,
        // so the loop moves on.
        uint32_t cp = 0xFFFD;
        size_t len = 1;
        if (c < 0x80) {
            cp = c;
        } else if ((c >> 5) == 6 && i + 1 < s.size()) {
            // For the bytes C3 A9 this gives (3 << 6) | 0x29 = 0xE9.
            cp = ((c & 0x1F) << 6) | (s[i + 1] & 0x3F);
            len = 2;
        } else if ((c >> 4) == 14 && i + 2 < s.size()) {
            cp = ((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
            len = 3;
        } else if ((c >> 3) == 30 && i + 3 < s.size()) {
            cp = ((c & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) |
                 (s[i + 3] & 0x3F);
            len = 4;
        }
        i += len;
        // Values above 16 bits need a surrogate pair: 0x1F600 less 0x10000 is 0xF600, which splits
        // into 0xD83D and 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(char16_t(0xD800 + (cp >> 10)));
            out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(char16_t(cp));
        }
    }
    return out;
}

std::string to_utf8(std::u16string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t cp = s[i];
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            // The low half of the pair is used up here, so the loop must not visit it again.
            ++i;
        }
        if (cp < 0x80) {
            out.push_back(char(cp));
        } else if (cp < 0x800) {
            out.push_back(char(0xC0 | (cp >> 6)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(char(0xE0 | (cp >> 12)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (cp >> 18)));
            out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

const char* status_text(Status s) {
    switch (s) {
    case Status::Ok:
        return "ok";
    case Status::FileNotFound:
        return "not found";
    case Status::AlreadyExists:
        return "already exists";
    case Status::AccessDenied:
        return "access denied";
    case Status::SharingViolation:
        return "sharing violation";
    case Status::InvalidName:
        return "invalid name";
    case Status::InvalidArgument:
        return "invalid argument";
    case Status::Reverted:
        return "element no longer exists";
    case Status::Corrupt:
        return "damaged compound file";
    case Status::TooLarge:
        return "too large";
    case Status::DiskFull:
        return "disk full";
    case Status::IoError:
        return "input/output error";
    case Status::NoMemory:
        return "out of memory";
    }
    // Reached only by a value outside the cases. With no default label, compilers can warn when a
    // new status lacks its text.
    return "unknown";
}

} // namespace orvl::compound
