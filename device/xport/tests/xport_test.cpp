// The command transport over a scripted device: exchange shapes, the
// six-segment limit, status word, under- and overflow, failures with their
// port reset, the open count and the interface properties.
#include "xport/xport.h"

#include "osglue/profile.h"
#include "portapi/backend.h"
#include "portapi/portapi.h"
#include "scripted_device.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace orvltest;

namespace {

class Xport : public ::testing::Test {
protected:
    void SetUp() override {
        script = install_scripted_device();
        ASSERT_EQ(XportOpen(), XPORT_SUCCESS);
    }
    void TearDown() override {
        // opened is the number of opens still to be given back. A test that closes the transport
        // itself sets it to 0.
        while (opened-- > 0)
            XportClose();
        ParDynamicUnload();
    }
    // Declared first and so destroyed last, after the script and the counter.
    ScopedInstance instance;
    std::shared_ptr<ScriptState> script;
    int opened = 1;
};

// A port whose transfers fail as the test says.
class FailingPort : public orvl::portapi::PortBackend {
public:
    // Takes the result that each write returns. A command begins with a write segment, so an
    // exchange fails there before anything is read.
    explicit FailingPort(orvl::portapi::IoResult w) : fail_(w) {}
    std::string version_text() const override { return "failing"; }
    uint16_t open(uint16_t, uint16_t) override { return 0; }
    uint16_t close(uint16_t) override { return 0; }
    uint16_t reset(uint16_t, uint16_t) override {
        ++resets;
        return 0;
    }
    orvl::portapi::IoResult write(uint16_t, std::span<const uint8_t>, int) override {
        return fail_;
    }
    orvl::portapi::IoResult read(uint16_t, std::span<uint8_t>, int) override { return {}; }
    uint16_t device_id(uint16_t, std::vector<uint8_t>&) override { return 0; }
    uint32_t hardware_mode(uint16_t) override { return 77; }
    uint32_t unavailable_modes(uint16_t, uint16_t) override { return 128; }
    // Static because the backend is handed over in a unique_ptr: the test has no pointer to the
    // object but can still read the count.
    static inline int resets = 0;

private:
    orvl::portapi::IoResult fail_;
};

uint8_t kBlock[10] = {0xF3, 0x20, 0, 0, 0, 0, 0, 0, 12, 0};

} // namespace

TEST_F(Xport, CommandWithDataIn) {
    // Eight bytes go out, the status word and six of data. The data count below is 6, as it leaves
    // out the status word.
    script->replies.push_back(response(0x0606, {1, 2, 3, 4, 5, 6}));
    uint8_t data[6] = {};
    uint32_t cmd_count = 0, data_count = 0;
    uint16_t status = 0;
    EXPECT_EQ(XportExecuteCommand(0, XPORT_DATA_IN, kBlock, 10, &cmd_count, &status, data, 6,
                                  &data_count),
              XPORT_SUCCESS);
    EXPECT_EQ(status, 0x0606);
    EXPECT_EQ(cmd_count, 10u);
    EXPECT_EQ(data_count, 6u);
    EXPECT_EQ(data[5], 6);
    ASSERT_EQ(script->exchanges.size(), 1u);
    // The command must reach the device unchanged and in one exchange.
    EXPECT_EQ(script->exchanges[0], Bytes(kBlock, kBlock + 10));
}

TEST_F(Xport, StatusWordIsFirstByteLow) {
    // The bytes are given raw, low byte first, so the test doesn't depend on the order used by the
    // response helper.
    script->replies.push_back(Bytes{0x14, 0x86});
    uint16_t status = 0;
    EXPECT_EQ(XportExecuteCommand(0, 0, kBlock, 10, nullptr, &status, nullptr, 0, nullptr), 0);
    EXPECT_EQ(status, 0x8614);
}

TEST_F(Xport, SixSegmentLimit) {
    uint8_t a[2] = {1, 2};
    // The last entry is two bytes long, so that the number of entries, 4, differs from the number
    // of bytes, 5.
    XportSegment four[4] = {{a, 1, 0}, {a, 1, 0}, {a, 1, 0}, {a, 2, 0}};
    XportSegment five[5] = {{a, 1, 0}, {a, 1, 0}, {a, 1, 0}, {a, 1, 0}, {a, 1, 0}};
    uint8_t out[3] = {7, 8, 9};
    // Five command segments and data out would need seven.
    EXPECT_EQ(XportExecuteCommand(0, XPORT_COMMAND_LIST | XPORT_DATA_OUT, five, 5, nullptr, nullptr,
                                  out, 3, nullptr),
              XPORT_ERR_SEGMENTS);
    // Five command segments and the response: six, but nothing left for data.
    EXPECT_TRUE(script->exchanges.empty());
    // The reply is queued after the refused call, which must not have sent anything that could use
    // it up. Four commands, the data and the response then fill all six segments.
    script->replies.push_back(response(0x0606));
    uint32_t cmd_count = 0, data_count = 0;
    uint16_t status = 0;
    EXPECT_EQ(XportExecuteCommand(0, XPORT_COMMAND_LIST | XPORT_DATA_OUT, four, 4, &cmd_count,
                                  &status, out, 3, &data_count),
              XPORT_SUCCESS);
    // For a list the count is in entries; the data below is a single buffer, so its count of 3 is
    // in bytes.
    EXPECT_EQ(cmd_count, 4u);
    EXPECT_EQ(four[3].count, 2u);
    EXPECT_EQ(data_count, 3u);
    ASSERT_EQ(script->exchanges.size(), 1u);
    // The segments arrive as one run of bytes, 5 from the list and then 3 of data, with nothing in
    // between.
    EXPECT_EQ(script->exchanges[0], (Bytes{1, 1, 1, 1, 2, 7, 8, 9}));
}

