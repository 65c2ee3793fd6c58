// The poll thread against the emulator (attributes written only on change,
// received faxes, the scan page count) and its attribute rules on a bare
// device record (ink codes, the sheet-feeder latch, error flags).
#include "fixtures.h"

#include <atomic>
#include <map>
#include <mutex>
#include <sstream>

using namespace unitrelix_test;

namespace {

// Runs the poll loop against the emulator and checks what it leaves in the attributes, then calls
// the attribute rules directly on bare records. The fixture tests change the emulated device with
// control() and wait for values, write counts or command counts, because polling runs beside the
// test. count_writes tallies attribute writes in g_writes, which the test reads under the same
// mutex. The fax test puts recv_open and recv_close in place of the module's receive job.
std::mutex g_writes_mutex;
std::map<uint32_t, int> g_writes;

void count_writes(ASHandle, uint32_t id, uint32_t, uint16_t reason) {
    if (reason != AS_NOTIFY_WRITE)
        return;
    std::lock_guard<std::mutex> lock(g_writes_mutex);
    ++g_writes[id];
}

// An id that was never written reads as 0, since the map's operator[] inserts a zero count.
int writes(uint32_t id) {
    std::lock_guard<std::mutex> lock(g_writes_mutex);
    return g_writes[id];
}

class Poll : public ShimDevice {
protected:
    Poll() : ShimDevice(50) {}
    // The counts are global and outlive a test, so they are cleared here. The inner scope releases
    // the mutex before the base set-up; it is not recursive, and a write notified on this thread
    // would otherwise deadlock.
    void SetUp() override {
        {
            std::lock_guard<std::mutex> lock(g_writes_mutex);
            g_writes.clear();
        }
        ShimDevice::SetUp();
    }
    uint32_t pending() {
        uint32_t v = 0;
        EXPECT_EQ(MfdQueryStatus(dev, MDEV_STATID_PENDING_FUNCS, &v, 4, nullptr), MFD_OK);
        return v;
    }
};

uint16_t recv_close(MfdJobRecord* j) {
    UnlockFunction(j);
    return MFD_OK;
}
// CloseJob is set only when the lock was obtained, so recv_close never gives back a lock that this
// job did not take.
uint16_t recv_open(MfdJobRecord* j) {
    uint16_t rc = LockFunctionRetry(j, 2);
    if (rc == MFD_OK)
        j->CloseJob = recv_close;
    return rc;
}

} // namespace

TEST_F(Poll, AttributesAreWrittenOnlyOnChange) {
    // Installed before the device opens, so that the first writes are counted too.
    ASSERT_EQ(ASSetNotifyCallback(attr, count_writes), AS_OK);
    open("XD-TA1", "G");
    control("printer 0x01 0x01 0x01"); // paper loaded, black cartridge
    ASSERT_TRUE(wait_for([&] {
        return value(OVAID_INK_CARTRIDGE) == 2 && value(OVAID_SHEET_FEEDER_STATUS) == 1 &&
               value(OVAID_DEV_TRAY_STATUS) == 2;
    }));
    control("history clear");
    // One more f6 after the values have settled lets the writes that belong to them finish before
    // the baseline counts are taken.
    ASSERT_TRUE(wait_for([&] { return commands("f6") >= 1; }));
    const int ink = writes(OVAID_INK_CARTRIDGE), feeder = writes(OVAID_SHEET_FEEDER_STATUS),
              raw = writes(OVAID_PRINTER_STATUS), flags = writes(OVAID_DEVICE_ERROR_FLAGS);
    control("history clear");
    // Several further polls see the same printer state, so a write made without a change would
    // raise one of the counts.
    ASSERT_TRUE(wait_for([&] { return commands("f6") >= 4; }));
    EXPECT_EQ(writes(OVAID_INK_CARTRIDGE), ink);
    EXPECT_EQ(writes(OVAID_SHEET_FEEDER_STATUS), feeder);
    EXPECT_EQ(writes(OVAID_PRINTER_STATUS), raw);
    EXPECT_EQ(writes(OVAID_DEVICE_ERROR_FLAGS), flags);

    control("printer 0x00 0x01 0x01"); // the tray runs empty
    ASSERT_TRUE(wait_for([&] {
        // One change of state must cost exactly one write of the raw status, hence raw + 1 and not
        // merely more than raw.
        return value(OVAID_SHEET_FEEDER_STATUS) == 2 && value(OVAID_DEV_TRAY_STATUS) == 1 &&
               (value(OVAID_DEVICE_ERROR_FLAGS) & 0x40) != 0 &&
               writes(OVAID_PRINTER_STATUS) == raw + 1;
    }));
    EXPECT_EQ(writes(OVAID_SHEET_FEEDER_STATUS), feeder + 1);
    EXPECT_EQ(writes(OVAID_INK_CARTRIDGE), ink);
    // The attribute is read as bytes: byte 0 is the low byte of the first 4-byte word, and byte 4
    // starts the second.
    uint8_t words[32] = {};
    uint16_t len = 0;
    ASSERT_EQ(ASReadAttribute(attr, OVAID_PRINTER_STATUS, 0, 32, nullptr, &len, words), AS_OK);
    EXPECT_EQ(len, 32);
    EXPECT_EQ(words[0], 2); // word 1: bit 0 clear
    EXPECT_EQ(words[4], 0); // one word on this model

    control("printer 0x01 0x00 0x00"); // no cartridge
    ASSERT_TRUE(wait_for([&] { return value(OVAID_INK_CARTRIDGE) == 1; }));
    EXPECT_TRUE(wait_for([&] { return (value(OVAID_DEVICE_ERROR_FLAGS) & 0x8) != 0; }));
}

