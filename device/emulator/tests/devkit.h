// Helpers of the emulator tests: raw byte exchanges and sense reading.
#pragma once

#include "emulator/emulator.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace devkit {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytes(std::initializer_list<int> v) {
    Bytes b;
    for (int x : v)
        b.push_back(static_cast<std::uint8_t>(x));
    return b;
}

inline Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Writes the bytes and reads the whole response (status word and data).
inline Bytes transact(orvl::emulator::Device& dev, const Bytes& out, std::size_t max = 70000) {
    if (dev.write(out) != static_cast<int>(out.size()))
        return {0xEE};
    Bytes in(max);
    int n = dev.read(in, 5000);
    if (n < 0)
        return {0xEF};
    in.resize(static_cast<std::size_t>(n));
    return in;
}

inline unsigned sum(const Bytes& b, std::size_t from = 0) {
    unsigned s = 0;
    for (std::size_t i = from; i < b.size(); ++i)
        s += b[i];
    return s & 0xFF;
}

struct SenseData {
    int key = -1;
    unsigned code = 0;
    std::uint32_t info = 0;
};

// Asks the sense for the LUN byte (opcode 0xFF) and decodes it.
inline SenseData sense(orvl::emulator::Device& dev, int lun) {
    Bytes r = transact(dev, bytes({0xFF, lun, 0, 0, 0, 0, 0, 0, 16, 0}));
    SenseData s;
    if (r.size() != 18 || r[0] != 6 || r[1] != 6 || sum(r, 2) != 0)
        return s;
    s.key = r[4];
    s.info = (std::uint32_t{r[5]} << 24) | (r[6] << 16) | (r[7] << 8) | r[8];
    s.code = (r[14] << 8) | r[15];
    return s;
}

} // namespace devkit
