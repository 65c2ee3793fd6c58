// The fax device mode: defaults, versions, conversion and the merge.
#include "tcraster/devmode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace orvl::faxdevmode;

namespace {

// Builds a full 460-byte device mode: 220 public bytes, then 240 private ones. It checks with
// EXPECT because ASSERT cannot be used in a function that returns a value, so after a failure the
// buffer still comes back and the caller goes on.
std::vector<uint8_t> defaults(bool metric, const char* name = nullptr) {
    std::vector<uint8_t> dm(kDevModeSize);
    EXPECT_TRUE(SetDefaultDevMode(dm, name, nullptr, metric));
    return dm;
}

} // namespace

TEST(FaxDevMode, DefaultsFollowTheLocale) {
    struct Case {
        bool metric;
        uint16_t paper;
        const char* form;
    } cases[] = {{true, 9, "A4"}, {false, 1, "Letter"}};
    for (const Case& c : cases) {
        const auto dm = defaults(c.metric);
        // The metric argument alone picks paper number and form name, and the two must agree.
        EXPECT_EQ(get16(dm, kPaperSize), c.paper);
        EXPECT_EQ(get_wide(dm, kFormName, 32), c.form);
        EXPECT_EQ(get16(dm, kYResolution), 200);
        EXPECT_EQ(get16(dm, kPrintQuality), 200);
        EXPECT_EQ(get16(priv(std::span<const uint8_t>(dm)), kLineWidth), 1728);
        EXPECT_EQ(get32(priv(std::span<const uint8_t>(dm)), kMetric), c.metric ? 1u : 0u);
        EXPECT_EQ(get16(dm, kSpecVersion), 0x401);
        EXPECT_EQ(get16(dm, kSize), 220);
        EXPECT_EQ(get16(dm, kDriverExtra), 240);
        // 0x12C03 is form name, vertical resolution, colour, print quality, paper size and
        // orientation. Paper source and TrueType option get values below but have no bit here.
        EXPECT_EQ(get32(dm, kFields), 0x12C03u);
        EXPECT_EQ(get16(dm, kDefaultSource), 15);
        EXPECT_EQ(get16(dm, kTTOption), 3);
        // The private part starts right behind the public one, at offset 220, and opens with its
        // four signature bytes.
        EXPECT_EQ(std::memcmp(dm.data() + 220, "DWVO", 4), 0);
        EXPECT_EQ(get_wide(dm, kDeviceName, 32), "Vantor Orvella Fax");
    }
}

// The field holds 32 two-byte characters. A 40-character name keeps its first 31, and the unit at
// byte 62 (31 × 2) must be the terminator.
TEST(FaxDevMode, DeviceNameIsCutAt31Characters) {
    const auto dm = defaults(false, "0123456789012345678901234567890123456789");
    EXPECT_EQ(get_wide(dm, kDeviceName, 32), "0123456789012345678901234567890");
    EXPECT_EQ(get16(dm, kDeviceName + 62), 0);
}

// The sizes 188, 212 and 220 decide the version on their own, so the 0x999 in the version field is
// ignored. For another size, such as 200, the field's own value is returned. An empty buffer gives
// 0.
TEST(FaxDevMode, VersionBySize) {
    struct Case {
        uint16_t size;
        uint16_t spec_version;
        uint32_t version;
    } cases[] = {
        {188, 0x999, 0x320}, {212, 0x999, 0x400}, {220, 0x999, 0x401}, {200, 0x345, 0x345}};
    for (const Case& c : cases) {
        std::vector<uint8_t> dm(c.size);
        set16(dm, kSize, c.size);
        set16(dm, kSpecVersion, c.spec_version);
        EXPECT_EQ(CheckDevmodeVersion(dm), c.version) << c.size;
    }
    EXPECT_EQ(CheckDevmodeVersion({}), 0u);
}

// Device modes whose sizes promise more than their buffer holds have no
// version: nothing past the buffer is read.
TEST(FaxDevMode, UnsoundSourcesAreRefused) {
    auto target = defaults(false);
    // The whole target is compared afterwards, so a refusal that had already copied some bytes
    // would show.
    const auto before = target;
    std::vector<uint8_t> zero(220);
    set16(zero, kSize, 0);
    std::vector<uint8_t> big_extra(220 + 240);
    set16(big_extra, kSize, 220);
    // Public and private sizes count together: 220 + 1000 is more than the 460 bytes present,
    // although the public part alone would fit.
    set16(big_extra, kDriverExtra, 1000);
    std::vector<uint8_t> short_buffer(100);
    set16(short_buffer, kSize, 188);
    for (const auto* src : {&zero, &big_extra, &short_buffer}) {
        EXPECT_EQ(CheckDevmodeVersion(*src), 0u);
        EXPECT_EQ(ConvertDevmode(*src, target), -1);
        EXPECT_FALSE(ValidateSetDevMode(target, *src, nullptr));
        EXPECT_EQ(target, before);
    }
}