TEST_F(Poll, TwoPrinterStatusWordsOnTheHq) {
    open("XD-HQ", "N");
    control("printer 0x02 0x01 0x01");
    uint8_t w[32] = {};
    // The first word is 2, as for the empty tray on the XD-TA1, and again gives feeder state 2,
    // although the second word is 1.
    ASSERT_TRUE(wait_for([&] {
        uint16_t len = 0;
        return ASReadAttribute(attr, OVAID_PRINTER_STATUS, 0, 32, nullptr, &len, w) == AS_OK &&
               w[0] == 2 && w[4] == 1;
    }));
    EXPECT_EQ(w[8], 0); // the rest stay 0
    EXPECT_EQ(value(OVAID_SHEET_FEEDER_STATUS), 2u);
}

TEST_F(Poll, ReceivedFaxBecomesAPendingFunction) {
    const uint32_t memory = 0;
    // Written before the open, because receive_mode is checked as soon as the device is open.
    ASWriteAttribute(attr, OVAID_DEV_RCV_MODE_PC_ON, 0, 3, 4, &memory);
    ModuleHooks hooks;
    hooks.fax_receive = recv_open;
    SetModuleHooks(hooks);
    open("XD-SV1", "L");
    EXPECT_EQ(Module(dev)->receive_mode.load(), 1);
    control("file-add 5 1 2");
    ASSERT_TRUE(wait_for([&] { return (pending() & DEV_FUNC_RECV_FAX) != 0; }));
    EXPECT_EQ(Module(dev)->last_rx_file, 5);
    // While it waits for its job the device is not asked again.
    control("history clear");
    orvl::osglue::clock::sleep_ms(45000);
    // A d7 in this span would mean the device was asked again although a fax was already pending.
    EXPECT_EQ(commands("d7"), 0);
    // The receive job's end clears the pending bit; the same file is not taken again.
    MfdJobRecord* rx = nullptr;
    ASSERT_EQ(MfdOpenJob(dev, DEV_FUNC_RECV_FAX, &rx), MFD_OK);
    EXPECT_EQ(pending() & DEV_FUNC_RECV_FAX, 0u); // hidden by its own busy set
    MfdCloseJob(rx);
    // The job is no longer busy here, so a zero bit was really cleared and not just hidden as it
    // was above.
    EXPECT_EQ(pending() & DEV_FUNC_RECV_FAX, 0u);
    control("history clear");
    // The second d7 shows that the answer to the first one after the close has been dealt with.
    ASSERT_TRUE(wait_for([&] { return commands("d7") >= 2; }));
    EXPECT_EQ(pending() & DEV_FUNC_RECV_FAX, 0u);
}

TEST_F(Poll, ScanPageCountResetsAfterTheInterpageTimeOut) {
    // The profile value is in seconds and is kept in milliseconds: 600 becomes 600000. It is so
    // long that the count cannot expire during the first half of the test.
    WrtProfileInt("Scanner", "Interpage Timeout", 600);
    open("XD-SV1", "L");
    EXPECT_EQ(Tail(dev)->interpage_timeout_ms, 600000u);
    const uint32_t three = 3, now = uint32_t(orvl::osglue::clock::now_ms());
    ASWriteAttribute(attr, OVAID_DEV_SCAN_PAGE_TIME, 0, 3, 4, &now);
    ASWriteAttribute(attr, OVAID_SCAN_JOB_PAGE_COUNT, 0, 3, 4, &three);
    control("history clear");
    ASSERT_TRUE(wait_for([&] { return commands("f3") >= 2; }));
    EXPECT_EQ(value(OVAID_SCAN_JOB_PAGE_COUNT), 3u);
    // The default time-out, and the last page 16 s ago.
    Tail(dev)->interpage_timeout_ms = 15000;
    // 16 s is past the new limit of 15 s; under the earlier 600 s this age would have left the
    // count at 3.
    const uint32_t old = uint32_t(orvl::osglue::clock::now_ms()) - 16000;
    ASWriteAttribute(attr, OVAID_DEV_SCAN_PAGE_TIME, 0, 3, 4, &old);
    EXPECT_TRUE(wait_for([&] { return value(OVAID_SCAN_JOB_PAGE_COUNT) == 0; }));
}

