// FolioAsynchInsert: a document published page by page with its final page
// count known from the start.
#include "folio/folio_asynch_insert.h"
#include "folio/folio_call.h"
#include "folio/new_handle.h"
#include "osglue/boundary.h"

#include <new>

// Publishes a growing document to readers with its final page count. Each append releases the new
// page's view, FlashReadyPages commits the record of which pages exist, and Close runs
// CloseReadyPages to settle that record before the last flush.
FolioAsynchInsert::FolioAsynchInsert(long expected) : expected_(int32_t(expected)) {}

FolioAsynchInsert::~FolioAsynchInsert() {
    Close();
}

IsrDefs::ISTAT FolioAsynchInsert::Open(const char* path, FolioDefs::ACCESS_MODE access) {
    return FolioAccess::Open(path, access, FolioDefs::SHARE_DENY_NONE);
}

IsrDefs::ISTAT FolioAsynchInsert::InsertPageData(const FolioPageInfo& info, const void* data,
                                                 unsigned long size) {
    return orvl::folio::folio_call([&]() -> IsrDefs::ISTAT {
        IsrDefs::ISTAT st = FolioEdit::InsertPageData(info, data, size);
        if (st == IsrDefs::OK_STATUS)
            DropView(PageCount() - 1);
        return st;
    });
}

IsrDefs::ISTAT FolioAsynchInsert::FlashReadyPages(long page, FolioDefs::QCD_PAGE_STATUS status) {
    return orvl::folio::folio_call([&]() -> IsrDefs::ISTAT {
        if (!root_ || status_ != IsrDefs::OK_STATUS)
            return status_;
        internal_->lastPage = int32_t(page);
        internal_->lastPageStatus = status;
        // The expected count goes only into the flushed header; PageCount() must go on counting
        // inserted pages, since it bounds page checks and gives the index of the page just
        // appended.
        const int32_t inserted = header_->pageCount;
        header_->pageCount = expected_;
        IsrDefs::ISTAT st = Flush();
        header_->pageCount = inserted;
        return st;
    });
}

void FolioAsynchInsert::CloseReadyPages() {
    if (!root_ || status_ != IsrDefs::OK_STATUS)
        return;
    const int32_t inserted = header_->pageCount;
    // With 3 of 5 pages in and lastPage 2 ready, the record becomes page 3 failed, so readers find
    // 0 to 2 ready and 3 and 4 failed.
    if (inserted < expected_) {
        if (internal_->lastPageStatus == FolioDefs::PAGE_READY)
            internal_->lastPage++;
        internal_->lastPageStatus = FolioDefs::PAGE_FAILED;
        header_->pageCount = expected_;
    } else if (internal_->lastPage == inserted &&
               internal_->lastPageStatus == FolioDefs::PAGE_PENDING) {
        // After the last of 5 pages, "5 pending" names no page and becomes "4 ready".
        internal_->lastPage = inserted - 1;
        internal_->lastPageStatus = FolioDefs::PAGE_READY;
    }
}

FolioAsynchInsert* new_FolioAsynchInsert(long expected) {
    return orvl::folio::new_handle<FolioAsynchInsert>(expected);
}

void delete_FolioAsynchInsert(FolioAsynchInsert* doc) {
    delete_FolioAccess(doc);
}
