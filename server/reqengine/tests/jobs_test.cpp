// The engine's wiring of the stream jobs and server jobs: references of
// sessions that end without closing are given back.
#include "engine_fixture.h"

#include "osglue/sysclock.h"
#include "vaultkeep/vaultkeep.h"

#include <chrono>
#include <memory>
#include <thread>

namespace enginetest {
namespace {

class JobsWiringTest : public EngineTest {};

// Asks for the id behind a handle. A lost connection, an error status and a short reply all come
// back as 0, so callers must check for that before using the id.
uint32_t get_id(Raw& r, uint32_t handle) {
    auto p = packet(12, 20);
    put32(p, 16, handle);
    Reply rep = r.call(p);
    return rep.ok && rep.status() == 0 && rep.bytes.size() >= 20 ? load_le32(rep.bytes, 16) : 0;
}

TEST_F(JobsWiringTest, AStreamJobOpenedByIdIsGivenBackWhenTheOpenerDrops) {
    Raw prod;
    ASSERT_TRUE(prod.connect(port));
    const uint32_t p = prod.open(1, 15, 0, 3);
    ASSERT_NE(p, 0u);
    const uint32_t id = get_id(prod, p);
    ASSERT_NE(id, 0u);

    auto opener = std::make_unique<Raw>();
    ASSERT_TRUE(opener->connect(port));
    ASSERT_NE(opener->open(2, 15, id, 1), 0u);
    opener.reset(); // the session ends without closing
    // With the producer's own handle closed, only the dropped opener's reference could still keep
    // the job alive.
    ASSERT_EQ(prod.close(p), 0);

    // Once the server has seen the drop, the job is gone with its last
    // reference.
    Raw probe;
    ASSERT_TRUE(probe.connect(port));
    uint16_t st = 0;
    const uint64_t until = orvl::osglue::clock::now_ms() + 20000;
    for (;;) {
        const uint32_t h = probe.open(2, 15, id, 1, &st);
        if (h == 0)
            break;
        // A successful probe takes a reference itself and must give it back, or the probe would
        // keep alive the very job it is waiting to see go.
        probe.close(h);
        ASSERT_LT(orvl::osglue::clock::now_ms(), until) << "the dropped opener still holds the job";
        orvl::osglue::clock::sleep_ms(20);
    }
    // The status of the failed open that ended the loop. A broken connection would also end it,
    // but with 0xFFFF, so the exact value matters.
    EXPECT_EQ(st, 0x8017);
}

TEST_F(JobsWiringTest, StreamDataLongerThanThePacketIsRefusedAndTheSessionLivesOn) {
    Raw prod;
    ASSERT_TRUE(prod.connect(port));
    const uint32_t p = prod.open(1, 15, 0, 3);
    ASSERT_NE(p, 0u);
    auto w = packet(33, 30);
    // The data starts at offset 26, so a 30-byte packet has room for 4 bytes.
    put32(w, 16, p);
    put16(w, 20, 5); // 5 bytes announced, 4 arrived
    Reply r = prod.call(w);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.status(), 0x8008);
    // Only the announced length changes; the packet keeps its size, so its header needs no new
    // seal.
    put16(w, 20, 4);
    r = prod.call(w);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.status(), 0);
    ASSERT_EQ(r.bytes.size(), 18u);
    // The reply's word may be below 4, as a stream may take less than it was offered.
    EXPECT_LE(load_le16(r.bytes, 16), 4);
    EXPECT_EQ(prod.close(p), 0);
}

// A failed ASSERT here returns from this helper only; the calling test is marked as failed but
// runs on.
void name(StoreHandle h, const std::string& n) {
    ASSERT_EQ(SM_OK,
              SM_OVObjWriteAttribute(nullptr, h, SM_ATTR_WRITE, OV_TYPE_STRING, OVAID_GIVEN_NAME, 0,
                                     uint16_t(n.size() + 1), n.c_str()));
}

