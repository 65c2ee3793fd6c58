// Pages through data contexts: a page written as MH is stored as MMR in the
// compound document (olefile lists it), read back as MMR, MH and raw rows
// (libtiff and PIL compare the pixels), its thumbnail is a 24-bit BMP of
// the expected size (PIL), and bad requests are refused with their codes.
#include "datactx_fixture.h"

#include "osglue/profile.h"
#include "vaultkeep/datactx.h"

#include <cstring>
#include <filesystem>

using namespace vktest;
using orvl::vaultkeep::res_code_to_milli;
using orvl::vaultkeep::res_to_code;

namespace {

// Prints every storage and stream path on its own line, then one 'link' line per extra argument
// with that stream's text up to its first NUL. The newline after an entry matters to the test:
// searching for "Page0\n" can not be satisfied by "Page0/PageData\n".
const char* kOleList = R"(import sys, olefile
ole = olefile.OleFileIO(sys.argv[1])
for e in sorted('/'.join(p) for p in ole.listdir(streams=True, storages=True)):
    print(e)
for p in sys.argv[2:]:
    print('link', ole.openstream(p).read().split(b'\0')[0].decode())
)";

// The bit depth comes from the two little-endian header bytes at offset 28, because PIL reports
// mode RGB for a 16-bit BMP as well as for a 24-bit one.
const char* kBmpInfo = R"(import sys
from PIL import Image
im = Image.open(sys.argv[1])
raw = open(sys.argv[1], 'rb').read()
bpp = int.from_bytes(raw[28:30], 'little')
print(im.format, im.mode, im.size[0], im.size[1], bpp)
)";

// A failed read gives an empty vector, so callers assert the size before they index into the
// result. The 64-byte buffer bounds what can be fetched; the records read here take 24 and 11
// bytes.
std::vector<uint8_t> attr_bytes(StoreHandle h, uint32_t attr, uint32_t index) {
    uint8_t buf[64];
    uint16_t len = 0;
    if (SM_OVObjReadAttribute(nullptr, h, attr, index, sizeof buf, nullptr, &len, buf) != SM_OK)
        return {};
    return std::vector<uint8_t>(buf, buf + len);
}

// Little-endian, without a range check: at + 3 must lie inside the vector. The bytes C0 06 00 00
// give 0x6C0, which is 1728. Each byte is widened before its shift, so a top byte of 0x80, as in
// the 0x80000000 resolution codes, does not run into the sign bit of an int.
uint32_t u32_at(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}

