// Uploads of whole files as pages: page-image files page by page (other
// picture files converted once through the bridge), any file as one
// page's data, and the by-id forms that append, replace or save a page.
#include "dsa/doc_internal.h"
#include "dsa/on_exit.h"

#include "pagecodec/imgxfile.h"

#include <cstdio>
#include <new>

namespace orvl::dsa {
namespace {

// The page file ran out of memory: the call's wrapper answers it.
void no_memory_thrown(int err) {
    if (err == IMG_ERR_MEMORY)
        throw std::bad_alloc();
}

// Whether the file opens and reads as a page-image container.
bool readable_container(ImgXFile& f, const char* path) {
    int err = 0;
    if (!f.Open(path, 0, err)) {
        no_memory_thrown(err);
        return false;
    }
    uint32_t count = 0, width = 0, lines = 0, x = 0, y = 0;
    IMG_ENCODING enc = 0;
    IMG_RES_UNITS unit = 0;
    if (f.GetPageCount(count) && count > 0 && f.SelectPage(1, err) && f.GetPageEncoding(enc) &&
        f.GetPageDimensions(width, lines) && f.GetPageResolution(unit, x, y))
        return true;
    const int failed = err; // Close sets err again
    f.Close(1, err);
    no_memory_thrown(failed);
    return false;
}

// Resolution of a page file in the units of the page write: thousandths of
// dots per inch, or per millimetre for metric files.
uint32_t write_resolution(IMG_RES_UNITS unit, uint32_t value) {
    return unit == IMG_RES_CENTIMETER ? value / 10 : value;
}

// Reads the started page of `from` in blocks and hands each to `put` until
// the page ends; the first failure ends it (16 for a read failure, else the
// answer of `put`). The one block loop of the page-image uploads.
template <class Put> DsaResult pump_page(ImgXFile& from, std::vector<uint8_t>& block, Put put) {
    int err = 0;
    for (;;) {
        uint32_t got = 0;
        if (!from.ReadPageData(block.data(), uint32_t(block.size()), got, err)) {
            no_memory_thrown(err);
            return DSAERR_FILE_FAULT;
        }
        if (got == 0)
            return 0;
        if (DsaResult rc = put(block.data(), got))
            return rc;
    }
}

DsaResult upload_page(DocBlock* d, ImgXFile& f, uint32_t page, uint32_t position) {
    int err = 0;
    IMG_ENCODING enc = 0;
    uint32_t width = 0, lines = 0, x = 0, y = 0;
    IMG_RES_UNITS unit = 0;
    if (!f.SelectPage(page, err) || !f.GetPageEncoding(enc) || !f.GetPageDimensions(width, lines) ||
        !f.GetPageResolution(unit, x, y)) {
        no_memory_thrown(err);
        return DSAERR_FILE_FAULT;
    }
    uint32_t kind = DSA_FMT_MMR;
    IMG_ENCODING want = IMG_ENC_MMR;
    IMG_BIT_ORDER order = IMG_BO_LSB_FIRST;
    if ((enc & IMG_ENC_BASE_MASK) == IMG_ENC_GRAY8) {
        kind = DSA_FMT_GREY;
        want = IMG_ENC_GRAY8;
        order = IMG_BO_MSB_FIRST;
    } else if ((enc & IMG_ENC_BASE_MASK) == IMG_ENC_RGB24) {
        kind = DSA_FMT_RGB;
        want = IMG_ENC_RGB24;
        order = IMG_BO_MSB_FIRST;
    }
    const bool metric = unit != IMG_RES_INCH;
    if (DsaInitializeWriteImage(&d->pub, position, width, lines, metric, write_resolution(unit, x),
                                write_resolution(unit, y), kind) != 0)
        return DSAERR_PAGE_CONTEXT_FAULT;
    // The page context ends when memory runs out on the way.
    OnExit end_image([&] { DsaEndImage(&d->pub); });
    DsaResult rc = 0;
    if (!f.InitializePageRead(want, order, err)) {
        rc = DSAERR_FILE_FAULT;
    } else {
        std::vector<uint8_t> block(32768);
        std::string direct_file;
        // The direct file goes however the page ends.
        OnExit remove_direct([&] { remove_file(direct_file); });
        ImgXFile out;
        bool direct = false;
        if (state().direct_write && exchange_available()) {
            direct_file = page_temp_name();
            direct =
                !direct_file.empty() && out.Open(direct_file.c_str(), 0x1002, err) &&
                out.InitializePageWrite(1, want, want, width, lines, unit, x, y, order, order, err);
            if (!direct) {
                out.Close(0, err);
                direct_file.clear();
            }
        }
        auto to_server = [d](const uint8_t* data, uint32_t n) {
            return DsaWriteImageData(&d->pub, data, uint16_t(n));
        };
        if (direct)
            rc = pump_page(f, block, [&out, &err](const uint8_t* data, uint32_t n) {
                if (out.WritePageData(data, n, err))
                    return DsaResult(0);
                no_memory_thrown(err);
                return DsaResult(DSAERR_FILE_FAULT);
            });
        else
            rc = pump_page(f, block, to_server);
        f.EndPageRead(err);
        if (direct) {
            bool ok = rc == 0 && out.EndPage(err);
            const int ended = err;
            out.Close(1, err);
            if (!ok && rc == 0)
                no_memory_thrown(ended);
            const bool named_ok = ok && name_to_server(d, direct_file);
            if (ok && !named_ok) {
                // Refused by the server: the page goes as blocks after all.
                ImgXFile again;
                if (!again.Open(direct_file.c_str(), 0, err) || !again.SelectPage(1, err) ||
                    !again.InitializePageRead(want, order, err)) {
                    const int failed = err;
                    again.Close(1, err);
                    no_memory_thrown(failed);
                    rc = DSAERR_FILE_FAULT;
                } else
                    rc = pump_page(again, block, to_server);
                again.EndPageRead(err);
                again.Close(1, err);
            } else if (!ok && rc == 0) {
                rc = DSAERR_FILE_FAULT;
            }
        }
    }
    end_image.dismiss();
    DsaResult end = DsaEndImage(&d->pub);
    return rc ? rc : end;
}

} // namespace
} // namespace orvl::dsa

