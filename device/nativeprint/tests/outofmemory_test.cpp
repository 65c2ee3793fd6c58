// Out-of-memory at each C++ allocation of opening a native-mode job against
// the emulator: DwJobOpen answers DWERR_OUT_OF_MEMORY (or the port layer's
// own failure), hands out no job, throws nothing, leaks nothing (the ASan
// build checks leaks) and leaves the port closed, so the next open succeeds.
#include "nativeprint/nativeprint.h"

#include "cmdblocks/cmdblocks.h"
#include "emulator/emulator.h"
#include "failalloc.h"
#include "osglue/sysclock.h"
#include "portapi/backend.h"
#include "portapi/portapi.h"
#include "testsupport.h"

#include <gtest/gtest.h>

namespace {

class NativeOutOfMemory : public ::testing::Test {
protected:
    void SetUp() override {
        orvl::emulator::Config cfg;
        cfg.state_dir = state.path();
        cfg.device_id = "XD-TA1";
        auto dev = orvl::emulator::create(cfg);
        device = dev.get();
        ASSERT_EQ(
            orvl::portapi::install_backend(orvl::portapi::make_emulator_backend(std::move(dev))),
            PRB_SUCCESS);
        ASSERT_EQ(RelixOpen(0, &h), RELIXERR_SUCCESS);
        DwError e = 99;
        ASSERT_TRUE(DwInitialize(&e));
    }
    void TearDown() override {
        close_job();
        DwShutdown();
        RelixClose(h);
        ParDynamicUnload();
    }
    // Ends the job so that the device answers in Relix again, and closes it.
    void close_job() {
        if (!job)
            return;
        DwError e = 0;
        device->control("native-print 0");
        EXPECT_TRUE(DwJobEnd(job, &e));
        EXPECT_TRUE(DwJobClose(&job, &e));
    }

    orvltest::ScopedInstance instance;
    orvltest::TempDir state;
    orvl::osglue::clock::ScopedScale fast{100};
    orvl::emulator::Device* device = nullptr;
    RelixHandle* h = nullptr;
    DwJob* job = nullptr;
};

TEST_F(NativeOutOfMemory, JobOpenAnswersOutOfMemory) {
    ASSERT_EQ(RelixSwitchCmdSet(h, 1), RELIXERR_SUCCESS);
    DwError e = 0;
    bool ok = false;
    const int failures = orvltest::fail_each_allocation(
        [&] {
            e = 99;
            ok = DwJobOpen(&job, &e);
        },
        [&](long n, bool failed) {
            if (failed && !ok) {
                // DWERR_INTERNAL: a port call answered its own failure.
                EXPECT_TRUE(e == DWERR_OUT_OF_MEMORY || e == DWERR_INTERNAL)
                    << "allocation " << n << ": " << e;
                EXPECT_EQ(nullptr, job) << "allocation " << n;
                // Native mode was set back (the next run's open shows the
                // port was closed).
                uint32_t v = 0;
                uint16_t st = 0;
                ParPortAttributeGet(0, 0x8102, &v, &st);
                EXPECT_EQ(0u, v) << "allocation " << n;
            } else {
                ASSERT_TRUE(ok) << "allocation " << n << ": " << e;
                ASSERT_NE(nullptr, job);
                close_job();
                ASSERT_EQ(RelixSwitchCmdSet(h, 1), RELIXERR_SUCCESS);
            }
        });
    EXPECT_GT(failures, 0);
    ASSERT_TRUE(DwJobOpen(&job, &e));
    EXPECT_EQ(DW_OK, e);
}

} // namespace
