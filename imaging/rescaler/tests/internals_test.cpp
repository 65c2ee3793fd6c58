// The converter's building blocks: tone curves, the adaptive range, change
// lists, the error shares and the scaler weights.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numeric>

#include "rescaler/area_scaler.h"
#include "rescaler/bilinear_scaler.h"
#include "rescaler/binariser.h"
#include "rescaler/change_list.h"
#include "rescaler/tone_curve.h"

using namespace orvl::rescaler;

TEST(ToneCurve, LinearQuadraticAndWidened) {
    std::uint8_t c[256];
    build_tone_curve(1, 50, 200, c);
    EXPECT_EQ(c[49], 0);
    EXPECT_EQ(c[50], 0);
    EXPECT_EQ(c[125], 127); // a running float sum of 1.7 stays just below 127.5
    EXPECT_EQ(c[199], 253);
    EXPECT_EQ(c[200], 255);

    build_tone_curve(2, 50, 200, c);
    EXPECT_EQ(c[49], 0);
    EXPECT_EQ(c[50], 0);
    EXPECT_EQ(c[125], 128); // the midpoint
    EXPECT_EQ(c[100], 57);  // 50^2 / 75^2 x 128 = 56.9
    EXPECT_EQ(c[150], 199); // 255 - 50^2 / 75^2 x 127 = 198.6
    EXPECT_EQ(c[200], 255);
    EXPECT_EQ(c[201], 255);

    // Mode 3 widens to [40, 211] but keeps the midpoint of [50, 200].
    build_tone_curve(3, 50, 200, c);
    EXPECT_EQ(c[39], 0);
    EXPECT_EQ(c[40], 0);
    EXPECT_EQ(c[125], 128);
    EXPECT_EQ(c[200], 253); // 255 - 11^2 / 86^2 x 127, where mode 2 gives 255
    EXPECT_EQ(c[211], 255);

    build_tone_curve(7, 50, 200, c);
    for (int j = 0; j < 256; ++j)
        EXPECT_EQ(c[j], j);
}

TEST(ToneCurve, QuadraticModesMapTheMidpointTo128) {
    for (int mode = 2; mode <= 3; ++mode)
        for (int lo : {0, 13, 60})
            for (int hi : {120, 201, 255}) {
                std::uint8_t c[256];
                build_tone_curve(mode, lo, hi, c);
                EXPECT_EQ(c[(lo + hi) / 2], 128) << mode << " " << lo << " " << hi;
            }
}

TEST(ToneCurve, EmptyRangesAreGuarded) {
    // lo = hi and hi = lo + 1 put mid on lo (and on hi): no division by zero,
    // the curve still rises from 0 to 255 without going back.
    for (int mode = 1; mode <= 3; ++mode)
        for (auto [lo, hi] : {std::pair{0, 0}, {128, 128}, {255, 255}, {100, 101}, {0, 1}}) {
            std::uint8_t c[256];
            build_tone_curve(mode, lo, hi, c);
            for (int j = 1; j < 256; ++j)
                ASSERT_GE(c[j], c[j - 1]) << mode << " " << lo << " " << hi << " at " << j;
            int start = mode == 3 ? lo * 8 / 10 : lo; // mode 3 widens the range
            if (start > 0) {
                EXPECT_EQ(c[start - 1], 0) << mode << " " << lo;
            }
            if (hi < 255) {
                EXPECT_EQ(c[255], 255) << mode << " " << hi;
            }
        }
}

TEST(AdaptiveRange, CutsFivePercentAtEachEnd) {
    std::uint64_t h[256] = {};
    // 100 lines of 1000: N = (100 / 4 + 1) x 1000 x 0.05 = 1300.
    h[20] = 1000;
    h[30] = 1000;
    h[220] = 1000;
    h[240] = 23000;
    ToneRange r = adaptive_range(h, 100, 1000);
    EXPECT_EQ(r.hi, 239);
    EXPECT_EQ(r.lo, 31);
    std::uint64_t narrow[256] = {};
    narrow[100] = 12000;
    narrow[105] = 14000;
    r = adaptive_range(narrow, 100, 1000);
    EXPECT_EQ(r.lo, 0);
    EXPECT_EQ(r.hi, 255);
}

