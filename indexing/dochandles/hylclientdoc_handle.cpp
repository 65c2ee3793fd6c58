// The read handle over a document stored on the server, and the login that
// all server document handles of a process share.
#include "dochandles/hylclientdoc.h"

#include "osglue/boundary.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "dochandles/isrhandlecommon.h"
#include "dochandles/uniquetmpname.h"
#include "dsa/dsa.h"
#include "dsalogin/dsalogin.h"
#include "osglue/ovtime.h"
#include "osglue/textfield.h"

namespace orvl::dochandles {
namespace {

// The process's shared login: the count of handles holding it and the
// login handle. The mutex is held while logging in or out, so a handle made
// on another thread meanwhile waits until the login is complete.
struct SharedLogin {
    std::mutex lock;
    // Above 0 exactly while handle is set; both change together under the lock.
    int count = 0;
    NuLoginHandle* handle = nullptr;
    int logins = 0;
    int logouts = 0;
};

// Never destroyed: handles may still go while the process exits.
SharedLogin& shared_login() {
    static SharedLogin* s = new SharedLogin;
    return *s;
}

bool has_display() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* v = std::getenv(name);
        if (v && *v)
            return true;
    }
    return false;
}

// An ordinary login (flags 0, with its messages and dialogs) where a user
// can answer; without a display (the server's own process, whose indexing
// job threads make these handles) the local login, which needs no dialog
// and leaves the workstation's shared login state alone.
uint16_t login_flags() {
    return has_display() ? 0 : NU_LOGIN_LOCAL;
}

// Only the first holder logs in; later ones just raise the count. Three handles alive together
// mean one NuLogin and a count of 3. After a failure the count stays 0, so the next handle tries
// again. Each true answer must be paired with one release_login.
bool acquire_login() {
    SharedLogin& s = shared_login();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.count == 0) {
        NuLoginHandle* h = nullptr;
        if (NuLogin(nullptr, &h, login_flags()) != 0 || !h) {
            s.count = 0;
            return false;
        }
        s.handle = h;
        ++s.logins;
    }
    ++s.count;
    return true;
}

// The last holder logs out: with three handles the count goes 2, 1, 0, and only the step to 0
// calls NuLogout. A handle made after that logs in afresh.
void release_login() {
    SharedLogin& s = shared_login();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.count <= 0)
        return;
    if (--s.count == 0) {
        NuLogout(s.handle);
        s.handle = nullptr;
        ++s.logouts;
    }
}

// The value is matched as a whole, not bit by bit: 16 and 32 both give DOC_TYPE_3, but 12 (4 and 8
// together) gives DOC_OTHER.
IsrDocDefs::DOCTYPE type_of_job(uint32_t jobType) {
    switch (jobType) {
    case 4:
        return IsrDocDefs::DOC_TYPE_2;
    case 8:
        return IsrDocDefs::DOC_TYPE_1;
    case 16:
    case 32:
        return IsrDocDefs::DOC_TYPE_3;
    default:
        return IsrDocDefs::DOC_OTHER;
    }
}

// A format not listed here counts as fax, and GetDocPageData picks the export call by this answer.
// Adding a case therefore also moves that format from DsaExportImgPage to DsaExportRawPage.
IsrDefs::IMAGE_TYPE type_of_format(uint32_t format) {
    switch (format) {
    case DSA_FMT_JPEG:
        return IsrDefs::IMAGE_JPEG;
    case DSA_FMT_BMP:
        return IsrDefs::IMAGE_BMP;
    case DSA_FMT_FLASHPIX:
        return IsrDefs::IMAGE_FLASHPIX;
    case DSA_FMT_PCX:
        return IsrDefs::IMAGE_PCX;
    default:
        return IsrDefs::IMAGE_FAX;
    }
}

