// MAPI's memory routines as the mail programs' spooler gives them.
#include "mail2fax/spooler.h"

#include <cstddef>
#include <cstdlib>

namespace orvl::mail2fax {

namespace {

// Every block starts with a header that links the blocks allocated "more"
// to it; freeing a root frees the chain.
struct alignas(std::max_align_t) Header {
    Header* linked;
};

SCODE allocate(ULONG size, void** out) {
    if (!out)
        return MAPI_E_INVALID_PARAMETER;
    auto* h = static_cast<Header*>(std::malloc(sizeof(Header) + (size ? size : 1)));
    if (!h) {
        *out = nullptr;
        return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    h->linked = nullptr;
    *out = h + 1;
    return S_OK;
}

SCODE allocate_more(ULONG size, void* parent, void** out) {
    if (!parent || !out)
        return MAPI_E_INVALID_PARAMETER;
    void* block = nullptr;
    if (SCODE s = allocate(size, &block); s != S_OK)
        return s;
    Header* root = static_cast<Header*>(parent) - 1;
    Header* h = static_cast<Header*>(block) - 1;
    h->linked = root->linked;
    root->linked = h;
    *out = block;
    return S_OK;
}

ULONG free_buffer(void* buffer) {
    if (!buffer)
        return 0;
    Header* h = static_cast<Header*>(buffer) - 1;
    Header* next = h->linked;
    std::free(h);
    while (next) {
        Header* n = next->linked;
        std::free(next);
        next = n;
    }
    return 0;
}

} // namespace

const MemoryRoutines& spooler_memory() {
    static const MemoryRoutines m{allocate, allocate_more, free_buffer};
    return m;
}

} // namespace orvl::mail2fax
