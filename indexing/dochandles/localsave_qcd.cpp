// HYLClientDocLocalSaveToQCD: a save into a new local compound document,
// whose pages arrive in order and are moved into the document's folder.
#include <filesystem>
#include <memory>
#include <system_error>

#include "dochandles/isrhandlecommon.h"
#include "dochandles/localsave.h"
#include "folio/folio_edit.h"
#include "osglue/boundary.h"

// Builds a compound document on disk through one FolioEdit kept open between calls. StartDocUpdate
// creates it and sets the page count, SetDocPageData then runs once per page, and EndDocUpdate
// checks the result and closes it. The calls share calls_, which counts pages tried rather than
// pages stored, so EndDocUpdate also asks the document how many it holds. A failure in the
// constructor stays in status_, and these three calls answer it before doing anything else.
HYLClientDocLocalSaveToQCD::HYLClientDocLocalSaveToQCD(const char* target) {
    if (!target || !*target) {
        status_ = IsrDefs::PARAMETER_ERROR;
        return;
    }
    orvl::osglue::guarded([&] { target_ = target; },
                          [&] { status_ = IsrDefs::MEMORY_ALLOCATION_ERROR; });
}

// Copies the target and the status but not the open document or its counters, so a duplicate has
// no update in progress and needs its own StartDocUpdate.
HYLClientDocLocalSaveToQCD::HYLClientDocLocalSaveToQCD(const HYLClientDocLocalSaveToQCD& other)
    : IsrHostDocModify(other), target_(other.target_), status_(other.status_) {}

HYLClientDocLocalSaveToQCD::~HYLClientDocLocalSaveToQCD() {
    CloseDocument();
}

// Drops the status of Close, which suits the destructor and a restart. EndDocUpdate closes the
// document itself because it has to answer that status.
void HYLClientDocLocalSaveToQCD::CloseDocument() {
    if (doc_)
        doc_->Close();
    doc_.reset();
}

// The caller owns the returned object; nullptr means that the copy could not be made.
IsrHostDocModify* HYLClientDocLocalSaveToQCD::Duplicate() {
    return orvl::osglue::guarded(
        [&]() -> IsrHostDocModify* {
            return std::make_unique<HYLClientDocLocalSaveToQCD>(*this).release();
        },
        [] { return static_cast<IsrHostDocModify*>(nullptr); });
}

int HYLClientDocLocalSaveToQCD::Exists() {
    return 0;
}

IsrDefs::ISTAT HYLClientDocLocalSaveToQCD::CanModifyDoc(int saveAsNew, int* allowed) {
    if (saveAsNew)
        return IsrDefs::PARAMETER_ERROR;
    // The out parameter is optional, and it stays untouched when saveAsNew is refused above.
    if (allowed)
        *allowed = 1;
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT HYLClientDocLocalSaveToQCD::StartDocUpdate(int32_t pages) {
    if (status_ != IsrDefs::OK_STATUS)
        return status_;
    calls_ = 0;
    if (pages <= 0)
        return IsrDefs::PARAMETER_ERROR;
    // A document still open from an earlier update is closed before the new one takes its place.
    CloseDocument();
    pages_ = pages;
    doc_ = orvl::osglue::guarded([] { return std::make_unique<FolioEdit>(); },
                                 [] { return std::unique_ptr<FolioEdit>(); });
    if (!doc_)
        return IsrDefs::MEMORY_ALLOCATION_ERROR;
    return doc_->Open(target_.c_str(), FolioDefs::ACCESS_CREATE, 1);
}

IsrDefs::ISTAT HYLClientDocLocalSaveToQCD::SetDocPageData(int32_t page, const char* path,
                                                          IMAGE_TYPE type, int32_t width,
                                                          int32_t height, int32_t xResolution,
                                                          int32_t yResolution) {
    if (status_ != IsrDefs::OK_STATUS)
        return status_;
    if (page < 0 || page >= pages_)
        return IsrDefs::CALL_ERROR;
    // The slot is used up even when the page is refused. With 3 pages sent as 0, 2, 2, the first 2
    // meets expected 1 and fails, the second meets expected 2 and can be inserted; calls_ is then
    // 3 but the document holds at most 2 pages, so EndDocUpdate refuses the save.
    const int32_t expected = calls_++;
    if (page != expected || !path || !*path || !doc_ || !doc_->IsOpenedAndOk())
        return IsrDefs::CALL_ERROR;
    FolioPageInfo info;
    info.width = static_cast<uint32_t>(width);
    info.height = static_cast<uint32_t>(height);
    info.xResolution = static_cast<uint32_t>(xResolution);
    info.yResolution = static_cast<uint32_t>(yResolution);
    // The resolutions of a modify handle are in dots per inch.
    info.unitIsInch = 1;
    info.imageType = static_cast<uint32_t>(type);
    info.hasAnnotation = 0;
    return orvl::osglue::guarded(
        [&]() -> IsrDefs::ISTAT {
            // The working copy lives in a private folder, never beside the page;
            // the document moves it into its own folder, and what is left goes
            // with the private folder.
            const orvl::dochandles::PrivateWorkingCopy work(path, "_tmp.dpg");
            const std::string& copy = work.path();
            if (copy.empty())
                return IsrDefs::PARAMETER_ERROR;
            // A copy that cannot be made shows as the insert's refusal (4).
            IsrHandleCommon::CreateReadWriteCopy(path, copy.c_str(), 0);
            return doc_->InsertPageFile(info, copy.c_str(), 1, nullptr, nullptr);
        },
        [] { return IsrDefs::MEMORY_ALLOCATION_ERROR; });
}

IsrDefs::ISTAT HYLClientDocLocalSaveToQCD::EndDocUpdate() {
    if (status_ != IsrDefs::OK_STATUS)
        return status_;
    if (pages_ <= 0 || pages_ != calls_ || !doc_ || !doc_->IsOpenedAndOk())
        return IsrDefs::CALL_ERROR;
    // Every call counted, but a refused page left a gap: not a complete save.
    long inserted = 0;
    doc_->GetPages(inserted, nullptr, FolioDefs::SHARE_EXCLUSIVE);
    if (inserted != pages_)
        return IsrDefs::CALL_ERROR;
    // The counters are cleared whatever Close answers, so a second EndDocUpdate gets CALL_ERROR
    // and cannot retry the close.
    const IsrDefs::ISTAT st = doc_->Close();
    doc_.reset();
    pages_ = 0;
    calls_ = 0;
    return st;
}

IsrDocDefs::DATA_TRANSFARE_MODE HYLClientDocLocalSaveToQCD::GetInfoTransferMode() {
    return IsrDocDefs::TRANSFER_FILE_OWNED;
}

// Annotations are not stored: pages are inserted with hasAnnotation 0 and no annotation file.
// Answering OK lets a caller that sends or erases them carry on.
IsrDefs::ISTAT HYLClientDocLocalSaveToQCD::EraseDocPageAnnotation(int32_t) {
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT HYLClientDocLocalSaveToQCD::SetDocPageDataInfo(int32_t, IMAGE_TYPE, int32_t, int32_t,
                                                              int32_t, int32_t) {
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT HYLClientDocLocalSaveToQCD::SetDocPageAnnotation(int32_t, const char*) {
    return IsrDefs::OK_STATUS;
}

int32_t HYLClientDocLocalSaveToQCD::GetSavedDocId() const {
    return 0;
}
