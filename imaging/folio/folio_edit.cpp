// FolioEdit: appending pages and items, replacing page data, publishing
// readiness.
#include "folio/folio_edit.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "folio/file_helpers.h"
#include "folio/folio_call.h"
#include "folio/new_handle.h"
#include "folio/records.h"
#include "folio/storage_helpers.h"
#include "osglue/boundary.h"

using namespace orvl::folio;

namespace {

// A new empty file named path and six random characters, "" when none can
// be made.
std::string temp_beside(const std::string& path) {
    // mkstemp() overwrites the six X characters in place, so the pattern has to be a writable
    // string and ends up holding the real name: "/d/a.tif" may become "/d/a.tif.k3Qz9B". Staying
    // in the same folder as path keeps a later rename() between the two on one file system.
    std::string pattern = path + ".XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0)
        return {};
    ::close(fd);
    // The empty file is left on disk, which reserves the name until the caller renames something
    // over it or deletes it.
    return pattern;
}

} // namespace

FolioEdit::FolioEdit() = default;

// Closing here, and not in the base destructor, matters for virtual calls: while this body runs
// they still reach the FolioEdit overrides such as CloseReadyPages(), and afterwards they would
// resolve to FolioAccess.
FolioEdit::~FolioEdit() {
    Close();
}

// An error already held in status_ is answered ahead of the open and writable checks, so the
// caller sees that failure and not a CALL_ERROR.
IsrDefs::ISTAT FolioEdit::CheckWrite() const {
    if (status_ != IsrDefs::OK_STATUS)
        return status_;
    if (!root_ || !Writable())
        return IsrDefs::CALL_ERROR;
    return IsrDefs::OK_STATUS;
}

void FolioEdit::CloseReadyPages() {
    if (!root_ || status_ != IsrDefs::OK_STATUS)
        return;
    // Page indexes start at 0, so a document of 3 pages gets 2 here and an empty one gets -1.
    // Nothing is flushed at this point, unlike in FlashReadyPages().
    internal_->lastPage = int32_t(PageCount() - 1);
    internal_->lastPageStatus = FolioDefs::PAGE_READY;
}

IsrDefs::ISTAT FolioEdit::FlashReadyPages(long page, FolioDefs::QCD_PAGE_STATUS status) {
    return orvl::folio::folio_call([&]() -> IsrDefs::ISTAT {
        if (!root_ || status_ != IsrDefs::OK_STATUS)
            return status_;
        // Both fields are set before Flush() so that one flush covers the pair.
        internal_->lastPage = int32_t(page);
        internal_->lastPageStatus = status;
        return Flush();
    });
}

IsrDefs::ISTAT FolioEdit::InsertPageData(const FolioPageInfo& info, const void* data,
                                         unsigned long size) {
    return orvl::folio::folio_call([&]() -> IsrDefs::ISTAT {
        IsrDefs::ISTAT st = CheckWrite();
        if (st != IsrDefs::OK_STATUS)
            return st;
        if (!info.IsValid() || !data || size == 0)
            return IsrDefs::PARAMETER_ERROR;
        // The new page takes the index just past the last one: with 3 pages (0 to 2) it becomes
        // page 3.
        const long page = PageCount();
        std::string name = AutoName(page, FolioDefs::ITEM_PAGE_DATA);
        if (name.empty())
            return Keep(IsrDefs::INTERNAL_ERROR);
        // The data file is created as a mapping of exactly size bytes and filled through memory.
        // The view is held by a unique_ptr, so the error returns below release it.
        auto view = std::make_unique<CmpMapSys>(name.c_str(), FolioDefs::ACCESS_CREATE, size);
        void* target = nullptr;
        if (view->GetMapWriteable(&target) != IsrDefs::OK_STATUS)
            return Keep(IsrDefs::INTERNAL_ERROR);
        std::memcpy(target, data, size);
        uint8_t raw[kPageInfoSize];
        encode(info, raw);
        // The header goes in before the data link, and both before the page count is touched.
        st = WriteItem(page, FolioDefs::ITEM_PAGE_HEADER, raw, sizeof raw);
        if (st == IsrDefs::OK_STATUS)
            st = WriteLink(page, FolioDefs::ITEM_PAGE_DATA, name);
        if (st != IsrDefs::OK_STATUS)
            return st;
        // The mapping used for the copy becomes the page's view, so ownership passes on here and
        // view is empty afterwards.
        SetView(page, std::move(view));
        // The count is raised last; each error return above leaves it at its old value, so the
        // page being built is not counted.
        header_->pageCount++;
        return IsrDefs::OK_STATUS;
    });
}

