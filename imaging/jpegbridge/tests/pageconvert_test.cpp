// Page file conversion and rescaling, judged by PIL.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "imagekit/imagekit.h"
#include "instance/instance.h"
#include "jpeg_test_util.h"
#include "jpegbridge/jpegbridge.h"
#include "pagecodec/imgxfile.h"
#include "testsupport.h"

using namespace jbtest;
namespace ik = orvl::imagekit;

namespace {

// PIL's view of a file: "size mode dpi".
std::string pil(const std::string& f) {
    // load() forces a full decode, so damaged pixel data fails here and not just a bad header. A
    // file without a resolution prints "-" in place of the two dpi values. On failure the result
    // starts with "error: ", which matches no expected line and puts PIL's message into the test
    // output.
    const auto r = orvltest::run(
        {orvltest::kPython, "-c",
         "import sys; from PIL import Image; im = Image.open(sys.argv[1]); im.load(); "
         "d = im.info.get('dpi'); "
         "print(im.size[0], im.size[1], im.mode, *(round(v) for v in d) if d else '-')",
         f});
    return r.exit_code == 0 ? r.out.substr(0, r.out.find('\n')) : "error: " + r.err;
}

// Fills the lines byte by byte, so for a class with several samples per pixel x counts samples,
// not pixels. Bilevel images get 4 x 4 squares of 0 and 255, starting with 0 at the top left; the
// others get a ramp that wraps at 256. The same dpi is set in both directions.
ik::Image pattern(ik::ImageClass cls, uint32_t w, uint32_t h, uint32_t dpi) {
    ik::Image img;
    ik::Image::create(w, h, cls, 0, &img);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < img.line_size(); ++x)
            img.line(y)[x] = cls == ik::ImageClass::Bilevel ? (((x / 4 + y / 4) & 1) ? 255 : 0)
                                                            : uint8_t(x * 3 + y);
    img.set_resolution_dpi(dpi, dpi);
    return img;
}

} // namespace

// Every conversion runs in an instance folder of its own: temporary files
// and settings never reach the user's real one.
class PageConvert : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so the instance exists before the test body
    // starts and goes away after it ends.
    orvltest::ScopedInstance inst;
};

TEST_F(PageConvert, EqualFormatsAndOptionsCopyTheFile) {
    orvltest::TempDir dir;
    const std::string a = dir.file("a.bmp"), b = dir.file("b.bmp");
    // The content is no BMP on purpose: with equal formats and options the call must not decode
    // the source, or this text would make it fail.
    write(a, "not even an image");
    write(b, "old content to be replaced");
    ASSERT_EQ(OVCconvertImgPage(a.c_str(), 1, 1, b.c_str(), 1, 1), IsrDefs::OK_STATUS);
    EXPECT_EQ(read(b), "not even an image");
    // A missing source gives INTERNAL_ERROR on this copy path, while a real conversion of a
    // missing file gives PARAMETER_ERROR (see FailuresAreReported).
    EXPECT_EQ(OVCconvertImgPage(dir.file("none").c_str(), 1, 1, b.c_str(), 1, 1),
              IsrDefs::INTERNAL_ERROR);
}

