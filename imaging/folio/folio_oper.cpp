// FolioOper: deleting or moving a document with its linked files, and
// reading stored links.
#include "folio/folio_oper.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "compound/compound.h"
#include "folio/file_helpers.h"
#include "folio/folio_call.h"
#include "folio/new_handle.h"
#include "folio/storage_helpers.h"
#include "osglue/boundary.h"

using namespace orvl::folio;

// Deletes or moves a compound document on disk together with the files its pages link to. The
// constructor opens an existing file exclusively; a null or unknown path leaves exists_ at 0 and a
// file-open error in the status. Delete and Move both go through the pages with ReadLink while the
// document is open, then close it and touch the document's own file last. Once either succeeds,
// exists_ is 0 and further calls to them answer CALL_ERROR. GetItemLink only reads a stored link
// into the caller's buffer.
FolioOper::FolioOper(const char* path) {
    if (path && file_exists(path)) {
        exists_ = 1;
        Open(path, FolioDefs::ACCESS_READ_WRITE_CREATE, FolioDefs::SHARE_EXCLUSIVE);
    } else {
        status_ = IsrDefs::FILE_OPEN_ERROR;
    }
}

FolioOper::~FolioOper() {
    Close();
}

// Answers from the flag, not from the disk: it is set when the constructor found the file, even if
// Open then failed, and cleared once Delete or Move succeeds.
int FolioOper::Exists() {
    return exists_;
}

int FolioOper::HasLinkedData() {
    return 1;
}

// With withItems zero only the document itself is deleted. With continueOnError set, links that
// lead nowhere and files that will not go are passed over; otherwise the first of them keeps the
// document in place and gives INTERNAL_ERROR.
IsrDefs::ISTAT FolioOper::Delete(int withItems, int continueOnError) {
    return orvl::folio::folio_call([&]() -> IsrDefs::ISTAT {
        if (continueOnError)
            status_ = IsrDefs::OK_STATUS;
        if (!root_ || !exists_)
            return IsrDefs::CALL_ERROR;
        // The document's file may have gone while it was open: nothing to delete.
        struct stat st;
        // Only ENOENT ends the call here; any other stat failure is left to the later steps.
        if (::stat(path_.c_str(), &st) != 0 && errno == ENOENT)
            return IsrDefs::CALL_ERROR;
        const long count = PageCount();
        if (count <= 0)
            return IsrDefs::INTERNAL_ERROR;
        // Everything that takes memory comes first (the files listed, the
        // document closed), so that running out of it deletes nothing.
        bool stopped = false;
        std::vector<std::string> files;
        static const FolioDefs::ITEM_TYPE kItems[] = {
            FolioDefs::ITEM_PAGE_DATA, FolioDefs::ITEM_ANNOTATION, FolioDefs::ITEM_THUMBNAIL};
        for (long page = 0; withItems && page < count && !stopped; ++page) {
            for (FolioDefs::ITEM_TYPE item : kItems) {
                std::string link;
                IsrDefs::ISTAT st = ReadLink(page, item, &link);
                if (st == IsrDefs::INFO_NOT_AVAILABLE)
                    continue;
                // Files are deleted where their links lead inside the document's
                // folder, never elsewhere.
                std::string file = st == IsrDefs::OK_STATUS ? scope_.place(link) : std::string();
                // Empty stands for both cases: the link could not be read, or scope_ gave no place
                // for it.
                if (file.empty()) {
                    if (continueOnError) {
                        status_ = IsrDefs::OK_STATUS;
                        continue;
                    }
                    // The break leaves only the item loop; the flag ends the page loop. Files
                    // listed so far are still deleted after the close. If the annotation link of
                    // page 2 is bad, the files of pages 0 and 1 and the data file of page 2 go,
                    // and the document stays.
                    stopped = true;
                    break;
                }
                files.push_back(std::move(file));
            }
        }
        // Copied because the path is still needed after Close.
        const std::string document = path_;
        IsrDefs::ISTAT closed = Close();
        // Only ERROR_STATUS ends the call before a file is deleted. Any other failed close is
        // answered after the linked files are gone, or ignored with continueOnError.
        if (closed == IsrDefs::ERROR_STATUS)
            return closed;
        for (const std::string& file : files)
            if (!delete_file(file) && !continueOnError) {
                stopped = true;
                break;
            }
        if (continueOnError)
            status_ = IsrDefs::OK_STATUS;
        else if (closed != IsrDefs::OK_STATUS)
            return closed;
        if (stopped)
            return IsrDefs::INTERNAL_ERROR;
        if (!delete_file(document))
            return IsrDefs::INTERNAL_ERROR;
        exists_ = 0;
        return IsrDefs::OK_STATUS;
    });
}

