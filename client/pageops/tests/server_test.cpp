// The document primitives and the page sink against the document server's
// request engine, started as a process of its own on a free port of a fresh
// instance. Pages are told apart by their heights.
#include "pageops/pageops.h"

#include "child.h"
#include "dsa_fixture.h"
#include "osglue/profile.h"
#include "osglue/sysclock.h"

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

using dsatest::host_name;

namespace {

// Fixture for the tests below, each with a fresh server, a login and two empty folders. The
// helpers build and read documents mostly through the Dsa calls, so that what a DocX call did is
// checked by a route other than the call itself. A page's height serves as its identity: a list
// such as {11, 14} shows at once which pages are left and in which order, so the heights within
// one test should differ.
class PageOpsServerTest : public orvltest::ServerTest {
protected:
    // The helpers report trouble through fatal assertions, which end only the helper itself; the
    // ASSERT_NO_FATAL_FAILURE wrappers stop SetUp as well. The folders come after the login
    // because make_folder creates them for user_id.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_server_and_client());
        ASSERT_NO_FATAL_FAILURE(login_as_system_user());
        in_box = make_folder("In Box", DSA_FOLDER_IN_BOX);
        plain = make_folder("Plain", DSA_FOLDER_PLAIN);
    }

    uint32_t make_folder(const char* name, uint32_t type) {
        DsaFolderRecord r{};
        strcpy(r.name, name);
        r.folder_type = type;
        uint32_t id = 0;
        EXPECT_EQ(DsaCreateFolder(&r, user_id, &id), 0);
        return id;
    }
    // Writes one page in the required order: start the raster, hand over the pixels, end the page.
    // It returns void because the ASSERT macros return without a value. Pages are numbered from 1.
    static void write_page(DsaDocHandle* h, uint32_t page, uint32_t height) {
        // One bit per pixel: a row of 1728 pixels takes 1728 / 8 = 216 bytes, so a page of height
        // 10 takes 2160. The buffer must have exactly the size that the width and height passed
        // below imply.
        std::vector<uint8_t> px(1728 / 8 * height, 0xFF);
        px[0] = 0x0F;
        ASSERT_EQ(DsaInitializeWriteRaster(h, page, 1728, height, 0, 204000, 196000), 0);
        ASSERT_EQ(DsaWritePageData(h, px.data(), uint32_t(px.size())), 0);
        ASSERT_EQ(DsaEndPage(h), 0);
    }
    // A filed document whose pages have the given heights.
    uint32_t document(uint32_t folder, const char* name, std::vector<uint32_t> heights) {
        DsaDocHandle* h = nullptr;
        EXPECT_EQ(DsaCreateDocument(&h), 0);
        for (size_t i = 0; i < heights.size(); ++i)
            write_page(h, uint32_t(i + 1), heights[i]);
        DsaDocumentRecord r{};
        strcpy(r.name, name);
        uint32_t id = 0;
        EXPECT_EQ(DsaCatalogDocument(h, folder, &r, &id), 0);
        return id;
    }
    // Opens the stored document and reads the height out of every page record, in page order.
    // Comparing the result with an expected list therefore checks the number of pages, their order
    // and their origin in one step.
    static std::vector<uint32_t> heights(uint32_t id) {
        std::vector<uint32_t> out;
        DsaDocHandle* doc = nullptr;
        // A function with a result cannot use ASSERT, so a document that does not open yields a
        // single impossible height, which makes a comparison with the expected list fail and shows
        // up in its message.
        if (DsaOpenDocument(id, &doc, nullptr) != 0)
            return {0xDEAD};
        uint16_t pages = 0;
        EXPECT_EQ(DsaGetOpenDocStats(doc, &pages, nullptr), 0);
        for (uint32_t p = 1; p <= pages; ++p) {
            DsaPageRecord rec{};
            uint32_t format = 0;
            EXPECT_EQ(DsaGetPageInfo(doc, p, &rec, &format), 0);
            out.push_back(rec.height);
        }
        // The document is closed again so that this read does not stay open while the test goes on
        // to change or delete the document.
        DsaClose(doc);
        return out;
    }
    static std::vector<uint32_t> docs_in(uint32_t folder) {
        // The call is given no buffer size, so a test may put at most 64 documents into a folder
        // it lists this way.
        uint32_t ids[64];
        uint16_t n = 0;
        EXPECT_EQ(DocXGetDocIDList(folder, ids, &n), 0);
        return std::vector<uint32_t>(ids, ids + n);
    }
    // A deleted document waits in the temporary folder without its pages, and
    // the server still answers reads of it; a document counts as present while
    // it is filed in another folder or holds pages.
    static bool exists(uint32_t id) {
        // Two checks, because a document can be present without being filed: one still being
        // written through the page sink has no ordinary folder but holds pages, and the second
        // check finds it. A deleted one fails both, since its parent is the temporary folder
        // 0x0600000F and its page count is 0.
        uint32_t parent = 0;
        uint16_t pages = 0;
        if (DsaGetParent(id, &parent) == 0 && parent != 0 && parent != 0x0600000Fu)
            return true;
        return DsaGetDocStats(id, &pages, nullptr) == 0 && pages > 0;
    }
    static std::string name_of(uint32_t id) {
        DsaDocumentRecord r{};
        EXPECT_EQ(DsaReadDocumentAttributes(id, &r, nullptr), 0);
        return r.name;
    }

    orvltest::TempDir files;
    uint32_t in_box = 0, plain = 0;
};

// NF_OurFolder only translates: a selector becomes this user's folder, a selector without a folder
// becomes 0, and a number it does not know, such as 7 or a real folder id, comes back unchanged.
// So a result other than 0 does not prove that the folder exists; the calls that use the folder
// find that out and answer 11.
TEST_F(PageOpsServerTest, SelectorsResolveToFolders) {
    EXPECT_EQ(NF_OurFolder(DOCX_IN_BOX), in_box);
    EXPECT_EQ(NF_OurFolder(DOCX_OUT_BOX), 0x06000000u);
    EXPECT_EQ(NF_GetOutboxId(), 0x06000000u);
    EXPECT_EQ(NF_OurFolder(7), 7u);
    EXPECT_EQ(NF_OurFolder(plain), plain);
    EXPECT_EQ(NF_OurFolder(DOCX_TRASH), 0u); // this user has no Trash
    uint32_t id = 0;
    ASSERT_EQ(DocXGetFolderID(0, &id), 0);
    EXPECT_EQ(id, in_box);
    EXPECT_EQ(DocXGetFolderID(4, &id), 11);

    // Selectors 0 and 7 name no folder: moves into them fail and the document stays.
    uint32_t doc = document(plain, "Stay", {10});
    EXPECT_EQ(DocXMoveDocument(doc, 0, 0), 11);
    EXPECT_EQ(DocXMoveDocument(doc, 7, 0), 11);
    EXPECT_EQ(docs_in(plain), std::vector<uint32_t>{doc});
    // The target is given as the selector, not as the id in in_box, so this move also proves that
    // the call resolves selectors itself.
    ASSERT_EQ(DocXMoveDocument(doc, DOCX_IN_BOX, 0), 0);
    EXPECT_EQ(docs_in(in_box), std::vector<uint32_t>{doc});
    EXPECT_TRUE(docs_in(plain).empty());

    DocXFolderInfo info{};
    ASSERT_EQ(DocXGetFolderInfo(DOCX_IN_BOX, &info), 0);
    EXPECT_STREQ(info.name, "In Box");
    EXPECT_EQ(uint32_t(info.folder_type), DSA_FOLDER_IN_BOX);
    EXPECT_EQ(uint32_t(info.document_count), 1u);
    EXPECT_EQ(DocXGetFolderInfo(7, &info), 11);
}

