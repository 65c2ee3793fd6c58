// Builder and reader of indexing messages.
#include "indexwire/isrcsmsg.h"

#include "osglue/boundary.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include "querytypes/complexparam.h"
#include "querytypes/lewords.h"

namespace {

// Smallest growth in bytes, room for three words, so a run of single-word pushes does not resize
// the buffer each time.
constexpr int32_t kGrowthStep = 12;
// Largest message the builder makes; positions stay far from INT32_MAX so
// that rounding up to 4 cannot overflow.
constexpr int64_t kMaxMessage = INT32_MAX - 8;

// Rounds a position that is not negative up to the next multiple of 4: 13 becomes 16, and 16 stays
// 16. Builder and reader both use it, which keeps their positions in step.
int64_t align4(int64_t v) {
    return (v + 3) & ~int64_t{3};
}

} // namespace

// ---- builder ----

IsrCSEncodeMsg::IsrCSEncodeMsg(int32_t opcode_, uint32_t handle_, int32_t sizeHint) {
    // The handle must be in place before the Reset below writes the header. A hint of 16 gives 24
    // bytes, and no hint gives 12 + 8 = 20.
    handle = handle_;
    int64_t cap = sizeHint > 0 ? int64_t{sizeHint} + 8 : kGrowthStep + 8;
    // The size is a hint: without memory for it the pushes grow the buffer
    // later or answer 19.
    orvl::osglue::guarded(
        [&] { buffer_.assign(static_cast<size_t>(std::min(cap, kMaxMessage)), 0); },
        [&] { buffer_.clear(); });
    capacity_ = static_cast<int32_t>(buffer_.size());
    Reset(opcode_, 0);
}

void IsrCSEncodeMsg::Reset(int32_t opcode_, int32_t sizeHint) {
    opcode = opcode_;
    if (sizeHint > 0 && int64_t{sizeHint} + 8 > capacity_) {
        orvl::osglue::guarded(
            [&] {
                buffer_.resize(static_cast<size_t>(std::min(int64_t{sizeHint} + 8, kMaxMessage)));
            },
            [] {});
        // Read back from the buffer and not computed, so it is right whether or not the resize
        // succeeded. The buffer does not shrink between requests.
        capacity_ = static_cast<int32_t>(buffer_.size());
    }
    // Padding bytes are skipped and not written, so without this fill they would carry remains of
    // the previous request.
    std::fill(buffer_.begin(), buffer_.end(), 0);
    used_ = 0;
    // Cleared before the two header pushes, so that a header word that finds no room is recorded
    // too.
    lacks_item_ = false;
    Push(opcode);
    Push(static_cast<int32_t>(handle));
}

// Finds the aligned position for an item of n bytes and enlarges the buffer if needed. It leaves
// used_ alone; the caller moves it after writing. With capacity and used_ both 21 and n 20, the
// position is 24, and the new size is 44, because 21 + 20 = 41 would be too small.
IsrDefs::ISTAT IsrCSEncodeMsg::make_room(int32_t n, int32_t* at) {
    int64_t pos = align4(used_);
    // An empty item still asks for 4 bytes, so its position lies inside the buffer.
    int64_t need = n <= 0 ? 4 : n;
    if (capacity_ - pos >= need) {
        *at = static_cast<int32_t>(pos);
        return IsrDefs::OK_STATUS;
    }
    // The old capacity plus the larger of n and the growth step, but never
    // less than the aligned item needs: alignment can move the position past
    // a capacity that is not a multiple of 4.
    int64_t grown =
        std::max<int64_t>(int64_t{capacity_} + std::max<int64_t>(need, kGrowthStep), pos + need);
    if (grown > kMaxMessage) {
        // The flag stays set until the next Reset, so the loss remains recorded even where a
        // caller ignores the status of a push.
        lacks_item_ = true;
        return IsrDefs::MEMORY_ALLOCATION_PROBLEM;
    }
    return orvl::osglue::guarded(
        [&]() -> IsrDefs::ISTAT {
            buffer_.resize(static_cast<size_t>(grown), 0);
            capacity_ = static_cast<int32_t>(grown);
            *at = static_cast<int32_t>(pos);
            return IsrDefs::OK_STATUS;
        },
        [&] {
            lacks_item_ = true;
            return IsrDefs::MEMORY_ALLOCATION_PROBLEM;
        });
}

