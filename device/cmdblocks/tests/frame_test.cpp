// The command frame: busy retry on the process clock, attention, the sense
// table and the diagnosis, argument and length checks, the connection.
#include "relix_fixture.h"

#include "osglue/profile.h"
#include "osglue/sysclock.h"

using namespace orvltest;

namespace {

// Checks the frame that the commands share, using a scripted device: reply() queues a status word
// with optional data, and script->exchanges records what was sent. In these scripts 0x1414 is
// busy, 0x0606 success and 0x0202 a failure, after which the library asks for the sense. sense()
// builds that 16-byte reply, with the key at offset 2, the halves of q at 12 and 13, and a
// checksum. A command that finds no queued reply fails in the transport.
Bytes sense(uint8_t key, uint16_t q) {
    return with_sum(zeros(16, {{0, 0x70}, {2, key}, {12, uint8_t(q >> 8)}, {13, uint8_t(q)}}));
}

} // namespace

TEST_F(RelixTest, BusyTwelveTimesGivesDeviceBusy) {
    // Waits are measured in scaled process time, so the 60,000 ms expected below take about 60 ms
    // in reality.
    orvl::osglue::clock::ScopedScale fast(1000);
    // One reply more than the twelve attempts allowed; the one left over shows that the library
    // gave up by itself and did not run out of answers.
    for (int i = 0; i < 13; ++i)
        reply(0x1414);
    const uint64_t start = orvl::osglue::clock::now_ms();
    EXPECT_EQ(RelixHangup(h), RELIXERR_DEVICE_BUSY);
    const uint64_t waited = orvl::osglue::clock::now_ms() - start;
    EXPECT_EQ(script->exchanges.size(), 12u);
    EXPECT_GE(waited, 12u * 5000u); // a wait after every busy answer, the last one included
    EXPECT_EQ(script->replies.size(), 1u);
}

TEST_F(RelixTest, BusyElevenTimesThenDone) {
    orvl::osglue::clock::ScopedScale fast(1000);
    for (int i = 0; i < 11; ++i)
        reply(0x1414);
    reply(0x0606);
    const uint64_t start = orvl::osglue::clock::now_ms();
    EXPECT_EQ(RelixHangup(h), RELIXERR_SUCCESS);
    // Eleven waits, one after each busy answer; the twelfth and last attempt succeeds and ends the
    // command at once.
    EXPECT_GE(orvl::osglue::clock::now_ms() - start, 11u * 5000u);
    EXPECT_EQ(script->exchanges.size(), 12u);
    // Each attempt sends the complete command block again.
    for (const Bytes& e : script->exchanges)
        EXPECT_EQ(e, hex("CC A0 00 00 00 00 00 00 00 00"));
}

TEST_F(RelixTest, AttentionBitsAreMaskedOff) {
    // This is 0x0606 with bit 0x80 set in both bytes. The command is judged without those bits,
    // while h->status keeps the word as received.
    reply(0x8686);
    EXPECT_EQ(RelixHangup(h), RELIXERR_SUCCESS);
    EXPECT_EQ(h->status, 0x8686);
    reply(0x9494); // busy with attention
    reply(0x0606);
    orvl::osglue::clock::ScopedScale fast(1000);
    EXPECT_EQ(RelixHangup(h), RELIXERR_SUCCESS);
    // One exchange for the first hangup and two for the second, which was busy once.
    EXPECT_EQ(script->exchanges.size(), 3u);
}