TEST_F(DataTest, MhPageStoredAndReadBackAsMmrMhAndRaw) {
    require_judges();
    orvltest::TempDir tmp;
    const Page page = make_page(1728, 300, 1);
    ObjectId id = 0;
    StoreHandle h = new_document(page.width, page.height, &id);
    // The numbers are data type, page and mode. In these tests type 2 goes with MH data, 8 with
    // MMR, 64 with raw rows, 128 with the thumbnail and 256 with annotations; mode 1 reads and
    // mode 3 writes the page named.
    ASSERT_EQ(SM_OK, write_through(h, 2, 1, 3, code_page(page, IMG_ENC_MH, IMG_BO_LSB_FIRST)));

    // The stored document: a compound file with the page's storage.
    const std::string qcd = doc_dir() + "/_j000100.qcd";
    ASSERT_TRUE(std::filesystem::exists(qcd));
    auto ole = python(kOleList, {qcd, "Page0/PageData", "Page0/PageThumbnail"});
    ASSERT_EQ(0, ole.exit_code) << ole.err;
    for (const char* entry :
         {"DocHeader\n", "Page0\n", "Page0/PageData\n", "Page0/PageHdr\n", "Page0/PageThumbnail\n"})
        EXPECT_NE(std::string::npos, ole.out.find(entry)) << entry << " in\n" << ole.out;
    // Linked files lie beside the document.
    size_t at = ole.out.find("link ");
    ASSERT_NE(std::string::npos, at);
    // The script prints the links in the order of its arguments, so the first is the page data's
    // and the second the thumbnail's. The 5 skips "link ", and the path runs up to the end of that
    // line.
    std::string data_link = ole.out.substr(at + 5, ole.out.find('\n', at) - at - 5);
    at = ole.out.find("link ", at + 1);
    std::string thumb_link = ole.out.substr(at + 5, ole.out.find('\n', at) - at - 5);
    EXPECT_EQ(doc_dir(), std::filesystem::path(data_link).parent_path().string());
    EXPECT_TRUE(std::filesystem::exists(thumb_link));
    // The total counts the page's data file; the page size its coded data.
    EXPECT_EQ(int64_t(std::filesystem::file_size(data_link)), get32(id, OVAID_TOTAL_IMAGE_SIZE, 0));

    // Page attributes.
    EXPECT_EQ(1, get32(id, OVAID_TOTAL_IMAGE_PAGES, 0));
    // The page went in as type 2 but is reported as 8, the type that reads MMR below: it was
    // recoded while being stored.
    EXPECT_EQ(8, get32(id, OVAID_NATIVE_PAGE_FMT, 1));
    EXPECT_GT(get32(id, OVAID_PAGE_SIZE, 1), 0);
    // The record is read as little-endian 32-bit words: the resolution code at 0, the width at 8
    // and the height at 12. Code 2 is the 200 dpi that the data context further down reports as
    // 200000 thousandths.
    auto rec = attr_bytes(h, OVAID_PAGE_RESOLUTION, 1);
    ASSERT_EQ(24u, rec.size());
    EXPECT_EQ(2u, u32_at(rec, 0));
    EXPECT_EQ(1728u, u32_at(rec, 8));
    EXPECT_EQ(300u, u32_at(rec, 12));
    EXPECT_EQ(1u, u32_at(rec, 16));

    // The thumbnail: landscape, so 100 pixels wide; 24-bit BMP.
    auto bmp = python(kBmpInfo, {thumb_link});
    ASSERT_EQ(0, bmp.exit_code) << bmp.err;
    // The width is brought to 100 and the height follows: 300 * 100 / 1728 is 17.36, of which 17
    // is kept.
    EXPECT_EQ("BMP RGB 100 17 24\n", bmp.out);
    // The 11 bytes are packed without padding: width and height take two bytes each, and the last
    // four, from the odd offset 7, hold the number of bytes a thumbnail read delivers.
    auto lri = attr_bytes(h, OVAID_LRI_ATTRIBUTES, 1);
    ASSERT_EQ(11u, lri.size());
    EXPECT_EQ(100, lri[0] | lri[1] << 8);
    EXPECT_EQ(17, lri[2] | lri[3] << 8);
    EXPECT_EQ(24, lri[4] | lri[5] << 8);
    EXPECT_EQ(24, lri[6]);
    uint32_t lri_size = u32_at(lri, 7);
    uint16_t code = 0;
    auto thumb = read_through(h, 128, 1, &code);
    ASSERT_EQ(SM_OK, code);
    std::string bmp_file = orvltest::read_file(thumb_link);
    ASSERT_EQ(lri_size, thumb.size());
    // The delivered bytes are matched against the tail of the BMP file, so the comparison needs no
    // knowledge of how long the header in front of them is.
    EXPECT_EQ(0, std::memcmp(thumb.data(), bmp_file.data() + bmp_file.size() - lri_size, lri_size));

    // MMR: the working file is a TIFF libtiff reads; it and the delivered
    // MMR data decode to the page.
    ASSERT_EQ(SM_OK, SM_OVObjSetDataContext(nullptr, h, 8, 1, 1));
    std::string work = working_file(h);
    // The tilde after the document's stem marks a working file. Other checks search the folder for
    // "~" to show that nothing was left behind.
    EXPECT_NE(std::string::npos, work.find(doc_dir() + "/_j000100~")) << work;
    auto info = orvltest::run({"tiffinfo", "-D", work});
    EXPECT_EQ(0, info.exit_code) << info.err;
    // Leaving off the first letter matches both "Error" and "error", so a complaint from tiffinfo
    // fails the test even when its exit status is 0.
    EXPECT_EQ(std::string::npos, info.err.find("rror")) << info.err;
    EXPECT_EQ("", libtiff_differs(work, page, tmp.path()));
    // The context has width and height at 4 and 8, the resolution code at 12 and the same
    // resolution in thousandths of a dpi at 16.
    uint8_t ctx[28] = {};
    ASSERT_EQ(SM_OK, SM_OVObjGetDataContext(nullptr, h, ctx));
    auto ctx_rec = std::vector<uint8_t>(ctx, ctx + sizeof ctx);
    EXPECT_EQ(259u, u32_at(ctx_rec, 0));
    EXPECT_EQ(1728u, u32_at(ctx_rec, 4));
    EXPECT_EQ(300u, u32_at(ctx_rec, 8));
    EXPECT_EQ(2u, u32_at(ctx_rec, 12));
    EXPECT_EQ(200000u, u32_at(ctx_rec, 16));
    auto mmr = drain(h, &code);
    ASSERT_EQ(SM_OK, code);
    ASSERT_EQ(SM_OK, SM_OVObjEndDataContext(nullptr, h));
    EXPECT_FALSE(std::filesystem::exists(work));
    // The delivered data is bare coded rows that libtiff can not open, so it is wrapped in a TIFF
    // first. In TIFF terms 4 is Group 4 compression, 3 in the MH case below is Group 3, and 2 is
    // the fill order with the least significant bit first, as the page was coded.
    wrap_tiff(tmp.file("mmr.tif"), mmr, page.width, page.height, 4, 2);
    EXPECT_EQ("", libtiff_differs(tmp.file("mmr.tif"), page, tmp.path()));

    // With the image trace on, what a page read delivers is also written
    // to the trace file in the log folder.
    ASSERT_EQ(0, WrtProfileString("Storage Manager", "Image Trace", "1"));
    ASSERT_EQ(0, WrtProfileString("Storage Manager", "Image Filename", "mh-trace.bin"));
    auto mh = read_through(h, 2, 1, &code);
    ASSERT_EQ(SM_OK, code);
    std::string trace = orvltest::read_file(inst_.home() + "/log/mh-trace.bin");
    // The trace must equal the MH bytes exactly: it records the data as converted for the caller,
    // not the MMR that is stored, and holds nothing besides this one read.
    EXPECT_TRUE(trace == std::string(mh.begin(), mh.end()));
    ASSERT_EQ(0, WrtProfileString("Storage Manager", "Image Trace", "0"));
    wrap_tiff(tmp.file("mh.tif"), mh, page.width, page.height, 3, 2);
    EXPECT_EQ("", libtiff_differs(tmp.file("mh.tif"), page, tmp.path()));

    auto raw = read_through(h, 64, 1, &code);
    ASSERT_EQ(SM_OK, code);
    EXPECT_TRUE(raw == page.bits);
    EXPECT_TRUE(files_with(doc_dir(), "~").empty());
    SM_OVObjCloseObject(nullptr, h);
}

