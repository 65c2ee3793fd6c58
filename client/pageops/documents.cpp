// Document primitives: filing, import, export, information with its short
// cache, examined flags, icon positions, thumbnails, move, rename, copy and
// delete.
#include "pageops/pageops.h"

#include "osglue/boundary.h"
#include "pageops/dockind.h"
#include "pageops_internal.h"

#include "corekit/byteorder.h"
#include "kitbridge/kitbridge.h"
#include "osglue/ovtime.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

using orvl::corekit::load_le32;
using orvl::corekit::store_le32;

namespace orvl::pageops {

// Gives C callers the operations on a stored document by turning calls into Dsa requests and
// translating the results into DocX codes. An import creates a document behind a handle, fills it
// from a file according to the mode and then files it in the folder that a selector resolves to;
// until filing succeeds, the handle's owner discards it. Examined marks and icon positions are
// both per-user data of a document, kept apart by slot number, 1 and 0, and stored as
// little-endian bytes. Document information passes through a small cache that later calls share.
DocXResult file_document(DsaDocHandle* handle, uint32_t selector, const char* comment,
                         const char* name, const char* title, uint32_t* id) {
    DsaDocumentRecord r{};
    // The limit is 39 here but 47 in DocXRenameDocument, so a name of 45 bytes is cut when filed
    // yet passes whole in a later rename.
    copy_text(r.name, sizeof r.name, name, 39);
    copy_text(r.comment, sizeof r.comment, comment, 255);
    copy_text(r.title, sizeof r.title, title, 255);
    r.user_flags = 0;
    uint32_t folder = our_folder(selector);
    // Checked before the catalogue is called, so a selector that resolves to no folder files
    // nothing and the handle stays with the caller.
    if (folder == 0)
        return DOCX_FAILED;
    // On failure the caller still owns the handle and must drop it. On success the catalogue has
    // it, so the caller has to give up its ownership without closing.
    return answer(DsaCatalogDocument(handle, folder, &r, id));
}

namespace {

// The one-entry document information cache of the process.
struct InfoCache {
    bool valid = false;
    uint32_t id = 0;
    uint32_t filled_at = 0;
    DocXDocumentInfo info{};
};
InfoCache cache;

// Narrows the results of the raw import, export and availability calls to four answers. Any error
// other than a bad parameter or lack of memory becomes DOCX_FAILED, so callers cannot tell, for
// example, a missing format from a server error.
DocXResult map_export(DsaResult r) {
    switch (r) {
    case 0:
        return DOCX_OK;
    case DSAERR_INVALID_PARAMETER:
        return DOCX_BAD_ARGUMENT;
    case DSAERR_OUT_OF_MEMORY:
        return DOCX_NO_MEMORY;
    default:
        return DOCX_FAILED;
    }
}

// Uploads a picture file as page 1 by its extension.
DocXResult import_picture(DsaDocHandle* doc, const char* path) {
    std::string lower = path;
    // The lambda takes unsigned char because tolower is undefined for negative values, which bytes
    // of 0x80 and above would be where char is signed. Lowering the path lets "SCAN.JPG" match
    // ".jpg".
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    static const struct {
        const char* ext;
        uint32_t format;
    } kinds[] = {{".jpg", DSA_FMT_JPEG}, {".bmp", DSA_FMT_BMP}, {".pcx", DSA_FMT_PCX}};
    // These three formats are handed over as files with their format code; nothing is decoded on
    // this side.
    for (const auto& k : kinds)
        if (lower.find(k.ext) != std::string::npos)
            return answer(DsaWriteRawPageByHandle(doc, 1, path, k.format));
    if (lower.find(".fpx") != std::string::npos) {
        // FlashPix pictures go through the imaging kit as 24-bit colour lines.
        ::CSImage image;
        if (image.Load(path, ::CSImage::FORMAT_FLASHPIX, 1) != 0)
            return 21;
        uint32_t cls = image.GetClass();
        // A palette line holds colour indexes, not brightness. The grey branch below would copy
        // them into red, green and blue as if they were levels, so such pictures are refused
        // before a page is begun.
        if (cls == ::CSImage::CLASS_PALETTE)
            return DOCX_FAILED;
        bool rgb = cls == ::CSImage::CLASS_RGB;
        uint32_t width = image.GetWidth(), height = image.GetHeight();
        // One input line is 3 bytes a pixel for RGB and 1 otherwise, while the output is 3 in both
        // cases. At a width of 100 that is 300 or 100 bytes in and 300 out.
        std::vector<uint8_t> in(size_t(width) * (rgb ? 3 : 1));
        std::vector<uint8_t> out(size_t(width) * 3);
        // Resolutions go out in thousandths, so 300 becomes 300000. Format 266 is RGB, which is
        // why each line written below has to be width times 3 bytes, whatever the class of the
        // source.
        if (DsaInitializeWriteGeneral(doc, 1, width, height, 0, image.GetXResolution() * 1000,
                                      image.GetYResolution() * 1000, 266, 1) != 0)
            return DOCX_FAILED;
        for (uint32_t y = 0; y < height; ++y) {
            if (image.GetLineData(y, 1, in.data(), 0, ::CSImage::LINE_BYTES) != 0)
                return DOCX_FAILED;
            // For RGB both buffers have the same size, so the assignment keeps the output length
            // right. A grey byte is tripled instead: 0x80 becomes 80 80 80.
            if (rgb)
                out = in;
            else
                for (uint32_t x = 0; x < width; ++x)
                    out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = in[x];
            // A return from inside the loop leaves the page unended. DocXImportDocument then drops
            // the handle, and the unfiled document with it.
            if (DsaResult rc = DsaWritePageData(doc, out.data(), uint32_t(out.size())))
                return failed(rc);
        }
        return answer(DsaEndPage(doc));
    }
    return DOCX_BAD_ARGUMENT;
}

// Shared by DocXGetThumbAttrib and DocXBuildThumbnail. The outputs are written only after every
// request has succeeded, so on failure the caller's values stay as they were.
DocXResult thumb_attributes(uint32_t id, uint16_t page, uint16_t attributes[4], uint32_t* size) {
    if (!attributes || !size)
        return DOCX_FAILED;
    DsaDocHandle* raw = nullptr;
    if (DsaResult rc = DsaOpenDocument(id, &raw, nullptr))
        return failed(rc);
    const DocOwner doc(raw);
    DsaLRIAttributes a{};
    // The attributes belong to the selected page, so the selection must come first; if it fails,
    // the read is skipped and its error is the one reported.
    DsaResult rc = DsaSelectPage(doc.get(), page);
    if (rc == 0)
        rc = DsaGetLRIAttributes(doc.get(), &a);
    if (rc != 0)
        return failed(rc);
    // Callers rely on this order of the four values: width, height, word3, bits per pixel.
    attributes[0] = a.width;
    attributes[1] = a.height;
    attributes[2] = a.word3;
    attributes[3] = a.bits_per_pixel;
    *size = a.size;
    return DOCX_OK;
}

} // namespace
} // namespace orvl::pageops

