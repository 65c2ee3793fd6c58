// The device queues against the emulator's queues (an XD-SV1 has them all).
#include "fixtures.h"

#include <sstream>
#include <vector>

using namespace unitrelix_test;

namespace {

// Runs the queue functions directly on an open handle, with no job or ring between. Tests steer
// the emulated queues with control lines, call a function, and then compare its result or the
// commands the device received.
class Queues : public ::testing::Test {
protected:
    void SetUp() override {
        // The emulator port comes before the handle and goes after it, since the handle's commands
        // end up there.
        port = std::make_unique<EmulatorPort>("XD-SV1", state.path());
        ASSERT_EQ(RelixOpen(0, &h), RELIXERR_SUCCESS);
    }
    void TearDown() override {
        RelixClose(h);
        port.reset();
    }
    // Returns the emulator's whole answer, "OK " and then any data, which the queue-take checks
    // compare.
    std::string control(const std::string& line) { return port->expect_ok(line); }
    // The queue commands (0xFC) and inquiries (0xFD) the device received,
    // each as "fc:B6" or "fd", in order.
    std::vector<std::string> queue_commands() {
        std::vector<std::string> out;
        // The first two hex digits are the command byte and characters 12 and 13 are byte 6. By
        // the calls below, 01 opens, 02 closes, 03 deletes, 06 starts and 07 ends. Other commands
        // are left out.
        for (const std::string& word : port->history()) {
            if (word.compare(0, 2, "fc") == 0)
                out.push_back("fc:" + word.substr(12, 2));
            else if (word.compare(0, 2, "fd") == 0)
                out.push_back("fd");
        }
        return out;
    }
    orvltest::ScopedInstance instance;
    orvltest::TempDir state;
    // Scales the clock for the length of a test. The waits below are measured with now_ms of the
    // same clock.
    orvl::osglue::clock::ScopedScale fast{100};
    std::unique_ptr<EmulatorPort> port;
    RelixHandle* h = nullptr;
};

using V = std::vector<std::string>;

} // namespace

TEST_F(Queues, OpenStartsOnlyThePrintQueueAndEndIsOnlyForIt) {
    control("history clear");
    EXPECT_EQ(OpenQueue(h, AQUEUE_SYSDATA_TX), 0);
    EXPECT_EQ(queue_commands(), (V{"fc:01"}));
    control("history clear");
    EXPECT_EQ(OpenQueue(h, AQUEUE_PRINT_TX), 0);
    EXPECT_EQ(queue_commands(), (V{"fc:01", "fc:06"}));
    control("history clear");
    // Ending another queue is no error; it succeeds without sending a command. That is why the
    // history need not be cleared before the next call.
    EXPECT_EQ(EndQueue(h, AQUEUE_SYSDATA_TX), 0);
    EXPECT_EQ(queue_commands(), V{});
    EXPECT_EQ(EndQueue(h, AQUEUE_PRINT_TX), 0);
    EXPECT_EQ(queue_commands(), (V{"fc:07"}));
    control("history clear");
    EXPECT_EQ(DeleteQueueData(h, AQUEUE_PRINT_TX), 0);
    EXPECT_EQ(queue_commands(), (V{"fc:03"}));
}

TEST_F(Queues, CloseWaitsForIdleOnlyOnTheCommandQueues) {
    ASSERT_EQ(OpenQueue(h, AQUEUE_MFL_TX), 0);
    ASSERT_EQ(OpenQueue(h, AQUEUE_MFL_RX), 0);
    // The queue reports busy for three inquiries and then idle, which makes the four inquiries
    // expected before the close.
    control("queue-status 0x40 1 3");
    control("history clear");
    EXPECT_EQ(CloseQueue(nullptr, h, AQUEUE_MFL_TX), 0);
    EXPECT_EQ(queue_commands(), (V{"fd", "fd", "fd", "fd", "fc:02"}));
    control("history clear");
    // The receive queue is closed straight away, without an inquiry.
    EXPECT_EQ(CloseQueue(nullptr, h, AQUEUE_MFL_RX), 0);
    EXPECT_EQ(queue_commands(), (V{"fc:02"}));
}

TEST_F(Queues, StatusValues) {
    ASSERT_EQ(OpenQueue(h, AQUEUE_SYSDATA_TX), 0);
    // Starts at a value that is no expected status, so the check shows that the call filled it in.
    uint8_t status = 9;
    EXPECT_EQ(GetQueueStatus(h, AQUEUE_SYSDATA_TX, &status), 0);
    EXPECT_EQ(status, QUEUE_IDLE);
    control("queue-status 0x46 7");
    EXPECT_EQ(GetQueueStatus(h, AQUEUE_SYSDATA_TX, &status), 0);
    EXPECT_EQ(status, QUEUE_ERROR); // unexpected values count as errors
    control("queue-status 0x46 2");
    EXPECT_EQ(WaitQueueIdle(nullptr, h, AQUEUE_SYSDATA_TX), 0); // an error ends the wait
}

