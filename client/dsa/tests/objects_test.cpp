// Object sets and attribute sets, users and folders against the peer.
#include "dsa/dsa.h"

#include "dsa_fixture.h"

#include <cstring>

using dsatest::DsaPeerTest;

namespace {

// The record starts zeroed and the copy stops one byte short of the field, so the name is
// terminated even when it is cut.
DsaFolderRecord folder(const char* name, uint32_t type = DSA_FOLDER_PLAIN) {
    DsaFolderRecord r{};
    strncpy(r.name, name, sizeof r.name - 1);
    r.folder_type = type;
    return r;
}

// For "OK 4 6 436c65726b00" the two searches find the spaces after the 4 and after the 6. The rest
// decodes to six bytes, and cutting at the zero byte leaves "Clerk". A value without a zero byte
// is returned whole.
std::string peer_text(const std::string& answer) {
    // "OK 4 len hex" -> the text without its terminator.
    size_t a = answer.find(' ', 3);
    size_t b = answer.find(' ', a + 1);
    std::vector<uint8_t> bytes = objkit::unhex(answer.substr(b + 1));
    std::string s(bytes.begin(), bytes.end());
    return s.substr(0, s.find('\0'));
}

} // namespace

// 65 children are one more than 64 places hold, so the set must end with room for 128. The peer's
// own list of children is the reference for the order.
TEST_F(DsaPeerTest, SetOf65ChildrenGrowsTwiceAndKeepsServerOrder) {
    login();
    DsaFolderRecord rec = folder("Parent");
    uint32_t parent = 0;
    ASSERT_EQ(DsaCreateFolder(&rec, OBJID_USER_MAIN, &parent), 0);
    std::vector<uint32_t> made;
    for (int i = 0; i < 65; ++i) {
        DsaFolderRecord child = folder(("Child " + std::to_string(i)).c_str());
        uint32_t id = 0;
        ASSERT_EQ(DsaCreateFolderWithParent(&child, OBJID_USER_MAIN, parent, &id), 0);
        made.push_back(id);
    }
    DsaSet* set = nullptr;
    uint16_t count = 0;
    ASSERT_EQ(DsaEstablishSet(OBJ_CLASS_FOLDER, parent, 0, &set, &count), 0);
    EXPECT_EQ(count, 65);
    EXPECT_EQ(set->signature, DSA_SIG_SET);
    EXPECT_EQ(set->capacity, 128);
    std::string kids = cmd("children " + std::to_string(parent));
    for (uint16_t i = 0; i < count; ++i) {
        uint32_t id = 0;
        ASSERT_EQ(DsaGetMember(set, i, &id), 0);
        char hex[16];
        snprintf(hex, sizeof hex, "%08x", id);
        // The ids start after the second space of the answer and take nine characters each, eight
        // hex digits and a space. Member 2 must therefore stand at first + 18; a find at another
        // place means a different order.
        size_t first = kids.find(' ', 3) + 1;
        EXPECT_EQ(kids.find(hex), first + size_t(i) * 9) << "member " << i << " out of order";
    }
    uint32_t id = 0;
    // Valid indexes run from 0 to count - 1, here 64, so 65 is the first one refused.
    EXPECT_EQ(DsaGetMember(set, 65, &id), 1);
    EXPECT_EQ(DsaGetMember(set, 0, nullptr), 1);
    EXPECT_EQ(DsaReleaseSet(set), 0);
    // A released set is refused with 1, both for a second release and for reading a member.
    EXPECT_EQ(DsaReleaseSet(set), 1);
    EXPECT_EQ(DsaGetMember(set, 0, &id), 1);
    // A parent without children of the class.
    ASSERT_EQ(DsaEstablishSet(OBJ_CLASS_DOCUMENT, parent, 0, &set, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(DsaGetMember(set, 0, &id), 1);
    EXPECT_EQ(DsaReleaseSet(set), 0);
    EXPECT_EQ(DsaEstablishSet(OBJ_CLASS_FOLDER, parent, 0, nullptr, &count), 1);
    EXPECT_TRUE(wait_for("handles", "OK 1"));
}

TEST_F(DsaPeerTest, AttributeSetOfSixInstancesGrowsTwice) {
    login();
    // The instances get indexes 100 to 105 and values 0 to 5, so an instance's index cannot be
    // mistaken for its position in the set.
    for (int i = 0; i < 6; ++i)
        ASSERT_EQ(cmd("set 0x06000002 1048 " + std::to_string(100 + i) + " 3 " + std::to_string(i)),
                  "OK set");
    DsaAttrSet* set = nullptr;
    uint16_t count = 0;
    ASSERT_EQ(DsaEstablishAttributeSet(OBJID_SCAN, 8, 1048, 0, &set, &count), 0);
    EXPECT_EQ(count, 6);
    EXPECT_EQ(set->capacity, 10);
    for (uint16_t i = 0; i < count; ++i) {
        OVENUM_ATTR_KEY key{};
        ASSERT_EQ(DsaGetAttribute(set, i, &key), 0);
        EXPECT_EQ(key.object, OBJID_SCAN);
        EXPECT_EQ(key.attribute, 1048u);
        // The key carries the instance's own index on the server: position 0 gives 100 and
        // position 5 gives 105.
        EXPECT_EQ(key.index, 100u + i);
    }
    OVENUM_ATTR_KEY key{};
    EXPECT_EQ(DsaGetAttribute(set, 6, &key), 1);
    // An attribute set is not an object set of ids.
    uint32_t id = 0;
    EXPECT_EQ(DsaGetMember(set, 0, &id), 1);
    EXPECT_EQ(DsaReleaseAttrSet(set), 0);
    // A failing enumeration leaves no set behind.
    ASSERT_EQ(cmd("status 0x8005 op=16"), "OK status");
    EXPECT_EQ(DsaEstablishAttributeSet(OBJID_SCAN, 8, 1048, 0, &set, &count),
              DSAERR_DATABASE_FAULT);
    EXPECT_EQ(set, nullptr);
    EXPECT_TRUE(wait_for("handles", "OK 1"));
}

// One user is followed from creation through a locked update and private values to deletion, with
// the peer asked directly at several points so that the client is not checked only against itself.
TEST_F(DsaPeerTest, UsersCreateReadWriteAndPrivateValues) {
    login();
    DsaUserRecord u{};
    strcpy(u.nos_name, "carol");
    strcpy(u.user_name, "Carol Jones");
    u.attributes = 2;
    strcpy(u.fax_number, "555-0100");
    strcpy(u.comment, "night shift");
    uint32_t carol = 0;
    ASSERT_EQ(DsaCreateUser(&u, &carol), 0);
    EXPECT_EQ(ObjIdClass(carol), OBJ_CLASS_USER);
    EXPECT_EQ(peer_text(cmd("get " + std::to_string(carol) + " 2001 0")), "Carol Jones");
    DsaUserRecord back{};
    DsaLock* lock = nullptr;
    // Passing a lock pointer makes the read take a lock that names the object. The write below
    // gets its target from that lock and is given no id.
    ASSERT_EQ(DsaReadUserAttributes(carol, &back, &lock), 0);
    EXPECT_STREQ(back.nos_name, "carol");
    EXPECT_STREQ(back.fax_number, "555-0100");
    EXPECT_EQ(back.attributes, 2u);
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(lock->object_id, carol);
    // The record read from the server is changed in one field and written back, so the other
    // fields go out with the values they had.
    strcpy(back.title, "Clerk");
    ASSERT_EQ(DsaWriteUserAttributes(lock, &back), 0);
    EXPECT_EQ(DsaReleaseLock(lock), 1); // consumed by the write
    EXPECT_EQ(peer_text(cmd("get " + std::to_string(carol) + " 2004 0")), "Clerk");
    // The new user can log in by network name in another process.
    const uint8_t value[4] = {9, 8, 7, 6};
    ASSERT_EQ(DsaSetUserData(carol, 3, sizeof value, value), 0);
    uint8_t four[4] = {};
    ASSERT_EQ(DsaGetUserData(carol, 3, 4, four), 0);
    EXPECT_EQ(memcmp(four, value, 4), 0);
    uint8_t eight[8] = {};
    // Four bytes are stored, and asking for eight fails instead of giving a short value.
    EXPECT_EQ(DsaGetUserData(carol, 3, 8, eight), DSAERR_DATABASE_FAULT);
    EXPECT_EQ(DsaSetUserData(carol, 3, 0, value), 1);
    EXPECT_EQ(DsaGetUserData(carol, 3, 4, nullptr), 1);
    // Built-in users keep their fixed ids; a user type past 2 is refused
    // before anything is sent.
    DsaUserRecord sys{};
    // User type 1 yields the fixed id OBJID_USER_MAIN in place of a new one.
    strcpy(sys.nos_name, "Orvella");
    sys.user_type = 1;
    uint32_t id = 0;
    ASSERT_EQ(DsaCreateUser(&sys, &id), 0);
    EXPECT_EQ(id, OBJID_USER_MAIN);
    // The length of the trace is kept to prove that the refused type causes no request. The id is
    // still cleared to 0.
    int before = int(requests().size());
    sys.user_type = 3;
    EXPECT_EQ(DsaCreateUser(&sys, &id), 1);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(int(requests().size()), before);
    EXPECT_EQ(DsaCreateUser(nullptr, &id), 1);
    // Deleting a user removes its address books (with their contacts) and
    // its folders first.
    DsaFolderRecord f = folder("Carol's");
    uint32_t fid = 0;
    ASSERT_EQ(DsaCreateFolder(&f, carol, &fid), 0);
    // The address book and its contact are made with the peer's commands, the contact linked under
    // the book and the book under the user, so the delete has two levels to go through.
    ASSERT_EQ(cmd("set 0x0A000300 1014 0 4 Book"), "OK set");
    ASSERT_EQ(cmd("link 0x0A000300 " + std::to_string(carol)), "OK link");
    ASSERT_EQ(cmd("set 0x08000301 3000 0 4 Smith"), "OK set");
    ASSERT_EQ(cmd("link 0x08000301 0x0A000300"), "OK link");
    ASSERT_EQ(DsaDeleteUser(carol), 0);
    EXPECT_EQ(cmd("exists " + std::to_string(carol)), "OK 0");
    EXPECT_EQ(cmd("exists " + std::to_string(fid)), "OK 0");
    EXPECT_EQ(cmd("exists 0x0A000300"), "OK 0");
    EXPECT_EQ(cmd("exists 0x08000301"), "OK 0");
    EXPECT_TRUE(wait_for("handles", "OK 1"));
}

TEST_F(DsaPeerTest, LoginByNetworkNameOfACreatedUser) {
    login();
    DsaUserRecord u{};
    strcpy(u.nos_name, "Dave");
    uint32_t dave = 0;
    ASSERT_EQ(DsaCreateUser(&u, &dave), 0);
    ASSERT_EQ(DsaLogoutHYL(0), 0);
    uint32_t id = 0;
    // The name is stored as "Dave" and given as "DAVE", so the match must ignore case. The earlier
    // session is logged out first.
    ASSERT_EQ(DsaLoginHYL(dsatest::host_name().c_str(), "DAVE", &id, 0, 0), 0);
    EXPECT_EQ(id, dave);
    // Searching backwards from position 0 is a test for a prefix: type 5 and length 22 are
    // checked, the value is not. The user's id serves as the instance index.
    EXPECT_EQ(cmd("get 0x02000000 6004 " + std::to_string(dave)).rfind("OK 5 22", 0), 0u);
}

TEST_F(DsaPeerTest, TypedFoldersOfTheSystemUserKeepTheirFixedIds) {
    login();
    DsaFolderRecord inbox = folder("In Box", DSA_FOLDER_IN_BOX);
    uint32_t id1 = 0, id2 = 0;
    ASSERT_EQ(DsaCreateFolder(&inbox, OBJID_USER_MAIN, &id1), 0);
    // Creating the in box a second time gives the same id and replaces the name, so the later name
    // is the one found.
    inbox = folder("Incoming", DSA_FOLDER_IN_BOX);
    ASSERT_EQ(DsaCreateFolder(&inbox, OBJID_USER_MAIN, &id2), 0);
    EXPECT_EQ(id1, OBJID_IN_BOX);
    EXPECT_EQ(id2, OBJID_IN_BOX);
    EXPECT_EQ(peer_text(cmd("get 0x06000001 1014 0")), "Incoming");
    EXPECT_EQ(cmd("parent 0x06000001"), "OK 05000000");
    DsaFolderRecord pub = folder("Public", DSA_FOLDER_PUBLIC);
    uint32_t pid = 0;
    // A public folder has no fixed id even for the system user; it gets a new one with a serial of
    // 256 or more.
    ASSERT_EQ(DsaCreateFolder(&pub, OBJID_USER_MAIN, &pid), 0);
    EXPECT_EQ(ObjIdClass(pid), OBJ_CLASS_FOLDER);
    EXPECT_GE(ObjIdSerial(pid), 256u);
    // A type outside the table for the system user.
    DsaFolderRecord bad = folder("Odd", 9);
    // The 5 shows that the refused call clears the id to 0.
    uint32_t bid = 5;
    EXPECT_EQ(DsaCreateFolder(&bad, OBJID_USER_MAIN, &bid), 1);
    EXPECT_EQ(bid, 0u);
    // For another owner every type gets a new id.
    DsaFolderRecord other = folder("Mine", DSA_FOLDER_IN_BOX);
    uint32_t oid = 0;
    ASSERT_EQ(DsaCreateFolderWithParent(&other, OBJID_USER_HOLD, pid, &oid), 0);
    EXPECT_NE(oid, OBJID_IN_BOX);
    EXPECT_EQ(DsaCreateFolder(nullptr, OBJID_USER_MAIN, &oid), 1);
    EXPECT_TRUE(wait_for("handles", "OK 1"));
}

TEST_F(DsaPeerTest, FolderRecordStampsAndDefaultName) {
    login();
    DsaFolderRecord r = folder("");
    r.new_documents = 1;
    uint32_t a = 0, b = 0;
    ASSERT_EQ(DsaCreateFolder(&r, OBJID_USER_MAIN, &a), 0);
    DsaFolderRecord r2 = folder("");
    ASSERT_EQ(DsaCreateFolder(&r2, OBJID_USER_MAIN, &b), 0);
    DsaFolderRecord back{};
    // With a null lock pointer the attributes are read without taking a lock.
    ASSERT_EQ(DsaReadFolderAttributes(a, &back, nullptr), 0);
    EXPECT_STREQ(back.name, "???"); // no resource 17: the profile's default
    EXPECT_STREQ(back.creator, "Orvella");
    EXPECT_EQ(back.creator_id, OBJID_USER_MAIN);
    EXPECT_EQ(back.new_documents, 1);
    EXPECT_GE(back.created.year, 2020);
    ASSERT_EQ(DsaReadFolderAttributes(b, &back, nullptr), 0);
    EXPECT_STREQ(back.name, "???"); // two folders may bear one name
    // The server's resource string 17 wins over the profile.
    ASSERT_EQ(DsaWriteRscString(17, 0, "Untitled"), 0);
    DsaFolderRecord r3 = folder("");
    uint32_t c = 0;
    ASSERT_EQ(DsaCreateFolder(&r3, OBJID_USER_MAIN, &c), 0);
    ASSERT_EQ(DsaReadFolderAttributes(c, &back, nullptr), 0);
    EXPECT_STREQ(back.name, "Untitled");
    // A name of 48 characters or more is cut to 47 with its terminator.
    DsaFolderRecord longer{};
    // The fill leaves the field without a terminator, so the call has to cut the name itself and
    // may not rely on finding an end.
    memset(longer.name, 'N', sizeof longer.name);
    uint32_t d = 0;
    ASSERT_EQ(DsaCreateFolder(&longer, OBJID_USER_MAIN, &d), 0);
    ASSERT_EQ(DsaReadFolderAttributes(d, &back, nullptr), 0);
    EXPECT_EQ(std::string(back.name), std::string(47, 'N'));
    // A rename through the lock stamps the writer and the time again.
    DsaLock* lock = nullptr;
    ASSERT_EQ(DsaReadFolderAttributes(a, &back, &lock), 0);
    // The creator is changed on the server after the record was read. Finding "Orvella" there
    // again proves that the write sent attribute 1015 and did not leave it alone.
    ASSERT_EQ(cmd("set " + std::to_string(a) + " 1015 0 4 someone"), "OK set");
    strcpy(back.name, "Renamed");
    ASSERT_EQ(DsaWriteFolderAttributes(lock, &back), 0);
    EXPECT_EQ(peer_text(cmd("get " + std::to_string(a) + " 1014 0")), "Renamed");
    EXPECT_EQ(peer_text(cmd("get " + std::to_string(a) + " 1015 0")), "Orvella");
    EXPECT_EQ(DsaWriteFolderAttributes(lock, &back), 1); // the lock is gone
    EXPECT_TRUE(wait_for("handles", "OK 1"));
}

// A second connection is needed because the peer is started to judge conflicts by session. While
// the lock is held, an open with 3 is refused with 21 and one with 1 succeeds; after the release
// the open with 3 succeeds too.
TEST_F(DsaPeerTest, LockedFolderRefusesOtherWritersButNotReaders) {
    login("Orvella", {"--conflict", "session"});
    DsaFolderRecord r = folder("Held");
    uint32_t id = 0;
    ASSERT_EQ(DsaCreateFolder(&r, OBJID_USER_MAIN, &id), 0);
    DsaLock* lock = nullptr;
    ASSERT_EQ(DsaReadFolderAttributes(id, &r, &lock), 0);
    NosServerEntry e = peer->entry();
    OBJ_CONN_HANDLE other = nullptr;
    ASSERT_EQ(NW_OVObjConnectNamedServer(&other, &e), OBJ_OK);
    ObjectHandle h = 0;
    EXPECT_EQ(NW_OVObjOpenObject(other, &h, OBJ_OPEN_BY_ID, 4, id, 0, 3, 0), 21);
    ASSERT_EQ(NW_OVObjOpenObject(other, &h, OBJ_OPEN_BY_ID, 4, id, 0, 1, 0), OBJ_OK);
    NW_OVObjCloseObject(other, h);
    EXPECT_EQ(DsaReleaseLock(lock), 0);
    // The same open that answered 21 is repeated, so the release is the one thing that changed.
    ASSERT_EQ(NW_OVObjOpenObject(other, &h, OBJ_OPEN_BY_ID, 4, id, 0, 3, 0), OBJ_OK);
    NW_OVObjCloseObject(other, h);
    NW_OVObjDisconnectServer(other);
}

TEST_F(DsaPeerTest, FolderDepthCopyMoveAndDelete) {
    login();
    auto make = [&](const char* name, uint32_t parent) {
        DsaFolderRecord r = folder(name);
        uint32_t id = 0;
        EXPECT_EQ(DsaCreateFolderWithParent(&r, OBJID_USER_MAIN, parent, &id), 0);
        return id;
    };
    // The tree is Top with A and B below it, and A1 below A.
    uint32_t top = make("Top", 0);
    uint32_t a = make("A", top);
    uint32_t b = make("B", top);
    uint32_t a1 = make("A1", a);
    (void)b;
    uint32_t depth = 99;
    // Depth counts the levels below a folder, not the folder itself: Top has A and then A1, so 2;
    // A has 1 and A1 has 0.
    ASSERT_EQ(DsaGetFolderDepth(top, &depth), 0);
    EXPECT_EQ(depth, 2u);
    ASSERT_EQ(DsaGetFolderDepth(a1, &depth), 0);
    EXPECT_EQ(depth, 0u);
    ASSERT_EQ(DsaGetFolderDepth(a, &depth), 0);
    EXPECT_EQ(depth, 1u);
    EXPECT_EQ(DsaGetFolderDepth(top, nullptr), 1);
    // Copy the tree under B: the new tree is as deep as the old one.
    uint32_t copy = 0;
    ASSERT_EQ(DsaCopyFolder(a, OBJID_USER_MAIN, b, &copy), 0);
    EXPECT_NE(copy, 0u);
    // The peer answers with eight hex digits and no prefix, so the expected parent is formatted
    // the same way.
    EXPECT_EQ(cmd("parent " + std::to_string(copy)), "OK " + std::string([&] {
                                                         char h[16];
                                                         snprintf(h, sizeof h, "%08x", b);
                                                         return std::string(h);
                                                     }()));
    ASSERT_EQ(DsaGetFolderDepth(top, &depth), 0);
    EXPECT_EQ(depth, 3u); // Top/B/A(copy)/A1(copy)
    // Move A under the copy's parent; zero ids are refused.
    EXPECT_EQ(DsaMoveFolder(a, OBJID_USER_MAIN, 0), 1);
    EXPECT_EQ(DsaMoveFolder(0, OBJID_USER_MAIN, b), 1);
    // A1 was the only child of A, so moving it to Top brings A's depth from 1 down to 0.
    ASSERT_EQ(DsaMoveFolder(a1, OBJID_USER_MAIN, top), 0);
    ASSERT_EQ(DsaGetFolderDepth(a, &depth), 0);
    EXPECT_EQ(depth, 0u);
    // Delete the whole tree.
    ASSERT_EQ(DsaDeleteFolder(top), 0);
    EXPECT_EQ(cmd("exists " + std::to_string(top)), "OK 0");
    // A1 now hangs directly under Top, so it has to go with it.
    EXPECT_EQ(cmd("exists " + std::to_string(a1)), "OK 0");
    EXPECT_TRUE(wait_for("handles", "OK 1"));
}

TEST_F(DsaPeerTest, FailedFolderJobsAnswer18AndCloseTheFolder) {
    login("Orvella", {"--job-polls", "2"});
    DsaFolderRecord r = folder("Job");
    uint32_t id = 0;
    ASSERT_EQ(DsaCreateFolder(&r, OBJID_USER_MAIN, &id), 0);
    // The status is used up by one request: the copy further down sends the same operation without
    // clearing anything and succeeds.
    ASSERT_EQ(cmd("status 0x8016 op=34"), "OK status");
    uint32_t copy = 7;
    EXPECT_EQ(DsaCopyFolder(id, OBJID_USER_MAIN, OBJID_USER_MAIN, &copy), DSAERR_DATABASE_FAULT);
    // A failed copy leaves the caller's id as it was.
    EXPECT_EQ(copy, 7u);
    ASSERT_EQ(cmd("status 0x8016 op=36"), "OK status");
    // The folder survives this failed delete, which the later copy needs as its source.
    EXPECT_EQ(DsaDeleteFolder(id), DSAERR_DATABASE_FAULT);
    EXPECT_TRUE(wait_for("handles", "OK 1"));
    // With two running polls before the end, the copy still ends well.
    ASSERT_EQ(DsaCopyFolder(id, OBJID_USER_MAIN, OBJID_USER_MAIN, &copy), 0);
    EXPECT_NE(copy, id);
    EXPECT_EQ(cmd("exists " + std::to_string(copy)), "OK 1");
    // A failing poll ends the delete with 18 and the folder handle closed.
    ASSERT_EQ(cmd("status 0x8016 op=37"), "OK status");
    EXPECT_EQ(DsaDeleteFolder(copy), DSAERR_DATABASE_FAULT);
    EXPECT_TRUE(wait_for("handles", "OK 1"));
}