TEST_F(PageConvert, BetweenFormatsAsPilSeesThem) {
    orvltest::TempDir dir;
    const std::string bmp = dir.file("in.bmp"), g4 = dir.file("fax.tif");
    ASSERT_EQ(ik::save(pattern(ik::ImageClass::Rgb, 61, 40, 150), bmp, ik::Format::Bmp), ik::kOk);
    ASSERT_EQ(ik::save(pattern(ik::ImageClass::Bilevel, 96, 50, 200), g4, ik::Format::Tiff, 4),
              ik::kOk);
    // One row is one conversion: the source with its format and option, the target with its own,
    // and the line pil() must return. In these rows 1 is BMP, 3 JPEG, 4 PCX and 5 TIFF, while 0
    // names no format and leaves the choice to the converter.
    struct Case {
        std::string source;
        uint32_t sfmt, sopt;
        const char* target;
        uint32_t tfmt, topt;
        const char* want;
    } cases[] = {
        {bmp, 1, 1, "o1.jpg", 3, 1, "61 40 RGB 150 150"},
        {bmp, 0, 1, "o2.pcx", 4, 1, "61 40 RGB 150 150"},
        {bmp, 1, 1, "o3.tif", 5, 1, "61 40 RGB 150 150"},
        {bmp, 1, 1, "o4.jpg", 3, 4, "61 40 RGB -"},       // the plain codec
        {bmp, 1, 1, "o5.tif", 0, 1, "61 40 RGB 150 150"}, // by the extension
        {g4, 5, 1, "o6.jpg", 3, 1, "96 50 L 200 200"},    // bilevel becomes grey
        {g4, 0, 1, "o7.bmp", 1, 1, "96 50 1 200 200"},
        {g4, 5, 1, "o8.pcx", 4, 1, "96 50 1 200 200"},
    };
    for (const Case& c : cases) {
        // Names the target in failure messages. The ASSERT below ends the whole test, so rows
        // after a failed conversion are not run.
        SCOPED_TRACE(c.target);
        const std::string out = dir.file(c.target);
        ASSERT_EQ(OVCconvertImgPage(c.source.c_str(), c.sfmt, c.sopt, out.c_str(), c.tfmt, c.topt),
                  IsrDefs::OK_STATUS);
        // This checks size, mode and resolution only; pixel values are compared in other tests.
        EXPECT_EQ(pil(out), c.want);
    }
    // FlashPix (PIL needs the FlashPix class id on the root for its reader;
    // the kit reads it back).
    const std::string fpx = dir.file("o.fpx");
    ASSERT_EQ(OVCconvertImgPage(g4.c_str(), 5, 1, fpx.c_str(), 2, 1), IsrDefs::OK_STATUS);
    ik::Image back;
    ASSERT_EQ(ik::load(fpx, ik::Format::Detect, &back), ik::kOk);
    // The source is bilevel, yet the FlashPix file reads back as RGB; the width shows that the
    // size is kept.
    EXPECT_EQ(back.image_class(), ik::ImageClass::Rgb);
    EXPECT_EQ(back.width(), 96u);
}

TEST_F(PageConvert, RawLinesAndBothJpegDecodersAgree) {
    orvltest::TempDir dir;
    const std::string jpg = dir.file("in.jpg");
    // 77 x 33 is no multiple of 8 or 16, so the JPEG has partly filled blocks at the right and
    // bottom edges that each decoder must crop.
    write(jpg, cjpeg(77, 33, true));
    Bytes want;
    ASSERT_EQ(djpeg(read(jpg), &want), 0);
    const std::string kit = dir.file("kit.raw"), plain = dir.file("plain.raw");
    // Source option 1 goes through the kit and option 4 through the plain codec; target format 9
    // is raw lines. Since djpeg() strips the PNM header, equality also shows that the raw files
    // hold pixels and nothing else.
    ASSERT_EQ(OVCconvertImgPage(jpg.c_str(), 3, 1, kit.c_str(), 9, 1), IsrDefs::OK_STATUS);
    ASSERT_EQ(OVCconvertImgPage(jpg.c_str(), 3, 4, plain.c_str(), 9, 1), IsrDefs::OK_STATUS);
    // EXPECT_TRUE on the comparison keeps a mismatch from printing 77 * 33 * 3 = 7623 binary
    // bytes.
    EXPECT_TRUE(read(kit) == want);
    EXPECT_TRUE(read(plain) == want);
}

TEST_F(PageConvert, PathsKeepTheirCaseAndOnlyTheFileNameCounts) {
    orvltest::TempDir dir;
    std::filesystem::create_directories(dir.file("Scans.JPG.d"));
    char upper[512];
    // The path sits in a writable array, not a std::string, so that a converter changing the case
    // in place would be caught by the comparison with the copy taken before the call.
    std::snprintf(upper, sizeof upper, "%s/Scan.JPG", dir.path().c_str());
    write(upper, cjpeg(20, 10, false));
    const std::string before = upper;
    const std::string out = dir.file("out.bmp");
    ASSERT_EQ(OVCconvertImgPage(upper, 0, 1, out.c_str(), 1, 1), IsrDefs::OK_STATUS);
    EXPECT_EQ(std::string(upper), before);
    // pnm() carries no resolution, and the BMP is expected to come out at 96 dpi.
    EXPECT_EQ(pil(out), "20 10 L 96 96");
    // A BMP in a folder whose name holds ".jpg" is read as a BMP.
    const std::string bmp = dir.file("Scans.JPG.d/page.bmp");
    ASSERT_EQ(ik::save(pattern(ik::ImageClass::Grey, 12, 6, 100), bmp, ik::Format::Bmp), ik::kOk);
    const std::string out2 = dir.file("out2.pcx");
    // Source format 0 makes the converter work out the type. If it looked for ".jpg" in the whole
    // path, ignoring case, the folder name would mislead it.
    ASSERT_EQ(OVCconvertImgPage(bmp.c_str(), 0, 1, out2.c_str(), 4, 1), IsrDefs::OK_STATUS);
    EXPECT_EQ(pil(out2), "12 6 L 100 100");
}

