// Byte layouts of requests and replies, without a transport: every opcode's
// request against bytes written out by hand from the protocol tables, and
// the reply checks and decoders against well-formed and broken replies.
#include "remoteobj/pagerecord.h"
#include "remoteobj/requests.h"
#include "remoteobj/wire.h"

#include "objpeer_kit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

using namespace orvl::remoteobj;
using objkit::hex;
using objkit::unhex;

namespace {

// The two bytes differ, so the header reveals the byte order: 0x0102 goes out as 02 01.
constexpr uint16_t kSeq = 0x0102;
// finish() copies these four bytes as they stand, so they appear in array order and are not
// reversed like the integers.
const uint8_t kWord[4] = {0xC0, 0xA8, 0x01, 0x07}; // 192.168.1.7
// Four distinct bytes make a wrong byte order visible; as a little-endian field this reads
// 44332211.
constexpr uint32_t kH = 0x11223344;

// Header as the tables give it: length, magic 0x4350, 0, 0, 0, sequence
// 0x0102, the client word, opcode.
std::string hdr(uint16_t length, uint16_t opcode) {
    // The text takes 39 characters and a terminator, well within the 80 bytes.
    char b[80];
    // Length and opcode are printed low byte first, so hdr(28, 3) begins with 1c00 and ends with
    // 0300. The length covers the whole request, fixed part and data together.
    snprintf(b, sizeof b, "%02x%02x 5043 00 00 0000 0201 c0a80107 %02x%02x", length & 0xFF,
             length >> 8, opcode & 0xFF, opcode >> 8);
    return b;
}

// Takes the request by value, so finish() fills in the header of a copy and the caller's request
// stays unfinished.
std::string wire_hex(wire::Request rq) {
    rq.finish(kSeq, kWord);
    std::vector<uint8_t> b = rq.bytes();
    return hex(b.data(), b.size());
}

// Decoding the text and encoding it again drops the grouping spaces, so it can be compared
// directly with the result of wire_hex().
std::string expect_hex(const std::string& text) {
    std::vector<uint8_t> b = unhex(text);
    return hex(b.data(), b.size());
}

// A request holds its own copy of the data it sends, so an entry may outlive the local arrays it
// was built from in goldens(). Reply buffers are kept as pointers and must live longer, hence the
// global g_buffer.
struct Golden {
    const char* name;
    wire::Request request;
    std::string expected;
};

const uint8_t kValue4[4] = {0xDD, 0xCC, 0xBB, 0xAA};
const char kABC[3] = {'a', 'b', 'c'};
const char kXY[2] = {'X', 'Y'};
const char kZZ[2] = {'Z', 'Z'};
const uint8_t kEdms[3] = {1, 2, 3};
uint8_t g_buffer[512];
char g_name[8] = {'D', 'o', 'c', 0, 0, 0, 0, 0};

// Two hex digits stand for one byte, so zeros(61) pads a three-letter name to a 64-byte field.
std::string zeros(int n) {
    return std::string(size_t(n) * 2, '0');
}

// The length given to hdr() can be worked out by hand: 16 header bytes, the fixed fields, then the
// data. For write_attr that is 16 + 16 + 4 = 36.
std::vector<Golden> goldens() {
    std::vector<Golden> v;
    v.push_back({"open", req::open_object(2, 4, 0x06000001, 0, 1, 14),
                 hdr(28, 3) + "02 04 01000006 00000000 01 0e"});
    v.push_back({"close", req::close_object(kH), hdr(20, 4) + "44332211"});
    v.push_back({"write_attr", req::write_attribute(kH, 1, 3, 1014, 0, 4, kValue4),
                 hdr(36, 5) + "01 03 44332211 f6030000 00000000 0400 ddccbbaa"});
    // Operation 3 drops the value: although a length of 4 and a pointer are passed, the length
    // field is 0 and the request ends after its 32 fixed bytes.
    v.push_back({"delete_attr", req::write_attribute(kH, 3, 3, 1014, 2, 4, kValue4),
                 hdr(32, 5) + "03 03 44332211 f6030000 02000000 0000"});
    // Only the buffer's size travels, 256 as 0001; the buffer itself is posted for the reply and
    // adds nothing to the request length.
    v.push_back({"read_attr", req::read_attribute(kH, 1014, 0, 256, g_buffer),
                 hdr(30, 6) + "44332211 f6030000 00000000 0001"});
    v.push_back({"signal", req::signal_event(kH, 2, 5), hdr(28, 7) + "44332211 02000000 05000000"});
    v.push_back({"set_dc", req::set_data_context(kH, 1024, 3, 4),
                 hdr(32, 8) + "44332211 00040000 03000000 04000000"});
    v.push_back({"end_dc", req::end_data_context(kH), hdr(20, 9) + "44332211"});
    v.push_back({"write_data", req::write_data(kH, 3, kABC), hdr(25, 10) + "44332211 0300 616263"});
    // 4074 is 0x0FEA, sent as ea0f: the most data the reply may carry.
    v.push_back({"read_data", req::read_data(kH, 4074, g_buffer), hdr(22, 11) + "44332211 ea0f"});
    v.push_back({"get_id", req::get_id(kH), hdr(20, 12) + "44332211"});
    v.push_back({"delete", req::delete_object(kH), hdr(20, 13) + "44332211"});
    v.push_back({"set_parent", req::set_parent(kH, 0x06000004), hdr(24, 14) + "44332211 04000006"});
    v.push_back({"get_parent", req::get_parent(kH), hdr(20, 15) + "44332211"});
    v.push_back({"begin_enum", req::begin_enum(kH, 2, 0, 4, 6005, 0),
                 hdr(32, 16) + "44332211 02 00 0400 75170000 00000000"});
    v.push_back({"end_enum", req::end_enum(kH, 0x55), hdr(24, 17) + "44332211 55000000"});
    v.push_back({"read_enum", req::read_enum(kH, 0x55, 40, g_buffer),
                 hdr(26, 18) + "44332211 55000000 2800"});
    // Two packed keys of ten bytes each: a 16-bit word followed by two 32-bit values. With the 20
    // fixed bytes they make up the length of 40.
    const uint8_t keys[20] = {1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 1, 0, 0, 6, 3, 0, 0, 0};
    v.push_back({"event_register", req::event_func(1, 2, keys, 20, g_buffer, 8),
                 hdr(40, 19) + "0100 0200 0100 00000002 00000000 0200 01000006 03000000"});
    // A null key pointer with length 0 must still give a valid request, although add_data() itself
    // turns a null pointer into an invalid one.
    v.push_back({"event_query", req::event_func(3, 10, nullptr, 0, g_buffer, 40),
                 hdr(20, 19) + "0300 0a00"});
    // The reply size of 16 does not show up in the sent bytes; the 0200 in front of the data is
    // the length of kXY.
    v.push_back({"extended", req::extended_func(7, 9, 2, kXY, 16, g_buffer),
                 hdr(24, 20) + "0700 0900 0200 5859"});
    // One item as pack_write_items() lays it out: operation, type, 16-bit length, attribute 1000
    // and index, 12 bytes in all, then the 4-byte value.
    const uint8_t witem[16] = {1, 3, 4, 0, 0xE8, 3, 0, 0, 0, 0, 0, 0, 0xDD, 0xCC, 0xBB, 0xAA};
    v.push_back({"write_mult",
                 req::mult_attr(21, 0x11, 0x06000001, 3, 14, 1, witem, 16, nullptr, 0),
                 hdr(42, 21) + "1100 01000006 03 0e 0100 01 03 0400 e8030000 00000000 ddccbbaa"});
    // Read items are bare 12-byte headers whose length field holds the room for the value: 48
    // bytes for attribute 1014 and 4 for attribute 1000. Two of them behind 26 fixed bytes give
    // 50.
    const uint8_t ritems[24] = {1, 4, 48, 0, 0xF6, 3, 0, 0, 0, 0, 0, 0,
                                0, 3, 4,  0, 0xE8, 3, 0, 0, 0, 0, 0, 0};
    v.push_back(
        {"read_mult", req::mult_attr(22, 0x11, 0x06000001, 1, 14, 2, ritems, 24, g_buffer, 100),
         hdr(50, 22) + "1100 01000006 01 0e 0200 01 04 3000 f6030000 00000000 00 03 0400 e8030000 "
                       "00000000"});
    v.push_back({"delete_data", req::delete_data(kH, 256, 1, 1),
                 hdr(32, 23) + "44332211 00010000 01000000 01000000"});
    v.push_back({"server_by_index", req::get_server_by_index(1), hdr(18, 24) + "0100"});
    // First page at 24, page count at 28.
    v.push_back({"copy_data", req::init_copy_data(kH, 4, 2, 1, 0x99, 3),
                 hdr(40, 25) + "44332211 04000000 01000000 02000000 99000000 03000000"});
    // The call names the server first, but the user goes first on the wire, at 16, and the server
    // follows at 80.
    v.push_back({"user_attr", req::get_user_attr("SRV", "bob"),
                 hdr(144, 26) + "626f62" + zeros(61) + "535256" + zeros(61)});
    // The count of sent bytes comes first, then the reply room: 512 is 0x0200 and goes out as
    // 0002.
    v.push_back(
        {"edms", req::edms_request(kEdms, 3, g_buffer, 512), hdr(23, 27) + "0300 0002 010203"});
    v.push_back({"get_dc", req::get_data_context(kH, g_buffer), hdr(20, 28) + "44332211"});
    v.push_back({"net_user_enum", req::net_user_enum(1, 2, 0, g_buffer, 100),
                 hdr(32, 29) + "01000000 02000000 00000000 64000000"});
    v.push_back(
        {"first_user", req::get_first_user_name("SRV"), hdr(80, 30) + "535256" + zeros(61)});
    v.push_back({"next_user", req::get_next_user_name(0x77), hdr(20, 31) + "77000000"});
    // A poll has no fields of its own, so the request is the header alone and the opcode is all
    // that tells the kinds of poll apart.
    v.push_back({"copy_data_poll", req::poll_job(32), hdr(16, 32)});
    // The data length is a 16-bit field and the last argument a 32-bit one, so the data starts at
    // 26.
    v.push_back({"stream", req::write_stream_data(kH, 2, kZZ, 1),
                 hdr(28, 33) + "44332211 0200 01000000 5a5a"});
    v.push_back({"copy_folder", req::init_copy_folder(kH, 0x05000000, 0x06000001),
                 hdr(28, 34) + "44332211 00000005 01000006"});
    v.push_back({"copy_folder_poll", req::poll_job(35), hdr(16, 35)});
    v.push_back({"delete_folder", req::init_delete_folder(kH), hdr(20, 36) + "44332211"});
    v.push_back({"delete_folder_poll", req::poll_job(37), hdr(16, 37)});
    // The last argument takes 16 bits here but 32 bits in copy_document below, which makes this
    // request two bytes shorter.
    v.push_back({"move_folder", req::move_folder(kH, 0x05000000, 0x06000002, 1),
                 hdr(30, 38) + "44332211 00000005 02000006 0100"});
    v.push_back({"copy_document", req::init_copy_document(kH, 0x05000000, 0x06000004, 3),
                 hdr(32, 39) + "44332211 00000005 04000006 03000000"});
    v.push_back({"copy_document_poll", req::poll_job(40), hdr(16, 40)});
    // All 8 bytes of the name buffer are sent, including the zeros behind "Doc": 28 fixed bytes
    // and 8 of data give 36.
    v.push_back({"unique_name", req::acquire_unique_child_name(0x44, g_name, 8, 1, 1, 1),
                 hdr(36, 41) + "44000000 0100 0100 0800 0100 446f6300 00000000"});
    v.push_back({"nego", req::nego_packet_len(4096), hdr(18, 42) + "0010"});
    return v;
}

} // namespace

