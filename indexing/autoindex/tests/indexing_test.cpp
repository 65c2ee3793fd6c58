// Auto-indexing of documents through a document handle over rendered pages:
// the DOCRECS row (read with the sqlite3 tool), the OCR word list written
// from Tesseract's words, the clean-up of the handed-out files, and the
// edge cases of masks, re-indexing and erasing.
#include <dirent.h>
#include <sys/stat.h>

#include <atomic>
#include <string>
#include <vector>

#include "aitest.h"
#include "dochandles/isrhandlecommon.h"
#include "fakedoc.h"

namespace {

using aitest::FakeDoc;
using aitest::FakeDocHandle;

class AutoIndex : public aitest::IndexDb {
protected:
    static void SetUpTestSuite() {
        pages_ = new orvltest::TempDir;
        aitest::render_page(page(0), "1", {"Quarterly Invoice", "Harbour 4711"});
        aitest::render_page(page(1), "1", {"Granite Warehouse"});
        aitest::render_page(page(2), "L", {"Delivery Schedule"}); // grey: converted first
        aitest::render_page(page(3), "1", {});                    // blank
        orvltest::write_file(page(4), "this is not an image");
    }
    static void TearDownTestSuite() {
        delete pages_;
        pages_ = nullptr;
    }
    static std::string page(int n) { return pages_->file("p" + std::to_string(n) + ".tif"); }

    FakeDoc doc(int32_t id, std::vector<int> pages) {
        FakeDoc d;
        d.id = id;
        for (int p : pages)
            d.pages.push_back(page(p));
        return d;
    }
    std::string row(int32_t id) {
        return sql("SELECT DCId,DCCrtTime,DCCreator,DCOwner,DCType,DCOcrLnk,DCAnotLnk FROM "
                   "DOCRECS WHERE DCId=" +
                   std::to_string(id));
    }
    std::string img(int32_t id) { return dir_ + "/img" + std::to_string(id) + ".dct"; }
    std::string ant(int32_t id) { return dir_ + "/ant" + std::to_string(id) + ".dct"; }
    static std::vector<std::string> tmp_files() {
        char tmp[300];
        EXPECT_EQ(0, IsrHandleCommon::GetExistingTmpPath(tmp, sizeof tmp));
        std::vector<std::string> out;
        if (DIR* d = opendir(tmp)) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.')
                    out.push_back(e->d_name);
            closedir(d);
        }
        return out;
    }

    static orvltest::TempDir* pages_;
};
orvltest::TempDir* AutoIndex::pages_ = nullptr;

TEST_F(AutoIndex, NewDocumentGetsItsRowAndOcrWordList) {
    int32_t alice = 0;
    IsrDBNameList creators(IsrDefs::TABLE_CREATORS, db_.get());
    ASSERT_EQ(0, creators.Add("alice", &alice, -1));
    IsrIndexingInterface indexer(db_.get());
    FakeDocHandle h(doc(77, {0, 1, 2}));
    ASSERT_EQ(0, indexer.DocAutoIndex(h, 2)); // a new document gets its attributes too

    // The owner "bob" is not in OWNER: the "Unknown" row (id 1) stands in.
    EXPECT_EQ("77|1000|" + std::to_string(alice) + "|1|2|C::/img77.dct|\n", row(77));
    EXPECT_EQ(std::vector<long>{0}, pages_of(img(77), "invoice"));
    EXPECT_EQ(std::vector<long>{0}, pages_of(img(77), "4711"));
    EXPECT_EQ(std::vector<long>{1}, pages_of(img(77), "warehouse"));
    EXPECT_EQ(std::vector<long>{2}, pages_of(img(77), "schedule"));
    // The file as the independent reader sees it.
    EXPECT_EQ(std::vector<long>{1}, judged_pages(img(77), "granite"));
    EXPECT_EQ(std::vector<long>{0}, judged_pages(img(77), "quarterly"));
    EXPECT_FALSE(exists(ant(77)));
    // Every page copy handed out and every converted page is gone.
    EXPECT_EQ(3u, h.handedOut.size());
    EXPECT_TRUE(tmp_files().empty()) << tmp_files()[0];

    const std::string text = log();
    EXPECT_NE(std::string::npos, text.find("[AUTO indexing of NEW document (77)]"));
    EXPECT_NE(std::string::npos, text.find("[AUTO indexing (77) : Setting attributes]"));
    EXPECT_NE(std::string::npos, text.find("[AUTO indexing (77) : Doing OCR]"));
    EXPECT_NE(std::string::npos,
              text.find("[AUTOindex 77 Page 2: OCR Format check Converted to OCRable format]"));
    EXPECT_NE(std::string::npos, text.find("[AUTO indexing (77) : OCR Done]"));
    EXPECT_NE(std::string::npos, text.find("[AUTO indexing (77) : Doc rec change in DB]"));
    EXPECT_NE(std::string::npos, text.find("M=[isrnind.cpp]"));

    // The search finds the document by its words.
    EXPECT_EQ(std::vector<int32_t>{77}, found(1, "warehouse"));
}

