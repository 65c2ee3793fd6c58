// Page downloads: the export read context, pages into files in a stored or
// requested format, whole documents into one file, pages as page-image
// files, and the availability question.
#include "dsa/doc_internal.h"

#include "corekit/byteorder.h"
#include "osglue/ovfile.h"
#include "pagecodec/imgxfile.h"

#include "dsa/on_exit.h"

#include <cstdio>

using orvl::corekit::load_le32;

namespace orvl::dsa {
namespace {

// Direct reads: the server's file of the open context copied to `path`.
// 18 when the name can not be read, `copy_failure` when the copy fails.
DsaResult copy_server_file(DocBlock* d, const char* path, DsaResult copy_failure) {
    // The array has one byte more than the 256 given to read_string and starts zeroed, so a name
    // that fills the limit still ends in a zero.
    char server_file[257] = {};
    // A name that reads well but is empty counts as unreadable, so OvCopyFile is never called with
    // an empty source.
    if (read_string(d->pub.object, OVAID_DATA_FILE, 0, 256, server_file) != 0 || !server_file[0])
        return DSAERR_DATABASE_FAULT;
    return OvCopyFile(server_file, path, 0) == 0 ? 0 : copy_failure;
}

} // namespace
} // namespace orvl::dsa

using namespace orvl::dsa;

// Opens a read data context for one page on the document's object, passing the format on to the
// server, and marks the handle as exporting. DsaReadExportData then fetches the bytes and
// DsaEndExport closes the context.
extern "C" DsaResult DsaConvertForExport(DsaDocHandle* handle, uint32_t format, uint32_t page) {
    return doc_call(handle, [&](DocBlock* d) -> DsaResult {
        if (page == 0)
            return DSAERR_INVALID_PARAMETER;
        // The flag stands for a context already open on this handle, so a second export has to
        // wait until the first has ended.
        if (d->pub.flags & DSA_DOC_PAGE_WRITE)
            return DSAERR_PAGE_CONTEXT_FAULT;
        uint16_t rc =
            ck(NW_OVObjSetDataContext(conn(), d->pub.object, format, page, OBJ_DATA_READ));
        // This one code is passed on so that the caller can tell a missing format from other
        // server failures, which all become DSAERR_DATABASE_FAULT.
        if (rc == DSAERR_PAGE_FORMAT_NOT_AVAILABLE)
            return DSAERR_PAGE_FORMAT_NOT_AVAILABLE;
        if (rc != OBJ_OK)
            return DSAERR_DATABASE_FAULT;
        // The flags are set only once the context is open, so a failed call leaves them as they
        // were. DSA_DOC_EXPORT is the one the read and end calls ask for; DSA_DOC_PAGE_WRITE turns
        // away other page contexts.
        d->pub.flags |= DSA_DOC_PAGE_WRITE | DSA_DOC_EXPORT;
        return 0;
    });
}

// Ends what DsaConvertForExport began. It needs DSA_DOC_EXPORT to be set, which is why callers
// that may find the export already ended test the flag first.
extern "C" DsaResult DsaEndExport(DsaDocHandle* handle) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            DocBlock* d = nullptr;
            if (DsaResult rc =
                    doc_with_flag(handle, DSA_DOC_EXPORT, DSAERR_NOT_EXPORT_DOCUMENT, &d))
                return rc;
            // The server's answer does not change the result: both flags are cleared either way,
            // so the handle does not stay marked as exporting.
            ck(NW_OVObjEndDataContext(conn(), d->pub.object));
            d->pub.flags &= uint16_t(~(DSA_DOC_PAGE_WRITE | DSA_DOC_EXPORT));
            return 0;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

