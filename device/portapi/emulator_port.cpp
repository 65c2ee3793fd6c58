// The emulator backend: the port is an emulated device, in process or
// reached over the orvl-emulator program's socket (both behind the device
// interface of emulator.h).
#include "portapi/backend.h"
#include "portapi/portapi.h"
#include "portapi/socket_device.h"

#include "emulator/emulator.h"

#include <cstdlib>
#include <functional>

namespace orvl::portapi {

namespace {

constexpr int kReadTimeoutMs = 2500;

class EmulatorPort : public PortBackend {
public:
    explicit EmulatorPort(std::unique_ptr<emulator::Device> device) : device_(std::move(device)) {}
    // A device reached afresh at every first open (a socket connection).
    explicit EmulatorPort(std::function<std::unique_ptr<emulator::Device>()> connect)
        : connect_(std::move(connect)) {}

    std::string version_text() const override { return "PORTAPI, emulated device port, v3.21"; }

    uint16_t open(uint16_t, uint16_t) override {
        if (connect_)
            device_ = connect_();
        return device_ ? PRB_SUCCESS : PRB_ERR_INVALID_PORT;
    }
    uint16_t close(uint16_t) override {
        if (connect_)
            device_.reset();
        return PRB_SUCCESS;
    }

    uint16_t reset(uint16_t, uint16_t) override {
        if (!device_)
            return PRB_ERR_NOT_OPEN;
        device_->reset();
        return PRB_SUCCESS;
    }

    // The printer's communication status word, as the device reports it.
    uint16_t config_trap(uint16_t, uint8_t* block, uint32_t length, uint16_t) override {
        if (!device_)
            return PRB_ERR_NOT_OPEN;
        // A device that does not say reports a clear status word.
        const std::string a = device_->control("comm-status");
        const unsigned long word =
            a.rfind("OK ", 0) == 0 ? std::strtoul(a.c_str() + 3, nullptr, 0) : 0;
        if (block && length >= 2) {
            block[0] = uint8_t(word);
            block[1] = uint8_t(word >> 8);
        }
        return PRB_SUCCESS;
    }

    IoResult write(uint16_t, std::span<const uint8_t> data, int) override {
        return write_result(device_ ? device_->write(data) : -1, data.size());
    }

    IoResult read(uint16_t, std::span<uint8_t> out, int timeout_ms) override {
        return read_result(
            !device_ ? -1 : device_->read(out, timeout_ms > 0 ? timeout_ms : kReadTimeoutMs),
            out.size());
    }

    // Both in one step of the device, which across a socket is one exchange.
    WriteRead write_read(uint16_t port, std::span<const uint8_t> data, int write_timeout_ms,
                         std::span<uint8_t> out, int read_timeout_ms) override {
        if (!device_)
            return PortBackend::write_read(port, data, write_timeout_ms, out, read_timeout_ms);
        const auto r =
            device_->write_read(data, out, read_timeout_ms > 0 ? read_timeout_ms : kReadTimeoutMs);
        WriteRead w;
        w.wrote = write_result(r.wrote, data.size());
        if (w.wrote.status == PRB_SUCCESS)
            w.read = read_result(r.read, out.size());
        return w;
    }

    uint16_t device_id(uint16_t, std::vector<uint8_t>& out) override {
        out = device_ ? device_->device_id() : std::vector<uint8_t>{};
        return PRB_SUCCESS;
    }

    // The emulated port behaves as a hardware ECP parallel port.
    uint32_t hardware_mode(uint16_t) override { return 1; }
    uint32_t unavailable_modes(uint16_t, uint16_t) override { return 0; }

private:
    static IoResult write_result(int n, size_t size) {
        IoResult r;
        if (n < 0) {
            r.status = PRB_ERR_DEVICE_OFFLINE;
            return r;
        }
        r.count = uint32_t(n);
        if (r.count < size) {
            r.status = PRB_ERR_TIMEOUT;
            r.timed_out = true;
        }
        return r;
    }

    static IoResult read_result(int n, size_t size) {
        IoResult r;
        if (n < 0) {
            r.status = PRB_ERR_DEVICE_OFFLINE;
        } else if (n == 0 && size > 0) {
            r.status = PRB_ERR_TIMEOUT;
            r.timed_out = true;
        } else {
            r.count = uint32_t(n);
        }
        return r;
    }

    std::unique_ptr<emulator::Device> device_;
    std::function<std::unique_ptr<emulator::Device>()> connect_;
};

} // namespace

std::unique_ptr<PortBackend> make_emulator_backend(std::unique_ptr<emulator::Device> device) {
    return std::make_unique<EmulatorPort>(std::move(device));
}

std::unique_ptr<PortBackend> make_socket_backend(const std::string& path) {
    return std::make_unique<EmulatorPort>(std::function<std::unique_ptr<emulator::Device>()>(
        [path] { return connect_emulator_socket(path); }));
}

} // namespace orvl::portapi
