/*
 * Runs a real object store and scheduler under each test and lets the test act as their clients.
 * Jobs are built and inspected through the store's own calls, so a test sees what the scheduler
 * left behind and not only what it answers. The scheduler is driven through its exported calls: a
 * client registers, asks for a job and hands it back, and a report is two attributes written
 * before that hand-over. Helpers that open an object close it before they return, so no handle of
 * theirs is open while the scheduler works.
 */
#include "planner_fixture.h"

#include <algorithm>

namespace jptest {

namespace {

// One bit per pixel: 128 / 8 = 16 bytes a row, and 16 rows make 256 bytes a page.
constexpr uint32_t kWidth = 128, kHeight = 16;

// Uses EXPECT because ASSERT can not be used in a function that returns a value; after a failure
// the caller goes on with the handle as it is. Tests ask exists() about deleted ids through here,
// so a read open has to answer SM_OK for those too.
StoreHandle open_id(ObjectId id, uint8_t access) {
    StoreHandle h = nullptr;
    EXPECT_EQ(SM_OK, SM_OVObjOpenObject(nullptr, &h, SM_OPEN_BY_ID, 0, id, 0, access, 0));
    return h;
}

// Raw bilevel rows of a page: every byte is the seed.
std::vector<uint8_t> page_bits(uint8_t seed) {
    return std::vector<uint8_t>(kWidth / 8 * kHeight, seed);
}

} // namespace

// The store comes up before the scheduler, which reads its jobs from it. An ASSERT leaves at the
// first failure, and the two flags tell TearDown how far the start got.
void PlannerTest::SetUp() {
    ASSERT_EQ(EM_OK, EMInitialize());
    ASSERT_EQ(SM_OK, SM_OVObjInitialize(2));
    store_ = true;
    ASSERT_EQ(SI_OK, SIInitialize());
    planner_ = true;
}

// Goes in reverse order, so the scheduler still has its store while it stops. Google Test calls
// this even after a fatal failure in SetUp, hence the checks.
void PlannerTest::TearDown() {
    if (planner_) {
        EXPECT_EQ(SI_OK, SIShutdown());
    }
    if (store_) {
        EXPECT_EQ(SM_OK, SM_OVObjShutdown());
    }
    EMShutdown();
}

// Page i gets the seed 0x10 + i, so three pages hold 0x10, 0x11 and 0x12. Type 0 leaves the
// attribute out altogether instead of storing a zero.
ObjectId PlannerTest::job(uint32_t type, uint32_t pages) {
    std::vector<uint8_t> seeds;
    for (uint32_t i = 0; i < pages; ++i)
        seeds.push_back(uint8_t(0x10 + i));
    ObjectId id = document(seeds);
    if (type != 0)
        put32(id, OVAID_JOB_TYPE, type);
    return id;
}

// Makes a document in the out box with one page per seed and returns its id. The scheduler learns
// of it only when a test hands it over or restarts the scheduler.
ObjectId PlannerTest::document(const std::vector<uint8_t>& seeds) {
    StoreHandle h = nullptr;
    EXPECT_EQ(SM_OK, SM_OVObjOpenObject(nullptr, &h, SM_OPEN_NEW, OBJ_CLASS_DOCUMENT, 0, 0, 15, 0));
    ObjectId id = 0;
    EXPECT_EQ(SM_OK, SM_OVObjGetId(nullptr, h, &id));
    EXPECT_EQ(SM_OK, SM_OVObjSetParent(nullptr, h, OBJID_OUT_BOX));
    for (size_t i = 0; i < seeds.size(); ++i) {
        // The 24-byte page record: resolution codes, width, height, colour, bits.
        uint32_t f[6] = {2, 2, kWidth, kHeight, 1, 1};
        uint8_t rec[24];
        // Lays the six values out little-endian whatever the host's byte order: the width 128
        // fills bytes 8 to 11 as 0x80, 0, 0, 0.
        for (int k = 0; k < 24; ++k)
            rec[k] = uint8_t(f[k / 4] >> (8 * (k % 4)));
        // Page records are numbered from 1, so seed 0 belongs to page 1. The record goes in before
        // the bits of the same page.
        EXPECT_EQ(SM_OK, SM_OVObjWriteAttribute(nullptr, h, SM_ATTR_WRITE, OV_TYPE_STRUCT,
                                                OVAID_PAGE_RESOLUTION, uint32_t(i + 1), 24, rec));
        EXPECT_EQ(SM_OK, SM_OVObjSetDataContext(nullptr, h, 64, 0, 2));
        std::vector<uint8_t> bits = page_bits(seeds[i]);
        EXPECT_EQ(SM_OK, SM_OVObjWriteData(nullptr, h, uint16_t(bits.size()), bits.data()));
        EXPECT_EQ(SM_OK, SM_OVObjEndDataContext(nullptr, h));
    }
    EXPECT_EQ(SM_OK, SM_OVObjCloseObject(nullptr, h));
    // Nothing here writes the page count; the store keeps it as pages are added, and this checks
    // that it did.
    if (!seeds.empty()) {
        EXPECT_EQ(int64_t(seeds.size()), get32(id, OVAID_TOTAL_IMAGE_PAGES));
    }
    return id;
}

void PlannerTest::put32(ObjectId id, uint32_t attr, uint32_t value, uint32_t index) {
    put_raw(id, attr, OV_TYPE_DWORD, le32(value), index);
}

// The id must belong to an existing object, since opening a missing one for writing would create
// it.
void PlannerTest::put_raw(ObjectId id, uint32_t attr, uint8_t type,
                          const std::vector<uint8_t>& value, uint32_t index) {
    StoreHandle h = open_id(id, SM_RIGHT_WRITE);
    EXPECT_EQ(SM_OK, SM_OVObjWriteAttribute(nullptr, h, SM_ATTR_WRITE, type, attr, index,
                                            uint16_t(value.size()), value.data()));
    SM_OVObjCloseObject(nullptr, h);
}

// Returns -1 if the attribute is absent, of another type or not four bytes long. The wider result
// keeps that apart from stored values: 0xFFFFFFFF comes back as 4294967295.
int64_t PlannerTest::get32(ObjectId id, uint32_t attr, uint32_t index) {
    StoreHandle h = open_id(id, SM_RIGHT_READ);
    uint8_t b[4] = {};
    uint8_t type = 0;
    uint16_t len = 0;
    uint16_t r = SM_OVObjReadAttribute(nullptr, h, attr, index, 4, &type, &len, b);
    SM_OVObjCloseObject(nullptr, h);
    if (r != SM_OK || type != OV_TYPE_DWORD || len != 4)
        return -1;
    return int64_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 |
                   uint32_t(b[3]) << 24);
}

