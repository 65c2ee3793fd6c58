// NuInitializeDB on a server whose PC has 150 network administrators, with
// ordinary users between them: the first 99 administrators become users.
#include "rights_accounts.h"

#include "remoteobj/objids.h"

#include <algorithm>
#include <cstdio>

using nutest::Accounts;

namespace {

class InitDbTest : public nutest::AccountsServerTest {};

std::string admin_name(int i) {
    char name[16];
    snprintf(name, sizeof name, "adm%03d", i);
    return name;
}

std::vector<uint32_t> members(uint32_t object_class, uint32_t parent) {
    std::vector<uint32_t> out;
    DsaSet* set = nullptr;
    uint16_t n = 0;
    EXPECT_EQ(DsaEstablishSet(object_class, parent, 0, &set, &n), 0);
    for (uint16_t i = 0; i < n; ++i) {
        uint32_t id = 0;
        EXPECT_EQ(DsaGetMember(set, i, &id), 0);
        out.push_back(id);
    }
    DsaReleaseSet(set);
    return out;
}

} // namespace

TEST_F(InitDbTest, OneHundredFiftyNetworkAdministratorsGiveTheFirst99Users) {
    // In list order 150 administrators, every other one by its main group
    // and the rest as listed members of the group, and after every fifth
    // one an ordinary user.
    std::string passwd, listed;
    std::vector<std::string> expected;
    for (int i = 1; i <= 150; ++i) {
        const std::string name = admin_name(i);
        const bool by_main_group = i % 2 == 1;
        passwd += nutest::passwd_line(name, 2000 + i, by_main_group ? 3000 : 100);
        if (!by_main_group)
            listed += (listed.empty() ? "" : ",") + name;
        if (i <= 99)
            expected.push_back(name);
        if (i % 5 == 0)
            passwd += nutest::passwd_line("clerk" + std::to_string(i / 5), 4000 + i, 100);
    }
    Accounts a =
        write_accounts("office", passwd,
                       std::string(nutest::kAdminGroup) + ":x:3000:" + listed + "\nusers:x:100:\n");
    ASSERT_NO_FATAL_FAILURE(start_server(a));
    ASSERT_NO_FATAL_FAILURE(log_in());

    // The server's list: 150 network administrators and 30 others.
    DsaNosUserList* list = nullptr;
    ASSERT_EQ(DsaBeginNosUserList(nutest::host_name().c_str(), &list), 0);
    int admins = 0, others = 0;
    DsaUserRecord nu{};
    while (admins + others < 1000 && DsaGetNosUser(list, &nu) == 0)
        ++(nu.attributes & 1 ? admins : others);
    EXPECT_EQ(DsaEndNosUserList(list), 0);
    EXPECT_EQ(admins, 150);
    EXPECT_EQ(others, 30);

    ASSERT_EQ(NuInitializeDB(), 1u);

    // The two built-in users and the first 99 administrators, with both
    // rights, their full name and "My Folder".
    int system_users = 0;
    std::vector<std::string> made;
    for (uint32_t u : members(OBJ_CLASS_USER, OBJID_ROOT)) {
        DsaUserRecord r{};
        ASSERT_EQ(DsaReadUserAttributes(u, &r, nullptr), 0);
        if (r.user_type != 0) {
            ++system_users;
            continue;
        }
        made.push_back(r.nos_name);
        SCOPED_TRACE(r.nos_name);
        EXPECT_EQ(r.attributes, 3u);
        EXPECT_STREQ(r.user_name, r.nos_name);
        uint32_t folder = 0;
        DsaFolderRecord f{};
        ASSERT_EQ(NuGetUserFolderByType(u, DSA_FOLDER_PLAIN, &folder), 1u);
        ASSERT_EQ(DsaReadFolderAttributes(folder, &f, nullptr), 0);
        EXPECT_STREQ(f.name, "My Folder");
        EXPECT_EQ(NuGetUserFolderByType(u, DSA_FOLDER_IN_BOX, &folder), 1u);
    }
    EXPECT_EQ(system_users, 2);
    std::sort(made.begin(), made.end());
    EXPECT_EQ(made, expected);

    // Each of them, and nobody else, in the public address book.
    uint32_t book = 0;
    ASSERT_EQ(NuGetPublicAddressBook(&book), 1u);
    std::vector<std::string> contacts;
    for (uint32_t c : members(OBJ_CLASS_CONTACT, book)) {
        DsaContactRecord r{};
        ASSERT_EQ(DsaReadContact(c, &r, nullptr), 0);
        contacts.push_back(r.last_name);
    }
    std::sort(contacts.begin(), contacts.end());
    EXPECT_EQ(contacts, expected);
}
