// FolioAccess: open, close, flush, header, readiness and the sticky status.
#include "folio/folio_access.h"
#include "folio/folio_call.h"

#include <unistd.h>

#include <cstring>

#include "compound/compound.h"
#include "folio/new_handle.h"
#include "folio/records.h"
#include "folio/storage_helpers.h"
#include "osglue/boundary.h"

using namespace orvl::folio;

// Opens a compound document's root storage, keeps its header and readiness record decoded in
// memory, and writes both back on flush and close. OpenRoot fills root_, header_, internal_ and
// views_ together, and DropRoot releases them together on close or failure. Storage and stream
// failures go through Keep into status_, which blocks further work until ResetStatus. A new title
// stays in memory until Flush, while readers in a shared mode poll PageIsReady, which reopens the
// root to see newer commits.
FolioAccess::FolioAccess() = default;

// During destruction virtual calls stop at this class, so Close here runs the empty
// CloseReadyPages. A derived class that needs its own hook must call Close in its own destructor;
// this later Close then finds no root and does nothing.
FolioAccess::~FolioAccess() {
    Close();
}

IsrDefs::ISTAT FolioAccess::GetStatus() const {
    return status_;
}

IsrDefs::ISTAT FolioAccess::ResetStatus() {
    status_ = IsrDefs::OK_STATUS;
    return status_;
}

int FolioAccess::IsOpenedAndOk() {
    return root_ && status_ == IsrDefs::OK_STATUS ? 1 : 0;
}

// Returns the status of this step, not the kept one: with 3 already kept, Keep(9) answers 9 and
// status_ stays 3.
IsrDefs::ISTAT FolioAccess::Keep(IsrDefs::ISTAT st) {
    if (st != IsrDefs::OK_STATUS && status_ == IsrDefs::OK_STATUS)
        status_ = st;
    return st;
}

long FolioAccess::PageCount() const {
    return header_ ? long(header_->pageCount) : 0;
}

// The order decides the answer: a kept failure comes before a closed document, and that before a
// bad page. With 5 pages, 0 to 4 pass and 5 is a parameter error.
IsrDefs::ISTAT FolioAccess::CheckPage(long page) const {
    if (status_ != IsrDefs::OK_STATUS)
        return status_;
    if (!root_)
        return IsrDefs::CALL_ERROR;
    if (page < 0 || page >= PageCount())
        return IsrDefs::PARAMETER_ERROR;
    return IsrDefs::OK_STATUS;
}

// A nonzero `shared` becomes deny none and 0 exclusive; deny write can be asked for only through
// the other overload.
IsrDefs::ISTAT FolioAccess::Open(const char* path, FolioDefs::ACCESS_MODE access, int shared) {
    return Open(path, access, shared ? FolioDefs::SHARE_DENY_NONE : FolioDefs::SHARE_EXCLUSIVE);
}

IsrDefs::ISTAT FolioAccess::Open(const char* path, FolioDefs::ACCESS_MODE access,
                                 FolioDefs::SHARING_MODE sharing) {
    if (status_ != IsrDefs::OK_STATUS || root_)
        return IsrDefs::CALL_ERROR;
    if (access > FolioDefs::ACCESS_READ_WRITE_CREATE || sharing > FolioDefs::SHARE_EXCLUSIVE)
        return IsrDefs::PARAMETER_ERROR;
    // Out of memory answers 3 with the root let go again.
    return orvl::osglue::guarded(
        [&] {
            access_ = access;
            sharing_ = sharing;
            path_ = path ? path : "";
            // This parameter error is kept, so a further Open answers CALL_ERROR until
            // ResetStatus.
            if (path_.empty())
                return Keep(IsrDefs::PARAMETER_ERROR);
            std::string absolute = path_;
            if (absolute[0] != '/') {
                char cwd[4096];
                if (::getcwd(cwd, sizeof cwd))
                    absolute = std::string(cwd) + "/" + absolute;
            }
            scope_ = LinkScope(absolute);
            IsrDefs::ISTAT st = OpenRoot();
            if (st != IsrDefs::OK_STATUS)
                return Keep(st);
            DeriveDataPath();
            return IsrDefs::OK_STATUS;
        },
        [&] {
            DropRoot();
            return Keep(IsrDefs::ERROR_STATUS);
        });
}

