// The native-mode library against the emulator: the language wait, a second
// open, foreign handles, data kept as received, the printer's communication
// status, and the job's end seen as the device's return to Relix mode.
#include "nativeprint/nativeprint.h"

#include "cmdblocks/cmdblocks.h"
#include "emulator/emulator.h"
#include "osglue/profile.h"
#include "osglue/sysclock.h"
#include "portapi/backend.h"
#include "portapi/portapi.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// Waits (process clock) until pred holds.
template <class Pred> bool wait_until(uint64_t limit_ms, Pred pred) {
    const uint64_t start = orvl::osglue::clock::now_ms();
    // The condition is tried before the clock is read, so it runs at least once even with a limit
    // of 0.
    while (!pred()) {
        if (orvl::osglue::clock::now_ms() - start > limit_ms)
            return false;
        orvl::osglue::clock::sleep_ms(20);
    }
    return true;
}

// Fixture with one emulated device on port 0. The Relix handle h stays open throughout and is what
// switches the device to native mode; the tests then open the native job beside it on the same
// port.
class Native : public ::testing::Test {
protected:
    // Virtual so that a derived fixture can present another device; SetUp runs after construction,
    // so its call reaches the override.
    virtual std::string id() const { return "XD-TA1"; }
    void SetUp() override {
        orvl::emulator::Config cfg;
        cfg.state_dir = state.path();
        cfg.device_id = id();
        auto dev = orvl::emulator::create(cfg);
        // The backend takes ownership of the device below, so this raw pointer is borrowed and
        // ends with the backend at ParDynamicUnload.
        device = dev.get();
        ASSERT_EQ(
            orvl::portapi::install_backend(orvl::portapi::make_emulator_backend(std::move(dev))),
            PRB_SUCCESS);
        ASSERT_EQ(RelixOpen(0, &h), RELIXERR_SUCCESS);
        // 99 is no listed code, so the check below proves that DwInitialize stored its answer.
        DwError e = 99;
        ASSERT_TRUE(DwInitialize(&e));
        EXPECT_EQ(e, DW_OK);
    }
    void TearDown() override {
        // A job still open here may have a long print time set; it is cut to 0 before the close,
        // whose result is not checked.
        if (job) {
            DwError e;
            control("native-print 0");
            DwJobClose(&job, &e);
        }
        // The library is shut down while the port layer is still loaded; the unload comes last
        // because it drops the backend and the device with it.
        DwShutdown();
        RelixClose(h);
        ParDynamicUnload();
    }
    std::string control(const std::string& line) {
        std::string a = device->control(line);
        // Searching backwards from position 0 makes this a prefix test. A mismatch is recorded but
        // does not stop the test.
        EXPECT_EQ(a.rfind("OK", 0), 0u) << line << " -> " << a;
        return a;
    }
    // A failed ASSERT leaves only this helper; the calling test goes on.
    void to_native() { ASSERT_EQ(RelixSwitchCmdSet(h, 1), RELIXERR_SUCCESS); }

    orvltest::ScopedInstance instance;
    orvltest::TempDir state;
    orvl::osglue::clock::ScopedScale fast{100};
    orvl::emulator::Device* device = nullptr;
    RelixHandle* h = nullptr;
    DwJob* job = nullptr;
};

} // namespace

TEST_F(Native, TheSwitchTimeAgainstTheLanguageWait) {
    // The device needs 30 s to switch but the wait lasts 10 s, so the open must give up first.
    control("native-switch 30000");
    WrtProfileString("Device", "Switch to Dw", "10");
    to_native();
    DwError e = 0;
    EXPECT_FALSE(DwJobOpen(&job, &e));
    EXPECT_EQ(e, DWERR_TIMEOUT);
    EXPECT_EQ(job, nullptr);
    // The port was closed again: the next open starts afresh and, with the
    // default wait of 120 s, sees the switch after its 30 s.
    WrtProfileString("Device", "Switch to Dw", "120");
    EXPECT_TRUE(DwJobOpen(&job, &e));
    EXPECT_EQ(e, DW_OK);
    ASSERT_NE(job, nullptr);
    uint32_t v = 0;
    uint16_t st = 0;
    // The port's native mode attribute reads 16 while a job is open. Since v starts at 0, the
    // value must come from the port.
    EXPECT_EQ(ParPortAttributeGet(0, 0x8102, &v, &st), 1); // 1: read
    EXPECT_EQ(v, 16u);
}

