// Word-hit marks for the viewer, with their packed form.
#include "querytypes/marking.h"

#include "osglue/boundary.h"
#include "querytypes/lewords.h"

using orvl::querytypes::get_le32s;
using orvl::querytypes::items_fit;
using orvl::querytypes::packed_size32;

// Keeps the viewer's marks in an array and turns them into little-endian words and back. The array
// gets its length from the constructor or from UnPack; Set and Get reach into it by index and
// never grow it. Pack relies on GetPackedSize for the room it needs, and UnPack replaces the whole
// array with what the buffer holds.
IsrViewMarker::IsrViewMarker(int32_t page_, int32_t left_, int32_t top_, int32_t right_,
                             int32_t bottom_, int flag) {
    Set(page_, left_, top_, right_, bottom_, flag);
}

void IsrViewMarker::Set(int32_t page_, int32_t left_, int32_t top_, int32_t right_, int32_t bottom_,
                        int flag) {
    page = page_;
    left = left_;
    top = top_;
    right = right_;
    bottom = bottom_;
    style = flag ? kStyleFlagged : kStylePlain;
}

IsrViewMarking::IsrViewMarking(int32_t size) {
    if (size > 0)
        markers_.resize(static_cast<size_t>(size));
}

void IsrViewMarking::Set(int32_t index, int32_t page, int32_t left, int32_t top, int32_t right,
                         int32_t bottom, int flag) {
    if (index < 0 || index >= Size())
        return;
    markers_[static_cast<size_t>(index)].Set(page, left, top, right, bottom, flag);
}

const IsrViewMarker* IsrViewMarking::Get(int32_t index) const {
    if (index < 0 || index >= Size())
        return nullptr;
    return &markers_[static_cast<size_t>(index)];
}

// The sum is done in 64 bits so that a huge array gives 0 instead of a wrapped length. Two markers
// give 4 + 48 = 52.
int32_t IsrViewMarking::GetPackedSize() const {
    return packed_size32(4 + 24 * static_cast<int64_t>(markers_.size()));
}

IsrDefs::ISTAT IsrViewMarking::Pack(void* buffer, int32_t length) const {
    int32_t size = GetPackedSize();
    // An empty array still packs to 4 bytes, so a size of 0 can only mean that the length does not
    // fit in 32 bits.
    if (size == 0 || !buffer || length < size)
        return IsrDefs::PARAMETER_ERROR;
    auto* p = static_cast<uint8_t*>(buffer);
    orvl::corekit::store_le32({p, 4}, 0, static_cast<uint32_t>(markers_.size()));
    p += 4;
    for (const IsrViewMarker& m : markers_) {
        const int32_t words[6] = {m.page, m.left, m.top, m.right, m.bottom, m.style};
        for (int32_t w : words) {
            orvl::corekit::store_le32({p, 4}, 0, static_cast<uint32_t>(w));
            p += 4;
        }
    }
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT IsrViewMarking::UnPack(const void* buffer, int32_t length, int32_t* used) {
    if (used)
        *used = 0;
    // The old markers go before the buffer is checked, so a rejected buffer leaves the array
    // empty.
    markers_.clear();
    const auto* p = static_cast<const uint8_t*>(buffer);
    if (!buffer || length < 4) {
        invalid_ = 1;
        return IsrDefs::PARAMETER_ERROR;
    }
    int32_t n = get_le32s(p);
    // The count is checked before it sizes the array. With length 52 there is room for 48 bytes: 2
    // markers fit, 3 would need 72 and are refused, as is a negative count. This also keeps 4 + 24
    // * n within length below.
    if (!items_fit(n, 24, static_cast<int64_t>(length) - 4)) {
        invalid_ = 1;
        return IsrDefs::PARAMETER_ERROR;
    }
    return orvl::osglue::guarded(
        [&]() -> IsrDefs::ISTAT {
            markers_.resize(static_cast<size_t>(n));
            p += 4;
            for (IsrViewMarker& m : markers_) {
                // Must stay in the order Pack writes its words.
                int32_t* fields[6] = {&m.page, &m.left, &m.top, &m.right, &m.bottom, &m.style};
                for (int32_t* f : fields) {
                    *f = get_le32s(p);
                    p += 4;
                }
            }
            if (used)
                *used = 4 + 24 * n;
            return IsrDefs::OK_STATUS;
        },
        [&] {
            invalid_ = 1;
            return IsrDefs::MEMORY_ALLOCATION_PROBLEM;
        });
}