TEST_F(Queues, WriteTakesWhatFitsOrWaits) {
    ASSERT_EQ(OpenQueue(h, AQUEUE_SYSDATA_TX), 0);
    std::vector<uint8_t> data(100, 'a');
    // Starts at 1 so that a later 0 must have been stored by the call.
    uint16_t written = 1;
    // Room for 60 bytes. Without waiting, the write takes the first 60 of the 100 and reports
    // success.
    control("queue-hold 0x46 60");
    EXPECT_EQ(WriteQueue(nullptr, h, AQUEUE_SYSDATA_TX, data.data(), 100, &written, false), 0);
    EXPECT_EQ(written, 60);
    std::string hex;
    for (int i = 0; i < 60; ++i)
        hex += "61";
    // 60 bytes are 120 hex digits, after the three characters of "OK ".
    EXPECT_EQ(control("queue-take 0x46").substr(0, 3 + 120), "OK " + hex);
    control("queue-hold 0x46 0");
    // No room at all is still a success when not waiting, with 0 bytes written; the caller has to
    // look at the count.
    EXPECT_EQ(WriteQueue(nullptr, h, AQUEUE_SYSDATA_TX, data.data(), 100, &written, false), 0);
    EXPECT_EQ(written, 0);
    control("queue-hold 0x46 off");
    // The last argument asks to wait until the whole block fits; with the hold off it goes out at
    // once.
    EXPECT_EQ(WriteQueue(nullptr, h, AQUEUE_SYSDATA_TX, data.data(), 100, &written, true), 0);
    EXPECT_EQ(written, 100);
}

TEST_F(Queues, WriteThatNeverFitsEndsWithADeviceError) {
    ASSERT_EQ(OpenQueue(h, AQUEUE_SYSDATA_TX), 0);
    std::vector<uint8_t> data(100, 'a');
    uint16_t written = 1;
    control("queue-hold 0x46 10");
    const uint64_t t0 = orvl::osglue::clock::now_ms();
    // A waiting write is all or nothing: the 10 free bytes are not used, and the call gives up
    // after the device wait limit.
    const uint16_t e = WriteQueue(nullptr, h, AQUEUE_SYSDATA_TX, data.data(), 100, &written, true);
    EXPECT_EQ(MapRelixFailure(e, nullptr), MFDERR_DEVICE_ERROR);
    EXPECT_EQ(written, 0);
    // Shows that the error came from waiting out the limit and not from an early failure.
    EXPECT_GE(orvl::osglue::clock::now_ms() - t0, uint64_t(kDeviceWaitLimitMs));
    EXPECT_EQ(control("queue-take 0x46"), "OK "); // nothing was sent

    // A busy queue that never idles ends the same way.
    control("queue-status 0x46 1 255");
    EXPECT_EQ(MapRelixFailure(WaitQueueIdle(nullptr, h, AQUEUE_SYSDATA_TX), nullptr),
              MFDERR_DEVICE_ERROR);
}

TEST_F(Queues, WaitsStopOnShutdownAndOffline) {
    ASSERT_EQ(OpenQueue(h, AQUEUE_SYSDATA_TX), 0);
    // Gives the waits a device whose state and shutdown flag they can watch; the tests above pass
    // null instead.
    BareDevice dev(RELIX_MODEL_XD_SV1);
    std::vector<uint8_t> data(100, 'a');
    uint16_t written = 1;
    control("queue-hold 0x46 10");
    dev.md.state = STATE_OFFLINE;
    uint64_t t0 = orvl::osglue::clock::now_ms();
    EXPECT_EQ(WriteQueue(dev.get(), h, AQUEUE_SYSDATA_TX, data.data(), 100, &written, true),
              RELIXERR_NO_DEVICE);
    // Ending before the limit proves that the offline state stopped the wait and not the time-out.
    EXPECT_LT(orvl::osglue::clock::now_ms() - t0, uint64_t(kDeviceWaitLimitMs));
    // Back to normal, so that just the shutdown flag can end the next wait.
    dev.md.state = 0;
    Tail(dev.get())->shutting_down = 1;
    control("queue-status 0x46 1 255");
    t0 = orvl::osglue::clock::now_ms();
    EXPECT_EQ(MapRelixFailure(WaitQueueIdle(dev.get(), h, AQUEUE_SYSDATA_TX), nullptr),
              MFDERR_ABORT);
    EXPECT_LT(orvl::osglue::clock::now_ms() - t0, uint64_t(kDeviceWaitLimitMs));
}

TEST_F(Queues, ReadTakesTheDevicesBytes) {
    ASSERT_EQ(OpenQueue(h, AQUEUE_SYSDATA_RX), 0);
    control("queue-put 0x47 414243");
    char buf[64] = {};
    uint16_t len = 0, r6 = 0;
    // Starts at 9 so that the 0 checked below must come from the call.
    uint8_t r8 = 9;
    EXPECT_EQ(ReadQueue(h, AQUEUE_SYSDATA_RX, buf, sizeof buf, &len, &r6, &r8), 0);
    EXPECT_EQ(len, 3);
    EXPECT_EQ(std::string(buf, 3), "ABC");
    EXPECT_EQ(r8, 0);
    // The three bytes are already taken. Reading the empty queue is no error, and the out pointers
    // may be null.
    EXPECT_EQ(ReadQueue(h, AQUEUE_SYSDATA_RX, buf, sizeof buf, nullptr, nullptr, nullptr), 0);
}
