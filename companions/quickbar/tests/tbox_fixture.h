// Fixture of the tool box's window tests: a private instance and desktop
// (a stub paint program as the default for image/bmp), the real server
// with the user the tool box logs in as, and the tool box started in this
// process with its messages, help topics and jobs recorded.
#pragma once

#include "quickbar/mainframe.h"
#include "quickbar/messages.h"
#include "quickbar/quickbar.h"
#include "quickbar/resources.h"
#include "quickbar/settings_sheet.h"

#include "dsa/dsa.h"
#include "dsalogin/dsalogin.h"
#include "dsalogin/testhooks.h"
#include "guitest/guitest.h"
#include "keystore/keystore.h"
#include "osglue/profile.h"
#include "peerdir/peerdir.h"
#include "serverhost.h"
#include "testsupport.h"

#include <QDialog>
#include <QWidget>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace qbtest {

namespace gt = orvl::guitest;
namespace ks = orvl::keystore;
using namespace orvl::quickbar;

class TBoxTest : public ::testing::Test {
protected:
    void SetUp() override {
        gt::app();
        ASSERT_TRUE(Res().Load(std::string(ORVL_BINARY_DIR) + "/lib"));
        make_desktop();
        testhooks::on_message([this](std::uint32_t c) { messages.push_back(c); });
        testhooks::on_help([this](std::uint32_t t) { topics.push_back(t); });
        testhooks::on_start([this](const std::string& p, const std::vector<std::string>&) {
            started.push_back(p);
        });
        orvl::dsalogin::testhooks::on_message([this](int id) { login_messages.push_back(id); });
        orvl::dsalogin::testhooks::on_dialog([](QDialog* d) { d->reject(); });
        WrtProfileString("DsaUtil", "DefaultHYLServer", orvltest::host_name().c_str());
        ASSERT_NE(orvltest::start_server_host(server, {orvltest::bin_path("dsa_server_host"), "1"}),
                  0u);
        NosRefreshServerList();
        init_database();
    }
    void TearDown() override {
        app.reset();
        testhooks::on_message({});
        testhooks::on_help({});
        testhooks::on_start({});
        testhooks::on_sheet({});
        orvl::dsalogin::testhooks::on_message({});
        orvl::dsalogin::testhooks::on_dialog({});
        orvl::dsalogin::testhooks::reset_caches();
        server.reset();
        restore_env();
    }

    // The database of a first server start with the user "Orvella".
    void init_database() {
        ASSERT_EQ(DsaInitialize(), 0);
        uint32_t id = 0;
        bool ok = false;
        for (int i = 0; i < 200 && !ok; ++i) {
            ok = DsaLoginHYL(orvltest::host_name().c_str(), "", &id, 0, 0) == 0;
            if (!ok) {
                NosRefreshServerList();
                gt::spin(20);
            }
        }
        ASSERT_TRUE(ok);
        EXPECT_EQ(NuInitializeDB(), 1u);
        DsaUserRecord r{};
        std::strcpy(r.nos_name, "Orvella");
        std::strcpy(r.user_name, "Orvella Desk");
        ASSERT_EQ(NuAddUser(&r, &user), 1u);
        EXPECT_EQ(DsaLogoutHYL(0), 0);
        EXPECT_EQ(DsaShutdown(), 0);
        orvl::dsalogin::testhooks::reset_caches();
    }

    // XDG folders of this test: a stub paint program is the desktop's
    // program for image/bmp.
    void make_desktop() {
        set_env("XDG_DATA_HOME", desk.file("data"));
        set_env("XDG_CONFIG_HOME", desk.file("config"));
        set_env("XDG_DATA_DIRS", desk.file("none"));
        mkdir(desk.file("data").c_str(), 0700);
        mkdir(desk.file("data/applications").c_str(), 0700);
        mkdir(desk.file("config").c_str(), 0700);
        mkdir(desk.file("bin").c_str(), 0700);
        paint = desk.file("bin/stubpaint");
        orvltest::write_file(paint, "#!/bin/sh\nexit 0\n");
        chmod(paint.c_str(), 0755);
        orvltest::write_file(desk.file("data/applications/stubpaint.desktop"),
                             "[Desktop Entry]\nType=Application\nName=Stub Paint\nExec=" + paint +
                                 " %f\nIcon=" + desk.file("paint.png") + "\nMimeType=image/bmp;\n");
        orvltest::write_file(desk.file("config/mimeapps.list"),
                             "[Default Applications]\nimage/bmp=stubpaint.desktop\n");
    }
    void set_env(const char* name, const std::string& value) {
        const char* old = std::getenv(name);
        saved_env.push_back({name, old ? old : "", old != nullptr});
        setenv(name, value.c_str(), 1);
    }
    void restore_env() {
        for (auto it = saved_env.rbegin(); it != saved_env.rend(); ++it) {
            if (it->had)
                setenv(it->name.c_str(), it->value.c_str(), 1);
            else
                unsetenv(it->name.c_str());
        }
        saved_env.clear();
    }

    // A number value of the tool box's key, written before the start.
    static void preset(const char* section, const char* name, std::int64_t v) {
        ks::set_value(ks::Part::User, std::string(kUserKey) + "\\" + section, name,
                      ks::Value::num(v));
    }

    // Starts the tool box with the command line; the job hook records the
    // tools and ends each job at once unless `hold_jobs` is set.
    bool start(const std::string& command_line = "") {
        app = std::make_unique<CTBoxApp>();
        app->login_wait = [](int) { gt::spin(50); };
        app->on_exit = [this] { exited = true; };
        app->SetJobHook([this](CTBoxApp& a, std::uint32_t tool) {
            jobs.push_back(tool);
            if (!hold_jobs)
                a.EndJob(0);
        });
        return app->InitInstance(command_line);
    }
    CMainFrame* frame() const { return app->frame(); }
    bool count(const std::vector<std::uint32_t>& v, std::uint32_t x) const {
        return std::find(v.begin(), v.end(), x) != v.end();
    }

    struct SavedEnv {
        std::string name, value;
        bool had;
    };
    orvltest::ScopedInstance instance;
    orvltest::TempDir desk;
    std::vector<SavedEnv> saved_env;
    std::string paint;
    std::unique_ptr<orvltest::Child> server;
    std::unique_ptr<CTBoxApp> app;
    uint32_t user = 0;
    bool hold_jobs = false;
    bool exited = false;
    std::vector<std::uint32_t> messages, topics, jobs;
    std::vector<int> login_messages;
    std::vector<std::string> started;
};

} // namespace qbtest
