// OCR of pages rendered with known text: the words, where they stand, the
// text and the hOCR; the language setting.
#include <gtest/gtest.h>
#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>

#include <cctype>
#include <map>
#include <sstream>

#include "imagekit/imagekit.h"
#include "ocr/ocr.h"
#include "testsupport.h"

using namespace orvl;

namespace {

// Checks recognition against pages whose words and positions are known in advance. render has a
// Python script draw the lines and reads back the box of each word, and found_in_place compares
// those boxes with the recognised ones. The OcrPages tests share one English engine, while
// tesseract_words calls Tesseract directly to give a second reference for bilevel pages. The tests
// at the end cover the language setting and refused arguments without the shared engine.
struct Drawn {
    std::string word;
    int left, top, right, bottom;
};

// Renders the lines with PIL; the boxes the words were drawn in.
std::vector<Drawn> render(const std::string& file, const std::string& format,
                          const std::string& mode, int pages,
                          const std::vector<std::string>& lines) {
    std::vector<std::string> argv{orvltest::kPython,
                                  std::string(ORVL_SOURCE_DIR) + "/tests/support/render_words.py",
                                  file,
                                  format,
                                  mode,
                                  std::to_string(pages)};
    // The script takes the text lines as its trailing arguments, one argument per line of text.
    argv.insert(argv.end(), lines.begin(), lines.end());
    const auto r = orvltest::run(argv);
    // EXPECT is used because ASSERT needs a function returning void. After a failed run the
    // function goes on and returns whatever boxes were printed.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<Drawn> out;
    std::istringstream in(r.out);
    Drawn d;
    // Reads five fields per word and stops at the end of the output or at the first record that
    // does not fit.
    while (in >> d.word >> d.left >> d.top >> d.right >> d.bottom)
        out.push_back(d);
    return out;
}

// Keeps letters and digits only, in lower case, so punctuation, spaces and line breaks do not
// count in comparisons: "Dog," becomes "dog". The casts are needed because the character functions
// are undefined for negative values, which UTF-8 bytes can be where char is signed.
std::string plain(const std::string& s) {
    std::string out;
    for (char c : s)
        if (std::isalnum(static_cast<unsigned char>(c)))
            out += char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// These lines hold 5 + 4 + 5 = 14 words, the number the grey page test expects from render.
const std::vector<std::string> kLines = {"The quick brown fox jumps", "over the lazy dog",
                                         "Invoice 4711 paid in full"};

// Counts the drawn words that were recognised close to where they were
// drawn (centres within 30 pixels).
size_t found_in_place(const std::vector<Drawn>& drawn, const ocr::PageText& page) {
    size_t found = 0;
    for (const Drawn& d : drawn) {
        for (const ocr::Word& w : page.words) {
            // "The" and "the" in the test lines compare equal here, so only the distance check
            // below tells them apart.
            if (plain(w.text) != plain(d.word))
                continue;
            // Compares box centres: a word drawn from 100 to 160 has its centre at 130, and
            // recognised centres from 100 to 160 pass.
            const int dx = (w.left + w.right) / 2 - (d.left + d.right) / 2;
            const int dy = (w.top + w.bottom) / 2 - (d.top + d.bottom) / 2;
            if (std::abs(dx) <= 30 && std::abs(dy) <= 30) {
                ++found;
                // Stops at the first match, so a drawn word counts once at most.
                break;
            }
        }
    }
    return found;
}

} // namespace

// The engine is static so that the language data is loaded once for the suite, not once per test.
// Each recognition must therefore leave it ready for the next one, and the tests may not use it
// from several threads.
class OcrPages : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(ocr::Engine::open("eng", &engine_), ocr::kOk); }
    static void TearDownTestSuite() { engine_.reset(); }
    static std::unique_ptr<ocr::Engine> engine_;
};
std::unique_ptr<ocr::Engine> OcrPages::engine_;

TEST_F(OcrPages, WordsOfAGreyPageAreFoundWhereTheyWereDrawn) {
    orvltest::TempDir dir;
    const std::string f = dir.file("page.tif");
    const auto drawn = render(f, "TIFF", "L", 1, kLines);
    ASSERT_EQ(drawn.size(), 14u);
    imagekit::Image img;
    ASSERT_EQ(imagekit::load(f, imagekit::Format::Detect, &img), imagekit::kOk);
    ocr::PageText page;
    ASSERT_EQ(engine_->recognize(img, &page), ocr::kOk);
    EXPECT_EQ(page.width, img.width());
    // Two of the 14 words may be misread or displaced before the test fails.
    EXPECT_GE(found_in_place(drawn, page), 12u);
    for (const ocr::Word& w : page.words) {
        EXPECT_LT(w.left, w.right);
        EXPECT_LT(w.top, w.bottom);
        EXPECT_GE(w.confidence, 0.0f);
        EXPECT_LE(w.confidence, 100.0f);
    }
    // Three lines, in order.
    ASSERT_FALSE(page.words.empty());
    // Line numbers start at 0, so the last word of three lines carries 2.
    EXPECT_EQ(page.words.front().line, 0u);
    EXPECT_EQ(page.words.back().line, 2u);
    // The search text runs across three words, which works because plain drops the spaces between
    // them.
    EXPECT_NE(plain(page.text).find("quickbrownfox"), std::string::npos) << page.text;
    EXPECT_NE(page.text.find('\n'), std::string::npos);
    EXPECT_NE(page.hocr.find("class='ocr_page'"), std::string::npos) << page.hocr;
    EXPECT_NE(page.hocr.find("ocrx_word"), std::string::npos);
    EXPECT_NE(page.hocr.find(">lazy<"), std::string::npos);
}

