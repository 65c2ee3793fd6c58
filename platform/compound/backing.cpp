// Chains and reads of a compound file on disk, and stream contents in memory.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "compound/file_io.h"
#include "compound/model.h"

namespace orvl::compound {

Backing::~Backing() {
    if (fd >= 0)
        ::close(fd);
}

Status Backing::whole_chain(uint32_t start, std::vector<uint32_t>* out) const {
    out->clear();
    if (start == cfb::kEndOfChain)
        return Status::Ok;
    std::vector<bool> seen(num_sectors, false);
    uint32_t s = start;
    while (s != cfb::kEndOfChain) {
        if (s >= num_sectors || s >= fat.size() || seen[s])
            return Status::Corrupt;
        seen[s] = true;
        out->push_back(s);
        s = fat[s];
    }
    return Status::Ok;
}

Status Backing::chain(uint32_t start, uint64_t size, bool mini, std::vector<uint32_t>* out) const {
    out->clear();
    const uint64_t unit = mini ? cfb::kMiniSectorSize : sector_size;
    const uint64_t needed = (size + unit - 1) / unit;
    if (needed == 0)
        return Status::Ok;
    const std::vector<uint32_t>& table = mini ? minifat : fat;
    uint64_t limit =
        mini ? std::min<uint64_t>(minifat.size(), mini_chain.size() * (sector_size / unit))
             : std::min<uint64_t>(num_sectors, fat.size());
    if (needed > limit)
        return Status::Corrupt;
    std::vector<bool> seen(limit, false);
    out->reserve(needed);
    uint32_t s = start;
    for (uint64_t i = 0; i < needed; ++i) {
        if (s >= limit || seen[s])
            return Status::Corrupt;
        seen[s] = true;
        out->push_back(s);
        s = table[s];
    }
    return Status::Ok;
}

Status Backing::read(const std::vector<uint32_t>& chain, bool mini, uint64_t off, void* buf,
                     size_t n) const {
    auto* dst = static_cast<uint8_t*>(buf);
    const uint64_t unit = mini ? cfb::kMiniSectorSize : sector_size;
    while (n > 0) {
        uint64_t idx = off / unit;
        uint64_t within = off % unit;
        if (idx >= chain.size())
            return Status::Corrupt;
        uint64_t file_off;
        size_t take;
        if (mini) {
            uint64_t in_ms = uint64_t(chain[idx]) * unit + within;
            uint64_t ridx = in_ms / sector_size;
            if (ridx >= mini_chain.size())
                return Status::Corrupt;
            file_off = sector_offset(mini_chain[ridx]) + in_ms % sector_size;
            take = size_t(std::min<uint64_t>(n, unit - within));
        } else {
            // Coalesce a run of consecutive sectors into one read.
            uint64_t run = 1;
            while (idx + run < chain.size() && chain[idx + run] == chain[idx] + run &&
                   run * unit - within < n)
                ++run;
            file_off = sector_offset(chain[idx]) + within;
            take = size_t(std::min<uint64_t>(n, run * unit - within));
        }
        size_t got = 0;
        Status st = io::pread_full(fd, dst, take, file_off, &got);
        if (st != Status::Ok)
            return st;
        if (got < take) // a short last sector of the file reads as zeros
            std::memset(dst + got, 0, take - got);
        dst += take;
        off += take;
        n -= take;
    }
    return Status::Ok;
}

Status Node::read_at(uint64_t off, void* buf, size_t n, size_t* done) {
    *done = 0;
    uint64_t total = stream_size();
    if (off >= total || n == 0)
        return Status::Ok;
    size_t take = size_t(std::min<uint64_t>(n, total - off));
    if (loaded) {
        std::memcpy(buf, bytes.data() + off, take);
        *done = take;
        return Status::Ok;
    }
    Status st = ensure_chain();
    if (st != Status::Ok)
        return st;
    st = backing->read(chain, in_mini(), off, buf, take);
    if (st == Status::Ok)
        *done = take;
    return st;
}

Status Node::ensure_chain() {
    if (loaded || chain_ready)
        return Status::Ok;
    if (!backing)
        return Status::Corrupt;
    Status st = backing->chain(start, size, in_mini(), &chain);
    if (st == Status::Ok)
        chain_ready = true;
    return st;
}

Status Node::load() {
    if (loaded)
        return Status::Ok;
    // The chain proves the size is really in the file before memory is taken.
    Status st = ensure_chain();
    if (st != Status::Ok)
        return st;
    std::vector<uint8_t> data;
    data.resize(size_t(size));
    if (size > 0) {
        size_t done = 0;
        st = read_at(0, data.data(), data.size(), &done);
        if (st != Status::Ok)
            return st;
    }
    bytes = std::move(data);
    loaded = true;
    backing.reset();
    chain.clear();
    chain_ready = false;
    return Status::Ok;
}

namespace {

// Depth walked by recursion; subtrees below it go on a heap stack, so that
// the usual shallow tree is taken apart without taking memory.
constexpr int kRecursionDepth = 32;

// Detaches everything below n; subtrees deeper than kRecursionDepth go to
// *deep, or (with no deep stack: memory ran out) are walked by recursion.
void teardown_below(const NodePtr& n, bool mark_removed, int depth, std::vector<NodePtr>* deep) {
    if (mark_removed)
        n->removed = true;
    for (auto& [key, child] : n->children) {
        if (depth < kRecursionDepth || !deep)
            teardown_below(child, mark_removed, depth + 1, deep);
        else
            deep->push_back(child);
    }
    n->children.clear();
}

} // namespace

// Runs in destructors: it never throws.
void teardown(const NodePtr& root, bool mark_removed) noexcept {
    if (!root)
        return;
    std::vector<NodePtr> deep;
    try {
        teardown_below(root, mark_removed, 0, &deep);
        while (!deep.empty()) {
            NodePtr n = std::move(deep.back());
            deep.pop_back();
            teardown_below(n, mark_removed, 0, &deep);
        }
    } catch (const std::bad_alloc&) {
        // Out of memory for the deep stack (a tree deeper than the format's
        // usual): the rest is walked by recursion.
        for (const NodePtr& n : deep)
            teardown_below(n, mark_removed, 0, nullptr);
        if (!root->children.empty())
            teardown_below(root, mark_removed, 0, nullptr);
    }
}

} // namespace orvl::compound
