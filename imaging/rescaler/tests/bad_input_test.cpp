// Bad parameters and bad calls: the documented codes and states, no crash.
#include <gtest/gtest.h>

#include "pages.h"
#include "rescaler/rescaler.h"

using namespace rescaler_test;

namespace {

// Drives CVT_Page_API with bad parameters, calls out of turn and odd lines, and checks the codes,
// the states and that a refusal leaves the page intact. A table of cases, each a small change to
// one default set of arguments, runs through a single parameterised test that either expects
// refusals or carries the page to its end. The separate tests below cover an unknown input type,
// line lengths, malformed lists, short grey rows and very wide pages.
struct Args {
    std::uint32_t type = 1, height = 100, width = 1728, unit = 2;
    std::uint32_t in_x = 200000, in_y = 200000, out_x = 100000, out_y = 100000;
    std::uint32_t want_w = 0, want_h = 0;
    std::int32_t bin = 0, curve = 0, level = 128;
};

// CVT_Page_API cannot be copied, so this relies on the returned temporary being constructed
// directly in the caller's variable.
CVT_Page_API make(const Args& a) {
    return CVT_Page_API(static_cast<CVT_DEFS::CVT_INPUT_TYPE>(a.type), a.height, a.width,
                        static_cast<CVT_DEFS::CVT_RES_UNITS>(a.unit), a.in_x, a.in_y, a.out_x,
                        a.out_y, a.want_w, a.want_h, a.bin, a.curve, a.level);
}

struct Case {
    const char* name;
    Args args;
    int state; // after construction
};

// A lambda without captures converts to the function pointer, so a table row states only what
// differs from the defaults.
Args with(void (*f)(Args&)) {
    Args a;
    f(a);
    return a;
}

// The expected states follow the order of the checks in set_up: 6 for parameters and geometry,
// then 5 for memory limits, then 3 for an empty output page, else 1. At 4999 the output resolution
// rounds to 0, hence state 6.
const Case kCases[] = {
    {"width_0", with([](Args& a) { a.width = 0; }), 6},
    {"height_0", with([](Args& a) { a.height = 0; }), 6},
    {"in_xres_0", with([](Args& a) { a.in_x = 0; }), 6},
    {"in_yres_0", with([](Args& a) { a.in_y = 0; }), 6},
    {"out_xres_0", with([](Args& a) { a.out_x = 0; }), 6},
    {"out_yres_0", with([](Args& a) { a.out_y = 0; }), 6},
    {"res_below_5dpi", with([](Args& a) { a.out_x = 4999; }), 6},
    {"level_1", with([](Args& a) { a.level = 1; }), 6},
    {"level_255", with([](Args& a) { a.level = 255; }), 6},
    {"level_negative", with([](Args& a) { a.level = -5; }), 6},
    {"level_300", with([](Args& a) { a.level = 300; }), 6},
    {"grey_level_1", with([](Args& a) {
         // The level is checked for grey input as well when both modes are given explicitly.
         a.type = 0;
         a.level = 1;
     }),
     6},
    {"level_255_with_defaults", with([](Args& a) {
         // The defaults replace the level with 128 before it is checked, so 255 is accepted here
         // although it fails in the case with explicit modes.
         a.bin = -1;
         a.curve = -1;
         a.level = 255;
     }),
     1},
    {"level_2", with([](Args& a) { a.level = 2; }), 1},
    {"level_254", with([](Args& a) { a.level = 254; }), 1},
    {"unit_4", with([](Args& a) { a.unit = 4; }), 1},
    {"unit_0", with([](Args& a) { a.unit = 0; }), 1},
    {"width_1727", with([](Args& a) { a.width = 1727; }), 1},
    {"width_65535", with([](Args& a) { a.width = 65535; }), 1},
    {"bin_mode_1", with([](Args& a) { a.bin = 1; }), 1},
    {"bin_mode_7", with([](Args& a) { a.bin = 7; }), 1},
    {"width_too_big", with([](Args& a) { a.width = 0xFFFFFFFFu; }), 5},
    {"ratio_too_big", with([](Args& a) {
         // The ratio is 20000/1 and the output 1280000 pixels wide. The change lists and other row
         // buffers need only about 10 MB, so this gets past the first limit in set_up and the
         // refusal comes from a later step, where make_scaler limits its tables.
         a.out_x = 4000000000u;
         a.out_y = 4000000000u;
         a.width = 64;
     }),
     5},
    {"output_overflows", with([](Args& a) {
         // A ratio of 400000 on 2000000 pixels gives 8 x 10^11, which does not fit 32 bits. The
         // geometry is therefore invalid, giving state 6 and not 5.
         a.out_x = 4000000000u;
         a.width = 2000000;
         a.in_x = 10000;
     }),
     6},
    {"output_height_0", with([](Args& a) { a.height = 1; }), 3},
};

// GoogleTest picks this up to print a parameter by name instead of dumping its bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class BadInput : public ::testing::TestWithParam<Case> {};

} // namespace

