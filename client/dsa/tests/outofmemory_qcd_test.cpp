// Out of memory at each C++ allocation of the compound-document calls
// (export, save and the local conversions, copies and deletes): a run whose
// allocation failed answers DSAERR_OUT_OF_MEMORY, or succeeds when the work
// got done, and leaves things as they were: no target it made, no page file
// it wrote, no temporary file, and the documents it reads unchanged.
//
// Not in the tables yet: DsaLocalQCDConvertPage (the conversion bridge
// answers its parameter status when the image kit runs out of memory, and a
// conversion after such runs fails with memory back), DsaLocalQCDCopyPage into
// a target that has pages (a run that runs out in the target's close answers
// out of memory with the page kept).
#include "oom_fixture.h"

#include "folio/folio.h"
#include "instance/instance.h"

#include <dirent.h>
#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

namespace {

using Case = orvltest::FailCase<long>;
using dsaoom::DsaOutOfMemory;

const std::vector<long> kNoMemory = {DSAERR_OUT_OF_MEMORY};

// The names in a folder, sorted.
std::set<std::string> names_in(const std::string& dir) {
    std::set<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                out.insert(e->d_name);
        closedir(d);
    }
    return out;
}

// Empties a folder (of plain files).
void clear(const std::string& dir) {
    for (const std::string& n : names_in(dir))
        std::remove((dir + "/" + n).c_str());
}

// The page kinds of a compound document, each with its data file's size;
// empty when it does not open.
std::vector<std::pair<uint32_t, long>> pages_of(const std::string& qcd) {
    std::vector<std::pair<uint32_t, long>> out;
    FolioAccess doc;
    if (doc.Open(qcd.c_str(), FolioDefs::ACCESS_READ, FolioDefs::SHARE_EXCLUSIVE) !=
        IsrDefs::OK_STATUS)
        return out;
    long n = 0;
    doc.GetPages(n, nullptr, FolioDefs::SHARE_EXCLUSIVE);
    for (long p = 0; p < n; ++p) {
        FolioPageInfo info;
        struct stat st {};
        const std::string file = doc.PageItemPath(p, FolioDefs::ITEM_PAGE_DATA);
        const bool ok = doc.GetPageInfo(p, info) == IsrDefs::OK_STATUS &&
                        ::stat(file.c_str(), &st) == 0 && st.st_size > 0;
        out.emplace_back(ok ? info.imageType : 0u, ok ? long(st.st_size) : -1L);
    }
    doc.Close();
    return out;
}

class DsaQcdOutOfMemory : public DsaOutOfMemory {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(DsaOutOfMemory::SetUp());
        DsaDocHandle* h = nullptr;
        ASSERT_EQ(DsaCreateDocument(&h), 0);
        write_page(h, 1);
        write_page(h, 2);
        DsaDocumentRecord r{};
        std::strcpy(r.name, "Two");
        ASSERT_EQ(DsaCatalogDocument(h, folder, &r, &two), 0);
        for (const char* d : {"/src", "/out", "/dst", "/work"})
            ASSERT_EQ(::mkdir((files.path() + d).c_str(), 0700), 0);
        ASSERT_EQ(DsaExportQCD(two, source.c_str()), 0);
        ASSERT_EQ(pages_of(source).size(), 2u);
        source_files = names_in(files.path() + "/src");
        source_pages = pages_of(source);
        temp_dir = orvl::instance::path(orvl::instance::Folder::Tmp);
        temps = names_in(temp_dir);
        // The conversion bridge is loaded here, with memory: loading it runs
        // the initialisers of the image libraries it links, which cannot
        // answer out of memory (they end the process).
        const std::string tif = files.file("work/page.tif"), bmp = files.file("work/page.bmp");
        ASSERT_EQ(DsaExportImgPage(two, 1, tif.c_str(), nullptr, nullptr, nullptr, nullptr), 0);
        ASSERT_EQ(
            DsaLocalFileConvertFormat(tif.c_str(), bmp.c_str(), DSA_FMT_IMAGE_FILE, DSA_FMT_BMP),
            0);
        clear(files.path() + "/work");
    }

    // What every run must leave: no temporary file, the source as it was.
    bool untouched() const {
        return names_in(temp_dir) == temps && names_in(files.path() + "/src") == source_files &&
               pages_of(source) == source_pages;
    }
    // A page count of a filed document.
    static uint16_t pages(uint32_t id) {
        uint16_t n = 0;
        return DsaGetDocStats(id, &n, nullptr) == 0 ? n : 0xFFFF;
    }

    orvltest::TempDir files;
    uint32_t two = 0;
    const std::string source = files.file("src/two.qcd");
    std::set<std::string> source_files, temps;
    std::vector<std::pair<uint32_t, long>> source_pages;
    std::string temp_dir;
};

