// The annotation engine: object model, stored form (checked with Python's
// struct module as an outside reader), refusal of malformed input, and
// burn-in into colour, grey and bilevel images.
#include "annotkit/annotkit.h"

#include "testsupport.h"

#include <QImage>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <vector>

using namespace orvl::annotkit;

// Fontconfig, which Qt's text drawing uses, keeps allocations for the life of
// the process that LeakSanitizer reports at exit; they are not ours.
extern "C" const char* __lsan_default_suppressions() {
    // The sanitizer runtime finds this function by its name, hence the C linkage. Only leaks with
    // a matching frame in their stack are dropped; others are still reported.
    return "leak:libfontconfig.so\n";
}

namespace {

Object text_object(const char* text, int l, int t, int r, int b) {
    Object o;
    o.type = kText;
    o.left = l, o.top = t, o.right = r, o.bottom = b;
    o.line_color = 0x000000;
    o.text = text;
    return o;
}

Object rect_object(int l, int t, int r, int b, ColorRef fill) {
    Object o;
    o.type = kFilledRect;
    o.left = l, o.top = t, o.right = r, o.bottom = b;
    // Blue is the third byte, so 0x00FFFF burns as red 255, green 255, blue 0, which is yellow.
    o.fill_color = fill;
    return o;
}

// Four objects in a fixed order that several tests rely on. The malformed-input test edits bytes
// of the first record, and the burn test looks at fixed points, so a change to order, texts or
// boxes here must be carried over there.
Page sample_page() {
    Page page;
    page.width = 200;
    page.height = 100;
    page.dpi = 200;
    ObjectId id = 0;
    EXPECT_EQ(page.Create(text_object("Hello", 10, 10, 150, 40), &id), kOk);
    EXPECT_EQ(page.Create(rect_object(20, 50, 60, 90, 0x00FFFF), &id), kOk);
    Object arrow;
    arrow.type = kArrow;
    arrow.left = 100, arrow.top = 60, arrow.right = 180, arrow.bottom = 90;
    arrow.thickness = 3;
    EXPECT_EQ(page.Create(arrow, &id), kOk);
    Object stamp;
    stamp.type = kBitmap;
    stamp.left = 160, stamp.top = 5, stamp.right = 164, stamp.bottom = 7;
    // Two pixels side by side, black on the left, in a box 4 units wide and 2 high. The burn test
    // looks for the black one at the box's top left corner.
    stamp.bitmap = {2, 1, {0x000000, 0xFFFFFF}};
    EXPECT_EQ(page.Create(stamp, &id), kOk);
    return page;
}

// The result of Enumerate is ignored on purpose of the list: a page without objects simply gives
// an empty one.
std::vector<std::pair<ObjectId, uint16_t>> listing(const Page& page) {
    std::vector<std::pair<ObjectId, uint16_t>> out;
    page.Enumerate([&](ObjectId id, uint16_t type) {
        out.emplace_back(id, type);
        return true;
    });
    return out;
}

} // namespace

TEST(AnnotKitTest, ObjectsEnumerateInCreationOrderAndTextsBelongToTextTypes) {
    Page empty;
    EXPECT_EQ(empty.Enumerate([](ObjectId, uint16_t) { return true; }), kNoObjects);

    Page page = sample_page();
    auto l = listing(page);
    ASSERT_EQ(l.size(), 4u);
    EXPECT_EQ(l[0].second, kText);
    EXPECT_EQ(l[1].second, kFilledRect);
    EXPECT_EQ(l[2].second, kArrow);
    EXPECT_EQ(l[3].second, kBitmap);
    EXPECT_LT(l[0].first, l[1].first);
    // The walk stops when the visitor says so.
    int seen = 0;
    // The first call makes seen 1 and goes on; the second makes it 2 and returns false, so the
    // third and fourth objects are not visited.
    page.Enumerate([&](ObjectId, uint16_t) { return ++seen < 2; });
    EXPECT_EQ(seen, 2);

    const std::string* text = nullptr;
    ASSERT_EQ(page.GetText(l[0].first, &text), kOk);
    EXPECT_EQ(*text, "Hello");
    EXPECT_EQ(page.GetText(l[1].first, &text), kNotApplicable);
    // The pointer still led to "Hello" from the call before, so this shows that GetText resets it
    // on refusal.
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(page.GetText(9999, &text), kNoObject);

    ASSERT_EQ(page.Destroy(l[1].first), kOk);
    // The second call with the same id finds nothing, which shows that the first one removed the
    // entry.
    EXPECT_EQ(page.Destroy(l[1].first), kNoObject);
    EXPECT_EQ(listing(page).size(), 3u);
}

