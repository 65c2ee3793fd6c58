// The order of the pages sent to the device: copy runs, direction, the
// pages already processed, and the final page.
#include "jobrunner/pageorder.h"

#include <gtest/gtest.h>

#include <string>

using orvl::jobrunner::PageOrder;

namespace {

// Every page visit as "run:page/count#repetition", a '*' on the final one.
std::string walk(const PageOrder& o) {
    std::string out;
    for (uint32_t r = 0; r < o.runs(); ++r) {
        PageOrder::Run run = o.run(r);
        int64_t page = 0;
        uint32_t count = 0;
        while (run.next(&page, &count)) {
            for (uint32_t i = 0; i < o.reps(); ++i) {
                out += std::to_string(r) + ":" + std::to_string(page) + "/" +
                       std::to_string(count) + "#" + std::to_string(i);
                if (o.final(r, i, page))
                    out += "*";
                out += " ";
            }
        }
    }
    return out;
}

struct Case {
    uint32_t first, last, done, copies, order;
    const char* pages;
};

TEST(PageOrder, RunsDirectionsAndResumes) {
    const Case cases[] = {
        // One copy, forwards.
        {1, 3, 0, 1, 0, "0:1/0#0 0:2/1#0 0:3/2#0* "},
        // Backwards: the final page is the first.
        {1, 3, 0, 1, 1, "0:3/0#0 0:2/1#0 0:1/2#0* "},
        // Two collated copies: two runs, counts start anew in run 1.
        {1, 2, 0, 2, 0, "0:1/0#0 0:2/1#0 1:1/0#0 1:2/1#0* "},
        // Two uncollated copies: one run, each page repeated.
        {1, 2, 0, 2, 2, "0:1/0#0 0:1/0#1 0:2/1#0 0:2/1#1* "},
        // Uncollated and backwards.
        {4, 5, 0, 2, 3, "0:5/0#0 0:5/0#1 0:4/1#0 0:4/1#1* "},
        // Resumed after one processed page: run 0 starts at the second.
        {1, 3, 1, 2, 0, "0:2/1#0 0:3/2#0 1:1/0#0 1:2/1#0 1:3/2#0* "},
        // Resumed backwards.
        {1, 3, 1, 1, 1, "0:2/1#0 0:1/2#0* "},
        // Every page already processed: nothing left to send.
        {1, 3, 3, 1, 0, ""},
        // An empty range.
        {5, 4, 0, 1, 0, ""},
    };
    for (const Case& c : cases) {
        const PageOrder o(c.first, c.last, c.done, c.copies, c.order);
        EXPECT_EQ(walk(o), c.pages) << "pages " << c.first << "-" << c.last << " done " << c.done
                                    << " copies " << c.copies << " order " << c.order;
    }
}

TEST(PageOrder, RunsAndRepetitionsFollowTheCollation) {
    const PageOrder collated(1, 1, 0, 3, 0);
    EXPECT_EQ(collated.runs(), 3u);
    EXPECT_EQ(collated.reps(), 1u);
    EXPECT_FALSE(collated.uncollated());
    const PageOrder uncollated(1, 1, 0, 3, 2);
    EXPECT_EQ(uncollated.runs(), 1u);
    EXPECT_EQ(uncollated.reps(), 3u);
    EXPECT_TRUE(uncollated.uncollated());
}

} // namespace
