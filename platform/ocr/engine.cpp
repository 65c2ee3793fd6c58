// The OCR engine over Tesseract's API.
#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <memory>

#include "boundary/boundary.h"
#include "imagekit/imagekit.h"
#include "ocr/ocr.h"

namespace orvl::ocr {
namespace {

// Turns a page image into words, plain text and hOCR through one Tesseract instance that an Engine
// holds for its lifetime. open starts the instance and records which languages loaded.
// recognize_file loads one page of a file and passes it to recognize, which sets the image, then
// the resolution, runs the recognition and copies the results out before the instance is cleared
// for the next page. The entry points run inside boundary::guarded with no_memory as their
// out-of-memory answer, and the caller's output is assigned only as the last step of a successful
// call.
struct PixFree {
    void operator()(PIX* p) const { pixDestroy(&p); }
};
using PixPtr = std::unique_ptr<PIX, PixFree>;

// Holds a reference, so the api must outlive it. In recognize it is set up before the image is
// handed over, so the early returns after that clear the engine too.
struct ClearOnExit {
    tesseract::TessBaseAPI& api;
    ~ClearOnExit() { api.Clear(); }
};

constexpr auto no_memory = [] { return kErrNoMemory; };

// A bilevel page as a 1-bit Leptonica image (1 = black, the leftmost pixel
// in the most significant bit of each 32-bit word, padding bits 0): the form
// the engine takes without thresholding. Null when out of memory.
PixPtr bilevel_pix(const imagekit::Image& page) {
    const uint32_t w = page.width(), h = page.height();
    // The pixel memory comes uninitialised, so the loops below must write each word of each line.
    PixPtr pix(pixCreateNoInit(int(w), int(h), 1));
    if (!pix)
        return nullptr;
    const uint32_t wpl = uint32_t(pixGetWpl(pix.get()));
    l_uint32* data = pixGetData(pix.get());
    // A line of 2000 pixels gives full = 62 and rest = 16, so 62 whole words and one partly filled
    // word.
    const uint32_t full = w / 32, rest = w % 32;
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* src = page.line(y);
        l_uint32* dst = data + size_t(y) * wpl;
        for (uint32_t i = 0; i < full; ++i, src += 32) {
            l_uint32 word = 0;
            // The source has one byte per pixel with 0 as black. Shifting left before adding each
            // bit puts the first of the 32 pixels in the top bit.
            for (uint32_t b = 0; b < 32; ++b)
                word = (word << 1) | l_uint32(src[b] == 0);
            dst[i] = word;
        }
        if (rest) {
            l_uint32 word = 0;
            for (uint32_t b = 0; b < rest; ++b)
                word = (word << 1) | l_uint32(src[b] == 0);
            // Moves the leftover pixels to the top of the word: with rest = 16 the shift is 16.
            // The check for rest above also rules out a shift by 32, which is undefined.
            dst[full] = word << (32 - rest);
        }
        for (uint32_t i = full + (rest ? 1 : 0); i < wpl; ++i)
            dst[i] = 0;
    }
    pixSetResolution(pix.get(), int(page.x_dpi()), int(page.y_dpi()));
    return pix;
}

} // namespace

struct Engine::Impl {
    tesseract::TessBaseAPI api;
};

Engine::Engine() = default;

// impl_ is still null when open runs out of memory between creating the Engine and its Impl.
Engine::~Engine() {
    if (impl_)
        impl_->api.End();
}

int32_t Engine::open(const std::string& language, std::unique_ptr<Engine>* out) {
    return boundary::guarded(
        [&]() -> int32_t {
            if (!out || language.empty())
                return kErrBadArgument;
            std::unique_ptr<Engine> e(new Engine());
            e->impl_ = std::make_unique<Impl>();
            // Keep the engine's diagnostics out of the process's output.
            e->impl_->api.SetVariable("debug_file", "/dev/null");
            // The null data path leaves it to Tesseract to find its data folder. Init answers 0 on
            // success; on failure the half-built engine is destroyed and *out stays as it was.
            if (e->impl_->api.Init(nullptr, language.c_str(), tesseract::OEM_DEFAULT) != 0)
                return kErrNoEngine;
            // Records what was really loaded, which can be less than what was asked for; eng and
            // deu become "eng+deu".
            std::vector<std::string> loaded;
            e->impl_->api.GetLoadedLanguagesAsVector(&loaded);
            for (const std::string& l : loaded)
                e->language_ += (e->language_.empty() ? "" : "+") + l;
            *out = std::move(e);
            return kOk;
        },
        no_memory);
}

