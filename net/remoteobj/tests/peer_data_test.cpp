// Bulk data and server jobs against the independent peer: data contexts,
// block reads and writes, the data-context record, deleting and copying
// pages, stream writes, folder and document jobs with their polls, moving
// folders and unique child names.
#include "peer_fixture.h"

#include "remoteobj/pagerecord.h"
#include "remoteobj/wire.h"

#include <cstring>

using orvl::corekit::load_le32;

namespace {

// Byte i is (i * 7 + 3) mod 256: 3, 10, 17, and at i = 37 it wraps to 6. The run repeats only
// every 256 bytes, and neither block size used here (4074 and 4070) is a multiple of that, so a
// lost, repeated or swapped full block shows up in the comparison.
std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(i * 7 + 3);
    return v;
}

// Decimal, as the peer's commands take ids. Its "parent" answers print ids as eight digits with
// leading zeros, so those are compared with literals instead.
std::string id_text(ObjectId id) {
    return std::to_string(id);
}

} // namespace

TEST_F(PeerTest, RawDataGoesUpAndComesBackInBlocks) {
    start();
    // Both limits are fixed by the test: a stream write carries four bytes less than a plain one.
    EXPECT_EQ(NW_OVObjGetMaxDataLen(conn), 4074);
    EXPECT_EQ(OVObjGetMaxStreamDataLen(conn), 4070);
    ObjectHandle h = create(OBJ_CLASS_DOCUMENT);
    std::vector<uint8_t> data = pattern(10000);
    ASSERT_EQ(NW_OVObjSetDataContext(conn, h, 1, 1, OBJ_DATA_WRITE), OBJ_OK);
    const uint16_t block = NW_OVObjGetMaxDataLen(conn);
    for (size_t at = 0; at < data.size(); at += block) {
        // 10000 bytes go up as 4074, 4074 and 1852.
        uint16_t n = uint16_t(std::min<size_t>(block, data.size() - at));
        ASSERT_EQ(NW_OVObjWriteData(conn, h, n, &data[at]), OBJ_OK);
    }
    // An empty write is refused but leaves the context open: ending it still succeeds.
    EXPECT_EQ(NW_OVObjWriteData(conn, h, 0, data.data()), OBJERR_BAD_PARAMETER);
    ASSERT_EQ(NW_OVObjEndDataContext(conn, h), OBJ_OK);

    // The write context is ended first; the new read context then starts at the first byte again.
    ASSERT_EQ(NW_OVObjSetDataContext(conn, h, 1, 1, OBJ_DATA_READ), OBJ_OK);
    std::vector<uint8_t> back;
    std::vector<uint8_t> buf(block);
    // Three full-size reads are enough for the data. The limit of ten keeps the test from hanging
    // if the end flag never comes.
    for (int i = 0; i < 10; ++i) {
        uint16_t len = 0, flags = 0;
        ASSERT_EQ(NW_OVObjReadData(conn, h, block, buf.data(), &len, &flags), OBJ_OK);
        // Only the first len bytes are new; the rest of buf may still hold the previous block.
        back.insert(back.end(), buf.begin(), buf.begin() + len);
        if (flags & OBJ_DATA_END)
            break;
    }
    EXPECT_EQ(back, data);
    EXPECT_EQ(NW_OVObjEndDataContext(conn, h), OBJ_OK);
    // Without a context the server answers 22, passed through.
    uint16_t len = 0;
    // The flags pointer may be null: the call still gets as far as the server's 22 instead of a
    // bad parameter.
    EXPECT_EQ(NW_OVObjReadData(conn, h, block, buf.data(), &len, nullptr), 22);
}

