// A test double of the emulated device: it records what the host writes,
// one exchange per command (a write after a read starts the next), and
// answers each read from a queue of scripted responses.
#pragma once

#include "emulator/emulator.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace orvltest {

using Bytes = std::vector<uint8_t>;

struct ScriptState {
    std::mutex mutex;
    std::vector<Bytes> exchanges; // host-to-device bytes per exchange
    std::deque<Bytes> replies;    // responses still to give
    Bytes pending;                // rest of the response being read
    bool reading = false;         // a read happened since the last write
    bool offline = false;         // write and read answer -1
    int drop_after_writes = -1;   // disappear after this many more writes
    bool short_writes = false;    // take one byte less than offered
    int resets = 0;
    int reads = 0;
    Bytes id; // device id with its length prefix
};

class ScriptedDevice : public orvl::emulator::Device {
public:
    explicit ScriptedDevice(std::shared_ptr<ScriptState> s) : s_(std::move(s)) {}
    int write(std::span<const uint8_t> data) override;
    int read(std::span<uint8_t> out, int timeout_ms) override;
    std::vector<uint8_t> device_id() override;
    void reset() override;
    std::string control(const std::string& line) override { return "ERR " + line; }

private:
    std::shared_ptr<ScriptState> s_;
};

// Installs a scripted device as the port backend of this process (in place
// of the profile's) and returns its script.
std::shared_ptr<ScriptState> install_scripted_device();

// Status word bytes as the device sends them (low byte first) followed by data.
Bytes response(uint16_t status, const Bytes& data = {});

} // namespace orvltest
