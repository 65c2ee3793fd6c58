// Out-of-memory at each C++ allocation of opening a job of each kind on each
// model family against the emulator: the open answers MFDERR_OUT_OF_MEMORY
// (or the step that ran out answering its own code), hands out no job,
// throws nothing, leaks nothing (the ASan build checks leaks) and gives the
// function lock back, so the next open of the kind succeeds. Opening the
// device itself likewise hands out no half-open device.
#include "fixtures.h"

#include "failalloc.h"

#include <algorithm>
#include <initializer_list>

using namespace unitrelix_test;

namespace {

struct OomCase {
    const char* model;
    const char* letter;
    uint32_t kind;
    const char* name;
};

class OpenOutOfMemory : public ShimDevice, public ::testing::WithParamInterface<OomCase> {
protected:
    OpenOutOfMemory() : ShimDevice(10) {}
};

TEST_P(OpenOutOfMemory, AnswersOutOfMemoryAndGivesTheLockBack) {
    const OomCase& c = GetParam();
    open(c.model, c.letter);
    ASSERT_NE(nullptr, dev);
    uint16_t r = MFD_OK;
    MfdJobRecord* j = nullptr;
    const int failures = orvltest::fail_each_allocation(
        [&] {
            j = nullptr;
            r = MfdOpenJob(dev, c.kind, &j);
        },
        [&](long n, bool failed) {
            if (failed && r != MFD_OK) {
                // A partition or parser set-up that ran out answers as the
                // open answers its failure (device error, data fault).
                EXPECT_TRUE(r == MFDERR_OUT_OF_MEMORY || r == MFDERR_DEVICE_ERROR ||
                            r == MFDERR_DATA_FAULT)
                    << "allocation " << n << ": " << r;
                EXPECT_EQ(nullptr, j) << "allocation " << n;
            } else {
                ASSERT_EQ(MFD_OK, r) << "allocation " << n;
                ASSERT_NE(nullptr, j);
                EXPECT_EQ(MFD_OK, MfdCloseJob(j));
            }
        });
    EXPECT_GT(failures, 0);
    // No lock was left behind by a failed open.
    ASSERT_EQ(MFD_OK, MfdOpenJob(dev, c.kind, &j));
    EXPECT_EQ(MFD_OK, MfdCloseJob(j));
}

INSTANTIATE_TEST_SUITE_P(Kinds, OpenOutOfMemory,
                         ::testing::Values(OomCase{"XD-TA1", "G", DEV_FUNC_SEND_FAX, "SendFax"},
                                           OomCase{"XD-TA1", "G", DEV_FUNC_RECV_FAX, "ReceiveFax"},
                                           OomCase{"XD-TA1", "G", DEV_FUNC_HOST_SCAN, "Scan"},
                                           OomCase{"XD-TA1", "G", DEV_FUNC_DW_PRINT, "NativePrint"},
                                           OomCase{"XD-RM", "H", DEV_FUNC_DW_PRINT, "StreamPrint"},
                                           OomCase{"XD-SV1", "L", DEV_FUNC_DW_PRINT, "QueuePrint"}),
                         [](const auto& info) { return std::string(info.param.name); });

class DeviceOpenOutOfMemory : public ShimDevice {
protected:
    DeviceOpenOutOfMemory() : ShimDevice(10) {}
};

TEST_F(DeviceOpenOutOfMemory, AnOpenGivesAWorkingDeviceOrNone) {
    emulate("XD-TA1", "G");
    uint16_t answered_no_memory = 0;
    const int failures = orvltest::fail_each_allocation_of(
        [&] { dev = nullptr; }, [&] { return MfdOpenDev(0, &dev); },
        [&](long n, uint16_t rc, bool failed) {
            if (rc == MFD_OK) {
                ASSERT_NE(nullptr, dev) << "allocation " << n;
                EXPECT_EQ(MFD_OK, MfdCloseDev(dev));
                dev = nullptr;
                return;
            }
            EXPECT_TRUE(failed) << "allocation " << n << ": " << rc;
            // A step that ran out answers as that step fails (no device, a
            // device not identified, device error) or out of memory.
            EXPECT_TRUE(rc == MFDERR_OUT_OF_MEMORY || rc == MFDERR_NO_DEVICE ||
                        rc == MFDERR_UNKNOWN_DEVICE || rc == MFDERR_DEVICE_ERROR ||
                        rc == MFDERR_OUT_OF_RESOURCES)
                << "allocation " << n << ": " << rc;
            EXPECT_EQ(nullptr, dev) << "allocation " << n;
            answered_no_memory += rc == MFDERR_OUT_OF_MEMORY;
        });
    EXPECT_GT(failures, 0);
    EXPECT_GT(answered_no_memory, 0);
    // Nothing was left half open: the device opens and runs a job.
    ASSERT_EQ(MFD_OK, MfdOpenDev(0, &dev));
    MfdJobRecord* j = nullptr;
    ASSERT_EQ(MFD_OK, MfdOpenJob(dev, DEV_FUNC_SEND_FAX, &j));
    EXPECT_EQ(MFD_OK, MfdCloseJob(j));
}

} // namespace
