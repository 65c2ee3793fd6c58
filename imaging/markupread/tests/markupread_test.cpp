// Reading annotation texts from annotation files and from compound document
// pages made by the compound document library.
#include "markupread/annot_text_layer.h"
#include "markupread/markupread.h"

#include "folio/folio.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace ak = orvl::annotkit;
using orvl::markupread::AnnotPathKind;
using orvl::markupread::ClassifyAnnotPath;

namespace {

// A page with a text, a shape, an empty boxed text and a longer text, in
// that order.
ak::Page sample_page() {
    // The shape makes object numbers and text numbers differ: the page holds four objects but only
    // three texts. Failures are reported with EXPECT because ASSERT cannot be used in a function
    // that returns a value.
    ak::Page page;
    ak::ObjectId id = 0;
    ak::Object o;
    o.type = ak::kText;
    o.text = "first note";
    EXPECT_EQ(page.Create(o, &id), ak::kOk);
    ak::Object shape;
    shape.type = ak::kFilledRect;
    EXPECT_EQ(page.Create(shape, &id), ak::kOk);
    // A boxed text left empty still counts as a text and must come back as "", not be skipped like
    // the shape.
    ak::Object box;
    box.type = ak::kBoxedText;
    EXPECT_EQ(page.Create(box, &id), ak::kOk);
    // The object is reused, so its type is still kText. This text is 23 bytes long, the maximum
    // that the tests expect.
    o.text = "the second, longer note";
    EXPECT_EQ(page.Create(o, &id), ak::kOk);
    return page;
}

// Reads through the public calls alone, asking for the count on each turn. A null text becomes
// "<null>", since a std::string cannot be built from a null pointer; the comparison with the
// expected list then fails visibly.
std::vector<std::string> texts(AnnotTextAccess& access) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < access.GetTextObjectsCount(); ++i) {
        const char* t = nullptr;
        EXPECT_EQ(access.GetText(i, &t), IsrDefs::OK_STATUS);
        out.push_back(t ? t : "<null>");
    }
    return out;
}

// What sample_page must read back as: the shape is left out, the empty boxed text is kept, and the
// order is that of creation.
const std::vector<std::string> kSampleTexts = {"first note", "", "the second, longer note"};

// Plausible fax page values for inserting a page; no test here checks them.
FolioPageInfo page_info() {
    FolioPageInfo info;
    info.width = 1728;
    info.height = 2200;
    info.xResolution = 204;
    info.yResolution = 196;
    info.unitIsInch = 1;
    info.imageType = IsrDefs::IMAGE_FAX;
    return info;
}

// GoogleTest makes a new fixture object for each test, so no test sees the instance or folder
// object of another.
class MarkupReadTest : public ::testing::Test {
protected:
    // A two-page compound document; page 0's annotation item links an
    // annotation file, page 1 has none.
    std::string make_document() {
        // The page files hold plain words, not images, as only annotations are read here. The
        // annotation file is saved before the page that names it is inserted. The document is
        // closed before its path is returned, so each test opens it in its own way.
        std::string qcd = dir.file("doc.qcd");
        orvltest::write_file(dir.file("p0.tif"), "page zero");
        orvltest::write_file(dir.file("p1.tif"), "page one");
        EXPECT_EQ(ak::SavePage(sample_page(), dir.file("p0.art").c_str()), ak::kOk);
        FolioEdit doc;
        EXPECT_EQ(doc.Open(qcd.c_str(), FolioDefs::ACCESS_CREATE, 0), IsrDefs::OK_STATUS);
        EXPECT_EQ(doc.InsertPageFile(page_info(), dir.file("p0.tif").c_str(), 1,
                                     dir.file("p0.art").c_str(), nullptr),
                  IsrDefs::OK_STATUS);
        EXPECT_EQ(doc.InsertPageFile(page_info(), dir.file("p1.tif").c_str(), 1, nullptr, nullptr),
                  IsrDefs::OK_STATUS);
        EXPECT_EQ(doc.Close(), IsrDefs::OK_STATUS);
        return qcd;
    }

    orvltest::ScopedInstance instance;
    orvltest::TempDir dir;
};

} // namespace

