// Fixture of the desktop tests that reach the device: the emulator program
// and the hostservice daemon (server and device side) on it, in a private
// instance, with the client API logged in as the local user "Orvella" and
// the server's device object found. control() talks to the emulator over a
// connection of its own, beside the daemon that holds the device.
// Includers compile server/hostservice/tests/daemon_fixture.cpp, link dsa,
// dsalogin and emulator, and define HOSTSERVICE_PATH and EMULATOR_PATH.
#pragma once

#include "childproc.h"
#include "daemon_fixture.h"
#include "dsa/dsa.h"
#include "emulatorlink.h"
#include "findlogin.h"
#include "osglue/profile.h"
#include "serverhost.h"
#include "testsupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace orvltest {

class DeviceDeskTest : public hosttest::DaemonTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(hosttest::DaemonTest::SetUp());
        socket_ = instance.home() + "/emulator.sock";
        emulator_ = std::make_unique<Child>(
            std::vector<std::string>{EMULATOR_PATH, "--socket", socket_, "--state-dir",
                                     state_.path(), "--device-id", "XD-SV1"});
        ASSERT_EQ("READY " + socket_, emulator_->line());
        WrtProfileInt("Job Execution", "Server Poll Interval", 1000);
        WrtProfileInt("Job Execution", "MFD Poll Interval", 500);
        // What installation leaves for the device side's first start (the
        // device's settings exchange starts from this profile).
        write_install_settings();
        daemon.start({"--foreground", "--port", std::to_string(port), "--device-model", "xd-sv1",
                      "--emulator-socket", socket_});
        ASSERT_TRUE(daemon.wait_listening(port)) << daemon.output();
        WrtProfileInt("Orvella Network Services", "Port", port);
        WrtProfileInt("Object API", "Timeout", 20);
        ASSERT_EQ(DsaInitialize(), 0);
        started_ = true;
        ASSERT_EQ(login_when_found(host_name().c_str(), "Orvella", &user_id), 0) << daemon.output();
        // The device side makes the server's device object once the device
        // answers.
        ASSERT_TRUE(wait_for([&] { return DsaGetDeviceID(&device) == 0 && device != 0; }))
            << daemon.output();
        // The device side copies the country it read from the device.
        ASSERT_TRUE(wait_for([&] {
            uint32_t country = 0;
            return DsaGetDeviceData(device, 6010, 0, 3, 4, &country) == 0;
        })) << daemon.output();
    }

    void TearDown() override {
        if (started_) {
            while (DsaLogoutHYL(0) == 0) {
            }
            DsaShutdown();
        }
        if (daemon.running()) {
            daemon.signal(SIGTERM);
            EXPECT_EQ(0, daemon.wait_exit()) << daemon.output();
        }
        if (emulator_) {
            EXPECT_EQ(0, emulator_->stop(30000));
        }
        hosttest::DaemonTest::TearDown();
    }

    // Polls `done` until it holds, up to `ms` of real time (generous: the
    // device side runs on its own poll intervals on a shared machine).
    static bool wait_for(const std::function<bool()>& done, int ms = 120000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return done();
    }

    // One control line to the emulator and its answer line.
    std::string control(const std::string& line) { return emulator_control(socket_, line); }

    // The value the emulator stores under a system-data key ("" when not set).
    std::string setting(const std::string& key) {
        const std::string a = control("setting " + key);
        return a.rfind("OK ", 0) == 0 ? a.substr(3) : std::string();
    }

    uint32_t user_id = 0;
    uint32_t device = 0;

private:
    TempDir state_;
    std::string socket_;
    std::unique_ptr<Child> emulator_;
    bool started_ = false;
};

} // namespace orvltest