TEST_F(OcrPages, BilevelPaletteAndColourPagesFromFiles) {
    orvltest::TempDir dir;
    // The modes are PIL's: 1 is bilevel, P is palette and RGB is colour.
    struct Case {
        const char* file;
        const char* format;
        const char* mode;
    } cases[] = {{"g4.tif", "TIFF", "1"}, {"p.bmp", "BMP", "P"}, {"c.jpg", "JPEG", "RGB"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string f = dir.file(c.file);
        const auto drawn = render(f, c.format, c.mode, 1, {"over the lazy dog"});
        ocr::PageText page;
        ASSERT_EQ(engine_->recognize_file(f, 0, &page), ocr::kOk);
        // Three of the four drawn words are enough.
        EXPECT_GE(found_in_place(drawn, page), 3u);
    }
}

namespace {

// Tesseract's own API over the file as Leptonica reads it (a bilevel TIFF
// becomes a 1-bit image): the words and boxes our engine must give.
std::vector<ocr::Word> tesseract_words(const std::string& file) {
    // An engine that does not start or a file that cannot be read gives an empty list, which the
    // caller's size check turns into a failure.
    std::vector<ocr::Word> out;
    tesseract::TessBaseAPI api;
    api.SetVariable("debug_file", "/dev/null");
    if (api.Init(nullptr, "eng", tesseract::OEM_DEFAULT) != 0)
        return out;
    PIX* pix = pixRead(file.c_str());
    if (!pix)
        return out;
    api.SetImage(pix);
    // Set after SetImage, as Tesseract requires. recognize takes this value from the page instead
    // and uses 300 when the page has less than 70 dpi.
    api.SetSourceResolution(300);
    if (api.Recognize(nullptr) == 0) {
        std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
        if (it) {
            do {
                // Skips empty positions, and below empty texts, just as recognize does; otherwise
                // the two lists could not be compared index by index.
                if (it->Empty(tesseract::RIL_WORD))
                    continue;
                std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_WORD));
                ocr::Word w;
                w.text = text ? text.get() : "";
                it->BoundingBox(tesseract::RIL_WORD, &w.left, &w.top, &w.right, &w.bottom);
                if (!w.text.empty())
                    out.push_back(w);
            } while (it->Next(tesseract::RIL_WORD));
        }
    }
    api.Clear();
    api.End();
    // SetImage does not take ownership of the image, so it is freed here.
    pixDestroy(&pix);
    return out;
}

} // namespace

// A bilevel page (2000 pixels wide: not whole 32-bit words) reaches the
// engine as the same 1-bit image Tesseract's API gets from the file, so the
// words and boxes are identical; asking for words only leaves out the text
// and the hOCR and changes no word.
TEST_F(OcrPages, BilevelPageGivesTesseractsOwnWords) {
    orvltest::TempDir dir;
    const std::string f = dir.file("g4.tif");
    // The drawn boxes are not needed, as Tesseract's own result is the reference here.
    render(f, "TIFF", "1", 1, kLines);
    const std::vector<ocr::Word> anchor = tesseract_words(f);
    // Without this check an empty reference would match an empty result, and the comparison would
    // prove nothing.
    ASSERT_GE(anchor.size(), 12u);
    ocr::PageText all, words;
    ASSERT_EQ(engine_->recognize_file(f, 0, &all), ocr::kOk);
    ASSERT_EQ(engine_->recognize_file(f, 0, &words, ocr::kWordsOnly), ocr::kOk);
    // Both runs must match the reference, which shows that the output bits do not influence the
    // words.
    for (const ocr::PageText* page : {&all, &words}) {
        ASSERT_EQ(page->words.size(), anchor.size());
        for (size_t i = 0; i < anchor.size(); ++i) {
            const ocr::Word& a = anchor[i];
            const ocr::Word& w = page->words[i];
            EXPECT_EQ(w.text, a.text) << i;
            // Comparing the boxes as vectors makes a failure print all four coordinates of both
            // sides.
            EXPECT_EQ(std::vector<int>({w.left, w.top, w.right, w.bottom}),
                      std::vector<int>({a.left, a.top, a.right, a.bottom}))
                << w.text;
        }
    }
    EXPECT_NE(plain(all.text).find("lazydog"), std::string::npos) << all.text;
    EXPECT_NE(all.hocr.find("ocrx_word"), std::string::npos);
    EXPECT_TRUE(words.text.empty());
    EXPECT_TRUE(words.hocr.empty());

    // Asks for one bit alone: the text must equal that of the full run, and the hOCR must stay
    // empty.
    ocr::PageText text_only;
    ASSERT_EQ(engine_->recognize_file(f, 0, &text_only, ocr::kText), ocr::kOk);
    EXPECT_EQ(text_only.text, all.text);
    EXPECT_TRUE(text_only.hocr.empty());
}

