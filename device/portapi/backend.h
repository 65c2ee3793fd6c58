// The port backend interface: what a port (emulated device, USB printer-class
// device, parallel port) offers below the request blocks. The request engine
// (engine.cpp) carries out each PRB function on it.
#pragma once

#include "portapi/portapi.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace orvl::emulator {
class Device;
}

namespace orvl::portapi {

// Result of one transfer step: a PRB status, the bytes moved and, for a
// failed parallel transfer, the protocol phase (edge) at which it stopped.
struct IoResult {
    uint16_t status = 0;
    uint32_t count = 0;
    uint16_t edge = 0;
    bool timed_out = false; // nothing came (or went) within the time-out
};

class PortBackend {
public:
    virtual ~PortBackend() = default;

    // Text answered by function 9 (the driver's version text).
    virtual std::string version_text() const = 0;

    // First open and last close of a port (index 0..2): a PRB status.
    virtual uint16_t open(uint16_t port, uint16_t flags) = 0;
    virtual uint16_t close(uint16_t port) = 0;

    // Soft reset of the port and the device.
    virtual uint16_t reset(uint16_t port, uint16_t flags) = 0;

    // Host to device; timeout_ms 0 takes the backend's default.
    virtual IoResult write(uint16_t port, std::span<const uint8_t> data, int timeout_ms) = 0;

    // Device to host: one piece of at most out.size() bytes, waiting for the
    // first byte up to timeout_ms (0: the backend's default). A time-out with
    // nothing read is a failure with the backend's time-out status.
    virtual IoResult read(uint16_t port, std::span<uint8_t> out, int timeout_ms) = 0;

    // A write, then, when it succeeded, the first read piece of the answer;
    // the read's status stays 0 with nothing read when the write failed. A
    // backend that can carry both in one exchange overrides it.
    struct WriteRead {
        IoResult wrote;
        IoResult read;
    };
    virtual WriteRead write_read(uint16_t port, std::span<const uint8_t> data, int write_timeout_ms,
                                 std::span<uint8_t> out, int read_timeout_ms) {
        WriteRead r;
        r.wrote = write(port, data, write_timeout_ms);
        if (r.wrote.status == PRB_SUCCESS)
            r.read = read(port, out, read_timeout_ms);
        return r;
    }

    // The IEEE 1284 device id with its 2-byte big-endian length first; an
    // empty answer when the device has none yet. A PRB status.
    virtual uint16_t device_id(uint16_t port, std::vector<uint8_t>& out) = 0;

    // Port attributes 0xC100 (hardware mode) and 0xC103 (unavailable modes).
    virtual uint32_t hardware_mode(uint16_t port) = 0;
    virtual uint32_t unavailable_modes(uint16_t port, uint16_t mode_word) = 0;

    // True when job, trapping and diagnostics functions are carried out (as
    // no-ops); false answers them with PRB_ERR_INVALID_SERVICE.
    virtual bool serves_jobs() const { return true; }

    // Times a device-id request is asked again while the answer stays empty.
    virtual int device_id_tries() const { return 1; }

    // Trapping configuration (function 0x8112) with its 50-byte block; a
    // backend that knows the printer's communication status word puts it in
    // bytes 0-1 (little-endian). A PRB status.
    virtual uint16_t config_trap(uint16_t /*port*/, uint8_t* /*block*/, uint32_t /*length*/,
                                 uint16_t /*flags*/) {
        return serves_jobs() ? PRB_SUCCESS : PRB_ERR_INVALID_SERVICE;
    }
};

// The backend the profile chooses ([Device] "PortType"); null with *status
// set to PRB_ERR_NO_VXD when none can be made.
std::unique_ptr<PortBackend> make_profile_backend(uint16_t* status);

// The emulator backend over a given device (in process).
std::unique_ptr<PortBackend> make_emulator_backend(std::unique_ptr<emulator::Device> device);

// The emulator backend over the orvl-emulator program's Unix socket.
std::unique_ptr<PortBackend> make_socket_backend(const std::string& socket_path);

// USB printer class over libusb; null when libusb cannot start.
std::unique_ptr<PortBackend> make_usb_backend();

// Parallel port over ppdev.
std::unique_ptr<PortBackend> make_parallel_backend();

// Installs a backend in place of the loaded one (closing nothing); the next
// ParDynamicUnload drops it. For programs that bring their own device (tests,
// benchmarks). Returns PRB_ERR_ALREADY_OPEN when a port is open.
uint16_t install_backend(std::unique_ptr<PortBackend> backend);

// libusb error code to PRB status, as the USB path maps operating-system errors.
uint16_t usb_error_status(int libusb_error);

} // namespace orvl::portapi
