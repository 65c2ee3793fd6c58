// Jobs against the independent object peer: the fax job's write list in its
// order, print jobs, required actions, the failed-fax count and the stream
// jobs with their pieces and end flags.
#include "dsa/dsa.h"

#include "corekit/byteorder.h"
#include "dsa_fixture.h"

#include <cstring>
#include <string>
#include <vector>

using dsatest::DsaPeerTest;

using orvl::corekit::load_le16;
using orvl::corekit::load_le32;

namespace {

// The peer's commands read an id as hex with the "0x" prefix. Ten characters and the terminator
// fit the 16-byte buffer.
std::string hexid(uint32_t id) {
    char b[16];
    snprintf(b, sizeof b, "0x%08x", id);
    return b;
}

class JobTest : public DsaPeerTest {
protected:
    // A failed create is recorded but does not stop the test, so the handle can come back null.
    // The caller has to pass it to a call that uses it up or end it with DsaClose.
    DsaDocHandle* new_doc() {
        DsaDocHandle* h = nullptr;
        EXPECT_EQ(DsaCreateDocument(&h), 0);
        return h;
    }
    // The handle is not closed here because cataloguing uses it up; tests that call this still
    // expect the peer's handle count to fall back to 1.
    uint32_t filed_doc(uint32_t folder) {
        DsaDocHandle* h = new_doc();
        DsaDocumentRecord r{};
        uint32_t id = 0;
        EXPECT_EQ(DsaCatalogDocument(h, folder, &r, &id), 0);
        return id;
    }
    // Ops and the end-flag word of the stream writes in the trace.
    std::vector<uint32_t> stream_flags() {
        std::vector<uint32_t> flags;
        // The body is hex text, two digits to a byte, so 8 digits from position 12 are bytes 6 to
        // 9, read as a little-endian word: "01000000" gives 1. The flags come out in the order of
        // the trace.
        for (const auto& r : requests())
            if (r.op == 33)
                flags.push_back(load_le32(objkit::unhex(r.body.substr(12, 8)), 0));
        return flags;
    }
};

} // namespace

