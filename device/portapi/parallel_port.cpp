// The parallel backend: an IEEE 1284 port through ppdev (/dev/parportN for
// port index N). Host-to-device data goes in compatibility mode; replies come
// in ECP mode when the port has it, else in nibble mode; the device id is the
// nibble-mode device-id transfer.
#include "portapi/backend.h"
#include "portapi/portapi.h"

#include "corekit/byteorder.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <mutex>
#include <string>

namespace orvl::portapi {

namespace {

// Holds one ppdev descriptor per port index and runs open, close, reset and the transfers under a
// single mutex, so a slow transfer on one port holds up the others. A port has to be opened first:
// that claims it and notes its modes, and reset and the transfers refuse a port whose descriptor
// is -1. A transfer negotiates its IEEE 1284 mode, sets a timeout and then moves bytes. Reads and
// device-id transfers go back to compatibility mode when they finish.
constexpr int kWriteTimeoutMs = 3000;
constexpr int kReadTimeoutMs = 2500;

// Protocol phases reported as the edge of a failed transfer.
enum Edge : uint16_t { kEdgeNegotiate = 1, kEdgeTransfer = 2 };

class ParallelPort : public PortBackend {
public:
    ~ParallelPort() override {
        for (uint16_t p = 0; p < 3; ++p)
            shut(p);
    }

    std::string version_text() const override {
        return "PORTAPI, IEEE 1284 parallel port (ppdev), v3.21";
    }

    uint16_t open(uint16_t port, uint16_t) override {
        std::lock_guard lock(mutex_);
        // An open port is left as it is, so opening twice neither claims it again nor leaks a
        // descriptor.
        if (fd_[port] >= 0)
            return PRB_SUCCESS;
        std::string path = "/dev/parport" + std::to_string(port);
        int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0)
            return PRB_ERR_INVALID_PORT;
        // ppdev refuses negotiation and control-line calls on a port that has not been claimed.
        if (ioctl(fd, PPCLAIM) != 0) {
            ::close(fd);
            return errno == EBUSY ? PRB_ERR_BUSY : PRB_ERR_INVALID_PORT;
        }
        unsigned modes = 0;
        // A port that cannot tell its modes counts as having none, so its replies come in nibble
        // mode.
        if (ioctl(fd, PPGETMODES, &modes) != 0)
            modes = 0;
        modes_[port] = modes;
        fd_[port] = fd;
        return PRB_SUCCESS;
    }

    uint16_t close(uint16_t port) override {
        std::lock_guard lock(mutex_);
        shut(port);
        return PRB_SUCCESS;
    }

    uint16_t reset(uint16_t port, uint16_t) override {
        std::lock_guard lock(mutex_);
        int fd = fd_[port];
        if (fd < 0)
            return PRB_ERR_NOT_OPEN;
        negotiate(fd, IEEE1284_MODE_COMPAT);
        // Pulse nInit (active low) to reset the printer side of the port.
        unsigned char ctl = PARPORT_CONTROL_SELECT;
        if (ioctl(fd, PPWCONTROL, &ctl) != 0)
            return PRB_ERR_PROTOCOL;
        ::usleep(50 * 1000);
        ctl = PARPORT_CONTROL_SELECT | PARPORT_CONTROL_INIT;
        // Raising nInit again ends the pulse; the lock is held through the 50 ms low time, so no
        // transfer can start in it.
        ioctl(fd, PPWCONTROL, &ctl);
        return PRB_SUCCESS;
    }

    IoResult write(uint16_t port, std::span<const uint8_t> data, int timeout_ms) override {
        std::lock_guard lock(mutex_);
        IoResult r;
        int fd = fd_[port];
        if (fd < 0) {
            r.status = PRB_ERR_NOT_OPEN;
            return r;
        }
        if (!negotiate(fd, IEEE1284_MODE_COMPAT)) {
            r.status = PRB_ERR_PROTOCOL;
            r.edge = kEdgeNegotiate;
            return r;
        }
        set_timeout(fd, timeout_ms > 0 ? timeout_ms : kWriteTimeoutMs);
        // The driver may take only part of the data. Of 10000 bytes with 4096 taken, the next call
        // starts at offset 4096 with 5904 left. After a failure, count still tells how many bytes
        // went out.
        while (r.count < data.size()) {
            ssize_t w = ::write(fd, data.data() + r.count, data.size() - r.count);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                // A write that takes nothing counts as a timeout, like EAGAIN and ETIMEDOUT; other
                // errors are protocol errors.
                fail(r, w == 0 || errno == EAGAIN || errno == ETIMEDOUT);
                return r;
            }
            r.count += uint32_t(w);
        }
        return r;
    }