TEST(WireRequest, EveryOpcodeMatchesTheTables) {
    for (Golden& g : goldens()) {
        SCOPED_TRACE(g.name);
        // bytes() produces output for an invalid request too, so matching bytes alone would not
        // show that the request is valid.
        EXPECT_TRUE(g.request.valid());
        EXPECT_EQ(wire_hex(g.request), expect_hex(g.expected));
    }
}

// The fixed reply length is where the decoders expect the data to start; the capacity adds the
// posted buffers and is the upper limit check_reply() is given.
TEST(WireRequest, FixedReplyLengthsAndPostedBuffers) {
    // Reading an enum with a 40-byte buffer gives 24 + 40 = 64, while a null buffer posts nothing
    // and leaves 24. The data context posts 28 bytes behind its 18, which gives 46.
    struct Row {
        wire::Request r;
        uint16_t reply;
        uint32_t capacity;
    } rows[] = {
        {req::open_object(1, 3, 0, 0, 3, 14), 20, 20},
        {req::read_attribute(1, 1014, 0, 256, g_buffer), 27, 27 + 256},
        {req::read_data(1, 4074, g_buffer), 20, 20 + 4074},
        {req::read_enum(1, 2, 40, g_buffer), 24, 24 + 40},
        {req::read_enum(1, 2, 40, nullptr), 24, 24},
        {req::get_server_by_index(0), 82, 82},
        {req::get_user_attr("s", "u"), 21, 21},
        {req::get_data_context(1, g_buffer), 18, 46},
        {req::get_first_user_name("s"), 92, 92},
        {req::get_next_user_name(1), 88, 88},
        {req::poll_job(32), 18, 18},
        {req::poll_job(35), 22, 22},
        {req::poll_job(37), 18, 18},
        {req::poll_job(40), 22, 22},
        {req::write_stream_data(1, 0, nullptr, 1), 18, 18},
        {req::mult_attr(22, 2, 1, 0, 0, 0, nullptr, 0, g_buffer, 4074), 22, 22 + 4074},
        {req::nego_packet_len(1), 18, 18},
    };
    for (auto& row : rows) {
        // The opcode names the failing row, though rows that share an opcode, like the two enum
        // reads, look the same here.
        SCOPED_TRACE(row.r.opcode());
        EXPECT_EQ(row.r.reply_length(), row.reply);
        EXPECT_EQ(row.r.reply_capacity(), row.capacity);
    }
}

