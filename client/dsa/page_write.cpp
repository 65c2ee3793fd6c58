// Page writes: a page from lines coded locally into a temporary page-image
// file and then uploaded, and a page from data already in its stored
// format.
#include "dsa/doc_internal.h"

#include "dsa/on_exit.h"

#include "pagecodec/imgxfile.h"
#include "remoteobj/pagerecord.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace orvl::dsa {
namespace {

// Stores the size and resolution of a page as one packed attribute, indexed by the page number.
// Both ways of writing a page go through here before any page data is sent, so a refused record
// stops the page early.
DsaResult write_page_record(DocBlock* d, uint32_t page, uint32_t width, uint32_t height,
                            bool metric, uint32_t x, uint32_t y) {
    remoteobj::PageRecord rec;
    rec.x_code = resolution_code(metric, x, false);
    rec.y_code = resolution_code(metric, y, true);
    rec.width = width;
    rec.height = height;
    // Fixed for every page, grey and colour ones included; the format itself reaches the server as
    // the kind given to NW_OVObjSetDataContext.
    rec.kind = 1;
    rec.bits = 1;
    const auto b = rec.pack();
    if (DsaResult rc =
            write_struct(d->pub.object, OVAID_PAGE_RESOLUTION, page, uint16_t(b.size()), b.data()))
        return rc;
    // Noted only once the record is stored. DsaEndPage has no page argument and opens its data
    // context with this number.
    d->pub.page = uint16_t(page);
    return 0;
}

// Only the page record goes to the server here; the lines collect in a local page-image file until
// DsaEndPage uploads it. Pages count from 1. The page-write flag is set as the last step, so a
// failure on the way leaves no page context open, though the page record may already be written.
DsaResult start_lines(DsaDocHandle* handle, uint32_t page, uint32_t width, uint32_t height,
                      uint32_t metric, uint32_t x, uint32_t y, IMG_ENCODING input,
                      IMG_BIT_ORDER input_order, IMG_ENCODING stored, IMG_BIT_ORDER stored_order) {
    if (DsaResult rc = check_connection())
        return rc;
    DocBlock* d = valid_doc(handle);
    if (!d || page == 0)
        return DSAERR_INVALID_PARAMETER;
    if (!(d->pub.flags & DSA_DOC_NEW))
        return DSAERR_NOT_TEMP_DOCUMENT;
    // The same flag marks line writes and block writes, so a document has at most one page open,
    // whichever call began it.
    if (d->pub.flags & DSA_DOC_PAGE_WRITE)
        return DSAERR_PAGE_CONTEXT_FAULT;
    if (DsaResult rc = write_page_record(d, page, width, height, metric != 0, x, y))
        return rc;
    // The temporary file may lie under an instance path of any length the
    // platform allows; the public field gets the name only when it fits.
    std::string tmp = page_temp_name();
    if (tmp.empty())
        return DSAERR_PAGE_CONTEXT_FAULT;
    // The temporary file goes again unless the page context takes it.
    OnExit remove_temp([&] { remove_file(tmp); });
    // Declared after remove_temp, so on an early exit the writer is destroyed before its file is
    // removed.
    auto writer = std::make_unique<ImgXFile>();
    int err = 0;
    if (!writer->Open(tmp.c_str(), 0x1002, err) ||
        !writer->InitializePageWrite(1, input, stored, width, height,
                                     metric ? IMG_RES_CENTIMETER : IMG_RES_INCH, x, y, input_order,
                                     stored_order, err)) {
        const bool no_memory = err == IMG_ERR_MEMORY; // before Close sets err again
        writer->Close(0, err);
        return no_memory ? DSAERR_OUT_OF_MEMORY : DSAERR_PAGE_CONTEXT_FAULT;
    }
    // The string copy can run out of memory, so it comes first, while remove_temp is still armed
    // and the document has no writer. After the move, removing the file is the task of
    // drop_writer.
    d->temp_path = tmp;
    d->writer = std::move(writer);
    remove_temp.dismiss();
    // The terminator needs a byte too, hence the strict comparison: a field of n bytes takes a
    // name of at most n - 1 characters. The code here works from temp_path, so a name left out of
    // the field does no harm.
    if (tmp.size() < sizeof d->pub.temp_file)
        snprintf(d->pub.temp_file, sizeof d->pub.temp_file, "%s", tmp.c_str());
    // A plain view for the public block; d->writer owns the object, and drop_writer clears both
    // together.
    d->pub.writer = d->writer.get();
    d->pub.flags |= DSA_DOC_PAGE_WRITE;
    return 0;
}

// Ends the document's data context, once more when it ran out of memory: the
// page written stands only once its context has ended.
uint16_t end_data_context(DocBlock* d) {
    return once_more_on_no_memory([d] { return NW_OVObjEndDataContext(conn(), d->pub.object); });
}

// Returns the document to the state before start_lines took a writer. The file is closed before it
// is removed, and the public fields are cleared so that they do not point at a freed writer or a
// removed file.
void drop_writer(DocBlock* d) {
    if (d->writer) {
        int err = 0;
        d->writer->Close(0, err);
        d->writer.reset();
    }
    remove_file(d->temp_path);
    d->temp_path.clear();
    d->pub.temp_file[0] = 0;
    d->pub.writer = nullptr;
}

} // namespace

