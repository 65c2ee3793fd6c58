// KELNewCoverPageHandle and KELExistingCoverPageHandle: read handles over a
// cover page being made from an image file and over one of the cover-page
// list. Page and field file go out as temporary copies.
#include <atomic>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "dochandles/coverhandles.h"
#include "dochandles/isrhandlecommon.h"
#include "osglue/boundary.h"
#include "osglue/textfield.h"
#include "pageops/pageops.h"

using namespace orvl::dochandles;

namespace {

// Numbers the titles of new cover pages, per process, from 1.
std::atomic<int32_t> runningNumber{1};

// The text new cover pages are named with.
const char kUntitled[] = "Untitled";

void clear_path(char* path, int32_t size) {
    if (path && size > 0)
        path[0] = '\0';
}

// Answers -1 when stat fails, so a test for <= 0 takes in a missing file as well as an empty one.
off_t file_size(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

} // namespace

// Only names and the title are set up here. The image itself is copied later, by the first
// GetDocPageData that gets past its checks. A failure inside the guarded part is kept in status_,
// which CheckPageCall hands to the caller.
KELNewCoverPageHandle::KELNewCoverPageHandle(int32_t id, const char* imagePath, int showName,
                                             const char* displayName)
    : id_(id), showName_(showName) {
    orvl::osglue::guarded(
        [&] {
            imagePath_ = imagePath ? imagePath : "";
            exists_ = FileExists(imagePath_) ? 1 : 0;
            if (!exists_)
                return;
            imageCopyPath_ = TempCopyName("Icvp_", imagePath_);
            // Without a copy name the handle still exists, but it has no title and takes no
            // running number. GetDocPageData then answers INTERNAL_ERROR.
            if (imageCopyPath_.empty())
                return;
            std::string title = kUntitled;
            title += ' ';
            // fetch_add returns the value before the addition and is atomic, so the first title
            // gets 1, the next 2, and two threads can't get the same number.
            title += std::to_string(runningNumber.fetch_add(1));
            title += ' ';
            if (showName) {
                title += " (";
                title += displayName ? std::string(displayName) : FileNameOf(imagePath_);
                title += ')';
            }
            title_ = std::move(title);
        },
        [&] { status_ = IsrDefs::MEMORY_ALLOCATION_ERROR; });
}

// Runs the constructor again with the same id and image path, so the file is looked up anew and no
// copy is carried over from this handle. The caller owns the result; null means it couldn't be
// made.
IsrHostDocHandle* KELNewCoverPageHandle::Duplicate() {
    return orvl::osglue::guarded(
        [&]() -> IsrHostDocHandle* {
            return std::make_unique<KELNewCoverPageHandle>(id_, imagePath_.c_str(), showName_,
                                                           nullptr)
                .release();
        },
        [] { return static_cast<IsrHostDocHandle*>(nullptr); });
}

int32_t KELNewCoverPageHandle::GetDocId() const {
    return id_;
}

IsrDefs::ISTAT KELNewCoverPageHandle::GetDocCreator(char*, int32_t) {
    return IsrDefs::CALL_ERROR;
}

IsrDefs::ISTAT KELNewCoverPageHandle::GetDocOwner(char*, int32_t) {
    return IsrDefs::CALL_ERROR;
}

IsrDefs::ISTAT KELNewCoverPageHandle::GetDocTitle(char* buffer, int32_t size) {
    if (!buffer || size <= 0)
        return IsrDefs::PARAMETER_ERROR;
    orvl::osglue::copy_text_field(buffer, size_t(size), title_);
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT KELNewCoverPageHandle::GetDocType(IsrDocDefs::DOCTYPE&) {
    return IsrDefs::CALL_ERROR;
}

IsrDefs::ISTAT KELNewCoverPageHandle::GetNumofPages(int32_t& pages) {
    // pages is written even when the answer is an error, so a caller that ignores the status sees
    // 0.
    pages = exists_ ? 1 : 0;
    return exists_ ? IsrDefs::OK_STATUS : IsrDefs::CALL_ERROR;
}

IsrDefs::ISTAT KELNewCoverPageHandle::GetDocCreateTime(int32_t&) {
    return IsrDefs::CALL_ERROR;
}

IsrDocDefs::DATA_TRANSFARE_MODE KELNewCoverPageHandle::GetInfoTransferMode() {
    return IsrDocDefs::TRANSFER_FILE_OWNED;
}

// The checks both classes share before they hand out a copy. The order decides the answer: a
// failed constructor comes before a wrong page number, and that before a missing file.
IsrDefs::ISTAT KELNewCoverPageHandle::CheckPageCall(int32_t page, const std::string& copy,
                                                    const char* path, int32_t size) const {
    if (status_ != IsrDefs::OK_STATUS)
        return status_;
    if (page != 0)
        return IsrDefs::PARAMETER_ERROR;
    if (!exists_)
        return IsrDefs::FILE_OPEN_ERROR;
    // The path must fit with its terminator: a 20-character path needs a size of 21, and a size of
    // 20 is refused here instead of being cut short.
    if (!path || size <= 0 || copy.size() >= size_t(size))
        return IsrDefs::PARAMETER_ERROR;
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT KELNewCoverPageHandle::GetDocPageData(int32_t page, char* path, int32_t size,
                                                     IMAGE_TYPE* type, int32_t* width,
                                                     int32_t* height, int32_t* xResolution,
                                                     int32_t* yResolution) {
    if (IsrDefs::ISTAT st = CheckPageCall(page, imageCopyPath_, path, size))
        return st;
    if (imageCopyPath_.empty())
        return IsrDefs::INTERNAL_ERROR; // no temporary folder to copy into
    return orvl::osglue::guarded(
        [&]() -> IsrDefs::ISTAT {
            // The copy is made once; it is made again when the caller, whose
            // file it is, has deleted it meanwhile.
            if (!imageCopied_ || !FileExists(imageCopyPath_)) {
                const IsrDefs::ISTAT st = IsrHandleCommon::CreateReadWriteCopy(
                    imagePath_.c_str(), imageCopyPath_.c_str(), 1);
                if (st != IsrDefs::OK_STATUS)
                    return st;
                imageCopied_ = 1;
            }
            orvl::osglue::copy_text_field(path, size_t(size), imageCopyPath_);
            if (type)
                *type = IsrDefs::IMAGE_FAX;
            if (!type && !width && !height && !xResolution && !yResolution)
                return IsrDefs::OK_STATUS;
            const IsrDefs::ISTAT st =
                ReadImageInfo(imageCopyPath_, type, width, height, xResolution, yResolution);
            if (st != IsrDefs::OK_STATUS) {
                // An image that can't be read isn't handed out. The path is emptied and the flag
                // reset only if the copy is really gone; otherwise the caller still learns the
                // name of the file left on disk.
                if (::unlink(imageCopyPath_.c_str()) == 0) {
                    path[0] = '\0';
                    imageCopied_ = 0;
                }
            }
            return st;
        },
        [] { return IsrDefs::MEMORY_ALLOCATION_ERROR; });
}

IsrDefs::ISTAT KELNewCoverPageHandle::GetDocPageAnnotation(int32_t page, char* path, int32_t size) {
    // CheckPageCall isn't used because no file goes out: a null path or a missing image is no
    // error here, and page 0 gets INFO_NOT_AVAILABLE.
    if (status_ != IsrDefs::OK_STATUS)
        return status_;
    if (page != 0)
        return IsrDefs::PARAMETER_ERROR;
    clear_path(path, size);
    return IsrDefs::INFO_NOT_AVAILABLE;
}

int KELNewCoverPageHandle::Exists() {
    return exists_;
}

// The base is built without an image, then its fields are filled from the cover-page list entry,
// and the inherited methods work on them unchanged.
KELExistingCoverPageHandle::KELExistingCoverPageHandle(uint16_t coverPageId)
    : KELNewCoverPageHandle(coverPageId, nullptr, 0, nullptr) {
    orvl::osglue::guarded(
        [&] {
            DocCvPageInfo info{};
            const DocXResult r = DocCvPageGetInfo(coverPageId, &info);
            status_ = r == DOCX_OK             ? IsrDefs::OK_STATUS
                      : r == DOCX_BAD_ARGUMENT ? IsrDefs::PARAMETER_ERROR
                                               : IsrDefs::INTERNAL_ERROR;
            // Stays 0 on each early return below, so CheckPageCall answers FILE_OPEN_ERROR unless
            // status_ already holds an error.
            exists_ = 0;
            if (status_ != IsrDefs::OK_STATUS)
                return;
            // strnlen stops at the end of the array, so a field that fills it without a terminator
            // isn't read past its end.
            imagePath_.assign(info.image_path, strnlen(info.image_path, sizeof info.image_path));
            fieldPath_.assign(info.field_path, strnlen(info.field_path, sizeof info.field_path));
            imageCopyPath_ = TempCopyName("Icvp_", imagePath_);
            if (imageCopyPath_.empty())
                return;
            fieldCopyPath_ = TempCopyName("Acvp_", fieldPath_);
            if (fieldCopyPath_.empty())
                return;
            // The page is there when both of its files are.
            exists_ = FileExists(imagePath_) && FileExists(fieldPath_) ? 1 : 0;
            // Set whatever exists_ came out as, so a page whose files are missing still has its
            // name.
            title_.assign(info.name, strnlen(info.name, sizeof info.name));
        },
        [&] {
            status_ = IsrDefs::MEMORY_ALLOCATION_ERROR;
            // The failure may come as late as the title, when exists_ can already be 1.
            exists_ = 0;
        });
}

IsrHostDocHandle* KELExistingCoverPageHandle::Duplicate() {
    return orvl::osglue::guarded(
        [&]() -> IsrHostDocHandle* {
            // id_ came from a uint16_t, so the cast loses nothing. The list entry is read again
            // for the duplicate.
            return std::make_unique<KELExistingCoverPageHandle>(uint16_t(id_)).release();
        },
        [] { return static_cast<IsrHostDocHandle*>(nullptr); });
}

// Unlike the image, the field file is copied on every call. The path is filled last, so a failed
// copy leaves the buffer as the caller passed it.
IsrDefs::ISTAT KELExistingCoverPageHandle::GetDocPageAnnotation(int32_t page, char* path,
                                                                int32_t size) {
    if (IsrDefs::ISTAT st = CheckPageCall(page, fieldCopyPath_, path, size))
        return st;
    const IsrDefs::ISTAT st =
        IsrHandleCommon::CreateReadWriteCopy(fieldPath_.c_str(), fieldCopyPath_.c_str(), 1);
    if (st != IsrDefs::OK_STATUS)
        return st;
    if (file_size(fieldCopyPath_) <= 0) {
        // No fields: the caller gets no file, so the empty copy goes again.
        ::unlink(fieldCopyPath_.c_str());
        path[0] = '\0';
        return IsrDefs::INFO_NOT_AVAILABLE;
    }
    orvl::osglue::copy_text_field(path, size_t(size), fieldCopyPath_);
    return IsrDefs::OK_STATUS;
}
