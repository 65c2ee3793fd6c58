// KELTempFileHandle, the read handle over one loose image file, and the
// services the cover-page handles share with it: temporary copy names and
// the image's type, size and resolution.
#include <memory>
#include <sys/stat.h>
#include <vector>

#include "dochandles/coverhandles.h"
#include "dochandles/isrhandlecommon.h"
#include "kitbridge/csimage.h"
#include "osglue/boundary.h"
#include "osglue/textfield.h"

namespace orvl::dochandles {

// Serves one image file where it lies: the constructor keeps the path, title, id, type and page
// count and looks once whether the file exists, and the later answers rest on that stored flag.
// GetDocPageData hands out the stored path itself, not a copy, and loads the image through
// ReadImageInfo only when an attribute is asked for. Document attributes the class holds no value
// for are answered with CALL_ERROR. TempCopyName only composes a name and leaves the copying to
// its caller.
std::string FileNameOf(const std::string& path) {
    const size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// stat follows symbolic links, so a link to a regular file counts; a folder, a device or an empty
// path does not.
bool FileExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// With prefix "Icvp_", random number 57 and file "/a/cover.tif" the result is
// "<tmp>/Icvp_57cover.tif". An empty string means that no folder could be had. Nothing is reserved
// on disk, so the name may already be taken when the caller uses it.
std::string TempCopyName(const char* prefix, const std::string& file) {
    std::vector<char> folder(4096, '\0');
    if (IsrHandleCommon::GetExistingTmpPath(folder.data(), int32_t(folder.size())) !=
        IsrDefs::OK_STATUS)
        return {};
    std::string name = folder.data();
    if (name.empty())
        return {};
    if (name.back() != '/')
        name += '/';
    name += prefix;
    name += std::to_string(IsrHandleCommon::TmpRandom());
    name += FileNameOf(file);
    return name;
}

// Loads the image once and fills only the outputs that are not null. When the load fails none of
// them is written.
IsrDefs::ISTAT ReadImageInfo(const std::string& path, IsrDefs::IMAGE_TYPE* type, int32_t* width,
                             int32_t* height, int32_t* xResolution, int32_t* yResolution) {
    CSImage image;
    const IsrDefs::ISTAT st = image.Load(path.c_str(), CSImage::FORMAT_DETECT, 1);
    if (st != IsrDefs::OK_STATUS)
        return st;
    if (type) {
        // kitbridge records the format each load actually read the file as.
        switch (image.GetSourceFormat()) {
        case CSImage::FORMAT_BMP:
            *type = IsrDefs::IMAGE_BMP;
            break;
        case CSImage::FORMAT_JPEG:
            *type = IsrDefs::IMAGE_JPEG;
            break;
        case CSImage::FORMAT_PCX:
            *type = IsrDefs::IMAGE_PCX;
            break;
        // A TIFF is reported as IMAGE_FAX whatever compression or colours it holds.
        case CSImage::FORMAT_TIFF:
            *type = IsrDefs::IMAGE_FAX;
            break;
        // A loaded image of another format still answers OK_STATUS, so a caller must look at the
        // type as well as the status.
        default:
            *type = IsrDefs::IMAGE_UNKNOWN;
            break;
        }
    }
    if (width)
        *width = int32_t(image.GetWidth());
    if (height)
        *height = int32_t(image.GetHeight());
    if (xResolution)
        *xResolution = int32_t(image.GetXResolution());
    if (yResolution)
        *yResolution = int32_t(image.GetYResolution());
    return IsrDefs::OK_STATUS;
}

} // namespace orvl::dochandles

using namespace orvl::dochandles;

// A null path or title becomes an empty string, and an empty path gives exists_ 0. exists_ is
// computed from path_, so path_ must stay declared before it in the class.
KELTempFileHandle::KELTempFileHandle(const char* path, const char* title, int32_t documentId,
                                     IMAGE_TYPE type, int32_t pages)
    : type_(type), pages_(pages), documentId_(documentId), path_(path ? path : ""),
      title_(title ? title : ""), exists_(FileExists(path_) ? 1 : 0) {}

// Goes through the constructor, so the duplicate looks for the file again and its exists_ can
// differ from this one's. The caller owns the result.
IsrHostDocHandle* KELTempFileHandle::Duplicate() {
    return orvl::osglue::guarded(
        [&]() -> IsrHostDocHandle* {
            return std::make_unique<KELTempFileHandle>(path_.c_str(), title_.c_str(), documentId_,
                                                       type_, pages_)
                .release();
        },
        [] { return static_cast<IsrHostDocHandle*>(nullptr); });
}

int32_t KELTempFileHandle::GetDocId() const {
    return documentId_;
}

IsrDefs::ISTAT KELTempFileHandle::GetDocCreator(char*, int32_t) {
    return IsrDefs::CALL_ERROR;
}

IsrDefs::ISTAT KELTempFileHandle::GetDocOwner(char*, int32_t) {
    return IsrDefs::CALL_ERROR;
}

IsrDefs::ISTAT KELTempFileHandle::GetDocType(IsrDocDefs::DOCTYPE&) {
    return IsrDefs::CALL_ERROR;
}

IsrDefs::ISTAT KELTempFileHandle::GetDocCreateTime(int32_t&) {
    return IsrDefs::CALL_ERROR;
}

IsrDefs::ISTAT KELTempFileHandle::GetDocTitle(char* buffer, int32_t size) {
    if (!buffer || size <= 0)
        return IsrDefs::PARAMETER_ERROR;
    orvl::osglue::copy_text_field(buffer, size_t(size), title_);
    return IsrDefs::OK_STATUS;
}

// The count is the one given to the constructor; it is not read from the file.
IsrDefs::ISTAT KELTempFileHandle::GetNumofPages(int32_t& pages) {
    if (!exists_) {
        pages = 0;
        return IsrDefs::CALL_ERROR;
    }
    pages = pages_;
    return IsrDefs::OK_STATUS;
}

IsrDocDefs::DATA_TRANSFARE_MODE KELTempFileHandle::GetInfoTransferMode() {
    return IsrDocDefs::TRANSFER_FILE_OWNED;
}

// The page number is ignored: whatever page is asked for, the same path is the answer.
IsrDefs::ISTAT KELTempFileHandle::GetDocPageData(int32_t, char* path, int32_t size,
                                                 IMAGE_TYPE* type, int32_t* width, int32_t* height,
                                                 int32_t* xResolution, int32_t* yResolution) {
    if (!exists_)
        return IsrDefs::CALL_ERROR;
    // The terminator needs a byte too: a path of 20 characters fits only from size 21 on.
    if (!path || size <= 0 || path_.size() >= size_t(size))
        return IsrDefs::PARAMETER_ERROR;
    orvl::osglue::copy_text_field(path, size_t(size), path_);
    // A successful load below replaces this with the format found in the file, so the
    // constructor's type remains only when the load fails.
    if (type)
        *type = type_;
    // Without an attribute to fill the image is not opened, so even an unreadable file answers
    // OK_STATUS here.
    if (!type && !width && !height && !xResolution && !yResolution)
        return IsrDefs::OK_STATUS;
    return orvl::osglue::guarded(
        [&]() -> IsrDefs::ISTAT {
            return ReadImageInfo(path_, type, width, height, xResolution, yResolution);
        },
        [] { return IsrDefs::MEMORY_ALLOCATION_ERROR; });
}

IsrDefs::ISTAT KELTempFileHandle::GetDocPageAnnotation(int32_t, char* path, int32_t size) {
    if (path && size > 0)
        path[0] = '\0';
    return IsrDefs::INFO_NOT_AVAILABLE;
}

int KELTempFileHandle::Exists() {
    return exists_;
}
