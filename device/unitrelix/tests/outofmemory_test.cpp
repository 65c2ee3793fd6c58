// Out-of-memory at each C++ allocation of opening a job of each kind on each
// model family against the emulator: the open answers MFDERR_OUT_OF_MEMORY
// (or the step that ran out answering its own code), hands out no job,
// throws nothing, leaks nothing (the ASan build checks leaks) and gives the
// function lock back, so the next open of the kind succeeds.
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

} // namespace
