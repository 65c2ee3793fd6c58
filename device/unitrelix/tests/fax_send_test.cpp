// The fax send job through the Mfd calls against the emulator's fax line:
// golden recipient blocks, pages to the outbox (judged by tiffinfo and
// tiffcp), the format check, dial strings, flow control by send memory,
// the detailed fax errors, status and abort.
#include "fax_fixture.h"

#include "unitrelix/faxsend.h"

#include <filesystem>

using namespace unitrelix_test;

namespace {

// ---- recipient block (no device traffic) -----------------------------------

struct BlockCase {
    // Decides how letters outside ASCII are written: the same name gets byte 0x94 for its second
    // letter under country 5 and a dot under country 1.
    uint32_t country;
    const char* prefix; // attribute 11006
    // Goes to the job as p208. With 0 the prefix stays out of the dial string even when the
    // attribute holds one.
    uint16_t use_prefix;
    const char* number;
    const char* connection;
    const char* dial;             // expected at bytes 3..
    std::string connection_bytes; // expected at bytes 131..
};

class RecipientBlock : public ::testing::TestWithParam<BlockCase> {
protected:
    orvltest::ScopedInstance instance;
};

// Calls the block builder directly on a job record filled by hand. The checks walk the 226 bytes
// in order: three fixed bytes, the dial string from 3, the connection name from 131, an empty
// stretch from 161, the sub-address from 184, two zero bytes and the password from 206.
TEST_P(RecipientBlock, Golden) {
    const BlockCase& c = GetParam();
    BareDevice dev(RELIX_MODEL_XD_SV1);
    dev.set(OVAID_DEV_COUNTRY_CODE, c.country);
    // The length counts the terminator, so an empty prefix is written as one byte and not as
    // nothing.
    ASSERT_EQ(
        ASWriteAttribute(dev.get()->attr, 11006, 0, 2, uint16_t(strlen(c.prefix) + 1), c.prefix),
        AS_OK);
    MfdJobRecord job{};
    job.device = dev.get();
    std::snprintf(job.text105, sizeof job.text105, "%s", c.number);
    std::snprintf(job.text201, sizeof job.text201, "%s", c.connection);
    std::snprintf(job.text205, sizeof job.text205, "%s", "12 34");
    std::snprintf(job.text209, sizeof job.text209, "%s", "s3cr3t-pw");
    job.p208 = c.use_prefix;
    uint8_t block[226];
    // The filler is nonzero, so a byte the builder forgets to clear is caught by the zero checks
    // below.
    std::memset(block, 0xEE, sizeof block);
    uint16_t result = 0;
    ASSERT_TRUE(BuildRecipientBlock(&job, block, &result));
    EXPECT_EQ(block[0], 1);
    EXPECT_EQ(block[1], 0);
    EXPECT_EQ(block[2], 0);
    const std::string dial(reinterpret_cast<char*>(block + 3));
    EXPECT_EQ(dial, c.dial);
    // The dial field must be zero from the end of the number up to byte 130, not just terminated.
    for (size_t i = 3 + dial.size(); i < 131; ++i)
        ASSERT_EQ(block[i], 0) << i;
    // A name may use all 30 bytes and then has no terminator, so the field is copied by its size
    // and cut with strnlen. Reading it as a C string would lean on the zeros of the next field.
    std::string conn(reinterpret_cast<char*>(block + 131), 30);
    conn.resize(strnlen(conn.data(), 30));
    EXPECT_EQ(conn, c.connection_bytes);
    for (size_t i = 161; i < 184; ++i)
        ASSERT_EQ(block[i], 0) << "the T.30 field stays empty: " << i;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block + 184)), "12 34");
    EXPECT_EQ(block[204], 0);
    EXPECT_EQ(block[205], 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block + 206)), "s3cr3t-pw");
}

