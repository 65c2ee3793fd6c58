// FolioAccess: page data through cached mapped views, and linked items
// copied out to files.
#include <sys/stat.h>

#include <cstring>
#include <iterator>

#include "folio/file_helpers.h"
#include "folio/folio_access.h"
#include "folio/folio_call.h"
#include "folio/records.h"
#include "folio/storage_helpers.h"
#include "osglue/boundary.h"

using namespace orvl::folio;

// Gives access to page data through a cache of mapped views, keyed by page index and owned by
// views_. GetPageReference and GetPageData check the page and then call MapPage, which uses the
// cached view or follows the page's link and maps the file. When pages are inserted, erased or
// moved the keys must be renumbered, or a view would answer for the wrong page. SetPageData and
// GetPageItemFile drop a page's view before they work on its data file.
CmpMapSys* FolioAccess::View(long page) const {
    if (!views_)
        return nullptr;
    auto it = views_->find(page);
    return it == views_->end() ? nullptr : it->second.get();
}

// Takes ownership and destroys any earlier view of the page. MapPage goes on using its raw pointer
// after this call, which holds only while views_ is there to own the view.
void FolioAccess::SetView(long page, std::unique_ptr<CmpMapSys> view) {
    if (views_)
        (*views_)[page] = std::move(view);
}

// Pointers that GetPageData or GetPageReference gave out for this page come from the view and must
// not be used after this.
void FolioAccess::DropView(long page) {
    if (views_)
        views_->erase(page);
}

// Inserting at 2 turns the keys 1, 2, 3 into 1, 3, 4; slot 2 stays empty until a view is set for
// it.
void FolioAccess::InsertViewSlot(long page) {
    RenumberViews([page](long k) { return k >= page ? k + 1 : k; });
}

// The answer -1 drops a view. Erasing 2 from the keys 1, 2, 3 leaves 1 and 2, the latter being the
// old 3.
void FolioAccess::EraseViewSlot(long page) {
    RenumberViews([page](long k) { return k == page ? -1 : k > page ? k - 1 : k; });
}

// The pages between the two places shift by one to close the gap. From 1 to 3: 1 becomes 3, 2
// becomes 1, 3 becomes 2. From 3 to 1: 3 becomes 1, 1 becomes 2, 2 becomes 3.
void FolioAccess::MoveViewSlot(long from, long to) {
    if (from == to)
        return;
    RenumberViews([from, to](long k) {
        if (k == from)
            return to;
        if (to < from && k >= to && k < from)
            return k + 1;
        if (to > from && k > from && k <= to)
            return k - 1;
        return k;
    });
}

// Needs a non-null data; size may be null. Errors met before a view exists are returned without
// being kept in the status, while the result of the mapping itself is kept.
IsrDefs::ISTAT FolioAccess::MapPage(long page, bool writable, void** data, unsigned long* size) {
    CmpMapSys* view = View(page);
    if (!view) {
        // In this mode only pages whose view is already cached can be mapped.
        if (access_ == FolioDefs::ACCESS_CREATE)
            return IsrDefs::CALL_ERROR;
        std::string link;
        IsrDefs::ISTAT st = ReadLink(page, FolioDefs::ITEM_PAGE_DATA, &link);
        if (st != IsrDefs::OK_STATUS)
            return st;
        std::string file = scope_.resolve(link);
        if (file.empty())
            return IsrDefs::INTERNAL_ERROR;
        // A missing page file is reported, not created by a writable view.
        if (!file_exists(file))
            return IsrDefs::CORRUPTED_DOCUMENT_ERROR;
        // The mode follows the document's access, not the writable argument, because the view is
        // cached: one first made for reading may later serve GetPageData.
        FolioDefs::ACCESS_MODE mode = access_ == FolioDefs::ACCESS_READ
                                          ? FolioDefs::ACCESS_READ
                                          : FolioDefs::ACCESS_READ_WRITE;
        auto made = std::make_unique<CmpMapSys>(file.c_str(), mode, 0);
        switch (made->GetStat()) {
        case IsrDefs::OK_STATUS:
            break;
        // The path was found to exist above, so a refusal by the view is put down to the document
        // and not to the caller.
        case IsrDefs::PARAMETER_ERROR:
            return IsrDefs::CORRUPTED_DOCUMENT_ERROR;
        case IsrDefs::FILE_OPEN_ERROR:
            return IsrDefs::FILE_OPEN_ERROR;
        default:
            return IsrDefs::INTERNAL_ERROR;
        }
        view = made.get();
        // Only a view whose status was OK gets here; a failed one is destroyed on return and the
        // next call tries again.
        SetView(page, std::move(made));
    }
    IsrDefs::ISTAT st;
    if (writable) {
        st = view->GetMapWriteable(data);
    } else {
        // The const is cast away only to fit the shared out parameter; GetPageReference hands the
        // pointer on as const.
        const void* p = nullptr;
        st = view->GetMapReadOnly(&p);
        *data = const_cast<void*>(p);
    }
    if (size)
        *size = view->ActSize();
    return Keep(st);
}