// Calls the diagnosis directly, so no handle or script is involved. The expected codes are plain
// numbers, which means that renumbering a RELIXERR constant fails here too.
TEST(SenseTable, EveryRowMapsToItsCode) {
    struct Row {
        uint8_t key;
        uint8_t lun;
        // asc and ascq joined, as the diagnosis joins them: 0x3A80 is passed as 0x3A and 0x80.
        uint16_t q;
        // Affects the result only with sense key 3, where 0xEE makes the unit count as 0x40.
        uint8_t opcode;
        uint16_t code;
    } rows[] = {
        {0, 0x40, 0x1234, 0xF6, 0},
        {2, 0x20, 0x0000, 0xDB, 23},
        {2, 0x20, 0x0403, 0xDB, 22},
        {2, 0x40, 0x0000, 0xCD, 26},
        {2, 0x40, 0x0401, 0xCD, 24},
        {2, 0x40, 0x0403, 0xCD, 25},
        {2, 0x60, 0x5302, 0xE0, 27},
        {3, 0x20, 0x0000, 0xD4, 30},
        {3, 0x20, 0x3A00, 0xD4, 28},
        {3, 0x20, 0x3B05, 0xD4, 48},
        {3, 0x40, 0x0000, 0xCD, 35},
        {3, 0x40, 0x3600, 0xCD, 32},
        {3, 0x40, 0x3A00, 0xCD, 31},
        {3, 0x40, 0x3A80, 0xCD, 33},
        {3, 0x40, 0x3B05, 0xCD, 29},
        {3, 0x40, 0x3B80, 0xCD, 34},
        {3, 0xA0, 0x0000, 0xC5, 35},
        {3, 0xA0, 0x3A00, 0xC5, 28},
        {3, 0xA0, 0x3B05, 0xC5, 48},
        {3, 0x00, 0x3A00, 0xEE, 31}, // a failed command-set switch counts as the printer
        {4, 0x00, 0x0000, 0xFE, 36},
        {4, 0x60, 0x1234, 0xE0, 36},
        {5, 0x60, 0x2400, 0xE0, 7},
        {5, 0x60, 0x2500, 0xE0, 7},
        {5, 0x60, 0x2680, 0xE0, 7},
        {5, 0x60, 0x2C00, 0xE0, 7},
        {5, 0x60, 0x2600, 0xE0, 3},
        {5, 0x60, 0x2690, 0xE0, 9},
        {5, 0xA0, 0x2C80, 0xCB, 50},
        {5, 0xA0, 0x2C81, 0xCC, 49},
        {5, 0x80, 0x1111, 0xE4, 37},
        {7, 0x40, 0x8000, 0xCD, 38},
        {7, 0x60, 0x8000, 0xE0, 38},
        {11, 0x20, 0x0000, 0xDB, 39},
        {11, 0x20, 0x2100, 0xDB, 39},
        {11, 0x40, 0x0000, 0xCD, 46},
        {11, 0xA0, 0x1480, 0xF4, 44},
        {11, 0x60, 0x2100, 0xFC, 4},
        {11, 0x60, 0x2180, 0xF2, 45},
        {11, 0x40, 0x1400, 0xCD, 40},
        {11, 0xA0, 0x1400, 0xC5, 40},
        {11, 0x60, 0x1400, 0xF1, 41},
        {11, 0x80, 0x1400, 0xE7, 42},
        // Rows the table does not have.
        {1, 0x40, 0x0000, 0xCD, 43},
        {6, 0x40, 0x0000, 0xCD, 43},
        {8, 0x40, 0x0000, 0xCD, 43},
        {10, 0x40, 0x0000, 0xCD, 43},
        {12, 0x40, 0x0000, 0xCD, 43},
        {2, 0x21, 0x0000, 0xDB, 43},
        {3, 0x21, 0x3A00, 0xDB, 43},
        {2, 0x80, 0x0000, 0xE4, 43},
        {3, 0x40, 0x1234, 0xCD, 43},
        {7, 0x20, 0x8000, 0xDB, 43},
        {7, 0x40, 0x8001, 0xCD, 43},
        {11, 0x20 + 0x00, 0x1400, 0xDB, 39},
        {11, 0x00, 0x1400, 0xFE, 43},
    };
    // A mismatch does not stop the loop, and the message names the row by key, unit and q because
    // all rows fail on the same source line.
    for (const Row& r : rows)
        EXPECT_EQ(RelixDiagnoseSense(r.key, uint8_t(r.q >> 8), uint8_t(r.q), r.lun, r.opcode),
                  r.code)
            << "key " << int(r.key) << " lun 0x" << std::hex << int(r.lun) << " q 0x" << r.q;
}

TEST_F(RelixTest, FailureIsDiagnosedFromTheSense) {
    // The failed status makes the library send a second command, the sense request, to the same
    // unit 0x40. Key 3 with 0x3A00 means no paper there.
    reply(0x0202);
    reply(0x0606, sense(3, 0x3A00));
    EXPECT_EQ(RelixPrintFromHost(h, 1, 2, 3, 0), RELIXERR_NO_PAPER);
    ASSERT_EQ(script->exchanges.size(), 2u);
    EXPECT_EQ(script->exchanges[1], hex("FF 40 00 00 00 00 00 00 10 00"));
    // ascq starts at 9 so that the 0 expected below proves it was written.
    uint8_t key = 0, asc = 0, ascq = 9;
    EXPECT_EQ(RelixGetLastError(h, 0x40, &key, &asc, &ascq), RELIXERR_SUCCESS);
    EXPECT_EQ(key, 3);
    EXPECT_EQ(asc, 0x3A);
    EXPECT_EQ(ascq, 0);
    // Other units keep their own sense.
    EXPECT_EQ(RelixGetLastError(h, 0x20, &key, &asc, &ascq), RELIXERR_SUCCESS);
    EXPECT_EQ(key, 0);
    // Sense key 0 counts as success.
    reply(0x0202);
    reply(0x0606, sense(0, 0));
    EXPECT_EQ(RelixHangup(h), RELIXERR_SUCCESS);
}