// Linked files move first, each link being rewritten in the still open document; then the document
// is closed, synced and moved itself. An error on the way is returned with the document still at
// its old path.
IsrDefs::ISTAT FolioOper::Move(const char* newPath) {
    return orvl::folio::folio_call([&]() -> IsrDefs::ISTAT {
        if (!newPath || !*newPath)
            return IsrDefs::PARAMETER_ERROR;
        if (!root_ || !exists_)
            return IsrDefs::CALL_ERROR;
        const long count = PageCount();
        if (count <= 0)
            return IsrDefs::CALL_ERROR;
        std::string target = normalize_path(newPath);
        // A relative target is made absolute: "out/a" with the current folder "/data" becomes
        // "/data/out/a". If getcwd fails, the path stays relative.
        if (target[0] != '/') {
            char cwd[4096];
            if (::getcwd(cwd, sizeof cwd))
                target = normalize_path(std::string(cwd) + "/" + target);
        }
        // A taken target would fail only after the linked files had moved.
        if (file_exists(target))
            return IsrDefs::IO_ERROR;
        // The data path and the name counter are set before the loop makes its first new name. Old
        // links are still resolved through scope_, which is not changed here.
        dataPath_ = data_path_from(target);
        internal_->nameCounter = 0;
        IsrDefs::ISTAT first = IsrDefs::OK_STATUS;
        std::vector<std::string> moved; // linked files at their new places, then the document
        static const FolioDefs::ITEM_TYPE kItems[] = {
            FolioDefs::ITEM_PAGE_DATA, FolioDefs::ITEM_ANNOTATION, FolioDefs::ITEM_THUMBNAIL};
        for (long page = 0; page < count && first == IsrDefs::OK_STATUS; ++page) {
            std::string moved_data;
            for (FolioDefs::ITEM_TYPE item : kItems) {
                std::string link;
                IsrDefs::ISTAT st = ReadLink(page, item, &link);
                if (st == IsrDefs::INFO_NOT_AVAILABLE)
                    continue;
                if (st != IsrDefs::OK_STATUS) {
                    first = IsrDefs::INTERNAL_ERROR;
                    break;
                }
                std::string name;
                if (item == FolioDefs::ITEM_PAGE_DATA) {
                    name = CounterName(page, item);
                    // The cached view belongs to the file at its old place, so it is dropped
                    // before that file moves.
                    DropView(page);
                } else {
                    // Annotation and thumbnail take the new name of the page's data file with
                    // their own extension, which is why page data must come first in kItems. A
                    // name already taken is replaced by a counter name.
                    name = sibling_name(moved_data, item_extension(item));
                    if (file_exists(name))
                        name = CounterName(page, item);
                }
                if (name.empty()) {
                    first = IsrDefs::INTERNAL_ERROR;
                    break;
                }
                std::string from = scope_.resolve(link);
                if (from.empty() || !move_file(from, name)) {
                    first = IsrDefs::IO_ERROR;
                    break;
                }
                moved.push_back(name);
                if (WriteLink(page, item, name) != IsrDefs::OK_STATUS) {
                    first = IsrDefs::DATA_WRITE_ERROR;
                    break;
                }
                if (item == FolioDefs::ITEM_PAGE_DATA)
                    moved_data = name;
            }
        }
        const std::string document = path_;
        // The document is closed even after a failed step, and the earlier error then wins over
        // the closing one.
        IsrDefs::ISTAT closed = Close();
        if (first != IsrDefs::OK_STATUS)
            return first;
        if (closed != IsrDefs::OK_STATUS)
            return closed;
        // The files and the document reach the disk before the document's name
        // appears in its new folder, and that folder is synced after the move.
        moved.push_back(document);
        if (!sync_files_data(moved))
            return IsrDefs::IO_ERROR;
        if (!move_file(document, target))
            return IsrDefs::IO_ERROR;
        sync_folder_of(target);
        // The document lives on under its new path, but this object no longer stands for it.
        exists_ = 0;
        return IsrDefs::OK_STATUS;
    });
}

// The size counts the terminating zero. The stream is measured first, so a buffer that is too
// small is refused before the link is read.
IsrDefs::ISTAT FolioOper::GetItemLink(long page, FolioDefs::ITEM_TYPE item, char* buffer,
                                      long size) {
    return orvl::folio::folio_call([&]() -> IsrDefs::ISTAT {
        if (!buffer || size <= 0)
            return IsrDefs::PARAMETER_ERROR;
        // Every error from here on leaves the caller an empty string.
        buffer[0] = '\0';
        if (!root_)
            return IsrDefs::CALL_ERROR;
        long count = 0;
        if (GetPages(count, nullptr, sharing_) != IsrDefs::OK_STATUS)
            return IsrDefs::CALL_ERROR;
        if (page < 0 || page >= count || item > FolioDefs::ITEM_THUMBNAIL)
            return IsrDefs::PARAMETER_ERROR;
        if (status_ != IsrDefs::OK_STATUS)
            return status_;
        uint64_t stream_size = 0;
        {
            std::unique_ptr<Storage> pg;
            IsrDefs::ISTAT st = OpenPage(page, false, &pg, nullptr);
            if (st != IsrDefs::OK_STATUS)
                return st;
            std::unique_ptr<cf::Stream> s;
            bool missing = false;
            st = open_stream(pg.get(), item_stream_name(item), child_mode(access_), false, &s,
                             &missing);
            if (st != IsrDefs::OK_STATUS) {
                // A page without an annotation or thumbnail is a normal answer and is not kept in
                // the status; missing page data is kept as an error.
                if (missing && item != FolioDefs::ITEM_PAGE_DATA)
                    return IsrDefs::INFO_NOT_AVAILABLE;
                return Keep(st);
            }
            st = Keep(seek_stream(s.get(), true, &stream_size));
            if (st != IsrDefs::OK_STATUS)
                return st;
        }
        // A stream of 20 bytes needs a size of at least 21; 20 is refused, as it leaves no room
        // for the terminating zero.
        if (uint64_t(size) <= stream_size)
            return IsrDefs::PARAMETER_ERROR;
        std::string link;
        IsrDefs::ISTAT st = ReadLink(page, item, &link);
        if (st != IsrDefs::OK_STATUS)
            return st;
        std::memcpy(buffer, link.c_str(), link.size() + 1);
        return IsrDefs::OK_STATUS;
    });
}

FolioOper* new_FolioOper(const char* path) {
    return orvl::folio::new_handle<FolioOper>(path);
}

// The base deleter is enough because the destructor is virtual.
void delete_FolioOper(FolioOper* doc) {
    delete_FolioAccess(doc);
}
