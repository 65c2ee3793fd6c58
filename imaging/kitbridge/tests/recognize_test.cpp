// Recognize and the HTML save on pages rendered with known text (DejaVu
// Sans at 300 dpi), tolerant of OCR noise: most of the words are found.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "kbtest.h"
#include "osglue/profile.h"
#include "testsupport.h"

using namespace kbtest;

namespace {

// Renders pages with known words, runs them through Recognize or the HTML save, and looks for the
// words in what comes out. OCR may misread a word, so three of a page's four are enough, and case
// is ignored. The tests that recognise text hold a ScopedInstance and keep their files in a
// TempDir. The last test needs neither: it checks the bytes of the packed bitmap, whose bit depth
// the HTML test also looks at after saving.
std::string lower(std::string s) {
    // The cast is needed because tolower is undefined for negative values other than EOF, and a
    // plain char above 0x7F can be negative.
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// How many of the words occur in the text (case ignored).
int found(const std::string& text, const std::vector<std::string>& words) {
    // The text is lowered once, each word as it is looked up. A word counts once however often it
    // occurs, and a match inside a longer word counts too.
    const std::string t = lower(text);
    return int(std::count_if(words.begin(), words.end(), [&](const std::string& w) {
        return t.find(lower(w)) != std::string::npos;
    }));
}

// The two lists share no word, so a word of one found in the other page's text shows that pages
// were mixed up.
const std::vector<std::string> kPage1 = {"Quarterly", "invoice", "settled", "promptly"};
const std::vector<std::string> kPage2 = {"Meeting", "agenda", "tomorrow", "morning"};

} // namespace

TEST(Recognize, EveryPageOfAMultiPageTiffIntoTheTextFile) {
    orvltest::ScopedInstance inst;
    orvltest::TempDir dir;
    const std::string p1 = dir.file("p1.tif"), p2 = dir.file("p2.tif");
    ASSERT_TRUE(render_text(p1, {"Quarterly invoice", "settled promptly"}));
    ASSERT_TRUE(render_text(p2, {"Meeting agenda", "tomorrow morning"}));
    const std::string tif = dir.file("pages.tif");
    // PIL joins the two rendered pages into one LZW file and states 300 dpi again, the resolution
    // they were rendered at.
    const auto r =
        orvltest::run({orvltest::kPython, "-c",
                       "import sys\nfrom PIL import Image\n"
                       "a, b = Image.open(sys.argv[1]), Image.open(sys.argv[2])\n"
                       "a.save(sys.argv[3], save_all=True, append_images=[b], dpi=(300, 300), "
                       "compression='tiff_lzw')\n",
                       p1, p2, tif});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string txt = dir.file("pages.txt");
    ASSERT_EQ(Recognize(tif.c_str(), txt.c_str()), IsrDefs::OK_STATUS);
    const std::string text = read_bytes(txt);
    // The first form feed splits the text: page 1 lies before it, page 2 after.
    const size_t ff = text.find('\f');
    ASSERT_NE(ff, std::string::npos) << "pages are separated by a form feed: " << text;
    EXPECT_GE(found(text.substr(0, ff), kPage1), 3) << text;
    EXPECT_GE(found(text.substr(ff), kPage2), 3) << text;
    // None of the second page's words may come before the form feed; this catches pages written in
    // the wrong order or a separator in the wrong place.
    EXPECT_EQ(found(text.substr(0, ff), kPage2), 0) << text;
}

// An unreadable image gives 13 and no text file; a text file that can not
// be made gives 6.
TEST(Recognize, Failures) {
    orvltest::ScopedInstance inst;
    orvltest::TempDir dir;
    const std::string txt = dir.file("out.txt");
    EXPECT_EQ(Recognize(dir.file("missing.tif").c_str(), txt.c_str()), IsrDefs::DATA_READ_ERROR);
    EXPECT_FALSE(exists(txt));
    const std::string junk = dir.file("junk.tif");
    // The length is given because the text holds a zero byte, at which a plain C string would end
    // after "II*". The 23 bytes are 22 characters and the literal's closing zero. The first four
    // are a valid little-endian TIFF signature, so the reader has to fail on what follows.
    orvltest::write_file(junk, std::string("II*\0 not really a tiff", 23));
    EXPECT_EQ(Recognize(junk.c_str(), txt.c_str()), IsrDefs::DATA_READ_ERROR);
    EXPECT_FALSE(exists(txt));
    const std::string page = dir.file("p.tif");
    // The page itself is good here, so the failure below can come from the output path alone.
    ASSERT_TRUE(render_text(page, {"Hello"}));
    EXPECT_EQ(Recognize(page.c_str(), dir.file("no/such/out.txt").c_str()),
              IsrDefs::INTERNAL_ERROR);
    EXPECT_EQ(Recognize(nullptr, txt.c_str()), IsrDefs::PARAMETER_ERROR);
    EXPECT_EQ(Recognize(page.c_str(), nullptr), IsrDefs::PARAMETER_ERROR);
}

// An unreadable "OCR Language" leaves the language at 1 (English).
TEST(Recognize, UnreadableLanguageSettingMeansEnglish) {
    orvltest::ScopedInstance inst;
    orvltest::TempDir dir;
    // The setting is stored before Recognize runs, and "zz" is not a number.
    ASSERT_EQ(WrtProfileString("Common", "OCR Language", "zz"), 0);
    const std::string page = dir.file("p.tif"), txt = dir.file("p.txt");
    ASSERT_TRUE(render_text(page, {"Quarterly invoice", "settled promptly"}));
    ASSERT_EQ(Recognize(page.c_str(), txt.c_str()), IsrDefs::OK_STATUS);
    // The status alone would not show that recognition still works with the fallback; the English
    // words do.
    EXPECT_GE(found(read_bytes(txt), kPage1), 3);
}

// The HTML save: a well-formed XHTML document (parsed by Python's XML
// parser) whose words are the page's, from bilevel, grey and colour images.
TEST(HtmlSave, WellFormedDocumentWithTheWords) {
    orvltest::ScopedInstance inst;
    orvltest::TempDir dir;
    const std::string page = dir.file("page.tif");
    ASSERT_TRUE(render_text(page, {"Quarterly invoice", "settled promptly"}));
    CSKitInterface kit;
    for (uint32_t cls : {CSImage::CLASS_GREY, CSImage::CLASS_BILEVEL, CSImage::CLASS_RGB}) {
        SCOPED_TRACE(cls);
        CSImage img;
        // Each round loads the page afresh, because Dither and Convert change the image in place
        // and would otherwise build on the round before.
        ASSERT_EQ(img.Load(page.c_str(), 0, 1), IsrDefs::OK_STATUS);
        // Bilevel is reached by dithering; the other classes are converted, unless the loaded page
        // already has the class.
        if (cls == CSImage::CLASS_BILEVEL) {
            ASSERT_EQ(kit.Dither(&img, 1), IsrDefs::OK_STATUS);
        } else if (cls != img.GetClass()) {
            ASSERT_EQ(kit.Convert(&img, cls), IsrDefs::OK_STATUS);
        }
        // The save gets format 0, so the extension has to select HTML, here in upper case.
        const std::string html = dir.file("page" + std::to_string(cls) + ".HTM");
        ASSERT_EQ(img.Save(html.c_str(), 0, 1), IsrDefs::OK_STATUS);
        // The script fails on a document that is not well-formed, so the exit code checks that. It
        // prints the number of XHTML div elements and then the text of the elements with class
        // ocrx_word.
        const auto r = orvltest::run({orvltest::kPython, "-c",
                                      "import sys, xml.etree.ElementTree as ET\n"
                                      "root = ET.parse(sys.argv[1]).getroot()\n"
                                      "ns = {'h': 'http://www.w3.org/1999/xhtml'}\n"
                                      "words = [''.join(e.itertext()) for e in root.iter() "
                                      "if e.get('class') == 'ocrx_word']\n"
                                      "print(len(root.findall('.//h:div', ns)), ' '.join(words))\n",
                                      html});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_GE(found(r.out, kPage1), 3) << r.out;
        const std::vector<uint8_t>* bmp = img.GetPackedBitmap();
        ASSERT_NE(bmp, nullptr);
        // Byte 14 of a BITMAPINFOHEADER is the low byte of the bit count: 1 for bilevel, 24 for
        // colour and 8 for grey.
        EXPECT_EQ(int((*bmp)[14]), cls == CSImage::CLASS_BILEVEL ? 1
                                   : cls == CSImage::CLASS_RGB   ? 24
                                                                 : 8);
    }
    // Format 6 names the HTML save whatever the extension.
    CSImage img;
    ASSERT_EQ(img.Load(page.c_str(), 0, 1), IsrDefs::OK_STATUS);
    const std::string other = dir.file("text.out");
    ASSERT_EQ(img.Save(other.c_str(), 6, 1), IsrDefs::OK_STATUS);
    EXPECT_NE(read_bytes(other).find("ocr_page"), std::string::npos);
    // An output that cannot be created is reported as INTERNAL_ERROR, the same status Recognize
    // gives for one.
    EXPECT_EQ(img.Save(dir.file("no/such/x.htm").c_str(), 6, 1), IsrDefs::INTERNAL_ERROR);
}

// The packed bitmap: header, palette and bottom-up padded rows.
TEST(HtmlSave, PackedBitmapLayout) {
    CSImage img;
    make_image(img, CSImage::CLASS_BILEVEL, 10, 3, 200);
    const std::vector<uint8_t>* bmp = img.GetPackedBitmap();
    ASSERT_NE(bmp, nullptr);
    // 40 header bytes, 8 for two palette entries, and three rows. 10 pixels need 2 bytes, padded
    // to 4, so the rows take 12 and the whole is 60.
    ASSERT_EQ(bmp->size(), 40u + 8 + 3 * 4);
    // Puts four bytes together low byte first, so the check does not depend on the machine's byte
    // order or on alignment.
    const auto u32 = [&](size_t o) {
        return uint32_t((*bmp)[o]) | uint32_t((*bmp)[o + 1]) << 8 | uint32_t((*bmp)[o + 2]) << 16 |
               uint32_t((*bmp)[o + 3]) << 24;
    };
    // Offsets 0, 4 and 8 hold the header size, the width and the height. A positive height marks
    // the rows as bottom-up.
    EXPECT_EQ(u32(0), 40u);
    EXPECT_EQ(u32(4), 10u);
    EXPECT_EQ(u32(8), 3u);
    // The header counts pixels per metre: 200 / 0.0254 = 7874.02, stored as 7874.
    EXPECT_EQ(u32(24), 7874u);       // 200 dpi
    EXPECT_EQ(u32(40), 0u);          // black
    EXPECT_EQ(u32(44), 0x00FFFFFFu); // white
    uint8_t top[2];
    ASSERT_EQ(img.GetLineData(0, 1, top, 0, CSImage::LINE_PACKED), IsrDefs::OK_STATUS);
    EXPECT_EQ((*bmp)[48 + 2 * 4], top[0]) << "the top line is the last row";
    EXPECT_EQ((*bmp)[48 + 2 * 4 + 1], top[1]);
    // A second call returns the same pointer, so the bitmap is not built anew in another vector.
    EXPECT_EQ(img.GetPackedBitmap(), bmp) << "cached";
    std::vector<uint8_t> copy;
    ASSERT_EQ(img.CopyPackedBitmap(&copy), IsrDefs::OK_STATUS);
    EXPECT_EQ(copy, *bmp);
    CSImage empty;
    // An image with nothing in it has no bitmap, and null says so.
    EXPECT_EQ(empty.GetPackedBitmap(), nullptr);
}