TEST_P(BadInput, StateAndCodes) {
    const Case& c = GetParam();
    CVT_Page_API cvt = make(c.args);
    EXPECT_EQ(cvt.GetState(), c.state);
    EXPECT_EQ(cvt.StatusOk(), c.state < 4 ? 1 : 0);
    std::uint32_t h = 1, w = 1, xr = 1, yr = 1;
    // State 3 still reports its definition; only states 5 and 6 refuse it.
    EXPECT_EQ(cvt.GetOutputPageDefenition(&h, &w, &xr, &yr), c.state >= 5 ? 1 : 0);
    // A line of the right form for the page.
    std::uint32_t width = c.args.width;
    // The braces make one entry holding the width, which is an all-white line, not a vector of
    // width entries.
    Line white{width};
    // The cap avoids allocating 4 GB for the largest width in the table.
    std::vector<std::uint8_t> grey(width < 70000 ? width : 1, 255);
    auto enter = [&] {
        return c.args.type == 0
                   ? cvt.EnterInputLine(grey.data(), static_cast<std::uint32_t>(grey.size()))
                   : cvt.EnterInputLine(white.data(), 4);
    };
    // Starts at a nonzero value so that the reset to 0 on a refused call can be seen.
    std::uint32_t len = 5;
    std::vector<std::uint32_t> buf(140000);
    // From state 3 upwards no line is taken or given, whether the page is complete or its set-up
    // failed.
    if (c.state >= 3) {
        EXPECT_EQ(enter(), 2);
        EXPECT_EQ(cvt.GetNextOutputLine(buf.data(), 560000, &len), 2);
        EXPECT_EQ(len, 0u);
        EXPECT_EQ(cvt.EndPage(), 0);
        return;
    }
    if (c.args.bin != 0 && c.args.bin != 2 && c.args.bin != -1) {
        // A binarisation mode other than 0 or 2 is refused with the first line.
        EXPECT_EQ(enter(), 1);
        EXPECT_EQ(cvt.GetState(), 6);
        EXPECT_EQ(cvt.StatusOk(), 0);
        // The first refusal moved the converter to state 6, so the same line now gets 2 instead of
        // 1.
        EXPECT_EQ(enter(), 2);
        return;
    }
    // The page runs to its end with all-white lines.
    int guard = 0;
    std::uint32_t out = 0;
    // The guard ends the loop if state 3 is not reached, and the row count below then exposes the
    // shortfall. The default page takes 100 lines in and gives 50 out, well under the limit.
    while (cvt.GetState() != 3 && ++guard < 1000) {
        int st = cvt.GetState();
        if (st == 0) {
            ASSERT_EQ(cvt.GetNextOutputLine(buf.data(), 560000, &len), 0);
            ASSERT_EQ(len, 4u);
            // White in must come out white: a single entry equal to the output width reported
            // before the first line.
            EXPECT_EQ(buf[0], w);
            ++out;
        } else {
            ASSERT_EQ(enter(), 0) << "state " << st;
        }
    }
    EXPECT_EQ(out, h);
    EXPECT_EQ(cvt.EndPage(), 0);
}

