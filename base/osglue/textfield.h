// Fixed-width text fields. Text is UTF-8 inside the system; a field that is
// too short for a text takes its longest prefix that ends at a character
// boundary, so a cut never leaves half a character behind. Header-only, so
// that libraries below osglue (crossproc) use the same rule without linking.
#pragma once

#include <stddef.h>
#include <string.h>

#include <string_view>

namespace orvl::osglue {

// Bytes of `text` that fit in `room` bytes without splitting a UTF-8
// character. Where the bytes around the cut are not UTF-8 the cut falls at
// the byte.
inline size_t utf8_fit(std::string_view text, size_t room) {
    if (text.size() <= room)
        return text.size();
    // text[room] is the first byte left out: while it continues a character,
    // that character started inside the kept part and goes too. A UTF-8
    // character has at most three continuation bytes.
    size_t n = room;
    for (int back = 0; back < 4; ++back) {
        if ((static_cast<unsigned char>(text[n]) & 0xC0) != 0x80)
            return n;
        if (n == 0)
            break;
        --n;
    }
    return room;
}

// Copies `text` up to its first zero byte into a field of `size` bytes: at
// most size - 1 bytes, cut by utf8_fit, then a terminating zero; with `pad`
// the rest of the field is zeroed as well. A null field or size 0 copies
// nothing. Returns the bytes copied.
inline size_t copy_text_field(char* field, size_t size, std::string_view text, bool pad = false) {
    if (!field || size == 0)
        return 0;
    const size_t end = text.find('\0');
    if (end != std::string_view::npos)
        text = text.substr(0, end);
    const size_t n = utf8_fit(text, size - 1);
    if (n)
        memcpy(field, text.data(), n);
    if (pad)
        memset(field + n, 0, size - n);
    else
        field[n] = '\0';
    return n;
}

// The same for a zero-terminated text (null counts as empty) of which at
// most `source_max` bytes are read.
inline size_t copy_text_field(char* field, size_t size, const char* text, size_t source_max,
                              bool pad = false) {
    std::string_view view;
    if (text)
        view = std::string_view(text, strnlen(text, source_max));
    return copy_text_field(field, size, view, pad);
}

} // namespace orvl::osglue