// Sends the data in pieces no larger than the connection allows. With a limit of 32768, 70000
// bytes go as 32768, 32768 and 4464. Length 0 sends nothing and succeeds. Pieces sent before a
// failure are not taken back.
DsaResult write_blocks(DocBlock* d, const uint8_t* data, size_t length) {
    const uint16_t max = NW_OVObjGetMaxDataLen(conn());
    // A limit of 0 would make each piece empty, and the loop would never advance.
    if (max == 0)
        return DSAERR_INTERNAL_FAULT;
    for (size_t at = 0; at < length;) {
        const uint16_t piece = uint16_t(length - at < max ? length - at : max);
        if (ck(NW_OVObjWriteData(conn(), d->pub.object, piece, data + at)) != OBJ_OK)
            return DSAERR_PAGE_CONTEXT_FAULT;
        at += piece;
    }
    return 0;
}

// Offers the server a file by name instead of its bytes. False covers each way this can fail, from
// direct writing being off to a refused name, and tells the caller to send blocks instead. The
// data context of the page must already be open.
bool name_to_server(DocBlock* d, const std::string& file) {
    if (!state().direct_write)
        return false;
    std::string named, copy;
    if (!exchange_path(file, &named, &copy))
        return false;
    const bool taken = write_string(d->pub.object, OVAID_DATA_FILE, 0, named.c_str()) == 0;
    // The copy goes as soon as the server has answered, taken or not, so nothing may count on it
    // after this call.
    remove_file(copy);
    return taken;
}

// Sends a file as it stands into the open data context. A short read marks the end: 70000 bytes
// are read as 32768, 32768 and 4464. A file of exactly 32768 bytes needs a second read, which
// brings 0 bytes and sends nothing.
DsaResult send_file_blocks(DocBlock* d, const char* path) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path, "rbe"), &std::fclose);
    std::FILE* f = file.get();
    if (!f)
        return DSAERR_FILE_FAULT;
    std::vector<uint8_t> buffer(32768);
    DsaResult rc = 0;
    for (;;) {
        size_t n = std::fread(buffer.data(), 1, buffer.size(), f);
        // A read error also gives a short count; without this test a cut-off file would pass for a
        // complete page.
        if (std::ferror(f)) {
            rc = DSAERR_FILE_FAULT;
            break;
        }
        rc = write_blocks(d, buffer.data(), n);
        if (rc != 0 || n < buffer.size())
            break;
    }
    return rc;
}

} // namespace orvl::dsa

using namespace orvl::dsa;

