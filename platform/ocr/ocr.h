// OCR over Tesseract: the words of a page image with their boxes in page
// pixels and their confidence, the page's plain text, and its hOCR for the
// HTML save.
//
// Languages: the system's OCR language setting is a number ([Common]
// "OCR Language", hexadecimal); its bits name languages (bit 0 English,
// bit 1 German, bit 2 French, bit 3 Italian, bit 4 Spanish, bit 5 Dutch,
// bit 6 Portuguese, bit 7 Swedish, bit 8 Danish, bit 9 Norwegian, bit 10
// Finnish). Reading the setting is the caller's.
//
// An Engine is used by one thread at a time; engines are independent.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvl::imagekit {
class Image;
}

namespace orvl::ocr {

enum Result : int32_t {
    kOk = 0,
    kErrNoEngine = -1,    // the engine did not start (no data for the language)
    kErrBadImage = -2,    // the image could not be read or is empty
    kErrRecognise = -3,   // recognition failed
    kErrBadArgument = -4, // null pointer or empty argument
    kErrNoMemory = -5,
};

const char* error_text(int32_t code);

// Tesseract's name of the languages of a setting value, joined with "+"
// ("eng", "deu+fra"); "eng" when the value names none.
std::string tesseract_language(uint32_t setting);

// The languages whose data is installed, and the languages of a setting
// value limited to those (English when none of them is installed).
std::vector<std::string> installed_languages();
std::string resolve_language(uint32_t setting);

struct Word {
    std::string text;                                 // UTF-8
    int32_t left = 0, top = 0, right = 0, bottom = 0; // page pixels, right and bottom exclusive
    float confidence = 0;                             // 0 to 100
    uint32_t line = 0;                                // running number of the text line on the page
};

struct PageText {
    uint32_t width = 0, height = 0;
    std::vector<Word> words; // in reading order
    std::string text;        // plain text, lines ended by "\n"
    std::string hocr;        // the page's hOCR element (div class ocr_page)
};

// What recognize hands back besides the words: the plain text and the
// hOCR cost a pass over the results each, so callers ask for them.
enum Output : uint32_t {
    kWordsOnly = 0,
    kText = 1,
    kHocr = 2,
    kAllOutput = kText | kHocr,
};

class Engine {
public:
    // Starts the engine for a language ("eng", "eng+deu", ...).
    static int32_t open(const std::string& language, std::unique_ptr<Engine>* out);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // The languages the engine loaded, joined with "+".
    const std::string& language() const { return language_; }

    // Recognises one page. The image's resolution guides the engine (300 dpi
    // when it has none); page_number (from 1) names the page in the hOCR.
    // `output` (Output bits) chooses whether text and hOCR are filled in;
    // the words always are. Bilevel pages reach the engine as 1-bit images.
    int32_t recognize(const imagekit::Image& page, PageText* out, uint32_t page_number = 1,
                      uint32_t output = kAllOutput);

    // Recognises page `page` (from 0) of an image file the kit reads.
    int32_t recognize_file(const std::string& path, uint32_t page, PageText* out,
                           uint32_t output = kAllOutput);

private:
    Engine();
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string language_;
};

// A complete XHTML hOCR document around page elements.
std::string hocr_document(const std::vector<std::string>& pages, const std::string& title);

} // namespace orvl::ocr
