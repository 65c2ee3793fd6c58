// Out of memory at each C++ allocation of the folder, document and page-move
// calls, against the document server in a process of its own: a run whose
// allocation failed answers DOCX_NO_MEMORY (or dsa's own out-of-memory code
// where a call passes dsa's answer through), or success when the work got
// done; it leaves no half-made document behind, leaks nothing (the ASan build
// checks leaks), and the call works once memory is there again.
#include "pageops/pageops.h"

#include "dsa_fixture.h"
#include "dsasets.h"
#include "failalloc.h"
#include "osglue/sysclock.h"
#include "remoteobj/remoteobj.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using Case = orvltest::FailCase<DocXResult>;

class PageOpsServerOutOfMemory : public orvltest::ServerTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_server_and_client());
        ASSERT_NO_FATAL_FAILURE(login_as_system_user());
        in_box = make_folder("In Box", DSA_FOLDER_IN_BOX);
        plain = make_folder("Plain", DSA_FOLDER_PLAIN);
        scratch = make_folder("Scratch", DSA_FOLDER_PLAIN);
        a = document(plain, "A", {10, 11});
        b = document(plain, "B", {12});
        tif = files.path() + "/a.tif";
        ASSERT_EQ(DocXExportTIFF(a, tif.c_str()), DOCX_OK);
    }

    uint32_t make_folder(const char* name, uint32_t type) {
        DsaFolderRecord r{};
        std::strcpy(r.name, name);
        r.folder_type = type;
        uint32_t id = 0;
        EXPECT_EQ(DsaCreateFolder(&r, user_id, &id), 0);
        return id;
    }
    // A filed document whose pages have the given heights.
    static uint32_t document(uint32_t folder, const char* name, std::vector<uint32_t> heights) {
        DsaDocHandle* h = nullptr;
        EXPECT_EQ(DsaCreateDocument(&h), 0);
        for (size_t i = 0; i < heights.size(); ++i) {
            std::vector<uint8_t> px(1728 / 8 * heights[i], 0xFF);
            EXPECT_EQ(
                DsaInitializeWriteRaster(h, uint32_t(i + 1), 1728, heights[i], 0, 204000, 196000),
                0);
            EXPECT_EQ(DsaWritePageData(h, px.data(), uint32_t(px.size())), 0);
            EXPECT_EQ(DsaEndPage(h), 0);
        }
        DsaDocumentRecord r{};
        std::strcpy(r.name, name);
        uint32_t id = 0;
        EXPECT_EQ(DsaCatalogDocument(h, folder, &r, &id), 0);
        return id;
    }
    static std::vector<uint32_t> docs_in(uint32_t folder) {
        return orvltest::checked_set_members(3, folder);
    }
    static uint16_t pages(uint32_t id) {
        uint16_t n = 0;
        return DsaGetDocStats(id, &n, nullptr) == 0 ? n : 0xFFFF;
    }
    // Empties the scratch folder.
    void clear_scratch() {
        for (uint32_t id : docs_in(scratch))
            ASSERT_EQ(DsaDeleteDocument(id), 0);
    }

    // Folder deletes and copies wait for the server's job, polling it once a
    // second of the process clock: the clock runs fast here, so the waits
    // between polls are short.
    const orvl::osglue::clock::ScopedScale fast{50};
    orvltest::TempDir files;
    uint32_t in_box = 0, plain = 0, scratch = 0, a = 0, b = 0;
    std::string tif;
};

const auto anything = [](DocXResult) { return true; };

// The answers of a run whose allocation failed.
const std::vector<DocXResult> kNoMemory = {DOCX_NO_MEMORY};

