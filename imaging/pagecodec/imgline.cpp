// ImgLine: change lists of a current and a reference line.
#include "pagecodec/imgline.h"

#include "boundary/boundary.h"
#include "pagecodec/bitreverse.h"

#include <bit>
#include <cstring>

namespace {

// Loads up to 8 bytes, the first in the low byte; missing bytes read as 0.
inline uint64_t LoadLittleEndian(const uint8_t* p, uint32_t avail) {
    uint64_t v = 0;
    if (avail >= 8)
        std::memcpy(&v, p, 8);
    else
        std::memcpy(&v, p, avail);
    return v; // a little-endian host, as all bit access of the coders
}

// The number of set bits, without the library call a build for any x86-64
// makes of a population count.
inline uint32_t Ones(uint64_t x) {
    x -= (x >> 1) & 0x5555555555555555ull;
    x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return static_cast<uint32_t>((x * 0x0101010101010101ull) >> 56);
}

} // namespace

ImgLine::~ImgLine() {
    TerminateClass();
}

int ImgLine::InitializeClass(uint32_t width) {
    TerminateClass();
    if (width == 0 || width > IMG_MAX_LINE_WIDTH)
        return 0;
    return orvl::boundary::guarded(
        [&] {
            const size_t cap = Capacity(width);
            block_.assign(cap * 2, 0);
            width_ = width;
            cur_ = block_.data();
            ref_ = block_.data() + cap;
            // The last entries of each array stay above every position, so a
            // reference search always stops inside the array.
            for (size_t i = SentinelIndex(width); i < cap; ++i)
                cur_[i] = ref_[i] = UINT32_MAX;
            InitializeReferenceLine();
            InitializeLine();
            return 1;
        },
        [&] {
            TerminateClass();
            return 0;
        });
}

void ImgLine::TerminateClass() {
    std::vector<uint32_t>().swap(block_);
    cur_ = ref_ = nullptr;
    width_ = 0;
    count_ = read_ = position_ = 0;
}

void ImgLine::InitializeReferenceLine() {
    if (!ref_)
        return;
    for (int i = 0; i < 4; ++i)
        ref_[i] = width_;
    refCursor_[0] = 0;
    refCursor_[1] = 1;
}

namespace {

// Entries of a completed line: its changes below the width, then at least
// three copies of the width. Returns the new change count.
uint32_t invert_changes(uint32_t* e, uint32_t n) {
    if (n > 0 && e[0] == 0) {
        std::memmove(e, e + 1, (size_t(n) + 2) * sizeof *e);
        return n - 1;
    }
    std::memmove(e + 1, e, (size_t(n) + 3) * sizeof *e);
    e[0] = 0;
    return n + 1;
}

} // namespace

void ImgLine::InvertCurrentLine() {
    if (!cur_)
        return;
    count_ = invert_changes(cur_, count_);
    read_ = 0;
}

void ImgLine::InvertReferenceLine() {
    if (!ref_)
        return;
    uint32_t n = 0;
    while (ref_[n] < width_)
        ++n;
    invert_changes(ref_, n);
    refCursor_[0] = 0;
    refCursor_[1] = 1;
}

void ImgLine::UpdateReferenceLine() {
    complete_ = false;
    uint32_t* t = cur_;
    cur_ = ref_;
    ref_ = t;
    refCursor_[0] = 0;
    refCursor_[1] = 1;
}

void ImgLine::InitializeLine() {
    complete_ = false;
    count_ = 0;
    read_ = 0;
    position_ = 0;
    refCursor_[0] = 0;
    refCursor_[1] = 1;
    if (cur_)
        cur_[0] = 0;
}

void ImgLine::Append(uint32_t p) {
    complete_ = false;
    if (!cur_)
        return;
    if (count_ < width_ + 4)
        cur_[count_++] = p;
    // Copies behind the last entry close the line for the reference search.
    cur_[count_] = p;
    cur_[count_ + 1] = p;
    cur_[count_ + 2] = p;
    position_ = p;
}

void ImgLine::AddRun(uint32_t n) {
    Append(position_ + n);
}

void ImgLine::AddEdge(uint32_t p) {
    Append(p);
}

void ImgLine::ExtendRun(uint32_t p) {
    complete_ = false;
    position_ = p;
    if (cur_)
        cur_[count_] = p;
}

void ImgLine::LoadFromRaster(IMG_PHMI phmi, const uint8_t* row) {
    InitializeLine();
    if (!cur_)
        return;
    const uint32_t width = width_;
    const uint32_t nbytes = (width + 7) / 8;
    const uint64_t invert = phmi == IMG_PHMI_ONE_IS_WHITE ? ~0ull : 0;
    uint32_t* out = cur_;
    uint32_t n = 0;
    uint64_t before = 0; // bit 0: the pixel left of the word is black
    for (uint32_t x = 0, byte = 0; x < width; x += 64, byte += 8) {
        // A word all of the colour carried in has no change.
        const uint64_t raw = LoadLittleEndian(row + byte, nbytes - byte) ^ invert;
        if (raw == uint64_t(0) - before)
            continue;
        // Pixel x + i in bit i, a set bit black.
        const uint64_t v = orvl::pagecodec::ReverseBitsOfBytes(raw);
        // A set bit where the pixel differs from the one left of it.
        uint64_t t = v ^ ((v << 1) | before);
        before = v >> 63;
        if (width - x < 64)
            t &= (1ull << (width - x)) - 1; // no change at or past the width
        // Four positions at a time; the ones written past the word's last
        // change are overwritten by the next word or the closing entries
        // (at most width + 3 entries are touched, below the sentinels).
        uint32_t* o = out + n;
        n += Ones(t);
        do {
            for (int i = 0; i < 4; ++i) {
                o[i] = x + static_cast<uint32_t>(std::countr_zero(t));
                t &= t - 1;
            }
            o += 4;
        } while (t);
    }
    count_ = n;
    Append(width);
    complete_ = true;
}

void ImgLine::PrepareReadLine() {
    read_ = 0;
    refCursor_[0] = 0;
    refCursor_[1] = 1;
}

uint32_t ImgLine::GetNextEdge() {
    if (!cur_)
        return 0;
    if (read_ >= count_)
        return width_;
    return cur_[read_++];
}

void ImgLine::FindReference(uint32_t colour, int32_t a0, uint32_t& b1, uint32_t& b2) {
    if (!ref_) {
        b1 = b2 = 0;
        return;
    }
    const uint32_t last = SentinelIndex(width_);
    uint32_t i = refCursor_[colour & 1];
    while (i < last && static_cast<int64_t>(ref_[i]) <= a0)
        i += 2;
    refCursor_[colour & 1] = i;
    b1 = ref_[i];
    b2 = ref_[i + 1];
}

uint32_t ImgLine::FindLimit(uint32_t colour, int32_t a0) {
    uint32_t b1 = 0;
    uint32_t b2 = 0;
    FindReference(colour, a0, b1, b2);
    return b2;
}
