// The in-memory form of an open compound file: a tree of elements whose
// stream contents stay in the file on disk (the backing) until changed.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "compound/cfb_format.h"
#include "compound/compound.h"
#include "compound/names.h"

namespace orvl::compound {

// One compound file on disk as it was read or written: its open file, FAT,
// mini FAT and the sectors of the mini stream. Never changes once built.
struct Backing {
    int fd = -1; // owned; carries the share locks of its opener
    uint32_t sector_size = cfb::kSectorSize;
    uint32_t num_sectors = 0;
    std::vector<uint32_t> fat;
    std::vector<uint32_t> minifat;
    std::vector<uint32_t> mini_chain; // regular sectors of the mini stream
    uint64_t mini_size = 0;

    Backing() = default;
    Backing(const Backing&) = delete;
    Backing& operator=(const Backing&) = delete;
    ~Backing();

    // Follows a chain from start; Corrupt on a cycle, a sector past the end or
    // a chain shorter than size needs. Stops after the sectors size needs.
    Status chain(uint32_t start, uint64_t size, bool mini, std::vector<uint32_t>* out) const;
    // Follows a regular chain to its end (directory, mini FAT, mini stream).
    Status whole_chain(uint32_t start, std::vector<uint32_t>* out) const;
    // Reads n bytes at off of a stream laid out on chain.
    Status read(const std::vector<uint32_t>& chain, bool mini, uint64_t off, void* buf,
                size_t n) const;
    uint64_t sector_offset(uint32_t s) const { return (uint64_t(s) + 1) * sector_size; }
};

struct Node;
using NodePtr = std::shared_ptr<Node>;

struct Node {
    uint8_t type = cfb::kTypeStream;
    std::u16string name;
    std::array<uint8_t, 16> clsid{};
    uint32_t state_bits = 0;
    uint64_t ctime = 0;
    uint64_t mtime = 0;

    // Storages: the elements below, in the format's order.
    std::map<std::u16string, NodePtr, NameLess> children;
    bool removed = false; // destroyed while a handle still refers to it
    bool open = false;    // a handle is open on it

    // Streams: content in the backing until loaded (then in bytes).
    std::shared_ptr<const Backing> backing;
    uint32_t start = cfb::kEndOfChain;
    uint64_t size = 0;
    std::vector<uint32_t> chain;
    bool chain_ready = false;
    bool loaded = false;
    std::vector<uint8_t> bytes;

    bool is_storage() const { return type == cfb::kTypeStorage || type == cfb::kTypeRoot; }
    bool in_mini() const { return size < cfb::kMiniStreamCutoff; }
    uint64_t stream_size() const { return loaded ? bytes.size() : size; }
    // Reads from the current content.
    Status read_at(uint64_t off, void* buf, size_t n, size_t* done);
    // Resolves and checks the chain of a stream still in the backing.
    Status ensure_chain();
    // Brings the content into memory so that it can change.
    Status load();
};

// Detaches every node below root without recursion (deep trees are legal).
void teardown(const NodePtr& root, bool mark_removed) noexcept;

// Parses a compound file; the backing takes fd. Corrupt for anything that is
// not a consistent compound file.
Status read_file(int fd, std::shared_ptr<Backing>* backing, NodePtr* root);

// Writes the tree as a complete version 3 file to fd (empty, at offset 0).
// On success new_backing describes it (owning fd; otherwise fd stays the
// caller's) and every stream node is listed with its place in the new file,
// to be bound after the rename.
struct Rebind {
    Node* node;
    uint32_t start;
};
Status write_file(int fd, Node& root, std::shared_ptr<Backing>* new_backing,
                  std::vector<Rebind>* rebinds);

// Takes the share-mode locks of a root's opener on the folder of path (the
// file itself may be replaced by commits); *lock_fd receives the folder's
// descriptor that holds them. Ok with *lock_fd -1 when the folder cannot
// carry locks: the file's own descriptor must then carry them.
Status root_share_lock(const std::string& path, unsigned access, unsigned deny, int* lock_fd);

// State of one opened root, shared by all handles below it.
struct FileState {
    std::string path; // absolute
    uint32_t mode = 0;
    bool transacted = false;
    bool writable = false;
    unsigned share_access = 0;
    unsigned share_deny = 0;
    std::shared_ptr<Backing> backing;
    NodePtr root;
    bool dirty = false;
    // A new file not written yet: its first commit writes it, so a store
    // that commits once syncs it once.
    bool unwritten = false;
    int lock_fd = -1;    // holds the share locks; -1: the backing's file does
    bool durable = true; // commits sync the file and its folder

    ~FileState();
    // Writes the tree as a new file over the old one when it changed.
    Status commit() noexcept;

private:
    Status replace_file();
};

} // namespace orvl::compound
