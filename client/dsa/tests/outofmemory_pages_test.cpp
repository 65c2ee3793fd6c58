// Out of memory at each C++ allocation of the client API's line page writes,
// local file conversion, server-side copies and the calls that change a filed
// document's pages: a run whose allocation failed answers DSAERR_OUT_OF_MEMORY
// (or succeeds when the work got done) and leaves the documents as they were,
// so that the next run works.
//
// The compound-document calls (DsaExportQCD, DsaSaveQCD and their by-handle
// forms, DsaLocalQCD*) are in outofmemory_qcd_test.cpp.
#include "oom_fixture.h"

#include "osglue/ovfile.h"
#include "osglue/sysclock.h"

#include "dsasets.h"
#include "pagecodec/imgtypes.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Case = orvltest::FailCase<long>;
using dsaoom::DsaOutOfMemory;

const std::vector<long> kNoMemory = {DSAERR_OUT_OF_MEMORY};
const auto anything = [](long) { return true; };

class DsaPagesOutOfMemory : public DsaOutOfMemory {
protected:
    // Documents of a folder, in set order.
    static std::vector<uint32_t> docs_in(uint32_t folder) {
        return orvltest::checked_set_members(3, folder);
    }
    static uint16_t pages(uint32_t id) {
        uint16_t n = 0;
        return DsaGetDocStats(id, &n, nullptr) == 0 ? n : 0xFFFF;
    }
    // Deletes every document of the folder but the fixture's one.
    void keep_only_document() {
        for (uint32_t id : docs_in(folder))
            if (id != document) {
                EXPECT_EQ(DsaDeleteDocument(id), 0);
            }
    }
    // A filed document of `n` pages.
    uint32_t document_of(uint32_t n, const char* name) {
        DsaDocHandle* h = nullptr;
        EXPECT_EQ(DsaCreateDocument(&h), 0);
        for (uint32_t p = 1; p <= n; ++p)
            write_page(h, p);
        DsaDocumentRecord r{};
        std::strcpy(r.name, name);
        uint32_t id = 0;
        EXPECT_EQ(DsaCatalogDocument(h, folder, &r, &id), 0);
        return id;
    }
    orvltest::TempDir files;
};

TEST_F(DsaPagesOutOfMemory, LinePageWrites) {
    std::vector<uint8_t> px(1728 / 8 * 30, 0xFF);
    px[5] = 0;
    // A new document gets its page from lines; a temporary document is
    // closed (and so dropped) at the end.
    const auto lines = [&](bool general) {
        DsaDocHandle* h = nullptr;
        long rc = DsaCreateDocument(&h);
        if (rc)
            return rc;
        rc = general ? DsaInitializeWriteGeneral(h, 1, 1728, 30, 0, 204000, 196000, IMG_ENC_BILEVEL,
                                                 IMG_BO_MSB_FIRST)
                     : DsaInitializeWriteRaster(h, 1, 1728, 30, 0, 204000, 196000);
        if (rc == 0)
            rc = DsaWritePageData(h, px.data(), uint32_t(px.size()));
        if (rc == 0)
            rc = DsaEndPage(h);
        const long closed = DsaClose(h);
        return rc ? rc : closed;
    };
    orvltest::run_fail_cases<long>(
        {
            Case{"DsaInitializeWriteRaster+DsaWritePageData+DsaEndPage", [] {},
                 [&] { return lines(false); }, kNoMemory, anything},
            Case{"DsaInitializeWriteGeneral+DsaWritePageData+DsaEndPage", [] {},
                 [&] { return lines(true); }, kNoMemory, anything},
            Case{"DsaClose of a temporary document", [] {},
                 [] { return dsaoom::with_temp_document([](DsaDocHandle*) { return 0L; }); },
                 kNoMemory, anything},
        },
        0L, [](const char*) {});
}