// One record makes two jobs. The first is read back through the peer and through DsaGetJobInfo;
// the second is cut off at its write so that the raw request can be taken apart. The second must
// come last because the drop ends the session.
TEST_F(JobTest, FaxJobWritesItsListInOrderAndFilesInTheOutBox) {
    login();
    DsaFaxJobRecord r{};
    strcpy(r.recip_name, "Ada Okafor");
    strcpy(r.recip_fax_no, "555 0142");
    strcpy(r.fax_memo, "see attached");
    r.value1319 = 1;
    r.value1324 = 0;
    strcpy(r.text1322, "abc");
    r.scheduled.year = 2027;
    r.scheduled.month = 1;
    r.scheduled.day = 2;
    DsaDocHandle* h = new_doc();
    uint32_t id = 0;
    ASSERT_EQ(DsaCreateFaxJob(h, &r, &id, DSA_ACTION_RUN), 0);
    // The top byte of an id is its class. The job is still a document of class 0x03, now filed in
    // folder 0x06000000.
    EXPECT_EQ(id & 0xFF000000u, 0x03000000u);
    EXPECT_EQ(cmd("parent " + hexid(id)), "OK 06000000");
    // The answer gives type, length and then the value's bytes, low byte first: "3 4 04000000" is
    // type 3, four bytes, value 4, the same job type DsaGetJobInfo reports below.
    EXPECT_EQ(cmd("get " + hexid(id) + " 1000 0"), "OK 3 4 04000000");
    EXPECT_EQ(cmd("get " + hexid(id) + " 1023 0"), "OK 3 4 01000000");
    EXPECT_EQ(DsaClose(h), DSAERR_INVALID_PARAMETER); // the call closed it
    uint32_t type = 0;
    DsaFaxJobRecord back{};
    ASSERT_EQ(DsaGetJobInfo(id, &type, &back), 0);
    EXPECT_EQ(type, 4u);
    EXPECT_STREQ(back.recip_name, "Ada Okafor");
    EXPECT_STREQ(back.creator, "Orvella");
    EXPECT_EQ(back.creator_id, user_id);
    EXPECT_EQ(back.value1319, 1);
    EXPECT_STREQ(back.text1322, "abc");
    EXPECT_EQ(back.scheduled.year, 2027);

    // The write list as the server receives it: the connection is dropped
    // in place of the reply, so the list is the last request.
    DsaDocHandle* h2 = new_doc();
    // This has to be set before the call, and no client request may come between the call and
    // "lastreq", or the captured request would be a different one.
    ASSERT_EQ(cmd("dropconn op=21"), "OK dropconn");
    EXPECT_EQ(DsaCreateFaxJob(h2, &r, &id, DSA_ACTION_HOLD), DSAERR_DATABASE_FAULT);
    std::string last = cmd("lastreq");
    ASSERT_EQ(last.rfind("OK ", 0), 0u);
    // The request is the last field of the answer, so the text after the final space is decoded.
    std::vector<uint8_t> q = objkit::unhex(last.substr(last.rfind(' ') + 1));
    ASSERT_GE(q.size(), 26u);
    // Offsets in the raw request: the operation word is at byte 14, the number of entries at byte
    // 24, and the entries start at byte 26.
    EXPECT_EQ(load_le16(q, 14), 21u);
    const uint32_t want[] = {1015, 1026, 1027, 1000, 1023, 1020, 1003, 1004, 1304,
                             1305, 1300, 1306, 1310, 1311, 1312, 1301, 1313, 1025,
                             1315, 202,  1319, 1320, 1321, 1322, 1323, 1324};
    EXPECT_EQ(load_le16(q, 24), sizeof want / sizeof want[0]);
    size_t at = 26;
    // An entry is a 12-byte head and then its value: type in byte 1, length in bytes 2 and 3,
    // attribute in bytes 4 to 7. The bound is checked first so that a short request stops the test
    // instead of being read past its end.
    for (uint32_t attribute : want) {
        ASSERT_LE(at + 12, q.size());
        const uint32_t type_byte = q[at + 1], length = load_le16(q, at + 2);
        EXPECT_EQ(load_le32(q, at + 4), attribute);
        // Type and length are checked as one number: type 2 with length 2 gives 2 * 100 + 2 = 202,
        // and below type 5 with length 16 gives 516.
        if (attribute == 1319 || attribute == 1324) {
            EXPECT_EQ(type_byte * 100 + length, 202u) << attribute;
        }
        if (attribute == 202) {
            EXPECT_EQ(type_byte * 100 + length, 516u);
        }
        if (attribute == 1000) {
            EXPECT_EQ(load_le32(q, at + 12), 4u);
        }
        // The held job carries action 2 here, where the running one above had 1.
        if (attribute == 1023) {
            EXPECT_EQ(load_le32(q, at + 12), 2u);
        }
        // Text is sent with its terminator and not padded to the field's size: 10 characters make
        // a length of 11.
        if (attribute == 1304) {
            EXPECT_EQ(length, strlen("Ada Okafor") + 1);
        }
        // Entries follow each other without padding, so a wrong length would show up as a wrong
        // attribute in the next round.
        at += 12 + length;
    }
    // Nothing may follow the last entry.
    EXPECT_EQ(at, q.size());
    logged_in = false; // the connection is gone
    DsaLogoutHYL(0);
}

TEST_F(JobTest, NotNewHandlesPrintPaperSizeAndJobInfoKinds) {
    login();
    uint32_t doc = filed_doc(OBJID_SCAN);
    DsaDocHandle* h = nullptr;
    DsaLock* lock = nullptr;
    ASSERT_EQ(DsaOpenDocument(doc, &h, &lock), 0);
    DsaFaxJobRecord fr{};
    uint32_t id = 0;
    // A fax job can be made only from a document not yet filed. The refusal must leave the
    // caller's handle open and the document in its folder, as the next checks show.
    EXPECT_EQ(DsaCreateFaxJob(h, &fr, &id, 1), DSAERR_NOT_TEMP_DOCUMENT);
    EXPECT_EQ(h->signature, DSA_SIG_DOCUMENT); // still open, untouched
    EXPECT_EQ(cmd("parent " + hexid(doc)), "OK 06000002");
    ASSERT_EQ(DsaClose(h), 0);
    DsaDocHandle* fresh = new_doc();
    // A missing record is refused without using up the handle, so the test still has to close it.
    EXPECT_EQ(DsaCreateFaxJob(fresh, nullptr, &id, 1), DSAERR_INVALID_PARAMETER);
    ASSERT_EQ(DsaClose(fresh), 0);

    DsaPrintJobRecord pr{};
    pr.copies = 2;
    pr.paper_size = 9;
    DsaDocHandle* p = new_doc();
    ASSERT_EQ(DsaCreatePrintJob(p, &pr, &id, DSA_ACTION_RUN), 0);
    // The call writes the size it used back into the caller's record: the 9 asked for becomes 256,
    // which the peer shows low byte first as 00010000.
    EXPECT_EQ(pr.paper_size, 256u) << "the document had no paper size";
    EXPECT_EQ(cmd("get " + hexid(id) + " 1011 0"), "OK 3 4 00010000");
    uint32_t type = 0;
    DsaPrintJobRecord pback{};
    ASSERT_EQ(DsaGetJobInfo(id, &type, &pback), 0);
    EXPECT_EQ(type, 1u);
    EXPECT_EQ(pback.copies, 2u);

    // A stream-job type has no record here.
    ASSERT_EQ(cmd("set " + hexid(doc) + " 1000 0 3 16"), "OK set");
    EXPECT_EQ(DsaGetJobInfo(doc, &type, &fr), DSAERR_NO_JOB_DATA);
    // Without a record the call still gives the type, so a caller can ask for the kind before
    // choosing a record.
    ASSERT_EQ(DsaGetJobInfo(doc, &type, nullptr), 0);
    EXPECT_EQ(type, 16u);
    EXPECT_EQ(DsaChangeJobState(id, 1), DSAERR_NOT_IMPLEMENTED);
    EXPECT_TRUE(wait_for("handles", "OK 1"));
}

