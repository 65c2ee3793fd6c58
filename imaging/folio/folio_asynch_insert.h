// A document whose final page count is known in advance and whose pages are
// produced one after the other while readers already open it. Readers see
// the expected page count from the first publication on and learn from the
// readiness record which pages exist.
#pragma once

#include "folio/folio_edit.h"

class FolioAsynchInsert : public FolioEdit {
public:
    explicit FolioAsynchInsert(long expected);
    ~FolioAsynchInsert() override;

    using FolioEdit::Open;
    // Opens with sharing 0 (deny none, transacted).
    IsrDefs::ISTAT Open(const char* path, FolioDefs::ACCESS_MODE access);

    // Marks a short production as failed, or corrects a final "next page
    // pending" to "last page ready".
    void CloseReadyPages() override;
    // Appends the page, then releases its view so that its file is complete
    // and free for readers.
    IsrDefs::ISTAT InsertPageData(const FolioPageInfo& info, const void* data,
                                  unsigned long size) override;
    // Publishes with the expected page count in the header.
    IsrDefs::ISTAT FlashReadyPages(long page, FolioDefs::QCD_PAGE_STATUS status) override;

protected:
    int32_t expected_;
};

FolioAsynchInsert* new_FolioAsynchInsert(long expected);
void delete_FolioAsynchInsert(FolioAsynchInsert* doc);
