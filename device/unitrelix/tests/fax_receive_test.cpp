// The fax receive job through the Mfd calls: faxes dropped into the
// emulator's inbox are announced, described page by page, uploaded in the
// device's coding and deleted; the edge cases of the job; the activity
// record's texts bounded by their fields.
#include "fax_fixture.h"

#include "unitrelix/faxrecv.h"

#include <filesystem>

using namespace unitrelix_test;

namespace {

// Puts TIFF files into the emulator's inbox and takes them back out through a receive job,
// comparing rows, parameters and the commands the device saw. drop() places a fax,
// open_when_pending() waits for its announcement and opens the job, and take_all() repeats
// MfdStartPage, take_page() and MfdEndPage until parameter 40 reads nonzero. A page's parameters
// describe the page begun last, so they are read after MfdStartPage. The helpers share the
// fixture's device and its command history, which tests clear just before the step whose commands
// they count.
class FaxReceive : public FaxDevice {
protected:
    void drop(const std::string& name, const std::vector<TestPage>& pages, uint16_t coding,
              const std::string& text, float xdpi = 204, float ydpi = 196) {
        std::filesystem::create_directories(inbox());
        const std::string base = state.file("incoming-" + name);
        write_tiff(base + ".tif", pages, coding, xdpi, ydpi);
        // The text file goes in before the TIFF, so it is already there when the fax shows up
        // under its name. An empty text writes no file.
        if (!text.empty())
            orvltest::write_file(inbox() + "/" + name + ".txt", text);
        // Whole files only: the fax appears under its name when complete.
        std::filesystem::rename(base + ".tif", inbox() + "/" + name + ".tif");
    }
    // A failed query leaves the 0 in place, so a caller that waits for a bit goes on waiting.
    uint32_t pending() {
        uint32_t v = 0;
        EXPECT_EQ(MfdQueryStatus(dev, MDEV_STATID_PENDING_FUNCS, &v, 4, nullptr), MFD_OK);
        return v;
    }
    // The wait comes first because the emulator picks the file up in its own time. The checks here
    // are EXPECT, as ASSERT cannot be used in a function that returns a value; callers test the
    // pointer themselves.
    MfdJobRecord* open_when_pending() {
        EXPECT_TRUE(wait_for([&] { return (pending() & DEV_FUNC_RECV_FAX) != 0; }));
        MfdJobRecord* j = nullptr;
        EXPECT_EQ(MfdOpenJob(dev, DEV_FUNC_RECV_FAX, &j), MFD_OK);
        return j;
    }
    std::string text(MfdJobRecord* j, uint32_t id) {
        char t[256] = {};
        EXPECT_EQ(MfdGetParam(j, id, t, sizeof t), MFD_OK) << id;
        return t;
    }
    // The address of the second value travels in the argument that carries the buffer size for
    // texts. Without `second` a 0 goes there and just the first value is asked for.
    uint32_t number(MfdJobRecord* j, uint32_t id, uint32_t* second = nullptr) {
        uint32_t v = 0;
        EXPECT_EQ(MfdGetParam(j, id, &v, reinterpret_cast<uintptr_t>(second)), MFD_OK) << id;
        return v;
    }
    // One page's data out of the job through a ring drained on a thread.
    uint16_t take_page(MfdJobRecord* j, std::vector<uint8_t>* data) {
        ZCBuffer* ring = nullptr;
        EXPECT_EQ(ZCCreate(&ring, 0x8000, nullptr), ZC_OK);
        // The reader has to run before the transfer starts: the ring is created with 0x8000 bytes,
        // and a longer page would fill it with nobody taking data out.
        std::thread reader([&] {
            std::vector<uint8_t> buf(4096);
            for (;;) {
                uint32_t got = 0;
                uint16_t last = 0;
                if (ZCGet(ring, buf.data(), uint32_t(buf.size()), &got, &last) != ZC_OK)
                    return;
                // The bytes are kept before `last` is looked at, since the piece that carries the
                // end mark can carry data too.
                data->insert(data->end(), buf.begin(), buf.begin() + got);
                if (last)
                    return;
            }
        });
        const uint16_t rc = MfdTransferData(j, ring);
        // After a failed transfer the end mark may never arrive, and the reader would stay in
        // ZCGet. The abort makes that call fail, so the join returns; the ring is destroyed after
        // the join because the reader still uses it until then.
        if (rc)
            ZCAbort(ring);
        reader.join();
        ZCDestroy(ring);
        return rc;
    }
    // Every page of the job: (width, rows) as described and uploaded.
    std::vector<TestPage> take_all(MfdJobRecord* j) {
        std::vector<TestPage> pages;
        // The limit turns a job that never reports its end into a failure instead of an endless
        // loop. The end takes a round of its own, so 20 rounds cover files of up to 19 pages.
        for (int n = 0; n < 20; ++n) {
            EXPECT_EQ(MfdStartPage(j), MFD_OK);
            // The end of the file shows after a successful MfdStartPage, not as an error from it.
            // MfdEndPage is still due in that round, because the file is deleted there.
            if (number(j, 40)) {
                EXPECT_EQ(MfdEndPage(j), MFD_OK);
                return pages;
            }
            uint32_t length = 0, bits = 0, yres = 0;
            const uint32_t width = number(j, 101, &length);
            EXPECT_EQ(number(j, 102, &bits), DEV_COLORTYPE_BW);
            EXPECT_EQ(bits, 1u);
            EXPECT_EQ(number(j, 103), DEV_DFMT_VANTOR_TYPE_1);
            number(j, 100, &yres);
            std::vector<uint8_t> data;
            EXPECT_EQ(take_page(j, &data), MFD_OK);
            TestPage p = decode_raster(data, width);
            // The length comes from the description and the rows from the coded data, so this ties
            // the two together.
            EXPECT_EQ(p.rows.size(), length);
            pages.push_back(std::move(p));
            EXPECT_EQ(MfdEndPage(j), MFD_OK);
        }
        ADD_FAILURE() << "the file never ended";
        return pages;
    }
    std::string state_of(const std::string& key) {
        std::istringstream in(control("state"));
        std::string w;
        // The match is on the whole key with its equals sign at the start of a word: for "files"
        // the word "files=0" gives "0". An unknown key gives an empty string, which equals none of
        // the counts the tests expect.
        while (in >> w)
            if (w.rfind(key + "=", 0) == 0)
                return w.substr(key.size() + 1);
        return {};
    }
};

struct Coding {
    uint16_t compression;
};
class FaxReceiveCoding : public FaxReceive, public ::testing::WithParamInterface<Coding> {};

TEST_P(FaxReceiveCoding, InboxFaxIsTakenPageByPage) {
    // Heights and seeds differ from page to page, so a page that is repeated, lost or out of order
    // fails the comparison of rows.
    const std::vector<TestPage> sent = {make_page(1728, 120, 4), make_page(1728, 90, 5),
                                        make_page(1728, 60, 6)};
    drop("fax1", sent, GetParam().compression,
         "remote=+1 555 0199\nstation=ACME Fax\nsub-address=12 34\n");
    MfdJobRecord* j = open_when_pending();
    ASSERT_TRUE(j);
    EXPECT_EQ(text(j, 200), "+1 555 0199");
    EXPECT_EQ(text(j, 204), "ACME Fax");
    EXPECT_EQ(text(j, 205), "12 34");
    EXPECT_EQ(text(j, 202).size(), 10u);
    EXPECT_EQ(number(j, 207), 1u);
    const std::vector<TestPage> got = take_all(j);
    ASSERT_EQ(got.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(got[i].width, 1728u);
        EXPECT_TRUE(got[i].rows == sent[i].rows) << "page " << i + 1;
    }
    EXPECT_EQ(MfdCloseJob(j), MFD_OK);
    EXPECT_EQ(state_of("files"), "0") << "file and pages deleted";
    // The device's copy is gone, but the emulator keeps the dropped TIFF by moving it to taken/.
    EXPECT_TRUE(std::filesystem::exists(inbox() + "/taken/fax1.tif"));
    EXPECT_FALSE(std::filesystem::exists(inbox() + "/fax1.tif"));
}

INSTANTIATE_TEST_SUITE_P(G3G4, FaxReceiveCoding,
                         ::testing::Values(Coding{COMPRESSION_CCITTFAX4},
                                           Coding{COMPRESSION_CCITTFAX3}));

TEST_F(FaxReceive, WidthCode0x12AtSixteenDotsIs4096Pixels) {
    const std::vector<TestPage> sent = {make_page(4096, 50, 7)};
    // 408 dpi is 408 / 25.4 = 16.06 dots per mm and 391 dpi is 15.39 lines per mm, which is why
    // the job has to answer 16 and 15 below. The 4096 pixels then span 256 mm.
    drop("wide", sent, COMPRESSION_CCITTFAX4, "", 408, 391);
    MfdJobRecord* j = open_when_pending();
    ASSERT_TRUE(j);
    ASSERT_EQ(MfdStartPage(j), MFD_OK);
    uint32_t length = 0, yres = 0;
    EXPECT_EQ(number(j, 101, &length), 4096u);
    EXPECT_EQ(length, 50u);
    EXPECT_EQ(number(j, 100, &yres), DEV_RES_16_DPMM);
    EXPECT_EQ(yres, DEV_RES_15_LPMM);
    std::vector<uint8_t> data;
    ASSERT_EQ(take_page(j, &data), MFD_OK);
    EXPECT_TRUE(decode_raster(data, 4096).rows == sent[0].rows);
    EXPECT_EQ(MfdCloseJob(j), MFD_OK);
}

TEST_F(FaxReceive, ARefusedRingGives26AndDeletesNothing) {
    drop("fax2", {make_page(1728, 40, 1), make_page(1728, 40, 2)}, COMPRESSION_CCITTFAX4, "");
    MfdJobRecord* j = open_when_pending();
    ASSERT_TRUE(j);
    ASSERT_EQ(MfdStartPage(j), MFD_OK);
    control("history clear");
    ZCBuffer* ring = nullptr;
    ASSERT_EQ(ZCCreate(&ring, 0x8000, nullptr), ZC_OK);
    // The ring is aborted before the job sees it, so the first attempt to put data in fails while
    // the device itself is in order.
    ZCAbort(ring);
    EXPECT_EQ(MfdTransferData(j, ring), MFDERR_DATA_FAULT);
    ZCDestroy(ring);
    EXPECT_EQ(commands("e1"), 0);
    EXPECT_EQ(commands("e0"), 0);
    EXPECT_EQ(MfdCloseJob(j), MFD_OK);
    // Read after the close, so it also shows that closing an unfinished job leaves the file on the
    // device.
    EXPECT_EQ(state_of("files"), "1");
}

TEST_F(FaxReceive, AFileThatIsGoneIsComplete) {
    LogFile log;
    // Set straight in the module, because no announcement will come for a file that does not
    // exist; for the same reason the job is opened without waiting.
    Module(dev)->last_rx_file = 0x77; // no such file on the device
    MfdJobRecord* j = nullptr;
    ASSERT_EQ(MfdOpenJob(dev, DEV_FUNC_RECV_FAX, &j), MFD_OK);
    EXPECT_EQ(MfdStartPage(j), MFD_OK);
    // A missing file looks like one whose pages have all been taken: the start succeeds and
    // parameter 40 says there is no more.
    EXPECT_EQ(number(j, 40), 1u);
    EXPECT_EQ(MfdEndPage(j), MFD_OK) << "error 41 from the delete is no failure";
    EXPECT_EQ(MfdCloseJob(j), MFD_OK);
    const std::string t = log.read(instance.home());
    EXPECT_NE(t.find("  No More Data."), std::string::npos);
    EXPECT_NE(t.find("  Fax Complete."), std::string::npos);
}

TEST_F(FaxReceive, RemoteInformationIsAskedOnceStatusAndAbort) {
    drop("fax3", {make_page(1728, 30, 1)}, COMPRESSION_CCITTFAX4, "remote=42\n");
    MfdJobRecord* j = open_when_pending();
    ASSERT_TRUE(j);
    control("history clear");
    const uint32_t usage = number(j, 203);
    EXPECT_EQ(number(j, 203), usage);
    EXPECT_EQ(text(j, 200), "42");
    // Two reads of 203 and one of 200 make three questions but one f9, so the job keeps the first
    // answer and serves the others from it.
    EXPECT_EQ(commands("f9"), 1);
    // The nines and 0xEEEE are marks: status 1 succeeds on a receive job yet leaves buffer and
    // length as they were.
    uint8_t buf[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    uint16_t len = 0xEEEE;
    EXPECT_EQ(MfdQueryJobStatus(j, 1, buf, 8, &len), MFD_OK);
    EXPECT_EQ(buf[0], 9);
    EXPECT_EQ(len, 0xEEEE);
    EXPECT_EQ(MfdQueryJobStatus(j, 2, buf, 8, &len), MFDERR_STAT_NOT_RECOGNIZED);
    EXPECT_EQ(MfdAbortJob(j), MFD_OK);
    EXPECT_EQ(MfdCloseJob(j), MFD_OK);
}

TEST_F(FaxReceive, APageOfNoLinesIsAFault) {
    control("file-add 9 1 1 100"); // a page of 100 bytes and 0 lines
    MfdJobRecord* j = open_when_pending();
    ASSERT_TRUE(j);
    // The fault comes from the start of the page, before a ring is involved, and the job can still
    // be closed.
    EXPECT_EQ(MfdStartPage(j), MFDERR_GENERAL_FAX_FAULT);
    EXPECT_EQ(MfdCloseJob(j), MFD_OK);
}

TEST_F(FaxReceive, APageThatNeverBecomesReadyEndsWithADeviceError) {
    control("file-add 5 1 1 4000");
    MfdJobRecord* j = open_when_pending();
    ASSERT_TRUE(j);
    // Given after the job is open and for the same file number, 5, so the first page is taken
    // normally and the next MfdStartPage finds a file that still promises pages.
    control("fax incomplete 5");
    std::vector<uint8_t> data;
    ASSERT_EQ(MfdStartPage(j), MFD_OK);
    ASSERT_EQ(take_page(j, &data), MFD_OK);
    ASSERT_EQ(MfdEndPage(j), MFD_OK);
    // The file is not complete and has no page ready: asked again and
    // again, then given up.
    control("history clear");
    const uint64_t start = orvl::osglue::clock::now_ms();
    EXPECT_EQ(MfdStartPage(j), MFDERR_DEVICE_ERROR);
    EXPECT_GE(orvl::osglue::clock::now_ms() - start, uint64_t(kDeviceWaitLimitMs));
    // A lower bound, as the number of inquiries depends on timing.
    EXPECT_GE(commands("f1"), 1);
    EXPECT_EQ(commands("e0"), 0) << "the file stays";
    EXPECT_EQ(state_of("files"), "1");
    EXPECT_EQ(MfdCloseJob(j), MFD_OK);
}

TEST_F(FaxReceive, ShutDownStopsTheWaitForAPage) {
    control("file-add 6 1 1 4000");
    MfdJobRecord* j = open_when_pending();
    ASSERT_TRUE(j);
    control("fax incomplete 6");
    std::vector<uint8_t> data;
    ASSERT_EQ(MfdStartPage(j), MFD_OK);
    ASSERT_EQ(take_page(j, &data), MFD_OK);
    uint32_t on = 1;
    // Set before the call, so MfdStartPage must notice the request and return its own code rather
    // than wait for the limit and answer a device error.
    ASSERT_EQ(ASWriteAttribute(attr, OVAID_DEV_STOP_REQUEST, 0, 3, 4, &on), AS_OK);
    EXPECT_EQ(MfdStartPage(j), MFDERR_DEVICE_REBOOTED);
    uint32_t off = 0;
    ASSERT_EQ(ASWriteAttribute(attr, OVAID_DEV_STOP_REQUEST, 0, 3, 4, &off), AS_OK);
    EXPECT_EQ(MfdCloseJob(j), MFD_OK);
}

TEST_F(FaxReceive, AnInboxFileWithoutFaxPagesIsSetAside) {
    std::filesystem::create_directories(inbox());
    orvltest::write_file(inbox() + "/junk.tif", "this is no TIFF");
    // Waiting for the new name comes first: the two checks below would also hold before the
    // emulator had looked at the file.
    ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(inbox() + "/junk.tif.rejected"); }));
    EXPECT_EQ(state_of("files"), "0");
    EXPECT_EQ(pending() & DEV_FUNC_RECV_FAX, 0u);
    // A fax of the wrong width is set aside too.
    drop("narrow", {make_page(1000, 20, 1)}, COMPRESSION_CCITTFAX4, "");
    ASSERT_TRUE(
        wait_for([&] { return std::filesystem::exists(inbox() + "/narrow.tif.rejected"); }));
    EXPECT_EQ(state_of("files"), "0");
}

TEST(FaxActivityRecord, TextsAreBoundedByTheirFields) {
    uint8_t record[416];
    // With 'A' in each byte no text has a terminator, so the lengths below come from the parser's
    // own field limits alone.
    std::memset(record, 'A', sizeof record);
    // Numbers are stored high byte first: 0x01, 0x02 read as 0x0102 = 258, and 0x03, 0xE3 further
    // down as 0x03E3 = 995.
    record[234] = 0x01;
    record[235] = 0x02;
    record[250] = 1;
    record[251] = 0x03;
    record[252] = 0xE3;
    FaxActivityInfo info{};
    ParseActivityInfo(record, &info);
    EXPECT_EQ(strlen(info.remote), 128u);
    EXPECT_EQ(strlen(info.connection), 30u);
    EXPECT_EQ(strlen(info.terminal), 31u);
    EXPECT_EQ(strlen(info.t30), 20u);
    EXPECT_EQ(strlen(info.time_text), 10u);
    EXPECT_EQ(info.usage_s, 0x0102);
    EXPECT_EQ(info.error_code, 995);
    EXPECT_EQ(MapDeviceFaxError(info.error_code), MFDERR_FAX_CLEARED);
}

} // namespace
