// Writing a whole compound file (version 3, 512-byte sectors) from the tree:
// streams, mini stream, mini FAT, directory as balanced red-black trees, FAT
// and DIFAT, laid out in one sequential pass.
#include <algorithm>
#include <cstring>
#include <new>

#include "compound/file_io.h"
#include "compound/model.h"

namespace orvl::compound {
namespace {

constexpr uint32_t kSS = cfb::kSectorSize;
constexpr uint32_t kPerFat = kSS / 4;
constexpr uint32_t kPerDifat = kPerFat - 1;

uint64_t ceil_div(uint64_t a, uint64_t b) {
    return (a + b - 1) / b;
}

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
    size_t mid = lo + (hi - lo) / 2;
    Entry& e = entries[ids[mid]];
    e.color = depth == red_depth ? cfb::kRed : cfb::kBlack;
    uint32_t left = build_tree(entries, ids, lo, mid, depth + 1, red_depth);
    uint32_t right = build_tree(entries, ids, mid + 1, hi, depth + 1, red_depth);
    entries[ids[mid]].left = left;
    entries[ids[mid]].right = right;
    return ids[mid];
}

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
    uint64_t pad = ceil_div(size, unit) * unit - size;
    w.zeros(size_t(pad));
    return w.status();
}

void chain_run(std::vector<uint32_t>& fat, uint32_t first, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i)
        fat[first + i] = i + 1 < count ? uint32_t(first + i + 1) : cfb::kEndOfChain;
}

} // namespace

