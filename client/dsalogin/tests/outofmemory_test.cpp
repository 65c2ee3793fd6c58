// Out of memory at each C++ allocation of the login helpers' calls, against
// the document server in a process of its own: a call whose allocation failed
// throws nothing, leaks nothing (the ASan build checks leaks), answers its
// failure (NUERR_NO_MEMORY for NuLogin, 0 for the others) or success when the
// work got done all the same, leaves no login behind, and the helpers answer
// as usual once memory is there again.
#include "server_fixture.h"

#include "failalloc.h"
#include "osglue/sysclock.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using nutest::NuServerTest;

class NuOutOfMemory : public NuServerTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(NuServerTest::SetUp());
        // The recording hook of the fixture allocates; this one does not.
        orvl::dsalogin::testhooks::on_message([this](int) { ++shown; });
        ASSERT_NO_FATAL_FAILURE(init_database());
    }

    void log_in_directly() {
        ASSERT_EQ(DsaInitialize(), 0);
        uint32_t id = 0;
        ASSERT_EQ(DsaLoginHYL(nutest::host_name().c_str(), "", &id, 0, 0), 0);
    }
    void log_out_directly() {
        EXPECT_EQ(DsaLogoutHYL(0), 0);
        EXPECT_EQ(DsaShutdown(), 0);
    }

    // A user of the server named after `n`; 0 when it could not be made.
    static uint32_t add_user(const char* prefix, long n) {
        DsaUserRecord r{};
        std::snprintf(r.nos_name, sizeof r.nos_name, "%s%ld", prefix, n);
        std::snprintf(r.user_name, sizeof r.user_name, "%s %ld", prefix, n);
        uint32_t id = 0;
        return NuAddUser(&r, &id) == 1 ? id : 0;
    }

    int shown = 0;
};

// One call of the finders: the answer when nothing fails is 1, and a failed
// allocation gives 0 (or 1 when the work got done all the same).
struct Finder {
    const char* name;
    std::function<uint32_t()> run;
    bool allocates = true; // a cached id is read without a C++ allocation
};

TEST_F(NuOutOfMemory, LoginAndLogoutUnwindEveryStep) {
    long n_runs = 0;
    NuLoginHandle* h = nullptr;
    // A login that got done leaves the workstation's shared state logged in
    // for its other programs; a failed one leaves it as it found it.
    nutest::Shared before = nutest::shared();
    uint16_t r = 0;
    const int runs = orvltest::fail_each_allocation(
        [&] {
            h = nullptr;
            uint32_t id = 0;
            r = NuLogin(&id, &h, 0);
        },
        [&](long n, bool failed) {
            ++n_runs;
            if (r == 0) {
                ASSERT_NE(h, nullptr) << "allocation " << n;
                EXPECT_EQ(NuLogout(h), 0) << "allocation " << n;
            } else {
                EXPECT_TRUE(failed) << "allocation " << n << ": " << r;
                // Running out of memory is said so, never taken for a refusal
                // or for a failed start or user-record read.
                EXPECT_EQ(r, NUERR_NO_MEMORY) << "allocation " << n;
                EXPECT_EQ(h, nullptr) << "allocation " << n;
            }
            // Nothing of a failed login is left: no connection, the shared
            // state free for the next program.
            EXPECT_EQ(DsaGetConnection(), nullptr) << "allocation " << n;
            const nutest::Shared s = nutest::shared();
            EXPECT_EQ(s.in_progress, 0) << "allocation " << n;
            if (r != 0) {
                EXPECT_EQ(s.logged_in, before.logged_in) << "allocation " << n;
            }
            before = s;
        });
    EXPECT_GT(runs, 0);

    // A logout whose allocations fail still ends the login.
    for (long skip = 0;; ++skip) {
        uint32_t id = 0;
        ASSERT_EQ(NuLogin(&id, &h, 0), 0);
        orvltest::fail_allocation_after(skip);
        const uint16_t out = NuLogout(h);
        const bool failed = orvltest::stop_failing();
        EXPECT_EQ(out, 0) << "allocation " << skip;
        EXPECT_EQ(DsaGetConnection(), nullptr) << "allocation " << skip;
        if (!failed)
            break;
        ASSERT_LT(skip, 10000);
    }

    uint32_t id = 0;
    ASSERT_EQ(NuLogin(&id, &h, 0), 0);
    EXPECT_EQ(id, orvella);
    EXPECT_EQ(NuLogout(h), 0);
}

