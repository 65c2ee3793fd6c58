// Fuzz target: arbitrary host bytes into the device, in pieces whose sizes
// come from the input, each piece followed by a read of the response. The
// device must frame, refuse or answer everything without fault, and every
// response must start with a status word.
#include "emulator/emulator.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::unique_ptr<orvl::emulator::Device> dev = [] {
        orvl::emulator::Config cfg;
        cfg.state_dir = "/nonexistent/orvl-emulator-fuzz"; // nothing is written
        return orvl::emulator::create(cfg);
    }();
    dev->reset();
    std::vector<std::uint8_t> out(70000);
    size_t pos = 0;
    while (pos < size) {
        const size_t piece = std::min<size_t>(size - pos, 1 + data[pos] % 64);
        ++pos;
        const size_t n = std::min(piece, size - pos);
        if (dev->write(std::span(data + pos, n)) != static_cast<int>(n))
            std::abort();
        pos += n;
        const int got = dev->read(out, 0);
        if (got == 1 || got > 65535 + 2)
            std::abort();
    }
    return 0;
}
