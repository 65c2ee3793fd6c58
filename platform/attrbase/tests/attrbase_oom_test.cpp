// Out of memory at each C++ allocation of a database call: the call answers
// ODB_NO_MEMORY, changes nothing, and the next calls on the thread's
// connection get their own answers (no statement is left part way).
#include "attrbase/attrbase.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "failalloc.h"
#include "testsupport.h"

namespace {

// Drives database calls through a harness that fails one allocation at a time until a run
// succeeds, checking the state after each failed run. The fixture fills a new database with a
// large object and a small one. The calls under test mostly work on the large object, while the
// checks query the small one, so rows left over from an interrupted query would show up as wrong
// matches. Each test supplies a step that restores the starting state, the call itself and a check
// for failed runs; the effects of the last, successful run are then verified.
constexpr uint32_t kBig = 0x03000001;   // many values
constexpr uint32_t kSmall = 0x03000002; // two values
constexpr uint32_t kList = 21;          // the children list attribute
constexpr uint32_t kName = 1014;        // the name attribute

// The defaulted comparison lets a whole vector of matches be checked at once, order included.
struct Named {
    uint32_t object;
    std::string value;
    bool operator==(const Named&) const = default;
};

// Visitor that copies each match, taking exactly length bytes because names are stored without a
// terminator. It allocates, so it serves only in the checks; count_into stands in for it inside a
// measured call.
int collect(void* context, uint32_t object, uint8_t, const void* value, uint16_t length) {
    static_cast<std::vector<Named>*>(context)->push_back(
        {object, std::string(static_cast<const char*>(value), length)});
    return 0;
}

class AttrbaseOutOfMemory : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = dir_.file("Db");
        ASSERT_EQ(0, mkdir(folder_.c_str(), 0700));
        ASSERT_EQ(ODB_OK, OdbInitialize(&db_));
        ASSERT_EQ(ODB_OK, OdbOpen(db_, folder_.c_str(), ODB_OPEN_CREATE));
        ASSERT_EQ(ODB_OK, OdbBeginBatch(db_));
        // At 41 characters this exceeds the usual in-object buffer of std::string, so any string
        // copy of it needs an allocation that can be made to fail.
        const std::string name = "a name long enough to be kept on the heap";
        // The child's number is the index within the list attribute and also the object that
        // carries the name, so a search of the list can lead on to the names.
        for (uint32_t i = 0; i < 300; ++i) {
            const uint32_t child = 0x04000000 + i;
            ASSERT_EQ(ODB_OK, OdbWrite(db_, kBig, kList, child, 3, 4, &i));
            ASSERT_EQ(ODB_OK,
                      OdbWrite(db_, child, kName, 0, 4, uint16_t(name.size()), name.data()));
        }
        const uint32_t only = 0x05000000;
        ASSERT_EQ(ODB_OK, OdbWrite(db_, kSmall, kList, only, 3, 4, &only));
        ASSERT_EQ(ODB_OK, OdbWrite(db_, kSmall, kList + 1, 0, 3, 4, &only));
        ASSERT_EQ(ODB_OK, OdbWrite(db_, only, kName, 0, 4, 4, "Only"));
        ASSERT_EQ(ODB_OK, OdbEndBatch(db_, 1));
    }
    void TearDown() override {
        OdbClose(db_);
        OdbShutdown(db_);
    }

    // The small object's search, as a caller that comes next would see it.
    std::vector<std::pair<uint32_t, uint32_t>> small_matches() {
        OdbSearchHandle s = 0;
        std::vector<std::pair<uint32_t, uint32_t>> out;
        EXPECT_EQ(ODB_OK, OdbBeginSearch(db_, kSmall, 0, 0, ODB_COND_ALL_VALUES, &s));
        uint32_t first = 0, attribute = 0, index = 0;
        // Any answer other than ODB_OK ends the loop, so a read error shows up as missing pairs in
        // the caller's comparison.
        while (OdbReadSearchResult(db_, s, &first, &attribute, &index, nullptr, nullptr, nullptr,
                                   nullptr) == ODB_OK)
            out.push_back({attribute, index});
        EXPECT_EQ(ODB_OK, OdbEndSearch(db_, s));
        return out;
    }

    // Fails each allocation of `call` in turn: a failed run answers
    // ODB_NO_MEMORY and passes `after`; the last answers `ok`.
    void expect_no_memory(const std::function<void()>& prepare,
                          const std::function<uint16_t()>& call,
                          const std::function<void(long)>& after, uint16_t ok = ODB_OK) {
        const int failed =
            orvltest::fail_each_allocation_of(prepare, call, [&](long n, uint16_t r, bool failed) {
                if (!failed) {
                    EXPECT_EQ(r, ok) << "with no allocation failing";
                    return;
                }
                EXPECT_EQ(r, ODB_NO_MEMORY) << "allocation " << n;
                after(n);
            });
        // Without this, a call in which no allocation was ever made to fail would pass with its
        // failure checks never run.
        EXPECT_GT(failed, 0);
    }

    orvltest::TempDir dir_;
    std::string folder_;
    OdbHandle db_ = nullptr;
};

