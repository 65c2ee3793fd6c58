// The phone job against the emulator's line: it dials and holds the call
// for the handset, a busy line stops it, abort hangs up.
#include "ring_support.h"

#include "corekit/zcbuffer.h"
#include "unitrelix/handset.h"

#include <thread>

using namespace unitrelix_test;

namespace {

// Runs phone jobs through open, transfer, abort and close against the emulated device, and judges
// them by return code, by the emulator's line state and by the commands in its history. Opening a
// job fills in the record's function pointers, through which the tests then drive it. A transfer
// that has dialled holds the line until the ring is aborted, so a test either runs it on a second
// thread or aborts the ring beforehand.
class Handset : public RingDevice {
protected:
    Handset() : RingDevice(RELIX_MODEL_XD_TA1, "XD-TA1", 4096) {}
    void SetUp() override {
        RingDevice::SetUp();
        // Drops whatever the base setup put in the history, so the command lists start with the
        // job under test.
        control("history clear");
    }
    std::unique_ptr<MfdJobRecord> job(const char* number, uint16_t use_prefix = 0) {
        auto j = new_job(DEV_FUNC_HANDSET);
        std::snprintf(j->text105, sizeof j->text105, "%s", number);
        // The flag fills the first two bytes of text201 in host byte order; 1 puts the stored
        // prefix before the number.
        std::memcpy(j->text201, &use_prefix, 2);
        return j;
    }
    // Opcodes of the fax-unit line commands received (0xcb dial, 0xcc hang up).
    std::vector<std::string> line_commands() {
        std::vector<std::string> out;
        for (const std::string& word : port->history())
            if (word.compare(0, 2, "cb") == 0 || word.compare(0, 2, "cc") == 0)
                out.push_back(word.substr(0, 2));
        return out;
    }
};

using V = std::vector<std::string>;

} // namespace

TEST_F(Handset, DialsHoldsTheLineAndAbortHangsUp) {
    auto j = job("555-0123");
    ASSERT_EQ(XD_TA1_HandsetOpen(j.get()), MFD_OK);
    ASSERT_TRUE(j->TransferData && j->AbortJob && j->CloseJob);
    EXPECT_FALSE(j->StartPage);
    // Starts at a value other than MFD_OK, so the later check passes only if the thread stored its
    // result.
    uint16_t rc = 0xFFFF;
    std::thread runner([&] { rc = j->TransferData(j.get(), ring); });
    ASSERT_TRUE(wait_for([&] { return port->control("line").rfind("OK dialled", 0) == 0; }));
    EXPECT_NE(port->control("line").find("5550123"), std::string::npos);
    // A second phone job finds the function busy.
    auto second = job("1");
    EXPECT_EQ(XD_TA1_HandsetOpen(second.get()), MFDERR_FNC_BUSY);
    EXPECT_EQ(j->AbortJob(j.get()), MFD_OK);
    EXPECT_EQ(control("line"), "OK free");
    ZCAbort(ring);
    runner.join();
    EXPECT_EQ(rc, MFD_OK);
    // The first cc is the transfer hanging up before it dials, the last one is the abort.
    EXPECT_EQ(line_commands(), (V{"cc", "cb", "cc"}));
    // Transfer again: no second dial.
    EXPECT_EQ(j->TransferData(j.get(), ring), MFD_OK);
    EXPECT_EQ(line_commands(), (V{"cc", "cb", "cc"}));
    EXPECT_EQ(j->CloseJob(j.get()), MFD_OK);
    // Closing the first job frees the function, so the record refused above now opens.
    EXPECT_EQ(XD_TA1_HandsetOpen(second.get()), MFD_OK);
    EXPECT_EQ(second->CloseJob(second.get()), MFD_OK);
}

TEST_F(Handset, LineInUseStopsBeforeDialing) {
    control("line busy");
    auto j = job("5551234");
    ASSERT_EQ(XD_TA1_HandsetOpen(j.get()), MFD_OK);
    EXPECT_EQ(j->TransferData(j.get(), ring), MFDERR_DEVICE_ERROR);
    // The hang-up goes out before the line is found busy, so it is logged although no dial
    // follows.
    EXPECT_EQ(line_commands(), (V{"cc"}));
    EXPECT_EQ(control("line"), "OK busy");
    EXPECT_EQ(j->CloseJob(j.get()), MFD_OK);
}

TEST_F(Handset, AbortBeforeDialingSendsNothing) {
    auto j = job("5551234");
    ASSERT_EQ(XD_TA1_HandsetOpen(j.get()), MFD_OK);
    EXPECT_EQ(j->AbortJob(j.get()), MFD_OK);
    EXPECT_EQ(line_commands(), V{});
    EXPECT_EQ(j->CloseJob(j.get()), MFD_OK);
}

TEST_F(Handset, PrefixAndBadNumbers) {
    ASSERT_EQ(ASWriteAttribute(d()->attr, 11006, 0, 4, 2, "9"), AS_OK);
    auto j = job("5557", 1);
    ASSERT_EQ(XD_TA1_HandsetOpen(j.get()), MFD_OK);
    // With the ring already aborted, the transfer dials and returns instead of holding the line on
    // this thread.
    ZCAbort(ring);
    EXPECT_EQ(j->TransferData(j.get(), ring), MFD_OK);
    const std::string line = control("line");
    EXPECT_EQ(line.rfind("OK dialled 9", 0), 0u) << line;
    EXPECT_NE(line.find("5557"), std::string::npos);
    EXPECT_EQ(j->AbortJob(j.get()), MFD_OK);
    EXPECT_EQ(j->CloseJob(j.get()), MFD_OK);
    control("history clear");
    auto empty = job("");
    ASSERT_EQ(XD_TA1_HandsetOpen(empty.get()), MFD_OK);
    EXPECT_EQ(empty->TransferData(empty.get(), ring), MFDERR_DEVICE_ERROR);
    // An empty number fails before even the opening hang-up is sent.
    EXPECT_EQ(line_commands(), V{});
    EXPECT_EQ(empty->CloseJob(empty.get()), MFD_OK);
}

TEST_F(Handset, DeviceGoneWhileDialing) {
    auto j = job("5551234");
    ASSERT_EQ(XD_TA1_HandsetOpen(j.get()), MFD_OK);
    control("offline 1");
    EXPECT_EQ(j->TransferData(j.get(), ring), MFDERR_DEVICE_ERROR);
    EXPECT_NE(j->AbortJob(j.get()), MFD_OK); // the hang-up fails too
    EXPECT_EQ(j->CloseJob(j.get()), MFD_OK);
    control("offline 0");
}
