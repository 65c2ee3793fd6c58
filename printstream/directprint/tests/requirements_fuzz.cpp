// Fuzz target: reading a job's requirements from a first block. The first
// byte picks the device type, the rest is the block.
#include "directprint/requirements.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const uint32_t type = 10 + data[0] % 11; // 10 to 20: the family and both neighbours
    const orvl::directprint::Requirements r =
        orvl::directprint::ReadRequirements(type, std::span<const uint8_t>(data + 1, size - 1));
    if (r.ok && (r.paperSource > 3 || r.cartridge > 10))
        __builtin_trap();
    return 0;
}
