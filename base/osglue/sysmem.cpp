// Guarded memory blocks.
//
// Layout of one allocation: 10 bytes of padding (the first 4 keep n for the
// free, so that a caller that overwrote the leading guard cannot steer where
// the free writes), the 6-byte leading guard, the caller's n bytes (16-byte
// aligned), the 6-byte trailing guard. The padding keeps the caller's bytes
// aligned for any record stored in them.
#include "osglue/sysmem.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kFront = 16; // padding + leading guard
constexpr size_t kGuard = 6;

void put_guard(unsigned char* at, uint16_t mark, uint32_t n) {
    at[0] = static_cast<unsigned char>(mark);
    at[1] = static_cast<unsigned char>(mark >> 8);
    for (int i = 0; i < 4; ++i)
        at[2 + i] = static_cast<unsigned char>(n >> (8 * i));
}

void put_u32(unsigned char* at, uint32_t n) {
    std::memcpy(at, &n, sizeof n);
}

uint32_t get_u32(const unsigned char* at) {
    uint32_t n;
    std::memcpy(&n, at, sizeof n);
    return n;
}

} // namespace

extern "C" {

void* MemGlobalAlloc(int n) {
    if (n < 0)
        return nullptr;
    size_t len = static_cast<size_t>(n);
    auto* base = static_cast<unsigned char*>(std::calloc(1, kFront + len + kGuard));
    if (!base)
        return nullptr;
    unsigned char* user = base + kFront;
    put_u32(base, static_cast<uint32_t>(n));
    put_guard(user - kGuard, 0x5555, static_cast<uint32_t>(n));
    put_guard(user + len, 0x5555, static_cast<uint32_t>(n));
    return user;
}

void MemGlobalFree(void* p) {
    if (!p)
        return;
    auto* user = static_cast<unsigned char*>(p);
    uint32_t n = get_u32(user - kFront);
    put_guard(user - kGuard, 0xAAAA, 0);
    put_guard(user + n, 0xAAAA, 0);
    std::free(user - kFront);
}

} // extern "C"
