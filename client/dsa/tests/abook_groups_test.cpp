// Address books, groups and contacts against the independent object peer.
#include "dsa/dsa.h"

#include "dsa_fixture.h"

#include <cstring>
#include <string>
#include <vector>

using dsatest::DsaPeerTest;

namespace {

// Creates address books, contacts and groups through the client API and checks the results twice:
// by reading the records back and by asking the peer for the stored objects with cmd(). The
// fixture's helpers put a book under the main user and contacts and groups under that book, so a
// test logs in first, then makes the book, then its content. Membership changes go through a read
// that takes a lock and a write that uses it up. Each test ends by waiting for a single open
// handle on the peer, which shows that the locks taken on the way were given back.
std::string hexid(uint32_t id) {
    char b[16];
    snprintf(b, sizeof b, "0x%08x", id);
    return b;
}

class AbookTest : public DsaPeerTest {
protected:
    // The EXPECT checks in the creating helpers do not stop a test: after a failed create the id
    // returned is still 0 unless the call wrote to it.
    uint32_t book() {
        DsaNameRecord r{};
        strcpy(r.name, "Clients");
        strcpy(r.comment, "the main book");
        uint32_t id = 0;
        EXPECT_EQ(DsaCreateAdrsBook(&r, OBJID_USER_MAIN, &id), 0);
        return id;
    }
    uint32_t contact(uint32_t book_id, const char* last) {
        DsaContactRecord c{};
        strcpy(c.last_name, last);
        uint32_t id = 0;
        EXPECT_EQ(DsaCreateContact(&c, book_id, &id), 0);
        return id;
    }
    uint32_t group(uint32_t book_id, const char* name) {
        DsaNameRecord r{};
        strcpy(r.name, name);
        uint32_t id = 0;
        EXPECT_EQ(DsaCreateGroup(&r, book_id, &id), 0);
        return id;
    }
    // ASSERT needs a void function, and on failure it leaves just this helper while the calling
    // test goes on. The write uses up the lock from the read, so no release follows.
    void set_members(uint32_t g, const std::vector<uint32_t>& ids) {
        DsaNameRecord r{};
        DsaLock* lock = nullptr;
        ASSERT_EQ(DsaReadGroup(g, &r, &lock, 0, nullptr, nullptr), 0);
        // An empty array is still an array: it removes every member.
        const uint32_t none = 0;
        ASSERT_EQ(DsaWriteGroup(lock, &r, uint32_t(ids.size()), ids.empty() ? &none : ids.data()),
                  0);
    }
};

} // namespace

TEST_F(AbookTest, ContactRecordRoundTripsEveryField) {
    login();
    uint32_t b = book();
    EXPECT_EQ(ObjIdClass(b), OBJ_CLASS_ADDRESS_BOOK);
    EXPECT_EQ(cmd("parent " + hexid(b)), "OK 05000000");
    DsaContactRecord c{};
    strcpy(c.last_name, "Okafor");
    strcpy(c.first_name, "Ada");
    strcpy(c.company, "Harbour Ltd");
    strcpy(c.address, "1 Quay Street");
    strcpy(c.fax_prefix, "9");
    strcpy(c.fax_number, "555 0142");
    strcpy(c.sub_address, "77");
    strcpy(c.email, "ada@example.org");
    c.contact_type = 2;
    c.user_id = 0x05000123;
    c.delivery = 3;
    c.use_prefix = 1;
    c.colour = 1;
    strcpy(c.text3015, "twenty chars exactly");
    strcpy(c.text3016, "x");
    uint32_t id = 0;
    ASSERT_EQ(DsaCreateContact(&c, b, &id), 0);
    // The peer answers with type, byte count and value bytes: type 2, two bytes, 01 00, which is 1
    // in little-endian order.
    EXPECT_EQ(cmd("get " + hexid(id) + " 3013 0"), "OK 2 2 0100");
    DsaContactRecord back{};
    DsaLock* lock = nullptr;
    ASSERT_EQ(DsaReadContact(id, &back, &lock), 0);
    // The whole record is compared, so fields left empty above, such as phone_number, must come
    // back as zeros too.
    EXPECT_EQ(memcmp(&back, &c, sizeof c), 0);
    strcpy(back.phone_number, "555 0100");
    ASSERT_EQ(DsaWriteContact(lock, &back), 0);
    DsaContactRecord again{};
    ASSERT_EQ(DsaReadContact(id, &again, nullptr), 0);
    EXPECT_STREQ(again.phone_number, "555 0100");
    EXPECT_STREQ(again.text3015, "twenty chars exactly");
    // A lock of another class is refused.
    DsaNameRecord nr{};
    ASSERT_EQ(DsaReadAdrsBook(b, &nr, &lock), 0);
    EXPECT_STREQ(nr.comment, "the main book");
    // The refused write leaves the book's lock intact: the next line still writes the book with
    // it.
    EXPECT_EQ(DsaWriteContact(lock, &again), DSAERR_INVALID_PARAMETER);
    ASSERT_EQ(DsaWriteAdrsBook(lock, &nr), 0);
    EXPECT_EQ(DsaCreateContact(nullptr, b, &id), DSAERR_INVALID_PARAMETER);
    EXPECT_TRUE(wait_for("handles", "OK 1"));
}