TEST_F(DataTest, PortraitThumbnailAndAppendedPages) {
    require_judges();
    const Page a4 = make_page(1728, 2200, 2);
    const Page small = make_page(864, 120, 3);
    ObjectId id = 0;
    StoreHandle h = new_document(a4.width, a4.height, &id);
    ASSERT_EQ(SM_OK, write_through(h, 8, 1, 3, code_page(a4, IMG_ENC_MMR, IMG_BO_LSB_FIRST)));
    // Pages 2 to 4 appended; page 2's record serves the later pages too.
    put_record(h, 2, small.width, small.height, 1, 1);
    // Page 0 with mode 2 appends, and the store picks the page number. Three appends after page 1
    // give the total of 4 checked next.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(SM_OK, write_through(h, 64, 0, 2, small.bits));
    EXPECT_EQ(4, get32(id, OVAID_TOTAL_IMAGE_PAGES, 0));
    for (uint32_t p = 2; p <= 4; ++p) {
        auto rec = attr_bytes(h, OVAID_PAGE_RESOLUTION, p);
        ASSERT_EQ(24u, rec.size()) << p;
        EXPECT_EQ(864u, u32_at(rec, 8));
        EXPECT_EQ(1u, u32_at(rec, 0)); // 100 dpi
    }
    // The total has to match the .dpg files on disk added together, so an append must add to it
    // and not replace it with the size of the newest page.
    int64_t sum = 0;
    for (const std::string& f : files_with(doc_dir(), ".dpg"))
        sum += int64_t(std::filesystem::file_size(doc_dir() + "/" + f));
    EXPECT_EQ(sum, get32(id, OVAID_TOTAL_IMAGE_SIZE, 0));
    for (uint32_t p = 1; p <= 4; ++p)
        EXPECT_GT(get32(id, OVAID_PAGE_SIZE, p), 0) << p;
    // A4 portrait: 123 lines high.
    auto lri = attr_bytes(h, OVAID_LRI_ATTRIBUTES, 1);
    ASSERT_EQ(11u, lri.size());
    EXPECT_EQ(123, lri[2] | lri[3] << 8);
    // The height is the limit for a portrait page, and the width follows from it: 1728 * 123 /
    // 2200 is 96.6, with the fraction dropped and not rounded up to 97.
    EXPECT_EQ(96, lri[0] | lri[1] << 8);
    uint16_t code = 0;
    EXPECT_TRUE(read_through(h, 64, 3, &code) == small.bits);
    EXPECT_EQ(SM_OK, code);
    // Deleting page 2 moves the later pages down.
    ASSERT_EQ(SM_OK, SM_OVObjDeleteData(nullptr, h, 8192, 2, 1));
    EXPECT_EQ(3, get32(id, OVAID_TOTAL_IMAGE_PAGES, 0));
    // Old pages 3 and 4 are now 2 and 3, so nothing may remain under number 4; -1 is what get32
    // gives for an attribute that is not there.
    EXPECT_EQ(-1, get32(id, OVAID_PAGE_SIZE, 4));
    SM_OVObjCloseObject(nullptr, h);
}