// Each row is one rule of the classification. In "x.art.bak" the text after the first dot is
// "art.bak" and in "x.y.qcd" it is "y.qcd", so neither matches. Dots in folder names must not
// count, with either kind of separator.
TEST(MarkupReadPathTest, OnlyArtAndQcdEndingTheFileNameAfterItsFirstDot) {
    const struct {
        const char* path;
        AnnotPathKind kind;
    } cases[] = {
        {"/d/page.art", AnnotPathKind::AnnotationFile},
        {"/d/PAGE.ART", AnnotPathKind::AnnotationFile},
        {"/d/doc.Qcd", AnnotPathKind::CompoundDocument},
        {"/d/x.artx", AnnotPathKind::Unknown},
        {"/d/x.art.bak", AnnotPathKind::Unknown},
        {"/home/u/.local/d.v2/page.art", AnnotPathKind::AnnotationFile}, // dotted folders
        {"C:\\d.v2\\doc.qcd", AnnotPathKind::CompoundDocument},
        {"/d/x.y.qcd", AnnotPathKind::Unknown},
        {"/d/page", AnnotPathKind::Unknown},
        {"/d/page.", AnnotPathKind::Unknown},
        {"", AnnotPathKind::Unknown},
        {nullptr, AnnotPathKind::Unknown},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ClassifyAnnotPath(c.path), c.kind) << (c.path ? c.path : "null");
}

// The upper-case file name also takes the case-blind match through a real load.
TEST_F(MarkupReadTest, TextsOfAnAnnotationFileInEnumerationOrder) {
    std::string path = dir.file("PAGE.ART");
    ASSERT_EQ(ak::SavePage(sample_page(), path.c_str()), ak::kOk);
    AnnotTextAccess access(path.c_str(), 0);
    EXPECT_EQ(access.GetStatus(), IsrDefs::OK_STATUS);
    // The maximum is asked for first on purpose: either getter must make the count by itself.
    EXPECT_EQ(access.GetMaxTextSize(), 23);
    EXPECT_EQ(access.GetTextObjectsCount(), 3);
    EXPECT_EQ(texts(access), kSampleTexts);
    // Starts non-null so that the checks below prove a refused index clears the caller's pointer.
    // With three texts, 3 is the first index past the end.
    const char* t = "unchanged";
    EXPECT_EQ(access.GetText(3, &t), IsrDefs::PARAMETER_ERROR);
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(access.GetText(-1, &t), IsrDefs::PARAMETER_ERROR);
    EXPECT_EQ(t, nullptr);
}

TEST_F(MarkupReadTest, UnloadablePagesHaveNoTextsAndStatusZero) {
    std::string good = dir.file("page.art");
    ASSERT_EQ(ak::SavePage(sample_page(), good.c_str()), ak::kOk);
    // Has the content of the good file, so only its ending can make the load fail.
    std::string artx = dir.file("x.artx");
    std::string damaged = dir.file("damaged.art");
    orvltest::write_file(artx, orvltest::read_file(good));
    // The first 40 bytes of a good file: recognised by name, then refused while being read.
    orvltest::write_file(damaged, orvltest::read_file(good).substr(0, 40));
    for (const std::string& path :
         {artx, damaged, dir.file("missing.art"), dir.file("missing.qcd"), std::string("")}) {
        // The reader hides the reason for a failed load; the count of 0 then makes even index 0 a
        // parameter error.
        AnnotTextAccess access(path.c_str(), 0);
        EXPECT_EQ(access.GetStatus(), IsrDefs::OK_STATUS) << path;
        EXPECT_EQ(access.GetTextObjectsCount(), 0) << path;
        EXPECT_EQ(access.GetMaxTextSize(), 0) << path;
        const char* t = nullptr;
        EXPECT_EQ(access.GetText(0, &t), IsrDefs::PARAMETER_ERROR) << path;
    }
    // The layer tells why.
    AnnotTextLayer layer;
    EXPECT_EQ(layer.Load(artx.c_str(), 0), IsrDefs::PARAMETER_ERROR);
    EXPECT_EQ(layer.Load(damaged.c_str(), 0), IsrDefs::DATA_READ_ERROR);
    // Must be checked before the next Load, which may replace the engine status.
    EXPECT_EQ(layer.LastStatus(), ak::kBadFormat);
    EXPECT_EQ(layer.Load(dir.file("missing.qcd").c_str(), 0), IsrDefs::FILE_OPEN_ERROR);
    // This file does not exist either, yet the answer differs from the line before: a negative
    // page is refused before the document is opened.
    EXPECT_EQ(layer.Load(dir.file("any.qcd").c_str(), -1), IsrDefs::PARAMETER_ERROR);
    // Each Load starts from an empty page, so nothing of earlier attempts remains.
    EXPECT_EQ(layer.Page().Count(), 0u);
}

