// Compound documents against the independent object peer and the real
// conversion bridge: export judged by olefile, save back into a server
// document, local conversions (the kinds recorded and the pages left
// alone), page copies, files per page and the delete.
#include "dsa/doc_internal.h"

#include "dsa_fixture.h"

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using dsatest::DsaPeerTest;

namespace {

// The peer's commands take an object id as text, so ids go through here: 0x06000002 becomes
// "0x06000002", always eight digits. With the prefix and the terminator that is 11 of the 16
// bytes.
std::string hexid(uint32_t id) {
    char b[16];
    snprintf(b, sizeof b, "0x%08x", id);
    return b;
}

// One line per page from olefile: "kind xres yres sha1 path".
const char* kDescribe = R"(
import sys, struct, hashlib, os, olefile
ole = olefile.OleFileIO(sys.argv[1])
n = struct.unpack('<i', ole.openstream('DocHeader').read()[116:120])[0]
print('pages', n)
for i in range(n):
    hdr = ole.openstream('Page%d/PageHdr' % i).read()
    w, h, xr, yr, inch, kind = struct.unpack('<6I', hdr[:24])
    link = ole.openstream('Page%d/PageData' % i).read().split(b'\0')[0].decode()
    if not os.path.isabs(link):
        link = os.path.join(os.path.dirname(sys.argv[1]), link)
    data = open(link, 'rb').read()
    st = os.stat(link)
    print(kind, xr, yr, hashlib.sha1(data).hexdigest(), '%d.%d' % (st.st_ino, st.st_mtime_ns), link)
)";

// One page as kDescribe prints it; describe() reads the fields in the order of that output, so
// script and struct have to change together. The kinds the tests expect are 3 for JPEG, 5 for page
// image and 6 for FlashPix.
struct QcdPage {
    int kind = 0;
    int xres = 0, yres = 0;
    std::string sha, stamp, path; // stamp: inode and modification time
};

// Runs the olefile script on a compound file and parses its "pages n" line and then six
// blank-separated fields per page, so a path with a blank in it would be cut short. A failing
// script is recorded with EXPECT, since a function that returns a value cannot use ASSERT; callers
// therefore check the size before they index.
std::vector<QcdPage> describe(const std::string& qcd) {
    auto r = orvltest::run({orvltest::kPython, "-c", kDescribe, qcd});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    std::istringstream in(r.out);
    std::string word;
    int n = 0;
    in >> word >> n;
    // A script that printed nothing leaves n at 0, and max() keeps a negative count from turning
    // into a huge size_t.
    std::vector<QcdPage> pages(size_t(std::max(n, 0)));
    for (auto& p : pages)
        in >> p.kind >> p.xres >> p.yres >> p.sha >> p.stamp >> p.path;
    return pages;
}

// Adds source documents and a directory for compound files to the peer fixture. The inherited
// TearDown also asks the peer for its violations, so a test here fails on a protocol error even
// when its own checks pass.
class QcdTest : public DsaPeerTest {
protected:
    // A real JPEG of 64 x 48 pixels at 100 dpi, made by PIL.
    std::string make_jpeg(const std::string& name) {
        std::string path = files.file(name);
        auto r = orvltest::run({orvltest::kPython, "-c",
                                "import sys\nfrom PIL import Image\n"
                                "im = Image.new('RGB', (64, 48), (200, 30, 40))\n"
                                "im.paste((10, 200, 30), (0, 0, 32, 24))\n"
                                "im.save(sys.argv[1], 'JPEG', dpi=(100, 100))\n",
                                path});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return path;
    }

