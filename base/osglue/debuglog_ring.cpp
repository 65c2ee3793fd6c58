// The line ring of a debug log.
#include "osglue/debuglog_ring.h"

#include "osglue/boundary.h"
#include "osglue/textfield.h"

#include <cstring>

namespace orvl::osglue::debuglog {

using orvl::osglue::guarded;

LineRing::LineRing(int max_lines, int line_length) {
    line_length_ = line_length < 1 ? 1 : line_length;
    long lines = max_lines < 0 ? 0 : max_lines;
    // 1000 lines of 100 bytes would need 100000 bytes, so the count drops to 65535 / 100 = 655. A
    // line length above 65535 leaves no lines at all.
    if (lines * line_length_ > kMaxBytes)
        lines = kMaxBytes / line_length_;
    // Short of memory, the ring holds fewer lines. Every slot starts empty.
    for (; lines > 0; --lines)
        if (guarded(
                [&] {
                    slots_.assign(static_cast<size_t>(lines * line_length_), '\0');
                    return true;
                },
                [] { return false; }))
            break;
    max_lines_ = static_cast<int>(lines);
}

std::string_view LineRing::append(std::string_view text) {
    if (max_lines_ == 0)
        return {};
    int slot;
    // Until the ring is full, the new line goes count_ slots after the oldest. Once full, it
    // overwrites the oldest slot and first_ moves on: with 3 slots and first_ at 2, slot 2 is
    // rewritten and first_ wraps to 0.
    if (count_ < max_lines_) {
        slot = (first_ + count_) % max_lines_;
        ++count_;
    } else {
        slot = first_;
        first_ = (first_ + 1) % max_lines_;
        ++dropped_;
    }
    char* p = slots_.data() + static_cast<size_t>(slot) * line_length_;
    // One byte of the slot stays free for the terminator, which line() needs to find the length.
    const size_t n = utf8_fit(text, static_cast<size_t>(line_length_ - 1));
    std::memcpy(p, text.data(), n);
    p[n] = '\0';
    // The view points into the slot, so its text changes once the ring comes round to that slot
    // again.
    return {p, n};
}

std::string_view LineRing::line(int i) const {
    if (i < 0 || i >= count_)
        return {};
    const char* p = slots_.data() + static_cast<size_t>((first_ + i) % max_lines_) * line_length_;
    return {p, std::strlen(p)};
}

} // namespace orvl::osglue::debuglog
