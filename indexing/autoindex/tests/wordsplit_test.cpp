// Splitting of annotation texts into words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "autoindex/wordsplit.h"

namespace {

// Collects the words of a text by calling Next until it answers false, then asks once more, so
// each case of the table also checks that the end is kept.
std::vector<std::string> split(const char* text) {
    orvl::autoindex::WordSplitter s;
    s.Start(text);
    std::vector<std::string> out;
    std::string w;
    while (s.Next(&w))
        out.push_back(w);
    EXPECT_FALSE(s.Next(&w)); // stays at the end
    return out;
}

TEST(WordSplit, RunsBetweenBlanksTabsAndLineFeeds) {
    struct Case {
        const char* text;
        std::vector<std::string> words;
    } cases[] = {
        {"Invoice 4711", {"Invoice", "4711"}},
        {"  lead\ttab\nline  ", {"lead", "tab", "line"}},
        {"one\r\ntwo", {"one\r", "two"}}, // a carriage return belongs to the word
        {"a,b;c", {"a,b;c"}},
        {"", {}},
        {" \t\n", {}},
        {nullptr, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.words, split(c.text)) << (c.text ? c.text : "(null)");
}

TEST(WordSplit, StartsAgainOnANewText) {
    orvl::autoindex::WordSplitter s;
    std::string w;
    s.Start("first second");
    ASSERT_TRUE(s.Next(&w));
    // Starts over while "second" is still unread: the next word must come from the new text, and
    // the false after it shows that nothing of the old text is left.
    s.Start("third");
    ASSERT_TRUE(s.Next(&w));
    EXPECT_EQ("third", w);
    EXPECT_FALSE(s.Next(&w));
}

} // namespace
