// The Fax Setup sheet on the running system: after OK the device side takes
// the management request and the emulated device holds what was typed (its
// stored system data read with the emulator's `setting`): the unit's number
// and name, the redial count at its position of the number settings, a
// one-touch entry dialled with the outside prefix and a group of a one-touch
// and a coded entry.
#include "devicedesk.h"

#include "linkprefs/linkprefs.h"

#include "dsa/dsadocs.h"
#include "dsalogin/dsalogin.h"
#include "guitest/guitest.h"
#include "instance/instance.h"

#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <filesystem>
#include <map>

namespace {

class SheetOnDevice : public orvltest::DeviceDeskTest {
protected:
    void SetUp() override {
        orvl::guitest::app();
        ASSERT_NO_FATAL_FAILURE(DeviceDeskTest::SetUp());
        // The country data as shipped.
        std::filesystem::copy_file(
            OVLOCAL_INI, orvl::instance::path(orvl::instance::Folder::Root) + "/ovlocal.ini",
            std::filesystem::copy_options::overwrite_existing);
    }
    void TearDown() override {
        orvl::linkprefs::testhooks::on_dialog({});
        DeviceDeskTest::TearDown();
    }
    static void click(QDialog* d, const char* name) {
        for (QPushButton* b : d->findChildren<QPushButton*>(name))
            if (b->window() == d)
                return b->click();
        ADD_FAILURE() << "no button " << name;
    }
    static void type(QDialog* d, const char* name, const char* text) {
        auto* e = d->findChild<QLineEdit*>(name);
        ASSERT_NE(e, nullptr) << name;
        e->selectAll();
        QTest::keyClick(e, Qt::Key_Delete);
        QTest::keyClicks(e, text);
        ASSERT_EQ(e->text(), text) << name;
    }
    static int row_of(QListWidget* list, const QString& start) {
        for (int r = 0; r < list->count(); ++r)
            if (list->item(r)->text().startsWith(start))
                return r;
        return -1;
    }
    // The management request the sheet leaves for the device side.
    uint32_t request() {
        uint32_t v = 0xDEAD;
        DsaGetDeviceData(device, 11145, 0, 3, 4, &v);
        return v;
    }
    uint32_t contact(const char* name, const char* fax, uint16_t prefix) {
        uint32_t book = 0;
        EXPECT_NE(NuGetPrivateAddressBook(user_id, &book), 0u);
        DsaContactRecord c{};
        std::strcpy(c.first_name, name);
        std::strcpy(c.fax_number, fax);
        c.use_prefix = prefix;
        uint32_t id = 0;
        EXPECT_EQ(DsaCreateContact(&c, book, &id), 0);
        return id;
    }
};

TEST_F(SheetOnDevice, WhatOkWritesReachesTheDevice) {
    ASSERT_EQ(DsaWriteRscDword(7, 0, 0), 0); // no first download
    contact("Four", "5551234", 1);
    contact("Two", "5550002", 0);
    std::vector<std::string> seen;
    bool group_done = false;
    std::function<void(QDialog*)> answer = [&](QDialog* d) {
        const std::string name = d->objectName().toStdString();
        seen.push_back(name);
        if (name == "117") {
            // Group Dial on one-touch 1: one-touch 4, then coded 2.
            auto* all = d->findChild<QListWidget*>("all");
            auto* add = d->findChild<QPushButton*>("add");
            auto* group_name = d->findChild<QLineEdit*>("name");
            ASSERT_NE(all, nullptr);
            if (group_name)
                group_name->setText("Pair");
            for (const char* label : {"4:", "*02:"}) {
                all->setCurrentRow(row_of(all, label));
                ASSERT_TRUE(add->isEnabled()) << label;
                add->click();
            }
            group_done = true;
            click(d, "1");
            return;
        }
        if (name == "132") { // the download warning: Yes
            for (QPushButton* b : d->findChildren<QPushButton*>())
                if (b->text().contains("Yes"))
                    return b->click();
        }
        if (name != "linkprefs")
            return d->reject();
        auto* tabs = d->findChild<QTabWidget*>("tabs");
        ASSERT_NE(tabs, nullptr);
        type(d, "11003", "+1 555 0100");
        type(d, "11004", "HQ Desk");
        type(d, "11006", "9");
        auto* times = d->findChild<QComboBox*>("11007");
        ASSERT_NE(times, nullptr);
        const int three = times->findText("3");
        ASSERT_GE(three, 0);
        times->setCurrentIndex(three);
        emit times->activated(three);
        tabs->setCurrentIndex(3);
        auto* addresses = d->findChild<QListWidget*>("addresses");
        auto* dials = d->findChild<QListWidget*>("dials");
        ASSERT_TRUE(orvl::guitest::wait_until([&] { return dials->count() == 56; }, 30000));
        for (const auto& [who, label] :
             std::map<QString, QString>{{"Four", "4:"}, {"Two", "*02:"}}) {
            addresses->setCurrentRow(row_of(addresses, who));
            dials->setCurrentRow(row_of(dials, label));
            click(d, "add");
        }
        EXPECT_EQ(dials->item(3)->text(), "4:  5551234,  Four");
        dials->setCurrentRow(0);
        click(d, "group");
        EXPECT_EQ(dials->item(0)->text(), "1:  [GROUP],  Pair");
        click(d, "1");
    };
    // A dialog a failed check left open is closed.
    orvl::linkprefs::testhooks::on_dialog([&](QDialog* d) {
        answer(d);
        if (d->isVisible())
            d->reject();
    });
    EXPECT_EQ(OVSetupOptions(device, 1), 1u);
    EXPECT_TRUE(group_done);
    EXPECT_EQ(seen.front(), "linkprefs");

    // The device side runs the management job on its next polls.
    auto un_at = [&](size_t position) {
        const std::string un = setting("UN");
        return un.size() >= position * 4 + 4 ? un.substr(position * 4, 4) : std::string();
    };
    // The entries come in batches, the group at once: wait for all of it.
    const std::map<std::string, std::string> want = {
        {"KT", "+1 555 0100"},  {"KN", "HQ Desk"},        {"DI*004.DT", "9p5551234"},
        {"DI02.DT", "5550002"}, {"GI*001.GT", "*004,02"}, {"GI*001.GN", "Pair"}};
    auto all_there = [&] {
        for (const auto& [key, value] : want)
            if (setting(key) != value)
                return false;
        return un_at(38) == "0300";
    };
    EXPECT_TRUE(wait_for(all_there)) << control("setting") << " request " << request() << "\n"
                                     << control("history 6") << "\n"
                                     << daemon.output();
    EXPECT_EQ(setting("KT"), "+1 555 0100");
    EXPECT_EQ(setting("KN"), "HQ Desk");
    EXPECT_EQ(un_at(38), "0300");
    EXPECT_EQ(setting("DI*004.DT"), "9p5551234");
    EXPECT_EQ(setting("DI02.DT"), "5550002");
    EXPECT_EQ(setting("GI*001.GN"), "Pair");
}

} // namespace
