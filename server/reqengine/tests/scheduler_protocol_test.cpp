// The scheduler through the object protocol: clients registered with
// attribute 100, jobs handed over by closing a signalled job, the next job
// of a device through OpenObject mode 3, retries on the scaled clock, the
// Event Log of fax jobs, and a copy-folder job reported by one poll.
#include "engine_fixture.h"

#include "jobplanner/jobplanner.h"
#include "osglue/sysclock.h"
#include "vaultkeep/vaultkeep.h"

#include <algorithm>
#include <set>
#include <string>
#include <utility>

namespace enginetest {
namespace {

// Client type the desk session registers with; that session hands jobs in, while the device
// session takes them.
constexpr uint32_t kDeskType = 2;
// Two different answers to a request for a job: kNoJob goes to a registered client when no waiting
// job fits its mask, kRefused to a session without a registration.
constexpr uint16_t kNoJob = 0x800C, kRefused = 0x800B;

// A job taken by a device: its handle on the device's session and its id.
struct Taken {
    uint32_t handle = 0;
    uint32_t id = 0;
    // Stays 0xFFFF when no reply came, so a lost connection is taken neither for success nor for
    // kNoJob.
    uint16_t status = 0xFFFF;
};

// Returns 0 for a lost reply, an error status or a reply too short to hold the id in bytes 16 to
// 19, so callers need only compare with the id they expect.
uint32_t get_id(Raw& r, uint32_t handle) {
    auto p = packet(12, 20);
    put32(p, 16, handle);
    Reply rep = r.call(p);
    return rep.ok && rep.status() == 0 && rep.bytes.size() >= 20 ? load_le32(rep.bytes, 16) : 0;
}

uint16_t set_parent(Raw& r, uint32_t handle, uint32_t parent) {
    auto p = packet(14, 24);
    put32(p, 16, handle);
    put32(p, 20, parent);
    Reply rep = r.call(p);
    return rep.ok ? rep.status() : 0xFFFF;
}

// Only marks the object; the close that follows hands the job over, so callers write their
// attributes first, then signal, then close.
uint16_t signal(Raw& r, uint32_t handle) {
    auto p = packet(7, 28);
    put32(p, 16, handle);
    put32(p, 20, 1);
    Reply rep = r.call(p);
    return rep.ok ? rep.status() : 0xFFFF;
}

// OpenObject mode 3 of class 3: the next job of the mask.
Taken take(Raw& r, uint32_t mask) {
    // The mask sits unaligned at bytes 22 to 25, right before the rights byte at 26, which carries
    // the same 15 the other opens pass.
    auto p = packet(3, 28);
    p[16] = 3;
    p[17] = OBJ_CLASS_DOCUMENT;
    put32(p, 22, mask);
    p[26] = 15;
    Reply rep = r.call(p);
    Taken t;
    if (!rep.ok)
        return t;
    t.status = rep.status();
    // The open reply carries only the handle. The id takes a second request on the same session,
    // and a failure there leaves a good status with id 0.
    if (t.status == 0 && rep.bytes.size() >= 20) {
        t.handle = load_le32(rep.bytes, 16);
        t.id = get_id(r, t.handle);
    }
    return t;
}

// The client reports the job back: status, last error, signal and close.
void report(Raw& r, const Taken& t, uint32_t status, uint32_t last_error) {
    // Status and error must be stored before the signal and close, since the close makes the
    // scheduler decide and ends the handle. Callers read the new job state as soon as this
    // returns, without waiting.
    EXPECT_EQ(0, r.write32(t.handle, OVAID_JOB_STATUS, 0, status));
    EXPECT_EQ(0, r.write32(t.handle, OVAID_JOB_LAST_ERROR, 0, last_error));
    EXPECT_EQ(0, signal(r, t.handle));
    EXPECT_EQ(0, r.close(t.handle));
}

// u32 of type 3 read in-process; -1 when absent or the object is gone.
int64_t stored32(uint32_t id, uint32_t attr) {
    // The result is 64 bits wide so that -1 cannot be mistaken for a stored value: 0xFFFFFFFF
    // comes back as 4294967295. Expected values are therefore cast to int64_t.
    StoreHandle h = nullptr;
    if (SM_OVObjOpenObject(nullptr, &h, SM_OPEN_BY_ID, 0, id, 0, SM_RIGHT_READ, 0) != SM_OK)
        return -1;
    uint8_t b[4] = {};
    uint8_t type = 0;
    uint16_t len = 0;
    const uint16_t rc = SM_OVObjReadAttribute(nullptr, h, attr, 0, 4, &type, &len, b);
    // Closed before the result is judged, so that a missing attribute or a wrong type leaves no
    // handle open.
    SM_OVObjCloseObject(nullptr, h);
    if (rc != SM_OK || type != OV_TYPE_DWORD || len != 4)
        return -1;
    return int64_t(load_le32(std::vector<uint8_t>(b, b + 4), 0));
}

void store_put(uint32_t id, uint32_t attr, uint8_t type, const std::vector<uint8_t>& v) {
    StoreHandle h = nullptr;
    // A failed ASSERT leaves only this helper; the calling test runs on with the attribute
    // unwritten.
    ASSERT_EQ(SM_OK, SM_OVObjOpenObject(nullptr, &h, SM_OPEN_BY_ID, 0, id, 0, SM_RIGHT_WRITE, 0));
    EXPECT_EQ(SM_OK, SM_OVObjWriteAttribute(nullptr, h, SM_ATTR_WRITE, type, attr, 0,
                                            uint16_t(v.size()), v.data()));
    SM_OVObjCloseObject(nullptr, h);
}

std::vector<uint8_t> le32(uint32_t v) {
    std::vector<uint8_t> b;
    // The vector starts empty and relies on put32 to grow it to the four bytes written.
    put32(b, 0, v);
    return b;
}

class SchedulerProtocolTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function. Without this check
        // the sessions would try to register with a server that may not be running.
        if (HasFatalFailure())
            return;
        registered(desk, kDeskType);
        registered(device, SI_CLIENT_DEVICE);
    }