TEST_F(NuOutOfMemory, FindersAnswerZeroAndFindAfterwards) {
    log_in_directly();
    uint32_t system_user = 0;
    ASSERT_EQ(NuGetUserByType(1, &system_user), 1u);
    uint32_t inbox = 0;
    ASSERT_EQ(NuGetUserFolderByType(orvella, DSA_FOLDER_PLAIN, &inbox), 1u);
    const auto reset = orvl::dsalogin::testhooks::reset_caches;
    const std::vector<Finder> calls = {
        {"NuGetUserByType",
         [&] {
             reset();
             uint32_t id = 0;
             const uint32_t r = NuGetUserByType(1, &id);
             EXPECT_TRUE(r == 0 || id == system_user);
             return r;
         }},
        {"NuGetUserFolderByType",
         [&] {
             uint32_t id = 0;
             const uint32_t r = NuGetUserFolderByType(orvella, DSA_FOLDER_PLAIN, &id);
             EXPECT_TRUE(r == 0 || id == inbox);
             return r;
         }},
        {"NuGetTempTempFolder",
         [&] {
             reset();
             uint32_t id = 0;
             return NuGetTempTempFolder(&id);
         },
         false},
        {"NuGetPrivateAddressBook",
         [&] {
             uint32_t id = 0;
             return NuGetPrivateAddressBook(orvella, &id);
         }},
        {"NuGetUserAddressBook",
         [&] {
             uint32_t id = 0;
             return NuGetUserAddressBook(orvella, &id);
         }},
        {"NuGetPublicAddressBook",
         [&] {
             reset();
             uint32_t id = 0;
             return NuGetPublicAddressBook(&id);
         }},
        {"NuInEdmsScope",
         [&] {
             reset();
             uint16_t in = 0;
             const uint32_t r = NuInEdmsScope(inbox, &in, 0);
             EXPECT_TRUE(r == 0 || in == 1);
             return r;
         }},
    };
    for (const Finder& c : calls) {
        ASSERT_EQ(c.run(), 1u) << c.name << " without a failure";
        uint32_t r = 0;
        const int runs = orvltest::fail_each_allocation([&] { r = c.run(); },
                                                        [&](long n, bool failed) {
                                                            if (!failed) {
                                                                EXPECT_EQ(r, 1u) << c.name;
                                                            } else {
                                                                EXPECT_TRUE(r == 0 || r == 1)
                                                                    << c.name << ", allocation "
                                                                    << n << ": " << r;
                                                            }
                                                        });
        if (c.allocates) {
            EXPECT_GT(runs, 0) << c.name;
        }
        EXPECT_EQ(c.run(), 1u) << c.name << " afterwards";
    }
    log_out_directly();
}

// Setting up a database that is set up already checks every object it makes.
TEST_F(NuOutOfMemory, InitializingTheDatabaseAnswersZero) {
    log_in_directly();
    uint32_t r = 0;
    const int runs = orvltest::fail_each_allocation([&] { r = NuInitializeDB(); },
                                                    [&](long n, bool failed) {
                                                        if (!failed) {
                                                            EXPECT_EQ(r, 1u);
                                                        }
                                                        EXPECT_TRUE(r == 0 || r == 1)
                                                            << "allocation " << n << ": " << r;
                                                    });
    EXPECT_GT(runs, 0);
    EXPECT_EQ(NuInitializeDB(), 1u);
    uint32_t book = 0;
    orvl::dsalogin::testhooks::reset_caches();
    EXPECT_EQ(NuGetPublicAddressBook(&book), 1u);
    log_out_directly();
}

// Runs `call` with its n-th C++ allocation failing for n = 0, stride,
// 2 * stride, ... until a run fails none; `check` sees each run.
void fail_every(long stride, const std::function<void()>& call,
                const std::function<void(long n, bool failed)>& check) {
    for (long n = 0;; n += stride) {
        ASSERT_LT(n, 100000);
        orvltest::fail_allocation_after(n);
        call();
        const bool failed = orvltest::stop_failing();
        check(n, failed);
        if (!failed)
            return;
    }
}

