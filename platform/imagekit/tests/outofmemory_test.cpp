// Out of memory at each allocation of a kit call: the call answers
// kErrNoMemory, what it was to fill keeps its old image whole, a file being
// replaced stays as it was; the run in which nothing fails does the work.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>
#include <set>

#include "failalloc.h"
#include "kit_test_util.h"
#include "testsupport.h"

using namespace kittest;

namespace {

// A small image that a failed call must leave as it was.
Image sentinel() {
    Image img;
    // EXPECT is used because ASSERT needs a function that returns void.
    EXPECT_EQ(Image::create(3, 2, ImageClass::Grey, 8, &img), kOk);
    const uint8_t row[3] = {10, 20, 30};
    // Row 1 gets known values; its last byte, 30, is also the last byte of the image and is what
    // expect_sentinel looks at.
    img.put_line(1, row, LineFlag::Bytes);
    return img;
}

void expect_sentinel(const Image& img, long n) {
    ASSERT_EQ(img.width(), 3u) << "allocation " << n;
    ASSERT_EQ(img.height(), 2u) << "allocation " << n;
    EXPECT_EQ(img.image_class(), ImageClass::Grey) << "allocation " << n;
    ASSERT_EQ(img.pixels().size(), 6u) << "allocation " << n;
    EXPECT_EQ(img.line(1)[2], 30) << "allocation " << n;
}

// Names alone, without going into subfolders. A set compares equal whatever order the directory
// lists them in.
std::set<std::string> names_in(const std::string& dir) {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        out.insert(e.path().filename().string());
    return out;
}

// Runs `call` with each allocation failing in turn after `prepare`: a failed
// run answers kErrNoMemory and passes `unchanged`, the last answers kOk.
template <class Prepare, class Call, class Unchanged>
void expect_no_memory(Prepare prepare, Call call, Unchanged unchanged) {
    const int failed =
        orvltest::fail_each_allocation_of(prepare, call, [&](long n, int32_t rc, bool failed) {
            // The run without a failure is checked for its code here; what it produced is left to
            // the test to look at after this helper returns.
            if (!failed) {
                EXPECT_EQ(rc, kOk) << "with no allocation failing";
                return;
            }
            EXPECT_EQ(rc, kErrNoMemory) << "allocation " << n;
            unchanged(n);
        });
    // At least one allocation must really have failed, otherwise a call that was not reached by
    // the failures would pass unnoticed.
    EXPECT_GT(failed, 0);
}

struct FileCase {
    Format format;
    const char* name;
    ImageClass cls;
    uint32_t bits;
    // False for JPEG, whose pixels do not come back exactly; the tests then check size or class
    // but not colours.
    bool lossless;
};

// The class in a row must survive a round trip in its format, because the load test compares it.
// FlashPix therefore gets RGB: a palette image would come back as RGB.
const FileCase kFiles[] = {
    {Format::Bmp, "p.bmp", ImageClass::Palette, 8, true},
    {Format::Pcx, "p.pcx", ImageClass::Palette, 4, true},
    {Format::Jpeg, "g.jpg", ImageClass::Grey, 8, false},
    {Format::Tiff, "b.tif", ImageClass::Bilevel, 1, true},
    {Format::FlashPix, "c.fpx", ImageClass::Rgb, 24, true},
};

TEST(ImageKitOutOfMemory, LoadAnswersNoMemoryAndKeepsTheImage) {
    orvltest::TempDir dir;
    for (const FileCase& c : kFiles) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        const Image want = pattern(c.cls, 70, 40, c.bits);
        ASSERT_EQ(save(want, path, c.format), kOk);
        Image out;
        // `out` is set to the small image again before each run, so a change is tied to the
        // allocation that failed. The last run succeeds and leaves the loaded picture in `out` for
        // the checks below.
        expect_no_memory([&] { out = sentinel(); },
                         [&] { return load(path, Format::Detect, &out); },
                         [&](long n) { expect_sentinel(out, n); });
        ASSERT_EQ(out.width(), 70u);
        EXPECT_EQ(out.image_class(), c.cls);
        if (c.lossless)
            EXPECT_EQ(colours(out), colours(want));
    }
}

