// The fax filter in a real CUPS filter chain, its stream judged by the
// independent reader.
#include "faxfixture.h"

#include <gtest/gtest.h>

using namespace orvltest;
using namespace orvltest::fax;

namespace {

// One print setup per object: the PDF goes through the offline chain, the stream is saved, and the
// reader's verdict comes back as JSON.
struct Offline {
    TempDir dir;
    // Built from dir, so it has to be declared after it.
    std::string conf = offline_conf(dir);
    QJsonObject print(const std::string& pdf, const std::vector<std::string>& options,
                      RunResult* result = nullptr) {
        write_file(dir.file("in.pdf"), pdf);
        RunResult r = cupsfilter(conf, dir.file("in.pdf"), options);
        write_file(dir.file("out.fxj"), r.out);
        if (result)
            *result = r;
        // Only the last 3000 characters of the log are shown. The check isn't fatal, so the stream
        // is still read and the caller can judge it.
        EXPECT_EQ(r.exit_code, 0) << r.err.substr(r.err.size() > 3000 ? r.err.size() - 3000 : 0);
        return peer_read(dir.file("out.fxj"));
    }
};

// An inch square, its top left corner an inch from the paper's top left.
const std::string kSquare = "0 g 72 648 72 72 re f\n";

} // namespace

TEST(FaxFilter, TwoLetterPagesAt200x100) {
    if (!have_program("/usr/sbin/cupsfilter"))
        GTEST_SKIP() << "cupsfilter is not installed";
    Offline o;
    // The second page has no content, to show that a blank page is sent and not dropped.
    const QJsonObject job = o.print(make_pdf({kSquare, ""}), {"Resolution=200x100dpi"});
    ASSERT_TRUE(job["ok"].toBool()) << job["error"].toString().toStdString();
    const QJsonArray headers = job["headers"].toArray();
    ASSERT_EQ(headers.size(), 1); // no second header
    const QJsonObject h = headers[0].toObject();
    EXPECT_EQ(h["size"].toInt(), 280);
    EXPECT_EQ(h["width"].toInt(), 1728);
    // 11 inches at 100 lines an inch; the 1728 pixels of a line make 216 bytes.
    EXPECT_EQ(h["height"].toInt(), 1100);
    EXPECT_EQ(h["bytes_per_line"].toInt(), 216);
    EXPECT_EQ(h["xres"].toInt(), 200);
    EXPECT_EQ(h["yres"].toInt(), 100);
    EXPECT_EQ(h["portrait"].toInt(), 1);
    EXPECT_EQ(h["colour"].toInt(), 1);
    EXPECT_EQ(h["name"].toString(), "Fax title");
    const QJsonArray pages = job["pages"].toArray();
    ASSERT_EQ(pages.size(), 2);
    for (const auto& p : pages) {
        const QJsonArray writes = p.toObject()["writes"].toArray();
        ASSERT_EQ(writes.size(), 1);
        // The whole page goes out in one write: 1100 lines x 216 bytes = 237600.
        EXPECT_EQ(writes[0].toInt(), 237600);
    }
    // 200 pixels across from the 14-pixel white edge of the centred 1700,
    // 100 lines down.
    const QJsonArray box = pages[0].toObject()["black_box"].toArray();
    ASSERT_EQ(box.size(), 4);
    EXPECT_EQ(box[0].toInt(), 100);
    EXPECT_EQ(box[1].toInt(), 199);
    EXPECT_EQ(box[2].toInt(), 214);
    EXPECT_EQ(box[3].toInt(), 413);
    EXPECT_FALSE(pages[0].toObject()["all_white"].toBool());
    EXPECT_TRUE(pages[1].toObject()["all_white"].toBool());
}

TEST(FaxFilter, PapersAndQualities) {
    if (!have_program("/usr/sbin/cupsfilter"))
        GTEST_SKIP() << "cupsfilter is not installed";
    struct Case {
        const char* paper;
        const char* quality;
        // Page size in points, then the expected lines and resolution. Legal is 1008 / 72 = 14
        // inches, at 200 per inch 2800 lines; A4 is 842 / 72 x 100 = 1169.4, cut to 1169.
        int w, h, lines, yres;
    } cases[] = {{"Legal", "200x200dpi", 612, 1008, 2800, 200},
                 {"A4", "200x100dpi", 595, 842, 1169, 100},
                 {"Letter", "200x200dpi", 612, 792, 2200, 200}};
    for (const Case& c : cases) {
        // A new directory for each case, since offline_conf can't link the filters twice into the
        // same one.
        Offline o;
        const QJsonObject job =
            o.print(make_pdf({kSquare}, c.w, c.h),
                    {std::string("PageSize=") + c.paper, std::string("Resolution=") + c.quality});
        ASSERT_TRUE(job["ok"].toBool()) << c.paper;
        const QJsonObject h = job["headers"].toArray()[0].toObject();
        EXPECT_EQ(h["height"].toInt(), c.lines) << c.paper;
        EXPECT_EQ(h["yres"].toInt(), c.yres) << c.paper;
        // The lines differ with the paper but their width doesn't: Legal gives 2800 x 216 = 604800
        // bytes.
        EXPECT_EQ(job["pages"].toArray()[0].toObject()["writes"].toArray()[0].toInt(),
                  c.lines * 216)
            << c.paper;
    }
}