// Reads index 0 only, with room for 1024 bytes. A failed read gives an empty vector and leaves
// *type as the caller set it.
std::vector<uint8_t> PlannerTest::get_raw(ObjectId id, uint32_t attr, uint8_t* type) {
    StoreHandle h = open_id(id, SM_RIGHT_READ);
    std::vector<uint8_t> b(1024);
    uint8_t t = 0;
    uint16_t len = 0;
    uint16_t r = SM_OVObjReadAttribute(nullptr, h, attr, 0, uint16_t(b.size()), &t, &len, b.data());
    SM_OVObjCloseObject(nullptr, h);
    if (r != SM_OK)
        return {};
    if (type)
        *type = t;
    b.resize(len);
    return b;
}

// Judged by the parent: documents made here have the out box as theirs, while a missing object
// gives -1. An object with parent 0 would count as missing.
bool PlannerTest::exists(ObjectId id) {
    return get32(id, OVAID_PARENT_ID) > 0;
}

// Gives one number per page, in page order: the seed if all bytes of the page are equal, else -1,
// also for a page without data. Without a page count the loop does not run and the result is
// empty.
std::vector<int> PlannerTest::page_seeds(ObjectId id) {
    std::vector<int> out;
    int64_t pages = get32(id, OVAID_TOTAL_IMAGE_PAGES);
    StoreHandle h = open_id(id, SM_RIGHT_READ);
    for (int64_t p = 1; p <= pages; ++p) {
        std::vector<uint8_t> all;
        EXPECT_EQ(SM_OK, SM_OVObjSetDataContext(nullptr, h, 64, uint32_t(p), 1));
        // Reads until the store signals the end; the guard stops a page that never ends after 100
        // reads of up to 4096 bytes.
        for (int guard = 0; guard < 100; ++guard) {
            uint8_t buf[4096];
            uint16_t n = 0, end = 0;
            if (SM_OVObjReadData(nullptr, h, sizeof buf, buf, &n, &end) != SM_OK)
                break;
            all.insert(all.end(), buf, buf + n);
            if (end)
                break;
        }
        SM_OVObjEndDataContext(nullptr, h);
        bool uniform = !all.empty() &&
                       std::all_of(all.begin(), all.end(), [&](uint8_t b) { return b == all[0]; });
        out.push_back(uniform ? all[0] : -1);
    }
    SM_OVObjCloseObject(nullptr, h);
    return out;
}