// The return value is the number of bytes taken: 188 + 0 for the old source, 220 + 240 for a full
// one. The source's field mask is zero and its orientation still arrives, so conversion, unlike
// the merge, does not consult the mask.
TEST(FaxDevMode, ConvertCopiesTheSmallerParts) {
    auto target = defaults(false);
    std::vector<uint8_t> src(188);
    set16(src, kSize, 188);
    set16(src, kSpecVersion, 0x320);
    set16(src, kDriverVersion, 7);
    set16(src, kOrientation, 2);
    EXPECT_EQ(ConvertDevmode(src, target), 188);
    EXPECT_EQ(get16(target, kOrientation), 2);
    // The target goes on describing its own layout: both sizes and both versions survive the copy,
    // so the source's driver version 7 does not replace 2.
    EXPECT_EQ(get16(target, kSize), 220);
    EXPECT_EQ(get16(target, kDriverExtra), 240);
    EXPECT_EQ(get16(target, kDriverVersion), 2);
    EXPECT_EQ(get16(target, kSpecVersion), 0x401);
    EXPECT_EQ(std::memcmp(target.data() + 220, "DWVO", 4), 0);
    const auto full = defaults(true);
    EXPECT_EQ(ConvertDevmode(full, target), 460);
}

// Each source starts metric and the target as Letter. Values the fax cannot do fall back instead
// of failing the merge: orientation 3 becomes 1, and 400 or 150 lines down become 200. With mask
// 0x2000 no paper bit is set, so the source's paper 1 is ignored and its metric flag gives 9.
TEST(FaxDevMode, MergeTakesOnlyWhatTheFaxCanDo) {
    struct Case {
        const char* what;
        uint32_t fields;
        uint16_t orientation, paper, yres, colour, copies;
        uint16_t want_orientation, want_paper, want_yres;
    } cases[] = {
        {"colour, orientation 3, 5 copies", 0x2B03, 3, 5, 200, 2, 5, 1, 5, 200},
        {"landscape Legal at 100", 0x2003 | DM_ORIENTATION, 2, 5, 100, 1, 1, 2, 5, 100},
        {"vertical 400, paper by the metric flag", 0x2000, 1, 1, 400, 1, 1, 1, 9, 200},
        {"vertical 150", 0x2000, 1, 1, 150, 1, 1, 1, 9, 200},
    };
    for (const Case& c : cases) {
        auto target = defaults(false);
        auto src = defaults(true);
        set32(src, kFields, c.fields);
        set16(src, kOrientation, c.orientation);
        set16(src, kPaperSize, c.paper);
        set16(src, kYResolution, c.yres);
        set16(src, kColor, c.colour);
        set16(src, kCopies, c.copies);
        // No case sets the print quality bit, and the result has to be 200 across whatever the
        // source holds.
        set16(src, kPrintQuality, 300);
        ASSERT_TRUE(ValidateSetDevMode(target, src, nullptr)) << c.what;
        EXPECT_EQ(get16(target, kOrientation), c.want_orientation) << c.what;
        EXPECT_EQ(get16(target, kPaperSize), c.want_paper) << c.what;
        EXPECT_EQ(get16(target, kYResolution), c.want_yres) << c.what;
        EXPECT_EQ(get16(target, kColor), 1) << c.what;
        EXPECT_EQ(get16(target, kCopies), 1) << c.what;
        EXPECT_EQ(get16(target, kPrintQuality), 200) << c.what;
        EXPECT_TRUE(get32(target, kFields) & DM_COLOR) << c.what;
    }
}

// A form name on its own is taken as text only. The number stays the target's 1, not the source's
// 5, and the paper size bit is cleared so that the name is the one paper field still marked as
// set.
TEST(FaxDevMode, FormNameWithoutPaperSizeKeepsTheTargetsPaper) {
    auto target = defaults(false);
    auto src = defaults(true);
    set32(src, kFields, DM_FORMNAME);
    set_wide(src, kFormName, 32, "Legal");
    set16(src, kPaperSize, 5);
    ASSERT_TRUE(ValidateSetDevMode(target, src, nullptr));
    EXPECT_EQ(get16(target, kPaperSize), 1);
    EXPECT_EQ(get_wide(target, kFormName, 32), "Legal");
    EXPECT_EQ(get32(target, kFields) & (DM_PAPERSIZE | DM_FORMNAME), DM_FORMNAME);
}

