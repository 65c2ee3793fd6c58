// Scaling: area averaging when shrinking, linear interpolation when
// growing, sampling for palette images.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "imagekit/nomemory.h"
#include "imagekit/transform.h"

namespace orvl::imagekit {
namespace {

// The source cells that make up one destination cell along one axis, with
// weights in 1/65536 that add up to 65536.
struct Taps {
    uint32_t first = 0;
    std::vector<uint32_t> weights;
};

std::vector<Taps> make_taps(uint32_t src_len, uint32_t dst_len) {
    std::vector<Taps> taps(dst_len);
    const double s = double(src_len) / double(dst_len);
    std::vector<double> w; // one output cell's weights, its room kept from cell to cell
    for (uint32_t o = 0; o < dst_len; ++o) {
        w.clear();
        uint32_t first = 0;
        if (s > 1.0) {
            const double a = o * s, b = (o + 1) * s;
            first = uint32_t(std::floor(a));
            const uint32_t last = std::min(src_len - 1, uint32_t(std::ceil(b)) - 1);
            for (uint32_t i = first; i <= last; ++i)
                w.push_back(std::max(0.0, std::min(b, double(i + 1)) - std::max(a, double(i))));
        } else {
            const double c = (o + 0.5) * s - 0.5;
            const double f = std::floor(c);
            const double frac = c - f;
            int64_t i0 = int64_t(f), i1 = i0 + 1;
            i0 = std::clamp<int64_t>(i0, 0, src_len - 1);
            i1 = std::clamp<int64_t>(i1, 0, src_len - 1);
            first = uint32_t(i0);
            if (i1 == i0) {
                w.push_back(1.0);
            } else {
                w.push_back(1.0 - frac);
                w.push_back(frac);
            }
        }
        double sum = 0;
        for (double v : w)
            sum += v;
        Taps& t = taps[o];
        t.first = first;
        uint32_t total = 0;
        t.weights.reserve(w.size());
        for (double v : w) {
            const uint32_t q = uint32_t(v / sum * 65536.0 + 0.5);
            t.weights.push_back(q);
            total += q;
        }
        // Put the rounding difference on the largest weight.
        auto big = std::max_element(t.weights.begin(), t.weights.end());
        *big = *big + 65536 - total;
    }
    return taps;
}

int32_t sample(const Image& src, const Rect& r, Image* img) {
    const uint32_t rw = uint32_t(r.right - r.left), rh = uint32_t(r.bottom - r.top);
    std::vector<uint32_t> xs(img->width());
    for (uint32_t x = 0; x < img->width(); ++x)
        xs[x] = r.left + std::min(rw - 1, uint32_t((x + 0.5) * rw / img->width()));
    for (uint32_t y = 0; y < img->height(); ++y) {
        const uint8_t* s =
            src.line(r.top + std::min(rh - 1, uint32_t((y + 0.5) * rh / img->height())));
        uint8_t* d = img->line(y);
        for (uint32_t x = 0; x < img->width(); ++x)
            d[x] = s[xs[x]];
    }
    return kOk;
}

int32_t filter(const Image& src, const Rect& r, Image* img) {
    const uint32_t ch = src.image_class() == ImageClass::Rgb ? 3 : 1;
    const uint32_t rw = uint32_t(r.right - r.left), rh = uint32_t(r.bottom - r.top);
    const std::vector<Taps> xt = make_taps(rw, img->width());
    const std::vector<Taps> yt = make_taps(rh, img->height());
    std::vector<uint32_t> acc(size_t(rw) * ch);
    const bool bilevel = src.image_class() == ImageClass::Bilevel;
    for (uint32_t y = 0; y < img->height(); ++y) {
        std::fill(acc.begin(), acc.end(), 0);
        const Taps& ty = yt[y];
        for (size_t k = 0; k < ty.weights.size(); ++k) {
            const uint8_t* s = src.line(r.top + ty.first + uint32_t(k)) + size_t(r.left) * ch;
            const uint32_t w = ty.weights[k];
            for (size_t i = 0; i < acc.size(); ++i)
                acc[i] += w * s[i];
        }
        uint8_t* d = img->line(y);
        for (uint32_t x = 0; x < img->width(); ++x) {
            const Taps& tx = xt[x];
            for (uint32_t c = 0; c < ch; ++c) {
                uint64_t sum = 0;
                for (size_t k = 0; k < tx.weights.size(); ++k)
                    sum += uint64_t(tx.weights[k]) * acc[(tx.first + k) * ch + c];
                const uint32_t v = uint32_t((sum + (uint64_t(1) << 31)) >> 32);
                const uint8_t out = uint8_t(std::min<uint32_t>(v, 255));
                d[x * ch + c] = bilevel ? (out >= 128 ? 255 : 0) : out;
            }
        }
    }
    return kOk;
}

// A column's taps as runs of one weight: [first, first + len) at weight w.
struct Run {
    uint32_t first, len, weight;
};

std::vector<std::vector<Run>> runs_of(const std::vector<Taps>& taps) {
    std::vector<std::vector<Run>> all(taps.size());
    for (size_t o = 0; o < taps.size(); ++o) {
        const Taps& t = taps[o];
        for (size_t k = 0; k < t.weights.size(); ++k) {
            const uint32_t x = t.first + uint32_t(k), w = t.weights[k];
            if (!all[o].empty() && all[o].back().weight == w)
                ++all[o].back().len;
            else
                all[o].push_back({x, 1, w});
        }
    }
    return all;
}

// The black runs of a packed line (1 = white, most significant bit first)
// over its first `end` pixels, as [from, to) pairs in order, found a 64-bit
// word at a time. `bytes` is how many bytes the line may be read at.
void black_runs(const uint8_t* line, uint32_t bytes, uint32_t end, std::vector<uint32_t>* out) {
    out->clear();
    const uint32_t words = (end + 63) / 64;
    bool in_black = false;
    uint32_t start = 0;
    for (uint32_t w = 0; w < words; ++w) {
        uint64_t v = 0;
        const uint32_t at = w * 8;
        if (at + 8 <= bytes) {
            std::memcpy(&v, line + at, 8);
            if constexpr (std::endian::native == std::endian::little)
                v = __builtin_bswap64(v);
        } else {
            for (uint32_t i = 0; i < 8; ++i)
                v = (v << 8) | (at + i < bytes ? line[at + i] : 0xFFu);
        }
        uint64_t black = ~v; // bit 63 is pixel 64 w
        if (w + 1 == words && (end & 63))
            black &= ~uint64_t(0) << (64 - (end & 63));
        if (!in_black && black == 0)
            continue;
        if (in_black && black == ~uint64_t(0))
            continue;
        uint32_t pos = 0;
        while (pos < 64) {
            const uint64_t m = (in_black ? ~black : black) << pos;
            if (m == 0)
                break;
            pos += uint32_t(__builtin_clzll(m));
            if (in_black) {
                out->push_back(start);
                out->push_back(w * 64 + pos);
            } else {
                start = w * 64 + pos;
            }
            in_black = !in_black;
        }
    }
    if (in_black) {
        out->push_back(start);
        out->push_back(end);
    }
}

} // namespace

// The sum of scale()'s filter for one output pixel, weight_y x weight_x x 255
// over its white pixels, grouped by source line and by runs of taps of one
// weight. A line's sums per column are the all-white sums less each black
// run's share of the column's runs, so a line costs its black runs, not its
// width. Lines with the same column sums (all white, all black, or repeating
// the last line counted) add their weights first and are multiplied once:
// the same integer sum, in fewer steps. Output lines are made in order, each
// once the source lines it covers are in.
struct PackedBilevelScaler::State {
    // A column's taps as pixel ranges of one weight.
    struct PixelRun {
        uint32_t from, to, weight;
    };
    uint32_t stride = 0, src_w = 0, src_h = 0, out_w = 0;
    Image img;
    std::vector<Taps> yt;
    uint32_t next_y = 0; // the next output line to make
    // Every column's runs one after the other, as pixel ranges; column x's
    // from first_run[x], the whole of it within [col_first[x], col_end[x]).
    std::vector<PixelRun> runs;
    std::vector<uint32_t> first_run, col_first, col_end;
    std::vector<uint64_t> white_sums, sums, last_sums;
    uint32_t last = 0; // no run reaches past it (nor past the width)
    uint32_t whole = 0;
    uint8_t tail = 0;
    std::vector<uint8_t> all_white, all_black;
    // The last line counted (its index and its sums): a line that repeats
    // it as far as the last pixel counted (a stroke running down, a ruled
    // band) takes its sums as they are.
    const uint8_t* last_counted = nullptr;
    uint32_t last_index = 0;
    std::vector<uint32_t> blacks;