// The numbers after the source are the first page, counted from 1, and how many pages to move.
// From {11, 12, 13, 14}, 2 and 2 take 12 and 13 and leave {11, 14}. The source then has two pages,
// which is why a later split from page 5 must fail. A null title is accepted.
TEST_F(PageOpsServerTest, SplitMovesPagesIntoANewDocumentOfTheSameFolder) {
    uint32_t src = document(plain, "Four", {11, 12, 13, 14});
    uint32_t part = 0;
    ASSERT_EQ(DocXSplitDocument(src, 2, 2, "Middle", nullptr, &part), 0);
    EXPECT_EQ(heights(src), (std::vector<uint32_t>{11, 14}));
    EXPECT_EQ(heights(part), (std::vector<uint32_t>{12, 13}));
    EXPECT_EQ(name_of(part), "Middle");
    auto in = docs_in(plain);
    EXPECT_EQ(in.size(), 2u);
    // Both are marked examined by this user.
    uint16_t unexamined = 9;
    // The counter starts at 9, so a 0 afterwards must have been written by the call and is not
    // just the initial value.
    ASSERT_EQ(DocXCountUnexaminedDoc(plain, &unexamined), 0);
    EXPECT_EQ(unexamined, 0);
    // Pages past the end leave nothing behind.
    EXPECT_EQ(DocXSplitDocument(src, 5, 1, nullptr, nullptr, &part), 11);
    EXPECT_EQ(docs_in(plain).size(), 2u);
}

TEST_F(PageOpsServerTest, SplitWhosePageDeleteFailsLeavesNoNewDocument) {
    uint32_t src = document(plain, "Four", {11, 12, 13, 14});
    // Another workstation reads the source and lets nobody else write it:
    // the split copies the pages, then the delete from the source is refused.
    std::vector<std::string> argv = dsatest::holder_argv(host_name(), 0, true, true, src);
    argv.push_back("access=1");
    argv.push_back("deny=2");
    dsatest::Child reader(argv);
    // Waiting for this line matters: it tells that the other process has the source open. A split
    // started earlier could win the race and succeed.
    ASSERT_EQ(reader.line(), "RESULT 0");
    // The process clock runs a hundred times as fast while this object lives, which shortens waits
    // measured on it.
    orvl::osglue::clock::ScopedScale fast(100);
    uint32_t part = 7;
    EXPECT_EQ(DocXSplitDocument(src, 2, 2, "Middle", nullptr, &part), 11);
    // The variable held 7 before the call, so this shows that a split that fails after making its
    // new document clears the id it gives out. The caller is not left with the number of a deleted
    // document.
    EXPECT_EQ(part, 0u);
    EXPECT_EQ(docs_in(plain), std::vector<uint32_t>{src});
    // The line tells the other process to finish, and its DONE is awaited before the source is
    // opened again, so that the check of the pages does not run into the other process's hold on
    // the document.
    reader.send_line();
    EXPECT_EQ(reader.line(), "DONE");
    EXPECT_EQ(heights(src), (std::vector<uint32_t>{11, 12, 13, 14}));
}

// The position is the page number, counted from 1, that the first inserted page gets. Position 2
// in {31, 32, 33} gives {31, 21, 22, 32, 33}; position 6 in that five-page result is one past the
// end and appends. The last argument decides whether the source is deleted afterwards, so the
// third insert finds no source and answers 11.
TEST_F(PageOpsServerTest, InsertPutsAllSourcePagesAtThePosition) {
    uint32_t src = document(plain, "Two", {21, 22});
    uint32_t dst = document(plain, "Three", {31, 32, 33});
    ASSERT_EQ(DocXInsertDocument(src, dst, 2, 0), 0);
    EXPECT_EQ(heights(dst), (std::vector<uint32_t>{31, 21, 22, 32, 33}));
    EXPECT_TRUE(exists(src));
    ASSERT_EQ(DocXInsertDocument(src, dst, 6, 1), 0);
    EXPECT_EQ(heights(dst), (std::vector<uint32_t>{31, 21, 22, 32, 33, 21, 22}));
    EXPECT_FALSE(exists(src));
    EXPECT_EQ(DocXInsertDocument(src, dst, 1, 0), 11);
}

// The order of the id array decides the order of the pages, not the order in which the documents
// were made: b comes first here. The new document is filed through a selector and the sources keep
// their pages. Its name is cut to 39 characters, shorter than the 47 that DocXRenameDocument
// keeps.
TEST_F(PageOpsServerTest, AppendFilesANewDocumentOfAllPagesInOrder) {
    uint32_t a = document(plain, "A", {41, 42});
    uint32_t b = document(plain, "B", {51, 52, 53});
    const uint32_t ids[] = {b, a};
    uint32_t joined = 0;
    std::string long_name(48, 'j');
    ASSERT_EQ(DocXAppendDocument(ids, 2, DOCX_IN_BOX, long_name.c_str(), "Title", &joined), 0);
    EXPECT_EQ(heights(joined), (std::vector<uint32_t>{51, 52, 53, 41, 42}));
    EXPECT_EQ(name_of(joined), std::string(39, 'j'));
    EXPECT_EQ(docs_in(in_box), std::vector<uint32_t>{joined});
    EXPECT_EQ(heights(a).size(), 2u);

    // A missing document fails and files nothing; bad arguments are refused.
    const uint32_t bad[] = {a, 0x03FFFFFF};
    // Two kinds of answer are kept apart: 11 where a document or folder cannot be found, 12 where
    // the arguments are unusable, here a count of 0 or a null array. The first id of the bad list
    // is valid, so the failure comes from the second one, and the folder must still hold just the
    // earlier result.
    EXPECT_EQ(DocXAppendDocument(bad, 2, DOCX_IN_BOX, "x", nullptr, &joined), 11);
    EXPECT_EQ(DocXAppendDocument(ids, 2, 7, "x", nullptr, &joined), 11);
    EXPECT_EQ(docs_in(in_box).size(), 1u);
    EXPECT_EQ(DocXAppendDocument(ids, 0, DOCX_IN_BOX, "x", nullptr, &joined), 12);
    EXPECT_EQ(DocXAppendDocument(nullptr, 1, DOCX_IN_BOX, "x", nullptr, &joined), 12);
}

// The cache holds one record and a rename does not clear it. That is why "Before" is still
// returned right after the rename to "After". The record is read afresh once two seconds have
// passed or once another document has been asked for, and the test takes both ways in turn.
TEST_F(PageOpsServerTest, InfoIsCachedForTwoSecondsPerId) {
    uint32_t a = document(plain, "Before", {10, 20});
    uint32_t b = document(plain, "Other", {10});
    DocXDocumentInfo info{};
    ASSERT_EQ(DocXGetDocumentInfo(a, &info), 0);
    EXPECT_STREQ(info.name, "Before");
    EXPECT_EQ(uint16_t(info.page_count), 2);
    EXPECT_EQ(uint8_t(info.kind), 8);
    EXPECT_GT(float(info.size_kb), 0.0f);
    ASSERT_EQ(DocXRenameDocument(a, "After"), 0);
    ASSERT_EQ(DocXGetDocumentInfo(a, &info), 0);
    EXPECT_STREQ(info.name, "Before"); // the cached record
    // Moves the process clock on by 2000 milliseconds without waiting. This is exactly the
    // lifetime, so a record of that age must already count as too old.
    orvl::osglue::clock::advance_for_test(2000);
    ASSERT_EQ(DocXGetDocumentInfo(a, &info), 0);
    EXPECT_STREQ(info.name, "After");
    // Another id in between refreshes the cache.
    ASSERT_EQ(DocXRenameDocument(a, "Again"), 0);
    ASSERT_EQ(DocXGetDocumentInfo(b, &info), 0);
    ASSERT_EQ(DocXGetDocumentInfo(a, &info), 0);
    EXPECT_STREQ(info.name, "Again");
    // A name of 48 characters is cut to 47.
    ASSERT_EQ(DocXRenameDocument(a, std::string(48, 'r').c_str()), 0);
    EXPECT_EQ(name_of(a), std::string(47, 'r'));
    EXPECT_EQ(DocXRenameDocument(a, nullptr), 11);
}

