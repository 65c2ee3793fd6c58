// Compound documents: export of a server document into a new compound
// document, save of a compound document's pages into a server document,
// and the local conversions, copies and deletes of compound documents.
#include "dsa/doc_internal.h"
#include "dsa/on_exit.h"

#include "corekit/byteorder.h"
#include "folio/folio.h"
#include "osglue/boundary.h"
#include "osglue/ovfile.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <sys/stat.h>

using orvl::corekit::load_le16;
using orvl::corekit::load_le32;
using orvl::corekit::store_le16;
using orvl::corekit::store_le32;

namespace orvl::dsa {
namespace {

using Doc = std::unique_ptr<FolioEdit>;

// Page kind (IsrDefs::IMAGE_TYPE) of a stored page format.
uint32_t kind_of_format(uint32_t format) {
    switch (format) {
    case DSA_FMT_BMP:
        return IsrDefs::IMAGE_BMP;
    case DSA_FMT_FLASHPIX:
        return IsrDefs::IMAGE_FLASHPIX;
    case DSA_FMT_JPEG:
        return IsrDefs::IMAGE_JPEG;
    case DSA_FMT_PCX:
        return IsrDefs::IMAGE_PCX;
    default:
        return IsrDefs::IMAGE_FAX;
    }
}

// Page format of a page kind; kinds outside the picture kinds are
// page-image pages (format 1).
uint32_t format_of_kind(uint32_t kind) {
    switch (kind) {
    case IsrDefs::IMAGE_BMP:
        return DSA_FMT_BMP;
    case IsrDefs::IMAGE_FLASHPIX:
        return DSA_FMT_FLASHPIX;
    case IsrDefs::IMAGE_JPEG:
        return DSA_FMT_JPEG;
    case IsrDefs::IMAGE_PCX:
        return DSA_FMT_PCX;
    default:
        return DSA_FMT_IMAGE_FILE;
    }
}

// Page format of a target number of DsaLocalQCDConvertFormat: 1 to 4 are the
// pictures; every other number makes page-image pages (TIFF files).
uint32_t format_of_target(uint32_t target) {
    static const uint32_t formats[] = {0, DSA_FMT_BMP, DSA_FMT_FLASHPIX, DSA_FMT_JPEG, DSA_FMT_PCX};
    return target >= 1 && target <= 4 ? formats[target] : DSA_FMT_IMAGE_FILE;
}

// A new document object; null when out of memory.
Doc new_doc() {
    return orvl::osglue::guarded([&]() -> Doc { return std::make_unique<FolioEdit>(); },
                                 [] { return nullptr; });
}

// The call's answer for a compound-document status: folio answers 3 when
// memory runs out, which is the call's out of memory; every other failure is
// `fault`.
DsaResult folio_answer(IsrDefs::ISTAT st, DsaResult fault) {
    if (st == IsrDefs::OK_STATUS)
        return 0;
    return st == IsrDefs::ERROR_STATUS ? DsaResult(DSAERR_OUT_OF_MEMORY) : fault;
}

// Whether a failed call ran out of memory, here or in the object layer
// underneath (whose own code the boundary turns into out of memory).
bool ran_out(DsaResult rc) {
    return rc == DSAERR_OUT_OF_MEMORY || (rc != 0 && object_layer_out_of_memory);
}

// Opens the document at `path` into *doc: 0, 7 when memory runs out (no
// object, or the open answered so), else `fault`.
DsaResult open_doc(const char* path, FolioDefs::ACCESS_MODE mode, bool exclusive, DsaResult fault,
                   Doc* doc) {
    *doc = new_doc();
    if (!*doc)
        return DSAERR_OUT_OF_MEMORY;
    const IsrDefs::ISTAT st = (*doc)->Open(path, mode, exclusive ? 0 : 1);
    if (st != IsrDefs::OK_STATUS)
        (*doc)->Close();
    return folio_answer(st, fault);
}

// The page count of an opened document into *n: 0, or 7 when memory ran out.
// An empty document counts 0 pages, not a failure (GetPages answers an error
// status for it).
DsaResult count_pages(Doc& doc, long* n) {
    *n = 0;
    const IsrDefs::ISTAT st = doc->GetPages(*n, nullptr, FolioDefs::SHARE_EXCLUSIVE);
    return st == IsrDefs::ERROR_STATUS ? DSAERR_OUT_OF_MEMORY : 0;
}

// A temporary file of the call, removed when the call ends in any way.
struct TempFile {
    std::string name;
    TempFile() : name(temp_name()) {}
    ~TempFile() { remove_file(name); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
};

// The page data file of the last page of `doc` (moved in by an insert), ""
// when it cannot be had.
std::string last_page_file(Doc& doc) {
    long n = 0;
    if (doc->GetPages(n, nullptr, FolioDefs::SHARE_EXCLUSIVE) != IsrDefs::OK_STATUS || n <= 0)
        return {};
    return doc->PageItemPath(n - 1, FolioDefs::ITEM_PAGE_DATA);
}

// Takes away a compound document this call made or filled when the call runs
// out of memory: its linked files (those the document records and those
// moved in that it may not have recorded yet) and the document itself.
void remove_made(Doc& doc, const char* path, const std::vector<std::string>& moved_in) {
    if (doc)
        doc->Close();
    doc.reset();
    {
        FolioOper oper(path);
        if (oper.Exists())
            oper.Delete(1, 1);
    }
    for (const std::string& f : moved_in)
        remove_file(f);
    remove_file(path);
}

// The compound document of a by-handle call: the connection checked, the
// document handle and the path validated (1), then the document at `path`
// made and opened (`fault` when the open fails, 7 when memory runs out).
DsaResult doc_for_handle(DsaDocHandle* handle, const char* path, FolioDefs::ACCESS_MODE mode,
                         bool exclusive, Doc* doc) {
    if (DsaResult rc = check_connection())
        return rc;
    if (!valid_doc(handle) || !path)
        return DSAERR_INVALID_PARAMETER;
    return open_doc(path, mode, exclusive, DSAERR_DATABASE_FAULT, doc);
}

// A by-id call: the connection and the path checked, then the by-handle call
// on the document opened by id (for update when `update` is set).
DsaResult by_id(uint32_t id, bool update, DsaResult (*by_handle)(DsaDocHandle*, const char*),
                const char* path) {
    if (DsaResult rc = check_connection())
        return rc;
    if (!path)
        return DSAERR_INVALID_PARAMETER;
    return on_document(id, update, [&](DsaDocHandle* doc) { return by_handle(doc, path); });
}

// Appends the page at `file` (moved in) to the target of a local page call.
// Running out of memory in the call takes away what it added: a target it
// made goes whole; from one that was there, the pages it appended go again
// (or the file moved in for a page the document did not keep).
class LocalTarget {
public:
    explicit LocalTarget(const char* path) : path_(path) {
        struct stat st {};
        existed_ = ::stat(path, &st) == 0;
    }
    DsaResult open() {
        DsaResult rc =
            open_doc(path_, FolioDefs::ACCESS_READ_WRITE_CREATE, true, DSAERR_FILE_FAULT, &doc_);
        if (rc == 0)
            rc = count_pages(doc_, &had_);
        counted_ = rc == 0;
        return rc;
    }
    DsaResult append(const FolioPageInfo& info, const std::string& file) {
        DsaResult rc = folio_answer(doc_->InsertPageFile(info, file.c_str(), 1, nullptr, nullptr),
                                    DSAERR_FILE_FAULT);
        if (rc == 0)
            moved_ = last_page_file(doc_);
        return rc;
    }
    DsaResult close(DsaResult rc) {
        const DsaResult closed = folio_answer(doc_->Close(), DSAERR_FILE_FAULT);
        return rc ? rc : closed;
    }
    // Called with the call's answer on every way out.
    void settle(DsaResult rc) {
        if (!ran_out(rc))
            return;
        if (!existed_) {
            remove_made(doc_, path_, {moved_});
            return;
        }
        if (!counted_)
            return; // nothing appended yet
        // A close that answered out of memory may still have written the
        // document as it let it go: what the target holds is read again.
        doc_.reset();
        Doc again;
        if (open_doc(path_, FolioDefs::ACCESS_READ_WRITE_CREATE, true, DSAERR_FILE_FAULT, &again))
            return;
        long now = 0;
        if (count_pages(again, &now) == 0 && now > had_)
            again->DeletePages(had_, now - had_); // with the page files
        else
            remove_file(moved_);
        again->Close();
    }
    FolioEdit* operator->() { return doc_.get(); }

private:
    const char* path_;
    bool existed_ = false;
    Doc doc_;
    long had_ = 0;
    bool counted_ = false;
    std::string moved_;
};

// Runs `body(dst)` on the target of a local page call; running out of memory
// in it (an answer, or a throw, which leaves rc as it is) settles the target.
template <class Body> DsaResult in_local_target(const char* target, Body body) {
    LocalTarget dst(target);
    DsaResult rc = DSAERR_OUT_OF_MEMORY;
    OnExit settle([&] { dst.settle(rc); });
    rc = body(dst);
    return rc;
}

} // namespace

// A 24-bit copy of an uncompressed BMP of 1, 4 or 8 bits per pixel, else
// false (the caller converts the original).
bool widen_bmp(const std::string& source, const std::string& target) {
    std::FILE* in = std::fopen(source.c_str(), "rbe");
    if (!in)
        return false;
    uint8_t head[54];
    bool ok = std::fread(head, 1, 54, in) == 54 && head[0] == 'B' && head[1] == 'M';
    const int32_t width = ok ? int32_t(load_le32(head, 18)) : 0;
    const int32_t height = ok ? int32_t(load_le32(head, 22)) : 0;
    const uint32_t bits = ok ? load_le16(head, 28) : 0;
    const uint32_t compression = ok ? load_le32(head, 30) : 1;
    uint32_t colours = ok ? load_le32(head, 46) : 0;
    const uint32_t info_size = ok ? load_le32(head, 14) : 0;
    const uint32_t data_offset = ok ? load_le32(head, 10) : 0;
    ok = ok && compression == 0 && (bits == 1 || bits == 4 || bits == 8) && width > 0 &&
         width < 65536 && height != 0 && info_size >= 40;
    if (ok && colours == 0)
        colours = 1u << bits;
    ok = ok && colours <= 256;
    uint8_t palette[256][4] = {};
    ok = ok && std::fseek(in, long(14 + info_size), SEEK_SET) == 0 &&
         std::fread(palette, 4, colours, in) == colours &&
         std::fseek(in, long(data_offset), SEEK_SET) == 0;
    if (!ok) {
        std::fclose(in);
        return false;
    }
    const uint32_t rows = uint32_t(height < 0 ? -int64_t(height) : height);
    const uint32_t src_row = ((uint32_t(width) * bits + 7) / 8 + 3) & ~3u;
    const uint32_t dst_row = (uint32_t(width) * 3 + 3) & ~3u;
    const uint64_t image = uint64_t(dst_row) * rows;
    if (image + 54 > 0xFFFFFFFFu) {
        std::fclose(in);
        return false;
    }
    std::FILE* out = std::fopen(target.c_str(), "wbe");
    if (!out) {
        std::fclose(in);
        return false;
    }
    store_le32(head, 2, uint32_t(image + 54));
    store_le32(head, 10, 54);
    store_le32(head, 14, 40);
    store_le16(head, 28, 24);
    store_le32(head, 34, uint32_t(image));
    store_le32(head, 46, 0);
    store_le32(head, 50, 0);
    ok = std::fwrite(head, 1, 54, out) == 54;
    std::vector<uint8_t> src(src_row), dst(dst_row);
    for (uint32_t r = 0; r < rows && ok; ++r) {
        if (std::fread(src.data(), 1, src_row, in) != src_row)
            break; // the source ends here
        std::fill(dst.begin(), dst.end(), 0);
        for (int32_t x = 0; x < width; ++x) {
            uint32_t index;
            if (bits == 8)
                index = src[size_t(x)];
            else if (bits == 4)
                index = (src[size_t(x) / 2] >> ((x & 1) ? 0 : 4)) & 0xF;
            else
                index = (src[size_t(x) / 8] >> (7 - (x & 7))) & 1;
            if (index >= colours)
                index = 0;
            memcpy(&dst[size_t(x) * 3], palette[index], 3); // blue, green, red
        }
        ok = std::fwrite(dst.data(), 1, dst_row, out) == dst_row;
    }
    std::fclose(in);
    if (std::fclose(out) != 0)
        ok = false;
    if (!ok)
        remove_file(target);
    return ok;
}

} // namespace orvl::dsa

using namespace orvl::dsa;

extern "C" DsaResult DsaExportQCDByHandle(DsaDocHandle* handle, const char* path) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            if (DsaResult rc = check_connection())
                return rc;
            if (!valid_doc(handle) || !path)
                return DSAERR_INVALID_PARAMETER;
            // Running out of memory (an answer or a throw, which leaves rc as
            // it is) takes the new document away again, with the page files
            // moved into it; a file that was at the path stays until the
            // create has replaced it.
            Doc doc;
            std::vector<std::string> moved_in;
            struct stat st {};
            const bool existed = ::stat(path, &st) == 0;
            bool created = false;
            DsaResult rc = DSAERR_OUT_OF_MEMORY;
            OnExit made([&] {
                if (ran_out(rc) && (created || !existed))
                    remove_made(doc, path, moved_in);
            });
            rc = [&]() -> DsaResult {
                DsaResult r =
                    open_doc(path, FolioDefs::ACCESS_CREATE, false, DSAERR_DATABASE_FAULT, &doc);
                if (r)
                    return r;
                created = true;
                uint16_t pages = 0;
                const DsaResult stats = DsaGetOpenDocStats(handle, &pages, nullptr);
                if (ran_out(stats))
                    r = stats;
                else if (stats != 0)
                    pages = 0; // an unreadable count leaves the document without pages
                moved_in.reserve(pages);
                for (uint32_t p = 1; p <= pages && r == 0; ++p) {
                    DsaPageRecord rec{};
                    uint32_t format = 0;
                    r = DsaGetPageInfo(handle, p, &rec, &format);
                    if (r)
                        break;
                    TempFile tmp;
                    if (tmp.name.empty())
                        r = DSAERR_FILE_FAULT;
                    if (r == 0)
                        r = is_image_format(format)
                                ? DsaExportImgPageByHandle(handle, p, tmp.name.c_str(), nullptr,
                                                           nullptr, nullptr, nullptr, 0)
                                : DsaExportRawPageByHandle(handle, p, tmp.name.c_str(), format);
                    if (r == 0) {
                        FolioPageInfo info;
                        info.width = rec.width;
                        info.height = rec.height;
                        info.xResolution = code_to_millidpi(rec.x_resolution) / 1000;
                        info.yResolution = code_to_millidpi(rec.y_resolution) / 1000;
                        info.unitIsInch = 1;
                        info.imageType = kind_of_format(format);
                        r = folio_answer(
                            doc->InsertPageFile(info, tmp.name.c_str(), 1, nullptr, nullptr),
                            DSAERR_DATABASE_FAULT);
                    }
                    if (r == 0)
                        moved_in.push_back(last_page_file(doc));
                }
                const DsaResult closed = folio_answer(doc->Close(), DSAERR_DATABASE_FAULT);
                return r ? r : closed;
            }();
            return rc;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaExportQCD(uint32_t id, const char* path) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult { return by_id(id, false, DsaExportQCDByHandle, path); },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaSaveQCDByHandle(DsaDocHandle* handle, const char* path) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            Doc doc;
            if (DsaResult rc = doc_for_handle(handle, path, FolioDefs::ACCESS_READ, true, &doc))
                return rc;
            long pages = 0;
            if (DsaResult rc = count_pages(doc, &pages))
                return rc;
            TempFile tmp;
            DsaResult rc = tmp.name.empty() ? DSAERR_FILE_FAULT : 0;
            for (long e = 1; e <= pages && rc == 0; ++e) {
                FolioPageInfo info;
                rc = folio_answer(doc->GetPageInfo(e - 1, info), DSAERR_DATABASE_FAULT);
                if (rc == 0)
                    rc = folio_answer(
                        doc->GetPageItemFile(e - 1, FolioDefs::ITEM_PAGE_DATA, tmp.name.c_str()),
                        DSAERR_DATABASE_FAULT);
                if (rc)
                    break;
                const uint32_t format = format_of_kind(info.imageType);
                rc = format == DSA_FMT_IMAGE_FILE
                         ? DsaWriteImgPageByHandle(handle, uint32_t(e), tmp.name.c_str(), format)
                         : DsaWriteRawPageByHandle(handle, uint32_t(e), tmp.name.c_str(), format);
            }
            doc->Close();
            return rc;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaSaveQCD(uint32_t id, const char* path) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult { return by_id(id, true, DsaSaveQCDByHandle, path); },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaLocalQCDConvertFormat(const char* path, uint32_t target) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            const uint32_t target_format = format_of_target(target);
            if (!path)
                return DSAERR_INVALID_PARAMETER;
            // The open creates what is missing: a path naming no document would
            // leave a new empty one behind.
            struct stat st {};
            if (::stat(path, &st) != 0)
                return DSAERR_FILE_FAULT;
            Doc doc;
            if (DsaResult rc = open_doc(path, FolioDefs::ACCESS_READ_WRITE_CREATE, true,
                                        DSAERR_FILE_FAULT, &doc))
                return rc;
            long pages = 0;
            if (DsaResult rc = count_pages(doc, &pages))
                return rc;
            // Kinds are compared through the format table: a FlashPix page (kind 6)
            // is already what target 2 asks for, and every kind outside the pictures
            // is already a page-image page.
            const uint32_t target_kind = kind_of_format(target_format);
            DsaResult rc = 0;
            for (long p = 0; p < pages && rc == 0; ++p) {
                FolioPageInfo info;
                rc = folio_answer(doc->GetPageInfo(p, info), DSAERR_FILE_FAULT);
                if (rc)
                    break;
                if (format_of_kind(info.imageType) == target_format)
                    continue;
                TempFile tmp;
                rc = tmp.name.empty()
                         ? DsaResult(DSAERR_FILE_FAULT)
                         : folio_answer(
                               doc->GetPageItemFile(p, FolioDefs::ITEM_PAGE_DATA, tmp.name.c_str()),
                               DSAERR_FILE_FAULT);
                if (rc == 0)
                    rc = DsaLocalFileConvertFormat(tmp.name.c_str(), nullptr,
                                                   format_of_kind(info.imageType), target_format);
                if (rc == 0) {
                    info.imageType = target_kind;
                    rc = folio_answer(doc->UpdatePageFile(p, info, tmp.name.c_str(), 1),
                                      DSAERR_FILE_FAULT);
                }
            }
            const DsaResult closed = folio_answer(doc->Close(), DSAERR_FILE_FAULT);
            return rc ? rc : closed;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaLocalQCDConvertPage(const char* source, const char* target, uint32_t page,
                                            uint32_t x_resolution, uint32_t y_resolution,
                                            uint32_t selector, uint32_t third) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            if (!source || !target)
                return DSAERR_INVALID_PARAMETER;
            return in_local_target(target, [&](LocalTarget& dst) -> DsaResult {
                Doc src;
                DsaResult r =
                    open_doc(source, FolioDefs::ACCESS_READ, true, DSAERR_FILE_FAULT, &src);
                long pages = 0;
                if (r == 0)
                    r = count_pages(src, &pages);
                if (r == 0)
                    r = dst.open();
                if (r)
                    return r;
                if (page == 0 || long(page) > pages)
                    return DSAERR_INVALID_PARAMETER;
                FolioPageInfo info;
                r = folio_answer(src->GetPageInfo(long(page) - 1, info), DSAERR_FILE_FAULT);
                if (r)
                    return r;
                TempFile data, converted;
                std::unique_ptr<TempFile> widened;
                if (data.name.empty() || converted.name.empty())
                    r = DSAERR_FILE_FAULT;
                else
                    r = folio_answer(src->GetPageItemFile(long(page) - 1, FolioDefs::ITEM_PAGE_DATA,
                                                          data.name.c_str()),
                                     DSAERR_FILE_FAULT);
                const uint32_t target_format =
                    selector == 16 ? DSA_FMT_CONVERT_TIFF : DSA_FMT_CONVERT_IMAGE;
                const uint32_t target_kind = bridge_kind_of_format(target_format);
                const std::string* input = &data.name;
                if (r == 0 && info.imageType == IsrDefs::IMAGE_BMP &&
                    target_format == DSA_FMT_CONVERT_IMAGE) {
                    widened = std::make_unique<TempFile>();
                    if (!widened->name.empty() && widen_bmp(data.name, widened->name))
                        input = &widened->name;
                }
                if (r == 0)
                    r = bridge_scale(
                        input->c_str(), bridge_kind_of_format(format_of_kind(info.imageType)),
                        converted.name.c_str(), target_kind, x_resolution, y_resolution, third);
                if (r == 0) {
                    // The kind of the file the bridge wrote: a TIFF (bridge kind 5) or a
                    // page-image container (kind 10), both page-image pages.
                    info.imageType = IsrDefs::IMAGE_FAX;
                    info.xResolution = x_resolution;
                    info.yResolution = y_resolution;
                    info.unitIsInch = 1;
                    r = dst.append(info, converted.name);
                }
                src->Close();
                return dst.close(r);
            });
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaLocalQCDCopyPage(const char* source, const char* target, uint32_t page) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            if (!source || !target)
                return DSAERR_INVALID_PARAMETER;
            return in_local_target(target, [&](LocalTarget& dst) -> DsaResult {
                Doc src;
                DsaResult r =
                    open_doc(source, FolioDefs::ACCESS_READ, true, DSAERR_FILE_FAULT, &src);
                const DsaResult target = dst.open();
                if (r == 0 || ran_out(target))
                    r = target;
                long pages = 0;
                if (r == 0)
                    r = count_pages(src, &pages);
                if (r)
                    return r;
                if (page == 0 || long(page) > pages)
                    return DSAERR_INVALID_PARAMETER;
                FolioPageInfo info;
                TempFile tmp;
                r = tmp.name.empty()
                        ? DsaResult(DSAERR_FILE_FAULT)
                        : folio_answer(src->GetPageInfo(long(page) - 1, info), DSAERR_FILE_FAULT);
                if (r == 0)
                    r = folio_answer(src->GetPageItemFile(long(page) - 1, FolioDefs::ITEM_PAGE_DATA,
                                                          tmp.name.c_str()),
                                     DSAERR_FILE_FAULT);
                if (r == 0)
                    r = dst.append(info, tmp.name);
                src->Close();
                return dst.close(r);
            });
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaLocalQCDCopyToFiles(const char* path, const char* base) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            if (!path || !base)
                return DSAERR_INVALID_PARAMETER;
            Doc doc;
            if (DsaResult rc =
                    open_doc(path, FolioDefs::ACCESS_READ, true, DSAERR_FILE_FAULT, &doc))
                return rc;
            long pages = 0;
            if (DsaResult rc = count_pages(doc, &pages))
                return rc;
            const std::string b = base;
            const size_t slash = b.find_last_of('/');
            size_t dot = b.rfind('.');
            if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
                dot = b.size(); // no extension: the number goes at the end
            // Running out of memory (an answer or a throw, which leaves rc as it
            // is) takes away the page files written so far.
            std::vector<std::string> written;
            written.reserve(size_t(pages));
            DsaResult rc = DSAERR_OUT_OF_MEMORY;
            OnExit unwritten([&] {
                if (ran_out(rc))
                    for (const std::string& f : written)
                        remove_file(f);
            });
            rc = [&]() -> DsaResult {
                DsaResult r = 0;
                for (long p = 0; p < pages && r == 0; ++p) {
                    std::string name =
                        pages == 1 ? b
                                   : b.substr(0, dot) + "_" + std::to_string(p + 1) + b.substr(dot);
                    FolioPageInfo info;
                    r = folio_answer(doc->GetPageInfo(p, info), DSAERR_FILE_FAULT);
                    if (r == 0 && !doc->PageItemExists(p, FolioDefs::ITEM_PAGE_DATA))
                        r = doc->GetStatus() == IsrDefs::ERROR_STATUS
                                ? DSAERR_OUT_OF_MEMORY
                                : DSAERR_PAGE_FORMAT_NOT_AVAILABLE;
                    if (r == 0) {
                        written.push_back(name);
                        r = folio_answer(
                            doc->GetPageItemFile(p, FolioDefs::ITEM_PAGE_DATA, name.c_str()),
                            DSAERR_FILE_FAULT);
                    }
                }
                doc->Close();
                return r;
            }();
            return rc;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaLocalQCDDelete(const char* path) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            if (!path)
                return DSAERR_INVALID_PARAMETER;
            const auto oper = std::make_unique<FolioOper>(path);
            if (oper->GetStatus() == IsrDefs::ERROR_STATUS)
                return DSAERR_OUT_OF_MEMORY;
            return folio_answer(oper->Delete(1, 1), DSAERR_FILE_FAULT);
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}