TEST_F(JobTest, RequiredActionsAreWrittenThenSignalled) {
    login();
    DsaFaxJobRecord r{};
    uint32_t id = 0;
    ASSERT_EQ(DsaCreateFaxJob(new_doc(), &r, &id, DSA_ACTION_RUN), 0);
    // Each call is paired with the action value it must leave in attribute 1023. The expected text
    // below is built with one leading zero, so it fits single-digit actions only.
    struct Case {
        DsaResult (*call)(uint32_t);
        uint32_t action;
    } cases[] = {{DsaPutJobOnHold, 2}, {DsaJobRestart, 3}, {DsaJobStop, 5}};
    for (const Case& c : cases) {
        int events = count_op(7);
        ASSERT_EQ(c.call(id), 0);
        EXPECT_EQ(cmd("get " + hexid(id) + " 1023 0"),
                  "OK 3 4 0" + std::to_string(c.action) + "000000");
        EXPECT_EQ(count_op(7), events + 1);
    }
    // Scheduling stores action 4 and also the time, in attribute 202 as a 16-byte value of type 5.
    // The comparison covers the first 8 characters, type and length, not the time itself.
    OvDatetime when{2027, 3, 4, 5, 6, 7, 0, 0};
    ASSERT_EQ(DsaJobScheduleAt(id, &when), 0);
    EXPECT_EQ(cmd("get " + hexid(id) + " 1023 0"), "OK 3 4 04000000");
    EXPECT_EQ(cmd("get " + hexid(id) + " 202 0").substr(0, 8), "OK 5 16 ");
    // The last signal carries event 1023.
    std::string body;
    // The loop runs through the whole trace, so the body left at the end is that of the latest
    // signal. Digits 8 to 15 are bytes 4 to 7, and ff030000 is 0x3FF, or 1023.
    for (const auto& q : requests())
        if (q.op == 7)
            body = q.body;
    EXPECT_EQ(body.substr(8, 8), "ff030000");
    // Shutting down: the write of 1023 answers 36.
    ASSERT_EQ(cmd("status 0x8020 op=5"), "OK status");
    EXPECT_EQ(DsaJobStop(id), DSAERR_SERVER_SHUTTING_DOWN);
    EXPECT_TRUE(wait_for("handles", "OK 1"));
}