// The examined marks of documents and the mark of their folder are separate. With b still
// unexamined the folder's new_documents is 0, and setting the folder to not examined turns it to 1
// without touching a document. Clearing the mark of a brings the count from 1 back to 2.
TEST_F(PageOpsServerTest, ExaminedFlagsAndIconPositions) {
    uint32_t a = document(plain, "A", {10});
    uint32_t b = document(plain, "B", {10});
    uint16_t n = 0;
    ASSERT_EQ(DocXCountUnexaminedDoc(plain, &n), 0);
    EXPECT_EQ(n, 2);
    ASSERT_EQ(DocXExaminedDocument(a, 1), 0);
    ASSERT_EQ(DocXCountUnexaminedDoc(plain, &n), 0);
    EXPECT_EQ(n, 1);
    DsaFolderRecord f{};
    ASSERT_EQ(DsaReadFolderAttributes(plain, &f, nullptr), 0);
    EXPECT_EQ(f.new_documents, 0);
    ASSERT_EQ(DocXSetFolderExamined(plain, 0), 0);
    ASSERT_EQ(DsaReadFolderAttributes(plain, &f, nullptr), 0);
    EXPECT_EQ(f.new_documents, 1);
    ASSERT_EQ(DocXExaminedDocument(a, 0), 0);
    ASSERT_EQ(DocXCountUnexaminedDoc(plain, &n), 0);
    EXPECT_EQ(n, 2);

    // One coordinate is negative, so that storing the position as an unsigned number would be
    // noticed.
    ASSERT_EQ(DocXSetObjectLocation(b, -5, 300), 0);
    int32_t x = 0, y = 0;
    ASSERT_EQ(DocXGetObjectLocation(b, &x, &y), 0);
    EXPECT_EQ(x, -5);
    EXPECT_EQ(y, 300);
}

// Takes a two-page document out to a TIFF file and back in. An outside program confirms both pages
// in the file, and the heights confirm them after the import. The refused imports that follow must
// file nothing, which the final count of one document in the In Box proves for all of them
// together.
TEST_F(PageOpsServerTest, ExportImportAndThumbnails) {
    ASSERT_TRUE(orvltest::have_program("tiffinfo"));
    uint32_t a = document(plain, "A", {100, 120});
    std::string tif = files.path() + "/a.tif";
    ASSERT_EQ(DocXExportDocument(a, tif.c_str()), 0);
    auto r = orvltest::run({"tiffinfo", tif});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("Image Length: 100"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Image Length: 120"), std::string::npos) << r.out;
    EXPECT_EQ(DocXExportTIFF(a, nullptr), 12);

    uint32_t imported = 0;
    ASSERT_EQ(DocXImportDocument(tif.c_str(), DOCX_IN_BOX, "c", "Imported", "t", &imported, 0), 0);
    EXPECT_EQ(heights(imported), (std::vector<uint32_t>{100, 120}));
    EXPECT_EQ(docs_in(in_box), std::vector<uint32_t>{imported});
    // The file holds only the six characters a GIF begins with. The braces around the stream close
    // it, and so write it out, before the import looks at the file.
    std::string gif = files.path() + "/scan.gif";
    { std::ofstream(gif) << "GIF89a"; }
    EXPECT_EQ(DocXImportDocument(gif.c_str(), DOCX_IN_BOX, "", "G", "", &imported, 1), 12);
    EXPECT_EQ(DocXImportDocument(tif.c_str(), 7, "", "Bad", "", &imported, 0), 11);
    EXPECT_EQ(DocXImportDocument(tif.c_str(), DOCX_IN_BOX, "", nullptr, "", &imported, 0), 11);
    EXPECT_EQ(docs_in(in_box).size(), 1u);

    uint16_t attrs[4] = {};
    uint32_t size = 0;
    // The size given out here is the buffer size that DocXGetThumbnail needs, so this call has to
    // come first. The document has two pages, which makes page 9 below a page that does not exist.
    ASSERT_EQ(DocXGetThumbAttrib(a, 1, attrs, &size), 0);
    EXPECT_GT(attrs[0], 0);
    EXPECT_GT(attrs[1], 0);
    ASSERT_GT(size, 0u);
    std::vector<uint8_t> lri(size);
    EXPECT_EQ(DocXGetThumbnail(a, 1, lri.data(), size), 0);
    EXPECT_EQ(DocXGetThumbnail(a, 1, nullptr, size), 11);
    EXPECT_EQ(DocXGetThumbAttrib(a, 1, nullptr, &size), 11);
    EXPECT_EQ(DocXGetThumbAttrib(a, 9, attrs, &size), 11);
}

// A copy counts as examined by the user who made it: the counter goes from its starting 9 to 0
// although the In Box holds a new document. The count is taken before the copy is deleted, because
// an empty folder would give 0 as well.
TEST_F(PageOpsServerTest, CopyAndDelete) {
    uint32_t a = document(plain, "A", {10, 11});
    uint32_t copy = 0;
    ASSERT_EQ(DocXCopyDocument(a, in_box, 0, &copy), 0);
    EXPECT_EQ(heights(copy), (std::vector<uint32_t>{10, 11}));
    uint16_t n = 9;
    ASSERT_EQ(DocXCountUnexaminedDoc(in_box, &n), 0);
    EXPECT_EQ(n, 0);
    ASSERT_EQ(DocXDeleteDocument(copy), 0);
    EXPECT_FALSE(exists(copy));
    ASSERT_EQ(DocXDeleteAllInFolder(plain), 0);
    EXPECT_TRUE(docs_in(plain).empty());
}

// The counter in the handle goes up when a page is started, even if the start is then refused, and
// it supplies the page number. The first call counts 1, the next two add one between them, so the
// page that is accepted is number 3. The filed document still has a single page, since the refused
// starts stored none.
TEST_F(PageOpsServerTest, PageSinkWritesAndFilesADocument) {
    DocXIMF* h = nullptr;
    ASSERT_EQ(DocXIMFCreate(&h), 0);
    std::vector<uint8_t> px(1728 / 8 * 10, 0xFF);
    // Encoding 259 is refused but counts as a started page.
    EXPECT_EQ(DocXIMFInitPageWrite(h, 259, 1, 1728, 204, 196, 10, 0), 12);
    EXPECT_EQ(h->pages_started, 1);
    EXPECT_EQ(DocXIMFInitPageWriteByUnit(h, 262, 1, 1728, 1, 1, 10, 4, 0), 12);
    EXPECT_EQ(DocXIMFInitPageWrite(h, 262, 2, 1728, 204, 196, 10, 0), 12);
    EXPECT_EQ(h->pages_started, 2);
    ASSERT_EQ(DocXIMFInitPageWrite(h, 262, 1, 1728, 204, 196, 10, 0), 0);
    EXPECT_EQ(h->document->page, 3);
    ASSERT_EQ(DocXIMFWriteData(h, px.data(), uint32_t(px.size())), 0);
    ASSERT_EQ(DocXIMFEndPageWrite(h), 0);
    uint32_t id = 0;
    // Filing also ends the use of the handle: no test closes a handle after giving it to
    // DocXAddDocument, not even where the filing fails.
    ASSERT_EQ(DocXAddDocument(h, DOCX_IN_BOX, 0, "comment", "Scanned", "title", &id), 0);
    EXPECT_EQ(docs_in(in_box), std::vector<uint32_t>{id});
    EXPECT_EQ(name_of(id), "Scanned");
    EXPECT_EQ(heights(id).size(), 1u);
    EXPECT_EQ(DocXIMFClose(nullptr, 0), 12);
}

// A document made through DocXIMFCreate belongs to its handle until it is filed. Closing the
// handle with a delete flag of 0 still removes the document, unlike closing one that was opened
// from a folder, which stays.
TEST_F(PageOpsServerTest, PageSinkCloseWithoutFilingLeavesNothing) {
    DocXIMF* h = nullptr;
    ASSERT_EQ(DocXIMFCreate(&h), 0);
    std::vector<uint8_t> px(1728 / 8 * 10, 0xFF);
    ASSERT_EQ(DocXIMFInitPageWrite(h, 262, 1, 1728, 204, 196, 10, 0), 0);
    ASSERT_EQ(DocXIMFWriteData(h, px.data(), uint32_t(px.size())), 0);
    ASSERT_EQ(DocXIMFEndPageWrite(h), 0);
    // The id must be read before the close, because the handle cannot be used afterwards. The
    // document is present at this point only because it holds a page; it lies in no ordinary
    // folder yet.
    uint32_t id = h->document->id;
    EXPECT_TRUE(exists(id));
    ASSERT_EQ(DocXIMFClose(h, 0), 0);
    EXPECT_FALSE(exists(id));

    // Filing into a selector that names no folder deletes the document too.
    ASSERT_EQ(DocXIMFCreate(&h), 0);
    ASSERT_EQ(DocXIMFInitPageWrite(h, 262, 1, 1728, 204, 196, 10, 0), 0);
    ASSERT_EQ(DocXIMFWriteData(h, px.data(), uint32_t(px.size())), 0);
    ASSERT_EQ(DocXIMFEndPageWrite(h), 0);
    id = h->document->id;
    EXPECT_TRUE(exists(id));
    uint32_t out = 0;
    EXPECT_EQ(DocXAddDocument(h, 7, 0, "", "x", "", &out), 11);
    EXPECT_FALSE(exists(id));
}

// Covers handles to documents that are already filed. Append and duplicate make new documents and
// leave their sources as they are, and each result must be filed to be kept.
TEST_F(PageOpsServerTest, PageSinkOpenAppendDuplicateAndDeleteLastPage) {
    uint32_t a = document(plain, "A", {61, 62});
    uint32_t b = document(plain, "B", {71, 72, 73});
    DocXIMF *ha = nullptr, *hb = nullptr, *joined = nullptr, *dup = nullptr;
    uint16_t pages = 0;
    ASSERT_EQ(DocXIMFOpenRead(a, &ha, &pages), 0);
    EXPECT_EQ(pages, 2);
    ASSERT_EQ(DocXIMFOpenRead(b, &hb, &pages), 0);
    EXPECT_EQ(pages, 3);
    ASSERT_EQ(DocXIMFAppend(ha, hb, &joined), 0);
    // The counter stands for pages started through this handle. Pages copied from other documents
    // are not counted, so it is 0 although the joined document has five.
    EXPECT_EQ(joined->pages_started, 0);
    ASSERT_EQ(DocXIMFDuplicate(hb, &dup), 0);
    uint32_t jid = 0, did = 0;
    ASSERT_EQ(DocXAddDocument(joined, DOCX_IN_BOX, 0, "", "Joined", "", &jid), 0);
    ASSERT_EQ(DocXAddDocument(dup, DOCX_IN_BOX, 0, "", "Dup", "", &did), 0);
    EXPECT_EQ(heights(jid), (std::vector<uint32_t>{61, 62, 71, 72, 73}));
    EXPECT_EQ(heights(did), (std::vector<uint32_t>{71, 72, 73}));
    ASSERT_EQ(DocXIMFClose(ha, 0), 0);
    EXPECT_TRUE(exists(a));
    // Closing an opened document with the delete flag deletes it.
    ASSERT_EQ(DocXIMFClose(hb, 1), 0);
    EXPECT_FALSE(exists(b));

    // The last page written through an opened handle goes away.
    DocXIMF* w = nullptr;
    ASSERT_EQ(DocXIMFOpenWrite(jid, &w, &pages), 0);
    EXPECT_EQ(pages, 5);
    EXPECT_EQ(DocXIMFDeleteLastPage(w), 11); // nothing started yet
    // The test sets the counter by hand to stand for five pages written through this handle. Page
    // 5, with height 73, is then the one that goes. With the counter at 0 the call had refused,
    // because it takes the last page from the counter and not from the document's page count.
    w->pages_started = 5;
    ASSERT_EQ(DocXIMFDeleteLastPage(w), 0);
    ASSERT_EQ(DocXIMFClose(w, 0), 0);
    EXPECT_EQ(heights(jid), (std::vector<uint32_t>{61, 62, 71, 72}));
    EXPECT_EQ(docs_in(in_box).size(), 2u); // the split-off page is deleted
}

} // namespace

