// A batch's document: the source pages converted to the device's fax
// resolutions (pages that already fit are copied byte for byte), and an
// unconverted copy for e-mail recipients.
#include "internal.h"

#include "osglue/ovfile.h"
#include "osglue/profile.h"
#include "osglue/systhread.h"
#include "pageops/pageops.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace orvl::dispatchfax {

namespace {

using ConvertHook = std::function<DsaResult(const char*, const char*, std::uint32_t, std::uint32_t,
                                            std::uint32_t, std::uint32_t, std::uint32_t)>;
// Builds the fax version of a document page by page in a temporary compound file, then imports
// both that file and its source as two new documents. For each page the device's resolution list
// decides between a conversion and a plain copy. Conversions go through one replaceable call,
// whose hook is shared by all threads under a mutex. Temporary files and the open document are
// released by a guard on every way out, while the two imported documents are left to the caller.
std::mutex& hook_mutex() {
    static std::mutex m;
    return m;
}
// Read and replaced only with hook_mutex held. Being a local static, it is constructed on first
// use and so does not depend on the order in which source files are initialised.
ConvertHook& convert_hook() {
    static ConvertHook h;
    return h;
}

// Relative difference in percent.
std::uint64_t percent(std::uint32_t have, std::uint32_t want) {
    // The division drops the fraction: 204 against 200 gives 2, and 211 against 200 gives 5, which
    // still passes a limit of 5. A wanted value of 0 counts as 100 percent off and so forces a
    // conversion.
    return want ? std::uint64_t(std::llabs(std::int64_t(have) - std::int64_t(want))) * 100 / want
                : 100;
}

// The resolution code of a dpi value (a standard code when there is one).
std::uint32_t code_of_dpi(std::uint32_t dpi) {
    // Tries the twelve single-bit codes from the lowest up. A value that matches none is stored
    // directly with the top bit set, so 150 would become 0x80000096.
    for (std::uint32_t bit = 0; bit < 12; ++bit)
        if (DocXResolutionDpi(1u << bit) == dpi)
            return 1u << bit;
    return 0x80000000u | dpi;
}

// Its destructor removes the listed files and closes the document, so the early returns in
// ConvertToDeviceFaxRes need no clean-up of their own.
struct Cleanup {
    std::vector<std::string> files;
    DsaDocHandle* doc = nullptr;
    ~Cleanup() {
        for (const auto& f : files)
            if (!f.empty())
                std::remove(f.c_str());
        if (doc)
            DsaClose(doc);
    }
};

} // namespace

std::string TempFile() {
    char name[260] = {};
    if (CreateTmpFnm(name) != 0)
        return {};
    return name;
}

DsaResult ConvertPage(const char* source, const char* target, std::uint32_t page, std::uint32_t x,
                      std::uint32_t y, std::uint32_t kind, std::uint32_t width) {
    ConvertHook hook;
    {
        // The hook is copied under the lock and called after it is released, so a slow hook blocks
        // nobody and a hook may itself set another one.
        std::lock_guard lock(hook_mutex());
        hook = convert_hook();
    }
    if (hook)
        return hook(source, target, page, x, y, kind, width);
    return DsaLocalQCDConvertPage(source, target, page, x, y, kind, width);
}

