// Fixture of the client API tests against the independent object peer: a
// private instance, the peer listed as this host's server (probe on its
// port), the library started and, on request, logged in.
#pragma once

#include "dsa/dsa.h"

#include "objpeer_kit.h"
#include "osglue/profile.h"
#include "peerdir/peerdir.h"
#include "serverfixture.h"
#include "testsupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace dsatest {

using orvltest::host_name;

// Opcodes (and the first body bytes) of the requests in a peer trace.
struct TracedRequest {
    int op = 0;
    std::string body;
};

inline std::vector<TracedRequest> traced(const std::string& path) {
    std::ifstream f(path);
    std::string line;
    std::vector<TracedRequest> out;
    while (std::getline(f, line)) {
        if (line.rfind("REQ ", 0) != 0)
            continue;
        TracedRequest r;
        size_t at = line.find(" op=");
        if (at == std::string::npos)
            continue;
        r.op = std::stoi(line.substr(at + 4));
        size_t w = line.find(" word=");
        size_t b = w == std::string::npos ? w : line.find(' ', w + 1);
        if (b != std::string::npos)
            r.body = line.substr(b + 1);
        out.push_back(r);
    }
    return out;
}

class DsaPeerTest : public ::testing::Test {
protected:
    // Starts the peer (with its options) and the library.
    void start(std::vector<std::string> options = {}) {
        options.push_back("--trace");
        options.push_back(trace_dir.file("trace"));
        options.push_back("--probe");
        peer = std::make_unique<objkit::ObjPeer>(options);
        ASSERT_TRUE(peer->started()) << "the object peer did not start";
        WrtProfileString("Orvella Network Services", "Port", std::to_string(peer->port()).c_str());
        WrtProfileInt("Object API", "Timeout", 20);
        ASSERT_EQ(DsaInitialize(), 0);
        started = true;
    }

    // Starts and logs in as `user` (the system user's network name by default).
    void login(const char* user = "Orvella", std::vector<std::string> options = {}) {
        start(options);
        if (HasFatalFailure())
            return;
        list_server();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(DsaLoginHYL(host_name().c_str(), user, &user_id, 0, 0), 0);
        logged_in = true;
    }

    // Holds the server list with the peer on it while the test runs: the
    // login finds the peer there instead of probing once more, so a probe
    // answer that a loaded machine delays past its window cannot fail it.
    void list_server() {
        ASSERT_EQ(NosInitialize(&nos), NOS_OK);
        for (int i = 0; i < 50; ++i) {
            NosServerEntry e[8];
            uint16_t n = 0;
            if (NosGetServers(nos, e, 8, &n) == NOS_OK && n > 0)
                return;
            NosRefreshServerList();
        }
        FAIL() << "the peer never answered the server probe";
    }

    void TearDown() override {
        if (logged_in)
            while (DsaLogoutHYL(0) == 0) {
            }
        if (started)
            DsaShutdown();
        if (nos)
            NosShutdown(nos);
        if (peer && peer->started()) {
            EXPECT_EQ(peer->command("violations"), "OK 0");
        }
        peer.reset();
    }

    std::string cmd(const std::string& line) { return peer->command(line); }

    bool wait_for(const std::string& line, const std::string& answer) {
        for (int i = 0; i < 300; ++i) {
            if (cmd(line) == answer)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    std::vector<TracedRequest> requests() { return traced(trace_dir.file("trace")); }
    int count_op(int op) {
        int n = 0;
        for (const auto& r : requests())
            n += r.op == op;
        return n;
    }

    orvltest::ScopedInstance instance;
    orvltest::TempDir trace_dir;
    std::unique_ptr<objkit::ObjPeer> peer;
    uint32_t user_id = 0;
    NosSession* nos = nullptr;
    bool started = false;
    bool logged_in = false;
};

// A device attached to the server as the device side attaches it: a
// registration of client type 1 that logs the device in (attribute 6005,
// index = device id). It stays attached while the registration is open.
class AttachedDevice {
public:
    explicit AttachedDevice(uint32_t device) {
        OBJ_CONN_HANDLE c = DsaGetConnection();
        EXPECT_EQ(NW_OVObjOpenObject(c, &handle_, OBJ_OPEN_NEW, OBJ_CLASS_CLIENT, 0, 0, 3, 0),
                  OBJ_OK);
        const uint32_t type = 1;
        EXPECT_EQ(NW_OVObjWriteAttribute(c, handle_, 1, OV_TYPE_DWORD, 100, 0, 4, &type), OBJ_OK);
        EXPECT_EQ(NW_OVObjWriteAttribute(c, handle_, 1, OV_TYPE_DWORD, 6005, device, 4, &device),
                  OBJ_OK);
    }
    ~AttachedDevice() { NW_OVObjCloseObject(DsaGetConnection(), handle_); }
    AttachedDevice(const AttachedDevice&) = delete;
    AttachedDevice& operator=(const AttachedDevice&) = delete;

private:
    ObjectHandle handle_ = 0;
};

} // namespace dsatest