    // One JPEG page and two fax pages.
    uint32_t mixed_doc() {
        // Pages are written through the open handle first and the document is catalogued last,
        // which yields the id the tests export by. The JPEG stays in the directory as p1.jpg,
        // where a later test compares pixels with it.
        DsaDocHandle* h = nullptr;
        EXPECT_EQ(DsaCreateDocument(&h), 0);
        EXPECT_EQ(DsaWriteRawPageByHandle(h, 1, make_jpeg("p1.jpg").c_str(), DSA_FMT_JPEG), 0);
        const uint32_t width = 1728, lines = 40;
        // One bit per pixel: 1728 / 8 = 216 bytes a line, times 40 lines makes 8640 bytes.
        std::vector<uint8_t> px(width / 8 * lines, 0);
        for (size_t i = 0; i < px.size(); i += 7)
            px[i] = 0xF0;
        // Each raster page needs its own sequence of initialize, data and end; both pages carry
        // the same bits. The export test expects them to come back as 200 by 200, not as the finer
        // figures given here.
        for (uint32_t p = 2; p <= 3; ++p) {
            EXPECT_EQ(DsaInitializeWriteRaster(h, p, width, lines, 0, 204000, 196000), 0);
            EXPECT_EQ(DsaWritePageData(h, px.data(), uint32_t(px.size())), 0);
            EXPECT_EQ(DsaEndPage(h), 0);
        }
        DsaDocumentRecord r{};
        strcpy(r.name, "Mixed");
        uint32_t id = 0;
        EXPECT_EQ(DsaCatalogDocument(h, OBJID_SCAN, &r, &id), 0);
        return id;
    }

    // Separate from trace_dir, so the files made here cannot collide with the peer's trace.
    orvltest::TempDir files;
};

} // namespace

// A round trip: the document is exported, olefile judges the result, and the file is saved into a
// second document whose pages the peer then compares with the first.
TEST_F(QcdTest, ExportGivesPageKindsAndResolutionsThatOlefileReads) {
    login();
    uint32_t id = mixed_doc();
    // The blank after the 3 is part of the comparison, so a count such as 30 would not pass.
    ASSERT_EQ(cmd("pages " + hexid(id)).substr(0, 5), "OK 3 ");
    const std::string qcd = files.file("doc.qcd");
    ASSERT_EQ(DsaExportQCD(id, qcd.c_str()), 0);
    std::vector<QcdPage> pages = describe(qcd);
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0].kind, 3);
    EXPECT_EQ(pages[1].kind, 5);
    EXPECT_EQ(pages[2].kind, 5);
    EXPECT_EQ(pages[0].xres, 100);
    EXPECT_EQ(pages[1].xres, 200); // code 2
    EXPECT_EQ(pages[1].yres, 200);
    // The fax pages are page-image files that libtiff reads.
    ASSERT_TRUE(orvltest::have_program("tiffinfo"));
    auto r = orvltest::run({"tiffinfo", pages[1].path});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("CCITT Group 4"), std::string::npos) << r.out;

    // Saved back into another document, page n to page n.
    DsaDocHandle* h = nullptr;
    // The second document is catalogued without a page, so whatever it holds afterwards came from
    // DsaSaveQCD.
    ASSERT_EQ(DsaCreateDocument(&h), 0);
    DsaDocumentRecord rec{};
    uint32_t copy = 0;
    ASSERT_EQ(DsaCatalogDocument(h, OBJID_SCAN, &rec, &copy), 0);
    ASSERT_EQ(DsaSaveQCD(copy, qcd.c_str()), 0);
    std::string saved = cmd("pages " + hexid(copy));
    EXPECT_EQ(saved.rfind("OK 3 65536:", 0), 0u) << saved;
    // Both answers come from the peer's own store, so equality shows that the page data survived
    // export and save in the right order, without relying on the client to read it back.
    EXPECT_EQ(cmd("pagedata " + hexid(copy) + " 1"), cmd("pagedata " + hexid(id) + " 1"));
    EXPECT_EQ(cmd("pagedata " + hexid(copy) + " 2"), cmd("pagedata " + hexid(id) + " 2"));
    EXPECT_EQ(cmd("pagedata " + hexid(copy) + " 3"), cmd("pagedata " + hexid(id) + " 3"));
    EXPECT_EQ(DsaExportQCD(id, nullptr), DSAERR_INVALID_PARAMETER);
    // A missing compound file is a database fault when saving, whereas the local conversion
    // reports a file fault for the same condition.
    EXPECT_EQ(DsaSaveQCD(copy, files.file("missing.qcd").c_str()), DSAERR_DATABASE_FAULT);
    // Polls for up to about three seconds until the peer counts a single open handle, so an export
    // or save that leaves its document open shows up here.
    EXPECT_TRUE(wait_for("handles", "OK 1"));
}

