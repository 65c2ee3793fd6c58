// Fixture of the fax setup tests: the real server with a device object of a
// chosen country, the user logged in, an ovlocal.ini written for the test,
// and helpers that answer the library's dialogs.
#pragma once

#include "linkprefs/linkprefs.h"
#include "linkprefs/localization.h"

#include "deskuser.h"
#include "dsa/dsa.h"
#include "guitest/guitest.h"
#include "inifile/inifile.h"
#include "instance/instance.h"
#include "serverfixture.h"

#include <QDialog>
#include <QPushButton>

#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>

namespace setuptest {

class SetupTest : public orvltest::ServerTest {
protected:
    void SetUp() override {
        orvl::guitest::app();
        ASSERT_NO_FATAL_FAILURE(start_server_and_client());
        ASSERT_NO_FATAL_FAILURE(orvltest::login_new_desk_user(&user_id));
        DsaDeviceRecord d{};
        std::strcpy(d.name, "Unit");
        ASSERT_EQ(DsaCreateDevice(&d, &device), 0);
        set_u32(1045, 15);
        set_u32(6010, 1);
    }
    void TearDown() override {
        orvl::linkprefs::testhooks::on_dialog({});
        ServerTest::TearDown();
    }
    void set_u32(std::uint32_t id, std::uint32_t v) {
        ASSERT_EQ(DsaSetDeviceData(device, id, 0, 3, 4, &v), 0);
    }
    std::uint32_t u32(std::uint32_t id, bool* ok = nullptr) {
        std::uint32_t v = 0xDEAD;
        const bool r = DsaGetDeviceData(device, id, 0, 3, 4, &v) == 0;
        if (ok)
            *ok = r;
        return r ? v : 0xDEAD;
    }
    bool has(std::uint32_t id, std::uint8_t type = 3, std::uint16_t len = 4) {
        std::uint8_t buf[200] = {};
        return DsaGetDeviceData(device, id, 0, type, len, buf) == 0;
    }
    // ovlocal.ini of the instance with these lines.
    static void write_local_ini(const std::string& text) {
        const std::string root = orvl::instance::path(orvl::instance::Folder::Root);
        std::ofstream(root + "/ovlocal.ini") << text;
    }
    static void write_debug_ini(const std::string& text) {
        const std::string w = orvl::instance::path(orvl::instance::Folder::Windows);
        std::ofstream(w + "/orvldbg.ini") << text;
    }
    // Answers each dialog by its object name; unknown dialogs are closed.
    void answer(std::map<std::string, std::function<void(QDialog*)>> by_name) {
        orvl::linkprefs::testhooks::on_dialog([by_name, this](QDialog* d) {
            seen.push_back(d->objectName().toStdString());
            const auto it = by_name.find(d->objectName().toStdString());
            if (it != by_name.end())
                it->second(d);
            // A dialog left open by a failed check is closed.
            if (d->isVisible() && (it == by_name.end() || ::testing::Test::HasFatalFailure()))
                d->reject();
        });
    }
    // The dialog's own button of that name (its hidden child dialogs have
    // buttons of the same names).
    static void click(QDialog* d, const char* name) {
        for (QPushButton* b : d->findChildren<QPushButton*>(name))
            if (b->window() == d) {
                b->click();
                return;
            }
        ADD_FAILURE() << "no button " << name;
    }
    // Answers the confirmation with Yes.
    static void yes(QDialog* d) {
        for (QPushButton* b : d->findChildren<QPushButton*>())
            if (b->text().contains("Yes"))
                return b->click();
        ADD_FAILURE() << "no Yes";
    }
    std::vector<std::string> seen;
    std::uint32_t device = 0;
};

} // namespace setuptest
