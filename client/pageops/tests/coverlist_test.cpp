// The cover-page list in a private instance: order by name, ids, files in
// the cover-page folder, deletes and the default image path.
#include "pageops/pageops.h"

#include "osglue/profile.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Drives the cover-page list through its public calls and checks the answers, the files in the
// cover folder and the keys in the profile store. The fixture names a cover folder in the profile
// and writes two source files before a test adds pages. Its helpers then read the list back by
// walking positions to ids and ids to names. The last but one test does without the fixture, so
// that no cover folder is configured and the default one is seen.
std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void put(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

bool exists(const std::string& path) {
    return std::ifstream(path).good();
}

class CoverListTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = dir.path() + "/covers";
        // A fatal check: if the folder can't be made, the test body doesn't run.
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        WrtProfileString("Common", "PN Cover Page Directory", folder.c_str());
        tif = src.path() + "/page.tif";
        cvr = src.path() + "/fields.cvr";
        // The length is given because the text holds a zero byte: three characters, the zero and
        // "image" make 9. Without it the string would end after "II*", and the copy checks would
        // not cover binary content.
        put(tif, std::string("II*\0image", 9));
        put(cvr, "fields");
    }
    // A failed add is recorded with its name but does not stop the test, so the id handed back may
    // still be the 0 it started with.
    uint16_t add(const char* name) {
        uint16_t id = 0;
        EXPECT_EQ(DocCvPageAdd(tif.c_str(), cvr.c_str(), name, &id), 0) << name;
        return id;
    }
    // Positions run from 0 to count - 1, so the ids come back in list order, not in the order of
    // adding.
    std::vector<uint16_t> ids() {
        uint16_t n = 0;
        EXPECT_EQ(DocCvPageGetCount(&n), 0);
        std::vector<uint16_t> out;
        for (uint16_t i = 0; i < n; ++i) {
            uint16_t id = 0;
            EXPECT_EQ(DocCvPageGetID(i, &id), 0);
            out.push_back(id);
        }
        return out;
    }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (uint16_t id : ids()) {
            DocCvPageInfo info{};
            EXPECT_EQ(DocCvPageGetInfo(id, &info), 0);
            out.push_back(info.name);
        }
        return out;
    }

    orvltest::ScopedInstance instance;
    orvltest::TempDir dir, src;
    std::string folder, tif, cvr;
};

TEST_F(CoverListTest, SortedByNameWithoutRegardToCase) {
    EXPECT_EQ(add("Memo"), 1);
    EXPECT_EQ(add("agenda"), 2);
    EXPECT_EQ(add("Letter"), 3);
    // Ignoring case gives agenda, Letter, Memo. A plain byte comparison would put the capitals
    // first and give 3, 1, 2.
    EXPECT_EQ(ids(), (std::vector<uint16_t>{2, 3, 1}));
    EXPECT_EQ(names(), (std::vector<std::string>{"agenda", "Letter", "Memo"}));

    DocCvPageInfo info{};
    ASSERT_EQ(DocCvPageGetInfoByName("LETTER", &info), 0);
    // The record is packed, so the cast passes a copy; the macro takes its arguments by reference,
    // which a packed field does not allow.
    EXPECT_EQ(uint16_t(info.id), 3);
    // Stored files are named after the id, not the position or the page name: id 3 gives 3c.tif
    // and 3c.cvr.
    EXPECT_EQ(std::string(info.image_path), folder + "/3c.tif");
    EXPECT_EQ(std::string(info.field_path), folder + "/3c.cvr");
    EXPECT_EQ(slurp(info.image_path), slurp(tif));
    EXPECT_EQ(slurp(info.field_path), "fields");
    EXPECT_EQ(DocCvPageGetInfoByName("Fax", &info), 11);
    uint16_t id = 0;
    // Positions start at 0, so with three pages 3 is the first one past the end.
    EXPECT_EQ(DocCvPageGetID(3, &id), 11);

    // Renaming sorts again.
    ASSERT_EQ(DocCvPageRename(1, "Briefing"), 0);
    // Page 1 keeps its id and only moves: Briefing falls between agenda and Letter.
    EXPECT_EQ(ids(), (std::vector<uint16_t>{2, 1, 3}));
    // Page 2 already holds this name in another case, so the rename is refused just as an add
    // would be.
    EXPECT_EQ(DocCvPageRename(1, "AGENDA"), 11);
}

