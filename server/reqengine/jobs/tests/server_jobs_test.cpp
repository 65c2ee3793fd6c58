// Server jobs through their requests: start, poll reported once, the busy
// rule, jobs whose objects were closed, and a session that ends.
#include "job_objects.h"
#include "links_fixture.h"

#include "reqengine/jobs/serverjobs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace rj = orvl::reqengine::jobs;

namespace {

// Sends server job requests as packets and checks both the replies and the resulting store tree. A
// test starts a job with one opcode and polls with its partner (34 with 35, 36 with 37, 39 with
// 40, 25 with 32) until the job is done or failed. Jobs reach the store through objects_, whose
// gate stops a job at a known point so that a test can act while it runs. Where the session has
// ended, no poll can report the job, and the tree itself is watched instead.
constexpr uint32_t kSession = 7;

// Builds a 16-byte header followed by little-endian 32-bit words, so six words make 40 bytes. Only
// the low byte of the opcode is stored, so opcodes must stay below 256.
std::vector<uint8_t> packet(uint16_t opcode, std::vector<uint32_t> words) {
    std::vector<uint8_t> p(16 + 4 * words.size(), 0);
    p[2] = 0x50;
    p[3] = 0x43;
    p[14] = uint8_t(opcode);
    for (size_t i = 0; i < words.size(); ++i)
        for (int b = 0; b < 4; ++b)
            p[16 + 4 * i + b] = uint8_t(words[i] >> (8 * b));
    return p;
}

uint16_t u16at(const std::vector<uint8_t>& r, size_t at) {
    return uint16_t(r[at] | (r[at + 1] << 8));
}
uint32_t u32at(const std::vector<uint8_t>& r, size_t at) {
    // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    return uint32_t(r[at]) | (uint32_t(r[at + 1]) << 8) | (uint32_t(r[at + 2]) << 16) |
           (uint32_t(r[at + 3]) << 24);
}

class ServerJobsTest : public vktest::TreeTest {
protected:
    void SetUp() override {
        TreeTest::SetUp();
        ASSERT_EQ(0, rj::ServerJobsInitialize(objects_.access()));
    }
    void TearDown() override {
        // A failed assertion can leave a job held at the gate, where it could not finish, so the
        // gate opens before the shutdown.
        objects_.open_gate();
        EXPECT_EQ(0, rj::ServerJobsShutdown());
        // The store objects are closed once the jobs are shut down and before the tree they belong
        // to is torn down.
        objects_.close_all();
        TreeTest::TearDown();
    }

    uint32_t handle(ObjectId id, uint8_t access = 15, uint32_t session = kSession) {
        // The object stays open until objects_ closes it, at the latest in TearDown.
        return objects_.add(session, open_id(id, access));
    }

    uint16_t request(uint16_t opcode, std::vector<uint32_t> words, std::vector<uint8_t>* reply,
                     uint32_t session = kSession) {
        return rj::HandleServerJobRequest(session, packet(opcode, std::move(words)), reply);
    }

