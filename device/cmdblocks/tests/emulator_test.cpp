// The command set against the device emulator (written apart from this
// library from the same tables): in process, and over the orvl-emulator
// program's socket through the profile's backend.
#include "cmdblocks/cmdblocks.h"

#include "emulator/emulator.h"
#include "osglue/profile.h"
#include "osglue/sysclock.h"
#include "portapi/backend.h"
#include "portapi/portapi.h"
#include "testsupport.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

// Runs the command functions against an emulated device in two ways. The fixture builds the device
// in process, installs it as the transport's backend and opens a handle; its tests set state or
// faults through control lines and check what the commands return. The last test starts the
// emulator as a child process and reaches it through a socket named in the profile. Within a test
// the order matters, since many commands rely on what an earlier one left in the device.
extern char** environ;

using namespace orvltest;

namespace {

// Gives each test its own device, state directory and open handle. The backend owns the device
// once it is installed, so the raw pointer kept here serves control lines and must not be deleted.
class Emulated : public ::testing::Test {
protected:
    void SetUp() override {
        orvl::emulator::Config cfg;
        cfg.state_dir = state.path();
        auto dev = orvl::emulator::create(cfg);
        ASSERT_TRUE(dev);
        // Read before dev is moved into the backend, because dev no longer holds the device
        // afterwards.
        device = dev.get();
        ASSERT_EQ(
            orvl::portapi::install_backend(orvl::portapi::make_emulator_backend(std::move(dev))),
            PRB_SUCCESS);
        ASSERT_EQ(RelixOpen(0, &h), RELIXERR_SUCCESS);
    }
    void TearDown() override {
        // Undoes SetUp in reverse: the handle goes first, while its transport is still there.
        RelixClose(h);
        ParDynamicUnload();
    }
    // Sends one control line to the device and expects an answer that starts with OK. A bad answer
    // is reported without ending the test, and the whole answer is returned so that callers can
    // look at the data behind the OK.
    std::string control(const std::string& line) {
        std::string a = device->control(line);
        EXPECT_EQ(a.rfind("OK", 0), 0u) << line << " -> " << a;
        return a;
    }
    // Members live from before SetUp until after TearDown, so the directory object the device was
    // configured from is still alive while the transport is unloaded.
    ScopedInstance instance;
    TempDir state;
    orvl::emulator::Device* device = nullptr;
    RelixHandle* h = nullptr;
};

// Formats the sense kept for one unit for use in a failure message: key 3 with 0x3A00 reads "sense
// 3/0x3a00". The bytes start at zero so that the text is defined even if the call stores nothing.
std::string sense_text(RelixHandle* h, uint8_t lun) {
    uint8_t key = 0, asc = 0, ascq = 0;
    RelixGetLastError(h, lun, &key, &asc, &ascq);
    char t[64];
    std::snprintf(t, sizeof t, "sense %u/0x%02x%02x", key, asc, ascq);
    return t;
}

} // namespace

TEST_F(Emulated, DeviceLevelCommands) {
    char id[256] = {};
    EXPECT_EQ(RelixGetDeviceId(h, id, sizeof id), RELIXERR_SUCCESS);
    // The ID opens with a big-endian length that counts its own two bytes, so a length of 24 goes
    // with 22 characters of text. The casts keep a byte above 0x7F from being sign-extended.
    const size_t len = size_t(uint8_t(id[0]) << 8 | uint8_t(id[1]));
    EXPECT_GT(len, 2u);
    EXPECT_EQ(std::strlen(id + 2), len - 2);
    // Each buffer has one byte more than its text of 8, 16 or 4 characters, for the terminator.
    char vendor[9], product[17], fw[5];
    EXPECT_EQ(RelixGetFaxInfo(h, vendor, product, fw), RELIXERR_SUCCESS);
    EXPECT_GT(std::strlen(product), 0u);
    uint8_t ex[76];
    EXPECT_EQ(RelixGetFaxInfoEx(h, ex), RELIXERR_SUCCESS);
    EXPECT_EQ(RelixSwitchCmdSet(h, 1), RELIXERR_SUCCESS);
    EXPECT_EQ(RelixResetDevice(h), RELIXERR_SUCCESS);
    uint8_t r8;
    uint32_t total = 0, free_bytes = 0;
    EXPECT_EQ(RelixInquireMemoryCondition(h, 0x60, 0, &total, &free_bytes, &r8, 0, 1), 0);
    EXPECT_GE(total, free_bytes);
    EXPECT_EQ(RelixInquireMemoryCondition(h, 0x80, 0, &total, &free_bytes, &r8, 0, 1), 0);
}