Status write_file(int fd, Node& root, std::shared_ptr<Backing>* new_backing,
                  std::vector<Rebind>* rebinds) {
    try {
        // Directory order: breadth first, the siblings of one storage together.
        std::vector<Entry> entries{Entry{&root}};
        std::vector<uint32_t> queue{0};
        std::vector<uint32_t> ids;
        for (size_t q = 0; q < queue.size(); ++q) {
            Node* storage = entries[queue[q]].node;
            ids.clear();
            for (auto& [key, child] : storage->children) {
                ids.push_back(uint32_t(entries.size()));
                entries.push_back(Entry{child.get()});
                if (child->is_storage())
                    queue.push_back(ids.back());
            }
            entries[queue[q]].child = tree_for(entries, ids);
        }
        if (entries.size() >= cfb::kMaxRegSect)
            return Status::TooLarge;

        // Mini stream and regular streams.
        uint64_t mini_sectors = 0;
        uint64_t sectors = 0;
        std::vector<uint32_t> big;
        std::vector<uint32_t> small;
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
                e.start = uint32_t(mini_sectors);
                mini_sectors += ceil_div(e.size, cfb::kMiniSectorSize);
                small.push_back(i);
            } else {
                e.start = uint32_t(sectors);
                sectors += ceil_div(e.size, kSS);
                big.push_back(i);
            }
        }
        const uint64_t mini_size = mini_sectors * cfb::kMiniSectorSize;
        const uint64_t mini_first = sectors;
        const uint64_t mini_count = ceil_div(mini_size, kSS);
        sectors += mini_count;
        const uint64_t minifat_first = sectors;
        const uint64_t minifat_count = ceil_div(mini_sectors * 4, kSS);
        sectors += minifat_count;
        const uint64_t dir_first = sectors;
        const uint64_t dir_count = ceil_div(entries.size(), kSS / cfb::kDirEntrySize);
        sectors += dir_count;
        uint64_t fat_count = 0;
        uint64_t difat_count = 0;
        for (;;) {
            uint64_t total = sectors + fat_count + difat_count;
            uint64_t f = ceil_div(total, kPerFat);
            uint64_t d = f > cfb::kHeaderDifat ? ceil_div(f - cfb::kHeaderDifat, kPerDifat) : 0;
            if (f == fat_count && d == difat_count)
                break;
            fat_count = f;
            difat_count = d;
        }
        const uint64_t fat_first = sectors;
        const uint64_t difat_first = fat_first + fat_count;
        const uint64_t total = difat_first + difat_count;
        if (total >= cfb::kMaxRegSect)
            return Status::TooLarge;

        std::vector<uint32_t> fat(size_t(fat_count * kPerFat), cfb::kFreeSect);
        for (uint32_t i : big)
            chain_run(fat, entries[i].start, ceil_div(entries[i].size, kSS));
        chain_run(fat, uint32_t(mini_first), mini_count);
        chain_run(fat, uint32_t(minifat_first), minifat_count);
        chain_run(fat, uint32_t(dir_first), dir_count);
        for (uint64_t i = 0; i < fat_count; ++i)
            fat[fat_first + i] = cfb::kFatSect;
        for (uint64_t i = 0; i < difat_count; ++i)
            fat[difat_first + i] = cfb::kDifSect;

        std::vector<uint32_t> minifat(size_t(minifat_count * kPerFat), cfb::kFreeSect);
        for (uint32_t i : small)
            chain_run(minifat, entries[i].start, ceil_div(entries[i].size, cfb::kMiniSectorSize));
        entries[0].start = mini_count ? uint32_t(mini_first) : cfb::kEndOfChain;
        entries[0].size = mini_size;

        // Header.
        uint8_t h[cfb::kHeaderSize] = {};
        std::memcpy(h, cfb::kSignature, 8);
        cfb::put16(h + cfb::kOffMinorVersion, 0x003E);
        cfb::put16(h + cfb::kOffMajorVersion, 3);
        cfb::put16(h + cfb::kOffByteOrder, 0xFFFE);
        cfb::put16(h + cfb::kOffSectorShift, 9);
        cfb::put16(h + cfb::kOffMiniSectorShift, 6);
        cfb::put32(h + cfb::kOffNumFatSectors, uint32_t(fat_count));
        cfb::put32(h + cfb::kOffFirstDirSector, uint32_t(dir_first));
        cfb::put32(h + cfb::kOffMiniCutoff, cfb::kMiniStreamCutoff);
        cfb::put32(h + cfb::kOffFirstMiniFat,
                   minifat_count ? uint32_t(minifat_first) : cfb::kEndOfChain);
        cfb::put32(h + cfb::kOffNumMiniFat, uint32_t(minifat_count));
        cfb::put32(h + cfb::kOffFirstDifat, difat_count ? uint32_t(difat_first) : cfb::kEndOfChain);
        cfb::put32(h + cfb::kOffNumDifat, uint32_t(difat_count));
        for (uint32_t i = 0; i < cfb::kHeaderDifat; ++i)
            cfb::put32(h + cfb::kOffDifat + 4 * i,
                       i < fat_count ? uint32_t(fat_first + i) : cfb::kFreeSect);

        io::BufferedWriter w(fd);
        w.write(h, sizeof h);
        for (uint32_t i : big) {
            Status st = copy_stream(*entries[i].node, w, kSS);
            if (st != Status::Ok)
                return st;
        }
        for (uint32_t i : small) {
            Status st = copy_stream(*entries[i].node, w, cfb::kMiniSectorSize);
            if (st != Status::Ok)
                return st;
        }
        w.zeros(size_t(mini_count * kSS - mini_size));
        uint8_t word[4];
        for (uint32_t v : minifat) {
            cfb::put32(word, v);
            w.write(word, 4);
        }
        uint8_t e[cfb::kDirEntrySize];
        for (uint64_t i = 0; i < dir_count * (kSS / cfb::kDirEntrySize); ++i) {
            if (i < entries.size())
                encode_entry(entries[i], i == 0, e);
            else
                encode_unused(e);
            w.write(e, sizeof e);
        }
        for (uint32_t v : fat) {
            cfb::put32(word, v);
            w.write(word, 4);
        }
        for (uint64_t d = 0; d < difat_count; ++d) {
            for (uint32_t i = 0; i < kPerDifat; ++i) {
                uint64_t k = cfb::kHeaderDifat + d * kPerDifat + i;
                cfb::put32(word, k < fat_count ? uint32_t(fat_first + k) : cfb::kFreeSect);
                w.write(word, 4);
            }
            cfb::put32(word,
                       d + 1 < difat_count ? uint32_t(difat_first + d + 1) : cfb::kEndOfChain);
            w.write(word, 4);
        }
        Status st = w.flush();
        if (st != Status::Ok)
            return st;

        auto b = std::make_shared<Backing>();
        b->fd = fd;
        b->sector_size = kSS;
        b->num_sectors = uint32_t(total);
        b->fat = std::move(fat);
        b->minifat = std::move(minifat);
        for (uint64_t i = 0; i < mini_count; ++i)
            b->mini_chain.push_back(uint32_t(mini_first + i));
        b->mini_size = mini_size;
        rebinds->clear();
        for (uint32_t i = 1; i < entries.size(); ++i)
            if (!entries[i].node->is_storage())
                rebinds->push_back({entries[i].node, entries[i].start});
        *new_backing = b;
        return Status::Ok;
    } catch (const std::bad_alloc&) {
        return Status::NoMemory;
    }
}

} // namespace orvl::compound