namespace {

TEST_F(PageOpsServerTest, NoAttachedDeviceOffersNoFaxResolution) {
    // The server lists a device only while the device is attached; without
    // one the device list is empty and nothing fits.
    DsaDeviceRecord d{};
    strcpy(d.name, "MFD");
    uint32_t dev = 0;
    ASSERT_EQ(DsaCreateDevice(&d, &dev), 0);
    // The outputs are given values only to see whether they change: far must still be 9, so the
    // failed call did not write it.
    uint32_t x = 0, y = 0, width = 0, far = 9;
    EXPECT_EQ(DocXConvertDocRes(204, 190, &x, &y, &width, &far), 1);
    EXPECT_EQ(far, 9u);
    EXPECT_EQ(DocXConvertDocRes(204, 100, &x, &y, nullptr, &far), 1);
}

// The folder counts run through the whole test: In Box, Plain and the new folder make 3, three
// more make 6, and the delete at the end leaves 5. A name of 48 characters is cut to 47, as for
// documents, and the bare number 7 is refused as a folder.
TEST_F(PageOpsServerTest, FoldersOfTheCurrentUser) {
    uint32_t id = 0;
    ASSERT_EQ(DocXCreateFolder(std::string(48, 'f').c_str(), &id), 0);
    DsaFolderRecord r{};
    ASSERT_EQ(DsaReadFolderAttributes(id, &r, nullptr), 0);
    EXPECT_EQ(std::string(r.name), std::string(47, 'f'));
    EXPECT_EQ(r.folder_type, DSA_FOLDER_PLAIN);
    ASSERT_EQ(DocXRenameFolder(id, "Renamed"), 0);
    ASSERT_EQ(DsaReadFolderAttributes(id, &r, nullptr), 0);
    EXPECT_STREQ(r.name, "Renamed");
    EXPECT_EQ(DocXRenameFolder(7, "x"), 11);

    uint16_t n = 0;
    ASSERT_EQ(DocXCountFolder(&n), 0);
    EXPECT_EQ(n, 3); // In Box, Plain and the new one
    // Indexes of 6 and more count from position 5 of the user's folder set.
    for (const char* name : {"F4", "F5", "F6"})
        make_folder(name, DSA_FOLDER_PLAIN);
    DsaSet* set = nullptr;
    // Reads the user's folders directly from the server, to have an order that the index can be
    // compared with. Index 6 must give the member at position 5; index 7 would be position 6,
    // which a set of six members does not have.
    ASSERT_EQ(DsaEstablishSet(6, user_id, 0, &set, &n), 0);
    ASSERT_EQ(n, 6);
    std::vector<uint32_t> members(n);
    for (uint16_t i = 0; i < n; ++i)
        ASSERT_EQ(DsaGetMember(set, i, &members[i]), 0);
    DsaReleaseSet(set);
    uint32_t at = 0;
    ASSERT_EQ(DocXGetFolderID(6, &at), 0);
    EXPECT_EQ(at, members[5]);
    EXPECT_EQ(DocXGetFolderID(7, &at), 11);

    ASSERT_EQ(DocXDeleteFolder(id), 0);
    ASSERT_EQ(DocXCountFolder(&n), 0);
    EXPECT_EQ(n, 5);
}

// Without a place for the new id the call answers 1 and makes nothing. The last check covers that
// too, as the In Box must hold only the copy made by the second call.
TEST_F(PageOpsServerTest, CopyWithoutAnnotations) {
    uint32_t a = document(plain, "A", {10, 11});
    uint32_t copy = 0;
    EXPECT_EQ(DocXCopyDocWithoutAno(a, in_box, "Clean", nullptr, nullptr), 1);
    ASSERT_EQ(DocXCopyDocWithoutAno(a, in_box, "Clean", "T", &copy), 0);
    EXPECT_EQ(heights(copy), (std::vector<uint32_t>{10, 11}));
    EXPECT_EQ(name_of(copy), "Clean");
    EXPECT_EQ(docs_in(in_box), std::vector<uint32_t>{copy});
}

} // namespace

