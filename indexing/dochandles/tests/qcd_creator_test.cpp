// IsrQCDCreator: a compound document made page by page from a read handle,
// watched by a reader while it grows and judged by olefile when done.
#include <gtest/gtest.h>

#include <filesystem>

#include "folio/folio_access.h"
#include "qcd_doubles.h"
#include "testsupport.h"

using namespace qcdtest;
namespace fs = std::filesystem;

namespace {

class CreatorTest : public ::testing::Test {
protected:
    orvltest::ScopedInstance instance;
    orvltest::TempDir dir;
    std::string out = dir.file("out");
    std::string path = out + "/made.qcd";

    void SetUp() override {
        fs::create_directories(out);
        fs::create_directories(dir.file("src"));
        fs::create_directories(dir.file("given"));
    }

    // Three fax pages; page 1 has an annotation.
    std::vector<PageFile> Pages() {
        std::vector<PageFile> pages;
        for (int i = 0; i < 3; ++i) {
            PageFile p;
            p.data = make_fax_page(dir.file("src/p" + std::to_string(i) + ".tif"), 100 + i, 40, i);
            EXPECT_FALSE(p.data.empty());
            p.width = 100 + i;
            p.height = 40;
            p.xRes = 200;
            p.yRes = 100 * (i + 1);
            pages.push_back(p);
        }
        pages[1].annotation = dir.file("src/p1.art");
        orvltest::write_file(pages[1].annotation, "annotation of page one");
        return pages;
    }

    // The readiness of each page as a reader in another object sees it.
    std::string States() {
        FolioAccess reader;
        if (reader.Open(path.c_str(), FolioDefs::ACCESS_READ, FolioDefs::SHARE_DENY_NONE) !=
            IsrDefs::OK_STATUS)
            return "cannot open";
        long pages = 0;
        reader.GetPages(pages, nullptr, FolioDefs::SHARE_DENY_NONE);
        std::string s;
        for (long i = 0; i < pages; ++i) {
            FolioDefs::QCD_PAGE_STATUS state = FolioDefs::PAGE_FAILED;
            const IsrDefs::ISTAT st = reader.PageIsReady(&state, i);
            s += st == IsrDefs::OK_STATUS ? std::to_string(state) : "e" + std::to_string(st);
        }
        reader.Close();
        return s;
    }
};

bool has(const std::string& text, const std::string& what) {
    return text.find(what) != std::string::npos;
}

} // namespace

