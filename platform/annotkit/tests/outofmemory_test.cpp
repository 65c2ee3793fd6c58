// Out of memory at each allocation of a page call: the call answers
// kNoMemory and the page, the stored file or the raster stays as it was;
// the run in which nothing fails does the work.
#include "annotkit/annotkit.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "failalloc.h"
#include "testsupport.h"

using namespace orvl::annotkit;

namespace {

// A page of texts and shapes, every second one selected, whose object list
// is full (the next object moves it) and whose defaults' face is on the heap.
Page sample_page() {
    Page page;
    page.width = 800;
    page.height = 600;
    Object defaults;
    defaults.font.face = "A default face beyond the short string";
    EXPECT_EQ(page.SetDefaults(defaults), kOk);
    for (int i = 0; i < 16; ++i) {
        Object o;
        o.type = i % 3 == 0 ? kText : i % 3 == 1 ? kBoxedText : kShape4;
        o.left = 10 * i, o.top = 5 * i, o.right = 10 * i + 50, o.bottom = 5 * i + 40;
        if (HasText(o.type))
            o.text = "a note long enough to live on the heap " + std::to_string(i);
        o.font.face = "A face name beyond the short string";
        ObjectId id = 0;
        EXPECT_EQ(page.Create(o, &id), kOk);
        EXPECT_EQ(page.Select(id, i % 2 == 0), kOk);
    }
    return page;
}

std::vector<uint8_t> stored(const Page& page) {
    std::vector<uint8_t> bytes;
    EXPECT_EQ(EncodePage(page, bytes), kOk);
    return bytes;
}

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs `call` with each allocation failing in turn after `prepare`: a failed
// run answers kNoMemory and passes `unchanged`; the last answers kOk.
void expect_no_memory(const std::function<void()>& prepare, const std::function<int32_t()>& call,
                      const std::function<void(long)>& unchanged) {
    const int failed =
        orvltest::fail_each_allocation_of(prepare, call, [&](long n, int32_t rc, bool failed) {
            if (!failed) {
                EXPECT_EQ(rc, kOk) << "with no allocation failing";
                return;
            }
            EXPECT_EQ(rc, kNoMemory) << "allocation " << n;
            unchanged(n);
        });
    EXPECT_GT(failed, 0);
}

TEST(AnnotOutOfMemory, PageCallsChangeNothingHalf) {
    const std::vector<uint8_t> before = stored(sample_page());
    Page page;
    const ObjectId first = 1, third = 3;
    ObjectId made = 0;
    Font font;
    font.face = "Another face, also on the heap";
    const std::string text(200, 't');
    const std::vector<uint8_t> descriptor = [] {
        Descriptor d;
        d.type = kShape5;
        d.left = 1, d.top = 2, d.right = 30, d.bottom = 40;
        return SerializeDescriptor(d);
    }();
    Object defaults;
    defaults.text = text;
    struct Case {
        const char* what;
        std::function<int32_t()> call;
    };
    const Case cases[] = {
        {"create", [&] { return page.Create(descriptor, &made); }},
        {"recreate", [&] { return page.Recreate(third, descriptor); }},
        {"set text", [&] { return page.SetText(first, text); }},
        {"set font", [&] { return page.SetFont(first, font); }},
        {"set selected font", [&] { return page.SetSelectedFont(font); }},
        {"move", [&] { return page.Move(first, 5, 5); }},
        {"scale", [&] { return page.ScaleObjects(2, 3); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int failed = 0;
        orvltest::fail_each_allocation_of([&] { page = sample_page(); }, c.call,
                                          [&](long n, int32_t rc, bool fail) {
                                              const bool changed = stored(page) != before;
                                              if (!fail) {
                                                  EXPECT_EQ(rc, kOk);
                                                  EXPECT_TRUE(changed);
                                              } else if (rc == kOk) {
                                                  // Only the undo step was lost: the change stands.
                                                  EXPECT_EQ(page.UndoLevel(), 0)
                                                      << "allocation " << n;
                                                  EXPECT_TRUE(changed) << "allocation " << n;
                                              } else {
                                                  EXPECT_EQ(rc, kNoMemory) << "allocation " << n;
                                                  EXPECT_FALSE(changed) << "allocation " << n;
                                                  ++failed;
                                              }
                                          });
        EXPECT_GT(failed, 0);
    }
    expect_no_memory(
        [&] { page = sample_page(); }, [&] { return page.SetDefaults(defaults); },
        [&](long n) { EXPECT_TRUE(page.Defaults().text.empty()) << "allocation " << n; });
    EXPECT_EQ(page.Defaults().text, text);
}

// An undo step that cannot be kept is not the change's failure: the change
// stands and the history stays as it was.
TEST(AnnotOutOfMemory, AStepThatCannotBeKeptLeavesTheChange) {
    Page page;
    int lost = 0;
    orvltest::fail_each_allocation_of([&] { page = sample_page(); },
                                      [&] { return page.MirrorHorizontal(); },
                                      [&](long n, int32_t rc, bool failed) {
                                          EXPECT_EQ(rc, kOk) << "allocation " << n;
                                          EXPECT_EQ(page.Find(1)->left, 800 - 50);
                                          if (failed) {
                                              EXPECT_EQ(page.UndoLevel(), 0) << "allocation " << n;
                                              ++lost;
                                          }
                                      });
    EXPECT_GT(lost, 0);
    EXPECT_EQ(page.UndoLevel(), 1);
}

// A decode that runs out answers kNoMemory (not a malformed page) and
// leaves the page empty, or as it was when memory ran out before it began.
TEST(AnnotOutOfMemory, DecodeAnswersNoMemoryAndLeavesThePageEmpty) {
    const std::vector<uint8_t> bytes = stored(sample_page());
    Page page;
    page.width = 5;
    const std::vector<uint8_t> other = stored(page);
    expect_no_memory(
        [&] {
            page = Page();
            page.width = 5;
        },
        [&] { return DecodePage(bytes, page); },
        [&](long n) {
            const std::vector<uint8_t> now = stored(page);
            EXPECT_TRUE(now == other || (page.Count() == 0 && page.width == 0))
                << "allocation " << n;
        });
    EXPECT_EQ(stored(page), bytes);
}

TEST(AnnotOutOfMemory, SaveLeavesTheFileItWouldReplace) {
    orvltest::TempDir dir;
    const std::string path = dir.file("page.ann");
    Page old_page;
    old_page.width = 10;
    old_page.height = 10;
    ASSERT_EQ(SavePage(old_page, path.c_str()), kOk);
    const std::string before = file_text(path);
    const Page page = sample_page();
    expect_no_memory([] {}, [&] { return SavePage(page, path.c_str()); },
                     [&](long n) { EXPECT_EQ(file_text(path), before) << "allocation " << n; });
    Page back;
    ASSERT_EQ(LoadPage(path.c_str(), back), kOk);
    EXPECT_EQ(stored(back), stored(page));
}

TEST(AnnotOutOfMemory, ARasterThatCannotGrowKeepsItsPixels) {
    Raster r;
    expect_no_memory([&] { ASSERT_EQ(r.Allocate(Raster::kGrey, 4, 3), kOk); },
                     [&] { return r.Allocate(Raster::kRgb, 300, 200); },
                     [&](long n) {
                         EXPECT_EQ(r.kind, Raster::kGrey) << "allocation " << n;
                         EXPECT_EQ(r.width, 4u);
                         EXPECT_EQ(r.data.size(), 12u);
                     });
    EXPECT_EQ(r.data.size(), 300u * 200 * 3);
}

} // namespace
