// The status channel against the emulator: scripted panel and engine events
// become values of "Device", function locks and activity records; records
// split across polls, overlong or unknown records.
#include "sysdata_support.h"

#include "unitrelix/statuschan.h"

using namespace unitrelix_test;

namespace {

// Drives the status channel by sending the emulator one scripted event, polling once, and reading
// what the poll changed: device attributes, activity records, lock bits or the log. The fixture
// opens the channel before each test and closes it afterwards. Events within a test build on each
// other, because the meaning of a record can depend on the phase before it. Named events let the
// emulator write the record, while "raw" ones carry its text. The last test calls the tokenizer
// alone, without a device.
struct Activity {
    uint32_t job = 0, status = 0, value = 0;
    std::string remote, name;
    bool zero = false;
};

class StatusChannel : public LinkedDevice {
protected:
    StatusChannel() : LinkedDevice(RELIX_MODEL_XD_SV1, "XD-SV1") {}
    // The channel needs a linked device, so it opens after the base setup and closes before the
    // base teardown.
    void SetUp() override {
        LinkedDevice::SetUp();
        ASSERT_TRUE(MflOpen(d()));
    }
    void TearDown() override {
        EXPECT_TRUE(MflClose(d()));
        LinkedDevice::TearDown();
    }
    // One scripted event, then one poll.
    void event(const std::string& args) {
        control("event " + args);
        ASSERT_TRUE(MflPoll(d()));
    }
    // Ignores the read's result on purpose: a failed read leaves the 0xDEADBEEF marker, which
    // tells a value never written from a real 0.
    uint32_t at(uint32_t id, uint32_t index) {
        uint32_t v = 0xDEADBEEF;
        uint8_t type = 0;
        uint16_t len = 0;
        ASReadAttribute(d()->attr, id, index, 4, &type, &len, &v);
        return v;
    }
    // Instance 0 carries fax activity and instance 1 printing and copying. The record holds three
    // little-endian numbers, then the remote number at byte 12 and the name at byte 44. The zero
    // flag is set only when the whole record is zero, which is how an idle one looks.
    Activity activity(uint32_t instance) {
        uint8_t b[ACTIVITY_RECORD_BYTES] = {};
        uint8_t type = 0;
        uint16_t len = 0;
        Activity a;
        EXPECT_EQ(
            ASReadAttribute(d()->attr, OVAID_DEVICE_STATUS, instance, sizeof b, &type, &len, b),
            AS_OK);
        EXPECT_EQ(len, ACTIVITY_RECORD_BYTES);
        // Each byte is widened before the shift, since shifting a promoted int left by 24 could
        // reach its sign bit.
        auto u32 = [&](int o) {
            return uint32_t(b[o]) | uint32_t(b[o + 1]) << 8 | uint32_t(b[o + 2]) << 16 |
                   uint32_t(b[o + 3]) << 24;
        };
        a.job = u32(0);
        a.status = u32(4);
        a.value = u32(8);
        a.remote = reinterpret_cast<const char*>(b + 12);
        a.name = reinterpret_cast<const char*>(b + 44);
        a.zero = std::all_of(std::begin(b), std::end(b), [](uint8_t x) { return x == 0; });
        return a;
    }
    // Takes the device mutex for the read and merges shared and exclusive holds, so 0 means that
    // no function is locked in either way.
    uint32_t locks() {
        MutexTake(d()->mutex, -1);
        const uint32_t v = dev->md.shared_busy | dev->md.exclusive_busy;
        MutexRelease(d()->mutex);
        return v;
    }
};

} // namespace

TEST_F(StatusChannel, OpenEnablesTheChannelAndAsksForTheJam) {
    // Checked before any poll, so this is what MflOpen itself queued. The first three characters
    // of the reply are a prefix to the hex data.
    EXPECT_EQ(hex_decode(control("queue-take 0x40").substr(3)),
              "OprStatus=Enable;TmoRelix=60;OprPrinterJam=?;");
    ASSERT_TRUE(MflPoll(d()));
    EXPECT_EQ(dev->value(10006), 1u); // the answer to the query: no jam
    event("jam 1");
    EXPECT_EQ(dev->value(10006), 2u);
}

