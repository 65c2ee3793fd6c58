// FlashPix files: round trips, the structure as olefile sees it, PIL's
// reader, and damaged files.
#include <gtest/gtest.h>

#include "compound/compound.h"
#include "imagekit/fpx_format.h"
#include "kit_test_util.h"
#include "testsupport.h"

using namespace kittest;
namespace cf = orvl::compound;

namespace {

// Replaces one stream of a compound file (path of storage names, then the
// stream name) with new bytes.
void replace_stream(const std::string& file, const std::vector<std::u16string>& storages,
                    const std::u16string& stream, const std::string& bytes) {
    // Exclusive read-write access is asked for at each level, from the root down to the storage
    // that holds the stream.
    const uint32_t rw = cf::mode::ReadWrite | cf::mode::ShareExclusive;
    std::unique_ptr<cf::Storage> root;
    // A failed ASSERT returns from this helper alone; the calling test carries on with its next
    // statement.
    ASSERT_EQ(cf::open_file(file, rw, &root), cf::Status::Ok);
    std::vector<std::unique_ptr<cf::Storage>> chain;
    // `at` is a plain pointer into the chain. It begins at the root, so an empty `storages` list
    // replaces a stream of the root itself.
    cf::Storage* at = root.get();
    for (const auto& name : storages) {
        std::unique_ptr<cf::Storage> next;
        ASSERT_EQ(at->open_storage(name, rw, &next), cf::Status::Ok);
        at = next.get();
        // The opened storage is kept in `chain` so that `at` stays valid. Moving the unique_ptr
        // does not move the storage it points to.
        chain.push_back(std::move(next));
    }
    std::unique_ptr<cf::Stream> s;
    // The stream already exists in the files damaged here; Create lets the new bytes take its
    // place, so nothing of the old content is left behind them.
    ASSERT_EQ(at->create_stream(stream, rw | cf::mode::Create, &s), cf::Status::Ok);
    size_t done = 0;
    ASSERT_EQ(s->write(bytes.data(), bytes.size(), &done), cf::Status::Ok);
    // Closing goes from the inside out: the stream first, then the storages, and the root is
    // committed once nothing below it is open.
    s.reset();
    chain.clear();
    ASSERT_EQ(root->commit(), cf::Status::Ok);
}

} // namespace

// The sizes are chosen around the 64-pixel tile: 64x64 fills one tile exactly, 70x65 spills into
// 2x2 tiles, 150x97 needs 3x2, and 1x1 is the smallest image.
TEST(KitFlashPix, RoundTripKeepsPixelsAndResolution) {
    struct Case {
        ImageClass cls;
        uint32_t bits, w, h;
        // The class expected after loading. Bilevel comes back as grey and palette as RGB, so the
        // test compares colours and not stored pixel bytes.
        ImageClass back;
    } cases[] = {
        {ImageClass::Rgb, 24, 150, 97, ImageClass::Rgb},
        {ImageClass::Grey, 8, 70, 65, ImageClass::Grey},
        {ImageClass::Bilevel, 1, 64, 64, ImageClass::Grey},
        {ImageClass::Palette, 8, 33, 200, ImageClass::Rgb},
        {ImageClass::Rgb, 24, 1, 1, ImageClass::Rgb},
    };
    orvltest::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(uint32_t(c.cls)) + " " + std::to_string(c.w) + "x" +
                     std::to_string(c.h));
        Image img = pattern(c.cls, c.w, c.h, c.bits);
        img.set_resolution_dpi(300, 150);
        const std::string f = dir.file("r.fpx");
        // The call names no format, which leaves the file name as the hint; the descriptor filled
        // by the load then has to say FlashPix.
        ASSERT_EQ(save(img, f, Format::Detect), kOk);
        Image back;
        FileDescriptor d;
        ASSERT_EQ(load(f, Format::Detect, &back, 0, &d), kOk);
        EXPECT_EQ(d.format, Format::FlashPix);
        EXPECT_EQ(back.image_class(), c.back);
        EXPECT_EQ(back.width(), c.w);
        EXPECT_EQ(back.height(), c.h);
        EXPECT_EQ(colours(back), colours(img));
        // The two resolutions differ so that swapped axes would show.
        EXPECT_EQ(back.x_dpi(), 300u);
        EXPECT_EQ(back.y_dpi(), 150u);
    }
}

// An image of 150x97 is halved, rounding up, until it fits one tile: 150x97, 75x49, 38x25. That
// makes three resolutions of 6, 2 and 1 tiles, numbered from the smallest, so Resolution 0002 is
// the full size.
TEST(KitFlashPix, OlefileSeesEveryResolutionAndTheImageContents) {
    orvltest::TempDir dir;
    const std::string f = dir.file("s.fpx");
    ASSERT_EQ(save(pattern(ImageClass::Rgb, 150, 97), f, Format::FlashPix), kOk);
    // In a raw string the \x05 reaches Python as written, and Python turns it into the control
    // character that begins the stream name.
    const char* script = R"(
import sys, olefile
ole = olefile.OleFileIO(sys.argv[1])
print(ole.root.clsid)
for e in sorted('/'.join(p) for p in ole.listdir()):
    print(e, ole.get_size(e))
p = ole.getproperties(['Data Object Store 000001', '\x05Image Contents'])
print(p[0x01000000], p[0x01000002], p[0x01000003], p[0x02000000], p[0x02000001],
      p[0x02020000], p[0x02020001], p[0x02020002].hex())
h = ole.openstream('Data Object Store 000001/Resolution 0002/Subimage 0000 Header').read()
import struct
print(struct.unpack_from('<9I', h, 28))
)";
    // With -c, Python puts the first argument after the script in sys.argv[1], so that is the
    // file.
    const auto r = orvltest::run({orvltest::kPython, "-c", script, f});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // A data stream is 28 bytes plus 64*64*3 = 12288 for each tile: 28 + 6*12288 = 73756. A header
    // is 64 bytes plus 16 for each tile: 64 + 6*16 = 160.
    const std::string want_tail =
        "Data Object Store 000001/Resolution 0000/Subimage 0000 Data 12316\n"
        "Data Object Store 000001/Resolution 0000/Subimage 0000 Header 80\n"
        "Data Object Store 000001/Resolution 0001/Subimage 0000 Data 24604\n"
        "Data Object Store 000001/Resolution 0001/Subimage 0000 Header 96\n"
        "Data Object Store 000001/Resolution 0002/Subimage 0000 Data 73756\n"
        "Data Object Store 000001/Resolution 0002/Subimage 0000 Header 160\n"
        "3 150 97 38 25 150 97 0100000003000000000003000100030002000300\n"
        "(36, 150, 97, 6, 64, 64, 3, 36, 16)\n";
    // The class id and the entries that sort earlier, such as the one starting with \x05, are
    // printed first, so the expected text is searched for and not compared whole.
    EXPECT_NE(r.out.find(want_tail), std::string::npos) << r.out;
}