// A failed ASSERT leaves only this helper; the test itself goes on unless it checks for fatal
// failures.
void PlannerTest::client(uint32_t session, uint32_t type, uint32_t address) {
    JobClientRecord rec{type, address};
    ASSERT_EQ(SI_OK, SIRegisterClient(session, &rec));
}

// Starts from a value that is neither 0 nor a real answer, so a call that leaves the id unset is
// noticed.
ObjectId PlannerTest::next(uint32_t session, uint32_t mask) {
    ObjectId id = 0xDEAD;
    EXPECT_EQ(SI_OK, SIGetNextJob(session, mask, &id));
    return id;
}

// Both attributes must be stored before the hand-over, because the scheduler takes the result from
// the job when SIForwardJob runs.
void PlannerTest::report(uint32_t session, ObjectId id, uint32_t status, uint32_t last_error) {
    put32(id, OVAID_JOB_STATUS, status);
    put32(id, OVAID_JOB_LAST_ERROR, last_error);
    EXPECT_EQ(SI_OK, SIForwardJob(session, id));
}

void PlannerTest::resource(uint32_t id, uint8_t type, const std::vector<uint8_t>& value) {
    put_raw(OBJID_ROOT, OvResourceAttr(id), type, value);
}

std::vector<ObjectId> PlannerTest::log_entries() {
    std::vector<ObjectId> out;
    StoreHandle h = open_id(OBJID_EVENT_LOG, SM_RIGHT_READ);
    uint32_t e = 0;
    EXPECT_EQ(SM_OK,
              SM_OVObjBeginEnum(nullptr, h, SM_ENUM_CHILDREN, OBJ_CLASS_LOG_ENTRY, 0, 0, 0, &e));
    uint16_t status = 0;
    // The buffer holds one id, so each read brings at most one. The last id may come together with
    // the end flag, or the flag may come alone with a count of 0; both end the loop without losing
    // an id. An empty read without the flag stops it too.
    for (int guard = 0; guard < 1000 && !(status & SM_ENUM_END); ++guard) {
        uint8_t buf[4];
        uint16_t count = 0;
        if (SM_OVObjReadEnum(nullptr, h, e, sizeof buf, &status, nullptr, &count, nullptr, buf) !=
            SM_OK)
            break;
        if (count == 1)
            out.push_back(uint32_t(buf[0]) | uint32_t(buf[1]) << 8 | uint32_t(buf[2]) << 16 |
                          uint32_t(buf[3]) << 24);
        else if (!(status & SM_ENUM_END))
            break;
    }
    SM_OVObjEndEnum(nullptr, h, e);
    SM_OVObjCloseObject(nullptr, h);
    return out;
}

} // namespace jptest
