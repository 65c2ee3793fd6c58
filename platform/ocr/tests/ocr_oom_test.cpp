// Out of memory inside a recognition: the call answers kErrNoMemory, and the
// engine recognises the next page as if nothing had happened. A recognition
// takes far too many allocations to fail each in turn, so the first ones
// (the kit's conversion and the engine's start) fail one by one and later
// ones at doubling distances.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "failalloc.h"
#include "imagekit/imagekit.h"
#include "ocr/ocr.h"
#include "testsupport.h"

using namespace orvl;

namespace {

std::string words_of(const ocr::PageText& page) {
    std::string out;
    for (const ocr::Word& w : page.words)
        out += (out.empty() ? "" : " ") + w.text;
    return out;
}

TEST(OcrOutOfMemory, ARecognitionThatRunsOutLeavesTheEngineWhole) {
    orvltest::TempDir dir;
    const std::string file = dir.file("page.bmp");
    const auto r = orvltest::run({orvltest::kPython,
                                  std::string(ORVL_SOURCE_DIR) + "/tests/support/render_words.py",
                                  file, "BMP", "L", "1", "Invoice paid"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    imagekit::Image grey, page; // a palette page: the kit converts it first
    ASSERT_EQ(imagekit::load(file, imagekit::Format::Detect, &grey), imagekit::kOk);
    ASSERT_EQ(imagekit::convert(grey, imagekit::ImageClass::Palette, &page, 16), imagekit::kOk);
    ASSERT_EQ(page.image_class(), imagekit::ImageClass::Palette);

    std::unique_ptr<ocr::Engine> engine;
    ASSERT_EQ(ocr::Engine::open("eng", &engine), ocr::kOk);
    ocr::PageText want;
    ASSERT_EQ(engine->recognize(page, &want), ocr::kOk);
    ASSERT_EQ(words_of(want), "Invoice paid");

    int failed_runs = 0;
    for (long n = 0;; n = n < 40 ? n + 1 : n * 2) {
        ocr::PageText got;
        got.text = "untouched";
        orvltest::fail_allocation_after(n);
        const int32_t rc = engine->recognize(page, &got);
        const bool failed = orvltest::stop_failing();
        if (!failed) {
            EXPECT_EQ(rc, ocr::kOk) << "allocation " << n;
            EXPECT_EQ(words_of(got), "Invoice paid");
            break;
        }
        ++failed_runs;
        EXPECT_EQ(rc, ocr::kErrNoMemory) << "allocation " << n;
        EXPECT_EQ(got.text, "untouched") << "allocation " << n;
        ocr::PageText again;
        ASSERT_EQ(engine->recognize(page, &again), ocr::kOk) << "after allocation " << n;
        EXPECT_EQ(words_of(again), words_of(want)) << "after allocation " << n;
    }
    EXPECT_GT(failed_runs, 40);
}

} // namespace
