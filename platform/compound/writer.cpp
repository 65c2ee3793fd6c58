// Writing a whole compound file (version 3, 512-byte sectors) from the tree:
// streams, mini stream, mini FAT, directory as balanced red-black trees, FAT
// and DIFAT, laid out in one sequential pass.
#include <algorithm>
#include <cstring>

#include "compound/file_io.h"
#include "compound/model.h"

namespace orvl::compound {
namespace {

// Turns a tree of nodes into a file in two phases: positions are first computed in memory, then
// bytes are written front to back without seeking. write_file drives it: collect_entries flattens
// the tree into a vector whose indexes are the directory ids, place_streams and place_tables fill
// a shared Layout, and build_fat and build_minifat derive the chains from it. The write calls must
// then follow the layout's order exactly, since the sector numbers are fixed beforehand. At the
// end adopt_new_file hands the caller a Backing for the new file and the new start of each stream.
constexpr uint32_t kSS = cfb::kSectorSize;
constexpr uint32_t kPerFat = kSS / 4;
constexpr uint32_t kPerDifat = kPerFat - 1;

uint64_t ceil_div(uint64_t a, uint64_t b) {
    return (a + b - 1) / b;
}

// One directory entry in the making. The node is borrowed from the caller's tree, and the links
// are indexes into the entries vector, which are also the ids written to the file. The defaults
// stand for no sibling, no child and an empty chain.
struct Entry {
    Node* node;
    uint32_t left = cfb::kNoStream;
    uint32_t right = cfb::kNoStream;
    uint32_t child = cfb::kNoStream;
    uint8_t color = cfb::kBlack;
    uint32_t start = cfb::kEndOfChain;
    uint64_t size = 0;
};

// Lays the sorted siblings ids[lo, hi) out as a tree split at the middle; all
// levels but the last are full, so colouring the last level red (when it is
// not full) keeps every path's black count equal.
uint32_t build_tree(std::vector<Entry>& entries, const std::vector<uint32_t>& ids, size_t lo,
                    size_t hi, int depth, int red_depth) {
    if (lo >= hi)
        return cfb::kNoStream;
    // Taking the upper middle for even counts makes the left half the larger one. Five siblings
    // give index 2 at the top, 1 and 4 below it, and 0 and 3 on the last level.
    size_t mid = lo + (hi - lo) / 2;
    Entry& e = entries[ids[mid]];
    e.color = depth == red_depth ? cfb::kRed : cfb::kBlack;
    uint32_t left = build_tree(entries, ids, lo, mid, depth + 1, red_depth);
    uint32_t right = build_tree(entries, ids, mid + 1, hi, depth + 1, red_depth);
    entries[ids[mid]].left = left;
    entries[ids[mid]].right = right;
    return ids[mid];
}

// Finds the number of levels for n siblings and the depth to colour red. For n = 5 the loop stops
// at height 3, as 7 is the first full size not below 5, so depth 2 turns red. For n = 3 the tree
// is full and -1 matches no depth, which leaves all nodes black. An empty list yields kNoStream.
uint32_t tree_for(std::vector<Entry>& entries, const std::vector<uint32_t>& ids) {
    size_t n = ids.size();
    int height = 0;
    while ((size_t(1) << height) - 1 < n)
        ++height;
    bool perfect = (size_t(1) << height) - 1 == n;
    int red_depth = perfect ? -1 : height - 1;
    return build_tree(entries, ids, 0, n, 0, red_depth);
}

void encode_entry(const Entry& e, bool is_root, uint8_t* out) {
    std::memset(out, 0, cfb::kDirEntrySize);
    const Node& n = *e.node;
    const std::u16string name = is_root ? std::u16string(u"Root Entry") : n.name;
    for (size_t i = 0; i < name.size() && i < cfb::kMaxNameChars; ++i)
        cfb::put16(out + 2 * i, name[i]);
    // The length is in bytes and counts the terminating zero: the 10 characters of Root Entry give
    // 22. The cap at 31 characters keeps it within 64.
    cfb::put16(out + cfb::kDeNameLen, uint16_t((std::min<size_t>(name.size(), 31) + 1) * 2));
    out[cfb::kDeType] = is_root ? cfb::kTypeRoot : n.type;
    out[cfb::kDeColor] = e.color;
    cfb::put32(out + cfb::kDeLeft, e.left);
    cfb::put32(out + cfb::kDeRight, e.right);
    cfb::put32(out + cfb::kDeChild, e.child);
    std::memcpy(out + cfb::kDeClsid, n.clsid.data(), 16);
    cfb::put32(out + cfb::kDeState, n.state_bits);
    if (!is_root) {
        cfb::put64(out + cfb::kDeCtime, n.ctime);
        cfb::put64(out + cfb::kDeMtime, n.mtime);
    }
    cfb::put32(out + cfb::kDeStart, e.start);
    cfb::put64(out + cfb::kDeSize, e.size);
}

void encode_unused(uint8_t* out) {
    std::memset(out, 0, cfb::kDirEntrySize);
    cfb::put32(out + cfb::kDeLeft, cfb::kNoStream);
    cfb::put32(out + cfb::kDeRight, cfb::kNoStream);
    cfb::put32(out + cfb::kDeChild, cfb::kNoStream);
}

// Copies a stream's content to the writer, padded to a multiple of unit.
Status copy_stream(Node& n, io::BufferedWriter& w, uint64_t unit) {
    uint64_t size = n.stream_size();
    if (n.loaded) {
        w.write(n.bytes.data(), n.bytes.size());
    } else {
        std::vector<uint8_t> buf(size_t(std::min<uint64_t>(size, 1 << 16)));
        uint64_t off = 0;
        while (off < size) {
            size_t take = size_t(std::min<uint64_t>(buf.size(), size - off));
            size_t done = 0;
            Status st = n.read_at(off, buf.data(), take, &done);
            if (st != Status::Ok)
                return st;
            w.write(buf.data(), take);
            off += take;
        }
    }
    // A size already on a unit boundary, zero included, gets no padding; 100 bytes with a unit of
    // 64 get 28.
    uint64_t pad = ceil_div(size, unit) * unit - size;
    w.zeros(size_t(pad));
    return w.status();
}

// Links count consecutive slots from first on: first 5 and count 3 give 5 to 6, 6 to 7, and an end
// mark in 7. A count of 0 touches nothing, so callers may pass regions that are absent. The table
// must already reach first + count.
void chain_run(std::vector<uint32_t>& fat, uint32_t first, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i)
        fat[first + i] = i + 1 < count ? uint32_t(first + i + 1) : cfb::kEndOfChain;
}

// Where everything goes: sector numbers and counts of each region, in file
// order after the header.
struct Layout {
    std::vector<uint32_t> big;   // entries of streams in regular sectors
    std::vector<uint32_t> small; // entries of streams in the mini stream
    uint64_t sectors = 0;        // sectors of the regions laid out so far
    uint64_t mini_sectors = 0;
    uint64_t mini_size = 0;
    uint64_t mini_first = 0, mini_count = 0;
    uint64_t minifat_first = 0, minifat_count = 0;
    uint64_t dir_first = 0, dir_count = 0;
    uint64_t fat_first = 0, fat_count = 0;
    uint64_t difat_first = 0, difat_count = 0;
    uint64_t total = 0;
};

// Directory order: breadth first, the siblings of one storage together, each
// storage's children linked as a balanced tree.
Status collect_entries(Node& root, std::vector<Entry>* entries) {
    *entries = {Entry{&root}};
    std::vector<uint32_t> queue{0};
    std::vector<uint32_t> ids;
    for (size_t q = 0; q < queue.size(); ++q) {
        // A node pointer is kept rather than a reference to the Entry, because push_back below can
        // move the entries.
        Node* storage = (*entries)[queue[q]].node;
        ids.clear();
        for (auto& [key, child] : storage->children) {
            ids.push_back(uint32_t(entries->size()));
            entries->push_back(Entry{child.get()});
            if (child->is_storage())
                queue.push_back(ids.back());
        }
        (*entries)[queue[q]].child = tree_for(*entries, ids);
    }
    return entries->size() >= cfb::kMaxRegSect ? Status::TooLarge : Status::Ok;
}

// Gives every stream its start: regular streams first, then the mini stream's
// small ones.
Status place_streams(std::vector<Entry>& entries, Layout* l) {
    // Entry 0 is skipped: the root's start and size describe the mini stream and are set in
    // write_file.
    for (uint32_t i = 1; i < entries.size(); ++i) {
        Entry& e = entries[i];
        if (e.node->is_storage()) {
            e.start = 0;
            continue;
        }
        e.size = e.node->stream_size();
        if (e.size > 0xFFFFFFFFull)
            return Status::TooLarge;
        if (e.size == 0) {
            e.start = cfb::kEndOfChain;
        } else if (e.size < cfb::kMiniStreamCutoff) {
            // Starts of small streams count mini sectors, not sectors. With streams of 100 and 64
            // bytes the first takes mini sectors 0 and 1 and the second starts at 2.
            e.start = uint32_t(l->mini_sectors);
            l->mini_sectors += ceil_div(e.size, cfb::kMiniSectorSize);
            l->small.push_back(i);
        } else {
            e.start = uint32_t(l->sectors);
            l->sectors += ceil_div(e.size, kSS);
            l->big.push_back(i);
        }
    }
    return Status::Ok;
}

// Lays out the mini stream, mini FAT, directory, FAT and DIFAT after the
// streams. The FAT and DIFAT cover themselves, so their sizes are found by
// iterating to a fixed point.
Status place_tables(size_t entry_count, Layout* l) {
    l->mini_size = l->mini_sectors * cfb::kMiniSectorSize;
    l->mini_first = l->sectors;
    l->mini_count = ceil_div(l->mini_size, kSS);
    l->sectors += l->mini_count;
    l->minifat_first = l->sectors;
    l->minifat_count = ceil_div(l->mini_sectors * 4, kSS);
    l->sectors += l->minifat_count;
    l->dir_first = l->sectors;
    l->dir_count = ceil_div(entry_count, kSS / cfb::kDirEntrySize);
    l->sectors += l->dir_count;
    // Both counts start at 0 and never shrink, as a bigger total needs at least as many FAT
    // sectors. With 128 sectors so far the first round gives 1 FAT sector, the total of 129 then
    // asks for 2, and 130 still fits in 2, so the third round ends the loop.
    for (;;) {
        uint64_t total = l->sectors + l->fat_count + l->difat_count;
        uint64_t f = ceil_div(total, kPerFat);
        uint64_t d = f > cfb::kHeaderDifat ? ceil_div(f - cfb::kHeaderDifat, kPerDifat) : 0;
        if (f == l->fat_count && d == l->difat_count)
            break;
        l->fat_count = f;
        l->difat_count = d;
    }
    l->fat_first = l->sectors;
    l->difat_first = l->fat_first + l->fat_count;
    l->total = l->difat_first + l->difat_count;
    return l->total >= cfb::kMaxRegSect ? Status::TooLarge : Status::Ok;
}

std::vector<uint32_t> build_fat(const std::vector<Entry>& entries, const Layout& l) {
    std::vector<uint32_t> fat(size_t(l.fat_count * kPerFat), cfb::kFreeSect);
    for (uint32_t i : l.big)
        chain_run(fat, entries[i].start, ceil_div(entries[i].size, kSS));
    chain_run(fat, uint32_t(l.mini_first), l.mini_count);
    chain_run(fat, uint32_t(l.minifat_first), l.minifat_count);
    chain_run(fat, uint32_t(l.dir_first), l.dir_count);
    // FAT and DIFAT sectors are marked as such instead of being chained; a reader finds them
    // through the header and the DIFAT.
    for (uint64_t i = 0; i < l.fat_count; ++i)
        fat[l.fat_first + i] = cfb::kFatSect;
    for (uint64_t i = 0; i < l.difat_count; ++i)
        fat[l.difat_first + i] = cfb::kDifSect;
    return fat;
}

// Same scheme as the FAT, but indexed by mini sector. Its chains say nothing of where the mini
// stream itself lies; that comes from the root entry's start and the FAT.
std::vector<uint32_t> build_minifat(const std::vector<Entry>& entries, const Layout& l) {
    std::vector<uint32_t> minifat(size_t(l.minifat_count * kPerFat), cfb::kFreeSect);
    for (uint32_t i : l.small)
        chain_run(minifat, entries[i].start, ceil_div(entries[i].size, cfb::kMiniSectorSize));
    return minifat;
}

// The shifts 9 and 6 stand for sectors of 512 and 64 bytes and must agree with the constants used
// in the layout. An absent mini FAT or DIFAT gets an end mark, since its first number would name a
// sector that is not its own.
void encode_header(const Layout& l, uint8_t* h) {
    std::memset(h, 0, cfb::kHeaderSize);
    std::memcpy(h, cfb::kSignature, 8);
    cfb::put16(h + cfb::kOffMinorVersion, 0x003E);
    cfb::put16(h + cfb::kOffMajorVersion, 3);
    cfb::put16(h + cfb::kOffByteOrder, 0xFFFE);
    cfb::put16(h + cfb::kOffSectorShift, 9);
    cfb::put16(h + cfb::kOffMiniSectorShift, 6);
    cfb::put32(h + cfb::kOffNumFatSectors, uint32_t(l.fat_count));
    cfb::put32(h + cfb::kOffFirstDirSector, uint32_t(l.dir_first));
    cfb::put32(h + cfb::kOffMiniCutoff, cfb::kMiniStreamCutoff);
    cfb::put32(h + cfb::kOffFirstMiniFat,
               l.minifat_count ? uint32_t(l.minifat_first) : cfb::kEndOfChain);
    cfb::put32(h + cfb::kOffNumMiniFat, uint32_t(l.minifat_count));
    cfb::put32(h + cfb::kOffFirstDifat, l.difat_count ? uint32_t(l.difat_first) : cfb::kEndOfChain);
    cfb::put32(h + cfb::kOffNumDifat, uint32_t(l.difat_count));
    for (uint32_t i = 0; i < cfb::kHeaderDifat; ++i)
        cfb::put32(h + cfb::kOffDifat + 4 * i,
                   i < l.fat_count ? uint32_t(l.fat_first + i) : cfb::kFreeSect);
}

void write_words(io::BufferedWriter& w, const std::vector<uint32_t>& words) {
    uint8_t word[4];
    for (uint32_t v : words) {
        cfb::put32(word, v);
        w.write(word, 4);
    }
}

// The stream contents: regular streams, then the mini stream padded to whole
// sectors.
Status write_streams(io::BufferedWriter& w, const std::vector<Entry>& entries, const Layout& l) {
    for (uint32_t i : l.big) {
        Status st = copy_stream(*entries[i].node, w, kSS);
        if (st != Status::Ok)
            return st;
    }
    for (uint32_t i : l.small) {
        Status st = copy_stream(*entries[i].node, w, cfb::kMiniSectorSize);
        if (st != Status::Ok)
            return st;
    }
    w.zeros(size_t(l.mini_count * kSS - l.mini_size));
    return Status::Ok;
}

void write_directory(io::BufferedWriter& w, const std::vector<Entry>& entries, const Layout& l) {
    uint8_t e[cfb::kDirEntrySize];
    for (uint64_t i = 0; i < l.dir_count * (kSS / cfb::kDirEntrySize); ++i) {
        if (i < entries.size())
            encode_entry(entries[i], i == 0, e);
        else
            encode_unused(e);
        w.write(e, sizeof e);
    }
}

// DIFAT sectors: the FAT sectors the header's 109 slots do not hold, each
// sector ending with the number of the next.
void write_difat(io::BufferedWriter& w, const Layout& l) {
    uint8_t word[4];
    for (uint64_t d = 0; d < l.difat_count; ++d) {
        for (uint32_t i = 0; i < kPerDifat; ++i) {
            // The first slot of DIFAT sector 1 stands for FAT sector 109 + 127 = 236. With 237 FAT
            // sectors that is its one used slot, and the rest are marked free.
            uint64_t k = cfb::kHeaderDifat + d * kPerDifat + i;
            cfb::put32(word, k < l.fat_count ? uint32_t(l.fat_first + k) : cfb::kFreeSect);
            w.write(word, 4);
        }
        cfb::put32(word,
                   d + 1 < l.difat_count ? uint32_t(l.difat_first + d + 1) : cfb::kEndOfChain);
        w.write(word, 4);
    }
}

// The new file as the tree's backing from now on, and where each stream went.
void adopt_new_file(int fd, const std::vector<Entry>& entries, const Layout& l,
                    std::vector<uint32_t> fat, std::vector<uint32_t> minifat,
                    std::shared_ptr<Backing>* new_backing, std::vector<Rebind>* rebinds) {
    auto b = std::make_shared<Backing>();
    b->sector_size = kSS;
    b->num_sectors = uint32_t(l.total);
    b->fat = std::move(fat);
    b->minifat = std::move(minifat);
    for (uint64_t i = 0; i < l.mini_count; ++i)
        b->mini_chain.push_back(uint32_t(l.mini_first + i));
    b->mini_size = l.mini_size;
    std::vector<Rebind> places;
    // A start is in sectors or mini sectors depending on the stream's size, as in place_streams.
    for (uint32_t i = 1; i < entries.size(); ++i)
        if (!entries[i].node->is_storage())
            places.push_back({entries[i].node, entries[i].start});
    // The descriptor passes to the backing once nothing can fail.
    b->fd = fd;
    *rebinds = std::move(places);
    *new_backing = std::move(b);
}

} // namespace