TEST_F(DsaPagesOutOfMemory, LocalFileConversion) {
    const std::string page = files.file("page.tif");
    const std::string work = files.file("work.tif");
    const std::string bmp = files.file("page.bmp");
    ASSERT_EQ(DsaExportImgPage(document, 1, page.c_str(), nullptr, nullptr, nullptr, nullptr), 0);
    // The conversion bridge is loaded here, with memory: loading it runs the
    // initialisers of the image libraries it links, which cannot answer out of
    // memory (they end the process).
    ASSERT_EQ(DsaLocalFileConvertFormat(page.c_str(), bmp.c_str(), DSA_FMT_IMAGE_FILE, DSA_FMT_BMP),
              0);
    // The file converted in place is either as it was or converted whole.
    const auto size_of = [](const std::string& path) {
        struct stat st {};
        return stat(path.c_str(), &st) == 0 ? long(st.st_size) : -1L;
    };
    const long tif_size = size_of(page), bmp_size = size_of(bmp);
    orvltest::run_fail_cases<long>(
        {
            Case{"DsaLocalFileConvertFormat", [&] { std::remove(bmp.c_str()); },
                 [&] {
                     return long(DsaLocalFileConvertFormat(page.c_str(), bmp.c_str(),
                                                           DSA_FMT_IMAGE_FILE, DSA_FMT_BMP));
                 },
                 kNoMemory, [&](long r) { return r != 0 || size_of(bmp) == bmp_size; }},
            Case{"DsaLocalFileConvertFormat in place",
                 [&] {
                     std::remove(work.c_str());
                     ASSERT_EQ(OvCopyFile(page.c_str(), work.c_str(), 0), 0);
                 },
                 [&] {
                     return long(DsaLocalFileConvertFormat(work.c_str(), nullptr,
                                                           DSA_FMT_IMAGE_FILE, DSA_FMT_BMP));
                 },
                 kNoMemory,
                 [&](long r) {
                     const long now = size_of(work);
                     return r == 0 ? now == bmp_size : now == tif_size || now == bmp_size;
                 }},
        },
        0L, [](const char*) {});
}

TEST_F(DsaPagesOutOfMemory, CopiesAndMoves) {
    // The copy waits for the server's job, polling it once a second of the
    // process clock: the clock runs fast here.
    const orvl::osglue::clock::ScopedScale fast{20};
    uint32_t made = 0;
    const std::string tif = files.file("raw.tif");
    orvltest::run_fail_cases<long>(
        {
            // A failed copy leaves no new document behind.
            Case{"DsaCopyDocument",
                 [&] {
                     keep_only_document();
                     made = 0;
                 },
                 [&] { return long(DsaCopyDocument(document, user_id, folder, 3, &made)); },
                 kNoMemory,
                 [&](long r) {
                     const size_t n = docs_in(folder).size();
                     return r == 0 ? n == 2 && pages(made) == 1 : n == 1;
                 }},
            Case{"DsaSaveRawFile", [] {},
                 [&] {
                     DsaDocHandle* h = nullptr;
                     long rc = DsaCreateDocument(&h);
                     if (rc)
                         return rc;
                     DsaDocumentRecord r{};
                     std::strcpy(r.name, "Raw");
                     uint32_t id = 0;
                     rc = DsaCatalogDocument(h, folder, &r, &id);
                     if (rc) {
                         DsaClose(h);
                         return rc;
                     }
                     rc = DsaExportRawFile(document, tif.c_str(), DSA_FMT_IMAGE_FILE);
                     if (rc == 0)
                         rc = DsaSaveRawFile(id, tif.c_str(), DSA_FMT_IMAGE_FILE);
                     const long gone = DsaDeleteDocument(id);
                     return rc ? rc : gone;
                 },
                 kNoMemory, anything},
        },
        0L, [&](const char*) { keep_only_document(); });
}