// The states of a production of three pages, in each transfer mode: the
// header claims 3 pages from the start, each call makes one page ready, the
// third answers 1, a fourth 5. Every page is linked in the document's own
// folder, whatever the mode; only the caller's files (mode 1) are moved.
TEST_F(CreatorTest, ThreePagesPublishedOneByOneInEveryMode) {
    for (auto mode : {IsrDocDefs::TRANSFER_FILE_OWNED, IsrDocDefs::TRANSFER_FILE_SHARED,
                      IsrDocDefs::TRANSFER_STORAGE}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        fs::remove_all(out);
        fs::create_directories(out);
        const auto pages = Pages();
        FileDocHandle source(pages, mode, dir.file("given"));
        IsrQCDCreator* creator = nullptr;
        IsrQCDCreator::Create(&creator, source, path.c_str());
        ASSERT_NE(creator, nullptr);
        EXPECT_EQ(creator->GetStat(), IsrDefs::OK_STATUS);
        EXPECT_EQ(creator->GetTotalPages(), 3);
        EXPECT_EQ(creator->GetReadyPages(), 0);
        EXPECT_EQ(creator->Valid(), 0);
        EXPECT_EQ(States(), "111");
        const std::string first = ole_dump(path);
        EXPECT_TRUE(has(first, "DocHeader size=248 pages=3 title=Quarterly report")) << first;
        EXPECT_TRUE(has(first, "DocInternal size=12 last=0 status=1")) << first;

        EXPECT_EQ(creator->CreateNextPage(), IsrDefs::OK_STATUS);
        EXPECT_EQ(States(), "011");
        EXPECT_EQ(creator->CreateNextPage(), IsrDefs::OK_STATUS);
        EXPECT_EQ(States(), "001");
        EXPECT_EQ(creator->GetReadyPages(), 2);
        EXPECT_EQ(creator->CreateNextPage(), IsrDefs::AT_EOF);
        EXPECT_EQ(States(), "000");
        EXPECT_EQ(creator->Valid(), 1);
        EXPECT_EQ(creator->CreateNextPage(), IsrDefs::CALL_ERROR);
        EXPECT_EQ(creator->GetStat(), IsrDefs::OK_STATUS);
        IsrQCDCreator::Release(&creator);
        EXPECT_EQ(creator, nullptr);

        const std::string dump = ole_dump(path);
        EXPECT_TRUE(has(dump, "DocInternal size=12 last=2 status=0")) << dump;
        for (int i = 0; i < 3; ++i) {
            const std::string n = std::to_string(i);
            const std::string link = out + "/made_P" + n + ".dpg";
            EXPECT_TRUE(has(dump, "Page" + n + "/PageData link=" + link)) << dump;
            EXPECT_EQ(read_all(link), read_all(pages[i].data)) << i;
            EXPECT_TRUE(has(dump, "Page" + n + "/PageHdr width=" + std::to_string(100 + i) +
                                      " height=40 xres=200 yres=" + std::to_string(100 * (i + 1)) +
                                      " inch=1 type=5 annot=" + (i == 1 ? "1" : "0")))
                << dump;
            EXPECT_TRUE(exists(pages[i].data)); // the handle's files are not touched
        }
        EXPECT_TRUE(has(dump, "Page1/PageAnot link=" + out + "/made_P1.art")) << dump;
        EXPECT_FALSE(has(dump, "Page0/PageAnot"));
        EXPECT_EQ(read_all(out + "/made_P1.art"), "annotation of page one");
        // Files handed to the creator as its own were moved, not copied.
        for (const auto& f : source.handedOut)
            EXPECT_FALSE(exists(f)) << f;
        // No temporary file is left beside the document or in the tmp folder.
        int others = 0;
        for (const auto& e : fs::directory_iterator(out))
            others += e.path().filename().string().rfind("made", 0) == 0 ? 0 : 1;
        EXPECT_EQ(others, 0);
        char tmp[512];
        ASSERT_EQ(IsrHandleCommon::GetExistingTmpPath(tmp, sizeof tmp), IsrDefs::OK_STATUS);
        EXPECT_TRUE(fs::is_empty(tmp));
    }
}

// The source fails on page 1 of 3: that failure is the answer, page 0 stays
// ready and pages 1 and 2 read as failed; every later call answers it too.
TEST_F(CreatorTest, SourceFailureOnPageOneFailsTheRest) {
    FileDocHandle source(Pages(), IsrDocDefs::TRANSFER_FILE_OWNED, dir.file("given"));
    source.failPage = 1;
    source.failWith = IsrDefs::MEMORY_ALLOCATION_PROBLEM;
    IsrQCDCreator creator(source, path.c_str());
    EXPECT_EQ(creator.CreateNextPage(), IsrDefs::OK_STATUS);
    EXPECT_EQ(creator.CreateNextPage(), IsrDefs::MEMORY_ALLOCATION_PROBLEM);
    EXPECT_EQ(creator.GetStat(), IsrDefs::MEMORY_ALLOCATION_PROBLEM);
    EXPECT_EQ(creator.CreateNextPage(), IsrDefs::MEMORY_ALLOCATION_PROBLEM);
    EXPECT_EQ(creator.CreateAllPages(), IsrDefs::MEMORY_ALLOCATION_PROBLEM);
    EXPECT_EQ(creator.GetReadyPages(), 1);
    EXPECT_EQ(creator.Valid(), 0);
    EXPECT_EQ(States(), "022");
    const std::string dump = ole_dump(path);
    EXPECT_TRUE(has(dump, "DocHeader size=248 pages=3")) << dump;
    EXPECT_TRUE(has(dump, "DocInternal size=12 last=1 status=2")) << dump;
    EXPECT_TRUE(has(dump, "Page0 items=")) << dump;
    EXPECT_FALSE(has(dump, "Page1 items=")) << dump;
}

