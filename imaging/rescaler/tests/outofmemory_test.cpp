// Every C++ allocation of the converter failing in turn: building it and the
// line that ends the first pass of a grey page. Out of memory gives state 5,
// in which every call answers its failure code; otherwise the page comes out
// as without failures. Nothing throws and nothing leaks (the ASan build).
#include <gtest/gtest.h>

#include <optional>

#include "failalloc.h"
#include "pages.h"
#include "rescaler/rescaler.h"

using namespace rescaler_test;

namespace {

struct Setting {
    const char* name;
    CVT_DEFS::CVT_INPUT_TYPE type;
    // Thousandths of a dpi, the same on both axes: 200000 to 100000 halves the page each way.
    std::uint32_t in_res, out_res;
    std::int32_t bin, curve, level;
};

// The first entry must stay a grey page that is entered twice: the second test takes it by index
// and asserts two restarts.
const Setting kSettings[] = {
    {"grey, adaptive level", CVT_DEFS::CVT_INPUT_GREY, 200000, 100000, -1, -1, 255},
    {"grey, error diffusion", CVT_DEFS::CVT_INPUT_GREY, 200000, 300000, 2, 0, 128},
    {"bilevel, enlarged", CVT_DEFS::CVT_INPUT_BILEVEL, 200000, 300000, -1, -1, 0},
    {"bilevel, halved", CVT_DEFS::CVT_INPUT_BILEVEL, 400000, 200000, -1, -1, 0},
    {"bilevel, reduced", CVT_DEFS::CVT_INPUT_BILEVEL, 300000, 200000, -1, -1, 0},
};

Page input_of(const Setting& s) {
    return s.type == CVT_DEFS::CVT_INPUT_GREY ? grey_page(240, 60) : text_page(240, 60);
}

// emplace destroys the converter the optional still holds before it builds the new one.
void make(std::optional<CVT_Page_API>& cvt, const Setting& s, const Page& in) {
    cvt.emplace(s.type, in.height, in.width, CVT_DEFS::CVT_RES_INCH, s.in_res, s.in_res, s.out_res,
                s.out_res, 0, 0, s.bin, s.curve, s.level);
}

// State 5 and the failure answer of every call.
void expect_refusing(CVT_Page_API& cvt, const Page& in, bool bilevel) {
    EXPECT_EQ(CVT_DEFS::CVT_NO_MEMORY, cvt.GetState());
    EXPECT_EQ(0, cvt.StatusOk());
    // A bilevel converter takes this list with its length in bytes, four per entry; a grey one
    // takes the raw row, one byte per pixel.
    Line c = changes_of(in.row(0), in.width);
    EXPECT_EQ(CVT_DEFS::CVT_NOT_NOW,
              bilevel ? cvt.EnterInputLine(c.data(), static_cast<std::uint32_t>(c.size() * 4))
                      : cvt.EnterInputLine(in.row(0), in.width));
    std::vector<std::uint32_t> buf(1024);
    std::uint32_t len = 99;
    EXPECT_EQ(CVT_DEFS::CVT_NOT_NOW, cvt.GetNextOutputLine(buf.data(), 4096, &len));
    std::uint32_t h = 0, w = 0, x = 0, y = 0;
    EXPECT_EQ(CVT_DEFS::CVT_REFUSED, cvt.GetOutputPageDefenition(&h, &w, &x, &y, nullptr));
}

TEST(ConverterOutOfMemory, ConstructionAnswersStateFiveOrConvertsThePage) {
    for (const Setting& s : kSettings) {
        SCOPED_TRACE(s.name);
        const bool bilevel = s.type == CVT_DEFS::CVT_INPUT_BILEVEL;
        const Page in = input_of(s);
        std::optional<CVT_Page_API> cvt;
        make(cvt, s, in);
        const RunResult want = run_page(*cvt, in, bilevel);
        ASSERT_EQ(3, want.final_state);
        const int failures = orvltest::fail_each_allocation_of(
            [&] { cvt.reset(); },
            [&] {
                make(cvt, s, in);
                return cvt->GetState();
            },
            [&](long n, int state, bool failed) {
                // State 5 is accepted only if an allocation did fail. The reverse is not required:
                // after a failure the converter may be in another state, but then it must give the
                // whole reference page.
                if (state == CVT_DEFS::CVT_NO_MEMORY) {
                    EXPECT_TRUE(failed) << "allocation " << n;
                    expect_refusing(*cvt, in, bilevel);
                    return;
                }
                const RunResult got = run_page(*cvt, in, bilevel);
                EXPECT_EQ(3, got.final_state) << "allocation " << n;
                EXPECT_EQ(want.lines, got.lines) << "allocation " << n;
            });
        // With no failure provoked, the checks above would have passed without testing anything.
        EXPECT_GT(failures, 0);
    }
}

TEST(ConverterOutOfMemory, LastLineOfTheFirstPassTakenAndStateFiveWithoutMemory) {
    const Setting& s = kSettings[0];
    const Page in = input_of(s);
    std::optional<CVT_Page_API> cvt;
    make(cvt, s, in);
    const RunResult want = run_page(*cvt, in, false);
    ASSERT_EQ(3, want.final_state);
    // run_page counts each sight of state 1, so 2 means a measuring pass and then the pass that
    // gives the output.
    ASSERT_EQ(2, want.restarts);
    const int failures = orvltest::fail_each_allocation_of(
        [&] {
            make(cvt, s, in);
            // Stops one row short: rows 0 to 58 of 60 go in here and row 59 is left for the call
            // under test. ASSERT_EQ leaves only this lambda, not the test.
            for (std::uint32_t y = 0; y + 1 < in.height; ++y)
                ASSERT_EQ(0, cvt->EnterInputLine(in.row(y), in.width));
        },
        [&] { return cvt->EnterInputLine(in.row(in.height - 1), in.width); },
        [&](long n, int rc, bool failed) {
            // The line counts as taken even when memory ran out; only the state tells the two
            // outcomes apart.
            EXPECT_EQ(CVT_DEFS::CVT_DONE, rc) << "allocation " << n;
            if (cvt->GetState() == CVT_DEFS::CVT_NO_MEMORY) {
                EXPECT_TRUE(failed) << "allocation " << n;
                expect_refusing(*cvt, in, false);
                return;
            }
            EXPECT_EQ(CVT_DEFS::CVT_INPUT_RESTART, cvt->GetState()) << "allocation " << n;
            // Continues on the same converter with the second pass from row 0. The lines can equal
            // the full reference because the first pass gives no output.
            const RunResult got = run_page(*cvt, in, false);
            EXPECT_EQ(3, got.final_state) << "allocation " << n;
            EXPECT_EQ(want.lines, got.lines) << "allocation " << n;
        });
    EXPECT_GT(failures, 0);
}

} // namespace
