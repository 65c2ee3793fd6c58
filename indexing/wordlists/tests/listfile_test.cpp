// Reading word-list files: a foreign text base, and damaged files that must
// leave an empty list instead of reading past what the file holds.
#include <gtest/gtest.h>

#include <cstring>

#include "wltest.h"
#include "wordlists/wordlists.h"

namespace {

// Writes v over four bytes already in b, low byte first, so 5000 (0x1388) becomes 88 13 00 00. The
// string does not grow: at + 4 must not pass its end.
void put32(std::string& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = char(v >> (8 * i));
}

// A two-word file ("ant" x1, "bee" x2) written by our inserter.
std::string two_words(const orvltest::TempDir& dir) {
    // "bee" goes in first and again last, so the tests also rely on Store sorting the words. The
    // file holds 2 words and 3 occurrences.
    DctWordInsert ins;
    ins.Push("bee", 0, 1, 1, 2, 2, 0);
    ins.Push("ant", 0, 1, 1, 2, 2, 0);
    ins.Push("bee", 0, 1, 1, 2, 2, 0);
    EXPECT_EQ(IsrDefs::OK_STATUS, ins.Store(dir.file("two.dct").c_str()));
    return orvltest::read_file(dir.file("two.dct"));
}

TEST(ListFile, TextReferencesCountFromTheFirstEntry) {
    orvltest::TempDir dir;
    std::string b = two_words(dir);
    // W=2, T=8: entries at 12 and 20; texts "ant\0bee\0".
    put32(b, 12, 5000);
    // The second reference is the first plus 4, the length of "ant" and its terminator, so only
    // the difference between the two matters.
    put32(b, 20, 5004);
    orvltest::write_file(dir.file("base.dct"), b);
    DctDbsList list(dir.file("base.dct").c_str(), 1);
    ASSERT_EQ(IsrDefs::OK_STATUS, list.GetStatus());
    ASSERT_EQ(2u, list.NumOfWords());
    EXPECT_EQ("ant", list.word(0));
    EXPECT_EQ("bee", list.word(1));

    // The example of a 6-byte first word: references 5000 and 5006.
    DctWordInsert ins;
    // "abcde" and its terminator take 6 bytes, hence 5006 below. There are still two words, so
    // their entries stay at offsets 12 and 20.
    ins.Push("abcde", 0, 0, 0, 1, 1, 0);
    ins.Push("zz", 0, 0, 0, 1, 1, 0);
    ins.Store(dir.file("six.dct").c_str());
    std::string c = orvltest::read_file(dir.file("six.dct"));
    put32(c, 12, 5000);
    put32(c, 20, 5006);
    orvltest::write_file(dir.file("six.dct"), c);
    // Read without positions here and with them above: the text base must work in both modes.
    DctDbsList six(dir.file("six.dct").c_str(), 0);
    ASSERT_EQ(2u, six.NumOfWords());
    EXPECT_EQ("abcde", six.word(0));
    EXPECT_EQ("zz", six.word(1));
}

TEST(ListFile, DamagedFilesGiveAnEmptyList) {
    orvltest::TempDir dir;
    const std::string good = two_words(dir);
    struct Case {
        const char* name;
        std::string bytes;
    };
    std::vector<Case> cases;
    // Each case starts from a new copy of the good bytes, so a list is refused for one damaged
    // field and not for several added up.
    auto with = [&](const char* name, size_t at, uint32_t v) {
        std::string b = good;
        put32(b, at, v);
        cases.push_back({name, b});
    };
    // One more than this count wraps to 0 in 32 bits.
    with("huge word count", 0, 0xFFFFFFFFu);
    // At 8 bytes an entry, 2^29 entries make 2^32 bytes, which is 0 in 32-bit arithmetic.
    with("word count 2^29", 0, 1u << 29);
    with("huge text size", 4, 0xFFFFFFF0u);
    // At 12 bytes a position this makes 3 * 2^32 bytes, again 0 in 32 bits.
    with("huge position count", 8, 0x40000000u);
    // The words have 1 + 2 = 3 occurrences, so a total of 2 contradicts them.
    with("positions do not add up", 8, 2);
    with("text reference past the end", 20, 7);
    with("second reference before the first", 12, 4);
    {
        std::string b = good;
        b[16] = char(200); // length of "ant" past the text block
        cases.push_back({"length past the end", b});
    }
    {
        std::string b = good;
        // The text block starts at 36: 12 bytes of header and three entries of 8 bytes, one more
        // than there are words.
        b[12 + 24] = 'c'; // "ant" becomes "cnt": out of order with "bee"
        cases.push_back({"words out of order", b});
    }
    cases.push_back({"truncated", good.substr(0, good.size() - 1)});
    // One byte short of the 12-byte header.
    cases.push_back({"header only", good.substr(0, 11)});
    cases.push_back({"empty", ""});
    for (const auto& c : cases) {
        orvltest::write_file(dir.file("bad.dct"), c.bytes);
        // Damage must be found even when the caller does not ask for positions.
        for (int positions : {0, 1}) {
            DctDbsList list(dir.file("bad.dct").c_str(), positions);
            EXPECT_EQ(IsrDefs::DATA_READ_ERROR, list.GetStatus()) << c.name;
            EXPECT_EQ(0u, list.NumOfWords()) << c.name;
            int32_t n = -1;
            // A list that failed to load still takes calls, and each lookup answers its own error
            // status.
            EXPECT_EQ(IsrDefs::RUNTIME_ERROR, list.Find(&n, nullptr, 0, "ant", 2)) << c.name;
            uint16_t v;
            long page;
            EXPECT_EQ(IsrDefs::CALL_ERROR,
                      list.GetDispWord(0, 0, &v, &v, &v, &v, &page, nullptr, 0))
                << c.name;
        }
    }
    DctDbsList missing(dir.file("none.dct").c_str(), 1);
    EXPECT_EQ(IsrDefs::FILE_OPEN_ERROR, missing.GetStatus());
    // A folder must be refused at opening and not be taken for a damaged file.
    DctDbsList folder(dir.path().c_str(), 1);
    EXPECT_EQ(IsrDefs::FILE_OPEN_ERROR, folder.GetStatus());
    // The good file still reads.
    orvltest::write_file(dir.file("good.dct"), good);
    DctDbsList ok(dir.file("good.dct").c_str(), 1);
    EXPECT_EQ(IsrDefs::OK_STATUS, ok.GetStatus());
    EXPECT_EQ(2u, ok.NumOfWords());
    EXPECT_EQ(3u, ok.NumOfOccurances());
}

} // namespace
