// The exported start and stop over remotewrap: against the independent
// object-protocol peer, which plays the server (login, the scheduler's next
// job, the store), and without any server to reach.
#include "routedesk/routedesk.h"

#include "attrstash/attrstash.h"
#include "objpeer_kit.h"
#include "osglue/profile.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

class RouteDeskApi : public ::testing::Test {
protected:
    void start_peer() {
        peer_ = std::make_unique<objkit::ObjPeer>(std::vector<std::string>{"--probe"});
        ASSERT_TRUE(peer_->started());
        WrtProfileString("Orvella Network Services", "Port", std::to_string(peer_->port()).c_str());
        WrtProfileInt("Object API", "Timeout", 20);
    }
    void TearDown() override {
        if (peer_ && peer_->started()) {
            EXPECT_EQ("OK 0", cmd("violations"));
        }
    }
    std::string cmd(const std::string& line) { return peer_->command(line); }
    bool wait_for(const std::string& line, const std::string& answer) {
        for (int i = 0; i < 1000; ++i) {
            if (cmd(line) == answer)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // A user with a sub-address and an In Box in the peer's store.
    void user(const char* user_id, const char* name, const char* sub, const char* inbox_id) {
        ASSERT_EQ("OK set", cmd(std::string("set ") + user_id + " 2000 0 4 " + name));
        ASSERT_EQ("OK set", cmd(std::string("set ") + user_id + " 1315 0 4 " + sub));
        ASSERT_EQ("OK link", cmd(std::string("link ") + user_id + " 0xFF000000"));
        ASSERT_EQ("OK set", cmd(std::string("set ") + inbox_id + " 4000 0 2 2"));
        ASSERT_EQ("OK link", cmd(std::string("link ") + inbox_id + " " + user_id));
    }
    void fax(const char* job_id, const char* sub) {
        ASSERT_EQ("OK set", cmd(std::string("set ") + job_id + " 1000 0 3 8"));
        ASSERT_EQ("OK set", cmd(std::string("set ") + job_id + " 1315 0 4 " + sub));
        ASSERT_EQ("OK link", cmd(std::string("link ") + job_id + " 0x06000000"));
        ASSERT_EQ("OK queuejob", cmd(std::string("queuejob ") + job_id));
    }

    // The text of a string value in a "get" answer ("OK 4 <length> <hex>").
    static std::string text(const std::string& answer) {
        size_t at = answer.rfind(' ');
        if (answer.rfind("OK 4 ", 0) != 0 || at == std::string::npos)
            return "?" + answer;
        std::vector<uint8_t> bytes = objkit::unhex(answer.substr(at + 1));
        std::string out(bytes.begin(), bytes.end());
        return out.substr(0, out.find('\0'));
    }

    orvltest::ScopedInstance inst_;
    std::unique_ptr<objkit::ObjPeer> peer_;
};

// The peer hands a signalled job back to its queue when it is closed, so
// the router meets the same jobs again and again until it stops: a job
// stays where it was filed, and only its number moves on.
TEST_F(RouteDeskApi, RoutesTheServersJobs) {
    start_peer();
    // The peer's system user 0x05000000 is the built-in local user
    // "Orvella", and its In Box is the system In Box.
    ASSERT_EQ("Orvella", text(cmd("get 0x05000000 2000 0")));
    user("0x05000101", "bob", "1234", "0x06000101");
    ASSERT_EQ("OK set", cmd("set 0xFF000000 0xFFFE0002 0 4 Fax"));
    ASSERT_EQ("OK set", cmd("set 0xFF000000 0xFFFE0003 0 3 5"));

    // Stand-alone (nothing published in the attribute store): the local
    // user takes the fax first, though bob has its sub-address.
    fax("0x03000100", "1234");
    ASSERT_EQ(DR_OK, DRInitialize());
    EXPECT_EQ(DR_OK, DRInitialize()); // already running
    EXPECT_TRUE(wait_for("parent 0x03000100", "OK 06000001"));
    EXPECT_EQ(0, DRShutdown());
    EXPECT_EQ("Orvella", text(cmd("get 0x03000100 1304 0")));

    // Network mode, as request processing publishes it in the process.
    ASSERT_EQ(AS_OK, ASInitialize());
    ASHandle server = nullptr;
    ASSERT_EQ(AS_OK, ASOpenObject("Server", &server));
    const uint8_t network[2] = {2, 0};
    ASSERT_EQ(AS_OK, ASWriteAttribute(server, 6011, 0, 2, sizeof network, network));
    fax("0x03000101", "12 34");
    fax("0x03000102", "5678");
    ASSERT_EQ(DR_OK, DRInitialize());
    EXPECT_TRUE(wait_for("parent 0x03000101", "OK 06000101"));
    EXPECT_TRUE(wait_for("parent 0x03000102", "OK 06000001"));
    EXPECT_EQ(0, DRShutdown());
    ASCloseObject(server);
    ASShutdown();

    EXPECT_EQ("bob", text(cmd("get 0x03000101 1304 0")));
    EXPECT_EQ("OK 2 2 0100", cmd("get 0x06000101 4001 0"));
    for (const char* job : {"0x03000100", "0x03000101", "0x03000102"}) {
        SCOPED_TRACE(job);
        std::string name = text(cmd(std::string("get ") + job + " 1014 0"));
        ASSERT_EQ(7u, name.size());
        EXPECT_EQ("Fax", name.substr(0, 3));
        EXPECT_GE(std::stoi(name.substr(3)), 5);
    }
    // Every open was closed again.
    EXPECT_EQ("OK 0", cmd("handles"));
}

TEST_F(RouteDeskApi, StartWithoutAServerFailsCleanly) {
    WrtProfileInt("Object API", "Timeout", 20);
    EXPECT_EQ(DR_NO_CONNECTION, DRInitialize());
    EXPECT_EQ(0, DRShutdown());
    // A later try starts from scratch and fails the same way.
    EXPECT_EQ(DR_NO_CONNECTION, DRInitialize());
    EXPECT_EQ(0, DRShutdown());
}

} // namespace
