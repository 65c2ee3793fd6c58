// Intrusive lists: order, heads, unlinking, search.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corekit/corekit.h"

namespace {

// Checks doubly linked lists whose links sit inside the items themselves. The fixture gives every
// test a fresh head and four unlinked items; LinkToList joins them, and order() walks the next
// links to build a string such as "dabc" to compare. The prev links need checks of their own,
// because order() never reads them. UnlinkFromList is given only the entry, so the prev of a first
// entry has to lead back to the head.
struct Item {
    // order() casts a ListEntry* straight back to Item*, which works only while link sits at
    // offset 0.
    ListEntry link; // first field
    char name;
};

struct Head {
    ListEntry* first = nullptr;
    int other = 0; // a head may hold more fields after the first
};

std::string order(const Head& h) {
    std::string s;
    for (ListEntry* e = h.first; e; e = e->next)
        s += reinterpret_cast<Item*>(e)->name;
    return s;
}

class Lists : public ::testing::Test {
protected:
    Head head;
    Item a{{}, 'a'}, b{{}, 'b'}, c{{}, 'c'}, d{{}, 'd'};
    // The result is only compared with prev pointers here; it is never followed, since Head is not
    // a full ListEntry.
    ListEntry* head_as_entry() { return reinterpret_cast<ListEntry*>(&head); }
};

TEST_F(Lists, TailAndFrontInsertion) {
    EXPECT_EQ(LinkToList(&head, &a, 1), 0);
    EXPECT_EQ(LinkToList(&head, &b, 1), 0);
    EXPECT_EQ(LinkToList(&head, &c, 1), 0);
    EXPECT_EQ(order(head), "abc");
    EXPECT_EQ(LinkToList(&head, &d, 0), 0);
    EXPECT_EQ(order(head), "dabc");
    EXPECT_EQ(a.link.prev, &d.link);
    EXPECT_EQ(d.link.prev, head_as_entry());
    EXPECT_EQ(c.link.next, nullptr);
    EXPECT_EQ(c.link.prev, &b.link);
}

TEST_F(Lists, FrontInsertionIntoAnEmptyList) {
    LinkToList(&head, &a, 0);
    EXPECT_EQ(order(head), "a");
    EXPECT_EQ(a.link.prev, head_as_entry());
    EXPECT_EQ(a.link.next, nullptr);
}

TEST_F(Lists, UnlinkingTheFirstEntryMovesTheHead) {
    LinkToList(&head, &a, 1);
    LinkToList(&head, &b, 1);
    EXPECT_EQ(UnlinkFromList(&a), 0);
    EXPECT_EQ(order(head), "b");
    EXPECT_EQ(b.link.prev, head_as_entry());
    EXPECT_EQ(a.link.next, nullptr);
    EXPECT_EQ(a.link.prev, nullptr);
}

TEST_F(Lists, UnlinkingMiddleAndLast) {
    for (Item* i : {&a, &b, &c})
        LinkToList(&head, i, 1);
    UnlinkFromList(&b);
    EXPECT_EQ(order(head), "ac");
    EXPECT_EQ(c.link.prev, &a.link);
    UnlinkFromList(&c);
    EXPECT_EQ(order(head), "a");
    EXPECT_EQ(a.link.next, nullptr);
    // c already has null links from the call above, so a second unlink succeeds with 0 and changes
    // nothing.
    EXPECT_EQ(UnlinkFromList(&c), 0) << "an unlinked entry is left alone";
    EXPECT_EQ(order(head), "a");
}

TEST_F(Lists, IsEntryInListFindsAndUnlinks) {
    for (Item* i : {&a, &b, &c})
        LinkToList(&head, i, 1);
    EXPECT_EQ(IsEntryInList(head.first, &c, 0), 1);
    EXPECT_EQ(IsEntryInList(&b, &a, 0), 0) << "the walk goes forward only";
    EXPECT_EQ(IsEntryInList(&a, &a, 0), 1) << "start itself counts";
    EXPECT_EQ(IsEntryInList(head.first, &b, 1), 1);
    EXPECT_EQ(order(head), "ac");
    EXPECT_EQ(b.link.next, nullptr);
    // The same search found b a moment ago and unlinked it, so now it answers 0.
    EXPECT_EQ(IsEntryInList(head.first, &b, 1), 0);
    EXPECT_EQ(IsEntryInList(head.first, &d, 1), 0);
}

TEST_F(Lists, OnlyUnlinkOneUnlinks) {
    for (Item* i : {&a, &b})
        LinkToList(&head, i, 1);
    // The flag 2 still finds b but leaves it linked: the value 1 unlinks, not just any non-zero
    // value.
    EXPECT_EQ(IsEntryInList(head.first, &b, 2), 1);
    EXPECT_EQ(order(head), "ab");
}

TEST_F(Lists, HeadThatIsJustAPointer) {
    ListEntry* first = nullptr; // the smallest head: one pointer
    LinkToList(&first, &a, 1);
    LinkToList(&first, &b, 0);
    EXPECT_EQ(first, &b.link);
    EXPECT_EQ(b.link.next, &a.link);
    UnlinkFromList(&b);
    EXPECT_EQ(first, &a.link);
}

TEST_F(Lists, NullArgumentsAreRefused) {
    EXPECT_EQ(LinkToList(nullptr, &a, 1), 1);
    EXPECT_EQ(LinkToList(&head, nullptr, 0), 1);
    EXPECT_EQ(UnlinkFromList(nullptr), 1);
    // For a search, 0 means not found, so null arguments look like a miss, while the link calls
    // report them with 1.
    EXPECT_EQ(IsEntryInList(nullptr, &a, 1), 0);
    EXPECT_EQ(IsEntryInList(&head, nullptr, 1), 0);
    EXPECT_EQ(order(head), "");
}

TEST_F(Lists, ManyEntriesKeepTheirOrder) {
    // Sized once up front: growing the vector later would move the items and leave their links
    // dangling.
    std::vector<Item> items(500);
    for (size_t i = 0; i < items.size(); ++i) {
        items[i].name = static_cast<char>('A' + i % 26);
        LinkToList(&head, &items[i], 1);
    }
    for (size_t i = 0; i < items.size(); i += 2)
        UnlinkFromList(&items[i]);
    size_t n = 0;
    ListEntry* prev = head_as_entry();
    for (ListEntry* e = head.first; e; e = e->next, ++n) {
        // With the even items gone, survivor n is items[2n + 1]: the first is items[1], and n =
        // 249 gives items[499].
        EXPECT_EQ(e, &items[2 * n + 1].link);
        EXPECT_EQ(e->prev, prev);
        prev = e;
    }
    EXPECT_EQ(n, 250u);
}

} // namespace
