// The print-stream job (XD-RM), the raster print job (XD-RM) and the
// print-queue job (XD-SV1) against the emulator: pages come out as PNGs with
// the input pixels (a raster page fitted to the printer's raster), queue data
// arrives unchanged, paper out waits, a jam fails, a full queue keeps its
// data.
#include "print_support.h"
#include "ring_support.h"

#include "unitrelix/printjobs.h"

#include <filesystem>
#include <random>
#include <thread>

using namespace unitrelix_test;
using printtest::RasterPage;

namespace {

// A decoded job status. The tests read state 0 as in progress, 1 as done and 2 as failed, with the
// error in code; after a finished job value holds the number of pages printed.
struct Status {
    uint16_t state = 0xFFFF, code = 0xFFFF;
    uint32_t value = 0;
};

// Common ground of the print tests: a device of the given model with a ring, and helpers to poll a
// job, read back what was sent to the printer and find the printed files.
class PrintJobs : public RingDevice {
protected:
    PrintJobs(uint16_t model, const char* mdl) : RingDevice(model, mdl) {}
    void SetUp() override {
        RingDevice::SetUp();
        dev->md.send_total = 0x200000;
    }
    // Stream and queue jobs use the same function code; which of the two a record becomes depends
    // on the open routine the test calls.
    std::unique_ptr<MfdJobRecord> job() { return new_job(DEV_FUNC_DW_PRINT); }
    // Asks for status kind 1 and decodes its little-endian fields: 02 00 20 00 00 00 00 00 is
    // state 2, code 32, value 0. The buffer starts zeroed, so a query that writes nothing reads as
    // still in progress.
    static Status status(MfdJobRecord* j, uint16_t* rc = nullptr) {
        uint8_t rec[8] = {};
        uint16_t len = 0;
        const uint16_t r = j->QueryJobStatus(j, 1, rec, 8, &len);
        if (rc)
            *rc = r;
        // The top byte is widened before the shift, because as a promoted int a value of 0x80 or
        // more would run into the sign bit.
        return {uint16_t(rec[0] | rec[1] << 8), uint16_t(rec[2] | rec[3] << 8),
                uint32_t(rec[4] | rec[5] << 8 | rec[6] << 16 | uint32_t(rec[7]) << 24)};
    }
    // Polls the job status until it leaves "in progress".
    static Status final_status(MfdJobRecord* j) {
        Status s;
        // The result of the wait is not looked at: if the state stays 0, that last status is
        // returned and the caller's check of the state fails.
        wait_for([&] {
            s = status(j);
            return s.state != 0;
        });
        return s;
    }
    // Byte 6 of every image-data block sent to the printer, oldest first.
    std::vector<int> printer_flags() {
        std::vector<int> out;
        // History words are commands in hex, two characters a byte, so byte 6 sits at characters
        // 12 and 13. The prefix c540 picks out the image-data blocks.
        for (const std::string& word : port->history())
            if (word.compare(0, 4, "c540") == 0)
                out.push_back(std::stoi(word.substr(12, 2), nullptr, 16));
        return out;
    }
    std::string printed(const std::string& name) { return state.path() + "/print/" + name; }
};

class StreamPrint : public PrintJobs {
protected:
    StreamPrint() : PrintJobs(RELIX_MODEL_XD_RM, "XD-RM") {}
};

class QueuePrint : public PrintJobs {
protected:
    QueuePrint() : PrintJobs(RELIX_MODEL_XD_SV1, "XD-SV1") {}
    void SetUp() override {
        PrintJobs::SetUp();
        // Written before the test body runs, so the setting is in place when a test opens its job.
        WrtProfileString("Device", "PrintDelay", "65535");
    }
};

class RasterPrint : public PrintJobs {
protected:
    // The defaults serve the tests on an XD-RM; the derived fixture passes another model to reuse
    // the same helpers.
    RasterPrint(uint16_t model = RELIX_MODEL_XD_RM, const char* mdl = "XD-RM")
        : PrintJobs(model, mdl) {}
    std::unique_ptr<MfdJobRecord> raster_job() { return new_job(DEV_FUNC_RASTER_PRINT); }
    // Hands one page to the job as the job executor does: the page record's
    // resolution and size in parameters 100 and 101, the last-page mark in
    // 40, the rows (1 = black) through a ring of their own.
    uint16_t print(MfdJobRecord* j, const RasterPage& p, uint32_t res_code, bool last,
                   size_t cut = 0) {
        j->p100[0] = j->p100[1] = res_code;
        j->p101[0] = p.width;
        j->p101[1] = p.height;
        j->p40 = last ? 1 : 0;
        // Each page gets a fresh ring of 32768 bytes. A 2544 x 240 page has 76320 bytes, so it
        // cannot be loaded in advance: the producer thread has to write while TransferData reads.
        ZCDestroy(ring);
        EXPECT_EQ(ZCCreate(&ring, 0x8000, nullptr), ZC_OK);
        // A cut above 0 drops that many bytes from the end of the last row, which makes the page
        // shorter than the size given in parameter 101.
        feed(std::vector<uint8_t>(p.rows.begin(), p.rows.end() - long(cut)));
        const uint16_t rc = j->TransferData(j, ring);
        // A job that fails stops reading, and the producer may then be stuck on a full ring.
        // Aborting the ring lets it go; without that the join below could hang.
        if (rc)
            ZCAbort(ring);
        // The producer must be finished before the caller prints another page, which destroys this
        // ring.
        producer.join();
        return rc;
    }
};

class RasterPrintOnAnXdHq : public RasterPrint {
protected:
    RasterPrintOnAnXdHq() : RasterPrint(RELIX_MODEL_XD_HQ, "XD-HQ") {}
};

// A white page with a black box.
RasterPage Box(uint32_t width, uint32_t height, uint32_t x0, uint32_t x1, uint32_t y0,
               uint32_t y1) {
    // The box is half open: x1 and y1 lie just outside it, so x 80 to 88 blackens pixels 80 to 87.
    // Bits are OR-ed in because eight pixels share a byte.
    RasterPage p{width, height, std::vector<uint8_t>(size_t(width / 8) * height)};
    for (uint32_t y = y0; y < y1; ++y)
        for (uint32_t x = x0; x < x1; ++x)
            p.rows[size_t(y) * (width / 8) + x / 8] |= uint8_t(0x80 >> (x % 8));
    return p;
}

std::vector<uint8_t> random_bytes(size_t n, unsigned seed) {
    // The generator's sequence is fixed by the standard, so a seed gives the same bytes on every
    // run and a failure can be repeated.
    std::mt19937 g(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v)
        b = uint8_t(g());
    return v;
}

} // namespace