// The conversions work in place on one file, so the order matters: the mixed pages become JPEG,
// and those JPEG pages are then the input of the FlashPix pass.
TEST_F(QcdTest, ConversionsLeavePagesOfTheTargetKindAlone) {
    login();
    uint32_t id = mixed_doc();
    const std::string qcd = files.file("conv.qcd");
    ASSERT_EQ(DsaExportQCD(id, qcd.c_str()), 0);
    // Snapshot taken before the first conversion; the file is overwritten afterwards, so this is
    // the only record of the original pages.
    std::vector<QcdPage> before = describe(qcd);
    ASSERT_EQ(before.size(), 3u);
    // To JPEG: the JPEG page keeps its data, the fax pages become JPEG.
    ASSERT_EQ(DsaLocalQCDConvertFormat(qcd.c_str(), 3), 0);
    std::vector<QcdPage> jpeg = describe(qcd);
    ASSERT_EQ(jpeg.size(), 3u);
    EXPECT_EQ(jpeg[0].sha, before[0].sha);
    // The hash alone would miss a page that was written again with identical bytes; the inode and
    // modification time change in that case too.
    EXPECT_EQ(jpeg[0].stamp, before[0].stamp) << "an already JPEG page was converted again";
    for (const QcdPage& p : jpeg)
        EXPECT_EQ(p.kind, 3);
    EXPECT_NE(jpeg[1].sha, before[1].sha);
    // The recorded kind is only a number in the page header; decoding the linked file with djpeg
    // shows that the data really is JPEG.
    auto r = orvltest::run({"djpeg", "-pnm", "-outfile", files.file("p2.pnm"), jpeg[1].path});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // To FlashPix twice: the second pass re-encodes nothing.
    ASSERT_EQ(DsaLocalQCDConvertFormat(qcd.c_str(), 2), 0);
    // Target numbers and recorded kinds are different scales: target 2 gives kind 6, while target
    // 3 gives kind 3.
    std::vector<QcdPage> fpx = describe(qcd);
    ASSERT_EQ(fpx.size(), 3u);
    for (const QcdPage& p : fpx)
        EXPECT_EQ(p.kind, 6);
    ASSERT_EQ(DsaLocalQCDConvertFormat(qcd.c_str(), 2), 0);
    std::vector<QcdPage> again = describe(qcd);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(again[i].stamp, fpx[i].stamp) << "FlashPix page " << i << " converted again";
    EXPECT_EQ(DsaLocalQCDConvertFormat(files.file("none.qcd").c_str(), 3), DSAERR_FILE_FAULT);
    EXPECT_FALSE(std::ifstream(files.file("none.qcd")).good()) << "the conversion made a file";
}