// With move set, the file goes to its automatic name first and the link is written only once it
// has arrived. Without it, the link is the path as given, so callers check it against scope_
// beforehand.
IsrDefs::ISTAT FolioEdit::LinkItemFile(long page, FolioDefs::ITEM_TYPE item, const char* file,
                                       int move, std::string* moved_to) {
    std::string link = file;
    if (move) {
        // For an annotation or thumbnail AutoName() first tries a name derived from the page data
        // file, so the page's data link should already be written when this runs.
        link = AutoName(page, item);
        if (link.empty())
            return IsrDefs::INTERNAL_ERROR;
        // Storing the name ahead of the move means a caller that has to unwind knows where the
        // file went, even if memory runs out straight after the move.
        if (moved_to)
            *moved_to = link;
        if (!move_file(file, link))
            return IsrDefs::IO_ERROR;
    }
    return WriteLink(page, item, link);
}

IsrDefs::ISTAT FolioEdit::InsertPageFile(const FolioPageInfo& info, const char* dataFile, int move,
                                         const char* annotationFile, const char* thumbnailFile) {
    return orvl::folio::folio_call([&]() -> IsrDefs::ISTAT {
        IsrDefs::ISTAT st = CheckWrite();
        if (st != IsrDefs::OK_STATUS)
            return st;
        // A null or empty name means the page has no such file, which is not an error.
        const bool annotation = annotationFile && *annotationFile;
        const bool thumbnail = thumbnailFile && *thumbnailFile;
        // The named files are checked together before the first change, so a missing thumbnail is
        // refused before the page data file has been moved.
        if (!info.IsValid() || !dataFile || !file_exists(dataFile) ||
            (annotation && !file_exists(annotationFile)) ||
            (thumbnail && !file_exists(thumbnailFile)))
            return IsrDefs::PARAMETER_ERROR;
        std::string link;
        if (!move) {
            // Files linked where they are must lie where links are followed.
            link = full_path(dataFile);
            if (!scope_.acceptable(link) || (annotation && !scope_.acceptable(annotationFile)) ||
                (thumbnail && !scope_.acceptable(thumbnailFile)))
                return IsrDefs::PARAMETER_ERROR;
        }
        const long page = PageCount();
        // Out of memory takes the page back: its storage, count and view
        // slot, the name counter, and the files moved in go back where they
        // were. Everything that needs is made before the first change.
        const uint32_t counter = internal_->nameCounter;
        const std::u16string storage = cf::widen_bytes(page_storage_name(page));
        std::string from[3] = {dataFile, annotation ? annotationFile : "",
                               thumbnail ? thumbnailFile : ""};
        // Slots are 0 for page data, 1 for the annotation and 2 for the thumbnail. A slot stays
        // empty until its file is about to be moved, and the undo skips empty slots.
        std::string to[3];
        OnUnwind undo([&] {
            for (int i = 2; i >= 0; --i)
                if (!to[i].empty())
                    move_file(to[i], from[i]);
            destroy_element(root_.get(), storage);
            // For new page 3 this keeps slots 0 to 2 and maps 3 to -1, which takes back the slot
            // InsertViewSlot() may have added.
            RenumberViews([page](long k) { return k < page ? k : -1; });
            header_->pageCount = int32_t(page);
            internal_->nameCounter = counter;
        });
        if (move) {
            link = AutoName(page, FolioDefs::ITEM_PAGE_DATA);
            if (link.empty())
                return IsrDefs::INTERNAL_ERROR;
            to[0] = link;
            if (!move_file(dataFile, link))
                return IsrDefs::IO_ERROR;
        }
        // The annotation flag follows the file actually passed in, not whatever the caller left in
        // info, so a copy is adjusted.
        FolioPageInfo header = info;
        header.hasAnnotation = annotation ? 1 : 0;
        uint8_t raw[kPageInfoSize];
        encode(header, raw);
        st = WriteItem(page, FolioDefs::ITEM_PAGE_HEADER, raw, sizeof raw);
        if (st == IsrDefs::OK_STATUS)
            st = WriteLink(page, FolioDefs::ITEM_PAGE_DATA, link);
        if (st != IsrDefs::OK_STATUS)
            return st;
        // The view slot and the count change together, after header and data link are in. The
        // optional files come later because their automatic names depend on that data link.
        InsertViewSlot(page);
        header_->pageCount++;
        // From here on the page stays even when an optional file fails. The thumbnail is still
        // tried after a failed annotation, and the earlier of two errors is returned: IO_ERROR for
        // the annotation wins over a later thumbnail error.
        IsrDefs::ISTAT first = IsrDefs::OK_STATUS;
        if (annotation)
            first = LinkItemFile(page, FolioDefs::ITEM_ANNOTATION, annotationFile, move, &to[1]);
        if (thumbnail) {
            st = LinkItemFile(page, FolioDefs::ITEM_THUMBNAIL, thumbnailFile, move, &to[2]);
            if (first == IsrDefs::OK_STATUS)
                first = st;
        }
        return first;
    });
}

