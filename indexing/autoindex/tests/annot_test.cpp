// Annotation text into the annotation word list: annotation files written
// with the annotation engine, read back through the annotation text reader.
#include <string>
#include <vector>

#include "aitest.h"
#include "annotkit/annotkit.h"
#include "fakedoc.h"

namespace {

namespace ak = orvl::annotkit;

class AnnotIndex : public aitest::IndexDb {
protected:
    // An annotation file whose page holds the texts in order (and a shape
    // without text after the first).
    std::string annotations(const std::string& name, const std::vector<std::string>& notes) {
        ak::Page page;
        ak::ObjectId id = 0;
        for (size_t i = 0; i < notes.size(); ++i) {
            ak::Object o;
            o.type = ak::kText;
            o.text = notes[i];
            EXPECT_EQ(ak::kOk, page.Create(o, &id));
            if (i == 0) {
                ak::Object shape;
                shape.type = ak::kFilledRect;
                EXPECT_EQ(ak::kOk, page.Create(shape, &id));
            }
        }
        const std::string path = files_.file(name);
        EXPECT_EQ(ak::kOk, ak::SavePage(page, path.c_str()));
        return path;
    }
    std::string ant(int32_t id) { return dir_ + "/ant" + std::to_string(id) + ".dct"; }
    // (page, object, word) of each occurrence of the word in the list.
    static std::vector<std::vector<long>> places(const std::string& list, const char* word) {
        DctDbsList l(list.c_str(), 1);
        std::vector<DctFindInfo> infos;
        int32_t n = 0;
        std::vector<std::vector<long>> out;
        if (l.GetStatus() != 0 || l.Find(&n, &infos, 10, word, 0) != 0 || n != 1)
            return out;
        for (uint32_t o = 0; o < infos[0].occurrences; ++o) {
            uint16_t left, top, right, bottom;
            long page = -1;
            EXPECT_EQ(0, l.GetDispWord(infos[0].index, o, &left, &top, &right, &bottom, &page,
                                       nullptr, 0));
            EXPECT_EQ(left, right);
            EXPECT_EQ(top, bottom);
            out.push_back({page, left, top});
        }
        return out;
    }
};

TEST_F(AnnotIndex, AnnotationWordsCarryPageObjectAndWordIndex) {
    aitest::FakeDoc doc;
    doc.id = 90;
    // Two pages (the page images are not fetched for mask 4); page 1 has
    // annotations, page 0 none.
    doc.pages = {files_.file("none0.tif"), files_.file("none1.tif")};
    doc.annotations = {"", annotations("p1.art", {"Urgent reply", "call\tthe\r\nCustomer  today"})};
    aitest::FakeDocHandle h(doc);
    IsrIndexingInterface indexer(db_.get());
    ASSERT_EQ(0, indexer.DocAutoIndex(h, 4));
    EXPECT_EQ("90|1|1||C::/ant90.dct\n",
              sql("SELECT DCId,DCCreator,DCOwner,DCOcrLnk,DCAnotLnk FROM DOCRECS"));
    // Text objects count from 0 over the objects with text: the shape is
    // not one of them.
    EXPECT_EQ((std::vector<std::vector<long>>{{1, 0, 0}}), places(ant(90), "urgent"));
    EXPECT_EQ((std::vector<std::vector<long>>{{1, 0, 1}}), places(ant(90), "reply"));
    EXPECT_EQ((std::vector<std::vector<long>>{{1, 1, 0}}), places(ant(90), "call"));
    EXPECT_EQ((std::vector<std::vector<long>>{{1, 1, 1}}), places(ant(90), "the\r"));
    EXPECT_EQ((std::vector<std::vector<long>>{{1, 1, 2}}), places(ant(90), "customer"));
    EXPECT_EQ((std::vector<std::vector<long>>{{1, 1, 3}}), places(ant(90), "today"));
    // The copies handed out were deleted.
    ASSERT_EQ(1u, h.handedOut.size());
    EXPECT_FALSE(exists(h.handedOut[0]));

    // The search finds the document by an annotation word.
    EXPECT_EQ(std::vector<int32_t>{90}, found(2, "customer"));
}

TEST_F(AnnotIndex, UnreadableAnnotationFileGivesNoWords) {
    orvltest::write_file(files_.file("bad.art"), "not annotations");
    aitest::FakeDoc doc;
    doc.id = 91;
    doc.pages = {files_.file("none.tif")};
    doc.annotations = {files_.file("bad.art")};
    aitest::FakeDocHandle h(doc);
    IsrIndexingInterface indexer(db_.get());
    ASSERT_EQ(0, indexer.DocAutoIndex(h, 4));
    EXPECT_EQ("91||\n", sql("SELECT DCId,DCOcrLnk,DCAnotLnk FROM DOCRECS"));
    EXPECT_FALSE(exists(ant(91)));
}

} // namespace