// The PDF stage turns a landscape page onto the portrait sheet; the filter
// turns it back and the driver writes it as lines, so the square at the top
// left of the wide page ends at the top right of the fax page.
TEST(FaxFilter, LandscapeLetterAt200x100) {
    if (!have_program("/usr/sbin/cupsfilter"))
        GTEST_SKIP() << "cupsfilter is not installed";
    Offline o;
    // The wide page is 612 points high, so a square from 540 to 612 touches its top edge, at the
    // left corner.
    const std::string wide_square = "0 g 0 540 72 72 re f\n";
    const QJsonObject job =
        o.print(make_pdf({wide_square}, 792, 612), {"Resolution=200x100dpi", "landscape"});
    ASSERT_TRUE(job["ok"].toBool()) << job["error"].toString().toStdString();
    const QJsonObject h = job["headers"].toArray()[0].toObject();
    // In landscape the header's width is the long side of the paper, 11 inches at 100 per inch,
    // while the bytes per line stay those of a 1728-pixel fax line.
    EXPECT_EQ(h["width"].toInt(), 1100);
    EXPECT_EQ(h["bytes_per_line"].toInt(), 216);
    EXPECT_EQ(h["yres"].toInt(), 100);
    EXPECT_EQ(h["portrait"].toInt(), 0);
    const QJsonArray writes = job["pages"].toArray()[0].toObject()["writes"].toArray();
    // Here the driver writes line by line, one write for each of the 1100 lines, unlike the single
    // write of a portrait page.
    ASSERT_EQ(writes.size(), 1100);
    for (const auto& w : writes)
        ASSERT_EQ(w.toInt(), 276);
    const QJsonArray box = job["pages"].toArray()[0].toObject()["black_box"].toArray();
    ASSERT_EQ(box.size(), 4);
    EXPECT_EQ(box[0].toInt(), 0);
    EXPECT_EQ(box[1].toInt(), 99);
    EXPECT_EQ(box[2].toInt(), 1727 - 14 - 199);
    EXPECT_EQ(box[3].toInt(), 1727 - 14);
}

TEST(FaxFilter, BadInputFailsTheJob) {
    if (!have_program("/usr/sbin/cupsfilter"))
        GTEST_SKIP() << "cupsfilter is not installed";
    TempDir dir;
    const std::string conf = offline_conf(dir);
    // A raster made by CUPS, then cut short.
    write_file(dir.file("in.pdf"), make_pdf({kSquare}));
    // Stops the chain at the raster, before our filter, so that the damaged copies can be fed to
    // the filter directly.
    const RunResult ras =
        run({"/usr/sbin/cupsfilter", "-c", conf, "-p", fax_ppd(), "-m",
             "application/vnd.cups-raster", "-o", "Resolution=200x200dpi", dir.file("in.pdf")});
    ASSERT_EQ(ras.exit_code, 0);
    // Makes sure there is enough raster for half of it to be a real cut.
    ASSERT_GT(ras.out.size(), 10000u);
    // Each case meets a different check in the filter: the half file runs out while rows are read,
    // the noise yields no page at all, and the 200 x 200 raster doesn't match a job that asks for
    // 200 x 100.
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::string> options;
    } cases[] = {
        {"cut short", ras.out.substr(0, ras.out.size() / 2), {"Resolution=200x200dpi"}},
        {"noise", std::string(5000, '\x5a'), {}},
        {"resolution not the job's", ras.out, {"Resolution=200x100dpi"}},
    };
    for (const Case& c : cases) {
        write_file(dir.file("in.ras"), c.bytes);
        // The type is given outright, so even the noise is handed over as raster. The exit code
        // isn't tested; the stream and the error text decide.
        const RunResult r =
            cupsfilter(conf, dir.file("in.ras"), c.options, "application/vnd.cups-raster");
        write_file(dir.file("out.fxj"), r.out);
        const QJsonObject job = peer_read(dir.file("out.fxj"));
        EXPECT_FALSE(job["ok"].toBool()) << c.what; // no end-of-document record
        EXPECT_NE(r.err.find("ERROR:"), std::string::npos) << c.what;
    }
}
