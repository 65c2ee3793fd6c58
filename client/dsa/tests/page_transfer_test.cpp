// Pages against the independent object peer: a raster page coded locally
// as MMR and judged by libtiff and PIL, resolution codes, raw uploads and
// downloads, page-image exports, refused formats and pages, direct file
// access through the exchange folder, and a document deleted mid-transfer.
#include "dsa/doc_internal.h"

#include "corekit/byteorder.h"
#include "dsa_fixture.h"
#include "osglue/profile.h"

#include <dirent.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

using dsatest::DsaPeerTest;

namespace {

// Drives page uploads, downloads and exports through the client API and checks the results from
// another side: the peer's text commands, its log of requests, or tiffcp, tiffinfo and PIL. The
// usual path is a temporary document from DsaCreateDocument, pages written into it, and
// DsaCatalogDocument, which yields the id that later calls and peer commands use. Helpers turn the
// peer's hex answers into bytes and wrap coded data in a TIFF. Tests that set up direct file
// access write the profile before login. Several tests end by waiting until the peer counts one
// handle, which shows that documents were closed.
std::string hexid(uint32_t id) {
    char b[16];
    snprintf(b, sizeof b, "0x%08x", id);
    return b;
}

// The value of a "get" answer ("OK type length hex").
std::vector<uint8_t> peer_value(const std::string& answer) {
    // The hex field is found from the end, so the fields before it need no parsing: "OK 3 4
    // 0a000000" yields the bytes 0a 00 00 00. An answer that does not begin with "OK " gives an
    // empty vector, which the callers notice through their check of the size.
    size_t a = answer.rfind(' ');
    if (answer.rfind("OK ", 0) != 0 || a == std::string::npos)
        return {};
    return objkit::unhex(answer.substr(a + 1));
}

// Takes the hex after the length field. The search starts at position 3, behind "OK ", so in "OK 4
// 6a706567" it finds the space at position 4 and decodes from position 5. A single "-" in place of
// the hex means no data. It gives the same empty vector as a failed answer, so callers cannot tell
// the two apart.
std::vector<uint8_t> peer_bytes(const std::string& answer) {
    // "OK len hex"
    size_t a = answer.find(' ', 3);
    if (answer.rfind("OK ", 0) != 0 || a == std::string::npos || answer.substr(a + 1) == "-")
        return {};
    return objkit::unhex(answer.substr(a + 1));
}

// A minimal TIFF around raw T.6 data (least significant bit first).
void write_g4_tiff(const std::string& path, const std::vector<uint8_t>& data, uint32_t width,
                   uint32_t height) {
    using orvl::corekit::store_le16;
    using orvl::corekit::store_le32;
    // One directory entry before it is written out. In TIFF, type 3 is a 16-bit and type 4 a
    // 32-bit number, and the type decides below how the value is stored.
    struct Tag {
        uint16_t tag, type;
        uint32_t value;
    };
    // The offset at which the image data starts: 8 bytes of header, 2 for the entry count, nine
    // entries of 12 bytes and 4 for the next-directory offset, together 122. The 9 must follow the
    // number of tags in the array below, or the strip offset will point to the wrong place.
    const uint32_t data_at = 8 + 2 + 9 * 12 + 4;
    // TIFF wants the entries in ascending tag order. Compression 4 is T.6, photometric 0 means
    // that zero is white, and fill order 2 puts the first pixel in the lowest bit. Rows per strip
    // equals the height, so the whole page is one strip with one offset and one byte count.
    Tag tags[] = {{256, 4, width},   {257, 4, height}, {258, 3, 1},
                  {259, 3, 4},       {262, 3, 0},      {266, 3, 2},
                  {273, 4, data_at}, {278, 4, height}, {279, 4, uint32_t(data.size())}};
    // Header, one directory of nine entries and a zero next-directory offset.
    std::vector<uint8_t> b(data_at, 0);
    // The mark "II" declares little-endian numbers, which matches the store_le calls used for
    // everything after it.
    b[0] = b[1] = 'I';
    store_le16(b, 2, 42);
    store_le32(b, 4, 8);
    store_le16(b, 8, 9);
    size_t at = 10;
    for (const Tag& t : tags) {
        store_le16(b, at, t.tag);
        store_le16(b, at + 2, t.type);
        store_le32(b, at + 4, 1);
        // A 16-bit value sits in the first two bytes of the four-byte value field. The other two
        // stay zero from the vector's initial fill.
        if (t.type == 3)
            store_le16(b, at + 8, uint16_t(t.value));
        else
            store_le32(b, at + 8, t.value);
        at += 12;
    }
    // The vector is exactly data_at bytes long at this point, so appending puts the data where tag
    // 273 says it is.
    b.insert(b.end(), data.begin(), data.end());
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // before another program opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
}

// PIL reads the TIFF and compares its pixels with packed rows (1 = black).
void expect_pil_pixels(const std::string& tiff, const std::string& raw, uint32_t w, uint32_t h) {
    // The rows hold 1 for black while PIL's packed one-bit form holds 1 for white, so each byte is
    // inverted first: 0xF0 becomes 255 - 240 = 0x0F. The count of differing bytes is only a help
    // in the message, since zip stops at the shorter side. The exit code comes from comparing the
    // full byte strings, lengths included.
    const char* script = "import sys\n"
                         "from PIL import Image\n"
                         "im = Image.open(sys.argv[1])\n"
                         "w, h = int(sys.argv[3]), int(sys.argv[4])\n"
                         "assert im.size == (w, h), im.size\n"
                         "got = im.convert('1').tobytes()\n"
                         "want = bytes(255 - x for x in open(sys.argv[2], 'rb').read())\n"
                         "bad = sum(1 for a, b in zip(got, want) if a != b)\n"
                         "print('differ', bad, len(got), len(want))\n"
                         "sys.exit(0 if got == want else 1)\n";
    auto r = orvltest::run(
        {orvltest::kPython, "-c", script, tiff, raw, std::to_string(w), std::to_string(h)});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

// Adds to the peer fixture a repeatable test picture, a way to store it as a one-page document,
// and a temporary folder for the files that the tests exchange with the client and with outside
// programs.
class PageTest : public DsaPeerTest {
protected:
    // A raster page of `lines` lines: a frame, bars and noise.
    static std::vector<uint8_t> pattern(uint32_t width, uint32_t lines) {
        // Rows are packed eight pixels to the byte without padding, so the width must be a
        // multiple of 8. A width of 1728 gives 216 bytes. The fixed positions used below also need
        // at least 120 bytes in a row, which is 960 pixels.
        const uint32_t row = width / 8;
        std::vector<uint8_t> px(size_t(row) * lines, 0);
        // The fixed seed makes the noise the same in each run, so a failure can be repeated with
        // the same page.
        std::mt19937 rng(7);
        for (uint32_t y = 0; y < lines; ++y) {
            uint8_t* p = &px[size_t(y) * row];
            if (y < 4 || y >= lines - 4)
                memset(p, 0xFF, row);
            // The side borders are four pixels wide and are merged with OR, so the solid lines at
            // the top and bottom stay solid.
            p[0] |= 0xF0;
            p[row - 1] |= 0x0F;
            if ((y / 16) % 2)
                memset(p + 20, 0xFF, 30);
            if (y > 100 && y < 200)
                for (uint32_t i = 60; i < 120; ++i)
                    p[i] = uint8_t(rng());
        }
        return px;
    }

    // Stores the pixels as page 1 of a new document and returns its catalogued id. The checks are
    // EXPECT and not ASSERT because a GoogleTest ASSERT returns without a value and cannot be used
    // in a function that returns one. After a failure the function therefore goes on and may
    // return 0.
    uint32_t raster_doc(uint32_t width, uint32_t lines, const std::vector<uint8_t>& px) {
        DsaDocHandle* h = nullptr;
        EXPECT_EQ(DsaCreateDocument(&h), 0);
        EXPECT_EQ(DsaInitializeWriteRaster(h, 1, width, lines, 0, 204000, 196000), 0);
        // Blocks of 10 lines, the last one shorter.
        const size_t row = width / 8;
        // With 262 lines this makes 26 blocks of 2160 bytes and a last one of two lines, 432
        // bytes. Cutting the page up shows that the coder carries its reference line from one
        // write to the next.
        for (size_t at = 0; at < px.size(); at += 10 * row) {
            size_t n = std::min(px.size() - at, 10 * row);
            EXPECT_EQ(DsaWritePageData(h, px.data() + at, uint32_t(n)), 0);
        }
        EXPECT_EQ(DsaEndPage(h), 0);
        DsaDocumentRecord r{};
        strcpy(r.name, "Raster");
        uint32_t id = 0;
        // The page must be ended before the document is catalogued. No close follows, and the
        // caller gets only the id, because cataloguing finishes the work with this handle.
        EXPECT_EQ(DsaCatalogDocument(h, OBJID_SCAN, &r, &id), 0);
        return id;
    }

    // Holds the test's input and output files, apart from the exchange folders that some tests
    // create for themselves.
    orvltest::TempDir files;
};

} // namespace

// Checks one raster page in both directions. The stored bytes are fetched from the peer and
// decoded by libtiff, and then the page is exported through the client and decoded in the same
// way. Both results are compared with the pixels that were written, so a coder and a decoder with
// the same mistake could not cover for each other.
TEST_F(PageTest, RasterPageReachesTheServerAsMmrThatLibtiffDecodes) {
    ASSERT_TRUE(orvltest::have_program("tiffcp"));
    login();
    const uint32_t width = 1728, lines = 262;
    std::vector<uint8_t> px = pattern(width, lines);
    uint32_t id = raster_doc(width, lines, px);
    // Stored as one page of kind 8 with the record's codes 2 and 2.
    std::string pages = cmd("pages " + hexid(id));
    ASSERT_EQ(pages.rfind("OK 1 8:", 0), 0u) << pages;
    // The page record is fetched as raw bytes, so the test checks the stored layout and not the
    // client's own reading of it: the two resolution codes at 0 and 4, the width at 8 and the
    // number of lines at 12.
    std::vector<uint8_t> rec = peer_value(cmd("get " + hexid(id) + " 1012 1"));
    ASSERT_EQ(rec.size(), 24u);
    EXPECT_EQ(rec[0], 2);
    EXPECT_EQ(rec[4], 2);
    EXPECT_EQ(orvl::corekit::load_le16(rec, 8), 1728);
    EXPECT_EQ(orvl::corekit::load_le16(rec, 12), 262);
    EXPECT_EQ(rec[16], 1);
    std::vector<uint8_t> mmr = peer_bytes(cmd("pagedata " + hexid(id) + " 1"));
    ASSERT_FALSE(mmr.empty());
    // The uncoded page would take 216 times 262, or 56592 bytes. A result of that size or more
    // would mean that the pixels were passed on without compression.
    EXPECT_LT(mmr.size(), px.size()) << "not coded";
    const std::string g4 = files.file("page.tif"), plain = files.file("plain.tif");
    const std::string raw = files.file("page.raw");
    write_g4_tiff(g4, mmr, width, lines);
    std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(px.data()), px.size());
    // tiffcp with "-c none" writes an uncompressed copy. It is thus libtiff that decodes the T.6
    // data, and PIL merely reads plain pixels.
    auto r = orvltest::run({"tiffcp", "-c", "none", g4, plain});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    expect_pil_pixels(plain, raw, width, lines);