TEST_F(DsaQcdOutOfMemory, ExportAndSave) {
    const std::string out = files.path() + "/out", target = out + "/made.qcd";
    // A document of two pages to save into, pages 1 and 2 written over.
    uint32_t into = 0;
    {
        DsaDocHandle* h = nullptr;
        ASSERT_EQ(DsaCreateDocument(&h), 0);
        write_page(h, 1);
        write_page(h, 2);
        DsaDocumentRecord r{};
        std::strcpy(r.name, "Into");
        ASSERT_EQ(DsaCatalogDocument(h, folder, &r, &into), 0);
    }
    // A run that failed leaves no document and none of its page files; one
    // that succeeded leaves the document of two pages and its two files.
    const auto made = [&](long r) {
        return untouched() && (r == 0 ? pages_of(target).size() == 2 && names_in(out).size() == 3
                                      : names_in(out).empty());
    };
    orvltest::run_fail_cases<long>(
        {
            Case{"DsaExportQCD", [&] { clear(out); },
                 [&] { return long(DsaExportQCD(two, target.c_str())); }, kNoMemory, made},
            Case{"DsaExportQCDByHandle", [&] { clear(out); },
                 [&] {
                     DsaDocHandle* h = nullptr;
                     long rc = DsaOpenDocument(two, &h, nullptr);
                     if (rc)
                         return rc;
                     rc = DsaExportQCDByHandle(h, target.c_str());
                     const long closed = DsaClose(h);
                     return rc ? rc : closed;
                 },
                 kNoMemory, made},
            Case{"DsaSaveQCD", [] {}, [&] { return long(DsaSaveQCD(into, source.c_str())); },
                 kNoMemory, [&](long) { return untouched() && pages(into) == 2; }},
            // Into a temporary document, dropped at its close.
            Case{"DsaSaveQCDByHandle", [] {},
                 [&] {
                     return dsaoom::with_temp_document([&](DsaDocHandle* h) {
                         long rc = DsaSaveQCDByHandle(h, source.c_str());
                         uint16_t n = 0;
                         if (rc == 0 && DsaGetOpenDocStats(h, &n, nullptr) == 0 && n != 2)
                             rc = -1;
                         return rc;
                     });
                 },
                 kNoMemory, [&](long) { return untouched(); }},
        },
        0L, [](const char*) {});
}