TEST(AnnotKitTest, InvalidObjectsAreRefused) {
    struct Case {
        const char* what;
        Object object;
    };
    Object unknown = rect_object(0, 0, 1, 1, 0);
    // 8 lies in the gap between the known types 7 and 9, so a plain range check would let it
    // through.
    unknown.type = 8;
    Object text_on_arrow;
    text_on_arrow.type = kArrow;
    text_on_arrow.text = "x";
    // The lowest value above 0xFFFFFF, so only the top byte is at fault.
    Object bad_colour = rect_object(0, 0, 1, 1, 0x01000000);
    // One past the limit, which is itself still allowed.
    Object far = rect_object(0, 0, kMaxCoordinate + 1, 1, 0);
    Object bitmap_size;
    bitmap_size.type = kBitmap;
    // Two by two needs four pixels and only three are given.
    bitmap_size.bitmap = {2, 2, {0, 0, 0}};
    Object long_face = text_object("t", 0, 0, 1, 1);
    long_face.font.face = std::string(64, 'f');
    const Case cases[] = {{"type 8", unknown},
                          {"text on an arrow", text_on_arrow},
                          {"colour above 24 bits", bad_colour},
                          {"coordinate out of range", far},
                          {"bitmap pixels", bitmap_size},
                          {"face of 64 bytes", long_face}};
    for (const Case& c : cases) {
        Page page;
        // Starts at a value other than 0, so the check below proves that Create itself cleared it.
        ObjectId id = 77;
        EXPECT_EQ(page.Create(c.object, &id), kBadArgument) << c.what;
        EXPECT_EQ(id, 0) << c.what;
        EXPECT_EQ(page.Count(), 0u) << c.what;
    }
}

TEST(AnnotKitTest, StoredLayoutReadsWithAnOutsideReader) {
    // Without Python the test fails rather than being skipped.
    ASSERT_TRUE(orvltest::have_program(orvltest::kPython));
    orvltest::TempDir dir;
    Page page;
    page.width = 1728;
    page.height = 2200;
    page.dpi = 200;
    ObjectId id = 0;
    // The negative left edge tests signed storage. The text has 5 letters but takes 7 bytes in
    // UTF-8, so a length counted in letters would throw the reader off.
    Object t = text_object("Grüße", -5, 7, 300, 90);
    t.type = kBoxedText;
    // Every byte of the colour differs, so a wrong byte order would show in the output.
    t.line_color = 0x112233;
    t.fill_color = 0x445566;
    t.thickness = 4;
    ASSERT_EQ(page.Create(t, &id), kOk);
    std::string path = dir.file("p.art");
    ASSERT_EQ(SavePage(page, path.c_str()), kOk);
    // The "<" in each format means low byte first and no padding, matching Writer. The header
    // format adds up to 24 bytes, where p starts. This record holds 62 fixed bytes, 5 of face and
    // 7 of text, so its length field is 74 and the file has 24 + 4 + 74 = 102 bytes.
    const char* script = R"(
import struct, sys
b = open(sys.argv[1], 'rb').read()
magic, ver, hsz, w, h, dpi, res, n = struct.unpack_from('<4sHHIIHHI', b, 0)
print(magic.decode(), ver, hsz, w, h, dpi, n)
p = 24
ln, = struct.unpack_from('<I', b, p); p += 4
end = p + ln
typ, l, t, r, bt, lc, fc, th, ls, ast, asz, fh, fw, it, ul, so, rv = struct.unpack_from('<HiiiiIIiHHHiiBBBB', b, p)
p += struct.calcsize('<HiiiiIIiHHHiiBBBB')
fl, = struct.unpack_from('<H', b, p); p += 2
face = b[p:p+fl].decode(); p += fl
tl, = struct.unpack_from('<I', b, p); p += 4
text = b[p:p+tl].decode('utf-8'); p += tl
bw, bh = struct.unpack_from('<II', b, p); p += 8
print(typ, l, t, r, bt, hex(lc), hex(fc), th, face, text, bw, bh, p == end == len(b))
)";
    auto r = orvltest::run({orvltest::kPython, "-c", script, path});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The face Arial was not set by the test; it comes from the defaults of Object. The last True
    // says that the record's length and the end of the file both fall where the fields end.
    EXPECT_EQ(r.out, "ORVA 1 24 1728 2200 200 1\n"
                     "6 -5 7 300 90 0x112233 0x445566 4 Arial Grüße 0 0 True\n");
}

