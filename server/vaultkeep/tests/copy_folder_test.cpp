// Copies of documents and folders: names made unique in the destination,
// pages and attributes, and the files on disk as `find` lists them.
#include "links_fixture.h"

#include "osglue/sysclock.h"

#include <algorithm>

using vktest::TreeTest;

namespace {

// The slash added to dir makes this a test for whole path components: for dir "x/_f1" the file
// "x/_f1/a" counts and "x/_f10/a" does not. Files in deeper folders count as well.
size_t count_under(const std::vector<std::string>& files, const std::string& dir) {
    return std::count_if(files.begin(), files.end(),
                         [&](const std::string& f) { return f.rfind(dir + "/", 0) == 0; });
}

std::string dir_of(const std::string& qcd) {
    return qcd.substr(0, qcd.rfind('/'));
}

// Taken names are compared without regard to case: B holds "Report" and "report (1)", so the first
// free name is "Report (2)".
TEST_F(TreeTest, CopyDocumentNamesTheCopyAndCopiesItsPages) {
    ObjectId a = folder("A", OBJID_USER_MAIN);
    ObjectId b = folder("B", OBJID_USER_MAIN);
    ObjectId src = document("Report", a, 2);
    document("Report", b);
    document("report (1)", b);
    StoreHandle s = open_id(src, SM_RIGHT_READ | SM_RIGHT_WRITE);
    // A value set by the test itself; finding 8 again on the copy shows that attributes travel
    // along with the pages under this flag.
    put32(s, 1000, 0, 8);
    ObjectId copy = 0;
    ASSERT_EQ(SM_OK, OVObjDoCopyDocument(nullptr, s, 0, b, SM_COPY_PAGES_AND_ATTRIBUTES, &copy));
    SM_OVObjCloseObject(nullptr, s);
    EXPECT_NE(0u, copy);
    EXPECT_EQ("Report (2)", name_of(copy));
    EXPECT_EQ(int64_t(b), get32(copy, OVAID_PARENT_ID, 0));
    EXPECT_EQ(2, pages_of(copy));
    EXPECT_EQ(2, get32(copy, OVAID_TOTAL_IMAGE_PAGES, 0));
    EXPECT_EQ(8, get32(copy, 1000, 0));
    // The copy's compound document and page files lie in B; A keeps its own.
    std::vector<std::string> f = files();
    std::string dir_a = dir_of(qcd_of(src)), dir_b = dir_of(qcd_of(copy));
    // For a folder qcd_of gives the directory itself, so it is compared with the directory part of
    // the copy's path.
    EXPECT_EQ(qcd_of(b), dir_b);
    // Two page files and one compound document. B comes to three as well, because the two
    // documents made there without pages add no files.
    EXPECT_EQ(3u, count_under(f, dir_a));
    EXPECT_EQ(3u, count_under(f, dir_b));
    EXPECT_EQ(2, pages_of(src));
}

TEST_F(TreeTest, CopyWithoutPagesKeepsOnlyTheName) {
    ObjectId a = folder("A", OBJID_USER_MAIN);
    ObjectId b = folder("B", OBJID_USER_MAIN);
    ObjectId src = document("Memo", a, 1);
    StoreHandle s = open_id(src, SM_RIGHT_READ);
    ObjectId copy = 0;
    ASSERT_EQ(SM_OK, OVObjDoCopyDocument(nullptr, s, 0, b, 0, &copy));
    EXPECT_EQ("Memo", name_of(copy));
    // With flag 0 neither the page nor the page total reaches the copy, so both reads answer -1
    // where a copy with its page would give 1.
    EXPECT_EQ(-1, pages_of(copy));
    EXPECT_EQ(-1, get32(copy, OVAID_TOTAL_IMAGE_PAGES, 0));
    // A destination of 0 and a null source handle are both refused as invalid.
    EXPECT_EQ(SM_INVALID, OVObjDoCopyDocument(nullptr, s, 0, 0, 0, &copy));
    EXPECT_EQ(SM_INVALID, OVObjDoCopyDocument(nullptr, nullptr, 0, b, 0, &copy));
    SM_OVObjCloseObject(nullptr, s);
}

TEST_F(TreeTest, CopyIntoTheTrashKeepsTheName) {
    ObjectId a = folder("A", OBJID_USER_MAIN);
    ObjectId trash = folder("Trash", OBJID_USER_MAIN, 7);
    ObjectId src = document("Fax", a);
    document("Fax", trash);
    StoreHandle s = open_id(src, SM_RIGHT_READ);
    ObjectId copy = 0;
    // The trash already holds a "Fax", yet a copy coming from A may share that name; the exemption
    // depends on where the source lies.
    ASSERT_EQ(SM_OK, OVObjDoCopyDocument(nullptr, s, 0, trash, 0, &copy));
    SM_OVObjCloseObject(nullptr, s);
    EXPECT_EQ("Fax", name_of(copy));
    // Within the trash itself the name is made unique.
    s = open_id(copy, SM_RIGHT_READ);
    ObjectId again = 0;
    ASSERT_EQ(SM_OK, OVObjDoCopyDocument(nullptr, s, 0, trash, 0, &again));
    SM_OVObjCloseObject(nullptr, s);
    // The trash holds two documents named "Fax" by now and the suffix is still 1: it is the first
    // free number, not a count of namesakes.
    EXPECT_EQ("Fax (1)", name_of(again));
}

TEST_F(TreeTest, CopyTakesTheGivenCreator) {
    ObjectId a = folder("A", OBJID_USER_MAIN);
    ObjectId src = document("Doc", a, 1);
    StoreHandle s = open_id(src, SM_RIGHT_WRITE | SM_RIGHT_READ);
    const char old_name[] = "someone";
    ASSERT_EQ(SM_OK, SM_OVObjWriteAttribute(nullptr, s, SM_ATTR_WRITE, OV_TYPE_STRING,
                                            OVAID_CREATOR, 0, sizeof old_name, old_name));
    put32(s, OVAID_CREATOR_ID, 0, 0x05000999);
    // This id is only a start value; SM_OVObjGetId replaces it with the id of the new user object
    // before it is used.
    ObjectId user = ObjIdMake(OBJ_CLASS_USER, 0x300);
    StoreHandle u = nullptr;
    ASSERT_EQ(SM_OK, SM_OVObjOpenObject(nullptr, &u, SM_OPEN_NEW, OBJ_CLASS_USER, 0, 0, 3, 0));
    ASSERT_EQ(SM_OK, SM_OVObjGetId(nullptr, u, &user));
    const char uname[] = "alice";
    ASSERT_EQ(SM_OK, SM_OVObjWriteAttribute(nullptr, u, SM_ATTR_WRITE, OV_TYPE_STRING,
                                            OVAID_USER_NOS_NAME, 0, sizeof uname, uname));
    SM_OVObjCloseObject(nullptr, u);
    ObjectId with_user = 0, without = 0;
    // A user id replaces both creator attributes: the name comes from the user's
    // OVAID_USER_NOS_NAME and the id is the user's own. With 0, as in the next call, both are
    // carried over from the source.
    ASSERT_EQ(SM_OK, OVObjDoCopyDocument(nullptr, s, user, a, 1, &with_user));
    ASSERT_EQ(SM_OK, OVObjDoCopyDocument(nullptr, s, 0, a, 1, &without));
    SM_OVObjCloseObject(nullptr, s);
    auto creator = [&](ObjectId id) {
        StoreHandle h = open_id(id, SM_RIGHT_READ);
        char buf[32] = {};
        // One byte less than the buffer is offered, so the last zero stays and the string is
        // terminated even if the name fills the rest.
        SM_OVObjReadAttribute(nullptr, h, OVAID_CREATOR, 0, sizeof buf - 1, nullptr, nullptr, buf);
        SM_OVObjCloseObject(nullptr, h);
        return std::string(buf);
    };
    EXPECT_EQ("alice", creator(with_user));
    EXPECT_EQ(int64_t(user), get32(with_user, OVAID_CREATOR_ID, 0));
    EXPECT_EQ("someone", creator(without));
    EXPECT_EQ(0x05000999, get32(without, OVAID_CREATOR_ID, 0));
    // Both copies go into the source's own folder, where "Doc" is taken, so they are numbered in
    // the order they were made.
    EXPECT_EQ("Doc (1)", name_of(with_user));
    EXPECT_EQ("Doc (2)", name_of(without));
}

TEST_F(TreeTest, CopyWaitsForAnotherWorkerNamingInTheFolder) {
    orvl::osglue::clock::set_scale(1000); // 20 attempts 500 ms apart pass at once
    ObjectId a = folder("A", OBJID_USER_MAIN);
    ObjectId b = folder("B", OBJID_USER_MAIN);
    ObjectId src = document("Doc", a, 1);
    // Another worker holds B the way workers open destinations.
    StoreHandle other = nullptr;
    // This handle has to stay open across the first copy; closing it is what lets the second one
    // through.
    ASSERT_EQ(SM_OK, SM_OVObjOpenObject(nullptr, &other, SM_OPEN_BY_ID, 0, b, 0, 19, 16));
    StoreHandle s = open_id(src, SM_RIGHT_READ);
    ObjectId copy = 0;
    EXPECT_EQ(SM_DB_FAILURE, OVObjDoCopyDocument(nullptr, s, 0, b, 1, &copy));
    EXPECT_TRUE(children(b, OBJ_CLASS_DOCUMENT).empty());
    EXPECT_TRUE(children(OBJID_TEMP_FOLDER, OBJ_CLASS_DOCUMENT).empty()); // nothing half-made
    EXPECT_EQ(2u, files().size()); // the source and its page file, no copy
    SM_OVObjCloseObject(nullptr, other);
    EXPECT_EQ(SM_OK, OVObjDoCopyDocument(nullptr, s, 0, b, 1, &copy));
    SM_OVObjCloseObject(nullptr, s);
    EXPECT_EQ(std::vector<ObjectId>{copy}, children(b, OBJ_CLASS_DOCUMENT));
    // The clock scale is not tied to the fixture, so it is put back here for the tests that
    // follow.
    orvl::osglue::clock::set_scale(1);
}

TEST_F(TreeTest, CopyFolderCopiesTheWholeTreeOnDisk) {
    ObjectId a = folder("A", OBJID_USER_MAIN, 3);
    document("d1", a, 1);
    document("d2", a, 2);
    ObjectId sub = folder("S", a);
    document("d3", sub, 1);
    const std::vector<std::string> before = files();
    // Three compound documents and 1 + 2 + 1 page files; the folders themselves add none.
    ASSERT_EQ(7u, before.size());

    StoreHandle h = open_id(a, SM_RIGHT_READ);
    ObjectId copy = 0;
    ASSERT_EQ(SM_OK, OVObjDoCopyFolder(nullptr, h, 0, OBJID_USER_MAIN, &copy));
    SM_OVObjCloseObject(nullptr, h);
    // A folder takes its number directly after the name, unlike the " (1)" of a document.
    EXPECT_EQ("A1", name_of(copy)); // "A" is taken by the source
    EXPECT_EQ(3, get32(copy, OVAID_FOLDER_TYPE, 0));
    EXPECT_EQ(int64_t(OBJID_USER_MAIN), get32(copy, OVAID_PARENT_ID, 0));

    std::vector<std::string> after = files();
    EXPECT_EQ(14u, after.size());
    for (const std::string& f : before) // the source is untouched
        EXPECT_TRUE(std::find(after.begin(), after.end(), f) != after.end()) << f;
    // The copy's directory contains that of S, so the seven are five files of d1 and d2 and the
    // two of d3 counted again below.
    EXPECT_EQ(7u, count_under(after, qcd_of(copy)));
    std::vector<ObjectId> copied_sub = children(copy, OBJ_CLASS_FOLDER);
    ASSERT_EQ(1u, copied_sub.size());
    EXPECT_EQ("S", name_of(copied_sub[0]));
    EXPECT_EQ(2u, count_under(after, qcd_of(copied_sub[0])));
    EXPECT_EQ(2u, children(copy, OBJ_CLASS_DOCUMENT).size());
    // Nothing is left under the holding user where the copy was built.
    EXPECT_EQ(0u, count_under(after, "_u00000f"));
}

TEST_F(TreeTest, CopyDataCopiesPagesAndRefreshesTheTotals) {
    ObjectId src = document("src", OBJID_IN_BOX, 2);
    ObjectId dst = document("dst", OBJID_IN_BOX, 1);
    StoreHandle s = open_id(src, SM_RIGHT_READ);
    StoreHandle d = open_id(dst, SM_RIGHT_WRITE); // write alone is enough
    // The 0 is the number of pages to copy, and a copy of no pages is refused.
    EXPECT_EQ(SM_INVALID, OVObjDoCopyData(nullptr, s, 0, 1, 0, d, 1));
    // The handles are swapped here: d was opened for writing only and cannot serve as the source,
    // nor can s, open for reading, be the destination.
    EXPECT_EQ(SM_NO_RIGHT, OVObjDoCopyData(nullptr, d, 0, 1, 1, s, 1));
    EXPECT_EQ(SM_OK, OVObjDoCopyData(nullptr, s, 0, 1, 2, d, 2));
    SM_OVObjCloseObject(nullptr, d);
    SM_OVObjCloseObject(nullptr, s);
    // Two pages placed from position 2 on follow the one page dst already had: 1 + 2 = 3.
    EXPECT_EQ(3, pages_of(dst));
    EXPECT_EQ(3, get32(dst, OVAID_TOTAL_IMAGE_PAGES, 0));
    EXPECT_EQ(2, pages_of(src));
}

} // namespace
