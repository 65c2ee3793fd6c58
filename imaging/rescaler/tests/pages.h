// Test pages and the caller's loop around CVT_Page_API, written apart from
// the converter: plain loops over pixels, no code of the library.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "rescaler/rescaler.h"

namespace rescaler_test {

// One byte per pixel; bilevel pages hold only 0 (black) and 255 (white).
struct Page {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> pix;
    std::uint8_t at(std::uint32_t x, std::uint32_t y) const {
        return pix[static_cast<std::size_t>(y) * width + x];
    }
    const std::uint8_t* row(std::uint32_t y) const {
        return &pix[static_cast<std::size_t>(y) * width];
    }
};

using Line = std::vector<std::uint32_t>;

// Change list of a bilevel row: positions where the colour changes, starting
// white, closed by the width.
inline Line changes_of(const std::uint8_t* row, std::uint32_t width) {
    Line c;
    bool white = true;
    for (std::uint32_t x = 0; x < width; ++x) {
        bool w = row[x] != 0;
        if (w != white) {
            c.push_back(x);
            white = w;
        }
    }
    c.push_back(width);
    return c;
}

// Pixels of a change list; fails (empty result) when the list is malformed:
// not ascending, not ending at the width, or not closed.
inline std::vector<std::uint8_t> pixels_of(const Line& c, std::uint32_t width) {
    std::vector<std::uint8_t> row;
    if (c.empty() || c.back() != width)
        return row;
    row.assign(width, 255);
    std::uint32_t at = 0;
    bool white = true;
    for (std::size_t i = 0; i + 1 < c.size(); ++i) {
        if (c[i] < at || c[i] >= width || (i > 0 && c[i] == at))
            return {};
        for (std::uint32_t x = at; x < c[i]; ++x)
            row[x] = white ? 255 : 0;
        at = c[i];
        white = !white;
    }
    for (std::uint32_t x = at; x < width; ++x)
        row[x] = white ? 255 : 0;
    return row;
}

// A bilevel page with text-like strokes, filled boxes, diagonal lines, a
// region of random dots (many 2 x 2 blocks with exactly two white pixels) and
// a fine checkerboard.
inline Page text_page(std::uint32_t width, std::uint32_t height, std::uint32_t seed = 7) {
    Page p{width, height, std::vector<std::uint8_t>(std::size_t{width} * height, 255)};
    std::mt19937 gen(seed);
    auto set = [&](std::int64_t x, std::int64_t y, std::uint8_t v) {
        if (x >= 0 && y >= 0 && x < width && y < height)
            p.pix[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)] = v;
    };
    // Text lines: glyphs of random vertical and horizontal strokes.
    for (std::uint32_t base = 40; base + 30 < height / 2; base += 36) {
        for (std::uint32_t gx = 30; gx + 14 < width; gx += 16) {
            if (gen() % 7 == 0)
                continue; // word gap
            int strokes = 1 + static_cast<int>(gen() % 3);
            for (int s = 0; s < strokes; ++s) {
                std::uint32_t sx = gx + gen() % 10, sy = base + gen() % 8;
                bool vertical = gen() % 2;
                std::uint32_t len = 6 + gen() % 16, thick = 1 + gen() % 3;
                for (std::uint32_t a = 0; a < len; ++a)
                    for (std::uint32_t t = 0; t < thick; ++t)
                        vertical ? set(sx + t, sy + a, 0) : set(sx + a, sy + t, 0);
            }
        }
    }
    // Boxes and diagonals in the lower half.
    for (int b = 0; b < 12; ++b) {
        std::uint32_t x0 = gen() % width, y0 = height / 2 + gen() % (height / 2);
        std::uint32_t w = 3 + gen() % 120, h = 3 + gen() % 80;
        for (std::uint32_t y = y0; y < y0 + h; ++y)
            for (std::uint32_t x = x0; x < x0 + w; ++x)
                set(x, y, 0);
    }
    for (std::uint32_t t = 0; t < height / 2; ++t) {
        set(t, height / 2 + t, 0);
        set(width - 1 - t, height / 2 + t, 0);
        set(t / 3, height / 2 + t, 0);
    }
    // Random dots and a checkerboard patch.
    for (std::uint32_t y = height * 3 / 4; y < height * 3 / 4 + height / 8; ++y)
        for (std::uint32_t x = 0; x < width / 3; ++x)
            if (gen() % 2)
                set(x, y, 0);
    for (std::uint32_t y = height * 7 / 8; y < height; ++y)
        for (std::uint32_t x = width / 2; x < width; ++x)
            if ((x + y) % 2)
                set(x, y, 0);
    // The last column and the last row carry ink too.
    for (std::uint32_t y = 0; y < height; y += 3)
        set(width - 1, y, 0);
    for (std::uint32_t x = 0; x < width; x += 2)
        set(x, height - 1, 0);
    return p;
}

