// FolioAccess: the items of a page (links, embedded records, times, forms),
// automatic file names and the annotation file handles.
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>

#include "compound/compound.h"
#include "corekit/byteorder.h"
#include "folio/file_helpers.h"
#include "folio/folio_access.h"
#include "folio/folio_call.h"
#include "folio/records.h"
#include "folio/storage_helpers.h"
#include "osglue/boundary.h"

using namespace orvl::folio;

namespace {

// These are the items a page may lack. WriteItem() creates their stream on first use even when
// CreatesMissing() says no, while a missing link to page data, header or times stream is then an
// error.
bool optional_item(FolioDefs::ITEM_TYPE item) {
    return item == FolioDefs::ITEM_ANNOTATION || item == FolioDefs::ITEM_THUMBNAIL ||
           item == FolioDefs::ITEM_FORM_TEMPLATE || item == FolioDefs::ITEM_FORM_FILL;
}

// Runs ask on doc when it is open, else on the document at path opened for
// reading (a closed document without a path is a call error).
template <class Ask>
IsrDefs::ISTAT on_document(FolioAccess& doc, bool open, const char* path,
                           FolioDefs::SHARING_MODE sharing, Ask ask) {
    // An open document answers for itself and path is ignored, even when it names another file.
    if (open)
        return ask(doc);
    if (!path || !*path)
        return IsrDefs::CALL_ERROR;
    FolioAccess other;
    IsrDefs::ISTAT st = other.Open(path, FolioDefs::ACCESS_READ, sharing);
    if (st == IsrDefs::OK_STATUS)
        st = ask(other);
    // The temporary document is closed whether or not it opened, and the answer stays the status
    // of the open or of ask, not of the close.
    other.Close();
    return st;
}

// Opens stream `name` of a page storage and reads up to `size` bytes from
// its start; `done` gets how many came.
IsrDefs::ISTAT open_and_read(cf::Storage* pg, const std::string& name, uint32_t mode, bool create,
                             std::unique_ptr<cf::Stream>* s, void* buf, size_t size, size_t* done) {
    // The stream is handed back still open, with its position after the bytes read. WriteItem()
    // depends on that to rewrite the times through the same stream.
    IsrDefs::ISTAT st = open_stream(pg, name, mode, create, s, nullptr);
    if (st == IsrDefs::OK_STATUS)
        st = read_stream(s->get(), buf, size, done);
    return st;
}

} // namespace

IsrDefs::ISTAT FolioAccess::OpenPage(long page, bool create, std::unique_ptr<Storage>* st,
                                     bool* missing) {
    // Every result passes through Keep(), a missing page included. A caller for whom a missing
    // page is an ordinary answer has to call open_storage() itself, as PageItemExists() does.
    return Keep(open_storage(root_.get(), page_storage_name(page), child_mode(access_), create, st,
                             missing));
}