// Leaves all four members set or none: a header or record that cannot be read drops the root
// again, so code that has checked root_ may use header_, internal_ and views_.
IsrDefs::ISTAT FolioAccess::OpenRoot() {
    bool created = false;
    IsrDefs::ISTAT st = open_root(path_, access_, sharing_, &root_, &created);
    if (st != IsrDefs::OK_STATUS)
        return st;
    root_->set_durable(durable_);
    header_ = std::make_unique<FolioInfo>();
    internal_ = std::make_unique<FolioInternalInfo>(FolioInternalInfo{0, 0, 1});
    views_ = std::make_unique<std::map<long, std::unique_ptr<CmpMapSys>>>();
    st = ReadHeaderAndRecord(header_.get(), internal_.get(), created);
    if (st != IsrDefs::OK_STATUS)
        DropRoot();
    return st;
}

void FolioAccess::DropRoot() {
    views_.reset();
    root_.reset();
    header_.reset();
    internal_.reset();
}

// Overwrites the caller's defaults with what the streams hold. A stream may be missing only in the
// two creating modes; one shorter than its record, say 247 of 248 header bytes, is an internal
// error.
IsrDefs::ISTAT FolioAccess::ReadHeaderAndRecord(FolioInfo* header, FolioInternalInfo* record,
                                                bool created) {
    if (created)
        return IsrDefs::OK_STATUS;
    struct Part {
        const char* name;
        size_t size;
    } parts[] = {{"DocHeader", kHeaderSize}, {"DocInternal", kInternalSize}};
    for (const Part& p : parts) {
        std::unique_ptr<cf::Stream> s;
        bool missing = false;
        IsrDefs::ISTAT st =
            open_stream(root_.get(), p.name, child_mode(access_), false, &s, &missing);
        if (st != IsrDefs::OK_STATUS) {
            if (missing && CreatesMissing())
                continue; // not flushed yet: the defaults stand
            return st;
        }
        uint8_t buf[kHeaderSize];
        size_t done = 0;
        st = read_stream(s.get(), buf, p.size, &done);
        if (st != IsrDefs::OK_STATUS)
            return st;
        if (done < p.size)
            return IsrDefs::INTERNAL_ERROR;
        if (p.size == kHeaderSize) {
            decode(buf, header);
            if (header->pageCount < 0)
                return IsrDefs::INTERNAL_ERROR;
        } else {
            decode(buf, record);
        }
    }
    return IsrDefs::OK_STATUS;
}

// Finds the base for automatic file names: the link of page 0 when it can be read and resolved,
// else the document's own name in its folder. A failed read here is not kept, so Open still
// succeeds.
void FolioAccess::DeriveDataPath() {
    std::string base;
    if (PageCount() > 0) {
        std::unique_ptr<Storage> pg;
        std::unique_ptr<cf::Stream> s;
        bool missing = false;
        if (open_storage(root_.get(), page_storage_name(0), child_mode(access_), false, &pg,
                         &missing) == IsrDefs::OK_STATUS &&
            open_stream(pg.get(), "PageData", child_mode(access_), false, &s, &missing) ==
                IsrDefs::OK_STATUS) {
            uint64_t size = 0;
            // Seeking to the end gives the size, and the second seek goes back for the read. Sizes
            // 1 to 299 fit buf; strnlen then drops a closing zero, so a 6-byte link that ends in
            // one yields 5 characters.
            if (seek_stream(s.get(), true, &size) == IsrDefs::OK_STATUS && size >= 1 &&
                size < 300 && seek_stream(s.get(), false, nullptr) == IsrDefs::OK_STATUS) {
                char buf[300] = {};
                size_t done = 0;
                if (read_stream(s.get(), buf, size_t(size), &done) == IsrDefs::OK_STATUS &&
                    done == size)
                    base = scope_.resolve(std::string(buf, strnlen(buf, done)));
            }
        }
    }
    if (base.empty())
        base = scope_.folder() + "/" + name_of(normalize_path(path_));
    dataPath_ = data_path_from(base);
}

