// Event Log entries: written when a sent or received fax ends (states 1, 2
// and 3), with the job's attributes copied, and at no other state.
#include "planner_fixture.h"

#include "osglue/ovtime.h"

#include <string>

namespace jptest {
namespace {

constexpr uint32_t kDesk = 10, kDevice = 1, kRouter = 5;

// Adds a router to the desktop and the device, because a received fax is finished by the router
// and not by the device that files it.
class EventLog : public PlannerTest {
protected:
    void SetUp() override {
        PlannerTest::SetUp();
        client(kDesk, 2);
        client(kDevice, SI_CLIENT_DEVICE);
        client(kRouter, SI_CLIENT_ROUTER);
    }
    void text(ObjectId id, uint32_t attr, const std::string& t) {
        put_raw(id, attr, OV_TYPE_STRING, std::vector<uint8_t>(t.begin(), t.end() + 1));
    }
    // Drops the last byte, the closing zero: 6 stored bytes give the 5 letters of "Sales". An
    // absent attribute gives an empty string and skips the type check.
    std::string text_of(ObjectId id, uint32_t attr) {
        uint8_t type = 0;
        std::vector<uint8_t> v = get_raw(id, attr, &type);
        EXPECT_TRUE(v.empty() || type == OV_TYPE_STRING) << attr;
        return v.empty() ? std::string() : std::string(v.begin(), v.end() - 1);
    }
};

// A fax that the device reports with an error ends without result and must leave one entry. The
// attributes set here differ in type and include a wrong name, to show which are copied as they
// are and which are chosen.
TEST_F(EventLog, SentFaxThatFailed) {
    ASSERT_TRUE(log_entries().empty());
    ObjectId id = job(SI_JOB_FAX_SEND, 1);
    text(id, OVAID_RECIP_FAX_NO, "0123 456");
    text(id, OVAID_CREATOR_ID_TEXT, "Sales");
    // The job's own name, which must not reach the entry: the name of a sent fax comes from the
    // creator's id text.
    text(id, OVAID_GIVEN_NAME, "not this one");
    put32(id, OVAID_JOB_ABORTION, 0);
    put_raw(id, OVAID_FAX_SUB_ADDRESS, OV_TYPE_WORD, {7, 0});
    ASSERT_EQ(SI_OK, SIForwardJob(kDesk, id));
    ASSERT_EQ(id, next(kDevice, 4));
    EXPECT_TRUE(log_entries().empty()); // ready and taken are not logged

    // The entry is stamped while the report runs, so these two times enclose its stamp. Both
    // bounds are inclusive because the clock may not move in between.
    CUTime before = GetCurrentCUTime();
    report(kDevice, id, 0, 0x0021);
    CUTime after = GetCurrentCUTime();
    std::vector<ObjectId> logs = log_entries();
    ASSERT_EQ(1u, logs.size());
    ObjectId e = logs[0];
    EXPECT_EQ(OBJ_CLASS_LOG_ENTRY, ObjIdClass(e));
    EXPECT_EQ(int64_t(OBJID_EVENT_LOG), get32(e, OVAID_PARENT_ID));
    EXPECT_EQ(int64_t(id), get32(e, OVAID_JOB_ID));
    EXPECT_EQ(int64_t(SI_JOB_FAX_SEND), get32(e, OVAID_JOB_TYPE));
    EXPECT_EQ(int64_t(SI_STATE_NO_RESULT), get32(e, OVAID_SCH_JOB_STATE));
    EXPECT_EQ(0x21, get32(e, OVAID_JOB_LAST_ERROR));
    EXPECT_EQ(0, get32(e, OVAID_JOB_STATUS));
    EXPECT_EQ(0, get32(e, OVAID_JOB_ABORTION));
    EXPECT_EQ(1, get32(e, OVAID_TOTAL_IMAGE_PAGES));
    EXPECT_EQ("0123 456", text_of(e, OVAID_RECIP_FAX_NO));
    uint8_t type = 0;
    // The value keeps its two bytes and its word type; a copy widened to a dword would fail here.
    EXPECT_EQ((std::vector<uint8_t>{7, 0}), get_raw(e, OVAID_FAX_SUB_ADDRESS, &type));
    EXPECT_EQ(OV_TYPE_WORD, type);
    // A sent fax is named by its sender's id text.
    EXPECT_EQ("Sales", text_of(e, OVAID_GIVEN_NAME));
    // The stamp is a packed record of 16 bytes, which must be unpacked and converted before it can
    // be compared with the two times.
    std::vector<uint8_t> stamp = get_raw(e, OVAID_CREATION_DATE_TIME, &type);
    ASSERT_EQ(16u, stamp.size());
    EXPECT_EQ(OV_TYPE_STRUCT, type);
    OvDatetime when;
    OvDatetimeUnpack(stamp.data(), &when);
    CUTime at = ConvertToCUTime(&when);
    EXPECT_GE(at, before);
    EXPECT_LE(at, after);
    EXPECT_TRUE(get_raw(e, OVAID_RECIP_NAME).empty()); // absent on the job: absent here
}

// The first hand-over, by the device, only queues the received fax for the router and logs
// nothing; the router's own hand-over ends it as done. Here the entry takes the job's own name,
// unlike that of a sent fax.
TEST_F(EventLog, ReceivedFaxDoneAndSentFaxKept) {
    ObjectId received = job(SI_JOB_FAX_RECEIVED, 1);
    text(received, OVAID_GIVEN_NAME, "Fax from 555");
    ASSERT_EQ(SI_OK, SIForwardJob(kDevice, received)); // filed by the device: for the router
    ASSERT_EQ(received, next(kRouter, 8));
    EXPECT_TRUE(log_entries().empty());
    ASSERT_EQ(SI_OK, SIForwardJob(kRouter, received));
    std::vector<ObjectId> logs = log_entries();
    ASSERT_EQ(1u, logs.size());
    EXPECT_EQ(int64_t(SI_STATE_DONE), get32(logs[0], OVAID_SCH_JOB_STATE));
    EXPECT_EQ(int64_t(SI_JOB_FAX_RECEIVED), get32(logs[0], OVAID_JOB_TYPE));
    EXPECT_EQ("Fax from 555", text_of(logs[0], OVAID_GIVEN_NAME));

    ObjectId kept = job(SI_JOB_FAX_SEND, 1);
    ASSERT_EQ(SI_OK, SIForwardJob(kDesk, kept));
    ASSERT_EQ(kept, next(kDevice, 4));
    report(kDevice, kept, 0, SI_ERROR_KEEP);
    // One entry from the received fax and one from this kept fax: the log grows and earlier
    // entries stay.
    EXPECT_EQ(2u, log_entries().size());
}

// Each job here misses one condition for an entry: the print job ends but is no fax, the retried
// fax has not ended, and the held fax was never offered.
TEST_F(EventLog, NoEntryForPrintJobsRetriesOrHolds) {
    ObjectId print = job(SI_JOB_PRINT, 1);
    ASSERT_EQ(SI_OK, SIForwardJob(kDesk, print));
    ASSERT_EQ(print, next(kDevice, 1));
    report(kDevice, print, 0, 0);
    // The same end state gives a fax its entry, so only the job type keeps this one out of the
    // log.
    EXPECT_EQ(int64_t(SI_STATE_NO_RESULT), get32(print, OVAID_SCH_JOB_STATE));

    ObjectId fax = job(SI_JOB_FAX_SEND, 1);
    ASSERT_EQ(SI_OK, SIForwardJob(kDesk, fax));
    ASSERT_EQ(fax, next(kDevice, 4));
    report(kDevice, fax, 0, SI_ERROR_RETRYABLE);
    ObjectId held = job(SI_JOB_FAX_SEND, 1);
    put32(held, OVAID_REQUIRED_ACTION, SI_ACTION_HOLD);
    ASSERT_EQ(SI_OK, SIForwardJob(kDesk, held));
    EXPECT_EQ(int64_t(SI_STATE_HELD), get32(held, OVAID_SCH_JOB_STATE));
    EXPECT_TRUE(log_entries().empty());
}

} // namespace
} // namespace jptest