TEST_F(RelixTest, FailedSenseRequestIsUnknownNeverSuccess) {
    // The sense request fails as well, while its reply looks like "no sense".
    reply(0x0202);
    reply(0x0202, sense(0, 0));
    EXPECT_EQ(RelixHangup(h), RELIXERR_UNKNOWN);
    EXPECT_EQ(script->exchanges.size(), 2u); // the sense request is not diagnosed again
    // The sense request's transport fails.
    reply(0x0202);
    // No reply is queued for the sense request this time, so the request itself gets no answer.
    EXPECT_EQ(RelixHangup(h), RELIXERR_UNKNOWN);
    // A sense request asked directly and failing is not diagnosed.
    script->exchanges.clear();
    reply(0x0202);
    uint8_t key;
    EXPECT_EQ(RelixGetErrorInfo(h, 0x40, &key, nullptr, nullptr, nullptr), RELIXERR_UNKNOWN);
    EXPECT_EQ(script->exchanges.size(), 1u);
}

// Bad arguments must be refused before a block is sent; the empty exchange list at the end proves
// that for all the calls together.
TEST_F(RelixTest, ArgumentChecksComeBeforeTraffic) {
    uint8_t buf[8];
    EXPECT_EQ(RelixSwitchCmdSet(h, 2), RELIXERR_INVALID_PARAMETER);
    // The text length is tried on both sides of its range: 101 here and 0 on the next line.
    EXPECT_EQ(RelixReadData(h, "x", 101), RELIXERR_INVALID_PARAMETER);
    EXPECT_EQ(RelixReadData(h, "x", 0), RELIXERR_INVALID_PARAMETER);
    // Image data of odd length is refused, whereas queue and system data may be odd and are
    // padded.
    EXPECT_EQ(RelixTransferImageData(h, 0x40, 0, buf, 3, 0), RELIXERR_INVALID_PARAMETER);
    EXPECT_EQ(RelixTransferImageData(h, 0x40, 0, nullptr, 2, 0), RELIXERR_INVALID_PARAMETER);
    EXPECT_EQ(RelixQueueSet(h, 0x40, buf, 0), RELIXERR_INVALID_PARAMETER);
    EXPECT_EQ(RelixQueueSet(h, 0x40, nullptr, 2), RELIXERR_INVALID_PARAMETER);
    EXPECT_EQ(RelixQueueGet(h, 0x41, buf, 0, nullptr, nullptr, nullptr),
              RELIXERR_INVALID_PARAMETER);
    EXPECT_EQ(RelixRequestSystemData(h, nullptr, 8, nullptr, nullptr), RELIXERR_INVALID_PARAMETER);
    EXPECT_EQ(RelixTransferSystemData(h, nullptr, 3, 0), RELIXERR_INVALID_PARAMETER);
    EXPECT_EQ(RelixGetFaxInfoEx(h, nullptr), RELIXERR_INVALID_PARAMETER);
    EXPECT_EQ(RelixHangup(nullptr), RELIXERR_INVALID_HANDLE);
    // The handle is null and so are the outputs; the handle's code is the one reported.
    EXPECT_EQ(RelixGetActivityIdList(nullptr, 1, nullptr, nullptr, nullptr),
              RELIXERR_INVALID_HANDLE);
    EXPECT_EQ(RelixOpen(0, nullptr), RELIXERR_INVALID_PARAMETER);
    EXPECT_EQ(RelixClose(nullptr), RELIXERR_INVALID_HANDLE);
    EXPECT_TRUE(script->exchanges.empty());
}