TEST(WireRequest, StringLengthCountsTheTerminator) {
    // "abc" as a string attribute goes out with length 4.
    wire::Request r = req::write_attribute(5, 1, OV_TYPE_STRING, 1014, 0, 4, "abc");
    // The comma operator finishes the header before bytes() takes its snapshot.
    std::vector<uint8_t> b = (r.finish(1, kWord), r.bytes());
    ASSERT_EQ(b.size(), 36u);
    // The length field is at 30, behind the header, two single bytes and three 32-bit fields; the
    // value begins at 32.
    EXPECT_EQ(orvl::corekit::load_le16(b, 30), 4);
    // The explicit count of 4 keeps the terminator in both strings, so a missing zero byte would
    // fail the comparison.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&b[32]), 4), std::string("abc", 4));
}

// Each name has a field of 64 bytes: at most 63 characters are kept and the last byte is the
// terminator, however long the input is.
TEST(WireRequest, LongTextFieldsAreCutAndTerminated) {
    std::string user(100, 'u');
    wire::Request r = req::get_user_attr("server", user.c_str());
    r.finish(0, kWord);
    std::vector<uint8_t> b = r.bytes();
    ASSERT_EQ(b.size(), 144u);
    // The user field starts at 16, so 16 + 62 holds the last character kept and 16 + 63 the
    // terminator.
    EXPECT_EQ(b[16 + 62], 'u');
    EXPECT_EQ(b[16 + 63], 0);
    // The string ends at the first zero byte, so this also shows that the short name is terminated
    // inside its field.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&b[80])), "server");
}