    // Connects and registers the session; the registration object stays
    // open (its close unregisters).
    void registered(Raw& r, uint32_t type) {
        ASSERT_TRUE(r.connect(port));
        const uint32_t h = r.open(1, 1, 0, 3);
        ASSERT_NE(h, 0u);
        ASSERT_EQ(0, r.write32(h, OVAID_CLIENT_TYPE, 0, type));
    }

    // A document with `pages` one-bit pages made in the Out Box in-process,
    // then given its job type and handed to the scheduler by the desktop
    // session over the protocol.
    uint32_t filed(uint32_t type, uint32_t pages = 1) {
        // The document is built and closed in-process, then opened again by id in the desktop
        // session. Failures here are only recorded, and the id is returned regardless.
        StoreHandle h = nullptr;
        EXPECT_EQ(SM_OK,
                  SM_OVObjOpenObject(nullptr, &h, SM_OPEN_NEW, OBJ_CLASS_DOCUMENT, 0, 0, 15, 0));
        ObjectId id = 0;
        EXPECT_EQ(SM_OK, SM_OVObjGetId(nullptr, h, &id));
        EXPECT_EQ(SM_OK, SM_OVObjSetParent(nullptr, h, OBJID_OUT_BOX));
        for (uint32_t i = 0; i < pages; ++i) {
            // The page record: resolution codes, width, height, colour, bits.
            const uint32_t f[6] = {2, 2, 128, 16, 1, 1};
            std::vector<uint8_t> rec;
            for (int k = 0; k < 6; ++k)
                put32(rec, size_t(4 * k), f[k]);
            // Pages are numbered from 1, so page i is stored under index i + 1; the record is six
            // u32 fields, 24 bytes.
            EXPECT_EQ(SM_OK, SM_OVObjWriteAttribute(nullptr, h, SM_ATTR_WRITE, OV_TYPE_STRUCT,
                                                    OVAID_PAGE_RESOLUTION, i + 1, 24, rec.data()));
            EXPECT_EQ(SM_OK, SM_OVObjSetDataContext(nullptr, h, 64, 0, 2));
            // One bit a pixel: 128 / 8 = 16 bytes a row, times 16 rows, makes 256 bytes. The fill
            // byte differs from page to page, 0x10 and then 0x11.
            std::vector<uint8_t> bits(128 / 8 * 16, uint8_t(0x10 + i));
            EXPECT_EQ(SM_OK, SM_OVObjWriteData(nullptr, h, uint16_t(bits.size()), bits.data()));
            EXPECT_EQ(SM_OK, SM_OVObjEndDataContext(nullptr, h));
        }
        EXPECT_EQ(SM_OK, SM_OVObjCloseObject(nullptr, h));

        const uint32_t p = desk.open(2, OBJ_CLASS_DOCUMENT, id, 15);
        EXPECT_NE(p, 0u);
        // The type has to be in place before the signal and close, as it decides which mask bit
        // finds the job: 1 for print, 4 for fax.
        EXPECT_EQ(0, desk.write32(p, OVAID_JOB_TYPE, 0, type));
        EXPECT_EQ(0, signal(desk, p));
        EXPECT_EQ(0, desk.close(p));
        return id;
    }