    IoResult read(uint16_t port, std::span<uint8_t> out, int timeout_ms) override {
        std::lock_guard lock(mutex_);
        IoResult r;
        int fd = fd_[port];
        if (fd < 0) {
            r.status = PRB_ERR_NOT_OPEN;
            return r;
        }
        int mode = (modes_[port] & PARPORT_MODE_ECP) ? IEEE1284_MODE_ECP : IEEE1284_MODE_NIBBLE;
        if (!negotiate(fd, mode)) {
            r.status = PRB_ERR_PROTOCOL;
            r.edge = kEdgeNegotiate;
            return r;
        }
        set_timeout(fd, timeout_ms > 0 ? timeout_ms : kReadTimeoutMs);
        ssize_t n;
        // Only an interrupted call is repeated. A short read is a normal result, and the caller
        // decides whether to ask for more.
        do {
            n = ::read(fd, out.data(), out.size());
        } while (n < 0 && errno == EINTR);
        if (n <= 0 && !out.empty())
            fail(r, n == 0 || errno == EAGAIN || errno == ETIMEDOUT);
        else
            r.count = uint32_t(n);
        // This must follow the error check above, which needs the errno of the read, and it runs
        // after failures too.
        negotiate(fd, IEEE1284_MODE_COMPAT);
        return r;
    }

    uint16_t device_id(uint16_t port, std::vector<uint8_t>& out) override {
        std::lock_guard lock(mutex_);
        out.clear();
        int fd = fd_[port];
        // A closed port and a refused negotiation give the same status here.
        if (fd < 0 || !negotiate(fd, IEEE1284_MODE_NIBBLE | IEEE1284_DEVICEID))
            return PRB_ERR_NO_DEVICE_ID;
        set_timeout(fd, kReadTimeoutMs);
        std::array<uint8_t, 1024> buf{};
        ssize_t n = ::read(fd, buf.data(), buf.size());
        negotiate(fd, IEEE1284_MODE_COMPAT);
        if (n < 0)
            return PRB_ERR_NO_DEVICE_ID;
        if (n >= 2) {
            // The id starts with its own length, high byte first, counting those two bytes. The
            // length is held between 2 and the bytes read: 01 20 means 288, but if only 200 bytes
            // came, 200 are kept. With fewer than two bytes read, the result is success with an
            // empty id.
            size_t len = corekit::load_be16(buf, 0);
            len = std::min<size_t>(std::max<size_t>(len, 2), size_t(n));
            out.assign(buf.begin(), buf.begin() + len);
        }
        return PRB_SUCCESS;
    }

    // ECP in hardware, else a standard port.
    uint32_t hardware_mode(uint16_t port) override {
        // Modes are noted at open and stay after close; a port not yet opened has none and gives
        // 3.
        return (modes_[port] & PARPORT_MODE_ECP) ? 1 : 3;
    }
    uint32_t unavailable_modes(uint16_t port, uint16_t) override {
        return (modes_[port] & PARPORT_MODE_ECP) ? 0 : 16;
    }

private:
    static bool negotiate(int fd, int mode) { return ioctl(fd, PPNEGOT, &mode) == 0; }

    static void set_timeout(int fd, int ms) {
        // Splits milliseconds into seconds and microseconds: 2500 becomes 2 s and 500000 us.
        timeval tv{ms / 1000, (ms % 1000) * 1000};
        ioctl(fd, PPSETTIME, &tv);
    }

    static void fail(IoResult& r, bool timed_out) {
        r.timed_out = timed_out;
        r.status = timed_out ? PRB_ERR_TIMEOUT : PRB_ERR_PROTOCOL;
        r.edge = kEdgeTransfer;
    }

    // Callers other than the destructor hold mutex_. Setting the descriptor to -1 makes a second
    // call do nothing.
    void shut(uint16_t port) {
        if (fd_[port] < 0)
            return;
        ioctl(fd_[port], PPRELEASE);
        ::close(fd_[port]);
        fd_[port] = -1;
    }

    std::mutex mutex_;
    // -1 marks a closed port, since 0 is a valid descriptor.
    std::array<int, 3> fd_{-1, -1, -1};
    std::array<unsigned, 3> modes_{};
};

} // namespace

std::unique_ptr<PortBackend> make_parallel_backend() {
    return std::make_unique<ParallelPort>();
}

} // namespace orvl::portapi
