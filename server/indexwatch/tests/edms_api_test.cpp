// The exported start and stop over remotewrap, with indexing on (the
// default): against the independent object-protocol peer, which plays the
// server (login, the collector, the store), and without any server.
#include "indexwatch/indexwatch.h"

#include "indexfaults/isrerr.h"
#include "indexstore/indexstore.h"
#include "indexwire/isrserver.h"
#include "journalsrc/journalsrc.h"
#include "objpeer_kit.h"
#include "osglue/profile.h"
#include "osglue/sysclock.h"
#include "testsupport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace {

bool wait_until(const std::function<bool()>& pred) {
    for (int i = 0; i < 1000; ++i) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
}

TEST(IndexWatchApi, MonitorsTheServersDocumentEvents) {
    orvltest::ScopedInstance inst;
    orvl::osglue::clock::ScopedScale fast(20); // a pass every 100 ms of real time
    objkit::ObjPeer peer(std::vector<std::string>{"--probe"});
    ASSERT_TRUE(peer.started());
    WrtProfileString("Orvella Network Services", "Port", std::to_string(peer.port()).c_str());
    WrtProfileInt("Object API", "Timeout", 20);
    const std::string log = inst.home() + "/edms.log";
    WrtProfileString("EDMS", "Edms Logging Mode", "1");
    WrtProfileString("EDMS", "Edms Logging Path", log.c_str());
    orvl::indexfaults::reset_log_settings_for_test();
    // The index database the indexing server of the process works on.
    orvl::indexstore::reset_cached_values();
    const std::string dbs = IsrDbDefs::GetDbsDirPath();
    ASSERT_EQ(0, mkdir(dbs.c_str(), 0700));
    ASSERT_EQ(0, IsrCreateDbs((dbs + "/index.db").c_str()));
    ASSERT_EQ(0, IsrRegisterDbs((dbs + "/index.db").c_str()));
    const size_t handles = IsrServerApi::RegisteredHandleCount();

    // bob's In Box holds a document; the system user's own folder another.
    ASSERT_EQ("OK link", peer.command("link 0x05000101 0xFF000000"));
    ASSERT_EQ("OK set", peer.command("set 0x06000101 4000 0 2 2"));
    ASSERT_EQ("OK link", peer.command("link 0x06000101 0x05000101"));
    ASSERT_EQ("OK set", peer.command("set 0x03000200 1014 0 4 letter"));
    ASSERT_EQ("OK link", peer.command("link 0x03000200 0x06000101"));
    ASSERT_EQ("OK set", peer.command("set 0x03000201 1014 0 4 memo"));
    ASSERT_EQ("OK link", peer.command("link 0x03000201 0x06000001"));

    ASSERT_EQ(EDMS_OK, EDMSInitialize());
    EXPECT_EQ("OK 1", peer.command("regs"));
    EXPECT_EQ("OK signal", peer.command("signal 0x03000200 6"));
    EXPECT_EQ("OK signal", peer.command("signal 0x03000201 2"));
    EXPECT_TRUE(wait_until([&] {
        return orvltest::read_file(log).find("After DocAutoIndex") != std::string::npos &&
               orvltest::read_file(log).find("not in EDMS's scope") != std::string::npos;
    })) << orvltest::read_file(log);
    // The monitor held a handle of the indexing server while it ran.
    EXPECT_EQ(handles + 1, IsrServerApi::RegisteredHandleCount());
    EXPECT_EQ(EDMS_OK, EDMSShutdown());
    EXPECT_EQ(handles, IsrServerApi::RegisteredHandleCount());
    orvl::indexstore::reset_cached_values();
    EXPECT_EQ("OK 0", peer.command("regs"));
    EXPECT_EQ("OK 0", peer.command("handles"));
    EXPECT_EQ("OK 0", peer.command("violations"));

    std::string text = orvltest::read_file(log);
    EXPECT_NE(std::string::npos, text.find("EDMS initialization OK"));
    EXPECT_NE(std::string::npos, text.find("EDMS MONITOR got an event"));
    EXPECT_NE(std::string::npos, text.find("Object 0x3000200 (50332160) type 3 signaled. event "
                                           "flags 6"));
    EXPECT_NE(std::string::npos, text.find("Changes are :Attrib Image "));
    // The peer's document has no pages: the attributes pass refuses it and
    // no background pass follows.
    EXPECT_NE(std::string::npos, text.find("After Foreground DocAutoIndex of attributes 4"));
    EXPECT_EQ(std::string::npos, text.find("Befor backeground OCR of DocAutoIndex"));
}

// No index database in the instance: the start says so once, in an event
// and a log line, and the server runs on without the monitor (no collector,
// no handle left open).
TEST(IndexWatchApi, AMissingIndexDatabaseIsReportedAtTheStart) {
    orvltest::ScopedInstance inst;
    objkit::ObjPeer peer(std::vector<std::string>{"--probe"});
    ASSERT_TRUE(peer.started());
    WrtProfileString("Orvella Network Services", "Port", std::to_string(peer.port()).c_str());
    WrtProfileInt("Object API", "Timeout", 20);
    const std::string log = inst.home() + "/edms.log";
    WrtProfileString("EDMS", "Edms Logging Mode", "1");
    WrtProfileString("EDMS", "Edms Logging Path", log.c_str());
    orvl::indexfaults::reset_log_settings_for_test();
    orvl::indexstore::reset_cached_values();
    orvl::journalsrc::use_memory_sink(true);
    orvl::journalsrc::clear_recorded_events();
    const size_t handles = IsrServerApi::RegisteredHandleCount();

    EXPECT_EQ(EDMS_OK, EDMSInitialize());
    EXPECT_EQ("OK 0", peer.command("regs"));
    EXPECT_EQ(handles, IsrServerApi::RegisteredHandleCount());
    EXPECT_EQ(EDMS_OK, EDMSShutdown());
    const auto events = orvl::journalsrc::recorded_events();
    orvl::journalsrc::use_memory_sink(false);
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(JOURNAL_TYPE_WARNING, events[0].type);
    EXPECT_EQ(EV_EDMS_NO_INDEX_DATABASE, events[0].id);
    const std::string text = orvltest::read_file(log);
    EXPECT_NE(std::string::npos, text.find("The index database is missing"));
    EXPECT_EQ(std::string::npos, text.find("EDMS initialization OK"));
    EXPECT_EQ("OK 0", peer.command("handles"));
    orvl::indexstore::reset_cached_values();
}

TEST(IndexWatchApi, StartWithoutAServerFailsCleanly) {
    orvltest::ScopedInstance inst;
    // A port of our own that nobody listens on (bound, never listening), so
    // that a server elsewhere on this machine cannot answer.
    const int held = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(held, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(held, reinterpret_cast<sockaddr*>(&a), sizeof a));
    socklen_t len = sizeof a;
    ASSERT_EQ(0, getsockname(held, reinterpret_cast<sockaddr*>(&a), &len));
    WrtProfileInt("Orvella Network Services", "Port", ntohs(a.sin_port));
    WrtProfileInt("Object API", "Timeout", 20);
    EXPECT_EQ(EDMS_NO_CONNECTION, EDMSInitialize());
    EXPECT_EQ(EDMS_OK, EDMSShutdown());
    EXPECT_EQ(EDMS_NO_CONNECTION, EDMSInitialize());
    EXPECT_EQ(EDMS_OK, EDMSShutdown());
    close(held);
}

} // namespace