TEST_F(Xport, OneByteResponseFailsAndResets) {
    // One byte is less than a status word. The transfer itself completes, so the failure comes
    // from evaluating the response.
    script->replies.push_back(Bytes{0x06});
    uint16_t status = 0xABCD;
    EXPECT_EQ(XportExecuteCommand(0, 0, kBlock, 10, nullptr, &status, nullptr, 0, nullptr),
              XPORT_ERR_FAILED);
    EXPECT_EQ(status, 0xABCD); // no out-value on failure
    EXPECT_EQ(script->resets, 1);
}

TEST_F(Xport, TimeoutsGiveReadOrWriteAndReset) {
    // No response at all: the read segment times out.
    EXPECT_EQ(XportExecuteCommand(0, 0, kBlock, 10, nullptr, nullptr, nullptr, 0, nullptr),
              XPORT_ERR_READ_TIMEOUT);
    EXPECT_EQ(script->resets, 1);
    // Now the command segment stops short, so the timeout falls on a write. No reply is needed, as
    // the exchange never gets to the read.
    script->short_writes = true;
    EXPECT_EQ(XportExecuteCommand(0, 0, kBlock, 10, nullptr, nullptr, nullptr, 0, nullptr),
              XPORT_ERR_WRITE_TIMEOUT);
    // The counter runs on from the first failure: one reset for each of the two.
    EXPECT_EQ(script->resets, 2);
}

TEST_F(Xport, DeviceGoneMidExchange) {
    // The loss of the device is neither a read nor a write timeout, so the general failure is
    // expected.
    script->drop_after_writes = 0;
    EXPECT_EQ(XportExecuteCommand(0, 0, kBlock, 10, nullptr, nullptr, nullptr, 0, nullptr),
              XPORT_ERR_FAILED);
    uint8_t id[8];
    EXPECT_EQ(XportPollDevice(0, id, sizeof id), XPORT_SUCCESS); // empty id, buffer untouched
}

