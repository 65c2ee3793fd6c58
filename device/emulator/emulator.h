// The emulated multi-function device as the port layer sees it: a byte
// channel in each direction, the IEEE 1284 device id and a soft reset. The
// port backend of portapi drives it in process, or over a Unix socket served
// by the orvl-emulator program (protocol in README.md beside this header).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace orvl::emulator {

struct Config {
    // Folder for what the device produces and keeps (printed pages, fax
    // outbox, stored settings); empty: a private folder of the instance.
    std::string state_dir;
    // IEEE 1284 id text of the emulated model (without the length prefix);
    // its MDL value chooses the model. Only a model name ("XD-TA1"): that
    // model's default id. Empty: the default model (XD-SV1).
    std::string device_id;
};

class Device {
public:
    virtual ~Device() = default;

    // Host-to-device bytes as the port carries them. Returns the number of
    // bytes taken (all of them), or -1 while the device is offline.
    virtual int write(std::span<const std::uint8_t> data) = 0;

    // Device-to-host bytes. Waits up to timeout_ms (process clock) for the
    // first byte; returns the count read, 0 on time-out, -1 while offline.
    virtual int read(std::span<std::uint8_t> out, int timeout_ms) = 0;

    // A write and, when the device took all of it, the read of its answer:
    // what write() and read() return (read 0 when it did not happen). A
    // device across a socket does both in one exchange.
    struct WriteRead {
        int wrote = -1;
        int read = 0;
    };
    virtual WriteRead write_read(std::span<const std::uint8_t> data, std::span<std::uint8_t> out,
                                 int timeout_ms) {
        WriteRead r;
        r.wrote = write(data);
        if (r.wrote == static_cast<int>(data.size()))
            r.read = read(out, timeout_ms);
        return r;
    }

    // The IEEE 1284 device id with its 2-byte big-endian length first.
    virtual std::vector<std::uint8_t> device_id() = 0;

    // Soft reset: drops any half-received block and pending reply bytes.
    virtual void reset() = 0;

    // Test and scripting hook: one control line in, one answer line out
    // ("OK ..." or "ERR ..."). The commands are listed in README.md.
    virtual std::string control(const std::string& line) = 0;
};

std::unique_ptr<Device> create(const Config& config);

} // namespace orvl::emulator