// A request outlives the buffers it was built from (the multi-attribute
// and event operations pack items into buffers of their own scope): it sends
// its own copy of them.
TEST(WireRequest, SentDataIsCopiedIntoTheRequest) {
    std::vector<uint8_t> keys = {1, 0, 0, 0, 0, 2, 0, 0, 0, 0};
    // Held by pointer so that reset() below really frees the storage while the request is still in
    // use.
    auto items = std::make_unique<std::vector<uint8_t>>(
        std::vector<uint8_t>{1, 3, 4, 0, 0xE8, 3, 0, 0, 0, 0, 0, 0, 0xDD, 0xCC, 0xBB, 0xAA});
    wire::Request ev = req::event_func(1, 1, keys.data(), 10, g_buffer, 4);
    wire::Request mult =
        req::mult_attr(21, 0x11, 0x06000001, 3, 14, 1, items->data(), 16, nullptr, 0);
    // Had the request kept a pointer to the keys, these 0xEE bytes would turn up in its output.
    std::fill(keys.begin(), keys.end(), 0xEE);
    items.reset();
    std::vector<uint8_t> filler(16, 0x77); // likely reuses the freed storage
    wire::Request copied = mult;           // copies keep their own bytes too
    // One ten-byte key behind the 20 fixed bytes gives a length of 30, with the key's original
    // contents.
    EXPECT_EQ(wire_hex(ev), expect_hex(hdr(30, 19) + "0100 0100 0100 00000002 00000000"));
    EXPECT_EQ(wire_hex(copied), expect_hex(hdr(42, 21) + "1100 01000006 03 0e 0100 01 03 0400 "
                                                         "e8030000 00000000 ddccbbaa"));
    EXPECT_EQ(filler[0], 0x77);
}