    Raw desk, device;
};

TEST_F(SchedulerProtocolTest, MaskFourPicksTheFaxBehindAnOlderPrintJob) {
    const uint32_t print = filed(SI_JOB_PRINT);
    const uint32_t fax = filed(SI_JOB_FAX_SEND);
    EXPECT_EQ(int64_t(SI_FLAG_DEVICE | SI_STATE_READY), stored32(print, OVAID_SCH_JOB_STATE));
    EXPECT_EQ(int64_t(SI_FLAG_DEVICE | SI_STATE_READY), stored32(fax, OVAID_SCH_JOB_STATE));

    Taken t = take(device, 4);
    ASSERT_EQ(0, t.status);
    EXPECT_EQ(fax, t.id);
    EXPECT_EQ(int64_t(SI_FLAG_DEVICE | SI_STATE_TAKEN), stored32(fax, OVAID_SCH_JOB_STATE));
    // The print job is still waiting here, so this shows that the mask filters and that a taken
    // fax is not offered twice.
    EXPECT_EQ(kNoJob, take(device, 4).status);
    Taken p = take(device, 4 | 1);
    ASSERT_EQ(0, p.status);
    EXPECT_EQ(print, p.id);
    EXPECT_EQ(kNoJob, take(device, 0xFFFFFFFF).status);
    EXPECT_EQ(0, device.close(t.handle));
    EXPECT_EQ(0, device.close(p.handle));

    // A session that never registered is refused, not told "no job".
    Raw stranger;
    ASSERT_TRUE(stranger.connect(port));
    // Puts a job in the queue that a registered device would get, so the refusal cannot come from
    // an empty queue.
    filed(SI_JOB_PRINT);
    EXPECT_EQ(kRefused, take(stranger, 0xFFFFFFFF).status);
}

TEST_F(SchedulerProtocolTest, BothBitsTakeTheJobsInQueueOrder) {
    // A braced list is evaluated from left to right, so the order of the ids is the order of
    // filing.
    const std::vector<uint32_t> want = {filed(SI_JOB_PRINT), filed(SI_JOB_FAX_SEND),
                                        filed(SI_JOB_PRINT), filed(SI_JOB_FAX_SEND)};
    std::vector<uint32_t> got;
    for (size_t i = 0; i < want.size(); ++i) {
        Taken t = take(device, 4 | 1);
        ASSERT_EQ(0, t.status) << i;
        got.push_back(t.id);
        // Closed without a signal, so nothing is reported; the job still does not return to the
        // queue, as the next take yields the following one and the last take finds none.
        EXPECT_EQ(0, device.close(t.handle));
    }
    EXPECT_EQ(want, got);
    EXPECT_EQ(kNoJob, take(device, 4 | 1).status);
}