IsrDefs::ISTAT FolioAccess::ReadLink(long page, FolioDefs::ITEM_TYPE item, std::string* link,
                                     uint32_t* item_time) {
    link->clear();
    std::unique_ptr<Storage> pg;
    IsrDefs::ISTAT st = OpenPage(page, false, &pg, nullptr);
    if (st != IsrDefs::OK_STATUS)
        return st;
    std::unique_ptr<cf::Stream> s;
    bool missing = false;
    st = open_stream(pg.get(), item_stream_name(item), child_mode(access_), false, &s, &missing);
    if (st != IsrDefs::OK_STATUS) {
        // A page without an annotation or thumbnail is normal, so that answer does not go through
        // Keep(). A page without its data link is damaged, and that error does.
        if (missing && item != FolioDefs::ITEM_PAGE_DATA)
            return IsrDefs::INFO_NOT_AVAILABLE;
        return Keep(st);
    }
    uint64_t size = 0;
    // Seeking to the end gives the stream's length; the second seek returns to the start for the
    // read.
    st = seek_stream(s.get(), true, &size);
    if (st == IsrDefs::OK_STATUS)
        st = seek_stream(s.get(), false, nullptr);
    if (st != IsrDefs::OK_STATUS)
        return Keep(st);
    // Lengths of 1 to 299 are accepted, which leaves at least one zero byte at the end of the 300
    // byte buffer.
    if (size < 1 || size >= 300)
        return IsrDefs::INTERNAL_ERROR; // counts as an empty link
    char buf[300] = {};
    size_t done = 0;
    st = read_stream(s.get(), buf, size_t(size), &done);
    if (st != IsrDefs::OK_STATUS)
        return Keep(st);
    if (done < size)
        return Keep(IsrDefs::INTERNAL_ERROR);
    *link = std::string(buf, strnlen(buf, done));
    // A link that would lead out of the document's folder counts as empty.
    if (link->empty() || scope_.place(*link).empty())
        return IsrDefs::INTERNAL_ERROR;
    // ReadTimes() opens the same page storage again, so the stream and then the storage holding it
    // are released first.
    s.reset();
    pg.reset();
    if (item_time) {
        uint32_t times[7];
        st = ReadTimes(page, times);
        if (st != IsrDefs::OK_STATUS)
            return st;
        *item_time = times[item];
    }
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT FolioAccess::WriteItem(long page, FolioDefs::ITEM_TYPE item, const void* data,
                                      size_t size) {
    // Writing an item takes two steps on one open page storage: the item's stream, then its entry
    // in "PageTimes". An error in the first returns before the second, so a failed write does not
    // get a new time.
    const bool create = CreatesMissing();
    std::unique_ptr<Storage> pg;
    IsrDefs::ISTAT st = OpenPage(page, create, &pg, nullptr);
    if (st != IsrDefs::OK_STATUS)
        return st;
    {
        std::unique_ptr<cf::Stream> s;
        st = Keep(open_stream(pg.get(), item_stream_name(item), child_mode(access_),
                              create || optional_item(item), &s, nullptr));
        if (st != IsrDefs::OK_STATUS)
            return st;
        // Link streams are cut to the new length because ReadLink() takes the length from the
        // stream. Replacing a 40 byte link with a 25 byte one would otherwise leave 15 old bytes
        // behind. Embedded records are written over without this; ReadFormBlob() goes by the total
        // in the record itself.
        if (item <= FolioDefs::ITEM_THUMBNAIL) {
            st = Keep(set_stream_size(s.get(), size));
            if (st != IsrDefs::OK_STATUS)
                return st;
        }
        size_t done = 0;
        st = Keep(write_stream(s.get(), data, size, &done));
        if (st != IsrDefs::OK_STATUS)
            return st;
        if (done < size)
            return Keep(IsrDefs::INTERNAL_ERROR);
    }
    std::unique_ptr<cf::Stream> t;
    uint8_t raw[kTimesSize] = {};
    size_t done = 0;
    // The existing times are read first, so that changing one entry keeps those of the other
    // items.
    st = Keep(open_and_read(pg.get(), "PageTimes", child_mode(access_), create, &t, raw, sizeof raw,
                            &done));
    if (st != IsrDefs::OK_STATUS)
        return st;
    // A newly made or short stream counts as having no times at all, so a partly read record is
    // not mixed with zeros.
    if (done < sizeof raw)
        std::memset(raw, 0, sizeof raw);
    PageTimes times;
    decode(raw, &times);
    // The item type is the index into the times, so the order of the enum is part of the stored
    // format.
    times.t[item] = now_cutime();
    encode(times, raw);
    // The read above moved the position, so without this seek the record would be written after
    // the old one.
    st = Keep(seek_stream(t.get(), false, nullptr));
    if (st == IsrDefs::OK_STATUS)
        st = Keep(write_stream(t.get(), raw, sizeof raw, &done));
    if (st == IsrDefs::OK_STATUS && done < sizeof raw)
        st = Keep(IsrDefs::INTERNAL_ERROR);
    // The stream is closed before its storage is released. The release has a status of its own,
    // which counts as a failure of the write.
    t.reset();
    if (st == IsrDefs::OK_STATUS)
        st = Keep(release_storage(&pg));
    return st;
}

IsrDefs::ISTAT FolioAccess::WriteLink(long page, FolioDefs::ITEM_TYPE item,
                                      const std::string& link) {
    // The terminating zero is stored too, so a 12 character link takes 13 bytes. ReadLink()
    // accepts at most 299 bytes, which makes 298 characters the longest link that can be read
    // back.
    return WriteItem(page, item, link.c_str(), link.size() + 1);
}

IsrDefs::ISTAT FolioAccess::ReadPageInfo(long page, FolioPageInfo* info) {
    std::unique_ptr<Storage> pg;
    IsrDefs::ISTAT st = OpenPage(page, false, &pg, nullptr);
    if (st != IsrDefs::OK_STATUS)
        return st;
    std::unique_ptr<cf::Stream> s;
    uint8_t raw[kPageInfoSize];
    size_t done = 0;
    st = Keep(
        open_and_read(pg.get(), "PageHdr", child_mode(access_), false, &s, raw, sizeof raw, &done));
    if (st != IsrDefs::OK_STATUS)
        return st;
    // A short header is an error, unlike short times, because there are no sensible defaults for a
    // page's description. info is left untouched.
    if (done < sizeof raw)
        return Keep(IsrDefs::INTERNAL_ERROR);
    decode(raw, info);
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT FolioAccess::ReadTimes(long page, uint32_t times[7]) {
    // The caller's array is cleared first, so it holds zeros and no leftovers after any error.
    std::memset(times, 0, 7 * sizeof(uint32_t));
    std::unique_ptr<Storage> pg;
    IsrDefs::ISTAT st = OpenPage(page, false, &pg, nullptr);
    if (st != IsrDefs::OK_STATUS)
        return st;
    std::unique_ptr<cf::Stream> s;
    uint8_t raw[kTimesSize] = {};
    size_t done = 0;
    st = Keep(open_and_read(pg.get(), "PageTimes", child_mode(access_), false, &s, raw, sizeof raw,
                            &done));
    if (st != IsrDefs::OK_STATUS)
        return st;
    // A short stream is not an error: the times stay 0, which GetItemModifyTime() takes as "not
    // recorded" for linked items.
    if (done == sizeof raw) {
        PageTimes t;
        decode(raw, &t);
        std::memcpy(times, t.t, sizeof t.t);
    }
    return IsrDefs::OK_STATUS;
}

// On success the caller owns the block and gives it back through ReleaseFormData().
IsrDefs::ISTAT FolioAccess::ReadFormBlob(long page, FolioDefs::ITEM_TYPE item, const void** blob) {
    *blob = nullptr;
    std::unique_ptr<Storage> pg;
    IsrDefs::ISTAT st = OpenPage(page, false, &pg, nullptr);
    if (st != IsrDefs::OK_STATUS)
        return st;
    std::unique_ptr<cf::Stream> s;
    st = Keep(
        open_stream(pg.get(), item_stream_name(item), child_mode(access_), false, &s, nullptr));
    if (st != IsrDefs::OK_STATUS)
        return st;
    uint64_t stream_size = 0;
    st = Keep(seek_stream(s.get(), true, &stream_size));
    if (st == IsrDefs::OK_STATUS)
        st = Keep(seek_stream(s.get(), false, nullptr));
    if (st != IsrDefs::OK_STATUS)
        return st;
    uint8_t head[4];
    size_t done = 0;
    st = Keep(read_stream(s.get(), head, 4, &done));
    if (st != IsrDefs::OK_STATUS)
        return st;
    // The record starts with its own length, lowest byte first and the four length bytes included:
    // 20 00 00 00 in hex means 32 bytes in all. An incomplete head gives 0, which the next check
    // refuses.
    uint32_t total = done == 4 ? orvl::corekit::load_le32(head, 0) : 0;
    // A total below the head or beyond the stream is a short read.
    if (total < 8 || total > stream_size)
        return Keep(IsrDefs::INTERNAL_ERROR);
    // The total has been checked against the stream's length by now, so a damaged head cannot ask
    // for more memory than the stream has bytes.
    void* block = std::malloc(total);
    if (!block)
        return IsrDefs::ERROR_STATUS;
    // Reading restarts at 0 so that the block holds the whole record, length field included.
    st = Keep(seek_stream(s.get(), false, nullptr));
    if (st == IsrDefs::OK_STATUS)
        st = Keep(read_stream(s.get(), block, total, &done));
    if (st == IsrDefs::OK_STATUS && done < total)
        st = Keep(IsrDefs::INTERNAL_ERROR);
    if (st != IsrDefs::OK_STATUS) {
        // *blob is still null here, so the caller has nothing to release after an error.
        std::free(block);
        return st;
    }
    *blob = block;
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT FolioAccess::SetAnnotationFlag(long page, uint32_t value) {
    FolioPageInfo info;
    // The header is read, changed in one field and written back whole, which keeps its other
    // fields. WriteItem() also gives the header a new time.
    IsrDefs::ISTAT st = ReadPageInfo(page, &info);
    if (st != IsrDefs::OK_STATUS)
        return st;
    info.hasAnnotation = value;
    uint8_t raw[kPageInfoSize];
    encode(info, raw);
    return WriteItem(page, FolioDefs::ITEM_PAGE_HEADER, raw, sizeof raw);
}

IsrDefs::ISTAT FolioAccess::DeleteItemFile(long page, FolioDefs::ITEM_TYPE item, bool* absent) {
    *absent = false;
    std::string link;
    IsrDefs::ISTAT st = ReadLink(page, item, &link);
    // An item that is not there counts as deleted; absent tells the caller which case it was.
    if (st == IsrDefs::INFO_NOT_AVAILABLE) {
        *absent = true;
        return IsrDefs::OK_STATUS;
    }
    if (st != IsrDefs::OK_STATUS)
        return st;
    // The file goes first and the link stream second. If the file cannot be deleted the link
    // stays, so the page still leads to it and the call can be repeated.
    std::string file = scope_.resolve(link);
    if (file.empty() || !delete_file(file))
        return IsrDefs::INTERNAL_ERROR;
    std::unique_ptr<Storage> pg;
    st = OpenPage(page, false, &pg, nullptr);
    if (st != IsrDefs::OK_STATUS)
        return st;
    st = Keep(destroy_element(pg.get(), item_stream_name(item)));
    if (st == IsrDefs::OK_STATUS)
        st = Keep(release_storage(&pg));
    return st;
}

std::string FolioAccess::AutoName(long page, FolioDefs::ITEM_TYPE item) {
    const char* ext = item_extension(item);
    // Annotation and thumbnail files are named after the page's data file where possible, so that
    // they sit beside it. A name already taken, or a data link that cannot be read or resolved,
    // leads to the counter.
    if (item == FolioDefs::ITEM_ANNOTATION || item == FolioDefs::ITEM_THUMBNAIL) {
        std::string link;
        if (ReadLink(page, FolioDefs::ITEM_PAGE_DATA, &link) == IsrDefs::OK_STATUS) {
            std::string data = scope_.resolve(link);
            if (!data.empty()) {
                std::string name = sibling_name(data, ext);
                if (!file_exists(name))
                    return name;
            }
        }
    }
    return CounterName(page, item);
}

std::string FolioAccess::CounterName(long page, FolioDefs::ITEM_TYPE item) {
    const char* ext = item_extension(item);
    const long counter = long(internal_->nameCounter);
    // The page's own number is tried first, then the search jumps past the numbers already handed
    // out. For page 3 with the counter at 7 it tries 3, 8, 9 and so on; with the counter at 0 it
    // tries 3, 4, 5.
    const long base = counter >= page ? counter : page;
    long k = page;
    for (int i = 0; i < 500; ++i) {
        std::string candidate = dataPath_ + "_P" + std::to_string(k) + "." + ext;
        if (!file_exists(candidate)) {
            // The counter only goes up here: finding 8 free raises it from 7 to 8, while finding 3
            // free leaves it at 7.
            if (long(internal_->nameCounter) < k)
                internal_->nameCounter = uint32_t(k);
            return candidate;
        }
        k = i == 0 ? base + 1 : k + 1;
    }
    // After 500 taken names the search gives up. Callers have to test for the empty string before
    // using the name.
    return {};
}

IsrDefs::ISTAT FolioAccess::GetPageInfo(long page, FolioPageInfo& info) {
    return orvl::folio::folio_call([&]() -> IsrDefs::ISTAT {
        IsrDefs::ISTAT st = CheckPage(page);
        if (st != IsrDefs::OK_STATUS)
            return st;
        return ReadPageInfo(page, &info);
    });
}

// A yes or no has no out-of-memory answer: running out goes on to the
// caller's boundary, so that "no" never stands for "could not look".
int FolioAccess::PageItemExists(long page, FolioDefs::ITEM_TYPE item) {
    // A bad page or item type is answered with a plain 0, the same as an absent item, so callers
    // who need to tell them apart call CheckPage() first.
    if (CheckPage(page) != IsrDefs::OK_STATUS || item > FolioDefs::ITEM_FORM_FILL)
        return 0;
    std::unique_ptr<Storage> pg;
    bool missing = false;
    IsrDefs::ISTAT st = open_storage(root_.get(), page_storage_name(page), child_mode(access_),
                                     false, &pg, &missing);
    if (st != IsrDefs::OK_STATUS) {
        // Only a real failure is kept. A storage that is merely missing means "no" and must not
        // put the document into an error state.
        if (!missing)
            Keep(st);
        return 0;
    }
    std::unique_ptr<cf::Stream> s;
    st = open_stream(pg.get(), item_stream_name(item), child_mode(access_), false, &s, &missing);
    if (st != IsrDefs::OK_STATUS) {
        if (!missing)
            Keep(st);
        return 0;
    }
    return 1;
}

IsrDefs::ISTAT FolioAccess::IsFormPage(int* answer, long page, const char* path,
                                       FolioDefs::SHARING_MODE sharing) {
    return orvl::folio::folio_call([&]() -> IsrDefs::ISTAT {
        if (!answer)
            return IsrDefs::PARAMETER_ERROR;
        *answer = 0;
        // Whether this object has a root storage decides which document is asked; path matters
        // only when it has none.
        return on_document(*this, root_ != nullptr, path, sharing, [&](FolioAccess& doc) {
            const IsrDefs::ISTAT st = doc.CheckPage(page);
            if (st != IsrDefs::OK_STATUS)
                return st;
            *answer = doc.PageItemExists(page, FolioDefs::ITEM_FORM_TEMPLATE);
            // PageItemExists() can only say yes or no, so a failure behind a "no" has to be
            // fetched from the status of the document that was asked.
            return doc.status_;
        });
    });
}

IsrDefs::ISTAT FolioAccess::IsFormUsagePage(int* answer, long page, const char* path,
                                            FolioDefs::SHARING_MODE sharing) {
    return orvl::folio::folio_call([&]() -> IsrDefs::ISTAT {
        if (!answer)
            return IsrDefs::PARAMETER_ERROR;
        *answer = 0;
        // A usage page needs both the template and the fill; a template alone makes it only a form
        // page.
        return on_document(*this, root_ != nullptr, path, sharing, [&](FolioAccess& doc) {
            const IsrDefs::ISTAT st = doc.CheckPage(page);
            if (st != IsrDefs::OK_STATUS)
                return st;
            *answer = doc.PageItemExists(page, FolioDefs::ITEM_FORM_TEMPLATE) &&
                      doc.PageItemExists(page, FolioDefs::ITEM_FORM_FILL);
            return doc.status_;
        });
    });
}

IsrDefs::ISTAT FolioAccess::GetItemModifyTime(long page, FolioDefs::ITEM_TYPE item, long& time) {
    return orvl::folio::folio_call([&]() -> IsrDefs::ISTAT {
        time = 0;
        IsrDefs::ISTAT st = CheckPage(page);
        if (st != IsrDefs::OK_STATUS)
            return st;
        if (item > FolioDefs::ITEM_FORM_FILL)
            return IsrDefs::PARAMETER_ERROR;
        // Embedded items have no file of their own, so the recorded time is the only one there is.
        if (item >= FolioDefs::ITEM_PAGE_HEADER) {
            uint32_t times[7];
            st = ReadTimes(page, times);
            if (st == IsrDefs::OK_STATUS)
                time = long(times[item]);
            return st;
        }
        std::string link;
        uint32_t recorded = 0;
        st = ReadLink(page, item, &link, &recorded);
        if (st != IsrDefs::OK_STATUS)
            return st;
        uint32_t file_time = last_write_time(scope_.place(link));
        // The later of the two times wins, because a linked file can be changed without its record
        // being touched. Recorded 500 and file 700 give 700, recorded 900 gives 900, and a record
        // of 0 leaves the file's time.
        time = long(recorded != 0 && recorded > file_time ? recorded : file_time);
        return IsrDefs::OK_STATUS;
    });
}

IsrDefs::ISTAT FolioAccess::GetPageFormTemplate(long page, const void** blob) {
    return orvl::folio::folio_call([&]() -> IsrDefs::ISTAT {
        if (!blob)
            return IsrDefs::PARAMETER_ERROR;
        *blob = nullptr;
        IsrDefs::ISTAT st = CheckPage(page);
        if (st != IsrDefs::OK_STATUS)
            return st;
        return ReadFormBlob(page, FolioDefs::ITEM_FORM_TEMPLATE, blob);
    });
}

IsrDefs::ISTAT FolioAccess::GetPageFormFill(long page, const void** blob) {
    return orvl::folio::folio_call([&]() -> IsrDefs::ISTAT {
        if (!blob)
            return IsrDefs::PARAMETER_ERROR;
        *blob = nullptr;
        IsrDefs::ISTAT st = CheckPage(page);
        if (st != IsrDefs::OK_STATUS)
            return st;
        return ReadFormBlob(page, FolioDefs::ITEM_FORM_FILL, blob);
    });
}

void FolioAccess::ReleaseFormData(const void** blob) {
    if (!blob)
        return;
    // The block came from malloc() in ReadFormBlob(), so free() is its match. Clearing the pointer
    // afterwards makes a second call on the same variable harmless, as free() ignores null.
    std::free(const_cast<void*>(*blob));
    *blob = nullptr;
}

IsrDefs::ISTAT FolioAccess::GetPageAnnotationReadHandle(long page, int* handle) {
    return orvl::folio::folio_call([&]() -> IsrDefs::ISTAT {
        if (!handle)
            return IsrDefs::PARAMETER_ERROR;
        *handle = 0;
        IsrDefs::ISTAT st = CheckPage(page);
        if (st != IsrDefs::OK_STATUS)
            return st;
        std::string link;
        st = ReadLink(page, FolioDefs::ITEM_ANNOTATION, &link);
        // A page without an annotation is a success with a handle of 0, so callers must look at
        // the handle as well as the status.
        if (st == IsrDefs::INFO_NOT_AVAILABLE)
            return IsrDefs::OK_STATUS;
        if (st != IsrDefs::OK_STATUS)
            return st;
        std::string file = scope_.resolve(link);
        if (file.empty())
            return IsrDefs::INTERNAL_ERROR;
        return Keep(open_annotation(file, false, handle));
    });
}

IsrDefs::ISTAT FolioAccess::GetPageAnnotationWriteHandle(long page, int* handle) {
    return orvl::folio::folio_call([&]() -> IsrDefs::ISTAT {
        if (!handle)
            return IsrDefs::PARAMETER_ERROR;
        *handle = 0;
        IsrDefs::ISTAT st = CheckPage(page);
        if (st != IsrDefs::OK_STATUS)
            return st;
        if (!Writable())
            return IsrDefs::CALL_ERROR;
        std::string link;
        st = ReadLink(page, FolioDefs::ITEM_ANNOTATION, &link);
        if (st == IsrDefs::INFO_NOT_AVAILABLE) {
            // The first write to a page without an annotation gives it a name and a link before
            // any file is opened.
            std::string name = AutoName(page, FolioDefs::ITEM_ANNOTATION);
            if (name.empty())
                return IsrDefs::INTERNAL_ERROR;
            st = WriteLink(page, FolioDefs::ITEM_ANNOTATION, name);
            if (st != IsrDefs::OK_STATUS)
                return st;
            // Reading the new link back puts it through the same length and folder checks as an
            // existing one, and both cases go on from the same variable.
            st = ReadLink(page, FolioDefs::ITEM_ANNOTATION, &link);
            if (st != IsrDefs::OK_STATUS)
                return IsrDefs::INTERNAL_ERROR;
        } else if (st != IsrDefs::OK_STATUS) {
            return st;
        }
        std::string file = scope_.resolve(link);
        if (file.empty())
            return IsrDefs::INTERNAL_ERROR;
        st = Keep(open_annotation(file, true, handle));
        if (st != IsrDefs::OK_STATUS)
            return st;
        // The flag is set only once the file is open, so the header does not announce an
        // annotation that could not be opened. If setting it fails, the handle is closed again and
        // the caller has none to give back.
        st = SetAnnotationFlag(page, 1);
        if (st != IsrDefs::OK_STATUS)
            close_handle(handle);
        return st;
    });
}

IsrDefs::ISTAT FolioAccess::DetachAnnotationHandle(int* handle) {
    // Only the handle is closed; the page's link, flag and times are not touched.
    close_handle(handle);
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT FolioAccess::EraseAnnotation(long page) {
    return orvl::folio::folio_call([&]() -> IsrDefs::ISTAT {
        IsrDefs::ISTAT st = CheckPage(page);
        if (st != IsrDefs::OK_STATUS)
            return st;
        if (!Writable())
            return IsrDefs::CALL_ERROR;
        bool absent = false;
        // The absent answer is not needed: the flag is cleared either way, which also corrects a
        // header that still claims an annotation after its link is gone.
        st = DeleteItemFile(page, FolioDefs::ITEM_ANNOTATION, &absent);
        if (st != IsrDefs::OK_STATUS)
            return st;
        return SetAnnotationFlag(page, 0);
    });
}

IsrDefs::ISTAT FolioAccess::ErasePageItem(long page, FolioDefs::ITEM_TYPE item) {
    return orvl::folio::folio_call([&]() -> IsrDefs::ISTAT {
        // The annotation takes its own route because its header flag has to be cleared too. A
        // thumbnail has no flag, so deleting its file and link is enough, and other items cannot
        // be erased here.
        if (item == FolioDefs::ITEM_ANNOTATION)
            return EraseAnnotation(page);
        if (item != FolioDefs::ITEM_THUMBNAIL)
            return IsrDefs::CALL_ERROR;
        IsrDefs::ISTAT st = CheckPage(page);
        if (st != IsrDefs::OK_STATUS)
            return st;
        if (!Writable())
            return IsrDefs::CALL_ERROR;
        bool absent = false;
        return DeleteItemFile(page, FolioDefs::ITEM_THUMBNAIL, &absent);
    });
}
