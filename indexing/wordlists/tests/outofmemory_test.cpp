// Out of memory at each C++ allocation of the word-list calls: each answers
// its out-of-memory status or its usual answer, throws nothing, leaks
// nothing (the ASan build checks leaks) and leaves the list as it was, so
// that the same call works afterwards and the stored file is whole (judged
// by the independent reader).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "failalloc.h"
#include "wltest.h"
#include "wordlists/wordlists.h"

namespace {

// A list of a few words, some of them twice, over two pages.
void fill(DctWordInsert& ins) {
    const char* words[] = {"Invoice", "march", "total", "invoice", "Zebra", "amount", "march"};
    uint16_t x = 10;
    for (const char* w : words) {
        ASSERT_EQ(IsrDefs::OK_STATUS, ins.Push(w, x > 40 ? 2 : 1, x, 20, uint16_t(x + 30), 40, 0));
        x = uint16_t(x + 7);
    }
}

// Runs prepare() and then call() with its n-th allocation failing, for
// n = 0, 1, ... until a run fails none: a run answers `no_memory` only when
// an allocation failed, and then `kept()` holds; any other answer is the
// usual one. The call works afterwards.
void each_allocation(const char* name, IsrDefs::ISTAT no_memory,
                     const std::function<void()>& prepare,
                     const std::function<IsrDefs::ISTAT()>& call,
                     const std::function<bool(IsrDefs::ISTAT)>& usual,
                     const std::function<bool()>& kept) {
    const int failures = orvltest::fail_each_allocation_of(
        prepare, call, [&](long n, IsrDefs::ISTAT r, bool failed) {
            if (r == no_memory) {
                EXPECT_TRUE(failed) << name << " " << n;
                EXPECT_TRUE(kept()) << name << ": allocation " << n << " left a change";
            } else {
                EXPECT_TRUE(usual(r)) << name << ": allocation " << n << " answered " << r;
            }
        });
    EXPECT_GT(failures, 0) << name;
    prepare();
    EXPECT_TRUE(usual(call())) << name;
}

TEST(WordListsOutOfMemory, Calls) {
    orvltest::TempDir dir;
    const std::string stored = dir.file("stored.dct");
    const std::string again = dir.file("again.dct");
    {
        DctWordInsert ins;
        fill(ins);
        ASSERT_EQ(IsrDefs::OK_STATUS, ins.Store(stored.c_str()));
    }
    const std::string reference = wltest::dump(stored);
    ASSERT_EQ(std::string::npos, reference.find("<reader failed"));

    std::unique_ptr<DctWordInsert> ins;
    std::optional<DctDbsList> list; // no allocation of the caller's own
    std::vector<int32_t> counts;
    std::vector<DctFindInfo> infos;
    const auto fresh = [&] {
        ins = std::make_unique<DctWordInsert>();
        fill(*ins);
    };
    const auto ok = [](IsrDefs::ISTAT r) { return r == IsrDefs::OK_STATUS; };
    const auto loaded = [&] {
        list.emplace(stored.c_str(), 1);
        ASSERT_EQ(IsrDefs::OK_STATUS, list->GetStatus());
        // Fresh vectors: a run must grow them.
        counts = std::vector<int32_t>(1, 99);
        infos = std::vector<DctFindInfo>(1, DctFindInfo{7, 7});
    };
    // The search found what the list holds: "march" twice, "invoice" twice.
    const auto found = [&](IsrDefs::ISTAT r) {
        return r == IsrDefs::OK_STATUS && counts.size() == 2 && counts[0] == 1 && counts[1] == 1 &&
               infos.size() == 3 && infos[1].occurrences == 2 && infos[2].occurrences == 2;
    };
    const auto search_kept = [&] {
        return counts.size() == 1 && counts[0] == 99 && infos.size() == 1;
    };
    const DctSearchInfo query("MARCH invoice");
    struct Case {
        const char* name;
        IsrDefs::ISTAT no_memory;
        std::function<void()> prepare;
        std::function<IsrDefs::ISTAT()> call;
        std::function<bool(IsrDefs::ISTAT)> usual;
        std::function<bool()> kept;
    };
    const Case cases[] = {
        // A new word with a long text, and one more occurrence of a known one.
        {"Push new", IsrDefs::MEMORY_ALLOCATION_PROBLEM, fresh,
         [&] { return ins->Push("aWordLongerThanTheShortStringRoom", 1, 1, 2, 3, 4, 0); },
         [&](IsrDefs::ISTAT r) { return ok(r) && ins->NumOfWords() == 6; },
         [&] { return ins->NumOfWords() == 5 && ins->NumOfOccurances() == 7; }},
        {"Push again", IsrDefs::MEMORY_ALLOCATION_PROBLEM, fresh,
         [&] { return ins->Push("TOTAL", 2, 1, 2, 3, 4, 0); },
         [&](IsrDefs::ISTAT r) { return ok(r) && ins->NumOfOccurances() == 8; },
         [&] { return ins->NumOfWords() == 5 && ins->NumOfOccurances() == 7; }},
        {"Order", IsrDefs::MEMORY_ALLOCATION_PROBLEM, fresh, [&] { return ins->Order(); },
         [&](IsrDefs::ISTAT r) { return ok(r) && ins->State() == 2; },
         [&] { return ins->State() == 1; }},
        // Store orders first; a write that could not be made is its 7.
        {"Store", IsrDefs::MEMORY_ALLOCATION_PROBLEM, fresh,
         [&] { return ins->Store(again.c_str()); },
         [&](IsrDefs::ISTAT r) {
             return (ok(r) && wltest::dump(again) == reference) ||
                    (r == IsrDefs::RUNTIME_ERROR && ins->State() == 2);
         },
         [&] { return ins->State() == 1; }},
        {"DctDbsList", IsrDefs::MEMORY_ALLOCATION_PROBLEM, [] {},
         [&] {
             list.emplace(stored.c_str(), 1);
             return list->GetStatus();
         },
         [&](IsrDefs::ISTAT r) { return ok(r) && list->NumOfWords() == 5; },
         [&] { return list->NumOfWords() == 0; }},
        {"Find words", IsrDefs::MEMORY_ALLOCATION_PROBLEM, loaded,
         [&] { return list->Find(&counts, &infos, 10, query, 0); }, found, search_kept},
        {"Find one word", IsrDefs::MEMORY_ALLOCATION_PROBLEM, loaded,
         [&] {
             int32_t n = 0;
             const IsrDefs::ISTAT r = list->Find(&n, &infos, 10, "InVoice", 0);
             counts.assign(1, n);
             return r;
         },
         [&](IsrDefs::ISTAT r) { return ok(r) && counts[0] == 1 && infos.size() == 2; },
         [&] { return infos.size() == 1; }},
    };
    for (const Case& k : cases)
        each_allocation(k.name, k.no_memory, k.prepare, k.call, k.usual, k.kept);
}

} // namespace
