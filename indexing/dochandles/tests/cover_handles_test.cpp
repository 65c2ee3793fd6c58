// The cover-page read handles: a new cover page over an image file and a
// cover page of the list, with their temporary copies in the instance's
// temporary folder.
#include "dochandles/coverhandles.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <regex>

#include "cover_fixture.h"
#include "pageops/pageops.h"

namespace {

using covertest::exists;
using covertest::make_image;
using covertest::names_with;
using orvltest::read_file;
using orvltest::write_file;

// Drives the two cover-page handles through the read interface and compares their answers with the
// files that lie in the instance's temporary folder. NewCoverPage writes one small TIFF;
// ExistingCoverPage builds on that set-up and adds the same image, with a field file, to the
// cover-page list. The cases then delete, empty or damage files and look at the status codes and
// at which copies remain. Buffers often start with text such as "stale" so that one left untouched
// is noticed.
std::string title_of(IsrHostDocHandle& h) {
    char buf[100] = "stale";
    EXPECT_EQ(h.GetDocTitle(buf, sizeof buf), IsrDefs::OK_STATUS);
    return buf;
}

class NewCoverPage : public covertest::CoverInstance {
protected:
    void SetUp() override {
        CoverInstance::SetUp();
        image = src.file("cover.tif");
        // The two resolutions differ, so a handle that swapped them would be caught. The last
        // argument is Python text that make_image puts into the save() call.
        make_image(image, "1", 1728, 100, "TIFF", 204, 196, "compression='group4'");
    }
    std::string image;
};

TEST_F(NewCoverPage, TitlesCountOnAndShowTheName) {
    // With the third argument 0 the title is the bare number and a blank; with 1 the name follows
    // in brackets, which is the file's own name when no display name is given.
    KELNewCoverPageHandle a(0, image.c_str(), 0, nullptr);
    KELNewCoverPageHandle b(0, image.c_str(), 1, "Memo");
    KELNewCoverPageHandle c(0, image.c_str(), 1, nullptr);
    std::smatch m;
    const std::string ta = title_of(a), tb = title_of(b), tc = title_of(c);
    ASSERT_TRUE(std::regex_match(ta, m, std::regex("Untitled ([0-9]+) "))) << ta;
    // The count runs on from handle to handle and may have been moved by earlier tests, so the
    // start is read from the first title and the others are checked relative to it.
    const int n = std::stoi(m[1]);
    EXPECT_EQ(tb, "Untitled " + std::to_string(n + 1) + "  (Memo)");
    EXPECT_EQ(tc, "Untitled " + std::to_string(n + 2) + "  (cover.tif)");

    // A duplicate takes the next number and has no display name.
    std::unique_ptr<IsrHostDocHandle> d(b.Duplicate());
    ASSERT_TRUE(d);
    EXPECT_EQ(title_of(*d), "Untitled " + std::to_string(n + 3) + "  (cover.tif)");

    // A handle on a missing image has no title and uses up no number.
    KELNewCoverPageHandle missing(0, src.file("none.tif").c_str(), 1, "Memo");
    EXPECT_EQ(title_of(missing), "");
    KELNewCoverPageHandle e(0, image.c_str(), 0, nullptr);
    EXPECT_EQ(title_of(e), "Untitled " + std::to_string(n + 4) + " ");

    char small[4] = {};
    // A title that does not fit is cut and still answers OK_STATUS: size 4 leaves three characters
    // and the terminator. A path that does not fit is refused instead.
    EXPECT_EQ(e.GetDocTitle(small, sizeof small), IsrDefs::OK_STATUS);
    EXPECT_STREQ(small, "Unt");
}

TEST_F(NewCoverPage, MissingImage) {
    KELNewCoverPageHandle h(3, src.file("none.tif").c_str(), 0, nullptr);
    EXPECT_EQ(h.Exists(), 0);
    // A missing image is no failure of the handle itself; it shows in Exists and in the calls that
    // need the file.
    EXPECT_EQ(h.GetStatus(), IsrDefs::OK_STATUS);
    // Starts at 5 so that the 0 below proves the failing call writes the count.
    int32_t pages = 5;
    EXPECT_EQ(h.GetNumofPages(pages), IsrDefs::CALL_ERROR);
    EXPECT_EQ(pages, 0);
    char out[300] = {};
    IsrDefs::IMAGE_TYPE type;
    EXPECT_EQ(h.GetDocPageData(0, out, sizeof out, &type, nullptr, nullptr, nullptr, nullptr),
              IsrDefs::FILE_OPEN_ERROR);
    EXPECT_TRUE(names_with(tmp, "Icvp_").empty());
}

TEST_F(NewCoverPage, PageDataIsOneCopyInTheTemporaryFolder) {
    KELNewCoverPageHandle h(12, image.c_str(), 0, nullptr);
    ASSERT_EQ(h.Exists(), 1);
    EXPECT_EQ(h.GetDocId(), 12);
    EXPECT_EQ(h.GetInfoTransferMode(), IsrDocDefs::TRANSFER_FILE_OWNED);
    int32_t pages = 0;
    EXPECT_EQ(h.GetNumofPages(pages), IsrDefs::OK_STATUS);
    EXPECT_EQ(pages, 1);

    char out[300] = {};
    IsrDefs::IMAGE_TYPE type = IsrDefs::IMAGE_UNKNOWN;
    int32_t w = 0, hg = 0, xr = 0, yr = 0;
    ASSERT_EQ(h.GetDocPageData(0, out, sizeof out, &type, &w, &hg, &xr, &yr), IsrDefs::OK_STATUS);
    // Kept apart from out, as that buffer is passed to later calls that are expected to fail.
    const std::string copy = out;
    EXPECT_EQ(copy.substr(0, copy.rfind('/')), tmp);
    EXPECT_TRUE(
        std::regex_match(copy.substr(copy.rfind('/') + 1), std::regex("Icvp_[0-9]+cover\\.tif")))
        << copy;
    EXPECT_EQ(read_file(copy), read_file(image));
    EXPECT_EQ(::access(copy.c_str(), W_OK), 0);
    EXPECT_EQ(type, IsrDefs::IMAGE_FAX);
    EXPECT_EQ(w, 1728);
    EXPECT_EQ(hg, 100);
    EXPECT_EQ(xr, 204);
    EXPECT_EQ(yr, 196);

    // The copy is made once.
    char again[300] = {};
    // The attribute pointers may all be null when only the path is wanted.
    ASSERT_EQ(h.GetDocPageData(0, again, sizeof again, nullptr, nullptr, nullptr, nullptr, nullptr),
              IsrDefs::OK_STATUS);
    EXPECT_EQ(std::string(again), copy);
    EXPECT_EQ(names_with(tmp, "Icvp_").size(), 1u);

    // The copy is the caller's: once deleted, the next call copies again.
    ASSERT_EQ(::unlink(copy.c_str()), 0);
    ASSERT_EQ(h.GetDocPageData(0, again, sizeof again, nullptr, nullptr, nullptr, nullptr, nullptr),
              IsrDefs::OK_STATUS);
    EXPECT_EQ(read_file(again), read_file(image));

    // Only page 0, and only into a buffer the path fits.
    EXPECT_EQ(h.GetDocPageData(1, out, sizeof out, nullptr, nullptr, nullptr, nullptr, nullptr),
              IsrDefs::PARAMETER_ERROR);
    // A size equal to the path's length is one byte short, as the terminator needs room too.
    EXPECT_EQ(
        h.GetDocPageData(0, out, int32_t(copy.size()), nullptr, nullptr, nullptr, nullptr, nullptr),
        IsrDefs::PARAMETER_ERROR);

    // No fields yet.
    char ann[300] = "stale";
    EXPECT_EQ(h.GetDocPageAnnotation(0, ann, sizeof ann), IsrDefs::INFO_NOT_AVAILABLE);
    EXPECT_STREQ(ann, "");
    EXPECT_EQ(h.GetDocPageAnnotation(1, ann, sizeof ann), IsrDefs::PARAMETER_ERROR);

    // The copies stay when the handle goes: they are the caller's.
    const std::string last = again;
    { KELNewCoverPageHandle other(1, image.c_str(), 0, nullptr); }
    EXPECT_TRUE(exists(last));
}

TEST_F(NewCoverPage, UnreadableImageDeletesItsCopy) {
    const std::string bad = src.file("broken.tif");
    // The length 11 counts the zero byte: 3 characters, the zero and 7 more. Without it the string
    // would end after "II*".
    write_file(bad, std::string("II*\0garbage", 11));
    KELNewCoverPageHandle h(0, bad.c_str(), 0, nullptr);
    // Exists looks only for the file; that the content is no image shows when the page is fetched.
    ASSERT_EQ(h.Exists(), 1);
    char out[300] = {};
    IsrDefs::IMAGE_TYPE type;
    const IsrDefs::ISTAT st =
        h.GetDocPageData(0, out, sizeof out, &type, nullptr, nullptr, nullptr, nullptr);
    EXPECT_NE(st, IsrDefs::OK_STATUS);
    // The copy has been deleted, so the caller must not be left with its path.
    EXPECT_STREQ(out, "");
    EXPECT_TRUE(names_with(tmp, "Icvp_").empty());
}

class ExistingCoverPage : public NewCoverPage {
protected:
    void SetUp() override {
        NewCoverPage::SetUp();
        fields = src.file("fields.cvr");
        write_file(fields, "field layer");
        // Needs the image from the parent's set-up. The id the list gives to the page is stored in
        // id, and the tests name the page's files by it.
        ASSERT_EQ(DocCvPageAdd(image.c_str(), fields.c_str(), "Memo", &id), 0);
    }
    // The list's own file of the page: id 7 and "tif" give "<covers>/7c.tif". The tests change
    // these files to bring about the failures.
    std::string list_file(const char* ext) const {
        return covers + "/" + std::to_string(id) + "c." + ext;
    }
    std::string fields;
    uint16_t id = 0;
};

TEST_F(ExistingCoverPage, IdZeroAndUnknownIds) {
    KELExistingCoverPageHandle zero(0);
    EXPECT_EQ(zero.GetStatus(), IsrDefs::PARAMETER_ERROR);
    EXPECT_EQ(zero.Exists(), 0);
    // Only one page was added, so id + 40 names none. The cast is there because the sum is an int.
    KELExistingCoverPageHandle unknown(uint16_t(id + 40));
    EXPECT_EQ(unknown.GetStatus(), IsrDefs::INTERNAL_ERROR);
    EXPECT_EQ(unknown.Exists(), 0);
    char out[300];
    // The failure found at construction is what later calls answer: INTERNAL_ERROR for the unknown
    // id, PARAMETER_ERROR for id 0.
    EXPECT_EQ(
        unknown.GetDocPageData(0, out, sizeof out, nullptr, nullptr, nullptr, nullptr, nullptr),
        IsrDefs::INTERNAL_ERROR);
    EXPECT_EQ(zero.GetDocPageAnnotation(0, out, sizeof out), IsrDefs::PARAMETER_ERROR);
    EXPECT_EQ(title_of(unknown), "");
}

TEST_F(ExistingCoverPage, HandsOutCopiesOfBothFiles) {
    KELExistingCoverPageHandle h(id);
    ASSERT_EQ(h.GetStatus(), IsrDefs::OK_STATUS);
    ASSERT_EQ(h.Exists(), 1);
    EXPECT_EQ(h.GetDocId(), id);
    EXPECT_EQ(title_of(h), "Memo");
    int32_t pages = 0;
    EXPECT_EQ(h.GetNumofPages(pages), IsrDefs::OK_STATUS);
    EXPECT_EQ(pages, 1);

    char page[300] = {};
    int32_t w = 0;
    ASSERT_EQ(h.GetDocPageData(0, page, sizeof page, nullptr, &w, nullptr, nullptr, nullptr),
              IsrDefs::OK_STATUS);
    EXPECT_EQ(w, 1728);
    EXPECT_EQ(read_file(page), read_file(list_file("tif")));
    // The random number runs straight into the list file's name: number 57 and id 7 give
    // "Icvp_577c.tif". The pattern therefore fixes only the end.
    const std::string pname = std::string(page).substr(std::string(page).rfind('/') + 1);
    EXPECT_TRUE(std::regex_match(pname, std::regex("Icvp_[0-9]+" + std::to_string(id) + "c\\.tif")))
        << pname;

    char ann[300] = {};
    ASSERT_EQ(h.GetDocPageAnnotation(0, ann, sizeof ann), IsrDefs::OK_STATUS);
    const std::string acopy = ann;
    EXPECT_EQ(read_file(acopy), "field layer");
    EXPECT_TRUE(std::regex_match(acopy.substr(acopy.rfind('/') + 1),
                                 std::regex("Acvp_[0-9]+" + std::to_string(id) + "c\\.cvr")))
        << acopy;

    // The first copy is still there: a fresh one is refused.
    char again[300] = {};
    // The annotation differs here from the page data of a new cover page, where a second call
    // returns the same copy again.
    EXPECT_EQ(h.GetDocPageAnnotation(0, again, sizeof again), IsrDefs::PARAMETER_ERROR);
    EXPECT_EQ(read_file(acopy), "field layer");
    // Once the caller deleted it, the annotation is handed out again.
    ASSERT_EQ(::unlink(acopy.c_str()), 0);
    EXPECT_EQ(h.GetDocPageAnnotation(0, again, sizeof again), IsrDefs::OK_STATUS);
    // The name is the same as before, so the handle keeps the one it chose and does not draw a new
    // random number.
    EXPECT_EQ(std::string(again), acopy);

    EXPECT_EQ(h.GetDocPageAnnotation(1, again, sizeof again), IsrDefs::PARAMETER_ERROR);
    EXPECT_EQ(h.GetDocPageAnnotation(0, again, int32_t(acopy.size())), IsrDefs::PARAMETER_ERROR);

    // Unlike the duplicate of a new cover page, this one keeps its title, as it stands for the
    // same page of the list.
    std::unique_ptr<IsrHostDocHandle> d(h.Duplicate());
    ASSERT_TRUE(d);
    EXPECT_EQ(d->Exists(), 1);
    EXPECT_EQ(d->GetDocId(), id);
    EXPECT_EQ(title_of(*d), "Memo");
}

TEST_F(ExistingCoverPage, EmptyFieldFileMeansNoAnnotation) {
    write_file(list_file("cvr"), "");
    KELExistingCoverPageHandle h(id);
    ASSERT_EQ(h.Exists(), 1);
    // Two calls are needed: had the first left its copy behind, the second would be refused with
    // PARAMETER_ERROR instead of finding no annotation.
    for (int call = 0; call < 2; ++call) {
        char ann[300] = "stale";
        EXPECT_EQ(h.GetDocPageAnnotation(0, ann, sizeof ann), IsrDefs::INFO_NOT_AVAILABLE);
        EXPECT_STREQ(ann, "");
    }
    // The caller got no file, so none is left behind.
    EXPECT_TRUE(names_with(tmp, "Acvp_").empty());
}

TEST_F(ExistingCoverPage, MissingFileOfThePage) {
    ASSERT_EQ(::unlink(list_file("cvr").c_str()), 0);
    KELExistingCoverPageHandle h(id);
    // The id is in the list, so the status is good, but Exists asks for both files of the page.
    EXPECT_EQ(h.GetStatus(), IsrDefs::OK_STATUS);
    EXPECT_EQ(h.Exists(), 0);
    int32_t pages = 1;
    EXPECT_EQ(h.GetNumofPages(pages), IsrDefs::CALL_ERROR);
    char out[300];
    // The image itself is still there; the missing field file alone is enough to refuse the page
    // data.
    EXPECT_EQ(h.GetDocPageData(0, out, sizeof out, nullptr, nullptr, nullptr, nullptr, nullptr),
              IsrDefs::FILE_OPEN_ERROR);
    EXPECT_EQ(h.GetDocPageAnnotation(0, out, sizeof out), IsrDefs::FILE_OPEN_ERROR);

    ASSERT_EQ(::unlink(list_file("tif").c_str()), 0);
    write_file(list_file("cvr"), "fields");
    // The reverse case, with the field file back and the image gone. A new handle is built so that
    // it meets the files as they are now.
    KELExistingCoverPageHandle noImage(id);
    EXPECT_EQ(noImage.Exists(), 0);
}

} // namespace