TEST_F(AutoIndex, NothingIsWrittenWithoutPagesOrMask) {
    IsrIndexingInterface indexer(db_.get());
    struct Case {
        FakeDoc doc;
        int32_t mask;
    } cases[] = {
        {doc(5, {0}), 0},
        {doc(5, {}), 7},
        {[&] {
             FakeDoc d = doc(5, {0});
             d.pageCountFails = true;
             return d;
         }(),
         7},
    };
    for (auto& c : cases) {
        FakeDocHandle h(c.doc);
        EXPECT_EQ(4, indexer.DocAutoIndex(h, c.mask));
        EXPECT_TRUE(h.handedOut.empty());
    }
    EXPECT_EQ("", sql("SELECT * FROM DOCRECS"));
    EXPECT_FALSE(exists(img(5)));
}

TEST_F(AutoIndex, AttributesReindexKeepsCreatorOwnerAndLinks) {
    IsrManipolateDoc d(db_.get(), 9);
    ASSERT_EQ(0, d.AddDocRec(9, 500, 7, 8, 1, (dir_ + "/img9.dct").c_str(), "/else/ant9.dct"));
    IsrIndexingInterface indexer(db_.get());
    FakeDoc fd = doc(9, {0});
    fd.created = 900;
    fd.type = IsrDocDefs::DOC_TYPE_3;
    FakeDocHandle h(fd);
    ASSERT_EQ(0, indexer.DocAutoIndex(h, 1));
    EXPECT_EQ("9|900|7|8|3|C::/img9.dct|/else/ant9.dct\n", row(9));
    EXPECT_TRUE(h.handedOut.empty()); // no page was fetched
    EXPECT_NE(std::string::npos, log().find("[AUTO indexing of EXISTING document (9)]"));

    // No known bit: nothing is written.
    ASSERT_EQ(0, indexer.DocAutoIndex(h, 8));
    EXPECT_EQ("9|900|7|8|3|C::/img9.dct|/else/ant9.dct\n", row(9));
}

TEST_F(AutoIndex, AnnotationPassReplacesOnlyTheAnnotationList) {
    // Word lists of an earlier indexing.
    DctWordInsert oldOcr, oldAnt;
    ASSERT_EQ(0, oldOcr.Push("kept", 0, 1, 1, 5, 5, 0));
    ASSERT_EQ(0, oldOcr.Store(img(12).c_str()));
    ASSERT_EQ(0, oldAnt.Push("stale", 0, 0, 0, 0, 0, 0));
    ASSERT_EQ(0, oldAnt.Store(ant(12).c_str()));
    IsrManipolateDoc d(db_.get(), 12);
    ASSERT_EQ(0, d.AddDocRec(12, 500, 7, 8, 1, img(12).c_str(), ant(12).c_str()));

    IsrIndexingInterface indexer(db_.get());
    FakeDocHandle h(doc(12, {0, 1})); // pages without annotations
    ASSERT_EQ(0, indexer.DocAutoIndex(h, 4));
    // The OCR list and its link stay; the old annotation list is replaced by
    // none (no annotation words).
    EXPECT_EQ("12|500|7|8|1|C::/img12.dct|\n", row(12));
    EXPECT_EQ(std::vector<long>{0}, pages_of(img(12), "kept"));
    EXPECT_FALSE(exists(ant(12)));
    EXPECT_TRUE(h.handedOut.empty()); // page images are not fetched for mask 4
}

TEST_F(AutoIndex, PagesWithoutWordsGiveAnEmptyLinkAndNoFile) {
    // Re-indexing removes the old list even when no new words come.
    DctWordInsert old;
    ASSERT_EQ(0, old.Push("gone", 0, 1, 1, 5, 5, 0));
    ASSERT_EQ(0, old.Store(img(30).c_str()));
    IsrManipolateDoc d(db_.get(), 30);
    ASSERT_EQ(0, d.AddDocRec(30, 500, 7, 8, 1, img(30).c_str(), ""));
    IsrIndexingInterface indexer(db_.get());
    FakeDocHandle h(doc(30, {3, 3}));
    ASSERT_EQ(0, indexer.DocAutoIndex(h, 2));
    EXPECT_EQ("30|500|7|8|1||\n", row(30));
    EXPECT_FALSE(exists(img(30)));
    EXPECT_TRUE(tmp_files().empty());
}

TEST_F(AutoIndex, UnreadablePageIsSkippedAndLoggedOthersIndexed) {
    IsrIndexingInterface indexer(db_.get());
    FakeDocHandle h(doc(41, {0, 4, 1}));
    ASSERT_EQ(0, indexer.DocAutoIndex(h, 7));
    EXPECT_EQ(std::vector<long>{0}, pages_of(img(41), "invoice"));
    EXPECT_EQ(std::vector<long>{2}, pages_of(img(41), "granite"));
    const std::string text = log();
    const size_t at = text.find("[AUTOindex 41 Page 1: OCR Format check OK]");
    ASSERT_NE(std::string::npos, at) << text;
    // Logged under the failing status, not as success.
    const size_t lineStart = text.rfind('\n', at) + 1;
    EXPECT_EQ(std::string::npos, text.substr(lineStart, at - lineStart).find("E=0:"));
    EXPECT_TRUE(tmp_files().empty());
}

