// Out of memory at each C++ allocation of EDMSInitialize and EDMSShutdown,
// against the independent object-protocol peer and a real index database:
// each call answers EDMS_NO_MEMORY or its usual answer, throws nothing,
// leaks nothing (the ASan build checks leaks) and leaves nothing half done:
// a start that failed leaves no session, collector or open handle at the
// peer and no indexing-server handle, a stop that failed leaves the rest to
// the next EDMSShutdown. The same call works afterwards.
#include "indexwatch/indexwatch.h"

#include "failalloc.h"
#include "indexfaults/isrerr.h"
#include "indexstore/indexstore.h"
#include "indexwire/isrserver.h"
#include "objpeer_kit.h"
#include "osglue/profile.h"
#include "osglue/sysclock.h"
#include "testsupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

class IndexWatchOutOfMemory : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(peer.started());
        WrtProfileString("Orvella Network Services", "Port", std::to_string(peer.port()).c_str());
        WrtProfileInt("Object API", "Timeout", 20);
        orvl::indexfaults::reset_log_settings_for_test();
        orvl::indexstore::reset_cached_values();
        const std::string dbs = IsrDbDefs::GetDbsDirPath();
        ASSERT_EQ(0, mkdir(dbs.c_str(), 0700));
        ASSERT_EQ(0, IsrCreateDbs((dbs + "/index.db").c_str()));
        ASSERT_EQ(0, IsrRegisterDbs((dbs + "/index.db").c_str()));
        handles = IsrServerApi::RegisteredHandleCount();
    }
    void TearDown() override {
        EDMSShutdown();
        orvl::indexstore::reset_cached_values();
        EXPECT_EQ("OK 0", peer.command("violations"));
    }

    bool no_sessions() { return peer.answers_in_time("sessions", "OK 0"); }
    // Nothing of a monitor left.
    bool nothing_left() {
        return no_sessions() && peer.command("regs") == "OK 0" &&
               peer.command("handles") == "OK 0" &&
               IsrServerApi::RegisteredHandleCount() == handles;
    }

    bool running() { return peer.command("sessions") == "OK 1" && peer.command("regs") == "OK 1"; }

    orvltest::ScopedInstance inst;
    orvl::osglue::clock::ScopedScale fast{20};
    objkit::ObjPeer peer{std::vector<std::string>{"--probe"}};
    size_t handles = 0;
};

TEST_F(IndexWatchOutOfMemory, Calls) {
    orvltest::run_fail_cases<uint16_t>(
        {
            {"EDMSInitialize",
             [&] {
                 // The last run's session gone, so that a start meets none.
                 EDMSShutdown();
                 ASSERT_TRUE(no_sessions());
             },
             [] { return EDMSInitialize(); },
             {EDMS_NO_MEMORY},
             // The index database is there: a start that answers EDMS_OK
             // runs, one session with its collector; any other leaves nothing.
             [&](uint16_t r) { return r == EDMS_OK ? running() : nothing_left(); }},
            {"EDMSShutdown",
             [&] {
                 EDMSShutdown();
                 ASSERT_TRUE(no_sessions());
                 ASSERT_EQ(EDMS_OK, EDMSInitialize());
             },
             [] { return EDMSShutdown(); },
             {EDMS_NO_MEMORY},
             [&](uint16_t) { return EDMSShutdown() == EDMS_OK && nothing_left(); }},
        },
        uint16_t(EDMS_OK), [&](const char* name) {
            EXPECT_EQ(EDMS_OK, EDMSShutdown());
            EXPECT_TRUE(nothing_left()) << name;
        });
}

} // namespace
