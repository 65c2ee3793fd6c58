// ImgLine: change lists of a current and a reference line.
#include "pagecodec/imgline.h"

#include "boundary/boundary.h"
#include "pagecodec/rowchanges.h"

#include <cstring>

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
    // The garbage written behind the changes stays below the sentinels.
    count_ =
        orvl::pagecodec::RowChanges(row, width_, phmi == IMG_PHMI_ONE_IS_WHITE ? ~0ull : 0, cur_);
    Append(width_);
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