TEST_F(DataTest, RewritingAPageReplacesItsFiles) {
    const Page one = make_page(800, 100, 4);
    const Page two = make_page(800, 100, 5);
    ObjectId id = 0;
    StoreHandle h = new_document(one.width, one.height, &id);
    ASSERT_EQ(SM_OK, write_through(h, 64, 1, 3, one.bits));
    // The baseline has to be taken before the second write. Counting the files and not comparing
    // their names leaves the store free to name the replacements differently.
    size_t files = files_with(doc_dir(), "_j000100").size();
    ASSERT_EQ(SM_OK, write_through(h, 64, 1, 4, two.bits));
    uint16_t code = 0;
    EXPECT_TRUE(read_through(h, 64, 1, &code) == two.bits);
    EXPECT_EQ(1, get32(id, OVAID_TOTAL_IMAGE_PAGES, 0));
    // The replaced data and thumbnail files are gone: as many as before.
    EXPECT_EQ(files, files_with(doc_dir(), "_j000100").size());
    // Annotations: item 1 of the page, read back as written.
    std::vector<uint8_t> note = {'n', 'o', 't', 'e', 0, 1, 2};
    uint16_t r = 0;
    // The page itself exists at this point, so the refusal concerns the annotation alone.
    read_through(h, 256, 1, &r);
    EXPECT_EQ(SM_NO_PAGE_ITEM, r);
    // The note has a zero in its middle and two bytes after it, so code that treated it as a
    // string would lose its end and fail the comparison.
    ASSERT_EQ(SM_OK, write_through(h, 256, 1, 3, note));
    EXPECT_TRUE(read_through(h, 256, 1, &code) == note);
    ASSERT_EQ(SM_OK, SM_OVObjDeleteData(nullptr, h, 256, 1, 1));
    read_through(h, 256, 1, &r);
    EXPECT_EQ(SM_NO_PAGE_ITEM, r);
    SM_OVObjCloseObject(nullptr, h);
}