TEST_F(DsaQcdOutOfMemory, LocalPageCopiesAndFiles) {
    const std::string dst = files.path() + "/dst", target = dst + "/target.qcd";
    const std::string out = files.path() + "/out", base = out + "/page.tif";
    // A target of one page made beforehand, or none.
    const auto target_of = [&](bool one_page) {
        clear(dst);
        if (one_page) {
            ASSERT_EQ(DsaLocalQCDCopyPage(source.c_str(), target.c_str(), 2), 0);
        }
    };
    std::set<std::string> before;
    // A failed run leaves the target as it found it (none, or one page with
    // its file); a run that succeeded appended one page.
    const auto appended = [&](size_t had) {
        return [&, had](long r) {
            return untouched() &&
                   (r == 0 ? pages_of(target).size() == had + 1 && names_in(dst).size() == had + 2
                           : names_in(dst) == before && pages_of(target).size() == had);
        };
    };
    orvltest::run_fail_cases<long>(
        {
            Case{"DsaLocalQCDCopyPage to a new target",
                 [&] {
                     target_of(false);
                     before = names_in(dst);
                 },
                 [&] { return long(DsaLocalQCDCopyPage(source.c_str(), target.c_str(), 1)); },
                 kNoMemory, appended(0)},
            Case{"DsaLocalQCDCopyPage to a target of one page",
                 [&] {
                     target_of(true);
                     before = names_in(dst);
                 },
                 [&] { return long(DsaLocalQCDCopyPage(source.c_str(), target.c_str(), 1)); },
                 kNoMemory, appended(1)},
            Case{"DsaLocalQCDConvertPage to a new target",
                 [&] {
                     target_of(false);
                     before = names_in(dst);
                 },
                 [&] {
                     return long(DsaLocalQCDConvertPage(source.c_str(), target.c_str(), 1, 100, 100,
                                                        16, 864));
                 },
                 kNoMemory, appended(0)},
            Case{"DsaLocalQCDConvertPage to a target of one page",
                 [&] {
                     target_of(true);
                     before = names_in(dst);
                 },
                 [&] {
                     return long(DsaLocalQCDConvertPage(source.c_str(), target.c_str(), 2, 100, 100,
                                                        16, 864));
                 },
                 kNoMemory, appended(1)},
            // A failed run leaves no page file behind.
            Case{"DsaLocalQCDCopyToFiles", [&] { clear(out); },
                 [&] { return long(DsaLocalQCDCopyToFiles(source.c_str(), base.c_str())); },
                 kNoMemory,
                 [&](long r) {
                     return untouched() &&
                            (r == 0 ? names_in(out) ==
                                          std::set<std::string>{"page_1.tif", "page_2.tif"}
                                    : names_in(out).empty());
                 }},
        },
        0L, [](const char*) {});
}

TEST_F(DsaQcdOutOfMemory, LocalConversionAndDelete) {
    const std::string work = files.path() + "/work", qcd = work + "/work.qcd";
    // A fresh copy of the two fax pages, exported with memory.
    const auto fresh = [&] {
        clear(work);
        ASSERT_EQ(DsaExportQCD(two, qcd.c_str()), 0);
    };
    std::vector<std::pair<uint32_t, long>> faxes;
    fresh();
    faxes = pages_of(qcd);
    ASSERT_EQ(faxes.size(), 2u);
    orvltest::run_fail_cases<long>(
        {
            // Each page is whole either way: as it was, or a BMP page (kind 1)
            // of its own data file; a run that succeeded converted both.
            Case{"DsaLocalQCDConvertFormat", fresh,
                 [&] { return long(DsaLocalQCDConvertFormat(qcd.c_str(), 1)); }, kNoMemory,
                 [&](long r) {
                     const auto now = pages_of(qcd);
                     if (!untouched() || now.size() != 2 || names_in(work).size() != 3)
                         return false;
                     for (size_t p = 0; p < now.size(); ++p)
                         if (!(now[p].first == 1 && now[p].second > 0) &&
                             !(r != 0 && now[p] == faxes[p]))
                             return false;
                     return true;
                 }},
            // A failed run deletes nothing: the document and both its files
            // stay; one that succeeded leaves none of them.
            Case{"DsaLocalQCDDelete", fresh, [&] { return long(DsaLocalQCDDelete(qcd.c_str())); },
                 kNoMemory,
                 [&](long r) {
                     return untouched() &&
                            (r == 0 ? names_in(work).empty()
                                    : pages_of(qcd) == faxes && names_in(work).size() == 3);
                 }},
        },
        0L, [](const char*) {});
}

} // namespace