namespace {

TEST_F(PageOpsServerTest, AnnotationDataRoundTrip) {
    uint32_t a = document(plain, "A", {10});
    uint32_t available = 9;
    ASSERT_EQ(DocXIsAnnoAvailable(a, &available), 0);
    EXPECT_EQ(available, 0u);
    std::string in = files.path() + "/in.ano", out = files.path() + "/out.ano";
    // These bytes are not a valid annotation page. Saving and exporting must carry them unread and
    // unchanged, which is also what lets a later test put broken annotation data into a document.
    std::string data = "annotation bytes\n";
    { std::ofstream(in, std::ios::binary) << data; }
    ASSERT_EQ(DocXSaveAnnotation(a, in.c_str()), 0);
    ASSERT_EQ(DocXIsAnnoAvailable(a, &available), 0);
    EXPECT_NE(available, 0u);
    ASSERT_EQ(DocXExportAnnotation(a, out.c_str()), 0);
    std::ifstream f(out, std::ios::binary);
    std::string back((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(back, data);
    EXPECT_EQ(DocXIsAnnoAvailable(a, nullptr), 12);
    EXPECT_EQ(DocXSaveAnnotation(a, nullptr), 12);
    // Annotation data of several pages do not go into one file.
    uint32_t two = document(plain, "Two", {10, 11});
    EXPECT_EQ(DocXExportAnnotation(two, out.c_str()), 12);
}

// Writes one page with resolutions in dots per inch and one in metric units, then reads both
// records from the open document before it is filed. The stored number is not the plain
// resolution, so it goes through DocXResolutionDpi before it is compared.
TEST_F(PageOpsServerTest, PageSinkResolutionsInDotsPerInch) {
    DocXIMF* h = nullptr;
    ASSERT_EQ(DocXIMFCreate(&h), 0);
    std::vector<uint8_t> px(1728 / 8 * 10, 0xFF);
    ASSERT_EQ(DocXIMFInitPageWrite(h, 262, 1, 1728, 300, 300, 10, 0), 0);
    ASSERT_EQ(DocXIMFWriteData(h, px.data(), uint32_t(px.size())), 0);
    ASSERT_EQ(DocXIMFEndPageWrite(h), 0);
    // Metric units: 8000 thousandths of dots per millimetre is 203 dpi.
    ASSERT_EQ(DocXIMFInitPageWriteByUnit(h, 262, 1, 1728, 8000, 8000, 10, 3, 0), 0);
    ASSERT_EQ(DocXIMFWriteData(h, px.data(), uint32_t(px.size())), 0);
    ASSERT_EQ(DocXIMFEndPageWrite(h), 0);
    DsaPageRecord rec{};
    uint32_t format = 0;
    ASSERT_EQ(DsaGetPageInfo(h->document, 1, &rec, &format), 0);
    EXPECT_EQ(DocXResolutionDpi(rec.x_resolution), 300u);
    EXPECT_EQ(DocXResolutionDpi(rec.y_resolution), 300u);
    ASSERT_EQ(DsaGetPageInfo(h->document, 2, &rec, &format), 0);
    EXPECT_NE(DocXResolutionDpi(rec.x_resolution), 300u);
    // 8 dots per millimetre times 25.4 gives 203.2 dots per inch. The check asks only for more
    // than 190, which leaves room for the way the value is rounded when it is stored.
    EXPECT_GT(DocXResolutionDpi(rec.x_resolution), 190u);
    ASSERT_EQ(DocXIMFClose(h, 0), 0);
}

} // namespace

namespace {

// A document under construction has to keep at least one page, so deleting right after page 81 is
// refused. After three pages the delete takes 83 away, yet pages_started stays 3: the counter
// tells how many pages were started, not how many are left.
TEST_F(PageOpsServerTest, PageSinkDropsTheLastScannedPage) {
    DocXIMF* h = nullptr;
    ASSERT_EQ(DocXIMFCreate(&h), 0);
    for (uint32_t height : {81u, 82u, 83u}) {
        std::vector<uint8_t> px(1728 / 8 * height, 0xFF);
        ASSERT_EQ(DocXIMFInitPageWrite(h, 262, 1, 1728, 204, 196, height, 0), 0);
        ASSERT_EQ(DocXIMFWriteData(h, px.data(), uint32_t(px.size())), 0);
        ASSERT_EQ(DocXIMFEndPageWrite(h), 0);
        if (height == 81) {
            EXPECT_EQ(DocXIMFDeleteLastPage(h), 11); // the only page stays
        }
    }
    ASSERT_EQ(DocXIMFDeleteLastPage(h), 0);
    EXPECT_EQ(h->pages_started, 3);
    uint32_t id = 0;
    ASSERT_EQ(DocXAddDocument(h, DOCX_IN_BOX, 0, "", "Scan", "", &id), 0);
    EXPECT_EQ(heights(id), (std::vector<uint32_t>{81, 82}));
    EXPECT_EQ(docs_in(in_box), std::vector<uint32_t>{id});
}

} // namespace

#include "annotkit/annotkit.h"
#include "osglue/ovfile.h"

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <set>
#include <unistd.h>

// Fontconfig, which Qt's text drawing uses, keeps allocations for the life of
// the process that LeakSanitizer reports at exit; they are not ours.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer finds this function by its exact name, hence the C linkage. The pattern drops
    // leaks whose allocation stack passes through the Fontconfig library; leaks from other code
    // are still reported.
    return "leak:libfontconfig.so\n";
}

namespace {

namespace ak = orvl::annotkit;

// The names in the instance's private temporary folder.
std::set<std::string> temp_files() {
    // The folder is found by asking for a temporary file name and cutting off its last part. The
    // probe file is removed before the folder is read; otherwise each listing would hold one name
    // of its own and two listings would not compare equal.
    char probe[4096] = {};
    EXPECT_EQ(CreateTmpFnm(probe), 0);
    std::string folder = probe;
    ::unlink(probe);
    folder.resize(folder.rfind('/'));
    std::set<std::string> out;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.')
                out.insert(e->d_name);
        ::closedir(d);
    }
    return out;
}

// Pixel comparison of two exported page-image files: tiffcp decodes them
// into uncompressed files and PIL compares the pages. Per page one line:
// width height, differing pixels inside the box, differing pixels outside
// the box and the excluded band, black pixels inside the box of the copy.
std::string compare_pages(const std::string& a, const std::string& b, int box[4], int band_bottom) {
    // The decoded files are written beside the originals with .raw.tif added, so both paths must
    // lie in a folder the test may write to. A second comparison of the same files just overwrites
    // them.
    for (const std::string& f : {a, b}) {
        auto r = orvltest::run({"tiffcp", "-c", "none", f, f + ".raw.tif"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
    }
    // The box is left, top, right, bottom, with right and bottom outside it. Box and band apply to
    // the first page only; on later pages every difference counts as outside. The loop ends with
    // the shorter of the two files, so a missing page does not show here and callers must compare
    // the page counts themselves.
    const char* script = R"(
import sys
from PIL import Image
a, b = Image.open(sys.argv[1]), Image.open(sys.argv[2])
l, t, r, bt, band = map(int, sys.argv[3:8])
page = 0
while True:
    try:
        a.seek(page); b.seek(page)
    except EOFError:
        break
    pa, pb = a.convert('L').load(), b.convert('L').load()
    w, h = a.size
    inside = outside = black = 0
    for y in range(h):
        for x in range(w):
            differ = pa[x, y] != pb[x, y]
            if page == 0 and l <= x < r and t <= y < bt:
                inside += differ
                black += pb[x, y] == 0
            elif not (page == 0 and y < band):
                outside += differ
    print(w, h, inside, outside, black)
    page += 1
)";
    auto r = orvltest::run({orvltest::kPython, "-c", script, a + ".raw.tif", b + ".raw.tif",
                            std::to_string(box[0]), std::to_string(box[1]), std::to_string(box[2]),
                            std::to_string(box[3]), std::to_string(band_bottom)});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
}

// A filed document of white pages 1728 pixels wide with the given heights.
uint32_t white_document(uint32_t folder, const char* name, std::vector<uint32_t> heights) {
    // Pixel bytes of 0x00 are white and 0xFF are black in these pages. The resolution matches the
    // 200 dpi of the annotation page, so that positions in the annotations can be compared with
    // pixel positions.
    DsaDocHandle* h = nullptr;
    EXPECT_EQ(DsaCreateDocument(&h), 0);
    for (size_t i = 0; i < heights.size(); ++i) {
        std::vector<uint8_t> px(1728 / 8 * heights[i], 0x00);
        EXPECT_EQ(DsaInitializeWriteRaster(h, uint32_t(i + 1), 1728, heights[i], 0, 200000, 200000),
                  0);
        EXPECT_EQ(DsaWritePageData(h, px.data(), uint32_t(px.size())), 0);
        EXPECT_EQ(DsaEndPage(h), 0);
    }
    DsaDocumentRecord r{};
    strcpy(r.name, name);
    uint32_t id = 0;
    EXPECT_EQ(DsaCatalogDocument(h, folder, &r, &id), 0);
    return id;
}

// Annotations for a 1728 by 200 page: a text in the band above row 70 and a
// filled rectangle below it.
std::string annotation_file(const orvltest::TempDir& dir, const char* name) {
    // The measures are used by the tests that call this: the text ends at row 60, inside the band
    // of 70 rows, and the rectangle is 200 by 80, which is 16000 pixels. Changing either one means
    // changing the limits in those tests.
    ak::Page page;
    page.width = 1728;
    page.height = 200;
    page.dpi = 200;
    ak::ObjectId id = 0;
    ak::Object text;
    text.type = ak::kText;
    text.left = 10, text.top = 5, text.right = 600, text.bottom = 60;
    text.font.height = -40;
    text.text = "PAID 18 DEC";
    EXPECT_EQ(page.Create(text, &id), ak::kOk);
    ak::Object rect;
    rect.type = ak::kFilledRect;
    rect.left = 100, rect.top = 100, rect.right = 300, rect.bottom = 180;
    EXPECT_EQ(page.Create(rect, &id), ak::kOk);
    std::string path = dir.file(name);
    EXPECT_EQ(ak::SavePage(page, path.c_str()), ak::kOk);
    return path;
}

TEST_F(PageOpsServerTest, CopyWithAnnotationsMergedIntoThePages) {
    ASSERT_TRUE(orvltest::have_program("tiffcp"));
    uint32_t src = white_document(plain, "Source", {200, 150});
    ASSERT_EQ(DocXSaveAnnotation(src, annotation_file(files, "a.art").c_str()), 0);
    // Taken after the annotation has been saved, so that the later comparison shows only files
    // left behind by the merging copy.
    auto before = temp_files();

    uint32_t copy = 0;
    EXPECT_EQ(DocXCopyDocumentAnoMerged(src, in_box, "Merged", "T", nullptr), 1);
    ASSERT_EQ(DocXCopyDocumentAnoMerged(src, in_box, "Merged", "Title", &copy), 0);
    EXPECT_EQ(temp_files(), before);
    EXPECT_EQ(heights(copy), (std::vector<uint32_t>{200, 150}));
    EXPECT_EQ(name_of(copy), "Merged");
    EXPECT_EQ(docs_in(in_box), std::vector<uint32_t>{copy});
    // The annotations are in the pixels now, not beside them.
    uint32_t available = 9;
    ASSERT_EQ(DocXIsAnnoAvailable(copy, &available), 0);
    EXPECT_EQ(available, 0u);
    ASSERT_EQ(DocXIsAnnoAvailable(src, &available), 0);
    EXPECT_NE(available, 0u);

    std::string a = files.file("src.tif"), b = files.file("copy.tif");
    ASSERT_EQ(DocXExportTIFF(src, a.c_str()), 0);
    ASSERT_EQ(DocXExportTIFF(copy, b.c_str()), 0);
    // The rectangle with a margin for the outline's pen, which straddles the
    // rectangle's edges.
    int box[4] = {97, 97, 304, 184};
    std::string out = compare_pages(a, b, box, 70);
    // Page 1: the highlighter is burned into the bilevel page as its outline
    // (what it covers stays readable): every pixel that changed inside the
    // rectangle turned black, far fewer than the rectangle holds; nothing
    // changed outside it and the text band. Page 2 as it was.
    int w1 = 0, h1 = 0, changed = 0, outside = 0, black = 0;
    ASSERT_EQ(std::sscanf(out.c_str(), "%d %d %d %d %d", &w1, &h1, &changed, &outside, &black), 5)
        << out;
    EXPECT_EQ(w1, 1728);
    EXPECT_EQ(h1, 200);
    EXPECT_EQ(outside, 0);
    EXPECT_EQ(changed, black);
    // The lower limit is an outline one pixel wide: 2 * (200 + 80) - 4 = 556, the 4 being the
    // corners that would count twice. The upper limit is a quarter of the 16000 pixels in the
    // rectangle, 4000, which a filled rectangle would far exceed.
    EXPECT_GE(changed, 2 * (200 + 80) - 4);
    EXPECT_LT(changed, 16000 / 4);
    EXPECT_NE(out.find("\n1728 150 0 0 0\n"), std::string::npos) << out;

    // The text band changed too.
    int band[4] = {0, 0, 1728, 70};
    // Now the band itself is the box and nothing is excluded. The rectangle's changes therefore
    // count as outside, which is why only the first three numbers of the line are read.
    out = compare_pages(a, b, band, 0);
    ASSERT_FALSE(out.empty());
    int w = 0, h = 0, inside = 0;
    ASSERT_EQ(std::sscanf(out.c_str(), "%d %d %d", &w, &h, &inside), 3);
    EXPECT_GT(inside, 100);
}

TEST_F(PageOpsServerTest, MergedHighlighterKeepsTheTextItCoversVisible) {
    ASSERT_TRUE(orvltest::have_program("tiffcp"));
    // A bilevel page with a line of "text": rows 130 to 139 black.
    DsaDocHandle* h = nullptr;
    ASSERT_EQ(DsaCreateDocument(&h), 0);
    std::vector<uint8_t> px(1728 / 8 * 200, 0x00);
    // A row is 216 bytes long, so these offsets are the starts of rows 130 and 140, and the rows
    // between them turn black over the whole width.
    std::fill(px.begin() + 130 * 216, px.begin() + 140 * 216, uint8_t(0xFF));
    ASSERT_EQ(DsaInitializeWriteRaster(h, 1, 1728, 200, 0, 200000, 200000), 0);
    ASSERT_EQ(DsaWritePageData(h, px.data(), uint32_t(px.size())), 0);
    ASSERT_EQ(DsaEndPage(h), 0);
    DsaDocumentRecord r{};
    strcpy(r.name, "Text");
    uint32_t src = 0;
    ASSERT_EQ(DsaCatalogDocument(h, plain, &r, &src), 0);
    // A highlighter over the text.
    ak::Page page;
    page.width = 1728, page.height = 200, page.dpi = 200;
    ak::ObjectId id = 0;
    ak::Object marker;
    marker.type = ak::kFilledRect;
    marker.left = 100, marker.top = 100, marker.right = 300, marker.bottom = 180;
    marker.fill_color = 0x00FFFF; // yellow
    ASSERT_EQ(page.Create(marker, &id), ak::kOk);
    const std::string art = files.file("marker.art");
    ASSERT_EQ(ak::SavePage(page, art.c_str()), ak::kOk);
    ASSERT_EQ(DocXSaveAnnotation(src, art.c_str()), 0);

    uint32_t copy = 0;
    ASSERT_EQ(DocXCopyDocumentAnoMerged(src, in_box, "Merged", nullptr, &copy), 0);
    const std::string b = files.file("marked.tif"), raw = b + ".raw.tif";
    ASSERT_EQ(DocXExportTIFF(copy, b.c_str()), 0);
    ASSERT_EQ(orvltest::run({"tiffcp", "-c", "none", b, raw}).exit_code, 0);
    // PIL counts, inside the highlighter and off its edges: black text
    // pixels and black pixels between the text lines.
    const char* script = R"(
import sys
from PIL import Image
p = Image.open(sys.argv[1]).convert('L').load()
text = sum(p[x, y] == 0 for y in range(130, 140) for x in range(110, 290))
gap = sum(p[x, y] == 0 for y in list(range(110, 130)) + list(range(140, 170)) for x in range(110, 290))
print(text, gap)
)";
    auto counted = orvltest::run({orvltest::kPython, "-c", script, raw});
    ASSERT_EQ(counted.exit_code, 0) << counted.err;
    // The counted area is 180 columns wide and stays 10 pixels clear of the highlighter's edges,
    // which leaves its outline out. Ten text rows give 10 * 180 = 1800 black pixels, so no text
    // was lost; a highlighter burned in solid would turn the 50 rows of the gap into 9000 instead
    // of 0.
    EXPECT_EQ(counted.out, "1800 0\n");
}

// Page 1 has good annotations and page 2 has broken ones, so the document as a whole passes as
// annotated and the copy fails while its pages are being filled. The new document and the
// temporary files must then be gone, and the source must be unchanged.
TEST_F(PageOpsServerTest, FailedMergedFillLeavesNoNewDocument) {
    uint32_t src = white_document(plain, "Source", {120, 130});
    ASSERT_EQ(DocXSaveAnnotation(src, annotation_file(files, "a.art").c_str()), 0);
    // Page 2 carries annotation data that is not an annotation page.
    std::string bad = files.file("bad.art");
    orvltest::write_file(bad, "ORVA not really");
    ASSERT_EQ(DsaUpdatePage(src, 2, bad.c_str(), DSA_FMT_ANNOTATION), 0);
    auto before = temp_files();

    uint32_t copy = 0;
    EXPECT_EQ(DocXCopyDocumentAnoMerged(src, in_box, "Merged", nullptr, &copy), 11);
    EXPECT_TRUE(docs_in(in_box).empty());
    EXPECT_EQ(temp_files(), before);
    EXPECT_EQ(heights(src), (std::vector<uint32_t>{120, 130}));
    // The document made for the copy (ids are handed out in turn, so it lies
    // between the source and a later document) was deleted with its pages.
    uint32_t probe = document(plain, "Probe", {10});
    // Proves that the failed copy did use up an id. Without a gap between the source and the probe
    // the loop below would have nothing to look at and would pass without checking.
    ASSERT_GT(probe, src + 1);
    for (uint32_t id = src + 1; id < probe; ++id)
        EXPECT_FALSE(exists(id)) << id;

    // An unknown document fails at the annotation check.
    EXPECT_NE(DocXCopyDocumentAnoMerged(0x03FFFFFF, in_box, "x", nullptr, &copy), 0);
    EXPECT_TRUE(docs_in(in_box).empty());
}

} // namespace