TEST_F(DataTest, BadRequestsAreRefused) {
    const Page page = make_page(64, 10, 6);
    ObjectId id = 0;
    StoreHandle h = new_document(page.width, page.height, &id);
    uint16_t code = 0;
    // Nothing stored yet: no page item.
    read_through(h, 8, 1, &code);
    EXPECT_EQ(SM_NO_PAGE_ITEM, code);
    ASSERT_EQ(SM_OK, write_through(h, 64, 1, 3, page.bits));
    // Page 1 is stored by now, so the rows {8, 1, 5} and {8, 1, 0} can fail for their mode alone.
    // 0x30000 joins 0x10000 and 0x20000, which the picture test reads one at a time. Page 0 is
    // malformed outside an append and gives SM_INVALID, while a page past the end, up to
    // 0xFFFFFFFF, is merely absent and gives SM_NO_PAGE_ITEM. A thumbnail can be read but not
    // written.
    struct Case {
        uint32_t type, page, mode;
        uint16_t want;
    } cases[] = {
        {0, 1, 1, SM_INVALID},
        {3, 1, 1, SM_INVALID},
        {2048, 1, 1, SM_INVALID},
        {0x800000, 1, 1, SM_INVALID},
        {0x30000, 1, 1, SM_INVALID},
        {8, 0, 1, SM_INVALID},
        {8, 0, 3, SM_INVALID},
        {8, 1, 5, SM_INVALID},
        {8, 1, 0, SM_INVALID},
        {128, 1, 3, SM_INVALID},
        {256, 1, 2, SM_INVALID},
        {0x20000, 0, 2, SM_INVALID}, // raw image types are plain files: no append
        {8, 2, 1, SM_NO_PAGE_ITEM},
        {8, 0xFFFFFFFF, 1, SM_NO_PAGE_ITEM},
        {256, 1, 1, SM_NO_PAGE_ITEM},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.want, SM_OVObjSetDataContext(nullptr, h, c.type, c.page, c.mode))
            << c.type << " " << c.page << " " << c.mode;
        // A refused request must leave no context open; otherwise this call would succeed, and the
        // next row would start in the wrong state.
        EXPECT_EQ(SM_DATA_STATE, SM_OVObjEndDataContext(nullptr, h));
    }
    EXPECT_TRUE(files_with(doc_dir(), "~").empty());
    uint8_t b[16];
    uint16_t n = 0, end = 0;
    EXPECT_EQ(SM_DATA_STATE, SM_OVObjReadData(nullptr, h, sizeof b, b, &n, &end));
    EXPECT_EQ(SM_DATA_STATE, SM_OVObjWriteData(nullptr, h, sizeof b, b));
    // A page image without a page record can not be written.
    StoreHandle bare = open_new(OBJ_CLASS_DOCUMENT, SM_RIGHT_READ | SM_RIGHT_WRITE);
    EXPECT_EQ(SM_INVALID, SM_OVObjSetDataContext(nullptr, bare, 8, 1, 3));
    SM_OVObjCloseObject(nullptr, bare);
    // Rights: a read-only handle can not write; nothing opened without
    // either right.
    StoreHandle ro = open_id(id, SM_RIGHT_READ);
    EXPECT_EQ(SM_NO_RIGHT, SM_OVObjSetDataContext(nullptr, ro, 64, 1, 3));
    // This read context stays open on purpose. The write after it is then refused for the missing
    // right, and not with the SM_DATA_STATE that a handle without a context gets above.
    EXPECT_EQ(SM_OK, SM_OVObjSetDataContext(nullptr, ro, 64, 1, 1));
    EXPECT_EQ(SM_NO_RIGHT, SM_OVObjWriteData(nullptr, ro, sizeof b, b));
    SM_OVObjCloseObject(nullptr, ro);
    StoreHandle none = open_id(id, SM_RIGHT_DELETE);
    EXPECT_EQ(SM_NO_RIGHT, SM_OVObjSetDataContext(nullptr, none, 64, 1, 1));
    SM_OVObjCloseObject(nullptr, none);
    // A document 26 levels below the root has no place in the tree.
    StoreHandle deep = open_new(OBJ_CLASS_DOCUMENT, SM_RIGHT_READ | SM_RIGHT_WRITE);
    ObjectId above = OBJID_USER_MAIN;
    // Each pass hangs a folder below the one before it: the first lies under OBJID_USER_MAIN, and
    // the 25th takes the document, which thereby becomes level 26.
    for (uint32_t i = 0; i < 25; ++i) {
        ObjectId f = ObjIdMake(OBJ_CLASS_FOLDER, 0x40 + i);
        StoreHandle fh = open_id(f, SM_RIGHT_WRITE);
        put32(fh, OVAID_PARENT_ID, 0, above);
        SM_OVObjCloseObject(nullptr, fh);
        above = f;
    }
    put32(deep, OVAID_PARENT_ID, 0, above);
    // The page record is supplied so that the refusal comes from the path; without it the write
    // could fail with SM_INVALID, as for the bare document above.
    put_record(deep, 1, page.width, page.height);
    EXPECT_EQ(SM_NO_PATH, SM_OVObjSetDataContext(nullptr, deep, 64, 1, 3));
    SM_OVObjCloseObject(nullptr, deep);
    EXPECT_EQ(SM_INVALID, SM_OVObjSetDataContext(nullptr, nullptr, 8, 1, 1));
    EXPECT_EQ(4096, SM_OVObjGetMaxDataLen(nullptr));
    SM_OVObjCloseObject(nullptr, h);
}