int32_t Engine::recognize(const imagekit::Image& page, PageText* out, uint32_t page_number,
                          uint32_t output) {
    return boundary::guarded(
        [&]() -> int32_t {
            using imagekit::ImageClass;
            // page_number counts from 1, so 0 is refused before the subtraction for the hOCR
            // below. Arguments are checked before the image: a null out with an empty page answers
            // kErrBadArgument.
            if (!out || page_number == 0)
                return kErrBadArgument;
            if (page.empty())
                return kErrBadImage;
            tesseract::TessBaseAPI& api = impl_->api;
            // The page and the results leave the engine however the call ends.
            ClearOnExit clear{api};
            // Bilevel pages go in as 1-bit images, grey natural lines as grey bytes,
            // palette images as RGB.
            imagekit::Image rgb;
            PixPtr pix;
            if (page.image_class() == ImageClass::Bilevel) {
                pix = bilevel_pix(page);
                if (!pix)
                    return kErrNoMemory;
                api.SetImage(pix.get());
            } else {
                const imagekit::Image* img = &page;
                if (page.image_class() == ImageClass::Palette) {
                    // An image too large to convert is reported as out of memory; other conversion
                    // failures count as a bad image.
                    const int32_t rc = imagekit::convert(page, ImageClass::Rgb, &rgb);
                    if (rc == imagekit::kErrNoMemory || rc == imagekit::kErrTooLarge)
                        return kErrNoMemory;
                    if (rc != imagekit::kOk)
                        return kErrBadImage;
                    img = &rgb;
                }
                // RGB has three bytes per pixel, the remaining classes here one. The line size is
                // passed separately, so lines may be padded.
                const int bpp = img->image_class() == ImageClass::Rgb ? 3 : 1;
                api.SetImage(img->line(0), int(img->width()), int(img->height()), bpp,
                             int(img->line_size()));
            }
            const uint32_t dpi = page.x_dpi();
            // Must follow SetImage, since the resolution belongs to the image that was set. Values
            // below 70 count as missing: 0 and 69 become 300, while 72 is kept.
            api.SetSourceResolution(dpi >= 70 ? int(dpi) : 300);
            if (api.Recognize(nullptr) != 0)
                return kErrRecognise;
            // Collected in a local value, so a failure halfway leaves the caller's PageText
            // untouched.
            PageText result;
            result.width = page.width();
            result.height = page.height();
            {
                std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
                uint32_t line = 0;
                bool first = true;
                if (it) {
                    do {
                        // continue in a do-while jumps to the condition, so the iterator still
                        // moves on.
                        if (it->Empty(tesseract::RIL_WORD))
                            continue;
                        // The first word is exempt, otherwise numbering would start at 1. Three
                        // text lines get the numbers 0, 1 and 2.
                        if (!first && it->IsAtBeginningOf(tesseract::RIL_TEXTLINE))
                            ++line;
                        first = false;
                        // Tesseract allocates the text with new[] and leaves it to the caller to
                        // free, hence the array form of unique_ptr.
                        std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_WORD));
                        Word w;
                        if (text)
                            w.text = text.get();
                        it->BoundingBox(tesseract::RIL_WORD, &w.left, &w.top, &w.right, &w.bottom);
                        w.confidence = it->Confidence(tesseract::RIL_WORD);
                        w.line = line;
                        if (!w.text.empty())
                            result.words.push_back(std::move(w));
                    } while (it->Next(tesseract::RIL_WORD));
                }
                if (output & kText) {
                    std::unique_ptr<char[]> text(api.GetUTF8Text());
                    if (text)
                        result.text = text.get();
                }
                if (output & kHocr) {
                    // Tesseract counts hOCR pages from 0 and prints them from 1, so page_number 2
                    // is passed as 1 and appears as page_2.
                    std::unique_ptr<char[]> hocr(api.GetHOCRText(int(page_number) - 1));
                    if (hocr)
                        result.hocr = hocr.get();
                }
            }
            *out = std::move(result);
            return kOk;
        },
        no_memory);
}

int32_t Engine::recognize_file(const std::string& path, uint32_t page, PageText* out,
                               uint32_t output) {
    return boundary::guarded(
        [&]() -> int32_t {
            if (!out || path.empty())
                return kErrBadArgument;
            imagekit::Image img;
            const int32_t rc = imagekit::load(path, imagekit::Format::Detect, &img, page);
            if (rc == imagekit::kErrNoMemory || rc == imagekit::kErrTooLarge)
                return kErrNoMemory;
            if (rc != imagekit::kOk)
                return kErrBadImage;
            // The file's pages count from 0 and recognize's from 1, hence the added one.
            return recognize(img, out, page + 1, output);
        },
        no_memory);
}

} // namespace orvl::ocr
