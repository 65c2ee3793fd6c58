// Indexing messages: a run of little-endian 32-bit words, NUL-terminated
// strings, raw bytes and packed parameter objects, each item starting on a
// 4-byte boundary counted from the start of the message. The message begins
// with the opcode (i32) and the indexing handle (u32); a reply's first item
// is its status word (IsrDefs::ISTAT). The gap behind a string or raw bytes
// is zero-filled; the message ends directly behind its last item.
//
// IsrCSEncodeMsg builds a message in a buffer it owns; IsrCSDecodeMsg reads a
// message that the caller keeps alive while it reads. Neither throws.
#pragma once

#include <cstdint>
#include <vector>

#include "isrdefs/isrdefs.h"
#include "querytypes/lewords.h"

class IsrComplexParam;

class IsrCSMsgHeader {
public:
    // Opcode 33 stands for "no message".
    static constexpr int32_t kNoMessage = 33;

    virtual ~IsrCSMsgHeader() = default;

    // Builder: the message length so far. Reader: the read position.
    int32_t GetUsedDataSize() const { return used_; }

    // Read and set directly by the users (the client reads the handle of the
    // reply to opcode 1; the server sets the reply's handle before a reset).
    int32_t opcode = kNoMessage;
    uint32_t handle = 0;

protected:
    int32_t capacity_ = 0; // builder: buffer bytes; reader: message size
    int32_t used_ = 0;     // builder: bytes written; reader: read position
};

class IsrCSEncodeMsg : public IsrCSMsgHeader {
public:
    // Zeroed buffer of sizeHint + 8 bytes (20 when sizeHint is 0 or less),
    // then the opcode and handle are pushed.
    IsrCSEncodeMsg(int32_t opcode, uint32_t handle, int32_t sizeHint = 0);
    ~IsrCSEncodeMsg() override = default;
    IsrCSEncodeMsg(const IsrCSEncodeMsg&) = delete;
    IsrCSEncodeMsg& operator=(const IsrCSEncodeMsg&) = delete;
    IsrCSEncodeMsg(IsrCSEncodeMsg&&) = default;
    IsrCSEncodeMsg& operator=(IsrCSEncodeMsg&&) = default;

    // Starts a new message with this opcode and the kept handle; grows the
    // buffer to sizeHint + 8 when that is larger (never shrinks) and zeroes it.
    void Reset(int32_t opcode, int32_t sizeHint = 0);

    // Each push returns 0 when the item was written. On failure (19: no
    // memory or the message would pass 2 GB; for PushParam also the object's
    // own refusal, 5 or 4) the message is left exactly as it was.
    IsrDefs::ISTAT Push(int32_t value) {
        int32_t at = (used_ + 3) & ~3;
        if (capacity_ - at < 4)
            return push_grow(value);
        orvl::corekit::store_le32(buffer_, at, static_cast<uint32_t>(value));
        used_ = at + 4;
        return IsrDefs::OK_STATUS;
    }
    IsrDefs::ISTAT PushString(const char* text); // null counts as ""
    IsrDefs::ISTAT PushRawData(const void* data, int32_t length);
    IsrDefs::ISTAT PushParam(const IsrComplexParam* object);

    // The message bytes (GetUsedDataSize() of them are the message).
    const uint8_t* GetBuffer() const { return buffer_.data(); }
    int32_t GetCapacity() const { return capacity_; }
    // Whether a push since the last Reset found no room (19): the message
    // lacks an item its writer pushed.
    bool LacksAnItem() const { return lacks_item_; }

private:
    // Aligns the used length and makes room for n bytes behind it.
    IsrDefs::ISTAT make_room(int32_t n, int32_t* at);
    IsrDefs::ISTAT push_grow(int32_t value);

    std::vector<uint8_t> buffer_;
    bool lacks_item_ = false;
};

class IsrCSDecodeMsg : public IsrCSMsgHeader {
public:
    // Empty reader: opcode 33, handle 0, no bytes.
    IsrCSDecodeMsg() = default;
    IsrCSDecodeMsg(const void* message, int32_t size);
    ~IsrCSDecodeMsg() override = default;

    // Points the reader at a message (the bytes are not copied) and reads the
    // opcode (33 when fewer than 4 bytes) and the handle (0 when fewer than 8).
    void Reset(const void* message, int32_t size);

    // Every read first aligns the read position. A read past the end gives 20
    // and consumes nothing.
    IsrDefs::ISTAT Pop(int32_t* value);
    IsrDefs::ISTAT Pop(uint32_t* value) {
        int32_t at = (used_ + 3) & ~3;
        if (at > capacity_ || capacity_ - at < 4) {
            used_ = at;
            return IsrDefs::CS_CORRUPTED_MESSAGE;
        }
        uint32_t v = orvl::corekit::load_le32({data_ + at, 4});
        if (value)
            *value = v;
        used_ = at + 4;
        return IsrDefs::OK_STATUS;
    }
    // The next word as a status; 20 when it cannot be read.
    IsrDefs::ISTAT PopStat();
    // A string into a new block (allocated with new[]; free it with
    // IsrClientApi::Release or delete[]). *text is null on failure (20 when
    // no NUL lies within the message).
    IsrDefs::ISTAT PopString(char** text);
    // A string into the caller's buffer: 20 as above; 4 when the buffer is
    // shorter than the string and its NUL (nothing copied, nothing consumed).
    IsrDefs::ISTAT PopString(char* buffer, int32_t bufferLength);
    // Unpacks an object from the rest of the message: 20 when fewer than 4
    // bytes remain, else the object's status (position kept on failure).
    IsrDefs::ISTAT PopParam(IsrComplexParam* object);
    // The unread rest (null and 0 at the end); 5 when the position is past the
    // end. The position does not move.
    IsrDefs::ISTAT PopRawRestOfData(const void** data, int32_t* length);

    int32_t GetSize() const { return capacity_; }

private:
    // Aligned position and the bytes that remain behind it.
    int32_t remaining();

    const uint8_t* data_ = nullptr;
};
