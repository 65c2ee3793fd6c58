// The query's ignore tests, comparison and copies.
#include <gtest/gtest.h>

#include "querytypes/querytypes.h"

namespace {

// Checks when a query's restrictions count as absent, and how queries compare and copy. Each
// restriction is tried on either side of its limit, and the copies are compared with their source
// before and after a change.
TEST(QueryData, IgnoreTests) {
    IsrQueryData q;
    EXPECT_EQ(q.IsEmpty(), 1);
    q.AddCreator(0);
    q.AddCreator(5);
    EXPECT_EQ(q.IgnoreCreator(), 1); // a list starting with 0 restricts nothing
    q.AddOwner(3);
    EXPECT_EQ(q.IgnoreOwner(), 0);
    EXPECT_EQ(q.IsEmpty(), 0);

    struct {
        // A time range restricts only when it starts above 0 and ends after its start: 1..10
        // counts, while 5..5, 0..10 and 10..1 are ignored.
        int32_t from, to, ignore;
    } times[] = {{5, 5, 1}, {0, 10, 1}, {1, 10, 0}, {10, 1, 1}};
    for (auto t : times) {
        IsrQueryData r;
        r.timeFrom = t.from;
        r.timeTo = t.to;
        EXPECT_EQ(r.IgnoreTime(), t.ignore) << t.from << ".." << t.to;
    }

    IsrQueryData p;
    p.SetPatterns("word");
    EXPECT_EQ(p.IgnorePaternMatching(), 1); // text scope 0
    p.textScope = 2;
    EXPECT_EQ(p.IgnorePaternMatching(), 0);
    p.SetPatterns("");
    EXPECT_EQ(p.IgnorePaternMatching(), 1);
}

TEST(QueryData, EqualityAndCopies) {
    IsrQueryData a;
    a.AddKeywords(4);
    a.SetPatterns("x");
    a.matchMode = IsrDefs::MATCH_BEGINNING;
    IsrQueryData b(a);
    EXPECT_TRUE(a == b);
    // Even a zero keyword makes the lists differ, though a leading zero restricts nothing.
    b.AddKeywords(0);
    EXPECT_FALSE(a == b);
    IsrQueryData c;
    c = a;
    EXPECT_TRUE(c == a);
    c.timeTo = 1;
    EXPECT_FALSE(c == a);

    IsrQueryData bad;
    // Reads as a creator count of -1, which makes the query invalid; the copy must carry that
    // state over.
    uint8_t junk[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    bad.UnPack(junk, 4, nullptr);
    IsrQueryData fromBad(bad);
    EXPECT_EQ(fromBad.IsInvalid(), 1);

    IsrQueryData* q = nullptr;
    IsrQueryData::Create(&q);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->IsEmpty(), 1);
    IsrQueryData::Release(&q);
    EXPECT_EQ(q, nullptr);
}

} // namespace