TEST(ChangeList, ExpandAndFit) {
    std::uint8_t row[10];
    const std::uint32_t a[] = {2, 5, 10};
    expand_changes(a, 3, 10, row);
    const std::uint8_t expect[10] = {255, 255, 0, 0, 0, 255, 255, 255, 255, 255};
    EXPECT_EQ(0, std::memcmp(row, expect, 10));
    // Malformed: an entry going backwards ends its run at once, one beyond
    // the width stops at the width.
    const std::uint32_t bad[] = {6, 3, 8, 40};
    expand_changes(bad, 4, 10, row);
    const std::uint8_t expect_bad[10] = {255, 255, 255, 255, 255, 255, 255, 255, 0, 0};
    EXPECT_EQ(0, std::memcmp(row, expect_bad, 10));

    struct Case {
        std::vector<std::uint32_t> in;
        std::uint32_t width;
        std::vector<std::uint32_t> out;
    } cases[] = {
        {{2, 5, 10}, 4, {2, 4}},      // cut inside a black run
        {{2, 5, 10}, 5, {2, 5}},      // cut where it ends
        {{2, 5, 10}, 8, {2, 5, 8}},   // cut in white
        {{2, 5, 10}, 14, {2, 5, 14}}, // extended, ends white
        {{2, 10}, 14, {2, 10, 14}},   // extended, ended black
        {{0, 10}, 3, {0, 3}},         // all black, cut
        {{10}, 14, {14}},             // all white
        {{2, 5, 10}, 10, {2, 5, 10}}, // unchanged
        {{2, 5, 10}, 2, {2}},         // cut at the first change
    };
    for (const auto& c : cases) {
        std::vector<std::uint32_t> l = c.in;
        l.resize(l.size() + 1);
        l.resize(fit_to_width(l.data(), c.in.size(), c.width));
        EXPECT_EQ(l, c.out) << c.width;
    }
}

TEST(ErrorShares, WideEntriesAndClampedMagnitudes) {
    for (int c = 0; c <= 999; ++c)
        for (int w = 0; w <= 10; ++w)
            ASSERT_LE(std::abs(ErrorDiffusion::share(c, w) * 10 - c * w), 5) << c << " " << w;
    // 511 x 5 / 10 = 255.5 and beyond no longer fit a byte.
    EXPECT_EQ(ErrorDiffusion::share(511, 5), 256);
    EXPECT_EQ(ErrorDiffusion::share(999, 5), 500);
    EXPECT_EQ(ErrorDiffusion::share(999, 10), 999);
    EXPECT_EQ(ErrorDiffusion::share(5000, 5), 500);
}

TEST(ErrorShares, PicksAreSpreadOverTheTenTriples) {
    ErrorDiffusion a(16, 128, nullptr), b(16, 128, nullptr);
    ASSERT_EQ(a.picks().size(), 500u);
    EXPECT_EQ(a.picks(), b.picks());
    int count[10] = {};
    for (auto p : a.picks()) {
        ASSERT_LT(p, 10);
        ++count[p];
    }
    for (int k = 0; k < 10; ++k)
        EXPECT_GT(count[k], 25) << k;
}

TEST(AreaWeights, ThreeToTwoAndHalf) {
    // s = 1.5: pixel 0 covers 1 and 0.5 of the next; 256/2.25 per unit area.
    AreaScaler three_two(Ratio{2, 3}, 30, 20);
    EXPECT_EQ(three_two.weights(0, 0), (std::vector<int>{114, 57, 57, 28}));
    EXPECT_EQ(three_two.weights(1, 1), (std::vector<int>{28, 57, 57, 114}));
    EXPECT_EQ(three_two.weights(0, 1), (std::vector<int>{57, 114, 28, 57}));
    AreaScaler half(Ratio{1, 2}, 30, 15);
    EXPECT_EQ(half.weights(0, 0), (std::vector<int>{64, 64, 64, 64}));
    // Every ratio's weights add up to 256 exactly.
    for (Ratio r : {Ratio{2, 3}, Ratio{3, 4}, Ratio{1, 3}, Ratio{19, 20}, Ratio{5, 7}}) {
        AreaScaler s(r, 100, static_cast<std::uint32_t>(100 * r.num / r.den));
        for (int i = 0; i < r.num; ++i)
            for (int j = 0; j < r.num; ++j) {
                auto w = s.weights(i, j);
                EXPECT_EQ(std::accumulate(w.begin(), w.end(), 0), 256)
                    << r.num << "/" << r.den << " " << i << "," << j;
            }
    }
}

TEST(BilinearWeights, ScaledTo256) {
    BilinearScaler two(Ratio{2, 1}, Ratio{2, 1}, 10, 20);
    EXPECT_EQ(two.weights(0, 0), (std::array<std::uint16_t, 4>{256, 0, 0, 0}));
    EXPECT_EQ(two.weights(0, 1), (std::array<std::uint16_t, 4>{128, 128, 0, 0}));
    EXPECT_EQ(two.weights(1, 1), (std::array<std::uint16_t, 4>{64, 64, 64, 64}));
    BilinearScaler three(Ratio{3, 2}, Ratio{3, 2}, 10, 15);
    // (3-1)(3-1) x 256/9 = 113.8, (3-1) x 1 x 256/9 = 56.9, 1 x 256/9 = 28.4.
    EXPECT_EQ(three.weights(1, 1), (std::array<std::uint16_t, 4>{114, 57, 57, 28}));
}