namespace {

void put_resolution(uint32_t device, uint32_t index, uint32_t x, uint32_t y, uint32_t width,
                    uint32_t kind) {
    // One entry is six 32-bit words, 24 bytes in all, written lowest byte first whatever the byte
    // order of the machine. A width of 1728, which is 0x6C0, becomes C0 06 00 00. The x and y
    // words are codes and not dots per inch, as the notes beside the calls show.
    const uint32_t words[6] = {x, y, width, 0, kind, 0};
    uint8_t b[24];
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 4; ++j)
            b[i * 4 + j] = uint8_t(words[i] >> (8 * j));
    ASSERT_EQ(DsaSetDeviceData(device, 1048, index, OV_TYPE_STRUCT, sizeof b, b), 0);
}

TEST_F(PageOpsServerTest, FaxResolutionOfAnAttachedDevice) {
    DsaDeviceRecord d{};
    strcpy(d.name, "MFD");
    for (int i = 0; i < 18; ++i)
        d.address[i] = uint8_t(0xA0 + i);
    uint32_t dev = 0;
    ASSERT_EQ(DsaCreateDevice(&d, &dev), 0);
    // The device counts as attached as long as this object lives, so it has to stay in scope until
    // the last conversion.
    dsatest::AttachedDevice attached(dev);
    uint32_t found = 0;
    ASSERT_EQ(DsaGetDeviceID(&found), 0);
    ASSERT_EQ(found, dev);

    // Without a device type the profile's one entry stands in (answer 34 is
    // accepted): 200 x 200 dpi, 1728 pixels.
    uint32_t x = 0, y = 0, width = 0, far = 9;
    // The deviation is measured against the resolution on offer: 4 / 200 is 2 % across and 10 /
    // 200 is 5 % down. That is close enough for far to be 0.
    ASSERT_EQ(DocXConvertDocRes(204, 190, &x, &y, &width, &far), 0);
    EXPECT_EQ(x, 200u);
    EXPECT_EQ(y, 200u);
    EXPECT_EQ(width, 1728u);
    EXPECT_EQ(far, 0u); // 2 % and 5 %

    // The device's own list: (204, 98) and (204, 196) of kind 1, and a fine
    // entry that is not a candidate without the fine flag.
    const uint32_t type = 5;
    // From here on the device has a type, so its own entries are used in place of the profile's.
    // The widths show which entry won, since 2048 belongs only to the one of 204 x 196.
    ASSERT_EQ(DsaSetDeviceData(dev, 1045, 0, OV_TYPE_DWORD, 4, &type), 0);
    put_resolution(dev, 0, 128, 512, 1728, 1);  // 204 x 98
    put_resolution(dev, 1, 128, 1024, 2048, 1); // 204 x 196
    put_resolution(dev, 2, 2, 2, 2432, 16);     // 200 x 200, fine
    ASSERT_EQ(DocXConvertDocRes(204, 190, &x, &y, &width, &far), 0);
    EXPECT_EQ(x, 204u);
    EXPECT_EQ(y, 196u);
    EXPECT_EQ(width, 2048u);
    EXPECT_EQ(far, 0u);
    // For 130 lines the coarse entry is off by 32 / 98, about 32.7 %, and the other by 66 / 196,
    // about 33.7 %, so 98 wins narrowly. A choice can thus be the best on offer and still be
    // reported as far.
    ASSERT_EQ(DocXConvertDocRes(204, 130, &x, &y, &width, &far), 0);
    EXPECT_EQ(y, 98u); // 32 % against 33 %
    EXPECT_EQ(width, 1728u);
    EXPECT_EQ(far, 1u);
    EXPECT_EQ(DocXConvertDocRes(204, 190, &x, &y, nullptr, &far), 1);
}

} // namespace

