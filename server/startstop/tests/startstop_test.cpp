// The runner threads (start, failed start, late start, stop), the server's
// name, the first database and the question before a shut-down.
#include "startstop/clientapi.h"
#include "startstop/runner.h"
#include "startstop/startstop.h"

#include "osglue/profile.h"
#include "osglue/sysclock.h"
#include "testsupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using namespace orvl::startstop;

// The counters are atomic because the runner threads change them while the test reads them. Server
// and device share them, so one start of each makes 2.
std::atomic<int> starts{0};
std::atomic<int> stops{0};
// Anything but 0 is a failed start, after which the runner does not call its stop function.
std::atomic<uint16_t> start_result{0};
// Slept in real time, which the fixture's clock scale does not shorten.
std::atomic<int> start_delay_ms{0};

// A start the test holds until it lets it go.
struct StartGate {
    // Guards held, which the test thread changes and the runner thread reads.
    std::mutex mu;
    std::condition_variable cv;
    bool held = false;
    void hold() {
        std::lock_guard<std::mutex> lock(mu);
        held = true;
    }
    void release() {
        {
            std::lock_guard<std::mutex> lock(mu);
            held = false;
        }
        // Notified after the lock is given up, so a woken runner does not have to wait for it
        // again.
        cv.notify_all();
    }
    void pass() {
        std::unique_lock<std::mutex> lock(mu);
        // The predicate lets a start through at once when the gate is open, and covers spurious
        // wake-ups and a release that came before the wait.
        cv.wait(lock, [this] { return !held; });
    }
} gate;

uint16_t fake_start() {
    if (start_delay_ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(start_delay_ms));
    gate.pass();
    // Counted after the delay and the gate, so a held start still shows as 0 and a 1 means that
    // the start is about to return.
    ++starts;
    return start_result;
}
uint16_t fake_stop() {
    ++stops;
    return 0;
}

class RunnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        starts = stops = 0;
        start_result = 0;
        start_delay_ms = 0;
        // Opens a gate that a test which ended early may have left held; otherwise the next start
        // would block on it.
        gate.release();
        SetServerParts({fake_start, fake_stop});
        SetDeviceParts({fake_start, fake_stop});
    }
    orvltest::ScopedInstance instance;
    orvl::osglue::clock::ScopedScale fast{100}; // 30000 ms waits last 300 ms
};

