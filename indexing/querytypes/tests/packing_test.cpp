// Packed forms of the parameter objects: golden bytes, round trips and
// refused input (short buffers, negative and huge counts).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "querytypes/querytypes.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Checks that queries, domains and markings pack to exactly the expected little-endian 32-bit
// words, unpack to equal objects and refuse damaged input. The expected bytes are built by keeping
// the low four bytes of each 64-bit value, lowest first, so -1 becomes FF FF FF FF and counts up
// to 2^30 are written as they stand. Packing goes through one helper that sizes the buffer from
// GetPackedSize, so the announced size and the written size are tested together. Each kind of
// object is also unpacked from the hand-written bytes, so a matching mistake in Pack and UnPack
// can not hide.
Bytes words(std::initializer_list<int64_t> ws) {
    Bytes b;
    for (int64_t w : ws)
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<uint8_t>(static_cast<uint64_t>(w) >> (8 * i)));
    return b;
}

// The buffer has exactly the announced size, so a GetPackedSize that is too small makes Pack fail
// here instead of passing with spare room.
Bytes pack(const IsrComplexParam& p) {
    Bytes b(static_cast<size_t>(p.GetPackedSize()), 0);
    EXPECT_EQ(p.Pack(b.data(), static_cast<int32_t>(b.size())), IsrDefs::OK_STATUS);
    return b;
}

TEST(QueryPacking, GoldenQueryWithOneCreatorAndPattern) {
    IsrQueryData q;
    q.AddCreator(5);
    // A zero added after another creator is kept as an item; it is the third word of the expected
    // bytes and part of the count of 2.
    q.AddCreator(0);
    q.textScope = 1;
    q.SetPatterns("abc");
    ASSERT_EQ(q.GetPackedSize(), 44);
    // The four list counts come first, each followed by its items: 2, 5, 0 for the creators, then
    // three empty lists. Four single words follow, the text scope first. That is 40 bytes, and
    // "abc" with its terminator brings the total to 44.
    Bytes expect = words({2, 5, 0, 0, 0, 0, 1, 0, 0, 0});
    for (uint8_t c : {0x61, 0x62, 0x63, 0x00})
        expect.push_back(c);
    EXPECT_EQ(pack(q), expect);

    IsrQueryData back;
    // Starts at -1 so that the 44 below can only come from UnPack.
    int32_t used = -1;
    ASSERT_EQ(back.UnPack(expect.data(), 44, &used), IsrDefs::OK_STATUS);
    EXPECT_EQ(used, 44);
    EXPECT_TRUE(back == q);
    EXPECT_STREQ(back.GetPatterns(), "abc");
}

TEST(QueryPacking, EmptyPatternTakesFourBytesAndAllFieldsRoundTrip) {
    IsrQueryData q;
    // Four counts and four single words make 32 bytes; the empty pattern still adds 4.
    EXPECT_EQ(q.GetPackedSize(), 36);
    q.AddOwner(-3);
    q.AddDocType(7);
    q.AddDocType(8);
    q.AddKeywords(0x7FFFFFFF);
    q.textScope = 3;
    q.matchMode = IsrDefs::MATCH_CONTAINED;
    q.timeFrom = 1;
    q.timeTo = 2147483647;
    q.SetPatterns("hello world");
    Bytes b = pack(q);
    // 32 fixed bytes, 4 list items of 4 bytes and 12 bytes for the 11 letters with their
    // terminator: 60 in all.
    ASSERT_EQ(b.size(), 32u + 4 * 4 + 12);
    IsrQueryData back;
    int32_t used = 0;
    ASSERT_EQ(back.UnPack(b.data(), static_cast<int32_t>(b.size()), &used), IsrDefs::OK_STATUS);
    EXPECT_EQ(used, static_cast<int32_t>(b.size()));
    EXPECT_TRUE(back == q);
    EXPECT_EQ(back.GetKeywords(0), 0x7FFFFFFF);
    EXPECT_EQ(back.GetOwner(0), -3);
}

TEST(QueryPacking, BadInputIsRefusedWithNothingUsed) {
    struct Case {
        const char* name;
        Bytes bytes;
    };
    // Complete up to the pattern: 32 bytes of counts and single words, then four letters that
    // reach the end of the buffer with no zero byte.
    Bytes no_nul = words({0, 0, 0, 0, 1, 0, 0, 0});
    no_nul.insert(no_nul.end(), {'a', 'b', 'c', 'd'});
    // Each case stops at a different check. A count of 2^30 times 4 bytes is 2^32, which is 0 in
    // 32 bits and would pass a careless size test. The keyword case announces 3 items with only 2
    // words left, and the one after it has 2 of the 4 single words.
    const Case cases[] = {
        {"count -1", words({-1, 0, 0, 0, 0, 0, 0, 0, 0})},
        {"count 2^30", words({1 << 30, 0, 0, 0, 0, 0, 0, 0, 0})},
        {"count 2^29 (4n wraps to 2^31)", words({1 << 29, 0, 0, 0, 0, 0, 0, 0, 0})},
        {"keyword count past end", words({0, 0, 0, 3, 1, 2})},
        {"no room for the four words", words({0, 0, 0, 0, 1, 0})},
        {"pattern without terminator", no_nul},
        {"empty", {}},
    };
    for (const Case& c : cases) {
        IsrQueryData q;
        // A value other than 0, to show that a refused unpack does write the count of used bytes.
        int32_t used = 99;
        EXPECT_EQ(q.UnPack(c.bytes.data(), static_cast<int32_t>(c.bytes.size()), &used),
                  IsrDefs::PARAMETER_ERROR)
            << c.name;
        EXPECT_EQ(used, 0) << c.name;
        EXPECT_EQ(q.IsInvalid(), 1) << c.name;
        // An invalid query refuses to pack and has no packed size.
        uint8_t buf[64];
        EXPECT_EQ(q.Pack(buf, sizeof buf), IsrDefs::CALL_ERROR) << c.name;
        EXPECT_EQ(q.GetPackedSize(), 0) << c.name;
    }
}