IsrDefs::ISTAT FolioEdit::InsertPageItemData(FolioDefs::ITEM_TYPE item, long page, const void* data,
                                             unsigned long size) {
    return orvl::folio::folio_call([&]() -> IsrDefs::ISTAT {
        IsrDefs::ISTAT st = CheckWrite();
        if (st != IsrDefs::OK_STATUS)
            return st;
        // Page data cannot be replaced here; UpdatePageFile() does that, since it must also drop
        // the mapped view.
        if (item == FolioDefs::ITEM_PAGE_DATA)
            return IsrDefs::CALL_ERROR;
        st = CheckPage(page);
        if (st != IsrDefs::OK_STATUS)
            return st;
        if (item > FolioDefs::ITEM_FORM_FILL)
            return Keep(IsrDefs::INTERNAL_ERROR);
        if (!data && size > 0)
            return IsrDefs::PARAMETER_ERROR;
        // Out of memory puts the page's items and the name counter back and
        // removes the new file.
        SavedItems saved;
        // The header and times are saved along with the item because they change too: WriteItem()
        // stamps the times, and a new annotation rewrites the header flag.
        st = SaveItems(page, {item, FolioDefs::ITEM_PAGE_HEADER, FolioDefs::ITEM_TIMES}, &saved);
        if (st != IsrDefs::OK_STATUS)
            return Keep(st);
        const uint32_t counter = internal_->nameCounter;
        std::string name;
        OnUnwind undo([&] {
            if (!RestoreItems(saved))
                Keep(IsrDefs::ERROR_STATUS); // never committed half done
            if (!name.empty())
                delete_file(name);
            internal_->nameCounter = counter;
        });
        // Items from ITEM_PAGE_HEADER up are stored as a stream inside the page. The annotation
        // and thumbnail, which come below it, get a file of their own and only a link in the page.
        if (item >= FolioDefs::ITEM_PAGE_HEADER)
            return WriteItem(page, item, data, size);
        name = AutoName(page, item);
        if (name.empty())
            return Keep(IsrDefs::INTERNAL_ERROR);
        {
            // The view lives in its own block so that the mapping is released before the link to
            // the file is written.
            CmpMapSys view(name.c_str(), FolioDefs::ACCESS_CREATE, size);
            void* target = nullptr;
            if (view.GetMapWriteable(&target) != IsrDefs::OK_STATUS)
                return Keep(IsrDefs::INTERNAL_ERROR);
            std::memcpy(target, data, size);
        }
        st = WriteLink(page, item, name);
        // Only the annotation has a flag in the page header; a thumbnail is known by its link
        // alone.
        if (st == IsrDefs::OK_STATUS && item == FolioDefs::ITEM_ANNOTATION)
            st = SetAnnotationFlag(page, 1);
        return st;
    });
}

