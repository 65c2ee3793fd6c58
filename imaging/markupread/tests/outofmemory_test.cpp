// Every C++ allocation of the text calls failing in turn: a text answers 11
// and a page that could not be loaded has no texts, nothing is thrown, and
// with memory again the same reader gives the page's texts.
#include "markupread/annot_text_layer.h"
#include "markupread/markupread.h"

#include "failalloc.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace ak = orvl::annotkit;

namespace {

// Whether the reader gives the page's two texts, in order.
bool reads_both(AnnotTextAccess& r) {
    const char* first = nullptr;
    const char* second = nullptr;
    return r.GetTextObjectsCount() == 2 && r.GetMaxTextSize() == 17 &&
           r.GetText(0, &first) == IsrDefs::OK_STATUS && first && std::string(first) == "a note" &&
           r.GetText(1, &second) == IsrDefs::OK_STATUS && second &&
           std::string(second) == "a longer one here";
}

TEST(MarkupReadOutOfMemory, CountsAndTextsKeepNothingCutShort) {
    orvltest::TempDir dir;
    const std::string path = dir.file("page.art");
    {
        ak::Page page;
        ak::ObjectId id = 0;
        ak::Object o;
        o.type = ak::kText;
        o.text = "a note";
        ASSERT_EQ(page.Create(o, &id), ak::kOk);
        o.text = "a longer one here";
        ASSERT_EQ(page.Create(o, &id), ak::kOk);
        ASSERT_EQ(ak::SavePage(page, path.c_str()), ak::kOk);
    }
    std::unique_ptr<AnnotTextAccess> reader;
    const auto fresh = [&] { reader = std::make_unique<AnnotTextAccess>(path.c_str(), 0); };
    const auto left = [&](int32_t) { return reads_both(*reader); };
    const char* text = nullptr;
    std::optional<AnnotTextAccess> loaded;
    orvltest::run_fail_cases<int32_t>(
        {
            {"text",
             fresh,
             [&] {
                 const int32_t r = reader->GetText(1, &text);
                 return r == IsrDefs::OK_STATUS ? 2 : r;
             },
             {IsrDefs::MEMORY_ALLOCATION_ERROR},
             left},
            // A reader whose page could not be loaded has no texts.
            {"load",
             [&] { loaded.reset(); },
             [&] {
                 loaded.emplace(path.c_str(), 0); // the object itself takes no allocation
                 return loaded->GetTextObjectsCount();
             },
             {0},
             [&](int32_t r) {
                 return r == 2 ? reads_both(*loaded) : loaded->GetTextObjectsCount() == 0;
             }},
        },
        2, [&](const char*) { reader.reset(); });
}

} // namespace
