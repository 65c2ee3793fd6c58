// The fax daemon started as a program and driven over the bus as its
// controlling program drives it, beside an in-process redirector that faxes
// what it is handed.
#pragma once

#include "relaywatch/relaywatch.h"

#include "redirector_send_fixture.h"

#include <gtest/gtest.h>

#include <QProcess>

namespace relaywatchtest {

namespace mb = orvl::msgbus;
namespace rw = orvl::relaywatch;
using relaydesktest::RedirectorSend;

class RelayWatch : public RedirectorSend {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(RedirectorSend::SetUp());
        // The workstation's login, which the daemon's NuLogin then shares.
        uint32_t id = 0;
        ASSERT_EQ(NuLogin(&id, &login, 0), 0);
        daemon.setProgram(QString::fromStdString(orvltest::binary_dir() + "/bin/relaywatch"));
        daemon.setArguments({"--from-test"});
        daemon.start();
        ASSERT_TRUE(daemon.waitForStarted(30000));
        ASSERT_TRUE(orvl::guitest::wait_until(
            [&] { return (window = mb::find_window("relaywatch", "relaywatch")) != 0; }, 60000));
    }
    void TearDown() override {
        if (daemon.state() != QProcess::NotRunning) {
            daemon.kill();
            daemon.waitForFinished(30000);
        }
        NuLogout(login);
        RedirectorSend::TearDown();
    }
    int64_t send(uint32_t msg) {
        int64_t r = -1;
        EXPECT_EQ(mb::send(window, msg, 0, 0, 30000, &r), mb::kOk) << msg;
        return r;
    }
    int64_t send_block(const std::string& block) {
        int64_t r = -1;
        EXPECT_EQ(mb::send_data(window, mb::kCopyDataMsg, 0, block.data(), block.size(), 30000, &r),
                  mb::kOk);
        return r;
    }
    // Sends `msg` until it stops answering 2 (still running).
    int64_t until_done(uint32_t msg) {
        int64_t r = rw::kRunning;
        orvl::guitest::wait_until([&] { return (r = send(msg)) != rw::kRunning; }, 60000);
        return r;
    }
    static std::string block(const std::string& path, const std::string& name) {
        std::string b(rw::kBlockSize, '\0');
        b.replace(0, path.size(), path);
        b.replace(rw::kPathField, std::min<size_t>(name.size(), rw::kNameField), name);
        return b;
    }

    NuLoginHandle* login = nullptr;
    QProcess daemon;
    mb::WindowHandle window = 0;
};

} // namespace relaywatchtest