TEST(ImageKitOutOfMemory, SaveAnswersNoMemory) {
    orvltest::TempDir dir;
    for (const FileCase& c : kFiles) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        const Image img = pattern(c.cls, 300, 90, c.bits);
        // Nothing has to be prepared, since the source image is const. When the runs for a format
        // begin there is no file at its path, unlike in the next test.
        expect_no_memory([] {}, [&] { return save(img, path, c.format); },
                         [&](long n) {
                             // Nothing is left beside the files.
                             for (const std::string& name : names_in(dir.path()))
                                 EXPECT_TRUE(
                                     std::any_of(std::begin(kFiles), std::end(kFiles),
                                                 [&](const FileCase& f) { return name == f.name; }))
                                     << name << ", allocation " << n;
                         });
        Image back;
        ASSERT_EQ(load(path, c.format, &back), kOk);
        EXPECT_EQ(back.width(), 300u);
    }
}

// Every format writes beside the file it replaces: a save that fails leaves
// that file as it was and nothing beside it.
TEST(ImageKitOutOfMemory, AFailedSaveLeavesTheOldFile) {
    orvltest::TempDir dir;
    for (const FileCase& c : kFiles) {
        SCOPED_TRACE(c.name);
        const std::string name = std::string("keep-") + c.name;
        const std::string path = dir.file(name);
        ASSERT_EQ(save(pattern(c.cls, 64, 64, c.bits), path, c.format), kOk);
        // The old file is 64x64 and the new image 200x150, so a write that got through in part
        // could not pass for the old bytes.
        const std::vector<uint8_t> before = read_bytes(path);
        const Image img = pattern(c.cls, 200, 150, c.bits);
        expect_no_memory([] {}, [&] { return save(img, path, c.format); },
                         [&](long n) {
                             EXPECT_EQ(read_bytes(path), before) << "allocation " << n;
                             // The folder must hold exactly this one file. That works because each
                             // case removes its file at the end.
                             EXPECT_EQ(names_in(dir.path()), std::set<std::string>{name})
                                 << "allocation " << n;
                         });
        Image back;
        ASSERT_EQ(load(path, c.format, &back), kOk);
        EXPECT_EQ(back.width(), 200u);
        if (c.lossless) {
            EXPECT_EQ(colours(back), colours(img));
        }
        std::filesystem::remove(path);
    }
}

TEST(ImageKitOutOfMemory, TransformsKeepTheTargetWhole) {
    const Image grey = pattern(ImageClass::Grey, 50, 30);
    const Image rgb = pattern(ImageClass::Rgb, 50, 30);
    // Declared ahead of the table because the calls in it write to `out` by reference.
    Image out;
    struct Case {
        const char* what;
        // std::function lets lambdas of different types sit in one table.
        std::function<int32_t()> call;
    };
    const Case cases[] = {
        {"copy", [&] { return convert(grey, ImageClass::Grey, &out); }},
        {"to rgb", [&] { return convert(grey, ImageClass::Rgb, &out); }},
        {"to palette", [&] { return convert(rgb, ImageClass::Palette, &out, 16); }},
        {"to bilevel", [&] { return convert(rgb, ImageClass::Bilevel, &out); }},
        {"dither", [&] { return dither(grey, kDitherDiffusion, &out); }},
        {"scale", [&] { return scale(rgb, nullptr, 20, 70, &out); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_no_memory([&] { out = sentinel(); }, c.call,
                         [&](long n) { expect_sentinel(out, n); });
        // The sources are 50 pixels wide and the scaling asks for 20 by 70, so a width of 3 would
        // mean that the small image was not replaced.
        EXPECT_NE(out.width(), 3u);
    }
}

// std::move by itself moves nothing: adopt_image must take the image over only when it succeeds.
// After a failure `img` still has to be whole in the caller's hands.
TEST(ImageKitOutOfMemory, AnImageNotAdoptedStaysWithItsOwner) {
    std::vector<KitHandle> handles;
    Image img;
    expect_no_memory([&] { img = sentinel(); },
                     [&] {
                         const KitHandle h = adopt_image(std::move(img));
                         if (h >= 0)
                             handles.push_back(h);
                         // The helper compares with kOk, so a handle, which may be any number from
                         // zero up, is turned into kOk, while an error code passes through
                         // unchanged.
                         return h >= 0 ? kOk : h;
                     },
                     [&](long n) { expect_sentinel(img, n); });
    // One run succeeds, the one without a failure, so exactly one handle was given out.
    ASSERT_EQ(handles.size(), 1u);
    ASSERT_NE(image_of(handles[0]), nullptr);
    // The adopted image must have the same content; -1 stands for no failing allocation in the
    // messages.
    expect_sentinel(*image_of(handles[0]), -1);
    EXPECT_EQ(release_image(handles[0]), kOk);
}

} // namespace
