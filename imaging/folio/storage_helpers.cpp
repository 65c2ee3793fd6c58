// Compound file calls of the document classes.
#include "folio/storage_helpers.h"

#include <cstdio>
#include <new>

namespace orvl::folio {
namespace {

// The storage layer's answer; its out of memory goes on to the exported
// call's boundary, which gives the call's own out-of-memory answer.
cf::Status ran(cf::Status st) {
    // With this case thrown, the callers below only have to map the other failures to their status
    // codes.
    if (st == cf::Status::NoMemory)
        throw std::bad_alloc();
    return st;
}

} // namespace

// Picks the flags by access first and by sharing second. ACCESS_READ_WRITE_CREATE uses both
// outcomes: open_root asks with create false to open the file, then with create true when it is
// missing.
uint32_t root_mode(FolioDefs::ACCESS_MODE access, FolioDefs::SHARING_MODE sharing, bool create) {
    static const uint32_t kCreate[3] = {0x11042, 0x11022, 0x1012};
    static const uint32_t kRead[3] = {0x10040, 0x20, 0x10};
    // Write-only documents are opened for reading too: a writer reads its own
    // header and records before it changes them.
    static const uint32_t kReadWrite[3] = {0x10042, 0x10022, 0x12};
    // A larger sharing value is treated as SHARE_EXCLUSIVE, so it cannot index past that entry of
    // the tables.
    unsigned s = sharing <= FolioDefs::SHARE_EXCLUSIVE ? sharing : FolioDefs::SHARE_EXCLUSIVE;
    if (create || access == FolioDefs::ACCESS_CREATE)
        return kCreate[s];
    if (access == FolioDefs::ACCESS_READ)
        return kRead[s];
    return kReadWrite[s];
}

// Every access other than ACCESS_READ shares one mode, write-only included, just as root_mode
// gives writers a read-write mode.
uint32_t child_mode(FolioDefs::ACCESS_MODE access) {
    return access == FolioDefs::ACCESS_READ ? 0x10 : 0x12;
}

IsrDefs::ISTAT open_root(const std::string& path, FolioDefs::ACCESS_MODE access,
                         FolioDefs::SHARING_MODE sharing, std::unique_ptr<cf::Storage>* root,
                         bool* created) {
    *created = false;
    if (path.empty())
        return IsrDefs::PARAMETER_ERROR;
    cf::Status st;
    if (access == FolioDefs::ACCESS_CREATE) {
        // ACCESS_CREATE goes straight to creation without trying to open, and *created turns true
        // only when that succeeds.
        st = ran(cf::create_file(path, root_mode(access, sharing, true), root));
        *created = st == cf::Status::Ok;
    } else {
        st = ran(cf::open_file(path, root_mode(access, sharing, false), root));
        // Only a missing file leads to creation. Any other open failure is reported, so an
        // existing file that cannot be opened is not replaced.
        if (st == cf::Status::FileNotFound && access == FolioDefs::ACCESS_READ_WRITE_CREATE) {
            st = ran(cf::create_file(path, root_mode(access, sharing, true), root));
            *created = st == cf::Status::Ok;
        }
    }
    return st == cf::Status::Ok ? IsrDefs::OK_STATUS : IsrDefs::FILE_OPEN_ERROR;
}

namespace {

// Opens the child `name` of parent with `open`, or makes it with `make` when
// it is missing and `create` asks for it.
template <class Open, class Make>
IsrDefs::ISTAT open_child(cf::Storage* parent, const std::string& name, bool create, bool* missing,
                          Open open, Make make) {
    if (missing)
        *missing = false;
    if (!parent)
        return IsrDefs::CALL_ERROR;
    if (name.empty())
        return IsrDefs::PARAMETER_ERROR;
    std::u16string wide = cf::widen_bytes(name);
    cf::Status st = ran(open(wide));
    // As in open_root, a failure other than FileNotFound never creates anything over the existing
    // element.
    if (st == cf::Status::FileNotFound && create)
        st = ran(make(wide));
    // Here st may already be the result of make, so a child that was just created is not reported
    // as missing. Without create, a missing child gives FILE_OPEN_ERROR and *missing true, which
    // lets the caller tell absence from a real failure.
    if (st == cf::Status::FileNotFound && missing)
        *missing = true;
    return st == cf::Status::Ok ? IsrDefs::OK_STATUS : IsrDefs::FILE_OPEN_ERROR;
}

} // namespace

// The mode applies only to an existing storage; a new one is made with kCreateChild. The lambdas
// may use parent freely, since open_child calls them only after its null check.
IsrDefs::ISTAT open_storage(cf::Storage* parent, const std::string& name, uint32_t mode,
                            bool create, std::unique_ptr<cf::Storage>* out, bool* missing) {
    return open_child(
        parent, name, create, missing,
        [&](const std::u16string& wide) { return parent->open_storage(wide, mode, out); },
        [&](const std::u16string& wide) {
            return parent->create_storage(wide, kCreateChild, out);
        });
}

// Works like open_storage, with mode again used only for a stream that already exists.
IsrDefs::ISTAT open_stream(cf::Storage* parent, const std::string& name, uint32_t mode, bool create,
                           std::unique_ptr<cf::Stream>* out, bool* missing) {
    return open_child(
        parent, name, create, missing,
        [&](const std::u16string& wide) { return parent->open_stream(wide, mode, out); },
        [&](const std::u16string& wide) { return parent->create_stream(wide, kCreateChild, out); });
}

// A null storage counts as success because there is nothing to commit, so release_storage can be
// called on an empty pointer.
IsrDefs::ISTAT commit_storage(cf::Storage* st) {
    if (!st)
        return IsrDefs::OK_STATUS;
    cf::Status r = ran(st->commit());
    if (r == cf::Status::Ok)
        return IsrDefs::OK_STATUS;
    return r == cf::Status::DiskFull ? IsrDefs::MEMORY_ALLOCATION_PROBLEM
                                     : IsrDefs::DATA_WRITE_ERROR;
}

// The storage is released even when the commit fails, so the commit cannot be tried again
// afterwards and the returned status is the only sign of the loss. If the commit runs out of
// memory, the exception leaves before the reset and *st still holds the storage.
IsrDefs::ISTAT release_storage(std::unique_ptr<cf::Storage>* st) {
    IsrDefs::ISTAT r = commit_storage(st->get());
    st->reset();
    return r;
}

IsrDefs::ISTAT destroy_element(cf::Storage* st, const std::string& name) {
    if (!st)
        return IsrDefs::CALL_ERROR;
    return ran(st->destroy_element(cf::widen_bytes(name))) == cf::Status::Ok
               ? IsrDefs::OK_STATUS
               : IsrDefs::DATA_WRITE_ERROR;
}

// Does not go through ran(), because an exception leaving a noexcept function would end the
// program. Running out of memory is therefore reported as DATA_WRITE_ERROR here.
IsrDefs::ISTAT destroy_element(cf::Storage* st, const std::u16string& name) noexcept {
    if (!st)
        return IsrDefs::CALL_ERROR;
    return st->destroy_element(name) == cf::Status::Ok ? IsrDefs::OK_STATUS
                                                       : IsrDefs::DATA_WRITE_ERROR;
}

IsrDefs::ISTAT rename_element(cf::Storage* st, const std::string& from, const std::string& to) {
    if (!st)
        return IsrDefs::CALL_ERROR;
    return ran(st->rename_element(cf::widen_bytes(from), cf::widen_bytes(to))) == cf::Status::Ok
               ? IsrDefs::OK_STATUS
               : IsrDefs::DATA_WRITE_ERROR;
}

IsrDefs::ISTAT read_stream(cf::Stream* s, void* buf, size_t n, size_t* done) {
    *done = 0;
    if (!s)
        return IsrDefs::CALL_ERROR;
    // OK_STATUS does not promise n bytes; the caller has to compare *done with n.
    return ran(s->read(buf, n, done)) == cf::Status::Ok ? IsrDefs::OK_STATUS
                                                        : IsrDefs::DATA_READ_ERROR;
}

IsrDefs::ISTAT write_stream(cf::Stream* s, const void* buf, size_t n, size_t* done) {
    *done = 0;
    if (!s)
        return IsrDefs::CALL_ERROR;
    // A failed write gives DATA_READ_ERROR as well, the failure code shared by the stream calls
    // here.
    return ran(s->write(buf, n, done)) == cf::Status::Ok ? IsrDefs::OK_STATUS
                                                         : IsrDefs::DATA_READ_ERROR;
}

IsrDefs::ISTAT set_stream_size(cf::Stream* s, uint64_t size) {
    if (!s)
        return IsrDefs::CALL_ERROR;
    return ran(s->set_size(size)) == cf::Status::Ok ? IsrDefs::OK_STATUS : IsrDefs::DATA_READ_ERROR;
}

// The offset is always 0, so this moves only to the start or the end. Seeking to the end with a
// position pointer is a way to learn the stream's length, and position may be null when only the
// move matters.
IsrDefs::ISTAT seek_stream(cf::Stream* s, bool to_end, uint64_t* position) {
    if (!s)
        return IsrDefs::CALL_ERROR;
    uint64_t pos = 0;
    cf::Status r = ran(s->seek(0, to_end ? cf::SeekOrigin::End : cf::SeekOrigin::Set, &pos));
    // Only the low 32 bits are handed out: 0x100000005 would arrive as 5.
    if (position)
        *position = pos & 0xFFFFFFFFu;
    return r == cf::Status::Ok ? IsrDefs::OK_STATUS : IsrDefs::DATA_READ_ERROR;
}

// Page 12 gives "Page12". The buffer has room to spare: "Page", at most 20 characters for a 64-bit
// number and the zero make 25.
std::string page_storage_name(long page) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "Page%ld", page);
    return buf;
}

const char* item_stream_name(FolioDefs::ITEM_TYPE item) {
    // The index is the ITEM_TYPE value, so the order of the names must follow the enum.
    static const char* const kNames[] = {"PageData",  "PageAnot",   "PageThumbnail", "PageHdr",
                                         "PageTimes", "PageATempl", "PageAFillTempl"};
    // An item beyond the table gives an empty name, which open_stream refuses with
    // PARAMETER_ERROR.
    return item < 7 ? kNames[item] : "";
}

// Only the first three items have an extension; item 1, for example, is the stream "PageAnot" and
// the extension "art". The others give an empty string.
const char* item_extension(FolioDefs::ITEM_TYPE item) {
    static const char* const kExt[] = {"dpg", "art", "tmb"};
    return item < 3 ? kExt[item] : "";
}

} // namespace orvl::folio
