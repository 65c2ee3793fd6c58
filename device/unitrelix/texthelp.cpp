// The IEEE 1284 id field reader and the small text helpers of the log.
#include "unitrelix/names.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace orvl::unitrelix {

// Walks the fields from one semicolon to the next, so a key matches only at the start of a field,
// ignoring case, and never inside a value. An empty value still counts as found, and out may be
// null to test for presence.
bool DeviceIdField(const char* id, size_t size, const char* key, std::string* out) {
    if (!id || !key || size < 2)
        return false;
    // The length is stored high byte first.
    size_t len = size_t(uint8_t(id[0])) << 8 | uint8_t(id[1]);
    // The length counts its own two bytes; never read past what we hold.
    if (len < 2)
        return false;
    if (len > size)
        len = size;
    const char* text = id + 2;
    const size_t n = len - 2;
    const size_t k = std::strlen(key);
    size_t start = 0;
    while (start < n) {
        // The bound comes first because it covers both the comparison and the read of the colon
        // after the key.
        if (start + k < n && strncasecmp(text + start, key, k) == 0 && text[start + k] == ':') {
            size_t v = start + k + 1;
            size_t e = v;
            while (e < n && text[e] != ';' && text[e] != 0)
                ++e;
            if (out)
                out->assign(text + v, e - v);
            return true;
        }
        const void* semi = std::memchr(text + start, ';', n - start);
        if (!semi)
            break;
        start = size_t(static_cast<const char*>(semi) - text) + 1;
    }
    return false;
}

// Filters in place; the write position never passes the read position.
void KeepDialCharacters(char* text) {
    if (!text)
        return;
    char* o = text;
    for (const char* p = text; *p; ++p)
        if (std::isdigit(uint8_t(*p)) || *p == '+' || *p == ' ')
            *o++ = *p;
    *o = 0;
}

std::string SizeText(uint32_t bytes) {
    char t[64];
    // Below 10 kb the odd bytes are shown, so 1536 gives "1 kb 512 bytes"; from there on they are
    // dropped and 10241 gives "10 kb".
    if (bytes < 0x100000) {
        if (bytes < 1024)
            std::snprintf(t, sizeof t, "%ld bytes", long(bytes));
        else if (bytes < 10 * 1024 && bytes % 1024)
            std::snprintf(t, sizeof t, "%ld kb %ld bytes", long(bytes / 1024), long(bytes % 1024));
        else
            std::snprintf(t, sizeof t, "%ld kb", long(bytes / 1024));
    } else {
        // The kilobytes left over after the whole megabytes: 1572864 gives "1 Mb 512 kb".
        const uint32_t kb = (bytes >> 10) & 0x3FF;
        if (kb)
            std::snprintf(t, sizeof t, "%ld Mb %ld kb", long(bytes >> 20), long(kb));
        else
            std::snprintf(t, sizeof t, "%ld Mb", long(bytes >> 20));
    }
    return t;
}

// Precision falls as the time grows: 4999 gives "4.999s", 59999 gives "59s" and 61500 gives
// "1m01s". Fractions are cut, not rounded.
std::string DurationText(uint32_t ms) {
    char t[64];
    if (ms == 0)
        std::snprintf(t, sizeof t, "0s");
    else if (ms < 5000)
        std::snprintf(t, sizeof t, "%ld.%03lds", long(ms / 1000), long(ms % 1000));
    else if (ms < 60000)
        std::snprintf(t, sizeof t, "%lds", long(ms / 1000));
    else
        std::snprintf(t, sizeof t, "%ldm%02lds", long(ms / 60000), long(ms / 1000 % 60));
    return t;
}

void PrintableCopy(const char* text, size_t length, char* out, size_t capacity) {
    if (!out || capacity == 0)
        return;
    size_t o = 0;
    // The o + 1 keeps room for the closing NUL. Zero bytes are skipped and take no space in out.
    for (size_t i = 0; text && i < length && o + 1 < capacity; ++i) {
        uint8_t b = uint8_t(text[i]);
        if (b == 0)
            continue;
        out[o++] = (std::isalnum(b) || std::ispunct(b) || std::isblank(b)) ? char(b) : '.';
    }
    out[o] = 0;
}

void CopyCapped(char* out, const char* in, size_t capacity, size_t wanted) {
    if (!out || capacity == 0)
        return;
    size_t n = capacity < wanted ? capacity : wanted;
    // Copies by count without stopping at a NUL, so in must have n readable bytes.
    if (in && n)
        std::memcpy(out, in, n);
    out[capacity - 1] = 0;
}

void TrimSpaces(const char* in, char* out) {
    if (!out)
        return;
    out[0] = 0;
    if (!in)
        return;
    while (*in == ' ')
        ++in;
    size_t n = std::strlen(in);
    // Only spaces are trimmed; tabs stay. Input of nothing but spaces ends with n at 0 and gives
    // an empty text.
    while (n > 0 && in[n - 1] == ' ')
        --n;
    std::memmove(out, in, n);
    out[n] = 0;
}

} // namespace orvl::unitrelix