// The class depends on the length, height * 1000 / dpi in thousandths of an inch, and not on the
// pixel count: 3417 rows at 300 dpi and 6834 at 600 are both 11390 and both give 2. Lengths
// outside the windows give 0x1000, as does a resolution of 0, which must not be divided by. The
// row at 1000 dpi is 11741, one step past the upper edge.
TEST(PrintTables, PaperLengthClass) {
    struct Case {
        uint32_t height, dpi, want;
    } cases[] = {
        {3207, 300, 256},                        // 10690 thousandths
        {3102, 300, 256},                        // 10340: the window's lower edge
        {3101, 300, 0x1000},                     // 10336
        {3417, 300, 2},                          // 11390
        {6834, 600, 2},        {4089, 300, 512}, // 13630
        {3522, 300, 2},                          // 11740: the window's upper edge
        {3523, 300, 0x1000},                     // 11743: between the windows
        {11741, 1000, 0x1000}, {100, 0, 0x1000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PaperLengthClass(c.height, c.dpi), c.want) << c.height << "@" << c.dpi;
}

TEST(PrintTables, ErrorFilter) {
    struct Case {
        uint8_t key;
        // Two code bytes in one number, split again for the call: 0x3A80 is passed as 0x3A and
        // 0x80.
        uint16_t q;
        uint16_t want;
    } cases[] = {
        {0, 0, MFD_OK},
        {2, 0x0401, MFDERR_PRINTER_WARMUP},
        {2, 0x0403, MFDERR_DOOR_OPEN_OR_NO_CART},
        {3, 0x3600, MFDERR_OUT_OF_TONER},
        {3, 0x3A00, MFDERR_NO_PAPER},
        {3, 0x3A80, MFDERR_WRONG_PAPER_SIZE},
        {3, 0x3A81, MFDERR_CASSETTE_ERROR},
        {3, 0x3B05, MFDERR_PAPER_JAM},
        {2, 0x3A00, MFDERR_GENERAL_PRINT_FAULT},
        {3, 0x0401, MFDERR_GENERAL_PRINT_FAULT},
        {0, 0x0001, MFDERR_GENERAL_PRINT_FAULT},
        {11, 0x2100, MFDERR_GENERAL_PRINT_FAULT},
    };
    // The key counts as much as the codes: 0x3A00 means no paper under key 3 but a general fault
    // under key 2. Pairs that match no specific error also end as the general fault.
    for (const Case& c : cases)
        EXPECT_EQ(FilterRelixPrintError(c.key, uint8_t(c.q >> 8), uint8_t(c.q), true), c.want)
            << int(c.key) << "/" << std::hex << c.q;
}

TEST_F(StreamPrint, TwoPagesBecomeTwoPngsWithTheInputPixels) {
    const std::vector<RasterPage> pages = {printtest::Pattern(2544, 240, 1),
                                           printtest::Pattern(2544, 240, 2)};
    auto j = job();
    ASSERT_EQ(OpenJobRM(j.get()), MFD_OK); // through the module's hooks
    // The device value reads 2 while the job is open and 1 again after the close, which is checked
    // further down.
    EXPECT_EQ(dev->value(10007), 2u);
    uint32_t v = 0;
    EXPECT_EQ(j->GetParam(j.get(), 103, &v, 0), MFD_OK);
    EXPECT_EQ(v, 0x20u);
    EXPECT_EQ(j->GetParam(j.get(), 104, &v, 0), MFD_OK);
    EXPECT_EQ(v, 0x8000u);
    EXPECT_EQ(j->GetParam(j.get(), 5, &v, 0), MFDERR_PARAM_NOT_RECOGNIZED);
    EXPECT_EQ(j->StartPage(j.get()), MFDERR_PARAM_NOT_RECOGNIZED);
    uint8_t rec[8];
    EXPECT_EQ(j->QueryJobStatus(j.get(), 0, rec, 8, nullptr), MFDERR_STAT_NOT_RECOGNIZED);

    // Forgets the commands sent by the open, so that the flags read later belong to this transfer.
    control("history clear");
    feed(printtest::Stream(pages, 300));
    EXPECT_EQ(j->TransferData(j.get(), ring), MFD_OK);
    // TransferData returns once the data is handed over; printing may still be going on, so the
    // outcome is polled.
    const Status s = final_status(j.get());
    EXPECT_EQ(s.state, 1);
    EXPECT_EQ(s.code, 0);
    EXPECT_EQ(s.value, 2u);
    const std::vector<int> flags = printer_flags();
    // The checks below use back() and size() - 1 and would mean nothing without at least one
    // block.
    ASSERT_FALSE(flags.empty());
    EXPECT_EQ(flags.back(), 0x18) << "the job's last flush";
    // Leaves out the last block. Earlier blocks carry either no flag or 0x08, the page end; the
    // last one has 0x10 set as well.
    for (size_t i = 0; i + 1 < flags.size(); ++i)
        EXPECT_TRUE(flags[i] == 0 || flags[i] == 0x08) << i << ": " << flags[i];
    EXPECT_EQ(j->CloseJob(j.get()), MFD_OK);
    EXPECT_EQ(dev->value(10007), 1u);

    // Compared page by page with different seeds, so swapped or repeated pages are caught too.
    EXPECT_EQ(printtest::CheckPng(printed("job0001-page001.png"), pages[0], state.file("p1.raw")),
              "OK");
    EXPECT_EQ(printtest::CheckPng(printed("job0001-page002.png"), pages[1], state.file("p2.raw")),
              "OK");
    EXPECT_FALSE(std::filesystem::exists(printed("job0001-page003.png")));
}

TEST_F(StreamPrint, OddPiecesAnd600Dpi) {
    // Print data packets of odd lengths: the printer still gets even
    // transfers and the same page.
    const std::vector<RasterPage> pages = {printtest::Pattern(5104, 160, 5)};
    auto j = job();
    ASSERT_EQ(PsfPrintOpen(j.get()), MFD_OK);
    // Coded pieces of 777 bytes make packet boundaries fall at odd offsets in the page data.
    feed(printtest::Stream(pages, 600, 0x4104, 777));
    EXPECT_EQ(j->TransferData(j.get(), ring), MFD_OK);
    EXPECT_EQ(final_status(j.get()).state, 1);
    EXPECT_EQ(j->CloseJob(j.get()), MFD_OK);
    EXPECT_EQ(printtest::CheckPng(printed("job0001-page001.png"), pages[0], state.file("p.raw")),
              "OK");
}

TEST_F(StreamPrint, OutOfPaperWaitsAndGoesOn) {
    const std::vector<RasterPage> pages = {printtest::Pattern(2544, 120, 3),
                                           printtest::Pattern(2544, 120, 4)};
    // Set before the job opens, so that the first page already finds no paper.
    control("paper out");
    auto j = job();
    ASSERT_EQ(PsfPrintOpen(j.get()), MFD_OK);
    feed(printtest::Stream(pages, 300));
    // The transfer succeeds without paper, because the printer can take both short pages into its
    // memory; just the status shows that nothing has been printed.
    EXPECT_EQ(j->TransferData(j.get(), ring), MFD_OK);
    Status s = status(j.get());
    EXPECT_EQ(s.state, 0) << "no paper: still in progress";
    EXPECT_EQ(dev->value(OVAID_SHEET_FEEDER_STATUS), 2u);
    EXPECT_FALSE(std::filesystem::exists(printed("job0001-page001.png")));
    control("paper in");
    // Nothing is sent again: the same job finishes once there is paper.
    s = final_status(j.get());
    EXPECT_EQ(s.state, 1);
    EXPECT_EQ(j->CloseJob(j.get()), MFD_OK);
    // Page 2 is compared since it has waited longest behind the missing paper.
    EXPECT_EQ(printtest::CheckPng(printed("job0001-page002.png"), pages[1], state.file("p.raw")),
              "OK");
}

TEST_F(StreamPrint, PaperJamFailsWith32) {
    const std::vector<RasterPage> pages = {printtest::Pattern(2544, 120, 6),
                                           printtest::Pattern(2544, 120, 7)};
    control("paper jam");
    auto j = job();
    ASSERT_EQ(PsfPrintOpen(j.get()), MFD_OK);
    feed(printtest::Stream(pages, 300));
    const uint16_t rc = j->TransferData(j.get(), ring);
    // The jam may be noticed during the transfer or not until the status is polled, depending on
    // timing. Both are accepted here, but the final status has to report it.
    EXPECT_TRUE(rc == MFD_OK || rc == MFDERR_PAPER_JAM) << rc;
    const Status s = final_status(j.get());
    EXPECT_EQ(s.state, 2);
    EXPECT_EQ(s.code, MFDERR_PAPER_JAM);
    EXPECT_EQ(dev->value(OVAID_SHEET_FEEDER_STATUS), 3u);
    // The producer may still be writing to a ring nobody reads any more; the abort frees it.
    // Closing a failed job still succeeds.
    ZCAbort(ring);
    EXPECT_EQ(j->CloseJob(j.get()), MFD_OK);
}

TEST_F(StreamPrint, StreamBrokenAfterTheFirstPageIsADataFault) {
    const std::vector<RasterPage> pages = {printtest::Pattern(2544, 120, 8),
                                           printtest::Pattern(2544, 120, 9)};
    // Both streams declare the same page size and code page 1 alike, so they are equal up to the
    // packet that follows that page.
    std::vector<uint8_t> one = printtest::Stream({pages[0]}, 300);
    std::vector<uint8_t> s = printtest::Stream(pages, 300);
    // The second page's start packet (where the one-page stream has its
    // end-job packet: the two differ first in its type field) loses its magic.
    const size_t at =
        size_t(std::mismatch(one.begin(), one.end(), s.begin()).first - one.begin()) - 2;
    // Checks that stepping back two bytes from the first difference really lands on a packet
    // start; otherwise the next line would damage something else.
    ASSERT_EQ(PSFGet16(&s[at]), PSF_MAGIC);
    s[at] = 0;
    auto j = job();
    ASSERT_EQ(PsfPrintOpen(j.get()), MFD_OK);
    feed(s);
    EXPECT_EQ(j->TransferData(j.get(), ring), MFDERR_DATA_FAULT);
    // The rest of the stream stays unread after the fault, so the producer has to be released.
    ZCAbort(ring);
    EXPECT_EQ(j->CloseJob(j.get()), MFD_OK);
}

TEST_F(StreamPrint, ShutDownMidTransferGives44) {
    auto j = job();
    ASSERT_EQ(PsfPrintOpen(j.get()), MFD_OK);
    // Raised after the open and before any data, so it is TransferData that meets it. It is
    // lowered again before the close.
    Tail(d())->shutting_down = 1;
    feed(printtest::Stream({printtest::Pattern(2544, 64, 1)}, 300));
    EXPECT_EQ(j->TransferData(j.get(), ring), MFDERR_DEVICE_REBOOTED);
    Tail(d())->shutting_down = 0;
    ZCAbort(ring);
    EXPECT_EQ(j->CloseJob(j.get()), MFD_OK);
}

TEST_F(StreamPrint, SecondJobFindsThePrinterBusy) {
    auto j = job();
    ASSERT_EQ(PsfPrintOpen(j.get()), MFD_OK);
    auto k = job();
    // The refused open does not spoil the record: the same k opens normally once j has been
    // closed.
    EXPECT_EQ(PsfPrintOpen(k.get()), MFDERR_FNC_BUSY);
    EXPECT_EQ(j->CloseJob(j.get()), MFD_OK);
    EXPECT_EQ(PsfPrintOpen(k.get()), MFD_OK);
    EXPECT_EQ(k->CloseJob(k.get()), MFD_OK);
}

TEST_F(QueuePrint, DataArrivesUnchanged) {
    // An odd length, so a last single byte has to get through as well.
    const std::vector<uint8_t> data = random_bytes(50001, 1);
    auto j = job();
    ASSERT_EQ(OpenJobSV(j.get()), MFD_OK);
    uint32_t v = 0;
    // The stream job answers this parameter with 0x8000; the queue job does not know it.
    EXPECT_EQ(j->GetParam(j.get(), 104, &v, 0), MFDERR_PARAM_NOT_RECOGNIZED);
    uint8_t rec[8];
    EXPECT_EQ(j->QueryJobStatus(j.get(), 0, rec, 8, nullptr), MFDERR_STAT_NOT_RECOGNIZED);
    feed(data);
    EXPECT_EQ(j->TransferData(j.get(), ring), MFD_OK);
    EXPECT_EQ(final_status(j.get()).state, 1);
    EXPECT_EQ(j->CloseJob(j.get()), MFD_OK);
    // The length is passed along because random data contains zero bytes, which would otherwise
    // end the string early.
    orvltest::write_file(state.file("sent.bin"),
                         std::string(reinterpret_cast<const char*>(data.data()), data.size()));
    // cmp exits with 0 just when both files have the same length and content.
    EXPECT_EQ(orvltest::run({"cmp", state.file("sent.bin"), printed("queue0001.bin")}).exit_code,
              0);
}

TEST_F(QueuePrint, AFullQueueKeepsTheDataInTheRing) {
    const std::vector<uint8_t> data = random_bytes(3000, 2);
    // The emulator now reports no room in queue 0x44, so the job has nowhere to put its data.
    control("queue-hold 0x44 0");
    auto j = job();
    ASSERT_EQ(SvPrintOpen(j.get()), MFD_OK);
    feed(data);
    uint16_t rc = 0xFFFF;
    // TransferData does not return while the queue is full, so it runs on a thread of its own and
    // the test can go on to free the queue.
    std::thread t([&] { rc = j->TransferData(j.get(), ring); });
    // Waits for the producer to put in all 3000 bytes. If the job took data before it knew of room
    // in the queue, the count would fall short.
    ASSERT_TRUE(wait_for([&] { return ZCCount(ring) == data.size(); }));
    // Several passes go by; nothing leaves the ring.
    orvl::osglue::clock::sleep_ms(600);
    EXPECT_EQ(ZCCount(ring), data.size());
    control("queue-hold 0x44 off");
    // rc is written by the other thread and may be read only after the join.
    t.join();
    EXPECT_EQ(rc, MFD_OK);
    EXPECT_EQ(j->CloseJob(j.get()), MFD_OK);
    orvltest::write_file(state.file("sent.bin"),
                         std::string(reinterpret_cast<const char*>(data.data()), data.size()));
    EXPECT_EQ(orvltest::run({"cmp", state.file("sent.bin"), printed("queue0001.bin")}).exit_code,
              0);
}

TEST_F(QueuePrint, JamAndQueueStates) {
    auto j = job();
    ASSERT_EQ(SvPrintOpen(j.get()), MFD_OK);
    // Device value 10006 at 2 makes both the transfer and the status query report a jam, even
    // though the queue itself says 1, which on its own means in progress.
    dev->set(10006, 2);
    feed(random_bytes(100, 3));
    EXPECT_EQ(j->TransferData(j.get(), ring), MFDERR_PAPER_JAM);
    control("queue-status 0x44 1");
    Status s = status(j.get());
    EXPECT_EQ(s.state, 2);
    EXPECT_EQ(s.code, MFDERR_PAPER_JAM);
    dev->set(10006, 0);
    struct Case {
        const char* script;
        uint16_t state, code;
    } cases[] = {{"queue-status 0x44 1", 0, 0},
                 {"queue-status 0x44 0", 1, 0},
                 {"queue-status 0x44 2", 2, MFDERR_GENERAL_PRINT_FAULT},
                 {"queue-status 0x44 0x37", 2, MFDERR_GENERAL_PRINT_FAULT}};
    // The same job is asked each time. The first case reads in progress again after the jam, so a
    // reported failure does not stick to the job. Queue status 0 is done; 2 and the unknown 0x37
    // are both failures.
    for (const Case& c : cases) {
        control(c.script);
        s = status(j.get());
        EXPECT_EQ(s.state, c.state) << c.script;
        EXPECT_EQ(s.code, c.code) << c.script;
    }
    EXPECT_EQ(j->AbortJob(j.get()), MFD_OK);
    ZCAbort(ring);
    EXPECT_EQ(j->CloseJob(j.get()), MFD_OK);
}

TEST_F(StreamPrint, PrinterMemoryThatNeverFreesEndsWithADeviceError) {
    // Without paper the pages stay in the printer's memory until it is full.
    control("paper out");
    std::vector<RasterPage> pages;
    // Each page is 638 * 2400 = 1531200 bytes before coding, and the noise in the pattern keeps
    // the coded data large enough to fill the memory.
    for (uint32_t i = 0; i < 4; ++i)
        pages.push_back(printtest::Pattern(5104, 2400, 20 + i));
    auto j = job();
    ASSERT_EQ(PsfPrintOpen(j.get()), MFD_OK);
    feed(printtest::Stream(pages, 600, 0x4104, 0x4000));
    const uint16_t rc = j->TransferData(j.get(), ring);
    const Status s = status(j.get());
    // The error can surface in either place: as the result of the transfer, or in the status after
    // a transfer that still returned OK.
    EXPECT_TRUE(rc == MFDERR_DEVICE_ERROR || (rc == MFD_OK && s.code == MFDERR_DEVICE_ERROR))
        << rc << " " << s.code;
    EXPECT_EQ(s.state, 2);
    ZCAbort(ring);
    EXPECT_EQ(j->CloseJob(j.get()), MFD_OK);
}

TEST_F(QueuePrint, ShutDownMidTransferGives44) {
    control("queue-hold 0x44 0");
    auto j = job();
    ASSERT_EQ(SvPrintOpen(j.get()), MFD_OK);
    feed(random_bytes(5000, 4));
    uint16_t rc = 0xFFFF;
    std::thread t([&] { rc = j->TransferData(j.get(), ring); });
    // With no room in the queue, all 5000 bytes remaining in the ring show that the job has not
    // moved anything when the shutdown comes.
    ASSERT_TRUE(wait_for([&] { return ZCCount(ring) == 5000; }));
    // Raised while the transfer is running, so it has to end a wait in progress and not just
    // refuse a new one.
    Tail(d())->shutting_down = 1;
    t.join();
    EXPECT_EQ(rc, MFDERR_DEVICE_REBOOTED);
    Tail(d())->shutting_down = 0;
    ZCAbort(ring);
    EXPECT_EQ(j->AbortJob(j.get()), MFD_OK);
    EXPECT_EQ(j->CloseJob(j.get()), MFD_OK);
}

TEST_F(RasterPrint, DocumentPagesAreFittedToThePrintersRaster) {
    auto j = raster_job();
    ASSERT_EQ(OpenJobRM(j.get()), MFD_OK); // through the module's hooks
    EXPECT_EQ(dev->value(10007), 2u);
    uint32_t v = 0;
    EXPECT_EQ(j->GetParam(j.get(), 103, &v, 0), MFD_OK);
    EXPECT_EQ(v, 64u) << "uncompressed rows";
    EXPECT_EQ(j->GetParam(j.get(), 104, &v, 0), MFD_OK);
    EXPECT_EQ(v, 0x8000u);
    EXPECT_EQ(j->GetParam(j.get(), 5, &v, 0), MFDERR_PARAM_NOT_RECOGNIZED);
    control("history clear");
    // A page at the printer's 300 dpi goes out as it is; a 1728-pixel page at
    // 200 dpi (code 2) is scaled by 3/2 and its middle 2544 pixels kept: the
    // box at x 80-87, y 20-59 lands at x 96-107, y 30-89 (the page is 2592
    // pixels wide scaled, 24 cut on each side).
    const RasterPage same = printtest::Pattern(2544, 240, 1);
    // Code 8 is 300 dpi. The page is not marked as the last, so the job stays open for a second
    // one.
    EXPECT_EQ(print(j.get(), same, 8, false), MFD_OK);
    EXPECT_EQ(print(j.get(), Box(1728, 100, 80, 88, 20, 60), 2, true), MFD_OK);
    const Status s = final_status(j.get());
    EXPECT_EQ(s.state, 1);
    EXPECT_EQ(s.code, 0);
    EXPECT_EQ(s.value, 2u);
    // Keeps just the nonzero flags, since the number of plain blocks depends on how the data is
    // split.
    std::vector<int> ends;
    for (int f : printer_flags())
        if (f)
            ends.push_back(f);
    EXPECT_EQ(ends, (std::vector<int>{0x08, 0x18})) << "a page end, then the job's end";
    EXPECT_EQ(j->CloseJob(j.get()), MFD_OK);
    EXPECT_EQ(dev->value(10007), 1u);
    EXPECT_EQ(printtest::CheckPng(printed("job0001-page001.png"), same, state.file("p1.raw")),
              "OK");
    EXPECT_EQ(printtest::CheckPng(printed("job0001-page002.png"), Box(2544, 150, 96, 108, 30, 90),
                                  state.file("p2.raw")),
              "OK");
    EXPECT_FALSE(std::filesystem::exists(printed("job0001-page003.png")));
}

TEST_F(RasterPrint, FinePagesPrintAt600DpiAndNarrowOnesCentred) {
    struct Case {
        RasterPage in;
        uint32_t code;
        RasterPage want;
    };
    const RasterPage fine = printtest::Pattern(5104, 80, 5);
    const Case cases[] = {
        {fine, 64, fine},
        // 1200 pixels at 300 dpi sit in the middle of the 2544: 672 each side.
        {Box(1200, 40, 0, 16, 0, 8), 8, Box(2544, 40, 672, 688, 0, 8)},
        // The other-resolution form: 150 dpi doubles both ways.
        {Box(1272, 20, 8, 16, 2, 4), 0x80000000u | 150, Box(2544, 40, 16, 32, 4, 8)},
    };
    int n = 0;
    // Each case is a whole job, so the files count up by job (job0001, job0002, job0003) and each
    // job starts again at page001.
    for (const Case& c : cases) {
        ++n;
        auto j = raster_job();
        ASSERT_EQ(RasterPrintOpen(j.get()), MFD_OK);
        EXPECT_EQ(print(j.get(), c.in, c.code, true), MFD_OK) << n;
        EXPECT_EQ(final_status(j.get()).state, 1) << n;
        EXPECT_EQ(j->CloseJob(j.get()), MFD_OK);
        char name[32];
        std::snprintf(name, sizeof name, "job%04d-page001.png", n);
        EXPECT_EQ(printtest::CheckPng(printed(name), c.want, state.file("p.raw")), "OK") << n;
    }
}

// Two refusals: resolution code 0 is out of range, and a page one byte short of its rows is a data
// fault. The status has to repeat the error that the transfer returned.
TEST_F(RasterPrint, APageWithoutResolutionOrShortOfItsRowsIsRefused) {
    struct Case {
        uint32_t code;
        size_t cut;
        uint16_t want;
    } cases[] = {{0, 0, MFDERR_PARAM_RANGE_ERROR}, {8, 1, MFDERR_DATA_FAULT}};
    for (const Case& c : cases) {
        // The second case can open because the refused job before it was closed; otherwise the
        // printer would still be busy.
        auto j = raster_job();
        ASSERT_EQ(RasterPrintOpen(j.get()), MFD_OK);
        EXPECT_EQ(print(j.get(), Box(2544, 40, 0, 8, 0, 8), c.code, true, c.cut), c.want);
        const Status s = status(j.get());
        EXPECT_EQ(s.state, 2);
        EXPECT_EQ(s.code, c.want);
        EXPECT_EQ(j->CloseJob(j.get()), MFD_OK);
    }
    EXPECT_FALSE(std::filesystem::exists(printed("job0001-page001.png")));
}

TEST_F(RasterPrint, PaperJamFailsWith32AndABusyPrinterRefusesASecondJob) {
    control("paper jam");
    auto j = raster_job();
    ASSERT_EQ(RasterPrintOpen(j.get()), MFD_OK);
    // A stream job this time, to show that the busy check covers both kinds of job.
    auto k = new_job(DEV_FUNC_DW_PRINT);
    EXPECT_EQ(PsfPrintOpen(k.get()), MFDERR_FNC_BUSY)
        << "raster and stream print share the printer";
    const uint16_t rc = print(j.get(), printtest::Pattern(2544, 120, 6), 8, true);
    EXPECT_TRUE(rc == MFD_OK || rc == MFDERR_PAPER_JAM) << rc;
    const Status s = final_status(j.get());
    EXPECT_EQ(s.state, 2);
    EXPECT_EQ(s.code, MFDERR_PAPER_JAM);
    EXPECT_EQ(j->CloseJob(j.get()), MFD_OK);
    // The jammed job gives the printer back on its close, so the waiting record can open now.
    EXPECT_EQ(PsfPrintOpen(k.get()), MFD_OK);
    EXPECT_EQ(k->CloseJob(k.get()), MFD_OK);
}

TEST_F(RasterPrintOnAnXdHq, OnlyTheXdRmOffersRasterPrint) {
    auto j = raster_job();
    // The same open hook accepts a raster job on an XD-RM, so the refusal comes from the model.
    EXPECT_EQ(OpenJobRM(j.get()), MFDERR_FNC_NOT_SUPPORTED);
}
