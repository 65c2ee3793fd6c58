// The modify handle over a document stored on the server: writes pages and
// annotations back into it, or into a new document its caller creates.
#include "dochandles/hylclientdoc.h"

#include <memory>

#include "dsa/dsa.h"
#include "osglue/boundary.h"

namespace {

// Saves pages and annotations into a server document through the Dsa calls, addressed by the id
// its current handle holds. CanModifyDoc settles the target: for a save as new it asks the
// callback for a document and switches the handle to it, so later page calls reach that one.
// StartDocUpdate then sets the page count that bounds the page calls, and EndDocUpdate sets it
// back to 0 and turns the pending title into the new title. StartNewDocSave makes the choice
// itself when no pending title shows that it was already made.
constexpr int32_t kTitleSize = 48;

// A type without a case of its own, such as IMAGE_FAX, goes to the server as DSA_FMT_IMAGE_FILE.
uint32_t format_of_type(IsrDefs::IMAGE_TYPE type) {
    switch (type) {
    case IsrDefs::IMAGE_BMP:
        return DSA_FMT_BMP;
    case IsrDefs::IMAGE_JPEG:
        return DSA_FMT_JPEG;
    case IsrDefs::IMAGE_PCX:
        return DSA_FMT_PCX;
    case IsrDefs::IMAGE_FLASHPIX:
        return DSA_FMT_FLASHPIX;
    default:
        return DSA_FMT_IMAGE_FILE;
    }
}

// The document's handle, null when out of memory.
std::unique_ptr<HYLClientDocHandle> new_handle(int32_t documentId) {
    return orvl::osglue::guarded([&] { return std::make_unique<HYLClientDocHandle>(documentId); },
                                 [] { return std::unique_ptr<HYLClientDocHandle>(); });
}

} // namespace

// Running out of memory leaves handle_ null instead of failing the construction, which is why the
// methods test it before use.
HYLClientDocModify::HYLClientDocModify(int32_t documentId, HYLNewDocCallback callback,
                                       void* userData)
    : handle_(new_handle(documentId)), userData_(userData), callback_(callback) {}

// A copy starts with no save of its own.
HYLClientDocModify::HYLClientDocModify(const HYLClientDocModify& other)
    : IsrHostDocModify(), handle_(new_handle(other.GetSavedDocId())), userData_(other.userData_),
      callback_(other.callback_) {}

HYLClientDocModify::~HYLClientDocModify() = default;

// The copy is made by the copy constructor and released to the caller, who must delete it; null
// means memory ran out.
IsrHostDocModify* HYLClientDocModify::Duplicate() {
    return orvl::osglue::guarded(
        [&]() -> IsrHostDocModify* {
            return std::make_unique<HYLClientDocModify>(*this).release();
        },
        [] { return static_cast<IsrHostDocModify*>(nullptr); });
}

int HYLClientDocModify::Exists() {
    return handle_ ? handle_->Exists() : 0;
}

// After a granted save as new this is the new document's id, because CanModifyDoc has replaced the
// handle; without a handle it is 0.
int32_t HYLClientDocModify::GetSavedDocId() const {
    return handle_ ? handle_->GetDocId() : 0;
}

IsrDocDefs::DATA_TRANSFARE_MODE HYLClientDocModify::GetInfoTransferMode() {
    return IsrDocDefs::TRANSFER_FILE_OWNED;
}

IsrDefs::ISTAT HYLClientDocModify::CanModifyDoc(int saveAsNew, int* allowed) {
    if (!allowed)
        return IsrDefs::PARAMETER_ERROR;
    // An update in place is granted without a look at the handle; a missing one is reported by
    // StartDocUpdate.
    if (!saveAsNew) {
        *allowed = 1;
        return IsrDefs::OK_STATUS;
    }
    *allowed = 0;
    if (!callback_ || !handle_)
        return IsrDefs::CALL_ERROR;
    char title[kTitleSize] = {};
    if (IsrDefs::ISTAT rc = handle_->GetDocTitle(title, kTitleSize))
        return rc;
    // Starting at 0 makes a callback that stores nothing count as a cancel.
    int32_t newId = 0;
    callback_(handle_->GetDocId(), title, userData_, &newId);
    if (newId < 1)
        return IsrDefs::OK_STATUS; // the user cancelled
    // The new handle is made before the old one goes, so the process's
    // login stays up in between.
    std::unique_ptr<HYLClientDocHandle> created = new_handle(newId);
    if (!created)
        return IsrDefs::MEMORY_ALLOCATION_PROBLEM;
    handle_ = std::move(created);
    char newTitle[kTitleSize] = {};
    const IsrDefs::ISTAT rc = handle_->GetDocTitle(newTitle, kTitleSize);
    // Storing the title may need memory. The flag and *allowed are set after the assignment, so
    // when it fails the caller still sees 0 and no pending title is claimed.
    return orvl::osglue::guarded(
        [&]() -> IsrDefs::ISTAT {
            if (rc == IsrDefs::OK_STATUS) {
                pendingTitle_ = newTitle;
                hasPendingTitle_ = true;
            }
            *allowed = 1;
            return rc;
        },
        [] { return IsrDefs::MEMORY_ALLOCATION_PROBLEM; });
}

