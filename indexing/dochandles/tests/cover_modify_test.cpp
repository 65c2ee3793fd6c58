// KELCoverPageModify: new cover pages added to the list under the name the
// user gives, existing ones updated with a new image or field file, and the
// saves that must write nothing. The list is read back through pageops and
// the stored image judged by tiffinfo.
#include "dochandles/coverhandles.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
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

// What the callbacks were given and are to answer.
struct Callbacks {
    std::string name = "Letter";
    int refuse = 0;
    std::vector<std::string> checked;
    std::string tmp;                     // folder looked into while checking
    std::vector<std::string> tmpAtCheck; // its "cvp_" files at that moment
    std::vector<std::string> tmpContentAtCheck;
};

// Takes size as the number of characters without the closing zero, so up to size characters and
// the zero are written and the buffer must hold size + 1 bytes. An empty name is how a case
// declines the save.
void name_cb(char* buffer, int32_t size, void* data) {
    auto* c = static_cast<Callbacks*>(data);
    snprintf(buffer, size_t(size) + 1, "%s", c->name.c_str());
}

// Records what a save looks like at the moment it asks about an image. The "cvp_" files have to be
// read here, since they are gone once the save has ended. A refuse other than 0 makes EndDocUpdate
// fail.
int check_cb(const char* image, void* data) {
    auto* c = static_cast<Callbacks*>(data);
    c->checked.push_back(image);
    c->tmpAtCheck = names_with(c->tmp, "cvp_");
    // checked grows with each call, while the folder snapshot is replaced, so names and contents
    // belong to the latest call and stay matched by index.
    c->tmpContentAtCheck.clear();
    for (const std::string& n : c->tmpAtCheck)
        c->tmpContentAtCheck.push_back(read_file(c->tmp + "/" + n));
    return c->refuse;
}

// Ids come in the list's own order, which is by page name and not by id, so comparisons with more
// than one page depend on the names used.
std::vector<uint16_t> list_ids() {
    uint16_t n = 0;
    EXPECT_EQ(DocCvPageGetCount(&n), 0);
    std::vector<uint16_t> ids;
    for (uint16_t i = 0; i < n; ++i) {
        uint16_t id = 0;
        // If the call fails, the 0 set above is what goes into the result, and the comparison in
        // the calling case fails as well.
        EXPECT_EQ(DocCvPageGetID(i, &id), 0);
        ids.push_back(id);
    }
    return ids;
}

class CoverModify : public covertest::CoverInstance {
protected:
    // The base fixture is set up first because tmp and src are used right after it.
    void SetUp() override {
        CoverInstance::SetUp();
        cb.tmp = tmp;
        imageA = src.file("a.tif");
        imageB = src.file("b.tif");
        // The two images differ in width and height (1728 by 60 and 1216 by 80), so the stored
        // bytes and the size tiffinfo prints both tell which one was saved.
        make_image(imageA, "1", 1728, 60, "TIFF", 204, 196, "compression='group4'");
        make_image(imageB, "1", 1216, 80, "TIFF", 200, 200, "compression='group4'");
        fieldsA = src.file("a.cvr");
        fieldsB = src.file("b.cvr");
        write_file(fieldsA, "fields of a");
        write_file(fieldsB, "fields of b");
    }
    // Builds the path of a stored file from the id: id 7 with "tif" gives "7c.tif" in the covers
    // folder. The first case compares this with the path the list itself reports.
    std::string list_file(uint16_t id, const char* ext) const {
        return covers + "/" + std::to_string(id) + "c." + ext;
    }
    // Adds the page straight through pageops and not through the class under test, so neither
    // callback runs and cb.checked is still empty when the case begins.
    uint16_t add_existing(const char* name) {
        uint16_t id = 0;
        EXPECT_EQ(DocCvPageAdd(imageA.c_str(), fieldsA.c_str(), name, &id), 0);
        return id;
    }
    // Use this just after a save that added a page: after a declined save or an update of an
    // existing page GetNewTitle answers INFO_NOT_AVAILABLE, which fails the check here.
    std::string new_title(IsrHostDocModify& m) {
        char buf[64] = {};
        EXPECT_EQ(m.GetNewTitle(buf, sizeof buf), IsrDefs::OK_STATUS);
        return buf;
    }

    Callbacks cb;
    std::string imageA, imageB, fieldsA, fieldsB;
};