    // The page comes back as a page-image file that libtiff reads as well.
    const std::string back = files.file("back.tif"), back_plain = files.file("back_plain.tif");
    uint32_t w = 0, h = 0, xr = 0, yr = 0;
    ASSERT_EQ(DsaExportImgPage(id, 1, back.c_str(), &w, &h, &xr, &yr), 0);
    EXPECT_EQ(w, width);
    EXPECT_EQ(h, lines);
    r = orvltest::run({"tiffcp", "-c", "none", back, back_plain});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    expect_pil_pixels(back_plain, raw, width, lines);
    EXPECT_TRUE(wait_for("handles", "OK 1"));
}

TEST_F(PageTest, ResolutionCodesOfThePageRecord) {
    // Each row holds the metric flag, the horizontal and vertical resolution, and the code
    // expected for each. A value without a code of its own is stored as whole dpi with the top bit
    // set: 150000 is 150 dpi, or 0x96, and gives 0x80000096.
    struct Case {
        uint32_t metric, x, y, cx, cy;
    } cases[] = {
        {0, 204000, 196000, 2, 2},
        {1, 8000, 7700, 128, 1024},
        {0, 104000, 98000, 1, 1},
        {0, 400000, 300000, 32, 8},
        {0, 150000, 600000, 0x80000096, 64},
        {1, 16000, 3850, 256, 512},
        {1, 16000, 15400, 256, 2048},
    };
    for (const Case& c : cases) {
        // The last argument says whether the vertical direction is meant. It matters because the
        // two directions do not share their codes: 8000 across gives 128, while 7700 down gives
        // 1024.
        EXPECT_EQ(orvl::dsa::resolution_code(c.metric, c.x, false), c.cx) << c.x;
        EXPECT_EQ(orvl::dsa::resolution_code(c.metric, c.y, true), c.cy) << c.y;
    }
    // A metric value outside the table: dots per millimetre as dpi.
    EXPECT_EQ(orvl::dsa::resolution_code(true, 12000, false), 0x80000000u | 305u);
    // The way back gives thousandths of a dpi. 1024 yields 196000 although 7.7 dots per millimetre
    // is 195.58 dpi, so the metric and the inch form share one nominal value. With the top bit set
    // the rest is dpi, so 0xC8 gives 200 times 1000. A number that is no known code, such as 3,
    // gives 0.
    EXPECT_EQ(orvl::dsa::code_to_millidpi(1024), 196000u);
    EXPECT_EQ(orvl::dsa::code_to_millidpi(0x800000C8u), 200000u);
    EXPECT_EQ(orvl::dsa::code_to_millidpi(3), 0u);

    // Through the page write, as the server sees them.
    login();
    DsaDocHandle* h = nullptr;
    ASSERT_EQ(DsaCreateDocument(&h), 0);
    ASSERT_EQ(DsaInitializeWriteImage(h, 1, 100, 10, 1, 8000, 7700, DSA_FMT_JPEG), 0);
    // The record is read through the temporary document's id before any image data has been
    // written, so it must already be on the server when DsaInitializeWriteImage returns.
    std::vector<uint8_t> rec = peer_value(cmd("get " + hexid(h->id) + " 1012 1"));
    ASSERT_EQ(rec.size(), 24u) << cmd("get " + hexid(h->id) + " 1012 1");
    EXPECT_EQ(rec[0], 128);
    // This code needs both bytes. The low byte of 1024 is 0, so looking at rec[4] alone would not
    // show the value.
    EXPECT_EQ(orvl::corekit::load_le16(rec, 4), 1024);
    ASSERT_EQ(DsaWriteImageData(h, "jpeg", 4), 0);
    ASSERT_EQ(DsaEndImage(h), 0);
    ASSERT_EQ(DsaClose(h), 0);
}