using namespace orvl::pageops;

extern "C" {

DocXResult DocXImportDocument(const char* path, uint32_t selector, const char* comment,
                              const char* name, const char* title, uint32_t* id, uint32_t mode) {
    return orvl::osglue::guarded(
        [&]() -> DocXResult {
            if (!path || !name || !id)
                return DOCX_FAILED;
            DsaDocHandle* raw = nullptr;
            if (DsaResult rc = DsaCreateDocument(&raw))
                return failed(rc);
            // The new document goes with its handle unless it is filed.
            DocOwner doc(raw);
            DocXResult r = DOCX_OK;
            // Mode 2 and mode 0 each name one way of reading the file. Any other value falls
            // through to import_picture, which decides by extension and answers DOCX_BAD_ARGUMENT
            // for an unknown one.
            if (mode == 2)
                r = answer(DsaSaveQCDByHandle(doc.get(), path));
            else if (mode == 0)
                r = DsaWriteImgPageByHandle(doc.get(), 1, path, DSA_FMT_IMAGE_FILE);
            else
                r = import_picture(doc.get(), path);
            // Filing comes last, so a document whose content failed to load never reaches a
            // folder.
            if (r == DOCX_OK)
                r = file_document(doc.get(), selector, comment, name, title, id);
            if (r == DOCX_OK)
                (void)doc.release(); // filed: the catalogue took the handle
            return r;
        },
        [] { return DOCX_NO_MEMORY; });
}

DocXResult DocXExportTIFF(uint32_t id, const char* path) {
    return orvl::osglue::guarded(
        [&]() -> DocXResult {
            if (!path)
                return DOCX_BAD_ARGUMENT;
            return map_export(DsaExportRawFile(id, path, DSA_FMT_IMAGE_FILE));
        },
        [] { return DOCX_NO_MEMORY; });
}

DocXResult DocXExportDocument(uint32_t id, const char* path) {
    return orvl::osglue::guarded(
        [&]() -> DocXResult {
            // The mark is set before the export and its result is ignored: a failed mark does not
            // stop the export, and a failed export leaves the document marked as examined.
            DocXExaminedDocument(id, 1);
            return DocXExportTIFF(id, path);
        },
        [] { return DOCX_NO_MEMORY; });
}

DocXResult DocXExportAnnotation(uint32_t id, const char* path) {
    return orvl::osglue::guarded(
        [&]() -> DocXResult {
            if (!path)
                return DOCX_BAD_ARGUMENT;
            return map_export(DsaExportRawFile(id, path, DSA_FMT_ANNOTATION));
        },
        [] { return DOCX_NO_MEMORY; });
}

DocXResult DocXSaveAnnotation(uint32_t id, const char* path) {
    return orvl::osglue::guarded(
        [&]() -> DocXResult {
            if (!path)
                return DOCX_BAD_ARGUMENT;
            return map_export(DsaSaveRawFile(id, path, DSA_FMT_ANNOTATION));
        },
        [] { return DOCX_NO_MEMORY; });
}

// The output is zeroed before the query, so a caller that overlooks an error sees no annotations
// rather than an old value.
DocXResult DocXIsAnnoAvailable(uint32_t id, uint32_t* available) {
    return orvl::osglue::guarded(
        [&]() -> DocXResult {
            if (!available)
                return DOCX_BAD_ARGUMENT;
            *available = 0;
            return map_export(DsaIsRawAvailable(id, DSA_FMT_ANNOTATION, available));
        },
        [] { return DOCX_NO_MEMORY; });
}

// No capacity is passed, so ids must have room for every document in the folder. Both outputs stay
// untouched when the member list cannot be read.
DocXResult DocXGetDocIDList(uint32_t selector, uint32_t* ids, uint16_t* count) {
    return orvl::osglue::guarded(
        [&]() -> DocXResult {
            if (!ids || !count)
                return DOCX_BAD_ARGUMENT;
            std::vector<uint32_t> list;
            DocXResult r = member_ids(3, our_folder(selector), list);
            if (r != DOCX_OK)
                return r;
            std::copy(list.begin(), list.end(), ids);
            *count = uint16_t(list.size());
            return DOCX_OK;
        },
        [] { return DOCX_NO_MEMORY; });
}

// Each call establishes the set anew and frees it on return. A position therefore holds only while
// the folder's contents stay the same; to walk a whole folder, DocXGetDocIDList needs just one
// call.
DocXResult DocXGetDocumentID(uint32_t selector, uint16_t position, uint32_t* id) {
    return orvl::osglue::guarded(
        [&]() -> DocXResult {
            if (!id)
                return DOCX_BAD_ARGUMENT;
            DsaSet* raw = nullptr;
            uint16_t n = 0;
            if (DsaResult rc = DsaEstablishSet(3, our_folder(selector), 0, &raw, &n))
                return failed(rc);
            const SetOwner set(raw);
            return answer(DsaGetMember(set.get(), position, id));
        },
        [] { return DOCX_NO_MEMORY; });
}

DocXResult DocXGetDocumentInfo(uint32_t id, DocXDocumentInfo* info) {
    return orvl::osglue::guarded(
        [&]() -> DocXResult {
            if (!info)
                return DOCX_BAD_ARGUMENT;
            uint32_t now = GetTime();
            // The unsigned difference stays right when the clock wraps: filled at 0xFFFFFF00 and
            // read at 0x100 gives 0x200, or 512, which is below 2000 and still a hit.
            if (cache.valid && cache.id == id && now - cache.filled_at < 2000) {
                *info = cache.info;
                return DOCX_OK;
            }
            // Cleared before the request, so a failed read leaves no entry and the next call asks
            // again.
            cache.valid = false;
            DsaDocumentRecord r{};
            if (DsaResult rc = DsaReadDocumentAttributes(id, &r, nullptr))
                return failed(rc);
            // Clears the whole structure first, so that bytes no field below sets are zero in the
            // caller's copy and in the cached one.
            memset(info, 0, sizeof *info);
            copy_text(info->name, sizeof info->name, r.name, 47);
            info->kind = kind_of_job_type(r.job_type);
            // The record can hold a comment of up to 255, but the information structure gets at
            // most 79 of it.
            copy_text(info->comment, sizeof info->comment, r.comment, 79);
            copy_text(info->title, sizeof info->title, r.title, 255);
            info->page_count = uint16_t(r.page_count);
            // Fractions are kept: 1536 bytes give 1.5.
            info->size_kb = float(r.total_size) / 1024.0f;
            info->user_flags = r.user_flags;
            info->created = ConvertToCUTime(&r.created);
            info->modified = ConvertToCUTime(&r.modified);
            cache.info = *info;
            cache.id = id;
            cache.filled_at = now;
            // Set last, once the entry is complete, so an exception on the way here cannot leave a
            // half-filled entry in use.
            cache.valid = true;
            return DOCX_OK;
        },
        [] { return DOCX_NO_MEMORY; });
}

DocXResult DocXGetThumbAttrib(uint32_t id, uint16_t page, uint16_t attributes[4], uint32_t* size) {
    return orvl::osglue::guarded(
        [&]() -> DocXResult { return thumb_attributes(id, page, attributes, size); },
        [] { return DOCX_NO_MEMORY; });
}

// Does the same read as DocXGetThumbAttrib and gives the same answers.
DocXResult DocXBuildThumbnail(uint32_t id, uint16_t page, uint16_t attributes[4], uint32_t* size) {
    return orvl::osglue::guarded(
        [&]() -> DocXResult { return thumb_attributes(id, page, attributes, size); },
        [] { return DOCX_NO_MEMORY; });
}

DocXResult DocXGetThumbnail(uint32_t id, uint16_t page, void* buffer, uint32_t size) {
    return orvl::osglue::guarded(
        [&]() -> DocXResult {
            if (!buffer)
                return DOCX_FAILED;
            DsaDocHandle* raw = nullptr;
            if (DsaResult rc = DsaOpenDocument(id, &raw, nullptr))
                return failed(rc);
            const DocOwner doc(raw);
            // As in thumb_attributes, the page has to be selected before its data is read, and a
            // failed selection leaves the buffer untouched.
            DsaResult rc = DsaSelectPage(doc.get(), page);
            if (rc == 0)
                rc = DsaReadLRI(doc.get(), buffer, size);
            return answer(rc);
        },
        [] { return DOCX_NO_MEMORY; });
}

// The last parameter is ignored.
DocXResult DocXMoveDocument(uint32_t id, uint32_t selector, uint32_t) {
    return orvl::osglue::guarded(
        [&]() -> DocXResult {
            // Folder 0 is no folder: the server would unlink the document from its
            // folder and leave it nowhere.
            uint32_t folder = our_folder(selector);
            if (folder == 0)
                return DOCX_FAILED;
            return answer(DsaMoveDocument(id, folder));
        },
        [] { return DOCX_NO_MEMORY; });
}

DocXResult DocXRenameDocument(uint32_t id, const char* name) {
    return orvl::osglue::guarded(
        [&]() -> DocXResult {
            if (!name)
                return DOCX_FAILED;
            DsaDocumentRecord r{};
            DsaLock* lock = nullptr;
            // Reads the record together with a lock, changes only the name and writes the whole
            // record back. The other fields thus keep the values just read, and the lock covers
            // the time between reading and writing.
            if (DsaResult rc = DsaReadDocumentAttributes(id, &r, &lock))
                return failed(rc);
            copy_text(r.name, sizeof r.name, name, 47);
            if (DsaResult rc = DsaWriteDocumentAttributes(lock, &r)) {
                // The lock is given back here only after a failed write; on success nothing
                // further is done with it.
                DsaReleaseLock(lock);
                return failed(rc);
            }
            return DOCX_OK;
        },
        [] { return DOCX_NO_MEMORY; });
}

// Takes a real folder id, not a selector as DocXMoveDocument does, and ignores the third
// parameter. Source and copy are both marked examined, so the copy does not add to the unexamined
// count; failures to mark are ignored, and the source stays marked even if copying fails.
DocXResult DocXCopyDocument(uint32_t id, uint32_t folder_id, uint32_t, uint32_t* new_id) {
    return orvl::osglue::guarded(
        [&]() -> DocXResult {
            if (!new_id)
                return DOCX_BAD_ARGUMENT;
            DocXExaminedDocument(id, 1);
            if (DsaResult rc = DsaCopyDocument(id, current_user(), folder_id, 3, new_id))
                return failed(rc);
            DocXExaminedDocument(*new_id, 1);
            return DOCX_OK;
        },
        [] { return DOCX_NO_MEMORY; });
}

DocXResult DocXDeleteDocument(uint32_t id) {
    return orvl::osglue::guarded([&]() -> DocXResult { return answer(DsaDeleteDocument(id)); },
                                 [] { return DOCX_NO_MEMORY; });
}

// Stores the value for the current user in slot 1, where DocXCountUnexaminedDoc looks for it. The
// parent folder is flagged as well, but only as an extra: a document without a parent, or a folder
// that cannot be flagged, still counts as success.
DocXResult DocXExaminedDocument(uint32_t id, uint32_t value) {
    return orvl::osglue::guarded(
        [&]() -> DocXResult {
            uint8_t bytes[4];
            // A fixed byte order makes the stored mark independent of the machine: 1 is kept as 01
            // 00 00 00.
            store_le32(bytes, 0, value);
            if (DsaResult rc = DsaSetDocUserData(id, current_user(), 1, 4, bytes))
                return failed(rc);
            uint32_t folder = 0;
            if (memory_thrown(DsaGetParent(id, &folder)) == 0 && folder != 0)
                DocXSetFolderExamined(folder, 1);
            return DOCX_OK;
        },
        [] { return DOCX_NO_MEMORY; });
}

DocXResult DocXSetObjectLocation(uint32_t id, int32_t x, int32_t y) {
    return orvl::osglue::guarded(
        [&]() -> DocXResult {
            uint8_t bytes[8];
            // x takes bytes 0 to 3 and y bytes 4 to 7, the layout DocXGetObjectLocation reads.
            // Negative positions survive the casts: -1 is stored as FF FF FF FF and read back as
            // -1.
            store_le32(bytes, 0, uint32_t(x));
            store_le32(bytes, 4, uint32_t(y));
            return answer(DsaSetDocUserData(id, current_user(), 0, 8, bytes));
        },
        [] { return DOCX_NO_MEMORY; });
}

DocXResult DocXGetObjectLocation(uint32_t id, int32_t* x, int32_t* y) {
    return orvl::osglue::guarded(
        [&]() -> DocXResult {
            if (!x || !y)
                return DOCX_BAD_ARGUMENT;
            uint8_t b[8] = {};
            // Returns before x and y are touched, so a caller can preset a default position and
            // keep it when none can be read.
            if (DsaResult rc = DsaGetDocUserData(id, current_user(), 0, 8, b))
                return failed(rc);
            *x = int32_t(load_le32(b, 0));
            *y = int32_t(load_le32(b, 4));
            return DOCX_OK;
        },
        [] { return DOCX_NO_MEMORY; });
}

DocXResult DocXCountUnexaminedDoc(uint32_t selector, uint16_t* count) {
    return orvl::osglue::guarded(
        [&]() -> DocXResult {
            if (!count)
                return DOCX_BAD_ARGUMENT;
            std::vector<uint32_t> ids;
            DocXResult r = member_ids(3, our_folder(selector), ids);
            if (r != DOCX_OK)
                return r;
            uint32_t user = current_user();
            uint16_t n = 0;
            for (uint32_t id : ids) {
                uint8_t b[4] = {};
                // A document counts as unexamined when its mark cannot be read or is zero. Any
                // non-zero byte is enough to make it examined: a stored 256, 00 01 00 00, does so
                // too.
                if (memory_thrown(DsaGetDocUserData(id, user, 1, 4, b)) != 0 ||
                    (b[0] | b[1] | b[2] | b[3]) == 0)
                    ++n;
            }
            *count = n;
            return DOCX_OK;
        },
        [] { return DOCX_NO_MEMORY; });
}

// Answers with the id it was given, without asking the server whether such a document exists.
DocXResult DocXClosestObject(uint32_t id, uint32_t, uint32_t* out) {
    return orvl::osglue::guarded(
        [&]() -> DocXResult {
            if (!out)
                return DOCX_BAD_ARGUMENT;
            *out = id;
            return DOCX_OK;
        },
        [] { return DOCX_NO_MEMORY; });
}

DocXResult DocXSortDocument(void) {
    return 0;
}
DocXResult DocXSendDocument(void) {
    return 0;
}
DocXResult DocXGetNextScanDocName(void) {
    return DOCX_FAILED;
}
DocXResult DocXRegisterNotify(void) {
    return 0;
}
DocXResult DocXClearNotify(void) {
    return 0;
}
DocXResult DocXSetFolderOpened(void) {
    return 0;
}
DocXResult DocXGetFolderExamined(void) {
    return 0;
}
// A null pointer is accepted here, unlike in DocXClosestObject. No folder is passed in, so the
// answer is 0 for all of them.
DocXResult DocXGetFolderOpened(uint32_t* opened) {
    return orvl::osglue::guarded(
        [&]() -> DocXResult {
            if (opened)
                *opened = 0;
            return 0;
        },
        [] { return DOCX_NO_MEMORY; });
}
DocXResult DocXIsMailAvailable(void) {
    return 0;
}
void DocXDeregister(void) {}

} // extern "C"