TEST_F(PageConvert, FailuresAreReported) {
    orvltest::TempDir dir;
    const std::string jpg = dir.file("in.jpg");
    write(jpg, cjpeg(20, 10, true));
    // The parent folders do not exist, so no output file can be created here, whichever encoder
    // runs.
    const std::string nowhere = dir.file("missing/folder/out.jpg");
    EXPECT_EQ(OVCconvertImgPage(nullptr, 3, 1, jpg.c_str(), 1, 1), IsrDefs::PARAMETER_ERROR);
    EXPECT_EQ(OVCconvertImgPage(jpg.c_str(), 3, 1, nullptr, 1, 1), IsrDefs::PARAMETER_ERROR);
    // Format numbers are checked on each side: 8 is refused as a source and 11 as a target,
    // whereas 9 (raw lines) and 10 (container) are valid targets elsewhere in these tests.
    EXPECT_EQ(OVCconvertImgPage(jpg.c_str(), 8, 1, dir.file("o.bmp").c_str(), 1, 1),
              IsrDefs::PARAMETER_ERROR);
    EXPECT_EQ(OVCconvertImgPage(jpg.c_str(), 3, 1, dir.file("o.x").c_str(), 11, 1),
              IsrDefs::PARAMETER_ERROR);
    // Formats differ here, so this is a conversion and not a copy, and the missing source counts
    // as a bad parameter.
    EXPECT_EQ(
        OVCconvertImgPage(dir.file("none.jpg").c_str(), 3, 1, dir.file("o.bmp").c_str(), 1, 1),
        IsrDefs::PARAMETER_ERROR);
    // The plain JPEG encoder's failure is reported, not taken for success.
    EXPECT_EQ(OVCconvertImgPage(jpg.c_str(), 3, 1, nowhere.c_str(), 3, 4),
              IsrDefs::FILE_OPEN_ERROR);
    EXPECT_EQ(OVCconvertImgPage(jpg.c_str(), 3, 1, nowhere.c_str(), 1, 1),
              IsrDefs::FILE_OPEN_ERROR);
    EXPECT_EQ(OVCconvertImgPage(jpg.c_str(), 3, 1, nowhere.c_str(), 3, 1), IsrDefs::INTERNAL_ERROR)
        << "the same format and option is a copy";
    // The plain JPEG encoder takes no bilevel image; a 1-bit BMP is a
    // palette image, which goes to RGB first.
    const std::string bw = dir.file("bw.tif"), bwbmp = dir.file("bw.bmp");
    ASSERT_EQ(ik::save(pattern(ik::ImageClass::Bilevel, 16, 16, 200), bw, ik::Format::Tiff, 4),
              ik::kOk);
    EXPECT_EQ(OVCconvertImgPage(bw.c_str(), 5, 1, dir.file("bw.jpg").c_str(), 3, 4),
              IsrDefs::FORMAT_NOT_SUPPORTED);
    ASSERT_EQ(ik::save(pattern(ik::ImageClass::Bilevel, 16, 16, 200), bwbmp, ik::Format::Bmp),
              ik::kOk);
    EXPECT_EQ(OVCconvertImgPage(bwbmp.c_str(), 1, 1, dir.file("bw2.jpg").c_str(), 3, 4),
              IsrDefs::OK_STATUS);
    // The mode is RGB, not L as for a bilevel TIFF sent to JPEG, because the BMP came in as a
    // palette image. The "-" is the plain codec's missing resolution.
    EXPECT_EQ(pil(dir.file("bw2.jpg")), "16 16 RGB -");
    const std::string junk = dir.file("junk.jpg");
    write(junk, Bytes(300, 'j'));
    // The same junk gives different codes by source option: the kit reports that the file did not
    // open, the plain decoder that its data did not read. Callers that test for one code depend on
    // the option they passed.
    EXPECT_EQ(OVCconvertImgPage(junk.c_str(), 3, 1, dir.file("j.bmp").c_str(), 1, 1),
              IsrDefs::FILE_OPEN_ERROR);
    EXPECT_EQ(OVCconvertImgPage(junk.c_str(), 3, 4, dir.file("j.bmp").c_str(), 1, 1),
              IsrDefs::DATA_READ_ERROR);
    // A palette image has no container encoding.
    const std::string pal = dir.file("pal.bmp");
    ik::Image p;
    ik::Image::create(8, 8, ik::ImageClass::Palette, 4, &p);
    ASSERT_EQ(ik::save(p, pal, ik::Format::Bmp), ik::kOk);
    EXPECT_EQ(OVCconvertImgPage(pal.c_str(), 1, 1, dir.file("c.tif").c_str(), 10, 1),
              IsrDefs::ERROR_STATUS);
    // For a container target the missing folder shows up as a write error, not as the
    // FILE_OPEN_ERROR that the JPEG and BMP targets above give.
    EXPECT_EQ(OVCconvertImgPage(jpg.c_str(), 3, 1, nowhere.c_str(), 10, 1),
              IsrDefs::DATA_WRITE_ERROR);
}