// Separators drop out of the number: "12-34 56" becomes 123456. Prefix "9" puts a pause after
// itself and gives 9p123456, while "9P" suppresses it and gives 9123456. In the last case the name
// has 7 + 29 = 36 characters and is cut to 7 + 23 = 30, which fills the field exactly.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecipientBlock,
    ::testing::Values(BlockCase{1, "9", 1, "12-34 56", "Office", "9p123456", "Office"},
                      BlockCase{1, "9P", 1, "12-34 56", "Office", "9123456", "Office"},
                      BlockCase{1, "9", 0, "12-34 56", "Office", "123456", "Office"},
                      BlockCase{1, "", 0, "555 0100", "M\xC3\xBCller", "5550100", "M.ller"},
                      BlockCase{5, "", 0, "555 0100", "M\xC3\xBCller", "5550100", "M\x94ller"},
                      BlockCase{0, "", 0, "555 0100", "Office 12345678901234567890123456789",
                                "5550100", "Office 12345678901234567890123"}));

TEST(RecipientBlockBad, NumbersThatCannotBeDialledFailWithNine) {
    orvltest::ScopedInstance instance;
    BareDevice dev(RELIX_MODEL_XD_SV1);
    dev.set(OVAID_DEV_COUNTRY_CODE, 1);
    // Nothing at all, too many digits, and pauses without a digit. Forty digits would fit the 128
    // bytes of the dial field, so their refusal comes from a tighter limit than the block's
    // layout.
    for (const std::string& number :
         {std::string(), std::string(40, '5'), std::string(",,,"), std::string("p p , ")}) {
        MfdJobRecord job{};
        job.device = dev.get();
        std::snprintf(job.text105, sizeof job.text105, "%s", number.c_str());
        uint8_t block[226];
        uint16_t result = 0;
        EXPECT_FALSE(BuildRecipientBlock(&job, block, &result)) << number;
        // The builder returns false and hands the reason out through `result`, which the job then
        // answers.
        EXPECT_EQ(result, MFDERR_DEVICE_ERROR) << number;
    }
}

// ---- jobs against the emulator ---------------------------------------------

class FaxSend : public FaxDevice {
protected:
    // Model and letter are passed on so that a derived fixture can open another variant; the
    // device is opened later, in SetUp.
    FaxSend(std::string model = "XD-SV1", std::string letter = "L")
        : FaxDevice(std::move(model), std::move(letter)) {}
    MfdJobRecord* open(const char* number = "555 0100") {
        MfdJobRecord* j = nullptr;
        EXPECT_EQ(MfdOpenJob(dev, DEV_FUNC_SEND_FAX, &j), MFD_OK);
        if (!j)
            return nullptr;
        // Texts pass through the integer argument as addresses. The number set here is not judged
        // yet: a bad one is refused by MfdStartPage.
        EXPECT_EQ(MfdSetParam(j, 105, reinterpret_cast<uintptr_t>(number), 0), MFD_OK);
        EXPECT_EQ(MfdSetParam(j, 201, reinterpret_cast<uintptr_t>("Sender"), 0), MFD_OK);
        return j;
    }
    // Describes one page and has to run before MfdStartPage. Parameter 40 is set on each call, so
    // a `last` from one page does not carry over to the next.
    void page_params(MfdJobRecord* j, uint32_t width, uint32_t lines, uint32_t colour = 1,
                     bool last = false) {
        EXPECT_EQ(MfdSetParam(j, 100, DEV_RES_200_DPI, DEV_RES_200_DPI), MFD_OK);
        EXPECT_EQ(MfdSetParam(j, 101, width, lines), MFD_OK);
        EXPECT_EQ(MfdSetParam(j, 102, colour, 1), MFD_OK);
        EXPECT_EQ(MfdSetParam(j, 40, last ? 1 : 0, 0), MFD_OK);
    }
    // One page through StartPage, TransferData and EndPage.
    uint16_t send_page(MfdJobRecord* j, const TestPage& p, bool last) {
        page_params(j, p.width, uint32_t(p.rows.size()), 1, last);
        // The first step that fails ends the page and its code is returned, so a caller cannot
        // tell from the code alone which step it was.
        if (uint16_t e = MfdStartPage(j))
            return e;
        // The feeder starts once the page is accepted. Its destructor aborts the ring and joins
        // the thread, so a transfer that fails halfway leaves no thread stuck on a full ring.
        RingFeeder feed(encode_raster(p));
        if (uint16_t e = MfdTransferData(j, feed.ring))
            return e;
        return MfdEndPage(j);
    }
    // Polls the job status until the transmission ends; the 8-byte record.
    std::array<uint8_t, 8> wait_done(MfdJobRecord* j) {
        std::array<uint8_t, 8> rec{};
        EXPECT_TRUE(wait_for([&] {
            uint16_t len = 0;
            EXPECT_EQ(MfdQueryJobStatus(j, 1, rec.data(), 8, &len), MFD_OK);
            // The record's first word is 0 while the call runs, 1 once it is sent and 2 when it
            // failed. Looking at its low byte is enough for these values.
            return rec[0] != 0;
        }));
        return rec;
    }
    // The low byte comes first: bytes 0x2B, 0x00 read as 43. This is the reverse of the activity
    // record's order.
    static uint16_t u16(const std::array<uint8_t, 8>& r, size_t at) {
        return uint16_t(r[at] | r[at + 1] << 8);
    }
};

