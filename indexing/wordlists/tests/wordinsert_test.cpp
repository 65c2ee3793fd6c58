// Collecting words: case folding, positions, pages, boxes, order and the
// file that Store writes (judged by an independent reader).
#include <gtest/gtest.h>

#include "wltest.h"
#include "wordlists/wordlists.h"

namespace {

// The 22 bytes are 12 of header, one 8-byte entry that is there even without words, and 2 more
// bytes. The reader's first line gives words, text bytes, positions and file size.
TEST(WordInsert, EmptyInserterWrites22Bytes) {
    orvltest::TempDir dir;
    DctWordInsert ins;
    ASSERT_EQ(IsrDefs::OK_STATUS, ins.Store(dir.file("e.dct").c_str()));
    const std::string bytes = orvltest::read_file(dir.file("e.dct"));
    EXPECT_EQ(std::string(22, '\0'), bytes);
    EXPECT_EQ("0 0 0 22\n", wltest::dump(dir.file("e.dct")));
    // A successful Store ends the inserter's use: neither a second Store nor a Push is accepted.
    EXPECT_EQ(IsrDefs::CALL_ERROR, ins.Store(dir.file("e2.dct").c_str())); // stored once
    EXPECT_EQ(IsrDefs::CALL_ERROR, ins.Push("late", 0, 0, 0, 1, 1, 0));
}

TEST(WordInsert, CaseFoldingPositionsAndPages) {
    orvltest::TempDir dir;
    DctWordInsert ins;
    // Both spellings become one word, "example", and each occurrence keeps its own capitals as a
    // bit mask, the last field of the dump: 1 for the first letter only, 7f for all seven.
    ASSERT_EQ(0, ins.Push("Example", 1, 10, 20, 110, 40, 0));
    ASSERT_EQ(0, ins.Push("EXAMPLE", 2, 11, 21, 111, 41, 0));
    // Three pushes A, B, C of one word are stored A, C, B.
    ASSERT_EQ(0, ins.Push("abc", 0, 1, 1, 2, 2, 0)); // A
    ASSERT_EQ(0, ins.Push("abc", 0, 3, 3, 4, 4, 0)); // B
    // The first occurrence stays at the front and a later one goes in directly behind it, so C
    // comes before B.
    ASSERT_EQ(0, ins.Push("abc", 0, 5, 5, 6, 6, 0)); // C
    // Page 300 is kept as 44; a box wider or taller than 4095 as 4095.
    ASSERT_EQ(0, ins.Push("wide", uint8_t(300), 100, 0, 9000, 5000, 0));
    // An annotation word has a page and a point but no box: the dump shows 7,2 with width and
    // height 0 on page 3.
    ASSERT_EQ(0, ins.PushAnnot("note", 3, 7, 2));
    EXPECT_EQ(4u, ins.NumOfWords());
    EXPECT_EQ(7u, ins.NumOfOccurances());
    ASSERT_EQ(IsrDefs::OK_STATUS, ins.Store(dir.file("l.dct").c_str()));
    // The text block is 4 + 8 + 5 + 5 = 22 bytes, each word with its terminator. With five entries
    // for four words and 12 bytes for each of 7 positions, the file has 160 bytes.
    EXPECT_EQ("4 22 7 " + std::to_string(12 + 8 * 5 + 22 + 2 + 12 * 7) +
                  "\n"
                  "abc 3 1,1,1,1,0,0 5,5,1,1,0,0 3,3,1,1,0,0\n"
                  "example 2 10,20,100,20,1,1 11,21,100,20,2,7f\n"
                  "note 1 7,2,0,0,3,0\n"
                  "wide 1 100,0,4095,4095,44,0\n",
              wltest::dump(dir.file("l.dct")));

    DctDbsList list(dir.file("l.dct").c_str(), 1);
    uint16_t l, t, r, b;
    long page = -1;
    char buf[16];
    // The file holds width and height, so right and bottom are added up again: 11 + 100 = 111 and
    // 21 + 20 = 41. The capitals come back from the mask.
    ASSERT_EQ(IsrDefs::OK_STATUS, list.GetDispWord(1, 1, &l, &t, &r, &b, &page, buf, sizeof buf));
    EXPECT_STREQ("EXAMPLE", buf);
    EXPECT_EQ(2, page);
    EXPECT_EQ(111, r);
    EXPECT_EQ(41, b);
    // Eight bytes just hold the seven letters and the terminator. With seven, the text is left
    // empty instead of cut, and the call still answers OK.
    ASSERT_EQ(IsrDefs::OK_STATUS, list.GetDispWord(1, 0, &l, &t, &r, &b, &page, buf, 8));
    EXPECT_STREQ("Example", buf);
    ASSERT_EQ(IsrDefs::OK_STATUS, list.GetDispWord(1, 0, &l, &t, &r, &b, &page, buf, 7));
    EXPECT_STREQ("", buf); // too short for the word and its terminator
    ASSERT_EQ(IsrDefs::OK_STATUS, list.GetDispWord(3, 0, &l, &t, &r, &b, &page, nullptr, 0));
    EXPECT_EQ(44, page);
    // Word 1 has occurrences 0 and 1 and the list has words 0 to 3, so both calls go one past the
    // end.
    EXPECT_EQ(IsrDefs::PARAMETER_ERROR, list.GetDispWord(1, 2, &l, &t, &r, &b, &page, nullptr, 0));
    EXPECT_EQ(IsrDefs::PARAMETER_ERROR, list.GetDispWord(4, 0, &l, &t, &r, &b, &page, nullptr, 0));
    DctDbsList no_positions(dir.file("l.dct").c_str(), 0);
    EXPECT_EQ(IsrDefs::CALL_ERROR,
              no_positions.GetDispWord(1, 0, &l, &t, &r, &b, &page, nullptr, 0));
}

TEST(WordInsert, ByteOrderOfTheList) {
    orvltest::TempDir dir;
    DctWordInsert ins;
    // Fourteen pushes give thirteen words, because "Ab" and "ab" fold together.
    for (const char* w : {"{x", "z", "ab", "a", "9lives", "b", "\xc3\xa9t\xc3\xa9", "_u", "za",
                          "a\x7f", "Ab", "2a", "1b", "1"})
        ASSERT_EQ(0, ins.Push(w, 0, 0, 0, 1, 1, 0));
    ASSERT_EQ(IsrDefs::OK_STATUS, ins.Order());
    std::vector<std::string> words;
    for (uint32_t i = 0; i < ins.NumOfWords(); ++i)
        words.emplace_back(ins.word(i));
    // Bytes from 0x80 first (signed), digits before letters, a one-letter
    // word before the longer ones, "z" before "{".
    // Words of one bucket class but different first bytes ("1b", "2a") are
    // in byte order too, so binary search finds them.
    EXPECT_EQ((std::vector<std::string>{"\xc3\xa9t\xc3\xa9", "1", "1b", "2a", "9lives", "_u", "a",
                                        "ab", "a\x7f", "b", "z", "za", "{x"}),
              words);
    // bucket_of gives 2 for "1b" and 1 for "2a", though "1b" sorts first. Bucket numbers alone
    // therefore do not give the order among such words.
    for (const char* w : {"1", "1b", "2a", "za", "{x"}) {
        int32_t n = 0;
        ASSERT_EQ(IsrDefs::OK_STATUS, ins.Find(&n, nullptr, 0, w, 0));
        EXPECT_EQ(1, n) << w;
    }
    ASSERT_EQ(IsrDefs::OK_STATUS, ins.Store(dir.file("o.dct").c_str()));
    const std::string dump = wltest::dump(dir.file("o.dct"));
    EXPECT_NE(std::string::npos, dump.find("ab 2 "));
}

TEST(WordInsert, LongWordsAreCutTo255Bytes) {
    orvltest::TempDir dir;
    DctWordInsert ins;
    // 300 letters are cut to 255. The next word has 254 letters and a two-byte character, 256
    // bytes in all, so the whole character goes and 254 bytes remain.
    ASSERT_EQ(0, ins.Push(std::string(300, 'Q').c_str(), 0, 0, 0, 1, 1, 0));
    ASSERT_EQ(0, ins.Push((std::string(254, 'q') + "\xc3\xa9").c_str(), 0, 0, 0, 1, 1, 0));
    ASSERT_EQ(IsrDefs::OK_STATUS, ins.Order());
    ASSERT_EQ(2u, ins.NumOfWords());
    // The shorter word is a prefix of the longer one and so comes first.
    EXPECT_EQ(std::string(254, 'q'), ins.word(0)); // the character is not split
    EXPECT_EQ(std::string(255, 'q'), ins.word(1));
    EXPECT_EQ(IsrDefs::PARAMETER_ERROR, DctWordInsert().Push(nullptr, 0, 0, 0, 0, 0, 0));
}

TEST(WordInsert, OccurrencesStopAtTheLargest16BitCount) {
    orvltest::TempDir dir;
    DctWordInsert ins;
    // Every push answers 0, even those past the limit, so a caller cannot tell from the status
    // that an occurrence was dropped.
    for (uint32_t i = 0; i < 70000; ++i)
        ASSERT_EQ(0, ins.Push("the", 0, uint16_t(i), 0, uint16_t(i + 1), 1, 0));
    ASSERT_EQ(0, ins.Push("end", 0, 0, 0, 1, 1, 0));
    // 65535 occurrences of "the" and one of "end".
    EXPECT_EQ(65536u, ins.NumOfOccurances());
    ASSERT_EQ(IsrDefs::OK_STATUS, ins.Store(dir.file("many.dct").c_str()));
    DctDbsList list(dir.file("many.dct").c_str(), 1);
    ASSERT_EQ(IsrDefs::OK_STATUS, list.GetStatus());
    EXPECT_EQ(65536u, list.NumOfOccurances());
    uint16_t l, t, r, b;
    long page;
    // "end" sorts before "the", so "the" is word 1.
    ASSERT_EQ(0, list.GetDispWord(1, 0, &l, &t, &r, &b, &page, nullptr, 0));
    EXPECT_EQ(0, l); // the first push
    ASSERT_EQ(0, list.GetDispWord(1, 1, &l, &t, &r, &b, &page, nullptr, 0));
    EXPECT_EQ(65534, l); // then the newest kept
    // The last index holds the second push, because each later one was put in before it.
    ASSERT_EQ(0, list.GetDispWord(1, 65534, &l, &t, &r, &b, &page, nullptr, 0));
    EXPECT_EQ(1, l);
}

TEST(WordInsert, StoreIntoAMissingFolderFails) {
    orvltest::TempDir dir;
    DctWordInsert ins;
    ASSERT_EQ(0, ins.Push("x", 0, 0, 0, 1, 1, 0));
    // A failed write does not use up the inserter: it keeps its words and its order, so the same
    // object can be stored to another path.
    EXPECT_EQ(IsrDefs::RUNTIME_ERROR, ins.Store(dir.file("none/x.dct").c_str()));
    EXPECT_EQ(2, ins.State()); // still ordered
    EXPECT_EQ(IsrDefs::OK_STATUS, ins.Store(dir.file("x.dct").c_str()));
}

} // namespace
