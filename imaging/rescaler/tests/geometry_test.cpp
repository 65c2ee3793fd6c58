// Ratios, effective resolutions and output sizes for the standard fax and
// scan resolutions.
#include <gtest/gtest.h>

#include "rescaler/geometry.h"
#include "rescaler/page_converter.h"
#include "rescaler/rescaler.h"

using orvl::rescaler::Ratio;
using orvl::rescaler::ScalerKind;

namespace {

// One row of the table: a request, then the ratios, scaler, effective resolutions and size
// expected from it. The expected values hang together, so a changed ratio changes the resolutions
// and sizes after it as well.
struct Case {
    const char* name;
    std::uint32_t unit;
    // Ratios are formed after each resolution is brought to dpi and rounded to 10 dpi. 98 becomes
    // 100 and 196 becomes 200, so std_to_200x200 gets exactly 2/1 down the page.
    std::uint32_t in_x, in_y, out_x, out_y; // thousandths per unit
    std::uint32_t width, height;
    // Output over input: 300 to 200 dpi is 2/3.
    Ratio rx, ry;
    // In the table, Bilinear goes with both ratios above 1 and AreaAverage with equal ratios below
    // 1; a mix, unequal reductions or 1/1 in either direction give PassThrough.
    ScalerKind kind;
    // The input resolution times the ratio, not the requested resolution: fine_to_400 asks for 400
    // x 400 but gets 204 * 2 = 408 and 196 * 2 = 392.
    std::uint32_t eff_x, eff_y; // in the caller's unit
    // The input size times the ratio: 2592 * 2 / 3 = 1728.
    std::uint32_t out_w, out_h;
};

constexpr ScalerKind kPass = ScalerKind::PassThrough;
constexpr ScalerKind kBilinear = ScalerKind::Bilinear;
constexpr ScalerKind kArea = ScalerKind::AreaAverage;

// clang-format off
const Case kCases[] = {
    // Standard and fine fax (204 x 98, 204 x 196) and their 200-dpi forms.
    {"std_to_fine",        2, 204000,  98000, 204000, 196000, 1728, 1143, {1, 1}, {2, 1}, kPass, 204000, 196000, 1728, 2286},
    {"fine_to_std",        2, 204000, 196000, 204000,  98000, 1728, 2286, {1, 1}, {1, 2}, kPass, 204000,  98000, 1728, 1143},
    {"fine_to_200x200",    2, 204000, 196000, 200000, 200000, 1728, 2286, {1, 1}, {1, 1}, kPass, 204000, 196000, 1728, 2286},
    {"std_to_200x100",     2, 204000,  98000, 200000, 100000, 1728, 1143, {1, 1}, {1, 1}, kPass, 204000,  98000, 1728, 1143},
    {"std_to_200x200",     2, 204000,  98000, 200000, 200000, 1728, 1143, {1, 1}, {2, 1}, kPass, 204000, 196000, 1728, 2286},
    {"200x100_to_200x200", 2, 200000, 100000, 200000, 200000, 1728, 1100, {1, 1}, {2, 1}, kPass, 200000, 200000, 1728, 2200},
    {"200x200_to_200x100", 2, 200000, 200000, 200000, 100000, 1728, 2200, {1, 1}, {1, 2}, kPass, 200000, 100000, 1728, 1100},
    {"200_to_100",         2, 200000, 200000, 100000, 100000, 1728, 2200, {1, 2}, {1, 2}, kArea, 100000, 100000,  864, 1100},
    {"300_to_200",         2, 300000, 300000, 200000, 200000, 2592, 3300, {2, 3}, {2, 3}, kArea, 200000, 200000, 1728, 2200},
    {"400_to_200",         2, 400000, 400000, 200000, 200000, 3456, 4400, {1, 2}, {1, 2}, kArea, 200000, 200000, 1728, 2200},
    {"400_to_300",         2, 400000, 400000, 300000, 300000, 3456, 4400, {3, 4}, {3, 4}, kArea, 300000, 300000, 2592, 3300},
    {"200_to_300",         2, 200000, 200000, 300000, 300000, 1728, 2200, {3, 2}, {3, 2}, kBilinear, 300000, 300000, 2592, 3300},
    {"200_to_400",         2, 200000, 200000, 400000, 400000, 1728, 2200, {2, 1}, {2, 1}, kBilinear, 400000, 400000, 3456, 4400},
    {"300_to_400",         2, 300000, 300000, 400000, 400000, 2592, 3300, {4, 3}, {4, 3}, kBilinear, 400000, 400000, 3456, 4400},
    {"fine_to_400",        2, 204000, 196000, 400000, 400000, 1728, 2286, {2, 1}, {2, 1}, kBilinear, 408000, 392000, 3456, 4572},
    // Opposite directions and unequal reductions pass rows through.
    {"400x200_to_200x400", 2, 400000, 200000, 200000, 400000, 3456, 2200, {1, 2}, {2, 1}, kPass, 200000, 400000, 1728, 4400},
    {"300x200_to_200x100", 2, 300000, 200000, 200000, 100000, 2592, 2200, {2, 3}, {1, 2}, kPass, 200000, 100000, 1728, 1100},
    // Only 2 to 17 are divided out: 380/190 stays 38/19.
    {"190_to_380",         2, 190000, 190000, 380000, 380000, 1000, 1000, {38, 19}, {38, 19}, kBilinear, 380000, 380000, 2000, 2000},
    // Per centimetre: 8 x 3.85 and 8 x 7.7 lines per mm (203.2 x 97.79 and 195.58 dpi).
    {"cm_std_to_fine",     3,  80000,  38500,  80000,  77000, 1728, 1143, {1, 1}, {2, 1}, kPass,  80000,  77000, 1728, 2286},
    {"cm_200dpi",          3,  78740,  78740,  78740,  78740, 1728, 2200, {1, 1}, {1, 1}, kPass,  78740,  78740, 1728, 2200},
    {"cm_200_to_100",      3,  78740,  78740,  39370,  39370, 1728, 2200, {1, 2}, {1, 2}, kArea,  39370,  39370,  864, 1100},
    // Unit 4 counts as per centimetre too.
    {"unit4_200_to_100",   4,  78740,  78740,  39370,  39370, 1728, 2200, {1, 2}, {1, 2}, kArea,  39370,  39370,  864, 1100},
};
// clang-format on

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class FaxResolutions : public ::testing::TestWithParam<Case> {};

} // namespace

