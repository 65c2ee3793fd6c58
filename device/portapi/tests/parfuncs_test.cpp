// The Par* functions over a scripted device: counted open and close, the
// open-port rule, versions, device id, attributes and transfers.
#include "portapi/backend.h"
#include "portapi/prb.h"

#include "osglue/profile.h"
#include "scripted_device.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace orvl::portapi;
using namespace orvltest;

namespace {

// Drives the Par* functions against a scripted device and checks both the returned status and what
// reached the device. The tests and the installed backend share one ScriptState: a test queues
// replies, sets the id or turns the device offline through it, and reads back the recorded
// exchanges and resets. Transfers go either through the simple calls or through a request block
// that is allocated, initialised, started and freed. The fixture unloads the backend after each
// test so that open counts and the script do not carry over.
class ParFuncs : public ::testing::Test {
protected:
    void SetUp() override { script = install_scripted_device(); }
    void TearDown() override { ParDynamicUnload(); }
    ScopedInstance instance;
    std::shared_ptr<ScriptState> script;
};

} // namespace

TEST_F(ParFuncs, PortRangeAndOpenRule) {
    uint8_t buf[4];
    // Valid ports are 0 to 2. Port 3 fails the range check whether or not anything is open, while
    // a valid port that was not opened answers PRB_ERR_NOT_OPEN.
    EXPECT_EQ(ParService(PRB_FN_TRANSFER, 2, 3, 1, buf, 4, nullptr), PRB_ERR_INVALID_PORT);
    EXPECT_EQ(ParOpen(3, 0), PRB_ERR_INVALID_PORT);
    EXPECT_EQ(ParRead(0, buf, 4, nullptr), PRB_ERR_NOT_OPEN);
    EXPECT_EQ(ParClose(0), PRB_ERR_NOT_OPEN);
    // Open, version and diagnostics need no open port.
    uint32_t len = 0;
    char text[128];
    EXPECT_EQ(ParExtVersion(1, text, sizeof text, &len), PRB_SUCCESS);
    EXPECT_GT(len, 0u);
    EXPECT_EQ(ParOpen(0, 0), PRB_SUCCESS);
    EXPECT_EQ(ParWrite(0, "ab", 2), PRB_SUCCESS);
}

TEST_F(ParFuncs, CountedOpenAndClose) {
    EXPECT_EQ(ParOpen(1, 0), PRB_SUCCESS);
    EXPECT_EQ(ParOpen(1, 0), PRB_SUCCESS);
    EXPECT_EQ(ParClose(1), PRB_SUCCESS);
    // Still open after the first close.
    EXPECT_EQ(ParWrite(1, "x", 1), PRB_SUCCESS);
    // The count goes 1, 2, 1, 0 over two opens and two closes, so this second close is the one
    // that really shuts the port.
    EXPECT_EQ(ParClose(1), PRB_SUCCESS);
    EXPECT_EQ(ParWrite(1, "x", 1), PRB_ERR_NOT_OPEN);
}

TEST_F(ParFuncs, OpenWritesThePortModeAttribute) {
    struct Case {
        const char* mode;
        uint32_t value;
    } cases[] = {{nullptr, 0}, {"standard", 255}, {"ECP", 0}};
    // The null row has to come first: a written PortMode stays in the profile for the following
    // rows, so the default could not be tested after them.
    for (const Case& c : cases) {
        if (c.mode)
            WrtProfileString("Device", "PortMode", c.mode);
        ASSERT_EQ(ParOpen(0, 0), PRB_SUCCESS);
        // 77 and 99 match no expected result, so a getter that leaves its outputs alone is caught.
        uint32_t value = 77;
        uint16_t status = 99;
        EXPECT_EQ(ParPortAttributeGet(0, ATTRIB_OPEN_MODE, &value, &status), 1);
        EXPECT_EQ(status, PRB_SUCCESS);
        EXPECT_EQ(value, c.value) << (c.mode ? c.mode : "(default)");
        // Closing here lets the next row's ParOpen start from a closed port and read the new mode.
        ParClose(0);
    }
}