TEST_F(DataTest, CorruptDocumentInTheTree) {
    const Page page = make_page(64, 10, 7);
    ObjectId id = 0;
    StoreHandle h = new_document(page.width, page.height, &id);
    ASSERT_EQ(SM_OK, write_through(h, 64, 1, 3, page.bits));
    // The first write puts a good document in place, which is then overwritten with 3000 bytes
    // that carry no compound file signature.
    orvltest::write_file(doc_dir() + "/_j000100.qcd", std::string(3000, 'x'));
    uint16_t code = 0;
    read_through(h, 64, 1, &code);
    EXPECT_EQ(SM_DB_FAILURE, code);
    // A write has to fail as well: it must not quietly put a fresh document in place of the
    // damaged one.
    EXPECT_EQ(SM_DB_FAILURE, write_through(h, 64, 1, 3, page.bits));
    EXPECT_TRUE(files_with(doc_dir(), "~").empty());
    // The store goes on serving other documents.
    ObjectId other = 0;
    StoreHandle g = new_document(page.width, page.height, &other);
    EXPECT_EQ(SM_OK, write_through(g, 64, 1, 3, page.bits));
    EXPECT_TRUE(read_through(g, 64, 1, &code) == page.bits);
    SM_OVObjCloseObject(nullptr, g);
    SM_OVObjCloseObject(nullptr, h);
}

