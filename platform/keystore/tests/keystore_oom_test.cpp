// Out-of-memory at every C++ allocation a call makes: the call answers
// NoMemory (told apart from a store it could not read), nothing throws, and
// the store is left usable (no transaction left open, nothing half written).
#include "keystore/keystore.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <string>
#include <vector>

#include "failalloc.h"
#include "testsupport.h"

namespace {

namespace ks = orvl::keystore;
using ks::Part;
using ks::Status;
using ks::Value;

// Fails each allocation of `call` in turn: a failed run must answer NoMemory,
// leave the store usable and pass `check`; the last run must succeed.
// Returns the number of failed runs.
int fail_each(const std::function<Status()>& call, const std::function<void(long)>& check = {}) {
    Status s = Status::Ok;
    return orvltest::fail_each_allocation(
        [&] { s = call(); },
        [&](long n, bool failed) {
            if (!failed) {
                EXPECT_EQ(s, Status::Ok) << "with no allocation failing";
                return;
            }
            EXPECT_EQ(s, Status::NoMemory) << "allocation " << n;
            // A transaction left open would make this write fail or wait.
            EXPECT_EQ(ks::set_value(Part::User, "Probe", "n", Value::num(n)), Status::Ok)
                << "after allocation " << n;
            if (check)
                check(n);
        });
}

class KeyStoreOutOfMemory : public ::testing::Test {
protected:
    orvltest::ScopedInstance inst;
};

TEST_F(KeyStoreOutOfMemory, WritesAnswerNoMemoryAndWriteNothingHalf) {
    const Value v = Value::string(std::string(300, 'v'));
    EXPECT_GT(fail_each([&] { return ks::set_value(Part::User, "Software\\Deep\\Key", "Name", v); },
                        [](long n) {
                            EXPECT_EQ(ks::key_exists(Part::User, "Software"), Status::NotFound)
                                << "a failed write left its keys behind, allocation " << n;
                        }),
              0);
    Value got;
    ASSERT_EQ(ks::get_value(Part::User, "Software\\Deep\\Key", "Name", &got), Status::Ok);
    EXPECT_EQ(got.data, v.data);

    EXPECT_GT(fail_each([] { return ks::create_key(Part::Machine, "A\\B\\C\\D"); },
                        [](long n) {
                            EXPECT_EQ(ks::key_exists(Part::Machine, "A"), Status::NotFound)
                                << "allocation " << n;
                        }),
              0);
    std::vector<std::string> subkeys;
    ASSERT_EQ(ks::list_subkeys(Part::Machine, "A\\B\\C", &subkeys), Status::Ok);
    EXPECT_EQ(subkeys, std::vector<std::string>{"D"});
}

TEST_F(KeyStoreOutOfMemory, ReadsAndListsAnswerNoMemory) {
    for (const char* name : {"One", "Two", "Three"})
        ASSERT_EQ(ks::set_value(Part::User, "Software\\List", name, Value::string(name)),
                  Status::Ok);
    Value v;
    EXPECT_GT(fail_each([&] { return ks::get_value(Part::User, "Software\\List", "Two", &v); }), 0);
    EXPECT_EQ(v.data, "Two");

    std::vector<std::pair<std::string, Value>> values;
    EXPECT_GT(fail_each([&] { return ks::list_values(Part::User, "Software\\List", &values); }), 0);
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[2].first, "Two");

    std::vector<std::string> keys;
    EXPECT_GT(fail_each([&] { return ks::list_subkeys(Part::User, "Software", &keys); }), 0);
    EXPECT_EQ(keys, std::vector<std::string>{"List"});

    EXPECT_GT(fail_each([] { return ks::delete_value(Part::User, "Software\\List", "One"); }), 0);
    EXPECT_EQ(ks::get_value(Part::User, "Software\\List", "One", &v), Status::NotFound);
}

// SQLite's own allocations failing (under a heap limit just above what it
// holds) answer NoMemory too, and the part opens afterwards.
TEST_F(KeyStoreOutOfMemory, SqliteRunningOutAnswersNoMemory) {
    ASSERT_EQ(ks::set_value(Part::User, "Software\\Kept", "v", Value::num(1)), Status::Ok);
    // The machine part is not open yet: opening its file needs SQLite memory.
    const sqlite3_int64 limit = sqlite3_hard_heap_limit64(-1);
    sqlite3_hard_heap_limit64(sqlite3_memory_used() + 64);
    const Status s = ks::set_value(Part::Machine, "Software\\New", "v", Value::num(2));
    sqlite3_hard_heap_limit64(limit);
    EXPECT_EQ(s, Status::NoMemory);
    EXPECT_EQ(ks::key_exists(Part::Machine, "Software\\New"), Status::NotFound);
    EXPECT_EQ(ks::set_value(Part::Machine, "Software\\New", "v", Value::num(2)), Status::Ok);
    Value v;
    ASSERT_EQ(ks::get_value(Part::User, "Software\\Kept", "v", &v), Status::Ok);
    EXPECT_EQ(v.number, 1);
}

} // namespace