// A few hundred bytes whose frame claims 40000 x 40000 lines: the plain
// decoder would pad the missing data and write 1.6 GB of raw lines. It is
// refused from its header, like the kit refuses it, and writes nothing.
TEST_F(PageConvert, PlainDecoderRefusesAFrameTooLargeForTheKit) {
    orvltest::TempDir dir;
    Bytes j = cjpeg(8, 8, false);
    // Offsets from the FF C0 marker: two bytes of marker, two of length and one of precision come
    // before the height at 5 and the width at 7.
    const size_t sof = j.find("\xFF\xC0");
    ASSERT_NE(sof, Bytes::npos);
    for (size_t at : {sof + 5, sof + 7}) { // height, width
        // Frame sizes are big-endian: 40000 is 0x9C40, so the bytes are 9C and 40.
        j[at] = char(40000 >> 8);
        j[at + 1] = char(40000 & 0xFF);
    }
    const std::string in = dir.file("huge.jpg"), out = dir.file("huge.raw");
    write(in, j);
    EXPECT_EQ(OVCconvertImgPage(in.c_str(), 3, 4, out.c_str(), 9, 0),
              IsrDefs::FORMAT_NOT_SUPPORTED);
    EXPECT_FALSE(std::filesystem::exists(out));
    // This is the Tmp folder of the test's own instance, so anything found in it was left by the
    // conversion just made.
    const std::string tmp = orvl::instance::path(orvl::instance::Folder::Tmp);
    EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "the raw file is removed";

    // 32768 x 32768 grey is within the kit's limit, but a few hundred bytes
    // can not fill it: refused as a damaged file, nothing written.
    Bytes g = cjpeg(8, 8, false);
    const size_t gsof = g.find("\xFF\xC0");
    ASSERT_NE(gsof, Bytes::npos);
    for (size_t at : {gsof + 5, gsof + 7}) {
        // 0x8000 is 32768 in each direction, which makes 2^30 grey samples, or 1 GiB of raw lines.
        g[at] = char(0x80);
        g[at + 1] = 0;
    }
    // Secures the premise of the case: the file must be far too small for the frame it claims.
    ASSERT_LT(g.size(), 1000u);
    write(in, g);
    // The code differs from the first case on purpose: an oversized frame is FORMAT_NOT_SUPPORTED,
    // while a permitted frame with too little data is DATA_READ_ERROR.
    EXPECT_EQ(OVCconvertImgPage(in.c_str(), 3, 4, out.c_str(), 9, 0), IsrDefs::DATA_READ_ERROR);
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_TRUE(std::filesystem::is_empty(tmp));
}