extern "C" DsaResult DsaInitializeWriteRaster(DsaDocHandle* handle, uint32_t page, uint32_t width,
                                              uint32_t height, uint32_t metric,
                                              uint32_t x_resolution, uint32_t y_resolution) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            return start_lines(handle, page, width, height, metric, x_resolution, y_resolution,
                               IMG_ENC_BILEVEL, IMG_BO_MSB_FIRST, IMG_ENC_MMR, IMG_BO_LSB_FIRST);
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaInitializeWriteGeneral(DsaDocHandle* handle, uint32_t page, uint32_t width,
                                               uint32_t height, uint32_t metric,
                                               uint32_t x_resolution, uint32_t y_resolution,
                                               uint32_t encoding, uint32_t bit_order) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            // Bilevel lines of either kind are compressed to MMR. Any other encoding is stored as
            // it comes, with the same encoding and bit order for input and file.
            if (encoding == IMG_ENC_BILEVEL || encoding == IMG_ENC_BILEVEL_W1)
                return start_lines(handle, page, width, height, metric, x_resolution, y_resolution,
                                   encoding, bit_order, IMG_ENC_MMR, IMG_BO_LSB_FIRST);
            return start_lines(handle, page, width, height, metric, x_resolution, y_resolution,
                               encoding, bit_order, encoding, bit_order);
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaWritePageData(DsaDocHandle* handle, const void* data, uint32_t length) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            DocBlock* d = valid_doc(handle);
            if (!d || (!data && length))
                return DSAERR_INVALID_PARAMETER;
            // DsaInitializeWriteImage sets the flag too but makes no writer, so the second test
            // keeps its pages out of this call.
            if (!(d->pub.flags & DSA_DOC_PAGE_WRITE) || !d->writer)
                return DSAERR_PAGE_CONTEXT_FAULT;
            if (length == 0)
                return 0;
            int err = 0;
            if (!d->writer->WritePageData(data, length, err))
                return err == IMG_ERR_MEMORY ? DSAERR_OUT_OF_MEMORY : DSAERR_PAGE_CONTEXT_FAULT;
            return 0;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

// Finishes the local file, reads it back and uploads it, by name where possible and otherwise in
// blocks. The page write is over whatever the outcome: flag, writer and temporary file go even on
// failure, so a failed page must be started again from its first line.
extern "C" DsaResult DsaEndPage(DsaDocHandle* handle) {
    return doc_call(handle, [&](DocBlock* d) -> DsaResult {
        if (!(d->pub.flags & DSA_DOC_PAGE_WRITE) || !d->writer)
            return DSAERR_PAGE_CONTEXT_FAULT;
        d->pub.flags &= uint16_t(~DSA_DOC_PAGE_WRITE);
        // The writer and its temporary file go however the call ends.
        OnExit drop([&] { drop_writer(d); });
        ImgXFile& w = *d->writer;
        int err = 0;
        IMG_ENCODING enc = 0;
        IMG_BIT_ORDER order = 0;
        // Reading asks for the encoding and bit order the file itself reports, so the data need
        // not be recoded.
        if (!w.EndPage(err) || !w.SelectPage(1, err) || !w.GetPageEncoding(enc) ||
            !w.GetPageBitOrder(order) || !w.InitializePageRead(enc, order, err))
            return err == IMG_ERR_MEMORY ? DSAERR_OUT_OF_MEMORY : DSAERR_PAGE_CONTEXT_FAULT;
        const uint32_t base = enc & IMG_ENC_BASE_MASK;
        const uint32_t kind = base == IMG_ENC_GRAY8   ? DSA_FMT_GREY
                              : base == IMG_ENC_RGB24 ? DSA_FMT_RGB
                                                      : DSA_FMT_MMR;
        if (ck(NW_OVObjSetDataContext(conn(), d->pub.object, kind, d->pub.page, OBJ_DATA_WRITE)) !=
            OBJ_OK)
            return DSAERR_DATABASE_FAULT;
        // The data context ends when memory runs out on the way.
        OnExit end_context([&] {
            // Runs before drop, which was set up earlier, so the writer still exists here.
            w.EndPageRead(err);
            end_data_context(d);
        });
        DsaResult rc = 0;
        bool direct = false;
        if (state().direct_write) {
            // The server takes the whole page-image file by name; the file was
            // made inside the exchange folder when one is set.
            w.EndPageRead(err);
            // Closed before its name is handed over, so that the server does not meet a file still
            // open for writing.
            w.Close(1, err);
            direct = name_to_server(d, d->temp_path);
            // The file is opened again in either case, but the page is selected and its reading
            // restarted only when blocks must go, because the close ended the earlier read.
            if (!w.Open(d->temp_path.c_str(), 2, err) ||
                (!direct && (!w.SelectPage(1, err) || !w.InitializePageRead(enc, order, err))))
                rc = err == IMG_ERR_MEMORY ? DSAERR_OUT_OF_MEMORY : DSAERR_PAGE_CONTEXT_FAULT;
        }
        if (!direct && rc == 0) {
            std::vector<uint8_t> block(32768);
            while (rc == 0) {
                uint32_t got = 0;
                if (!w.ReadPageData(block.data(), uint32_t(block.size()), got, err)) {
                    rc = err == IMG_ERR_MEMORY ? DSAERR_OUT_OF_MEMORY : DSAERR_PAGE_CONTEXT_FAULT;
                    break;
                }
                if (got == 0)
                    break;
                // Each failure of write_blocks becomes a database fault here, while
                // DsaWriteImageData passes its answer on.
                if (write_blocks(d, block.data(), got) != 0)
                    rc = DSAERR_DATABASE_FAULT;
            }
        }
        // From here the context is ended by hand so that its answer can be checked; left armed,
        // the guard would end it a second time.
        end_context.dismiss();
        w.EndPageRead(err);
        // An earlier error is kept; a failed end is reported only when all else went well.
        if (end_data_context(d) != OBJ_OK && rc == 0)
            rc = DSAERR_DATABASE_FAULT;
        return rc;
    });
}