TEST_F(CoverModify, NewCoverPageIsAddedToTheList) {
    // Without an id the object stands for a page that does not exist yet, so Exists is 0 until
    // EndDocUpdate has added it.
    KELCoverPageModify m(check_cb, &cb, name_cb, &cb);
    EXPECT_EQ(m.Exists(), 0);
    EXPECT_EQ(m.GetInfoTransferMode(), IsrDocDefs::TRANSFER_FILE_OWNED);
    int allowed = 0;
    // With 1 as first argument the question is about a new page, and the answer depends on the
    // name callback: a name gives 1, an empty one 0.
    ASSERT_EQ(m.CanModifyDoc(1, &allowed), IsrDefs::OK_STATUS);
    EXPECT_EQ(allowed, 1);
    ASSERT_EQ(m.StartNewDocSave(1), IsrDefs::OK_STATUS);
    ASSERT_EQ(m.SetDocPageData(0, imageB.c_str(), IsrDefs::IMAGE_FAX, 1216, 80, 200, 200),
              IsrDefs::OK_STATUS);
    ASSERT_EQ(m.SetDocPageAnnotation(0, fieldsB.c_str()), IsrDefs::OK_STATUS);
    ASSERT_EQ(m.EndDocUpdate(), IsrDefs::OK_STATUS);

    EXPECT_EQ(m.Exists(), 1);
    EXPECT_EQ(new_title(m), "Letter");
    // One call with the caller's own path: the new image is checked where it lies and not as a
    // copy.
    EXPECT_EQ(cb.checked, std::vector<std::string>{imageB});
    ASSERT_EQ(list_ids(), std::vector<uint16_t>{uint16_t(m.GetSavedDocId())});

    DocCvPageInfo info{};
    ASSERT_EQ(DocCvPageGetInfo(uint16_t(m.GetSavedDocId()), &info), 0);
    EXPECT_STREQ(info.name, "Letter");
    EXPECT_EQ(std::string(info.image_path), list_file(info.id, "tif"));
    EXPECT_EQ(read_file(info.image_path), read_file(imageB));
    EXPECT_EQ(read_file(info.field_path), "fields of b");

    // The stored page is a valid G4 TIFF of the image's size.
    const orvltest::RunResult r = orvltest::run({"tiffinfo", info.image_path});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("Image Width: 1216 Image Length: 80"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("CCITT Group 4"), std::string::npos) << r.out;

    // The page now exists: a later save updates it.
    ASSERT_EQ(m.CanModifyDoc(0, &allowed), IsrDefs::OK_STATUS);
    EXPECT_EQ(allowed, 1);
    // The same object goes on with the page it has just added, so no second object with the new id
    // is needed.
    ASSERT_EQ(m.StartDocUpdate(1), IsrDefs::OK_STATUS);
    // Size and resolution are all 0 here, and the save still succeeds with the image file's bytes
    // stored unchanged.
    ASSERT_EQ(m.SetDocPageData(0, imageA.c_str(), IsrDefs::IMAGE_FAX, 0, 0, 0, 0),
              IsrDefs::OK_STATUS);
    ASSERT_EQ(m.EndDocUpdate(), IsrDefs::OK_STATUS);
    // Still the one id: the second save replaced the image in place and added no page. The fields
    // were not given again and must be kept.
    EXPECT_EQ(list_ids(), std::vector<uint16_t>{info.id});
    EXPECT_EQ(read_file(info.image_path), read_file(imageA));
    EXPECT_EQ(read_file(info.field_path), "fields of b");
    EXPECT_TRUE(names_with(tmp, "cvp_").empty()); // working copies are gone
}

TEST_F(CoverModify, NewCoverPageWithoutFieldsGetsAnEmptyFieldFile) {
    // The check callback may be null; the image is then saved without being asked about.
    KELCoverPageModify m(nullptr, nullptr, name_cb, &cb);
    int allowed = 0;
    ASSERT_EQ(m.CanModifyDoc(1, &allowed), IsrDefs::OK_STATUS);
    ASSERT_EQ(m.StartNewDocSave(1), IsrDefs::OK_STATUS);
    ASSERT_EQ(m.SetDocPageData(0, imageA.c_str(), IsrDefs::IMAGE_FAX, 0, 0, 0, 0),
              IsrDefs::OK_STATUS);
    ASSERT_EQ(m.EndDocUpdate(), IsrDefs::OK_STATUS);
    const uint16_t id = uint16_t(m.GetSavedDocId());
    // GetSavedDocId answers 0 when nothing was saved, so an id of 0 would make the paths below
    // meaningless.
    ASSERT_NE(id, 0);
    // A page without fields still gets its field file, so both files of the page are there; the
    // file is just empty.
    EXPECT_TRUE(exists(list_file(id, "cvr")));
    EXPECT_EQ(read_file(list_file(id, "cvr")), "");
    EXPECT_EQ(read_file(list_file(id, "tif")), read_file(imageA));
    EXPECT_TRUE(names_with(tmp, "cvp_Emp").empty());
}