TEST_F(StatusChannel, PartRecordsSetDeviceValues) {
    // Rows share one channel and run in order, so pairs such as cover 1 and cover 0 prove that a
    // value also goes back. Unknown names still write something: 15 for a language, 0 for a
    // destination. In the first memory row 10027 is the product 2048 * 10 = 20480.
    struct Case {
        const char* event;
        uint32_t id;
        uint32_t value;
    } cases[] = {
        {"adf B4", 10009, 7},
        {"adf letter", 10009, 13},
        {"cover 1", 10013, 2},
        {"cover 0", 10013, 1},
        {"ink Black NoInk", 10010, 2},
        {"ink Black Ok", 10010, 1},
        {"online 0", 10016, 2},
        {"online 1", 10016, 1},
        {"prt-cassette 2 Error", 10015, 2},
        {"prt-cassette 2 Ok", 10015, 0},
        {"language french", 11015, 2},
        {"language Klingon", 11015, 15},
        {"language", 11015, 1},
        {"destination Spain", 11046, 16},
        {"destination SOUTHAFRICA", 11046, 22},
        {"destination Atlantis", 11046, 0},
        {"memory 2048 10 4096", 10027, 20480},
        {"raw PrtMemSize=;", 10025, 2048},
        {"raw MemBlockCount=;", 10027, 2048},
        {"memory 1024 3", 10025, 2 * 1024 * 1024},
    };
    for (const Case& c : cases) {
        // Names the event in a failure message, as all rows fail on the same line.
        SCOPED_TRACE(c.event);
        event(c.event);
        EXPECT_EQ(dev->value(c.id), c.value);
    }
}

TEST_F(StatusChannel, CassettesAndCartridge) {
    // Cassette numbers start at 1 and attribute indexes at 0, so cassette 2 is found at index 1.
    event("cassette 2 B5H NoPaper");
    EXPECT_EQ(dev->value(10000), 2u);
    EXPECT_EQ(at(10002, 1), 9u);
    EXPECT_EQ(at(OVAID_DEV_TRAY_STATUS, 1), 1u);
    event("cassette 1 A4 NoCassette");
    EXPECT_EQ(dev->value(10000), 2u); // only raised
    EXPECT_EQ(at(10002, 0), 2u);
    EXPECT_EQ(at(OVAID_DEV_TRAY_STATUS, 0), 3u);
    // Cassette 6 is ignored altogether: 10000 stays at 2 and index 5 still shows the marker.
    event("cassette 6 A4 Ok");
    EXPECT_EQ(dev->value(10000), 2u);
    EXPECT_EQ(at(10002, 5), 0xDEADBEEFu);
    // A cartridge in place: the channel asks for its ink.
    control("queue-take 0x40");
    // The queue was emptied just before, so the ink query found next was sent because of this
    // event.
    event("cartridge Color CLI8");
    EXPECT_EQ(dev->value(10008), 1u);
    EXPECT_EQ(hex_decode(control("queue-take 0x40").substr(3)), "OprInkStatus=CLI8,?,?;");
    event("cartridge None x");
    EXPECT_EQ(dev->value(10008), 2u);
}

TEST_F(StatusChannel, PanelSendLocksReportsAndUnlocks) {
    event("fax-phase dialing 0 5550101 Branch");
    EXPECT_NE(locks() & Tail(d())->busy_mask(DEV_FUNC_LOCAL_SEND_FAX), 0u);
    Activity a = activity(0);
    EXPECT_EQ(a.job, uint32_t(DEV_FUNC_LOCAL_SEND_FAX));
    EXPECT_EQ(a.status, uint32_t(STATUS_STARTING));
    EXPECT_EQ(dev->value(11153), 1u);
    event("fax-phase transmit 1 5550101 Branch");
    a = activity(0);
    EXPECT_EQ(a.status, uint32_t(STATUS_IN_PROGRESS));
    EXPECT_EQ(a.value, 1u);
    EXPECT_EQ(a.remote, "5550101");
    EXPECT_EQ(a.name, "Branch");
    // Termination records only the outcome, and it counts as success because a page was under way.
    // The idle phase is what clears the record, 11153 and the lock.
    event("fax-phase termination 1");
    EXPECT_EQ(activity(0).status, uint32_t(STATUS_SUCCESS));
    event("fax-phase idle");
    EXPECT_TRUE(activity(0).zero);
    EXPECT_EQ(dev->value(11153), 0u);
    EXPECT_EQ(locks(), 0u);
    // Termination right after dialing is a failure.
    event("fax-phase dialing");
    event("fax-phase termination");
    EXPECT_EQ(activity(0).status, uint32_t(STATUS_FAILURE));
    event("fax-phase idle");
    EXPECT_EQ(locks(), 0u);
}

