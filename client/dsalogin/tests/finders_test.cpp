// The new database, users, finders and the indexing scope against the
// document server.
#include "server_fixture.h"

#include "remoteobj/objids.h"

#include <algorithm>
#include <cstring>
#include <set>

using nutest::NuServerTest;

namespace {

// Logs in with the plain DsaLoginHYL call instead of NuLogin, so the tests run the finders on a
// bare connection, without the selection dialog or a NuLogin handle.
class NuDatabaseTest : public NuServerTest {
protected:
    void SetUp() override {
        NuServerTest::SetUp();
        // A failed ASSERT in the base SetUp only leaves that function, so without this check the
        // code would go on to use a server that may not be running.
        if (HasFatalFailure())
            return;
        init_database(3);
        ASSERT_EQ(DsaInitialize(), 0);
        uint32_t id = 0;
        ASSERT_EQ(DsaLoginHYL(nutest::host_name().c_str(), "", &id, 0, 0), 0);
    }
    void TearDown() override {
        // Logs out until the call is refused, which also copes with a test that has already ended
        // its own login, as EdmsScope does.
        while (DsaLogoutHYL(0) == 0) {
        }
        DsaShutdown();
        NuServerTest::TearDown();
    }

    // Gives each folder directly under the user as "name/type", for example "In Box/2". The list
    // is sorted so that the comparisons don't depend on the order in which the server returns
    // members.
    std::vector<std::string> folder_names(uint32_t user) {
        std::vector<std::string> out;
        DsaSet* set = nullptr;
        uint16_t n = 0;
        // EXPECT is used here because the ASSERT macros need a function that returns void.
        EXPECT_EQ(DsaEstablishSet(OBJ_CLASS_FOLDER, user, 0, &set, &n), 0);
        for (uint16_t i = 0; i < n; ++i) {
            uint32_t f = 0;
            DsaFolderRecord r{};
            EXPECT_EQ(DsaGetMember(set, i, &f), 0);
            EXPECT_EQ(DsaReadFolderAttributes(f, &r, nullptr), 0);
            out.push_back(std::string(r.name) + "/" + std::to_string(r.folder_type));
        }
        DsaReleaseSet(set);
        std::sort(out.begin(), out.end());
        return out;
    }

    // Files an empty document in the folder and returns its catalogue id. The handle is closed
    // before returning, so callers work with the id alone.
    uint32_t new_document(uint32_t folder) {
        DsaDocHandle* doc = nullptr;
        EXPECT_EQ(DsaCreateDocument(&doc), 0);
        DsaDocumentRecord rec{};
        strcpy(rec.name, "scoped");
        uint32_t id = 0;
        EXPECT_EQ(DsaCatalogDocument(doc, folder, &rec, &id), 0);
        DsaClose(doc);
        return id;
    }
};

} // namespace

TEST_F(NuDatabaseTest, InitializeDbMakesTheBuiltInUsersFoldersAndResources) {
    uint32_t system = 0, second = 0;
    // The Nu finders answer 1 for success and 0 for failure, the reverse of the Dsa calls, where 0
    // is success.
    ASSERT_EQ(NuGetUserByType(1, &system), 1u);
    ASSERT_EQ(NuGetUserByType(2, &second), 1u);
    EXPECT_NE(system, second);
    // The system user has Event Log and Public on top of the five folders that the second built-in
    // user gets.
    EXPECT_EQ(folder_names(system),
              (std::vector<std::string>{"Event Log/8", "In Box/2", "Out Box/1", "Public/5",
                                        "Scan/3", "Sent Fax/4", "Trash/7"}));
    EXPECT_EQ(folder_names(second), (std::vector<std::string>{"In Box/2", "Out Box/1", "Scan/3",
                                                              "Sent Fax/4", "Trash/7"}));
    // An added user also gets "My Folder".
    EXPECT_EQ(folder_names(orvella),
              (std::vector<std::string>{"In Box/2", "My Folder/0", "Out Box/1", "Scan/3",
                                        "Sent Fax/4", "Trash/7"}));
    char text[48] = {};
    ASSERT_EQ(DsaReadRscString(0, 0, sizeof text, text), 0);
    // The trailing space belongs to the stored text and is compared too.
    EXPECT_STREQ(text, "Scan ");
    ASSERT_EQ(DsaReadRscString(2, 0, sizeof text, text), 0);
    EXPECT_STREQ(text, "Rcv ");
    uint32_t v = 0;
    ASSERT_EQ(DsaReadRscDword(1, 0, &v), 0);
    EXPECT_EQ(v, 1u);
    ASSERT_EQ(DsaReadRscDword(3, 0, &v), 0);
    EXPECT_EQ(v, 1u);
    uint8_t value = 0;
    ASSERT_EQ(DsaGetUserData(orvella, 1001, 1, &value), 0);
    EXPECT_EQ(value, 1);
}