TEST_F(AttrbaseOutOfMemory, SearchLeavesNoCursorBehind) {
    const std::vector<std::pair<uint32_t, uint32_t>> want = {{kList, 0x05000000}, {kList + 1, 0}};
    OdbSearchHandle s = 0;
    // Resetting the handle before each run makes the zero check meaningful: a nonzero value could
    // only come from the failed call.
    expect_no_memory([&] { s = 0; },
                     [&] { return OdbBeginSearch(db_, kBig, kList, 0, ODB_COND_ALL_INDEXES, &s); },
                     [&](long n) {
                         EXPECT_EQ(s, 0u) << "allocation " << n;
                         EXPECT_EQ(small_matches(), want) << "allocation " << n;
                     });
    uint32_t count = 0;
    // The last run succeeded and left its search open, so s is still valid here; it must give all
    // 300 children and then be ended.
    while (OdbReadSearchResult(db_, s, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr) == ODB_OK)
        ++count;
    EXPECT_EQ(count, 300u);
    EXPECT_EQ(ODB_OK, OdbEndSearch(db_, s));
}

// Takes the objects into room made beforehand: the visitor's own
// allocations are not the call's.
int count_into(void* context, uint32_t object, uint8_t, const void*, uint16_t) {
    auto* seen = static_cast<std::vector<uint32_t>*>(context);
    // Pushing only while there is spare capacity rules out a reallocation, which would otherwise
    // count as one of the call's own allocations.
    if (seen->size() < seen->capacity())
        seen->push_back(object);
    return 0;
}

TEST_F(AttrbaseOutOfMemory, NamedChildrenLeaveNoCursorBehind) {
    std::vector<uint32_t> got;
    expect_no_memory(
        [&] {
            got.clear();
            // Room for 400 exceeds the 300 expected matches, so surplus visits would show in the
            // final count instead of being cut off at 300.
            got.reserve(400);
        },
        [&] { return OdbFindNamedChildren(db_, kBig, kList, kName, "a n", 3, count_into, &got); },
        [&](long n) {
            // A failed run must not have reported even one child, so a caller never sees a partial
            // list.
            EXPECT_TRUE(got.empty()) << "allocation " << n;
            std::vector<Named> other;
            EXPECT_EQ(ODB_OK,
                      OdbFindNamedChildren(db_, kSmall, kList, kName, "On", 2, collect, &other));
            EXPECT_EQ(other, (std::vector<Named>{{0x05000000, "Only"}})) << "allocation " << n;
        });
    EXPECT_EQ(got.size(), 300u);
}

// A thread's first call on a newly opened database makes its connection.
TEST_F(AttrbaseOutOfMemory, AWriteThatCannotHaveItsConnectionWritesNothing) {
    const uint32_t v = 77;
    expect_no_memory(
        [&] {
            // Reopening before every run is needed because the read in the check below makes a
            // connection too, and the next write would then find one ready.
            OdbClose(db_);
            ASSERT_EQ(ODB_OK, OdbOpen(db_, folder_.c_str(), ODB_OPEN_EXISTING));
        },
        [&] { return OdbWrite(db_, kSmall, 99, 0, 3, 4, &v); },
        [&](long n) {
            uint8_t type = 0;
            uint16_t length = 0;
            uint32_t got = 0;
            // SetUp never writes attribute 99, so finding it here would mean a failed write had
            // stored its value.
            EXPECT_EQ(ODB_NOT_FOUND, OdbRead(db_, kSmall, 99, 0, 4, &type, &length, &got))
                << "allocation " << n;
        });
    uint8_t type = 0;
    uint16_t length = 0;
    uint32_t got = 0;
    EXPECT_EQ(ODB_OK, OdbRead(db_, kSmall, 99, 0, 4, &type, &length, &got));
    EXPECT_EQ(got, v);
}

TEST_F(AttrbaseOutOfMemory, OpenAndInitializeAnswerNoMemory) {
    expect_no_memory(
        [&] { OdbClose(db_); }, [&] { return OdbOpen(db_, folder_.c_str(), ODB_OPEN_EXISTING); },
        [&](long n) { EXPECT_EQ(ODB_NOT_OPEN, OdbHasValues(db_, kSmall)) << "allocation " << n; });
    // The last run left the database open, and both values of the small object must still be there
    // after all the failed opens.
    EXPECT_EQ(small_matches().size(), 2u);

    OdbHandle other = nullptr;
    expect_no_memory([&] { other = nullptr; }, [&] { return OdbInitialize(&other); },
                     [&](long n) { EXPECT_EQ(other, nullptr) << "allocation " << n; });
    ASSERT_NE(other, nullptr);
    // Only the successful run yields a handle, and TearDown knows only db_, so this one is shut
    // down here.
    EXPECT_EQ(ODB_OK, OdbShutdown(other));
}

} // namespace