TEST_F(StatusChannel, HostSendAndReceivePhases) {
    // This flag alone turns the same dialing event from a panel send into a host send. It is
    // cleared again before the receive phases start.
    Tail(d())->fax_send_in_progress = 1;
    event("fax-phase dialing");
    EXPECT_EQ(activity(0).job, uint32_t(DEV_FUNC_SEND_FAX));
    EXPECT_EQ(locks(), 0u); // the host's job holds its own lock
    event("fax-phase waitconnect");
    EXPECT_EQ(activity(0).status, uint32_t(STATUS_TX_WAIT_CONNECT));
    event("fax-phase idle");
    Tail(d())->fax_send_in_progress = 0;
    event("fax-phase receive 0");
    EXPECT_EQ(activity(0).job, uint32_t(DEV_FUNC_RECV_FAX));
    EXPECT_EQ(activity(0).status, uint32_t(STATUS_STARTING));
    // A receive at page 0 only marks the start; the notice is raised by the negotiation phase that
    // follows.
    EXPECT_EQ(Tail(d())->rx_notice.load(), 0);
    event("fax-phase negotiation 1");
    EXPECT_EQ(Tail(d())->rx_notice.load(), 1);
    event("fax-phase receive 2");
    EXPECT_EQ(activity(0).status, uint32_t(STATUS_IN_PROGRESS));
    EXPECT_EQ(activity(0).value, 2u);
    event("fax-phase idle");
    EXPECT_TRUE(activity(0).zero);
}

TEST_F(StatusChannel, PrintAndCopyRecords) {
    // The same record with page 0 is read by what came before it: first it starts the job, and
    // after page 2 it ends it with success.
    event("raw InfPrintPhase=rx,0;");
    EXPECT_EQ(activity(1).job, uint32_t(DEV_FUNC_LOCAL_PRINT));
    EXPECT_EQ(activity(1).status, uint32_t(STATUS_STARTING));
    EXPECT_NE(locks() & Tail(d())->busy_mask(DEV_FUNC_LOCAL_PRINT), 0u);
    event("raw InfPrintPhase=rx,2;");
    EXPECT_EQ(activity(1).status, uint32_t(STATUS_IN_PROGRESS));
    EXPECT_EQ(activity(1).value, 2u);
    EXPECT_EQ(activity(1).name, "rx");
    EXPECT_EQ(dev->value(11154), 1u);
    event("raw InfPrintPhase=rx,0;");
    EXPECT_EQ(activity(1).status, uint32_t(STATUS_SUCCESS));
    event("raw InfPrintPhase=idle;");
    EXPECT_TRUE(activity(1).zero);
    EXPECT_EQ(dev->value(11154), 0u);
    EXPECT_EQ(locks(), 0u);
    // A whole scripted copy ends idle and unlocked; its first page locks.
    event("raw InfCopyPage=1,2,1;");
    EXPECT_EQ(activity(1).job, uint32_t(DEV_FUNC_COPY));
    EXPECT_EQ(activity(1).value, 1u);
    EXPECT_NE(locks(), 0u);
    event("copy 2 1");
    EXPECT_TRUE(activity(1).zero);
    EXPECT_EQ(locks(), 0u);
}

TEST_F(StatusChannel, RecordSplitAcrossPollsIsJoined) {
    // One poll delivers a complete record and the start of another. The first takes effect at
    // once, while "Destination=Spa" is held until a later poll brings its semicolon, which makes
    // it Spain, 16.
    event("raw DispLanguage=German;Destination=Spa");
    EXPECT_EQ(dev->value(11015), 4u);
    EXPECT_EQ(dev->value(11046), 0xDEADBEEFu);
    event("raw in;");
    EXPECT_EQ(dev->value(11046), 16u);
}

