// A device mode as the fax queue's job options and back; the options read
// by the fax filter through the queue's PPD give the pages the device mode
// describes.
#include "tcpanel/cupsoptions.h"

#include "faxfixture.h"
#include "tcraster/devmode.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

using namespace orvl::tcpanel;
using namespace orvl::faxdevmode;

namespace {

// One row holds three device mode values and the exact option string they must give. Both tests
// run over the same rows, so a new row is also checked against the real filter and needs its line
// count.
struct Case {
    uint16_t paper, yres, orientation;
    const char* options;
    int lines; // raster lines of a portrait page at that resolution
};
// The line count is the page length times the vertical resolution: Letter is 11 inches, so 1100
// lines at 100 dpi, and Legal is 14 inches, so 2800 at 200 dpi. A4 gives 297 / 25.4 * 200 =
// 2338.6, with the fraction dropped.
constexpr Case kCases[] = {
    {1, 100, 1, "PageSize=Letter Resolution=200x100dpi orientation-requested=3", 1100},
    {5, 100, 2, "PageSize=Legal Resolution=200x100dpi orientation-requested=4", 1400},
    {9, 200, 1, "PageSize=A4 Resolution=200x200dpi orientation-requested=3", 2338},
    {5, 200, 1, "PageSize=Legal Resolution=200x200dpi orientation-requested=3", 2800},
};

// Starts from the non-metric default, so a row changes just these three fields and the rest stays
// the same on every machine.
std::vector<uint8_t> mode_of(const Case& c) {
    std::vector<uint8_t> dm(kDevModeSize);
    SetDefaultDevMode(dm, "Orvella Fax", nullptr, false);
    set16(dm, kPaperSize, c.paper);
    set16(dm, kYResolution, c.yres);
    set16(dm, kOrientation, c.orientation);
    return dm;
}

} // namespace

TEST(FaxPanelOptions, DeviceModeToOptionsAndBack) {
    for (const Case& c : kCases) {
        const std::string options = CupsOptionsFromDevMode(mode_of(c));
        EXPECT_EQ(options, c.options);
        const std::vector<uint8_t> back = DevModeFromCupsOptions(options, "Orvella Fax");
        EXPECT_EQ(get16(back, kPaperSize), c.paper) << c.options;
        EXPECT_EQ(get16(back, kYResolution), c.yres) << c.options;
        // The horizontal resolution is 200 in each row; only the second number of Resolution
        // varies.
        EXPECT_EQ(get16(back, kPrintQuality), 200) << c.options;
        EXPECT_EQ(get16(back, kOrientation), c.orientation) << c.options;
        EXPECT_EQ(get_wide(back, kDeviceName, 32), "Orvella Fax");
    }
    // Another paper leaves the queue's own; unknown values keep the defaults.
    std::vector<uint8_t> other = mode_of(kCases[0]);
    // Paper 8 has no PageSize of its own here, so that option is left out while the other two are
    // still written.
    set16(other, kPaperSize, 8);
    EXPECT_EQ(CupsOptionsFromDevMode(other), "Resolution=200x100dpi orientation-requested=3");
    const std::vector<uint8_t> odd =
        DevModeFromCupsOptions("PageSize=Tabloid Resolution=300dpi orientation-requested=6", "x");
    // The default paper depends on the country, so the expected mode asks IsMetricCountry() too; a
    // fixed value would fail on some machines.
    std::vector<uint8_t> plain(kDevModeSize);
    SetDefaultDevMode(plain, "x", nullptr, IsMetricCountry());
    EXPECT_EQ(odd, plain);
    EXPECT_EQ(CupsOptionsFromDevMode({}), "");
    // A bare word without a value also counts: landscape alone gives orientation 2.
    EXPECT_EQ(get16(DevModeFromCupsOptions("landscape", "x"), kOrientation), 2);
}

TEST(FaxPanelOptions, TheFilterGivesThePagesTheModeAsksFor) {
    if (!orvltest::have_program("/usr/sbin/cupsfilter"))
        GTEST_SKIP() << "cupsfilter is not installed";
    orvltest::TempDir dir;
    const std::string conf = orvltest::fax::offline_conf(dir);
    // 612 x 1008 points is a Legal page (8.5 x 14 inches); the Letter row uses it as well, and
    // only the A4 row has its own document.
    orvltest::write_file(dir.file("one.pdf"),
                         orvltest::fax::make_pdf({"0 g 72 648 72 72 re f\n"}, 612, 1008));
    orvltest::write_file(dir.file("a4.pdf"),
                         orvltest::fax::make_pdf({"0 g 72 648 72 72 re f\n"}, 595, 842));
    for (const Case& c : kCases) {
        std::vector<std::string> options;
        const std::string text = CupsOptionsFromDevMode(mode_of(c));
        // Splits the text at the blanks. After the last option find() gives npos, which min()
        // turns into the text's length; at then passes the end and the loop stops.
        for (size_t at = 0; at < text.size();) {
            const size_t end = std::min(text.find(' ', at), text.size());
            options.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        const orvltest::RunResult r =
            orvltest::fax::cupsfilter(conf, dir.file(c.paper == 9 ? "a4.pdf" : "one.pdf"), options);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        orvltest::write_file(dir.file("out.fxj"), r.out);
        const QJsonObject job = orvltest::fax::peer_read(dir.file("out.fxj"));
        ASSERT_TRUE(job["ok"].toBool()) << job["error"].toString().toStdString();
        const QJsonObject h = job["headers"].toArray()[0].toObject();
        EXPECT_EQ(h["yres"].toInt(), c.yres) << c.options;
        EXPECT_EQ(h["portrait"].toInt(), c.orientation == 1 ? 1 : 0) << c.options;
        // A landscape page is the portrait one on its side.
        const bool portrait = c.orientation == 1;
        // A portrait page is 1728 dots wide at 200 dpi. On its side the line count becomes the
        // width and the 1728 dots are scaled to the vertical resolution: Legal at 100 dpi gives
        // 1400 x 864.
        EXPECT_EQ(h["width"].toInt(), portrait ? 1728 : c.lines) << c.options;
        EXPECT_EQ(h["height"].toInt(), portrait ? c.lines : 1728 * c.yres / 200) << c.options;
    }
}