TEST(DataResolution, CodesAndValues) {
    // The match is not simply the nearest value: 203000 gives code 2 (200 dpi) although 204000,
    // code 128, is closer. 260000 fits no code and becomes the high bit plus the whole dpi. The
    // metric flag means dots per centimetre: 78.740 * 2.54 is 200, so code 2 again.
    struct Case {
        uint32_t milli;
        bool metric;
        uint32_t code;
    } cases[] = {
        {203000, false, 2},    {204000, false, 128}, {260000, false, 0x80000000u + 260},
        {196000, false, 1024}, {97000, false, 512},  {600000, false, 64},
        {380000, false, 32},   {78740, true, 2},     {300000, false, 8},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.code, res_to_code(c.milli, c.metric)) << c.milli;
    EXPECT_EQ(204000u, res_code_to_milli(128));
    EXPECT_EQ(391000u, res_code_to_milli(2048));
    EXPECT_EQ(250000u, res_code_to_milli(0x80000000u + 250));
    // 3 combines the codes 1 and 2 and names no single resolution, so the answer is 0.
    EXPECT_EQ(0u, res_code_to_milli(3));
}

} // namespace

namespace {

TEST_F(DataTest, PicturePageStoredAsItCameAndConvertedOnRead) {
    ASSERT_TRUE(orvltest::have_program("djpeg")) << "djpeg is needed (scripts/deps.sh)";
    orvltest::TempDir tmp;
    const std::string bmp = tmp.file("page.bmp");
    auto made = python("import sys\nfrom PIL import Image\n"
                       "im = Image.new('RGB', (400, 300), (250, 250, 240))\n"
                       "for x in range(40, 360):\n"
                       "    for y in range(60, 90):\n"
                       "        im.putpixel((x, y), (200, 20, 20))\n"
                       "im.save(sys.argv[1], dpi=(150, 150))\n",
                       {bmp});
    ASSERT_EQ(0, made.exit_code) << made.err;
    std::string file = orvltest::read_file(bmp);
    ObjectId id = 0;
    // No page record is put here, unlike for the fax pages. For a picture file the store fills the
    // record from the picture itself, as the checks on its size and resolution show.
    StoreHandle h = open_new(OBJ_CLASS_DOCUMENT, SM_RIGHT_READ | SM_RIGHT_WRITE);
    SM_OVObjGetId(nullptr, h, &id);
    ASSERT_EQ(SM_OK,
              write_through(h, 0x20000, 1, 3, std::vector<uint8_t>(file.begin(), file.end())));
    EXPECT_EQ(0x20000, get32(id, OVAID_NATIVE_PAGE_FMT, 1));
    // The page size is that of the whole file, headers included, because the picture is kept byte
    // for byte.
    EXPECT_EQ(int64_t(file.size()), get32(id, OVAID_PAGE_SIZE, 1));
    auto rec = attr_bytes(h, OVAID_PAGE_RESOLUTION, 1);
    ASSERT_EQ(24u, rec.size());
    EXPECT_EQ(400u, u32_at(rec, 8));
    EXPECT_EQ(300u, u32_at(rec, 12));
    EXPECT_EQ(4u, u32_at(rec, 16));
    EXPECT_EQ(24u, u32_at(rec, 20));
    // A BMP states its resolution in pixels per metre: 150 dpi is about 5906, which converts back
    // to 150. That has no code of its own here, so it is stored as the high bit plus 150.
    EXPECT_EQ(0x80000000u + 150, u32_at(rec, 0));
    auto lri = attr_bytes(h, OVAID_LRI_ATTRIBUTES, 1);
    ASSERT_EQ(11u, lri.size());
    EXPECT_EQ(100, lri[0] | lri[1] << 8);
    EXPECT_EQ(75, lri[2] | lri[3] << 8);
    uint16_t code = 0;
    auto same = read_through(h, 0x20000, 1, &code);
    ASSERT_EQ(SM_OK, code);
    EXPECT_TRUE(std::string(same.begin(), same.end()) == file);
    // Read as JPEG: converted by the page converter; djpeg decodes it.
    auto jpeg = read_through(h, 0x10000, 1, &code);
    ASSERT_EQ(SM_OK, code);
    orvltest::write_file(tmp.file("page.jpg"), std::string(jpeg.begin(), jpeg.end()));
    auto dj = orvltest::run({"djpeg", "-outfile", tmp.file("page.ppm"), tmp.file("page.jpg")});
    EXPECT_EQ(0, dj.exit_code) << dj.err;
    auto size = python("import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
                       "print(im.size, im.getpixel((200, 75)))\n",
                       {tmp.file("page.ppm")});
    EXPECT_EQ(0, size.exit_code) << size.err;
    // Only the dimensions are compared, since JPEG is lossy and may shift colours. The pixel at
    // (200, 75), inside the red bar, is printed to help when the check fails.
    EXPECT_EQ(0u, size.out.find("(400, 300)")) << size.out;
    SM_OVObjCloseObject(nullptr, h);
}

} // namespace

