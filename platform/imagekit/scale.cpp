// Scaling: area averaging when shrinking, linear interpolation when
// growing, sampling for palette images.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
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
    for (uint32_t o = 0; o < dst_len; ++o) {
        std::vector<double> w;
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

// The set bits of each byte value. A table lookup is as quick as a
// hardware count and needs no library call where the baseline CPU has none.
constexpr std::array<uint8_t, 256> make_bit_counts() {
    std::array<uint8_t, 256> t{};
    for (unsigned v = 0; v < 256; ++v)
        t[v] = uint8_t((v & 1) + t[v >> 1]);
    return t;
}
constexpr std::array<uint8_t, 256> kBitCount = make_bit_counts();

int32_t filter_packed(const uint8_t* lines, uint32_t stride, uint32_t src_w, uint32_t src_h,
                      Image* img) {
    // The sum of scale()'s filter for one output pixel, weight_y x weight_x
    // x 255 over its white pixels, grouped by source line and by runs of
    // taps of one weight, so that each run is a count of white bits. A
    // source line's sums per output column do not depend on the output
    // line, so each line is counted once, when the first output line that
    // takes it comes, and kept while later ones take it too.
    const std::vector<std::vector<Run>> xr = runs_of(make_taps(src_w, img->width()));
    const std::vector<Taps> yt = make_taps(src_h, img->height());
    const uint32_t out_w = img->width();
    // The places where runs start or end, in order, each counted once per
    // line; a run is the difference of the white counts at its two places.
    std::vector<uint32_t> places;
    for (const auto& runs : xr)
        for (const Run& r : runs) {
            places.push_back(r.first);
            places.push_back(r.first + r.len);
        }
    std::sort(places.begin(), places.end());
    places.erase(std::unique(places.begin(), places.end()), places.end());
    auto place_of = [&](uint32_t x) {
        return uint32_t(std::lower_bound(places.begin(), places.end(), x) - places.begin());
    };
    struct PlacedRun {
        uint32_t from, to, weight;
    };
    // Every column's runs one after the other; column x's from first_run[x].
    std::vector<PlacedRun> runs;
    std::vector<uint32_t> first_run(out_w + 1, 0);
    for (uint32_t x = 0; x < out_w; ++x) {
        for (const Run& r : xr[x])
            runs.push_back({place_of(r.first), place_of(r.first + r.len), r.weight});
        first_run[x + 1] = uint32_t(runs.size());
    }
    std::vector<uint32_t> whites(places.size());
    std::vector<uint64_t> sums(out_w);
    // Column sums of the source lines from `kept_first` on, one row each.
    std::vector<uint64_t> kept;
    uint32_t kept_first = 0, kept_count = 0;
    // Lines all white or all black up to the last place (most lines of a
    // fax page) have known sums.
    const uint32_t last = places.empty() ? 0 : places.back();
    const uint32_t whole = last >> 3;
    const uint8_t tail = (last & 7) ? uint8_t(0xFF00u >> (last & 7)) : 0;
    const std::vector<uint8_t> all_white(whole, 0xFF), all_black(whole, 0);
    std::vector<uint64_t> white_sums(out_w, 0);
    for (uint32_t x = 0; x < out_w; ++x)
        for (uint32_t k = first_run[x]; k < first_run[x + 1]; ++k)
            white_sums[x] += uint64_t(runs[k].weight) * (places[runs[k].to] - places[runs[k].from]);
    auto uniform = [&](const uint8_t* line, const std::vector<uint8_t>& ref, uint8_t bits) {
        return (whole == 0 || std::memcmp(line, ref.data(), whole) == 0) &&
               (!tail || (line[whole] & tail) == (bits & tail));
    };
    // The last line counted bit by bit and its sums: a line that repeats it
    // as far as the last place (a stroke running down, a ruled band) takes
    // them as they are.
    const uint8_t* last_counted = nullptr;
    std::vector<uint64_t> last_sums(out_w);
    auto repeats = [&](const uint8_t* line) {
        return last_counted && (whole == 0 || std::memcmp(line, last_counted, whole) == 0) &&
               (!tail || ((line[whole] ^ last_counted[whole]) & tail) == 0);
    };
    auto count_line = [&](uint32_t src, uint64_t* inner) {
        // Places never lie past the width, so no bit past it is counted.
        const uint8_t* line = lines + size_t(src) * stride;
        if (repeats(line)) {
            std::copy(last_sums.begin(), last_sums.end(), inner);
            return;
        }
        if (uniform(line, all_white, 0xFF)) {
            std::copy(white_sums.begin(), white_sums.end(), inner);
            return;
        }
        if (uniform(line, all_black, 0)) {
            std::fill(inner, inner + out_w, 0);
            return;
        }
        uint32_t run = 0, byte = 0;
        for (size_t i = 0; i < places.size(); ++i) {
            const uint32_t p = places[i];
            for (; byte < (p >> 3); ++byte)
                run += kBitCount[line[byte]];
            whites[i] = run;
            if (p & 7)
                whites[i] += kBitCount[line[p >> 3] & (0xFF00u >> (p & 7)) & 0xFFu];
        }
        for (uint32_t x = 0; x < out_w; ++x) {
            uint64_t n = 0;
            for (uint32_t k = first_run[x]; k < first_run[x + 1]; ++k)
                n += uint64_t(runs[k].weight) * (whites[runs[k].to] - whites[runs[k].from]);
            inner[x] = n;
        }
        std::copy(inner, inner + out_w, last_sums.begin());
        last_counted = line;
    };
    for (uint32_t y = 0; y < img->height(); ++y) {
        std::fill(sums.begin(), sums.end(), 0);
        const Taps& ty = yt[y];
        const uint32_t first = ty.first, n = uint32_t(ty.weights.size());
        // Drop the lines above this output line's first; count the new ones.
        if (first >= kept_first + kept_count || first < kept_first) {
            kept_first = first;
            kept_count = 0;
        } else if (first > kept_first) {
            const uint32_t drop = first - kept_first;
            std::memmove(kept.data(), kept.data() + size_t(drop) * out_w,
                         size_t(kept_count - drop) * out_w * sizeof(uint64_t));
            kept_first = first;
            kept_count -= drop;
        }
        if (kept.size() < size_t(n) * out_w)
            kept.resize(size_t(n) * out_w);
        for (; kept_count < n; ++kept_count)
            count_line(first + kept_count, kept.data() + size_t(kept_count) * out_w);
        for (uint32_t k = 0; k < n; ++k) {
            const uint64_t wy = uint64_t(ty.weights[k]) * 255;
            const uint64_t* inner = kept.data() + size_t(k) * out_w;
            for (uint32_t x = 0; x < out_w; ++x)
                sums[x] += wy * inner[x];
        }
        uint8_t* d = img->line(y);
        for (uint32_t x = 0; x < out_w; ++x) {
            const uint32_t v = uint32_t((sums[x] + (uint64_t(1) << 31)) >> 32);
            d[x] = std::min<uint32_t>(v, 255) >= 128 ? 255 : 0;
        }
    }
    return kOk;
}

} // namespace

int32_t scale_packed_bilevel(const uint8_t* lines, uint32_t stride, uint32_t src_width,
                             uint32_t src_height, uint32_t width, uint32_t height, Image* out) {
    return guarded(
        [&]() -> int32_t {
            if (!out || !lines)
                return kErrBadArgument;
            if (src_width == 0 || src_height == 0 || src_width > kMaxDimension ||
                src_height > kMaxDimension || stride < (src_width + 7) / 8)
                return kErrBadSize;
            Image img;
            int32_t rc = Image::create(width, height, ImageClass::Bilevel, 1, &img);
            if (rc != kOk)
                return rc;
            rc = filter_packed(lines, stride, src_width, src_height, &img);
            if (rc == kOk)
                *out = std::move(img);
            return rc;
        },
        no_memory);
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