TEST_F(MarkupReadTest, CompoundDocumentPagesByPathAndByOpenDocument) {
    std::string qcd = make_document();
    {
        AnnotTextAccess access(qcd.c_str(), 0);
        EXPECT_EQ(access.GetStatus(), IsrDefs::OK_STATUS);
        EXPECT_EQ(texts(access), kSampleTexts);
    }
    {
        // A page without annotations loads empty with status 0.
        AnnotTextAccess access(qcd.c_str(), 1);
        EXPECT_EQ(access.GetStatus(), IsrDefs::OK_STATUS);
        EXPECT_EQ(access.GetTextObjectsCount(), 0);
        AnnotTextLayer layer;
        EXPECT_EQ(layer.Load(qcd.c_str(), 1), IsrDefs::OK_STATUS);
        // The document has pages 0 and 1, so 2 is the first page out of range.
        EXPECT_EQ(layer.Load(qcd.c_str(), 2), IsrDefs::PARAMETER_ERROR);
    }

    FolioAccess doc;
    ASSERT_EQ(doc.Open(qcd.c_str(), FolioDefs::ACCESS_READ, 0), IsrDefs::OK_STATUS);
    {
        AnnotTextAccess access(doc, 0);
        EXPECT_EQ(access.GetTextObjectsCount(), 3);
        const char* t = nullptr;
        // Text 2 is the fourth object, because the shape is not counted.
        ASSERT_EQ(access.GetText(2, &t), IsrDefs::OK_STATUS);
        EXPECT_STREQ(t, "the second, longer note");
    }
    AnnotTextLayer layer;
    EXPECT_EQ(layer.Load(doc, 0), IsrDefs::OK_STATUS);
    // The layer counts objects, shape included, where the reader counts texts.
    EXPECT_EQ(layer.Page().Count(), 4u);
    EXPECT_EQ(layer.Load(doc, 1), IsrDefs::OK_STATUS);
    EXPECT_EQ(layer.Load(doc, 7), IsrDefs::PARAMETER_ERROR);
    EXPECT_EQ(layer.Load(doc, -1), IsrDefs::PARAMETER_ERROR);
    // The document stays open and usable for its owner.
    EXPECT_EQ(doc.IsOpenedAndOk(), 1);
    ASSERT_EQ(doc.Close(), IsrDefs::OK_STATUS);
    // The same page loaded a moment ago; only the closed document makes the difference.
    EXPECT_EQ(layer.Load(doc, 0), IsrDefs::CALL_ERROR);
    AnnotTextAccess closed(doc, 0);
    EXPECT_EQ(closed.GetStatus(), IsrDefs::OK_STATUS);
    EXPECT_EQ(closed.GetTextObjectsCount(), 0);

    // A damaged annotation item reads as no texts; the layer says 13.
    orvltest::write_file(dir.file("doc_P0.art"), "damaged");
    // The item file was overwritten while the document was closed, and the same access object is
    // opened again to read it.
    ASSERT_EQ(doc.Open(qcd.c_str(), FolioDefs::ACCESS_READ, 0), IsrDefs::OK_STATUS);
    EXPECT_EQ(layer.Load(doc, 0), IsrDefs::DATA_READ_ERROR);
    AnnotTextAccess damaged(doc, 0);
    EXPECT_EQ(damaged.GetTextObjectsCount(), 0);
    ASSERT_EQ(doc.Close(), IsrDefs::OK_STATUS);
}

// The indexing server reads annotation texts on several worker threads at
// once: the readers share nothing.
TEST_F(MarkupReadTest, ReadersOnManyThreadsAtOnce) {
    std::string qcd = make_document();
    std::string art = dir.file("page.art");
    ASSERT_EQ(ak::SavePage(sample_page(), art.c_str()), ak::kOk);
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    // Even threads read the annotation file and odd ones the document, four each. The index is
    // captured by value because the loop changes it while threads run.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            for (int round = 0; round < 20; ++round) {
                AnnotTextAccess access((i % 2 ? qcd : art).c_str(), 0);
                // A thread with one wrong result leaves early and is missing from the tally.
                if (texts(access) != kSampleTexts || access.GetMaxTextSize() != 23)
                    return;
            }
            ++good;
        });
    // All threads must be joined before the locals they use by reference go away.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(good.load(), 8);
}
