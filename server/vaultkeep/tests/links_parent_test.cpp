// Parent links: set and get, the pairs the tree allows, cycles, the depth
// limit, and the data files moving with a document.
#include "links_fixture.h"

#include "vaultkeep/store_internal.h"

#include <filesystem>
#include <fstream>

using vktest::FileWritesRefused;
using vktest::TreeTest;

namespace {

// The parent link and the place of the files on disk must change together, so the listing is
// compared before and after the link is set.
TEST_F(TreeTest, SetParentMovesTheDocumentWithItsPageFiles) {
    ObjectId a = folder("A", OBJID_USER_MAIN);
    ObjectId b = folder("B", OBJID_USER_MAIN);
    ObjectId doc = document("Letter", a, 2);
    std::vector<std::string> before = files();
    // The compound document and one linked file per page, all in A.
    ASSERT_EQ(3u, before.size());
    // rfind with position 0 can match only at the start, so a result of 0 means the path begins
    // with the folder's directory.
    for (const std::string& f : before)
        EXPECT_EQ(0u, f.rfind(qcd_of(a) + "/", 0)) << f;

    StoreHandle h = open_id(doc, SM_RIGHT_READ | SM_RIGHT_SET_PARENT);
    ASSERT_EQ(SM_OK, SM_OVObjSetParent(nullptr, h, b));
    ObjectId parent = 0;
    EXPECT_EQ(SM_OK, SM_OVObjGetParent(nullptr, h, &parent));
    EXPECT_EQ(b, parent);
    SM_OVObjCloseObject(nullptr, h);

    std::vector<std::string> after = files();
    ASSERT_EQ(3u, after.size());
    for (const std::string& f : after)
        EXPECT_EQ(0u, f.rfind(qcd_of(b) + "/", 0)) << f;
    EXPECT_EQ(2, pages_of(doc)); // the links still lead to the moved files
    // Both ends of the link are checked: the new parent lists the document and the old one no
    // longer does.
    EXPECT_EQ(std::vector<ObjectId>{doc}, children(b, OBJ_CLASS_DOCUMENT));
    EXPECT_TRUE(children(a, OBJ_CLASS_DOCUMENT).empty());
}

// The document has no pages, so only records are at stake: an attribute write and two links in one
// batch must all survive its commit.
TEST_F(TreeTest, SetParentInsideAWriteBatchKeepsTheBatch) {
    ObjectId a = folder("A", OBJID_USER_MAIN);
    ObjectId b = folder("B", OBJID_USER_MAIN);
    ObjectId doc = document("D", a);
    StoreHandle h = open_id(doc, SM_RIGHT_READ | SM_RIGHT_WRITE | SM_RIGHT_SET_PARENT);
    ASSERT_EQ(SM_OK, SM_OVObjBeginWriteBatch());
    const uint32_t v = 77;
    EXPECT_EQ(SM_OK, SM_OVObjWriteAttribute(nullptr, h, SM_ATTR_WRITE, OV_TYPE_DWORD, 1000, 0,
                                            sizeof v, &v));
    // Linking where it already is, then elsewhere: the batch commits whole.
    EXPECT_EQ(SM_OK, SM_OVObjSetParent(nullptr, h, a));
    EXPECT_EQ(SM_OK, SM_OVObjSetParent(nullptr, h, b));
    // The argument 1 commits; 0 rolls back, as the next test shows.
    EXPECT_EQ(SM_OK, SM_OVObjEndWriteBatch(1));
    SM_OVObjCloseObject(nullptr, h);
    EXPECT_EQ(77, get32(doc, 1000, 0));
    // The cast keeps the unsigned value of the id, as get32 answers in a signed type where -1
    // means no value.
    EXPECT_EQ(int64_t(b), get32(doc, OVAID_PARENT_ID, 0));
    EXPECT_EQ(std::vector<ObjectId>{doc}, children(b, OBJ_CLASS_DOCUMENT));
}

// A rename on disk is not undone by a database rollback, so the files may move only once the
// outermost batch has committed. The test compares the listing at each stage.
TEST_F(TreeTest, ALinkInsideAWriteBatchMovesTheDataWhenTheOutermostBatchCommits) {
    ObjectId a = folder("A", OBJID_USER_MAIN);
    ObjectId b = folder("B", OBJID_USER_MAIN);
    ObjectId c = folder("C", OBJID_USER_MAIN);
    ObjectId doc = document("Letter", a, 2);
    const std::vector<std::string> in_a = files();
    ASSERT_EQ(3u, in_a.size());
    StoreHandle h = open_id(doc, SM_RIGHT_READ | SM_RIGHT_SET_PARENT);
    // Rolled back: the records and the data stay in A.
    ASSERT_EQ(SM_OK, SM_OVObjBeginWriteBatch());
    EXPECT_EQ(SM_OK, SM_OVObjSetParent(nullptr, h, b));
    // The link is recorded in the batch, yet no file has moved.
    EXPECT_EQ(in_a, files());
    EXPECT_EQ(SM_OK, SM_OVObjEndWriteBatch(0));
    EXPECT_EQ(int64_t(a), get32(doc, OVAID_PARENT_ID, 0));
    EXPECT_EQ(in_a, files());
    EXPECT_EQ(2, pages_of(doc));
    // Committed, in a batch inside a batch, by way of B: nothing moves at the
    // inner end, and the data goes to C at the outer one.
    ASSERT_EQ(SM_OK, SM_OVObjBeginWriteBatch());
    ASSERT_EQ(SM_OK, SM_OVObjBeginWriteBatch());
    EXPECT_EQ(SM_OK, SM_OVObjSetParent(nullptr, h, b));
    // Two links in one batch have one outcome: the files end in C, and none is left in B.
    EXPECT_EQ(SM_OK, SM_OVObjSetParent(nullptr, h, c));
    // Commits the inner level only; the outer batch could still roll back, so the files must stay
    // where they are.
    EXPECT_EQ(SM_OK, SM_OVObjEndWriteBatch(1));
    EXPECT_EQ(in_a, files());
    EXPECT_EQ(SM_OK, SM_OVObjEndWriteBatch(1));
    SM_OVObjCloseObject(nullptr, h);
    EXPECT_EQ(int64_t(c), get32(doc, OVAID_PARENT_ID, 0));
    const std::vector<std::string> after = files();
    ASSERT_EQ(3u, after.size());
    for (const std::string& f : after)
        EXPECT_EQ(0u, f.rfind(qcd_of(c) + "/", 0)) << f;
    EXPECT_EQ(2, pages_of(doc));
}

// The commit is made to fail while renames would still work, so a move done too early would show
// in the listing.
TEST_F(TreeTest, ALinkWhoseCommitFailsMovesNoData) {
    ObjectId a = folder("A", OBJID_USER_MAIN);
    ObjectId b = folder("B", OBJID_USER_MAIN);
    document("Letter", a, 1);
    const std::vector<std::string> before = files();
    // One compound document and one page file.
    ASSERT_EQ(2u, before.size());
    StoreHandle h = open_id(a, SM_RIGHT_READ | SM_RIGHT_SET_PARENT);
    {
        // The inner scope lifts the refusal before the handle is closed and the results are read.
        FileWritesRefused refused;
        // Just some failure is asked for; which code a refused write yields is left open.
        EXPECT_NE(SM_OK, SM_OVObjSetParent(nullptr, h, b));
    }
    SM_OVObjCloseObject(nullptr, h);
    // The records say A is where it was, and its directory is still there.
    EXPECT_EQ(int64_t(OBJID_USER_MAIN), get32(a, OVAID_PARENT_ID, 0));
    EXPECT_TRUE(children(b, OBJ_CLASS_FOLDER).empty());
    EXPECT_EQ(before, files());
}

// The counterpart of the test before: here the records could change but the directory cannot be
// renamed, so the link has to be taken back.
TEST_F(TreeTest, ALinkWhoseDataCannotMoveIsUndone) {
    ObjectId a = folder("A", OBJID_USER_MAIN);
    ObjectId b = folder("B", OBJID_USER_MAIN);
    ObjectId doc = document("Letter", a, 1);
    document("Other", b, 1);
    // A full directory where A's would go: the rename cannot replace it.
    const std::string a_dir = qcd_of(a);
    // The last part of A's directory, put below B's: with x/y for A and x/z for B this is x/z/y.
    // It relies on a moved folder keeping its own directory name.
    const std::string taken =
        root_dir() + "/" + qcd_of(b) + "/" + a_dir.substr(a_dir.rfind('/') + 1);
    // A rename may replace an empty directory, so the file written next is what blocks it.
    std::filesystem::create_directories(taken);
    { std::ofstream(taken + "/in-the-way") << "x"; }
    // Taken after the obstacle is in place, so that its file belongs to the expected listing.
    const std::vector<std::string> before = files();
    StoreHandle h = open_id(a, SM_RIGHT_READ | SM_RIGHT_SET_PARENT);
    EXPECT_EQ(SM_DB_FAILURE, SM_OVObjSetParent(nullptr, h, b));
    SM_OVObjCloseObject(nullptr, h);
    EXPECT_EQ(int64_t(OBJID_USER_MAIN), get32(a, OVAID_PARENT_ID, 0));
    // The children attribute is indexed by the child's id: -1 means B has no entry for A, and the
    // 0 below is the entry still present at the old parent.
    EXPECT_EQ(-1, get32(b, OVAID_CHILDREN, a));
    EXPECT_EQ(0, get32(OBJID_USER_MAIN, OVAID_CHILDREN, a));
    EXPECT_EQ(before, files());
    // The page can still be reached, so the document's links to its files are intact.
    EXPECT_EQ(1, pages_of(doc));
}

TEST_F(TreeTest, SetParentNeedsTheRightAndAnAllowedPair) {
    ObjectId f = folder("F", OBJID_USER_MAIN);
    ObjectId doc = document("D", f);
    StoreHandle h = open_id(doc, SM_RIGHT_READ | SM_RIGHT_WRITE);
    // In Box may hold documents, so the missing right is the only ground for refusal.
    EXPECT_EQ(SM_NO_RIGHT, SM_OVObjSetParent(nullptr, h, OBJID_IN_BOX));
    SM_OVObjCloseObject(nullptr, h);
    // A user under a folder, a document under a user: refused, nothing moves.
    h = open_id(OBJID_USER_MAIN, SM_RIGHT_SET_PARENT);
    // This handle has the right, so the answer is about the pair of classes and has a code of its
    // own.
    EXPECT_EQ(SM_LINK_FAILED, SM_OVObjSetParent(nullptr, h, f));
    SM_OVObjCloseObject(nullptr, h);
    h = open_id(doc, SM_RIGHT_SET_PARENT);
    EXPECT_EQ(SM_LINK_FAILED, SM_OVObjSetParent(nullptr, h, OBJID_USER_MAIN));
    SM_OVObjCloseObject(nullptr, h);
    EXPECT_EQ(int64_t(f), get32(doc, OVAID_PARENT_ID, 0));
}

// With C in B in A, putting A under C would close a ring cut off from the user. Putting A under
// itself is the shortest such ring.
TEST_F(TreeTest, AFolderCannotGoBelowItself) {
    ObjectId a = folder("A", OBJID_USER_MAIN);
    ObjectId b = folder("B", a);
    ObjectId c = folder("C", b);
    StoreHandle h = open_id(a, SM_RIGHT_SET_PARENT);
    EXPECT_EQ(SM_LINK_FAILED, SM_OVObjSetParent(nullptr, h, c));
    EXPECT_EQ(SM_LINK_FAILED, SM_OVObjSetParent(nullptr, h, a));
    SM_OVObjCloseObject(nullptr, h);
    EXPECT_EQ(int64_t(OBJID_USER_MAIN), get32(a, OVAID_PARENT_ID, 0));
}

// The 0x500 ids are made up here and never created. Opening them by id works all the same, and the
// parent then follows from the class.
TEST_F(TreeTest, GetParentFallsBackToTheDefaultParent) {
    struct Case {
        ObjectId id;
        ObjectId parent;
    } cases[] = {
        {ObjIdMake(OBJ_CLASS_DOCUMENT, 0x500), OBJID_TEMP_FOLDER},
        {ObjIdMake(OBJ_CLASS_FOLDER, 0x500), OBJID_USER_HOLD},
        {OBJID_IN_BOX, OBJID_USER_MAIN},
        {ObjIdMake(OBJ_CLASS_LOG_ENTRY, 0x500), OBJID_EVENT_LOG},
        {OBJID_ROOT, 0},
    };
    for (const Case& c : cases) {
        StoreHandle h = open_id(c.id, SM_RIGHT_READ);
        // Starts at 1 so that the root's answer of 0 must have been written by the call.
        ObjectId p = 1;
        EXPECT_EQ(SM_OK, SM_OVObjGetParent(nullptr, h, &p));
        EXPECT_EQ(c.parent, p) << c.id;
        EXPECT_EQ(SM_INVALID, SM_OVObjGetParent(nullptr, h, nullptr));
        SM_OVObjCloseObject(nullptr, h);
    }
}

TEST_F(TreeTest, AChainTwentySixLevelsDeepHasNoPath) {
    // User and root are two levels; 23 folders make 25, one more 26.
    ObjectId parent = OBJID_USER_MAIN;
    std::vector<ObjectId> chain;
    for (int i = 0; i < 24; ++i)
        chain.push_back(parent = folder("L" + std::to_string(i), parent));
    // chain[22] is the 23rd folder: 2 + 23 = 25 levels, the deepest that still has a path.
    // chain[23] makes 26.
    ObjectId ok_doc = document("deep", chain[22]);
    // Made without pages, since document() needs a path to create the compound document. The
    // records alone may go deeper.
    ObjectId deep_doc = document("deeper", chain[23]);
    std::string p;
    EXPECT_EQ(SM_OK, orvl::vaultkeep::form_path(ok_doc, 0, true, false, &p));
    EXPECT_EQ(SM_NO_PATH, orvl::vaultkeep::form_path(deep_doc, 0, true, false, &p));
    // Copying pages into it answers the same.
    ObjectId src = document("src", OBJID_IN_BOX, 1);
    StoreHandle s = open_id(src, SM_RIGHT_READ);
    StoreHandle d = open_id(deep_doc, SM_RIGHT_WRITE);
    EXPECT_EQ(SM_NO_PATH, OVObjDoCopyData(nullptr, s, 0, 1, 1, d, 1));
    SM_OVObjCloseObject(nullptr, d);
    SM_OVObjCloseObject(nullptr, s);
}

// The owner as handles find it: open each object, take its parent, until
// a user (or the top) is reached.
ObjectId owner_by_handles(ObjectId id) {
    // Levels 0 to 25 look at up to 26 objects; a longer chain falls out of the loop and counts as
    // having no owner.
    for (int level = 0; level <= 25; ++level) {
        if (ObjIdClass(id) == OBJ_CLASS_USER)
            return id;
        StoreHandle h = nullptr;
        // The failure value differs from 0, so a failed open is not taken for an object without
        // owner.
        if (SM_OVObjOpenObject(nullptr, &h, SM_OPEN_BY_ID, 0, id, 0, SM_RIGHT_READ, 0) != SM_OK)
            return 0xFFFFFFFF;
        ObjectId parent = 0;
        SM_OVObjGetParent(nullptr, h, &parent);
        SM_OVObjCloseObject(nullptr, h);
        // Zero is the top; an object that is its own parent would otherwise be visited until the
        // levels run out.
        if (parent == 0 || parent == id)
            return 0;
        id = parent;
    }
    return 0;
}

ObjectId owner(ObjectId id) {
    // A start value that is no expected owner shows up if the call succeeds without writing.
    ObjectId o = 0xFFFFFFFF;
    EXPECT_EQ(SM_OK, SM_OVObjGetOwner(nullptr, id, &o)) << id;
    return o;
}

// The answer of SM_OVObjGetOwner is held against fixed values and against the walk by handles, so
// the two ways must agree on stored and unstored objects alike.
TEST_F(TreeTest, TheOwnerIsTheFirstUserUpTheParents) {
    ObjectId user = 0;
    {
        StoreHandle h = open_new(OBJ_CLASS_USER, SM_RIGHT_READ | SM_RIGHT_WRITE);
        ASSERT_EQ(SM_OK, SM_OVObjGetId(nullptr, h, &user));
        put32(h, OVAID_USER_TYPE, 0, 0);
        SM_OVObjCloseObject(nullptr, h);
    }
    const ObjectId top = folder("Top", user);
    const ObjectId mid = folder("Mid", top);
    const ObjectId doc = document("Doc", mid);
    const ObjectId shared = document("Shared", OBJID_IN_BOX);
    // A user owns itself and the root has no owner. The last three cases take the expected value
    // from the walk instead of fixing the class defaults here.
    struct Case {
        ObjectId id;
        ObjectId owner;
    } cases[] = {
        {user, user},
        {top, user},
        {doc, user},
        {shared, OBJID_USER_MAIN},
        {OBJID_IN_BOX, OBJID_USER_MAIN},
        {OBJID_ROOT, 0},
        // Never stored: the default parents of their classes lead on.
        {ObjIdMake(OBJ_CLASS_DOCUMENT, 0x7000),
         owner_by_handles(ObjIdMake(OBJ_CLASS_DOCUMENT, 0x7000))},
        {ObjIdMake(OBJ_CLASS_LOG_ENTRY, 0x7000),
         owner_by_handles(ObjIdMake(OBJ_CLASS_LOG_ENTRY, 0x7000))},
        {ObjIdMake(OBJ_CLASS_CONTACT, 0x7000),
         owner_by_handles(ObjIdMake(OBJ_CLASS_CONTACT, 0x7000))},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.owner, owner(c.id)) << std::hex << c.id;
        EXPECT_EQ(owner_by_handles(c.id), owner(c.id)) << std::hex << c.id;
    }
    // A folder moved to another user takes its documents along at once.
    StoreHandle h = open_id(top, SM_RIGHT_READ | SM_RIGHT_SET_PARENT);
    // Only the link of `top` changes; the new owner of `mid` and `doc` must come from following
    // the parents.
    ASSERT_EQ(SM_OK, SM_OVObjSetParent(nullptr, h, OBJID_USER_HOLD));
    SM_OVObjCloseObject(nullptr, h);
    EXPECT_EQ(OBJID_USER_HOLD, owner(doc));
    EXPECT_EQ(OBJID_USER_HOLD, owner(mid));
    // Nothing to write the answer to; a connection that is none.
    EXPECT_EQ(SM_INVALID, SM_OVObjGetOwner(nullptr, doc, nullptr));
    ObjectId o = 0;
    EXPECT_EQ(SM_BAD_CONNECTION,
              SM_OVObjGetOwner(reinterpret_cast<StoreConn>(uintptr_t(0x1234)), doc, &o));
}

// From L29 the 26 objects looked at end with L4, so the user above L0 is not reached and both ways
// answer 0.
TEST_F(TreeTest, TheOwnerOfAChainDeeperThanTheLimitIsNone) {
    ObjectId parent = OBJID_USER_MAIN;
    for (int i = 0; i < 30; ++i)
        parent = folder("L" + std::to_string(i), parent);
    EXPECT_EQ(0u, owner(parent));
    EXPECT_EQ(owner_by_handles(parent), owner(parent));
}

} // namespace