TEST_F(PageOpsServerOutOfMemory, FolderCalls) {
    DocXFolderInfo info{};
    uint16_t count = 0;
    uint32_t id = 0;
    uint32_t gone = 0;
    orvltest::run_fail_cases<DocXResult>(
        {
            // NF_OurFolder answers 0 when memory runs out: no folder id of
            // another folder.
            Case{"NF_OurFolder", [] {},
                 [&] {
                     const uint32_t f = NF_OurFolder(DOCX_IN_BOX);
                     return f == in_box ? DocXResult(DOCX_OK)
                            : f == 0    ? DocXResult(DOCX_NO_MEMORY)
                                        : DocXResult(DOCX_FAILED);
                 },
                 kNoMemory, anything},
            Case{"DocXGetFolderInfo", [&] { info = DocXFolderInfo{}; },
                 [&] { return DocXGetFolderInfo(plain, &info); }, kNoMemory,
                 [&](DocXResult r) {
                     return r != DOCX_OK ||
                            (std::strcmp(info.name, "Plain") == 0 && info.document_count == 2);
                 }},
            Case{"DocXCountFolder", [&] { count = 0; }, [&] { return DocXCountFolder(&count); },
                 kNoMemory, [&](DocXResult r) { return r != DOCX_OK || count == 3; }},
            Case{"DocXGetFolderID", [&] { id = 0; }, [&] { return DocXGetFolderID(0, &id); },
                 kNoMemory, [&](DocXResult r) { return r != DOCX_OK || id == in_box; }},
            Case{"DocXRenameFolder", [] {}, [&] { return DocXRenameFolder(plain, "Plain"); },
                 kNoMemory, anything},
            Case{"DocXSetFolderExamined", [] {}, [&] { return DocXSetFolderExamined(plain, 1); },
                 kNoMemory, anything},
            Case{"DocXDeleteAllInFolder", [&] { document(scratch, "S", {5}); },
                 [&] { return DocXDeleteAllInFolder(scratch); }, kNoMemory,
                 [&](DocXResult r) { return r != DOCX_OK || docs_in(scratch).empty(); }},
            // A fresh folder each run, once the server's job for the last
            // one is over: a delete that ran out of memory while it waited
            // leaves the job running, and the server runs one at a time.
            Case{"DocXDeleteFolder",
                 [&] {
                     uint16_t state = 0;
                     OVObjPollJob(DsaGetConnection(), OBJOP_IS_DELETE_FOLDER_COMPLETE, 100, &state,
                                  nullptr);
                     gone = make_folder("Gone", DSA_FOLDER_PLAIN);
                 },
                 [&] { return DocXDeleteFolder(gone); }, kNoMemory,
                 [&](DocXResult r) {
                     DsaFolderRecord rec{};
                     return r != DOCX_OK || DsaReadFolderAttributes(gone, &rec, nullptr) != 0;
                 }},
            Case{"DocXCreateFolder", [&] { id = 0; }, [&] { return DocXCreateFolder("Made", &id); },
                 kNoMemory, [&](DocXResult r) { return r != DOCX_OK || id != 0; }},
        },
        DOCX_OK, [](const char*) {});
    clear_scratch();
}

TEST_F(PageOpsServerOutOfMemory, DocumentCalls) {
    uint32_t ids[16] = {};
    uint16_t count = 0;
    uint32_t id = 0, made = 0, available = 9;
    int32_t x = 0, y = 0;
    DocXDocumentInfo info{};
    uint16_t attrs[4] = {};
    uint32_t size = 0;
    std::vector<uint8_t> lri(1 << 16);
    const std::string out = files.path() + "/out.tif";
    // A document made by the last run is deleted before the next.
    const auto drop_made = [&] {
        if (made != 0) {
            EXPECT_EQ(DsaDeleteDocument(made), 0);
        }
        made = 0;
        clear_scratch();
    };
    orvltest::run_fail_cases<DocXResult>(
        {
            Case{"DocXGetDocIDList", [&] { count = 0; },
                 [&] { return DocXGetDocIDList(plain, ids, &count); }, kNoMemory,
                 [&](DocXResult r) { return r != DOCX_OK || count == 2; }},
            Case{"DocXGetDocumentID", [&] { id = 0; },
                 [&] { return DocXGetDocumentID(plain, 0, &id); }, kNoMemory,
                 [&](DocXResult r) { return r != DOCX_OK || id == a; }},
            // Another document's information first, so that none is cached.
            Case{"DocXGetDocumentInfo", [&] { ASSERT_EQ(DocXGetDocumentInfo(b, &info), 0); },
                 [&] { return DocXGetDocumentInfo(a, &info); }, kNoMemory,
                 [&](DocXResult r) {
                     return r != DOCX_OK ||
                            (std::strcmp(info.name, "A") == 0 && info.page_count == 2);
                 }},
            Case{"DocXGetThumbAttrib", [] {},
                 [&] { return DocXGetThumbAttrib(a, 1, attrs, &size); }, kNoMemory,
                 [&](DocXResult r) { return r != DOCX_OK || (size > 0 && size <= lri.size()); }},
            Case{"DocXBuildThumbnail", [] {},
                 [&] { return DocXBuildThumbnail(a, 1, attrs, &size); }, kNoMemory, anything},
            Case{"DocXGetThumbnail", [] {},
                 [&] { return DocXGetThumbnail(a, 1, lri.data(), size); }, kNoMemory, anything},
            Case{"DocXExaminedDocument", [] {}, [&] { return DocXExaminedDocument(a, 1); },
                 kNoMemory, anything},
            Case{"DocXCountUnexaminedDoc", [&] { count = 9; },
                 [&] { return DocXCountUnexaminedDoc(plain, &count); }, kNoMemory,
                 [&](DocXResult r) { return r != DOCX_OK || count == 1; }},
            Case{"DocXSetObjectLocation", [] {}, [&] { return DocXSetObjectLocation(a, 7, -3); },
                 kNoMemory, anything},
            Case{"DocXGetObjectLocation", [&] { x = y = 0; },
                 [&] { return DocXGetObjectLocation(a, &x, &y); }, kNoMemory,
                 [&](DocXResult r) { return r != DOCX_OK || (x == 7 && y == -3); }},
            Case{"DocXIsAnnoAvailable", [&] { available = 9; },
                 [&] { return DocXIsAnnoAvailable(a, &available); }, kNoMemory,
                 [&](DocXResult r) { return r != DOCX_OK || available == 0; }},
            Case{"DocXRenameDocument", [] {}, [&] { return DocXRenameDocument(b, "B"); }, kNoMemory,
                 anything},
            Case{"DocXMoveDocument", [&] { ASSERT_EQ(DsaMoveDocument(b, in_box), 0); },
                 [&] { return DocXMoveDocument(b, plain, 0); }, kNoMemory,
                 [&](DocXResult r) {
                     uint32_t parent = 0;
                     return DsaGetParent(b, &parent) == 0 &&
                            (r == DOCX_OK ? parent == plain : parent == in_box || parent == plain);
                 }},
            Case{"DocXExportTIFF", [] {}, [&] { return DocXExportTIFF(a, out.c_str()); }, kNoMemory,
                 anything},
            Case{"DocXExportDocument", [] {}, [&] { return DocXExportDocument(a, out.c_str()); },
                 kNoMemory, anything},
            Case{"DocXDeleteDocument",
                 [&] {
                     if (made == 0)
                         made = document(scratch, "D", {4});
                 },
                 [&] { return DocXDeleteDocument(made); }, kNoMemory,
                 [&](DocXResult r) {
                     const bool gone = docs_in(scratch).empty();
                     if (gone)
                         made = 0;
                     return r != DOCX_OK || gone;
                 }},
        },
        DOCX_OK, [&](const char*) { drop_made(); });
}