IsrDefs::ISTAT FolioAccess::Flush() {
    if (!root_ || status_ != IsrDefs::OK_STATUS || !Writable())
        return status_;
    header_->modificationTime = now_cutime();
    uint8_t head[kHeaderSize];
    uint8_t rec[kInternalSize];
    encode(*header_, head);
    encode(*internal_, rec);
    struct Part {
        const char* name;
        const uint8_t* bytes;
        size_t size;
    } parts[] = {{"DocHeader", head, kHeaderSize}, {"DocInternal", rec, kInternalSize}};
    for (const Part& p : parts) {
        std::unique_ptr<cf::Stream> s;
        IsrDefs::ISTAT st =
            open_stream(root_.get(), p.name, child_mode(access_), true, &s, nullptr);
        if (st != IsrDefs::OK_STATUS)
            return Keep(st);
        size_t done = 0;
        st = write_stream(s.get(), p.bytes, p.size, &done);
        if (st != IsrDefs::OK_STATUS)
            return Keep(st);
        if (done < p.size)
            return Keep(IsrDefs::INTERNAL_ERROR);
    }
    // Shared modes commit at each flush so that readers who reopen the root see it; an exclusive
    // document waits for the commit in Close.
    if (sharing_ != FolioDefs::SHARE_EXCLUSIVE)
        return Keep(commit_storage(root_.get()));
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT FolioAccess::Close() {
    return orvl::osglue::guarded(
        [&]() -> IsrDefs::ISTAT {
            if (!root_)
                return status_;
            // The hook may still change the header and the record, so it runs before Flush writes
            // them. Flush's result can be ignored because its failures are in status_; after one
            // the commit is skipped, the root dropped and the failure returned.
            CloseReadyPages();
            Flush();
            views_.reset();
            if (status_ == IsrDefs::OK_STATUS)
                Keep(commit_storage(root_.get()));
            DropRoot();
            return status_;
        },
        [&] {
            DropRoot();
            return Keep(IsrDefs::ERROR_STATUS);
        });
}

void FolioAccess::CloseReadyPages() {}

// As PageItemExists, running out goes on to the caller's boundary rather
// than answering "no file".
std::string FolioAccess::PageItemPath(long page, FolioDefs::ITEM_TYPE item) {
    if (!PageItemExists(page, item))
        return std::string();
    std::string link;
    if (ReadLink(page, item, &link) != IsrDefs::OK_STATUS)
        return std::string();
    return scope_.place(link);
}

void FolioAccess::SetDurable(bool durable) {
    durable_ = durable;
    if (root_)
        root_->set_durable(durable);
}

IsrDefs::ISTAT FolioAccess::PageIsReady(FolioDefs::QCD_PAGE_STATUS* state, long page) {
    return orvl::folio::folio_call([&]() -> IsrDefs::ISTAT {
        if (!state)
            return IsrDefs::PARAMETER_ERROR;
        *state = FolioDefs::PAGE_FAILED;
        IsrDefs::ISTAT st = CheckPage(page);
        if (st != IsrDefs::OK_STATUS)
            return st;
        if (sharing_ == FolioDefs::SHARE_EXCLUSIVE) {
            *state = FolioDefs::PAGE_READY;
            return IsrDefs::OK_STATUS;
        }
        // Only a reader may poll a shared document: the root is dropped and reopened below, which
        // a writer's uncommitted changes could not outlast.
        if (access_ != FolioDefs::ACCESS_READ)
            return IsrDefs::CALL_ERROR;
        // Reopen to see the producer's newest commit.
        root_.reset();
        bool created = false;
        st = open_root(path_, access_, sharing_, &root_, &created);
        // Read into locals, so header_ is replaced only when both records were read. On failure
        // the document is closed and the status kept.
        FolioInternalInfo record{0, 0, 1};
        FolioInfo header;
        if (st == IsrDefs::OK_STATUS)
            st = ReadHeaderAndRecord(&header, &record, false);
        if (st != IsrDefs::OK_STATUS) {
            DropRoot();
            return Keep(st);
        }
        *header_ = header;
        // Pages before lastPage are ready, lastPage has the recorded state, and later ones are
        // pending unless production failed. With lastPage 3 pending, page 2 is ready and 4 is
        // pending; with 3 failed, 4 is failed too.
        uint32_t s = record.lastPageStatus;
        if (page < record.lastPage)
            *state = FolioDefs::PAGE_READY;
        else if (page == record.lastPage)
            *state = FolioDefs::QCD_PAGE_STATUS(s);
        else
            *state = s == FolioDefs::PAGE_FAILED ? FolioDefs::PAGE_FAILED : FolioDefs::PAGE_PENDING;
        return IsrDefs::OK_STATUS;
    });
}

// An open document answers for itself and `path` is ignored. Otherwise a temporary object opens
// the path, so its failure does not reach this object's status. A count of 0 answers CALL_ERROR,
// also for an open document without pages.
IsrDefs::ISTAT FolioAccess::GetPages(long& count, const char* path,
                                     FolioDefs::SHARING_MODE sharing) {
    return orvl::folio::folio_call([&]() -> IsrDefs::ISTAT {
        count = 0;
        if (root_) {
            count = PageCount();
        } else if (path && *path) {
            FolioAccess other;
            if (other.Open(path, FolioDefs::ACCESS_READ, sharing) == IsrDefs::OK_STATUS)
                count = other.PageCount();
            other.Close();
        }
        return count == 0 ? IsrDefs::CALL_ERROR : IsrDefs::OK_STATUS;
    });
}

// The pointer leads into header_: it is valid until the document closes, and SetDocumentTitle
// changes the text behind it.
IsrDefs::ISTAT FolioAccess::GetDocumentTitle(const char** title) const {
    if (!title)
        return IsrDefs::PARAMETER_ERROR;
    if (!root_) {
        *title = nullptr;
        return IsrDefs::CALL_ERROR;
    }
    *title = header_->title;
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT FolioAccess::GetDocumentInfo(FolioInfo& info, const char* path,
                                            FolioDefs::SHARING_MODE sharing) {
    return orvl::folio::folio_call([&]() -> IsrDefs::ISTAT {
        if (root_) {
            info = *header_;
            return IsrDefs::OK_STATUS;
        }
        if (!path || !*path) {
            info.Reset();
            return IsrDefs::CALL_ERROR;
        }
        FolioAccess other;
        IsrDefs::ISTAT st = other.Open(path, FolioDefs::ACCESS_READ, sharing);
        if (st == IsrDefs::OK_STATUS)
            info = *other.header_;
        else
            info.Reset();
        other.Close();
        return st;
    });
}

IsrDefs::ISTAT FolioAccess::SetDocumentTitle(const char* title) {
    return orvl::folio::folio_call([&]() -> IsrDefs::ISTAT {
        if (status_ != IsrDefs::OK_STATUS)
            return status_;
        if (!root_ || !Writable())
            return IsrDefs::CALL_ERROR;
        if (!title || std::strlen(title) >= sizeof header_->title)
            return IsrDefs::PARAMETER_ERROR;
        // At most 99 characters get here, so clearing all 100 bytes first supplies the terminator
        // and removes the tail of a longer old title.
        std::memset(header_->title, 0, sizeof header_->title);
        std::memcpy(header_->title, title, std::strlen(title));
        return IsrDefs::OK_STATUS;
    });
}

FolioAccess* new_FolioAccess() {
    return orvl::folio::new_handle<FolioAccess>();
}

void delete_FolioAccess(FolioAccess* doc) {
    delete doc;
}
