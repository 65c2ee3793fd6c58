// Printing end to end: YPPrint files a print job on the real server; the job
// executor, on an emulated XD-RM, prints its pages, which the emulator keeps
// as one PNG per page that PIL opens.
#include "dispatchprint/dispatchprint.h"

#include "attrstash/attrstash.h"
#include "deskuser.h"
#include "device_side.h"
#include "deviceshim/deviceshim.h"
#include "dsa/dsa.h"
#include "dsa/dsadocs.h"
#include "dsalogin/dsalogin.h"
#include "dsalogin/testhooks.h"
#include "guitest/guitest.h"
#include "instance/instance.h"
#include "jobrunner/jobrunner.h"
#include "osglue/profile.h"
#include "osglue/sysclock.h"
#include "pageops/pageops.h"
#include "serverfixture.h"
#include "serverobjects.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

namespace dp = orvl::dispatchprint;

namespace {

class PrintEndToEnd : public orvltest::ServerTest {
protected:
    void SetUp() override {
        orvl::guitest::app();
        WrtProfileString("Device", "PrintDelay", "65535");
        WrtProfileInt("Job Execution", "Server Poll Interval", 5000);
        WrtProfileInt("Job Execution", "MFD Poll Interval", 1000);
        WrtProfileString("Debug Log", "Enable", "1");
        WrtProfileString("Debug Log/MfdRelix", "Enable", "1");
        WrtProfileString("Debug Log/MfdRelix", "Log File", "relix.log");
        ASSERT_NO_FATAL_FAILURE(start_server_and_client());
        ASSERT_NO_FATAL_FAILURE(orvltest::login_new_desk_user(&user_id));
        dp::testhooks::on_message(
            [this](uint16_t s, const std::string&) { messages.push_back(s); });
        // Paper loaded and a black cartridge in: the printer can take jobs.
        ASSERT_TRUE(device_side.start("XD-RM", "H", state.path(), "printer 0x01 0x01 0x01"));
    }
    void TearDown() override {
        dp::testhooks::on_message({});
        device_side.stop();
        ServerTest::TearDown();
    }
    uint32_t document(int pages) {
        DsaDocHandle* h = nullptr;
        EXPECT_EQ(DsaCreateDocument(&h), 0);
        for (int i = 0; i < pages; ++i) {
            // Uncompressed rows, 1 = black: a white page with a mark 8
            // pixels wide that is longer on each page.
            std::vector<uint8_t> px(216 * 400, 0x00);
            for (int y = 20; y < 40 + 20 * i; ++y)
                px[216 * y + 10] = 0xFF;
            EXPECT_EQ(DsaInitializeWriteRaster(h, uint32_t(i + 1), 1728, 400, 0, 204000, 196000),
                      0);
            EXPECT_EQ(DsaWritePageData(h, px.data(), uint32_t(px.size())), 0);
            EXPECT_EQ(DsaEndPage(h), 0);
        }
        DsaDocumentRecord r{};
        std::strcpy(r.name, "Printed");
        uint32_t id = 0;
        EXPECT_EQ(DsaCatalogDocument(h, NF_OurFolder(DOCX_SCAN), &r, &id), 0);
        return id;
    }
    // The print jobs' states and the device module's log, for a miss.
    std::string diagnosis() {
        std::string d = unitrelix_test::EmulatorControl("state") + "\n";
        DsaSet* set = nullptr;
        uint16_t n = 0;
        if (DsaEstablishSet(3, NF_GetOutboxId(), 0, &set, &n) == 0) {
            for (uint16_t i = 0; i < n; ++i) {
                uint32_t id = 0, type = 0;
                DsaPrintJobRecord r{};
                if (DsaGetMember(set, i, &id) == 0 && DsaGetJobInfo(id, &type, &r) == 0)
                    d += "job " + std::to_string(id) + " type " + std::to_string(type) + " state " +
                         std::to_string(r.sch_job_state) + " error " +
                         std::to_string(r.last_error) + "\n";
            }
            DsaReleaseSet(set);
        }
        const std::string log =
            orvltest::read_file(orvl::instance::path(orvl::instance::Folder::Log) + "/relix.log");
        return d + log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
    }

    orvltest::TempDir state;
    orvl::osglue::clock::ScopedScale scale{5};
    unitrelix_test::DeviceSide device_side;
    std::vector<uint16_t> messages;
};

// The XD-RM takes the document's print job as a raster print: each page is
// fitted to the printer's 300 dpi raster and printed.
TEST_F(PrintEndToEnd, TheEmulatorPrintsEveryPageOfTheDocument) {
    constexpr int kPages = 3;
    const uint32_t doc = document(kPages);
    ASSERT_EQ(YPPrint(doc, YP_NO_DIALOG, nullptr), YP_OK);
    EXPECT_TRUE(messages.empty());
    const std::string dir = state.path() + "/print";
    auto pngs = [&] {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(dir, ec))
            if (e.path().extension() == ".png")
                out.push_back(e.path().string());
        std::sort(out.begin(), out.end());
        return out;
    };
    ASSERT_TRUE(orvltest::eventually([&] { return pngs().size() >= size_t(kPages); }, 240000))
        << diagnosis();
    const auto files = pngs();
    EXPECT_EQ(files.size(), size_t(kPages));
    // Each page fitted to the printer's 300 dpi raster: 2544 pixels a row,
    // and 400 lines at the page record's 200 dpi give 600. Page k's mark of
    // 8 x (20 + 20k) pixels becomes 12 x (30 + 30k): the pages in order.
    for (size_t k = 0; k < files.size(); ++k) {
        const std::string& f = files[k];
        const auto pil = orvltest::run({orvltest::kPython, "-c",
                                        "import sys\nfrom PIL import Image\n"
                                        "im = Image.open(sys.argv[1]); im.load()\n"
                                        "black = im.convert('L').histogram()[0]\n"
                                        "print(im.format, im.size[0], im.size[1], black)",
                                        f});
        ASSERT_EQ(pil.exit_code, 0) << pil.err;
        char format[8] = {};
        int width = 0, height = 0;
        long black = 0;
        ASSERT_EQ(std::sscanf(pil.out.c_str(), "%7s %d %d %ld", format, &width, &height, &black), 4)
            << pil.out;
        EXPECT_STREQ(format, "PNG") << f;
        EXPECT_EQ(width, 2544) << f;
        EXPECT_EQ(height, 600) << f;
        EXPECT_EQ(black, long(12 * (30 + 30 * k))) << f;
    }
}

} // namespace