TEST_F(SchedulerProtocolTest, CopyFolderIsReportedByExactlyOnePoll) {
    // The folders are made over the protocol; the source stays open, its
    // handle names it in the request.
    auto folder = [&](const std::string& name, bool keep_open) -> std::pair<uint32_t, uint32_t> {
        const uint32_t h = desk.open(1, OBJ_CLASS_FOLDER, 0, 15);
        EXPECT_NE(h, 0u);
        std::vector<uint8_t> v(name.begin(), name.end());
        // The string is stored with its terminating zero, so "Projects" is written as nine bytes.
        v.push_back(0);
        EXPECT_EQ(0, desk.write(h, OVAID_GIVEN_NAME, 0, OV_TYPE_STRING, v));
        EXPECT_EQ(0, desk.write32(h, OVAID_FOLDER_TYPE, 0, 0));
        EXPECT_EQ(0, set_parent(desk, h, OBJID_USER_MAIN));
        const uint32_t id = get_id(desk, h);
        if (!keep_open) {
            EXPECT_EQ(0, desk.close(h));
            return {0, id};
        }
        return {h, id};
    };
    const auto [source, source_id] = folder("Projects", true);
    const auto [unused, dest] = folder("Archive", false);
    ASSERT_NE(source, 0u);
    ASSERT_NE(dest, 0u);

    auto start = packet(34, 28);
    // The source is named by its open handle, the destination by its id, which is why only the
    // source folder is kept open.
    put32(start, 16, source);
    put32(start, 20, 0);
    put32(start, 24, dest);
    Reply r = desk.call(start);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(0, r.status());

    const uint64_t until = orvl::osglue::clock::now_ms() + 60000;
    for (;;) {
        r = desk.call(packet(35, 16));
        ASSERT_TRUE(r.ok);
        ASSERT_EQ(0, r.status());
        // A 16-byte header, the u16 state at 16 and the u32 id of the copy at 18 make 22 bytes.
        ASSERT_EQ(22u, r.bytes.size());
        const uint16_t st = load_le16(r.bytes, 16);
        // Both values end the wait, but only 3 passes the check after the loop; a copy that ends
        // with 4 thus fails at once instead of running into the time limit.
        if (st == 3 || st == 4)
            break;
        ASSERT_LT(orvl::osglue::clock::now_ms(), until) << "the copy did not finish";
        orvl::osglue::clock::sleep_ms(5);
    }
    ASSERT_EQ(3, load_le16(r.bytes, 16));
    // Must come from this same reply, because the next poll no longer carries the id.
    const uint32_t copy = load_le32(r.bytes, 18);
    ASSERT_NE(0u, copy);
    EXPECT_NE(source_id, copy);
    EXPECT_EQ(int64_t(dest), stored32(copy, OVAID_PARENT_ID));

    // The result was reported; the next poll finds the slot empty.
    r = desk.call(packet(35, 16));
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(0, r.status());
    ASSERT_EQ(22u, r.bytes.size());
    EXPECT_EQ(0, load_le16(r.bytes, 16));
    EXPECT_EQ(0u, load_le32(r.bytes, 18));
    EXPECT_EQ(0, desk.close(source));
}

TEST_F(SchedulerProtocolTest, ARetryIsOfferedAgainAfterTheIntervalThenFails) {
    orvl::osglue::clock::ScopedScale fast(100); // one minute takes 0.6 s
    // Two retries, one minute apart, set on the root object before the job is filed.
    store_put(OBJID_ROOT, OvResourceAttr(SI_RSC_MAX_RETRIES), OV_TYPE_DWORD, le32(2));
    store_put(OBJID_ROOT, OvResourceAttr(SI_RSC_RETRY_INTERVAL), OV_TYPE_DWORD, le32(1));
    const uint32_t id = filed(SI_JOB_FAX_SEND);
    Taken t = take(device, 4);
    ASSERT_EQ(id, t.id);
    for (uint32_t attempt = 1; attempt <= 2; ++attempt) {
        // Read before the report, so the measured wait includes the scheduler's whole interval.
        // Read afterwards, a punctual retry could seem to come too early.
        const uint64_t failed_at = orvl::osglue::clock::now_ms();
        report(device, t, 0, SI_ERROR_RETRYABLE | 0x23);
        EXPECT_EQ(int64_t(attempt), stored32(id, OVAID_SCH_JOB_RETRY_COUNT));
        EXPECT_EQ(int64_t(SI_FLAG_RETRY | SI_FLAG_DEVICE | SI_STATE_TIMED),
                  stored32(id, OVAID_SCH_JOB_STATE));
        // Asked again and again until it comes: never before the minute.
        const uint64_t limit = failed_at + 30 * 60 * 1000;
        for (;;) {
            t = take(device, 4);
            // Any other status leaves the loop too, and the assertion below it then names the
            // attempt that failed.
            if (t.status != kNoJob)
                break;
            ASSERT_LT(orvl::osglue::clock::now_ms(), limit) << "attempt " << attempt;
            orvl::osglue::clock::sleep_ms(500);
        }
        ASSERT_EQ(0, t.status) << "attempt " << attempt;
        ASSERT_EQ(id, t.id);
        EXPECT_GE(orvl::osglue::clock::now_ms() - failed_at, 60000u) << "attempt " << attempt;
        EXPECT_EQ(int64_t(SI_FLAG_RETRY | SI_FLAG_DEVICE | SI_STATE_TAKEN),
                  stored32(id, OVAID_SCH_JOB_STATE));
    }
    // The third failure finds both retries used up: the count stays at 2 and the job ends without
    // the retry or device flag.
    report(device, t, 0, SI_ERROR_RETRYABLE | 0x23);
    EXPECT_EQ(int64_t(SI_STATE_NO_RESULT), stored32(id, OVAID_SCH_JOB_STATE));
    EXPECT_EQ(2, stored32(id, OVAID_SCH_JOB_RETRY_COUNT));
    // Twice the retry interval, so a retry planned by mistake would be due by the next take.
    orvl::osglue::clock::sleep_ms(2 * 60 * 1000);
    EXPECT_EQ(kNoJob, take(device, 0xFFFFFFFF).status);
}

