// Roots, storages and streams: the handles over the in-memory tree, modes and
// share locks, and the commit that replaces the file atomically.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>

#include "boundary/boundary.h"
#include "compound/file_io.h"
#include "compound/model.h"

namespace orvl::compound {

using boundary::guarded;

namespace {
// The answer guarded gives in place of an exception when memory runs out.
constexpr auto no_memory = [] { return Status::NoMemory; };
} // namespace

// State of one storage handle. Handles of one file share its FileState, so the file's state goes
// only after the last of them, whichever that is.
struct Storage::Impl {
    std::shared_ptr<FileState> file;
    NodePtr node;
    uint32_t mode = 0;
    // Frees the element to be opened, replaced or renamed again. The node is still null if the
    // handle was dropped before it got one.
    ~Impl() {
        if (node)
            node->open = false;
    }
};

struct Stream::Impl {
    std::shared_ptr<FileState> file;
    NodePtr node;
    uint32_t mode = 0;
    // May lie past the end of the stream: seek allows it, and a later write fills the gap.
    uint64_t pos = 0;
    ~Impl() {
        if (node)
            node->open = false;
    }
};

namespace {

// The low two bits hold the access kind. Three of their four values are in use; valid_mode refuses
// 3, so can_read and can_write need not deal with it.
uint32_t access_of(uint32_t m) {
    return m & 0x3;
}
bool can_read(uint32_t m) {
    return access_of(m) != mode::Write;
}
bool can_write(uint32_t m) {
    return access_of(m) != mode::Read;
}

bool valid_mode(uint32_t m) {
    if (access_of(m) == 3)
        return false;
    uint32_t share = m & 0x70;
    // Only the access and share bits are judged here; other bits pass unchecked.
    return share <= mode::ShareDenyNone;
}

// Turns the access kind into the bit mask that the share locks work with; a mode that is neither
// Read nor Write alone sets both bits.
unsigned share_access(uint32_t m) {
    unsigned a = 0;
    if (can_read(m))
        a |= ShareRead;
    if (can_write(m))
        a |= ShareWrite;
    return a;
}

unsigned share_deny(uint32_t m) {
    switch (m & 0x70) {
    case mode::ShareExclusive:
        return ShareRead | ShareWrite;
    case mode::ShareDenyWrite:
        return ShareWrite;
    case mode::ShareDenyRead:
        return ShareRead;
    // Any other share value, ShareDenyNone among them, keeps nobody out.
    default:
        return 0;
    }
}

// A child may not be opened with rights its parent lacks.
bool within(uint32_t parent, uint32_t child) {
    if (can_write(child) && !can_write(parent))
        return false;
    if (can_read(child) && !can_read(parent))
        return false;
    return true;
}

std::unique_ptr<Storage> make_storage(std::shared_ptr<FileState> f, NodePtr n, uint32_t m) {
    auto impl = std::make_unique<Storage::Impl>();
    impl->file = std::move(f);
    impl->node = std::move(n);
    // Marks the element as taken, which is what open_element and create_element test. Should the
    // allocation below throw, the destructor of impl clears the mark again.
    impl->node->open = true;
    impl->mode = m;
    return std::make_unique<Storage>(std::move(impl));
}

std::unique_ptr<Stream> make_stream(std::shared_ptr<FileState> f, NodePtr n, uint32_t m) {
    auto impl = std::make_unique<Stream::Impl>();
    impl->file = std::move(f);
    impl->node = std::move(n);
    impl->node->open = true;
    impl->mode = m;
    return std::make_unique<Stream>(std::move(impl));
}

Status open_fd(const std::string& path, int* fd) {
    // Read-only even for a writable root: changes go to a new file that takes this one's place, so
    // the old one is never written through this descriptor.
    int f = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (f < 0)
        return io::from_errno(errno);
    struct stat st;
    // Folders, devices and pipes cannot be a compound file and are refused before any lock is
    // taken.
    if (::fstat(f, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(f);
        return Status::AccessDenied;
    }
    *fd = f;
    return Status::Ok;
}

// Detaches (and marks) a subtree that is removed from its parent.
void drop_subtree(const NodePtr& n) {
    // Handles still open on the node see this mark and answer Reverted from then on.
    n->removed = true;
    teardown(n, true);
}

// The first checks of a request for a child: a storage still in its file,
// somewhere to put the answer and a valid mode.
Status check_request(const Storage::Impl& s, bool has_out, uint32_t m) {
    if (s.node->removed)
        return Status::Reverted;
    if (!has_out || !valid_mode(m))
        return Status::InvalidArgument;
    return Status::Ok;
}

// A stream or storage object over a node.
template <class Element>
std::unique_ptr<Element> make_element(std::shared_ptr<FileState> f, NodePtr n, uint32_t m) {
    if constexpr (std::is_same_v<Element, Stream>)
        return make_stream(std::move(f), std::move(n), m);
    else
        return make_storage(std::move(f), std::move(n), m);
}

// A new child stream or storage of s; with mode::Create in place of an
// element of that name that is not open.
template <class Element>
Status create_element(Storage::Impl& s, std::u16string_view name, uint32_t m,
                      std::unique_ptr<Element>* out) {
    constexpr bool stream = std::is_same_v<Element, Stream>;
    Status st = check_request(s, out != nullptr, m);
    if (st != Status::Ok)
        return st;
    if (!valid_name(name))
        return Status::InvalidName;
    // Adding an entry changes the parent, so the parent must be writable even if the child is
    // asked for read-only.
    if (!can_write(s.mode) || !within(s.mode, m))
        return Status::AccessDenied;
    auto it = s.node->children.find(name);
    if (it != s.node->children.end()) {
        if (!(m & mode::Create))
            return Status::AlreadyExists;
        // An element with a live handle is not replaced under it.
        if (it->second->open)
            return Status::AccessDenied;
    }
    // All memory is taken before the tree changes: an element replaced with
    // mode::Create stays when the new one cannot be made.
    auto n = std::make_shared<Node>();
    n->type = stream ? cfb::kTypeStream : cfb::kTypeStorage;
    n->name = std::u16string(name);
    // A new stream has no data in any file, so its empty buffer already is its whole content.
    if (stream)
        n->loaded = true;
    // Builds the map entry in a scratch map of the same type and takes it out again. Inserting
    // that handle later needs no allocation, so it cannot run out of memory halfway through the
    // change.
    decltype(s.node->children) staged;
    staged.emplace(n->name, n);
    auto entry = staged.extract(staged.begin());
    // Made while the old element is still in place, since this is the last step that can fail for
    // lack of memory.
    std::unique_ptr<Element> element = make_element<Element>(s.file, n, m);
    if (it != s.node->children.end()) {
        // The old subtree is detached while the map still holds it; only then is the entry erased,
        // which also frees the name for the insert below.
        drop_subtree(it->second);
        s.node->children.erase(it);
    }
    s.node->children.insert(std::move(entry));
    s.file->dirty = true;
    *out = std::move(element);
    return Status::Ok;
}

// An existing child stream or storage of s that is not open.
template <class Element>
Status open_element(Storage::Impl& s, std::u16string_view name, uint32_t m,
                    std::unique_ptr<Element>* out) {
    constexpr bool stream = std::is_same_v<Element, Stream>;
    Status st = check_request(s, out != nullptr, m);
    if (st != Status::Ok)
        return st;
    auto it = s.node->children.find(name);
    // An element of the other kind is answered as not found, so asking for a stream never yields a
    // storage.
    if (it == s.node->children.end() || it->second->is_storage() == stream)
        return Status::FileNotFound;
    // One handle per element: a second open is refused until the first handle has gone, even if
    // both only read.
    if (!within(s.mode, m) || it->second->open)
        return Status::AccessDenied;
    *out = make_element<Element>(s.file, it->second, m);
    return Status::Ok;
}

} // namespace

// Runs when the last handle of the file has gone. Changes are written first, then the tree is
// taken apart, and the folder locks are given up last, so no other opener gets in during the
// write. A destructor can return no status; whoever needs the result must call commit beforehand.
FileState::~FileState() {
    if (writable && !transacted && dirty) {
        commit(); // a direct-mode root writes its changes when it goes away
    } else if (unwritten && root) {
        // A transacted new file never committed still comes into being, empty
        // (unless memory runs out for its root: then the file stays unmade).
        boundary::guarded(
            [this] {
                // The new root is complete before the old one is touched. Swapping it in drops
                // everything the transaction never committed.
                auto empty = std::make_shared<Node>();
                empty->type = cfb::kTypeRoot;
                empty->name = u"Root Entry";
                teardown(root, false);
                root = std::move(empty);
                // Without this mark replace_file would return at once and no file would appear.
                dirty = true;
                commit();
            },
            [] {});
    }
    // Also reached when opening failed before a tree existed, with root still null.
    teardown(root, false);
    if (lock_fd >= 0)
        ::close(lock_fd);
}

namespace {

// The temporary file of a commit: removed, and its descriptor closed, unless
// the commit kept them.
struct TempFile {
    io::FdGuard fd;
    std::string path;
    // Set once the file has moved to its final name, when there is no temporary name left to
    // remove.
    bool renamed = false;
    ~TempFile() {
        if (!renamed && !path.empty())
            ::unlink(path.c_str());
    }
};

} // namespace

// Runs in destructors too: out of memory is answered, never thrown. Whatever
// fails before the rename leaves the old file as it was.
Status FileState::commit() noexcept {
    return boundary::guarded([this] { return replace_file(); }, [] { return Status::NoMemory; });
}

Status FileState::replace_file() {
    // Nothing changed means nothing to write: a repeated commit costs no new file.
    if (!writable || !dirty)
        return Status::Ok;
    TempFile tmp;
    // The new file is made in the target's own folder, so the later rename stays within one file
    // system and swaps the files in a single step.
    Status st = io::create_temp_beside(path, tmp.fd.out(), &tmp.path);
    if (st != Status::Ok)
        return st;
    const int fd = tmp.fd.get();
    struct stat old;
    // The new file takes over the permission bits of the one it replaces; the mask strips the file
    // type. A file with no predecessor keeps the mode it was created with.
    if (backing && ::fstat(backing->fd, &old) == 0)
        ::fchmod(fd, old.st_mode & 07777);
    // Locks kept on the folder go by name and outlast the swap. Locks on the file itself do not,
    // so the new file gets its own before the rename makes it visible to other openers.
    if (lock_fd < 0)
        st = share_lock(fd, share_access, share_deny);
    std::shared_ptr<Backing> nb;
    std::vector<Rebind> rebinds;
    if (st == Status::Ok)
        st = write_file(fd, *root, &nb, &rebinds);
    if (st != Status::Ok)
        return st;
    tmp.fd.release(); // nb owns it now
    // From here on a failure is cleaned up in two places: the destructor of tmp removes the name,
    // and nb has the descriptor. The nodes have not been touched and still refer to the old file.
    st = io::sync_and_rename(fd, tmp.path, path, durable);
    if (st != Status::Ok)
        return st;
    tmp.renamed = true;
    // The new file is in place, so each written stream is pointed at its position there and its
    // copy in memory is given up.
    for (const Rebind& r : rebinds) {
        Node* n = r.node;
        // Must come first: the size is asked for while the buffer and the loaded mark still
        // describe the stream.
        n->size = n->stream_size();
        n->start = r.start;
        n->bytes.clear();
        n->bytes.shrink_to_fit();
        n->loaded = false;
        // The cached chain lists sectors of the old file, which mean nothing in the new one.
        n->chain.clear();
        n->chain_ready = false;
        n->backing = nb;
    }
    backing = nb;
    // Cleared only after success, so a commit that failed can simply be tried again.
    dirty = false;
    unwritten = false;
    return Status::Ok;
}

namespace {

Status rename(Storage::Impl& s, std::u16string_view from, std::u16string_view to) {
    if (s.node->removed)
        return Status::Reverted;
    if (!can_write(s.mode))
        return Status::AccessDenied;
    if (!valid_name(to))
        return Status::InvalidName;
    auto it = s.node->children.find(from);
    if (it == s.node->children.end())
        return Status::FileNotFound;
    auto other = s.node->children.find(to);
    // Finding the element itself under the new name is no conflict. That happens when only the
    // case changes, as from "data" to "DATA".
    if (other != s.node->children.end() && other != it)
        return Status::AlreadyExists;
    if (it->second->open)
        return Status::AccessDenied;
    // The new names are made before the element leaves the tree.
    std::u16string key(to);
    std::u16string new_name(to);
    // A key cannot be changed while it is in the map, so the entry is taken out, renamed and put
    // back. The node and everything below it stay the same objects.
    auto handle = s.node->children.extract(it);
    handle.key() = std::move(key);
    // The name is held twice, as map key and in the node, and the two must stay equal: lookups use
    // the key, while list reports the node's name.
    handle.mapped()->name = std::move(new_name);
    s.node->children.insert(std::move(handle));
    s.file->dirty = true;
    return Status::Ok;
}

// Fills *out only when the whole list is made.
Status list(const Storage::Impl& s, std::vector<ElementInfo>* out) {
    if (s.node->removed)
        return Status::Reverted;
    if (!out)
        return Status::InvalidArgument;
    std::vector<ElementInfo> all;
    for (const auto& [key, n] : s.node->children) {
        ElementInfo info;
        info.name = n->name;
        info.type = n->is_storage() ? ElementType::Storage : ElementType::Stream;
        // Storages have no content of their own and report a size of 0.
        info.size = n->is_storage() ? 0 : n->stream_size();
        info.clsid = n->clsid;
        all.push_back(std::move(info));
    }
    *out = std::move(all);
    return Status::Ok;
}

} // namespace

// ---- Storage ----

Storage::Storage(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is a complete type, as deleting it through the unique_ptr requires.
Storage::~Storage() = default;

Status Storage::create_stream(std::u16string_view name, uint32_t m, std::unique_ptr<Stream>* out) {
    // The type behind out selects the stream version of the template; create_storage makes the
    // same call with the other type.
    return guarded([&] { return create_element(*impl_, name, m, out); }, no_memory);
}

Status Storage::open_stream(std::u16string_view name, uint32_t m, std::unique_ptr<Stream>* out) {
    return guarded([&] { return open_element(*impl_, name, m, out); }, no_memory);
}

Status Storage::create_storage(std::u16string_view name, uint32_t m,
                               std::unique_ptr<Storage>* out) {
    return guarded([&] { return create_element(*impl_, name, m, out); }, no_memory);
}

Status Storage::open_storage(std::u16string_view name, uint32_t m, std::unique_ptr<Storage>* out) {
    return guarded([&] { return open_element(*impl_, name, m, out); }, no_memory);
}

Status Storage::destroy_element(std::u16string_view name) {
    Impl& s = *impl_;
    if (s.node->removed)
        return Status::Reverted;
    if (!can_write(s.mode))
        return Status::AccessDenied;
    auto it = s.node->children.find(name);
    if (it == s.node->children.end())
        return Status::FileNotFound;
    // Unlike a replacing create, this does not ask whether the element is open; handles left on it
    // answer Reverted afterwards.
    drop_subtree(it->second);
    s.node->children.erase(it);
    s.file->dirty = true;
    return Status::Ok;
}

Status Storage::rename_element(std::u16string_view from, std::u16string_view to) {
    return guarded([&] { return rename(*impl_, from, to); }, no_memory);
}

Status Storage::enumerate(std::vector<ElementInfo>* out) const {
    return guarded([&] { return list(*impl_, out); }, no_memory);
}

Status Storage::commit() {
    Impl& s = *impl_;
    if (s.node->removed)
        return Status::Reverted;
    // Only the root writes the file. A lower storage answers Ok without writing, as its changes
    // already sit in the shared tree and go out with the root's commit.
    if (s.node->type != cfb::kTypeRoot)
        return Status::Ok;
    return s.file->commit();
}

void Storage::set_durable(bool durable) {
    Impl& s = *impl_;
    // Takes effect at the next commit, which passes the setting on to the sync and rename. On a
    // storage other than the root the call does nothing.
    if (s.node->type == cfb::kTypeRoot)
        s.file->durable = durable;
}

Status Storage::set_class(const std::array<uint8_t, 16>& clsid) {
    Impl& s = *impl_;
    if (s.node->removed)
        return Status::Reverted;
    if (!can_write(s.mode))
        return Status::AccessDenied;
    // Setting the same class again leaves the file unmarked and so causes no rewrite.
    if (s.node->clsid != clsid) {
        s.node->clsid = clsid;
        s.file->dirty = true;
    }
    return Status::Ok;
}

Status Storage::get_class(std::array<uint8_t, 16>* out) const {
    const Impl& s = *impl_;
    if (s.node->removed)
        return Status::Reverted;
    if (!out)
        return Status::InvalidArgument;
    *out = s.node->clsid;
    return Status::Ok;
}

// ---- Stream ----

Stream::Stream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Closing a stream writes nothing to the file; its changes wait in the tree for the root.
Stream::~Stream() = default;

namespace {
// A read or write under the out-of-memory guard: nothing done yet (`done`
// may be null), a removed stream, a mode without the right (`allowed`) or a
// missing buffer answered, else `move(*done)` does the transfer.
template <class Move>
Status transfer(const Stream::Impl& s, bool allowed, const void* buf, size_t n, size_t* done,
                Move&& move) {
    return guarded(
        [&]() -> Status {
            size_t ignored;
            size_t& moved = done ? *done : ignored;
            // Zeroed before the checks, so a caller sees 0 moved on every refusal below.
            moved = 0;
            if (s.node->removed)
                return Status::Reverted;
            if (!allowed)
                return Status::AccessDenied;
            // A null buffer is accepted when there is nothing to transfer.
            if (n > 0 && !buf)
                return Status::InvalidArgument;
            return move(moved);
        },
        no_memory);
}
} // namespace

Status Stream::read(void* buf, size_t n, size_t* done) {
    Impl& s = *impl_;
    return transfer(s, can_read(s.mode), buf, n, done, [&](size_t& moved) {
        Status st = s.node->read_at(s.pos, buf, n, &moved);
        // The position advances by what was really read, even if the read ended in an error.
        s.pos += moved;
        return st;
    });
}

Status Stream::write(const void* buf, size_t n, size_t* done) {
    Impl& s = *impl_;
    return transfer(s, can_write(s.mode), buf, n, done, [&](size_t& moved) {
        // An empty write neither loads the stream nor marks the file changed, and it does not
        // extend a stream whose position lies past its end.
        if (n == 0)
            return Status::Ok;
        // A stream may end at 0xFFFFFFFF at most: position 0xFFFFFFF0 plus 0x20 bytes is refused.
        // The second test catches a sum that wraps past 64 bits and would look small.
        if (s.pos + n > 0xFFFFFFFFull || s.pos + n < s.pos)
            return Status::TooLarge;
        // Changes are made in memory, so the existing content has to be there first. If it cannot
        // be read, the stream is left alone.
        Status st = s.node->load();
        if (st != Status::Ok)
            return st;
        // Growth is filled with zeros, which also covers a gap left by seek: a 10-byte stream
        // written with 5 bytes at position 20 becomes 25 long, with bytes 10 to 19 zero.
        if (s.node->bytes.size() < s.pos + n)
            s.node->bytes.resize(size_t(s.pos + n));
        std::memcpy(s.node->bytes.data() + s.pos, buf, n);
        // Position, count and dirty mark change only after the resize, the step that may run out
        // of memory, so a failed write does not move the stream.
        s.pos += n;
        moved = n;
        s.file->dirty = true;
        return Status::Ok;
    });
}

// Needs neither read nor write access. Going past the end is allowed and does not change the size;
// with End and -4 a stream of 100 bytes is placed at 96.
Status Stream::seek(int64_t offset, SeekOrigin origin, uint64_t* position) {
    Impl& s = *impl_;
    if (s.node->removed)
        return Status::Reverted;
    int64_t base = 0;
    if (origin == SeekOrigin::Current)
        base = int64_t(s.pos);
    else if (origin == SeekOrigin::End)
        base = int64_t(s.node->stream_size());
    int64_t to = base + offset;
    // Refused before the position is stored, so the old one stays in force.
    if (to < 0)
        return Status::InvalidArgument;
    s.pos = uint64_t(to);
    if (position)
        *position = s.pos;
    return Status::Ok;
}

Status Stream::set_size(uint64_t size) {
    return guarded(
        [&]() -> Status {
            Impl& s = *impl_;
            if (s.node->removed)
                return Status::Reverted;
            if (!can_write(s.mode))
                return Status::AccessDenied;
            if (size > 0xFFFFFFFFull)
                return Status::TooLarge;
            // Tested before the load, so keeping the size costs no reading and leaves the file
            // unmarked.
            if (size == s.node->stream_size())
                return Status::Ok;
            Status st = s.node->load();
            if (st != Status::Ok)
                return st;
            // Cuts the tail or adds zeros. The position is not adjusted and may afterwards lie
            // past the end.
            s.node->bytes.resize(size_t(size));
            s.file->dirty = true;
            return Status::Ok;
        },
        no_memory);
}

Status Stream::size(uint64_t* out) const {
    const Impl& s = *impl_;
    if (s.node->removed)
        return Status::Reverted;
    if (!out)
        return Status::InvalidArgument;
    *out = s.node->stream_size();
    return Status::Ok;
}

// ---- Roots ----

namespace {

// Keeps a root that failed to come into being from writing when it goes.
struct Disarm {
    // Set to null once creation has succeeded, which turns the guard off.
    FileState* f;
    ~Disarm() {
        if (f) {
            f->dirty = false;
            f->unwritten = false;
        }
    }
};

std::shared_ptr<FileState> new_state(const std::string& path, uint32_t m) {
    auto f = std::make_shared<FileState>();
    // Made absolute at once, because commits come later and must reach the same file even if the
    // working directory has changed since.
    f->path = io::absolute_path(path);
    f->mode = m;
    f->transacted = (m & mode::Transacted) != 0;
    f->writable = can_write(m);
    // Kept as masks because replace_file may have to take the same locks again on each new file.
    f->share_access = share_access(m);
    f->share_deny = share_deny(m);
    return f;
}

} // namespace

Status open_file(const std::string& path, uint32_t m, std::unique_ptr<Storage>* root) {
    return guarded(
        [&]() -> Status {
            if (!root)
                return Status::InvalidArgument;
            // Lets go of a storage the caller still had in this pointer before anything is opened,
            // so that its pending writes and locks do not collide with the new request.
            root->reset();
            // mode::Create belongs to create_file only; here it is an invalid argument.
            if (path.empty() || !valid_mode(m) || (m & mode::Create))
                return path.empty() ? Status::FileNotFound : Status::InvalidArgument;
            auto f = new_state(path, m);
            io::FdGuard fd;
            Status st = open_fd(f->path, fd.out());
            if (st != Status::Ok)
                return st;
            // The descriptor is read-only and proves nothing about writing, so that right is asked
            // for separately, now rather than at the first commit.
            if (f->writable && ::access(f->path.c_str(), W_OK) != 0)
                return Status::AccessDenied;
            st = root_share_lock(f->path, f->share_access, f->share_deny, &f->lock_fd);
            // No lock descriptor means that the folder could not hold the locks, so they go on the
            // file itself.
            if (st == Status::Ok && f->lock_fd < 0)
                st = share_lock(fd.get(), f->share_access, f->share_deny);
            if (st != Status::Ok)
                return st;
            // The guard must let go first, because read_file takes the descriptor even when it
            // fails.
            st = read_file(fd.release(), &f->backing, &f->root); // takes fd
            if (st != Status::Ok)
                return st;
            // Done only once the share locks are held, and only by an opener that may write.
            if (f->writable)
                io::remove_stale_temps(f->path); // left by a commit that was killed
            *root = make_storage(f, f->root, m);
            return Status::Ok;
        },
        no_memory);
}

Status create_file(const std::string& path, uint32_t m, std::unique_ptr<Storage>* root) {
    return guarded(
        [&]() -> Status {
            if (!root)
                return Status::InvalidArgument;
            root->reset();
            if (path.empty())
                return Status::FileNotFound;
            if (!valid_mode(m))
                return Status::InvalidArgument;
            if (!can_write(m))
                return Status::AccessDenied;
            // Declared before disarm and made, so it is released after them: the flags are already
            // cleared when the state's destructor looks at them.
            auto f = new_state(path, m);
            // A create that fails writes nothing when its state goes.
            Disarm disarm{f.get()};
            // An existing file is replaced only when its openers allow it.
            io::FdGuard fd;
            Status st = open_fd(f->path, fd.out());
            const bool replacing = st == Status::Ok;
            if (st == Status::Ok) {
                // Without mode::Create an existing file is left alone, and no lock has been taken
                // yet.
                if (!(m & mode::Create))
                    return Status::AlreadyExists;
                st = root_share_lock(f->path, f->share_access, f->share_deny, &f->lock_fd);
                if (st == Status::Ok && f->lock_fd < 0)
                    st = share_lock(fd.get(), f->share_access, f->share_deny);
                ::close(fd.release());
                if (st != Status::Ok)
                    return st;
            } else if (st == Status::FileNotFound) {
                // There is no file to fall back on here. If the folder cannot hold the locks,
                // replace_file puts them on the new file when it is written. A missing folder is
                // already answered as not found.
                st = root_share_lock(f->path, f->share_access, f->share_deny, &f->lock_fd);
                if (st != Status::Ok)
                    return st;
            } else {
                // The path exists but cannot be used, for example because it names a folder.
                return st;
            }
            io::remove_stale_temps(f->path); // left by a commit that was killed
            f->root = std::make_shared<Node>();
            f->root->type = cfb::kTypeRoot;
            f->root->name = u"Root Entry";
            std::unique_ptr<Storage> made = make_storage(f, f->root, m);
            // Marks even the empty tree as something to write; otherwise the commit below would do
            // nothing.
            f->dirty = true;
            // A file that replaces another is written at once; a new one waits
            // for its first commit (or its last handle), the folder being
            // checked now so that a missing one still answers here.
            if (replacing) {
                st = f->commit();
            } else {
                // Makes sure that a transacted root dropped without a commit still leaves an empty
                // file behind.
                f->unwritten = true;
                st = io::check_folder_writable(f->path);
            }
            if (st != Status::Ok)
                return st;
            // From here the marks must survive, since the commit or the last handle depends on
            // them.
            disarm.f = nullptr;
            *root = std::move(made);
            return Status::Ok;
        },
        no_memory);
}

} // namespace orvl::compound
