// The USB backend: a USB printer-class device (interface class 7) through
// libusb-1.0. Data goes over the interface's bulk endpoints; the class
// requests GET_DEVICE_ID and SOFT_RESET give the device id and the reset.
// Port index N is the (N+1)-th printer-class device found, optionally only
// among [Device] "USB Vendor Id" with "USB Product Id" or "USB Product Id 2"
// (hexadecimal; 0 or absent: any).
#include "portapi/backend.h"
#include "portapi/portapi.h"

#include "corekit/byteorder.h"
#include "osglue/profile.h"

#include <libusb.h>

#include <cstdlib>
#include <mutex>

namespace orvl::portapi {

// Serves one open device at a time over libusb and reports results as PRB_* codes, with
// usb_error_status sending unlisted errors to PRB_ERR_INVALID_STATE. open picks the device and
// stores the handle together with its endpoints. write, read, reset and device_id work from that
// pair, ignore their port argument and fail while no handle is held. One mutex covers these calls,
// so a second thread waits until a running transfer ends or times out. close releases the
// interface, after which open may succeed again; the destructor does the same and then ends the
// libusb context.
uint16_t usb_error_status(int e) {
    switch (e) {
    case LIBUSB_SUCCESS:
        return PRB_SUCCESS;
    case LIBUSB_ERROR_NOT_FOUND:
        return PRB_ERR_NO_VXD; // file not found
    case LIBUSB_ERROR_NO_MEM:
        return PRB_ERR_COULD_NOT_MALLOC; // not enough memory
    case LIBUSB_ERROR_NO_DEVICE:
        return PRB_ERR_INVALID_PORT; // bad unit
    case LIBUSB_ERROR_INVALID_PARAM:
        return PRB_ERR_INVALID_PARAMETER; // invalid parameter
    case LIBUSB_ERROR_IO:
    case LIBUSB_ERROR_PIPE:
        return PRB_ERR_PROTOCOL; // I/O device error
    case LIBUSB_ERROR_ACCESS:
        return PRB_ERR_REQUEST_POINTER_BAD; // invalid access
    case LIBUSB_ERROR_INTERRUPTED:
        return PRB_ERR_CONTINGENT_ABORT; // operation aborted
    case LIBUSB_ERROR_TIMEOUT:
        return PRB_ERR_DEVICE_OFFLINE; // not ready
    case LIBUSB_ERROR_NOT_SUPPORTED:
        return PRB_ERR_INVALID_MODE; // invalid function
    case LIBUSB_ERROR_OVERFLOW:
        return PRB_ERR_BUFFER_OVERFLOW; // buffer overflow
    case LIBUSB_ERROR_BUSY:
        return PRB_ERR_BUSY; // busy
    default:
        return PRB_ERR_INVALID_STATE; // any other error
    }
}

namespace {

// Used when the caller's timeout is zero or negative. libusb takes 0 as no limit, so passing it on
// could block a transfer forever with mutex_ held.
constexpr int kWriteTimeoutMs = 3000;
constexpr int kReadTimeoutMs = 2500;
constexpr uint8_t kPrinterClass = 7;

// Text that does not start with a hexadecimal number yields 0, which open treats as no filter.
unsigned profile_hex(const char* key) {
    char text[32];
    ReadProfileStr("Device", key, text, sizeof text, "0");
    return unsigned(std::strtoul(text, nullptr, 16));
}

class UsbPort : public PortBackend {
public:
    explicit UsbPort(libusb_context* ctx) : ctx_(ctx) {}
    // The handle must be closed before the context it was opened from is ended.
    ~UsbPort() override {
        shut();
        libusb_exit(ctx_);
    }

    std::string version_text() const override {
        return "PORTAPI.DLL, Bi-directional Parallel and USB Port Device, v3.21P";
    }

