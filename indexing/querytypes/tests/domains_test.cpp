// Membership, iteration, copies and the folder walk of the domains.
#include <gtest/gtest.h>

#include <map>

#include "querytypes/querytypes.h"

namespace {

TEST(Domains, EmptySetsByRangeType) {
    IsrDocDomain all(IsrDomain::ALL_DOCUMENTS);
    IsrDocDomain listed(IsrDomain::LISTED_ITEMS);
    IsrDocDomain none(IsrDomain::NO_DOCUMENTS);
    EXPECT_EQ(all.IsInDomain(0x03000042), 1);
    EXPECT_EQ(listed.IsInDomain(0x03000042), 0);
    EXPECT_EQ(none.IsInDomain(0x03000042), 0);
    EXPECT_EQ(all.GetDomainType(), 0);
    EXPECT_EQ(listed.GetDomainType(), 1);
    listed.Add(5);
    EXPECT_EQ(listed.GetDomainType(), 2);
    EXPECT_EQ(listed.IsInDomain(5), 1);

    IsrDocRankedDomain rall(IsrDomain::ALL_DOCUMENTS), rlisted;
    EXPECT_EQ(rall.IsInDomain(9), 1);
    EXPECT_EQ(rlisted.IsInDomain(9), 0);
    rlisted.Add({9, 50});
    EXPECT_EQ(rlisted.IsInDomain(9), 1);
    EXPECT_EQ(rlisted.IsInDomain(10), 0);
}

TEST(Domains, RankedIteration) {
    IsrDocRankedDomain r;
    EXPECT_EQ(r.GetFirst(), HitInfo{});
    r.Add({1, 100});
    r.Add({2, 90});
    EXPECT_EQ(r.Get(1), (HitInfo{2, 90}));
    EXPECT_EQ(r.Get(2), HitInfo{});
    EXPECT_EQ(r.Get(-1), HitInfo{});
    EXPECT_EQ(r.GetFirst(), (HitInfo{1, 100}));
    EXPECT_EQ(r.IsInDomain(2), 1); // does not move the iteration
    EXPECT_EQ(r.GetNext(), (HitInfo{2, 90}));
    EXPECT_EQ(r.GetNext(), HitInfo{});
    EXPECT_EQ(r.GetNext(), HitInfo{});
}

TEST(Domains, CopiesFromRankedAndInvalidSources) {
    IsrDocRankedDomain r;
    r.Add({7, 1});
    r.Add({8, 2});
    IsrDocDomain d(r);
    EXPECT_EQ(d.Items(), (std::vector<int32_t>{7, 8}));
    d.Append(r);
    d.Append(d);
    EXPECT_EQ(d.GetNumofItems(), 8);

    IsrDocDomain bad;
    uint8_t junk[4] = {};
    bad.UnPack(junk, 4, nullptr);
    IsrDocDomain copy(bad);
    EXPECT_EQ(copy.IsInvalid(), 1);
    EXPECT_EQ(copy.GetNumofItems(), 0);
    copy = d;
    EXPECT_EQ(copy.IsInvalid(), 0);
    EXPECT_EQ(copy.GetNumofItems(), 8);
}

class FolderWalk : public ::testing::Test {
protected:
    // root 0xFF000000 > user 0x05000001 > folder A 0x06000001 > folder B
    // 0x06000002 > document 0x03000009; a second document 0x0300000A lies in
    // the user's own folder chain only.
    void SetUp() override {
        parents_ = {{0x03000009, 0x06000002}, {0x06000002, 0x06000001},
                    {0x06000001, 0x05000001}, {0x05000001, (int32_t)0xFF000000},
                    {0x0300000A, 0x06000003}, {0x06000003, 0x05000001}};
        IsrDocDomain::SetParentLookup([this](int32_t id, int32_t* parent) {
            ++calls_;
            auto it = parents_.find(id);
            if (it == parents_.end())
                return 1;
            *parent = it->second;
            return 0;
        });
    }
    void TearDown() override { IsrDocDomain::SetParentLookup(nullptr); }
    std::map<int32_t, int32_t> parents_;
    int calls_ = 0;
};

TEST_F(FolderWalk, DocumentInSubFolderIsMember) {
    IsrDocDomain d;
    d.Add(0x06000001);
    EXPECT_EQ(IsrDocDomain::FolderWalkAvailable(), 1);
    EXPECT_EQ(d.IsInDomain(0x03000009), 1);
    // The chain reaches the user before folder A: not a member.
    EXPECT_EQ(d.IsInDomain(0x0300000A), 0);
    // A failing lookup is "not a member".
    EXPECT_EQ(d.IsInDomain(0x03000077), 0);
    // Listing the user itself catches the walk when it reaches the user.
    IsrDocDomain u;
    u.Add(0x05000001);
    EXPECT_EQ(u.IsInDomain(0x0300000A), 1);
}

TEST_F(FolderWalk, LoopingChainEnds) {
    parents_[0x06000010] = 0x06000011;
    parents_[0x06000011] = 0x06000010;
    parents_[0x03000020] = 0x06000010;
    IsrDocDomain d;
    d.Add(0x06000001);
    EXPECT_EQ(d.IsInDomain(0x03000020), 0);
}

// For one search the domain's folders are walked once: fifty documents of
// folder B ask the lookup once each, and its chain is not walked again;
// the answers are IsInDomain's.
TEST_F(FolderWalk, MembershipWalksEachFolderOnce) {
    for (int32_t k = 0; k < 50; ++k)
        parents_[0x03000100 + k] = 0x06000002;
    IsrDocDomain d;
    d.Add(0x06000001);
    orvl::querytypes::DomainMembership member(d);
    calls_ = 0;
    for (int32_t k = 0; k < 50; ++k)
        EXPECT_TRUE(member.contains(0x03000100 + k));
    EXPECT_EQ(51, calls_); // fifty documents and folder B
    for (int32_t id : {0x03000009, 0x0300000A, 0x03000077, 0x06000001, 0x03000020}) {
        parents_[0x03000020] = 0x06000003;
        EXPECT_EQ(d.IsInDomain(id) == 1, member.contains(id)) << id;
    }
    // The looping chain ends here too.
    parents_[0x06000010] = 0x06000011;
    parents_[0x06000011] = 0x06000010;
    parents_[0x03000021] = 0x06000010;
    EXPECT_FALSE(member.contains(0x03000021));
    // No ids: the range type answers.
    IsrDocDomain all(IsrDomain::ALL_DOCUMENTS), none(IsrDomain::NO_DOCUMENTS);
    EXPECT_TRUE(orvl::querytypes::DomainMembership(all).contains(0x03000009));
    EXPECT_FALSE(orvl::querytypes::DomainMembership(none).contains(0x03000009));
}

TEST(FolderWalkMissing, AFailingLookupLeavesOnlyListedIdsAsMembers) {
    IsrDocDomain::SetParentLookup([](int32_t, int32_t*) { return 1; });
    EXPECT_EQ(IsrDocDomain::FolderWalkAvailable(), 1);
    IsrDocDomain d;
    d.Add(0x06000001);
    EXPECT_EQ(d.IsInDomain(0x06000001), 1);
    EXPECT_EQ(d.IsInDomain(0x03000009), 0);
    IsrDocDomain::SetParentLookup(nullptr);
}

} // namespace