TEST_F(CoverListTest, NameInUseOrMissingAnswersWithNextIdUsedUp) {
    add("Memo");
    uint16_t id = 0;
    EXPECT_EQ(DocCvPageAdd(tif.c_str(), cvr.c_str(), "memo", &id), 11);
    EXPECT_EQ(DocCvPageAdd(tif.c_str(), cvr.c_str(), nullptr, &id), 12);
    EXPECT_EQ(ids(), (std::vector<uint16_t>{1}));
    // Memo took 1, the refused duplicate 2 and the call without a name 3, so the next add gets 4.
    // Ids of refused adds are not handed out again.
    EXPECT_EQ(ReadProfileInt("PN Cover Pages", "Next Id", 1), 4);
    EXPECT_EQ(add("Other"), 4);
}

// A next id that names a listed page (an edited or restored settings store)
// is passed over: the listed page keeps its name and files.
TEST_F(CoverListTest, NextIdOfAListedPageIsPassedOver) {
    EXPECT_EQ(add("Memo"), 1);
    EXPECT_EQ(add("Agenda"), 2);
    // Differs from the "fields" that an add copies in, so an add that reused id 1 would show as
    // changed content.
    put(folder + "/1c.cvr", "memo fields");
    ASSERT_EQ(WrtProfileInt("PN Cover Pages", "Next Id", 1), 0);
    // The counter was set back to 1, but 1 and 2 are both listed. The add must step over both,
    // take 3 and leave 4 as the next id.
    EXPECT_EQ(add("Letter"), 3);
    EXPECT_EQ(ids(), (std::vector<uint16_t>{2, 3, 1}));
    DocCvPageInfo info{};
    ASSERT_EQ(DocCvPageGetInfo(1, &info), 0);
    EXPECT_STREQ(info.name, "Memo");
    EXPECT_EQ(slurp(folder + "/1c.cvr"), "memo fields");
    EXPECT_EQ(ReadProfileInt("PN Cover Pages", "Next Id", 1), 4);
}

TEST_F(CoverListTest, LongNamesAreCutTo39Characters) {
    // One character more than the 40-byte name field can hold beside its terminator.
    std::string forty(40, 'n');
    uint16_t id = add(forty.c_str());
    DocCvPageInfo info{};
    ASSERT_EQ(DocCvPageGetInfo(id, &info), 0);
    EXPECT_EQ(std::string(info.name), std::string(39, 'n'));
    // A name equal in its first 39 characters is taken as the same name.
    std::string other = std::string(39, 'n') + "x";
    EXPECT_EQ(DocCvPageAdd(tif.c_str(), cvr.c_str(), other.c_str(), nullptr), 11);
}

TEST_F(CoverListTest, DeleteClosesTheGapAndRemovesFiles) {
    add("Memo");
    add("agenda");
    add("Letter");
    ASSERT_EQ(DocCvPageDelete(2), 0); // position 0
    // The order was 2, 3, 1; taking out position 0 moves the other two up by one and leaves their
    // ids alone.
    EXPECT_EQ(ids(), (std::vector<uint16_t>{3, 1}));
    // These keys carry the page's id rather than its position, so the delete has to remove them as
    // well as close the gap.
    EXPECT_FALSE(ProfileKeyExist("PN Cover Pages", "Id2"));
    EXPECT_FALSE(ProfileKeyExist("PN Cover Pages", "Name2"));
    EXPECT_FALSE(exists(folder + "/2c.tif"));
    EXPECT_FALSE(exists(folder + "/2c.cvr"));
    EXPECT_TRUE(exists(folder + "/1c.tif"));
    DocCvPageInfo info{};
    EXPECT_EQ(DocCvPageGetInfo(2, &info), 11);
    // An id in no position changes nothing else.
    EXPECT_EQ(DocCvPageDelete(9), 0);
    EXPECT_EQ(ids(), (std::vector<uint16_t>{3, 1}));
    // Id 0 names no page and is a bad argument, unlike the unlisted 9 above, which is answered
    // with success.
    EXPECT_EQ(DocCvPageDelete(0), 12);
}

