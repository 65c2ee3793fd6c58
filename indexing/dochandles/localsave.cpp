// HYLClientDocLocalSave: a save into one local page-image container. The
// pages are written into a work file, which replaces the target only when
// every page of the save has been written.
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "dochandles/isrhandlecommon.h"
#include "dochandles/localsave.h"
#include "osglue/boundary.h"
#include "pagecodec/imgfileraw.h"
#include "pagecodec/imgxfile.h"

namespace fs = std::filesystem;

namespace {

// The text after the last "/" or "\".
std::string file_name_of(const std::string& path) {
    // "/a/b.tif" gives "b.tif", and a path ending in a separator gives an empty name.
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Moves from over to (which must not exist), copying across file systems.
bool move_over(const std::string& from, const std::string& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (!ec)
        return true;
    // A rename cannot cross file systems, so that one error leads to a copy; any other is final.
    if (ec != std::errc::cross_device_link)
        return false;
    if (!fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec))
        return false;
    // The target is complete at this point, so a source that cannot be removed does not turn the
    // move into a failure.
    fs::remove(from, ec);
    return true;
}

} // namespace

// A failure here is kept in status_, and StartDocUpdate, SetDocPageData and EndDocUpdate return it
// before doing anything else. A work file named by the caller is used as given; otherwise one is
// made up in the temporary folder.
HYLClientDocLocalSave::HYLClientDocLocalSave(const char* target, const char* workFile) {
    if (!target || !*target) {
        status_ = IsrDefs::PARAMETER_ERROR;
        return;
    }
    orvl::osglue::guarded(
        [&] {
            target_ = target;
            if (workFile && *workFile) {
                workFile_ = workFile;
                return;
            }
            char tmp[4096];
            const IsrDefs::ISTAT st = IsrHandleCommon::GetExistingTmpPath(tmp, sizeof tmp);
            if (st != IsrDefs::OK_STATUS) {
                status_ = st;
                return;
            }
            // The target's name comes last and so keeps its extension: for "/a/b.tif" and the
            // number 123 the file is "tmp_123b.tif".
            workFile_ = std::string(tmp) + "/tmp_" + std::to_string(IsrHandleCommon::TmpRandom()) +
                        file_name_of(target_);
        },
        [&] { status_ = IsrDefs::MEMORY_ALLOCATION_ERROR; });
}

// Paths and status are copied, but not the open container or the page marks; the copy needs a
// StartDocUpdate of its own before it takes pages.
HYLClientDocLocalSave::HYLClientDocLocalSave(const HYLClientDocLocalSave& other)
    : IsrHostDocModify(other), target_(other.target_), workFile_(other.workFile_),
      status_(other.status_) {}

HYLClientDocLocalSave::~HYLClientDocLocalSave() {
    CloseContainer();
}

// Shared by the destructor and StartDocUpdate; does nothing when no container is held.
void HYLClientDocLocalSave::CloseContainer() {
    if (container_ && container_->IsOpen()) {
        int err = 0;
        container_->Close(1, err);
    }
    container_.reset();
}

IsrHostDocModify* HYLClientDocLocalSave::Duplicate() {
    return orvl::osglue::guarded(
        [&]() -> IsrHostDocModify* {
            return std::make_unique<HYLClientDocLocalSave>(*this).release();
        },
        [] { return static_cast<IsrHostDocModify*>(nullptr); });
}

int HYLClientDocLocalSave::Exists() {
    return 0;
}