// An empty mask does not mean "leave the paper alone": the Letter target turns into A4 because the
// source is metric.
TEST(FaxDevMode, NoPaperBitsChooseByTheMetricFlag) {
    auto target = defaults(false);
    auto src = defaults(true);
    set32(src, kFields, 0);
    ASSERT_TRUE(ValidateSetDevMode(target, src, nullptr));
    EXPECT_EQ(get16(target, kPaperSize), 9);
    EXPECT_EQ(get_wide(target, kFormName, 32), "A4");
}

TEST(FaxDevMode, PrivatePartNeedsTheSignature) {
    auto target = defaults(false);
    auto src = defaults(true);
    set32(priv(std::span<uint8_t>(src)), kPrivFlags, 0x3000);
    // A wrong signature drops only the private part; the merge itself still succeeds.
    std::memcpy(src.data() + 220, "XXXX", 4);
    const std::vector<uint8_t> priv_before(target.begin() + 220, target.end());
    ASSERT_TRUE(ValidateSetDevMode(target, src, nullptr));
    EXPECT_EQ(std::vector<uint8_t>(target.begin() + 220, target.end()), priv_before);
    std::memcpy(src.data() + 220, "DWVO", 4);
    ASSERT_TRUE(ValidateSetDevMode(target, src, nullptr));
    EXPECT_EQ(get32(priv(std::span<const uint8_t>(target)), kPrivFlags), 0x3000u);
}

// A source of 188 bytes has no private part at all. Its marked public fields are merged, while the
// target keeps its version 0x401 and every private byte.
TEST(FaxDevMode, OldPublicPartMergesAndKeepsThePrivateDefaults) {
    auto target = defaults(false);
    std::vector<uint8_t> src(188);
    set16(src, kSize, 188);
    set16(src, kSpecVersion, 0x320);
    set32(src, kFields, DM_ORIENTATION | DM_PAPERSIZE);
    set16(src, kOrientation, 2);
    set16(src, kPaperSize, 5);
    const std::vector<uint8_t> priv_before(target.begin() + 220, target.end());
    ASSERT_TRUE(ValidateSetDevMode(target, src, nullptr));
    EXPECT_EQ(get16(target, kOrientation), 2);
    EXPECT_EQ(get16(target, kPaperSize), 5);
    EXPECT_EQ(get16(target, kSpecVersion), 0x401);
    EXPECT_EQ(std::vector<uint8_t>(target.begin() + 220, target.end()), priv_before);
}

// A 400-dpi request leaves every page 1728 pixels wide at 200 across.
TEST(FaxDevMode, FourHundredAcrossKeepsTheFaxLine) {
    auto target = defaults(false);
    auto src = defaults(false);
    set16(src, kPrintQuality, 600);
    set16(src, kYResolution, 600);
    // Validation alone allows 400 across and doubles the line to 2 × 1728 = 3456 pixels. The merge
    // then has to bring resolution and line width back together, even though the source's
    // signature is valid.
    ValidateResolutions(src);
    EXPECT_EQ(get16(src, kPrintQuality), 400);
    EXPECT_EQ(get16(src, kYResolution), 400);
    EXPECT_EQ(get16(priv(std::span<const uint8_t>(src)), kLineWidth), 3456);
    ASSERT_TRUE(ValidateSetDevMode(target, src, nullptr));
    EXPECT_EQ(get16(target, kPrintQuality), 200);
    EXPECT_EQ(get16(target, kYResolution), 200);
    EXPECT_EQ(get16(priv(std::span<const uint8_t>(target)), kLineWidth), 1728);
}

// Odd values snap to a supported step: 50 down rises to 100, 250 drops to 200 and 800 to 400. The
// axes are settled separately, so 200x800 stays 200 across.
TEST(FaxDevMode, ResolutionsOfTheApplication) {
    struct Case {
        uint16_t x, y, want_x, want_y;
    } cases[] = {{300, 300, 200, 200}, {200, 50, 200, 100},  {200, 100, 200, 100},
                 {200, 250, 200, 200}, {200, 800, 200, 400}, {150, 100, 200, 100}};
    for (const Case& c : cases) {
        auto dm = defaults(false);
        set16(dm, kPrintQuality, c.x);
        set16(dm, kYResolution, c.y);
        ValidateResolutions(dm);
        EXPECT_EQ(get16(dm, kPrintQuality), c.want_x) << c.x << "x" << c.y;
        EXPECT_EQ(get16(dm, kYResolution), c.want_y) << c.x << "x" << c.y;
    }
}