TEST_F(CoverModify, EmptyNameSavesNothing) {
    cb.name = "";
    KELCoverPageModify m(check_cb, &cb, name_cb, &cb);
    // Starts at 1 so that the 0 expected below must have been written by the call.
    int allowed = 1;
    // Declining is not an error: the status is OK and the refusal is told through allowed alone.
    EXPECT_EQ(m.CanModifyDoc(1, &allowed), IsrDefs::OK_STATUS);
    EXPECT_EQ(allowed, 0);
    // The caller goes on in spite of the refusal. Each call still answers OK, yet the end must
    // leave the list and the folder untouched.
    EXPECT_EQ(m.StartNewDocSave(1), IsrDefs::OK_STATUS);
    ASSERT_EQ(m.SetDocPageData(0, imageA.c_str(), IsrDefs::IMAGE_FAX, 0, 0, 0, 0),
              IsrDefs::OK_STATUS);
    EXPECT_EQ(m.EndDocUpdate(), IsrDefs::OK_STATUS);
    EXPECT_TRUE(list_ids().empty());
    EXPECT_TRUE(names_with(covers, "").size() <= 2u); // "." and ".." only
    EXPECT_TRUE(names_with(covers, "1c").empty());
    // The empty name stops the save before the image is checked.
    EXPECT_TRUE(cb.checked.empty());
    EXPECT_EQ(m.Exists(), 0);
    char buf[50];
    EXPECT_EQ(m.GetNewTitle(buf, sizeof buf), IsrDefs::INFO_NOT_AVAILABLE);
    EXPECT_EQ(m.GetSavedDocId(), 0);
    EXPECT_TRUE(names_with(tmp, "cvp_").empty());
}

TEST_F(CoverModify, RefusedImageIsNotAdded) {
    cb.refuse = 1;
    KELCoverPageModify m(check_cb, &cb, name_cb, &cb);
    int allowed = 0;
    ASSERT_EQ(m.CanModifyDoc(1, &allowed), IsrDefs::OK_STATUS);
    ASSERT_EQ(m.StartNewDocSave(1), IsrDefs::OK_STATUS);
    ASSERT_EQ(m.SetDocPageData(0, imageA.c_str(), IsrDefs::IMAGE_FAX, 0, 0, 0, 0),
              IsrDefs::OK_STATUS);
    // The refusal shows at the end of the save, not when the page is handed over: SetDocPageData
    // has already answered OK for the same image.
    EXPECT_EQ(m.EndDocUpdate(), IsrDefs::CORRUPTED_DOCUMENT_ERROR);
    EXPECT_TRUE(list_ids().empty());
    EXPECT_EQ(m.Exists(), 0);
}

TEST_F(CoverModify, NewPageWithoutNameCallback) {
    // A new page cannot be saved without a way to ask for its name, so the object is in error from
    // the start and the calls below are refused. CanModifyDoc answers with a different status from
    // the others but still sets allowed to 0.
    KELCoverPageModify m(check_cb, &cb, nullptr, nullptr);
    EXPECT_EQ(m.GetStatus(), IsrDefs::PARAMETER_ERROR);
    int allowed = 1;
    EXPECT_EQ(m.CanModifyDoc(1, &allowed), IsrDefs::CALL_ERROR);
    EXPECT_EQ(allowed, 0);
    EXPECT_EQ(m.StartDocUpdate(1), IsrDefs::PARAMETER_ERROR);
    EXPECT_EQ(m.SetDocPageData(0, imageA.c_str(), IsrDefs::IMAGE_FAX, 0, 0, 0, 0),
              IsrDefs::PARAMETER_ERROR);
    EXPECT_EQ(m.EndDocUpdate(), IsrDefs::PARAMETER_ERROR);
}