TEST(AnnotKitTest, PathAndDescriptorRoundTrips) {
    orvltest::TempDir dir;
    Page page = sample_page();
    std::string path = dir.file("a.art");
    // An older, longer file is replaced whole.
    orvltest::write_file(path, std::string(5000, 'x'));
    ASSERT_EQ(SavePage(page, path.c_str()), kOk);
    Page back;
    ASSERT_EQ(LoadPage(path.c_str(), back), kOk);
    EXPECT_EQ(listing(back).size(), 4u);
    EXPECT_EQ(back.width, 200u);
    EXPECT_EQ(back.dpi, 200);
    std::vector<uint8_t> a, b;
    ASSERT_EQ(EncodePage(page, a), kOk);
    ASSERT_EQ(EncodePage(back, b), kOk);
    // Comparing the encoded bytes covers every stored field of all four objects at once. Ids are
    // outside this comparison, as they are not stored.
    EXPECT_EQ(a, b);

    // Through a descriptor: written at its position and cut there, read from
    // its position; the descriptor stays open.
    std::string fdpath = dir.file("fd.art");
    orvltest::write_file(fdpath, std::string(9000, 'y'));
    // Opened without O_TRUNC, so all 9000 old bytes are still there when the page is written over
    // the front.
    int fd = ::open(fdpath.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(SavePage(page, fd), kOk);
    // The sample page takes 321 bytes: 24 of header, four records of 71 with their length field
    // and face, 5 of text and 8 of pixels. Equal sizes therefore show that the old tail was cut.
    EXPECT_EQ(orvltest::read_file(fdpath).size(), a.size());
    // Saving leaves the position at the end of the page; without this step LoadPage would read
    // nothing and report kBadFormat.
    ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
    Page viafd;
    ASSERT_EQ(LoadPage(fd, viafd), kOk);
    EXPECT_EQ(viafd.Count(), 4u);
    // Succeeds only if neither SavePage nor LoadPage has closed the descriptor.
    EXPECT_EQ(::close(fd), 0);

    EXPECT_EQ(LoadPage(dir.file("missing.art").c_str(), back), kIoError);
    // back held four objects from the earlier load, so a count of 0 shows that a failed load
    // empties the page.
    EXPECT_EQ(back.Count(), 0u);
    // A folder can be opened for reading, so it is the regular-file check after the open that
    // refuses it.
    EXPECT_EQ(LoadPage(dir.path().c_str(), back), kIoError); // a folder
    EXPECT_EQ(LoadPage(static_cast<const char*>(nullptr), back), kBadArgument);
    EXPECT_EQ(LoadPage(-1, back), kBadArgument);

    // An empty page stores and loads as one.
    ASSERT_EQ(SavePage(Page(), path.c_str()), kOk);
    // The stored file is the bare 24-byte header with a count of 0.
    ASSERT_EQ(LoadPage(path.c_str(), back), kOk);
    EXPECT_EQ(back.Count(), 0u);
}

TEST(AnnotKitTest, MalformedInputIsRefusedWithoutAPartialPage) {
    std::vector<uint8_t> good;
    ASSERT_EQ(EncodePage(sample_page(), good), kOk);
    // Every cut short of the whole is refused.
    for (size_t n = 0; n < good.size(); ++n) {
        // The page starts with four objects, so the zero count below shows that decoding also
        // drops what was there before.
        Page page = sample_page();
        ASSERT_EQ(DecodePage(std::span(good.data(), n), page), kBadFormat) << n;
        ASSERT_EQ(page.Count(), 0u);
    }
    struct Case {
        const char* what;
        size_t offset;
        uint8_t value;
    };
    // The first record starts at 24: length at 24, type at 28, line colour
    // top byte at 49, line style at 58, face length at 76.
    const Case cases[] = {
        {"magic", 0, 'X'},       {"version", 4, 2},           {"header size", 6, 25},
        {"object count", 20, 9}, {"record length", 24, 0xFF}, {"type", 28, 8},
        {"colour", 49, 1},       {"line style", 58, 9},       {"face length", 76, 200},
    };
    // Each case changes one byte of a fresh copy. With a count of 9 the read of a fifth length
    // runs past the end. A record length of 255 instead of 72 still fits in the 293 bytes that
    // follow, so it is refused only because the fields end earlier than the record claims.
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = good;
        bad[c.offset] = c.value;
        Page page;
        EXPECT_EQ(DecodePage(bad, page), kBadFormat) << c.what;
        EXPECT_EQ(page.Count(), 0u) << c.what;
    }
    std::vector<uint8_t> trailing = good;
    // The records still decode; the one extra byte is what trips the final check that nothing is
    // left.
    trailing.push_back(0);
    Page page;
    EXPECT_EQ(DecodePage(trailing, page), kBadFormat);
    // A huge bitmap claimed by a short record.
    Page one;
    ObjectId id = 0;
    Object stamp;
    stamp.type = kBitmap;
    stamp.bitmap = {1, 1, {0}};
    ASSERT_EQ(one.Create(stamp, &id), kOk);
    std::vector<uint8_t> b;
    ASSERT_EQ(EncodePage(one, b), kOk);
    size_t bw = b.size() - 12; // bitmap width, height, one pixel
    b[bw] = 0x00;              // 8192 by 8192 pixels
    // The second byte weighs 256, so 0x20 there gives 0x2000, which is 8192. The upper two bytes
    // are already 0 from the side of 1.
    b[bw + 1] = 0x20;
    b[bw + 4] = 0x00;
    b[bw + 5] = 0x20;
    // Only four bytes of pixels remain, so the claim is refused before the pixel list is resized.
    EXPECT_EQ(DecodePage(b, page), kBadFormat);
}