// Fills the buffer with as many server reads as it takes and ends the export itself at the end of
// the data or on a failed read. A full buffer without an end mark leaves the context open for the
// next call. A size of 0 reads nothing and keeps the context open.
extern "C" DsaResult DsaReadExportData(DsaDocHandle* handle, void* buffer, uint16_t size,
                                       uint16_t* got) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            DocBlock* d = nullptr;
            if (DsaResult rc =
                    doc_with_flag(handle, DSA_DOC_EXPORT, DSAERR_NOT_EXPORT_DOCUMENT, &d))
                return rc;
            if (!buffer)
                return DSAERR_INVALID_PARAMETER;
            uint16_t max = NW_OVObjGetMaxDataLen(conn());
            // With a limit of zero each read would ask for no bytes, and the empty answer would
            // pass for the end of the data.
            if (max == 0)
                return DSAERR_INTERNAL_FAULT;
            uint8_t* out = static_cast<uint8_t*>(buffer);
            uint16_t have = 0;
            DsaResult rc = 0;
            bool ended = false;
            while (have < size) {
                // With a size of 32768 and a limit of 10000, reads met in full ask for 10000 three
                // times and then 2768.
                uint16_t want = uint16_t(size - have < max ? size - have : max);
                uint16_t n = 0, flags = 0;
                if (ck(NW_OVObjReadData(conn(), d->pub.object, want, out + have, &n, &flags)) !=
                    OBJ_OK) {
                    rc = DSAERR_DATABASE_FAULT;
                    ended = true;
                    break;
                }
                if (n > want) { // never more than was asked for
                    rc = DSAERR_DATABASE_FAULT;
                    ended = true;
                    break;
                }
                // Here n is at most want, so have can not pass size, and the 16-bit sum can not
                // wrap.
                have = uint16_t(have + n);
                // An empty read without the end mark also counts as a normal end, which keeps the
                // loop from spinning. DsaReadLRI treats the same case as a failure.
                if ((flags & OBJ_DATA_END) || n == 0) {
                    ended = true;
                    break;
                }
            }
            // This clears DSA_DOC_EXPORT, which the loop in DsaExportRawPageByHandle watches. Its
            // result is dropped so that the code of the read stands.
            if (ended)
                DsaEndExport(handle);
            // The count is given on a failed read too and covers the bytes that arrived before it.
            if (got)
                *got = have;
            return rc;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaExportRawPageByHandle(DsaDocHandle* handle, uint32_t page, const char* path,
                                              uint32_t format) {
    return page_file_call(handle, path, page, [&](DocBlock* d) -> DsaResult {
        // This has to succeed before the guard exists. If the handle was already exporting, the
        // call fails here and the caller's own context is left alone.
        if (DsaResult rc = DsaConvertForExport(handle, format, page))
            return rc;
        // The export context ends however the call ends.
        OnExit end_export([&] {
            // DsaReadExportData may have ended the export already, so the flag decides whether
            // there is anything left to end.
            if (d->pub.flags & DSA_DOC_EXPORT)
                DsaEndExport(handle);
        });
        DsaResult rc = 0;
        if (state().direct_read) {
            rc = copy_server_file(d, path, DSAERR_FILE_FAULT);
        } else {
            // The block is allocated before the file is opened, so running out of memory here
            // leaves no open file behind. Its size also has to fit the 16-bit size of
            // DsaReadExportData.
            std::vector<uint8_t> block(32768);
            std::FILE* f = nullptr;
            if (!(f = std::fopen(path, "wb+e")))
                rc = DSAERR_FILE_FAULT;
            // A page of 70000 bytes comes as 32768, 32768 and 4464, and the short block ends the
            // loop. If the data ends exactly on a full block with its end mark, the cleared flag
            // ends it instead.
            while (rc == 0 && (d->pub.flags & DSA_DOC_EXPORT)) {
                uint16_t n = 0;
                rc = DsaReadExportData(handle, block.data(), uint16_t(block.size()), &n);
                // Bytes that came before a failed read are still written, and the code of the read
                // wins over a write fault.
                if (n && std::fwrite(block.data(), 1, n, f) != n)
                    rc = rc ? rc : DsaResult(DSAERR_FILE_FAULT);
                if (n < block.size())
                    break;
            }
            // Closing flushes what stdio still holds, so a write error may show only here.
            if (f && std::fclose(f) != 0 && rc == 0)
                rc = DSAERR_FILE_FAULT;
        }
        // On the normal path the context ends here, before the conversion below; the guard would
        // end it only after that.
        end_export.dismiss();
        if (d->pub.flags & DSA_DOC_EXPORT)
            DsaEndExport(handle);
        // When the page is stored in a format that is not an image format, the downloaded file is
        // converted locally. If the stored format can not be read, the file stays as it came and
        // the call still succeeds.
        if (rc == 0 && format == DSA_FMT_IMAGE_FILE) {
            uint32_t stored = 0;
            if (read_u32(d->pub.object, OVAID_NATIVE_PAGE_FMT, page, &stored) == 0 &&
                !is_image_format(stored))
                rc = DsaLocalFileConvertFormat(path, nullptr, stored, DSA_FMT_CONVERT_IMAGE);
        }
        return rc;
    });
}

extern "C" DsaResult DsaExportRawPage(uint32_t id, uint32_t page, const char* path,
                                      uint32_t format) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            if (DsaResult rc = check_connection())
                return rc;
            if (!path || page == 0)
                return DSAERR_INVALID_PARAMETER;
            return on_document(id, false, [&](DsaDocHandle* doc) {
                return DsaExportRawPageByHandle(doc, page, path, format);
            });
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