// A page the document refuses (a header without width) counts as made but
// failed: the failure is the document's, and the page reads as failed.
TEST_F(CreatorTest, RefusedPageIsPublishedAsFailed) {
    auto pages = Pages();
    pages[2].width = 0;
    FileDocHandle source(pages, IsrDocDefs::TRANSFER_FILE_OWNED, dir.file("given"));
    IsrQCDCreator creator(source, path.c_str());
    EXPECT_EQ(creator.CreateAllPages(), IsrDefs::PARAMETER_ERROR);
    EXPECT_EQ(creator.GetReadyPages(), 3);
    EXPECT_EQ(creator.GetStat(), IsrDefs::PARAMETER_ERROR);
    EXPECT_EQ(creator.Valid(), 0);
    EXPECT_EQ(States(), "002");
    // The refused page's file was the creator's: it is not left behind.
    EXPECT_FALSE(exists(source.handedOut.back()));
}

// A handle with no pages: the first call answers 5 and the document is an
// empty one.
TEST_F(CreatorTest, HandleWithoutPages) {
    FileDocHandle source({}, IsrDocDefs::TRANSFER_FILE_OWNED, dir.file("given"));
    {
        IsrQCDCreator creator(source, path.c_str());
        EXPECT_EQ(creator.GetTotalPages(), 0);
        EXPECT_EQ(creator.CreateNextPage(), IsrDefs::CALL_ERROR);
        EXPECT_EQ(creator.CreateAllPages(), IsrDefs::CALL_ERROR);
        EXPECT_EQ(creator.Valid(), 0);
        EXPECT_EQ(creator.GetStat(), IsrDefs::OK_STATUS);
    }
    const std::string dump = ole_dump(path);
    EXPECT_TRUE(has(dump, "DocHeader size=248 pages=0")) << dump;
    EXPECT_FALSE(has(dump, "Page0")) << dump;
}

// The handle's failures: a page count it cannot give is the handle status;
// a document that cannot be created is the document status.
TEST_F(CreatorTest, FailuresBeforeAnyPage) {
    FileDocHandle broken(Pages(), IsrDocDefs::TRANSFER_FILE_OWNED, dir.file("given"));
    broken.pagesStatus = IsrDefs::INTERNAL_ERROR;
    IsrQCDCreator a(broken, path.c_str());
    EXPECT_EQ(a.GetStat(), IsrDefs::INTERNAL_ERROR);
    EXPECT_FALSE(exists(path));

    FileDocHandle source(Pages(), IsrDocDefs::TRANSFER_FILE_OWNED, dir.file("given"));
    IsrQCDCreator b(source, dir.file("missing/folder/x.qcd").c_str());
    EXPECT_NE(b.GetStat(), IsrDefs::OK_STATUS);
    EXPECT_EQ(b.CreateNextPage(), b.GetStat());
    EXPECT_EQ(b.Valid(), 0);
}

// A title longer than the header holds is cut to its 99 bytes.
TEST_F(CreatorTest, LongTitleIsCut) {
    FileDocHandle source(Pages(), IsrDocDefs::TRANSFER_FILE_OWNED, dir.file("given"));
    source.title = std::string(150, 't');
    IsrQCDCreator creator(source, path.c_str());
    EXPECT_EQ(creator.CreateAllPages(), IsrDefs::OK_STATUS);
    EXPECT_TRUE(has(ole_dump(path), "title=" + std::string(99, 't') + "\n"));
}