// A long folder copy holds its source only while it looks the folder up:
// requests on the folder's handle, and the other requests of its
// workstation, are answered while the copy runs.
TEST_F(JobsWiringTest, AFolderCopyDoesNotHoldItsFolderForItsWholeLength) {
    // A folder of many documents with a page each, made in-process.
    StoreHandle fh = nullptr;
    ASSERT_EQ(SM_OK, SM_OVObjOpenObject(nullptr, &fh, SM_OPEN_NEW, OBJ_CLASS_FOLDER, 0, 0, 15, 0));
    ObjectId folder = 0;
    ASSERT_EQ(SM_OK, SM_OVObjGetId(nullptr, fh, &folder));
    ASSERT_EQ(SM_OK, SM_OVObjSetParent(nullptr, fh, OBJID_USER_MAIN));
    name(fh, "Projects");
    SM_OVObjCloseObject(nullptr, fh);
    // The same variable serves the second folder, which is why the first handle was closed
    // beforehand.
    ASSERT_EQ(SM_OK, SM_OVObjOpenObject(nullptr, &fh, SM_OPEN_NEW, OBJ_CLASS_FOLDER, 0, 0, 15, 0));
    ObjectId archive = 0;
    ASSERT_EQ(SM_OK, SM_OVObjGetId(nullptr, fh, &archive));
    ASSERT_EQ(SM_OK, SM_OVObjSetParent(nullptr, fh, OBJID_USER_MAIN));
    name(fh, "Archive");
    SM_OVObjCloseObject(nullptr, fh);
    // Eighty documents give the copy enough work to be still running when the read below is
    // answered.
    for (int d = 0; d < 80; ++d) {
        StoreHandle h = nullptr;
        ASSERT_EQ(SM_OK,
                  SM_OVObjOpenObject(nullptr, &h, SM_OPEN_NEW, OBJ_CLASS_DOCUMENT, 0, 0, 15, 0));
        ASSERT_EQ(SM_OK, SM_OVObjSetParent(nullptr, h, folder));
        name(h, "Plan " + std::to_string(d));
        const uint32_t f[6] = {2, 2, 256, 64, 1, 1};
        std::vector<uint8_t> rec;
        for (int k = 0; k < 6; ++k)
            put32(rec, size_t(4 * k), f[k]);
        ASSERT_EQ(SM_OK, SM_OVObjWriteAttribute(nullptr, h, SM_ATTR_WRITE, OV_TYPE_STRUCT,
                                                OVAID_PAGE_RESOLUTION, 1, 24, rec.data()));
        ASSERT_EQ(SM_OK, SM_OVObjSetDataContext(nullptr, h, 64, 0, 2));
        // The 256 and 64 of the record above return here: 256 / 8 = 32 bytes a row, times 64 rows,
        // makes 2048 bytes.
        std::vector<uint8_t> bits(256 / 8 * 64, uint8_t(d));
        ASSERT_EQ(SM_OK, SM_OVObjWriteData(nullptr, h, uint16_t(bits.size()), bits.data()));
        // The data context is ended before the document is closed, after the write that depends on
        // it.
        ASSERT_EQ(SM_OK, SM_OVObjEndDataContext(nullptr, h));
        SM_OVObjCloseObject(nullptr, h);
    }
    // The open, the copy, the read and the polls all carry this one client word, so they count as
    // requests of the same workstation.
    constexpr uint32_t kWord = 0x0C0C0C0C;
    Raw r;
    ASSERT_TRUE(r.connect(port));
    const uint32_t src = r.open(2, OBJ_CLASS_FOLDER, folder, 1, nullptr, kWord);
    ASSERT_NE(src, 0u);
    auto start = packet(34, 28, kWord);
    put32(start, 16, src);
    put32(start, 20, 0);
    put32(start, 24, archive);
    ASSERT_EQ(r.call(start).status(), 0);
    // Answered while the copy still runs.
    auto read = packet(6, 30, kWord);
    put32(read, 16, src);
    put32(read, 20, OVAID_PARENT_ID);
    put16(read, 28, 4);
    Reply got = r.call(read);
    ASSERT_TRUE(got.ok);
    EXPECT_EQ(got.status(), 0);
    // The poll has no body: nothing but the connection and the client word tells the server which
    // copy is meant.
    Reply poll = r.call(packet(35, 16, kWord));
    ASSERT_TRUE(poll.ok);
    ASSERT_EQ(poll.status(), 0);
    // State 3 means that the copy is done. Seeing it this early would prove nothing about the
    // folder being free during the copy, so the test fails then.
    EXPECT_NE(load_le16(poll.bytes, 16), 3) << "the copy was over before the read was answered";
    // And it ends well.
    for (int i = 0; i < 6000 && load_le16(poll.bytes, 16) != 3 && load_le16(poll.bytes, 16) != 4;
         ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        poll = r.call(packet(35, 16, kWord));
    }
    EXPECT_EQ(load_le16(poll.bytes, 16), 3);
    EXPECT_NE(load_le32(poll.bytes, 18), 0u);
}

} // namespace
} // namespace enginetest