IsrDefs::ISTAT FolioAccess::GetPageReference(long page, const void** data, unsigned long* size) {
    return orvl::folio::folio_call([&]() -> IsrDefs::ISTAT {
        if (!data)
            return IsrDefs::PARAMETER_ERROR;
        *data = nullptr;
        IsrDefs::ISTAT st = CheckPage(page);
        if (st != IsrDefs::OK_STATUS)
            return st;
        void* p = nullptr;
        st = MapPage(page, false, &p, size);
        *data = p;
        return st;
    });
}

// On an error before mapping, *data is null and *size is left as it was.
IsrDefs::ISTAT FolioAccess::GetPageData(long page, void** data, unsigned long* size) {
    return orvl::folio::folio_call([&]() -> IsrDefs::ISTAT {
        if (!data)
            return IsrDefs::PARAMETER_ERROR;
        *data = nullptr;
        IsrDefs::ISTAT st = CheckPage(page);
        if (st != IsrDefs::OK_STATUS)
            return st;
        if (!Writable())
            return IsrDefs::CALL_ERROR;
        return MapPage(page, true, data, size);
    });
}

// Replaces the data file first and then updates the page header.
IsrDefs::ISTAT FolioAccess::SetPageData(long page, const FolioPageInfo& info, const void* data,
                                        unsigned long size) {
    return orvl::folio::folio_call([&]() -> IsrDefs::ISTAT {
        IsrDefs::ISTAT st = CheckPage(page);
        if (st != IsrDefs::OK_STATUS)
            return st;
        if (!Writable())
            return IsrDefs::CALL_ERROR;
        if (!data && size > 0)
            return IsrDefs::PARAMETER_ERROR;
        // The old view must be gone before a file is created anew, possibly at the same path.
        DropView(page);
        std::string link;
        st = ReadLink(page, FolioDefs::ITEM_PAGE_DATA, &link);
        if (st != IsrDefs::OK_STATUS)
            return st;
        std::string file = scope_.place(link);
        struct stat dir;
        // When the folder the link leads to cannot be found, the place is worked out by name
        // instead.
        if (!file.empty() && ::stat(folder_of(file).c_str(), &dir) != 0)
            file = scope_.by_name(link);
        if (file.empty())
            return IsrDefs::INTERNAL_ERROR;
        auto view = std::make_unique<CmpMapSys>(file.c_str(), FolioDefs::ACCESS_CREATE, size);
        void* target = nullptr;
        st = view->GetMapWriteable(&target);
        if (st != IsrDefs::OK_STATUS)
            return st == IsrDefs::PARAMETER_ERROR ? IsrDefs::CORRUPTED_DOCUMENT_ERROR : st;
        std::memcpy(target, data, size);
        SetView(page, std::move(view));
        FolioPageInfo stored;
        // The stored header is read first so that fields other than the six copied below keep
        // their values.
        st = ReadPageInfo(page, &stored);
        if (st != IsrDefs::OK_STATUS)
            return st;
        stored.width = info.width;
        stored.height = info.height;
        stored.xResolution = info.xResolution;
        stored.yResolution = info.yResolution;
        stored.unitIsInch = info.unitIsInch;
        stored.imageType = info.imageType;
        uint8_t raw[kPageInfoSize];
        encode(stored, raw);
        return WriteItem(page, FolioDefs::ITEM_PAGE_HEADER, raw, sizeof raw);
    });
}

// CopyPages passes targets that already exist as empty temporary files, so the copy has to
// overwrite. A missing optional item comes back as the answer of ReadLink.
IsrDefs::ISTAT FolioAccess::GetPageItemFile(long page, FolioDefs::ITEM_TYPE item,
                                            const char* target) {
    return orvl::folio::folio_call([&]() -> IsrDefs::ISTAT {
        IsrDefs::ISTAT st = CheckPage(page);
        if (st != IsrDefs::OK_STATUS)
            return st;
        if (item > FolioDefs::ITEM_THUMBNAIL || !target || !*target)
            return IsrDefs::PARAMETER_ERROR;
        if (item == FolioDefs::ITEM_PAGE_DATA)
            DropView(page); // the data file is complete and free
        std::string link;
        st = ReadLink(page, item, &link);
        if (st != IsrDefs::OK_STATUS)
            return st;
        std::string file = scope_.place(link);
        if (file.empty() || !copy_file(file, target))
            return IsrDefs::IO_ERROR;
        return IsrDefs::OK_STATUS;
    });
}