TEST_F(AutoIndex, FailedRecordChangeRemovesTheNewWordList) {
    // A connection without a database: the record can not be written.
    CDatabase closed;
    IsrIndexingInterface indexer(&closed);
    FakeDocHandle h(doc(50, {1}));
    EXPECT_EQ(6, indexer.DocAutoIndex(h, 2));
    EXPECT_FALSE(exists(img(50)));
    EXPECT_NE(std::string::npos, log().find("[AUTO indexing (50) : Erase of " + img(50) + " "));
    EXPECT_EQ("", sql("SELECT * FROM DOCRECS"));
    EXPECT_TRUE(tmp_files().empty());
}

TEST_F(AutoIndex, StopFlagEndsBeforeTheNextPage) {
    std::atomic<bool> stop{true};
    IsrIndexingInterface indexer(db_.get());
    indexer.SetStopFlag(&stop);
    FakeDocHandle h(doc(60, {0, 1}));
    EXPECT_EQ(22, indexer.DocAutoIndex(h, 3));
    EXPECT_TRUE(h.handedOut.empty());
    EXPECT_FALSE(exists(img(60)));
    EXPECT_EQ("60|1000|1|1|2||\n", row(60)); // the attributes came first ("alice" unknown)
}

TEST_F(AutoIndex, EraseRemovesFilesThenTheRow) {
    IsrIndexingInterface indexer(db_.get());
    EXPECT_EQ(5, indexer.EraseDocIndexing(70, 0)); // no row

    DctWordInsert w;
    ASSERT_EQ(0, w.Push("word", 0, 1, 1, 5, 5, 0));
    ASSERT_EQ(0, w.Store(img(70).c_str()));
    IsrManipolateDoc d(db_.get(), 70);
    // The annotation list is gone already: that counts as deleted.
    ASSERT_EQ(0, d.AddDocRec(70, 1, 1, 1, 0, img(70).c_str(), ant(70).c_str()));
    EXPECT_EQ(0, indexer.EraseDocIndexing(70, 0));
    EXPECT_FALSE(exists(img(70)));
    EXPECT_EQ(0, indexer.Exists(70));
}

TEST_F(AutoIndex, UndeletableWordListKeepsTheRowUnlessForced) {
    // A directory where the word list should be: unlink fails even as root.
    ASSERT_EQ(0, mkdir(img(71).c_str(), 0700));
    ASSERT_EQ(0, mkdir((img(71) + "/inner").c_str(), 0700));
    IsrManipolateDoc d(db_.get(), 71);
    ASSERT_EQ(0, d.AddDocRec(71, 1, 1, 1, 0, img(71).c_str(), ""));
    IsrIndexingInterface indexer(db_.get());
    EXPECT_EQ(6, indexer.EraseDocIndexing(71, 0));
    EXPECT_EQ(1, indexer.Exists(71));
    EXPECT_EQ(0, indexer.EraseDocIndexing(71, 1));
    EXPECT_EQ(0, indexer.Exists(71));
    EXPECT_EQ("", sql("SELECT * FROM DOCRECS WHERE DCId=71"));
}

TEST_F(AutoIndex, DeletionReports) {
    orvltest::write_file(files_.file("f"), "x");
    EXPECT_EQ(0, IsrIndexingInterface::DeleteIndexFile(files_.file("f").c_str()));
    EXPECT_EQ(4, IsrIndexingInterface::DeleteIndexFile(files_.file("f").c_str()));
    EXPECT_EQ(4, IsrIndexingInterface::DeleteIndexFile(files_.file("no/such").c_str()));
    ASSERT_EQ(0, mkdir(files_.file("d").c_str(), 0700));
    EXPECT_EQ(6, IsrIndexingInterface::DeleteIndexFile(files_.file("d").c_str()));
}

TEST_F(AutoIndex, OwnerAndCreatorUsers) {
    IsrManipolateDoc d(db_.get(), 0);
    ASSERT_EQ(0, d.AddDocRec(1, 1, 5, 6, 0, "", ""));
    ASSERT_EQ(0, d.AddDocRec(2, 1, 5, 5, 0, "", ""));
    IsrIndexingInterface indexer(db_.get());
    EXPECT_EQ(2, indexer.GetOwnerOrCreatorNumofUsers(1, 5));
    EXPECT_EQ(1, indexer.GetOwnerOrCreatorNumofUsers(0, 5));
    EXPECT_EQ(1, indexer.GetOwnerOrCreatorNumofUsers(0, 6));
    EXPECT_EQ(0, indexer.GetOwnerOrCreatorNumofUsers(1, 6));
    CDatabase closed;
    IsrIndexingInterface none(&closed);
    EXPECT_EQ(-1, none.GetOwnerOrCreatorNumofUsers(1, 5));
    EXPECT_STREQ(IsrErr::GetErrString(IsrDefs::CALL_ERROR),
                 IsrIndexingInterface::GetStatusString(IsrDefs::CALL_ERROR));
}

} // namespace