// Target 5 and every number outside 1 to 4 make page-image pages: the JPEG
// page becomes a TIFF with the picture's pixels, the fax pages stay as they are.
TEST_F(QcdTest, OtherTargetsMakePageImagePagesThatLibtiffReads) {
    ASSERT_TRUE(orvltest::have_program("tiffinfo") && orvltest::have_program("tiffcp"));
    login();
    uint32_t id = mixed_doc();
    for (uint32_t target : {5u, 0u, 6u, 255u}) {
        SCOPED_TRACE("target " + std::to_string(target));
        // A fresh export for each target, because the conversion changes the file in place and a
        // second target would otherwise find only page-image pages.
        const std::string qcd = files.file("t" + std::to_string(target) + ".qcd");
        ASSERT_EQ(DsaExportQCD(id, qcd.c_str()), 0);
        std::vector<QcdPage> before = describe(qcd);
        ASSERT_EQ(before.size(), 3u);
        ASSERT_EQ(DsaLocalQCDConvertFormat(qcd.c_str(), target), 0);
        std::vector<QcdPage> after = describe(qcd);
        ASSERT_EQ(after.size(), 3u);
        for (const QcdPage& p : after)
            EXPECT_EQ(p.kind, 5);
        EXPECT_EQ(after[1].stamp, before[1].stamp) << "a page-image page was converted again";
        EXPECT_EQ(after[2].stamp, before[2].stamp);
        // libtiff reads every page; one uncompressed TIFF of the three pages.
        for (const QcdPage& p : after) {
            auto r = orvltest::run({"tiffinfo", p.path});
            EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        }
        const std::string all = files.file("all" + std::to_string(target) + ".tif");
        // tiffcp has to decode each page to write it uncompressed, so this goes further than
        // reading the tags, and it joins the pages in document order with the former JPEG first.
        auto cp = orvltest::run(
            {"tiffcp", "-c", "none", after[0].path, after[1].path, after[2].path, all});
        ASSERT_EQ(cp.exit_code, 0) << cp.err;
        auto info = orvltest::run({"tiffinfo", all});
        // tiffinfo prints one "TIFF Directory" heading per page; the search resumes one character
        // after each hit, so three pages count as 3.
        size_t dirs = 0;
        for (size_t at = info.out.find("TIFF Directory"); at != std::string::npos;
             at = info.out.find("TIFF Directory", at + 1))
            ++dirs;
        EXPECT_EQ(dirs, 3u) << info.out;
        // The first page's pixels are the JPEG's (within the decoders' rounding).
        auto px = orvltest::run({orvltest::kPython, "-c",
                                 "import sys\nfrom PIL import Image, ImageChops\n"
                                 "a = Image.open(sys.argv[1]); a.seek(0); a = a.convert('RGB')\n"
                                 "b = Image.open(sys.argv[2]).convert('RGB')\n"
                                 "print(a.size == b.size, max(x[1] for x in "
                                 "ImageChops.difference(a, b).getextrema()))\n",
                                 all, files.file("p1.jpg")});
        EXPECT_EQ(px.exit_code, 0) << px.err;
        // The script prints whether the sizes match and the largest difference in any colour
        // channel, for example "True 2". Without output, same stays empty and diff stays 255, so
        // both checks fail.
        std::istringstream in(px.out);
        std::string same;
        int diff = 255;
        in >> same >> diff;
        EXPECT_EQ(same, "True") << px.out;
        EXPECT_LE(diff, 8) << px.out;
    }
}

// A document of no pages is an empty document, not a failure.
TEST_F(QcdTest, EmptyCompoundDocumentConvertsAndSavesNothing) {
    // The document is catalogued with no page written, and each step must then succeed with a
    // count of 0: export, both conversions and the save.
    login();
    DsaDocHandle* h = nullptr;
    ASSERT_EQ(DsaCreateDocument(&h), 0);
    DsaDocumentRecord rec{};
    uint32_t empty = 0;
    ASSERT_EQ(DsaCatalogDocument(h, OBJID_SCAN, &rec, &empty), 0);
    const std::string qcd = files.file("empty.qcd");
    ASSERT_EQ(DsaExportQCD(empty, qcd.c_str()), 0);
    ASSERT_EQ(describe(qcd).size(), 0u);
    EXPECT_EQ(DsaLocalQCDConvertFormat(qcd.c_str(), 3), 0);
    EXPECT_EQ(DsaLocalQCDConvertFormat(qcd.c_str(), 5), 0);
    EXPECT_EQ(DsaSaveQCD(empty, qcd.c_str()), 0);
    EXPECT_EQ(cmd("pages " + hexid(empty)).substr(0, 4), "OK 0");
}