TEST(AnnotKitTest, BurnDrawsIntoColourGreyAndBilevelImages) {
    Page page = sample_page();
    // Colour: the yellow highlighter multiplies white into yellow, the text
    // leaves dark pixels in its box, pixels away from objects stay white.
    Raster rgb;
    // The same size as the page, so page units and pixels coincide in the checks below.
    ASSERT_EQ(rgb.Allocate(Raster::kRgb, 200, 100), kOk);
    ASSERT_EQ(BurnPage(page, rgb), kOk);
    auto px = [&](int x, int y) {
        // Rows start Stride() bytes apart, which may be more than three bytes per pixel would
        // need.
        const uint8_t* p = rgb.data.data() + y * rgb.Stride() + 3 * x;
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    // The middle of the rectangle, which spans 20 to 60 across and 50 to 90 down.
    EXPECT_EQ(px(40, 70), (std::array<int, 3>{255, 255, 0}));
    EXPECT_EQ(px(5, 95), (std::array<int, 3>{255, 255, 255}));
    int dark = 0;
    for (int y = 10; y < 40; ++y)
        for (int x = 10; x < 150; ++x)
            dark += px(x, y)[0] < 100;
    // Glyph shapes depend on the fonts installed, so the test counts dark pixels in the text box
    // instead of comparing a picture.
    EXPECT_GT(dark, 20);
    EXPECT_EQ(px(160, 5), (std::array<int, 3>{0, 0, 0})); // the stamp's black pixel

    // Bilevel at twice the page's size: the rectangle is black at its scaled
    // place, the rest of the row is white.
    Raster bw;
    ASSERT_EQ(bw.Allocate(Raster::kBilevel, 400, 200), kOk);
    ASSERT_EQ(BurnPage(page, bw), kOk);
    // The highest bit of a byte is its leftmost pixel and 1 means black. Pixel 80 is in byte 10,
    // shifted right by 7.
    auto bit = [&](int x, int y) { return (bw.data[y * bw.Stride() + x / 8] >> (7 - x % 8)) & 1; };
    // At twice the size this is page point (40, 70), inside the rectangle. The next check, at 30,
    // is page x 15, left of its edge at 20.
    EXPECT_EQ(bit(80, 140), 1);
    EXPECT_EQ(bit(30, 140), 0);
    EXPECT_EQ(bit(395, 195), 0);

    // Grey: the highlighter darkens to yellow's grey value.
    Raster grey;
    ASSERT_EQ(grey.Allocate(Raster::kGrey, 200, 100), kOk);
    ASSERT_EQ(BurnPage(page, grey), kOk);
    // One byte per pixel and 200 per row, so this is pixel (40, 70), the point checked in colour
    // above.
    EXPECT_LT(grey.data[70 * 200 + 40], 240);
    EXPECT_EQ(grey.data[95 * 200 + 5], 255);

    Raster broken;
    // Kind and size are set without Allocate, so the raster claims 10 by 10 pixels that its data
    // does not hold.
    broken.kind = Raster::kRgb;
    broken.width = 10;
    broken.height = 10;
    EXPECT_EQ(BurnPage(page, broken), kBadArgument);
}

TEST(AnnotKitTest, BurnIntoQImagesOfEachFormatAndOutlinedHighlighters) {
    Page page;
    page.width = 100;
    page.height = 80;
    Object o;
    o.type = kFilledRect;
    o.left = 20, o.top = 20, o.right = 60, o.bottom = 50;
    o.fill_color = 0x00FFFF; // yellow
    ObjectId id = 0;
    ASSERT_EQ(page.Create(o, &id), kOk);
    // A one-bit image whose colour table has black first: the table decides.
    for (QImage::Format f : {QImage::Format_Mono, QImage::Format_MonoLSB})
        for (bool black_first : {false, true})
            for (bool outline : {false, true}) {
                QImage mono(100, 80, f); // 100 is not a whole number of bytes
                mono.setColorTable(black_first ? QList<QRgb>{qRgb(0, 0, 0), qRgb(255, 255, 255)}
                                               : QList<QRgb>{qRgb(255, 255, 255), qRgb(0, 0, 0)});
                // Fills with the index that means white in the table just set: 1 when black comes
                // first, otherwise 0.
                mono.fill(black_first ? 1 : 0);
                // The last pixel lies in the partly used final byte of its row. It and its white
                // neighbour at 98 show that existing pixels survive in both bit orders.
                mono.setPixel(99, 79, black_first ? 0 : 1); // a black corner stays
                ASSERT_EQ(BurnImage(page, mono, outline), kOk);
                const std::string at = std::to_string(f) + " " + std::to_string(black_first) + " " +
                                       std::to_string(outline);
                // The centre of the box: solid black normally, white when outlined. The next
                // check, on the left edge at x 20, is black either way.
                EXPECT_EQ(qGray(mono.pixel(40, 35)), outline ? 255 : 0) << at;
                EXPECT_EQ(qGray(mono.pixel(20, 35)), 0) << at;
                EXPECT_EQ(qGray(mono.pixel(80, 70)), 255) << at;
                EXPECT_EQ(qGray(mono.pixel(98, 79)), 255) << at;
                EXPECT_EQ(qGray(mono.pixel(99, 79)), 0) << at;
            }
    QImage grey(100, 80, QImage::Format_Grayscale8);
    grey.fill(200);
    ASSERT_EQ(BurnImage(page, grey, true), kOk); // the flag is for one-bit images only
    // Only darker than the background of 200 is asked for, not an exact grey; the point outside
    // the box must keep 200 exactly.
    EXPECT_LT(qGray(grey.pixel(40, 35)), 200);
    EXPECT_EQ(qGray(grey.pixel(80, 70)), 200);
    // The two formats lay out their pixels differently, in three and four bytes, yet must show the
    // same yellow.
    for (QImage::Format f : {QImage::Format_RGB888, QImage::Format_RGB32}) {
        QImage rgb(100, 80, f);
        rgb.fill(Qt::white);
        ASSERT_EQ(BurnImage(page, rgb, false), kOk);
        EXPECT_EQ(rgb.pixelColor(40, 35), QColor(255, 255, 0)) << f;
    }
    for (QImage::Format f : {QImage::Format_Indexed8, QImage::Format_ARGB32}) {
        // The pixels are never set, which does no harm because only the refusal is checked.
        QImage other(10, 10, f);
        EXPECT_EQ(BurnImage(page, other, false), kBadArgument) << f;
    }
    // A default QImage has no pixels and no valid format, and must be refused like the formats
    // above.
    QImage null;
    EXPECT_EQ(BurnImage(page, null, false), kBadArgument);
}
