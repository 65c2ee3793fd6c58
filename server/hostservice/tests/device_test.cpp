// The daemon with the device side running on the emulator program: the
// instance is prepared for the model asked, the server's device object
// shows that model (read by the independent object-protocol client), and a
// SIGTERM stops the daemon while the emulator runs on until it is stopped.
#include "childproc.h"
#include "daemon_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

namespace hosttest {
namespace {

std::string device_objects(uint16_t port) {
    const auto r =
        orvltest::run({orvltest::kPython, DEVICE_OBJECT_SCRIPT, "--port", std::to_string(port)});
    return r.exit_code == 0 ? r.out : "exit " + std::to_string(r.exit_code) + ": " + r.out;
}

TEST_F(DaemonTest, TheEmulatedModelIsOnlineAsTheServersDeviceObject) {
    const std::string socket = instance.home() + "/emulator.sock";
    orvltest::TempDir state;
    // Standard input is a pipe here: closing it at the end stops the emulator.
    orvltest::Child emulator(
        {EMULATOR_PATH, "--socket", socket, "--state-dir", state.path(), "--device-id", "XD-RM"});
    ASSERT_EQ("READY " + socket, emulator.line());

    daemon.start({"--foreground", "--port", std::to_string(port), "--device-model", "xd-rm",
                  "--emulator-socket", socket});
    ASSERT_TRUE(daemon.wait_listening(port)) << daemon.output();
    std::string seen;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
        seen = device_objects(port);
        if (seen.find("type=14 name=\"Vantor XD-RM") != std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_NE(std::string::npos, seen.find("type=14 name=\"Vantor XD-RM")) << seen;

    daemon.signal(SIGTERM);
    EXPECT_EQ(0, daemon.wait_exit()) << daemon.output();
    const std::string out = daemon.output();
    EXPECT_NE(std::string::npos, out.find("STOPPED")) << out;
    // The emulator is still there for the next host.
    EXPECT_EQ("OK XD-RM 14", [&] {
        orvltest::RunResult r =
            orvltest::run({orvltest::kPython, "-c",
                           "import socket,struct,sys\n"
                           "s=socket.socket(socket.AF_UNIX);s.connect(sys.argv[1])\n"
                           "s.sendall(bytes([7])+struct.pack('>I',5)+b'model')\n"
                           "h=s.recv(5);n=struct.unpack('>I',h[1:])[0];d=b''\n"
                           "while len(d)<n: d+=s.recv(n-len(d))\n"
                           "print(d.decode())",
                           socket});
        return r.out.substr(0, r.out.find('\n'));
    }());
    EXPECT_EQ(0, emulator.stop(30000));
}

} // namespace
} // namespace hosttest