TEST_F(PageConvert, RescaleKeepsThePhysicalProportions) {
    orvltest::TempDir dir;
    // A fax page of 1728 x 400 at 204 x 98 dpi, to 200 x 200 dpi at 1700
    // pixels: height 400 * 204 * 200 * 1700 / (98 * 1728 * 200) = 819.16.
    ik::Image fax = pattern(ik::ImageClass::Bilevel, 1728, 400, 204);
    // pattern() sets one dpi for both directions, so the uneven fax resolution has to be set
    // afterwards and before the save.
    fax.set_resolution_dpi(204, 98);
    const std::string in = dir.file("fax.tif"), out = dir.file("fine.tif");
    ASSERT_EQ(ik::save(fax, in, ik::Format::Tiff, 4), ik::kOk);
    // The last three arguments are the target's horizontal dpi, vertical dpi and width in pixels;
    // the height is derived. The page is 1728 / 204 = 8.47 inches wide and 400 / 98 = 4.08 high,
    // and that ratio times 1700 gives 819 lines.
    ASSERT_EQ(OVConvertPageResolutionAndScale(in.c_str(), 5, out.c_str(), 5, 200, 200, 1700),
              IsrDefs::OK_STATUS);
    EXPECT_EQ(pil(out), "1700 819 1 200 200");
    // A resolution of 0 is refused as a parameter.
    EXPECT_EQ(OVConvertPageResolutionAndScale(in.c_str(), 5, out.c_str(), 5, 0, 200, 1700),
              IsrDefs::PARAMETER_ERROR);
    EXPECT_EQ(OVConvertPageResolutionAndScale(nullptr, 5, out.c_str(), 5, 200, 200, 1700),
              IsrDefs::PARAMETER_ERROR);
    const std::string grey = dir.file("g.tif"), half = dir.file("half.jpg");
    ASSERT_EQ(ik::save(pattern(ik::ImageClass::Grey, 200, 100, 100), grey, ik::Format::Tiff),
              ik::kOk);
    // Source and target dpi are each equal in both directions, so only the width ratio counts: 100
    // lines * 100 / 200 = 50. The target format also differs from the source, so one call rescales
    // and converts.
    ASSERT_EQ(OVConvertPageResolutionAndScale(grey.c_str(), 5, half.c_str(), 3, 50, 50, 100),
              IsrDefs::OK_STATUS);
    EXPECT_EQ(pil(half), "100 50 L 50 50");
}

TEST_F(PageConvert, HtmlTargetHoldsTheRecognisedText) {
    orvltest::TempDir dir;
    const std::string page = dir.file("page.bmp"), html = dir.file("page.htm");
    // Draws the page with PIL so that the text is known. At 300 dpi, 60 pixels are 14.4 points, an
    // ordinary print size. The font must be installed at this path; if it is not, the script fails
    // and the assertion below shows its message.
    const auto r = orvltest::run(
        {orvltest::kPython, "-c",
         "import sys\nfrom PIL import Image, ImageDraw, ImageFont\n"
         "f = ImageFont.truetype('/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf', 60)\n"
         "im = Image.new('L', (1400, 300), 255)\n"
         "ImageDraw.Draw(im).text((100, 100), 'Quarterly invoice paid', font=f, fill=0)\n"
         "im.save(sys.argv[1], dpi=(300, 300))\n",
         page});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_EQ(OVCconvertImgPage(page.c_str(), 1, 1, html.c_str(), 6, 1), IsrDefs::OK_STATUS);
    const std::string doc = read(html);
    // ocr_page is the class that hOCR gives to a page element, so finding it shows that page
    // structure was written as well as text.
    EXPECT_NE(doc.find("ocr_page"), std::string::npos);
    // With both angle brackets the word must be the whole content of an element. Testing a single
    // word leaves room for small recognition differences in the others.
    EXPECT_NE(doc.find(">invoice<"), std::string::npos) << doc;
}