IsrDefs::ISTAT FolioEdit::InsertPageItemFile(FolioDefs::ITEM_TYPE item, long page, const char* file,
                                             int move) {
    return orvl::folio::folio_call([&]() -> IsrDefs::ISTAT {
        IsrDefs::ISTAT st = CheckWrite();
        if (st != IsrDefs::OK_STATUS)
            return st;
        if (item != FolioDefs::ITEM_ANNOTATION && item != FolioDefs::ITEM_THUMBNAIL)
            return IsrDefs::CALL_ERROR;
        st = CheckPage(page);
        if (st != IsrDefs::OK_STATUS)
            return st;
        if (!file || !*file || !file_exists(file) || (!move && !scope_.acceptable(file)))
            return IsrDefs::PARAMETER_ERROR;
        // An item already there loses its old file first. That can also free the name AutoName()
        // prefers, so the new file may take it over.
        if (PageItemExists(page, item)) {
            std::string link;
            st = ReadLink(page, item, &link);
            if (st != IsrDefs::OK_STATUS)
                return st;
            std::string old = scope_.resolve(link);
            if (old.empty())
                return IsrDefs::INTERNAL_ERROR;
            // Relinking the same file must not delete it.
            if (full_path(old) != full_path(file) && !delete_file(old))
                return IsrDefs::INTERNAL_ERROR;
        }
        st = LinkItemFile(page, item, file, move);
        if (st == IsrDefs::OK_STATUS && item == FolioDefs::ITEM_ANNOTATION)
            st = SetAnnotationFlag(page, 1);
        return st;
    });
}

IsrDefs::ISTAT FolioEdit::UpdatePageFile(long page, const FolioPageInfo& info, const char* file,
                                         int move) {
    return orvl::folio::folio_call([&]() -> IsrDefs::ISTAT {
        IsrDefs::ISTAT st = CheckWrite();
        if (st != IsrDefs::OK_STATUS)
            return st;
        st = CheckPage(page);
        if (st != IsrDefs::OK_STATUS)
            return st;
        if (!info.IsValid() || !file || !file_exists(file))
            return IsrDefs::PARAMETER_ERROR;
        // A mapping stays with the file it was opened on, not with the name, so a view kept across
        // the replacement would go on showing the old contents.
        DropView(page);
        std::string link;
        // The page keeps its link: the new contents are put under the name the link already leads
        // to, so no new automatic name is needed.
        if (ReadLink(page, FolioDefs::ITEM_PAGE_DATA, &link) != IsrDefs::OK_STATUS)
            return IsrDefs::INTERNAL_ERROR;
        std::string target = scope_.resolve(link);
        if (target.empty())
            return IsrDefs::INTERNAL_ERROR;
        // The old file is kept aside until the new one is in and the header
        // written: a failed move or copy, or running out of memory, puts it
        // back (with the header), and only success deletes it.
        SavedItems saved;
        st = SaveItems(page, {FolioDefs::ITEM_PAGE_HEADER, FolioDefs::ITEM_TIMES}, &saved);
        if (st != IsrDefs::OK_STATUS)
            return Keep(st);
        const std::string source = file;
        std::string aside;
        bool replaced = false;
        const auto put_back = [&] {
            // A move is undone by moving the file back, a copy by deleting it. If that fails, the
            // old file is not renamed over target, because after a move target holds the caller's
            // only copy.
            if (replaced && !(move ? move_file(target, source) : delete_file(target)))
                return;
            if (!aside.empty() && ::rename(aside.c_str(), target.c_str()) != 0)
                delete_file(aside);
        };
        OnUnwind undo([&] {
            if (!RestoreItems(saved))
                Keep(IsrDefs::ERROR_STATUS); // never committed half done
            put_back();
        });
        // When file is already the page's own data file there is nothing to move or copy, and only
        // the header is rewritten.
        if (full_path(target) != full_path(file)) {
            if (file_exists(target)) {
                aside = temp_beside(target);
                if (aside.empty() || ::rename(target.c_str(), aside.c_str()) != 0) {
                    // Nowhere to keep it: replaced as before.
                    delete_file(aside);
                    aside.clear();
                    delete_file(target);
                }
            }
            // put_back() reads replaced: while it is false the new file is not in place, so only
            // the old file needs restoring.
            replaced = move ? move_file(file, target) : copy_file(file, target);
            if (!replaced) {
                delete_file(target); // a partial copy
                put_back();
                return IsrDefs::IO_ERROR;
            }
        }
        FolioPageInfo header = info;
        // The flag is taken from what the page really holds, so replacing the data neither loses
        // nor invents an annotation.
        header.hasAnnotation = PageItemExists(page, FolioDefs::ITEM_ANNOTATION) ? 1 : 0;
        uint8_t raw[kPageInfoSize];
        encode(header, raw);
        st = WriteItem(page, FolioDefs::ITEM_PAGE_HEADER, raw, sizeof raw);
        if (!aside.empty())
            delete_file(aside);
        return st;
    });
}