TEST_F(ParFuncs, AttributesOfTheEmulatedPort) {
    ASSERT_EQ(ParOpen(0, 0), PRB_SUCCESS);
    uint8_t mode = 0;
    EXPECT_EQ(ParGetPortMode(0, &mode), PRB_SUCCESS);
    EXPECT_EQ(mode, 1); // hardware ECP
    EXPECT_EQ(ParGetPortMode(0, nullptr), PRB_ERR_INVALID_PARAMETER);
    uint32_t v = 5;
    uint16_t status = 0;
    EXPECT_EQ(ParPortAttributeGet(0, ATTRIB_EFFECTIVE_MODES_UNAVAILABLE, &v, &status), 1);
    EXPECT_EQ(v, 0u);
    // The return value is 1 or 0 for success or failure; the reason arrives separately through the
    // status pointer.
    EXPECT_EQ(ParPortAttributeGet(0, 0x1234, &v, &status), 0);
    EXPECT_EQ(status, PRB_ERR_INVALID_PARAMETER);
    // Four different bytes make a swapped or cut-off value visible when it is read back.
    EXPECT_EQ(ParPortAttributeSet(0, ATTRIB_NATIVE_PRINT, 0x01020304, &status), 1);
    EXPECT_EQ(ParPortAttributeGet(0, ATTRIB_NATIVE_PRINT, &v, &status), 1);
    EXPECT_EQ(v, 0x01020304u);
}

TEST_F(ParFuncs, Versions) {
    uint8_t major = 0, minor = 0;
    EXPECT_EQ(ParVersion(&major, &minor), PRB_SUCCESS);
    EXPECT_EQ(major, 1);
    EXPECT_EQ(minor, 0x5A);
    // Shorter than the text on purpose: the call still succeeds, copies the ten characters
    // "PORTAPI.DL" without a terminator, and reports the full 55 bytes, terminator included.
    char buf[10];
    uint32_t len = 0;
    EXPECT_EQ(ParExtVersion(0, buf, sizeof buf, &len), PRB_SUCCESS);
    const char full[] = "PORTAPI.DLL, Parallel Port Service Provider DLL, v3.10";
    EXPECT_EQ(len, sizeof full);
    EXPECT_EQ(std::memcmp(buf, full, 10), 0);
    EXPECT_EQ(ParExtVersion(2, buf, sizeof buf, &len), PRB_ERR_INVALID_PARAMETER);
    EXPECT_EQ(ParExtVersion(0, buf, sizeof buf, nullptr), PRB_ERR_INVALID_PARAMETER);
}

TEST_F(ParFuncs, DeviceIdKeepsItsLengthPrefix) {
    const std::string text = "MFG:Test;MDL:X;";
    // The length prefix counts itself: 15 characters of text give 17, high byte first.
    script->id = {0, uint8_t(text.size() + 2)};
    script->id.insert(script->id.end(), text.begin(), text.end());
    ASSERT_EQ(ParOpen(0, 0), PRB_SUCCESS);
    uint8_t buf[64];
    // The 0xCC fill proves that the terminator after the text is written by the call, and later
    // that an empty id writes nothing.
    std::memset(buf, 0xCC, sizeof buf);
    uint32_t count = 0;
    EXPECT_EQ(ParElicitId(0, buf, sizeof buf, &count), PRB_SUCCESS);
    EXPECT_EQ(count, text.size() + 3); // prefix, text, terminator
    EXPECT_EQ(buf[1], text.size() + 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf + 2)), text);
    // A short buffer takes what fits.
    EXPECT_EQ(ParElicitId(0, buf, 5, &count), PRB_SUCCESS);
    EXPECT_EQ(count, 5u);
    // No id (device offline): the buffer stays untouched.
    script->id.clear();
    std::memset(buf, 0xCC, sizeof buf);
    EXPECT_EQ(ParElicitId(0, buf, sizeof buf, &count), PRB_SUCCESS);
    EXPECT_EQ(buf[0], 0xCC);
}