TEST_F(AbookTest, GroupMembersReadCountedAndReplaced) {
    login();
    uint32_t b = book();
    uint32_t g = group(b, "Everyone");
    std::vector<uint32_t> ids;
    for (int i = 0; i < 25; ++i)
        ids.push_back(contact(b, ("C" + std::to_string(i)).c_str()));
    set_members(g, ids);
    uint32_t count = 0;
    ASSERT_EQ(DsaGetGroupMemberCount(g, &count), 0);
    EXPECT_EQ(count, 25u);
    DsaNameRecord r{};
    uint32_t three[3] = {};
    // With room for three ids the count is the number delivered, 3, not the group's 25 members.
    ASSERT_EQ(DsaReadGroup(g, &r, nullptr, 3, three, &count), 0);
    EXPECT_STREQ(r.name, "Everyone");
    EXPECT_EQ(count, 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(three[i], ids[size_t(i)]) << i;
    std::vector<uint32_t> all(30);
    ASSERT_EQ(DsaReadGroup(g, &r, nullptr, 30, all.data(), &count), 0);
    EXPECT_EQ(count, 25u);
    // An id array needs its count output.
    EXPECT_EQ(DsaReadGroup(g, &r, nullptr, 3, three, nullptr), DSAERR_INVALID_PARAMETER);
    // Replacing with two members, then with none.
    set_members(g, {ids[5], ids[6]});
    ASSERT_EQ(DsaGetGroupMemberCount(g, &count), 0);
    EXPECT_EQ(count, 2u);
    // A member is an instance of attribute 3500 numbered by the member's id, so a dropped member
    // shows as a missing instance.
    EXPECT_EQ(cmd("get " + hexid(g) + " 3500 " + std::to_string(ids[0])), "ERR missing");
    set_members(g, {});
    ASSERT_EQ(DsaGetGroupMemberCount(g, &count), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(wait_for("handles", "OK 1"));
}

TEST_F(AbookTest, DeletesLeaveNoDanglingMembers) {
    login();
    uint32_t b = book();
    uint32_t g1 = group(b, "One"), g2 = group(b, "Two");
    uint32_t c1 = contact(b, "Shared"), c2 = contact(b, "Other");
    // g1 and g2 hold each other, so deleting the book has to get through a cycle. c1 is in both,
    // so deleting it has to clean two groups.
    set_members(g1, {c1, c2, g2});
    set_members(g2, {c1, g1});
    ASSERT_EQ(DsaDeleteContact(c1), 0);
    EXPECT_EQ(cmd("exists " + hexid(c1)), "OK 0");
    EXPECT_EQ(cmd("get " + hexid(g1) + " 3500 " + std::to_string(c1)), "ERR missing");
    EXPECT_EQ(cmd("get " + hexid(g2) + " 3500 " + std::to_string(c1)), "ERR missing");
    uint32_t count = 0;
    // g1 held c1, c2 and g2; without c1 two are left.
    ASSERT_EQ(DsaGetGroupMemberCount(g1, &count), 0);
    EXPECT_EQ(count, 2u);
    // The whole book: groups that hold each other, contacts, then the book.
    ASSERT_EQ(DsaDeleteAdrsBook(b), 0);
    for (uint32_t id : {b, g1, g2, c2})
        EXPECT_EQ(cmd("exists " + hexid(id)), "OK 0") << hexid(id);
    EXPECT_TRUE(wait_for("handles", "OK 1"));
}
