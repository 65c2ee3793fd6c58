// Starting, finding and closing the redirector process.
#include "relaychannel/relaychannel.h"

#include "guitest/guitest.h"
#include "instance/instance.h"
#include "msgbus/msgbus.h"
#include "osglue/sysclock.h"
#include "testsupport.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>

#include <errno.h>

#include <chrono>

#include <fstream>
#include <sstream>
#include <thread>

namespace rc = orvl::relaychannel;

namespace {

// The relaydesk processes of this test's instance, as pgrep lists them.
std::vector<int> redirectors(const std::string& home, const std::string& comm = "relaydesk") {
    std::vector<int> out;
    // The name must match exactly and the process must belong to this user, but that still admits
    // redirectors of other instances, so the loop below tells them apart by their environment.
    orvltest::RunResult r = orvltest::run({"pgrep", "-u", std::to_string(getuid()), "-x", comm});
    std::istringstream lines(r.out);
    int pid = 0;
    while (lines >> pid) {
        std::ifstream env("/proc/" + std::to_string(pid) + "/environ");
        std::string all((std::istreambuf_iterator<char>(env)), {});
        // Entries in environ end with a NUL, and matching it too keeps a home such as /tmp/a from
        // also matching /tmp/ab. A process that ended after pgrep listed it yields no text here
        // and is left out.
        if (all.find("ORVL_HOME=" + home + std::string(1, '\0')) != std::string::npos)
            out.push_back(pid);
    }
    return out;
}

bool eventually(const std::function<bool()>& pred) {
    return orvl::guitest::wait_until(pred, 60000);
}

class RedirectorProcess : public ::testing::Test {
protected:
    void SetUp() override { orvl::guitest::app(); }
    // SIGKILL also ends a program that ignores a close request, so a failed test leaves no process
    // to the next one. The program override is reset here because it would otherwise outlast the
    // test that set it.
    void TearDown() override {
        for (int pid : redirectors(instance.home()))
            kill(pid, SIGKILL);
        rc::set_redirector_program("");
    }
    // Opening the slot is not enough for a yes: a whole error packet must also be written to it.
    bool slot_reachable() {
        IPC_OBJ* w = FxDsEstablish(FXDS_CLIENT | FXDS_SEND_ONLY, rc::kRedirectorSlot);
        FxBlock b{};
        FxSetupErrorPacket(w, &b);
        const bool ok = w && FxDsWrite(w, b.size, b.data) == 1;
        FxDsShut(w);
        return ok;
    }
    orvltest::ScopedInstance instance;
};

TEST_F(RedirectorProcess, TwoSetupsLeaveOneRedirectorThatKeepsItsSlot) {
    int a = -1, b = -1;
    // The two setups race from separate threads, and both must report success whichever of them
    // starts the process.
    std::thread t([&] { a = FxDsDoSetup(); });
    b = FxDsDoSetup();
    t.join();
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 1);
    // A setup returns once the redirector's window is there.
    EXPECT_NE(orvl::msgbus::find_window(rc::kRedirectorClass, rc::kRedirectorTitle), 0u);
    ASSERT_TRUE(eventually([&] { return redirectors(instance.home()).size() == 1; }));
    EXPECT_TRUE(rc::redirector_running());
    EXPECT_TRUE(slot_reachable());
    // A third setup with the redirector running frees nothing of its own.
    EXPECT_EQ(FxDsDoSetup(), 1);
    EXPECT_TRUE(slot_reachable());
    // A second start of the program itself leaves at once.
    orvltest::RunResult second = orvltest::run({orvltest::binary_dir() + "/bin/relaydesk"});
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_EQ(redirectors(instance.home()).size(), 1u);

    ASSERT_TRUE(
        eventually([] { return orvl::msgbus::find_window(nullptr, rc::kRedirectorTitle) != 0; }));
    EXPECT_EQ(FxDsDoCleanup(), 1);
    EXPECT_TRUE(redirectors(instance.home()).empty());
    EXPECT_FALSE(rc::redirector_running());
    // Cleared first, so that the ENOENT checked below can only come from this second cleanup,
    // which finds no redirector left to close.
    errno = 0;
    EXPECT_EQ(FxDsDoCleanup(), 0);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(RedirectorProcess, ANamedInstanceIsNotedInTheSessionUntilTheRedirectorEnds) {
    orvltest::TempDir runtime;
    const char* before = getenv("XDG_RUNTIME_DIR");
    // Copied because the setenv below may invalidate the pointer that getenv returned.
    const std::string saved = before ? before : "";
    setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    const int started = FxDsDoSetup();
    // The redirector takes its environment when it is started, so the variable is put back right
    // after the setup, and before the first assertion that could leave the test early.
    if (saved.empty())
        unsetenv("XDG_RUNTIME_DIR");
    else
        setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    ASSERT_EQ(started, 1);
    ASSERT_TRUE(eventually([&] { return !rc::published_instance(runtime.path()).empty(); }));
    EXPECT_EQ(rc::published_instance(runtime.path()),
              orvl::instance::path(orvl::instance::Folder::Home));
    ASSERT_EQ(FxDsDoCleanup(), 1);
    EXPECT_TRUE(redirectors(instance.home()).empty());
    EXPECT_EQ(rc::published_instance(runtime.path()), "") << "withdrawn at the end";
}

TEST_F(RedirectorProcess, OneIgnoringCloseIsKilledAfterTenSeconds) {
    // The stub's file is also called relaydesk, which lets redirectors() find it by process name.
    rc::set_redirector_program(orvltest::binary_dir() + "/bin/relaydesk_stub/relaydesk");
    ASSERT_EQ(FxDsDoSetup(), 1);
    ASSERT_TRUE(
        eventually([] { return orvl::msgbus::find_window(nullptr, rc::kRedirectorTitle) != 0; }));
    ASSERT_EQ(redirectors(instance.home()).size(), 1u);
    // Set only after the stub is up, so the start runs at normal speed and just the cleanup's wait
    // shrinks: 10 s / 100 = 100 ms.
    orvl::osglue::clock::ScopedScale fast(100); // the 10 s wait lasts 100 ms
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(FxDsDoCleanup(), 1);
    // It was given the whole wait before it was killed.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(95));
    EXPECT_TRUE(redirectors(instance.home()).empty());
}

TEST_F(RedirectorProcess, StartFailureAnswersZero) {
    // The path lies in the test's own home, where no such file was created, so the start has to
    // fail.
    rc::set_redirector_program(instance.home() + "/no-such-program");
    EXPECT_EQ(FxDsDoSetup(), 0);
}

} // namespace
