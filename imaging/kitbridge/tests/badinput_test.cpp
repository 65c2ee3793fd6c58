// Bad input: paths in upper case, extensions in folder names, missing,
// damaged and cut files, null arguments. Each gives its status, no crash.
#include <gtest/gtest.h>

#include <filesystem>

#include "kbtest.h"
#include "testsupport.h"

using namespace kbtest;

// "Scan.JPG" is read as a JPEG and the caller's path is not changed.
TEST(CSImageBadInput, UpperCaseJpegNameWorks) {
    orvltest::TempDir dir;
    char path[512];
    std::snprintf(path, sizeof path, "%s/Scan.JPG", dir.path().c_str());
    ASSERT_TRUE(pil_write(path, "RGB", 30, 20, pattern(CSImage::CLASS_RGB, 30, 20), 200));
    // The copy is taken before the load, so a change made to the caller's buffer in place would
    // show in the comparison below.
    const std::string before = path;
    CSImage img;
    ASSERT_EQ(img.Load(path, 0, 1), IsrDefs::OK_STATUS);
    EXPECT_EQ(std::string(path), before);
    EXPECT_EQ(img.GetSourceFormat(), 3u);
    EXPECT_EQ(img.GetWidth(), 30u);
    // The buffer is reused only after the path check. The save uses format 0, so the upper case
    // ".TIF" has to choose the format.
    std::snprintf(path, sizeof path, "%s/Copy.TIF", dir.path().c_str());
    ASSERT_EQ(img.Save(path, 0, 1), IsrDefs::OK_STATUS);
    // The 200 dpi given to the JPEG must have come through the load into the TIFF.
    EXPECT_EQ(pil(path).summary(), "30 20 RGB 200 200");
}

// Only the file name's extension counts: a BMP in a folder named
// "x.jpg.d" is a BMP, a JPEG named ".bmp.jpg" a JPEG, and a TIFF saved to
// "out.fpx.tif" a TIFF.
TEST(CSImageBadInput, ExtensionsInFolderNamesDoNotChooseTheFormat) {
    orvltest::TempDir dir;
    std::filesystem::create_directories(dir.file("x.jpg.d"));
    CSImage src;
    make_image(src, CSImage::CLASS_RGB, 12, 7, 100);
    // The BMP's own name, "page", has no extension; the only ".jpg" in its path belongs to the
    // folder. The explicit format ids in the two saves make sure the files are what the later
    // loads expect.
    const std::string bmp = dir.file("x.jpg.d/page"), jpg = dir.file("a.bmp.jpg");
    ASSERT_EQ(src.Save(bmp.c_str(), 1, 1), IsrDefs::OK_STATUS);
    ASSERT_EQ(src.Save(jpg.c_str(), 3, 1), IsrDefs::OK_STATUS);
    EXPECT_EQ(pil(bmp).summary(), "12 7 RGB 100 100");
    EXPECT_EQ(pil(jpg).summary(), "12 7 RGB 100 100");
    CSImage a, b;
    // Format 0 leaves the choice to Load, so a search for ".jpg" through the whole path would pick
    // the wrong reader here.
    ASSERT_EQ(a.Load(bmp.c_str(), 0, 1), IsrDefs::OK_STATUS);
    EXPECT_EQ(a.GetSourceFormat(), 1u);
    ASSERT_EQ(b.Load(jpg.c_str(), 0, 1), IsrDefs::OK_STATUS);
    EXPECT_EQ(b.GetSourceFormat(), 3u);
    // The name holds two known extensions, and the last one must win.
    const std::string tif = dir.file("out.fpx.tif");
    ASSERT_EQ(src.Save(tif.c_str(), 0, 1), IsrDefs::OK_STATUS);
    EXPECT_NE(orvltest::run({"tiffinfo", tif}).out.find("Image Width: 12"), std::string::npos);
}

