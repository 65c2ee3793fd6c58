// Compound documents: export of a server document into a new compound
// document, save of a compound document's pages into a server document,
// and the local conversions, copies and deletes of compound documents.
#include "dsa/doc_internal.h"

#include "corekit/byteorder.h"
#include "folio/folio.h"
#include "osglue/boundary.h"
#include "osglue/ovfile.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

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

Doc open_doc(const char* path, FolioDefs::ACCESS_MODE mode, bool exclusive) {
    Doc doc = new_doc();
    if (doc && doc->Open(path, mode, exclusive ? 0 : 1) != IsrDefs::OK_STATUS) {
        doc->Close();
        return new_doc(); // an unopened object
    }
    return doc;
}

bool opened(const Doc& doc) {
    return doc && doc->IsOpenedAndOk();
}

// The page count of a document; -1 when it did not open. The count of an
// opened document is always readable: 0 is an empty document, not a failure
// (GetPages answers an error status for it).
long page_count(Doc& doc) {
    if (!opened(doc))
        return -1;
    long n = 0;
    doc->GetPages(n, nullptr, FolioDefs::SHARE_EXCLUSIVE);
    return n;
}

// The compound document of a by-handle call: the connection checked, the
// document handle and the path validated (1), then the document at `path`
// made and opened (7 when memory runs out; an unopened one is handed back).
DsaResult doc_for_handle(DsaDocHandle* handle, const char* path, FolioDefs::ACCESS_MODE mode,
                         bool exclusive, Doc* doc) {
    if (DsaResult rc = check_connection())
        return rc;
    if (!valid_doc(handle) || !path)
        return DSAERR_INVALID_PARAMETER;
    *doc = open_doc(path, mode, exclusive);
    return *doc ? 0 : DSAERR_OUT_OF_MEMORY;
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
            Doc doc;
            if (DsaResult rc = doc_for_handle(handle, path, FolioDefs::ACCESS_CREATE, false, &doc))
                return rc;
            if (!opened(doc))
                return DSAERR_DATABASE_FAULT;
            uint16_t pages = 0;
            DsaResult rc = 0;
            if (DsaGetOpenDocStats(handle, &pages, nullptr) == 0) {
                for (uint32_t p = 1; p <= pages && rc == 0; ++p) {
                    DsaPageRecord rec{};
                    uint32_t format = 0;
                    rc = DsaGetPageInfo(handle, p, &rec, &format);
                    std::string tmp;
                    if (rc == 0) {
                        tmp = temp_name();
                        if (tmp.empty())
                            rc = DSAERR_FILE_FAULT;
                    }
                    if (rc == 0)
                        rc = is_image_format(format)
                                 ? DsaExportImgPageByHandle(handle, p, tmp.c_str(), nullptr,
                                                            nullptr, nullptr, nullptr, 0)
                                 : DsaExportRawPageByHandle(handle, p, tmp.c_str(), format);
                    if (rc == 0) {
                        FolioPageInfo info;
                        info.width = rec.width;
                        info.height = rec.height;
                        info.xResolution = code_to_millidpi(rec.x_resolution) / 1000;
                        info.yResolution = code_to_millidpi(rec.y_resolution) / 1000;
                        info.unitIsInch = 1;
                        info.imageType = kind_of_format(format);
                        if (doc->InsertPageFile(info, tmp.c_str(), 1, nullptr, nullptr) !=
                            IsrDefs::OK_STATUS)
                            rc = DSAERR_DATABASE_FAULT;
                    }
                    remove_file(tmp);
                }
            }
            if (doc->Close() != IsrDefs::OK_STATUS && rc == 0)
                rc = DSAERR_DATABASE_FAULT;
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
            long pages = page_count(doc);
            if (pages < 0) {
                doc->Close();
                return DSAERR_DATABASE_FAULT;
            }
            std::string tmp = temp_name();
            DsaResult rc = tmp.empty() ? DSAERR_FILE_FAULT : 0;
            for (long e = 1; e <= pages && rc == 0; ++e) {
                FolioPageInfo info;
                if (doc->GetPageInfo(e - 1, info) != IsrDefs::OK_STATUS ||
                    doc->GetPageItemFile(e - 1, FolioDefs::ITEM_PAGE_DATA, tmp.c_str()) !=
                        IsrDefs::OK_STATUS) {
                    rc = DSAERR_DATABASE_FAULT;
                    break;
                }
                const uint32_t format = format_of_kind(info.imageType);
                rc = format == DSA_FMT_IMAGE_FILE
                         ? DsaWriteImgPageByHandle(handle, uint32_t(e), tmp.c_str(), format)
                         : DsaWriteRawPageByHandle(handle, uint32_t(e), tmp.c_str(), format);
            }
            doc->Close();
            remove_file(tmp);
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
            Doc doc = open_doc(path, FolioDefs::ACCESS_READ_WRITE_CREATE, true);
            if (!doc)
                return DSAERR_OUT_OF_MEMORY;
            long pages = page_count(doc);
            if (pages < 0) {
                doc->Close();
                return DSAERR_FILE_FAULT;
            }
            // Kinds are compared through the format table: a FlashPix page (kind 6)
            // is already what target 2 asks for, and every kind outside the pictures
            // is already a page-image page.
            const uint32_t target_kind = kind_of_format(target_format);
            DsaResult rc = 0;
            for (long p = 0; p < pages && rc == 0; ++p) {
                FolioPageInfo info;
                if (doc->GetPageInfo(p, info) != IsrDefs::OK_STATUS) {
                    rc = DSAERR_FILE_FAULT;
                    break;
                }
                if (format_of_kind(info.imageType) == target_format)
                    continue;
                std::string tmp = temp_name();
                if (tmp.empty() || doc->GetPageItemFile(p, FolioDefs::ITEM_PAGE_DATA,
                                                        tmp.c_str()) != IsrDefs::OK_STATUS) {
                    remove_file(tmp);
                    rc = DSAERR_FILE_FAULT;
                    break;
                }
                rc = DsaLocalFileConvertFormat(tmp.c_str(), nullptr, format_of_kind(info.imageType),
                                               target_format);
                if (rc == 0) {
                    info.imageType = target_kind;
                    if (doc->UpdatePageFile(p, info, tmp.c_str(), 1) != IsrDefs::OK_STATUS)
                        rc = DSAERR_FILE_FAULT;
                }
                remove_file(tmp);
            }
            if (doc->Close() != IsrDefs::OK_STATUS && rc == 0)
                rc = DSAERR_FILE_FAULT;
            return rc;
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
            Doc src = open_doc(source, FolioDefs::ACCESS_READ, true);
            if (!src)
                return DSAERR_OUT_OF_MEMORY;
            long pages = page_count(src);
            if (pages < 0)
                return DSAERR_FILE_FAULT;
            Doc dst = open_doc(target, FolioDefs::ACCESS_READ_WRITE_CREATE, true);
            if (!dst)
                return DSAERR_OUT_OF_MEMORY;
            if (!opened(dst))
                return DSAERR_FILE_FAULT;
            if (page == 0 || long(page) > pages)
                return DSAERR_INVALID_PARAMETER;
            FolioPageInfo info;
            if (src->GetPageInfo(long(page) - 1, info) != IsrDefs::OK_STATUS)
                return DSAERR_FILE_FAULT;
            std::string data = temp_name(), converted = temp_name(), widened;
            DsaResult rc = 0;
            if (data.empty() || converted.empty() ||
                src->GetPageItemFile(long(page) - 1, FolioDefs::ITEM_PAGE_DATA, data.c_str()) !=
                    IsrDefs::OK_STATUS)
                rc = DSAERR_FILE_FAULT;
            const uint32_t target_format =
                selector == 16 ? DSA_FMT_CONVERT_TIFF : DSA_FMT_CONVERT_IMAGE;
            const uint32_t target_kind = bridge_kind_of_format(target_format);
            std::string input = data;
            if (rc == 0 && info.imageType == IsrDefs::IMAGE_BMP &&
                target_format == DSA_FMT_CONVERT_IMAGE) {
                widened = temp_name();
                if (!widened.empty() && widen_bmp(data, widened))
                    input = widened;
            }
            if (rc == 0)
                rc = bridge_scale(
                    input.c_str(), bridge_kind_of_format(format_of_kind(info.imageType)),
                    converted.c_str(), target_kind, x_resolution, y_resolution, third);
            if (rc == 0) {
                // The kind of the file the bridge wrote: a TIFF (bridge kind 5) or a
                // page-image container (kind 10), both page-image pages.
                info.imageType = IsrDefs::IMAGE_FAX;
                info.xResolution = x_resolution;
                info.yResolution = y_resolution;
                info.unitIsInch = 1;
                if (dst->InsertPageFile(info, converted.c_str(), 1, nullptr, nullptr) !=
                    IsrDefs::OK_STATUS)
                    rc = DSAERR_FILE_FAULT;
            }
            remove_file(data);
            remove_file(converted);
            remove_file(widened);
            src->Close();
            if (dst->Close() != IsrDefs::OK_STATUS && rc == 0)
                rc = DSAERR_FILE_FAULT;
            return rc;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaLocalQCDCopyPage(const char* source, const char* target, uint32_t page) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            if (!source || !target)
                return DSAERR_INVALID_PARAMETER;
            Doc src = open_doc(source, FolioDefs::ACCESS_READ, true);
            Doc dst = open_doc(target, FolioDefs::ACCESS_READ_WRITE_CREATE, true);
            if (!src || !dst)
                return DSAERR_OUT_OF_MEMORY;
            long pages = page_count(src);
            if (pages < 0 || !opened(dst))
                return DSAERR_FILE_FAULT;
            if (page == 0 || long(page) > pages)
                return DSAERR_INVALID_PARAMETER;
            FolioPageInfo info;
            std::string tmp = temp_name();
            DsaResult rc = 0;
            if (tmp.empty() || src->GetPageInfo(long(page) - 1, info) != IsrDefs::OK_STATUS ||
                src->GetPageItemFile(long(page) - 1, FolioDefs::ITEM_PAGE_DATA, tmp.c_str()) !=
                    IsrDefs::OK_STATUS ||
                dst->InsertPageFile(info, tmp.c_str(), 1, nullptr, nullptr) != IsrDefs::OK_STATUS)
                rc = DSAERR_FILE_FAULT;
            remove_file(tmp);
            src->Close();
            if (dst->Close() != IsrDefs::OK_STATUS && rc == 0)
                rc = DSAERR_FILE_FAULT;
            return rc;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaLocalQCDCopyToFiles(const char* path, const char* base) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            if (!path || !base)
                return DSAERR_INVALID_PARAMETER;
            Doc doc = open_doc(path, FolioDefs::ACCESS_READ, true);
            if (!doc)
                return DSAERR_OUT_OF_MEMORY;
            long pages = page_count(doc);
            if (pages < 0)
                return DSAERR_FILE_FAULT;
            const std::string b = base;
            const size_t slash = b.find_last_of('/');
            size_t dot = b.rfind('.');
            if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
                dot = b.size(); // no extension: the number goes at the end
            DsaResult rc = 0;
            for (long p = 0; p < pages && rc == 0; ++p) {
                std::string name =
                    pages == 1 ? b : b.substr(0, dot) + "_" + std::to_string(p + 1) + b.substr(dot);
                FolioPageInfo info;
                if (doc->GetPageInfo(p, info) != IsrDefs::OK_STATUS)
                    rc = DSAERR_FILE_FAULT;
                else if (!doc->PageItemExists(p, FolioDefs::ITEM_PAGE_DATA))
                    rc = DSAERR_PAGE_FORMAT_NOT_AVAILABLE;
                else if (doc->GetPageItemFile(p, FolioDefs::ITEM_PAGE_DATA, name.c_str()) !=
                         IsrDefs::OK_STATUS)
                    rc = DSAERR_FILE_FAULT;
            }
            doc->Close();
            return rc;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaLocalQCDDelete(const char* path) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            if (!path)
                return DSAERR_INVALID_PARAMETER;
            IsrDefs::ISTAT st;
            st = std::make_unique<FolioOper>(path)->Delete(1, 1);
            return st == IsrDefs::OK_STATUS ? 0 : DSAERR_FILE_FAULT;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}
