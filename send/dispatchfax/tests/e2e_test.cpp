// The send end to end: YSDoSend with a cover page filled by the real
// viewercli (its burn without the editor: no session bus here) files one
// fax job per recipient; the job executor, on the
// emulator, sends each as one G4 TIFF into the emulator's outbox, whose
// first page Tesseract (through kitcli) reads the recipient's name on.
#include "send_fixture.h"

#include "../internal.h"
#include "annothost/annothost.h"
#include "attrstash/attrstash.h"
#include "device_side.h"
#include "deviceshim/deviceshim.h"
#include "instance/instance.h"
#include "jobrunner/jobrunner.h"
#include "osglue/sysclock.h"
#include "serverobjects.h"

#include <filesystem>
#include <map>

namespace df = orvl::dispatchfax;

namespace {

using orvltest::eventually;

class SendEndToEnd : public sendtest::SendTest {
protected:
    void SetUp() override {
        WrtProfileInt("Job Execution", "Server Poll Interval", 5000);
        WrtProfileInt("Job Execution", "MFD Poll Interval", 1000);
        WrtProfileString("Debug Log", "Enable", "1");
        WrtProfileString("Debug Log/MfdRelix", "Enable", "1");
        WrtProfileString("Debug Log/MfdRelix", "Log File", "relix.log");
        ASSERT_NO_FATAL_FAILURE(SendTest::SetUp());
        ASSERT_TRUE(device_side.start("XD-SV1", "L", state.path()));
        // The device is there once its fax resolutions can be read.
        ASSERT_TRUE(eventually([&] {
            DsaFaxResolution list[10];
            uint16_t n = 0;
            return DsaGetDeviceFaxResolutions(list, 10, &n) == 0 && n > 0;
        }));
    }
    void TearDown() override {
        device_side.stop();
        SendTest::TearDown();
    }

    orvltest::TempDir state;
    // Waits of the device side and of the cover's viewer shortened five
    // times: shorter ones miss under a loaded machine (the viewer's start
    // took longer than its scaled limit).
    orvl::osglue::clock::ScopedScale scale{5};
    unitrelix_test::DeviceSide device_side;
};

TEST_F(SendEndToEnd, TwoRecipientsGetFourPageFaxesWithTheirNamesOnTheCover) {
    const std::string tif = files.file("template.tif");
    const auto made = orvltest::run(
        {orvltest::kPython, "-c",
         "import sys\nfrom PIL import Image\nImage.new('1', (1728, 2200), 1).save(sys.argv[1], "
         "compression='group4', dpi=(204, 196))",
         tif});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    // The eleven fields down the upper half of the page, in square pixels
    // as the OCR reads them best.
    const std::string fields = files.file("template.cvr");
    ASSERT_TRUE(orvl::annothost::WriteCoverFields(fields.c_str(), 1728, 2200, 196, 40, 80, 60));
    WrtProfileInt("Common", "Cover Page DLL Burn", 1);
    uint16_t cover = 0;
    ASSERT_EQ(DocCvPageAdd(tif.c_str(), fields.c_str(), "Plain", &cover), 0);
    const uint32_t doc = document("Letter", {{1728, 300}, {1728, 250}, {1728, 200}});
    SendInfo* info = request();
    info->cover_page_id = cover;
    const DsaContactRecord a =
        contact_record({.first = "Olga", .last = "Ostrova", .fax = "5550101"});
    DsaContactRecord b = contact_record({.first = "Pavel", .last = "Petrov", .fax = "5550102"});
    std::strcpy(b.text3016, "pw-e2e-9183"); // the sub-address password
    df::AddRecipient(info, 0, 0, &a);
    df::AddRecipient(info, 0, 0, &b);
    ASSERT_EQ(YSDoSend(info, doc, 0, nullptr), YSERR_OK) << ::testing::PrintToString(messages);
    YSFreeSendInfo(info);
    const std::string outbox = state.path() + "/outbox";
    auto faxes = [&] {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(outbox, ec))
            if (e.path().extension() == ".tif")
                out.push_back(e.path().string());
        std::sort(out.begin(), out.end());
        return out;
    };
    // Each recipient's fax: 4 G4 pages, the name on the cover. (A call the
    // line dropped may leave an extra file of a retry.)
    auto text_of = [&](const std::string& fax) {
        const auto info_out = orvltest::run({"tiffinfo", fax});
        size_t dirs = 0, g4 = 0;
        for (size_t at = 0; (at = info_out.out.find("TIFF Directory", at)) != std::string::npos;
             ++at)
            ++dirs;
        for (size_t at = 0; (at = info_out.out.find("CCITT Group 4", at)) != std::string::npos;
             ++at)
            ++g4;
        if (dirs != 4 || g4 != 4)
            return std::string();
        // The cover's text lines of page 1, at square pixels, for the OCR.
        const std::string base = files.file(std::filesystem::path(fax).stem().string());
        const std::string first = base + ".p1.tif";
        const auto crop = orvltest::run(
            {orvltest::kPython, "-c",
             "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]); im.seek(0)\n"
             "x, y = im.info.get('dpi', (204, 98))\nh = im.size[1] // 2\n"
             "im = im.crop((0, 0, im.size[0], h)).convert('1')\n"
             "im.resize((im.size[0], int(h * x / y))).save(sys.argv[2], dpi=(x, x), "
             "compression='raw')",
             fax, first});
        const std::string text = base + ".txt";
        if (crop.exit_code != 0 ||
            orvltest::run({orvltest::bin_path("kitcli"), first, text, "8", base + ".st"})
                    .exit_code != 0)
            return std::string();
        return orvltest::read_file(text);
    };
    std::map<std::string, std::string> read; // fax file -> its cover's text
    auto names_found = [&] {
        for (const std::string& fax : faxes())
            if (read[fax].empty()) // a file still being written is read again
                read[fax] = text_of(fax);
        std::string all;
        for (const auto& [f, t] : read)
            all += t;
        return all.find("Olga Ostrova") != std::string::npos &&
               all.find("Pavel Petrov") != std::string::npos;
    };
    // On failure: what the jobs, the outbox and the OCR show, and the
    // device module's log, so a miss under load can be told apart.
    auto diagnosis = [&] {
        std::string d = unitrelix_test::EmulatorControl("state") + "\n";
        for (const auto& [id, r] : fax_jobs())
            d += "job " + std::to_string(id) + " state " + std::to_string(r.sch_job_state) +
                 " error " + std::to_string(r.last_error) + " abortion " +
                 std::to_string(r.job_abortion) + "\n";
        for (const auto& [f, t] : read)
            d += f + ": [" + t + "]\n";
        const std::string log =
            orvltest::read_file(orvl::instance::path(orvl::instance::Folder::Log) + "/relix.log");
        return d + log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
    };
    ASSERT_TRUE(eventually(names_found, 240000)) << diagnosis();
    // No log and nothing the device keeps holds the sub-address password.
    for (const std::string& dir : {orvl::instance::path(orvl::instance::Folder::Log), state.path()})
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
            if (e.is_regular_file()) {
                EXPECT_EQ(orvltest::read_file(e.path().string()).find("pw-e2e-9183"),
                          std::string::npos)
                    << e.path();
            }
}

} // namespace