TEST_F(QcdTest, ColourFaxPageRecordsTheKindTheBridgeWrote) {
    login();
    uint32_t id = mixed_doc();
    const std::string src = files.file("src.qcd"), dst = files.file("dst.qcd");
    ASSERT_EQ(DsaExportQCD(id, src.c_str()), 0);
    // Selector 16 asks for the colour fax target: the bridge writes a TIFF.
    ASSERT_EQ(DsaLocalQCDConvertPage(src.c_str(), dst.c_str(), 1, 200, 200, 16, 1728), 0);
    // The second call names the same target file and adds to it, so dst ends with two pages. The
    // resolutions are given as x and then y, which is why the second page must record a yres of
    // 100.
    ASSERT_EQ(DsaLocalQCDConvertPage(src.c_str(), dst.c_str(), 2, 200, 100, 0, 1728), 0);
    std::vector<QcdPage> out = describe(dst);
    ASSERT_EQ(out.size(), 2u);
    // The recorded kind has to follow the file that was written, not the selector that was asked
    // for.
    EXPECT_EQ(out[0].kind, 5) << "kind 3 recorded for a TIFF";
    EXPECT_EQ(out[1].kind, 5);
    EXPECT_EQ(out[1].yres, 100);
    auto r = orvltest::run({"tiffinfo", out[0].path});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The source picture is only 64 pixels wide, so a width of 1728 shows that the requested line
    // width was applied to the converted page.
    EXPECT_NE(r.out.find("Image Width: 1728"), std::string::npos) << r.out;
    // The source has three pages, so page 4 is the first number past the end.
    EXPECT_EQ(DsaLocalQCDConvertPage(src.c_str(), dst.c_str(), 4, 200, 200, 0, 1728),
              DSAERR_INVALID_PARAMETER);
    EXPECT_EQ(DsaLocalQCDConvertPage(src.c_str(), nullptr, 1, 200, 200, 0, 1728),
              DSAERR_INVALID_PARAMETER);
}

TEST_F(QcdTest, CopyPageFilesPerPageAndDelete) {
    login();
    uint32_t id = mixed_doc();
    const std::string qcd = files.file("d.qcd"), one = files.file("one.qcd");
    ASSERT_EQ(DsaExportQCD(id, qcd.c_str()), 0);
    // Page numbers start at 1 while the vector from describe() starts at 0, so page 2 is compared
    // with all[1].
    ASSERT_EQ(DsaLocalQCDCopyPage(qcd.c_str(), one.c_str(), 2), 0);
    std::vector<QcdPage> single = describe(one);
    ASSERT_EQ(single.size(), 1u);
    // The paths of the linked files are collected now, because they cannot be read from the
    // compound file once it is deleted.
    std::vector<QcdPage> all = describe(qcd);
    EXPECT_EQ(single[0].sha, all[1].sha);
    EXPECT_EQ(DsaLocalQCDCopyPage(qcd.c_str(), one.c_str(), 0), DSAERR_INVALID_PARAMETER);
    // One page: the base path itself; several: numbered before the extension.
    ASSERT_EQ(DsaLocalQCDCopyToFiles(one.c_str(), files.file("out.tif").c_str()), 0);
    EXPECT_TRUE(std::ifstream(files.file("out.tif")).good());
    EXPECT_FALSE(std::ifstream(files.file("out_1.tif")).good());
    ASSERT_EQ(DsaLocalQCDCopyToFiles(qcd.c_str(), files.file("scan.tif").c_str()), 0);
    for (int n = 1; n <= 3; ++n)
        EXPECT_TRUE(std::ifstream(files.file("scan_" + std::to_string(n) + ".tif")).good()) << n;
    // Deleting takes the linked files along.
    ASSERT_EQ(DsaLocalQCDDelete(qcd.c_str()), 0);
    EXPECT_FALSE(std::ifstream(qcd).good());
    for (const QcdPage& p : all)
        EXPECT_FALSE(std::ifstream(p.path).good()) << p.path;
    EXPECT_EQ(DsaLocalQCDDelete(nullptr), DSAERR_INVALID_PARAMETER);
}

