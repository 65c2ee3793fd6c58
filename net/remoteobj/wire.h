// Byte layouts of the object protocol: the 16-byte packet header, the
// request builder every operation fills, and the checks and decoders of
// replies. Pure functions with no transport, so that they can be tested
// byte for byte and fuzzed.
//
// Header (little-endian): 0 u16 total length; 2 u16 magic 0x4350; 4 u8 0;
// 5 u8 flags (replies: bit 0 events waiting); 6 u16 0; 8 u16 sequence;
// 10 four bytes client word; 14 u16 opcode (request) or status (reply).
#pragma once

#include "remoteobj/remoteobj.h"

#include "corekit/byteorder.h"

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace orvl::remoteobj::wire {

inline constexpr uint16_t kMagic = 0x4350;
inline constexpr uint16_t kHeaderSize = 16;
inline constexpr uint16_t kMaxFixedRequest = 144;
inline constexpr uint16_t kMaxFixedReply = 92;
inline constexpr uint8_t kFlagEventsPending = 0x01;
inline constexpr int kMaxSegments = 2;    // behind the fixed part, each way
inline constexpr size_t kInlineData = 64; // sent bytes kept in the request itself

// One request: the fixed part (header and body), the data segments sent
// behind it, and what is posted for the reply (the fixed reply, then the
// caller's buffers, filled in order).
class Request {
public:
    Request(uint16_t opcode, uint16_t fixed_length, uint16_t reply_length);

    void u8(size_t offset, uint8_t v) { fixed_[offset] = v; }
    void u16(size_t offset, uint16_t v) { corekit::store_le16(fixed_, offset, v); }
    void u32(size_t offset, uint32_t v) { corekit::store_le32(fixed_, offset, v); }
    // A zero-terminated text in a field of `field` bytes, cut to field − 1.
    void text(size_t offset, size_t field, const char* s);

    // Appends a copy of bytes sent behind the fixed part, so the request
    // never depends on the caller's buffer staying alive; a null pointer
    // marks the request invalid (the operation answers 2), as does running
    // out of memory for the copy (the operation answers no memory). Up to
    // kInlineData bytes in all are kept in the request itself, so that a
    // short write needs no memory.
    void add_data(const void* data, uint32_t length);
    // Appends a buffer that receives reply bytes behind the fixed reply.
    void post(void* buffer, uint32_t length);
    // Least reply length that a success may carry (default: the fixed reply).
    void set_min_reply(uint16_t length) { min_reply_ = length; }

    // Writes length, magic, sequence, client word and opcode.
    void finish(uint16_t sequence, const uint8_t client_word[4]);

    uint16_t opcode() const { return opcode_; }
    uint16_t fixed_length() const { return fixed_length_; }
    uint16_t reply_length() const { return reply_length_; }
    uint16_t min_reply() const { return min_reply_; }
    // Fixed part plus data segments.
    uint32_t total_length() const;
    // Fixed reply plus posted buffers.
    uint32_t reply_capacity() const;
    bool valid() const { return valid_; }
    bool out_of_memory() const { return no_memory_; }

    uint8_t* fixed() { return fixed_; }
    const uint8_t* fixed() const { return fixed_; }
    int data_count() const { return data_count_; }
    const void* data(int i) const { return sent_bytes() + data_[i].offset; }
    uint32_t data_length(int i) const { return data_[i].length; }
    int post_count() const { return post_count_; }
    void* posted(int i) const { return posts_[i].p; }
    uint32_t posted_length(int i) const { return posts_[i].length; }

    // The whole request as it goes on the wire (tests).
    std::vector<uint8_t> bytes() const;

private:
    const uint8_t* sent_bytes() const { return on_heap_ ? sent_.data() : inline_; }

    struct Seg {
        size_t offset; // into the sent bytes
        uint32_t length;
    };
    struct Post {
        void* p;
        uint32_t length;
    };
    uint8_t fixed_[kMaxFixedRequest] = {};
    uint16_t opcode_;
    uint16_t fixed_length_;
    uint16_t reply_length_;
    uint16_t min_reply_;
    uint8_t inline_[kInlineData] = {}; // every data segment, in order, while they fit
    size_t inline_length_ = 0;
    std::vector<uint8_t> sent_; // every data segment, in order, once they do not
    bool on_heap_ = false;
    Seg data_[kMaxSegments] = {};
    int data_count_ = 0;
    Post posts_[kMaxSegments] = {};
    int post_count_ = 0;
    bool valid_ = true;
    bool no_memory_ = false; // a copy of sent bytes could not be made
};

struct ReplyHeader {
    uint16_t length = 0;
    uint16_t sequence = 0;
    uint8_t flags = 0;
    uint16_t status = 0;
};

enum class ReplyCheck {
    Ok,         // header sound
    Stale,      // the answer to an earlier request: skip it
    Bad,        // 15: short, wrong magic, wrong sequence, lengths disagree,
                //     longer than the request allows
    Incomplete, // 6: the frame was longer than everything posted
};

// Checks a received reply: `got` bytes arrived; the request allows
// `capacity` bytes (fixed reply and its buffers); `posted` bytes were
// posted in all (the capacity plus any spare room behind it).
ReplyCheck check_reply(const uint8_t* reply, uint32_t got, uint32_t capacity, uint32_t posted,
                       uint16_t sequence, ReplyHeader* header);

// True when sequence `seen` was handed out before `expected` (u16 wrap).
bool sequence_is_older(uint16_t seen, uint16_t expected);

// ---- Decoders of fixed replies; `data_got` counts the bytes behind the
// fixed reply. Each answers 0 or OBJERR_BAD_REPLY.

// Opcode 6: the value length must lie within what arrived and the buffer.
uint16_t parse_read_attribute(const uint8_t* reply, uint32_t data_got, uint16_t buffer_size,
                              uint8_t* type, uint16_t* length);
// Opcode 11.
uint16_t parse_read_data(const uint8_t* reply, uint32_t data_got, uint16_t largest, uint16_t* flags,
                         uint16_t* length);
// Opcode 18: count × entry size (computed without overflow) must lie
// within what arrived and the buffer.
uint16_t parse_read_enum(const uint8_t* reply, uint32_t data_got, uint16_t buffer_size,
                         uint16_t* flags, uint16_t* word, uint16_t* count, uint16_t* entry_size);
// Opcode 19: at most `asked` handles, all of them within what arrived.
uint16_t parse_event_reply(const uint8_t* reply, uint32_t data_got, uint16_t asked,
                           uint16_t function, uint16_t* returned);
// Opcodes 20 and 27: a u16 length at 16 within what arrived.
uint16_t parse_length_reply(const uint8_t* reply, uint32_t data_got, uint16_t* length);

// Copies a name field of `field` bytes into `out` (size bytes): at most
// size − 1 bytes, ended at the field's first zero, always terminated.
void copy_name(char* out, size_t size, const uint8_t* field, size_t field_size);
// Makes the text in buffer[0..got) zero-terminated inside `size` bytes.
void terminate_text(char* buffer, size_t size, size_t got);

// Opcode 24: the 66-byte entry at `p`, field by field, name terminated.
void decode_server_entry(const uint8_t* p, NosServerEntry* entry);
// Encodes an entry's address part (u16 length, 16 address bytes) as the
// transport takes it.
void encode_server_address(const NosServerEntry* entry, uint8_t out[18]);

// ---- Multi-attribute items (opcodes 21 and 22) ----

inline constexpr uint16_t kItemHeaderSize = 12;

// Counts a descriptor list (up to the item with attribute id 0).
size_t count_write_items(const OVObjWriteItem* items);
size_t count_read_items(const OVObjReadItem* items);

// Packs write items from `first` while the next still fits in `room`
// bytes; returns the index of the first item not packed. `used` and
// `packed` receive the bytes and the item count.
size_t pack_write_items(const OVObjWriteItem* items, size_t count, size_t first, uint8_t* out,
                        size_t room, size_t* used, uint16_t* packed);
// Packs read item headers (no values) the same way.
size_t pack_read_items(const OVObjReadItem* items, size_t count, size_t first, uint8_t* out,
                       size_t room, size_t* used, uint16_t* packed);

struct ReadDelivery {
    size_t answered = 0;           // descriptors answered by this reply
    bool required_missing = false; // stopped at a required item without a value
};
// Walks `returned` reply items in `data` (got bytes) against the
// descriptors from `first` (at most `sent` of them) and delivers status,
// length and value, each value cut to its descriptor's size (a cut or
// unterminated string is terminated inside it). 0, or 15 when an item
// runs past the data or more items come than were sent.
uint16_t deliver_read_items(const uint8_t* data, uint32_t got, uint16_t returned,
                            const OVObjReadItem* items, size_t first, size_t sent,
                            ReadDelivery* result);

} // namespace orvl::remoteobj::wire