TEST(KitFlashPix, PilOpensOurFiles) {
    orvltest::TempDir dir;
    // PIL reads uncompressed tiles as if edge tiles were cut to the image,
    // so the width here is a whole number of tiles.
    for (ImageClass cls : {ImageClass::Rgb, ImageClass::Grey}) {
        // The width is two tiles of 64, while the height of 100 leaves the lower row of tiles only
        // partly filled (64 + 36).
        Image img = pattern(cls, 128, 100);
        const std::string f = dir.file("p.fpx");
        ASSERT_EQ(save(img, f, Format::FlashPix), kOk);
        // PIL insists on the FlashPix class id of the root, which our
        // writer sets through the compound file library.
        const PilImage p = pil_info(f);
        ASSERT_TRUE(p.ok) << p.error;
        EXPECT_EQ(p.width, 128u);
        EXPECT_EQ(p.height, 100u);
        EXPECT_EQ(p.mode, cls == ImageClass::Rgb ? "RGB" : "L");
        EXPECT_EQ(colours(p), colours(img));
        Image back;
        ASSERT_EQ(load(f, Format::Detect, &back), kOk);
        // Raw pixels can be compared here because RGB and grey images come back in their own
        // class.
        EXPECT_EQ(back.pixels(), img.pixels());
    }
}

TEST(KitFlashPix, UnreadableFilesGiveClearCodes) {
    orvltest::TempDir dir;
    Image img;
    EXPECT_EQ(load(dir.file("missing.fpx"), Format::FlashPix, &img), kErrOpen);
    const std::string junk = dir.file("junk.fpx");
    write_bytes(junk, std::vector<uint8_t>(3000, 0x5A));
    EXPECT_EQ(load(junk, Format::FlashPix, &img), kErrCorrupt);
    // The same bytes give another code here: a named format makes them a corrupt file, while
    // detection finds no format at all.
    EXPECT_EQ(load(junk, Format::Detect, &img), kErrUnknownFormat);

    // A compound file that holds no image.
    const std::string other = dir.file("other.fpx");
    {
        // The inner block closes the root, which was opened exclusively, before the load below
        // opens the file.
        std::unique_ptr<cf::Storage> root;
        ASSERT_EQ(cf::create_file(other,
                                  cf::mode::ReadWrite | cf::mode::ShareExclusive | cf::mode::Create,
                                  &root),
                  cf::Status::Ok);
        ASSERT_EQ(root->commit(), cf::Status::Ok);
    }
    // Detection expects kErrCorrupt here and not kErrUnknownFormat as for the junk file with the
    // same extension, so the content is recognised although it holds no image.
    EXPECT_EQ(load(other, Format::Detect, &img), kErrCorrupt);

    const std::string good = dir.file("good.fpx");
    ASSERT_EQ(save(pattern(ImageClass::Rgb, 100, 70), good, Format::FlashPix), kOk);
    const auto bytes = read_bytes(good);
    // 100x70 takes four tiles of 12288 bytes at full size, so 2000 bytes end well before the pixel
    // data does.
    write_bytes(dir.file("cut.fpx"), std::vector<uint8_t>(bytes.begin(), bytes.begin() + 2000));
    EXPECT_EQ(load(dir.file("cut.fpx"), Format::FlashPix, &img), kErrCorrupt);

    const std::u16string store = u"Data Object Store 000001";
    // One stream to overwrite in a good file and the code the load must then give. For 100x70,
    // Resolution 0001 is the full-size image. The 28 bytes of the last case are the length that
    // comes before the tiles, so the untouched header refers to tiles that are not there.
    struct Damage {
        const char* what;
        std::vector<std::u16string> storages;
        std::u16string stream;
        std::string bytes;
        int32_t rc;
    } damages[] = {
        {"property set garbage",
         {store},
         u"\u0005Image Contents",
         "not a property set",
         kErrCorrupt},
        {"header too short",
         {store, u"Resolution 0001"},
         u"Subimage 0000 Header",
         "short",
         kErrCorrupt},
        {"tile data missing",
         {store, u"Resolution 0001"},
         u"Subimage 0000 Data",
         std::string(28, '\0'),
         kErrCorrupt},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        const std::string f = dir.file("d.fpx");
        // The good bytes are written again for each case, so one damage does not add to the one
        // before.
        write_bytes(f, bytes);
        replace_stream(f, d.storages, d.stream, d.bytes);
        EXPECT_EQ(load(f, Format::FlashPix, &img), d.rc);
    }
}