using namespace orvl::dsa;

extern "C" DsaResult DsaWriteImgPageByHandle(DsaDocHandle* handle, uint32_t first_page,
                                             const char* path, uint32_t format) {
    return page_file_call(handle, path, first_page, [&](DocBlock* d) -> DsaResult {
        if (format != DSA_FMT_IMAGE_FILE)
            return DSAERR_INVALID_PARAMETER;
        ImgXFile f;
        std::string converted;
        // The converted copy goes however the call ends.
        OnExit remove_converted([&] { remove_file(converted); });
        if (!readable_container(f, path)) {
            converted = temp_name();
            if (converted.empty())
                return DSAERR_OUT_OF_MEMORY;
            if (bridge_convert(path, 5, converted.c_str(), 10) != 0 ||
                !readable_container(f, converted.c_str()))
                return DSAERR_FILE_FAULT;
        }
        OnExit close([&] {
            int err = 0;
            f.Close(1, err);
        });
        uint32_t count = 0;
        f.GetPageCount(count);
        DsaResult rc = 0;
        for (uint32_t p = 1; p <= count && rc == 0; ++p)
            rc = upload_page(d, f, p, first_page + p - 1);
        return rc;
    });
}

extern "C" DsaResult DsaWriteRawPageByHandle(DsaDocHandle* handle, uint32_t page, const char* path,
                                             uint32_t format) {
    return page_file_call(handle, path, page, [&](DocBlock* d) -> DsaResult {
        if (d->pub.flags & DSA_DOC_PAGE_WRITE)
            return DSAERR_PAGE_CONTEXT_FAULT;
        std::FILE* f = std::fopen(path, "rbe");
        if (!f)
            return DSAERR_FILE_FAULT;
        std::fclose(f);
        if (ck(NW_OVObjSetDataContext(conn(), d->pub.object, format, page, OBJ_DATA_WRITE)) !=
            OBJ_OK)
            return DSAERR_DATABASE_FAULT;
        d->pub.flags |= DSA_DOC_PAGE_WRITE;
        // The page context ends when memory runs out on the way.
        OnExit end_image([&] { DsaEndImage(&d->pub); });
        // A server that refuses the name still takes the data as blocks.
        DsaResult rc = name_to_server(d, path) ? 0 : send_file_blocks(d, path);
        end_image.dismiss();
        DsaResult end = DsaEndImage(&d->pub);
        return rc ? rc : end;
    });
}

namespace {

// Opens the document for update, uploads at `page` (0: after the last
// page), closes.
DsaResult upload_by_id(uint32_t id, uint32_t page, const char* path, uint32_t format) {
    return on_document(id, true, [&](DsaDocHandle* doc) {
        if (page == 0) {
            uint32_t n = 0;
            if (read_u32(doc->object, OVAID_TOTAL_IMAGE_PAGES, 0, &n) != 0) {
                // A missing count is no pages, a read that ran out of memory
                // is no count.
                if (object_layer_out_of_memory)
                    return DsaResult(DSAERR_OUT_OF_MEMORY);
                n = 0;
            }
            page = n + 1;
        }
        return format == DSA_FMT_IMAGE_FILE ? DsaWriteImgPageByHandle(doc, page, path, format)
                                            : DsaWriteRawPageByHandle(doc, page, path, format);
    });
}

} // namespace

extern "C" DsaResult DsaImportFileToDoc(uint32_t id, const char* path, uint32_t format) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            if (DsaResult rc = check_connection())
                return rc;
            if (!path)
                return DSAERR_INVALID_PARAMETER;
            return upload_by_id(id, 0, path, format);
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaUpdatePage(uint32_t id, uint32_t page, const char* path, uint32_t format) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            if (DsaResult rc = check_connection())
                return rc;
            if (!path || page == 0 || format == DSA_FMT_LRI)
                return DSAERR_INVALID_PARAMETER;
            return upload_by_id(id, page, path, format);
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaSaveRawFile(uint32_t id, const char* path, uint32_t format) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            if (DsaResult rc = check_connection())
                return rc;
            if (!path)
                return DSAERR_INVALID_PARAMETER;
            return on_document(id, true, [&](DsaDocHandle* doc) {
                return DsaWriteRawPageByHandle(doc, 1, path, format);
            });
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}