// The target path is fixed at construction, so a save as new is refused; allowed may be null.
IsrDefs::ISTAT HYLClientDocLocalSave::CanModifyDoc(int saveAsNew, int* allowed) {
    if (saveAsNew)
        return IsrDefs::PARAMETER_ERROR;
    if (allowed)
        *allowed = 1;
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT HYLClientDocLocalSave::StartDocUpdate(int32_t pages) {
    if (status_ != IsrDefs::OK_STATUS)
        return status_;
    if (pages <= 0)
        return IsrDefs::PARAMETER_ERROR;
    // A save started again begins with an empty work file.
    CloseContainer();
    // With the count at 0, a start that fails below leaves SetDocPageData and EndDocUpdate
    // refusing calls instead of using the previous save's state.
    pages_ = 0;
    handedOver_.clear();
    return orvl::osglue::guarded(
        [&]() -> IsrDefs::ISTAT {
            container_ = std::make_unique<ImgXFile>();
            // One mark for each page, 0 until its data is in the work file; EndDocUpdate reads
            // them.
            handedOver_.assign(static_cast<size_t>(pages), 0);
            int err = 0;
            if (!container_->Open(workFile_.c_str(), IMG_OPEN_READWRITE | IMG_OPEN_CREATE, err)) {
                container_.reset();
                handedOver_.clear();
                return err == IMG_ERR_MEMORY ? IsrDefs::MEMORY_ALLOCATION_ERROR
                                             : IsrDefs::DATA_WRITE_ERROR;
            }
            // Set last, once the container is open, because a positive count is what lets pages
            // in.
            pages_ = pages;
            return IsrDefs::OK_STATUS;
        },
        [&] {
            container_.reset();
            return IsrDefs::MEMORY_ALLOCATION_ERROR;
        });
}

IsrDefs::ISTAT HYLClientDocLocalSave::SetDocPageData(int32_t page, const char* path,
                                                     IMAGE_TYPE type, int32_t, int32_t, int32_t,
                                                     int32_t) {
    if (status_ != IsrDefs::OK_STATUS)
        return status_;
    if (page < 0 || page >= pages_ || !path || !*path || !container_ || !container_->IsOpen())
        return IsrDefs::CALL_ERROR;
    // The container takes fax images alone; any other type is refused before a file is touched.
    if (type != IsrDefs::IMAGE_FAX)
        return IsrDefs::CALL_ERROR;
    const IsrDefs::ISTAT st = orvl::osglue::guarded(
        [&]() -> IsrDefs::ISTAT {
            // The working copy lives in a private folder, never beside the page.
            const orvl::dochandles::PrivateWorkingCopy work(path, "_tif.tif");
            const std::string& copy = work.path();
            if (copy.empty())
                return IsrDefs::PARAMETER_ERROR;
            const IsrDefs::ISTAT copied =
                IsrHandleCommon::CreateReadWriteCopy(path, copy.c_str(), 0);
            if (copied != IsrDefs::OK_STATUS)
                return copied;
            // Pages count from 0 in this interface and from 1 in the container, so page 0 is
            // written as 1.
            return orvl::dochandles::write_image_as_page(copy.c_str(), *container_,
                                                         static_cast<uint32_t>(page) + 1);
        },
        [] { return IsrDefs::MEMORY_ALLOCATION_ERROR; });
    // Only a page that is in the work file counts as handed over, so a save
    // with a failed page never replaces its target.
    if (st == IsrDefs::OK_STATUS)
        handedOver_[static_cast<size_t>(page)] = 1;
    return st;
}

IsrDefs::ISTAT HYLClientDocLocalSave::EndDocUpdate() {
    if (status_ != IsrDefs::OK_STATUS)
        return status_;
    if (pages_ <= 0 || !container_ || !container_->IsOpen())
        return IsrDefs::CALL_ERROR;
    // Pages may arrive in any order, or more than once, but none may be missing. A refusal here
    // leaves the container open, so the missing page can still be delivered and the save ended
    // again.
    for (int mark : handedOver_)
        if (!mark)
            return IsrDefs::CALL_ERROR;
    int err = 0;
    // The container is closed before the work file is moved, and a failed close returns before the
    // target is touched.
    const bool closed = container_->Close(1, err) != 0;
    container_.reset();
    pages_ = 0;
    handedOver_.clear();
    if (!closed)
        return IsrDefs::DATA_WRITE_ERROR;
    std::error_code ec;
    // move_over needs the target gone. Removing a file that does not exist sets no error, so a
    // first save to a new path passes too.
    fs::remove(target_, ec);
    if (ec || !move_over(workFile_, target_))
        return IsrDefs::DATA_WRITE_ERROR;
    return IsrDefs::OK_STATUS;
}

IsrDocDefs::DATA_TRANSFARE_MODE HYLClientDocLocalSave::GetInfoTransferMode() {
    return IsrDocDefs::TRANSFER_FILE_OWNED;
}

// Annotations and page attributes are not part of the container.
IsrDefs::ISTAT HYLClientDocLocalSave::EraseDocPageAnnotation(int32_t) {
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT HYLClientDocLocalSave::SetDocPageDataInfo(int32_t, IMAGE_TYPE, int32_t, int32_t,
                                                         int32_t, int32_t) {
    return IsrDefs::OK_STATUS;
}

// Accepted without effect, so a caller that hands over annotations with its pages can still finish
// the save.
IsrDefs::ISTAT HYLClientDocLocalSave::SetDocPageAnnotation(int32_t, const char*) {
    return IsrDefs::OK_STATUS;
}

// The result is a local file, which has no server document id.
int32_t HYLClientDocLocalSave::GetSavedDocId() const {
    return 0;
}
