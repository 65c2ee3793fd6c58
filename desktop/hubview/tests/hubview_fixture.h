// Fixture of the desktop manager's tests against the real server: a private
// instance, the server's request engine in a process of its own on a free
// port, the workstation's user "Orvella" with chosen rights, the messages
// shown recorded, and the application started on request.
#pragma once

#include "hubview/hubview.h"

#include "dsalogin/dsalogin.h"
#include "dsalogin/testhooks.h"
#include "guitest/guitest.h"
#include "osglue/profile.h"
#include "osglue/sysclock.h"
#include "peerdir/peerdir.h"
#include "serverfixture.h"
#include "testsupport.h"

#include <QApplication>
#include <QMessageBox>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace hvtest {

using orvltest::bin_path;
using orvltest::Child;
using orvltest::host_name;
namespace hv = orvl::hubview;

// Visible message boxes with the given number as object name.
inline std::vector<QMessageBox*> boxes(int id) {
    std::vector<QMessageBox*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* b = qobject_cast<QMessageBox*>(w))
            if (b->isVisible() && b->objectName() == QString::number(id))
                out.push_back(b);
    return out;
}

class HubviewTest : public ::testing::Test {
protected:
    void SetUp() override {
        orvl::guitest::app();
        orvl::dsalogin::testhooks::reset_caches();
        orvl::dsalogin::testhooks::on_message([this](int id) { login_messages.push_back(id); });
        hv::testhooks::on_message([this](int id) { messages.push_back(id); });
        start_server();
    }
    void TearDown() override {
        app.reset();
        hv::testhooks::on_message({});
        hv::testhooks::on_step({});
        orvl::dsalogin::testhooks::on_message({});
        server.reset();
    }

    void start_server() {
        // Indexing off unless a test switches it on (its own instance).
        if (!ProfileKeyExist("EDMS", "Edms Activation Flag"))
            WrtProfileInt("EDMS", "Edms Activation Flag", 0);
        ASSERT_NE(orvltest::start_server_host(server), 0u) << "the server did not start";
        WrtProfileInt("Object API", "Timeout", 60);
        NosRefreshServerList();
    }

    // Sets the database up and adds the workstation's user "Orvella" with
    // the given attributes word.
    void init_database(uint32_t attributes = 0) {
        ASSERT_EQ(DsaInitialize(), 0);
        uint32_t id = 7;
        ASSERT_EQ(DsaLoginHYL(host_name().c_str(), "", &id, 0, 0), 0);
        EXPECT_EQ(NuInitializeDB(), 1u);
        DsaUserRecord r{};
        strcpy(r.nos_name, "Orvella");
        strcpy(r.user_name, "Orvella Desk");
        r.attributes = attributes;
        ASSERT_EQ(NuAddUser(&r, &user), 1u);
        // The set-up may have made the user already, with other rights.
        DsaLock* lock = nullptr;
        ASSERT_EQ(DsaReadUserAttributes(user, &r, &lock), 0);
        r.attributes = attributes;
        ASSERT_EQ(DsaWriteUserAttributes(lock, &r), 0);
        EXPECT_EQ(DsaLogoutHYL(0), 0);
        EXPECT_EQ(DsaShutdown(), 0);
        orvl::dsalogin::testhooks::reset_caches();
    }

    // Starts the application; its InitInstance answer.
    int start_app() {
        app = std::make_unique<hv::CManagerApp>();
        return app->InitInstance();
    }

    hv::CMainFrame* frame() const { return app ? app->mainFrame() : nullptr; }

    // A second process holding permission `kind` (from another workstation).
    std::unique_ptr<Child> holder(uint16_t kind) {
        return std::make_unique<Child>(std::vector<std::string>{
            bin_path("dsa_perm_holder"), host_name(), std::to_string(kind), "other"});
    }

    orvltest::ScopedInstance instance;
    std::unique_ptr<Child> server;
    std::unique_ptr<hv::CManagerApp> app;
    uint32_t user = 0;
    std::vector<int> messages;
    std::vector<int> login_messages;
};

} // namespace hvtest
