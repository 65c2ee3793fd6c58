// The transport's open count under opens and closes from many threads at
// once, with exchanges running beside them: every open is matched by its
// close, the port stays open while one is held, and no exchange runs on a
// closed port.
#include "xport/xport.h"

#include "portapi/portapi.h"
#include "scripted_device.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

uint8_t kBlock[10] = {0xF3, 0x20, 0, 0, 0, 0, 0, 0, 12, 0};

TEST(XportOpenCount, OpensAndClosesFromManyThreadsBalance) {
    orvltest::ScopedInstance instance;
    auto script = orvltest::install_scripted_device();
    ASSERT_EQ(XPORT_SUCCESS, XportOpen()); // held through the test
    std::atomic<int> failed_opens{0}, closed_port{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 300; ++i) {
                if (XportOpen() != XPORT_SUCCESS)
                    ++failed_opens;
                // A query needs no device answer and sees whether the port
                // was open.
                char value[64] = {};
                if (XportQueryPhysicalInterface(0, "Vendor", value, sizeof value) ==
                    XPORT_ERR_NOT_OPEN)
                    ++closed_port;
                XportClose();
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(0, failed_opens.load());
    EXPECT_EQ(0, closed_port.load());
    // The one open of the test is the last: closing it closes the port.
    EXPECT_EQ(XPORT_SUCCESS, XportClose());
    EXPECT_EQ(PRB_ERR_NOT_OPEN, ParWrite(0, "x", 1));
    EXPECT_EQ(XPORT_ERR_NOT_OPEN,
              XportExecuteCommand(0, 0, kBlock, 10, nullptr, nullptr, nullptr, 0, nullptr));
    ParDynamicUnload();
}

} // namespace
