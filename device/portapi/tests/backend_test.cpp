// Backend choice from the profile, and the real backends with no device.
#include "portapi/backend.h"
#include "portapi/portapi.h"

#include "osglue/profile.h"
#include "testsupport.h"

#include <gtest/gtest.h>
#include <libusb-1.0/libusb.h>
#include <unistd.h>

using namespace orvl::portapi;

namespace {

// Checks which backend the profile selects and how a backend with nothing behind it fails. The
// tests write the profile before the first load or open, because the backend is chosen from it at
// that moment and then kept for later calls. The fixture therefore unloads before and after each
// test, while the scoped instance is still alive. The USB error mapping is checked on its own,
// without the fixture.
class Backends : public ::testing::Test {
protected:
    void SetUp() override { ParDynamicUnload(); }
    void TearDown() override { ParDynamicUnload(); }
    orvltest::ScopedInstance instance;
};

} // namespace

TEST_F(Backends, UnknownPortTypeLoadsNothing) {
    WrtProfileString("Device", "PortType", "com1");
    // ParOpen loads the backend on demand; "com1" matches no known type, so make_profile_backend
    // returns null with this status.
    EXPECT_EQ(ParOpen(0, 0), PRB_ERR_NO_VXD);
    uint8_t major = 0, minor = 0;
    EXPECT_EQ(ParVersion(&major, &minor), PRB_ERR_NO_VXD);
    EXPECT_EQ(ParDynamicLoad(nullptr), PRB_ERR_NO_VXD);
}

TEST_F(Backends, UsbWithNoDeviceFailsAtOpen) {
    WrtProfileString("Device", "PortType", "USB");
    // No printer-class device with this identity exists here.
    WrtProfileString("Device", "USB Vendor Id", "fffe");
    // Loading needs no device, so it succeeds; the missing one shows at ParOpen. A second load is
    // refused while the first stands.
    EXPECT_EQ(ParDynamicLoad(nullptr), PRB_SUCCESS);
    EXPECT_EQ(ParDynamicLoad(nullptr), PRB_ERR_ALREADY_OPEN);
    EXPECT_EQ(ParOpen(0, 0), PRB_ERR_INVALID_PORT);
    EXPECT_EQ(ParWrite(0, "x", 1), PRB_ERR_NOT_OPEN);
    uint32_t len = 0;
    char text[128];
    EXPECT_EQ(ParExtVersion(1, text, sizeof text, &len), PRB_SUCCESS);
    EXPECT_STREQ(text, "PORTAPI.DLL, Bi-directional Parallel and USB Port Device, v3.21P");
}

TEST_F(Backends, ParallelWithNoPortFailsAtOpen) {
    if (access("/dev/parport2", F_OK) == 0)
        GTEST_SKIP() << "this machine has a third parallel port";
    WrtProfileString("Device", "PortType", "Parallel");
    EXPECT_EQ(ParOpen(2, 0), PRB_ERR_INVALID_PORT);
}

TEST_F(Backends, UnreachableEmulatorSocketFailsAtOpen) {
    WrtProfileString("Device", "PortType", "emulator");
    // A non-empty path selects the socket backend, which exists even though nothing listens there,
    // hence a port error and not PRB_ERR_NO_VXD.
    WrtProfileString("Device", "EmulatorSocket", (instance.home() + "/run/none.sock").c_str());
    EXPECT_EQ(ParOpen(0, 0), PRB_ERR_INVALID_PORT);
}

TEST(UsbErrors, MapToPortStatuses) {
    struct Case {
        int error;
        uint16_t status;
    } cases[] = {
        {LIBUSB_SUCCESS, 0},         {LIBUSB_ERROR_NOT_FOUND, 1},      {LIBUSB_ERROR_NO_MEM, 2},
        {LIBUSB_ERROR_NO_DEVICE, 3}, {LIBUSB_ERROR_INVALID_PARAM, 6},  {LIBUSB_ERROR_IO, 7},
        {LIBUSB_ERROR_ACCESS, 9},    {LIBUSB_ERROR_INTERRUPTED, 11},   {LIBUSB_ERROR_TIMEOUT, 12},
        {LIBUSB_ERROR_OVERFLOW, 16}, {LIBUSB_ERROR_NOT_SUPPORTED, 19}, {LIBUSB_ERROR_BUSY, 22},
        {LIBUSB_ERROR_OTHER, 17}};
    for (const Case& c : cases)
        EXPECT_EQ(usb_error_status(c.error), c.status) << c.error;
}