    uint16_t open(uint16_t port, uint16_t) override {
        std::lock_guard lock(mutex_);
        if (handle_)
            return PRB_ERR_INVALID_PORT; // one USB port at a time
        const unsigned vid = profile_hex("USB Vendor Id");
        const unsigned pid1 = profile_hex("USB Product Id");
        const unsigned pid2 = profile_hex("USB Product Id 2");
        libusb_device** list = nullptr;
        ssize_t n = libusb_get_device_list(ctx_, &list);
        if (n < 0)
            return usb_error_status(int(n));
        int seen = 0;
        uint16_t status = PRB_ERR_INVALID_PORT;
        for (ssize_t i = 0; i < n && !handle_; ++i) {
            libusb_device_descriptor dd;
            if (libusb_get_device_descriptor(list[i], &dd) != 0)
                continue;
            // Without a vendor id the product ids are not looked at. With vendor 1234 and products
            // 0010 and 0020, device 1234:0020 passes and 1234:0030 is skipped.
            if (vid && (dd.idVendor != vid ||
                        ((pid1 | pid2) && dd.idProduct != pid1 && dd.idProduct != pid2)))
                continue;
            Endpoints ep;
            if (!find_printer_interface(list[i], ep))
                continue;
            // Only devices that passed the filter and have a usable interface are counted. For
            // port 1 the first such device compares 0 with 1 and is skipped, the second compares 1
            // with 1 and is opened.
            if (seen++ != port)
                continue;
            libusb_device_handle* h = nullptr;
            int e = libusb_open(list[i], &h);
            if (e != 0) {
                status = PRB_ERR_INVALID_PORT;
                break;
            }
            // Has to precede the claim, which fails while a kernel driver holds the interface. The
            // result is ignored because platforms without this feature return an error and the
            // claim decides anyway.
            libusb_set_auto_detach_kernel_driver(h, 1);
            if (libusb_claim_interface(h, ep.interface) != 0 ||
                (ep.alt && libusb_set_interface_alt_setting(h, ep.interface, ep.alt) != 0)) {
                libusb_close(h);
                status = PRB_ERR_INVALID_PORT;
                break;
            }
            // Stored only after the claim and the alternate setting succeeded, so a non-null
            // handle_ means that ep_ is valid and the interface is ours.
            handle_ = h;
            ep_ = ep;
            status = PRB_SUCCESS;
        }
        // The 1 also drops the list's device references; an open handle keeps its own reference to
        // its device.
        libusb_free_device_list(list, 1);
        return status;
    }

    uint16_t close(uint16_t) override {
        std::lock_guard lock(mutex_);
        shut();
        return PRB_SUCCESS;
    }

    uint16_t reset(uint16_t, uint16_t) override {
        std::lock_guard lock(mutex_);
        if (!handle_)
            return PRB_ERR_INVALID_PORT;
        // SOFT_RESET of the printer class.
        int e = libusb_control_transfer(handle_, 0x21, 2, 0, ep_.interface, nullptr, 0,
                                        kWriteTimeoutMs);
        // A control transfer returns the byte count on success, here 0, so only negative values
        // are errors.
        return e < 0 ? usb_error_status(e) : uint16_t(PRB_SUCCESS);
    }

    IoResult write(uint16_t, std::span<const uint8_t> data, int timeout_ms) override {
        std::lock_guard lock(mutex_);
        IoResult r;
        if (!handle_) {
            r.status = PRB_ERR_INVALID_PORT;
            return r;
        }
        int done = 0;
        // libusb uses one non-const pointer type for both directions; for an OUT endpoint it only
        // reads the buffer.
        int e = libusb_bulk_transfer(handle_, ep_.out, const_cast<uint8_t*>(data.data()),
                                     int(data.size()), &done,
                                     timeout_ms > 0 ? timeout_ms : kWriteTimeoutMs);
        // Taken before the error check, since a timeout can come after part of the data went out.
        // If 1024 of 4096 bytes were sent, the caller gets count 1024 with timed_out set.
        r.count = uint32_t(done);
        if (e != 0) {
            r.status = usb_error_status(e);
            r.timed_out = e == LIBUSB_ERROR_TIMEOUT;
        } else if (r.count < data.size()) {
            r.status = PRB_ERR_DEVICE_OFFLINE;
        }
        return r;
    }

    IoResult read(uint16_t, std::span<uint8_t> out, int timeout_ms) override {
        std::lock_guard lock(mutex_);
        IoResult r;
        if (!handle_) {
            r.status = PRB_ERR_INVALID_PORT;
            return r;
        }
        int got = 0;
        int e = libusb_bulk_transfer(handle_, ep_.in, out.data(), int(out.size()), &got,
                                     timeout_ms > 0 ? timeout_ms : kReadTimeoutMs);
        r.count = uint32_t(got);
        // A timeout after some bytes arrived is a normal short read: 12 bytes and then silence
        // return count 12 with no error. Only a timeout with nothing received is reported as one.
        if (e != 0 && !(e == LIBUSB_ERROR_TIMEOUT && got > 0)) {
            r.status = usb_error_status(e);
            r.timed_out = e == LIBUSB_ERROR_TIMEOUT;
        }
        return r;
    }