IsrDefs::ISTAT HYLClientDocModify::StartNewDocSave(int32_t pages) {
    // A pending title means CanModifyDoc has already obtained the new document; asking again would
    // run the callback a second time for the same save.
    if (!hasPendingTitle_) {
        int allowed = 0;
        if (IsrDefs::ISTAT rc = CanModifyDoc(1, &allowed))
            return rc;
        if (!allowed)
            return IsrDefs::OK_STATUS;
    }
    return StartDocUpdate(pages);
}

IsrDefs::ISTAT HYLClientDocModify::StartDocUpdate(int32_t pages) {
    if (!handle_)
        return IsrDefs::CALL_ERROR;
    // A count of 0 or below stands for the document's present page count, which GetNumofPages
    // writes into the local parameter.
    if (pages <= 0)
        handle_->GetNumofPages(pages);
    savePages_ = pages;
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT HYLClientDocModify::EndDocUpdate() {
    if (hasPendingTitle_) {
        // The pending title was the new document's; a later save as new
        // asks for another one.
        newTitle_.swap(pendingTitle_);
        hasNewTitle_ = true;
        // After the swap this string holds the title of an earlier save, so it is emptied along
        // with its flag.
        pendingTitle_.clear();
        hasPendingTitle_ = false;
    }
    savePages_ = 0;
    return IsrDefs::OK_STATUS;
}

// Page dimensions and resolution are not recorded here; the call is accepted without checking the
// page number.
IsrDefs::ISTAT HYLClientDocModify::SetDocPageDataInfo(int32_t, IMAGE_TYPE, int32_t, int32_t,
                                                      int32_t, int32_t) {
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT HYLClientDocModify::SetDocPageData(int32_t page, const char* path, IMAGE_TYPE type,
                                                  int32_t, int32_t, int32_t, int32_t) {
    // Pages are 0-based here and 1-based at the server: with savePages_ 3, pages 0 to 2 pass and
    // are sent as 1 to 3. Once EndDocUpdate has set the count to 0, no page passes.
    if (page < 0 || page >= savePages_ || !path || !*path || !handle_)
        return IsrDefs::CALL_ERROR;
    if (DsaUpdatePage(static_cast<uint32_t>(handle_->GetDocId()), static_cast<uint32_t>(page) + 1,
                      path, format_of_type(type)) != 0)
        return IsrDefs::INTERNAL_ERROR;
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT HYLClientDocModify::SetDocPageAnnotation(int32_t page, const char* path) {
    if (page < 0 || page >= savePages_ || !path || !*path || !handle_)
        return IsrDefs::CALL_ERROR;
    // The annotation uses the same call and page number as the image; the format alone tells the
    // server which of the two is replaced.
    if (DsaUpdatePage(static_cast<uint32_t>(handle_->GetDocId()), static_cast<uint32_t>(page) + 1,
                      path, DSA_FMT_ANNOTATION) != 0)
        return IsrDefs::INTERNAL_ERROR;
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT HYLClientDocModify::EraseDocPageAnnotation(int32_t page) {
    if (page < 0 || page >= savePages_ || !handle_)
        return IsrDefs::CALL_ERROR;
    if (DsaDeleteData(static_cast<uint32_t>(handle_->GetDocId()), DSA_FMT_ANNOTATION,
                      static_cast<uint32_t>(page) + 1, 1) != 0)
        return IsrDefs::INTERNAL_ERROR;
    return IsrDefs::OK_STATUS;
}
