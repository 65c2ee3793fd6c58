// Enumerations: children of a class in whole entries, attribute searches,
// the exhausted status, and enumerations ended with their handle.
#include "links_fixture.h"

#include <set>

using vktest::TreeTest;

namespace {

// Built by shifts, so the value is the same on a host of either byte order and p needs no
// alignment: the bytes 01 02 00 00 give 0x201. The caller provides four readable bytes.
uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Five documents and one folder share a parent, so the test covers both the paging of a class and
// the filter that keeps the folder out.
TEST_F(TreeTest, ChildrenOfAClassComeInWholeEntries) {
    ObjectId f = folder("F", OBJID_USER_MAIN);
    std::set<ObjectId> docs;
    for (int i = 0; i < 5; ++i)
        docs.insert(document("d" + std::to_string(i), f));
    ObjectId sub = folder("sub", f);
    StoreHandle h = open_id(f, SM_RIGHT_READ);
    uint32_t e = 0;
    ASSERT_EQ(SM_OK,
              SM_OVObjBeginEnum(nullptr, h, SM_ENUM_CHILDREN, OBJ_CLASS_DOCUMENT, 0, 0, 0, &e));
    EXPECT_NE(0u, e);
    // A buffer of 10 bytes takes two entries at a time; 3 bytes none.
    uint8_t buf[10];
    // The non-zero start values of reserved and count make the later checks for 0 prove that the
    // call wrote them.
    uint16_t status = 0, reserved = 9, count = 9, size = 0;
    // A buffer smaller than one entry is no error: the answer is OK with no entries, and size
    // tells how many bytes one entry needs. Status 2 is not yet the end, so the loop below still
    // runs.
    EXPECT_EQ(SM_OK, SM_OVObjReadEnum(nullptr, h, e, 3, &status, &reserved, &count, &size, buf));
    EXPECT_EQ(2, status);
    EXPECT_EQ(0, count);
    EXPECT_EQ(4, size);
    std::set<ObjectId> seen;
    int reads = 0;
    // Five ids at two per read need at least three reads (2 + 2 + 1). The bound of 20 stops the
    // test from hanging if the end is not reported.
    while (!(status & SM_ENUM_END) && reads < 20) {
        ASSERT_EQ(SM_OK, SM_OVObjReadEnum(nullptr, h, e, sizeof buf, &status, &reserved, &count,
                                          &size, buf));
        ++reads;
        EXPECT_EQ(0, reserved);
        EXPECT_LE(count, 2);
        for (uint16_t i = 0; i < count; ++i)
            seen.insert(le32(buf + 4 * i));
    }
    // Compared as sets, so no order of the entries is asserted. The folder `sub` would show up
    // here if the class were ignored.
    EXPECT_EQ(docs, seen);
    EXPECT_EQ(3, status);
    // Exhausted stays exhausted.
    EXPECT_EQ(SM_OK,
              SM_OVObjReadEnum(nullptr, h, e, sizeof buf, &status, nullptr, &count, nullptr, buf));
    EXPECT_EQ(3, status);
    EXPECT_EQ(0, count);
    EXPECT_EQ(SM_OK, SM_OVObjEndEnum(nullptr, h, e));
    // Ending makes the number invalid at once, though the handle it was begun on is still open.
    EXPECT_EQ(SM_INVALID,
              SM_OVObjReadEnum(nullptr, h, e, sizeof buf, &status, nullptr, &count, nullptr, buf));
    EXPECT_EQ(std::vector<ObjectId>{sub}, children(f, OBJ_CLASS_FOLDER));
    SM_OVObjCloseObject(nullptr, h);
}

TEST_F(TreeTest, EnumerationsRefuseWhatCannotExist) {
    StoreHandle user = open_id(OBJID_USER_MAIN, SM_RIGHT_READ);
    uint32_t e = 0;
    // A user cannot hold documents directly, so the refusal comes at the begin, unlike a folder
    // that merely has none.
    EXPECT_EQ(SM_NO_SUCH_CHILDREN,
              SM_OVObjBeginEnum(nullptr, user, SM_ENUM_CHILDREN, OBJ_CLASS_DOCUMENT, 0, 0, 0, &e));
    EXPECT_EQ(SM_INVALID, SM_OVObjBeginEnum(nullptr, user, 3, OBJ_CLASS_FOLDER, 0, 0, 0, &e));
    EXPECT_EQ(SM_INVALID, SM_OVObjBeginEnum(nullptr, user, SM_ENUM_CHILDREN, OBJ_CLASS_FOLDER, 0, 0,
                                            0, nullptr));
    EXPECT_EQ(SM_SEARCH_FAILED, SM_OVObjBeginEnum(nullptr, user, SM_ENUM_SEARCH, 0, 77, 21, 0, &e));
    // An empty folder is exhausted at once.
    ObjectId f = folder("empty", OBJID_USER_MAIN);
    StoreHandle h = open_id(f, SM_RIGHT_READ);
    ASSERT_EQ(SM_OK,
              SM_OVObjBeginEnum(nullptr, h, SM_ENUM_CHILDREN, OBJ_CLASS_DOCUMENT, 0, 0, 0, &e));
    uint8_t buf[4];
    // count starts at 1 so that the 0 below must come from the call.
    uint16_t status = 0, count = 1;
    EXPECT_EQ(SM_OK,
              SM_OVObjReadEnum(nullptr, h, e, sizeof buf, &status, nullptr, &count, nullptr, buf));
    EXPECT_EQ(3, status);
    EXPECT_EQ(0, count);
    SM_OVObjCloseObject(nullptr, h);
    SM_OVObjCloseObject(nullptr, user);
}

// Each match takes 12 bytes: object id, attribute number, index. The buffer has room for three and
// there are two, so a single read already reports the end.
TEST_F(TreeTest, AttributeSearchGivesTriples) {
    ObjectId f = folder("F", OBJID_USER_MAIN);
    ObjectId d1 = document("a", f), d2 = document("b", f);
    StoreHandle h = open_id(f, SM_RIGHT_READ);
    uint32_t e = 0;
    ASSERT_EQ(SM_OK, SM_OVObjBeginEnum(nullptr, h, SM_ENUM_SEARCH, 0, 8, OVAID_CHILDREN, 0, &e));
    uint8_t buf[36];
    uint16_t status = 0, count = 0, size = 0;
    ASSERT_EQ(SM_OK,
              SM_OVObjReadEnum(nullptr, h, e, sizeof buf, &status, nullptr, &count, &size, buf));
    EXPECT_EQ(12, size);
    // Fatal, because the loop below decodes two triples and buf holds nothing defined beyond what
    // was read.
    ASSERT_EQ(2, count);
    EXPECT_EQ(3, status);
    std::set<ObjectId> idx;
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(f, le32(buf + 12 * i));
        EXPECT_EQ(uint32_t(OVAID_CHILDREN), le32(buf + 12 * i + 4));
        // The index of a children attribute is the child's id; for i = 1 it lies at byte 20.
        idx.insert(le32(buf + 12 * i + 8));
    }
    EXPECT_EQ((std::set<ObjectId>{d1, d2}), idx);
    SM_OVObjCloseObject(nullptr, h);
}

