// Parsing of a compound file: header, DIFAT, FAT, directory, mini FAT and the
// directory tree, each checked before it is trusted.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "compound/file_io.h"
#include "compound/model.h"

namespace orvl::compound {
namespace {

Status read_sector(const Backing& b, uint32_t s, uint8_t* buf) {
    size_t got = 0;
    Status st = io::pread_full(b.fd, buf, b.sector_size, b.sector_offset(s), &got);
    if (st != Status::Ok)
        return st;
    // A file may end inside its last sector, and parse_header counts such a sector, so the missing
    // tail reads as zeros instead of failing.
    if (got < b.sector_size)
        std::memset(buf + got, 0, b.sector_size - got);
    return Status::Ok;
}

// Joins the sectors in chain order into one buffer. An empty chain gives an empty buffer and Ok,
// which read_file relies on when there is no mini FAT.
Status read_sectors(const Backing& b, const std::vector<uint32_t>& chain,
                    std::vector<uint8_t>* out) {
    out->assign(chain.size() * size_t(b.sector_size), 0);
    for (size_t i = 0; i < chain.size(); ++i) {
        Status st = read_sector(b, chain[i], out->data() + i * b.sector_size);
        if (st != Status::Ok)
            return st;
    }
    return Status::Ok;
}

// Besides checking the header, sets the sector size and sector count that load_fat uses for its
// reads and range checks, so it has to run first.
Status parse_header(const uint8_t* h, uint64_t file_size, Backing* b, uint32_t* num_fat,
                    int* major) {
    if (std::memcmp(h, cfb::kSignature, 8) != 0)
        return Status::Corrupt;
    if (cfb::get16(h + cfb::kOffByteOrder) != 0xFFFE)
        return Status::Corrupt;
    *major = cfb::get16(h + cfb::kOffMajorVersion);
    // The shift is tied to the version: version 3 has 512-byte sectors (1 << 9), version 4 has
    // 4096-byte ones (1 << 12). Any other pairing is refused.
    uint16_t shift = cfb::get16(h + cfb::kOffSectorShift);
    if (!((*major == 3 && shift == 9) || (*major == 4 && shift == 12)))
        return Status::Corrupt;
    if (cfb::get16(h + cfb::kOffMiniSectorShift) != 6)
        return Status::Corrupt;
    if (cfb::get32(h + cfb::kOffMiniCutoff) != cfb::kMiniStreamCutoff)
        return Status::Corrupt;
    b->sector_size = 1u << shift;
    if (file_size < b->sector_size) {
        if (file_size < cfb::kHeaderSize)
            return Status::Corrupt;
    }
    // The header takes up the first sector, so only what follows is counted, rounded up. With
    // 512-byte sectors a file of 1300 bytes has 788 bytes of data and so 2 sectors, the second one
    // partial.
    uint64_t data = file_size > b->sector_size ? file_size - b->sector_size : 0;
    uint64_t n = (data + b->sector_size - 1) / b->sector_size;
    if (n > cfb::kMaxRegSect)
        n = cfb::kMaxRegSect;
    b->num_sectors = uint32_t(n);
    *num_fat = cfb::get32(h + cfb::kOffNumFatSectors);
    // FAT sectors are themselves sectors of the file, so there cannot be more of them than it
    // holds. This also bounds what load_fat allocates from a number read out of the header.
    if (*num_fat > b->num_sectors)
        return Status::Corrupt;
    return Status::Ok;
}

// Works in two passes: first collects the numbers of the FAT sectors from the header and then the
// DIFAT chain, then reads those sectors into one flat table.
Status load_fat(const uint8_t* h, uint32_t num_fat, Backing* b) {
    const uint32_t per_sector = b->sector_size / 4;
    std::vector<uint32_t> fat_sectors;
    fat_sectors.reserve(num_fat);
    for (uint32_t i = 0; i < cfb::kHeaderDifat && fat_sectors.size() < num_fat; ++i)
        fat_sectors.push_back(cfb::get32(h + cfb::kOffDifat + 4 * i));
    uint32_t next = cfb::get32(h + cfb::kOffFirstDifat);
    std::vector<bool> seen(b->num_sectors, false);
    std::vector<uint8_t> sec(b->sector_size);
    while (fat_sectors.size() < num_fat) {
        // The range test comes first because it guards the index into seen. A DIFAT sector met
        // twice means a loop that would otherwise go on adding the same numbers.
        if (next >= b->num_sectors || seen[next])
            return Status::Corrupt;
        seen[next] = true;
        Status st = read_sector(*b, next, sec.data());
        if (st != Status::Ok)
            return st;
        // The last word of a DIFAT sector is the link to the next one, so a 512-byte sector gives
        // 127 FAT sector numbers, not 128.
        for (uint32_t i = 0; i + 1 < per_sector && fat_sectors.size() < num_fat; ++i)
            fat_sectors.push_back(cfb::get32(sec.data() + 4 * i));
        next = cfb::get32(sec.data() + 4 * (per_sector - 1));
    }
    b->fat.resize(size_t(num_fat) * per_sector);
    for (size_t i = 0; i < fat_sectors.size(); ++i) {
        // Numbers from the header and from the DIFAT are collected unchecked; this is where both
        // are held to the file's range.
        if (fat_sectors[i] >= b->num_sectors)
            return Status::Corrupt;
        Status st = read_sector(*b, fat_sectors[i], sec.data());
        if (st != Status::Ok)
            return st;
        // The table is indexed by sector number: with 128 entries per sector, the entry of sector
        // 130 is word 2 of FAT sector 1.
        for (uint32_t j = 0; j < per_sector; ++j)
            b->fat[i * per_sector + j] = cfb::get32(sec.data() + 4 * j);
    }
    return Status::Ok;
}

// Fills a node from its 128-byte directory entry.
Status parse_entry(const uint8_t* e, bool v3, Node* n) {
    // The length is in bytes and counts the closing zero, so "ab" is stored with 6. An odd length
    // would split a character, and more than 64 would run out of the name field.
    uint16_t name_len = cfb::get16(e + cfb::kDeNameLen);
    if (name_len > 64 || name_len % 2 != 0)
        return Status::Corrupt;
    n->name.clear();
    for (uint16_t i = 0; i + 1 < name_len; i += 2) {
        char16_t c = char16_t(cfb::get16(e + i));
        if (c == 0)
            break;
        n->name.push_back(c);
    }
    // Catches a length of 0 as well as a name that starts with a zero.
    if (n->name.empty())
        return Status::Corrupt;
    n->type = e[cfb::kDeType];
    std::memcpy(n->clsid.data(), e + cfb::kDeClsid, 16);
    n->state_bits = cfb::get32(e + cfb::kDeState);
    n->ctime = cfb::get64(e + cfb::kDeCtime);
    n->mtime = cfb::get64(e + cfb::kDeMtime);
    n->start = cfb::get32(e + cfb::kDeStart);
    // In version 3 only the low 32 bits of the size field count; the upper half is ignored.
    n->size = v3 ? cfb::get32(e + cfb::kDeSize) : cfb::get64(e + cfb::kDeSize);
    return Status::Ok;
}

} // namespace

// Takes over fd whether it succeeds or fails. The outputs are set only at the very end, so a
// failure leaves them as they were.
Status read_file(int fd, std::shared_ptr<Backing>* backing_out, NodePtr* root_out) {
    io::FdGuard owned(fd);
    auto b = std::make_shared<Backing>();
    // The guard above covers the allocation of the Backing; from here the Backing holds the
    // descriptor, and fd stays usable for as long as b lives.
    b->fd = owned.release();
    struct stat st_buf;
    if (::fstat(fd, &st_buf) != 0)
        return io::from_errno(errno);
    const uint64_t file_size = uint64_t(st_buf.st_size);
    uint8_t h[cfb::kHeaderSize];
    size_t got = 0;
    Status st = io::pread_full(fd, h, sizeof h, 0, &got);
    if (st != Status::Ok)
        return st;
    if (got < sizeof h)
        return Status::Corrupt;
    uint32_t num_fat = 0;
    int major = 0;
    st = parse_header(h, file_size, b.get(), &num_fat, &major);
    if (st != Status::Ok)
        return st;
    const bool v3 = major == 3;
    // Has to come before the directory, mini FAT and mini stream, whose sectors are found by
    // following chains through this table.
    st = load_fat(h, num_fat, b.get());
    if (st != Status::Ok)
        return st;

    // Directory.
    std::vector<uint32_t> dir_chain;
    st = b->whole_chain(cfb::get32(h + cfb::kOffFirstDirSector), &dir_chain);
    if (st != Status::Ok)
        return st;
    if (dir_chain.empty())
        return Status::Corrupt;
    std::vector<uint8_t> dir;
    st = read_sectors(*b, dir_chain, &dir);
    if (st != Status::Ok)
        return st;
    const size_t entries = dir.size() / cfb::kDirEntrySize;

    // Mini FAT.
    std::vector<uint32_t> minifat_chain;
    uint32_t first_minifat = cfb::get32(h + cfb::kOffFirstMiniFat);
    // A free-sector mark here is taken as "no mini FAT"; the chain stays empty and so does the
    // table built from it.
    if (first_minifat != cfb::kFreeSect) {
        st = b->whole_chain(first_minifat, &minifat_chain);
        if (st != Status::Ok)
            return st;
    }
    std::vector<uint8_t> mf;
    st = read_sectors(*b, minifat_chain, &mf);
    if (st != Status::Ok)
        return st;
    b->minifat.resize(mf.size() / 4);
    for (size_t i = 0; i < b->minifat.size(); ++i)
        b->minifat[i] = cfb::get32(mf.data() + 4 * i);

    // Root entry and the mini stream.
    auto root = std::make_shared<Node>();
    // Entry 0 is the root. The chain was found not to be empty, and the smallest sector holds four
    // entries, so there is one to parse.
    st = parse_entry(dir.data(), v3, root.get());
    if (st != Status::Ok)
        return st;
    if (root->type != cfb::kTypeRoot)
        return Status::Corrupt;
    // The root entry's start and size describe the mini stream rather than the root itself, so
    // they move to the Backing and are cleared from the node below.
    b->mini_size = root->size;
    if (root->size > 0) {
        st = b->whole_chain(root->start, &b->mini_chain);
        if (st != Status::Ok)
            return st;
        // The chain must cover the stated size: 1000 bytes in 512-byte sectors need at least two.
        if (uint64_t(b->mini_chain.size()) * b->sector_size < root->size)
            return Status::Corrupt;
    }
    root->size = 0;
    root->start = cfb::kEndOfChain;

    // The tree: every entry may be reached once only.
    std::vector<bool> seen(entries, false);
    // The root is already in use, so a link leading back to entry 0 counts as damage.
    seen[0] = true;
    struct Work {
        Node* storage;
        uint32_t child;
    };
    // Two explicit stacks replace recursion: storages still to be filled, and sibling entries of
    // the current one. Deep nesting in a file thus costs heap, not call stack. The raw pointers
    // stay valid because each node is held by its parent's children, and the root by root.
    std::vector<Work> storages{{root.get(), cfb::get32(dir.data() + cfb::kDeChild)}};
    std::vector<uint32_t> ids;
    while (!storages.empty()) {
        Work w = storages.back();
        storages.pop_back();
        ids.clear();
        if (w.child != cfb::kNoStream)
            ids.push_back(w.child);
        while (!ids.empty()) {
            uint32_t id = ids.back();
            ids.pop_back();
            // The range is tested before seen is indexed. As each entry is accepted once, the walk
            // ends even when links form a loop.
            if (id >= entries || seen[id]) {
                teardown(root, false);
                return Status::Corrupt;
            }
            seen[id] = true;
            const uint8_t* e = dir.data() + size_t(id) * cfb::kDirEntrySize;
            auto n = std::make_shared<Node>();
            st = parse_entry(e, v3, n.get());
            if (st == Status::Ok && n->type != cfb::kTypeStorage && n->type != cfb::kTypeStream)
                st = Status::Corrupt;
            if (st == Status::Ok && !w.storage->children.emplace(n->name, n).second)
                st = Status::Corrupt; // two elements of one name
            if (st != Status::Ok) {
                teardown(root, false);
                return st;
            }
            if (n->type == cfb::kTypeStorage) {
                // Start and size have no use for a storage, so whatever the entry held there is
                // dropped.
                n->start = cfb::kEndOfChain;
                n->size = 0;
                storages.push_back({n.get(), cfb::get32(e + cfb::kDeChild)});
            } else {
                // Only the place of the data is kept: the stream holds on to the Backing along
                // with its start and size, and its content is not read here.
                n->backing = b;
            }
            // The sibling links serve only to find the other entries of this storage. The shape of
            // the tree in the file is not kept, as children does its own ordering.
            uint32_t left = cfb::get32(e + cfb::kDeLeft);
            uint32_t right = cfb::get32(e + cfb::kDeRight);
            if (left != cfb::kNoStream)
                ids.push_back(left);
            if (right != cfb::kNoStream)
                ids.push_back(right);
        }
    }
    *backing_out = b;
    *root_out = root;
    return Status::Ok;
}

} // namespace orvl::compound