TEST_F(CoverModify, CallOrderAndPageChecks) {
    KELCoverPageModify m(check_cb, &cb, name_cb, &cb);
    // A cover page is a single page: a new save takes exactly 1, while an update also accepts 0.
    EXPECT_EQ(m.StartNewDocSave(2), IsrDefs::PARAMETER_ERROR);
    EXPECT_EQ(m.StartNewDocSave(0), IsrDefs::PARAMETER_ERROR);
    EXPECT_EQ(m.StartDocUpdate(2), IsrDefs::PARAMETER_ERROR);
    // This start opens the save that the page calls below work on; page 0 is the one valid index.
    EXPECT_EQ(m.StartDocUpdate(0), IsrDefs::OK_STATUS);
    EXPECT_EQ(m.SetDocPageData(1, imageA.c_str(), IsrDefs::IMAGE_FAX, 0, 0, 0, 0),
              IsrDefs::PARAMETER_ERROR);
    EXPECT_EQ(m.SetDocPageAnnotation(1, fieldsA.c_str()), IsrDefs::PARAMETER_ERROR);
    EXPECT_EQ(m.SetDocPageDataInfo(1, IsrDefs::IMAGE_FAX, 0, 0, 0, 0), IsrDefs::PARAMETER_ERROR);
    // Accepted, but image details alone do not count as something to save: the first EndDocUpdate
    // below still fails.
    EXPECT_EQ(m.SetDocPageDataInfo(0, IsrDefs::IMAGE_FAX, 0, 0, 0, 0), IsrDefs::OK_STATUS);
    // Storage transfers are not taken.
    EXPECT_EQ(
        m.SetDocPageData(0, static_cast<IsrDataStorage*>(nullptr), IsrDefs::IMAGE_FAX, 0, 0, 0, 0),
        IsrDefs::CALL_ERROR);
    // Nothing given; then a new page with fields but no image.
    EXPECT_EQ(m.EndDocUpdate(), IsrDefs::CALL_ERROR);
    // The failed end did not close the save, so fields can still be handed over without a new
    // start. They are not enough here, as a new page has no stored image to fall back on.
    ASSERT_EQ(m.SetDocPageAnnotation(0, fieldsA.c_str()), IsrDefs::OK_STATUS);
    EXPECT_EQ(m.EndDocUpdate(), IsrDefs::CALL_ERROR);
    EXPECT_TRUE(list_ids().empty());
    EXPECT_EQ(m.CanModifyDoc(1, nullptr), IsrDefs::PARAMETER_ERROR);
}

TEST_F(CoverModify, ExistingPageWithOnlyANewImage) {
    const uint16_t id = add_existing("Memo");
    KELCoverPageModify m(id, check_cb, &cb, name_cb, &cb);
    ASSERT_EQ(m.GetStatus(), IsrDefs::OK_STATUS);
    EXPECT_EQ(m.Exists(), 1);
    // For an existing page the id is known before any save has run.
    EXPECT_EQ(m.GetSavedDocId(), id);
    int allowed = 0;
    ASSERT_EQ(m.CanModifyDoc(0, &allowed), IsrDefs::OK_STATUS);
    EXPECT_EQ(allowed, 1);
    ASSERT_EQ(m.StartDocUpdate(1), IsrDefs::OK_STATUS);
    ASSERT_EQ(m.SetDocPageData(0, imageB.c_str(), IsrDefs::IMAGE_FAX, 0, 0, 0, 0),
              IsrDefs::OK_STATUS);
    ASSERT_EQ(m.EndDocUpdate(), IsrDefs::OK_STATUS);

    // The list's field file went through a temporary copy, checked with the
    // caller's image before the update.
    EXPECT_EQ(cb.checked, std::vector<std::string>{imageB});
    // Just the field file is copied; the image is the caller's own and needs no copy.
    ASSERT_EQ(cb.tmpAtCheck.size(), 1u);
    // At least one digit must stand before the id. For id 1, "cvp_421c.cvr" matches and
    // "cvp_1c.cvr" does not.
    EXPECT_TRUE(std::regex_match(cb.tmpAtCheck[0],
                                 std::regex("cvp_[0-9]+" + std::to_string(id) + "c\\.cvr")))
        << cb.tmpAtCheck[0];
    EXPECT_EQ(cb.tmpContentAtCheck[0], "fields of a");

    EXPECT_EQ(read_file(list_file(id, "tif")), read_file(imageB));
    EXPECT_EQ(read_file(list_file(id, "cvr")), "fields of a");
    EXPECT_EQ(list_ids(), std::vector<uint16_t>{id});
    char buf[50];
    // The name callback gives titles to new pages; an update leaves the page's name alone and has
    // no new title to report.
    EXPECT_EQ(m.GetNewTitle(buf, sizeof buf), IsrDefs::INFO_NOT_AVAILABLE);
    EXPECT_TRUE(names_with(tmp, "cvp_").empty());
}