std::uint16_t ConvertToDeviceFaxRes(std::uint32_t document, const char* burnt, BatchDocuments& out,
                                    bool colour) {
    out = BatchDocuments{};
    // Without a document there is nothing to convert: the result is OK with both ids still 0.
    if (document == 0)
        return YSERR_OK;
    Cleanup c;
    std::uint16_t pages = 0;
    std::uint32_t size = 0;
    if (DsaGetDocStats(document, &pages, &size) != 0 ||
        DsaOpenDocument(document, &c.doc, nullptr) != 0)
        return YSERR_DOCUMENT;
    DsaFaxResolution list[10] = {};
    std::uint16_t count = 0;
    const DsaResult dr = DsaGetDeviceFaxResolutions(list, 10, &count);
    // A device that is not connected is no error here; with an empty list the settings below
    // supply one entry.
    if (dr != 0 && dr != DSAERR_DEVICE_NOT_CONNECTED)
        return YSERR_INTERNAL_DB;
    if (count == 0) {
        // No device yet: the fax resolution of the settings, as the client
        // API gives it for a device of no known type.
        list[0].x_resolution = code_of_dpi(std::uint16_t(ReadProfileInt("Device", "FaxXRes", 200)));
        list[0].y_resolution = code_of_dpi(std::uint16_t(ReadProfileInt("Device", "FaxYRes", 200)));
        list[0].line_width = std::uint32_t(ReadProfileInt("Device", "FaxWidth", 1728));
        list[0].kind = 1;
        count = 1;
    }

    std::string source;
    // A burnt file given by the caller is used as the source but not put on the clean-up list, so
    // it stays the caller's to remove.
    if (burnt) {
        source = burnt;
    } else {
        source = TempFile();
        c.files.push_back(source);
        if (source.empty() || DsaExportQCD(document, source.c_str()) != 0)
            return YSERR_DOCUMENT;
    }
    const std::string result = TempFile();
    // Listed before it is checked or filled, so a failure at a later page also removes the
    // half-made file.
    c.files.push_back(result);
    if (result.empty())
        return YSERR_DOCUMENT;
    std::remove(result.c_str()); // the page calls make the compound file

    for (std::uint32_t n = 1; n <= pages; ++n) {
        DsaPageRecord page{};
        std::uint32_t format = 0;
        if (DsaGetPageInfo(c.doc, n, &page, &format) != 0)
            return YSERR_DOCUMENT;
        const std::uint32_t px = DocXResolutionDpi(page.x_resolution);
        const std::uint32_t py = DocXResolutionDpi(page.y_resolution);
        std::uint32_t ex = 0, ey = 0, far = 0;
        std::uint16_t index = 0;
        // Picks one list entry for this page and gives the resolution to aim at, which the test
        // below compares with the page's own in dpi.
        if (DocXConvertDocResToDevFaxRes(px, py, list, count, colour ? 1 : 0, &ex, &ey, &far,
                                         &index) != 0)
            return YSERR_DOCUMENT;
        const DsaFaxResolution& entry = list[index];
        // A bilevel entry can carry only bilevel pages.
        const bool convert = page.width != entry.line_width || percent(px, ex) > 5 ||
                             percent(py, ey) > 5 || (entry.kind == 1 && page.colour_kind != 1);
        out.kind = entry.kind;
        if (convert) {
            DsaResult r = 0;
            for (int attempt = 1; attempt <= 60; ++attempt) {
                r = ConvertPage(source.c_str(), result.c_str(), n, ex, ey, entry.kind,
                                entry.line_width);
                // Only results 30 and 1 are tried again. The page gets up to 60 attempts with a
                // pause between them, so 59 pauses at most; a result still not 0 after that fails
                // the batch.
                if (r != 30 && r != 1)
                    break;
                if (attempt < 60)
                    ThreadRelinquish(500);
            }
            if (r != 0)
                return YSERR_DOCUMENT;
        } else if (DsaLocalQCDCopyPage(source.c_str(), result.c_str(), n) != 0) {
            return YSERR_DOCUMENT;
        }
    }

    DsaDocumentRecord rec{};
    if (DsaReadDocumentAttributes(document, &rec, nullptr) != 0)
        return YSERR_DOCUMENT;
    if (DocXImportDocument(result.c_str(), DOCX_OUT_BOX, rec.comment, rec.name, rec.title,
                           &out.converted, 2) != DOCX_OK) {
        out.converted = 0;
        return YSERR_DOCUMENT;
    }
    // Imports the source pages, including anything burnt into them, before the guard deletes the
    // temporary files.
    if (DocXImportDocument(source.c_str(), DOCX_OUT_BOX, rec.comment, rec.name, rec.title,
                           &out.copy, 2) != DOCX_OK) {
        // The caller gets both documents or neither: when the second import fails, the first is
        // deleted and its id cleared.
        DsaDeleteDocument(out.converted);
        out = BatchDocuments{};
        return YSERR_DOCUMENT;
    }
    return YSERR_OK;
}

} // namespace orvl::dispatchfax

namespace orvl::dispatchfax::testhooks {
// Takes the same lock as ConvertPage, so a running call keeps the hook it copied and the next one
// sees the new one. An empty hook brings back the real conversion.
void on_convert_page(ConvertHook hook) {
    std::lock_guard lock(orvl::dispatchfax::hook_mutex());
    orvl::dispatchfax::convert_hook() = std::move(hook);
}
} // namespace orvl::dispatchfax::testhooks