#include "kitbridge/csimage.h"

namespace {

// The picture has a red block at the top left and a blue one at the bottom right on white, so a
// flipped page or swapped colour channels would show. Its pixels are checked twice: once in the
// FlashPix file before the import, and once in the stored page after it.
TEST_F(PageOpsServerTest, FlashPixPictureImportsAsAColourPage) {
    ASSERT_TRUE(orvltest::have_program("tiffcp"));
    // PIL draws the picture, the imaging kit writes it as FlashPix and PIL
    // reads that back, so the file is one an outside reader takes.
    std::string bmp = files.file("pic.bmp"), fpx = files.file("pic.fpx");
    auto r = orvltest::run({orvltest::kPython, "-c",
                            "import sys\n"
                            "from PIL import Image\n"
                            "im = Image.new('RGB', (64, 48), (255, 255, 255))\n"
                            "im.paste((200, 0, 0), (0, 0, 32, 24))\n"
                            "im.paste((0, 0, 200), (32, 24, 64, 48))\n"
                            "im.save(sys.argv[1])\n",
                            bmp});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    {
        // The image object lives only inside these braces, so it is destroyed before the next
        // program opens the file it wrote.
        CSImage image;
        ASSERT_EQ(image.Load(bmp.c_str(), CSImage::FORMAT_BMP, 1), IsrDefs::OK_STATUS);
        ASSERT_EQ(image.Save(fpx.c_str(), CSImage::FORMAT_FLASHPIX, 0), IsrDefs::OK_STATUS);
    }
    r = orvltest::run({orvltest::kPython, "-c",
                       "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
                       "print(im.size, im.convert('RGB').getpixel((5, 5)))\n",
                       fpx});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "(64, 48) (200, 0, 0)\n");