TEST_F(CoverListTest, MissingFilesFailAndLeaveNoTarget) {
    uint16_t id = add("Memo");
    std::string missing = src.path() + "/none.tif";
    // The first copy fails without touching its target, the second still happens.
    put(cvr, "new fields");
    // The answer covers both copies, so 11 does not mean that nothing changed: here the field file
    // is already the new one.
    EXPECT_EQ(DocCvPageUpdate(id, missing.c_str(), cvr.c_str()), 11);
    EXPECT_EQ(slurp(folder + "/1c.tif"), slurp(tif));
    EXPECT_EQ(slurp(folder + "/1c.cvr"), "new fields");
    // A cover page whose files are missing is not listed.
    EXPECT_EQ(DocCvPageAdd(missing.c_str(), missing.c_str(), "Gone", nullptr), 11);
    EXPECT_EQ(ids(), (std::vector<uint16_t>{1}));
    EXPECT_EQ(DocCvPageUpdate(id, nullptr, cvr.c_str()), 12);
    EXPECT_EQ(DocCvPageUpdate(0, tif.c_str(), cvr.c_str()), 12);
}

TEST_F(CoverListTest, UpdateWithItsOwnFilesCopiesNothing) {
    uint16_t id = add("Memo");
    DocCvPageInfo info{};
    ASSERT_EQ(DocCvPageGetInfo(id, &info), 0);
    const std::string before = slurp(info.image_path);
    ASSERT_FALSE(before.empty());
    // The same files spelled through "./" and through a symbolic link.
    const std::string image = info.image_path, field = info.field_path;
    // Joins the folder, "./" and the bare file name, giving a path that differs as text but leads
    // to the same file.
    const std::string dotted = folder + "/./" + image.substr(image.rfind('/') + 1);
    const std::string link = src.path() + "/link.cvr";
    ASSERT_EQ(symlink(field.c_str(), link.c_str()), 0);
    // Opening a file for writing as its own copy target would empty it before it was read. The
    // update must therefore recognise the same file behind different spellings, not just equal
    // paths.
    EXPECT_EQ(DocCvPageUpdate(id, dotted.c_str(), link.c_str()), 0);
    EXPECT_EQ(slurp(image), before);
    EXPECT_EQ(slurp(field), "fields");
    EXPECT_EQ(DocCvPageUpdate(id, image.c_str(), field.c_str()), 0);
    EXPECT_EQ(slurp(image), before);
    EXPECT_EQ(slurp(field), "fields");
}

TEST_F(CoverListTest, FilesDifferingOnlyInCaseAreCopied) {
    uint16_t id = add("Memo");
    DocCvPageInfo info{};
    ASSERT_EQ(DocCvPageGetInfo(id, &info), 0);
    std::string upper = info.field_path;
    // The path ends in "c.cvr", five characters, so 1c.cvr becomes 1C.CVR in the same folder.
    upper.replace(upper.size() - 5, 5, "C.CVR");
    put(upper, "other fields");
    // On a case-sensitive file system these are two files, so a same-file check that ignored case
    // would wrongly skip this copy. The image is passed as its own path and stays as it is.
    EXPECT_EQ(DocCvPageUpdate(id, info.image_path, upper.c_str()), 0);
    EXPECT_EQ(slurp(info.field_path), "other fields");
}

TEST_F(CoverListTest, CoverFolderThatIsAFileFailsTheAdd) {
    const std::string file = dir.path() + "/plain-file";
    put(file, "x");
    // Replaces the folder that the fixture set, so the targets would lie beneath a plain file and
    // cannot be created.
    WrtProfileString("Common", "PN Cover Page Directory", file.c_str());
    uint16_t id = 0;
    EXPECT_EQ(DocCvPageAdd(tif.c_str(), cvr.c_str(), "Memo", &id), 11);
    EXPECT_EQ(slurp(file), "x");
    // The page must not be listed when its files could not be stored.
    EXPECT_TRUE(ids().empty());
}

