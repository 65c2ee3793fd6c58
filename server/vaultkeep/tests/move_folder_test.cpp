// Moving folders: their directories with every file below, names made
// unique under the new parent.
#include "links_fixture.h"

#include <algorithm>

using vktest::TreeTest;

namespace {

// Opens and closes a handle of its own with the rights for relinking and renaming. A failed open
// is returned like a failed move.
uint16_t move(TreeTest*, ObjectId f, ObjectId parent, uint16_t rename) {
    StoreHandle h = nullptr;
    uint16_t r = SM_OVObjOpenObject(nullptr, &h, SM_OPEN_BY_ID, 0, f, 0,
                                    SM_RIGHT_READ | SM_RIGHT_WRITE | SM_RIGHT_SET_PARENT, 0);
    if (r != SM_OK)
        return r;
    r = SM_OVObjMoveFolder(nullptr, h, 0, parent, rename, 0);
    SM_OVObjCloseObject(nullptr, h);
    return r;
}

// Five files are expected: d1 has a compound document and two pages, d2 a compound document and
// one page.
TEST_F(TreeTest, MoveFolderTakesItsFilesAlong) {
    ObjectId a = folder("A", OBJID_USER_MAIN);
    ObjectId b = folder("B", OBJID_USER_MAIN);
    document("d1", a, 2);
    ObjectId s = folder("S", a);
    document("d2", s, 1);
    // Kept from before the move, because qcd_of follows the current parent.
    const std::string old_dir = qcd_of(a);
    ASSERT_EQ(5u, files().size());
    ASSERT_EQ(SM_OK, move(this, a, b, 1));
    EXPECT_EQ("A", name_of(a)); // no sibling named A in B
    std::vector<std::string> f = files();
    ASSERT_EQ(5u, f.size());
    // The prefix is B's directory plus what follows it in A's path, so it matches only if A's
    // directory now lies inside B's.
    for (const std::string& x : f)
        EXPECT_EQ(0u, x.rfind(qcd_of(b) + "/" + qcd_of(a).substr(qcd_of(b).size() + 1), 0)) << x;
    EXPECT_NE(old_dir, qcd_of(a));
    auto r = orvltest::run({"find", root_dir() + "/" + old_dir});
    EXPECT_NE(0, r.exit_code); // the old directory is gone
}

TEST_F(TreeTest, MoveFolderRenamesAsTheTreeAsks) {
    // Scans1 beside another Scans1 loses its number, as plain Scans is free; Scans beside Scans
    // and Scans1 gets the next number, 2.
    struct Case {
        const char* name;
        std::vector<const char*> siblings;
        uint16_t rename;
        uint16_t status;
        const char* result;
    } cases[] = {
        {"Scans1", {"Scans1"}, 1, SM_OK, "Scans"},
        {"Scans", {"Scans", "Scans1"}, 1, SM_OK, "Scans2"},
        {"Scans", {"Other"}, 1, SM_OK, "Scans"},
        {"Scans", {"Scans"}, 0, SM_OK, "Scans"}, // no rename asked: moved as it is
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh parent for each case keeps the siblings of one from taking names in the next.
        ObjectId parent = folder("P", OBJID_USER_MAIN);
        for (const char* s : c.siblings)
            folder(s, parent);
        ObjectId f = folder(c.name, OBJID_USER_MAIN);
        EXPECT_EQ(c.status, move(this, f, parent, c.rename));
        EXPECT_EQ(c.result, name_of(f));
        EXPECT_EQ(int64_t(parent), get32(f, OVAID_PARENT_ID, 0));
    }
    ObjectId f = folder("X", OBJID_USER_MAIN);
    StoreHandle h = open_id(f, SM_RIGHT_READ | SM_RIGHT_SET_PARENT);
    // Parent 0 and a null handle are both refused as invalid.
    EXPECT_EQ(SM_INVALID, SM_OVObjMoveFolder(nullptr, h, 0, 0, 1, 0));
    EXPECT_EQ(SM_INVALID, SM_OVObjMoveFolder(nullptr, nullptr, 0, OBJID_USER_MAIN, 1, 0));
    SM_OVObjCloseObject(nullptr, h);
}

} // namespace
