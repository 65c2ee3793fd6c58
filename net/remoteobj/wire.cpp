// Packet header, request building and reply decoding of the object protocol.
#include "remoteobj/wire.h"

#include "osglue/boundary.h"
#include "osglue/textfield.h"

#include <string.h>

#include <algorithm>
#include <new>

namespace orvl::remoteobj::wire {

using corekit::load_le16;
using corekit::store_le16;
using corekit::store_le32;

// Lengths out of range do not throw; they clear valid_, and building can go on until the caller
// asks. The fixed part must at least hold the header that finish() writes, and the reply the one
// check_reply() reads.
Request::Request(uint16_t opcode, uint16_t fixed_length, uint16_t reply_length)
    : opcode_(opcode), fixed_length_(fixed_length), reply_length_(reply_length),
      min_reply_(reply_length) {
    if (fixed_length_ < kHeaderSize || fixed_length_ > kMaxFixedRequest)
        valid_ = false;
    if (reply_length_ < kHeaderSize || reply_length_ > kMaxFixedReply)
        valid_ = false;
}

// Writes into the fixed part at the given offset; offset plus field must stay inside fixed_, which
// is not checked here. A null string leaves the field untouched.
void Request::text(size_t offset, size_t field, const char* s) {
    if (!s || field == 0)
        return;
    orvl::osglue::copy_text_field(reinterpret_cast<char*>(fixed_ + offset), field, s, field, true);
}

// Copies the data, so the caller may free it on return. Short data goes to inline_; the first
// segment that does not fit moves everything to sent_, where later segments follow.
void Request::add_data(const void* data, uint32_t length) {
    if (!data || data_count_ == kMaxSegments) {
        valid_ = false;
        return;
    }
    const auto* p = static_cast<const uint8_t*>(data);
    // The offset is the number of data bytes stored so far, the same in either storage, so
    // segments recorded earlier stay correct after the move to the heap.
    const size_t offset = on_heap_ ? sent_.size() : inline_length_;
    // Subtracting from the limit cannot wrap, since inline_length_ never exceeds kInlineData,
    // whereas adding a huge length to it could.
    if (!on_heap_ && length <= kInlineData - inline_length_) {
        memcpy(inline_ + inline_length_, p, length);
        inline_length_ += length;
    } else {
        const bool added = orvl::osglue::guarded(
            [&] {
                if (!on_heap_)
                    sent_.assign(inline_, inline_ + inline_length_);
                // Set only once the inline bytes have been copied, so a failed copy leaves the
                // inline data in use.
                on_heap_ = true;
                sent_.insert(sent_.end(), p, p + length);
                return true;
            },
            [] { return false; });
        if (!added) {
            // Tells a lack of memory apart from a wrong argument, which clears valid_ alone.
            no_memory_ = true;
            valid_ = false;
            return;
        }
    }
    data_[data_count_++] = {offset, length};
}

// Keeps the pointer and not the contents: the buffer must stay alive until the reply has been
// received into it.
void Request::post(void* buffer, uint32_t length) {
    if (!buffer || post_count_ == kMaxSegments) {
        valid_ = false;
        return;
    }
    posts_[post_count_++] = {buffer, length};
}

uint32_t Request::total_length() const {
    uint32_t n = fixed_length_;
    for (int i = 0; i < data_count_; ++i)
        n += data_[i].length;
    return n;
}

uint32_t Request::reply_capacity() const {
    uint32_t n = reply_length_;
    for (int i = 0; i < post_count_; ++i)
        n += posts_[i].length;
    return n;
}

// Call this after the last add_data(), since the length field is computed here. A second call
// simply overwrites the header, for instance with a new sequence number.
void Request::finish(uint16_t sequence, const uint8_t client_word[4]) {
    u16(0, uint16_t(total_length()));
    u16(2, kMagic);
    fixed_[4] = 0;
    fixed_[5] = 0;
    u16(6, 0);
    u16(8, sequence);
    memcpy(fixed_ + 10, client_word, 4);
    u16(14, opcode_);
}

std::vector<uint8_t> Request::bytes() const {
    std::vector<uint8_t> out(fixed_, fixed_ + fixed_length_);
    const uint8_t* sent = sent_bytes();
    // The segments lie back to back in one storage, so a single insert sends them in the order
    // they were added.
    out.insert(out.end(), sent, sent + (on_heap_ ? sent_.size() : inline_length_));
    return out;
}

// Compares modulo 65536: for seen 0xFFFF and expected 1 the difference is 2, so seen is older.
// Equal numbers, or a distance of 0x8000 or more, are not.
bool sequence_is_older(uint16_t seen, uint16_t expected) {
    uint16_t behind = uint16_t(expected - seen);
    return behind != 0 && behind < 0x8000;
}

// Needs 16 readable bytes at reply once got reaches the header size. The magic and sequence are
// checked before the lengths, so a late reply is reported as Stale whatever its size.
ReplyCheck check_reply(const uint8_t* reply, uint32_t got, uint32_t capacity, uint32_t posted,
                       uint16_t sequence, ReplyHeader* header) {
    if (got < kHeaderSize)
        return ReplyCheck::Bad;
    const std::span<const uint8_t> r(reply, kHeaderSize);
    ReplyHeader h;
    h.length = load_le16(r, 0);
    h.flags = r[5];
    h.sequence = load_le16(r, 8);
    h.status = load_le16(r, 14);
    // Filled in before the checks that follow, so the caller sees the fields of a rejected frame
    // too, but not of one shorter than a header.
    if (header)
        *header = h;
    if (load_le16(r, 2) != kMagic)
        return ReplyCheck::Bad;
    if (h.sequence != sequence)
        return sequence_is_older(h.sequence, sequence) ? ReplyCheck::Stale : ReplyCheck::Bad;
    // With 40 announced and 30 received, the frame was cut if just 30 bytes were posted; with more
    // room posted, the header is wrong.
    if (h.length > got)
        return got >= posted ? ReplyCheck::Incomplete : ReplyCheck::Bad;
    if (h.length < got || got > capacity)
        return ReplyCheck::Bad;
    return ReplyCheck::Ok;
}

// Expects 27 readable bytes at reply; data_got counts what arrived behind them. As in the other
// parsers, the outputs may be null and are written only when the checks pass.
uint16_t parse_read_attribute(const uint8_t* reply, uint32_t data_got, uint16_t buffer_size,
                              uint8_t* type, uint16_t* length) {
    const std::span<const uint8_t> r(reply, 27);
    uint16_t len = load_le16(r, 24);
    if (len > data_got || len > buffer_size)
        return OBJERR_BAD_REPLY;
    if (type)
        *type = r[26];
    if (length)
        *length = len;
    return OBJ_OK;
}

uint16_t parse_read_data(const uint8_t* reply, uint32_t data_got, uint16_t largest, uint16_t* flags,
                         uint16_t* length) {
    const std::span<const uint8_t> r(reply, 20);
    uint16_t len = load_le16(r, 18);
    if (len > data_got || len > largest)
        return OBJERR_BAD_REPLY;
    if (flags)
        *flags = load_le16(r, 16);
    if (length)
        *length = len;
    return OBJ_OK;
}

uint16_t parse_read_enum(const uint8_t* reply, uint32_t data_got, uint16_t buffer_size,
                         uint16_t* flags, uint16_t* word, uint16_t* count, uint16_t* entry_size) {
    const std::span<const uint8_t> r(reply, 24);
    uint16_t n = load_le16(r, 20);
    uint16_t size = load_le16(r, 22);
    // Widened before multiplying, because two uint16_t are promoted to int and 0xFFFF * 0xFFFF
    // does not fit there. In 16 bits 0x4000 * 4 would even become 0 and pass.
    uint64_t bytes = uint64_t(n) * size;
    if (bytes > data_got || bytes > buffer_size)
        return OBJERR_BAD_REPLY;
    if (flags)
        *flags = load_le16(r, 16);
    if (word)
        *word = load_le16(r, 18);
    if (count)
        *count = n;
    if (entry_size)
        *entry_size = size;
    return OBJ_OK;
}

uint16_t parse_event_reply(const uint8_t* reply, uint32_t data_got, uint16_t asked,
                           uint16_t function, uint16_t* returned) {
    uint16_t n = load_le16({reply, 18}, 16);
    if (n > asked)
        return OBJERR_BAD_REPLY;
    // Each event takes 4 bytes of data; the reply to an unregister call has only the count.
    if (function != OBJ_EVENT_UNREGISTER && uint64_t(n) * 4 > data_got)
        return OBJERR_BAD_REPLY;
    if (returned)
        *returned = n;
    return OBJ_OK;
}

uint16_t parse_length_reply(const uint8_t* reply, uint32_t data_got, uint16_t* length) {
    uint16_t len = load_le16({reply, 18}, 16);
    if (len > data_got)
        return OBJERR_BAD_REPLY;
    if (length)
        *length = len;
    return OBJ_OK;
}

void copy_name(char* out, size_t size, const uint8_t* field, size_t field_size) {
    orvl::osglue::copy_text_field(out, size, reinterpret_cast<const char*>(field), field_size);
}

// Text with a zero among the received bytes is left alone. Otherwise one is written at size - 1 at
// the latest, so "abcdef" in six bytes becomes "abcde".
void terminate_text(char* buffer, size_t size, size_t got) {
    if (!buffer || size == 0)
        return;
    size_t n = std::min(got, size);
    if (memchr(buffer, 0, n))
        return;
    buffer[orvl::osglue::utf8_fit(std::string_view(buffer, std::min(got, size)), size - 1)] = 0;
}

// Reads 66 bytes at p. The name needs no terminator there, since copy_name() adds one.
void decode_server_entry(const uint8_t* p, NosServerEntry* entry) {
    copy_name(entry->name, sizeof entry->name, p, 48);
    entry->address_length = load_le16({p, 66}, 48);
    memcpy(entry->address, p + 50, 16);
}

void encode_server_address(const NosServerEntry* entry, uint8_t out[18]) {
    store_le16({out, 18}, 0, entry->address_length);
    memcpy(out + 2, entry->address, 16);
}

// The array must end with an item whose attribute is 0; a null array counts as empty.
size_t count_write_items(const OVObjWriteItem* items) {
    size_t n = 0;
    while (items && items[n].attribute != 0)
        ++n;
    return n;
}

size_t count_read_items(const OVObjReadItem* items) {
    size_t n = 0;
    while (items && items[n].attribute != 0)
        ++n;
    return n;
}

namespace {

void put_item_header(uint8_t* p, uint8_t first, uint8_t type, uint16_t length, uint32_t attribute,
                     uint32_t index) {
    const std::span<uint8_t> h(p, kItemHeaderSize);
    h[0] = first;
    h[1] = type;
    store_le16(h, 2, length);
    store_le32(h, 4, attribute);
    store_le32(h, 8, index);
}

uint16_t write_value_length(const OVObjWriteItem& item) {
    // Without a value the header says 0, whatever length the item claims, so it matches the bytes
    // that follow.
    return item.value ? item.length : 0;
}

} // namespace

// Packs whole items from first on and returns the index of the first one left out, which is where
// the next call continues. A result equal to first, with items remaining, means that not even one
// fitted.
size_t pack_write_items(const OVObjWriteItem* items, size_t count, size_t first, uint8_t* out,
                        size_t room, size_t* used, uint16_t* packed) {
    size_t pos = 0;
    uint16_t n = 0;
    size_t i = first;
    // The count goes out as a 16-bit number, so packing stops at 0xFFFF items.
    for (; i < count && n < 0xFFFF; ++i) {
        uint16_t len = write_value_length(items[i]);
        if (pos + kItemHeaderSize + len > room)
            break;
        put_item_header(out + pos, items[i].operation, items[i].type, len, items[i].attribute,
                        items[i].index);
        if (len)
            memcpy(out + pos + kItemHeaderSize, items[i].value, len);
        pos += kItemHeaderSize + len;
        ++n;
    }
    *used = pos;
    *packed = n;
    return i;
}

size_t pack_read_items(const OVObjReadItem* items, size_t count, size_t first, uint8_t* out,
                       size_t room, size_t* used, uint16_t* packed) {
    size_t pos = 0;
    uint16_t n = 0;
    size_t i = first;
    for (; i < count && n < 0xFFFF; ++i) {
        if (pos + kItemHeaderSize > room)
            break;
        // The first byte holds the flags where a write item has its operation, and the length
        // field tells how much room the caller has for the value.
        put_item_header(out + pos, items[i].flags, items[i].type, items[i].size, items[i].attribute,
                        items[i].index);
        pos += kItemHeaderSize;
        ++n;
    }
    *used = pos;
    *packed = n;
    return i;
}

// Items delivered before an error stay written, and result->answered tells how many there are.
uint16_t deliver_read_items(const uint8_t* data, uint32_t got, uint16_t returned,
                            const OVObjReadItem* items, size_t first, size_t sent,
                            ReadDelivery* result) {
    *result = ReadDelivery{};
    if (returned > sent)
        return OBJERR_BAD_REPLY;
    size_t pos = 0;
    for (uint16_t k = 0; k < returned; ++k) {
        if (pos + kItemHeaderSize > got)
            return OBJERR_BAD_REPLY;
        uint8_t status = data[pos];
        uint8_t type = data[pos + 1];
        uint16_t len = load_le16({data, got}, pos + 2);
        // The item's full length must have arrived, even if less of it is stored below.
        if (pos + kItemHeaderSize + len > got)
            return OBJERR_BAD_REPLY;
        // Replies are matched by position: item k answers the k-th item sent, counted from first.
        // The attribute in the reply is not compared.
        const OVObjReadItem& d = items[first + k];
        if ((d.flags & OBJ_ITEM_REQUIRED) && !(status & OBJ_ITEM_HAS_VALUE)) {
            result->required_missing = true;
            return OBJ_OK;
        }
        // Stays 0 when the caller gave no buffer, and is then reported as the length.
        uint16_t stored = 0;
        if (d.value && d.size) {
            stored = std::min(len, d.size);
            memcpy(d.value, data + pos + kItemHeaderSize, stored);
            if (type == OV_TYPE_STRING && (status & OBJ_ITEM_HAS_VALUE))
                terminate_text(static_cast<char*>(d.value), d.size, stored);
        }
        if (d.status)
            *d.status = status;
        if (d.length)
            *d.length = stored;
        // Advances by the length in the reply and not by what was stored, or the next header would
        // be read from the middle of a cut value.
        pos += kItemHeaderSize + len;
        result->answered = k + 1u;
    }
    return OBJ_OK;
}

} // namespace orvl::remoteobj::wire
