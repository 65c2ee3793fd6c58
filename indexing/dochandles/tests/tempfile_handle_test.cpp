// KELTempFileHandle over real image files written by PIL: the type of the
// format each file was read as, its size and resolution, and the answers of
// a handle whose file is missing.
#include "dochandles/coverhandles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>

#include "cover_fixture.h"

namespace {

using covertest::make_image;

// One row both drives make_image and states what the handle must report, so width, height and dpi
// have to be values the format can store exactly.
struct ImageCase {
    const char* file;   // name in the test's folder
    const char* mode;   // PIL mode
    const char* format; // PIL format
    const char* extra;  // further save() arguments
    int width, height, xdpi, ydpi;
    IsrDefs::IMAGE_TYPE type;
};

// GoogleTest finds this function through the namespace of ImageCase, so it must stay beside the
// type. Without it a failing case would be shown as raw bytes.
void PrintTo(const ImageCase& c, std::ostream* os) {
    *os << c.file;
}

class TempFileImages : public ::testing::TestWithParam<ImageCase> {
protected:
    orvltest::ScopedInstance instance;
    orvltest::TempDir dir;
};

TEST_P(TempFileImages, ReportsTypeSizeAndResolutionOfTheFile) {
    const ImageCase& c = GetParam();
    const std::string path = dir.file(c.file);
    make_image(path, c.mode, c.width, c.height, c.format, c.xdpi, c.ydpi, c.extra);

    // Constructed with type 7: what comes back is what the file holds.
    KELTempFileHandle h(path.c_str(), "Scan", 77, IsrDefs::IMAGE_UNKNOWN, 1);
    ASSERT_EQ(h.Exists(), 1);
    int32_t pages = -1;
    EXPECT_EQ(h.GetNumofPages(pages), IsrDefs::OK_STATUS);
    EXPECT_EQ(pages, 1);

    char out[300] = {};
    IsrDefs::IMAGE_TYPE type = IsrDefs::IMAGE_UNKNOWN;
    int32_t w = 0, hgt = 0, xr = 0, yr = 0;
    // Page 5 is asked of a handle with one page. Unlike the server handles, this one does not
    // check the page against its count.
    ASSERT_EQ(h.GetDocPageData(5, out, sizeof out, &type, &w, &hgt, &xr, &yr), IsrDefs::OK_STATUS);
    EXPECT_EQ(std::string(out), path); // the file itself, whatever the page
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(hgt, c.height);
    EXPECT_EQ(xr, c.xdpi);
    EXPECT_EQ(yr, c.ydpi);

    // One out-pointer is enough to have the file read.
    type = IsrDefs::IMAGE_UNKNOWN;
    // The type is set back to unknown first, so the value checked below comes from this call and
    // not from the one before.
    ASSERT_EQ(h.GetDocPageData(0, out, sizeof out, &type, nullptr, nullptr, nullptr, nullptr),
              IsrDefs::OK_STATUS);
    EXPECT_EQ(type, c.type);
}

// IMAGE_FAX goes with the TIFF format as such: group 3, group 4 and the grey 8-bit image all
// report it. The row without an extension and the misnamed one show that the file name plays no
// part in the type.
INSTANTIATE_TEST_SUITE_P(
    Formats, TempFileImages,
    ::testing::Values(
        ImageCase{"rgb.bmp", "RGB", "BMP", "", 37, 21, 200, 200, IsrDefs::IMAGE_BMP},
        ImageCase{"palette.bmp", "1", "BMP", "", 64, 9, 300, 150, IsrDefs::IMAGE_BMP},
        ImageCase{"photo.jpg", "RGB", "JPEG", "quality=90", 40, 30, 150, 150, IsrDefs::IMAGE_JPEG},
        ImageCase{"fax.tif", "1", "TIFF", "compression='group4'", 1728, 40, 204, 196,
                  IsrDefs::IMAGE_FAX},
        ImageCase{"grey.tif", "L", "TIFF", "", 33, 17, 100, 100, IsrDefs::IMAGE_FAX},
        // PIL writes every PCX at 100 dpi.
        ImageCase{"page.pcx", "L", "PCX", "", 50, 20, 100, 100, IsrDefs::IMAGE_PCX},
        // The name says TIFF, the content is JPEG: the format read counts.
        ImageCase{"misnamed.tif", "RGB", "JPEG", "", 16, 16, 72, 72, IsrDefs::IMAGE_JPEG},
        ImageCase{"noextension", "1", "TIFF", "compression='group3'", 64, 8, 200, 100,
                  IsrDefs::IMAGE_FAX}),
    [](const ::testing::TestParamInfo<ImageCase>& i) {
        // GoogleTest allows only letters, digits and underscores in these names, so "rgb.bmp"
        // becomes "rgb_bmp". Two files that differ only in a dot and an underscore would clash.
        std::string n = i.param.file;
        for (char& ch : n)
            if (ch == '.')
                ch = '_';
        return n;
    });

class TempFileHandleTest : public ::testing::Test {
protected:
    orvltest::ScopedInstance instance;
    orvltest::TempDir dir;
};

TEST_F(TempFileHandleTest, PathOnlyIsHandedOutWithoutReadingTheFile) {
    const std::string path = dir.file("notes.txt");
    orvltest::write_file(path, "not an image");
    // The type given is neither unknown nor right for a text file, so it can be recognised when it
    // comes back below.
    KELTempFileHandle h(path.c_str(), "t", 1, IsrDefs::IMAGE_PCX, 2);
    char out[300] = {};
    // With every attribute pointer null there is no need to open the image, so even a file that is
    // no image gives OK_STATUS.
    EXPECT_EQ(h.GetDocPageData(0, out, sizeof out, nullptr, nullptr, nullptr, nullptr, nullptr),
              IsrDefs::OK_STATUS);
    EXPECT_EQ(std::string(out), path);

    // Asking for any attribute loads the file; its failure is the answer
    // and the type stays the one given.
    IsrDefs::IMAGE_TYPE type = IsrDefs::IMAGE_UNKNOWN;
    int32_t width = -1;
    EXPECT_NE(h.GetDocPageData(0, out, sizeof out, &type, &width, nullptr, nullptr, nullptr),
              IsrDefs::OK_STATUS);
    // The type output is written even on failure, with the constructor's value, while the width
    // keeps its -1. Callers must look at the status before using either.
    EXPECT_EQ(type, IsrDefs::IMAGE_PCX);
    EXPECT_EQ(width, -1);
}

TEST_F(TempFileHandleTest, PathMustBeShorterThanTheBuffer) {
    const std::string path = dir.file("a.bmp");
    make_image(path, "RGB", 4, 4, "BMP", 96, 96);
    KELTempFileHandle h(path.c_str(), "t", 1, IsrDefs::IMAGE_BMP, 1);
    std::string out(path.size() + 1, 'x');
    // The size passed equals the length of the path, which leaves no room for the terminator. One
    // byte more, as in the next call, is just enough.
    EXPECT_EQ(h.GetDocPageData(0, out.data(), int32_t(path.size()), nullptr, nullptr, nullptr,
                               nullptr, nullptr),
              IsrDefs::PARAMETER_ERROR);
    EXPECT_EQ(h.GetDocPageData(0, out.data(), int32_t(path.size() + 1), nullptr, nullptr, nullptr,
                               nullptr, nullptr),
              IsrDefs::OK_STATUS);
    // out is one character longer than the path, because it holds the terminator too; going
    // through c_str() cuts it there.
    EXPECT_EQ(std::string(out.c_str()), path);
    EXPECT_EQ(h.GetDocPageData(0, nullptr, 300, nullptr, nullptr, nullptr, nullptr, nullptr),
              IsrDefs::PARAMETER_ERROR);
}

TEST_F(TempFileHandleTest, MissingFileAnswersFiveAndDuplicateLooksAgain) {
    const std::string path = dir.file("later.bmp");
    // The file does not exist yet; it is made only after the first checks.
    KELTempFileHandle h(path.c_str(), "t", 9, IsrDefs::IMAGE_BMP, 3);
    EXPECT_EQ(h.Exists(), 0);
    int32_t pages = 7;
    EXPECT_EQ(h.GetNumofPages(pages), IsrDefs::CALL_ERROR);
    EXPECT_EQ(pages, 0);
    char out[300] = "x";
    // Even a request for the path alone fails when the file was missing at construction.
    EXPECT_EQ(h.GetDocPageData(0, out, sizeof out, nullptr, nullptr, nullptr, nullptr, nullptr),
              IsrDefs::CALL_ERROR);

    make_image(path, "RGB", 4, 4, "BMP", 96, 96);
    EXPECT_EQ(h.Exists(), 0); // decided at construction
    std::unique_ptr<IsrHostDocHandle> d(h.Duplicate());
    ASSERT_TRUE(d);
    EXPECT_EQ(d->Exists(), 1);
    EXPECT_EQ(d->GetDocId(), 9);
    EXPECT_EQ(d->GetNumofPages(pages), IsrDefs::OK_STATUS);
    // The id 9 and the count 3 are carried over from the first handle. The count is the
    // constructor's argument, not something read from the file, which holds a single image.
    EXPECT_EQ(pages, 3);
}

TEST_F(TempFileHandleTest, AttributesTitleAndAnnotation) {
    const std::string path = dir.file("a.bmp");
    make_image(path, "RGB", 4, 4, "BMP", 96, 96);
    KELTempFileHandle h(path.c_str(), "Scanned page", 5, IsrDefs::IMAGE_BMP, 1);
    EXPECT_EQ(h.GetDocId(), 5);
    EXPECT_EQ(h.GetInfoTransferMode(), IsrDocDefs::TRANSFER_FILE_OWNED);

    // Five bytes hold four characters and the terminator, so "Scanned page" is cut to "Scan".
    char title[5] = {};
    EXPECT_EQ(h.GetDocTitle(title, sizeof title), IsrDefs::OK_STATUS);
    EXPECT_STREQ(title, "Scan");
    EXPECT_EQ(h.GetDocTitle(nullptr, 10), IsrDefs::PARAMETER_ERROR);
    EXPECT_EQ(h.GetDocTitle(title, 0), IsrDefs::PARAMETER_ERROR);

    char ann[300] = "stale";
    // There is no annotation for such a file, and the buffer is emptied so that no old path is
    // taken for an answer.
    EXPECT_EQ(h.GetDocPageAnnotation(0, ann, sizeof ann), IsrDefs::INFO_NOT_AVAILABLE);
    EXPECT_STREQ(ann, "");

    char buf[50];
    IsrDocDefs::DOCTYPE kind;
    int32_t time = 0;
    // The file exists, yet these four attributes are refused: this handle has no creator, owner,
    // type or creation time to give.
    EXPECT_EQ(h.GetDocCreator(buf, sizeof buf), IsrDefs::CALL_ERROR);
    EXPECT_EQ(h.GetDocOwner(buf, sizeof buf), IsrDefs::CALL_ERROR);
    EXPECT_EQ(h.GetDocType(kind), IsrDefs::CALL_ERROR);
    EXPECT_EQ(h.GetDocCreateTime(time), IsrDefs::CALL_ERROR);
}

} // namespace