// Opens the data context at once, without a local file, for data already in the format `kind`.
// DsaWriteImageData and DsaEndImage follow. Unlike start_lines it does not ask for a new document.
extern "C" DsaResult DsaInitializeWriteImage(DsaDocHandle* handle, uint32_t page, uint32_t width,
                                             uint32_t height, uint32_t metric,
                                             uint32_t x_resolution, uint32_t y_resolution,
                                             uint32_t kind) {
    return doc_call(handle, [&](DocBlock* d) -> DsaResult {
        if (page == 0)
            return DSAERR_INVALID_PARAMETER;
        if (d->pub.flags & DSA_DOC_PAGE_WRITE)
            return DSAERR_PAGE_CONTEXT_FAULT;
        if (DsaResult rc =
                write_page_record(d, page, width, height, metric != 0, x_resolution, y_resolution))
            return rc;
        if (ck(NW_OVObjSetDataContext(conn(), d->pub.object, kind, page, OBJ_DATA_WRITE)) != OBJ_OK)
            return DSAERR_DATABASE_FAULT;
        // Set only when the context is open, since DsaEndImage takes the flag as the sign that
        // there is one to end.
        d->pub.flags |= DSA_DOC_PAGE_WRITE;
        return 0;
    });
}

// One call carries at most 65535 bytes because of the 16-bit length; longer data takes several
// calls, which write_blocks may split further.
extern "C" DsaResult DsaWriteImageData(DsaDocHandle* handle, const void* data, uint16_t length) {
    return doc_call(handle, [&](DocBlock* d) -> DsaResult {
        if ((!data && length))
            return DSAERR_INVALID_PARAMETER;
        if (!(d->pub.flags & DSA_DOC_PAGE_WRITE))
            return DSAERR_PAGE_CONTEXT_FAULT;
        return write_blocks(d, static_cast<const uint8_t*>(data), length);
    });
}

extern "C" DsaResult DsaEndImage(DsaDocHandle* handle) {
    return doc_call(handle, [&](DocBlock* d) -> DsaResult {
        if (!(d->pub.flags & DSA_DOC_PAGE_WRITE))
            return DSAERR_PAGE_CONTEXT_FAULT;
        // Cleared before the end is tried, so even a failed end leaves the document free for
        // another page.
        d->pub.flags &= uint16_t(~(DSA_DOC_PAGE_WRITE | DSA_DOC_EXPORT));
        if (end_data_context(d) != OBJ_OK)
            return DSAERR_PAGE_CONTEXT_FAULT;
        return 0;
    });
}