// A fax resolution code in dots per inch.
int32_t dpi_of_code(uint32_t code) {
    // With the top bit set, the other 31 bits are the resolution itself: 0x800000C8 gives 200.
    if (code & 0x80000000u)
        return static_cast<int32_t>(code & 0x7FFFFFFFu);
    switch (code) {
    case 1:
        return 100;
    case 2:
        return 200;
    case 4:
        return 240;
    case 8:
        return 300;
    case 16:
        return 360;
    case 32:
        return 400;
    case 64:
        return 600;
    case 128:
        return 204;
    case 256:
        return 406;
    case 512:
        return 98;
    case 1024:
        return 196;
    case 2048:
        return 391;
    // A code outside the table, such as 3, gives 0, the same value GetDocPageData presets before
    // it knows the resolution.
    default:
        return 0;
    }
}

// A text field of the document record, which may lack its terminator, cut
// to 47 bytes at a character boundary.
std::string record_text(const char* field, size_t size) {
    std::string text(field, strnlen(field, size));
    return text.substr(0, orvl::osglue::utf8_fit(text, 47));
}

IsrDefs::ISTAT copy_out(const std::string& text, char* buffer, int32_t size) {
    if (!buffer || size <= 0)
        return IsrDefs::PARAMETER_ERROR;
    orvl::osglue::copy_text_field(buffer, static_cast<size_t>(size), text);
    return IsrDefs::OK_STATUS;
}

// Replaces the temporary folder in `path` with a new unique file in it
// ("Pag" and the extension); 0, or the answer with the path emptied.
IsrDefs::ISTAT make_page_file(char* path, int32_t size, uint32_t id, const char* extension) {
    std::string folder;
    return orvl::osglue::guarded(
        [&]() -> IsrDefs::ISTAT {
            // The folder is copied first because MakeUniqueTmpFile gets the same buffer to write
            // the file name into.
            folder = path;
            if (MakeUniqueTmpFile(folder.c_str(), "Pag", id, extension, path, size) != 0) {
                path[0] = '\0';
                return IsrDefs::DATA_WRITE_ERROR;
            }
            return IsrDefs::OK_STATUS;
        },
        [&] {
            path[0] = '\0';
            return IsrDefs::MEMORY_ALLOCATION_PROBLEM;
        });
}

// Deletes a half-made export and empties the path.
void discard(char* path) {
    ::unlink(path);
    path[0] = '\0';
}

} // namespace

// Taken under the lock, so the three numbers belong to one moment: logins is one more than logouts
// while there are holders, and equal to it otherwise.
ServerLoginStats server_login_stats() {
    SharedLogin& s = shared_login();
    std::lock_guard<std::mutex> guard(s.lock);
    return ServerLoginStats{s.logins, s.logouts, s.count};
}

} // namespace orvl::dochandles

namespace dh = orvl::dochandles;

HYLClientDocHandle::HYLClientDocHandle(int32_t documentId) : documentId_(documentId) {
    // The reference is kept even when the document can't be read below. The destructor therefore
    // goes by counted_, not by valid_.
    counted_ = dh::acquire_login();
    if (!counted_)
        return;
    // valid_ stays 0 unless the record is read and its page count lies between 1 and INT32_MAX,
    // the most pages_ can hold.
    DsaDocumentRecord record{};
    if (DsaReadDocumentAttributes(static_cast<uint32_t>(documentId), &record, nullptr) != 0 ||
        record.page_count == 0 || record.page_count > static_cast<uint32_t>(INT32_MAX))
        return;
    orvl::osglue::guarded(
        [&] {
            title_ = dh::record_text(record.name, sizeof record.name);
            creator_ = dh::record_text(record.creator, sizeof record.creator);
            createTime_ = ConvertToCUTime(&record.created);
            pages_ = static_cast<int32_t>(record.page_count);
            type_ = dh::type_of_job(record.job_type);
            // Set last, so a failure while copying the texts leaves the handle invalid; the
            // handler then drops a title already stored.
            valid_ = 1;
        },
        [&] {
            title_.clear();
            creator_.clear();
        });
}