// Short data is kept in the request itself and longer data on the heap;
// either way each segment sends the bytes given, in order, also when a
// later segment moves the earlier ones out of the request.
TEST(WireRequest, DataSegmentsOnEitherSideOfTheInlineRoom) {
    // The sizes sit around the limit: exactly kInlineData still fits, one more byte goes straight
    // to the heap. With kInlineData followed by 1, the first segment fills the inline room and the
    // second forces both onto the heap.
    const std::vector<std::vector<size_t>> cases = {
        {10},     {wire::kInlineData},    {wire::kInlineData + 1},
        {40, 40}, {wire::kInlineData, 1}, {1, 300}};
    for (const std::vector<size_t>& lengths : cases) {
        wire::Request rq(OBJOP_WRITE_DATA, 22, 16);
        std::vector<std::vector<uint8_t>> given;
        for (size_t n : lengths) {
            given.emplace_back(n);
            // The pattern starts at 31 for the first segment and at 62 for the second, so swapped
            // or shifted segments do not compare equal.
            for (size_t i = 0; i < n; ++i)
                given.back()[i] = uint8_t(given.size() * 31 + i);
            rq.add_data(given.back().data(), uint32_t(n));
        }
        // Segments are recorded as offsets and not as pointers, so a copy must find the data in
        // its own storage.
        const wire::Request copy = rq;
        // The cast gives both pointers the same type, without which the element type of the braced
        // list could not be deduced.
        for (const wire::Request* r : {static_cast<const wire::Request*>(&rq), &copy}) {
            ASSERT_TRUE(r->valid());
            ASSERT_EQ(r->data_count(), int(lengths.size()));
            // finish() is not called in this test, so the expected fixed part is taken from the
            // request itself and only the data behind it is put to the test.
            std::vector<uint8_t> sent(r->fixed(), r->fixed() + r->fixed_length());
            std::vector<uint8_t> want = sent;
            for (int i = 0; i < r->data_count(); ++i) {
                const auto* p = static_cast<const uint8_t*>(r->data(i));
                EXPECT_EQ(std::vector<uint8_t>(p, p + r->data_length(i)), given[size_t(i)])
                    << lengths.size() << " segments, segment " << i;
                want.insert(want.end(), given[size_t(i)].begin(), given[size_t(i)].end());
            }
            EXPECT_EQ(r->bytes(), want);
            EXPECT_EQ(r->total_length(), want.size());
        }
    }
}

// Data to send is rejected by add_data() and a buffer to fill by post(); both only clear the valid
// flag, so the caller has to ask valid() before sending.
TEST(WireRequest, NullDataOrBufferMakesTheRequestInvalid) {
    EXPECT_FALSE(req::write_attribute(1, 1, 3, 1, 0, 4, nullptr).valid());
    EXPECT_FALSE(req::write_data(1, 3, nullptr).valid());
    EXPECT_FALSE(req::read_attribute(1, 1, 0, 4, nullptr).valid());
    EXPECT_TRUE(req::write_attribute(1, 3, 3, 1, 0, 4, nullptr).valid()); // delete sends nothing
}

// ---- replies --------------------------------------------------------------

namespace {

// Builds only the 16-byte header, with the fields at the offsets check_reply() reads. The length
// is merely claimed: a test that needs bytes behind the header resizes the vector itself.
std::vector<uint8_t> reply(uint16_t length, uint16_t seq, uint16_t status, uint8_t flags = 0,
                           uint16_t magic = 0x4350) {
    std::vector<uint8_t> r(16, 0);
    orvl::corekit::store_le16(r, 0, length);
    orvl::corekit::store_le16(r, 2, magic);
    r[5] = flags;
    orvl::corekit::store_le16(r, 8, seq);
    orvl::corekit::store_le16(r, 14, status);
    return r;
}

} // namespace

