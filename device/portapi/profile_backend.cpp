// Choosing the port backend from the profile: [Device] "PortType" absent or
// "emulator" the device emulator ([Device] "EmulatorSocket" names the
// emulator program's socket, else a device in this process), "usb" a USB
// printer-class device, "parallel" a parallel port. Any other value names no
// port this system has and loads nothing.
#include "portapi/backend.h"
#include "portapi/portapi.h"

#include "osglue/profile.h"

#include <strings.h>

#ifdef ORVL_HAVE_EMULATOR
#include "emulator/emulator.h"
#endif

namespace orvl::portapi {

std::unique_ptr<PortBackend> make_profile_backend(uint16_t* status) {
    *status = PRB_SUCCESS;
    char type[64];
    ReadProfileStr("Device", "PortType", type, sizeof type, "emulator");
    std::unique_ptr<PortBackend> b;
    if (type[0] == 0 || strcasecmp(type, "emulator") == 0) {
        char path[256];
        ReadProfileStr("Device", "EmulatorSocket", path, sizeof path, "");
        if (path[0]) {
            b = make_socket_backend(path);
        } else {
#ifdef ORVL_HAVE_EMULATOR
            if (auto dev = emulator::create(emulator::Config{}))
                b = make_emulator_backend(std::move(dev));
#endif
        }
    } else if (strcasecmp(type, "usb") == 0) {
        b = make_usb_backend();
    } else if (strcasecmp(type, "parallel") == 0) {
        b = make_parallel_backend();
    }
    if (!b)
        *status = PRB_ERR_NO_VXD;
    return b;
}

} // namespace orvl::portapi
