// Reading a compound document: open and close with an access and a sharing
// mode, the header, page readiness, page headers and item times, page data
// as mapped views, linked items copied out, annotation file handles and form
// data. Base of the editing classes.
//
// The status is sticky: the first failure of a storage or stream call is
// kept, every later operation answers it and does nothing, and only
// ResetStatus clears it. Absent items (2), a closed document (5) and
// parameter errors (4) are answered without being kept.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "folio/cmp_map_sys.h"
#include "folio/folio_defs.h"
#include "folio/link_paths.h"

namespace orvl::compound {
class Storage;
}

class FolioAccess {
public:
    FolioAccess();
    virtual ~FolioAccess();
    FolioAccess(const FolioAccess&) = delete;
    FolioAccess& operator=(const FolioAccess&) = delete;

    virtual IsrDefs::ISTAT Open(const char* path, FolioDefs::ACCESS_MODE access, int shared);
    virtual IsrDefs::ISTAT Open(const char* path, FolioDefs::ACCESS_MODE access,
                                FolioDefs::SHARING_MODE sharing);
    virtual IsrDefs::ISTAT Close();
    virtual IsrDefs::ISTAT PageIsReady(FolioDefs::QCD_PAGE_STATUS* state, long page);
    virtual IsrDefs::ISTAT GetPageData(long page, void** data, unsigned long* size);
    virtual IsrDefs::ISTAT GetPageReference(long page, const void** data, unsigned long* size);
    virtual IsrDefs::ISTAT SetPageData(long page, const FolioPageInfo& info, const void* data,
                                       unsigned long size);
    virtual IsrDefs::ISTAT GetPageItemFile(long page, FolioDefs::ITEM_TYPE item,
                                           const char* target);
    virtual IsrDefs::ISTAT GetPageAnnotationReadHandle(long page, int* handle);
    virtual IsrDefs::ISTAT GetPageAnnotationWriteHandle(long page, int* handle);
    virtual IsrDefs::ISTAT DetachAnnotationHandle(int* handle);
    virtual IsrDefs::ISTAT ErasePageItem(long page, FolioDefs::ITEM_TYPE item);
    virtual IsrDefs::ISTAT EraseAnnotation(long page);
    virtual IsrDefs::ISTAT GetPageFormTemplate(long page, const void** blob);
    virtual IsrDefs::ISTAT GetPageFormFill(long page, const void** blob);
    // Called by Close before the flush; nothing here.
    virtual void CloseReadyPages();

    IsrDefs::ISTAT GetStatus() const;
    IsrDefs::ISTAT ResetStatus();
    int IsOpenedAndOk();

    IsrDefs::ISTAT GetPages(long& count, const char* path, FolioDefs::SHARING_MODE sharing);
    IsrDefs::ISTAT GetDocumentTitle(const char** title) const;
    IsrDefs::ISTAT GetDocumentInfo(FolioInfo& info, const char* path,
                                   FolioDefs::SHARING_MODE sharing);
    IsrDefs::ISTAT SetDocumentTitle(const char* title);
    IsrDefs::ISTAT GetPageInfo(long page, FolioPageInfo& info);
    int PageItemExists(long page, FolioDefs::ITEM_TYPE item);
    IsrDefs::ISTAT IsFormPage(int* answer, long page, const char* path,
                              FolioDefs::SHARING_MODE sharing);
    IsrDefs::ISTAT IsFormUsagePage(int* answer, long page, const char* path,
                                   FolioDefs::SHARING_MODE sharing);
    IsrDefs::ISTAT GetItemModifyTime(long page, FolioDefs::ITEM_TYPE item, long& time);
    // The file a linked item of the page leads to (as GetPageItemFile
    // follows it), "" when it has none or the link is refused.
    std::string PageItemPath(long page, FolioDefs::ITEM_TYPE item);
    // Whether commits of the document sync it and its folder (the default);
    // kept for the document opened next.
    void SetDurable(bool durable);
    static void ReleaseFormData(const void** blob);

protected:
    using Storage = orvl::compound::Storage;