// For what a runner does after nobody waits for it any more. It polls for about 30 real seconds,
// 3000 times 10 ms, and looks once more after the last sleep.
bool eventually(const std::function<bool()>& f) {
    for (int i = 0; i < 3000; ++i) {
        if (f())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return f();
}

TEST_F(RunnerTest, StartsAndStopsTheServerAndTheDevice) {
    WrtProfileString("Common", "BaseName", "Front Desk");
    ASSERT_EQ(StartServer(), 1);
    ASSERT_EQ(StartDevice(), 1);
    // Can be read without polling: StartServer and StartDevice return after the runner has
    // signalled its start, and a stop is counted before its end is signalled.
    EXPECT_EQ(starts, 2);
    EXPECT_EQ(stops, 0);
    EXPECT_EQ(BaseName(), "Front Desk");
    EXPECT_EQ(ShutdownDevice(), 1);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(ShutdownServer(), 1);
    EXPECT_EQ(stops, 2);
    EXPECT_EQ(ShutdownServer(), 1) << "a runner that is not started has nothing to stop";
    EXPECT_EQ(stops, 2);
}

TEST_F(RunnerTest, AStartThatFailsIsReportedAfterTheWaitAndNothingIsStopped) {
    start_result = 3;
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_EQ(StartServer(), 0);
    // The runner does not tell the starter of a failed start, so the whole wait passes: 30000 ms
    // at scale 100 are 300 ms, and 250 leaves some margin.
    EXPECT_GE(std::chrono::steady_clock::now() - begun, std::chrono::milliseconds(250));
    EXPECT_EQ(starts, 1);
    // The failed start was kept as one given up, and its thread has signalled its end by now, so
    // this stop succeeds without calling fake_stop.
    EXPECT_EQ(ShutdownServer(), 1);
    EXPECT_EQ(stops, 0);
}

// A start that ends after the starter gave up is stopped again by its runner
// instead of running on unseen.
TEST_F(RunnerTest, AStartThatComesTooLateIsStoppedAgain) {
    // Twice the 300 ms that the starter waits. When the start ends, the runner finds the stop
    // request already made and calls fake_stop.
    start_delay_ms = 600;
    EXPECT_EQ(StartServer(), 0);
    EXPECT_TRUE(eventually([] { return starts == 1 && stops == 1; }));
}

// A stop after a start given up waits for that start's runner, so nothing
// of it runs on when the caller goes on to end the process.
TEST_F(RunnerTest, AStopAfterAStartGivenUpWaitsForItsRunner) {
    // Held before the start, so the starter is certain to give up, however fast the machine is.
    gate.hold();
    EXPECT_EQ(StartServer(), 0);
    gate.release();
    {
        // At scale 100 the stop would wait just 300 ms, which a busy machine could exceed. The
        // wait ends with the runner's signal, so the test does not take 30 seconds.
        orvl::osglue::clock::ScopedScale slow{1}; // the stop's 30000 ms wait is real
        EXPECT_EQ(ShutdownServer(), 1);
    }
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(stops, 1);
}

// While that start is still held its end is not heard: the stop says so.
TEST_F(RunnerTest, AStopWhileAStartGivenUpStillRunsReportsIt) {
    gate.hold();
    EXPECT_EQ(StartServer(), 0);
    // This stop gives up and drops its share of the signals; the runner thread holds its own
    // share, so they still exist when the gate opens.
    EXPECT_EQ(ShutdownServer(), 0);
    EXPECT_EQ(stops, 0);
    gate.release();
    // Polled because the runner has been forgotten by now and another ShutdownServer would not
    // wait for it. It also keeps the thread from changing the counters during the next test.
    EXPECT_TRUE(eventually([] { return starts == 1 && stops == 1; }));
}

TEST_F(RunnerTest, WithTheServerInstalledTheNameIsTheHostAndTheTitleOrvella) {
    WrtProfileInt("Orvella Network Services", "Server Installed", 1);
    // Set to show that the default server is ignored on a PC that hosts the server.
    WrtProfileString("DsaUtil", "DefaultHYLServer", "elsewhere");
    char name[48] = "x";
    char title[48] = "x";
    ASSERT_EQ(GetServerName(name, title), 1);
    char host[256] = {};
    gethostname(host, sizeof host);
    // The host name is cut to 47 characters, as the 48 byte buffer keeps one for the terminator.
    EXPECT_EQ(std::string(name), std::string(host).substr(0, 47));
    EXPECT_STREQ(title, "Orvella");
    EXPECT_EQ(ServerInstalled(), 1);
}

// Having no default server is no failure: the answer is 1, and the "x" in both buffers must be
// gone.
TEST_F(RunnerTest, WithoutADefaultServerTheNameIsEmpty) {
    char name[48] = "x";
    char title[48] = "x";
    EXPECT_EQ(GetServerName(name, title), 1);
    EXPECT_STREQ(name, "");
    EXPECT_STREQ(title, "");
    EXPECT_EQ(ServerInstalled(), 0);
}

// Writes the calls whose order matters into the trace and answers from fields the test sets. The
// state that is set is also the state read back, so one CheckServer affects the next as it would
// on a server.
class FakeApi : public ClientApi {
public:
    // The comma runs log first and then yields true as the result; the one-line methods below do
    // the same.
    bool Initialize() override { return log("init"), true; }
    bool Shutdown() override { return log("shutdown"), true; }
    bool LocalLogin(const std::string& server) override {
        log("login " + server);
        // The attempt is in the trace even when the login is refused.
        return login_ok;
    }
    bool Logout() override { return log("logout"), true; }
    bool RootHasUsers() override { return users; }
    bool InitializeDB() override { return log("initdb"), true; }
    bool OpenServer() override { return log("open"), true; }
    void CloseServer() override { log("close"); }
    bool GetShutDownState(uint16_t* s) override {
        *s = state;
        return true;
    }
    bool SetShutDownState(uint16_t s) override {
        state = s;
        log("state " + std::to_string(s));
        return true;
    }
    bool CountLogins(uint32_t* count) override {
        *count = logins;
        return true;
    }
    int AskYesNo(const std::string& text, const std::string& caption) override {
        asked = text;
        // The parameter hides the field of the same name, hence this->.
        this->caption = caption;
        return answer;
    }
    void ShowWait(const std::string& text) override { wait_text = text; }
    void CloseWait() override { log("close wait"); }

    void log(const std::string& s) { trace += s + ";"; }
    std::string trace, asked, caption, wait_text;
    bool login_ok = true;
    bool users = false;
    uint16_t state = 0;
    uint32_t logins = 0;
    int answer = SS_IDYES;
};

class ClientApiTest : public RunnerTest {
protected:
    void SetUp() override {
        // The base class puts in the fake parts first; StartServer below would otherwise run the
        // real server.
        RunnerTest::SetUp();
        SetClientApi(&api);
        WrtProfileString("Common", "BaseName", "Orvella");
        ASSERT_EQ(StartServer(), 1); // reads the base name
    }
    void TearDown() override {
        // The runner is stopped first, then the pointer is taken back, because the process-wide
        // state outlives the fixture that owns api.
        ShutdownServer();
        SetClientApi(nullptr);
    }
    FakeApi api;
};

// Three roots in turn: without users, with users, and one that refuses the login. The last is not
// logged out, but the client API is shut down all the same.
TEST_F(ClientApiTest, CreateDBInitialisesOnlyARootWithoutUsers) {
    EXPECT_EQ(CreateDB("host1"), 1);
    EXPECT_EQ(api.trace, "init;login host1;initdb;logout;shutdown;");
    api.trace.clear();
    api.users = true;
    EXPECT_EQ(CreateDB("host1"), 1);
    EXPECT_EQ(api.trace, "init;login host1;logout;shutdown;");
    api.trace.clear();
    api.login_ok = false;
    EXPECT_EQ(CreateDB("host1"), 0);
    EXPECT_EQ(api.trace, "init;login host1;shutdown;");
}

TEST_F(ClientApiTest, CheckServerAsksWithTheTextThatFitsAndKeepsTheAnswer) {
    // A value CheckServer does not write, so the 1 and the 0 expected further down must come from
    // the call.
    int others = 5;
    EXPECT_EQ(CheckServer(0, &others), SS_IDYES);
    EXPECT_EQ(api.state, 2);
    EXPECT_EQ(api.asked, "");

    // A shut-down under way: nothing is asked.
    EXPECT_EQ(CheckServer(1, &others), 0);
    EXPECT_EQ(api.asked, "");

    // Reset by hand, because the yes without a question left the state at 2 and the next question
    // would answer 0 again.
    api.state = 0;
    api.logins = 2;
    api.answer = SS_IDYES;
    EXPECT_EQ(CheckServer(1, &others), SS_IDYES);
    EXPECT_EQ(others, 1);
    EXPECT_EQ(api.asked, "An application is currently using the Orvella system.\nAre you sure "
                         "you want to close it?");
    EXPECT_EQ(api.caption, "Orvella");
    EXPECT_EQ(api.state, 2);

    api.state = 0;
    api.logins = 0;
    api.answer = SS_IDNO;
    api.trace.clear();
    EXPECT_EQ(CheckServer(1, &others), SS_IDNO);
    EXPECT_EQ(others, 0);
    EXPECT_EQ(
        api.asked,
        "This operation will shutdown the Orvella system.\nAre you sure you want to close it?");
    // One session lasts the question: the server takes no new login while
    // the state is 1.
    EXPECT_EQ(api.trace, "open;state 1;state 0;close;")
        << "asked for while the question is open, then back";
}

TEST_F(ClientApiTest, TheWaitMessageMarksTheShutDown) {
    EXPECT_EQ(ShutdownImmediately(), 1);
    EXPECT_EQ(api.wait_text, "Shutdown in process...\nPlease wait.");
    ShowWaitMsg();
    EXPECT_EQ(api.state, 3);
    // ShutdownImmediately set no state, so the trace starts with ShowWaitMsg, which sets 3 before
    // it closes the box.
    EXPECT_EQ(api.trace, "state 3;close wait;");
}

} // namespace