TEST(DomainPacking, GoldenAndRoundTrip) {
    IsrDocDomain d;
    d.Add(0x03000001);
    d.Add(0x06000010);
    // Range type, item count, then the items: 8 + 2 * 4 = 16 bytes.
    Bytes expect = words({2, 2, 0x03000001, 0x06000010});
    EXPECT_EQ(pack(d), expect);
    // Starts with another range type, so the 2 checked below must have come from the packed bytes.
    IsrDocDomain back(IsrDomain::ALL_DOCUMENTS);
    int32_t used = 0;
    ASSERT_EQ(back.UnPack(expect.data(), 16, &used), IsrDefs::OK_STATUS);
    EXPECT_EQ(used, 16);
    EXPECT_EQ(back.GetRangeType(), 2);
    EXPECT_EQ(back.Items(), d.Items());

    IsrDocRankedDomain r;
    r.Add({11, 100});
    r.Add({12, 37});
    // The same two leading words, but each hit takes two words: 8 + 2 * 8 = 24 bytes.
    Bytes rexpect = words({2, 2, 11, 100, 12, 37});
    EXPECT_EQ(pack(r), rexpect);
    IsrDocRankedDomain rback;
    ASSERT_EQ(rback.UnPack(rexpect.data(), 24, &used), IsrDefs::OK_STATUS);
    EXPECT_EQ(used, 24);
    EXPECT_EQ(rback.Hits(), r.Hits());
}

TEST(DomainPacking, CountsAreCheckedBeforeAnythingIsAllocated) {
    // The count 3 is the plain case: after the 8 leading bytes 8 remain, which is room for two
    // items or one ranked hit. The others are negative or wrap when multiplied by the item size in
    // 32 bits.
    for (int64_t n : {int64_t{-1}, int64_t{1} << 30, int64_t{1} << 29, int64_t{3}}) {
        Bytes b = words({2, n, 1, 2});
        IsrDocDomain d;
        IsrDocRankedDomain r;
        int32_t used = 5;
        EXPECT_EQ(d.UnPack(b.data(), 16, &used), IsrDefs::PARAMETER_ERROR) << n;
        EXPECT_EQ(used, 0);
        EXPECT_EQ(d.IsInvalid(), 1);
        EXPECT_EQ(d.GetNumofItems(), 0);
        EXPECT_EQ(r.UnPack(b.data(), 16, &used), IsrDefs::PARAMETER_ERROR) << n;
        EXPECT_EQ(r.GetNumofItems(), 0);
    }
    IsrDocDomain d;
    uint8_t four[4] = {};
    // Four bytes can not hold both leading words; the null third argument shows that the used
    // count is optional on failure too.
    EXPECT_EQ(d.UnPack(four, 4, nullptr), IsrDefs::PARAMETER_ERROR);
    // An invalid domain refuses to pack.
    uint8_t buf[16];
    EXPECT_EQ(d.Pack(buf, 16), IsrDefs::CALL_ERROR);
    IsrDocDomain ok;
    ok.Add(1);
    // One item needs 8 + 4 = 12 bytes, so 11 is one short. The status differs from that of an
    // invalid domain, which is a CALL_ERROR.
    EXPECT_EQ(ok.Pack(buf, 11), IsrDefs::PARAMETER_ERROR);
}

TEST(MarkingPacking, GoldenRoundTripAndShortInput) {
    IsrViewMarking m(2);
    m.Set(0, 1, 10, 20, 30, 40, 1);
    m.Set(1, 2, 3, 4, 0, 0, 0);
    m.Set(2, 9, 9, 9, 9, 9, 1); // outside: ignored
    // One count, then six words for each entry: 4 + 2 * 24 = 52 bytes. The ignored third Set
    // leaves no trace.
    Bytes expect = words({2, 1, 10, 20, 30, 40, 40, 2, 3, 4, 0, 0, 24});
    EXPECT_EQ(pack(m), expect);
    IsrViewMarking back;
    int32_t used = 0;
    ASSERT_EQ(back.UnPack(expect.data(), 52, &used), IsrDefs::OK_STATUS);
    EXPECT_EQ(used, 52);
    ASSERT_EQ(back.Size(), 2);
    EXPECT_EQ(*back.Get(0), *m.Get(0));
    EXPECT_EQ(*back.Get(1), *m.Get(1));

    // Count 3 from 60 bytes needs 76.
    Bytes short3 = words({3});
    short3.resize(60, 0);
    EXPECT_EQ(back.UnPack(short3.data(), 60, &used), IsrDefs::PARAMETER_ERROR);
    // The two entries of the earlier successful unpack are gone: a failed unpack empties the
    // marking and does not keep the old contents.
    EXPECT_EQ(back.Size(), 0);
    EXPECT_EQ(used, 0);
    for (int64_t n : {int64_t{-1}, int64_t{1} << 30}) {
        Bytes b = words({n, 0, 0, 0, 0, 0, 0});
        EXPECT_EQ(back.UnPack(b.data(), 28, &used), IsrDefs::PARAMETER_ERROR) << n;
        EXPECT_EQ(back.Size(), 0);
    }
    // A marking packs whatever it holds, even after a failed unpack.
    EXPECT_EQ(pack(back), words({0}));
}

} // namespace