// Writes one page as a page of an image file. The data context is opened in the page's own stored
// format, its record gives the encoding, size and resolution, and the data is then passed block by
// block to ImgXFile. The context lives only within this call, so the handle's flags are not set.
extern "C" DsaResult DsaExportImgPageByHandle(DsaDocHandle* handle, uint32_t page, const char* path,
                                              uint32_t* width, uint32_t* height,
                                              uint32_t* x_resolution, uint32_t* y_resolution,
                                              uint32_t append) {
    return page_file_call(handle, path, page, [&](DocBlock* d) -> DsaResult {
        if (d->pub.flags & DSA_DOC_PAGE_WRITE)
            return DSAERR_PAGE_CONTEXT_FAULT;
        uint32_t format = 0;
        // A page whose stored format can not be read is taken as DSA_FMT_MMR.
        if (read_u32(d->pub.object, OVAID_NATIVE_PAGE_FMT, page, &format) != 0)
            format = DSA_FMT_MMR;
        if (!is_image_format(format))
            return DSAERR_INVALID_PARAMETER;
        if (ck(NW_OVObjSetDataContext(conn(), d->pub.object, format, page, OBJ_DATA_READ)) !=
            OBJ_OK)
            return DSAERR_DATABASE_FAULT;
        // The data context ends however the call ends.
        OnExit end_context([&] { ck(NW_OVObjEndDataContext(conn(), d->pub.object)); });
        DsaResult rc = 0;
        uint8_t rec[OBJ_DATA_CONTEXT_RECORD_SIZE] = {};
        // A failure is kept in rc instead of returned, so the shared end of the context below
        // still runs. The values decoded from the record are used only while rc is 0.
        if (ck(NW_OVObjGetDataContext(conn(), d->pub.object, rec)) != OBJ_OK)
            rc = DSAERR_DATABASE_FAULT;
        const IMG_ENCODING enc = load_le32(rec);
        const uint32_t w = load_le32(rec, 4), h = load_le32(rec, 8);
        const uint32_t xr = load_le32(rec, 16), yr = load_le32(rec, 20);
        // The bytes of a context travel in the bit order of its kind (coded
        // bilevel kinds least significant bit first, the others most
        // significant bit first), as both ends upload them; the context record
        // may name the order of the server's stored file instead.
        IMG_BIT_ORDER order = load_le32(rec, 24);
        switch (format) {
        case DSA_FMT_MH:
        case DSA_FMT_MR:
        case DSA_FMT_MMR:
        case DSA_FMT_RASTER:
        case DSA_FMT_RASTER_VRES:
            order = IMG_BO_LSB_FIRST;
            break;
        case DSA_FMT_BILEVEL:
        case DSA_FMT_GREY:
        case DSA_FMT_RGB:
            order = IMG_BO_MSB_FIRST;
            break;
        default:
            break;
        }
        // The outputs are filled before any page data moves, so they may hold values even when the
        // call fails later.
        if (rc == 0) {
            if (width)
                *width = w;
            if (height)
                *height = h;
            if (x_resolution)
                *x_resolution = xr;
            if (y_resolution)
                *y_resolution = yr;
        }
        // Copying the server's file yields a whole file and can not add a page to one, so
        // appending always takes the block route.
        if (rc == 0 && state().direct_read && !append) {
            rc = copy_server_file(d, path, DSAERR_INTERNAL_FAULT);
            // On this route an unreadable name and a failed copy give the same code.
            if (rc == DSAERR_DATABASE_FAULT)
                rc = DSAERR_INTERNAL_FAULT;
        } else if (rc == 0) {
            uint16_t max = NW_OVObjGetMaxDataLen(conn());
            std::vector<uint8_t> block;
            if (max == 0)
                rc = DSAERR_INTERNAL_FAULT;
            else
                block.resize(max);
            ImgXFile out;
            int err = 0;
            // With append set, page 1 takes the fresh mode and pages 2 and 3 are written under
            // their own numbers. Without it, page 5 is written as page 1.
            const bool fresh = page == 1 || !append;
            // The page file's own failures; its out of memory is said so.
            auto file_fault = [&] {
                // The lambda sees err by reference, so it has to run before another ImgXFile call
                // overwrites the code.
                return err == IMG_ERR_MEMORY ? DSAERR_OUT_OF_MEMORY : DSAERR_DATABASE_FAULT;
            };
            if (rc == 0 && (!out.Open(path, fresh ? 0x1002 : 2, err) ||
                            !out.InitializePageWrite(fresh ? 1 : page, enc, enc, w, h, IMG_RES_INCH,
                                                     xr, yr, order, order, err)))
                rc = file_fault();
            while (rc == 0) {
                uint16_t n = 0, flags = 0;
                if (ck(NW_OVObjReadData(conn(), d->pub.object, max, block.data(), &n, &flags)) !=
                    OBJ_OK) {
                    rc = DSAERR_DATABASE_FAULT;
                    break;
                }
                if (n && !out.WritePageData(block.data(), n, err))
                    rc = DSAERR_OUT_OF_MEMORY;
                // The end is tested after the write, because the last bytes may arrive together
                // with the end mark.
                if (n == 0 || (flags & OBJ_DATA_END))
                    break;
            }
            if (rc == 0 && !out.EndPage(err))
                rc = file_fault();
            out.Close(1, err);
        }
        // The guard ignores the result of ending the context. On the normal path it is dismissed
        // so that a failed end can fail the call, unless an earlier error is already held.
        end_context.dismiss();
        if (ck(NW_OVObjEndDataContext(conn(), d->pub.object)) != OBJ_OK && rc == 0)
            rc = DSAERR_DATABASE_FAULT;
        return rc;
    });
}