TEST_F(Emulated, StatusCommands) {
    // Three different values, so that a reply field stored in the wrong output would show.
    control("printer 0x12 0x34 0x56");
    uint8_t status = 0, cart = 0, type = 0;
    uint16_t words[8];
    EXPECT_EQ(RelixGetPrinterStatus(h, nullptr, &status, words, 8, &cart, &type), 0);
    EXPECT_EQ(status, 0x12);
    EXPECT_EQ(cart, 0x34);
    EXPECT_EQ(type, 0x56);
    control("scanner 0x21 1");
    EXPECT_EQ(RelixGetScannerStatus(h, nullptr, &status, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(status, 0x21);
    uint16_t ps = 0, sheet = 0, r6 = 0;
    uint8_t key, asc, ascq;
    // With the later pointers null the command asks for the short 6-byte reply; the next call
    // passes them and gets the extended one of 14 bytes.
    EXPECT_EQ(RelixGetPrintInfo(h, &ps, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(RelixGetPrintInfo(h, &ps, &key, &asc, &ascq, &r6, &sheet), 0);
    uint16_t a, b, c;
    uint8_t x, y;
    EXPECT_EQ(RelixGetReceiveInfo(h, &a, &x, &b, &y, &c), 0);
    EXPECT_EQ(RelixGetActivityId(h, &a), 0);
}

// Follows one stored file from the list through upload to deletion. The upload uses the attributes
// the page query returned, and the last file query depends on the deletion before it.
TEST_F(Emulated, DocumentMemory) {
    control("file-add 5 1 2 64");
    uint16_t ids[8] = {}, count = 0;
    uint8_t r0;
    ASSERT_EQ(RelixGetFileId(h, 0, 0, 8, ids, &count, &r0), 0);
    ASSERT_GE(count, 1);
    // The ID list keeps the device's big-endian order, unlike the single 16-bit outputs. File 5 is
    // therefore looked for as the bytes 0 and 5; comparing an entry with the number 5 would fail
    // on a little-endian host.
    const uint8_t five_be[2] = {0, 5};
    bool found = false;
    for (uint16_t i = 0; i < count; ++i)
        found |= std::memcmp(&ids[i], five_be, 2) == 0;
    EXPECT_TRUE(found);
    uint16_t pages = 0, next = 0, r8 = 0;
    uint8_t complete = 0;
    // The last two outputs select the form of the query: null gives the short reply, and the
    // second call below gets the extended one.
    EXPECT_EQ(RelixGetFileInfo(h, 5, nullptr, nullptr, nullptr, &pages, &next, nullptr, nullptr),
              0);
    EXPECT_EQ(pages, 2);
    EXPECT_EQ(RelixGetFileInfo(h, 5, nullptr, nullptr, nullptr, &pages, &next, &r8, &complete), 0);
    uint16_t fmt, xr, yr, w, l;
    EXPECT_EQ(RelixGetPageInfo(h, 5, 1, &fmt, &xr, &yr, &w, &l, nullptr), 0);
    // The page's own format, resolutions and width are handed back, so the upload asks for the
    // page as it is stored.
    EXPECT_EQ(RelixSpecifyUploadAttr(h, 0x60, fmt, xr, yr, w, 0), 0);
    EXPECT_EQ(RelixUploadPage(h, 0x60, 5, 1, 0, 0, 0, 0), 0);
    uint8_t buf[4096];
    uint8_t flags = 0;
    uint16_t got = 0;
    uint32_t total = 0;
    // The image may come in several blocks, so their sizes are added up until a block is empty,
    // carries flag 0x80 or completes the 64 bytes. Even one byte per block would finish within the
    // 64 rounds, and the bound ends the loop if the device never signals the end.
    for (int i = 0; i < 64; ++i) {
        ASSERT_EQ(RelixRequestImageData(h, 0x60, buf, sizeof buf, 0, &flags, &got), 0);
        total += got;
        if (got == 0 || (flags & 0x80) || total >= 64)
            break;
    }
    EXPECT_EQ(total, 64u);
    EXPECT_EQ(RelixDeletePage(h, 5, 1), 0);
    EXPECT_EQ(RelixDeleteFile(h, 5), 0);
    // The deleted file is reported through the sense: key 11 with 0x1400 on unit 0x60 maps to this
    // code.
    EXPECT_EQ(RelixGetFileInfo(h, 5, nullptr, nullptr, nullptr, &pages, nullptr, nullptr, nullptr),
              RELIXERR_PAGE_FILE_NOT_FOUND);
    EXPECT_EQ(RelixSetMemoryPartition(h, 1, 1024), 0);
}

TEST_F(Emulated, Queues) {
    EXPECT_EQ(RelixQueueOpen(h, 0x40), 0);
    const uint8_t data[5] = {0xDE, 0xAD, 0xBE, 0xEF, 0x01};
    EXPECT_EQ(RelixQueueSet(h, 0x40, data, 5), 0);
    // Five bytes are an odd count, which the command pads on the wire. Reading exactly five back
    // shows that neither the pad nor the closing bytes entered the queue.
    EXPECT_EQ(control("queue-take 0x40"), "OK deadbeef01");
    EXPECT_EQ(RelixQueueOpen(h, 0x41), 0);
    control("queue-put 0x41 0a0b0c");
    uint8_t buf[16];
    uint16_t len = 0;
    EXPECT_EQ(RelixQueueGet(h, 0x41, buf, sizeof buf, &len, nullptr, nullptr), 0);
    // An ASSERT, since buf[2] holds data only if three bytes arrived. The count is that of the
    // queued bytes and not the 16 the buffer could take.
    ASSERT_EQ(len, 3);
    EXPECT_EQ(buf[2], 0x0C);
    EXPECT_EQ(RelixQueueOpen(h, 0x44), 0);
    // Queue commands go to unit 0x60, so that unit's sense explains a failure.
    EXPECT_EQ(RelixQueueStart(h, 0x44), 0) << sense_text(h, 0x60);
    EXPECT_EQ(RelixQueueEnd(h, 0x44), 0) << sense_text(h, 0x60);
    EXPECT_EQ(RelixQueueClose(h, 0x40), 0);
    EXPECT_EQ(RelixQueueDelete(h, 0x41), 0);
}

TEST_F(Emulated, FaxCommands) {
    EXPECT_EQ(RelixChangeReceiveMode(h, 1), 0);
    // In the 131-byte dial record a 16-bit word sits at offset 1, so the number begins at offset
    // 3.
    uint8_t dial[131] = {};
    dial[0] = 1;
    std::memcpy(dial + 3, "5551234", 7);
    EXPECT_EQ(RelixDesignateDial(h, dial), 0);
    EXPECT_EQ(RelixHangup(h), 0);
    // The line is already down after the first hangup, so the device answers with sense 5/0x2C81,
    // which maps to this code.
    EXPECT_EQ(RelixHangup(h), RELIXERR_LINE_RELEASED);
    uint8_t record[226] = {};
    std::memcpy(record, "5551234", 7);
    EXPECT_EQ(RelixSendFromHost(h, 1, record, 1, 0, 0), 0);
    uint16_t activity = 0;
    // Read after the send has started; the calls below that take an activity use this ID.
    EXPECT_EQ(RelixGetActivityId(h, &activity), 0);
    uint16_t a, b;
    EXPECT_EQ(RelixGetSendInfo(h, activity, &a, &b), 0);
    EXPECT_EQ(RelixDesignateDocType(h, activity, 1), 0);
    EXPECT_EQ(RelixDesignatePageAttr(h, 0xA0, 0, 0, 0, 2, 100, activity), 0);
    const uint8_t image[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(RelixTransferImageData(h, 0xA0, 0, image, 8, activity), 0);
    uint16_t list[8], count = 0;
    EXPECT_EQ(RelixGetActivityIdList(h, 8, list, &count, nullptr), 0);
    // One activity record takes 416 bytes, so asking for two needs 832.
    std::vector<uint8_t> info(416 * 2);
    EXPECT_EQ(RelixGetActivityInfo(h, activity, 2, info.data(), &count, nullptr), 0);
    EXPECT_EQ(RelixStop(h, 0xA0, 0, activity), 0);
    EXPECT_EQ(RelixPoll(h, 1, record, 0, 0, 0), 0);
    uint8_t x, y;
    EXPECT_EQ(RelixGetPollInfo(h, activity, &a, &x, &b, &y), 0);
}

TEST_F(Emulated, SystemData) {
    const uint8_t data[5] = {1, 2, 3, 4, 5};
    // Announces the five bytes that the transfer on the next line then carries.
    EXPECT_EQ(RelixWriteData(h, 5), 0);
    EXPECT_EQ(RelixTransferSystemData(h, data, 5, 1), 0);
    // The count covers the three characters without the terminator.
    EXPECT_EQ(RelixReadData(h, "ALL", 3), 0);
    uint8_t buf[256];
    uint16_t len = 0;
    EXPECT_EQ(RelixRequestSystemData(h, buf, sizeof buf, &len, nullptr), 0);
}

TEST_F(Emulated, ScannerAndPrinter) {
    EXPECT_EQ(RelixSetScannerUnit(h, 0, 0, 0, 0), 0);
    uint8_t window[56] = {};
    EXPECT_EQ(RelixSetScanningWindow(h, window), 0);
    EXPECT_EQ(RelixDetailedScan(h, 0), 0);
    uint8_t buf[256];
    // With the scanner set this way the image request fails with key 3 and 0x3A00, which on unit
    // 0x20 means no document.
    control("scanner 0 0");
    EXPECT_EQ(RelixRequestImageData(h, 0x20, buf, sizeof buf, 0, nullptr, nullptr),
              RELIXERR_NO_DOCUMENT_IN_ADF);
    // Printing goes through unit 0x40 in order: start, page attributes, image data, stop.
    EXPECT_EQ(RelixPrintFromHost(h, 1, 1, 0, 0), 0);
    EXPECT_EQ(RelixDesignatePageAttr(h, 0x40, 0, 0, 0, 2, 100, 0), 0);
    const uint8_t image[4] = {0, 0, 0, 0};
    EXPECT_EQ(RelixTransferImageData(h, 0x40, 0, image, 4, 0), 0);
    EXPECT_EQ(RelixStop(h, 0x40, 0, 0), 0);
}

TEST_F(Emulated, FaultsTheDeviceIsToldToShow) {
    // Busy retries wait on the process clock, so twelve waits of 5 seconds shrink from a minute to
    // about 60 ms.
    orvl::osglue::clock::ScopedScale fast(1000);
    // Twelve busy answers use up the attempts of one command, while the three set further down are
    // outlasted by the retries.
    control("busy 12");
    EXPECT_EQ(RelixHangup(h), RELIXERR_DEVICE_BUSY);
    control("busy 3");
    uint16_t id;
    EXPECT_EQ(RelixGetActivityId(h, &id), 0);
    control("sense 3 0x3A00");
    EXPECT_EQ(RelixPrintFromHost(h, 1, 1, 0, 0), RELIXERR_NO_PAPER);
    uint8_t key = 0, asc = 0;
    // The sense fetched for the failed print is kept under its unit, 0x40, and can still be read
    // here.
    EXPECT_EQ(RelixGetLastError(h, 0x40, &key, &asc, nullptr), 0);
    EXPECT_EQ(key, 3);
    EXPECT_EQ(asc, 0x3A);
    // On other units 0x2100 with key 11 means out of memory; the scan goes to unit 0x20, where key
    // 11 gives the stop key code first.
    control("sense 11 0x2100");
    EXPECT_EQ(RelixDetailedScan(h, 0), RELIXERR_STOP_KEY);
    control("sense 5 0x2400");
    // The sense request fails as well, so the result is unknown and not the RELIXERR_RELIX that
    // 5/0x2400 would give.
    control("sense-fail 1");
    EXPECT_EQ(RelixHangup(h), RELIXERR_UNKNOWN);
    // A reply of full length with a wrong sum is a checksum error, whereas the short reply tested
    // next counts as a transport error.
    control("corrupt-checksum 1");
    EXPECT_EQ(RelixGetActivityId(h, &id), RELIXERR_CHECKSUM);
    control("short-reply 1");
    EXPECT_EQ(RelixGetActivityId(h, &id), RELIXERR_XPORT);
    control("attention 1");
    EXPECT_EQ(RelixGetActivityId(h, &id), 0);
    // The attention bits do not make the command fail, but they stay visible in both bytes of the
    // kept status word.
    EXPECT_EQ(h->status & 0x8080, 0x8080);
    control("attention 0");
    control("history clear");
    EXPECT_EQ(RelixDeletePage(h, 0x1234, 5), RELIXERR_PAGE_FILE_NOT_FOUND);
    // Two entries are asked for because the failed delete is followed by a sense request. The text
    // searched for is the delete block itself: file 0x1234, page 5.
    std::string hist = control("history 2");
    EXPECT_NE(hist.find("e1600012340005000000"), std::string::npos) << hist;
    control("drop now");
    EXPECT_EQ(RelixHangup(h), RELIXERR_XPORT);
    // The transport reset the port after the failure, which brings the
    // device back: the line is found released.
    EXPECT_EQ(RelixHangup(h), RELIXERR_LINE_RELEASED);
    control("drop now");
    EXPECT_EQ(RelixGetActivityId(h, &id), RELIXERR_XPORT);
    // Here the reset is asked for explicitly, and the query after it must work again.
    EXPECT_EQ(RelixResetDevice(h), RELIXERR_SUCCESS);
    EXPECT_EQ(RelixGetActivityId(h, &id), 0);
}

TEST(EmulatorProgram, CommandsOverTheSocket) {
    ScopedInstance instance;
    TempDir dir;
    const std::string sock = dir.file("dev.sock");
    const std::string prog = binary_dir() + "/bin/orvl-emulator";
    // in feeds the child's standard input and out carries its standard output; the parent keeps
    // in[1] and out[0].
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    // The child must not keep the parent's ends: with its own copy of in[1] open, its standard
    // input would never reach end of file.
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::string state = dir.file("state");
    std::vector<std::string> args = {prog, "--socket", sock, "--state-dir", state};
    // The pointers lead into the strings of args, which must stay unchanged until the spawn; the
    // list has to end with a null pointer.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    // The parent drops the child's ends. If out[1] stayed open here, the read loop below would
    // hang should the child end without printing a line.
    close(in[0]);
    close(out[1]);
    std::string line;
    char ch;
    // Blocks until the child has printed its first line or has ended, so no command goes out
    // before it reports READY.
    while (read(out[0], &ch, 1) == 1 && ch != '\n')
        line += ch;
    ASSERT_EQ(line.rfind("READY", 0), 0u) << line;

    ParDynamicUnload();
    WrtProfileString("Device", "PortType", "emulator");
    WrtProfileString("Device", "EmulatorSocket", sock.c_str());
    RelixHandle* h = nullptr;
    ASSERT_EQ(RelixOpen(0, &h), RELIXERR_SUCCESS);
    uint16_t id = 0;
    EXPECT_EQ(RelixGetActivityId(h, &id), 0);
    char vendor[9], product[17], fw[5];
    EXPECT_EQ(RelixGetFaxInfo(h, vendor, product, fw), 0);
    const uint8_t data[4] = {1, 2, 3, 4};
    EXPECT_EQ(RelixQueueOpen(h, 0x40), 0);
    EXPECT_EQ(RelixQueueSet(h, 0x40, data, 4), 0);
    char devid[128];
    EXPECT_EQ(RelixGetDeviceId(h, devid, sizeof devid), 0);
    // The emulator program goes away mid-session.
    close(in[1]);
    kill(pid, SIGTERM);
    int st = 0;
    // Waits until the child is really gone, so that the commands below cannot still reach it, and
    // collects its exit status.
    waitpid(pid, &st, 0);
    EXPECT_EQ(RelixGetActivityId(h, &id), RELIXERR_XPORT);
    EXPECT_EQ(RelixHangup(h), RELIXERR_XPORT);
    RelixClose(h);
    close(out[0]);
    ParDynamicUnload();
}