namespace {

// Writes pages into a new container with the facade: each image in its
// stored encoding (bilevel pages given as packed lines, 1 = white).
void write_container(const std::string& path, const std::vector<ik::Image>& pages,
                     const std::vector<IMG_ENCODING>& stored) {
    ImgXFile f;
    int err = 0;
    // A failed ASSERT returns from this helper only; the calling test records the failure but goes
    // on. The function has to return void for these macros to compile.
    ASSERT_TRUE(f.Open(path.c_str(), 4098, err)) << err;
    for (size_t i = 0; i < pages.size(); ++i) {
        const ik::Image& img = pages[i];
        const bool bw = img.image_class() == ik::ImageClass::Bilevel;
        // Bilevel pages are always handed over as packed lines and the facade encodes them as
        // stored[i] asks. Other pages are handed over in their stored encoding, so stored[i] must
        // match the image's own bytes. The list needs one entry per page.
        const IMG_ENCODING in = bw ? IMG_ENC_BILEVEL_W1 : stored[i];
        const auto flag = bw ? ik::LineFlag::Packed : ik::LineFlag::Bytes;
        // Container pages count from 1, the vector from 0.
        ASSERT_TRUE(f.InitializePageWrite(uint32_t(i + 1), in, stored[i], img.width(), img.height(),
                                          img.x_dpi(), img.y_dpi(), IMG_BO_MSB_FIRST,
                                          IMG_BO_MSB_FIRST, err))
            << err;
        // Sized for the layout chosen above: a 96 pixel bilevel line is 12 bytes packed. The
        // buffer is reused for each line of the page.
        std::vector<uint8_t> line(img.line_size(flag));
        for (uint32_t y = 0; y < img.height(); ++y) {
            img.get_line(y, line.data(), flag);
            ASSERT_TRUE(f.WritePageData(line.data(), uint32_t(line.size()), err)) << err;
        }
        ASSERT_TRUE(f.EndPage(err)) << err;
    }
    ASSERT_TRUE(f.Close(1, err)) << err;
}

// Page 1 of a container decoded by the facade to packed bilevel lines.
std::vector<uint8_t> facade_bits(const std::string& path, uint32_t* encoding) {
    ImgXFile f;
    int err = 0;
    std::vector<uint8_t> out;
    // If the container or its first page can not be opened, the result is an empty vector.
    if (!f.Open(path.c_str(), 0, err) || !f.SelectPage(1, err))
        return out;
    // This is the encoding stored in the file. The one requested on the next line is only the form
    // in which the lines are handed out.
    f.GetPageEncoding(*encoding);
    f.InitializePageRead(IMG_ENC_BILEVEL_W1, IMG_BO_MSB_FIRST, err);
    uint8_t buf[4096];
    uint32_t got = 0;
    // The 4096 byte blocks need not end on a line boundary; joined together they form the whole
    // page. The loop ends on a failed read or on one that gives no bytes.
    while (f.ReadPageData(buf, sizeof buf, got, err) && got > 0)
        out.insert(out.end(), buf, buf + got);
    f.EndPageRead(err);
    f.Close(1, err);
    return out;
}

} // namespace

TEST_F(PageConvert, ContainerTargetInTheImagesEncodingOrDeviceCoding) {
    orvltest::TempDir dir;
    const ik::Image bw = pattern(ik::ImageClass::Bilevel, 200, 120, 200);
    const std::string bmp = dir.file("bw.bmp"), g4 = dir.file("g4.tif"), dev = dir.file("dev.tif");
    const std::string in = dir.file("bw.tif");
    // The same picture is saved twice because the file type decides its class on loading: palette
    // from the BMP, bilevel from the TIFF.
    ASSERT_EQ(ik::save(bw, bmp, ik::Format::Bmp), ik::kOk);
    ASSERT_EQ(ik::save(bw, in, ik::Format::Tiff), ik::kOk);
    // A 1-bit BMP is a palette image, which has no container encoding.
    EXPECT_EQ(OVCconvertImgPage(bmp.c_str(), 1, 1, g4.c_str(), 10, 1), IsrDefs::ERROR_STATUS);
    // The refused conversion must leave no target behind; the next call then writes to the same
    // path.
    EXPECT_FALSE(std::filesystem::exists(g4));
    ASSERT_EQ(OVCconvertImgPage(in.c_str(), 5, 1, g4.c_str(), 10, 1), IsrDefs::OK_STATUS);
    const auto info = orvltest::run({"tiffinfo", g4});
    // Option 1 lets the image decide the encoding, and for a bilevel image that is Group 4.
    // tiffinfo reads the tag independently of the kit.
    EXPECT_NE(info.out.find("CCITT Group 4"), std::string::npos) << info.out << info.err;
    EXPECT_EQ(pil(g4), "200 120 1 200 200");
    ik::Image back;
    ASSERT_EQ(ik::load(g4, ik::Format::Tiff, &back), ik::kOk); // libtiff's decoder
    EXPECT_EQ(back.pixels(), bw.pixels());

    // The BMP that option 1 refused is accepted with option 5, as the device coding turns the page
    // into bilevel first.
    ASSERT_EQ(OVCconvertImgPage(bmp.c_str(), 1, 1, dev.c_str(), 10, 5), IsrDefs::OK_STATUS);
    uint32_t enc = 0;
    std::vector<uint8_t> bits = facade_bits(dev, &enc);
    EXPECT_EQ(enc, IMG_ENC_RASTER);
    // 200 pixels at 8 to the byte are 25 bytes a line, for 120 lines. The source is packed in the
    // same way as facade_bits() returns the page.
    std::vector<uint8_t> want(25 * 120);
    bw.get_lines(0, 120, want.data(), 25, ik::LineFlag::Packed);
    EXPECT_EQ(bits, want);

    // A grey page becomes bilevel for the device coding; kept grey otherwise.
    const std::string grey = dir.file("g.tiff"), gtif = dir.file("g.tif");
    ASSERT_EQ(ik::save(pattern(ik::ImageClass::Grey, 64, 40, 100), grey, ik::Format::Tiff),
              ik::kOk);
    ASSERT_EQ(OVCconvertImgPage(grey.c_str(), 5, 1, gtif.c_str(), 10, 1), IsrDefs::OK_STATUS);
    EXPECT_EQ(pil(gtif), "64 40 L 100 100");
    ASSERT_EQ(OVCconvertImgPage(grey.c_str(), 5, 1, dev.c_str(), 10, 5), IsrDefs::OK_STATUS);
    facade_bits(dev, &enc);
    EXPECT_EQ(enc, IMG_ENC_RASTER);
}