TEST_F(FaxSend, ThreePagesReachTheOutboxAsOneG4Tiff) {
    if (!orvltest::have_program("tiffinfo") || !orvltest::have_program("tiffcp"))
        GTEST_SKIP() << "libtiff tools missing";
    LogFile log;
    std::vector<TestPage> pages = {make_page(1728, 300, 1), make_page(1728, 250, 2),
                                   make_page(1728, 200, 3)};
    MfdJobRecord* j = open("12-34 56");
    ASSERT_TRUE(j);
    ASSERT_EQ(MfdSetParam(j, 205, reinterpret_cast<uintptr_t>("77"), 0), MFD_OK);
    ASSERT_EQ(MfdSetParam(j, 209, reinterpret_cast<uintptr_t>("hush-4711-pw"), 0), MFD_OK);
    uint32_t fmt = 0, block = 0;
    // The format and block size are asked for after the page is described and before it is
    // started, while the job can still decide how to prepare its data.
    page_params(j, 1728, 300);
    ASSERT_EQ(MfdGetParam(j, 103, &fmt, 0), MFD_OK);
    EXPECT_EQ(fmt, DEV_DFMT_VANTOR_TYPE_1);
    ASSERT_EQ(MfdGetParam(j, 104, &block, 0), MFD_OK);
    EXPECT_EQ(block, 0x8000u);
    // Only the third page carries the last mark; without it the call would stay open for more
    // pages and wait_done() would not see it sent.
    for (size_t i = 0; i < pages.size(); ++i)
        ASSERT_EQ(send_page(j, pages[i], i + 1 == pages.size()), MFD_OK) << i;
    auto rec = wait_done(j);
    EXPECT_EQ(u16(rec, 0), 1) << "sent";
    EXPECT_EQ(u16(rec, 2), 0);
    EXPECT_EQ(rec[4], 3) << "pages sent";
    char when[11] = {};
    // Starts far above the bound checked below, so a call that returns without filling it in is
    // noticed.
    uint32_t usage = 0xFFFF;
    ASSERT_EQ(MfdGetParam(j, 202, when, sizeof when), MFD_OK);
    EXPECT_EQ(strlen(when), 10u);
    ASSERT_EQ(MfdGetParam(j, 203, &usage, 0), MFD_OK);
    EXPECT_LT(usage, 100u);
    EXPECT_EQ(MfdCloseJob(j), MFD_OK);

    // The device dialled the number and got sub-address and password.
    const std::string last = control("fax last");
    EXPECT_NE(last.find("number=123456 "), std::string::npos) << last;
    EXPECT_NE(last.find("sub-address=77 "), std::string::npos) << last;
    EXPECT_EQ(control("fax password-match hush-4711-pw"), "OK match");
    // The history is searched for the password in lower-case hex, two digits a byte, so "hush"
    // would show as 68757368.
    std::string hex;
    for (unsigned char ch : std::string("hush-4711-pw")) {
        char b[3];
        std::snprintf(b, sizeof b, "%02x", ch);
        hex += b;
    }
    EXPECT_EQ(control("history").find(hex), std::string::npos) << "the history masks it";

    const std::string tif = outbox() + "/fax-0001.tif";
    ASSERT_TRUE(std::filesystem::exists(tif));
    auto info = orvltest::run({"tiffinfo", tif});
    ASSERT_EQ(info.exit_code, 0) << info.err;
    size_t dirs = 0, wide = 0, g4 = 0;
    // Stepping one past each hit lets the search go on to the next one. One hit per page is
    // expected for each of the three texts, so three pages give 3, 3 and 3.
    for (size_t at = 0; (at = info.out.find("TIFF Directory", at)) != std::string::npos; ++at)
        ++dirs;
    for (size_t at = 0; (at = info.out.find("Image Width: 1728", at)) != std::string::npos; ++at)
        ++wide;
    for (size_t at = 0; (at = info.out.find("CCITT Group 4", at)) != std::string::npos; ++at)
        ++g4;
    EXPECT_EQ(dirs, 3u);
    EXPECT_EQ(wide, 3u);
    EXPECT_EQ(g4, 3u);
    const std::string plain = state.file("plain.tif");
    // libtiff's own tool undoes the Group 4 coding, so the outbox file is judged by a decoder that
    // is independent of the emulator's coder. What comes back is compared with the rows that went
    // in, bit by bit.
    auto cp = orvltest::run({"tiffcp", "-c", "none", tif, plain});
    ASSERT_EQ(cp.exit_code, 0) << cp.err;
    std::vector<TestPage> got = read_plain_tiff(plain);
    ASSERT_EQ(got.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(got[i].width, 1728u);
        EXPECT_TRUE(got[i].rows == pages[i].rows) << "page " << i + 1;
    }
    const std::string txt = orvltest::read_file(outbox() + "/fax-0001.txt");
    EXPECT_NE(txt.find("password=set"), std::string::npos);
    EXPECT_EQ(txt.find("hush-4711-pw"), std::string::npos);
    // No log line holds the password; the log says one is set.
    const std::string text = log.read(instance.home());
    EXPECT_EQ(text.find("hush-4711-pw"), std::string::npos);
    EXPECT_NE(text.find("Password: (********)"), std::string::npos);
    // Goes through the whole instance directory and not just the log, so a password written to
    // some other file there is found as well.
    for (const auto& e : std::filesystem::recursive_directory_iterator(instance.home()))
        if (e.is_regular_file()) {
            EXPECT_EQ(orvltest::read_file(e.path().string()).find("hush-4711-pw"),
                      std::string::npos)
                << e.path();
        }
}