TEST_F(Native, ASecondOpenAndForeignHandles) {
    to_native();
    DwError e = 0;
    ASSERT_TRUE(DwJobOpen(&job, &e));
    DwJob* second = nullptr;
    EXPECT_FALSE(DwJobOpen(&second, &e));
    EXPECT_EQ(e, DWERR_JOB_IN_PROGRESS);
    EXPECT_EQ(second, nullptr);
    // A non-null address that is not the open job's; each call below must refuse it.
    DwJob* foreign = reinterpret_cast<DwJob*>(uintptr_t(job) + 8);
    // Starting at 7 shows that a refused write sets the count to 0 and does not just leave it.
    uint32_t w = 7;
    EXPECT_FALSE(DwDataWrite(foreign, "ab", 2, &w, &e));
    EXPECT_EQ(e, DWERR_BAD_HANDLE);
    EXPECT_EQ(w, 0u);
    EXPECT_FALSE(DwJobEnd(foreign, &e));
    EXPECT_EQ(e, DWERR_BAD_HANDLE);
    EXPECT_FALSE(DwDeviceReset(foreign, &e));
    EXPECT_EQ(e, DWERR_BAD_HANDLE);
    EXPECT_FALSE(DwJobClose(&foreign, &e));
    EXPECT_EQ(e, DWERR_BAD_HANDLE);
    // The first job is untouched.
    EXPECT_TRUE(DwDataWrite(job, "ab", 2, &w, &e));
    EXPECT_EQ(w, 2u);
}

TEST_F(Native, DataArrivesUnchangedAndTheEndIsTheReturnToRelix) {
    control("native-print 5000");
    to_native();
    DwError e = 0;
    ASSERT_TRUE(DwJobOpen(&job, &e));
    // The fixed seed gives the same bytes on each run. Random bytes include zeros and control
    // codes, which any text handling on the way would damage.
    std::mt19937 g(4);
    std::string data(20000, '\0');
    for (auto& c : data)
        c = char(g());
    // 20000 bytes make 39 blocks of 512 (19968 bytes) and a last one of 32.
    for (size_t at = 0; at < data.size(); at += 512) {
        uint32_t w = 0;
        const uint32_t n = uint32_t(std::min<size_t>(512, data.size() - at));
        ASSERT_TRUE(DwDataWrite(job, data.data() + at, n, &w, &e));
        EXPECT_EQ(w, n);
    }
    // True means only that the status could be asked; the job's progress is in e.
    EXPECT_TRUE(DwJobStatus(job, &e));
    EXPECT_EQ(e, DWERR_JOB_IN_PROGRESS) << "still in native mode";
    ASSERT_TRUE(DwJobEnd(job, &e));
    EXPECT_TRUE(DwJobStatus(job, &e));
    EXPECT_EQ(e, DWERR_JOB_IN_PROGRESS) << "printing";
    EXPECT_TRUE(wait_until(20000, [&] { return DwJobStatus(job, &e) && e == DW_OK; }));
    EXPECT_TRUE(DwJobClose(&job, &e));
    EXPECT_EQ(job, nullptr);
    EXPECT_EQ(orvltest::read_file(state.file("print/native0001.bin")), data);
    // Relix commands work again.
    char vendor[9], product[17], fw[5];
    EXPECT_EQ(RelixGetFaxInfo(h, vendor, product, fw), RELIXERR_SUCCESS);
}

