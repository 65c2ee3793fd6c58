// Find in its three modes, with and without room for the matches.
#include <gtest/gtest.h>

#include <cstdio>

#include "wordlists/wordlists.h"

namespace {

DctWordInsert make(std::initializer_list<const char*> words) {
    DctWordInsert ins;
    for (const char* w : words)
        ins.Push(w, 0, 0, 0, 1, 1, 0);
    ins.Order();
    return ins;
}

TEST(Find, ExactMatches) {
    DctWordInsert list = make({"cat", "dog", "Dog"});
    std::vector<int32_t> counts;
    std::vector<DctFindInfo> infos;
    ASSERT_EQ(0, list.Find(&counts, &infos, 10, DctSearchInfo("dog  CAT"), 0));
    EXPECT_EQ((std::vector<int32_t>{1, 1}), counts); // sorted: cat, dog
    ASSERT_EQ(2u, infos.size());
    EXPECT_EQ(0, infos[0].index);
    EXPECT_EQ(1, infos[0].occurrences);
    EXPECT_EQ(1, infos[1].index);
    EXPECT_EQ(2, infos[1].occurrences);

    // A missing word does not hide the next one.
    DctWordInsert bc = make({"bee", "cat"});
    ASSERT_EQ(0, bc.Find(&counts, nullptr, 0, DctSearchInfo("cat ant"), 0));
    EXPECT_EQ((std::vector<int32_t>{0, 1}), counts);

    // The one-word form records where a missing word would stand.
    int32_t n = -1;
    infos.clear();
    ASSERT_EQ(0, bc.Find(&n, &infos, 5, "BUG", 0));
    EXPECT_EQ(0, n);
    ASSERT_EQ(1u, infos.size());
    EXPECT_EQ(1, infos[0].index);
    EXPECT_EQ(0, infos[0].occurrences);
}

TEST(Find, PrefixAndInnerMatches) {
    DctWordInsert list = make({"cart", "car", "scar", "carpet", "oscar", "cab", "arc"});
    // car cab carpet cart -> sorted: arc cab car carpet cart oscar scar
    int32_t n = 0;
    std::vector<DctFindInfo> infos;
    ASSERT_EQ(0, list.Find(&n, &infos, 50, "car", 1));
    EXPECT_EQ(3, n); // car carpet cart
    ASSERT_EQ(3u, infos.size());
    EXPECT_EQ(2, infos[0].index);
    EXPECT_EQ(4, infos[2].index);
    infos.clear();
    ASSERT_EQ(0, list.Find(&n, &infos, 50, "car", 2));
    EXPECT_EQ(5, n); // car carpet cart oscar scar
    EXPECT_EQ(6, infos.back().index);
    ASSERT_EQ(0, list.Find(&n, nullptr, 0, "ar", 2));
    EXPECT_EQ(6, n);
    ASSERT_EQ(0, list.Find(&n, nullptr, 0, "zzz", 1));
    EXPECT_EQ(0, n);
    ASSERT_EQ(0, list.Find(&n, nullptr, 0, "car", 9)); // unknown mode
    EXPECT_EQ(0, n);
}

TEST(Find, FullInfoArrayStopsRecordingAndCounting) {
    DctWordInsert list = make({"cart", "car", "carpet", "dog"});
    std::vector<int32_t> counts;
    std::vector<DctFindInfo> infos;
    ASSERT_EQ(0, list.Find(&counts, &infos, 2, DctSearchInfo("car dog"), 2));
    EXPECT_EQ((std::vector<int32_t>{2, 0}), counts);
    EXPECT_EQ(2u, infos.size());
    infos.clear();
    ASSERT_EQ(0, list.Find(&counts, &infos, 1, DctSearchInfo("car dog"), 0));
    EXPECT_EQ((std::vector<int32_t>{1, 0}), counts); // mode 0: the word counts 0
    // Null array: nothing recorded, nothing limited.
    ASSERT_EQ(0, list.Find(&counts, nullptr, 1, DctSearchInfo("car dog"), 2));
    EXPECT_EQ((std::vector<int32_t>{3, 1}), counts);
}

// Words whose index does not fit a find result's 16 bits are counted but
// not recorded: a marking never gets the boxes of the word 65,536 places
// earlier.
TEST(Find, WordsPastTheSixteenBitIndexAreNotRecorded) {
    DctWordInsert list;
    char w[16];
    for (int i = 0; i < 65540; ++i) {
        std::snprintf(w, sizeof w, "w%05d", i);
        list.Push(w, 0, 0, 0, 1, 1, 0);
    }
    list.Order();
    int32_t n = 0;
    std::vector<DctFindInfo> infos;
    ASSERT_EQ(0, list.Find(&n, &infos, 10, "w65538", 0));
    EXPECT_EQ(1, n);
    EXPECT_TRUE(infos.empty());
    ASSERT_EQ(0, list.Find(&n, &infos, 10, "w65535", 0));
    EXPECT_EQ(1, n);
    ASSERT_EQ(1u, infos.size());
    EXPECT_EQ(65535, infos[0].index);
    infos.clear();
    // Inner matches: the ones that fit are recorded, the rest only counted.
    ASSERT_EQ(0, list.Find(&n, &infos, 100, "w6553", 2));
    EXPECT_EQ(10, n);
    EXPECT_EQ(6u, infos.size()); // w65530 .. w65535
    for (const DctFindInfo& f : infos)
        EXPECT_GE(f.index, 65530);
}

TEST(Find, SearchInfoSplitsAtBlanksOnly) {
    DctSearchInfo info("  Zeta\talpha  Beta ");
    ASSERT_EQ(2, info.words_count());
    const char* w = nullptr;
    info.LowerCase(0, &w);
    EXPECT_STREQ("beta", w);
    info.LowerCase(1, &w);
    EXPECT_STREQ("zeta\talpha", w);
    info.LowerCase(2, &w);
    EXPECT_EQ(nullptr, w);
    EXPECT_EQ(1, DctSearchInfo("   ").IsEmpty());
    EXPECT_EQ(1, DctSearchInfo(nullptr).IsEmpty());
}

} // namespace
