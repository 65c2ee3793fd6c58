// First blocks of direct-print jobs for the tests: printer commands and the
// start of a print stream.
#pragma once

#include "streamwriter/streamwriter.h"

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace dptest {

// ESC ( letter, the body's length (low byte first), the body.
inline std::vector<uint8_t> Cmd(char letter, std::vector<uint8_t> body) {
    std::vector<uint8_t> out = {0x1B, 0x28, uint8_t(letter), uint8_t(body.size()),
                                uint8_t(body.size() >> 8)};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

inline std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A start-job packet with the given paper source attribute.
inline std::vector<uint8_t> StartJob(uint32_t paperSource) {
    QRNSetting b{};
    b.version = PSF_BLOCK_VERSION;
    const uint32_t values[9] = {14, 0x0202, 600, 600, 5104, 6600, 0x4104, paperSource, 1};
    for (int i = 0; i < 9; ++i)
        b.value[i] = values[i];
    uint8_t buf[PSF_CONTROL_ROOM];
    uint32_t len = 0, err = 0;
    PSFEmitStartJob(&b, 0x1FF, buf, sizeof buf, &len, &err);
    return {buf, buf + len};
}

} // namespace dptest