TEST_F(PageConvert, AContainerTheKitCanNotReadGivesOneFilePerPage) {
    orvltest::TempDir dir;
    // Page 1 in device raster coding, which libtiff does not decode.
    const std::vector<ik::Image> pages = {pattern(ik::ImageClass::Bilevel, 96, 40, 200),
                                          pattern(ik::ImageClass::Bilevel, 64, 30, 100),
                                          pattern(ik::ImageClass::Grey, 50, 20, 300)};
    const std::string c = dir.file("pages.tif");
    // One encoding per page, in page order: device raster, MMR and 8-bit grey.
    write_container(c, pages, {IMG_ENC_RASTER, IMG_ENC_MMR, IMG_ENC_GRAY8});
    ik::Image first;
    // Secures the premise: if the kit could load this container, the conversion below would not
    // have to go page by page.
    ASSERT_NE(ik::load(c, ik::Format::Tiff, &first), ik::kOk);
    const std::string out = dir.file("page.bmp");
    // The given name serves as a pattern: page.bmp becomes page_1.bmp, page_2.bmp and page_3.bmp,
    // with the number set before the extension.
    ASSERT_EQ(OVCconvertImgPage(c.c_str(), 5, 1, out.c_str(), 1, 1), IsrDefs::OK_STATUS);
    EXPECT_EQ(pil(dir.file("page_1.bmp")), "96 40 1 200 200");
    EXPECT_EQ(pil(dir.file("page_2.bmp")), "64 30 1 100 100");
    EXPECT_EQ(pil(dir.file("page_3.bmp")), "50 20 L 300 300");
    for (int i = 0; i < 3; ++i) {
        ik::Image back;
        ASSERT_EQ(
            ik::load(dir.file("page_" + std::to_string(i + 1) + ".bmp"), ik::Format::Bmp, &back),
            ik::kOk);
        // pil() compares only size, mode and resolution; this checks that the pixels of each page
        // survived too.
        EXPECT_EQ(back.pixels(), pages[size_t(i)].pixels()) << i;
    }
    // A file that is neither gives the container's answer.
    const std::string junk = dir.file("junk.tif");
    // The explicit length is needed because the text holds a NUL: without it the string would end
    // after "II*". The bytes start like a little-endian TIFF, so the file is not rejected for its
    // first bytes alone.
    write(junk, Bytes("II*\0garbage", 11));
    EXPECT_EQ(OVCconvertImgPage(junk.c_str(), 5, 1, out.c_str(), 1, 1), IsrDefs::FILE_OPEN_ERROR);
}