TEST_F(DsaPagesOutOfMemory, FolderCopiesAndMoves) {
    uint32_t moved = 0, home = 0, copied = 0;
    orvltest::run_fail_cases<long>(
        {
            // The folder stays where it was, or goes under its new parent
            // whole.
            Case{"DsaMoveFolder",
                 [&] {
                     if (moved == 0) {
                         DsaFolderRecord f{};
                         std::strcpy(f.name, "Moved");
                         f.folder_type = DSA_FOLDER_PLAIN;
                         ASSERT_EQ(DsaCreateFolder(&f, user_id, &moved), 0);
                         ASSERT_EQ(DsaGetParent(moved, &home), 0);
                     }
                     uint32_t parent = 0;
                     ASSERT_EQ(DsaGetParent(moved, &parent), 0);
                     if (parent != home) {
                         ASSERT_EQ(DsaMoveFolder(moved, user_id, home), 0);
                     }
                 },
                 [&] { return long(DsaMoveFolder(moved, user_id, folder)); }, kNoMemory,
                 [&](long r) {
                     uint32_t parent = 0;
                     const DsaResult got = DsaGetParent(moved, &parent);
                     fprintf(stderr, "DBG r=%ld got=%d parent=%u home=%u folder=%u\n", r, got,
                             parent, home, folder);
                     return DsaGetParent(moved, &parent) == 0 &&
                            (parent == folder || (r != 0 && parent == home));
                 }},
            Case{"DsaCopyFolder",
                 [&] {
                     if (copied != 0) {
                         ASSERT_EQ(DsaDeleteFolder(copied), 0);
                     }
                     copied = 0;
                 },
                 [&] { return long(DsaCopyFolder(folder, user_id, user_id, &copied)); }, kNoMemory,
                 [&](long r) { return r != 0 || copied != 0; }},
        },
        0L, [&](const char*) { keep_only_document(); });
}

TEST_F(DsaPagesOutOfMemory, PageChanges) {
    // The page copies wait for the server's job, polling it once a second of
    // the process clock: the clock runs fast here.
    const orvl::osglue::clock::ScopedScale fast{20};
    const std::string tif = files.file("page.tif");
    ASSERT_EQ(DsaExportRawFile(document, tif.c_str(), DSA_FMT_IMAGE_FILE), 0);
    uint32_t doc = 0, twin = 0;
    // A filed document of two pages, fresh for each run.
    const auto fresh = [&] {
        keep_only_document();
        doc = document_of(2, "Two");
        twin = 0;
    };
    orvltest::run_fail_cases<long>(
        {
            // A failed duplicate leaves no document of the new name.
            Case{"DsaDuplicateDocument", fresh,
                 [&] { return long(DsaDuplicateDocument(doc, folder, "Twin", 0, &twin)); },
                 kNoMemory,
                 [&](long r) {
                     uint32_t found = 0;
                     DsaCheckDocNameExistance(folder, "Twin", &found);
                     const size_t n = docs_in(folder).size();
                     return r == 0 ? found != 0 && pages(twin) == 2 && n == 3
                                   : found == 0 && n == 2;
                 }},
            // A failed import leaves the document with its pages as before.
            Case{"DsaImportFileToDoc", fresh,
                 [&] { return long(DsaImportFileToDoc(doc, tif.c_str(), DSA_FMT_IMAGE_FILE)); },
                 kNoMemory, [&](long r) { return pages(doc) == (r == 0 ? 3 : 2); }},
            Case{"DsaUpdatePage", fresh,
                 [&] { return long(DsaUpdatePage(doc, 2, tif.c_str(), DSA_FMT_IMAGE_FILE)); },
                 kNoMemory, [&](long) { return pages(doc) == 2; }},
            Case{"DsaCopyPages", fresh,
                 [&] {
                     DsaDocHandle* s = nullptr;
                     DsaDocHandle* t = nullptr;
                     DsaLock* lock = nullptr;
                     long rc = DsaOpenDocument(document, &s, nullptr);
                     if (rc)
                         return rc;
                     rc = DsaOpenDocument(doc, &t, &lock);
                     if (rc) {
                         DsaClose(s);
                         return rc;
                     }
                     rc = DsaCopyPages(s, 1, 1, t, 1, 0);
                     const long tc = DsaClose(t);
                     const long sc = DsaClose(s);
                     return rc ? rc : tc ? tc : sc;
                 },
                 kNoMemory, [&](long r) { return pages(doc) == (r == 0 ? 3 : 2); }},
            Case{"DsaDeleteData", fresh,
                 [&] { return long(DsaDeleteData(doc, DSA_FMT_PAGE_DATA, 1, 1)); }, kNoMemory,
                 [&](long r) { return pages(doc) == (r == 0 ? 1 : 2); }},
        },
        0L, [&](const char*) { keep_only_document(); });
}

} // namespace
