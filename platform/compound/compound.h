// Compound files: storages and streams inside one file in the public compound
// file format (version 3, 512-byte sectors; version 4 files are read too).
//
// A root is opened or created with mode flags that carry the usual values of
// structured storage (access, share/deny, transacted, create). Every change is
// kept in memory until the root is committed; a commit writes a complete new
// file beside the old one, syncs it and renames it over the old one, so an
// opener never sees half a commit. A root opened without the transacted flag
// commits by itself when its last handle goes away.
//
// Everything read from a file is checked (sector numbers, FAT, mini FAT and
// DIFAT chains, directory tree, stream sizes); a damaged file answers Corrupt.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvl::compound {

enum class Status : int {
    Ok = 0,
    FileNotFound,     // the file, its folder or the named element does not exist
    AlreadyExists,    // an element of that name exists and replacing was not asked for
    AccessDenied,     // the open mode forbids it, or the element is open already
    SharingViolation, // another opener's share mode forbids this open
    InvalidName,      // empty, longer than 31 characters, or holding / \ : !
    InvalidArgument,  // bad mode flags or arguments
    Reverted,         // the element was destroyed or its file closed meanwhile
    Corrupt,          // not a compound file, or its structure is inconsistent
    TooLarge,         // beyond what the format can hold
    DiskFull,         // no space left (or file size limit) while writing
    IoError,          // any other failure of the file system
    NoMemory,
};

// Short English text of a status, for logs and test messages.
const char* status_text(Status s);

// Mode flags (the values of structured storage).
namespace mode {
inline constexpr uint32_t Read = 0x0;
inline constexpr uint32_t Write = 0x1;
inline constexpr uint32_t ReadWrite = 0x2;
inline constexpr uint32_t ShareExclusive = 0x10;
inline constexpr uint32_t ShareDenyWrite = 0x20;
inline constexpr uint32_t ShareDenyRead = 0x30;
inline constexpr uint32_t ShareDenyNone = 0x40;
inline constexpr uint32_t Create = 0x1000; // replace what exists
inline constexpr uint32_t Transacted = 0x10000;
} // namespace mode

enum class ElementType { Storage = 1, Stream = 2 };

struct ElementInfo {
    std::u16string name;
    ElementType type = ElementType::Stream;
    uint64_t size = 0; // streams only
    std::array<uint8_t, 16> clsid{};
};

enum class SeekOrigin { Set, Current, End };

class Stream;

// One storage (the root included). Obtained from open_file, create_file or a
// parent storage; keeps its file alive while it exists.
class Storage {
public:
    ~Storage();
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;

    Status create_stream(std::u16string_view name, uint32_t mode, std::unique_ptr<Stream>* out);
    Status open_stream(std::u16string_view name, uint32_t mode, std::unique_ptr<Stream>* out);
    Status create_storage(std::u16string_view name, uint32_t mode, std::unique_ptr<Storage>* out);
    Status open_storage(std::u16string_view name, uint32_t mode, std::unique_ptr<Storage>* out);
    // Removes an element with everything below it; open handles on it answer
    // Reverted from then on.
    Status destroy_element(std::u16string_view name);
    // Fails with AccessDenied while the element is open.
    Status rename_element(std::u16string_view from, std::u16string_view to);
    // The elements directly below, in the format's name order.
    Status enumerate(std::vector<ElementInfo>* out) const;
    // On the root: writes the file (nothing is written when nothing changed).
    // On any other storage: its changes already belong to the root; Ok.
    Status commit();
    // On the root: whether commits sync the new file and then its folder
    // (the default). A file that does not have to outlive a crash, or whose
    // owner syncs it itself later, needs neither. Ignored on other storages.
    void set_durable(bool durable);

    // The class id (CLSID, 16 bytes as stored) of this storage's directory
    // entry; setting it needs write access and is kept like any change.
    Status set_class(const std::array<uint8_t, 16>& clsid);
    Status get_class(std::array<uint8_t, 16>* out) const;

    struct Impl;
    explicit Storage(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

class Stream {
public:
    ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // Reads up to n bytes at the current position; *done gets the count.
    Status read(void* buf, size_t n, size_t* done);
    // Writes n bytes at the current position, growing the stream.
    Status write(const void* buf, size_t n, size_t* done);
    Status seek(int64_t offset, SeekOrigin origin, uint64_t* position);
    Status set_size(uint64_t size);
    Status size(uint64_t* out) const;

    struct Impl;
    explicit Stream(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

// Opens an existing compound file. FileNotFound when the file (or its folder)
// does not exist, SharingViolation when another opener's share mode forbids
// it, Corrupt when it is not a valid compound file.
Status open_file(const std::string& path, uint32_t mode, std::unique_ptr<Storage>* root);

// Creates an empty compound file (written at once). With mode::Create an
// existing file is replaced, otherwise AlreadyExists.
Status create_file(const std::string& path, uint32_t mode, std::unique_ptr<Storage>* root);

// Name helpers: names are 16-bit text.
std::u16string from_utf8(std::string_view s);
std::string to_utf8(std::u16string_view s);
// Widens each byte to one 16-bit character (no code-page conversion).
std::u16string widen_bytes(std::string_view s);

// Share-mode locks of one opener on an open file (the file must be open for
// reading). access and deny are bit sets of ShareRead and ShareWrite. The
// locks belong to the open file description and go away when it is closed.
// SharingViolation when they clash with another opener's.
inline constexpr unsigned ShareRead = 1;
inline constexpr unsigned ShareWrite = 2;
Status share_lock(int fd, unsigned access, unsigned deny);

} // namespace orvl::compound