// The case names become part of the test names, so they must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, BadInput, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BadCalls, UnknownInputTypeBuildsNoConverter) {
    Args a;
    a.type = 2;
    CVT_Page_API cvt = make(a);
    Line l{1728};
    std::uint32_t len = 9, h = 0;
    std::vector<std::uint32_t> buf(8);
    // Without a converter the calls answer 3, GetState included, so here 3 does not mean a
    // finished page. The member StatusOk tells the two apart by returning 0, while the static one
    // judges only the number and returns 1.
    EXPECT_EQ(cvt.GetState(), 3);
    EXPECT_EQ(cvt.StatusOk(), 0);
    EXPECT_EQ(cvt.EnterInputLine(l.data(), 4), 3);
    EXPECT_EQ(cvt.GetNextOutputLine(buf.data(), 32, &len), 3);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(cvt.EndPage(), 3);
    EXPECT_EQ(cvt.GetOutputPageDefenition(&h, nullptr, nullptr, nullptr), 3);
    EXPECT_EQ(CVT_Page_API::StatusOk(3), 1);
    EXPECT_EQ(CVT_Page_API::StatusOk(5), 0);
}

TEST(BadCalls, LinesRefusedAndNotCounted) {
    Args a;
    a.height = 4;
    a.width = 16;
    // Equal resolutions give a ratio of 1/1, so each line taken yields one line out and can be
    // compared directly.
    a.out_x = a.out_y = 200000;
    CVT_Page_API cvt = make(a);
    // Width + 1 entries is the most a line can hold; one more is too long.
    std::vector<std::uint32_t> too_long(18, 16);
    Line ok{3, 9, 16};
    // 18 entries are 72 bytes, against a limit of 4 x 16 + 4 = 68.
    EXPECT_EQ(cvt.EnterInputLine(too_long.data(), 18 * 4), 1);
    EXPECT_EQ(cvt.EnterInputLine(ok.data(), 0), 1);
    EXPECT_EQ(cvt.EnterInputLine(nullptr, 12), 1);
    EXPECT_EQ(cvt.EnterInputLine(ok.data(), 3), 1); // less than one entry
    // Still state 1, not 2: the refused lines did not start the page.
    EXPECT_EQ(cvt.GetState(), 1);
    // Nothing was counted: four good lines still make the page.
    std::vector<std::uint32_t> buf(64);
    std::uint32_t len = 0;
    for (int y = 0; y < 4; ++y) {
        ASSERT_EQ(cvt.EnterInputLine(ok.data(), 12), 0);
        // Output pending: no input wanted.
        EXPECT_EQ(cvt.EnterInputLine(ok.data(), 12), 2);
        // Too small a buffer refuses the line and keeps it.
        EXPECT_EQ(cvt.GetNextOutputLine(buf.data(), 8, &len), 1);
        EXPECT_EQ(len, 0u);
        // A null buffer is refused like a small one, and the line remains for the next call.
        EXPECT_EQ(cvt.GetNextOutputLine(nullptr, 0, &len), 1);
        ASSERT_EQ(cvt.GetNextOutputLine(buf.data(), 12, &len), 0);
        EXPECT_EQ(Line(buf.begin(), buf.begin() + len / 4), ok);
    }
    EXPECT_EQ(cvt.GetState(), 3);
    EXPECT_EQ(cvt.EnterInputLine(ok.data(), 12), 2);
}

TEST(BadCalls, LineWithAChangeAtEveryPixelIsTaken) {
    // Black from 0 and a change at every pixel: width + 1 entries, the
    // longest well-formed line.
    for (std::uint32_t width : {1u, 2u, 15u, 16u}) {
        Args a;
        a.height = 2;
        a.width = width;
        a.out_x = a.out_y = 200000;
        CVT_Page_API cvt = make(a);
        Line alternating;
        // The bound is inclusive so that the closing width is added: width 2 gives 0, 1, 2.
        for (std::uint32_t x = 0; x <= width; ++x)
            alternating.push_back(x);
        std::vector<std::uint32_t> buf(64);
        std::uint32_t len = 0;
        for (int y = 0; y < 2; ++y) {
            ASSERT_EQ(cvt.EnterInputLine(alternating.data(),
                                         static_cast<std::uint32_t>(alternating.size() * 4)),
                      0)
                << width;
            ASSERT_EQ(cvt.GetNextOutputLine(buf.data(), 256, &len), 0) << width;
            EXPECT_EQ(Line(buf.begin(), buf.begin() + len / 4), alternating) << width;
        }
        EXPECT_EQ(cvt.GetState(), 3) << width;
    }
}

