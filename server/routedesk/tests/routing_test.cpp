// Naming, times and filing of single jobs, in process over vaultwrap on a
// real object store.
#include "route_fixture.h"

#include "routedesk/server_mode.h"

#include "vaultwrap/vaultwrap.h"

#include <cstdio>
#include <cstring>

namespace rdtest {
namespace {

using orvl::routedesk::Filed;

// Attribute in which a routed fax is expected to carry its connection id.
constexpr uint32_t kFaxText = 1043;

// ASSERT_EQ in a void helper ends only the helper, so a failed write is reported but the calling
// test runs on. Received faxes take their name prefix from resource 2 and their counter from 3;
// scans use 0 and 1.
void resource_str(uint32_t id, const char* text) {
    ASSERT_EQ(0, orvl::vaultwrap::NW_ObjWriteRscString(nullptr, id, 0, text));
}
void resource_dword(uint32_t id, uint32_t value) {
    ASSERT_EQ(0, orvl::vaultwrap::NW_ObjWriteRscDword(nullptr, id, 0, value));
}

TEST_F(RouteTest, NetworkFaxGoesToTheUserWithTheSameSubAddressDigits) {
    // The local user is listed first and has an In Box, but in network mode
    // only the sub-address counts; white space is removed on both sides.
    TestUser local = user("Orvella", nullptr);
    // A second user with another sub-address, so that a fax filed with the first user who has any
    // would fail the test.
    user("ann", "5678");
    TestUser bob = user("bob", "1 234");
    resource_str(2, "Fax");
    // The counter holds the number for the next job: 41 is padded to four digits, giving Fax0041,
    // and 42 is left behind.
    resource_dword(3, 41);
    ObjectId fax = job(8);
    put_str(fax, OVAID_FAX_SUB_ADDRESS, "12 34");
    put_str(fax, OVAID_CONNECTION_ID, "+49 30 1234567");

    auto r = route(fax, false);
    EXPECT_EQ(Filed::UserFolder, r.filed);
    EXPECT_EQ(bob.folders[2], r.folder);
    EXPECT_EQ(bob.folders[2], parent(fax));
    EXPECT_EQ("Fax0041", str(fax, OVAID_GIVEN_NAME));
    EXPECT_EQ("bob", str(fax, OVAID_RECIP_NAME));
    EXPECT_EQ("bob", str(fax, OVAID_CREATOR));
    EXPECT_EQ(int64_t(bob.id), get32(fax, OVAID_CREATOR_ID));
    EXPECT_EQ("+49 30 1234567", str(fax, kFaxText));
    EXPECT_TRUE(has_time(fax, OVAID_CREATION_DATE_TIME));
    EXPECT_TRUE(has_time(fax, OVAID_MODIFY_DATE_TIME));
    // Only the folder that took the fax counts up, neither bob's other folders nor the local
    // user's.
    EXPECT_EQ(1, get16(bob.folders[2], 4001));
    EXPECT_EQ(0, get16(bob.folders[3], 4001));
    EXPECT_EQ(0, get16(local.folders[2], 4001));
    uint32_t next = 0;
    EXPECT_EQ(0, orvl::vaultwrap::NW_ObjReadRscDword(nullptr, 3, 0, &next));
    EXPECT_EQ(42u, next);
}

TEST_F(RouteTest, NetworkFaxWithoutAMatchLandsInTheSystemInBox) {
    user("Orvella", nullptr);
    user("ann", "5678");
    ObjectId fax = job(8);
    put_str(fax, OVAID_FAX_SUB_ADDRESS, "99");
    auto r = route(fax, false);
    EXPECT_EQ(Filed::SystemInBox, r.filed);
    EXPECT_EQ(OBJID_IN_BOX, parent(fax));
    // Starts true so that the check below proves that str cleared it: without a match no recipient
    // is written.
    bool found = true;
    str(fax, OVAID_RECIP_NAME, &found);
    EXPECT_FALSE(found);
}

TEST_F(RouteTest, StandaloneLocalUserTakesTheFaxFirst) {
    // Bob is made first and his sub-address matches exactly, so neither list order nor digits can
    // explain the local user's win.
    TestUser bob = user("bob", "1234");
    TestUser local = user("Orvella", nullptr);
    ObjectId fax = job(8);
    put_str(fax, OVAID_FAX_SUB_ADDRESS, "1234");
    auto r = route(fax, true);
    EXPECT_EQ(Filed::UserFolder, r.filed);
    EXPECT_EQ(local.folders[2], parent(fax));
    EXPECT_EQ("Orvella", str(fax, OVAID_RECIP_NAME));
    EXPECT_EQ(0, get16(bob.folders[2], 4001));
}

TEST_F(RouteTest, StandaloneFallsBackToTheSubAddressWhenTheLocalUserHasNoInBox) {
    // No folder of type 2, the one received faxes are filed in. The local user is matched first
    // and cannot take the job, so the search goes on by sub-address and the recipient becomes bob.
    user("Orvella", nullptr, {3, 4});
    TestUser bob = user("bob", "1234");
    ObjectId fax = job(8);
    put_str(fax, OVAID_FAX_SUB_ADDRESS, "1234");
    route(fax, true);
    EXPECT_EQ(bob.folders[2], parent(fax));
    EXPECT_EQ("bob", str(fax, OVAID_RECIP_NAME));
    // The first match already gave the job its creator.
    EXPECT_EQ("Orvella", str(fax, OVAID_CREATOR));
}

TEST_F(RouteTest, ServerModeFromTheAttributeStore) {
    // Unset, 0 and 1 are stand-alone; any other value is network mode.
    EXPECT_TRUE(orvl::routedesk::ServerIsStandalone());
    set_mode(0);
    EXPECT_TRUE(orvl::routedesk::ServerIsStandalone());
    set_mode(1);
    EXPECT_TRUE(orvl::routedesk::ServerIsStandalone());
    set_mode(2);
    EXPECT_FALSE(orvl::routedesk::ServerIsStandalone());
}

TEST_F(RouteTest, ConsecutiveNumbersFromTheCounterAndIdsWithoutIt) {
    resource_str(2, "RX");
    // Two jobs routed in turn take 7 and 8, each padded to four digits.
    resource_dword(3, 7);
    ObjectId a = job(8), b = job(8);
    route(a, false);
    route(b, false);
    EXPECT_EQ("RX0007", str(a, OVAID_GIVEN_NAME));
    EXPECT_EQ("RX0008", str(b, OVAID_GIVEN_NAME));

    // A counter that does not read as a number: named from the ids.
    ASSERT_EQ(0, orvl::vaultwrap::NW_ObjWriteRscString(nullptr, 3, 0, "not a number"));
    ObjectId c = job(8), d = job(8);
    route(c, false);
    route(d, false);
    char want[32];
    // Without a usable counter the number is the low 24 bits of the job's id, padded to at least
    // four digits: low bits of 0x000123 would give RX0291. The prefix is still used.
    snprintf(want, sizeof want, "RX%04u", unsigned(c & 0xFFFFFF));
    EXPECT_EQ(want, str(c, OVAID_GIVEN_NAME));
    snprintf(want, sizeof want, "RX%04u", unsigned(d & 0xFFFFFF));
    EXPECT_EQ(want, str(d, OVAID_GIVEN_NAME));
}

// Nothing writes resources 2 and 3 here, so the prefix falls back to Untitled and the number to
// the id.
TEST_F(RouteTest, UntitledWithoutPrefix) {
    ObjectId fax = job(8);
    route(fax, false);
    char want[32];
    snprintf(want, sizeof want, "Untitled%04u", unsigned(fax & 0xFFFFFF));
    EXPECT_EQ(want, str(fax, OVAID_GIVEN_NAME));
    EXPECT_EQ(OBJID_IN_BOX, parent(fax));
}

TEST_F(RouteTest, ScanJobs) {
    resource_str(0, "Scan");
    // Five digits show that four is a minimum width and not a limit: the name is Scan12345, uncut.
    resource_dword(1, 12345);
    TestUser ann = user("ann", nullptr);
    TestUser bob = user("bob", nullptr);

    // Type 32: the scan user name first, then the creator.
    ObjectId s1 = job(32);
    // No user has this name, so the search moves on to the creator, bob.
    put_str(s1, OVAID_SCAN_USER_NAME, "nobody");
    put_str(s1, OVAID_CREATOR, "bob");
    route(s1, false);
    EXPECT_EQ(bob.folders[3], parent(s1));
    EXPECT_EQ("Scan12345", str(s1, OVAID_GIVEN_NAME));

    ObjectId s2 = job(32);
    // Both names match a user here; the scan user name wins, and the counter has moved on by one.
    put_str(s2, OVAID_SCAN_USER_NAME, "ann");
    put_str(s2, OVAID_CREATOR, "bob");
    route(s2, false);
    EXPECT_EQ(ann.folders[3], parent(s2));
    EXPECT_EQ("Scan12346", str(s2, OVAID_GIVEN_NAME));

    ObjectId s3 = job(16);
    put_str(s3, OVAID_CREATOR, "ann");
    route(s3, false);
    EXPECT_EQ(ann.folders[3], parent(s3));
    // The creator's match is not a recipient.
    bool found = true;
    // The creator id is filled in from the matched user, yet the recipient name stays absent.
    str(s3, OVAID_RECIP_NAME, &found);
    EXPECT_FALSE(found);
    EXPECT_EQ(int64_t(ann.id), get32(s3, OVAID_CREATOR_ID));
}

TEST_F(RouteTest, SentFaxes) {
    TestUser ann = user("ann", nullptr);
    ObjectId sent = job(4);
    put_str(sent, OVAID_CREATOR, "ann");
    // A sent fax takes this text as its name, without prefix or number.
    put_str(sent, OVAID_CREATOR_ID_TEXT, "Quarterly report");
    put32(sent, OVAID_CREATOR_ID, 0x05ABCDEF); // kept: it is already there
    route(sent, false);
    EXPECT_EQ(ann.folders[4], parent(sent));
    EXPECT_EQ("Quarterly report", str(sent, OVAID_GIVEN_NAME));
    EXPECT_EQ(0x05ABCDEF, get32(sent, OVAID_CREATOR_ID));
    EXPECT_TRUE(has_time(sent, OVAID_CREATION_DATE_TIME));

    // No user is called carl, so the job goes to the system In Box although its creator is set.
    ObjectId stray = job(4);
    put_str(stray, OVAID_CREATOR, "carl");
    auto r = route(stray, false);
    EXPECT_EQ(Filed::SystemInBox, r.filed);
    EXPECT_EQ(OBJID_IN_BOX, parent(stray));
}

TEST_F(RouteTest, PrintJobOnlyGetsItsTimes) {
    // The local user has all three folders and routing is stand-alone, so a print job treated like
    // a fax would leave the Out Box and fail the checks.
    user("Orvella", nullptr);
    for (uint32_t type : {1u, 2u}) {
        ObjectId p = job(type);
        auto r = route(p, true);
        EXPECT_EQ(Filed::InPlace, r.filed);
        EXPECT_EQ(OBJID_OUT_BOX, parent(p));
        EXPECT_TRUE(has_time(p, OVAID_CREATION_DATE_TIME));
        EXPECT_TRUE(has_time(p, OVAID_MODIFY_DATE_TIME));
        bool named = true;
        str(p, OVAID_GIVEN_NAME, &named);
        EXPECT_FALSE(named);
    }
}

TEST_F(RouteTest, ExistingTimesAreKept) {
    ObjectId p = job(1);
    const uint8_t stamp[16] = {0xD0, 0x07, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 0, 0, 0, 0};
    {
        // The inner block ends this handle before route opens the same job.
        NW_ObjObject o(kStore);
        ASSERT_EQ(0, o.Open(p, 2, 0));
        ASSERT_EQ(0, o.WriteAttrStruct(OVAID_CREATION_DATE_TIME, 0, sizeof stamp, stamp));
    }
    route(p, false);
    NW_ObjObject o(kStore);
    ASSERT_EQ(0, o.Open(p, 1, 0));
    uint8_t back[16] = {};
    ASSERT_EQ(0, o.ReadAttrStruct(OVAID_CREATION_DATE_TIME, 0, sizeof back, back));
    // All 16 bytes must match; a stamp renewed by routing would differ from this fixed one.
    EXPECT_EQ(0, memcmp(stamp, back, sizeof stamp));
}

// Jobs that lack what their rule reads end in the system In Box, never
// with a user who happens to lack the same attribute.
TEST_F(RouteTest, MissingAttributesEndInTheSystemInBox) {
    // These two users are the trap. If a missing attribute were read as "", it would equal blank's
    // name and sub-address, and ann's two spaces shrink to nothing once white space is removed.
    TestUser blank = user("", "");
    user("ann", "  ");
    struct Case {
        const char* what;
        uint32_t type; // 0: no type attribute
        bool standalone;
    } cases[] = {
        {"no job type", 0, false},
        {"unknown job type", 64, false},
        {"received fax without sub-address", 8, false},
        {"received fax without sub-address, stand-alone without local user", 8, true},
        {"sent fax without creator", 4, false},
        {"scan without creator", 16, false},
        {"scan for a user without names", 32, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ObjectId j = job(c.type);
        auto r = route(j, c.standalone);
        EXPECT_EQ(Filed::SystemInBox, r.filed);
        EXPECT_EQ(OBJID_IN_BOX, parent(j));
        // A job that matches nobody is still completed with its time, not just moved.
        EXPECT_TRUE(has_time(j, OVAID_CREATION_DATE_TIME));
    }
    // A blank sub-address on the job matches nobody either.
    ObjectId j = job(8);
    // One space also shrinks to an empty string, the same as both users' sub-addresses, and must
    // still count as no sub-address.
    put_str(j, OVAID_FAX_SUB_ADDRESS, " ");
    route(j, false);
    EXPECT_EQ(OBJID_IN_BOX, parent(j));
    // Checked last, so it covers the loop's jobs as well: none was ever filed with blank.
    EXPECT_EQ(0, get16(blank.folders[2], 4001));
}

TEST_F(RouteTest, MatchedUserWithoutTheFolderLeavesTheJobInTheSystemInBox) {
    // The sub-address matches, but there is no folder of type 2 to file into.
    user("ann", "77", {3, 4});
    ObjectId fax = job(8);
    put_str(fax, OVAID_FAX_SUB_ADDRESS, "77");
    route(fax, false);
    EXPECT_EQ(OBJID_IN_BOX, parent(fax));
    // The recipient is written on the match itself, so it stays even though the filing fell back
    // to the system In Box.
    EXPECT_EQ("ann", str(fax, OVAID_RECIP_NAME));
}

TEST_F(RouteTest, RoutingAgainKeepsTheJobWhereItWasFiled) {
    TestUser bob = user("bob", "1234");
    ObjectId fax = job(8);
    put_str(fax, OVAID_FAX_SUB_ADDRESS, "1234");
    ObjectId unmatched = job(8);
    // Round 1 routes jobs that already lie in their target folder. They must give the same answer
    // as in round 0, not fail or drop from the user's folder to the system In Box.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto r = route(fax, false);
        EXPECT_EQ(Filed::UserFolder, r.filed);
        EXPECT_EQ(bob.folders[2], parent(fax));
        EXPECT_EQ(Filed::SystemInBox, route(unmatched, false).filed);
        EXPECT_EQ(OBJID_IN_BOX, parent(unmatched));
    }
}

} // namespace
} // namespace rdtest