namespace {

// The folder a document's compound file lies in, empty when there is none.
std::string compound_dir(const std::string& root, ObjectId id) {
    // The serial is padded to six lower-case hex digits: 0x100 gives "_j000100.qcd". Searching by
    // file name spares the test from knowing how folders are laid out on disk.
    char stem[32];
    std::snprintf(stem, sizeof stem, "_j%6.6x.qcd", ObjIdSerial(id));
    for (auto& e : std::filesystem::recursive_directory_iterator(root))
        if (e.path().filename() == stem)
            return e.path().parent_path().string();
    return {};
}

} // namespace

// A document moved to another folder takes its pages along; once its pages
// are all deleted it moves again as its file alone, and takes a page after.
TEST_F(DataTest, MovedDocumentsTakeTheirPagesAndAnEmptyOneMovesAsAFile) {
    const Page page = make_page(800, 100, 7);
    ObjectId id = 0;
    StoreHandle h = open_new(OBJ_CLASS_DOCUMENT, 15);
    ASSERT_EQ(SM_OK, SM_OVObjGetId(nullptr, h, &id));
    put_record(h, 1, page.width, page.height);
    ASSERT_EQ(SM_OK, write_through(h, 64, 1, 3, page.bits));
    const std::string root = server_dir() + "/Root";
    const std::string scratch = compound_dir(root, id);
    ASSERT_FALSE(scratch.empty());
    ASSERT_EQ(SM_OK, SM_OVObjSetParent(nullptr, h, OBJID_IN_BOX));
    const std::string inbox = compound_dir(root, id);
    EXPECT_NE(scratch, inbox);
    uint16_t code = 0;
    // The compound file links to its data by full path, so this read shows that the page is still
    // found after its folder has changed.
    EXPECT_TRUE(read_through(h, 64, 1, &code) == page.bits);
    EXPECT_EQ(SM_OK, code);
    ASSERT_EQ(SM_OK, SM_OVObjDeleteData(nullptr, h, 8192, 1, 1));
    EXPECT_EQ(0, get32(id, OVAID_TOTAL_IMAGE_PAGES, 0));
    // The compound file must outlive its last page, or the next move would have nothing to carry
    // along.
    ASSERT_EQ(inbox, compound_dir(root, id)) << "the document without pages keeps its file";
    ASSERT_EQ(SM_OK, SM_OVObjSetParent(nullptr, h, OBJID_SENT_FAX));
    const std::string sent = compound_dir(root, id);
    EXPECT_NE(inbox, sent);
    EXPECT_FALSE(sent.empty());
    char stem[16];
    // Without the extension the stem also matches the data and thumbnail files, so the check
    // covers more than the compound file.
    std::snprintf(stem, sizeof stem, "_j%6.6x", ObjIdSerial(id));
    EXPECT_TRUE(files_with(inbox, stem).empty()) << "nothing of it stays behind";
    put_record(h, 1, page.width, page.height); // deleted with the page
    ASSERT_EQ(SM_OK, write_through(h, 64, 1, 3, page.bits));
    EXPECT_TRUE(read_through(h, 64, 1, &code) == page.bits);
    EXPECT_EQ(1, get32(id, OVAID_TOTAL_IMAGE_PAGES, 0));
    SM_OVObjCloseObject(nullptr, h);
}