// On failure neither output is touched and the descriptor stays with the caller, though the file
// may hold part of the data. On success the new Backing holds the descriptor, and the list tells
// the caller where each stream now starts.
Status write_file(int fd, Node& root, std::shared_ptr<Backing>* new_backing,
                  std::vector<Rebind>* rebinds) {
    std::vector<Entry> entries;
    Layout l;
    Status st = collect_entries(root, &entries);
    if (st == Status::Ok)
        st = place_streams(entries, &l);
    if (st == Status::Ok)
        st = place_tables(entries.size(), &l);
    if (st != Status::Ok)
        return st;
    std::vector<uint32_t> fat = build_fat(entries, l);
    std::vector<uint32_t> minifat = build_minifat(entries, l);
    // The root entry carries the mini stream, so this must come before write_directory.
    entries[0].start = l.mini_count ? uint32_t(l.mini_first) : cfb::kEndOfChain;
    entries[0].size = l.mini_size;

    uint8_t h[cfb::kHeaderSize];
    encode_header(l, h);
    io::BufferedWriter w(fd);
    w.write(h, sizeof h);
    if ((st = write_streams(w, entries, l)) != Status::Ok)
        return st;
    write_words(w, minifat);
    write_directory(w, entries, l);
    write_words(w, fat);
    write_difat(w, l);
    // The table writers return nothing, so a failed write among them has to show in the result of
    // flush. The outputs are set after it for that reason.
    if ((st = w.flush()) != Status::Ok)
        return st;

    adopt_new_file(fd, entries, l, std::move(fat), std::move(minifat), new_backing, rebinds);
    return Status::Ok;
}

} // namespace orvl::compound