// The numbers passed to check_reply() are the bytes received, the most the request allows, the
// bytes posted for receiving, and the expected sequence number.
TEST(WireReply, HeaderChecks) {
    using wire::ReplyCheck;
    wire::ReplyHeader h;
    auto ok = reply(16, 7, 0x15, 1);
    // A non-zero status is still Ok here: the check judges the frame, and the outcome of the
    // operation is handed on in the header.
    EXPECT_EQ(wire::check_reply(ok.data(), 16, 20, 4096, 7, &h), ReplyCheck::Ok);
    EXPECT_EQ(h.status, 0x15);
    EXPECT_EQ(h.flags, 1);

    EXPECT_EQ(wire::check_reply(ok.data(), 15, 20, 4096, 7, &h), ReplyCheck::Bad); // short
    auto magic = reply(16, 7, 0, 0, 0x4351);
    EXPECT_EQ(wire::check_reply(magic.data(), 16, 20, 4096, 7, &h), ReplyCheck::Bad);
    auto newer = reply(16, 8, 0);
    // Sequence 8 was not handed out yet when 7 is expected: 7 - 8 wraps to 0xFFFF, which is not
    // below 0x8000, so the frame is not a late reply.
    EXPECT_EQ(wire::check_reply(newer.data(), 16, 20, 4096, 7, &h), ReplyCheck::Bad);
    auto older = reply(16, 6, 0);
    // 7 - 6 = 1 places this reply just behind the expected one.
    EXPECT_EQ(wire::check_reply(older.data(), 16, 20, 4096, 7, &h), ReplyCheck::Stale);
    // Sequence numbers wrap: 0xFFFF was handed out before 0x0001.
    auto wrapped = reply(16, 0xFFFF, 0);
    // In 16 bits 1 - 0xFFFF is 2, so the reply is two numbers behind and counts as older.
    EXPECT_EQ(wire::check_reply(wrapped.data(), 16, 20, 4096, 1, &h), ReplyCheck::Stale);
    // Header length larger than what came in a complete frame: bad; as large
    // as everything posted: the frame was cut, the reply incomplete.
    auto longer = reply(40, 7, 0);
    longer.resize(40);
    EXPECT_EQ(wire::check_reply(longer.data(), 30, 40, 4096, 7, &h), ReplyCheck::Bad);
    // All 30 posted bytes were filled, so the rest of the 40 was cut off. The result is Incomplete
    // although 30 also exceeds the capacity of 20, because the length is compared first.
    EXPECT_EQ(wire::check_reply(longer.data(), 30, 20, 30, 7, &h), ReplyCheck::Incomplete);
    // Header length shorter than the frame.
    EXPECT_EQ(wire::check_reply(ok.data(), 18, 20, 4096, 7, &h), ReplyCheck::Bad);
    // More than the request allows, even with a consistent header.
    auto over = reply(24, 7, 0);
    over.resize(24);
    // Header and frame agree on 24 bytes, so only the capacity of 20 makes this one bad.
    EXPECT_EQ(wire::check_reply(over.data(), 24, 20, 4096, 7, &h), ReplyCheck::Bad);
}

TEST(WireReply, ReadAttributeValueLengthIsChecked) {
    // A 5-byte string into a 256-byte buffer: reply length 32 = 27 + 5.
    auto r = reply(32, 1, 0);
    // The parser looks only at the 27 fixed bytes; how much value data followed is passed as a
    // number.
    r.resize(27);
    orvl::corekit::store_le32(r, 16, 1014);
    orvl::corekit::store_le16(r, 24, 5);
    r[26] = 4;
    uint8_t type = 0;
    uint16_t len = 0;
    EXPECT_EQ(wire::parse_read_attribute(r.data(), 5, 256, &type, &len), OBJ_OK);
    EXPECT_EQ(type, 4);
    EXPECT_EQ(len, 5);
    // The header announces 5 bytes but only 4 arrived.
    EXPECT_EQ(wire::parse_read_attribute(r.data(), 4, 256, &type, &len), OBJERR_BAD_REPLY);
    // All 5 bytes arrived but the caller's buffer holds only 4; the value is refused, not cut.
    EXPECT_EQ(wire::parse_read_attribute(r.data(), 5, 4, &type, &len), OBJERR_BAD_REPLY);
}

TEST(WireReply, ReadEnumCountTimesSizeCannotOverflow) {
    auto r = reply(24, 1, 0);
    r.resize(24);
    uint16_t f, w, n, s;
    // got is the number of bytes behind the 24 fixed ones and buffer the room offered; count times
    // size must fit in both. An empty list passes even with an entry size of 12.
    struct Case {
        uint16_t count, size;
        uint32_t got;
        uint16_t buffer;
        uint16_t code;
    } cases[] = {
        {3, 4, 12, 40, OBJ_OK},
        {0, 12, 0, 40, OBJ_OK},
        {4, 4, 12, 40, OBJERR_BAD_REPLY},         // more than arrived
        {4, 12, 48, 40, OBJERR_BAD_REPLY},        // more than the buffer
        {0x4000, 4, 0, 0xFFFF, OBJERR_BAD_REPLY}, // 16-bit product wraps to 0
        {0xFFFF, 0xFFFF, 4, 0xFFFF, OBJERR_BAD_REPLY},
        {0x1001, 0x10, 0x10, 0xFFFF, OBJERR_BAD_REPLY}, // wraps to 16 in 16 bits
    };
    for (auto& c : cases) {
        // The count is at 20 and the entry size at 22; the rest of the reply stays the same for
        // each case.
        orvl::corekit::store_le16(r, 20, c.count);
        orvl::corekit::store_le16(r, 22, c.size);
        EXPECT_EQ(wire::parse_read_enum(r.data(), c.got, c.buffer, &f, &w, &n, &s), c.code)
            << c.count << " x " << c.size;
    }
}