TEST_F(PeerTest, DataContextRecordAndDeleteData) {
    start();
    ObjectHandle h = create(OBJ_CLASS_DOCUMENT);
    ObjectId id = 0;
    ASSERT_EQ(NW_OVObjGetId(conn, h, &id), OBJ_OK);
    // Page record 1012 of page 1: 300 dpi codes, 2480 x 3508.
    orvl::remoteobj::PageRecord page_record;
    page_record.x_code = 8;
    page_record.y_code = 8;
    page_record.width = 2480;
    page_record.height = 3508;
    const auto rec = page_record.pack();
    // The width and height written here are what the data-context record gives back at offsets 4
    // and 8 further down.
    ASSERT_EQ(NW_OVObjWriteAttribute(conn, h, OBJ_ATTR_WRITE, OV_TYPE_STRUCT, OVAID_PAGE_RESOLUTION,
                                     1, uint16_t(rec.size()), rec.data()),
              OBJ_OK);
    uint8_t record[OBJ_DATA_CONTEXT_RECORD_SIZE];
    EXPECT_EQ(NW_OVObjGetDataContext(conn, h, record), 22); // no context yet
    ASSERT_EQ(NW_OVObjSetDataContext(conn, h, 8, 1, OBJ_DATA_WRITE), OBJ_OK);
    ASSERT_EQ(NW_OVObjGetDataContext(conn, h, record), OBJ_OK);
    EXPECT_EQ(load_le32(record, 0), 259u); // encoding of kind 8
    EXPECT_EQ(load_le32(record, 4), 2480u);
    EXPECT_EQ(load_le32(record, 8), 3508u);
    EXPECT_EQ(load_le32(record, 16), 300000u);
    // The null check holds even with a context open, where the same call would otherwise succeed.
    EXPECT_EQ(NW_OVObjGetDataContext(conn, h, nullptr), OBJERR_BAD_PARAMETER);
    const uint8_t page[4] = {1, 2, 3, 4};
    ASSERT_EQ(NW_OVObjWriteData(conn, h, sizeof page, page), OBJ_OK);
    ASSERT_EQ(NW_OVObjEndDataContext(conn, h), OBJ_OK);
    ASSERT_EQ(NW_OVObjCloseObject(conn, h), OBJ_OK);

    // This second page is added through the peer's own command, not the client, so the document
    // has pages of two kinds.
    ASSERT_EQ(peer->command("page " + id_text(id) + " 1 aabbcc").rfind("OK", 0), 0u);
    // The answer is the page count, then kind:length:bytes for each page, the bytes in hex.
    EXPECT_EQ(peer->command("pages " + id_text(id)), "OK 2 8:4:01020304 1:3:aabbcc");
    h = open(id, 3);
    EXPECT_EQ(NW_OVObjDeleteData(conn, h, 1, 1, 1), OBJ_OK);
    // The page that was second is now the only one, so a later delete has to count from the new
    // order.
    EXPECT_EQ(peer->command("pages " + id_text(id)), "OK 1 1:3:aabbcc");
    EXPECT_EQ(NW_OVObjDeleteData(conn, h, 1, 5, 1), 19); // page out of range
}

TEST_F(PeerTest, CopyDataJobIsPolledUntilFinished) {
    // With this option the peer reports a job as still running at first, so both the single query
    // and the polling loop are exercised.
    start({"--job-polls", "2"});
    ObjectHandle src = create(OBJ_CLASS_DOCUMENT);
    ObjectHandle dst = create(OBJ_CLASS_DOCUMENT);
    ObjectId src_id = 0, dst_id = 0;
    ASSERT_EQ(NW_OVObjGetId(conn, src, &src_id), OBJ_OK);
    ASSERT_EQ(NW_OVObjGetId(conn, dst, &dst_id), OBJ_OK);
    // Two pages of different length and content, so the list read from the target shows their
    // order as well as their number.
    ASSERT_EQ(peer->command("page " + id_text(src_id) + " 1 01").rfind("OK", 0), 0u);
    ASSERT_EQ(peer->command("page " + id_text(src_id) + " 1 0202").rfind("OK", 0), 0u);

    ASSERT_EQ(OVObjInitCopyData(conn, src, 4, 2, 1, dst, 1), OBJ_OK);
    uint16_t state = 0;
    ASSERT_EQ(OVObjIsCopyDataComplete(conn, &state), OBJ_OK);
    EXPECT_EQ(state, 2); // the first polls say "running"
    ASSERT_EQ(OVObjPollJob(conn, OBJOP_IS_COPY_DATA_COMPLETE, 10, &state, nullptr), OBJ_OK);
    EXPECT_EQ(state, OBJ_JOB_FINISHED);
    EXPECT_EQ(peer->command("pages " + id_text(dst_id)), "OK 2 1:1:01 1:2:0202");

    // Pages out of range fail the job: the poll ends with a state other than 3.
    ASSERT_EQ(OVObjInitCopyData(conn, src, 4, 5, 1, dst, 1), OBJ_OK);
    // The call answers OK even though the job failed: the return code is about the polling, the
    // state about the job. A caller has to check both.
    ASSERT_EQ(OVObjPollJob(conn, OBJOP_IS_COPY_DATA_COMPLETE, 10, &state, nullptr), OBJ_OK);
    EXPECT_NE(state, OBJ_JOB_FINISHED);
    // Moving a folder is a request of its own, not a completion query, so it cannot be polled.
    EXPECT_EQ(OVObjPollJob(conn, OBJOP_MOVE_FOLDER, 10, &state, nullptr), OBJERR_BAD_PARAMETER);
}