IsrDefs::ISTAT IsrCSEncodeMsg::push_grow(int32_t value) {
    int32_t at = 0;
    IsrDefs::ISTAT st = make_room(4, &at);
    if (st != IsrDefs::OK_STATUS)
        return st;
    orvl::corekit::store_le32(buffer_, at, static_cast<uint32_t>(value));
    used_ = at + 4;
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT IsrCSEncodeMsg::PushString(const char* text) {
    if (!text)
        text = "";
    size_t len = std::strlen(text);
    if (len >= static_cast<size_t>(kMaxMessage))
        return IsrDefs::MEMORY_ALLOCATION_PROBLEM;
    // The NUL is stored as well, because the reader finds the end of the text by it. "abcd" takes
    // 5 bytes, and the next item starts 8 bytes after this one. Null text is sent as an empty
    // string.
    int32_t n = static_cast<int32_t>(len) + 1;
    int32_t at = 0;
    IsrDefs::ISTAT st = make_room(n, &at);
    if (st != IsrDefs::OK_STATUS)
        return st;
    std::memcpy(buffer_.data() + at, text, static_cast<size_t>(n));
    used_ = at + n;
    return IsrDefs::OK_STATUS;
}

// No length is written in front of the bytes, so the receiver has to know it from another item or
// take the rest of the message.
IsrDefs::ISTAT IsrCSEncodeMsg::PushRawData(const void* data, int32_t length) {
    if (length < 0 || (length > 0 && !data))
        return IsrDefs::PARAMETER_ERROR;
    int32_t at = 0;
    IsrDefs::ISTAT st = make_room(length, &at);
    if (st != IsrDefs::OK_STATUS)
        return st;
    if (length > 0)
        std::memcpy(buffer_.data() + at, data, static_cast<size_t>(length));
    used_ = at + length;
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT IsrCSEncodeMsg::PushParam(const IsrComplexParam* object) {
    if (!object)
        return IsrDefs::PARAMETER_ERROR;
    int32_t n = object->GetPackedSize();
    // An object without a packed size is refused before any room is made; its own validity decides
    // which status the caller sees.
    if (n <= 0)
        return object->IsInvalid() ? IsrDefs::CALL_ERROR : IsrDefs::PARAMETER_ERROR;
    int32_t at = 0;
    IsrDefs::ISTAT st = make_room(n, &at);
    if (st != IsrDefs::OK_STATUS)
        return st;
    st = object->Pack(buffer_.data() + at, n);
    if (st != IsrDefs::OK_STATUS) {
        // Keep the bytes behind the used length zero.
        std::fill(buffer_.begin() + at, buffer_.begin() + at + n, 0);
        return st;
    }
    // The position moves by the announced size n, so Pack must fill exactly what GetPackedSize
    // promised.
    used_ = at + n;
    return IsrDefs::OK_STATUS;
}

// ---- reader ----

IsrCSDecodeMsg::IsrCSDecodeMsg(const void* message, int32_t size) {
    Reset(message, size);
}

void IsrCSDecodeMsg::Reset(const void* message, int32_t size) {
    // The bytes are not copied; the message must outlive the reading.
    data_ = static_cast<const uint8_t*>(message);
    capacity_ =
        (data_ && size > 0) ? static_cast<int32_t>(std::min<int64_t>(size, kMaxMessage)) : 0;
    if (!capacity_)
        data_ = nullptr;
    used_ = 0;
    // Defaults for a short message: without a first word the opcode stays kNoMessage, and without
    // a second the handle stays 0. After a full header the position is 8, at the first item.
    opcode = kNoMessage;
    handle = 0;
    int32_t op = 0;
    if (Pop(&op) == IsrDefs::OK_STATUS) {
        opcode = op;
        uint32_t h = 0;
        if (Pop(&h) == IsrDefs::OK_STATUS)
            handle = h;
    }
}

// Besides counting, this moves used_ past the padding. After "abcd" at 8 the position goes from 13
// to 16; in a message of 13 bytes that lies beyond the end and the answer is 0.
int32_t IsrCSDecodeMsg::remaining() {
    used_ = static_cast<int32_t>(align4(used_));
    return used_ >= capacity_ ? 0 : capacity_ - used_;
}

IsrDefs::ISTAT IsrCSDecodeMsg::Pop(int32_t* value) {
    uint32_t v = 0;
    IsrDefs::ISTAT st = Pop(&v);
    // A null pointer skips the word; on failure the caller's value is unchanged.
    if (st == IsrDefs::OK_STATUS && value)
        *value = static_cast<int32_t>(v);
    return st;
}

IsrDefs::ISTAT IsrCSDecodeMsg::PopStat() {
    int32_t v = 0;
    IsrDefs::ISTAT st = Pop(&v);
    // A read failure and the status stored in the message come back the same way, so the caller
    // cannot tell them apart.
    return st != IsrDefs::OK_STATUS ? st : static_cast<IsrDefs::ISTAT>(v);
}

IsrDefs::ISTAT IsrCSDecodeMsg::PopString(char** text) {
    if (text)
        *text = nullptr;
    int32_t left = remaining();
    // The search is limited to the remaining bytes, so a text without its NUL is reported as
    // corrupted and not read past the end.
    const void* nul = left > 0 ? std::memchr(data_ + used_, 0, static_cast<size_t>(left)) : nullptr;
    if (!nul)
        return IsrDefs::CS_CORRUPTED_MESSAGE;
    size_t len = static_cast<size_t>(static_cast<const uint8_t*>(nul) - (data_ + used_));
    // With a null pointer the string is skipped without allocating. Otherwise the caller owns the
    // new block and frees it with delete[].
    if (text) {
        std::unique_ptr<char[]> block =
            orvl::osglue::guarded([&] { return std::make_unique_for_overwrite<char[]>(len + 1); },
                                  [] { return std::unique_ptr<char[]>(); });
        if (!block)
            return IsrDefs::MEMORY_ALLOCATION_PROBLEM;
        std::memcpy(block.get(), data_ + used_, len + 1);
        *text = block.release();
    }
    used_ += static_cast<int32_t>(len) + 1;
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT IsrCSDecodeMsg::PopString(char* buffer, int32_t bufferLength) {
    int32_t left = remaining();
    const void* nul = left > 0 ? std::memchr(data_ + used_, 0, static_cast<size_t>(left)) : nullptr;
    if (!nul)
        return IsrDefs::CS_CORRUPTED_MESSAGE;
    size_t len = static_cast<size_t>(static_cast<const uint8_t*>(nul) - (data_ + used_));
    // The position stays at the start of the string here, so the call can be repeated with a
    // larger buffer. "abcd" needs a bufferLength of 5.
    if (!buffer || bufferLength < 0 || static_cast<size_t>(bufferLength) < len + 1)
        return IsrDefs::PARAMETER_ERROR;
    std::memcpy(buffer, data_ + used_, len + 1);
    used_ += static_cast<int32_t>(len) + 1;
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT IsrCSDecodeMsg::PopParam(IsrComplexParam* object) {
    int32_t left = remaining();
    if (left < 4)
        return IsrDefs::CS_CORRUPTED_MESSAGE;
    if (!object)
        return IsrDefs::PARAMETER_ERROR;
    // Starts at 0, so an object that reports no size consumes nothing. With 20 bytes left, a claim
    // of 24 is cut to 20.
    int32_t got = 0;
    IsrDefs::ISTAT st = object->UnPack(data_ + used_, left, &got);
    if (st != IsrDefs::OK_STATUS)
        return st;
    // An object never claims more than it was given.
    used_ += std::clamp(got, 0, left);
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT IsrCSDecodeMsg::PopRawRestOfData(const void** data, int32_t* length) {
    if (length)
        *length = 0;
    used_ = static_cast<int32_t>(align4(used_));
    // Only a position beyond the end is an error; one exactly at the end gives OK_STATUS with
    // length 0 and a null pointer. The bytes returned are not consumed.
    if (used_ > capacity_) {
        if (data)
            *data = nullptr;
        return IsrDefs::CALL_ERROR;
    }
    int32_t n = capacity_ - used_;
    if (length)
        *length = n;
    if (data)
        *data = n > 0 ? data_ + used_ : nullptr;
    return IsrDefs::OK_STATUS;
}