// Children of class 13 of the Event Log, read in-process.
std::vector<uint32_t> log_entries() {
    std::vector<uint32_t> out;
    StoreHandle h = nullptr;
    EXPECT_EQ(SM_OK, SM_OVObjOpenObject(nullptr, &h, SM_OPEN_BY_ID, 0, OBJID_EVENT_LOG, 0,
                                        SM_RIGHT_READ, 0));
    uint32_t e = 0;
    EXPECT_EQ(SM_OK,
              SM_OVObjBeginEnum(nullptr, h, SM_ENUM_CHILDREN, OBJ_CLASS_LOG_ENTRY, 0, 0, 0, &e));
    uint16_t status = 0;
    // The guard bounds the loop at 1000 reads in case the end flag never comes; errors break out
    // rather than return, so the enumeration and the handle are still closed.
    for (int guard = 0; guard < 1000 && !(status & SM_ENUM_END); ++guard) {
        uint8_t buf[4];
        uint16_t count = 0;
        if (SM_OVObjReadEnum(nullptr, h, e, sizeof buf, &status, nullptr, &count, nullptr, buf) !=
            SM_OK)
            break;
        // The buffer holds one id per read. The count is looked at before the end flag, so an
        // entry delivered together with that flag is kept.
        if (count == 1)
            out.push_back(load_le32(std::vector<uint8_t>(buf, buf + 4), 0));
        else if (!(status & SM_ENUM_END))
            break;
    }
    SM_OVObjEndEnum(nullptr, h, e);
    SM_OVObjCloseObject(nullptr, h);
    return out;
}

TEST_F(SchedulerProtocolTest, FaxJobsThatEndAreLoggedWithTheirState) {
    Raw router;
    registered(router, SI_CLIENT_ROUTER);
    const uint32_t done = filed(SI_JOB_FAX_SEND);
    const uint32_t failed = filed(SI_JOB_FAX_SEND);
    const uint32_t kept = filed(SI_JOB_FAX_SEND);
    const uint32_t print = filed(SI_JOB_PRINT);

    Taken t = take(device, 4);
    ASSERT_EQ(done, t.id);
    EXPECT_TRUE(log_entries().empty()); // taken is not logged
    report(device, t, 1, 0);            // sent: on to the router
    EXPECT_TRUE(log_entries().empty());
    Taken r = take(router, 4);
    ASSERT_EQ(done, r.id);
    // The router writes neither status nor error; signal and close alone bring the job to its done
    // state.
    EXPECT_EQ(0, signal(router, r.handle));
    EXPECT_EQ(0, router.close(r.handle));
    EXPECT_EQ(int64_t(SI_STATE_DONE), stored32(done, OVAID_SCH_JOB_STATE));

    t = take(device, 4);
    ASSERT_EQ(failed, t.id);
    // An error without the retryable flag ends the job at once, so the next take already yields
    // the following fax.
    report(device, t, 0, 0x21);
    t = take(device, 4);
    ASSERT_EQ(kept, t.id);
    report(device, t, 0, SI_ERROR_KEEP);
    t = take(device, 1);
    ASSERT_EQ(print, t.id);
    report(device, t, 0, SI_ERROR_KEEP); // a print job is never logged

    // Pairs of job id and final state, compared as a whole set: the order of entries does not
    // matter, while an entry for the print job or a missing attribute, read as -1, fails the test.
    std::set<std::pair<int64_t, int64_t>> got;
    for (uint32_t e : log_entries()) {
        EXPECT_EQ(int64_t(SI_JOB_FAX_SEND), stored32(e, OVAID_JOB_TYPE));
        got.insert({stored32(e, OVAID_JOB_ID), stored32(e, OVAID_SCH_JOB_STATE)});
    }
    const std::set<std::pair<int64_t, int64_t>> want = {
        {done, SI_STATE_DONE}, {failed, SI_STATE_NO_RESULT}, {kept, SI_STATE_KEPT}};
    EXPECT_EQ(want, got);
}

} // namespace
} // namespace enginetest