    uint32_t id = 0;
    ASSERT_EQ(DocXImportDocument(fpx.c_str(), DOCX_IN_BOX, "", "Picture", "", &id, 1), 0);
    EXPECT_EQ(docs_in(in_box), std::vector<uint32_t>{id});
    DsaDocHandle* doc = nullptr;
    ASSERT_EQ(DsaOpenDocument(id, &doc, nullptr), 0);
    DsaPageRecord rec{};
    uint32_t format = 0;
    ASSERT_EQ(DsaGetPageInfo(doc, 1, &rec, &format), 0);
    DsaClose(doc);
    EXPECT_EQ(rec.width, 64u);
    EXPECT_EQ(rec.height, 48u);
    EXPECT_EQ(rec.colour_kind, 4u);

    // The stored page holds the picture's pixels.
    std::string tif = files.file("pic.tif");
    ASSERT_EQ(DocXExportTIFF(id, tif.c_str()), 0);
    r = orvltest::run({"tiffcp", "-c", "none", tif, tif + ".raw.tif"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    r = orvltest::run({orvltest::kPython, "-c",
                       "import sys\nfrom PIL import Image\n"
                       "a = Image.open(sys.argv[1]).convert('RGB')\n"
                       "b = Image.open(sys.argv[2]).convert('RGB')\n"
                       "print(a.size == b.size, max(abs(p - q) for x in range(64) for y in "
                       "range(48) for p, q in zip(a.getpixel((x, y)), b.getpixel((x, y)))))\n",
                       bmp, tif + ".raw.tif"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Starts far above the limit, so the check cannot pass on a value that was not read. The
    // number compared is the largest difference found in a single colour channel of a pixel.
    int diff = 999;
    char same[8] = {};
    ASSERT_EQ(std::sscanf(r.out.c_str(), "%7s %d", same, &diff), 2) << r.out;
    EXPECT_STREQ(same, "True");
    EXPECT_LE(diff, 8); // FlashPix may code the picture lossily

    // A file that is no FlashPix answers 21 and leaves nothing.
    std::string bad = files.file("bad.fpx");
    orvltest::write_file(bad, "not a compound file");
    EXPECT_EQ(DocXImportDocument(bad.c_str(), DOCX_IN_BOX, "", "Bad", "", &id, 1), 21);
    EXPECT_EQ(docs_in(in_box).size(), 1u);
}

} // namespace

namespace {

// The same server and client under an instance folder of 200 characters.
class LongInstanceTest : public PageOpsServerTest {
protected:
    // The longer path is set in the constructor because the base class starts the server in SetUp,
    // which runs later; the base members, among them the instance whose folder is extended, exist
    // by then.
    LongInstanceTest() {
        std::string home = instance.home();
        // Adds path parts of a slash and up to 40 letters until the length is exactly 200. From 30
        // characters it goes 71, 112, 153, 194, and then a slash and 5 letters. The subtraction
        // stays at 0 or above because the loop runs only below 200.
        while (home.size() < 200)
            home += "/" + std::string(std::min<size_t>(40, 199 - home.size()), 'd');
        // Matters only if the instance's own path was already longer than 200; otherwise the loop
        // has reached that length.
        home.resize(200);
        EXPECT_EQ(orvltest::run({"mkdir", "-p", home}).exit_code, 0);
        setenv("ORVL_HOME", home.c_str(), 1);
        long_home = home;
    }
    std::string long_home;
};

} // namespace

TEST_F(LongInstanceTest, PageSinkWritesAndFilesTwoPages) {
    // Guards the premise: if something had set the variable again since the constructor, the test
    // would pass on a short path and prove nothing about long ones.
    ASSERT_EQ(std::string(getenv("ORVL_HOME")).size(), 200u);
    DocXIMF* h = nullptr;
    ASSERT_EQ(DocXIMFCreate(&h), 0);
    for (uint32_t height : {10u, 20u}) {
        std::vector<uint8_t> px(1728 / 8 * height, 0xFF);
        px[0] = 0x0F;
        ASSERT_EQ(DocXIMFInitPageWrite(h, 262, 1, 1728, 204, 196, height, 0), 0);
        ASSERT_EQ(DocXIMFWriteData(h, px.data(), uint32_t(px.size())), 0);
        ASSERT_EQ(DocXIMFEndPageWrite(h), 0);
    }
    uint32_t id = 0;
    ASSERT_EQ(DocXAddDocument(h, DOCX_IN_BOX, 0, "", "Long", "", &id), 0);
    EXPECT_EQ(heights(id), (std::vector<uint32_t>{10, 20}));
    // No temporary page file is left behind.
    auto left = orvltest::run({"find", long_home + "/root/tmp", "-type", "f"});
    EXPECT_EQ(left.out, "");

    // A page number beyond 16 bits names no page.
    DsaDocHandle* doc = nullptr;
    ASSERT_EQ(DsaOpenDocument(id, &doc, nullptr), 0);
    DsaPageRecord rec{};
    uint32_t format = 0;
    EXPECT_NE(DsaGetPageInfo(doc, 0xFFFFFFFFu, &rec, &format), 0);
    EXPECT_NE(DsaGetPageInfo(doc, 0xFFFFFFFFu, nullptr, &format), 0);
    // The same handle must still serve a valid page after the two refused calls, the second of
    // which also passed no record to fill.
    EXPECT_EQ(DsaGetPageInfo(doc, 2, &rec, &format), 0);
    EXPECT_EQ(rec.height, 20u);
    DsaClose(doc);
}

// A handle is valid only between the call that gave it out and its close. The local block at the
// end carries the right signature but came from no create or open call, and it is refused too, so
// the signature alone does not make a handle.
TEST_F(PageOpsServerTest, PageSinkHandleUsedAfterItsCloseIsRefused) {
    DocXIMF* h = nullptr;
    ASSERT_EQ(DocXIMFCreate(&h), 0);
    ASSERT_EQ(DocXIMFClose(h, 0), 0);
    // The block is freed: every call refuses it without reading it.
    std::vector<uint8_t> px(1728 / 8, 0xFF);
    EXPECT_EQ(DocXIMFClose(h, 0), 12);
    EXPECT_EQ(DocXIMFInitPageWrite(h, 262, 1, 1728, 204, 196, 1, 0), 12);
    EXPECT_EQ(DocXIMFWriteData(h, px.data(), uint32_t(px.size())), 12);
    EXPECT_EQ(DocXIMFDeleteLastPage(h), 12);
    DocXIMF copy{};
    copy.signature = DOCX_IMF_SIGNATURE;
    EXPECT_EQ(DocXIMFClose(&copy, 0), 12);
}