TEST_F(Xport, DataListsAreFilledInOrder) {
    script->replies.push_back(response(0x0606, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    uint8_t head[4], body[10];
    // The counts start at 99, so that an entry left unset would show. With 14 bytes of room for
    // 10, the second entry ends up partly filled.
    XportSegment list[2] = {{head, 4, 99}, {body, 10, 99}};
    uint32_t data_count = 0;
    EXPECT_EQ(XportExecuteCommand(0, XPORT_DATA_IN | XPORT_DATA_LIST, kBlock, 10, nullptr, nullptr,
                                  list, 2, &data_count),
              XPORT_SUCCESS);
    EXPECT_EQ(data_count, 2u);
    EXPECT_EQ(list[0].count, 4u);
    EXPECT_EQ(list[1].count, 6u);
    // The first four bytes went into head, so body begins with the fifth.
    EXPECT_EQ(body[0], 5);
    // A reply that stops inside the header touches only the first entry.
    script->replies.push_back(response(0x0606, {1, 2}));
    EXPECT_EQ(XportExecuteCommand(0, XPORT_DATA_IN | XPORT_DATA_LIST, kBlock, 10, nullptr, nullptr,
                                  list, 2, &data_count),
              XPORT_SUCCESS);
    EXPECT_EQ(data_count, 1u);
    // The call before left 6 here. The count must be set to 0 although no data reaches this entry.
    EXPECT_EQ(list[1].count, 0u);
}

TEST_F(Xport, ResponseBeyondSixteenBitsIsRefused) {
    // An overflow, told apart from running out of memory, and refused before
    // anything is sent (so no port reset either).
    std::vector<uint8_t> big(65534);
    uint32_t count = 0;
    // 65534 bytes and the two of the status word make 65536, one more than the limit of 65535.
    EXPECT_EQ(XportExecuteCommand(0, XPORT_DATA_IN, kBlock, 10, nullptr, nullptr, big.data(), 65534,
                                  &count),
              XPORT_ERR_OVERFLOW);
    EXPECT_TRUE(script->exchanges.empty());
    // Either entry would fit alone, but with the status word they make 70002, so the sum has to be
    // checked. Both may point to the same memory because nothing is read into them.
    XportSegment list[2] = {{big.data(), 40000, 0}, {big.data(), 30000, 0}};
    EXPECT_EQ(XportExecuteCommand(0, XPORT_DATA_IN | XPORT_DATA_LIST, kBlock, 10, nullptr, nullptr,
                                  list, 2, &count),
              XPORT_ERR_OVERFLOW);
    EXPECT_TRUE(script->exchanges.empty());
    EXPECT_EQ(script->resets, 0);
    // 65533 bytes of data and the status word still fit.
    Bytes reply(65533, 0x5A);
    // 65533 and 2 make exactly 65535, the largest response allowed.
    script->replies.push_back(response(0x0606, reply));
    EXPECT_EQ(XportExecuteCommand(0, XPORT_DATA_IN, kBlock, 10, nullptr, nullptr, big.data(), 65533,
                                  &count),
              XPORT_SUCCESS);
    EXPECT_EQ(count, 65533u);
    // The last byte shows that the copy went right to the end.
    EXPECT_EQ(big[65532], 0x5A);
}

TEST_F(Xport, BlockChecks) {
    EXPECT_EQ(
        XportExecuteCommand(0, XPORT_DATA_IN, kBlock, 10, nullptr, nullptr, nullptr, 4, nullptr),
        XPORT_ERR_NO_DATA_BUFFER);
    // The first entry has a length but no buffer, which is the error. The second shows a form that
    // is allowed, a null buffer with length 0.
    XportSegment holes[2] = {{nullptr, 4, 0}, {nullptr, 0, 0}};
    EXPECT_EQ(XportExecuteCommand(0, XPORT_DATA_IN | XPORT_DATA_LIST, kBlock, 10, nullptr, nullptr,
                                  holes, 2, nullptr),
              XPORT_ERR_NO_DATA_BUFFER);
    EXPECT_EQ(XportExecuteCommand(1, 0, kBlock, 10, nullptr, nullptr, nullptr, 0, nullptr),
              XPORT_ERR_UNIT);
    EXPECT_EQ(XportTerminateDevice(0), XPORT_ERR_TYPE);
    EXPECT_EQ(XportSetPhysicalInterface(0, "Bus", "USB"), XPORT_ERR_SET_PHYSICAL);
    EXPECT_EQ(XportSetPhysicalInterface(0, "Bus", std::string(128, 'x').c_str()),
              XPORT_ERR_SET_PHYSICAL);
    ARB target;
    XportInitializeARB(&target, ARB_SIZE_RESET, ARB_RESET, 0);
    EXPECT_EQ(XportAbortARB(&target), XPORT_ERR_ABORT);
    EXPECT_EQ(XportExecuteARB(nullptr), XPORT_ERR_NO_BLOCK);
    // The refused calls above must have left the port alone: the one reset counted next is the one
    // asked for here, and nothing was sent.
    EXPECT_EQ(XportResetDevice(0), XPORT_SUCCESS);
    EXPECT_EQ(script->resets, 1);
    EXPECT_TRUE(script->exchanges.empty());
}

TEST_F(Xport, CompletionRoutineSeesTheResult) {
    // Static so that the lambda can reach it without a capture.
    static uint8_t seen_state = 0;
    ARB b;
    XportInitializeARB(&b, ARB_SIZE_RESET, ARB_TERMINATE, 0);
    b.completion = [](ARB* a) { seen_state = a->state; };
    // The call returns success because the block was taken and processed; the error of the
    // operation itself is found in b.result.
    EXPECT_EQ(XportExecuteARB(&b), XPORT_SUCCESS);
    EXPECT_EQ(b.result, XPORT_ERR_TYPE);
    // The routine saw the final state, so the block was already marked as done when it was called.
    EXPECT_EQ(seen_state, ARB_DONE_ERROR);
}

TEST_F(Xport, Properties) {
    char out[64];
    // Asked in lower case, since property names ignore case.
    EXPECT_EQ(XportQueryPhysicalInterface(0, "bus", out, sizeof out), XPORT_SUCCESS);
    EXPECT_STREQ(out, "IEEE 1284");
    // "IEEE 1284" has nine characters and needs ten bytes with its end. Nine are refused rather
    // than filled with a shortened text, and ten are enough.
    EXPECT_EQ(XportQueryPhysicalInterface(0, "Bus", out, 9), XPORT_ERR_DESTINATION);
    EXPECT_EQ(XportQueryPhysicalInterface(0, "Bus", out, 10), XPORT_SUCCESS);
    EXPECT_EQ(XportQueryPhysicalInterface(0, "Bus", nullptr, 10), XPORT_ERR_DESTINATION);
    // A name of 32 characters gives the same error as an unknown one.
    EXPECT_EQ(XportQueryPhysicalInterface(0, std::string(32, 'B').c_str(), out, sizeof out),
              XPORT_ERR_PROPERTY);
    EXPECT_EQ(XportQueryPhysicalInterface(0, "Colour", out, sizeof out), XPORT_ERR_PROPERTY);
    EXPECT_EQ(XportQueryPhysicalInterface(0, "Product", out, sizeof out), XPORT_SUCCESS);
    EXPECT_STREQ(out, "XPORT");
    EXPECT_EQ(XportQueryPhysicalInterface(0, "LPT", out, sizeof out), XPORT_SUCCESS);
    EXPECT_STREQ(out, "1");
    // The emulated port is hardware ECP both ways.
    EXPECT_EQ(XportQueryPhysicalInterface(0, "Hardware Port Capability", out, sizeof out), 0);
    EXPECT_STREQ(out, "3");
    EXPECT_EQ(XportQueryPhysicalInterface(0, "Effective Port Capability", out, sizeof out), 0);
    EXPECT_STREQ(out, "3");
    // The setting is changed while the transport is open, and the next query already follows it.
    WrtProfileString("Device", "PortType", "usb");
    EXPECT_EQ(XportQueryPhysicalInterface(0, "Bus", out, sizeof out), XPORT_SUCCESS);
    EXPECT_STREQ(out, "USB");
}

TEST_F(Xport, CountedOpen) {
    // Brings the count to two, so the close that follows takes it back to one and the port must
    // stay open.
    EXPECT_EQ(XportOpen(), XPORT_SUCCESS);
    EXPECT_EQ(XportClose(), XPORT_SUCCESS);
    // Still open: the port answers.
    script->replies.push_back(response(0x0606));
    EXPECT_EQ(XportExecuteCommand(0, 0, kBlock, 10, nullptr, nullptr, nullptr, 0, nullptr), 0);
    EXPECT_EQ(XportClose(), XPORT_SUCCESS);
    // The count is used up, so TearDown has nothing left to close.
    opened = 0;
    // The port layer is asked as well, to show that the last close released the port and didn't
    // just lower the count.
    EXPECT_EQ(ParWrite(0, "x", 1), PRB_ERR_NOT_OPEN);
    EXPECT_EQ(XportExecuteCommand(0, 0, kBlock, 10, nullptr, nullptr, nullptr, 0, nullptr),
              XPORT_ERR_NOT_OPEN);
}

TEST(XportFailures, ProtocolErrorAndUnknownModes) {
    // This test needs its own backend in place before the open, so it doesn't use the fixture and
    // has to close and unload by itself at the end.
    ScopedInstance instance;
    orvl::portapi::IoResult fail;
    fail.status = PRB_ERR_PROTOCOL;
    fail.edge = 3;
    orvl::portapi::install_backend(std::make_unique<FailingPort>(fail));
    ASSERT_EQ(XportOpen(), XPORT_SUCCESS);
    // Zeroed after the open, so that just the resets caused by the exchange are counted.
    FailingPort::resets = 0;
    // The protocol error must come back as the general failure, with one reset.
    EXPECT_EQ(XportExecuteCommand(0, 0, kBlock, 10, nullptr, nullptr, nullptr, 0, nullptr),
              XPORT_ERR_FAILED);
    EXPECT_EQ(FailingPort::resets, 1);
    char out[16];
    // Mode 77 has no interface type; 128 unavailable means a USB port.
    EXPECT_EQ(XportQueryPhysicalInterface(0, "Hardware Port Capability", out, sizeof out), 0);
    EXPECT_STREQ(out, "0");
    EXPECT_EQ(XportQueryPhysicalInterface(0, "Effective Port Capability", out, sizeof out), 0);
    EXPECT_STREQ(out, "4");
    XportClose();
    ParDynamicUnload();
}

TEST(XportFailures, OpenFailsWithoutAPort) {
    ScopedInstance instance;
    // Drops the port layer's state before the settings change, so nothing left from another test
    // takes part in the open.
    ParDynamicUnload();
    WrtProfileString("Device", "PortType", "none-such");
    EXPECT_EQ(XportOpen(), XPORT_ERR_OPEN);
    // A failed open must not count as an open.
    EXPECT_EQ(XportResetDevice(0), XPORT_ERR_NOT_OPEN);
    // Back to a valid type, so that the next failure can come from the port number alone.
    WrtProfileString("Device", "PortType", "emulator");
    WrtProfileInt("Device", "LPT", 4);
    orvltest::install_scripted_device();
    EXPECT_EQ(XportOpen(), XPORT_ERR_OPEN); // port 4 does not exist
    ParDynamicUnload();
}
