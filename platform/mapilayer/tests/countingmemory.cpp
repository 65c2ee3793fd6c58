// Counting memory routines of the harness.
#include "countingmemory.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <new>
#include <vector>

namespace mapitest {

using namespace orvl::mapilayer;

namespace {

// Blocks form two levels: each linked block is listed directly under its root and maps back to it
// in owner. live counts both kinds and made is never reduced. The functions below take lock before
// touching any field.
struct State {
    std::mutex lock;
    std::map<void*, std::vector<void*>> roots; // root -> linked blocks
    std::map<void*, void*> owner;              // linked block -> root
    size_t live = 0;
    size_t made = 0;
    long fail_at = -1;
    bool injected = false;
};

State& state() {
    static State s;
    return s;
}

// One-shot countdown, called with the lock held. With fail_at 2, two allocations pass, the third
// fails, and the counter is then -1, which lets later ones through.
bool should_fail(State& s) {
    if (s.fail_at < 0)
        return false;
    if (s.fail_at-- == 0) {
        s.injected = true;
        return true;
    }
    return false;
}

SCODE allocate(ULONG size, void** out) {
    State& s = state();
    std::lock_guard g(s.lock);
    *out = nullptr;
    if (should_fail(s))
        return MAPI_E_NOT_ENOUGH_MEMORY;
    // Zero bytes still get a real block, so a null result means failure only.
    void* p = std::malloc(size ? size : 1);
    if (!p)
        return MAPI_E_NOT_ENOUGH_MEMORY;
    // The bookkeeping must not throw out of a C allocator: no room for it
    // is an allocation failure like any other.
    try {
        s.roots[p];
    } catch (const std::bad_alloc&) {
        std::free(p);
        return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    ++s.live;
    ++s.made;
    *out = p;
    return S_OK;
}

SCODE allocate_more(ULONG size, void* parent, void** out) {
    State& s = state();
    std::lock_guard g(s.lock);
    *out = nullptr;
    // A parent that is itself a linked block is replaced by its root, which keeps the lists flat.
    auto o = s.owner.find(parent);
    void* root = o != s.owner.end() ? o->second : parent;
    auto r = s.roots.find(root);
    if (r == s.roots.end())
        return MAPI_E_INVALID_PARAMETER;
    if (should_fail(s))
        return MAPI_E_NOT_ENOUGH_MEMORY;
    void* p = std::malloc(size ? size : 1);
    if (!p)
        return MAPI_E_NOT_ENOUGH_MEMORY;
    try {
        r->second.push_back(p);
        try {
            s.owner[p] = root;
        } catch (const std::bad_alloc&) {
            // Undoes the push so that free_buffer cannot free p a second time; the outer handler
            // then frees it.
            r->second.pop_back();
            throw;
        }
    } catch (const std::bad_alloc&) {
        std::free(p);
        return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    ++s.live;
    ++s.made;
    *out = p;
    return S_OK;
}

ULONG free_buffer(void* p) {
    State& s = state();
    std::lock_guard g(s.lock);
    // Only roots are freed here, along with their linked blocks. Null, unknown or linked pointers
    // are ignored.
    auto r = s.roots.find(p);
    if (r == s.roots.end())
        return 0;
    for (void* q : r->second) {
        s.owner.erase(q);
        std::free(q);
        --s.live;
    }
    s.roots.erase(r);
    std::free(p);
    --s.live;
    return 0;
}

} // namespace

MemoryRoutines counting_routines() {
    return MemoryRoutines{&allocate, &allocate_more, &free_buffer};
}

size_t live_blocks() {
    std::lock_guard g(state().lock);
    return state().live;
}

size_t allocations() {
    std::lock_guard g(state().lock);
    return state().made;
}

// Counts from 0, so 0 fails the very next allocation; a negative n disarms. Either way the
// injected flag is cleared.
void fail_allocation(long n) {
    std::lock_guard g(state().lock);
    state().fail_at = n;
    state().injected = false;
}

bool failure_injected() {
    std::lock_guard g(state().lock);
    return state().injected;
}

} // namespace mapitest
