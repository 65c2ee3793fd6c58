// Every C++ allocation of each transport call failing in turn, over a
// scripted device with the hexadecimal log on: the call answers out of
// memory (22) or succeeds, throws nothing, leaks nothing (the ASan build
// checks leaks), writes no out-value when it fails, and the transport serves
// the next command.
#include "xport/xport.h"

#include "failalloc.h"
#include "osglue/profile.h"
#include "portapi/portapi.h"
#include "scripted_device.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace orvltest;

namespace {

uint8_t kBlock[10] = {0xF3, 0x20, 0, 0, 0, 0, 0, 0, 12, 0};

class XportOutOfMemory : public ::testing::Test {
protected:
    void SetUp() override {
        WrtProfileInt("Debug Log", "Enable", 1);
        // 3 is the level from which exchange dumps the command bytes, so the logging code runs in
        // the cases as well.
        WrtProfileInt("Debug Log/XPORT-1284", "Log Level", 3);
        script = install_scripted_device();
        ASSERT_EQ(XportOpen(), XPORT_SUCCESS);
    }
    void TearDown() override {
        // A test that has closed the transport itself clears the flag, so that the close isn't
        // made twice.
        if (open)
            XportClose();
        ParDynamicUnload();
    }
    // A fresh script with one reply of six data bytes.
    void script_reply() {
        // The script is shared with the scripted device, hence the lock. A case that failed early
        // may leave its reply unread; without the clearing, the next command would be answered
        // with those leftovers.
        std::lock_guard lock(script->mutex);
        script->replies.clear();
        script->pending.clear();
        script->exchanges.clear();
        script->reading = false;
        script->replies.push_back(response(0x0606, {1, 2, 3, 4, 5, 6}));
    }
    // The transport answers a command with data in, whole.
    bool serves() {
        // Sets up its own reply, so it can run after a call that failed at any point. The last
        // byte is checked along with the count, to show that the data arrived and not just its
        // length.
        script_reply();
        uint8_t data[6] = {};
        uint32_t count = 0;
        uint16_t status = 0;
        return XportExecuteCommand(0, XPORT_DATA_IN, kBlock, 10, nullptr, &status, data, 6,
                                   &count) == XPORT_SUCCESS &&
               status == 0x0606 && count == 6 && data[5] == 6;
    }
    ScopedInstance instance;
    std::shared_ptr<ScriptState> script;
    bool open = true;
};

TEST_F(XportOutOfMemory, EachCallAnswersOutOfMemoryAndTheTransportGoesOn) {
    uint8_t data[6];
    uint8_t first[4], second[4];
    XportSegment list[2];
    uint16_t status = 0;
    uint32_t count = 0;
    char text[64];
    char id[32];
    ARB block;
    // Runs before each try. 0xABCD and 77 are values that the scripted reply can't produce, since
    // its status is 0x0606 and its counts are 6 or 2, so any write by a failed call shows.
    const auto fresh = [&] {
        script_reply();
        std::memset(data, 0, sizeof data);
        list[0] = {first, 4, 0};
        list[1] = {second, 4, 0};
        status = 0xABCD;
        count = 77;
        std::strcpy(text, "untouched");
    };
    // Nothing written out by a failed call, and the port still serves.
    const auto untouched = [&](uint16_t r) {
        // A successful call may write its out-values, so they are compared just after a failure.
        // The command that follows shows that the transport still works.
        const bool outs = r == XPORT_SUCCESS || (status == 0xABCD && count == 77);
        return outs && serves();
    };
    // An entry consists of a name, the preparation, the call, the errors it may return and the
    // check made after it. The check receives the call's result and has to accept success as well
    // as failure.
    run_fail_cases<uint16_t>(
        {
            {"command with data in",
             fresh,
             [&] {
                 return XportExecuteCommand(0, XPORT_DATA_IN, kBlock, 10, nullptr, &status, data, 6,
                                            &count);
             },
             {XPORT_ERR_NO_MEMORY},
             [&](uint16_t r) {
                 const bool whole = r != XPORT_SUCCESS || (count == 6 && data[5] == 6);
                 return whole && untouched(r);
             }},
            {"command with a data list",
             fresh,
             [&] {
                 return XportExecuteCommand(0, XPORT_DATA_IN | XPORT_DATA_LIST, kBlock, 10, nullptr,
                                            &status, list, 2, &count);
             },
             {XPORT_ERR_NO_MEMORY},
             [&](uint16_t r) {
                 // Six bytes over two entries of 4 fill the first and put 2 in the second. The
                 // count of 2 is the number of entries, not bytes.
                 const bool whole = r != XPORT_SUCCESS || (count == 2 && list[1].count == 2);
                 return whole && untouched(r);
             }},
            {"block of a command",
             [&] {
                 // The block is set up anew for each try, because the previous one left its result
                 // and state in it.
                 fresh();
                 XportInitializeARB(&block, ARB_SIZE_COMMAND, ARB_COMMAND, 0);
                 block.command = kBlock;
                 block.command_length = 10;
             },
             [&]() -> uint16_t {
                 const uint16_t r = XportExecuteARB(&block);
                 // An error can come back from the call or be stored in the block. Folding both
                 // into one value lets the check demand that block.result agrees with it.
                 return r ? r : block.result;
             },
             {XPORT_ERR_NO_MEMORY},
             [&](uint16_t r) {
                 // The block itself says so, done with an error.
                 const bool done =
                     block.result == r && block.state == (r ? ARB_DONE_ERROR : ARB_DONE);
                 return done && untouched(r);
             }},
            {"device id",
             fresh,
             [&] { return XportPollDevice(0, id, sizeof id); },
             {XPORT_ERR_NO_MEMORY},
             untouched},
            {"reset", fresh, [&] { return XportResetDevice(0); }, {XPORT_ERR_NO_MEMORY}, untouched},
            {"property",
             fresh,
             [&] { return XportQueryPhysicalInterface(0, "Hardware Port Capability", text, 64); },
             {XPORT_ERR_NO_MEMORY},
             [&](uint16_t r) {
                 // "3" is the emulated port's answer; after a failure the text placed by the
                 // preparation must still be there.
                 const bool answer = std::strcmp(text, r ? "untouched" : "3") == 0;
                 return answer && untouched(r);
             }},
        },
        XPORT_SUCCESS, [](const char*) {});
}

TEST_F(XportOutOfMemory, AFailedFirstOpenLeavesTheTransportClosed) {
    // Gives back the open made by SetUp, so that the opens below are first opens, which have to
    // set the port up.
    XportClose();
    open = false;
    const int failures = fail_each_allocation_of(
        [] {}, [] { return XportOpen(); },
        [&](long n, uint16_t r, bool failed) {
            // An open that succeeds must be usable, and it is closed again so that the next round
            // starts from a closed transport.
            if (r == XPORT_SUCCESS) {
                EXPECT_TRUE(serves()) << "allocation " << n;
                EXPECT_EQ(XportClose(), XPORT_SUCCESS);
            } else {
                // The error is accepted just when an allocation really was made to fail; an open
                // that fails for some other reason is caught here.
                EXPECT_TRUE(failed) << "allocation " << n;
                EXPECT_EQ(r, XPORT_ERR_NO_MEMORY) << "allocation " << n;
            }
            // Closed again: no command runs and the port is free.
            EXPECT_EQ(XportResetDevice(0), XPORT_ERR_NOT_OPEN) << "allocation " << n;
            // Asks the port layer directly, since the transport could report itself closed while
            // still holding the port.
            EXPECT_EQ(ParWrite(0, "x", 1), PRB_ERR_NOT_OPEN) << "allocation " << n;
        });
    // Without at least one failed allocation the test would pass without having tested anything.
    EXPECT_GT(failures, 0);
}

} // namespace
