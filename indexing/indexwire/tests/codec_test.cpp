// The message builder and reader: golden bytes, alignment, growth and
// refused input.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "indexwire/indexwire.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes used(const IsrCSEncodeMsg& m) {
    return Bytes(m.GetBuffer(), m.GetBuffer() + m.GetUsedDataSize());
}

Bytes words(std::initializer_list<int64_t> ws) {
    Bytes b;
    for (int64_t w : ws)
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<uint8_t>(static_cast<uint64_t>(w) >> (8 * i)));
    return b;
}

Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(Codec, GoldenHeader) {
    IsrCSEncodeMsg m(5, 7, 0);
    EXPECT_EQ(used(m), (Bytes{0x05, 0, 0, 0, 0x07, 0, 0, 0}));
    EXPECT_EQ(m.GetCapacity(), 20);
    IsrCSDecodeMsg r(m.GetBuffer(), m.GetUsedDataSize());
    EXPECT_EQ(r.opcode, 5);
    EXPECT_EQ(r.handle, 7u);
    EXPECT_EQ(r.GetUsedDataSize(), 8);
}

TEST(Codec, GoldenStringsAndWords) {
    struct Case {
        const char* text;
        Bytes items; // behind the header
    };
    const Case cases[] = {
        {"abc", {0x61, 0x62, 0x63, 0x00, 0x01, 0, 0, 0}},
        {"abcd", {0x61, 0x62, 0x63, 0x64, 0x00, 0, 0, 0, 0x01, 0, 0, 0}},
        {"", {0x00, 0, 0, 0, 0x01, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        IsrCSEncodeMsg m(9, 0x01020304, 0);
        ASSERT_EQ(m.PushString(c.text), IsrDefs::OK_STATUS);
        ASSERT_EQ(m.Push(1), IsrDefs::OK_STATUS);
        EXPECT_EQ(used(m), cat({9, 0, 0, 0, 4, 3, 2, 1}, c.items)) << c.text;

        IsrCSDecodeMsg r(m.GetBuffer(), m.GetUsedDataSize());
        EXPECT_EQ(r.handle, 0x01020304u);
        char* s = nullptr;
        ASSERT_EQ(r.PopString(&s), IsrDefs::OK_STATUS);
        EXPECT_STREQ(s, c.text);
        delete[] s;
        int32_t w = 0;
        EXPECT_EQ(r.Pop(&w), IsrDefs::OK_STATUS);
        EXPECT_EQ(w, 1);
        EXPECT_EQ(r.Pop(&w), IsrDefs::CS_CORRUPTED_MESSAGE);
    }
}

TEST(Codec, MessageEndingWithStringIsNotPadded) {
    IsrCSEncodeMsg m(3, 0, 0);
    m.Push(0);
    m.PushString("hello");
    EXPECT_EQ(m.GetUsedDataSize(), 18);
    IsrCSDecodeMsg r(m.GetBuffer(), 18);
    EXPECT_EQ(r.PopStat(), IsrDefs::OK_STATUS);
    char buf[6];
    EXPECT_EQ(r.PopString(buf, 5), IsrDefs::PARAMETER_ERROR); // too short: nothing consumed
    EXPECT_EQ(r.GetUsedDataSize(), 12);
    EXPECT_EQ(r.PopString(buf, 6), IsrDefs::OK_STATUS);
    EXPECT_STREQ(buf, "hello");
    // Past the end after aligning: the rest is refused with 5.
    const void* rest = &buf;
    int32_t n = -1;
    EXPECT_EQ(r.PopRawRestOfData(&rest, &n), IsrDefs::CALL_ERROR);
    EXPECT_EQ(n, 0);
}

TEST(Codec, ShortReaders) {
    uint8_t six[6] = {0x0B, 0, 0, 0, 0x22, 0};
    IsrCSDecodeMsg r(six, 6);
    EXPECT_EQ(r.opcode, 11);
    EXPECT_EQ(r.handle, 0u);
    int32_t w = 77;
    EXPECT_EQ(r.Pop(&w), IsrDefs::CS_CORRUPTED_MESSAGE);
    EXPECT_EQ(w, 77);
    EXPECT_EQ(r.PopStat(), IsrDefs::CS_CORRUPTED_MESSAGE);

    IsrCSDecodeMsg three(six, 3);
    EXPECT_EQ(three.opcode, 33);
    IsrCSDecodeMsg empty;
    EXPECT_EQ(empty.opcode, 33);
    EXPECT_EQ(empty.PopStat(), IsrDefs::CS_CORRUPTED_MESSAGE);

    // A reply of opcode and handle only reads as 20.
    IsrCSEncodeMsg m(40, 1, 0);
    IsrCSDecodeMsg bare(m.GetBuffer(), m.GetUsedDataSize());
    EXPECT_EQ(bare.PopStat(), IsrDefs::CS_CORRUPTED_MESSAGE);
    const void* rest = &m;
    int32_t n = -1;
    EXPECT_EQ(bare.PopRawRestOfData(&rest, &n), IsrDefs::OK_STATUS);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(rest, nullptr);
}

TEST(Codec, StringsWithoutTerminatorAreRefused) {
    Bytes b = cat(words({1, 0}), {'a', 'b', 'c', 'd', 'e'});
    IsrCSDecodeMsg r(b.data(), static_cast<int32_t>(b.size()));
    char* s = reinterpret_cast<char*>(&b); // must become null
    EXPECT_EQ(r.PopString(&s), IsrDefs::CS_CORRUPTED_MESSAGE);
    EXPECT_EQ(s, nullptr);
    char buf[64];
    EXPECT_EQ(r.PopString(buf, sizeof buf), IsrDefs::CS_CORRUPTED_MESSAGE);
    EXPECT_EQ(r.GetUsedDataSize(), 8);
    // The NUL lies one byte beyond what the reader was given.
    Bytes c = cat(words({1, 0}), {'a', 'b', 0});
    IsrCSDecodeMsg cut(c.data(), 10);
    EXPECT_EQ(cut.PopString(&s), IsrDefs::CS_CORRUPTED_MESSAGE);
}

TEST(Codec, GrowthRule) {
    IsrCSEncodeMsg m(1, 0, 0);
    Bytes raw(100, 0xAB);
    ASSERT_EQ(m.PushRawData(raw.data(), 100), IsrDefs::OK_STATUS);
    EXPECT_EQ(m.GetCapacity(), 120);
    // Fill up to exactly the capacity, then one word grows it by 12.
    ASSERT_EQ(m.PushRawData(raw.data(), 12), IsrDefs::OK_STATUS);
    EXPECT_EQ(m.GetUsedDataSize(), 120);
    ASSERT_EQ(m.Push(5), IsrDefs::OK_STATUS);
    EXPECT_EQ(m.GetCapacity(), 132);
    // A zero-length push writes nothing.
    ASSERT_EQ(m.PushRawData(nullptr, 0), IsrDefs::OK_STATUS);
    EXPECT_EQ(m.GetUsedDataSize(), 124);

    // Reset with a smaller hint keeps the larger buffer, all zero behind the header.
    m.Reset(2, 4);
    EXPECT_EQ(m.GetCapacity(), 132);
    EXPECT_EQ(m.GetUsedDataSize(), 8);
    for (int i = 8; i < m.GetCapacity(); ++i)
        ASSERT_EQ(m.GetBuffer()[i], 0) << i;
    m.Reset(2, 200);
    EXPECT_EQ(m.GetCapacity(), 208);
}

// Three names of 12, 4 and 11 characters behind a status word need 48 bytes;
// growing by "old capacity plus the larger of n and 12" gives 45. Run under
// ASan this shows any write past the buffer.
TEST(Codec, GrowthCoversTheAlignedItem) {
    IsrCSEncodeMsg m(33, 0, 0);
    m.Reset(16);
    m.Push(0);
    ASSERT_EQ(m.PushString("abcdefghijkl"), IsrDefs::OK_STATUS);
    ASSERT_EQ(m.GetCapacity(), 33);
    ASSERT_EQ(m.PushString("wxyz"), IsrDefs::OK_STATUS);
    ASSERT_EQ(m.GetUsedDataSize(), 33);
    ASSERT_EQ(m.PushString("kw1,kw2,kw3"), IsrDefs::OK_STATUS);
    EXPECT_EQ(m.GetUsedDataSize(), 48);
    EXPECT_GE(m.GetCapacity(), 48);
    IsrCSDecodeMsg r(m.GetBuffer(), m.GetUsedDataSize());
    EXPECT_EQ(r.PopStat(), IsrDefs::OK_STATUS);
    char a[13], b[5], c[12];
    EXPECT_EQ(r.PopString(a, 13), IsrDefs::OK_STATUS);
    EXPECT_EQ(r.PopString(b, 5), IsrDefs::OK_STATUS);
    EXPECT_EQ(r.PopString(c, 12), IsrDefs::OK_STATUS);
    EXPECT_STREQ(a, "abcdefghijkl");
    EXPECT_STREQ(b, "wxyz");
    EXPECT_STREQ(c, "kw1,kw2,kw3");
    // The gaps are zero.
    EXPECT_EQ(m.GetBuffer()[33], 0);
    EXPECT_EQ(m.GetBuffer()[34], 0);
    EXPECT_EQ(m.GetBuffer()[35], 0);
}

TEST(Codec, ParamsRoundTripAndRefusals) {
    IsrQueryData q;
    q.AddCreator(5);
    q.AddCreator(0);
    q.textScope = 1;
    q.SetPatterns("abc");
    IsrDocDomain d;
    d.Add(42);
    IsrCSEncodeMsg m(21, 3, 0);
    m.PushString("x"); // puts the next item behind a gap
    ASSERT_EQ(m.PushParam(&q), IsrDefs::OK_STATUS);
    ASSERT_EQ(m.PushParam(&d), IsrDefs::OK_STATUS);
    EXPECT_EQ(m.GetUsedDataSize(), 8 + 4 + 44 + 12);
    // Query golden bytes at offset 12.
    Bytes qbytes(m.GetBuffer() + 12, m.GetBuffer() + 56);
    EXPECT_EQ(qbytes, cat(words({2, 5, 0, 0, 0, 0, 1, 0, 0, 0}), {0x61, 0x62, 0x63, 0}));

    // An invalid object is not written.
    IsrDocDomain bad;
    uint8_t junk[4] = {};
    bad.UnPack(junk, 4, nullptr);
    EXPECT_EQ(m.PushParam(&bad), IsrDefs::CALL_ERROR);
    EXPECT_EQ(m.GetUsedDataSize(), 68);

    IsrCSDecodeMsg r(m.GetBuffer(), m.GetUsedDataSize());
    char* s = nullptr;
    ASSERT_EQ(r.PopString(&s), IsrDefs::OK_STATUS);
    delete[] s;
    IsrQueryData q2;
    IsrDocDomain d2;
    ASSERT_EQ(r.PopParam(&q2), IsrDefs::OK_STATUS);
    ASSERT_EQ(r.PopParam(&d2), IsrDefs::OK_STATUS);
    EXPECT_TRUE(q2 == q);
    EXPECT_EQ(d2.Items(), d.Items());
    EXPECT_EQ(r.PopParam(&d2), IsrDefs::CS_CORRUPTED_MESSAGE); // fewer than 4 bytes left
}

// Counts of -1 and 2^30 (and 2^29, whose 32-bit products wrap) in every
// packed type answer the object's own status and leave the position alone.
TEST(Codec, HugeAndNegativeCountsInEveryPackedType) {
    for (int64_t n : {int64_t{-1}, int64_t{1} << 30, int64_t{1} << 29}) {
        Bytes b = cat(words({22, 0, 0, 2, n}), words({1, 2, 3, 4}));
        IsrCSDecodeMsg r(b.data(), static_cast<int32_t>(b.size()));
        ASSERT_EQ(r.PopStat(), IsrDefs::OK_STATUS);
        IsrDocRankedDomain hits;
        IsrDocDomain dom;
        EXPECT_EQ(r.PopParam(&hits), IsrDefs::PARAMETER_ERROR) << n;
        EXPECT_EQ(r.PopParam(&dom), IsrDefs::PARAMETER_ERROR) << n;
        EXPECT_EQ(r.GetUsedDataSize(), 12);

        Bytes mk = cat(words({23, 0, 0, n}), words({1, 2, 3}));
        IsrCSDecodeMsg rm(mk.data(), static_cast<int32_t>(mk.size()));
        rm.PopStat();
        IsrViewMarking marks;
        EXPECT_EQ(rm.PopParam(&marks), IsrDefs::PARAMETER_ERROR) << n;
        EXPECT_EQ(marks.Size(), 0);

        Bytes qb = cat(words({21, 0, n}), words({0, 0, 0, 0, 0, 0, 0}));
        IsrCSDecodeMsg rq(qb.data(), static_cast<int32_t>(qb.size()));
        IsrQueryData query;
        EXPECT_EQ(rq.PopParam(&query), IsrDefs::PARAMETER_ERROR) << n;
        EXPECT_EQ(rq.GetUsedDataSize(), 8);
    }
}

} // namespace