extern "C" DsaResult DsaExportImgPage(uint32_t id, uint32_t page, const char* path, uint32_t* width,
                                      uint32_t* height, uint32_t* x_resolution,
                                      uint32_t* y_resolution) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            // The outputs are zeroed first, so a call that fails before the page's record is read
            // leaves zeros and not old values.
            for (uint32_t* p : {width, height, x_resolution, y_resolution})
                if (p)
                    *p = 0;
            if (DsaResult rc = check_connection())
                return rc;
            DsaDocHandle* doc = nullptr;
            DsaLock* lock = nullptr;
            if (DsaOpenDocument(id, &doc, &lock) != 0)
                return DSAERR_DATABASE_FAULT;
            DsaResult rc = DsaExportImgPageByHandle(doc, page, path, width, height, x_resolution,
                                                    y_resolution, 0);
            // The document is closed whether or not the export worked, and the export's error wins
            // over that of the close.
            DsaResult c = DsaClose(doc);
            return rc ? rc : c;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

// A document of one page takes the raw route in whatever format was asked for. Several pages can
// only go into one image file, page by page.
extern "C" DsaResult DsaExportRawFile(uint32_t id, const char* path, uint32_t format) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            if (DsaResult rc = check_connection())
                return rc;
            if (!path)
                return DSAERR_INVALID_PARAMETER;
            return on_document(id, false, [&](DsaDocHandle* doc) {
                uint16_t pages = 0;
                // The count starts at 0, so a failed call that leaves it alone ends in the fault
                // below.
                DsaGetOpenDocStats(doc, &pages, nullptr);
                if (pages == 0)
                    return DsaResult(DSAERR_DATABASE_FAULT);
                if (pages == 1)
                    return DsaExportRawPageByHandle(doc, 1, path, format);
                if (format != DSA_FMT_IMAGE_FILE)
                    return DsaResult(DSAERR_INVALID_PARAMETER);
                DsaResult rc = 0;
                // The counter is wider than pages, so it can pass 65535 and end the loop. Pages go
                // in rising order because page 1 starts the file and the later ones are added to
                // it.
                for (uint32_t p = 1; p <= pages && rc == 0; ++p)
                    rc = DsaExportImgPageByHandle(doc, p, path, nullptr, nullptr, nullptr, nullptr,
                                                  1);
                return rc;
            });
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

// Answers by trying: the export context is opened and ended at once, with no data read. Every
// refusal, even for page 0 or a handle already exporting, gives 0 in available and a successful
// return.
extern "C" DsaResult DsaIsRawAvailableByHandle(DsaDocHandle* handle, uint32_t page, uint32_t format,
                                               uint32_t* available) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            if (!available)
                return DSAERR_INVALID_PARAMETER;
            *available = 0;
            if (DsaConvertForExport(handle, format, page) != 0)
                return 0;
            *available = 1;
            DsaEndExport(handle);
            return 0;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaIsRawAvailable(uint32_t id, uint32_t format, uint32_t* available) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            if (DsaResult rc = check_connection())
                return rc;
            if (!available)
                return DSAERR_INVALID_PARAMETER;
            *available = 0;
            DsaDocHandle* doc = nullptr;
            if (DsaResult rc = DsaOpenDocument(id, &doc, nullptr))
                return rc;
            uint16_t pages = 0;
            DsaGetOpenDocStats(doc, &pages, nullptr);
            // One page is enough: if only page 3 can give the format, pages 1 to 3 are asked and
            // the loop stops.
            for (uint32_t p = 1; p <= pages && !*available; ++p)
                DsaIsRawAvailableByHandle(doc, p, format, available);
            return DsaClose(doc);
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}