// Builds a handle of its own, with its own login reference and a fresh reading of the record. A
// member-by-member copy would carry counted_ along without raising the count, and the shared login
// would end too early.
HYLClientDocHandle::HYLClientDocHandle(const HYLClientDocHandle& other)
    : HYLClientDocHandle(other.documentId_) {}

HYLClientDocHandle::~HYLClientDocHandle() {
    if (counted_)
        dh::release_login();
}

// A document that can't be read still gives a handle, whose Exists() is 0; null means the object
// itself couldn't be made. The caller owns the result.
IsrHostDocHandle* HYLClientDocHandle::Duplicate() {
    return orvl::osglue::guarded(
        [&]() -> IsrHostDocHandle* {
            return std::make_unique<HYLClientDocHandle>(documentId_).release();
        },
        [] { return static_cast<IsrHostDocHandle*>(nullptr); });
}

int32_t HYLClientDocHandle::GetDocId() const {
    return documentId_;
}

int HYLClientDocHandle::Exists() {
    return valid_;
}

IsrDocDefs::DATA_TRANSFARE_MODE HYLClientDocHandle::GetInfoTransferMode() {
    return IsrDocDefs::TRANSFER_FILE_OWNED;
}

IsrDefs::ISTAT HYLClientDocHandle::GetDocTitle(char* buffer, int32_t size) {
    if (!valid_)
        return IsrDefs::CALL_ERROR;
    return dh::copy_out(title_, buffer, size);
}

IsrDefs::ISTAT HYLClientDocHandle::GetDocCreator(char* buffer, int32_t size) {
    if (!valid_)
        return IsrDefs::CALL_ERROR;
    return dh::copy_out(creator_, buffer, size);
}

IsrDefs::ISTAT HYLClientDocHandle::GetDocOwner(char*, int32_t) {
    return valid_ ? IsrDefs::INFO_NOT_AVAILABLE : IsrDefs::CALL_ERROR;
}

IsrDefs::ISTAT HYLClientDocHandle::GetNumofPages(int32_t& pages) {
    pages = valid_ ? pages_ : 0;
    return valid_ ? IsrDefs::OK_STATUS : IsrDefs::CALL_ERROR;
}

IsrDefs::ISTAT HYLClientDocHandle::GetDocType(IsrDocDefs::DOCTYPE& type) {
    type = valid_ ? type_ : IsrDocDefs::DOC_OTHER;
    return valid_ ? IsrDefs::OK_STATUS : IsrDefs::CALL_ERROR;
}