TEST_F(ParFuncs, TransferWritesThenReads) {
    ASSERT_EQ(ParOpen(0, 0), PRB_SUCCESS);
    script->replies.push_back(response(0x0606, {1, 2, 3}));
    PRB* b = ParRequestAllocate(3);
    // The two write segments are gathered in order into one exchange, 9 8 7 6 5, before the read
    // segment takes the reply.
    uint8_t cmd1[3] = {9, 8, 7}, cmd2[2] = {6, 5}, in[16] = {};
    ParRequestInit(b, PRB_FN_TRANSFER, PRB_SUB_WRITE, 0, 1, cmd1, 3);
    set_segment(*b, 1, PRB_SUB_WRITE, cmd2, 2);
    set_segment(*b, 2, PRB_SUB_READ, in, sizeof in);
    // ParRequestInit sets up segment 0 alone, so the count is raised by hand to cover the two
    // added segments.
    put16(*b, kSegmentCount, 3);
    EXPECT_EQ(ParRequestStart(b, 3), PRB_SUCCESS);
    EXPECT_EQ(get16(*b, kState), PRB_STATE_COMPLETED);
    // Flag 1 was passed to ParRequestInit; 8 is added by the run.
    EXPECT_EQ(get16(*b, kFlags), 1 + 8);
    EXPECT_EQ(seg32(*b, 0, kSegCount), 3u);
    // The reply is two code bytes and three data bytes, so 5 of the 16 offered are filled.
    EXPECT_EQ(seg32(*b, 2, kSegCount), 5u);
    ASSERT_EQ(script->exchanges.size(), 1u);
    EXPECT_EQ(script->exchanges[0], (Bytes{9, 8, 7, 6, 5}));
    EXPECT_EQ(in[0], 6);
    EXPECT_EQ(in[4], 3);
    ParRequestFree(b);
}

TEST_F(ParFuncs, BadBlocksEndEarly) {
    ASSERT_EQ(ParOpen(0, 0), PRB_SUCCESS);
    // Two segments need 36 + 2 * 36 = 108 bytes; a third would need 144, which this block does not
    // have.
    PRB* b = ParRequestAllocate(2);
    uint8_t buf[4];
    ParRequestInit(b, PRB_FN_TRANSFER, PRB_SUB_WRITE, 0, 1, buf, 4);
    put16(*b, kSegmentCount, 3); // more segments than the block holds
    EXPECT_EQ(ParRequestStart(b, 3), PRB_ERR_INVALID_BUFFER);
    EXPECT_EQ(get16(*b, kState), PRB_STATE_ENDED_EARLY);
    // Initialising again resets the segment count to 1, so this failure comes from sub-code 9 and
    // not from the count set above.
    ParRequestInit(b, PRB_FN_TRANSFER, 9, 0, 1, buf, 4);
    EXPECT_EQ(ParRequestStart(b, 3), PRB_ERR_INVALID_TRANS_COMMAND);
    ParRequestInit(b, 0x8199, 0, 0, 1, nullptr, 0);
    EXPECT_EQ(ParRequestStart(b, 3), PRB_ERR_INVALID_SERVICE);
    ParRequestFree(b);
}

TEST_F(ParFuncs, OfflineAndSilentDevice) {
    ASSERT_EQ(ParOpen(0, 0), PRB_SUCCESS);
    uint8_t buf[8];
    uint32_t count = 9;
    // No reply is queued, so the read times out, and the count is cleared from 9 to 0.
    EXPECT_EQ(ParRead(0, buf, sizeof buf, &count), PRB_ERR_TIMEOUT);
    EXPECT_EQ(count, 0u);
    // The port stays open; the change reaches the backend through the shared script.
    script->offline = true;
    EXPECT_EQ(ParWrite(0, "abc", 3), PRB_ERR_DEVICE_OFFLINE);
    EXPECT_EQ(ParRead(0, buf, sizeof buf, &count), PRB_ERR_DEVICE_OFFLINE);
}

TEST_F(ParFuncs, JobAndTrapFunctionsCompleteOnTheEmulator) {
    ASSERT_EQ(ParOpen(0, 0), PRB_SUCCESS);
    EXPECT_EQ(ParStartJob(0), PRB_SUCCESS);
    EXPECT_EQ(ParEndJob(0), PRB_SUCCESS);
    EXPECT_EQ(ParFlushJob(0), PRB_SUCCESS);
    EXPECT_EQ(ParAbortJob(0), PRB_SUCCESS);
    uint8_t cfg[50] = {};
    EXPECT_EQ(ParConfigTrapping(0, cfg), PRB_SUCCESS);
    // Port 2 is in range but was never opened, while port 3 below is out of range, so the two
    // statuses differ.
    EXPECT_EQ(ParStartJob(2), PRB_ERR_NOT_OPEN);
    EXPECT_EQ(ParLastDetailError(3), PRB_ERR_INVALID_PORT);
    EXPECT_EQ(ParReset(0), PRB_SUCCESS);
    EXPECT_EQ(script->resets, 1);
}