    // Common checks of page operations: sticky status, open, page range.
    IsrDefs::ISTAT CheckPage(long page) const;
    bool Writable() const { return access_ != FolioDefs::ACCESS_READ; }
    bool CreatesMissing() const {
        return access_ == FolioDefs::ACCESS_CREATE ||
               access_ == FolioDefs::ACCESS_READ_WRITE_CREATE;
    }
    IsrDefs::ISTAT Keep(IsrDefs::ISTAT st);
    long PageCount() const;

    IsrDefs::ISTAT OpenRoot();
    void DropRoot();
    IsrDefs::ISTAT ReadHeaderAndRecord(FolioInfo* header, FolioInternalInfo* record, bool created);
    void DeriveDataPath();
    IsrDefs::ISTAT Flush();

    // Page storage of a page, created when missing where the mode allows.
    IsrDefs::ISTAT OpenPage(long page, bool create, std::unique_ptr<Storage>* st, bool* missing);
    // Reads the link of item 0, 1 or 2: 2 for an absent annotation or
    // thumbnail, 9 (kept) for an absent page data link, 6 for an empty link.
    IsrDefs::ISTAT ReadLink(long page, FolioDefs::ITEM_TYPE item, std::string* link,
                            uint32_t* item_time = nullptr);
    // Writes an item (a link with its zero, or embedded bytes) and its time.
    IsrDefs::ISTAT WriteItem(long page, FolioDefs::ITEM_TYPE item, const void* data, size_t size);
    IsrDefs::ISTAT WriteLink(long page, FolioDefs::ITEM_TYPE item, const std::string& link);
    // Reads an embedded item of a fixed size (header: short is 6; times:
    // missing or short reads as zeros).
    IsrDefs::ISTAT ReadPageInfo(long page, FolioPageInfo* info);
    IsrDefs::ISTAT ReadTimes(long page, uint32_t times[7]);
    IsrDefs::ISTAT ReadFormBlob(long page, FolioDefs::ITEM_TYPE item, const void** blob);
    IsrDefs::ISTAT SetAnnotationFlag(long page, uint32_t value);
    IsrDefs::ISTAT DeleteItemFile(long page, FolioDefs::ITEM_TYPE item, bool* absent);

    // A new file name for item of page (annotation and thumbnail beside the
    // page data first), "" when none can be made.
    std::string AutoName(long page, FolioDefs::ITEM_TYPE item);
    // The numbered candidates only: data path, "_P", number, extension.
    std::string CounterName(long page, FolioDefs::ITEM_TYPE item);

    // View cache.
    CmpMapSys* View(long page) const;
    void SetView(long page, std::unique_ptr<CmpMapSys> view);
    void DropView(long page);
    void InsertViewSlot(long page);
    void EraseViewSlot(long page);
    void MoveViewSlot(long from, long to);
    // Gives every cached view the page number to(page), or drops it where
    // to answers -1. Moves the map's own nodes, so it never allocates.
    template <class To> void RenumberViews(To to) noexcept {
        if (!views_)
            return;
        std::map<long, std::unique_ptr<CmpMapSys>> moved;
        while (!views_->empty()) {
            auto node = views_->extract(views_->begin());
            const long page = to(node.key());
            if (page < 0)
                continue; // the view goes with its node
            node.key() = page;
            moved.insert(std::move(node));
        }
        views_->swap(moved);
    }
    IsrDefs::ISTAT MapPage(long page, bool writable, void** data, unsigned long* size);

    FolioDefs::ACCESS_MODE access_ = FolioDefs::ACCESS_READ;
    std::unique_ptr<Storage> root_;
    IsrDefs::ISTAT status_ = IsrDefs::OK_STATUS;
    std::unique_ptr<FolioInfo> header_;
    std::unique_ptr<FolioInternalInfo> internal_;
    std::unique_ptr<std::map<long, std::unique_ptr<CmpMapSys>>> views_;
    std::string path_;
    FolioDefs::SHARING_MODE sharing_ = FolioDefs::SHARE_EXCLUSIVE;
    std::string dataPath_;
    orvl::folio::LinkScope scope_;
    bool durable_ = true;
};

FolioAccess* new_FolioAccess();
void delete_FolioAccess(FolioAccess* doc);
