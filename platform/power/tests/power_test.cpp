// The logind source where this machine has no system bus (containers, build
// machines): it says so and does nothing; where it has one, it starts.
#include "power/power.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

TEST(LogindSource, SaysWhenThereIsNoSystemBusAndDeliversNothing) {
    auto source = orvl::power::make_logind_source();
    EXPECT_EQ("not started", source->status());
    struct stat st {};
    const bool bus = stat("/run/dbus/system_bus_socket", &st) == 0 ||
                     getenv("DBUS_SYSTEM_BUS_ADDRESS") != nullptr;
    int events = 0;
    const bool started = source->start([&](orvl::power::Event) { ++events; });
    if (!bus) {
        EXPECT_FALSE(started);
        EXPECT_EQ(0u, source->status().rfind("no system bus: ", 0)) << source->status();
        EXPECT_FALSE(source->inhibit_sleep(true));
    }
    EXPECT_TRUE(source->inhibit_sleep(false)); // releasing what is not held
    source->stop();
    EXPECT_EQ(0, events);
}
