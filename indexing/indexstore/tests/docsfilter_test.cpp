// Criteria lists and their merge into ranked counts.
#include <gtest/gtest.h>

#include "istest.h"

namespace {

using istest::IndexDb;

// Filter results are reduced to pairs of document id and count for easy comparison. Each accepted
// criterion gives a list of document ids, and running the filter merges the lists: a document's
// count is the number of lists it stands in, and the result is in ascending id order. The tests
// cover the merge, refused criteria, empty lists, a filter without criteria and an empty table.
std::vector<std::pair<int32_t, int32_t>> pairs(const std::vector<RankedDocument>& r) {
    std::vector<std::pair<int32_t, int32_t>> out;
    for (const auto& d : r)
        out.emplace_back(d.id, d.count);
    return out;
}

TEST_F(IndexDb, ThreeListsMerge) {
    IsrManipolateDoc doc(db_.get(), 0);
    // creator 2: {5, 9}; owner 3: {9, 12}; keyword 4: {9}
    ASSERT_EQ(0, doc.AddDocRec(5, 10, 2, 1, 0, "", ""));
    ASSERT_EQ(0, doc.AddDocRec(9, 20, 2, 3, 1, "", ""));
    ASSERT_EQ(0, doc.AddDocRec(12, 30, 1, 3, 1, "", ""));
    ISRKwUse kw(db_.get());
    ASSERT_EQ(0, kw.AddRef(4, 9));
    IsrDocsFilter f(db_.get());
    EXPECT_EQ(IsrDefs::OK_STATUS, f.AddFilter(IsrDocsFilter::CREATOR, 2L));
    EXPECT_EQ(IsrDefs::OK_STATUS, f.AddFilter(IsrDocsFilter::OWNER, 3L));
    EXPECT_EQ(IsrDefs::OK_STATUS, f.AddFilter(IsrDocsFilter::KEYWORD, 4L));
    std::vector<RankedDocument> r;
    ASSERT_EQ(IsrDefs::OK_STATUS, f.ExecReq(&r));
    // Document 9 stands in all three lists and counts 3; 5 and 12 stand in one each.
    EXPECT_EQ((std::vector<std::pair<int32_t, int32_t>>{{5, 1}, {9, 3}, {12, 1}}), pairs(r));
    IsrDocsFilter::Release(&r);
    EXPECT_TRUE(r.empty());

    IsrDocsFilter g(db_.get());
    // The argument's C++ type matters: the document type takes an int, the id criteria take a
    // long. Dropping or adding an L suffix turns a valid criterion into an error.
    EXPECT_EQ(IsrDefs::PARAMETER_ERROR, g.AddFilter(IsrDocsFilter::DOC_TYPE, 1L));
    EXPECT_EQ(IsrDefs::PARAMETER_ERROR, g.AddFilter(IsrDocsFilter::KEYWORD, 0L));
    EXPECT_EQ(IsrDefs::PARAMETER_ERROR, g.AddFilter(IsrDocsFilter::CREATOR, 1));
    EXPECT_EQ(IsrDefs::PARAMETER_ERROR, g.AddFilter(IsrDocsFilter::DOC_TYPE, 1L, 2L));
    EXPECT_EQ(IsrDefs::INFO_NOT_AVAILABLE, g.AddFilter(IsrDocsFilter::CREATOR, 77L));
    EXPECT_EQ(IsrDefs::OK_STATUS, g.AddFilter(IsrDocsFilter::KEYWORD, 77L)); // empty list
    EXPECT_EQ(IsrDefs::OK_STATUS, g.AddFilter(IsrDocsFilter::DOC_TYPE, 1));
    EXPECT_EQ(IsrDefs::OK_STATUS, g.AddFilter(IsrDocsFilter::CREATION_TIME, 10L, 20L));
    ASSERT_EQ(IsrDefs::OK_STATUS, g.ExecReq(&r));
    // Type 1 gives {9, 12} and times 10 to 20, both ends included, give {5, 9}. The refused
    // criteria add nothing.
    EXPECT_EQ((std::vector<std::pair<int32_t, int32_t>>{{5, 1}, {9, 2}, {12, 1}}), pairs(r));

    // No criterion: every document once.
    IsrDocsFilter all(db_.get());
    ASSERT_EQ(IsrDefs::OK_STATUS, all.ExecReq(&r));
    EXPECT_EQ((std::vector<std::pair<int32_t, int32_t>>{{5, 1}, {9, 1}, {12, 1}}), pairs(r));
}

TEST_F(IndexDb, EmptyDocrecsGivesTwoAndIdsCompareUnsigned) {
    IsrDocsFilter f(db_.get());
    std::vector<RankedDocument> r{{1, 1}};
    EXPECT_EQ(IsrDefs::INFO_NOT_AVAILABLE, f.ExecReq(&r));
    EXPECT_TRUE(r.empty());
    IsrManipolateDoc doc(db_.get(), 0);
    // As a signed number this id is negative and would sort before 5; compared unsigned it comes
    // last.
    ASSERT_EQ(0, doc.AddDocRec(int32_t(0x80000001u), 1, 1, 1, 0, "", ""));
    ASSERT_EQ(0, doc.AddDocRec(5, 1, 1, 1, 0, "", ""));
    IsrDocsFilter g(db_.get());
    ASSERT_EQ(IsrDefs::OK_STATUS, g.ExecReq(&r));
    ASSERT_EQ(2u, r.size());
    EXPECT_EQ(5, r[0].id);
    EXPECT_EQ(int32_t(0x80000001u), r[1].id);
}

} // namespace
