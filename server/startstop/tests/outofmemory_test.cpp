// Out of memory at each C++ allocation of the exported start, stop and
// question calls, with test parts and a client API double that allocates
// as the real one does: each call answers its failure (0; "no" for the
// question) or its usual answer, throws nothing, leaks nothing (the ASan
// build checks leaks) and leaves nothing half done: no runner left running,
// no client API left started or logged in, no question left marked as
// under way. The same call works afterwards.
#include "startstop/clientapi.h"
#include "startstop/runner.h"
#include "startstop/startstop.h"

#include "failalloc.h"
#include "osglue/profile.h"
#include "osglue/sysclock.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>

namespace {

using namespace orvl::startstop;

// Runners of the server and of the device side.
std::atomic<int> servers{0}, devices{0};

uint16_t server_start() {
    ++servers;
    return 0;
}
uint16_t server_stop() {
    --servers;
    return 0;
}
uint16_t device_start() {
    ++devices;
    return 0;
}
uint16_t device_stop() {
    --devices;
    return 0;
}

// Each call leaves a line in the trace, as the real API allocates.
class TracingApi : public ClientApi {
public:
    bool Initialize() override { return note("init"), ++started, true; }
    bool Shutdown() override { return note("shutdown"), --started, true; }
    bool LocalLogin(const std::string& server) override {
        note("login " + server);
        ++logged_in;
        return true;
    }
    bool Logout() override { return note("logout"), --logged_in, true; }
    bool RootHasUsers() override { return false; }
    bool InitializeDB() override { return note("initdb"), true; }
    bool OpenServer() override { return note("open"), ++opened, true; }
    void CloseServer() override {
        --opened;
        note("close");
    }
    bool GetShutDownState(uint16_t* s) override {
        *s = state;
        return true;
    }
    bool SetShutDownState(uint16_t s) override {
        state = s;
        note("state " + std::to_string(s));
        return true;
    }
    bool CountLogins(uint32_t* count) override {
        *count = 2;
        return true;
    }
    int AskYesNo(const std::string& text, const std::string&) override {
        note(text);
        return SS_IDYES;
    }
    void ShowWait(const std::string& text) override { note(text); }
    void CloseWait() override { note("close wait"); }

    void note(const std::string& s) { trace += s + ";"; }
    std::string trace;
    int started = 0, logged_in = 0, opened = 0;
    uint16_t state = 0;
};

class StartStopOutOfMemory : public ::testing::Test {
protected:
    orvltest::ScopedInstance instance;
    orvl::osglue::clock::ScopedScale fast{100};
    TracingApi api;

    void SetUp() override {
        servers = devices = 0;
        SetServerParts({server_start, server_stop});
        SetDeviceParts({device_start, device_stop});
        SetClientApi(&api);
        WrtProfileString("EDMS", "Edms Activation Flag", "0");
        WrtProfileString("Common", "BaseName", "Orvella");
    }
    void TearDown() override {
        ShutdownServer();
        ShutdownDevice();
        SetClientApi(nullptr);
    }

    // Runs prepare() and then call() with its n-th allocation failing, for
    // n = 0, 1, ... until a run fails none; `left` checks what any run
    // leaves, `usual` the answer of a run that did not fail.
    void each_allocation(const char* name, const std::function<void()>& prepare,
                         const std::function<int()>& call, int failure,
                         const std::function<bool(int)>& usual, const std::function<bool()>& left) {
        const int failures =
            orvltest::fail_each_allocation_of(prepare, call, [&](long n, int r, bool failed) {
                if (!(failed && r == failure)) {
                    EXPECT_TRUE(usual(r)) << name << ": allocation " << n << " answered " << r;
                }
                EXPECT_TRUE(left()) << name << ": allocation " << n << " left it half done";
            });
        EXPECT_GT(failures, 0) << name;
        prepare();
        EXPECT_TRUE(usual(call())) << name;
    }
};

TEST_F(StartStopOutOfMemory, Calls) {
    const auto one = [](int r) { return r == 1; };
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::function<int()> call;
        int failure;
        std::function<bool(int)> usual;
        std::function<bool()> left;
    };
    const Case cases[] = {
        // Started and stopped again: one runner at most, none after the stop.
        {"StartServer", [] { ShutdownServer(); }, [] { return StartServer(); }, 0,
         [](int r) { return r == 1 && servers == 1; }, [] { return servers <= 1; }},
        {"StartDevice", [] { ShutdownDevice(); }, [] { return StartDevice(); }, 0,
         [](int r) { return r == 1 && devices == 1; }, [] { return devices <= 1; }},
        {"CreateDB", [&] { api.trace.clear(); }, [] { return CreateDB("srv.example"); }, 0, one,
         [&] { return api.started == 0 && api.logged_in == 0; }},
        {"CheckServer",
         [&] {
             api.state = 0;
             api.trace.clear();
         },
         [] {
             int others = 0;
             return CheckServer(1, &others);
         },
         SS_IDNO, [&](int r) { return r == SS_IDYES && api.state == 2; },
         [&] { return api.opened == 0 && (api.state == 0 || api.state == 2); }},
        {"ShutdownImmediately", [&] { api.trace.clear(); }, [] { return ShutdownImmediately(); }, 0,
         one, [] { return true; }},
    };
    ASSERT_EQ(1, StartServer()); // the base name the question shows
    for (const Case& k : cases)
        each_allocation(k.name, k.prepare, k.call, k.failure, k.usual, k.left);
}

} // namespace