// Damaged files are derived from good ones, so each differs from a readable file in one known way.
// The table then pairs a name and a format id with the expected status; the same junk file gives
// different codes depending on the id.
TEST(CSImageBadInput, UnreadableFilesGiveTheirCodes) {
    orvltest::TempDir dir;
    CSImage good;
    make_image(good, CSImage::CLASS_RGB, 64, 300, 100);
    const std::string jpg = dir.file("good.jpg");
    ASSERT_EQ(good.Save(jpg.c_str(), 3, 1), IsrDefs::OK_STATUS);
    const std::string bytes = read_bytes(jpg);
    orvltest::write_file(dir.file("cut.jpg"), bytes.substr(0, bytes.size() / 3));
    orvltest::write_file(dir.file("junk.jpg"), std::string(400, 'j'));
    const std::string bmp0 = dir.file("good.bmp");
    ASSERT_EQ(good.Save(bmp0.c_str(), 1, 1), IsrDefs::OK_STATUS);
    // A BMP's two headers take 54 bytes, so 30 bytes end inside the second one.
    orvltest::write_file(dir.file("junk.bmp"), read_bytes(bmp0).substr(0, 30));
    std::string two = read_bytes(bmp0);
    // Only the depth changes, from 24 to 2, so the file is complete but has a depth the reader
    // refuses.
    two[28] = 2; // bits per pixel
    orvltest::write_file(dir.file("two.bmp"), two);
    orvltest::write_file(dir.file("junk.fpx"), std::string(3000, 'f'));
    orvltest::write_file(dir.file("junk.xyz"), std::string(400, 'x'));
    // Here the headers are whole and the pixels are not: a row of 64 RGB pixels takes 192 bytes,
    // so the 1946 bytes after the headers hold ten full rows of 300.
    orvltest::write_file(dir.file("cut.bmp"), read_bytes(bmp0).substr(0, 2000));
    struct Case {
        const char* name;
        uint32_t format;
        IsrDefs::ISTAT want;
    } cases[] = {
        {"missing.jpg", 0, IsrDefs::PARAMETER_ERROR},
        {"missing.tif", 5, IsrDefs::PARAMETER_ERROR},
        {"missing.bmp", 0, IsrDefs::PARAMETER_ERROR},
        {"missing.fpx", 0, IsrDefs::FILE_OPEN_ERROR},
        {"junk.jpg", 0, IsrDefs::FILE_OPEN_ERROR},
        {"junk.xyz", 0, IsrDefs::IMAGE_DATA_ERROR}, // no module knows it
        {"junk.xyz", 5, IsrDefs::FILE_OPEN_ERROR},
        {"junk.xyz", 9, IsrDefs::IMAGE_DATA_ERROR}, // no such format id
        {"junk.bmp", 0, IsrDefs::DATA_READ_ERROR},
        {"two.bmp", 0, IsrDefs::ERROR_STATUS},
        {"cut.bmp", 1, IsrDefs::DATA_READ_ERROR},
        {"junk.fpx", 0, IsrDefs::FILE_OPEN_ERROR},
        {"cut.jpg", 0, IsrDefs::IMAGE_DATA_ERROR}, // the header reads, the lines do not
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new image for each case keeps one failed load from affecting the next.
        CSImage img;
        EXPECT_EQ(img.Load(dir.file(c.name).c_str(), c.format, 1), c.want);
    }
    CSImage img;
    EXPECT_EQ(img.Load(nullptr, 0, 1), IsrDefs::PARAMETER_ERROR);
    EXPECT_EQ(img.Open(dir.file("missing.jpg").c_str(), 3), IsrDefs::PARAMETER_ERROR);
    EXPECT_EQ(img.Open(dir.file("junk.jpg").c_str(), 3), IsrDefs::FILE_OPEN_ERROR);
    EXPECT_EQ(img.Open(dir.file("junk.xyz").c_str(), 0), IsrDefs::IMAGE_DATA_ERROR);
    char buf[16];
    // This also checks that the failed Open calls above left no file behind to read from.
    EXPECT_EQ(img.ReadLinesRaw(buf, 1), IsrDefs::DATA_READ_ERROR) << "nothing open";
}