TEST_F(CoverListTest, NamesAreCutAtACharacterBoundary) {
    // 39 two-byte characters: 78 bytes, cut to 19 whole characters (38 bytes).
    std::string name;
    for (int i = 0; i < 39; ++i)
        name += "\xC3\xA9";
    uint16_t id = add(name.c_str());
    DocCvPageInfo info{};
    ASSERT_EQ(DocCvPageGetInfo(id, &info), 0);
    // The twentieth character takes bytes 39 and 40, so a cut at 39 bytes would leave half of it
    // behind.
    EXPECT_EQ(std::string(info.name), name.substr(0, 38));
    // A three-byte character across the 39-byte limit is dropped whole.
    const std::string euro = std::string(37, 'a') + "\xE2\x82\xAC";
    uint16_t id2 = add(euro.c_str());
    ASSERT_EQ(DocCvPageGetInfo(id2, &info), 0);
    EXPECT_EQ(std::string(info.name), std::string(37, 'a'));
}

TEST_F(CoverListTest, DefaultImagePathNeedsRoomForSeparatorAndTerminator) {
    WrtProfileString("Common", "PN Cover Page Directory", "C:\\covers");
    WrtProfileString("Common", "Cover Page default base", "default.tif");
    std::string want = "C:/covers/default.tif";
    char buf[64];
    // 9 + 11 characters plus the separator and the terminator make 22. The backslash comes back as
    // a slash, which leaves the length unchanged.
    uint16_t exact = uint16_t(strlen("C:\\covers") + strlen("default.tif") + 2);
    ASSERT_EQ(DocCvPageGetDefaultTif(buf, exact), 0);
    EXPECT_EQ(std::string(buf), want);
    // Filled with a visible character so that the empty string checked below can only come from
    // the failing call.
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(DocCvPageGetDefaultTif(buf, uint16_t(exact - 1)), 12);
    EXPECT_EQ(buf[0], '\0');
}

// A fresh instance keeps its cover pages in its own folder.
TEST(CoverListFresh, FreshInstanceStoresUnderTheInstanceFolder) {
    orvltest::ScopedInstance instance;
    orvltest::TempDir src;
    const std::string tif = src.path() + "/page.tif", cvr = src.path() + "/fields.cvr";
    put(tif, "image");
    put(cvr, "fields");
    uint16_t id = 0;
    ASSERT_EQ(DocCvPageAdd(tif.c_str(), cvr.c_str(), "Memo", &id), 0);
    DocCvPageInfo info{};
    ASSERT_EQ(DocCvPageGetInfo(id, &info), 0);
    const std::string image = info.image_path;
    // Searching backwards from position 0 can match only at the start, so this tests that the path
    // begins with the instance's folder.
    EXPECT_EQ(image.rfind(instance.home() + "/", 0), 0u) << image;
    EXPECT_EQ(slurp(image), "image");
    WrtProfileString("Common", "Cover Page default base", "default.tif");
    char buf[512];
    ASSERT_EQ(DocCvPageGetDefaultTif(buf, sizeof buf), 0);
    // The default image is looked for in the same folder that received the added page.
    EXPECT_EQ(std::string(buf), image.substr(0, image.rfind('/')) + "/default.tif");
}

TEST_F(CoverListTest, NullOutputsAreBadArguments) {
    EXPECT_EQ(DocCvPageGetCount(nullptr), 12);
    EXPECT_EQ(DocCvPageGetID(0, nullptr), 12);
    EXPECT_EQ(DocCvPageGetInfo(1, nullptr), 12);
    DocCvPageInfo info{};
    EXPECT_EQ(DocCvPageGetInfo(0, &info), 12);
    EXPECT_EQ(DocCvPageRename(0, "x"), 12);
}

} // namespace