TEST_F(StatusChannel, ScanButtonAndManagementRequest) {
    event("scan-button");
    EXPECT_EQ(dev->value(OVAID_DEV_SCAN_BUTTON), 1u);
    EXPECT_EQ(dev->value(OVAID_DEVICE_ERROR_FLAGS) & 0x80, 0x80u);
    event("net-user alice");
    EXPECT_EQ(dev->md.management_request & 1, 1u);
    EXPECT_EQ(dev->md.pending & DEV_FUNC_DEV_MANAGEMENT, uint32_t(DEV_FUNC_DEV_MANAGEMENT));
}

TEST_F(StatusChannel, BadRecords) {
    LogFile log;
    // Taking this answer out first lets the next poll start with an empty buffer, so the overlong
    // text fills it from the beginning.
    ASSERT_TRUE(MflPoll(d())); // the answer to the jam query
    // A full buffer without a record end is dropped and reading goes on.
    control("event raw " + std::string(1100, 'x') + ";DispLanguage=Italian;");
    // This poll fills the 1024 byte buffer with x and drops it. The remaining 76 and the language
    // record are read by the next poll, so the language is still unset here.
    ASSERT_TRUE(MflPoll(d()));
    EXPECT_EQ(dev->value(11015), 0xDEADBEEFu);
    ASSERT_TRUE(MflPoll(d()));
    EXPECT_EQ(dev->value(11015), 5u);
    // More than 16 tokens: the first 16 still count.
    event("raw InfCopyPage=3,1,1,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18;");
    EXPECT_EQ(activity(1).value, 3u);
    // Unknown names change nothing.
    event("raw Bogus=1;InfNothing=2;OprWidget=3;Destination;");
    EXPECT_EQ(dev->value(11046), 0xDEADBEEFu);
    const std::string text = log.read(instance.home());
    EXPECT_NE(text.find("1024 bytes without a record end discarded"), std::string::npos);
    EXPECT_NE(text.find("ParseMFLCommand (\"InfCopyPage=3,1,1"), std::string::npos);
    EXPECT_NE(text.find("Unexpected keyword Bogus"), std::string::npos);
    EXPECT_NE(text.find("Unsupported Mfl-Inf command \"InfNothing\"."), std::string::npos);
    // Unknown names starting with Opr are skipped silently, unlike the other two, so neither
    // message may name OprWidget.
    EXPECT_EQ(text.find("OprWidget\""), std::string::npos);
    EXPECT_EQ(text.find("Unexpected keyword OprWidget"), std::string::npos);
}

TEST_F(StatusChannel, ResetActivitiesWritesIdleRecords) {
    // Gives instance 1 something to clear. Instance 0 was never used, so reading 0 and not the
    // marker shows that the reset writes both.
    event("raw InfCopyPage=1,1,1;");
    ResetActivities(d());
    EXPECT_TRUE(activity(0).zero);
    EXPECT_TRUE(activity(1).zero);
    EXPECT_EQ(dev->value(11153), 0u);
    EXPECT_EQ(dev->value(11154), 0u);
}

TEST_F(StatusChannel, FailedReadEndsThePass) {
    control("drop now");
    EXPECT_FALSE(MflPoll(d()));
    // Brings the device back, because TearDown expects MflClose to succeed.
    control("offline 0");
}

TEST(StatusChannelParse, TokensAndTheirLimit) {
    std::vector<std::string> t;
    // The equals sign and the commas both separate, and the empty field stays as an empty token,
    // so later fields keep their positions.
    EXPECT_TRUE(ParseMFLCommand("InfFaxPhase=Tx,dialing,3,,Name,0", &t));
    EXPECT_EQ(t, (std::vector<std::string>{"InfFaxPhase", "Tx", "dialing", "3", "", "Name", "0"}));
    // The name and 16 numbers make 17 tokens. The call reports the excess but keeps the first 16,
    // so the last one is "15". A size of 16 also shows that the earlier content of the vector was
    // replaced.
    EXPECT_FALSE(ParseMFLCommand("Inf=1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16", &t));
    EXPECT_EQ(t.size(), 16u);
    EXPECT_EQ(t.back(), "15");
}