TEST(WireReply, EventCountsAreBounded) {
    auto r = reply(18, 1, 0);
    r.resize(18);
    uint16_t n = 0;
    orvl::corekit::store_le16(r, 16, 3);
    // Each returned event takes 4 bytes, so 3 of them need the full 12.
    EXPECT_EQ(wire::parse_event_reply(r.data(), 12, 10, 3, &n), OBJ_OK);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(wire::parse_event_reply(r.data(), 8, 10, 3, &n), OBJERR_BAD_REPLY);
    // Enough data arrived, but 3 events cannot answer a request that asked for 2.
    EXPECT_EQ(wire::parse_event_reply(r.data(), 12, 2, 3, &n), OBJERR_BAD_REPLY);
    EXPECT_EQ(wire::parse_event_reply(r.data(), 0, 10, 2, &n), OBJ_OK); // unregister: no data
}

TEST(WireReply, NamesAreTerminatedAndBounded) {
    uint8_t field[64];
    memset(field, 'n', sizeof field); // no terminator at all
    char small[10];
    memset(small, 'x', sizeof small);
    // Nine characters and the terminator fill the ten bytes; the 'x' fill would show up if the
    // terminator were missing.
    wire::copy_name(small, sizeof small, field, sizeof field);
    EXPECT_EQ(std::string(small), std::string(9, 'n'));
    char big[100];
    // The output has room to spare, so this shows that reading stops at the end of the 64-byte
    // field although no zero is found there.
    wire::copy_name(big, sizeof big, field, sizeof field);
    EXPECT_EQ(std::string(big), std::string(64, 'n'));

    char text[6] = {'a', 'b', 'c', 'd', 'e', 'f'};
    wire::terminate_text(text, sizeof text, 6);
    // Without a zero in the text the last character gives way to the terminator, so "f" is lost.
    EXPECT_STREQ(text, "abcde");
    char text2[6] = {'a', 'b', 0, 'x', 'x', 'x'};
    wire::terminate_text(text2, sizeof text2, 6);
    EXPECT_EQ(text2[3], 'x'); // already terminated: untouched

    // The layout is 48 bytes of name, a 16-bit address length at 48 and 16 address bytes at 50.
    uint8_t entry[66];
    memset(entry, 'S', 48);
    orvl::corekit::store_le16(entry, 48, 16);
    for (int i = 0; i < 16; ++i)
        entry[50 + i] = uint8_t(i);
    NosServerEntry e;
    wire::decode_server_entry(entry, &e);
    // The name fills its field without a terminator, so the last character is dropped to make room
    // for one.
    EXPECT_EQ(strlen(e.name), 47u);
    EXPECT_EQ(e.address_length, 16);
    EXPECT_EQ(e.address[15], 15);
}

// ---- multi-attribute items ------------------------------------------------

TEST(WireMultAttr, WriteItemsArePackedUntilTheRoomIsFull) {
    uint32_t values[5] = {0x11111111, 0x22222222, 0x33333333, 0x44444444, 0x55555555};
    // The sixth item stays zeroed; its attribute 0 is the end marker count_write_items() looks
    // for.
    OVObjWriteItem items[6] = {};
    for (int i = 0; i < 5; ++i)
        items[i] = {1, 3, 4, uint32_t(1000 + i), 0, &values[i]};
    ASSERT_EQ(wire::count_write_items(items), 5u);
    uint8_t out[64];
    size_t used = 0;
    uint16_t packed = 0;
    // 38 bytes of room (largest payload 64 − 26) take two 16-byte items.
    size_t next = wire::pack_write_items(items, 5, 0, out, 38, &used, &packed);
    // The third item would end at 48, past the 38 bytes of room, so packing stops and returns its
    // index, where the next request would continue.
    EXPECT_EQ(next, 2u);
    EXPECT_EQ(packed, 2);
    EXPECT_EQ(used, 32u);
    EXPECT_EQ(hex(out, 16), expect_hex("01 03 0400 e8030000 00000000 11111111"));
    // Packing starts again at the front of the output, and used and packed count this call alone,
    // while the returned index still refers to the whole array.
    next = wire::pack_write_items(items, 5, 4, out, 38, &used, &packed);
    EXPECT_EQ(next, 5u);
    EXPECT_EQ(packed, 1);
}