TEST_F(FaxSend, DialStringsThatNormaliseToNothingOrTooMuchSendNothing) {
    for (const std::string& number : {std::string(), std::string(40, '7'), std::string(", , ,")}) {
        // Cleared in each round, so the counts below belong to this number alone.
        control("history clear");
        MfdJobRecord* j = open(number.c_str());
        ASSERT_TRUE(j);
        page_params(j, 1728, 10, 1, true);
        EXPECT_EQ(MfdStartPage(j), MFDERR_DEVICE_ERROR) << number;
        // The number is judged before anything about the call goes out. No call exists after that,
        // which is why the abort has nothing to stop and sends no ef.
        EXPECT_EQ(commands("c7"), 0) << number;
        EXPECT_EQ(MfdAbortJob(j), MFD_OK);
        EXPECT_EQ(commands("ef"), 0) << "no stop before the call";
        EXPECT_EQ(MfdCloseJob(j), MFD_OK);
    }
}

TEST_F(FaxSend, StatusIdsAndBufferSizes) {
    MfdJobRecord* j = open();
    ASSERT_TRUE(j);
    ASSERT_EQ(send_page(j, make_page(1728, 20, 1), true), MFD_OK);
    uint8_t small[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    uint16_t len = 0;
    // The buffer is too small here as well, yet the answer is the unknown id: the id is checked
    // before the size.
    EXPECT_EQ(MfdQueryJobStatus(j, 2, small, 4, &len), MFDERR_STAT_NOT_RECOGNIZED);
    EXPECT_EQ(MfdQueryJobStatus(j, 1, small, 4, &len), MFDERR_STAT_OVERFLOW);
    // A refused call still reports the 8 bytes it needs, so a caller can come back with a buffer
    // of that size.
    EXPECT_EQ(len, 8);
    EXPECT_EQ(small[0], 0xAA) << "nothing written";
    EXPECT_EQ(MfdQueryJobStatus(j, 1, nullptr, 8, &len), MFDERR_INVALID_PARAMETER);
    EXPECT_EQ(MfdCloseJob(j), MFD_OK);
}

// Each row of the device's fax error table, met while the call is dialled:
// the page description fails and the job answers the device's reason.
struct ErrorCase {
    uint16_t device_code;
    uint16_t result;
};
class FaxErrors : public FaxSend, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(FaxErrors, DetailedFaxError) {
    const ErrorCase& c = GetParam();
    // Scripted before the job is opened, so the fault is waiting when the call is dialled.
    control("fax fault code " + std::to_string(c.device_code) + " 0");
    MfdJobRecord* j = open();
    ASSERT_TRUE(j);
    const TestPage p = make_page(1728, 20, 1);
    page_params(j, 1728, 20, 1, true);
    // The start still succeeds. The device's error comes up in the transfer, so a caller must be
    // ready for a fax error from there.
    ASSERT_EQ(MfdStartPage(j), MFD_OK);
    RingFeeder feed(encode_raster(p));
    EXPECT_EQ(MfdTransferData(j, feed.ring), c.result);
    auto rec = wait_done(j);
    EXPECT_EQ(u16(rec, 0), 2);
    // The status repeats the code the transfer gave; the two ways of asking must not disagree.
    EXPECT_EQ(u16(rec, 2), c.result);
    EXPECT_EQ(MfdCloseJob(j), MFD_OK);
}

// Different device codes can share an answer: 99 and 995 both give 43, 9 and 12 both give 30. The
// codes 7 and 0xFFFF both end in 38.
INSTANTIATE_TEST_SUITE_P(Table, FaxErrors,
                         ::testing::Values(ErrorCase{1, 32}, ErrorCase{3, 36}, ErrorCase{5, 37},
                                           ErrorCase{18, 37}, ErrorCase{9, 30}, ErrorCase{12, 30},
                                           ErrorCase{11, 47}, ErrorCase{21, 47}, ErrorCase{22, 39},
                                           ErrorCase{37, 42}, ErrorCase{52, 42}, ErrorCase{39, 48},
                                           ErrorCase{55, 51}, ErrorCase{99, 43}, ErrorCase{995, 43},
                                           ErrorCase{7, 38}, ErrorCase{0xFFFF, 38}));

TEST_F(FaxSend, FailureWithoutActivityErrorIsADeviceError) {
    MfdJobRecord* j = open();
    ASSERT_TRUE(j);
    page_params(j, 1728, 20, 1, true);
    ASSERT_EQ(MfdStartPage(j), MFD_OK);
    // The memory inquiry fails, and so does the question for the call's error.
    control("offline 1");
    RingFeeder feed(encode_raster(make_page(1728, 20, 1)));
    // With no reason to be had from the device, the job must fall back to a plain device error and
    // not report a fax error it never received.
    EXPECT_EQ(MfdTransferData(j, feed.ring), MFDERR_DEVICE_ERROR);
    // The device answers again before the close, so the job and the fixture are taken down against
    // a live link.
    port->control("offline 0");
    EXPECT_EQ(MfdCloseJob(j), MFD_OK);
}

struct ScriptedFault {
    const char* script;
    // 0 means that the pages went through and the failure shows in the status alone.
    uint16_t transfer; // result of the page's transfer
    uint16_t result;   // of the job status
};
class FaxFaults : public FaxSend, public ::testing::WithParamInterface<ScriptedFault> {};

TEST_P(FaxFaults, EndTheJobWithTheDevicesReason) {
    const ScriptedFault& c = GetParam();
    control(c.script);
    MfdJobRecord* j = open();
    ASSERT_TRUE(j);
    // Two pages, because a fault may strike after the first. The second is sent only when the
    // first went well, so `e` holds the first failure, or 0 when both passed.
    uint16_t e = send_page(j, make_page(1728, 40, 1), false);
    if (e == MFD_OK)
        e = send_page(j, make_page(1728, 40, 2), true);
    EXPECT_EQ(e, c.transfer);
    auto rec = wait_done(j);
    EXPECT_EQ(u16(rec, 0), 2);
    EXPECT_EQ(u16(rec, 2), c.result);
    // Cleared here so that the count of ef covers the abort alone and not what the failed call
    // sent before.
    control("history clear");
    EXPECT_EQ(MfdAbortJob(j), MFD_OK);
    EXPECT_EQ(commands("ef"), c.result == MFDERR_FAX_CLEARED ? 0 : 1)
        << "a call the device cleared gets no stop";
    EXPECT_EQ(MfdCloseJob(j), MFD_OK);
    // A call that failed leaves no TIFF, not even one with the pages that had arrived.
    EXPECT_FALSE(std::filesystem::exists(outbox() + "/fax-0001.tif"));
}

// With "jam 2" both pages are handed over without error, so the transfer result is 0, and the
// status then says 32. With "cleared 1" both results are 43, the one case in which the abort sends
// no ef.
INSTANTIATE_TEST_SUITE_P(Scripts, FaxFaults,
                         ::testing::Values(ScriptedFault{"fax fault no-answer", 37, 37},
                                           ScriptedFault{"fax fault memory-full", 42, 42},
                                           ScriptedFault{"fax fault jam 2", 0, 32},
                                           ScriptedFault{"fax fault cleared 1", 43, 43}));

TEST_F(FaxSend, AbortMidCallStopsIt) {
    MfdJobRecord* j = open();
    ASSERT_TRUE(j);
    // The page is not marked last, so the call is still open when the abort comes.
    ASSERT_EQ(send_page(j, make_page(1728, 40, 1), false), MFD_OK);
    control("history clear");
    EXPECT_EQ(MfdAbortJob(j), MFD_OK);
    EXPECT_EQ(commands("ef"), 1);
    auto rec = wait_done(j);
    EXPECT_EQ(u16(rec, 0), 2);
    // A call stopped by the user ends with the same code as one the device cleared, but here one
    // ef was sent.
    EXPECT_EQ(u16(rec, 2), MFDERR_FAX_CLEARED);
    EXPECT_EQ(MfdCloseJob(j), MFD_OK);
}

TEST_F(FaxSend, FlowControlBySendMemory) {
    const TestPage p = make_page(1728, 400, 9, true);
    const std::vector<uint8_t> data = encode_raster(p);
    // The page has to be longer than three blocks of 0x4000, 49152 bytes, so that there is a
    // second block to hold back. The busy pattern provides this, as it hardly compresses.
    ASSERT_GT(data.size(), 3u * 0x4000);
    MfdJobRecord* j = open();
    ASSERT_TRUE(j);
    page_params(j, 1728, 400, 1, true);
    ASSERT_EQ(MfdStartPage(j), MFD_OK);
    control("fax send-free 0x7FFF");
    control("history clear");
    RingFeeder feed(data, 0x4000);
    uint16_t rc = 0xFFFF;
    // Declared outside the block so that the thread can be joined after the clock is back at the
    // fast pace.
    std::thread t;
    {
        // The memory inquiries at real pace: the history keeps the last 64
        // commands, and on a loaded machine inquiries at the fast clock's
        // pace could push a block out of it before the test looks.
        orvl::osglue::clock::ScopedScale real_pace{1};
        // The transfer blocks while memory is short, so it runs on its own thread and this one
        // changes the figure the device reports.
        t = std::thread([&] { rc = MfdTransferData(j, feed.ring); });
        // Below 32 KB free nothing goes: the page is not even described.
        EXPECT_TRUE(wait_for([&] { return commands("fd") >= 3; }));
        EXPECT_EQ(commands("c3"), 0);
        // 32 KB: the first block goes; the second waits for its length + 32 KB.
        control("fax send-free 0x8000");
        EXPECT_TRUE(wait_for([&] { return commands("c5") == 1; }));
        control("history clear");
        // The second block needs 0x4000 + 0x8000 = 0xC000 bytes free, and 0xBFFF is one short. Two
        // inquiries are awaited because the first may have gone out before the new figure was set.
        control("fax send-free 0xBFFF");
        EXPECT_TRUE(wait_for([&] { return commands("fd") >= 2; }));
        EXPECT_EQ(commands("c5"), 0);
        control("fax send-free 0xC000");
        EXPECT_TRUE(wait_for([&] { return commands("c5") >= 1; }));
    }
    // The limit goes before the join; with it in place the transfer could wait for memory again
    // and the join with it.
    control("fax send-free off");
    t.join();
    EXPECT_EQ(rc, MFD_OK);
    auto rec = wait_done(j);
    EXPECT_EQ(u16(rec, 0), 1);
    EXPECT_EQ(MfdCloseJob(j), MFD_OK);
    ASSERT_TRUE(std::filesystem::exists(outbox() + "/fax-0001.tif"));
}

TEST_F(FaxSend, MemoryThatNeverFreesEndsWithADeviceError) {
    MfdJobRecord* j = open();
    ASSERT_TRUE(j);
    page_params(j, 1728, 20, 1, true);
    ASSERT_EQ(MfdStartPage(j), MFD_OK);
    // No memory ever comes free, so the transfer has to end by its own limit. It runs on the
    // test's thread, as nothing needs changing meanwhile.
    control("fax send-free 0");
    RingFeeder feed(encode_raster(make_page(1728, 20, 1)));
    EXPECT_EQ(MfdTransferData(j, feed.ring), MFDERR_DEVICE_ERROR);
    control("fax send-free off");
    EXPECT_EQ(MfdCloseJob(j), MFD_OK);
}

TEST_F(FaxSend, ShutDownStopsTheWait) {
    MfdJobRecord* j = open();
    ASSERT_TRUE(j);
    page_params(j, 1728, 20, 1, true);
    ASSERT_EQ(MfdStartPage(j), MFD_OK);
    control("fax send-free 0");
    RingFeeder feed(encode_raster(make_page(1728, 20, 1)));
    uint16_t rc = 0xFFFF;
    std::thread t([&] { rc = MfdTransferData(j, feed.ring); });
    uint32_t on = 1;
    // EXPECT and not ASSERT while the thread runs: an ASSERT would leave the test with `t` still
    // joinable, and destroying such a std::thread ends the process.
    EXPECT_EQ(ASWriteAttribute(attr, OVAID_DEV_STOP_REQUEST, 0, 3, 4, &on), AS_OK);
    t.join();
    EXPECT_EQ(rc, MFDERR_DEVICE_REBOOTED);
    uint8_t rec[8];
    // The status call answers the stop request too, so a caller polling for the end of the call
    // does not go on forever.
    EXPECT_EQ(MfdQueryJobStatus(j, 1, rec, 8, nullptr), MFDERR_DEVICE_REBOOTED);
    uint32_t off = 0;
    // Taken back before the close, so the job is closed under normal conditions.
    ASSERT_EQ(ASWriteAttribute(attr, OVAID_DEV_STOP_REQUEST, 0, 3, 4, &off), AS_OK);
    EXPECT_EQ(MfdCloseJob(j), MFD_OK);
}

TEST_F(FaxSend, EmulatorVanishingMidPage) {
    MfdJobRecord* j = open();
    ASSERT_TRUE(j);
    page_params(j, 1728, 400, 1, true);
    ASSERT_EQ(MfdStartPage(j), MFD_OK);
    // The first block goes, the second waits for memory; then the device
    // is gone.
    control("fax send-free 0x8000");
    RingFeeder feed(encode_raster(make_page(1728, 400, 3, true)), 0x4000);
    // Starts as success, which the check below rejects, so a result that was never assigned cannot
    // pass.
    uint16_t rc = MFD_OK;
    std::thread t([&] { rc = MfdTransferData(j, feed.ring); });
    // The device may go only after the first block is out; earlier, the test would meet a device
    // that is lost before the page.
    EXPECT_TRUE(wait_for([&] { return commands("c5") == 1; }));
    control("offline 1");
    t.join();
    // Either code is accepted, as the answer depends on which step of the transfer meets the loss.
    EXPECT_TRUE(rc == MFDERR_DEVICE_ERROR || rc == MFDERR_DEVICE_OFF_LINE) << rc;
    port->control("offline 0");
    EXPECT_EQ(MfdCloseJob(j), MFD_OK);
}

// The page check against the variant's fax formats.
struct FormatCase {
    const char* model;
    const char* letter;
    uint32_t width;
    uint32_t colour;
    uint32_t xres;
    // What MfdTransferData answers: 38 for a page the variant does not take, 0 for one it does.
    uint16_t result;
    const char* logged;
};
class FaxFormats : public FaxSend, public ::testing::WithParamInterface<FormatCase> {
protected:
    // The variant has to be known at construction, since SetUp opens the device with it.
    // GoogleTest sets the parameter before it creates the fixture, so GetParam() can be used here.
    FaxFormats() : FaxSend(GetParam().model, GetParam().letter) {}
};

TEST_P(FaxFormats, PageCheck) {
    const FormatCase& c = GetParam();
    LogFile log;
    MfdJobRecord* j = open();
    ASSERT_TRUE(j);
    ASSERT_EQ(MfdSetParam(j, 100, c.xres, DEV_RES_200_DPI), MFD_OK);
    ASSERT_EQ(MfdSetParam(j, 101, c.width, 20), MFD_OK);
    ASSERT_EQ(MfdSetParam(j, 102, c.colour, 0), MFD_OK);
    ASSERT_EQ(MfdSetParam(j, 40, 1, 0), MFD_OK);
    // Succeeds for the refused formats as well: the check against the variant belongs to the
    // transfer.
    ASSERT_EQ(MfdStartPage(j), MFD_OK);
    // Leaves out what the start sent, so the count of c3 and c5 covers the transfer alone.
    control("history clear");
    RingFeeder feed(encode_raster(make_page(c.width, 20, 1)));
    EXPECT_EQ(MfdTransferData(j, feed.ring), c.result);
    if (c.result == MFDERR_GENERAL_FAX_FAULT) {
        EXPECT_EQ(commands("c3") + commands("c5"), 0) << "nothing sent for the page";
    }
    // The page is never ended here, so the job is aborted before it is closed, whether the format
    // was taken or not.
    EXPECT_EQ(MfdAbortJob(j), MFD_OK);
    EXPECT_EQ(MfdCloseJob(j), MFD_OK);
    EXPECT_NE(log.read(instance.home()).find(c.logged), std::string::npos) << c.logged;
}

// The first two cases differ in the variant alone: the same colour page is refused by one and
// taken as Color Fine by the other. The third is 2048 pixels wide where the device takes 1728. The
// last shows that 300 dpi across is no mismatch and counts as B&W Fine.
INSTANTIATE_TEST_SUITE_P(
    Cases, FaxFormats,
    ::testing::Values(FormatCase{"XD-TA1", "G", 1728, DEV_COLORTYPE_JPEG_LAB, DEV_RES_200_DPI, 38,
                                 "  Job's format doesn't match.  Suported formats are:"},
                      FormatCase{"XD-SV1", "L", 1728, DEV_COLORTYPE_JPEG_LAB, DEV_RES_200_DPI, 0,
                                 "    Fax Style: Color Fine."},
                      FormatCase{"XD-SV1", "L", 2048, DEV_COLORTYPE_BW, DEV_RES_200_DPI, 38,
                                 "Error: Width mismatch. Job: 2048, Device: 1728."},
                      FormatCase{"XD-SV1", "L", 1728, DEV_COLORTYPE_BW, DEV_RES_300_DPI, 0,
                                 "    Fax Style: B&W Fine."}));

} // namespace
