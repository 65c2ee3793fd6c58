// OCR of rendered pages into word lists, the format check before OCR, and
// the reader's states and failures.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "indexfaults/isrerr.h"
#include "osglue/profile.h"
#include "wltest.h"
#include "wordlists/wordlists.h"

namespace {

// Draws known words into image files, has DctImgReader recognise them and compares the outcome
// with what was drawn. render() supplies the images and the expected boxes; the tests then go
// through the format check, ReadPage and Store or GetSearchList, and look the words up again in
// the resulting list. Other cases feed in grey, tiled, misnamed and broken files to pin down when
// an image is converted and which status a failure gives. Each test works in its own temporary
// directory, and external tools (Python with Pillow, tiffcp, tiffinfo) make or inspect the files.
struct Box {
    int left, top, right, bottom;
};

// Renders the lines into path and returns the drawn box of every word.
std::map<std::string, Box> render(const std::string& path, const char* mode,
                                  const std::vector<std::string>& lines) {
    std::vector<std::string> argv{orvltest::kPython,
                                  std::string(ORVL_SOURCE_DIR) + "/tests/support/render_words.py",
                                  path,
                                  "TIFF",
                                  mode,
                                  "1"};
    // The text lines go last, one argument each, so a line may contain blanks without being split.
    argv.insert(argv.end(), lines.begin(), lines.end());
    const auto r = orvltest::run(argv);
    // EXPECT and not ASSERT, because ASSERT can only return from a void function. After a failed
    // run the map may be empty, so callers that need the boxes check its size.
    EXPECT_EQ(0, r.exit_code) << r.err;
    std::map<std::string, Box> boxes;
    std::istringstream in(r.out);
    std::string w;
    Box b;
    // The script prints a word and four numbers per box. A word drawn twice would keep only its
    // last box, so the lines passed in should not repeat one.
    while (in >> w >> b.left >> b.top >> b.right >> b.bottom)
        boxes[w] = b;
    return boxes;
}

TEST(ImgReader, RenderedPageBecomesAWordList) {
    orvltest::ScopedInstance inst;
    orvltest::TempDir dir;
    const auto boxes =
        render(dir.file("page.tif"), "1", {"Invoice Number 4711", "Delivery Address"});
    // Five different words: Invoice, Number, 4711, Delivery, Address. The same number is expected
    // from the reader below.
    ASSERT_EQ(5u, boxes.size());
    // Starts at -1 so that the 0 checked below must have been set by the call.
    int converted = -1;
    ASSERT_EQ(IsrDefs::OK_STATUS,
              DctImgReader::InsureOCRFormat(dir.file("conv.tif").c_str(),
                                            dir.file("page.tif").c_str(), &converted));
    EXPECT_EQ(0, converted);
    DctImgReader reader(dir.file("page.tif").c_str());
    ASSERT_EQ(0, reader.State());
    EXPECT_EQ(IsrDefs::CALL_ERROR, reader.Store(dir.file("x.dct").c_str())); // no page yet
    // No path is given, so the page comes from the file named in the constructor. The 0 is the
    // page's place in the reading order, the 7 the page number stored with each word.
    ASSERT_EQ(IsrDefs::OK_STATUS, reader.ReadPage(0, nullptr, 7));
    EXPECT_EQ(IsrDefs::OK_STATUS, reader.DetachCurrentFile());
    EXPECT_EQ(5u, reader.NumOfWords());
    ASSERT_EQ(IsrDefs::OK_STATUS, reader.Store(dir.file("img.dct").c_str()));
    EXPECT_EQ(4, reader.State());
    // After Store the reader takes no more pages, even from a file it has read before.
    EXPECT_EQ(IsrDefs::CALL_ERROR, reader.ReadPage(0, dir.file("page.tif").c_str(), 0));

    DctDbsList list(dir.file("img.dct").c_str(), 1);
    ASSERT_EQ(IsrDefs::OK_STATUS, list.GetStatus());
    for (const auto& [word, box] : boxes) {
        // Fresh for each word, as Find appends: with a shared vector infos[0] would stay the first
        // word's match.
        std::vector<DctFindInfo> infos;
        int32_t n = 0;
        // The drawn word still has its capitals; Find lower-cases it, so "Invoice" matches the
        // stored "invoice".
        ASSERT_EQ(0, list.Find(&n, &infos, 10, word.c_str(), 0));
        ASSERT_EQ(1, n) << word;
        uint16_t l, t, r, b;
        long page = -1;
        char text[64];
        ASSERT_EQ(0, list.GetDispWord(infos[0].index, 0, &l, &t, &r, &b, &page, text, 64));
        EXPECT_EQ(word, std::string(text)); // capitals restored
        // The page number passed to ReadPage, not the index 0 of the page.
        EXPECT_EQ(7, page);
        // Recognised edges need not match the drawn ones exactly, so each side may differ by up to
        // 6.
        EXPECT_NEAR(box.left, l, 6) << word;
        EXPECT_NEAR(box.top, t, 6) << word;
        EXPECT_NEAR(box.right, r, 6) << word;
        EXPECT_NEAR(box.bottom, b, 6) << word;
    }
    // The independent reader sees the same words.
    const std::string dump = wltest::dump(dir.file("img.dct"));
    // Position 0 means the dump begins with "5 ", in agreement with the five words.
    EXPECT_EQ(0u, dump.find("5 "));
    // Lower case here, because the file keeps the capitals in the mask and not in the text.
    EXPECT_NE(std::string::npos, dump.find("\ninvoice 1 "));
}

TEST(ImgReader, GreyImageIsConvertedToBilevelTiff) {
    orvltest::ScopedInstance inst;
    orvltest::TempDir dir;
    render(dir.file("grey.png"), "L", {"Hello"});
    // The JPEG is made from the rendered PNG, so the source is both grey and not a TIFF.
    ASSERT_EQ(0, orvltest::run({orvltest::kPython, "-c",
                                "import sys; from PIL import Image; "
                                "Image.open(sys.argv[1]).save(sys.argv[2], quality=90)",
                                dir.file("grey.png"), dir.file("grey.jpg")})
                     .exit_code);
    int converted = -1;
    ASSERT_EQ(IsrDefs::OK_STATUS,
              DctImgReader::InsureOCRFormat(dir.file("conv.tif").c_str(),
                                            dir.file("grey.jpg").c_str(), &converted));
    EXPECT_EQ(1, converted);
    ASSERT_TRUE(orvltest::have_program("tiffinfo"));
    const auto info = orvltest::run({"tiffinfo", dir.file("conv.tif")});
    EXPECT_NE(std::string::npos, info.out.find("Bits/Sample: 1")) << info.out;
    // The null target is a parameter error, whereas for the missing source below any failure
    // status will do.
    EXPECT_EQ(IsrDefs::PARAMETER_ERROR, DctImgReader::InsureOCRFormat(nullptr, "x", &converted));
    EXPECT_NE(IsrDefs::OK_STATUS,
              DctImgReader::InsureOCRFormat(dir.file("c2.tif").c_str(),
                                            dir.file("none.jpg").c_str(), &converted));
}

// Bilevel 1-bit TIFF pages are judged from their directory and left alone
// (nothing written); a tiled one (which the kit reads as colour), a grey
// one and a 1-bit BMP (read as a palette image) are converted; a file
// named .tif that is none fails as before.
TEST(ImgReader, FormatCheckFollowsTheTiffDirectory) {
    orvltest::ScopedInstance inst;
    orvltest::TempDir dir;
    render(dir.file("page.png"), "L", {"Hello"});
    ASSERT_TRUE(orvltest::have_program("tiffcp"));
    ASSERT_TRUE(orvltest::have_program("tiffinfo"));
    // The threshold sends 127 to 0 and 128 to 255, so convert('1') finds pure black and white and
    // has nothing to dither. png.tif and export.001 get an explicit format because their names
    // would suggest another one or none.
    const char* make = "import sys; from PIL import Image\n"
                       "src, out = sys.argv[1], sys.argv[2]\n"
                       "im = Image.open(src)\n"
                       "bw = im.point(lambda v: 255 if v >= 128 else 0).convert('1')\n"
                       "bw.save(out + '/g4.tif', compression='group4', dpi=(300, 300))\n"
                       "bw.save(out + '/raw.tif', dpi=(300, 300))\n"
                       "bw.save(out + '/lzw.TIFF', compression='tiff_lzw', dpi=(300, 300))\n"
                       "bw.save(out + '/bw.bmp')\n"
                       "im.save(out + '/grey.tif', dpi=(300, 300))\n"
                       "im.save(out + '/png.tif', format='PNG')\n"
                       "bw.save(out + '/export.001', format='TIFF', compression='group4',"
                       " dpi=(300, 300))\n";
    ASSERT_EQ(
        0,
        orvltest::run({orvltest::kPython, "-c", make, dir.file("page.png"), dir.path()}).exit_code);
    // Rewrites the bilevel G4 page in tiles of 256 by 256, so the layout and not the pixel depth
    // decides this case.
    ASSERT_EQ(0, orvltest::run({"tiffcp", "-t", "-w", "256", "-l", "256", dir.file("g4.tif"),
                                dir.file("tiled.tif")})
                     .exit_code);
    struct Case {
        const char* file;
        IsrDefs::ISTAT status;
        int converted;
    } cases[] = {
        {"g4.tif", IsrDefs::OK_STATUS, 0},
        {"raw.tif", IsrDefs::OK_STATUS, 0},
        {"lzw.TIFF", IsrDefs::OK_STATUS, 0},
        {"tiled.tif", IsrDefs::OK_STATUS, 1},
        {"grey.tif", IsrDefs::OK_STATUS, 1},
        {"bw.bmp", IsrDefs::OK_STATUS, 1},
        // Judged by content, not by name: a bilevel TIFF under another name
        // goes to the engine as it is.
        {"export.001", IsrDefs::OK_STATUS, 0},
    };
    for (const Case& c : cases) {
        // Adds the file name to each failure message, since the cases share the same checks.
        SCOPED_TRACE(c.file);
        const std::string target = dir.file("conv.tif");
        // A target left by the previous case would break the check that nothing is written: bw.bmp
        // is converted just before export.001, which must leave no file.
        std::remove(target.c_str());
        int converted = -1;
        ASSERT_EQ(c.status, DctImgReader::InsureOCRFormat(target.c_str(), dir.file(c.file).c_str(),
                                                          &converted));
        EXPECT_EQ(c.converted, converted);
        const auto info = orvltest::run({"tiffinfo", target});
        if (c.converted) {
            EXPECT_NE(std::string::npos, info.out.find("Bits/Sample: 1")) << info.out;
        } else {
            EXPECT_FALSE(std::ifstream(target).good()) << "nothing is written";
        }
    }
    // Files that are no TIFF page fail, whatever their name says.
    ASSERT_EQ(0, orvltest::run({orvltest::kPython, "-c",
                                "open(__import__('sys').argv[1], 'w').write('II*\\0 no tiff')",
                                dir.file("fake.tif")})
                     .exit_code);
    for (const char* bad : {"png.tif", "fake.tif"}) {
        int converted = -1;
        EXPECT_NE(IsrDefs::OK_STATUS,
                  DctImgReader::InsureOCRFormat(dir.file("conv.tif").c_str(), dir.file(bad).c_str(),
                                                &converted))
            << bad;
        // A failure also sets the flag: it was -1 before the call and must be 0 after it.
        EXPECT_EQ(0, converted);
    }
}

TEST(ImgReader, PageOrderAndUnreadableFiles) {
    orvltest::ScopedInstance inst;
    orvltest::TempDir dir;
    const std::string log = dir.file("edms.log");
    // Logging is switched on before the reader exists, so the failed page below is sure to fall
    // within the logged part.
    ASSERT_EQ(0, WrtProfileInt("EDMS", "Edms Logging Mode", 1));
    ASSERT_EQ(0, WrtProfileString("EDMS", "Edms Logging Path", log.c_str()));
    render(dir.file("p.tif"), "1", {"Word"});
    orvltest::write_file(dir.file("junk.tif"), "not an image at all");
    DctImgReader reader(dir.file("p.tif").c_str());
    ASSERT_EQ(0, reader.State());
    EXPECT_EQ(IsrDefs::PARAMETER_ERROR, reader.ReadPage(1, nullptr, -1)); // page 0 comes first
    // The file exists but holds plain text, so the page fails when it is started and not for a bad
    // argument.
    EXPECT_EQ(IsrDefs::INTERNAL_ERROR, reader.ReadPage(0, dir.file("junk.tif").c_str(), -1));
    EXPECT_EQ(0, reader.State()); // a page that does not start leaves the state
    // Page 0 is still the one expected, because neither failed call above counted as a page.
    ASSERT_EQ(IsrDefs::OK_STATUS, reader.ReadPage(0, dir.file("p.tif").c_str(), 300));
    const DctSearchList* list = nullptr;
    ASSERT_EQ(IsrDefs::OK_STATUS, reader.GetSearchList(&list));
    ASSERT_NE(nullptr, list);
    int32_t n = 0;
    std::vector<DctFindInfo> infos;
    ASSERT_EQ(0, list->Find(&n, &infos, 4, "word", 0));
    ASSERT_EQ(1, n);
    long page = -1;
    uint16_t v;
    // One variable takes all four edges, as only the page matters here; the null buffer of length
    // 0 asks for no text.
    ASSERT_EQ(0, list->GetDispWord(infos[0].index, 0, &v, &v, &v, &v, &page, nullptr, 0));
    // 300 - 256 = 44, stored as 2 in the high four bits and 12 in the low four: 2 * 16 + 12 = 44.
    EXPECT_EQ(44, page); // 300 keeps its low 8 bits
    // Handing out the list ends the reader's own use of it, so Store is refused although a page
    // was read.
    EXPECT_EQ(IsrDefs::CALL_ERROR, reader.Store(dir.file("x.dct").c_str())); // list handed out
    const std::string text = orvltest::read_file(log);
    // The entry must name the step, the page and the image, so that a failed page can be traced to
    // its file.
    EXPECT_NE(std::string::npos, text.find("OCR fail: ReadPage -> StartPage() of page 0 of image " +
                                           dir.file("junk.tif")))
        << text;
    EXPECT_NE(std::string::npos, text.find("M=[dctimgrd.cpp]"));
}

} // namespace
