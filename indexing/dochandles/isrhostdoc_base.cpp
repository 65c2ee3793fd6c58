// Answers of the document handle base classes where a handle does not
// override a slot, and the new-title read of the modify handles.
#include "dochandles/isrhostdochandle.h"
#include "dochandles/isrhostdocmodify.h"

#include "osglue/textfield.h"

// Supplies the defaults a handle inherits when it does not override an operation. Page transfer,
// title listing and saving as new answer CALL_ERROR, so a caller can tell an unsupported way from
// missing data. GetNewTitle is the exception with real state: it reads the title that a derived
// modify handle left in the protected members.
int32_t IsrHostDocHandle::GetDocId(const char*) {
    return 0;
}

// The size is set to 0 even though the call fails, so the caller does not work with an
// uninitialised value.
IsrDefs::ISTAT IsrHostDocHandle::GetInfoTransfareTotalSize(IsrDocDefs::PAGE_DATA_TYPE, int32_t,
                                                           int32_t* size) {
    if (size)
        *size = 0;
    return IsrDefs::CALL_ERROR;
}

IsrDefs::ISTAT IsrHostDocHandle::GetDocPageData(int32_t, IsrDataStorage*, IMAGE_TYPE*, int32_t*,
                                                int32_t*, int32_t*, int32_t*) {
    return IsrDefs::CALL_ERROR;
}

IsrDefs::ISTAT IsrHostDocHandle::GetDocPageData(int32_t, char*, int32_t, IMAGE_TYPE*, int32_t*,
                                                int32_t*, int32_t*, int32_t*) {
    return IsrDefs::CALL_ERROR;
}

IsrDefs::ISTAT IsrHostDocHandle::GetDocPageAnnotation(int32_t, IsrDataStorage*) {
    return IsrDefs::CALL_ERROR;
}

IsrDefs::ISTAT IsrHostDocHandle::GetDocPageAnnotation(int32_t, char*, int32_t) {
    return IsrDefs::CALL_ERROR;
}

IsrDefs::ISTAT IsrHostDocHandle::ListAllTitles(char*, int32_t) {
    return IsrDefs::CALL_ERROR;
}

int32_t IsrHostDocHandle::GetMaxNameSize() {
    return 50;
}

int32_t IsrHostDocHandle::GetMaxPathSize() {
    return 300;
}

// Succeeds because the base holds nothing for a page; callers may release without knowing the kind
// of handle.
IsrDefs::ISTAT IsrHostDocHandle::ReleasePageData(int32_t) {
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT IsrHostDocModify::StartNewDocSave(int32_t) {
    return IsrDefs::CALL_ERROR;
}

IsrDefs::ISTAT IsrHostDocModify::SetDocPageData(int32_t, IsrDataStorage*, IMAGE_TYPE, int32_t,
                                                int32_t, int32_t, int32_t) {
    return IsrDefs::CALL_ERROR;
}

IsrDefs::ISTAT IsrHostDocModify::SetDocPageData(int32_t, const char*, IMAGE_TYPE, int32_t, int32_t,
                                                int32_t, int32_t) {
    return IsrDefs::CALL_ERROR;
}

IsrDefs::ISTAT IsrHostDocModify::SetDocPageAnnotation(int32_t, IsrDataStorage*) {
    return IsrDefs::CALL_ERROR;
}

IsrDefs::ISTAT IsrHostDocModify::SetDocPageAnnotation(int32_t, const char*) {
    return IsrDefs::CALL_ERROR;
}

IsrDefs::ISTAT IsrHostDocModify::GetNewTitle(char* buffer, int32_t size) const {
    // This test comes first, so without a new title even a null buffer gets INFO_NOT_AVAILABLE. A
    // title that is still pending is not reported.
    if (!hasNewTitle_)
        return IsrDefs::INFO_NOT_AVAILABLE;
    if (!buffer || size <= 0)
        return IsrDefs::PARAMETER_ERROR;
    orvl::osglue::copy_text_field(buffer, static_cast<size_t>(size), newTitle_);
    return IsrDefs::OK_STATUS;
}