// A grey page: gradients, soft discs and noise.
inline Page grey_page(std::uint32_t width, std::uint32_t height, std::uint32_t seed = 11) {
    Page p{width, height, std::vector<std::uint8_t>(std::size_t{width} * height)};
    std::mt19937 gen(seed);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            int v = static_cast<int>((x * 255) / width + (y * 64) / height) % 256;
            int dx = static_cast<int>(x) - static_cast<int>(width / 2);
            int dy = static_cast<int>(y) - static_cast<int>(height / 2);
            if (dx * dx + dy * dy < static_cast<int>(width * width / 16))
                v = 255 - v;
            v += static_cast<int>(gen() % 9) - 4;
            p.pix[static_cast<std::size_t>(y) * width + x] =
                static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
        }
    return p;
}

inline Page flat_page(std::uint32_t width, std::uint32_t height, std::uint8_t v) {
    return Page{width, height, std::vector<std::uint8_t>(std::size_t{width} * height, v)};
}

struct RunResult {
    std::vector<Line> lines; // output lines in order
    int restarts = 0;        // times the converter asked for the page from its start
    int final_state = -1;
    int lines_entered = 0; // over all passes
    bool input_ran_out = false;
    std::vector<int> states; // the state seen before every step
};

// The caller's loop: on 1 restart at the first line, on 1 and 2 enter the
// next line, on 0 take the output line, on 3 stop.
inline RunResult run_page(CVT_Page_API& cvt, const Page& page, bool bilevel,
                          bool keep_states = false) {
    RunResult r;
    std::uint32_t next = 0;
    std::vector<std::uint32_t> buf(65536 * 4 + 16);
    for (long guard = 0; guard < 100000000; ++guard) {
        int st = cvt.GetState();
        if (keep_states)
            r.states.push_back(st);
        if (st == 1) {
            ++r.restarts;
            next = 0;
        }
        if (st == 1 || st == 2) {
            if (next >= page.height) {
                r.input_ran_out = true;
                break;
            }
            int rc;
            if (bilevel) {
                Line c = changes_of(page.row(next), page.width);
                rc = cvt.EnterInputLine(c.data(), static_cast<std::uint32_t>(c.size() * 4));
            } else {
                rc = cvt.EnterInputLine(page.row(next), page.width);
            }
            if (rc != 0)
                break;
            ++next;
            ++r.lines_entered;
        } else if (st == 0) {
            std::uint32_t len = 0;
            std::uint32_t size = static_cast<std::uint32_t>(buf.size() * 4);
            if (cvt.GetNextOutputLine(buf.data(), size, &len) != 0)
                break;
            r.lines.emplace_back(buf.begin(), buf.begin() + len / 4);
        } else {
            break;
        }
    }
    r.final_state = cvt.GetState();
    return r;
}

// Output lines as pixels; an empty page when a line is malformed.
inline Page pixels_of_lines(const std::vector<Line>& lines, std::uint32_t width) {
    Page p{width, static_cast<std::uint32_t>(lines.size()), {}};
    for (const Line& l : lines) {
        std::vector<std::uint8_t> row = pixels_of(l, width);
        if (row.size() != width)
            return Page{};
        p.pix.insert(p.pix.end(), row.begin(), row.end());
    }
    return p;
}

inline std::string pgm(const Page& p) {
    std::string s = "P5\n" + std::to_string(p.width) + " " + std::to_string(p.height) + "\n255\n";
    s.append(p.pix.begin(), p.pix.end());
    return s;
}

} // namespace rescaler_test