TEST_F(OcrPages, PagesOfAMultiPageFileAndTheHtmlDocument) {
    orvltest::TempDir dir;
    const std::string f = dir.file("pages.tif");
    const auto drawn = render(f, "TIFF", "L", 2, {"Invoice 4711 paid"});
    ocr::PageText first, second;
    ASSERT_EQ(engine_->recognize_file(f, 0, &first), ocr::kOk);
    ASSERT_EQ(engine_->recognize_file(f, 1, &second), ocr::kOk);
    EXPECT_GE(found_in_place(drawn, first), 2u);
    EXPECT_TRUE(second.words.empty()); // the second page is blank
    // Page 1 of the file, counted from 0, is passed on as page_number 2 and so appears as page_2
    // in the hOCR.
    EXPECT_NE(second.hocr.find("page_2"), std::string::npos) << second.hocr;
    // The file has pages 0 and 1, so index 2 lies past the end and gets the same answer as a
    // missing file. Both failing calls receive first, whose hOCR is used below, so they must leave
    // it unchanged.
    EXPECT_EQ(engine_->recognize_file(f, 2, &first), ocr::kErrBadImage);
    EXPECT_EQ(engine_->recognize_file(dir.file("missing.tif"), 0, &first), ocr::kErrBadImage);

    // The title contains characters that are special in markup; unescaped, they would make the
    // parser below reject the document.
    const std::string doc = ocr::hocr_document({first.hocr, second.hocr}, "Scan <1> & co");
    const std::string html = dir.file("doc.html");
    orvltest::write_file(html, doc);
    // An outside XML parser reads the document and finds both pages.
    const char* script = R"(
import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
ns = {'h': 'http://www.w3.org/1999/xhtml'}
print(root.find('h:head/h:title', ns).text)
print(len(root.findall('.//h:div[@class="ocr_page"]', ns)))
print(' '.join(w.text or '' for w in root.iter('{http://www.w3.org/1999/xhtml}span')
               if w.get('class') == 'ocrx_word'))
)";
    const auto r = orvltest::run({orvltest::kPython, "-c", script, html});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The script prints the title first, then the number of page elements, then the words. The
    // title must come back exactly as given once the parser has undone the escaping.
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "Scan <1> & co");
    EXPECT_NE(r.out.find("\n2\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("4711"), std::string::npos) << r.out;
}

TEST(Ocr, LanguageSettingValues) {
    // Covers no bits (0), single bits, combinations, a bit without a language (0x800) and all bits
    // set, where the bits beyond the eleven languages add nothing.
    const std::pair<uint32_t, const char*> table[] = {
        {0, "eng"},     {1, "eng"},     {2, "deu"},
        {3, "eng+deu"}, {6, "deu+fra"}, {0x10, "spa"},
        {0x400, "fin"}, {0x800, "eng"}, {0xFFFFFFFF, "eng+deu+fra+ita+spa+nld+por+swe+dan+nor+fin"},
    };
    for (auto [value, lang] : table)
        EXPECT_EQ(ocr::tesseract_language(value), lang) << value;
    const auto have = ocr::installed_languages();
    EXPECT_NE(std::find(have.begin(), have.end(), "eng"), have.end());
    // Languages without data are left out; English is the fallback.
    EXPECT_EQ(ocr::resolve_language(1), "eng");
    // Which data is installed depends on the machine, so the fallback is checked only where
    // Finnish is absent.
    if (std::find(have.begin(), have.end(), "fin") == have.end()) {
        EXPECT_EQ(ocr::resolve_language(0x400), "eng");
    }
    // Setting 3 asks for English and German; without German data only "eng" remains.
    if (std::find(have.begin(), have.end(), "deu") == have.end()) {
        EXPECT_EQ(ocr::resolve_language(3), "eng");
    }
}

TEST(Ocr, EngineRefusesMissingLanguagesAndEmptyImages) {
    std::unique_ptr<ocr::Engine> e;
    // "zzz" passes the argument check and fails only when Tesseract looks for its data, while the
    // empty name below is refused before an engine is created.
    EXPECT_EQ(ocr::Engine::open("zzz", &e), ocr::kErrNoEngine);
    EXPECT_EQ(ocr::Engine::open("", &e), ocr::kErrBadArgument);
    ASSERT_EQ(ocr::Engine::open("eng", &e), ocr::kOk);
    EXPECT_EQ(e->language(), "eng");
    imagekit::Image empty;
    ocr::PageText page;
    EXPECT_EQ(e->recognize(empty, &page), ocr::kErrBadImage);
    // Both arguments are unusable here; the answer shows that the null output is checked before
    // the image.
    EXPECT_EQ(e->recognize(empty, nullptr), ocr::kErrBadArgument);
    EXPECT_EQ(e->recognize_file("", 0, &page), ocr::kErrBadArgument);
}
