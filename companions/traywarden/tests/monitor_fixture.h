// Fixture of the status monitor's core tests: a private instance, the real
// document server on a free port, a login through the client API, and the
// device object written by the independent object-protocol client.
#pragma once

#include "traywarden/traywarden.h"

#include "child.h"
#include "dsa/dsa.h"
#include "osglue/profile.h"
#include "osglue/sysclock.h"
#include "peerdir/peerdir.h"
#include "testsupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace monitortest {

using namespace orvl::traywarden;

// Runs DeviceStatus against live processes and lets a test steer what it reads. A test writes
// device attributes through the writer process with u32, text or raw, then calls refresh and looks
// at the returned state and the counters in RecordingHost. SetUp builds the chain in order:
// server, port in the profile, login, writer, device, DeviceStatus; TearDown takes it apart with
// the server last. RecordingHost only records timers and posted messages, so the test itself must
// make the ticks and recompose calls.
inline std::string host_name() {
    char host[256] = {};
    // One byte less than the buffer keeps the final zero, since gethostname need not terminate a
    // name it cuts.
    gethostname(host, sizeof host - 1);
    return std::string(host).substr(0, 47);
}

// The main window's side, recorded.
class RecordingHost : public MonitorHost {
public:
    void start_tool_box() override { ++tool_box; }
    void show_hardware_warning() override { ++hardware_warnings; }
    bool timer_running(int id) override { return timers.count(id) != 0; }
    void start_timer(int id, int ms) override { timers[id] = ms; }
    void stop_timer(int id) override { timers.erase(id); }
    bool device_events_registered() override { return registered; }
    void register_device_events(uint32_t) override { registered = true; }
    void unregister_device_events() override { registered = false; }
    void find_device() override { ++find_device_calls; }
    void close_device_info() override { ++info_closed; }
    void repaint() override { ++repaints; }
    void post_recompose() override { ++recompose_posts; }

    int tool_box = 0;
    int hardware_warnings = 0;
    std::map<int, int> timers;
    bool registered = false;
    int find_device_calls = 0;
    int info_closed = 0;
    int repaints = 0;
    // Atomic, so post_recompose may arrive on another thread while the test reads the count.
    std::atomic<int> recompose_posts{0};
};

// u32 as the hex of its 4 little-endian bytes.
inline std::string hex32(uint32_t v) {
    // Eight digits and the terminator; 1024 gives "00040000".
    char b[9];
    snprintf(b, sizeof b, "%02x%02x%02x%02x", v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, v >> 24);
    return b;
}

// A 76-byte device status record in hex.
inline std::string status_record(uint32_t kind, uint32_t sub, uint32_t page,
                                 const std::string& remote = "", const std::string& remote2 = "",
                                 size_t size = 76) {
    // Built at full size and cut at the end, so a smaller size gives a truncated record: 40 keeps
    // the three numbers and the first 28 bytes of remote.
    std::string raw(76, '\0');
    auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            raw[at + i] = char((v >> (8 * i)) & 0xFF);
    };
    put(0, kind);
    put(4, sub);
    put(8, page);
    // Replacing as many bytes as are inserted keeps the offsets; a remote of 32 bytes or more
    // leaves no zero before remote2 at 44.
    raw.replace(12, remote.size(), remote);
    raw.replace(44, remote2.size(), remote2);
    raw.resize(size);
    std::string hex;
    char b[3];
    // Unsigned matters: a signed 0x80 would widen to ffffff80 and the buffer would keep only "ff".
    for (unsigned char c : raw) {
        snprintf(b, sizeof b, "%02x", c);
        hex += b;
    }
    return hex;
}

class MonitorServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = std::make_unique<dsatest::Child>(
            std::vector<std::string>{std::string(ORVL_BINARY_DIR) + "/bin/dsa_server_host"});
        std::string line = server->line();
        ASSERT_EQ(line.rfind("PORT ", 0), 0u) << line;
        port = uint16_t(std::stoi(line.substr(5)));
        // The port is known only once the server has printed it, and has to be in the profile
        // before the client is initialized.
        WrtProfileInt("Orvella Network Services", "Port", port);
        WrtProfileInt("Object API", "Timeout", 20);
        NosRefreshServerList();
        ASSERT_EQ(DsaInitialize(), 0);
        // Set right after the step it stands for: TearDown also runs when SetUp stops at a failed
        // ASSERT, and undoes only what was reached.
        started = true;
        uint32_t id = 7;
        ASSERT_EQ(DsaLoginHYL(host_name().c_str(), "", &id, 0, 0), 0);
        logged_in = true;
        writer = std::make_unique<dsatest::Child>(std::vector<std::string>{
            "/usr/bin/python3", std::string(ORVL_TEST_DIR) + "/tests/devwriter.py",
            std::to_string(port)});
        ASSERT_EQ(writer->line(), "READY");
        device = make_device();
        ASSERT_NE(device, 0u);
        status = std::make_unique<DeviceStatus>(access, host, settings);
        status->set_device(device);
    }
    void TearDown() override {
        status.reset();
        writer.reset();
        // Repeats until the answer is no longer 0, so further logins are undone too.
        if (logged_in)
            while (DsaLogoutHYL(0) == 0) {
            }
        if (started)
            DsaShutdown();
        server.reset();
    }

    // One command of the object-protocol client; its answer.
    std::string w(const std::string& command) {
        // A command has one answer line; leaving it unread would shift the answers of the commands
        // after it.
        writer->send(command);
        return writer->line();
    }
    // A failed ASSERT leaves only this function: the test is marked failed, but the caller goes on
    // with its next line.
    void ok(const std::string& command) { ASSERT_EQ(w(command), "OK") << command; }
    void u32(uint32_t object, uint32_t attr, uint32_t index, uint32_t value) {
        ok("u32 " + std::to_string(object) + " " + std::to_string(attr) + " " +
           std::to_string(index) + " " + std::to_string(value));
    }
    void text(uint32_t object, uint32_t attr, const std::string& value) {
        ok("text " + std::to_string(object) + " " + std::to_string(attr) + " 0 " + value);
    }
    void raw(uint32_t object, uint32_t attr, uint32_t index, const std::string& hex) {
        ok("set " + std::to_string(object) + " " + std::to_string(attr) + " " +
           std::to_string(index) + " 5 " + hex);
    }
    uint32_t id_of(const std::string& answer) {
        return answer.rfind("OK ", 0) == 0 ? uint32_t(std::stoul(answer.substr(3))) : 0;
    }
    // A device of the installed model named "MFD", listed on the server.
    uint32_t make_device() {
        uint32_t id = id_of(w("device"));
        if (id) {
            u32(id, 1045, 0, 5);
            text(id, 1014, "MFD");
        }
        return id;
    }
    uint32_t make_job(const std::string& name) { return id_of(w("job " + name)); }

    // Refreshes as device event 5000 does.
    MonitorState refresh() {
        status->RefreshDevice();
        status->RefreshStatus();
        return status->snapshot();
    }

    // Recomposes (as the posted message does on the UI thread) until line 1
    // is `line1`, for at most 10 s of real time.
    bool wait_line(const std::string& line1) {
        for (int i = 0; i < 1000; ++i) {
            status->ComposeStatusLines();
            if (status->snapshot().line1 == line1)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Sleeps between tries and gives false after 1000 of them; it does not fail the test, so the
    // caller must check the result.
    template <class Pred> bool wait_for(Pred pred) {
        for (int i = 0; i < 1000; ++i) {
            if (pred())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Members are destroyed in reverse order, so the instance outlives both processes, and status
    // goes before access, host and settings.
    orvltest::ScopedInstance instance;
    std::unique_ptr<dsatest::Child> server;
    std::unique_ptr<dsatest::Child> writer;
    uint16_t port = 0;
    bool started = false;
    bool logged_in = false;
    uint32_t device = 0;
    DsaDeviceAccess access;
    RecordingHost host;
    DeviceSettings settings;
    std::unique_ptr<DeviceStatus> status;
};

} // namespace monitortest
