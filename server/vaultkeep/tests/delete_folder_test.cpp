// Deleting whole folders: every file below goes; a child held open stops
// the delete and the folder stays where it was.
#include "links_fixture.h"

#include <algorithm>

using vktest::TreeTest;

namespace {

TEST_F(TreeTest, DeleteFolderRemovesTheTreeFromDisk) {
    ObjectId keep = folder("keep", OBJID_USER_MAIN);
    document("k", keep, 1);
    ObjectId a = folder("A", OBJID_USER_MAIN);
    ObjectId d1 = document("d1", a, 2);
    ObjectId s = folder("S", a);
    ObjectId d2 = document("d2", s, 1);
    // A document has its compound file plus one file per page: 2 for k, 3 for d1 and 2 for d2.
    // After the delete the 2 of k remain.
    ASSERT_EQ(7u, files().size());
    StoreHandle h =
        open_id(a, SM_RIGHT_READ | SM_RIGHT_WRITE | SM_RIGHT_DELETE | SM_RIGHT_SET_PARENT);
    ASSERT_EQ(SM_OK, OVObjDoDeleteFolder(nullptr, h));
    SM_OVObjCloseObject(nullptr, h);
    std::vector<std::string> f = files();
    EXPECT_EQ(2u, f.size());
    for (const std::string& x : f)
        EXPECT_EQ(0u, x.rfind(qcd_of(keep) + "/", 0)) << x;
    // Files alone would not reveal empty directories left behind, so the folder directories are
    // counted too, one output line for each.
    auto r = orvltest::run({"find", root_dir(), "-type", "d", "-name", "_f*"});
    EXPECT_EQ(1, std::count(r.out.begin(), r.out.end(), '\n')) << r.out; // only "keep"
    for (ObjectId id : {a, s, d1, d2})
        EXPECT_EQ("", name_of(id)) << id;
    EXPECT_EQ(std::vector<ObjectId>{keep}, children(OBJID_USER_MAIN, OBJ_CLASS_FOLDER));
}

TEST_F(TreeTest, DeleteFolderStopsAtAChildHeldOpen) {
    ObjectId a = folder("A", OBJID_USER_MAIN);
    ObjectId s = folder("S", a);
    ObjectId held = document("held", s, 1);
    // The open child lies in S and not directly in A, so the delete has to notice it a level
    // further down. The handle stays open across the call and is closed before the checks.
    StoreHandle holder = open_id(held, SM_RIGHT_READ, SM_RIGHT_DELETE);
    StoreHandle h =
        open_id(a, SM_RIGHT_READ | SM_RIGHT_WRITE | SM_RIGHT_DELETE | SM_RIGHT_SET_PARENT);
    EXPECT_EQ(SM_BUSY, OVObjDoDeleteFolder(nullptr, h));
    SM_OVObjCloseObject(nullptr, h);
    SM_OVObjCloseObject(nullptr, holder);
    // Everything is back where it was, files included.
    EXPECT_EQ(int64_t(OBJID_USER_MAIN), get32(a, OVAID_PARENT_ID, 0));
    EXPECT_EQ(int64_t(a), get32(s, OVAID_PARENT_ID, 0));
    EXPECT_EQ(1, pages_of(held));
    std::vector<std::string> f = files();
    // One compound file and one page file, as before the attempt: a refused delete may not cost
    // the held document its page.
    ASSERT_EQ(2u, f.size());
    EXPECT_EQ(0u, f[0].rfind(qcd_of(s) + "/", 0)) << f[0];
}

} // namespace