TEST_F(CoverModify, ExistingPageWithNewFieldsOrErasedFields) {
    const uint16_t id = add_existing("Memo");
    {
        KELCoverPageModify m(id, check_cb, &cb, name_cb, &cb);
        ASSERT_EQ(m.StartDocUpdate(1), IsrDefs::OK_STATUS);
        // Fields alone are enough for an existing page, whose image is taken from the list; for a
        // new page the same call sequence ends in CALL_ERROR.
        ASSERT_EQ(m.SetDocPageAnnotation(0, fieldsB.c_str()), IsrDefs::OK_STATUS);
        ASSERT_EQ(m.EndDocUpdate(), IsrDefs::OK_STATUS);
        EXPECT_TRUE(cb.checked.empty()); // the image came from the list
        EXPECT_EQ(read_file(list_file(id, "tif")), read_file(imageA));
        EXPECT_EQ(read_file(list_file(id, "cvr")), "fields of b");
    }
    {
        KELCoverPageModify m(id, check_cb, &cb, name_cb, &cb);
        ASSERT_EQ(m.StartDocUpdate(1), IsrDefs::OK_STATUS);
        // Runs on the page as the block above left it, with "fields of b" stored. Erasing counts
        // as a change, so the save succeeds without an image, and it empties the field file
        // instead of deleting it.
        ASSERT_EQ(m.EraseDocPageAnnotation(0), IsrDefs::OK_STATUS);
        ASSERT_EQ(m.EndDocUpdate(), IsrDefs::OK_STATUS);
        EXPECT_TRUE(exists(list_file(id, "cvr")));
        EXPECT_EQ(read_file(list_file(id, "cvr")), "");
        EXPECT_EQ(read_file(list_file(id, "tif")), read_file(imageA));
    }
    EXPECT_TRUE(names_with(tmp, "cvp_").empty());
}

TEST_F(CoverModify, ExistingPageIdZeroAndUnknownId) {
    // Id 0 names no page and is refused at once, whereas an unknown id such as 77 passes
    // construction and fails when the save ends.
    KELCoverPageModify zero(0, check_cb, &cb, name_cb, &cb);
    EXPECT_EQ(zero.GetStatus(), IsrDefs::PARAMETER_ERROR);
    EXPECT_EQ(zero.Exists(), 0);
    EXPECT_EQ(zero.EndDocUpdate(), IsrDefs::PARAMETER_ERROR);

    // An id the list does not know: nothing is written for it.
    KELCoverPageModify unknown(77, check_cb, &cb, name_cb, &cb);
    EXPECT_EQ(unknown.GetStatus(), IsrDefs::OK_STATUS);
    ASSERT_EQ(unknown.StartDocUpdate(1), IsrDefs::OK_STATUS);
    ASSERT_EQ(unknown.SetDocPageData(0, imageA.c_str(), IsrDefs::IMAGE_FAX, 0, 0, 0, 0),
              IsrDefs::OK_STATUS);
    // Image and fields are both given, so neither has to be fetched from the list, and the save
    // still must fail because there is no entry to update.
    ASSERT_EQ(unknown.SetDocPageAnnotation(0, fieldsA.c_str()), IsrDefs::OK_STATUS);
    EXPECT_EQ(unknown.EndDocUpdate(), IsrDefs::INTERNAL_ERROR);
    EXPECT_FALSE(exists(list_file(77, "tif")));
    EXPECT_FALSE(exists(list_file(77, "cvr")));
}

