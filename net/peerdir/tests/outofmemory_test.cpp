// Out-of-memory at each C++ allocation of opening a session: NosInitialize
// answers NOSERR_NO_MEMORY and hands out no session, throws nothing and
// leaks nothing (the ASan build checks leaks); sessions open afterwards.
#include "peerdir/peerdir.h"

#include "failalloc.h"
#include "netkit.h"
#include "testsupport.h"

#include <gtest/gtest.h>

namespace {

class NosOutOfMemory : public ::testing::Test {
protected:
    orvltest::ScopedInstance instance;

    void SetUp() override {
        netkit::set_setting("Server Mode", "0"); // the local host only: no server list
        netkit::set_setting("Port", "0");
    }

    // Opens a session with each allocation failing in turn, the first
    // session of the process or one beside `other`.
    void each_allocation(NosSession* other) {
        uint16_t r = NOS_OK;
        NosSession* s = nullptr;
        const int failures = orvltest::fail_each_allocation(
            [&] {
                s = nullptr;
                r = NosInitialize(&s);
            },
            [&](long n, bool failed) {
                if (failed && r != NOS_OK) {
                    EXPECT_EQ(NOSERR_NO_MEMORY, r) << "allocation " << n;
                    EXPECT_EQ(nullptr, s) << "allocation " << n;
                } else {
                    ASSERT_EQ(NOS_OK, r) << "allocation " << n;
                    ASSERT_NE(nullptr, s);
                    EXPECT_EQ(NOS_OK, NosShutdown(s));
                }
            });
        EXPECT_GT(failures, 0);
        // Still working, and a session beside it is untouched.
        NosSession* after = nullptr;
        ASSERT_EQ(NOS_OK, NosInitialize(&after));
        EXPECT_EQ(NOS_OK, NosShutdown(after));
        if (other) {
            uint16_t version = 7;
            int dummy = 0;
            EXPECT_EQ(NOS_OK, NosGetServerVersion(other, &dummy, &version));
        }
    }
};

TEST_F(NosOutOfMemory, FirstSession) {
    each_allocation(nullptr);
    // Every session was shut down again.
    EXPECT_EQ(NOSERR_NOT_INITIALIZED, NosShutdown(nullptr));
}

TEST_F(NosOutOfMemory, SessionBesideAnother) {
    NosSession* first = nullptr;
    ASSERT_EQ(NOS_OK, NosInitialize(&first));
    each_allocation(first);
    EXPECT_EQ(NOS_OK, NosShutdown(first));
}

} // namespace