IsrDefs::ISTAT HYLClientDocHandle::GetDocCreateTime(int32_t& time) {
    if (!valid_)
        return IsrDefs::CALL_ERROR;
    time = createTime_;
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT HYLClientDocHandle::IsAnnotated(int* answer) {
    if (!answer)
        return IsrDefs::PARAMETER_ERROR;
    *answer = 1;
    return IsrDefs::OK_STATUS;
}

// Finds the temporary folder, reads the page's info, makes a unique file and exports the page into
// it. The outputs are reset first, so an error before the info is read leaves the type unknown and
// the numbers 0. If a later step fails, the path is emptied but the info stays.
IsrDefs::ISTAT HYLClientDocHandle::GetDocPageData(int32_t page, char* path, int32_t size,
                                                  IMAGE_TYPE* type, int32_t* width, int32_t* height,
                                                  int32_t* xResolution, int32_t* yResolution) {
    if (type)
        *type = IsrDefs::IMAGE_UNKNOWN;
    for (int32_t* out : {width, height, xResolution, yResolution})
        if (out)
            *out = 0;
    if (path && size > 0)
        path[0] = '\0';
    if (!valid_)
        return IsrDefs::CALL_ERROR;
    if (page < 0 || page >= pages_ || !path || size <= 0)
        return IsrDefs::PARAMETER_ERROR;
    // From here path holds the folder, so each error exit below must empty it, or the caller would
    // take the folder for the page file.
    if (IsrDefs::ISTAT rc = IsrHandleCommon::GetExistingTmpPath(path, size))
        return rc;
    const uint32_t id = static_cast<uint32_t>(documentId_);
    // Callers count pages from 0, the server from 1: with 3 pages, 0 to 2 are accepted here and
    // become 1 to 3.
    const uint32_t number = static_cast<uint32_t>(page) + 1;
    DsaDocHandle* doc = nullptr;
    if (DsaOpenDocument(id, &doc, nullptr) != 0) {
        path[0] = '\0';
        return IsrDefs::FILE_OPEN_ERROR;
    }
    DsaPageRecord record{};
    uint32_t format = 0;
    const DsaResult info = DsaGetPageInfo(doc, number, &record, &format);
    // Closed before the result is looked at, so the error exit doesn't leak the document. The
    // exports below take the id, not this handle.
    DsaClose(doc);
    if (info != 0) {
        path[0] = '\0';
        return IsrDefs::INTERNAL_ERROR;
    }
    const IsrDefs::IMAGE_TYPE kind = dh::type_of_format(format);
    if (type)
        *type = kind;
    if (width)
        *width = static_cast<int32_t>(record.width);
    if (height)
        *height = static_cast<int32_t>(record.height);
    if (xResolution)
        *xResolution = dh::dpi_of_code(record.x_resolution);
    if (yResolution)
        *yResolution = dh::dpi_of_code(record.y_resolution);

    if (IsrDefs::ISTAT rc = dh::make_page_file(path, size, id, "dat"))
        return rc;
    // Fax pages, and formats type_of_format doesn't know, go through DsaExportImgPage; the others
    // are written raw in their own format.
    const DsaResult rc = kind == IsrDefs::IMAGE_FAX ? DsaExportImgPage(id, number, path, nullptr,
                                                                       nullptr, nullptr, nullptr)
                                                    : DsaExportRawPage(id, number, path, format);
    if (rc != 0) {
        dh::discard(path);
        return rc == DSAERR_OUT_OF_MEMORY ? IsrDefs::MEMORY_ALLOCATION_PROBLEM
                                          : IsrDefs::INTERNAL_ERROR;
    }
    return IsrDefs::OK_STATUS;
}

// Takes the same steps as GetDocPageData without the page info: folder, unique file, export. A
// page with no annotation shows up only in the export's result.
IsrDefs::ISTAT HYLClientDocHandle::GetDocPageAnnotation(int32_t page, char* path, int32_t size) {
    if (!path || size <= 0)
        return IsrDefs::PARAMETER_ERROR;
    path[0] = '\0';
    if (!valid_)
        return IsrDefs::CALL_ERROR;
    if (page < 0 || page >= pages_)
        return IsrDefs::PARAMETER_ERROR;
    if (IsrDefs::ISTAT rc = IsrHandleCommon::GetExistingTmpPath(path, size))
        return rc;
    const uint32_t id = static_cast<uint32_t>(documentId_);
    if (IsrDefs::ISTAT rc = dh::make_page_file(path, size, id, "art"))
        return rc;
    const DsaResult rc =
        DsaExportRawPage(id, static_cast<uint32_t>(page) + 1, path, DSA_FMT_ANNOTATION);
    if (rc != 0) {
        // Also reached for a page that simply has no annotation, so the file made beforehand must
        // go in that case too.
        dh::discard(path);
        if (rc == DSAERR_OUT_OF_MEMORY)
            return IsrDefs::MEMORY_ALLOCATION_PROBLEM;
        return rc == DSAERR_PAGE_FORMAT_NOT_AVAILABLE ? IsrDefs::INFO_NOT_AVAILABLE
                                                      : IsrDefs::INTERNAL_ERROR;
    }
    return IsrDefs::OK_STATUS;
}