// Each row is checked at two levels, first the ratios and scaler kind inside PageConverter, then
// the sizes and resolutions that CVT_Page_API reports.
TEST_P(FaxResolutions, RatiosAndSizes) {
    const Case& c = GetParam();
    orvl::rescaler::ConverterParams p;
    p.input_type = 1;
    p.in_height = c.height;
    p.in_width = c.width;
    p.unit = c.unit;
    p.in_xres = c.in_x;
    p.in_yres = c.in_y;
    p.out_xres = c.out_x;
    p.out_yres = c.out_y;
    orvl::rescaler::PageConverter conv(p);
    ASSERT_EQ(conv.state(), 1);
    const orvl::rescaler::Geometry& g = conv.geometry();
    EXPECT_EQ(g.x, c.rx) << g.x.num << "/" << g.x.den;
    EXPECT_EQ(g.y, c.ry) << g.y.num << "/" << g.y.den;
    EXPECT_EQ(g.kind, c.kind);

    // The two zeros request no size, so the size comes from the ratios.
    CVT_Page_API cvt(CVT_DEFS::CVT_INPUT_BILEVEL, c.height, c.width,
                     static_cast<CVT_DEFS::CVT_RES_UNITS>(c.unit), c.in_x, c.in_y, c.out_x, c.out_y,
                     0, 0, -1, -1, 255);
    std::uint32_t h = 0, w = 0, xr = 0, yr = 0;
    CVT_DEFS::CVT_RES_UNITS unit{};
    ASSERT_EQ(cvt.GetOutputPageDefenition(&h, &w, &xr, &yr, &unit), 0);
    // The unit comes back as it was given, so 4 stays 4 although it is calculated as per
    // centimetre.
    EXPECT_EQ(unit, c.unit);
    EXPECT_EQ(xr, c.eff_x);
    EXPECT_EQ(yr, c.eff_y);
    EXPECT_EQ(w, c.out_w);
    EXPECT_EQ(h, c.out_h);
    // Requested sizes replace the computed ones; resolutions stay.
    CVT_Page_API asked(CVT_DEFS::CVT_INPUT_BILEVEL, c.height, c.width,
                       static_cast<CVT_DEFS::CVT_RES_UNITS>(c.unit), c.in_x, c.in_y, c.out_x,
                       c.out_y, 2432, 3000, -1, -1, 255);
    ASSERT_EQ(asked.GetOutputPageDefenition(&h, &w, &xr, &yr), 0);
    // No row of the table computes 2432 or 3000, so these values can only come from the request.
    EXPECT_EQ(w, 2432u);
    EXPECT_EQ(h, 3000u);
    EXPECT_EQ(xr, c.eff_x);
}

// googletest allows only letters, digits and underscores in these names and wants each one unique,
// which binds the name column of kCases.
INSTANTIATE_TEST_SUITE_P(Table, FaxResolutions, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Geometry, RoundingAndReduction) {
    // Values are thousandths, so 10 dpi is 10000 and a half rounds up: 204000 is 20.4 steps and
    // goes to 20, 5000 is half a step and goes to 1.
    EXPECT_EQ(orvl::rescaler::round_to_10dpi(204000), 200000);
    EXPECT_EQ(orvl::rescaler::round_to_10dpi(195580), 200000);
    EXPECT_EQ(orvl::rescaler::round_to_10dpi(4999), 0);
    EXPECT_EQ(orvl::rescaler::round_to_10dpi(5000), 10000);
    EXPECT_EQ(orvl::rescaler::reduce_ratio(100000, 200000), (Ratio{1, 2}));
    EXPECT_EQ(orvl::rescaler::reduce_ratio(200000, 300000), (Ratio{2, 3}));
    EXPECT_EQ(orvl::rescaler::reduce_ratio(200000, 200000), (Ratio{1, 1}));
    // The common factor 10000 consists of 2s and 5s, so it divides out completely; 23 and 19 share
    // nothing more.
    EXPECT_EQ(orvl::rescaler::reduce_ratio(230000, 190000), (Ratio{23, 19}));
    // 78740 * 2.54 = 199999.6, so this conversion has to round to nearest; cutting off the
    // fraction would give 199999.
    EXPECT_EQ(orvl::rescaler::to_per_inch(3, 78740), 200000);
    EXPECT_EQ(orvl::rescaler::from_per_inch(3, 200000), 78740);
    EXPECT_EQ(orvl::rescaler::to_per_inch(2, 78740), 78740);
}
