// Helpers of the emulator tests: raw byte exchanges and sense reading.
#pragma once

#include "emulator/emulator.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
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

inline Bytes text_bytes(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// QueueSet (0xFC, B6 5): B3 queue, B4-5 n, B7-8 n + 2 (n + 3 when odd),
// then the data and 2 (3) zero bytes.
inline Bytes queue_set(int queue, const Bytes& data) {
    const std::size_t n = data.size();
    const std::size_t len = n + (n % 2 ? 3 : 2);
    Bytes b = bytes(
        {0xFC, 0x60, 0, queue, int(n >> 8), int(n & 0xFF), 5, int(len >> 8), int(len & 0xFF), 0});
    b.insert(b.end(), data.begin(), data.end());
    b.resize(10 + len, 0);
    return b;
}

// QueueGet (0xFC, B6 4): B7-8 size + 10.
inline Bytes queue_get(int queue, int size) {
    return bytes({0xFC, 0x60, 0, queue, 0, 0, 4, (size + 10) >> 8, (size + 10) & 0xFF, 0});
}

inline Bytes queue_op(int queue, int op) {
    return bytes({0xFC, 0x60, 0, queue, 0, 0, op, 0, 0, 0});
}

// The data of a QueueGet response (status word and 10-byte header off);
// empty when the response is not a done one with a sound header.
inline std::string queue_text(const Bytes& r) {
    if (r.size() < 12 || r[0] != 6 || r[1] != 6 || sum(Bytes(r.begin() + 2, r.begin() + 12)) != 0)
        return "<bad response>";
    return std::string(r.begin() + 12, r.end());
}

} // namespace devkit