// The type selects which status test applies and which code a pass gives: status 0x01 gives 2 for
// type 1 but 10 for type 9. Code 8 is the empty cartridge, and the unlisted type 3 gives 0. Type 0
// lets the status decide alone, so 0x01, 0x0F and 0xD2 give the codes of types 1, 2 and 4.
TEST(InkCodes, FromCartridgeTypeAndStatus) {
    struct Case {
        uint8_t type, status;
        uint32_t code;
    } cases[] = {
        {1, 0x01, 2},
        {1, 0x03, 8},
        {2, 0x0F, 3},
        {2, 0x07, 8},
        {4, 0xD2, 4},
        {4, 0x52, 8},
        {9, 0x01, 10},
        {10, 0x0F, 5},
        {12, 0xD2, 6},
        {16, 0x01, 7},
        {16, 0x81, 8},
        {0, 0x01, 2},
        {0, 0x0F, 3},
        {0, 0xD2, 4},
        {3, 0x01, 0},
        {0, 0x00, 1},
        // The rule for type 0: a byte that passes no test is "missing" (1);
        // the empty rule applies only to codes 2 to 7 and 10.
        {0, 0x03, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(InkCodeFromCartridge(c.type, c.status), c.code)
            << int(c.type) << "/" << std::hex << int(c.status);
}

TEST(AttributeRules, SheetFeederLatchOnRmOnly) {
    orvltest::ScopedInstance instance;
    // The reset takes no device, so what the rules remember is not tied to one record; it is
    // repeated before the second device to start that one afresh.
    ResetPollMemory();
    {
        BareDevice rm(RELIX_MODEL_XD_RM);
        UpdateSheetFeeder(rm.get(), 3);
        EXPECT_EQ(rm.value(OVAID_SHEET_FEEDER_STATUS), 3u);
        EXPECT_EQ(rm.value(OVAID_DEVICE_ERROR_FLAGS) & 0x1, 0x1u);
        UpdateSheetFeeder(rm.get(), 2);
        EXPECT_EQ(rm.value(OVAID_SHEET_FEEDER_STATUS), 3u); // held until a document is added
        rm.set(OVAID_ADF_STATUS, 2);
        UpdateSheetFeeder(rm.get(), 2);
        EXPECT_EQ(rm.value(OVAID_SHEET_FEEDER_STATUS), 2u);
        // The mask covers both bits: 0x40 alone means that leaving state 3 cleared 0x1 and
        // entering state 2 set 0x40.
        EXPECT_EQ(rm.value(OVAID_DEVICE_ERROR_FLAGS) & 0x41, 0x40u);
        EXPECT_EQ(rm.value(OVAID_DEV_TRAY_STATUS), 1u);
    }
    ResetPollMemory();
    {
        BareDevice ta(RELIX_MODEL_XD_TA1);
        UpdateSheetFeeder(ta.get(), 3);
        // Without the latch, state 2 replaces state 3 at once, with no document added.
        UpdateSheetFeeder(ta.get(), 2);
        EXPECT_EQ(ta.value(OVAID_SHEET_FEEDER_STATUS), 2u);
        UpdateSheetFeeder(ta.get(), 0);
        EXPECT_EQ(ta.value(OVAID_DEV_TRAY_STATUS), 1u);
        EXPECT_EQ(ta.value(OVAID_DEVICE_ERROR_FLAGS) & 0x40, 0x40u); // unchanged by state 0
    }
}

TEST(AttributeRules, ErrorBitsAndScanButton) {
    orvltest::ScopedInstance instance;
    BareDevice d;
    // Operation 1 sets bits and operation 2 clears them; bit 0x80 also drives the scan button
    // attribute.
    SetDeviceErrorBits(d.get(), 0x80 | 0x1, 1);
    EXPECT_EQ(d.value(OVAID_DEVICE_ERROR_FLAGS), 0x81u);
    EXPECT_EQ(d.value(OVAID_DEV_SCAN_BUTTON), 1u);
    SetDeviceErrorBits(d.get(), 0x80, 3); // no such operation
    EXPECT_EQ(d.value(OVAID_DEVICE_ERROR_FLAGS), 0x81u);
    SetDeviceErrorBits(d.get(), 0x80, 2);
    EXPECT_EQ(d.value(OVAID_DEV_SCAN_BUTTON), 0u);
    // Bit 0x1 stays throughout while ink moves the others: code 8 adds 0x4 (0x5), code 0 replaces
    // it with 0x8 (0x9), and code 10 clears both (0x1).
    UpdateInk(d.get(), 8);
    EXPECT_EQ(d.value(OVAID_DEVICE_ERROR_FLAGS), 0x5u);
    UpdateInk(d.get(), 0);
    EXPECT_EQ(d.value(OVAID_DEVICE_ERROR_FLAGS), 0x9u);
    UpdateInk(d.get(), 10);
    EXPECT_EQ(d.value(OVAID_DEVICE_ERROR_FLAGS), 0x1u);
    // The value has not been set before, so counting starts from 0 and two calls give 2.
    IncrementDeviceValue(d.get(), 1409);
    IncrementDeviceValue(d.get(), 1409);
    EXPECT_EQ(d.value(1409), 2u);
    uint32_t words[1];
    EXPECT_FALSE(QueryPrinterStatus(d.get(), nullptr, words, 0));
    EXPECT_FALSE(QueryPrinterStatus(d.get(), nullptr, nullptr, 1));
}
