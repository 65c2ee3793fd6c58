// Out of memory at each C++ allocation of DRInitialize and DRShutdown,
// against the independent object-protocol peer: each call answers
// DR_NO_MEMORY or its usual answer, throws nothing, leaks nothing (the ASan
// build checks leaks) and leaves nothing half done: a start that failed
// leaves no session at the peer and no attribute-store reference, a stop
// that failed leaves the rest to the next DRShutdown. The same call works
// afterwards.
#include "routedesk/routedesk.h"

#include "attrstash/attrstash.h"
#include "failalloc.h"
#include "objpeer_kit.h"
#include "osglue/profile.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class RouteDeskOutOfMemory : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(peer.started());
        WrtProfileString("Orvella Network Services", "Port", std::to_string(peer.port()).c_str());
        WrtProfileInt("Object API", "Timeout", 20);
    }
    void TearDown() override {
        DRShutdown();
        EXPECT_EQ("OK 0", peer.command("violations"));
    }

    bool no_sessions() { return peer.answers_in_time("sessions", "OK 0"); }
    // Nothing of a router left: no session at the peer, no handle open
    // there and no reference on the attribute store.
    bool nothing_left() {
        return no_sessions() && peer.command("handles") == "OK 0" &&
               ASShutdown() == AS_NOT_INITIALISED;
    }

    orvltest::ScopedInstance inst;
    objkit::ObjPeer peer{std::vector<std::string>{"--probe"}};
};

TEST_F(RouteDeskOutOfMemory, Calls) {
    orvltest::run_fail_cases<uint16_t>(
        {
            {"DRInitialize",
             [&] {
                 // The last run's session gone, so that a start meets none.
                 DRShutdown();
                 ASSERT_TRUE(no_sessions());
             },
             [] { return DRInitialize(); },
             {DR_NO_MEMORY},
             [&](uint16_t r) {
                 return (r == DR_OK && peer.command("sessions") == "OK 1") || nothing_left();
             }},
            // The stop never fails: what it could not do the next one does.
            {"DRShutdown",
             [&] {
                 DRShutdown();
                 ASSERT_TRUE(no_sessions());
                 ASSERT_EQ(DR_OK, DRInitialize());
             },
             [] { return DRShutdown(); },
             {},
             [&](uint16_t) { return DRShutdown() == DR_OK && nothing_left(); }},
        },
        uint16_t(DR_OK), [&](const char* name) {
            EXPECT_EQ(DR_OK, DRShutdown());
            EXPECT_TRUE(nothing_left()) << name;
        });
}

} // namespace