TEST_F(CoverModify, SaveAsNewFromAnExistingPage) {
    const uint16_t id = add_existing("Memo");
    // Read before any save, so that both parts below can prove the source page's image was not
    // replaced.
    const std::string before = read_file(list_file(id, "tif"));

    // Declined name: the page it was made from stays as it was.
    cb.name = "";
    KELCoverPageModify m(id, check_cb, &cb, name_cb, &cb);
    // StartNewDocSave and not StartDocUpdate: although the object was made with an id, the save is
    // meant for a new page and must not fall back to overwriting the old one.
    ASSERT_EQ(m.StartNewDocSave(1), IsrDefs::OK_STATUS);
    ASSERT_EQ(m.SetDocPageData(0, imageB.c_str(), IsrDefs::IMAGE_FAX, 0, 0, 0, 0),
              IsrDefs::OK_STATUS);
    ASSERT_EQ(m.EndDocUpdate(), IsrDefs::OK_STATUS);
    EXPECT_EQ(read_file(list_file(id, "tif")), before);
    EXPECT_EQ(list_ids(), std::vector<uint16_t>{id});

    // With a name, a second page is added beside it.
    cb.name = "Agenda";
    KELCoverPageModify n(id, check_cb, &cb, name_cb, &cb);
    int allowed = 0;
    ASSERT_EQ(n.CanModifyDoc(1, &allowed), IsrDefs::OK_STATUS);
    ASSERT_EQ(allowed, 1);
    ASSERT_EQ(n.StartNewDocSave(1), IsrDefs::OK_STATUS);
    ASSERT_EQ(n.SetDocPageData(0, imageB.c_str(), IsrDefs::IMAGE_FAX, 0, 0, 0, 0),
              IsrDefs::OK_STATUS);
    ASSERT_EQ(n.EndDocUpdate(), IsrDefs::OK_STATUS);
    const uint16_t added = uint16_t(n.GetSavedDocId());
    EXPECT_NE(added, id);
    // "Agenda" sorts before "Memo", so the page added last comes first.
    EXPECT_EQ(list_ids(), (std::vector<uint16_t>{added, id})); // sorted by name
    EXPECT_EQ(read_file(list_file(added, "tif")), read_file(imageB));
    EXPECT_EQ(read_file(list_file(id, "tif")), before);
    EXPECT_EQ(new_title(n), "Agenda");
}

TEST_F(CoverModify, LongNamesAreCutAsTheListKeepsThem) {
    // The name is 38 + 2 + 3 = 43 bytes long, and the two-byte accent takes bytes 39 and 40.
    cb.name = std::string(38, 'a') + "\xC3\xA9" + "xyz"; // the accent straddles byte 39
    KELCoverPageModify m(nullptr, nullptr, name_cb, &cb);
    int allowed = 0;
    ASSERT_EQ(m.CanModifyDoc(1, &allowed), IsrDefs::OK_STATUS);
    ASSERT_EQ(m.StartNewDocSave(1), IsrDefs::OK_STATUS);
    ASSERT_EQ(m.SetDocPageData(0, imageA.c_str(), IsrDefs::IMAGE_FAX, 0, 0, 0, 0),
              IsrDefs::OK_STATUS);
    ASSERT_EQ(m.EndDocUpdate(), IsrDefs::OK_STATUS);
    DocCvPageInfo info{};
    ASSERT_EQ(DocCvPageGetInfo(uint16_t(m.GetSavedDocId()), &info), 0);
    // Keeping 39 bytes would leave half of the accent at the end, so the whole character is
    // dropped and 38 bytes remain. The title below must be cut the same way as the name in the
    // list.
    EXPECT_EQ(std::string(info.name), std::string(38, 'a'));
    EXPECT_EQ(new_title(m), std::string(38, 'a'));
}

TEST_F(CoverModify, DuplicateKeepsKindIdAndCallbacks) {
    const uint16_t id = add_existing("Memo");
    KELCoverPageModify existing(id, check_cb, &cb, name_cb, &cb);
    // The caller owns what Duplicate returns, so it goes straight into a unique_ptr.
    std::unique_ptr<IsrHostDocModify> d(existing.Duplicate());
    ASSERT_TRUE(d);
    EXPECT_EQ(d->Exists(), 1);
    EXPECT_EQ(d->GetSavedDocId(), id);

    KELCoverPageModify fresh(check_cb, &cb, name_cb, &cb);
    std::unique_ptr<IsrHostDocModify> f(fresh.Duplicate());
    ASSERT_TRUE(f);
    EXPECT_EQ(f->Exists(), 0);
    int allowed = 0;
    // Both objects were given a pointer to cb, so a name set here, after duplicating, is the one
    // the callback hands out.
    cb.name = "Via duplicate";
    ASSERT_EQ(f->CanModifyDoc(1, &allowed), IsrDefs::OK_STATUS);
    EXPECT_EQ(allowed, 1); // the name callback came along
}

} // namespace
