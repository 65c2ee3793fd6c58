// Out of memory at each C++ allocation of the parameter objects' unpacking,
// as the indexing transport runs it on every request and reply: an unpack
// whose allocation failed throws nothing, leaks nothing (the ASan build
// checks leaks) and answers MEMORY_ALLOCATION_PROBLEM; one that succeeds
// packs back to the same bytes.
#include "failalloc.h"
#include "querytypes/querytypes.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes pack(const IsrComplexParam& p) {
    Bytes b(static_cast<size_t>(p.GetPackedSize()), 0);
    EXPECT_EQ(p.Pack(b.data(), static_cast<int32_t>(b.size())), IsrDefs::OK_STATUS);
    return b;
}

struct Case {
    const char* name;
    std::unique_ptr<IsrComplexParam> source;
    std::function<std::unique_ptr<IsrComplexParam>()> fresh; // the object to unpack into
};

// Unpacks the source's bytes into a fresh object with each allocation
// failing in turn (the fresh object is made with memory).
void fail_each(const Case& c) {
    const Bytes bytes = pack(*c.source);
    std::unique_ptr<IsrComplexParam> into = c.fresh();
    IsrDefs::ISTAT st = IsrDefs::OK_STATUS;
    const int runs = orvltest::fail_each_allocation(
        [&] {
            int32_t used = 0;
            st = into->UnPack(bytes.data(), static_cast<int32_t>(bytes.size()), &used);
        },
        [&](long n, bool failed) {
            if (failed) {
                EXPECT_TRUE(st == IsrDefs::MEMORY_ALLOCATION_PROBLEM || st == IsrDefs::OK_STATUS)
                    << c.name << ", allocation " << n << ": " << st;
            } else {
                EXPECT_EQ(IsrDefs::OK_STATUS, st) << c.name;
            }
            if (st == IsrDefs::OK_STATUS) {
                EXPECT_EQ(bytes, pack(*into)) << c.name << ", allocation " << n;
            }
            into = c.fresh();
        });
    EXPECT_GT(runs, 0) << c.name << " allocates nothing";
}

TEST(QueryTypesOutOfMemory, UnpackOfEachParameter) {
    auto query = std::make_unique<IsrQueryData>();
    for (int32_t id : {5, 7, 9})
        query->AddCreator(id);
    query->AddOwner(3);
    query->AddDocType(1);
    query->AddKeywords(12);
    query->textScope = 1;
    query->timeFrom = 100;
    query->timeTo = 200;
    query->SetPatterns("invoice total");
    auto domain = std::make_unique<IsrDocDomain>();
    for (int32_t id : {0x03000010, 0x03000011, 0x02000001})
        domain->Add(id);
    auto ranked = std::make_unique<IsrDocRankedDomain>();
    ranked->Add(HitInfo{0x03000010, 3});
    ranked->Add(HitInfo{0x03000012, 1});
    auto marks = std::make_unique<IsrViewMarking>(2);
    marks->Set(0, 1, 10, 20, 110, 40, 1);
    marks->Set(1, 2, 15, 25, 115, 45, 0);

    std::vector<Case> cases;
    cases.push_back(
        {"IsrQueryData", std::move(query), [] { return std::make_unique<IsrQueryData>(); }});
    cases.push_back(
        {"IsrDocDomain", std::move(domain), [] { return std::make_unique<IsrDocDomain>(); }});
    cases.push_back({"IsrDocRankedDomain", std::move(ranked),
                     [] { return std::make_unique<IsrDocRankedDomain>(); }});
    cases.push_back(
        {"IsrViewMarking", std::move(marks), [] { return std::make_unique<IsrViewMarking>(); }});
    for (const Case& c : cases)
        fail_each(c);
}

// Create answers a fresh query, or null when out of memory.
TEST(QueryTypesOutOfMemory, CreateAnswersNullWithoutMemory) {
    IsrQueryData* query = nullptr;
    const int runs = orvltest::fail_each_allocation([&] { IsrQueryData::Create(&query); },
                                                    [&](long n, bool failed) {
                                                        if (failed) {
                                                            EXPECT_EQ(query, nullptr) << n;
                                                        } else {
                                                            ASSERT_NE(query, nullptr);
                                                        }
                                                        if (query) {
                                                            EXPECT_TRUE(query->IsEmpty());
                                                        }
                                                        IsrQueryData::Release(&query);
                                                    });
    EXPECT_GT(runs, 0);
}

} // namespace