    int32_t setup(uint32_t width, uint32_t height) {
        int32_t rc = Image::create(width, height, ImageClass::Bilevel, 1, &img);
        if (rc != kOk)
            return rc;
        const std::vector<std::vector<Run>> xr = runs_of(make_taps(src_w, img.width()));
        yt = make_taps(src_h, img.height());
        out_w = img.width();
        first_run.assign(out_w + 1, 0);
        col_first.assign(out_w, 0);
        col_end.assign(out_w, 0);
        white_sums.assign(out_w, 0);
        for (uint32_t x = 0; x < out_w; ++x) {
            col_first[x] = xr[x].empty() ? 0 : xr[x].front().first;
            col_end[x] = col_first[x];
            for (const Run& r : xr[x]) {
                runs.push_back({r.first, r.first + r.len, r.weight});
                white_sums[x] += uint64_t(r.weight) * r.len;
                col_first[x] = std::min(col_first[x], r.first);
                col_end[x] = std::max(col_end[x], r.first + r.len);
            }
            last = std::max(last, col_end[x]);
            first_run[x + 1] = uint32_t(runs.size());
        }
        // The columns rise with the source (as the taps are made), so a
        // black run's columns are found from a pointer that only moves on.
        for (uint32_t x = 1; x < out_w; ++x)
            if (col_first[x] < col_first[x - 1] || col_end[x] < col_end[x - 1])
                return kErrBadArgument;
        sums.assign(out_w, 0);
        last_sums.assign(out_w, 0);
        // Lines all white or all black up to the last pixel counted (most
        // lines of a fax page) have known sums.
        whole = last >> 3;
        tail = (last & 7) ? uint8_t(0xFF00u >> (last & 7)) : 0;
        all_white.assign(whole, 0xFF);
        all_black.assign(whole, 0);
        return kOk;
    }
    bool uniform(const uint8_t* line, const std::vector<uint8_t>& ref, uint8_t bits) const {
        return (whole == 0 || std::memcmp(line, ref.data(), whole) == 0) &&
               (!tail || (line[whole] & tail) == (bits & tail));
    }
    bool repeats(uint32_t src, const uint8_t* line) const {
        if (!last_counted)
            return false;
        return src == last_index || ((whole == 0 || std::memcmp(line, last_counted, whole) == 0) &&
                                     (!tail || ((line[whole] ^ last_counted[whole]) & tail) == 0));
    }
    void count_line(uint32_t src, const uint8_t* line) {
        black_runs(line, (last + 7) / 8, last, &blacks);
        std::copy(white_sums.begin(), white_sums.end(), last_sums.begin());
        uint32_t x0 = 0;
        for (size_t i = 0; i < blacks.size(); i += 2) {
            const uint32_t a = blacks[i], b = blacks[i + 1];
            while (x0 < out_w && col_end[x0] <= a)
                ++x0;
            for (uint32_t x = x0; x < out_w && col_first[x] < b; ++x)
                for (uint32_t k = first_run[x]; k < first_run[x + 1]; ++k) {
                    const uint32_t lo = std::max(a, runs[k].from), hi = std::min(b, runs[k].to);
                    if (lo < hi)
                        last_sums[x] -= uint64_t(runs[k].weight) * (hi - lo);
                }
        }
        last_counted = line;
        last_index = src;
    }
    void add(uint64_t weight, const std::vector<uint64_t>& inner) {
        if (weight == 0)
            return;
        const uint64_t wy = weight * 255;
        for (uint32_t x = 0; x < out_w; ++x)
            sums[x] += wy * inner[x];
    }
    void make_line(const uint8_t* lines, uint32_t y) {
        std::fill(sums.begin(), sums.end(), 0);
        const Taps& ty = yt[y];
        // The weights of this output line's all-white lines and of the
        // lines that take the last counted line's sums, still to be added.
        uint64_t white_weight = 0, last_weight = 0;
        for (size_t k = 0; k < ty.weights.size(); ++k) {
            const uint32_t src = ty.first + uint32_t(k);
            const uint32_t wy = ty.weights[k];
            const uint8_t* line = lines + size_t(src) * stride;
            if (repeats(src, line)) {
                last_weight += wy;
            } else if (uniform(line, all_white, 0xFF)) {
                white_weight += wy;
            } else if (!uniform(line, all_black, 0)) {
                add(last_weight, last_sums);
                count_line(src, line);
                last_weight = wy;
            }
        }
        add(last_weight, last_sums);
        add(white_weight, white_sums);
        uint8_t* d = img.line(y);
        for (uint32_t x = 0; x < out_w; ++x) {
            const uint32_t v = uint32_t((sums[x] + (uint64_t(1) << 31)) >> 32);
            d[x] = std::min<uint32_t>(v, 255) >= 128 ? 255 : 0;
        }
    }
};

PackedBilevelScaler::PackedBilevelScaler() = default;
PackedBilevelScaler::~PackedBilevelScaler() = default;
PackedBilevelScaler::PackedBilevelScaler(PackedBilevelScaler&&) noexcept = default;
PackedBilevelScaler& PackedBilevelScaler::operator=(PackedBilevelScaler&&) noexcept = default;

int32_t PackedBilevelScaler::start(uint32_t stride, uint32_t src_width, uint32_t src_height,
                                   uint32_t width, uint32_t height) {
    return guarded(
        [&]() -> int32_t {
            s_.reset();
            if (src_width == 0 || src_height == 0 || src_width > kMaxDimension ||
                src_height > kMaxDimension || stride < (src_width + 7) / 8)
                return kErrBadSize;
            auto s = std::make_unique<State>();
            s->stride = stride;
            s->src_w = src_width;
            s->src_h = src_height;
            const int32_t rc = s->setup(width, height);
            if (rc == kOk)
                s_ = std::move(s);
            return rc;
        },
        no_memory);
}

int32_t PackedBilevelScaler::advance(const uint8_t* lines, uint32_t rows) {
    if (!s_)
        return kErrWrongState;
    if (!lines)
        return kErrBadArgument;
    return guarded(
        [&]() -> int32_t {
            State& s = *s_;
            rows = std::min(rows, s.src_h);
            while (s.next_y < s.img.height()) {
                const Taps& ty = s.yt[s.next_y];
                if (uint64_t(ty.first) + ty.weights.size() > rows)
                    break;
                s.make_line(lines, s.next_y++);
            }
            return kOk;
        },
        no_memory);
}

bool PackedBilevelScaler::done() const {
    return s_ && s_->next_y == s_->img.height();
}

int32_t PackedBilevelScaler::take(Image* out) {
    if (!out)
        return kErrBadArgument;
    if (!done())
        return kErrWrongState;
    *out = std::move(s_->img);
    s_.reset();
    return kOk;
}

int32_t scale_packed_bilevel(const uint8_t* lines, uint32_t stride, uint32_t src_width,
                             uint32_t src_height, uint32_t width, uint32_t height, Image* out) {
    if (!out || !lines)
        return kErrBadArgument;
    PackedBilevelScaler scaler;
    int32_t rc = scaler.start(stride, src_width, src_height, width, height);
    if (rc == kOk)
        rc = scaler.advance(lines, src_height);
    if (rc == kOk)
        rc = scaler.take(out);
    return rc;
}

int32_t scale(const Image& src, const Rect* area, uint32_t width, uint32_t height, Image* out) {
    return guarded(
        [&]() -> int32_t {
            if (!out)
                return kErrBadArgument;
            if (src.empty())
                return kErrWrongState;
            Rect r{0, 0, int32_t(src.width()), int32_t(src.height())};
            if (area && !area->empty()) {
                r.left = std::clamp<int32_t>(area->left, 0, int32_t(src.width()) - 1);
                r.top = std::clamp<int32_t>(area->top, 0, int32_t(src.height()) - 1);
                r.right = std::clamp<int32_t>(area->right, r.left + 1, int32_t(src.width()));
                r.bottom = std::clamp<int32_t>(area->bottom, r.top + 1, int32_t(src.height()));
            }
            Image img;
            int32_t rc = Image::create(width, height, src.image_class(), src.bits(), &img);
            if (rc != kOk)
                return rc;
            img.set_resolution_dpm(src.x_dpm(), src.y_dpm());
            if (src.image_class() == ImageClass::Palette &&
                (rc = img.set_palette(src.palette())) != kOk)
                return rc;
            rc = src.image_class() == ImageClass::Palette ? sample(src, r, &img)
                                                          : filter(src, r, &img);
            if (rc == kOk)
                *out = std::move(img);
            return rc;
        },
        no_memory);
}

} // namespace orvl::imagekit
