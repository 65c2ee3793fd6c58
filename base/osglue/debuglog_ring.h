// The line ring of one debug log: a fixed number of fixed-size slots; once
// full, each new line pushes out the oldest.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvl::osglue::debuglog {

class LineRing {
public:
    // Sizes from the settings: a line length below 1 becomes 1 (slots that
    // hold only the terminator); more than 65535 bytes in all lowers the line
    // count to 65535 / length. Lines that can not be allocated are dropped
    // one at a time. Check lines() > 0 before use.
    LineRing(int max_lines, int line_length);

    int max_lines() const { return max_lines_; }
    int line_length() const { return line_length_; }
    int count() const { return count_; }
    int dropped() const { return dropped_; }

    // Appends text cut to line_length - 1 characters; returns what is held.
    std::string_view append(std::string_view text);
    // Slot i (0 = oldest line held).
    std::string_view line(int i) const;

    static constexpr int kMaxBytes = 65535;

private:
    std::vector<char> slots_;
    int max_lines_ = 0;
    int line_length_ = 1;
    int first_ = 0;
    int count_ = 0;
    int dropped_ = 0;
};

} // namespace orvl::osglue::debuglog