TEST(WireMultAttr, ReadRepliesAreDeliveredInOrderAndCut) {
    uint32_t dword = 0;
    char text[4];
    // Starting at 9 shows that the zeros expected for the third item were really written.
    uint8_t st[3] = {9, 9, 9};
    uint16_t len[3] = {9, 9, 9};
    uint8_t spare[8];
    OVObjReadItem items[4] = {};
    items[0] = {1000, 0, 3, 0, 4, &st[0], &len[0], &dword};
    items[1] = {1014, 0, 4, 0, sizeof text, &st[1], &len[1], text};
    items[2] = {1015, 0, 4, 0, sizeof spare, &st[2], &len[2], spare};
    // Three reply items of 16, 20 and 12 bytes. The second carries "longtxt" and its terminator, 8
    // bytes for a 4-byte buffer; the third has no value.
    std::vector<uint8_t> data = unhex("02 03 0400 e8030000 00000000 78563412"
                                      "02 04 0800 f6030000 00000000 6c6f6e6774787400"
                                      "00 04 0000 f7030000 00000000");
    wire::ReadDelivery d;
    ASSERT_EQ(wire::deliver_read_items(data.data(), uint32_t(data.size()), 3, items, 0, 3, &d),
              OBJ_OK);
    EXPECT_EQ(d.answered, 3u);
    EXPECT_FALSE(d.required_missing);
    // The value is copied in wire order, so this comparison relies on a little-endian host.
    EXPECT_EQ(dword, 0x12345678u);
    EXPECT_EQ(std::string(text), "lon"); // cut to the buffer and terminated
    // The length reports what was stored, terminator included, and not the 8 bytes the reply
    // carried.
    EXPECT_EQ(len[1], 4);
    EXPECT_EQ(st[2], 0);
    EXPECT_EQ(len[2], 0);

    // A required item without a value stops the delivery there.
    items[2].flags = OBJ_ITEM_REQUIRED;
    // The missing required value is no protocol error: the call still returns OBJ_OK and reports
    // it through the result, with the two items before it counted as answered.
    ASSERT_EQ(wire::deliver_read_items(data.data(), uint32_t(data.size()), 3, items, 0, 3, &d),
              OBJ_OK);
    EXPECT_TRUE(d.required_missing);
    EXPECT_EQ(d.answered, 2u);

    // Items that run past the data, or more items than were asked.
    EXPECT_EQ(wire::deliver_read_items(data.data(), 30, 3, items, 0, 3, &d), OBJERR_BAD_REPLY);
    // Three items returned for two sent: refused before anything is delivered.
    EXPECT_EQ(wire::deliver_read_items(data.data(), uint32_t(data.size()), 3, items, 0, 2, &d),
              OBJERR_BAD_REPLY);
}

// ---- the page record of attribute 1012 ------------------------------------

TEST(PageRecord, PacksAndUnpacksTheFixedImage) {
    // x code 8, y code 4, 1728 x 2292, colour kind 2, 8 bits: six
    // little-endian u32 in that order.
    const std::vector<uint8_t> image =
        unhex("08000000 04000000 c0060000 f4080000 02000000 08000000");
    PageRecord r;
    r.x_code = 8;
    r.y_code = 4;
    r.width = 1728;
    r.height = 2292;
    r.kind = 2;
    r.bits = 8;
    const auto packed = r.pack();
    // Both sides are compared as vectors; 1728 is 0x06C0 and shows up as c0060000.
    EXPECT_EQ(std::vector<uint8_t>(packed.begin(), packed.end()), image);

    const PageRecord back = PageRecord::unpack(image);
    EXPECT_EQ(back.x_code, 8u);
    EXPECT_EQ(back.y_code, 4u);
    EXPECT_EQ(back.width, 1728u);
    EXPECT_EQ(back.height, 2292u);
    EXPECT_EQ(back.kind, 2u);
    EXPECT_EQ(back.bits, 8u);

    // Every byte of every field lands in its place.
    const std::vector<uint8_t> wide =
        unhex("01020304 05060708 090a0b0c 0d0e0f10 11121314 15161718");
    const PageRecord w = PageRecord::unpack(wide);
    // The lowest byte comes first, so 01 02 03 04 reads as 0x04030201. With 24 different bytes, a
    // field read from the wrong place gives a different value.
    EXPECT_EQ(w.x_code, 0x04030201u);
    EXPECT_EQ(w.bits, 0x18171615u);
    const auto again = w.pack();
    EXPECT_EQ(std::vector<uint8_t>(again.begin(), again.end()), wide);
}