// A strip that can not be read leaves its lines blank and the load answers
// 18, but reading goes on: the lines of the later strips are all there.
TEST(CSImageBadInput, ALineThatFailsToReadLeavesTheRestOfTheImage) {
    orvltest::TempDir dir;
    const uint32_t w = 40, h = 60;
    const std::string grey = pattern(CSImage::CLASS_GREY, w, h);
    const std::string plain = dir.file("plain.tif"), tif = dir.file("strips.tif");
    ASSERT_TRUE(pil_write(plain, "L", w, h, grey, 100));
    ASSERT_TRUE(orvltest::have_program("tiffcp")) << "scripts/deps.sh installs libtiff-tools";
    // Ten lines to a strip gives six strips for 60 lines. Each is compressed on its own, so damage
    // to one leaves the others readable.
    const auto cp = orvltest::run({"tiffcp", "-c", "zip", "-r", "10", plain, tif});
    ASSERT_EQ(cp.exit_code, 0) << cp.err;
    // Strip 2 (lines 20 to 29) gets garbage in place of its deflate data.
    const auto r =
        orvltest::run({orvltest::kPython, "-c",
                       "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
                       "o = im.tag_v2[273][2]; n = im.tag_v2[279][2]\nim.close()\n"
                       "f = open(sys.argv[1], 'r+b'); f.seek(o); f.write(b'\\xff' * n)\n",
                       tif});
    // The script looks up the third entry of the strip offsets (tag 273) and byte counts (tag 279)
    // and overwrites exactly that many bytes, so the other strips stay where they were.
    ASSERT_EQ(r.exit_code, 0) << r.err;
    CSImage img;
    EXPECT_EQ(img.Load(tif.c_str(), 5, 1), IsrDefs::IMAGE_DATA_ERROR);
    const std::string got = lines_of(img);
    ASSERT_EQ(got.size(), grey.size());
    EXPECT_EQ(got.substr(0, 20 * w), grey.substr(0, 20 * w));
    EXPECT_EQ(got.substr(30 * w), grey.substr(30 * w)) << "the lines after the bad strip";
    // The bad strip is only required to differ from the original; its exact content is not fixed
    // here.
    EXPECT_NE(got.substr(20 * w, 10 * w), grey.substr(20 * w, 10 * w)) << "the bad strip";
}

TEST(CSImageBadInput, SavesThatCanNotBeDone) {
    orvltest::TempDir dir;
    CSImage empty;
    // An image that was never loaded or made has nothing to write, whichever format is asked for.
    EXPECT_EQ(empty.Save(dir.file("e.tif").c_str(), 5, 1), IsrDefs::ERROR_STATUS);
    EXPECT_EQ(empty.Save(dir.file("e.bmp").c_str(), 1, 1), IsrDefs::ERROR_STATUS);
    CSImage bw, pal;
    make_image(bw, CSImage::CLASS_BILEVEL, 16, 16, 100);
    make_image(pal, CSImage::CLASS_PALETTE, 16, 16, 100);
    EXPECT_EQ(bw.Save(nullptr, 5, 1), IsrDefs::PARAMETER_ERROR);
    // JPEG takes neither bilevel nor palette images. The refusal is the same whether the format
    // comes from the id, as here, or from the name, as in the next line.
    EXPECT_EQ(bw.Save(dir.file("bw.jpg").c_str(), 3, 1), IsrDefs::FORMAT_NOT_SUPPORTED);
    EXPECT_EQ(pal.Save(dir.file("p.jpg").c_str(), 0, 1), IsrDefs::FORMAT_NOT_SUPPORTED);
    // An unknown extension with format 0 and an unknown id give the same status.
    EXPECT_EQ(bw.Save(dir.file("x.xyz").c_str(), 0, 1), IsrDefs::CORRUPTED_DOCUMENT_ERROR);
    EXPECT_EQ(bw.Save(dir.file("x.xyz").c_str(), 7, 1), IsrDefs::CORRUPTED_DOCUMENT_ERROR);
    const std::string nowhere = dir.file("no/such/dir/out");
    EXPECT_EQ(bw.Save((nowhere + ".tif").c_str(), 5, 1), IsrDefs::FILE_OPEN_ERROR);
    // The folder is missing for all three formats, but the BMP save reports a write error where
    // TIFF and FlashPix report a failed open.
    EXPECT_EQ(bw.Save((nowhere + ".bmp").c_str(), 1, 1), IsrDefs::DATA_WRITE_ERROR);
    EXPECT_EQ(bw.Save((nowhere + ".fpx").c_str(), 2, 1), IsrDefs::FILE_OPEN_ERROR);
    EXPECT_EQ(bw.SaveBWTiff(nullptr), IsrDefs::PARAMETER_ERROR);
    EXPECT_EQ(bw.SaveBWTiff((nowhere + ".tif").c_str()), IsrDefs::FILE_OPEN_ERROR);
}