TEST_F(RelixTest, LengthsNearTheSixteenBitLimit) {
    std::vector<uint8_t> big(65535);
    std::vector<uint16_t> ids(16384);
    // Lengths whose block field would wrap are refused before any traffic.
    EXPECT_EQ(RelixQueueGet(h, 0x41, big.data(), 65526, nullptr, nullptr, nullptr),
              RELIXERR_INVALID_PARAMETER);
    // Image replies add 4 bytes: 65532 + 4 = 65536.
    EXPECT_EQ(RelixRequestImageData(h, 0x60, big.data(), 65532, 0, nullptr, nullptr),
              RELIXERR_INVALID_PARAMETER);
    // System data replies add 6 bytes: 65530 + 6 = 65536.
    EXPECT_EQ(RelixRequestSystemData(h, big.data(), 65530, nullptr, nullptr),
              RELIXERR_INVALID_PARAMETER);
    // Entries take 4 bytes each, plus 6: 16383 * 4 + 6 = 65538.
    EXPECT_EQ(RelixGetActivityIdList(h, 16383, ids.data(), nullptr, nullptr),
              RELIXERR_INVALID_PARAMETER);
    // Records take 416 bytes each, plus 6: 158 * 416 + 6 = 65734, while 157 records would come to
    // 65318.
    EXPECT_EQ(RelixGetActivityInfo(h, 1, 158, big.data(), nullptr, nullptr),
              RELIXERR_INVALID_PARAMETER);
    // An even count gets a pad byte besides the checksum: 65534 + 2 = 65536.
    EXPECT_EQ(RelixTransferSystemData(h, big.data(), 65534, 0), RELIXERR_INVALID_PARAMETER);
    // An odd count gets a pad byte and two closing bytes: 65533 + 3 = 65536.
    EXPECT_EQ(RelixQueueSet(h, 0x40, big.data(), 65533), RELIXERR_INVALID_PARAMETER);
    // Fits the block but not the transport's 16-bit response: refused there.
    EXPECT_EQ(RelixQueueGet(h, 0x41, big.data(), 65525, nullptr, nullptr, nullptr), RELIXERR_XPORT);
    EXPECT_TRUE(script->exchanges.empty());
    // The largest that fits goes out with its exact length.
    reply(0x0606);
    EXPECT_EQ(RelixTransferSystemData(h, big.data(), 65533, 1), RELIXERR_SUCCESS);
    ASSERT_EQ(script->exchanges.size(), 1u);
    // Ten head bytes, then 65533 data bytes and the checksum with no pad. The parameter length
    // 65534 is 0xFFFE, which is what bytes 7 and 8 must show.
    EXPECT_EQ(script->exchanges[0].size(), 10u + 65534u);
    EXPECT_EQ(script->exchanges[0][7], 0xFF);
    EXPECT_EQ(script->exchanges[0][8], 0xFE);
}

TEST_F(RelixTest, TransportFailuresAreXportErrors) {
    EXPECT_EQ(RelixHangup(h), RELIXERR_XPORT); // no response: read time-out
    script->drop_after_writes = 0;             // the device goes away
    EXPECT_EQ(RelixDeleteFile(h, 1), RELIXERR_XPORT);
    // Preset to 5 to show that an output is left alone when the transport fails.
    uint16_t id = 5;
    EXPECT_EQ(RelixGetActivityId(h, &id), RELIXERR_XPORT);
    EXPECT_EQ(id, 5);
}

TEST_F(RelixTest, DeviceIdResetAndInterface) {
    const std::string text = "MFG:Orvella;CMD:RELIX;";
    // The length counts its own two bytes: 22 characters give 24, which fits the low byte.
    script->id = {0, uint8_t(text.size() + 2)};
    script->id.insert(script->id.end(), text.begin(), text.end());
    char buf[64] = {};
    EXPECT_EQ(RelixGetDeviceId(h, buf, sizeof buf), RELIXERR_SUCCESS);
    EXPECT_EQ(std::string(buf + 2), text);
    EXPECT_EQ(RelixResetDevice(h), RELIXERR_SUCCESS);
    EXPECT_EQ(script->resets, 1);
    // Filled with nines so that a field the call does not write would show.
    RelixInterface info{9, 9, 9, 9};
    EXPECT_EQ(RelixInterfaceInfo(h, &info), RELIXERR_SUCCESS);
    EXPECT_EQ(info.bus, 1u);
    EXPECT_EQ(info.port, 1u);
    EXPECT_EQ(info.hardware_capability, 3u);
    EXPECT_EQ(info.effective_capability, 3u);
    WrtProfileString("Device", "PortType", "usb");
    WrtProfileInt("Device", "USB", 2);
    // The same handle now gives other numbers: the call follows the profile as it stands at that
    // moment and not as it was at open.
    EXPECT_EQ(RelixInterfaceInfo(h, &info), RELIXERR_SUCCESS);
    EXPECT_EQ(info.bus, 2u);
    EXPECT_EQ(info.port, 2u);
    uint16_t word = 0x1234;
    // Hands back the word the pointer leads to, and 0 for a null pointer.
    EXPECT_EQ(RelixGetLastResponse(&word), 0x1234);
    EXPECT_EQ(RelixGetLastResponse(nullptr), 0);
}