IsrDefs::ISTAT FolioEdit::GetNextPageAutoName(char* buffer, long size) {
    return orvl::folio::folio_call([&]() -> IsrDefs::ISTAT {
        if (!buffer || size <= 0)
            return IsrDefs::PARAMETER_ERROR;
        // The buffer is emptied before the remaining checks, so after a later error the caller
        // still has a valid empty string.
        buffer[0] = '\0';
        if (status_ != IsrDefs::OK_STATUS)
            return status_;
        if (!root_)
            return IsrDefs::CALL_ERROR;
        // No file is created, so the name is not reserved. The search can raise the name counter,
        // though, so a second call may answer a higher number.
        std::string name = AutoName(PageCount(), FolioDefs::ITEM_PAGE_DATA);
        if (name.empty())
            return IsrDefs::INTERNAL_ERROR;
        if (long(name.size()) >= size - 1)
            return IsrDefs::PARAMETER_ERROR;
        std::memcpy(buffer, name.c_str(), name.size() + 1);
        return IsrDefs::OK_STATUS;
    });
}

IsrDefs::ISTAT FolioEdit::SetDataPath(const char* path) {
    return orvl::folio::folio_call([&]() -> IsrDefs::ISTAT {
        if (!path || !*path)
            return IsrDefs::PARAMETER_ERROR;
        if (!root_)
            return IsrDefs::CALL_ERROR;
        std::string p = normalize_path(path);
        // A relative path is taken from the document's folder: "img" in "/docs/a" becomes
        // "/docs/a/img".
        if (p[0] != '/')
            p = scope_.folder() + "/" + p;
        if (!scope_.inside(p))
            return IsrDefs::PARAMETER_ERROR;
        // CounterName() uses this as a prefix and not as a folder: "/docs/a/img" gives names
        // starting "/docs/a/img_P4" for number 4.
        dataPath_ = p;
        return IsrDefs::OK_STATUS;
    });
}

FolioEdit* new_FolioEdit() {
    return orvl::folio::new_handle<FolioEdit>();
}

// The base class destructor is virtual, so deleting through a FolioAccess pointer still runs
// ~FolioEdit().
void delete_FolioEdit(FolioEdit* doc) {
    delete_FolioAccess(doc);
}
