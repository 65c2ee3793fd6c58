// The order of the words of a word list: bytes compared as signed 8-bit
// values, a prefix before the longer word; and the bucket classes of the
// first two bytes that follow that order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orvl::wordlists {

// <0, 0 or >0 as a sorts before, with or after b.
inline int compare_words(std::string_view a, std::string_view b) {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        const int8_t x = static_cast<int8_t>(a[i]), y = static_cast<int8_t>(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// 1 to 26 for a to z, 27 for the bytes 123 to 127, 0 for all others (and
// for a missing byte).
inline unsigned byte_class(unsigned char c) {
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 1;
    if (c >= 123 && c <= 127)
        return 27;
    return 0;
}

inline constexpr unsigned kBuckets = 28 * 28;

inline unsigned bucket_of(std::string_view w) {
    const unsigned first = w.size() > 0 ? byte_class(static_cast<unsigned char>(w[0])) : 0;
    const unsigned second = w.size() > 1 ? byte_class(static_cast<unsigned char>(w[1])) : 0;
    return 28 * first + second;
}

// Lower-cases A to Z only.
inline char lower_ascii(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

} // namespace orvl::wordlists
