// The three memory routines MAPI hands a provider, and helpers that build
// the records of records.h with them: every buffer a provider hands out is
// one allocation from these routines plus linked allocations that the free
// routine releases together.
#pragma once

#include "mapilayer/records.h"

#include <string_view>
#include <utility>

namespace orvl::mapilayer {

using ALLOCATEBUFFER = SCODE (*)(ULONG size, void** out);
using ALLOCATEMORE = SCODE (*)(ULONG size, void* parent, void** out);
using FREEBUFFER = ULONG (*)(void* buffer);

struct MemoryRoutines {
    ALLOCATEBUFFER allocate = nullptr;
    ALLOCATEMORE allocate_more = nullptr;
    FREEBUFFER free = nullptr;

    bool valid() const { return allocate && allocate_more && free; }

    // A zeroed block; null when the allocator fails.
    void* alloc(size_t size) const;
    // A zeroed block linked to parent; null when the allocator fails.
    void* more(size_t size, void* parent) const;
    // Frees a block with everything linked to it; null is ignored.
    void release(void* buffer) const {
        if (buffer)
            free(buffer);
    }

    // Copies text (NUL-terminated) linked to parent; null on failure.
    char* copy_text(std::string_view text, void* parent) const;
    // Copies the value into dst, its data linked to parent.
    SCODE copy_value(const SPropValue& src, SPropValue& dst, void* parent) const;
    // A new array of count values copied from src; S_OK or the failure.
    SCODE copy_values(const SPropValue* src, ULONG count, SPropValue** out) const;
    // Frees every row of a row set or address list, then the set itself.
    void free_rows(SRowSet* rows) const;
    // A deep copy of a restriction linked to parent (depth bounded).
    SCODE copy_restriction(const SRestriction& src, SRestriction& dst, void* parent,
                           int depth = 0) const;
};

// Owns one block (with what is linked to it) until it is handed out.
class HeldBlock {
public:
    HeldBlock(const MemoryRoutines& m, void* block) noexcept : m_(m), p_(block) {}
    HeldBlock(const HeldBlock&) = delete;
    HeldBlock& operator=(const HeldBlock&) = delete;
    ~HeldBlock() { m_.release(p_); }
    void* hand_out() noexcept { return std::exchange(p_, nullptr); }

private:
    const MemoryRoutines& m_;
    void* p_;
};

// Owns a row set or address list (its rows too) until it is handed out.
class HeldRows {
public:
    HeldRows(const MemoryRoutines& m, SRowSet* rows) noexcept : m_(m), p_(rows) {}
    HeldRows(const HeldRows&) = delete;
    HeldRows& operator=(const HeldRows&) = delete;
    ~HeldRows() { m_.free_rows(p_); }
    SRowSet* hand_out() noexcept { return std::exchange(p_, nullptr); }

private:
    const MemoryRoutines& m_;
    SRowSet* p_;
};

// FreeProws and FreePadrlist with explicit routines.
inline void FreeProws(const MemoryRoutines& m, SRowSet* rows) {
    m.free_rows(rows);
}
inline void FreePadrlist(const MemoryRoutines& m, ADRLIST* list) {
    m.free_rows(list);
}

// The first value with this tag (or, with PT_UNSPECIFIED, this id); null.
const SPropValue* PpropFindProp(const SPropValue* values, ULONG count, ULONG tag);

} // namespace orvl::mapilayer