TEST_F(TreeTest, ClosingAHandleEndsItsEnumerations) {
    ObjectId f = folder("F", OBJID_USER_MAIN);
    for (int i = 0; i < 3; ++i)
        document("d" + std::to_string(i), f);
    // Many handles, each with open enumerations, closed without ending
    // them: nothing stays behind (checked by the sanitizer builds) and
    // numbers are per handle.
    for (int round = 0; round < 50; ++round) {
        StoreHandle h = open_id(f, SM_RIGHT_READ);
        uint32_t e1 = 0, e2 = 0;
        ASSERT_EQ(SM_OK, SM_OVObjBeginEnum(nullptr, h, SM_ENUM_CHILDREN, OBJ_CLASS_DOCUMENT, 0, 0,
                                           0, &e1));
        ASSERT_EQ(SM_OK, SM_OVObjBeginEnum(nullptr, h, SM_ENUM_CHILDREN, OBJ_CLASS_DOCUMENT, 0, 0,
                                           0, &e2));
        EXPECT_NE(e1, e2);
        uint8_t buf[4];
        uint16_t count = 0;
        // Status, reserved and size may be null. Four bytes hold one of the three ids, so e1 is
        // left half read and e2 unread when the handle closes.
        EXPECT_EQ(SM_OK, SM_OVObjReadEnum(nullptr, h, e1, sizeof buf, nullptr, nullptr, &count,
                                          nullptr, buf));
        EXPECT_EQ(1, count);
        // Another handle does not know this handle's enumeration.
        StoreHandle other = open_id(f, SM_RIGHT_READ);
        // Both handles are open on the same folder, so it is the handle, not the object, that a
        // number belongs to.
        EXPECT_EQ(SM_INVALID, SM_OVObjEndEnum(nullptr, other, e1));
        SM_OVObjCloseObject(nullptr, other);
        EXPECT_EQ(SM_OK, SM_OVObjCloseObject(nullptr, h));
    }
}

} // namespace
