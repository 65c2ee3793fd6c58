// Data-tree paths of objects and the move of an object's data when it is
// linked under another parent.
#include "store_fixture.h"

#include "vaultkeep/store_internal.h"

#include <sys/stat.h>

#include <filesystem>

using vktest::StoreTest;
using namespace orvl::vaultkeep;

namespace {

// The new object's id is read back through the handle. Without `keep` the handle is closed here
// and the object stays in the store; with `keep` the caller has to close it.
ObjectId make(StoreTest*, uint8_t cls, StoreHandle* keep = nullptr) {
    StoreHandle h = nullptr;
    // An EXPECT, because gtest's ASSERT macros can not be used in a function that returns a value.
    EXPECT_EQ(SM_OK, SM_OVObjOpenObject(nullptr, &h, 1, cls, 0, 0, SM_RIGHT_WRITE, 0));
    ObjectId id = 0;
    SM_OVObjGetId(nullptr, h, &id);
    if (keep)
        *keep = h;
    else
        SM_OVObjCloseObject(nullptr, h);
    return id;
}

// The two objects must be made in this order: the expected file names hold their serials as six
// hex digits, so serial 0x100 gives _j000100 and 0x101 gives _d000101.
TEST_F(StoreTest, PathsOfTheDataTree) {
    ObjectId doc = make(this, OBJ_CLASS_DOCUMENT);      // serial 0x100, under 0x0600000F
    ObjectId other = make(this, OBJ_CLASS_COPY_SOURCE); // serial 0x101
    const std::string root = server_dir() + "/Root";
    const std::string tmp = root + "/_u00000f/_f00000f";
    struct Case {
        ObjectId id;
        uint32_t type;
        // The flag counts as well as the type: type 0 of the document is .qcd when compound and
        // .tmp when not.
        bool compound;
        uint16_t want;
        std::string path;
    } cases[] = {
        {OBJID_ROOT, 0, true, SM_OK, root},
        {OBJID_USER_HOLD, 0, true, SM_OK, root + "/_u00000f"},
        {OBJID_TEMP_FOLDER, 0, true, SM_OK, tmp},
        {doc, 0, true, SM_OK, tmp + "/_j000100.qcd"},
        {doc, 2, false, SM_OK, tmp + "/_j000100.tif"},
        {doc, 0, false, SM_OK, tmp + "/_j000100.tmp"},
        {doc, 128, false, SM_OK, tmp + "/_j000100.thm"},
        {doc, 256, false, SM_OK, tmp + "/_j000100.ano"},
        {doc, 512, false, SM_OK, tmp + "/_j000100.imp"},
        {doc, 0x10000, false, SM_OK, tmp + "/_j000100.dat"},
        {doc, 0x400000, false, SM_OK, tmp + "/_j000100.dat"},
        {doc, 0x4000, false, SM_OK, tmp + "/_j000100.tif"},
        {other, 0, true, SM_OK, tmp + "/_d000101.qcd"},
        {ObjIdMake(OBJ_CLASS_CONTACT, 0x200), 0, true, SM_NO_PATH, ""},
        {ObjIdMake(OBJ_CLASS_DEVICE, 0x200), 0, true, SM_NO_PATH, ""},
    };
    for (const Case& c : cases) {
        // A fresh string each round, so the classes without a path are seen to leave it empty.
        std::string p;
        EXPECT_EQ(c.want, form_path(c.id, c.type, c.compound, true, &p)) << c.id;
        EXPECT_EQ(c.path, p) << c.id;
    }
    struct stat st;
    EXPECT_EQ(0, stat(tmp.c_str(), &st)); // made on the way
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(StoreTest, LinkingMovesTheCompoundDocument) {
    ObjectId doc = make(this, OBJ_CLASS_DOCUMENT);
    std::string old_path, new_path;
    // Asked before the link: the path follows from the parent, so afterwards the same call gives
    // the new place.
    ASSERT_EQ(SM_OK, form_path(doc, 0, true, true, &old_path));
    orvltest::write_file(old_path, "pages");
    // The In Box exists once it has been opened for writing.
    SM_OVObjCloseObject(nullptr, open_id(OBJID_IN_BOX, SM_RIGHT_WRITE));
    // Declared outside the block so that the result is checked after the lock is released.
    uint16_t r = SM_DB_FAILURE;
    {
        StoreLock lock;
        ASSERT_TRUE(lock.ok());
        r = link_object(doc, OBJID_IN_BOX);
    }
    ASSERT_EQ(SM_OK, r);
    EXPECT_EQ(int64_t(OBJID_IN_BOX), get32(doc, OVAID_PARENT_ID, 0));
    // The parent's entry is indexed by the child's id: 0 is the value of an entry that is there,
    // -1 stands for none.
    EXPECT_EQ(0, get32(OBJID_IN_BOX, OVAID_CHILDREN, doc));
    EXPECT_EQ(-1, get32(OBJID_TEMP_FOLDER, OVAID_CHILDREN, doc));
    ASSERT_EQ(SM_OK, form_path(doc, 0, true, false, &new_path));
    // The directories change with the parent; the file name keeps the document's serial.
    EXPECT_EQ(server_dir() + "/Root/_u000000/_f000001/_j000100.qcd", new_path);
    EXPECT_EQ("pages", orvltest::read_file(new_path));
    EXPECT_FALSE(std::filesystem::exists(old_path));
    // Pairs the tree does not allow are refused and change nothing.
    {
        StoreLock lock;
        ASSERT_TRUE(lock.ok());
        // A document directly under a user, then a user under a folder.
        EXPECT_EQ(SM_LINK_FAILED, link_object(doc, OBJID_USER_MAIN));
        EXPECT_EQ(SM_LINK_FAILED, link_object(OBJID_USER_MAIN, OBJID_IN_BOX));
    }
    EXPECT_EQ(int64_t(OBJID_IN_BOX), get32(doc, OVAID_PARENT_ID, 0));
}

// The order matters: the folder is refused while the document is in it, and the same call succeeds
// once the document is gone.
TEST_F(StoreTest, RemoveObjectTakesDataEntryAndValues) {
    StoreHandle h = nullptr;
    ObjectId doc = make(this, OBJ_CLASS_DOCUMENT, &h);
    put32(h, 1000, 0, 5);
    SM_OVObjCloseObject(nullptr, h);
    // Two data files of one document, compound and type 2, to show that removal takes more than
    // the .qcd.
    std::string qcd, tif;
    ASSERT_EQ(SM_OK, form_path(doc, 0, true, true, &qcd));
    ASSERT_EQ(SM_OK, form_path(doc, 2, false, true, &tif));
    orvltest::write_file(qcd, "q");
    orvltest::write_file(tif, "t");
    // A folder with a child can not go: its directory is not empty.
    std::string folder_dir;
    ASSERT_EQ(SM_OK, form_path(OBJID_TEMP_FOLDER, 0, true, false, &folder_dir));
    EXPECT_EQ(SM_REMOVE_FAILED, remove_object(OBJID_TEMP_FOLDER));
    EXPECT_EQ(SM_OK, remove_object(doc));
    EXPECT_FALSE(std::filesystem::exists(qcd));
    EXPECT_FALSE(std::filesystem::exists(tif));
    // -1 means that no value is left: neither the 5 stored above, nor the parent id, nor the entry
    // in the folder.
    EXPECT_EQ(-1, get32(doc, 1000, 0));
    EXPECT_EQ(-1, get32(doc, OVAID_PARENT_ID, 0));
    EXPECT_EQ(-1, get32(OBJID_TEMP_FOLDER, OVAID_CHILDREN, doc));
    EXPECT_EQ(SM_OK, remove_object(OBJID_TEMP_FOLDER));
    EXPECT_FALSE(std::filesystem::exists(folder_dir));
}

} // namespace