TEST_F(Native, APrintFinishedBeforeTheFirstStatusIsComplete) {
    to_native();
    DwError e = 0;
    ASSERT_TRUE(DwJobOpen(&job, &e));
    uint32_t w = 0;
    ASSERT_TRUE(DwDataWrite(job, "data", 4, &w, &e));
    ASSERT_TRUE(DwJobEnd(job, &e)); // no print time: Relix again at once
    // Completion requires that native mode was seen before. The open saw it, so this first query
    // can already answer 0.
    EXPECT_TRUE(DwJobStatus(job, &e));
    EXPECT_EQ(e, DW_OK);
}

TEST_F(Native, CommunicationStatusCodes) {
    to_native();
    DwError e = 0;
    ASSERT_TRUE(DwJobOpen(&job, &e));
    struct Case {
        const char* word;
        DwError code;
    } cases[] = {{"0", DW_OK},
                 {"0x1C00", DWERR_OUT_OF_PAPER},
                 {"0x0C00", DWERR_GENERAL_ERROR},
                 {"0x0800", DWERR_OFF_LINE},
                 {"0x1000", DWERR_GENERAL_ERROR},
                 {"0x03FF", DW_OK}};
    // The condition comes from bits 10 to 12 taken together: 0x0800 alone is off line, adding
    // 0x0400 makes a general error, and adding 0x1000 as well means out of paper. The last case
    // shows that the ten low bits do not matter.
    for (const Case& c : cases) {
        control(std::string("comm-status ") + c.word);
        uint32_t w = 0;
        EXPECT_EQ(DwDataWrite(job, "xy", 2, &w, &e), c.code == DW_OK) << c.word;
        EXPECT_EQ(e, c.code) << c.word;
        // The count is 2 even where the call answers false: the data was taken, and the failure
        // tells of the printer's condition.
        EXPECT_EQ(w, 2u);
    }
    char n[32];
    EXPECT_STREQ(DwErrorName(13, n), "DWERR_TIMEOUT");
    EXPECT_STREQ(DwErrorName(99, n), "DWERR 99");
}

TEST_F(Native, ResetAndACloseThatNeverSeesRelix) {
    to_native();
    DwError e = 0;
    ASSERT_TRUE(DwJobOpen(&job, &e));
    // A reset brings the device back to Relix mode at once.
    EXPECT_TRUE(DwDeviceReset(job, &e));
    EXPECT_NE(device->device_id().size(), 0u);
    EXPECT_TRUE(DwJobStatus(job, &e));
    EXPECT_EQ(e, DW_OK) << "seen in native mode at the open, back in Relix now";
    EXPECT_TRUE(DwJobClose(&job, &e));
    EXPECT_EQ(job, nullptr);

    // About 28 hours of printing, far longer than the close waits for Relix mode.
    control("native-print 100000000");
    to_native();
    ASSERT_TRUE(DwJobOpen(&job, &e));
    ASSERT_TRUE(DwJobEnd(job, &e));
    EXPECT_TRUE(DwJobClose(&job, &e)) << "the wait's failure is only logged";
    EXPECT_EQ(e, DW_OK);
    EXPECT_EQ(job, nullptr);
}

namespace {
// A device whose id names no command language.
class NoLanguage : public Native {
protected:
    std::string id() const override { return "MFG:Vantor;MDL:XD-TA1;CLS:PRINTER;"; }
};
} // namespace

TEST_F(NoLanguage, AnIdWithoutACommandFieldNeverOpens) {
    // This wait can only end by running out, so it is cut from 120 s to 3 s.
    WrtProfileString("Device", "Switch to Dw", "3");
    to_native();
    DwError e = 0;
    EXPECT_FALSE(DwJobOpen(&job, &e));
    EXPECT_EQ(e, DWERR_TIMEOUT);
    EXPECT_EQ(job, nullptr);
}