TEST_F(PeerTest, FolderJobsCopyDeleteAndMove) {
    start();
    // A folder with one document under the In Box.
    ObjectHandle folder = create(OBJ_CLASS_FOLDER, OBJ_ACCESS_ALL);
    ObjectId folder_id = 0;
    ASSERT_EQ(NW_OVObjGetId(conn, folder, &folder_id), OBJ_OK);
    const char name[] = "Projects";
    // sizeof counts the terminating zero: 9 bytes for "Projects".
    ASSERT_EQ(NW_OVObjWriteAttribute(conn, folder, 1, 4, OVAID_GIVEN_NAME, 0, sizeof name, name),
              OBJ_OK);
    ASSERT_EQ(NW_OVObjSetParent(conn, folder, OBJID_IN_BOX), OBJ_OK);
    ObjectHandle doc = create(OBJ_CLASS_DOCUMENT, OBJ_ACCESS_ALL);
    ObjectId doc_id = 0;
    ASSERT_EQ(NW_OVObjGetId(conn, doc, &doc_id), OBJ_OK);
    const char doc_name[] = "Minutes";
    ASSERT_EQ(
        NW_OVObjWriteAttribute(conn, doc, 1, 4, OVAID_GIVEN_NAME, 0, sizeof doc_name, doc_name),
        OBJ_OK);
    ASSERT_EQ(NW_OVObjSetParent(conn, doc, folder_id), OBJ_OK);
    ASSERT_EQ(NW_OVObjCloseObject(conn, doc), OBJ_OK);

    // Copy the folder under Scan.
    ASSERT_EQ(OVObjInitCopyFolder(conn, folder, OBJID_USER_MAIN, OBJID_SCAN), OBJ_OK);
    uint16_t state = 0;
    ObjectId copy = 0;
    ASSERT_EQ(OVObjPollJob(conn, OBJOP_IS_COPY_FOLDER_COMPLETE, 10, &state, &copy), OBJ_OK);
    EXPECT_EQ(state, OBJ_JOB_FINISHED);
    EXPECT_EQ(ObjIdClass(copy), OBJ_CLASS_FOLDER);
    EXPECT_NE(copy, folder_id);
    EXPECT_EQ(peer->command("parent " + id_text(copy)), "OK 06000002");
    // Only the count is compared, as the id of the copied document is not known beforehand. The
    // space after the 1 keeps 10 or more children from matching.
    EXPECT_EQ(peer->command("children " + id_text(copy)).substr(0, 5), "OK 1 ");

    // Move the original under Sent Fax (the client API passes word 1).
    ASSERT_EQ(NW_OVObjMoveFolder(conn, folder, OBJID_USER_MAIN, OBJID_SENT_FAX, 1), OBJ_OK);
    // No poll is needed here: the new parent is in place once the move has answered.
    EXPECT_EQ(peer->command("parent " + id_text(folder_id)), "OK 06000003");

    // Delete the copy's tree.
    ObjectHandle ch = open(copy, OBJ_ACCESS_ALL);
    ASSERT_EQ(OVObjInitDeleteFolder(conn, ch), OBJ_OK);
    ASSERT_EQ(OVObjPollJob(conn, OBJOP_IS_DELETE_FOLDER_COMPLETE, 10, &state, nullptr), OBJ_OK);
    EXPECT_EQ(state, OBJ_JOB_FINISHED);
    EXPECT_EQ(peer->command("children " + id_text(copy)).substr(0, 4), "OK 0");
    uint16_t s2 = 0;
    EXPECT_EQ(OVObjIsDeleteFolderComplete(conn, &s2), OBJ_OK);
    EXPECT_EQ(s2, 0); // reported once, then the slot is empty
    EXPECT_EQ(OVObjIsDeleteFolderComplete(conn, nullptr), OBJERR_BAD_PARAMETER);
}