// Sends random bytes as a JPEG page and expects them back unchanged, both from the peer and
// through an export. The content is no valid picture, so the test also shows that a raw transfer
// in the page's own format does not interpret the data.
TEST_F(PageTest, RawUploadAndDownloadKeepTheBytes) {
    login();
    std::vector<uint8_t> bytes(100000);
    std::mt19937 rng(3);
    for (auto& b : bytes)
        b = uint8_t(rng());
    const std::string in = files.file("in.jpg"), out = files.file("out.jpg");
    std::ofstream(in, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    DsaDocHandle* h = nullptr;
    ASSERT_EQ(DsaCreateDocument(&h), 0);
    ASSERT_EQ(DsaWriteRawPageByHandle(h, 1, in.c_str(), DSA_FMT_JPEG), 0);
    // The raw write opens and ends its page write by itself. If the flag were still set, the
    // document could not be taken as finished.
    EXPECT_EQ(h->flags & DSA_DOC_PAGE_WRITE, 0);
    DsaDocumentRecord r{};
    uint32_t id = 0;
    ASSERT_EQ(DsaCatalogDocument(h, OBJID_SCAN, &r, &id), 0);
    EXPECT_EQ(peer_bytes(cmd("pagedata " + hexid(id) + " 1")), bytes);
    ASSERT_EQ(DsaExportRawPage(id, 1, out.c_str(), DSA_FMT_JPEG), 0);
    std::ifstream f(out, std::ios::binary);
    std::vector<uint8_t> got((std::istreambuf_iterator<char>(f)), {});
    EXPECT_EQ(got, bytes);
    // Starts at 7, which is neither possible answer, so the checks below prove that the call
    // really wrote its result.
    uint32_t yes = 7;
    ASSERT_EQ(DsaIsRawAvailable(id, DSA_FMT_JPEG, &yes), 0);
    EXPECT_EQ(yes, 1u);
    ASSERT_EQ(DsaIsRawAvailable(id, DSA_FMT_BMP, &yes), 0);
    EXPECT_EQ(yes, 0u);
    // Appending and replacing by id.
    ASSERT_EQ(DsaImportFileToDoc(id, in.c_str(), DSA_FMT_JPEG), 0);
    // Only the page count at the front of the answer is compared. The import must have added a
    // second page and left the first one in place.
    EXPECT_EQ(cmd("pages " + hexid(id)).substr(0, 5), "OK 2 ");
    EXPECT_TRUE(wait_for("handles", "OK 1"));
}

// Goes through calls that must be refused, first by document id and then on an open handle.
// Between them it checks that a refusal leaves no page write or export under way, since a leftover
// context would make the following calls fail for the wrong reason.
TEST_F(PageTest, RefusedFormatsPagesAndStates) {
    login();
    const std::string in = files.file("in.bin");
    std::ofstream(in) << "data";
    uint32_t id = 0;
    {
        // The block keeps this handle local. Once the document is catalogued the handle is
        // finished with, and the tests further down open the document anew by its id.
        DsaDocHandle* h = nullptr;
        ASSERT_EQ(DsaCreateDocument(&h), 0);
        for (uint32_t p = 1; p <= 3; ++p)
            ASSERT_EQ(DsaWriteRawPageByHandle(h, p, in.c_str(), DSA_FMT_JPEG), 0);
        DsaDocumentRecord r{};
        ASSERT_EQ(DsaCatalogDocument(h, OBJID_SCAN, &r, &id), 0);
    }
    // The low-resolution format is no page upload; several pages go only
    // into one page-image file.
    EXPECT_EQ(DsaUpdatePage(id, 1, in.c_str(), DSA_FMT_LRI), DSAERR_INVALID_PARAMETER);
    EXPECT_EQ(DsaExportRawFile(id, files.file("x").c_str(), DSA_FMT_ANNOTATION),
              DSAERR_INVALID_PARAMETER);
    // Page 0 is no page.
    EXPECT_EQ(DsaExportRawPage(id, 0, files.file("y").c_str(), DSA_FMT_JPEG),
              DSAERR_INVALID_PARAMETER);
    EXPECT_EQ(DsaUpdatePage(id, 0, in.c_str(), DSA_FMT_JPEG), DSAERR_INVALID_PARAMETER);
    DsaDocHandle* h = nullptr;
    DsaLock* lock = nullptr;
    // The document is now a catalogued one, so starting a raster page on it is refused as not
    // temporary. With no page begun and no export started, the write, end and read calls that
    // follow have no context to work on and must say so.
    ASSERT_EQ(DsaOpenDocument(id, &h, &lock), 0);
    EXPECT_EQ(DsaInitializeWriteRaster(h, 1, 1728, 10, 0, 200000, 200000),
              DSAERR_NOT_TEMP_DOCUMENT);
    EXPECT_EQ(DsaWritePageData(h, "x", 1), DSAERR_PAGE_CONTEXT_FAULT);
    EXPECT_EQ(DsaEndPage(h), DSAERR_PAGE_CONTEXT_FAULT);
    EXPECT_EQ(DsaEndExport(h), DSAERR_NOT_EXPORT_DOCUMENT);
    char buf[16];
    EXPECT_EQ(DsaReadExportData(h, buf, sizeof buf, nullptr), DSAERR_NOT_EXPORT_DOCUMENT);
    EXPECT_EQ(DsaConvertForExport(h, DSA_FMT_JPEG, 0), DSAERR_INVALID_PARAMETER);
    // An unknown format is refused by the server; a picture page is not a
    // page-image page.
    EXPECT_EQ(DsaWriteRawPageByHandle(h, 1, in.c_str(), 3), DSAERR_DATABASE_FAULT);
    EXPECT_EQ(DsaExportImgPageByHandle(h, 1, files.file("z").c_str(), nullptr, nullptr, nullptr,
                                       nullptr, 0),
              DSAERR_INVALID_PARAMETER);
    EXPECT_EQ(DsaWriteImgPageByHandle(h, 1, in.c_str(), DSA_FMT_MMR), DSAERR_INVALID_PARAMETER);
    // A page the server can not give in a format answers 37.
    EXPECT_EQ(DsaConvertForExport(h, DSA_FMT_BMP, 1), DSAERR_PAGE_FORMAT_NOT_AVAILABLE);
    // Neither flag may be set after the refused conversions and writes above. The thumbnail read
    // that follows thus starts from a handle with nothing in progress.
    EXPECT_EQ(h->flags & (DSA_DOC_PAGE_WRITE | DSA_DOC_EXPORT), 0);
    // No thumbnails on this server: the read fails and leaves no context.
    ASSERT_EQ(DsaSelectPage(h, 1), 0);
    uint8_t lri[64];
    EXPECT_EQ(DsaReadLRI(h, lri, sizeof lri), DSAERR_DATABASE_FAULT);
    ASSERT_EQ(DsaClose(h), 0);
    EXPECT_EQ(DsaWriteRawPageByHandle(h, 1, in.c_str(), DSA_FMT_JPEG), DSAERR_INVALID_PARAMETER);
    EXPECT_TRUE(wait_for("handles", "OK 1"));
}

// Reads an export of 5000 bytes in two requests of 3000. The first is filled and leaves the export
// open. The second gets only the remaining 2000, and this short read ends the export, so the
// document can be closed without a call to DsaEndExport.
TEST_F(PageTest, ExportReadEndsItselfAtTheEnd) {
    login();
    const std::string in = files.file("in.bin");
    std::string content(5000, 'q');
    std::ofstream(in) << content;
    DsaDocHandle* h = nullptr;
    ASSERT_EQ(DsaCreateDocument(&h), 0);
    ASSERT_EQ(DsaWriteRawPageByHandle(h, 1, in.c_str(), DSA_FMT_JPEG), 0);
    ASSERT_EQ(DsaConvertForExport(h, DSA_FMT_JPEG, 1), 0);
    EXPECT_EQ(h->flags & DSA_DOC_EXPORT, DSA_DOC_EXPORT);
    // Room for two full requests of 3000 bytes, so the second read has its whole stated length
    // available even though it brings less.
    std::vector<char> buf(6000);
    uint16_t got = 0;
    ASSERT_EQ(DsaReadExportData(h, buf.data(), 3000, &got), 0);
    EXPECT_EQ(got, 3000);
    EXPECT_EQ(h->flags & DSA_DOC_EXPORT, DSA_DOC_EXPORT);
    ASSERT_EQ(DsaReadExportData(h, buf.data() + 3000, 3000, &got), 0);
    EXPECT_EQ(got, 2000);
    EXPECT_EQ(h->flags & (DSA_DOC_EXPORT | DSA_DOC_PAGE_WRITE), 0);
    EXPECT_EQ(std::string(buf.data(), 5000), content);
    ASSERT_EQ(DsaClose(h), 0);
}

// Checks that a client whose document disappears during an export gets out of the transfer and can
// still let go of its handle. The deletion comes from a second connection, so the client under
// test learns of it only through the server's answers.
TEST_F(PageTest, DocumentDeletedByAnotherClientMidTransfer) {
    login();
    const std::string in = files.file("in.bin");
    std::ofstream(in) << std::string(20000, 'd');
    uint32_t id = 0;
    {
        DsaDocHandle* h = nullptr;
        ASSERT_EQ(DsaCreateDocument(&h), 0);
        ASSERT_EQ(DsaWriteRawPageByHandle(h, 1, in.c_str(), DSA_FMT_JPEG), 0);
        DsaDocumentRecord r{};
        ASSERT_EQ(DsaCatalogDocument(h, OBJID_SCAN, &r, &id), 0);
    }
    DsaDocHandle* h = nullptr;
    ASSERT_EQ(DsaOpenDocument(id, &h, nullptr), 0);
    ASSERT_EQ(DsaConvertForExport(h, DSA_FMT_JPEG, 1), 0);
    char buf[1000];
    uint16_t got = 0;
    // This takes 1000 of the 20000 bytes, so the export is certain to be unfinished when the
    // document is deleted.
    ASSERT_EQ(DsaReadExportData(h, buf, sizeof buf, &got), 0);
    // Another client deletes the document.
    OBJ_CONN_HANDLE other = nullptr;
    NosServerEntry e = peer->entry();
    // The second connection uses the object API directly and goes around the document layer, so
    // that layer's state for h is not touched by the delete.
    ASSERT_EQ(NW_OVObjConnectNamedServer(&other, &e), 0);
    ObjectHandle oh = 0;
    ASSERT_EQ(NW_OVObjOpenObject(other, &oh, OBJ_OPEN_BY_ID, OBJ_CLASS_ANY, id, 0, 5, 0), 0);
    // The handle is closed and the connection dropped after the delete, so that they do not add to
    // the handle count awaited at the end of the test.
    ASSERT_EQ(NW_OVObjDeleteObject(other, oh), 0);
    NW_OVObjCloseObject(other, oh);
    NW_OVObjDisconnectServer(other);
    // The transfer ends cleanly: data or a failure, never a hang, and no
    // export is left in progress once it has ended.
    DsaResult rc = 0;
    // The 19000 bytes left need 19 reads of 1000, and perhaps one more to find the end, so 100
    // rounds are ample and a transfer that makes no progress still stops the loop. The buffer is
    // overwritten each time, as the content no longer matters, and rc keeps the last answer.
    for (int i = 0; i < 100 && (h->flags & DSA_DOC_EXPORT); ++i)
        rc = DsaReadExportData(h, buf, sizeof buf, &got);
    EXPECT_EQ(h->flags & DSA_DOC_EXPORT, 0);
    EXPECT_TRUE(rc == 0 || rc == DSAERR_DATABASE_FAULT) << rc;
    // Later page operations on the handle fail as server failures.
    DsaPageRecord rec{};
    uint32_t fmt = 0;
    EXPECT_EQ(DsaGetPageInfo(h, 1, &rec, &fmt), DSAERR_DATABASE_FAULT);
    // Either code is accepted: the failure can show up as a server fault or as the page not being
    // available in the format asked for.
    DsaResult gone = DsaExportRawPageByHandle(h, 1, files.file("gone").c_str(), DSA_FMT_JPEG);
    EXPECT_TRUE(gone == DSAERR_DATABASE_FAULT || gone == DSAERR_PAGE_FORMAT_NOT_AVAILABLE) << gone;
    EXPECT_EQ(h->flags & (DSA_DOC_EXPORT | DSA_DOC_PAGE_WRITE), 0);
    // The result is not judged, because the object behind the handle is already gone. What counts
    // is the handle count after it.
    DsaClose(h);
    EXPECT_TRUE(wait_for("handles", "OK 1"));
}

namespace {

// Counts the names in a folder that do not begin with a dot, which also leaves out "." and "..". A
// folder that cannot be opened counts as 0, the same as an empty one.
int files_in(const std::string& dir) {
    int n = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

} // namespace

// With direct access switched on, the client must hand the server a path in place of the data. The
// source file lies outside the exchange folder, so the client has to put a copy inside, name that
// copy, and remove it afterwards.
TEST_F(PageTest, DirectWritesNameOnlyFilesInsideTheExchangeFolder) {
    orvltest::TempDir exchange;
    WrtProfileInt("Common", "Direct File Access", 3);
    WrtProfileString("Storage Manager", "Direct File Folder", exchange.path().c_str());
    // The server gets the same folder as its data folder. It therefore accepts the path, which is
    // what sets this test apart from the fallback test further down.
    login("Orvella", {"--data-dir", exchange.path()});
    const std::string in = files.file("outside.jpg"); // not in the exchange folder
    std::string content(70000, 'e');
    std::ofstream(in) << content;
    DsaDocHandle* h = nullptr;
    ASSERT_EQ(DsaCreateDocument(&h), 0);
    // The count is taken after the document was created and compared after the write, so only
    // requests made by the page upload can change it.
    int writes = count_op(10);
    ASSERT_EQ(DsaWriteRawPageByHandle(h, 1, in.c_str(), DSA_FMT_JPEG), 0);
    EXPECT_EQ(count_op(10), writes) << "the data went through the object API";
    // The path named to the server lies inside the exchange folder.
    bool named = false;
    for (const auto& r : requests()) {
        // The body is hex text with two characters to the byte. Position 12 with length 8
        // therefore covers bytes 6 to 9, which pick out the request that names the file, and the
        // path itself starts at byte 16, position 32.
        if (r.op != 5 || r.body.substr(12, 8) != "6a190000")
            continue;
        std::vector<uint8_t> v = objkit::unhex(r.body.substr(32));
        std::string path(v.begin(), v.end());
        // The slash is part of the prefix, so a neighbouring folder whose name merely begins with
        // the same characters would not pass.
        EXPECT_EQ(path.rfind(exchange.path() + "/", 0), 0u) << path;
        named = true;
    }
    EXPECT_TRUE(named);
    ASSERT_EQ(DsaEndImage(h), DSAERR_PAGE_CONTEXT_FAULT); // already ended
    DsaDocumentRecord rec{};
    uint32_t id = 0;
    ASSERT_EQ(DsaCatalogDocument(h, OBJID_SCAN, &rec, &id), 0);
    // Fetching the page from the peer shows that the content arrived although the client sent no
    // data blocks.
    std::vector<uint8_t> got = peer_bytes(cmd("pagedata " + hexid(id) + " 1"));
    EXPECT_EQ(std::string(got.begin(), got.end()), content);
    // The private copy is gone again (the peer's own context files aside).
    for (int i = 0; i < 1; ++i) {
        // Only names that begin with "dsa" are counted, so the peer's files in the shared folder
        // do not disturb the check for a leftover copy.
        int n = 0;
        if (DIR* d = opendir(exchange.path().c_str())) {
            while (dirent* e = readdir(d))
                n += strncmp(e->d_name, "dsa", 3) == 0;
            closedir(d);
        }
        EXPECT_EQ(n, 0);
    }
}

// The access setting alone is not enough. Without a configured folder the client has no place to
// share with the server, so it must name no path, send the data in blocks, and still store the
// page complete.
TEST_F(PageTest, DirectWritesWithoutAnExchangeFolderGoThroughTheObjectApi) {
    orvltest::TempDir exchange;
    WrtProfileInt("Common", "Direct File Access", 3);
    login("Orvella", {"--data-dir", exchange.path()});
    const std::string in = files.file("in.jpg");
    std::string content(10000, 'f');
    std::ofstream(in) << content;
    DsaDocHandle* h = nullptr;
    ASSERT_EQ(DsaCreateDocument(&h), 0);
    ASSERT_EQ(DsaWriteRawPageByHandle(h, 1, in.c_str(), DSA_FMT_JPEG), 0);
    for (const auto& r : requests())
        EXPECT_FALSE(r.op == 5 && r.body.substr(12, 8) == "6a190000") << "a path was named";
    // Together with the loop above this shows which way the data went: no request named a path,
    // and block writes were made.
    EXPECT_GT(count_op(10), 0);
    DsaDocumentRecord rec{};
    uint32_t id = 0;
    ASSERT_EQ(DsaCatalogDocument(h, OBJID_SCAN, &rec, &id), 0);
    std::vector<uint8_t> got = peer_bytes(cmd("pagedata " + hexid(id) + " 1"));
    EXPECT_EQ(std::string(got.begin(), got.end()), content);
    EXPECT_EQ(files_in(exchange.path()), 0);
}

// The client has a folder, but the server does not allow paths in it. The direct attempt is
// expected to fail without the caller noticing, after which the data is sent in blocks.
TEST_F(PageTest, DirectWriteOutsideTheServersFolderFallsBackToBlocks) {
    // The client's exchange folder is not the folder the server allows.
    orvltest::TempDir client_folder, server_folder;
    WrtProfileInt("Common", "Direct File Access", 3);
    WrtProfileString("Storage Manager", "Direct File Folder", client_folder.path().c_str());
    login("Orvella", {"--data-dir", server_folder.path()});
    const std::string in = files.file("in.jpg");
    std::string content(9000, 'g');
    std::ofstream(in) << content;
    DsaDocHandle* h = nullptr;
    ASSERT_EQ(DsaCreateDocument(&h), 0);
    int writes = count_op(10);
    ASSERT_EQ(DsaWriteRawPageByHandle(h, 1, in.c_str(), DSA_FMT_JPEG), 0);
    // The number of block writes must have grown during this one upload. That is the sign that the
    // fallback took place, since the call itself answers 0 either way.
    EXPECT_GT(count_op(10), writes);
    DsaDocumentRecord rec{};
    uint32_t id = 0;
    ASSERT_EQ(DsaCatalogDocument(h, OBJID_SCAN, &rec, &id), 0);
    std::vector<uint8_t> got = peer_bytes(cmd("pagedata " + hexid(id) + " 1"));
    EXPECT_EQ(std::string(got.begin(), got.end()), content);
    // The copy made for the direct attempt has to be removed on this path too, not just after a
    // direct write that worked.
    EXPECT_EQ(files_in(client_folder.path()), 0) << "the private copy stayed";
    EXPECT_EQ(files_in(server_folder.path()), 0);
}

// Works on several pages at once: three raster pages are exported into one file, two of them are
// copied to a second document by the server, and one of the copies is deleted. The peer's page
// count is checked after the copy and after the delete.
TEST_F(PageTest, WholeDocumentFileServerCopyAndDelete) {
    ASSERT_TRUE(orvltest::have_program("tiffinfo"));
    login();
    const uint32_t width = 1728, lines = 50;
    std::vector<uint8_t> px = pattern(width, lines);
    DsaDocHandle* h = nullptr;
    ASSERT_EQ(DsaCreateDocument(&h), 0);
    for (uint32_t p = 1; p <= 3; ++p) {
        ASSERT_EQ(DsaInitializeWriteRaster(h, p, width, lines, 0, 204000, 98000), 0);
        // The whole page of 50 lines, 10800 bytes, goes over in one write, unlike the ten-line
        // blocks of raster_doc.
        ASSERT_EQ(DsaWritePageData(h, px.data(), uint32_t(px.size())), 0);
        ASSERT_EQ(DsaEndPage(h), 0);
    }
    DsaDocumentRecord r{};
    uint32_t id = 0;
    ASSERT_EQ(DsaCatalogDocument(h, OBJID_SCAN, &r, &id), 0);
    // Three pages in format 1: one page-image file of three pages.
    const std::string all = files.file("all.tif");
    ASSERT_EQ(DsaExportRawFile(id, all.c_str(), DSA_FMT_IMAGE_FILE), 0);
    auto info = orvltest::run({"tiffinfo", all});
    EXPECT_EQ(info.exit_code, 0) << info.err;
    size_t dirs = 0;
    // tiffinfo prints this heading once for each directory, so the number of matches is the number
    // of pages in the file. Stepping at by one moves past the current match, without which the
    // search would find it again without end.
    for (size_t at = 0; (at = info.out.find("TIFF Directory", at)) != std::string::npos; ++at)
        ++dirs;
    EXPECT_EQ(dirs, 3u) << info.out;

    // The server copies pages 2 and 3 into a new document, then deletes one.
    DsaDocHandle* src = nullptr;
    ASSERT_EQ(DsaOpenDocument(id, &src, nullptr), 0);
    DsaDocHandle* dst = nullptr;
    ASSERT_EQ(DsaCreateDocument(&dst), 0);
    // The numbers after the source are the first page and how many to take, so 2 and 2 mean pages
    // 2 and 3. The target must be given: the same call with a null target is refused further down.
    ASSERT_EQ(DsaCopyPages(src, 2, 2, dst, 1, 1), 0);
    EXPECT_EQ(cmd("pages " + hexid(dst->id)).substr(0, 5), "OK 2 ");
    EXPECT_EQ(DsaCopyPages(src, 2, 2, nullptr, 1, 1), DSAERR_INVALID_PARAMETER);
    uint32_t copy = 0;
    // The copy is catalogued to get an id of its own, which the deletes below use. The source
    // handle was only opened, not created, and is closed separately.
    ASSERT_EQ(DsaCatalogDocument(dst, OBJID_SCAN, &r, &copy), 0);
    ASSERT_EQ(DsaClose(src), 0);
    ASSERT_EQ(DsaDeleteData(copy, DSA_FMT_PAGE_DATA, 1, 1), 0);
    EXPECT_EQ(cmd("pages " + hexid(copy)).substr(0, 5), "OK 1 ");
    // One page is left, so page 5 does not exist. The refusal comes back as a database fault.
    EXPECT_EQ(DsaDeleteData(copy, DSA_FMT_PAGE_DATA, 5, 1), DSAERR_DATABASE_FAULT);
    EXPECT_TRUE(wait_for("handles", "OK 1"));
}

// Imports a greyscale, LZW-compressed TIFF, which is not in the form that the raster path writes.
// The import must turn it into exactly one page with the picture's size.
TEST_F(PageTest, OrdinaryTiffIsConvertedOnceAndUploaded) {
    login();
    const std::string tif = files.file("photo.tif");
    auto mk = orvltest::run({orvltest::kPython, "-c",
                             "import sys\nfrom PIL import Image\n"
                             "im = Image.new('L', (120, 80), 255)\n"
                             "im.paste(0, (10, 10, 60, 40))\n"
                             "im.save(sys.argv[1], compression='tiff_lzw', dpi=(200, 200))\n",
                             tif});
    ASSERT_EQ(mk.exit_code, 0) << mk.err;
    DsaDocHandle* h = nullptr;
    ASSERT_EQ(DsaCreateDocument(&h), 0);
    DsaDocumentRecord r{};
    uint32_t id = 0;
    // The document is catalogued while it is still empty, because the import works by id. The page
    // count of 1 afterwards is thus due to the import alone.
    ASSERT_EQ(DsaCatalogDocument(h, OBJID_SCAN, &r, &id), 0);
    ASSERT_EQ(DsaImportFileToDoc(id, tif.c_str(), DSA_FMT_IMAGE_FILE), 0);
    std::string pages = cmd("pages " + hexid(id));
    EXPECT_EQ(pages.rfind("OK 1 ", 0), 0u) << pages;
    std::vector<uint8_t> rec = peer_value(cmd("get " + hexid(id) + " 1012 1"));
    ASSERT_EQ(rec.size(), 24u);
    // The picture was made 120 by 80, and the record must show the same size, so the conversion
    // neither scaled nor padded it.
    EXPECT_EQ(orvl::corekit::load_le16(rec, 8), 120);
    EXPECT_EQ(orvl::corekit::load_le16(rec, 12), 80);
    EXPECT_EQ(DsaImportFileToDoc(id, files.file("missing.tif").c_str(), DSA_FMT_IMAGE_FILE),
              DSAERR_FILE_FAULT);
}

// Stores a JPEG page and asks for it as a page-image file, a format it was not uploaded in. The
// output must be a TIFF that libtiff can read and that keeps the 80 by 60 size.
TEST_F(PageTest, PicturePageAskedAsPageImageFileIsConvertedByTheBridge) {
    ASSERT_TRUE(orvltest::have_program("tiffinfo"));
    login();
    const std::string jpg = files.file("p.jpg"), out = files.file("p.tif");
    auto mk = orvltest::run({orvltest::kPython, "-c",
                             "import sys\nfrom PIL import Image\n"
                             "Image.new('RGB', (80, 60), (250, 250, 250)).save(sys.argv[1], "
                             "'JPEG', dpi=(200, 200))\n",
                             jpg});
    ASSERT_EQ(mk.exit_code, 0) << mk.err;
    DsaDocHandle* h = nullptr;
    ASSERT_EQ(DsaCreateDocument(&h), 0);
    ASSERT_EQ(DsaWriteRawPageByHandle(h, 1, jpg.c_str(), DSA_FMT_JPEG), 0);
    DsaDocumentRecord r{};
    uint32_t id = 0;
    ASSERT_EQ(DsaCatalogDocument(h, OBJID_SCAN, &r, &id), 0);
    ASSERT_EQ(DsaExportRawPage(id, 1, out.c_str(), DSA_FMT_IMAGE_FILE), 0);
    auto info = orvltest::run({"tiffinfo", out});
    EXPECT_EQ(info.exit_code, 0) << info.err;
    // The text is compared exactly as tiffinfo prints it, with one space between the two values,
    // so the check depends on that layout.
    EXPECT_NE(info.out.find("Image Width: 80 Image Length: 60"), std::string::npos) << info.out;
}

// Only the access setting is written and no exchange folder, because for reading it is the server
// that names the file. The client must copy that file to the place the caller asked for and fetch
// nothing in blocks.
TEST_F(PageTest, DirectReadsCopyTheFileTheServerNames) {
    orvltest::TempDir server_folder;
    WrtProfileInt("Common", "Direct File Access", 1);
    login("Orvella", {"--data-dir", server_folder.path()});
    const std::string in = files.file("in.jpg"), out = files.file("out.jpg");
    std::string content(30000, 'r');
    std::ofstream(in) << content;
    DsaDocHandle* h = nullptr;
    ASSERT_EQ(DsaCreateDocument(&h), 0);
    ASSERT_EQ(DsaWriteRawPageByHandle(h, 1, in.c_str(), DSA_FMT_JPEG), 0);
    DsaDocumentRecord r{};
    uint32_t id = 0;
    ASSERT_EQ(DsaCatalogDocument(h, OBJID_SCAN, &r, &id), 0);
    // Taken after the upload and just before the export, so the comparison below covers the export
    // alone. An unchanged count together with the right content shows that the bytes came from the
    // file.
    int reads = count_op(11);
    ASSERT_EQ(DsaExportRawPage(id, 1, out.c_str(), DSA_FMT_JPEG), 0);
    EXPECT_EQ(count_op(11), reads) << "the data came through the object API";
    std::ifstream f(out, std::ios::binary);
    std::string got((std::istreambuf_iterator<char>(f)), {});
    EXPECT_EQ(got, content);
}