    uint16_t device_id(uint16_t, std::vector<uint8_t>& out) override {
        std::lock_guard lock(mutex_);
        out.clear();
        if (!handle_)
            return PRB_ERR_NO_DEVICE_ID;
        uint8_t buf[1024];
        // GET_DEVICE_ID of the printer class: configuration index, then the
        // interface in the high byte and the alternate setting in the low.
        int n = libusb_control_transfer(handle_, 0xA1, 0, ep_.config_index,
                                        uint16_t((ep_.interface << 8) | ep_.alt), buf, sizeof buf,
                                        kReadTimeoutMs);
        if (n < 0)
            return PRB_ERR_NO_DEVICE_ID;
        if (n >= 2) {
            // The id starts with its own big-endian length, which includes these two bytes. The
            // length is held between 2 and the bytes received: a stated 80 with 50 received copies
            // 50, a stated 0 copies 2.
            size_t len = corekit::load_be16({buf, 2});
            len = std::min<size_t>(std::max<size_t>(len, 2), size_t(n));
            out.assign(buf, buf + len);
        }
        return PRB_SUCCESS;
    }

    uint32_t hardware_mode(uint16_t) override { return 4; }
    // Returns the bits asked about with 0x80 added, so 0x0003 gives 0x0083.
    uint32_t unavailable_modes(uint16_t, uint16_t mode_word) override { return mode_word | 0x80; }
    bool serves_jobs() const override { return false; }
    int device_id_tries() const override { return 10; }

private:
    struct Endpoints {
        int interface = 0;
        int alt = 0;
        uint8_t config_index = 0;
        uint8_t in = 0;
        uint8_t out = 0;
    };

    // The first bidirectional printer-class interface of the active
    // configuration with a bulk endpoint each way.
    static bool find_printer_interface(libusb_device* dev, Endpoints& ep) {
        libusb_config_descriptor* cfg = nullptr;
        // Fails for an unconfigured device, which is then passed over without using up a port
        // index.
        if (libusb_get_active_config_descriptor(dev, &cfg) != 0)
            return false;
        bool found = false;
        for (int i = 0; i < cfg->bNumInterfaces && !found; ++i) {
            const libusb_interface& itf = cfg->interface[i];
            for (int a = 0; a < itf.num_altsetting && !found; ++a) {
                const libusb_interface_descriptor& d = itf.altsetting[a];
                if (d.bInterfaceClass != kPrinterClass)
                    continue;
                uint8_t in = 0, out = 0;
                for (int k = 0; k < d.bNumEndpoints; ++k) {
                    const libusb_endpoint_descriptor& e = d.endpoint[k];
                    // The low two bits of bmAttributes hold the transfer type; the higher bits
                    // have to be masked off before comparing.
                    if ((e.bmAttributes & 3) != LIBUSB_TRANSFER_TYPE_BULK)
                        continue;
                    // The first endpoint of each direction wins. Zero can stand for "none yet"
                    // because endpoint 0 is the control endpoint and is not listed in the
                    // descriptors.
                    if (e.bEndpointAddress & LIBUSB_ENDPOINT_IN)
                        in = in ? in : e.bEndpointAddress;
                    else
                        out = out ? out : e.bEndpointAddress;
                }
                if (in && out) {
                    // GET_DEVICE_ID wants a zero-based configuration index, so configuration value
                    // 1 becomes index 0.
                    ep = {d.bInterfaceNumber, d.bAlternateSetting,
                          uint8_t(cfg->bConfigurationValue ? cfg->bConfigurationValue - 1 : 0), in,
                          out};
                    // Ends both loops by flag instead of returning, so that the descriptor below
                    // is still freed.
                    found = true;
                }
            }
        }
        libusb_free_config_descriptor(cfg);
        return found;
    }

    // Takes no lock, because close already holds mutex_ and std::mutex cannot be locked twice by
    // one thread. Clearing handle_ makes a repeated call do nothing.
    void shut() {
        if (!handle_)
            return;
        libusb_release_interface(handle_, ep_.interface);
        libusb_close(handle_);
        handle_ = nullptr;
    }

    libusb_context* ctx_;
    std::mutex mutex_;
    libusb_device_handle* handle_ = nullptr;
    Endpoints ep_;
};

} // namespace

std::unique_ptr<PortBackend> make_usb_backend() {
    libusb_context* ctx = nullptr;
    if (libusb_init(&ctx) != 0)
        return nullptr;
    // The object takes over the context and ends it in its destructor.
    return std::make_unique<UsbPort>(ctx);
}

} // namespace orvl::portapi