TEST_F(PeerTest, CopyDocumentJobAndUniqueChildName) {
    start();
    ObjectHandle doc = create(OBJ_CLASS_DOCUMENT, OBJ_ACCESS_ALL);
    const char name[] = "Report";
    ASSERT_EQ(NW_OVObjWriteAttribute(conn, doc, 1, 4, OVAID_GIVEN_NAME, 0, sizeof name, name),
              OBJ_OK);
    ASSERT_EQ(NW_OVObjSetParent(conn, doc, OBJID_SCAN), OBJ_OK);

    ASSERT_EQ(OVObjInitCopyDocument(conn, doc, OBJID_USER_MAIN, OBJID_SCAN, 3), OBJ_OK);
    uint16_t state = 0;
    ObjectId copy = 0;
    ASSERT_EQ(OVObjPollJob(conn, OBJOP_IS_COPY_DOCUMENT_COMPLETE, 10, &state, &copy), OBJ_OK);
    EXPECT_EQ(state, OBJ_JOB_FINISHED);
    EXPECT_EQ(ObjIdClass(copy), OBJ_CLASS_DOCUMENT);
    EXPECT_EQ(peer->command("parent " + id_text(copy)), "OK 06000002");

    // A unique name for another "Report" under Scan (handle of the open folder).
    ObjectHandle scan = open(OBJID_SCAN, 1);
    char buf[48] = "Report";
    // The buffer works both ways: it holds the wanted name on entry and the name to use on return.
    ASSERT_EQ(OVObjAcquireUniqueChildName(conn, scan, buf, sizeof buf, 1, 1, 1), OBJ_OK);
    EXPECT_NE(std::string(buf), "Report");
    EXPECT_EQ(std::string(buf).rfind("Report", 0), 0u);
    // Without renaming, a taken name is refused with 36.
    char again[48] = "Report";
    EXPECT_EQ(OVObjAcquireUniqueChildName(conn, scan, again, sizeof again, 1, 1, 0), 36);
    // A short buffer gets a name that fits, terminated inside it.
    char small[8];
    memset(small, 0, sizeof small);
    // Six characters without the terminator; the zeros from memset end the string. That leaves
    // room for one more character and the final zero.
    memcpy(small, "Report", 6);
    ASSERT_EQ(OVObjAcquireUniqueChildName(conn, scan, small, sizeof small, 1, 1, 1), OBJ_OK);
    // strnlen answers 8 when there is no zero in the buffer, so a smaller result proves the name
    // is terminated without reading past the end.
    EXPECT_LT(strnlen(small, sizeof small), sizeof small);
    EXPECT_EQ(OVObjAcquireUniqueChildName(conn, scan, nullptr, 8, 1, 1, 1), OBJERR_BAD_PARAMETER);
}

TEST_F(PeerTest, StreamJobTakesWritesAndGivesThemBack) {
    start();
    ObjectHandle job = create(OBJ_CLASS_STREAM_JOB);
    ASSERT_NE(job, 0u);
    ASSERT_EQ(write_dword(job, OVAID_WRITE_DATA_FORMAT, 0), OBJ_OK);
    ASSERT_EQ(write_dword(job, OVAID_READ_DATA_FORMAT, 0), OBJ_OK);
    std::vector<uint8_t> data = pattern(5000);
    const uint16_t block = OVObjGetMaxStreamDataLen(conn);
    size_t at = 0;
    while (at < data.size()) {
        // 5000 bytes are offered as 4070 and then 930 if the server takes each block whole.
        uint16_t n = uint16_t(std::min<size_t>(block, data.size() - at));
        uint16_t taken = 0;
        // Set when the offered block reaches the end of the data: at 4070 with n = 930 it is 1. If
        // only part of that block is taken, the next round offers the rest and sets it again.
        uint32_t last = at + n == data.size() ? 1 : 0;
        ASSERT_EQ(NW_OVObjWriteStreamData(conn, job, n, &data[at], &taken, last), OBJ_OK);
        // Without progress the loop would never end, so a write that takes nothing stops the test.
        ASSERT_GT(taken, 0);
        // Advances by what was taken, not by what was offered, so bytes left over are sent again.
        at += taken;
    }
    std::vector<uint8_t> back;
    std::vector<uint8_t> buf(NW_OVObjGetMaxDataLen(conn));
    // The end is judged by the number of bytes received, not by the end flag; reads that bring
    // nothing still count towards the ten.
    for (int i = 0; i < 10 && back.size() < data.size(); ++i) {
        uint16_t len = 0, flags = 0;
        ASSERT_EQ(NW_OVObjReadData(conn, job, uint16_t(buf.size()), buf.data(), &len, &flags),
                  OBJ_OK);
        back.insert(back.end(), buf.begin(), buf.begin() + len);
    }
    EXPECT_EQ(back, data);
}