// Runs of the adding and deleting below fail every kStride-th allocation:
// each call looks through all users and contacts (so a user added is deleted
// again), and each delete waits for the server's folder job.
constexpr long kStride = 37;
constexpr double kClockScale = 50;

// A call whose allocation failed while it waited for a reply answers at once,
// and the calls after it work.
TEST_F(NuOutOfMemory, AddingAndDeletingUsersAnswerZero) {
    // Each delete of a folder waits for the server's folder job, polling it
    // once a second of the process clock: the clock runs fast here, so the
    // waits between polls are short and the server does what it always does.
    const orvl::osglue::clock::ScopedScale fast(kClockScale);
    log_in_directly();
    uint32_t r = 0;
    uint32_t id = 0;
    int runs = 0;
    // One name for every run: an add that failed part way leaves its user,
    // and the next add finds it by name and completes it (so failed runs do
    // not pile up users that every later add would look through).
    fail_every(
        kStride,
        [&] {
            DsaUserRecord u{};
            std::snprintf(u.nos_name, sizeof u.nos_name, "Mem");
            std::snprintf(u.user_name, sizeof u.user_name, "Memory User");
            id = 0;
            r = NuAddUser(&u, &id);
        },
        [&](long n, bool failed) {
            runs += failed;
            if (!failed) {
                EXPECT_EQ(r, 1u);
            }
            EXPECT_TRUE(r == 0 || r == 1) << "allocation " << n << ": " << r;
            if (r == 1) {
                // A user said to be added has its folder.
                uint32_t folder = 0;
                EXPECT_EQ(NuGetUserFolderByType(id, DSA_FOLDER_PLAIN, &folder), 1u)
                    << "allocation " << n;
                EXPECT_EQ(NuDeleteUser(id), 1u) << "allocation " << n;
            }
        });
    EXPECT_GT(runs, 0);

    for (long skip = 0;; skip += kStride) {
        const uint32_t user = add_user("Gone", skip);
        ASSERT_NE(user, 0u) << "allocation " << skip;
        orvltest::fail_allocation_after(skip);
        const uint32_t del = NuDeleteUser(user);
        const bool failed = orvltest::stop_failing();
        EXPECT_TRUE(del == 0 || del == 1) << "allocation " << skip;
        if (!failed) {
            EXPECT_EQ(del, 1u);
            break;
        }
        if (del == 0) { // the user is still there and goes once memory is back
            EXPECT_EQ(NuDeleteUser(user), 1u) << "allocation " << skip;
        }
        DsaUserRecord rec{};
        EXPECT_NE(DsaReadUserAttributes(user, &rec, nullptr), 0) << "allocation " << skip;
        ASSERT_LT(skip, 10000);
    }
    EXPECT_NE(add_user("After", 0), 0u);
    log_out_directly();
}

TEST_F(NuOutOfMemory, ServerSelectionWithOneServerAnswersWithoutADialog) {
    NuConnectionEntry entries[NU_MAX_CONNECTIONS] = {};
    uint32_t chosen = 99;
    ASSERT_EQ(NuSelectFromHYLServerDialog(nullptr, entries, &chosen), 0);
    EXPECT_EQ(chosen, 0u);
    uint16_t r = 0;
    const int runs = orvltest::fail_each_allocation(
        [&] {
            chosen = 99;
            r = NuSelectFromHYLServerDialog(nullptr, entries, &chosen);
        },
        [&](long n, bool failed) {
            if (!failed) {
                EXPECT_EQ(r, 0);
            } else {
                EXPECT_TRUE(r == 0 || r == NUERR_NO_MEMORY || r == NUERR_NOS_FAILED ||
                            r == NUERR_REFUSED)
                    << "allocation " << n << ": " << r;
            }
            if (r == 0) {
                EXPECT_EQ(chosen, 0u) << "allocation " << n;
            }
        });
    EXPECT_GT(runs, 0);
    chosen = 99;
    EXPECT_EQ(NuSelectFromHYLServerDialog(nullptr, entries, &chosen), 0);
    EXPECT_EQ(chosen, 0u);
}

} // namespace