TEST_F(NuDatabaseTest, FoldersBooksAndTheTemporaryFolder) {
    uint32_t system = 0, folder = 0;
    ASSERT_EQ(NuGetUserByType(1, &system), 1u);
    ASSERT_EQ(NuGetUserFolderByType(system, DSA_FOLDER_PUBLIC, &folder), 1u);
    // The search stays within the given user's folders: the system user's Public folder is not
    // offered as a substitute.
    EXPECT_EQ(NuGetUserFolderByType(orvella, DSA_FOLDER_PUBLIC, &folder), 0u);
    ASSERT_EQ(NuGetUserFolderByType(orvella, DSA_FOLDER_PLAIN, &folder), 1u);
    uint32_t parent = 0;
    // A user's top folder has the user object itself as its parent.
    ASSERT_EQ(DsaGetParent(folder, &parent), 0);
    EXPECT_EQ(parent, orvella);
    EXPECT_EQ(NuGetUserByType(9, &folder), 0u);
    ASSERT_EQ(NuGetTempTempFolder(&folder), 1u);
    EXPECT_EQ(folder, OBJID_TEMP_FOLDER);

    // The public book was made under the system user by the first added
    // user's entry, named "Public"; every later call gives the same one.
    uint32_t book = 0, again = 0, first = 0;
    ASSERT_EQ(NuGetPublicAddressBook(&book), 1u);
    // The public book can also be reached as the system user's own book, so both lookups must
    // agree on the id.
    ASSERT_EQ(NuGetUserAddressBook(system, &first), 1u);
    EXPECT_EQ(first, book);
    DsaNameRecord name{};
    ASSERT_EQ(DsaReadAdrsBook(book, &name, nullptr), 0);
    EXPECT_STREQ(name.name, "Public");
    ASSERT_EQ(NuGetPublicAddressBook(&again), 1u);
    EXPECT_EQ(again, book);

    // A private book is made once, empty-named.
    uint32_t mine = 7;
    // This finder only looks and never makes a book. The starting value 7 shows that a miss also
    // sets the id to 0. NuGetPrivateAddressBook below is the call that creates one.
    EXPECT_EQ(NuGetUserAddressBook(orvella, &mine), 0u);
    EXPECT_EQ(mine, 0u);
    ASSERT_EQ(NuGetPrivateAddressBook(orvella, &mine), 1u);
    ASSERT_EQ(NuGetPrivateAddressBook(orvella, &again), 1u);
    EXPECT_EQ(again, mine);
    ASSERT_EQ(NuGetUserAddressBook(orvella, &again), 1u);
    EXPECT_EQ(again, mine);
}