// Needs no peer and no login: widen_bmp works on local files, and PIL both makes the sources and
// judges the results.
TEST(QcdBmp, WideningKeepsEveryPixelOfOneFourAndEightBitPictures) {
    orvltest::ScopedInstance instance;
    orvltest::TempDir dir;
    // A width of 13 fills no row evenly, so padding errors show up. In the 4-bit picture 52 bits
    // take 7 bytes, padded to 8; one extra zero nibble completes the last pair, and the pixels
    // start at 14 + 40 + 64 = 118. Neighbouring pixels and rows differ, so swapped nibbles or
    // flipped rows would be noticed.
    const char* make = R"(
import sys, struct
from PIL import Image
d = sys.argv[1]
im = Image.new('1', (13, 7), 1)
for x in range(13):
    im.putpixel((x, x % 7), 0)
im.save(d + '/b1.bmp')
p = Image.new('P', (13, 7))
p.putpalette([i * 9 % 256 for i in range(768)])
for y in range(7):
    for x in range(13):
        p.putpixel((x, y), (x * 7 + y * 3) % 256)
p.save(d + '/b8.bmp')
# A 4-bit picture by hand: 13 x 7, bottom-up, rows padded to 4 bytes.
w, h = 13, 7
row = ((w * 4 + 7) // 8 + 3) & ~3
pal = b''.join(struct.pack('<BBBB', i * 16, 255 - i * 16, i * 8, 0) for i in range(16))
pix = b''
for y in range(h):
    nib = [(x + y) % 16 for x in range(w)] + [0]
    r = bytes((nib[i] << 4) | nib[i + 1] for i in range(0, w, 2))
    pix += r + b'\0' * (row - len(r))
off = 14 + 40 + len(pal)
hdr = b'BM' + struct.pack('<IHHI', off + len(pix), 0, 0, off)
info = struct.pack('<IiiHHIIiiII', 40, w, h, 1, 4, 0, len(pix), 2835, 2835, 16, 0)
open(d + '/b4.bmp', 'wb').write(hdr + info + pal + pix)
Image.new('RGB', (5, 5), (1, 2, 3)).save(d + '/b24.bmp')
)";
    auto r = orvltest::run({orvltest::kPython, "-c", make, dir.path()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // PIL expands the source's palette itself, which gives an independent reference. The mode
    // check makes sure the result is a true RGB picture and not a copy that still has its palette.
    const char* check = R"(
import sys
from PIL import Image
a = Image.open(sys.argv[1]).convert('RGB')
b = Image.open(sys.argv[2])
assert b.mode == 'RGB', b.mode
assert a.size == b.size, (a.size, b.size)
assert list(a.getdata()) == list(b.getdata())
)";
    for (const char* name : {"b1", "b4", "b8"}) {
        const std::string src = dir.file(std::string(name) + ".bmp");
        const std::string dst = dir.file(std::string(name) + "_24.bmp");
        ASSERT_TRUE(orvl::dsa::widen_bmp(src, dst)) << name;
        auto c = orvltest::run({orvltest::kPython, "-c", check, src, dst});
        EXPECT_EQ(c.exit_code, 0) << name << c.err;
    }
    // A picture that already has 24 bits returns false and leaves no output file, just as an
    // unreadable source returns false; a caller cannot tell the two apart by the result.
    EXPECT_FALSE(orvl::dsa::widen_bmp(dir.file("b24.bmp"), dir.file("x.bmp")));
    EXPECT_FALSE(std::ifstream(dir.file("x.bmp")).good());
    EXPECT_FALSE(orvl::dsa::widen_bmp(dir.file("none.bmp"), dir.file("y.bmp")));
}