    // Polls with `opcode` until the job has finished (status 3 or 4); the
    // reply of that poll.
    std::vector<uint8_t> poll_until_done(uint16_t opcode, size_t status_at) {
        std::vector<uint8_t> r;
        for (int i = 0; i < 12000; ++i) { // up to a minute
            EXPECT_EQ(0, request(opcode, {}, &r));
            // The offset depends on the reply: opcode 40 has the document id at 16 and the status
            // at 20, while 35 has the status at 16 and the id at 18.
            const uint16_t st = u16at(r, status_at);
            // This reply must be kept, because the poll that reports the end also empties the slot
            // and a further poll would read 0.
            if (st == rj::JOB_DONE || st == rj::JOB_FAILED)
                return r;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ADD_FAILURE() << "job did not finish";
        return r;
    }

    jobstest::JobObjects objects_;
};

TEST_F(ServerJobsTest, CopyFolderIsReportedByExactlyOnePoll) {
    ObjectId a = folder("Projects", OBJID_USER_MAIN);
    ObjectId dest = folder("Archive", OBJID_USER_MAIN);
    document("Plan", a, 1);
    std::vector<uint8_t> r;
    ASSERT_EQ(0, request(34, {handle(a), 0, dest}, &r));
    EXPECT_EQ(16u, r.size());
    r = poll_until_done(35, 16);
    ASSERT_EQ(22u, r.size());
    ASSERT_EQ(rj::JOB_DONE, u16at(r, 16));
    const ObjectId copy = u32at(r, 18);
    ASSERT_NE(0u, copy);
    EXPECT_EQ("Projects", name_of(copy));
    EXPECT_EQ(int64_t(dest), get32(copy, OVAID_PARENT_ID, 0));
    ASSERT_EQ(1u, children(copy, OBJ_CLASS_DOCUMENT).size());
    EXPECT_EQ(1, pages_of(children(copy, OBJ_CLASS_DOCUMENT)[0]));
    // The next poll finds the slot empty again.
    ASSERT_EQ(0, request(35, {}, &r));
    EXPECT_EQ(0, u16at(r, 16));
    EXPECT_EQ(0u, u32at(r, 18));
}

TEST_F(ServerJobsTest, FolderJobsShareOneSlotAndRefuseAStartWhileBusy) {
    ObjectId a = folder("Old", OBJID_USER_MAIN);
    document("Letter", a, 1);
    ObjectId keep = folder("Keep", OBJID_USER_MAIN);
    ObjectId doc = document("Other", keep);
    const uint32_t h = handle(a);
    std::vector<uint8_t> r;
    // Closed before the start, so the job cannot finish before the busy checks below.
    objects_.close_gate();
    ASSERT_EQ(0, request(36, {h}, &r));
    // Queued (1) or held at the gate while running (2): both refuse.
    ASSERT_TRUE(objects_.wait_for_job_at_gate());
    EXPECT_EQ(0x8016, request(34, {h, 0, OBJID_USER_MAIN}, &r));
    EXPECT_EQ(0x8016, request(36, {h}, &r));
    // A poll of a running job leaves the slot as it is, so the later poll can still report the
    // end.
    ASSERT_EQ(0, request(37, {}, &r));
    ASSERT_EQ(18u, r.size());
    EXPECT_EQ(rj::JOB_RUNNING, u16at(r, 16));
    // Another kind of the same session is not held up by the slot.
    EXPECT_EQ(0, request(39, {handle(doc), 0, keep, 0}, &r));
    objects_.open_gate();
    r = poll_until_done(37, 16);
    EXPECT_EQ(rj::JOB_DONE, u16at(r, 16));
    // The folder was created under OBJID_USER_MAIN; once deleted, its parent id reads as -1.
    EXPECT_EQ(-1, get32(a, OVAID_PARENT_ID, 0));
    r = poll_until_done(40, 20);
    EXPECT_EQ(rj::JOB_DONE, u16at(r, 20));
}

TEST_F(ServerJobsTest, CopyDocumentAndCopyDataReplies) {
    ObjectId a = folder("In", OBJID_USER_MAIN);
    ObjectId b = folder("Out", OBJID_USER_MAIN);
    ObjectId src = document("Fax", a, 2);
    std::vector<uint8_t> r;
    ASSERT_EQ(0, request(39, {handle(src), 0, b, SM_COPY_PAGES_AND_ATTRIBUTES}, &r));
    r = poll_until_done(40, 20);
    ASSERT_EQ(22u, r.size());
    EXPECT_EQ(rj::JOB_DONE, u16at(r, 20));
    const ObjectId copy = u32at(r, 16);
    EXPECT_EQ(int64_t(b), get32(copy, OVAID_PARENT_ID, 0));
    EXPECT_EQ(2, pages_of(copy));

    // Copy data: both pages of the source to the front of a one-page document.
    ObjectId dst = document("Merged", b, 1);
    ASSERT_EQ(0, request(25, {handle(src), 0, 1, 2, handle(dst), 1}, &r));
    r = poll_until_done(32, 16);
    ASSERT_EQ(18u, r.size());
    EXPECT_EQ(rj::JOB_DONE, u16at(r, 16));
    objects_.close_all();
    // One page of its own and two copied make three.
    EXPECT_EQ(3, pages_of(dst));
}

TEST_F(ServerJobsTest, BadRequestsAndHandles) {
    ObjectId a = folder("A", OBJID_USER_MAIN);
    const uint32_t mine = handle(a);
    // The number exists in the table but belongs to session 99, so requests from session 7 must be
    // refused as if it did not.
    const uint32_t theirs = handle(a, 1, 99);
    std::vector<uint8_t> r;
    struct Case {
        uint16_t opcode;
        std::vector<uint32_t> words;
        uint16_t status;
    } cases[] = {
        {25, {mine, 0, 1, 1, mine}, 0x8008},        // 36 bytes: too short
        {34, {mine, 0}, 0x8008},                    // 24 bytes
        {39, {mine, 0, 0}, 0x8008},                 // 28 bytes
        {36, {}, 0x8008},                           // 16 bytes
        {34, {12345, 0, OBJID_USER_MAIN}, 0x8007},  // no such handle
        {34, {theirs, 0, OBJID_USER_MAIN}, 0x8007}, // another session's handle
        {25, {mine, 0, 1, 1, 4242, 1}, 0x8007},     // destination not live
        {39, {theirs, 0, a, 0}, 0x8007},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.status, request(c.opcode, c.words, &r)) << c.opcode;
        // A refusal carries the 16-byte header and nothing after it.
        EXPECT_EQ(16u, r.size());
    }
    // Polls of 16 bytes are accepted; with nothing started the slot is 0.
    for (uint16_t op : {32, 35, 37, 40}) {
        ASSERT_EQ(0, request(op, {}, &r)) << op;
        // The 16-byte header and a 16-bit status make 18; the copies that report a new object add
        // its 32-bit id, which makes 22.
        EXPECT_EQ(op == 32 || op == 37 ? 18u : 22u, r.size());
    }
}

TEST_F(ServerJobsTest, AJobWhoseObjectWasClosedBeforeItRanFails) {
    ObjectId a = folder("Gone", OBJID_USER_MAIN);
    const uint32_t h = handle(a);
    std::vector<uint8_t> r;
    objects_.close_gate();
    ASSERT_EQ(0, request(34, {h, 0, OBJID_USER_MAIN}, &r));
    ASSERT_TRUE(objects_.wait_for_job_at_gate());
    // The held job has not yet taken op_mu_, so this close does not block. Once the gate opens,
    // the job's lookup misses the handle and its store operation is not run.
    objects_.close(h);
    objects_.open_gate();
    r = poll_until_done(35, 16);
    EXPECT_EQ(rj::JOB_FAILED, u16at(r, 16));
    EXPECT_EQ(0u, u32at(r, 18));
    // The store operation failing (a folder copied into itself) fails too.
    ObjectId b = folder("Self", OBJID_USER_MAIN);
    ASSERT_EQ(0, request(34, {handle(b), 0, 0xFFFFFFF0u}, &r));
    r = poll_until_done(35, 16);
    EXPECT_EQ(rj::JOB_FAILED, u16at(r, 16));
}

TEST_F(ServerJobsTest, AnEndedSessionLeavesItsRunningJobUnrecorded) {
    ObjectId a = folder("Src", OBJID_USER_MAIN);
    std::vector<uint8_t> r;
    objects_.close_gate();
    ASSERT_EQ(0, request(34, {handle(a), 0, OBJID_USER_MAIN}, &r));
    ASSERT_TRUE(objects_.wait_for_job_at_gate());
    // Forgets the session's job slots but leaves the handles in objects_, so the held job still
    // finds its folder and makes the copy.
    rj::SessionEnded(kSession);
    objects_.open_gate();
    // The copy is made; the ended session's slot is not filled again.
    for (int i = 0; i < 12000 && children(OBJID_USER_MAIN, OBJ_CLASS_FOLDER).size() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The source and its copy both lie directly under OBJID_USER_MAIN.
    EXPECT_EQ(2u, children(OBJID_USER_MAIN, OBJ_CLASS_FOLDER).size());
    // The copy can show in the tree before the job has finished its own work, so the slot is read
    // only after this shutdown. The second initialize also gives TearDown's shutdown its partner.
    ASSERT_EQ(0, rj::ServerJobsShutdown()); // the job has ended
    ASSERT_EQ(0, rj::ServerJobsInitialize(objects_.access()));
    ASSERT_EQ(0, request(35, {}, &r));
    EXPECT_EQ(0, u16at(r, 16));
}

} // namespace