TEST_F(NuDatabaseTest, AddedUserGetsOneContactSplitAtTheFirstSpaceAndDeleteRemovesIt) {
    // Names filling their 48-byte fields without a terminator, and a full
    // name of two 40-character words.
    DsaUserRecord r{};
    memset(r.nos_name, 'n', sizeof r.nos_name);
    const std::string first(40, 'F'), last = std::string(40, 'L') + " Jr";
    // The full name has 40 + 1 + 43 = 84 characters. A 48-byte field keeps 47 of them: the 40 F,
    // the space and 6 L.
    snprintf(r.user_name, sizeof r.user_name, "%s", (first + " " + last).c_str());
    strcpy(r.company, "Acme");
    uint32_t id = 0, again = 0;
    ASSERT_EQ(NuAddUser(&r, &id), 1u);
    // Added twice: the same user (by name, ignoring case), no second contact.
    memset(r.nos_name, 'N', sizeof r.nos_name);
    ASSERT_EQ(NuAddUser(&r, &again), 1u);
    EXPECT_EQ(again, id);
    DsaUserRecord stored{};
    ASSERT_EQ(DsaReadUserAttributes(id, &stored, nullptr), 0);
    // The stored name keeps the lower-case spelling of the first add, cut to 47 characters to
    // leave room for the terminator. The second add did not overwrite it.
    EXPECT_EQ(std::string(stored.nos_name), std::string(47, 'n'));

    uint32_t book = 0;
    ASSERT_EQ(NuGetPublicAddressBook(&book), 1u);
    // Lists the contacts in the public book that belong to one user, matched by user_id. The book
    // id is captured by reference, so it has to be found first. A contact that can't be read is
    // skipped.
    auto contacts_of = [&](uint32_t user) {
        std::vector<DsaContactRecord> out;
        DsaSet* set = nullptr;
        uint16_t n = 0;
        EXPECT_EQ(DsaEstablishSet(OBJ_CLASS_CONTACT, book, 0, &set, &n), 0);
        for (uint16_t i = 0; i < n; ++i) {
            uint32_t c = 0;
            DsaContactRecord rec{};
            EXPECT_EQ(DsaGetMember(set, i, &c), 0);
            if (DsaReadContact(c, &rec, nullptr) == 0 && rec.user_id == user)
                out.push_back(rec);
        }
        DsaReleaseSet(set);
        return out;
    };
    auto mine = contacts_of(id);
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_EQ(std::string(mine[0].first_name), first);
    // The first word and the space take 41 of the 47 characters, which leaves 6 for the last name.
    EXPECT_EQ(std::string(mine[0].last_name), std::string(last).substr(0, 6)); // rest of 47
    EXPECT_STREQ(mine[0].company, "Acme");
    EXPECT_EQ(mine[0].contact_type, 1u);
    // "Orvella" came first from the network's administrators (whole name as
    // last name) and was found again by NuAddUser under its full name.
    std::set<std::string> keys;
    // The bar keeps the split visible: "Orvella|Desk" differs from "|Orvella Desk", where the
    // whole name is the last name.
    for (const DsaContactRecord& c : contacts_of(orvella))
        keys.insert(std::string(c.first_name) + "|" + c.last_name);
    EXPECT_TRUE(keys.count("Orvella|Desk")) << ::testing::PrintToString(keys);

    EXPECT_EQ(NuDeleteUser(id), 1u);
    EXPECT_TRUE(contacts_of(id).empty());
    DsaSet* set = nullptr;
    uint16_t n = 0;
    // Users are members of the root object, so going through them all shows that the deleted id is
    // no longer listed.
    ASSERT_EQ(DsaEstablishSet(OBJ_CLASS_USER, OBJID_ROOT, 0, &set, &n), 0);
    for (uint16_t i = 0; i < n; ++i) {
        uint32_t u = 0;
        EXPECT_EQ(DsaGetMember(set, i, &u), 0);
        EXPECT_NE(u, id);
    }
    DsaReleaseSet(set);
    EXPECT_EQ(NuAddUser(nullptr, &id), 0u);
}

TEST_F(NuDatabaseTest, EdmsScope) {
    uint32_t system = 0, second = 0, pub = 0, inbox = 0, sub = 0, mine = 0, hold_box = 0;
    ASSERT_EQ(NuGetUserByType(1, &system), 1u);
    ASSERT_EQ(NuGetUserByType(2, &second), 1u);
    ASSERT_EQ(NuGetUserFolderByType(system, DSA_FOLDER_PUBLIC, &pub), 1u);
    ASSERT_EQ(NuGetUserFolderByType(system, DSA_FOLDER_IN_BOX, &inbox), 1u);
    ASSERT_EQ(NuGetUserFolderByType(orvella, DSA_FOLDER_PLAIN, &mine), 1u);
    ASSERT_EQ(NuGetUserFolderByType(second, DSA_FOLDER_IN_BOX, &hold_box), 1u);
    DsaFolderRecord f{};
    strcpy(f.name, "Nested");
    // The new folder is owned by the system user but lies inside Public, to test a folder below
    // the top level.
    ASSERT_EQ(DsaCreateFolderWithParent(&f, system, pub, &sub), 0);

    // Public, the folder nested in it and the added user's "My Folder" are in scope, while the
    // system user's In Box is not. The second user's In Box changes from 0 to 1 when flag 1 is
    // given.
    struct Case {
        uint32_t folder;
        uint32_t flags;
        uint16_t expected;
    } cases[] = {
        {pub, 0, 1}, {sub, 0, 1}, {inbox, 0, 0}, {mine, 0, 1}, {hold_box, 0, 0}, {hold_box, 1, 1},
    };
    for (const Case& c : cases) {
        uint32_t doc = new_document(c.folder);
        // 7 is neither possible answer, so a call that reports success without writing its result
        // fails the comparison.
        uint16_t in = 7;
        // The return value says whether the question could be decided; the answer itself comes
        // back in the second argument.
        EXPECT_EQ(NuInEdmsScope(doc, &in, c.flags), 1u) << c.folder;
        EXPECT_EQ(in, c.expected) << std::hex << c.folder << " flags " << c.flags;
    }
    // A parent that can not be read decides nothing.
    uint32_t doc = new_document(pub);
    // The document has to be made before this logout, because creating it needs the connection.
    // Without a login its parent can't be read.
    while (DsaLogoutHYL(0) == 0) {
    }
    uint16_t in = 7;
    EXPECT_EQ(NuInEdmsScope(doc, &in, 0), 0u);
}