TEST_F(JobTest, CountsOnlyUnexaminedFailedJobs) {
    login();
    // The 9 shows that an empty folder's count is really written as 0.
    uint16_t count = 9;
    ASSERT_EQ(DsaCountUnexaminedFailedJobs(OBJID_SENT_FAX, &count), 0);
    EXPECT_EQ(count, 0);
    uint32_t jobs[3];
    for (uint32_t& j : jobs) {
        DsaFaxJobRecord r{};
        ASSERT_EQ(DsaCreateFaxJob(new_doc(), &r, &j, DSA_ACTION_RUN), 0);
        ASSERT_EQ(DsaMoveDocument(j, OBJID_SENT_FAX), 0);
    }
    filed_doc(OBJID_SENT_FAX); // a document that is no job
    // Of the four documents in the folder one counts: jobs[0] has status 2 and no mark, jobs[1]
    // has status 2 but is marked below, jobs[2] has status 1, and the plain document is no job.
    ASSERT_EQ(cmd("set " + hexid(jobs[0]) + " 200 0 3 2"), "OK set");
    ASSERT_EQ(cmd("set " + hexid(jobs[1]) + " 200 0 3 2"), "OK set");
    ASSERT_EQ(cmd("set " + hexid(jobs[2]) + " 200 0 3 1"), "OK set");
    const uint8_t examined[4] = {1, 0, 0, 0};
    ASSERT_EQ(DsaSetDocUserData(jobs[1], user_id, 1, 4, examined), 0);
    ASSERT_EQ(DsaCountUnexaminedFailedJobs(OBJID_SENT_FAX, &count), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(DsaCountUnexaminedFailedJobs(OBJID_SENT_FAX, nullptr), DSAERR_INVALID_PARAMETER);
}

TEST_F(JobTest, StreamWritesCarryTheEndFlagOnlyOnTheLastPiece) {
    login();
    ObjectHandle job = 0;
    DsaDwPrintJobRequest req{};
    strcpy(req.name, "native");
    req.cartridge = 2;
    ASSERT_EQ(DsaCreateDwPrintJob(&job, &req), 0);
    ASSERT_NE(job, 0u);
    const uint16_t piece = OVObjGetMaxStreamDataLen(DsaGetConnection());
    ASSERT_GT(piece, 0);
    std::vector<uint8_t> small(100, 1);
    uint32_t written = 0;
    ASSERT_EQ(DsaWriteStreamData(job, small.data(), uint32_t(small.size()), 0, &written), 0);
    EXPECT_EQ(written, 100u);
    // Three full pieces and 77 bytes over make four writes. With the small write before them the
    // flags are 0, then 0, 0, 0, 1.
    std::vector<uint8_t> big(size_t(piece) * 3 + 77);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = uint8_t(i * 7);
    ASSERT_EQ(DsaWriteStreamData(job, big.data(), uint32_t(big.size()), 1, &written), 0);
    EXPECT_EQ(written, big.size());
    EXPECT_EQ(stream_flags(), (std::vector<uint32_t>{0, 0, 0, 0, 1}));
    // After the end mark the stream is closed for writing.
    EXPECT_EQ(DsaWriteStreamData(job, small.data(), 10, 1, &written), DSAERR_END_OF_STREAM);
    // Reading: nothing asked, nothing read; then the data as written.
    uint32_t got = 7;
    uint16_t end = 9;
    // A read of zero bytes must be answered without a request, so the number of op 11 requests
    // stays the same.
    int reads = count_op(11);
    ASSERT_EQ(DsaReadStreamData(job, nullptr, 0, &got, &end), 0);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(count_op(11), reads);
    EXPECT_EQ(DsaWriteStreamData(0, small.data(), 10, 0, &written), DSAERR_INVALID_PARAMETER);
    ASSERT_EQ(DsaAbortStreamJob(job), 0);
    ASSERT_EQ(DsaDeleteStreamJob(job), 0);
    EXPECT_TRUE(wait_for("handles", "OK 1"));
}

TEST_F(JobTest, ScanAndPhoneJobsAndTheirStatus) {
    login();
    // A scan mode of 3 is refused and the job handle stays 0, so there is nothing to delete.
    DsaScanJobRequest bad{};
    bad.scan_mode = 3;
    ObjectHandle job = 0;
    EXPECT_EQ(DsaCreateHostInitScanJob(&job, &bad), DSAERR_INVALID_PARAMETER);
    EXPECT_EQ(job, 0u);
    DsaScanJobRequest req{};
    req.x_resolution = 2;
    req.y_resolution = 2;
    req.width = 1700;
    req.height = 2200;
    req.scan_mode = 1;
    ASSERT_EQ(DsaCreateHostInitScanJob(&job, &req), 0);
    DsaScanJobStatus st{};
    ASSERT_EQ(DsaGetHostInitScanStatus(job, &st), 0);
    EXPECT_EQ(st.job_status, 0u);
    EXPECT_EQ(st.data_state, 0u);
    EXPECT_EQ(DsaGetHostInitScanStatus(job, nullptr), DSAERR_INVALID_PARAMETER);
    ASSERT_EQ(DsaAbortStreamJob(job), 0);
    ASSERT_EQ(DsaDeleteStreamJob(job), 0);

    DsaPhoneJobRequest phone{};
    strcpy(phone.name, "call");
    strcpy(phone.number, "555 0100");
    ASSERT_EQ(DsaCreatePhoneJob(&job, &phone), 0);
    // The nines show that both words are overwritten.
    uint32_t pair[2] = {9, 9};
    ASSERT_EQ(DsaReadPhoneJobAttributes(job, pair), 0);
    EXPECT_EQ(pair[0], 0u);
    EXPECT_EQ(pair[1], 0u);
    EXPECT_EQ(DsaReadPhoneJobAttributes(job, nullptr), DSAERR_INVALID_PARAMETER);
    ASSERT_EQ(DsaDeleteStreamJob(job), 0);
    EXPECT_TRUE(wait_for("handles", "OK 1"));
}