TEST(BadCalls, MalformedChangeListsAreClamped) {
    Args a;
    a.height = 3;
    a.width = 20;
    a.out_x = a.out_y = 200000;
    CVT_Page_API cvt = make(a);
    // Read as start and end pairs, 15 to 4 and 30 to 2 run backwards and leave white. A lone 5 is
    // black to the edge, and the repeated values enclose empty runs that vanish, leaving black
    // from 0 to 20.
    std::vector<Line> in = {{15, 4, 30, 2}, {5}, {0, 0, 0, 20, 20, 20}};
    std::vector<Line> expect = {{20}, {5, 20}, {0, 20}};
    std::vector<std::uint32_t> buf(64);
    std::uint32_t len = 0;
    for (std::size_t y = 0; y < in.size(); ++y) {
        ASSERT_EQ(cvt.EnterInputLine(in[y].data(), static_cast<std::uint32_t>(in[y].size() * 4)),
                  0);
        ASSERT_EQ(cvt.GetNextOutputLine(buf.data(), 256, &len), 0);
        EXPECT_EQ(Line(buf.begin(), buf.begin() + len / 4), expect[y]) << y;
    }
}

TEST(BadCalls, GreyLineShorterThanTheWidthKeepsThePreviousBytes) {
    Args a;
    a.type = 0;
    a.height = 2;
    a.width = 8;
    a.out_x = a.out_y = 200000;
    CVT_Page_API cvt = make(a);
    const std::uint8_t first[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    const std::uint8_t second[3] = {255, 255, 255};
    std::vector<std::uint32_t> buf(16);
    std::uint32_t len = 0;
    ASSERT_EQ(cvt.EnterInputLine(first, 8), 0);
    ASSERT_EQ(cvt.GetNextOutputLine(buf.data(), 64, &len), 0);
    EXPECT_EQ(Line(buf.begin(), buf.begin() + len / 4), (Line{0, 8}));
    ASSERT_EQ(cvt.EnterInputLine(second, 3), 0);
    ASSERT_EQ(cvt.GetNextOutputLine(buf.data(), 64, &len), 0);
    // The three new bytes turn pixels 0 to 2 white, while pixels 3 to 7 keep the black of the
    // first row, so black starts at 3.
    EXPECT_EQ(Line(buf.begin(), buf.begin() + len / 4), (Line{3, 8}));
}

TEST(BadCalls, WideLinesOf65535Pixels) {
    // Reduced and enlarged: well-formed lines at the full width.
    Page in = text_page(65535, 9);
    for (std::uint32_t out_dpi : {100u, 400u}) {
        // The defaults requested by -1 override the level of 255. At 100 dpi the page becomes
        // 32767 x 4, since 32767.5 and 4.5 are cut off, and at 400 dpi it becomes 131070 x 18.
        CVT_Page_API cvt(CVT_DEFS::CVT_INPUT_BILEVEL, in.height, in.width, CVT_DEFS::CVT_RES_INCH,
                         200000, 200000, out_dpi * 1000, out_dpi * 1000, 0, 0, -1, -1, 255);
        std::uint32_t h = 0, w = 0;
        ASSERT_EQ(cvt.GetOutputPageDefenition(&h, &w, nullptr, nullptr), 0);
        RunResult r = run_page(cvt, in, true);
        ASSERT_EQ(r.final_state, 3) << out_dpi;
        // The height is read before the run, so this holds the converter to the size it announced.
        ASSERT_EQ(r.lines.size(), h);
        EXPECT_EQ(pixels_of_lines(r.lines, w).height, h) << "malformed line";
    }
}
