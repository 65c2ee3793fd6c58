// Ranking by attribute criteria and text matches, domains, and hit marks.
#include "srtest.h"

#include "osglue/profile.h"

namespace {

using srtest::Hits;
using srtest::SearchDb;

TEST_F(SearchDb, CriteriaCountsGiveRanks) {
    // Creators 2 and 3, keyword 7: A (id 10) has creator 2 and keyword 7, B
    // (id 11) only keyword 7.
    doc(10, 2, 1, 0, 100);
    doc(11, 4, 1, 0, 100);
    doc(12, 5, 1, 0, 100);
    ISRKwUse kw(db_.get());
    ASSERT_EQ(0, kw.AddRef(7, 10));
    ASSERT_EQ(0, kw.AddRef(7, 11));
    IsrQueryData q;
    q.AddCreator(2);
    q.AddCreator(3);
    q.AddCreator(0);
    q.AddCreator(12); // after the terminating 0: not used
    q.AddKeywords(7);
    q.AddKeywords(0);
    IsrSearchInterface s(db_.get());
    IsrDocRankedDomain r;
    ASSERT_EQ(0, s.Search(&q, &all_, r));
    EXPECT_EQ((Hits{{10, 100}, {11, 50}}), hits(r));
}

TEST_F(SearchDb, ThreeTwoTwoGivesHundredAndTwiceSixtySix) {
    doc(30, 2, 3, 1, 100);
    doc(21, 2, 3, 0, 100);
    doc(22, 2, 9, 1, 100);
    doc(23, 9, 9, 0, 100);
    IsrQueryData q;
    q.AddCreator(2);
    q.AddOwner(3);
    q.AddDocType(1);
    IsrSearchInterface s(db_.get());
    IsrDocRankedDomain r;
    ASSERT_EQ(0, s.Search(&q, &all_, r));
    EXPECT_EQ((Hits{{30, 100}, {21, 66}, {22, 66}}), hits(r));

    // Only a document kind: just those documents, each at 100.
    IsrQueryData kind;
    kind.AddDocType(1);
    IsrDocRankedDomain r2;
    ASSERT_EQ(0, s.Search(&kind, &all_, r2));
    EXPECT_EQ((Hits{{22, 100}, {30, 100}}), hits(r2));
    // Kind 0 ends the list: no criterion, no text: no hits.
    IsrQueryData zero;
    zero.AddDocType(0);
    IsrDocRankedDomain rz;
    ASSERT_EQ(0, s.Search(&zero, &all_, rz));
    EXPECT_TRUE(hits(rz).empty());

    // Time range, both ends included.
    doc(40, 1, 1, 0, 500);
    IsrQueryData t;
    t.timeFrom = 100;
    t.timeTo = 400;
    IsrDocRankedDomain r3;
    ASSERT_EQ(0, s.Search(&t, &all_, r3));
    EXPECT_EQ((Hits{{21, 100}, {22, 100}, {23, 100}, {30, 100}}), hits(r3));
}

TEST_F(SearchDb, TextOnlyRanksByWordsContainingTheSearchWord) {
    doc(1, 1, 1, 0, 1, list("img1.dct", {"invoice", "invoices", "order"}));
    doc(2, 1, 1, 0, 1, list("img2.dct", {"invoice", "total"}));
    doc(3, 1, 1, 0, 1, list("img3.dct", {"letter"}), list("ant3.dct", {"invoice"}));
    doc(4, 1, 1, 0, 1);
    IsrQueryData q;
    q.textScope = 1;
    q.SetPatterns("INVOICE");
    IsrSearchInterface s(db_.get());
    IsrDocRankedDomain r;
    ASSERT_EQ(0, s.Search(&q, &all_, r));
    EXPECT_EQ((Hits{{1, 100}, {2, 50}}), hits(r));
    // Both scopes: the annotation word counts too.
    q.textScope = 3;
    IsrDocRankedDomain r2;
    ASSERT_EQ(0, s.Search(&q, &all_, r2));
    EXPECT_EQ((Hits{{1, 100}, {2, 50}, {3, 50}}), hits(r2));
    // Text matches count only inside documents that meet the criteria.
    q.AddCreator(1);
    doc(5, 2, 1, 0, 1, list("img5.dct", {"invoice"}));
    IsrDocRankedDomain r3;
    ASSERT_EQ(0, s.Search(&q, &all_, r3));
    EXPECT_EQ((Hits{{1, 100}, {2, 66}, {3, 66}, {4, 33}}), hits(r3));
}

// A search whose stop flag is set ends before its next document with 22 and
// adds no hits; with the flag clear it runs as before.
TEST_F(SearchDb, AStoppedSearchEndsWithoutHits) {
    doc(1, 1, 1, 0, 1, list("img1.dct", {"invoice"}));
    doc(2, 1, 1, 0, 1, list("img2.dct", {"invoice", "total"}));
    IsrQueryData q;
    q.textScope = 1;
    q.SetPatterns("invoice");
    IsrSearchInterface s(db_.get());
    std::atomic<bool> stop{true};
    s.SetStopFlag(&stop);
    IsrDocRankedDomain r;
    EXPECT_EQ(IsrDefs::EXTERNAL_ABORT, s.Search(&q, &all_, r));
    EXPECT_TRUE(hits(r).empty());
    stop = false;
    IsrDocRankedDomain again;
    ASSERT_EQ(0, s.Search(&q, &all_, again));
    EXPECT_EQ((Hits{{1, 100}, {2, 100}}), hits(again));
}

TEST_F(SearchDb, KeptQueryAndDomain) {
    IsrSearchInterface s(db_.get());
    IsrDocRankedDomain r;
    EXPECT_EQ(IsrDefs::PARAMETER_ERROR, s.Search(nullptr, &all_, r)); // no query yet
    IsrQueryData q;
    q.AddOwner(5);
    EXPECT_EQ(IsrDefs::PARAMETER_ERROR, s.Search(&q, nullptr, r)); // no domain yet
    doc(1, 1, 5, 0, 1, list("a.dct", {"alpha"}));
    doc(2, 1, 5, 0, 1, list("b.dct", {"beta"}));
    doc(3, 1, 6, 0, 1, list("c.dct", {"alpha"}));
    ASSERT_EQ(0, s.Search(&q, &all_, r));
    EXPECT_EQ((Hits{{1, 100}, {2, 100}}), hits(r));
    // A second search with a null domain searches within the first result.
    IsrQueryData text;
    text.textScope = 1;
    text.SetPatterns("alpha");
    IsrDocRankedDomain r2;
    ASSERT_EQ(0, s.Search(&text, nullptr, r2));
    EXPECT_EQ((Hits{{1, 100}}), hits(r2));
    // A null query reuses the kept one.
    IsrDocRankedDomain r3;
    ASSERT_EQ(0, s.Search(nullptr, &all_, r3));
    EXPECT_EQ((Hits{{1, 100}, {3, 100}}), hits(r3));
    // A listed domain.
    IsrDocDomain only3;
    only3.Add(3);
    IsrDocRankedDomain r4;
    ASSERT_EQ(0, s.Search(nullptr, &only3, r4));
    EXPECT_EQ((Hits{{3, 100}}), hits(r4));
    // An empty result leaves an empty domain for the next search.
    IsrQueryData none;
    none.textScope = 1;
    none.SetPatterns("nothing");
    IsrDocRankedDomain r5, r6;
    ASSERT_EQ(0, s.Search(&none, &all_, r5));
    EXPECT_TRUE(hits(r5).empty());
    ASSERT_EQ(0, s.Search(&text, nullptr, r6));
    EXPECT_TRUE(hits(r6).empty());
}

TEST_F(SearchDb, DamagedWordListIsSkippedAndLogged) {
    orvltest::TempDir logdir;
    const std::string log = logdir.file("edms.log");
    ASSERT_EQ(0, WrtProfileInt("EDMS", "Edms Logging Mode", 1));
    ASSERT_EQ(0, WrtProfileString("EDMS", "Edms Logging Path", log.c_str()));
    doc(1, 1, 1, 0, 1, list("img1.dct", {"apple"}));
    const std::string bad = list("img2.dct", {"apple", "applet"});
    std::string bytes = orvltest::read_file(bad);
    bytes[0] = char(0xFF); // huge word count
    orvltest::write_file(bad, bytes);
    doc(2, 1, 1, 0, 1, bad);
    doc(3, 1, 1, 0, 1, dir_ + "/gone.dct"); // file missing
    doc(4, 1, 1, 0, 1, list("img4.dct", {"apple", "pineapple"}));
    IsrQueryData q;
    q.textScope = 1;
    q.SetPatterns("apple");
    IsrSearchInterface s(db_.get());
    IsrDocRankedDomain r;
    ASSERT_EQ(0, s.Search(&q, &all_, r));
    EXPECT_EQ((Hits{{4, 100}, {1, 50}}), hits(r));
    const std::string text = orvltest::read_file(log);
    // The word index met them when the documents were recorded.
    EXPECT_NE(std::string::npos,
              text.find("Word index: list " + bad + " of document 2 not readable"))
        << text;
    EXPECT_NE(std::string::npos, text.find("gone.dct of document 3 not readable"));
    // Marking a document whose list is damaged fails with 6.
    std::unique_ptr<const IsrViewMarking> marks;
    EXPECT_EQ(IsrDefs::INTERNAL_ERROR, s.GetMarkingData(2, &marks));
    EXPECT_FALSE(marks);
}

TEST_F(SearchDb, KeywordLinkWithoutRecordDoesNotStopTheTextStep) {
    // Document 5 carries the keyword but has no DOCRECS row; 10 has both.
    ISRKwUse kw(db_.get());
    ASSERT_EQ(0, kw.AddRef(7, 5));
    ASSERT_EQ(0, kw.AddRef(7, 10));
    doc(10, 1, 1, 0, 1, list("img10.dct", {"apple"}));
    IsrQueryData q;
    q.AddKeywords(7);
    q.textScope = 1;
    q.SetPatterns("apple");
    IsrSearchInterface s(db_.get());
    IsrDocRankedDomain r;
    ASSERT_EQ(0, s.Search(&q, &all_, r));
    EXPECT_EQ((Hits{{10, 100}, {5, 50}}), hits(r));
}

TEST_F(SearchDb, MarksOfOcrAndAnnotationWords) {
    IsrSearchInterface s(db_.get());
    std::unique_ptr<const IsrViewMarking> marks;
    EXPECT_EQ(IsrDefs::CALL_ERROR, s.GetMarkingData(1, &marks)); // before any search

    DctWordInsert ocr;
    ocr.Push("Cat", 2, 100, 200, 160, 230, 0);
    ocr.Push("dog", 2, 300, 200, 360, 230, 0);
    ocr.Push("cat", 3, 10, 20, 70, 50, 0);
    ASSERT_EQ(0, ocr.Store((dir_ + "/img1.dct").c_str()));
    DctWordInsert ant;
    ant.PushAnnot("cats", 1, 4, 2);
    ASSERT_EQ(0, ant.Store((dir_ + "/ant1.dct").c_str()));
    doc(1, 1, 1, 0, 1, dir_ + "/img1.dct", dir_ + "/ant1.dct");
    doc(2, 1, 1, 0, 1, "", dir_ + "/ant1.dct");

    IsrQueryData q;
    q.textScope = 3;
    q.matchMode = IsrDefs::MATCH_BEGINNING;
    q.SetPatterns("cat");
    IsrDocRankedDomain r;
    ASSERT_EQ(0, s.Search(&q, &all_, r));
    EXPECT_EQ((Hits{{1, 100}, {2, 50}}), hits(r));
    ASSERT_EQ(0, s.GetMarkingData(1, &marks));
    ASSERT_TRUE(marks);
    ASSERT_EQ(3, marks->Size());
    // OCR first, in the list's position order; then the annotation word.
    EXPECT_EQ((IsrViewMarker(2, 100, 200, 160, 230, 0)), *marks->Get(0));
    EXPECT_EQ((IsrViewMarker(3, 10, 20, 70, 50, 0)), *marks->Get(1));
    EXPECT_EQ((IsrViewMarker(1, 4, 2, 0, 0, 0)), *marks->Get(2));
    IsrSearchInterface::Release(&marks);
    EXPECT_FALSE(marks);

    // No OCR link: only the annotation marks.
    ASSERT_EQ(0, s.GetMarkingData(2, &marks));
    ASSERT_EQ(1, marks->Size());
    EXPECT_EQ((IsrViewMarker(1, 4, 2, 0, 0, 0)), *marks->Get(0));
    // Exact mode under another query: "cat" is not "cats".
    IsrQueryData exact = q;
    exact.matchMode = IsrDefs::MATCH_EXACT;
    ASSERT_EQ(0, s.GetMarkingData(2, &exact, &marks));
    EXPECT_EQ(0, marks->Size());
    // A document without a record: 0 and an empty marking.
    ASSERT_EQ(0, s.GetMarkingData(99, &marks));
    ASSERT_TRUE(marks);
    EXPECT_EQ(0, marks->Size());
}

TEST_F(SearchDb, AtMost200MatchedWordsAreMarked) {
    std::vector<std::string> words;
    for (int i = 0; i < 250; ++i)
        words.push_back("w" + std::to_string(1000 + i));
    DctWordInsert ins;
    for (const auto& w : words) {
        ins.Push(w.c_str(), 0, 1, 1, 2, 2, 0);
        ins.Push(w.c_str(), 0, 3, 3, 4, 4, 0);
    }
    ASSERT_EQ(0, ins.Store((dir_ + "/img1.dct").c_str()));
    doc(1, 1, 1, 0, 1, dir_ + "/img1.dct");
    IsrQueryData q;
    q.textScope = 1;
    q.matchMode = IsrDefs::MATCH_BEGINNING;
    q.SetPatterns("w");
    IsrSearchInterface s(db_.get());
    IsrDocRankedDomain r;
    ASSERT_EQ(0, s.Search(&q, &all_, r));
    std::unique_ptr<const IsrViewMarking> marks;
    ASSERT_EQ(0, s.GetMarkingData(1, &marks));
    EXPECT_EQ(400, marks->Size()); // 200 words, 2 occurrences each
    EXPECT_STREQ("OK Status", IsrSearchInterface::GetStatusString(IsrDefs::OK_STATUS));
}

} // namespace