// A failed import of a two-page file files nothing; one that succeeds files
// both pages.
TEST_F(PageOpsServerOutOfMemory, ImportWithEachAllocationFailing) {
    uint32_t made = 0;
    orvltest::run_fail_cases<DocXResult>(
        {
            Case{"DocXImportDocument",
                 [&] { clear_scratch(); },
                 [&] {
                     return DocXImportDocument(tif.c_str(), scratch, "c", "Imported", "t", &made,
                                               0);
                 },
                 // The import passes dsa's answer of the page upload through.
                 {DOCX_NO_MEMORY, DSAERR_OUT_OF_MEMORY},
                 [&](DocXResult r) {
                     // A failed import leaves no half-made document: none, or
                     // the whole one when the catalogue ran out after filing it.
                     const std::vector<uint32_t> in = docs_in(scratch);
                     if (r != DOCX_OK && in.empty())
                         return true;
                     return in.size() == 1 && pages(in[0]) == 2;
                 }},
        },
        DOCX_OK, [&](const char*) { clear_scratch(); });
}

TEST_F(PageOpsServerOutOfMemory, PageMoveCalls) {
    uint32_t source = 0, target = 0, made = 0;
    const auto fresh = [&] {
        clear_scratch();
        source = document(scratch, "Source", {1, 2, 3});
        target = document(scratch, "Target", {4});
        made = 0;
    };
    orvltest::run_fail_cases<DocXResult>(
        {
            // A failed split leaves no new document while the source holds
            // every page; pages already gone from it live on in the new one.
            Case{"DocXSplitDocument", fresh,
                 [&] { return DocXSplitDocument(source, 2, 1, "Split", "", &made); }, kNoMemory,
                 [&](DocXResult r) {
                     if (r == DOCX_OK)
                         return pages(source) == 2 && pages(made) == 1;
                     const size_t docs = docs_in(scratch).size();
                     if (made == 0)
                         return pages(source) == 3 && docs == 2;
                     return pages(source) == 2 && pages(made) == 1 && docs == 3;
                 }},
            Case{"DocXInsertDocument", fresh,
                 [&] { return DocXInsertDocument(source, target, 1, 0); }, kNoMemory,
                 [&](DocXResult r) {
                     return r != DOCX_OK || (pages(target) == 4 && pages(source) == 3);
                 }},
            Case{"DocXAppendDocument", fresh,
                 [&] {
                     const uint32_t ids[] = {source, target};
                     return DocXAppendDocument(ids, 2, scratch, "Both", "", &made);
                 },
                 kNoMemory,
                 [&](DocXResult r) {
                     const size_t docs = docs_in(scratch).size();
                     return r == DOCX_OK ? docs == 3 && pages(made) == 4 : docs == 2;
                 }},
            // The copy passes dsa's answers through.
            Case{"DocXCopyDocWithoutAno",
                 fresh,
                 [&] { return DocXCopyDocWithoutAno(source, scratch, "Copy", "", &made); },
                 {DOCX_NO_MEMORY, DSAERR_OUT_OF_MEMORY},
                 [&](DocXResult r) {
                     const size_t docs = docs_in(scratch).size();
                     return r == DOCX_OK ? docs == 3 && pages(made) == 3 : docs == 2;
                 }},
        },
        DOCX_OK, [&](const char*) { clear_scratch(); });
}

} // namespace
