// Across processes: permissions are exclusive between workstations (each
// process's connection stands for one here), and the library's state stays
// whole when many threads of one process call it at once.
#include "dsa/dsa.h"

#include "child.h"
#include "dsa_fixture.h"

#include <atomic>
#include <thread>

using dsatest::DsaPeerTest;

namespace {

struct Holder : dsatest::Child {
    Holder(uint16_t kind, bool other)
        : Child(dsatest::holder_argv(dsatest::host_name(), kind, other)) {}
    void release() { send_line(); }
};

} // namespace

TEST_F(DsaPeerTest, PermissionIsExclusiveAcrossTwoProcesses) {
    // The holder's requests come with another client word: another workstation.
    login();
    Holder holder(1, true);
    ASSERT_EQ(holder.line(), "RESULT 0");
    uint32_t me = user_id;
    DsaPermission* p = reinterpret_cast<DsaPermission*>(8);
    EXPECT_EQ(DsaRequestPermission(1, &p, &me), DSAERR_PERMISSION_DENIED);
    EXPECT_EQ(p, nullptr);
    // The other kind is free.
    DsaPermission* clerk = nullptr;
    ASSERT_EQ(DsaRequestPermission(2, &clerk, &me), 0);
    EXPECT_EQ(DsaRelinquishPermission(clerk), 0);
    holder.release();
    ASSERT_EQ(holder.line(), "DONE");
    ASSERT_EQ(DsaRequestPermission(1, &p, &me), 0);
    EXPECT_EQ(DsaRelinquishPermission(p), 0);
}

TEST_F(DsaPeerTest, ProcessesOfOneWorkstationShareOpens) {
    // Opens with one client word never conflict (the server's rule), so a
    // second process of the same workstation gets the permission too.
    login();
    Holder holder(1, false);
    ASSERT_EQ(holder.line(), "RESULT 0");
    uint32_t me = user_id;
    DsaPermission* p = nullptr;
    EXPECT_EQ(DsaRequestPermission(1, &p, &me), 0);
    EXPECT_EQ(DsaRelinquishPermission(p), 0);
    holder.release();
    EXPECT_EQ(holder.line(), "DONE");
}

TEST_F(DsaPeerTest, ManyThreadsShareOneLoginSafely) {
    login();
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 15; ++i) {
                uint32_t id = 0;
                if (DsaLoginHYL(dsatest::host_name().c_str(), "Orvella", &id, 0, 0) != 0 ||
                    id != OBJID_USER_MAIN)
                    ++failures;
                uint16_t mode = 0;
                if (DsaGetServerMode(&mode) != 0 || mode != 1)
                    ++failures;
                uint32_t me = id;
                DsaPermission* p = nullptr;
                if (DsaRequestPermission(uint16_t(1 + t % 2), &p, &me) != 0 ||
                    DsaRelinquishPermission(p) != 0)
                    ++failures;
                DsaSet* set = nullptr;
                if (DsaEstablishSet(6, OBJID_USER_MAIN, 0, &set, nullptr) != 0 ||
                    DsaReleaseSet(set) != 0)
                    ++failures;
                DsaEventRegistration* r = nullptr;
                if (DsaRegisterEventCallback(OBJID_IN_BOX, 1, 0, &r,
                                             [](uint16_t, DsaEventRegistration*) {}) != 0 ||
                    DsaUnregisterEvent(r) != 0)
                    ++failures;
                if (DsaLogoutHYL(0) != 0)
                    ++failures;
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
    // Only the fixture's own login is left: one session, one login record.
    EXPECT_EQ(cmd("sessions"), "OK 1");
    EXPECT_EQ(cmd("regs"), "OK 0");
    EXPECT_EQ(cmd("get 0x02000000 6006 0"), "ERR missing");
    EXPECT_EQ(cmd("handles"), "OK 1");
}
