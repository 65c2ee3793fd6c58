// The System Setup dialog with indexing on at the server (an index database
// registered before the server starts), as the administrator: the box shows
// the server's auto-indexing mask (set only for 7) and OK writes 7 or 5; as a
// user the server refuses the mask to, a changed box is told once.
#include "linkprefs/linkprefs.h"

#include "dsa/dsa.h"
#include "dsalogin/dsalogin.h"
#include "dsalogin/testhooks.h"
#include "findlogin.h"
#include "findpanel/findpanel.h"
#include "guitest/guitest.h"
#include "indexstore/indexstore.h"
#include "instance/instance.h"
#include "serverfixture.h"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>

namespace {

// Runs the real dialog code against a started server and drives it from a hook that receives each
// dialog, clicks its controls by object name and closes it. The fixture prepares the index
// database, the login and the EDMSUtils object that the tests use to set and read back the mask on
// the server. Each test stores a mask, installs the hook, calls OVSysSetDialog, then checks what
// the hook saw, the returned result and the stored mask. The derived fixture repeats this as a
// second user while a database lock makes mask writes fail.
class SystemSetupIndexing : public orvltest::ServerTest {
protected:
    void SetUp() override {
        orvl::guitest::app();
        orvl::indexstore::reset_cached_values();
        const std::string dir = IsrDbDefs::GetDbsDirPath();
        ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
        const std::string db = dir + "/index.db";
        ASSERT_EQ(0, IsrCreateDbs(db.c_str()));
        ASSERT_EQ(0, IsrRegisterDbs(db.c_str()));
        ASSERT_NO_FATAL_FAILURE(start_server_and_client());
        ASSERT_NO_FATAL_FAILURE(login_as_system_user());
        // Must precede the Enabled() check below, so that an answer remembered from an earlier
        // test cannot stand in for this server's.
        orvl::findpanel::testhooks::forget_enabled();
        owner = std::make_unique<QWidget>();
        edms = std::make_unique<EDMSUtils>(owner.get());
        ASSERT_EQ(EDMSUtils::Enabled(), 1);
    }
    void TearDown() override {
        // The tests' hooks capture their local variables by reference, so the hook is dropped
        // before anything else can open a dialog. EDMSUtils was given the widget's pointer and
        // therefore goes before it.
        orvl::linkprefs::testhooks::on_dialog({});
        edms.reset();
        owner.reset();
        orvl::findpanel::testhooks::forget_enabled();
        ServerTest::TearDown();
        orvl::indexstore::reset_cached_values();
    }
    // A failed read is recorded as a test failure but does not stop the test; the -1 start value
    // then matches none of the expected masks.
    std::int32_t mask() {
        std::int32_t m = -1;
        EXPECT_EQ(0, edms->GetEDMSAutoIndexingMask(&m));
        return m;
    }
    std::unique_ptr<QWidget> owner;
    std::unique_ptr<EDMSUtils> edms;
};

TEST_F(SystemSetupIndexing, TheBoxShowsMaskSevenAndOkWritesSevenOrFive) {
    struct Case {
        std::int32_t stored;
        bool shown;
        bool click; // the box is clicked before OK
        std::int32_t written;
    };
    const Case cases[] = {
        {3, false, false, 5}, // a mask of 3 shows cleared; OK writes 5
        {7, true, false, 7},
        {7, true, true, 5},
        {5, false, true, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        ASSERT_EQ(0, edms->SetEDMSAutoIndexingMask(c.stored));
        // Each flag starts at the value that fails its check, except told: if the hook never runs
        // or finds no box, shown and enabled are still wrong afterwards.
        bool shown = !c.shown, enabled = false, told = false;
        orvl::linkprefs::testhooks::on_dialog([&](QDialog* d) {
            // The message about an unsaved mask arrives through the same hook as the main dialog
            // and is told apart by its object name.
            if (d->objectName() == "notsaved") {
                told = true;
                return d->reject();
            }
            auto* box = d->findChild<QCheckBox*>("indexing");
            if (!box)
                return d->reject();
            shown = box->isChecked();
            enabled = box->isEnabled();
            if (c.click)
                box->click();
            for (QPushButton* b : d->findChildren<QPushButton*>("1"))
                b->click();
            // A dialog that OK did not close would wait forever for input, so it is rejected here;
            // the result is then no longer 1 and the check below fails.
            if (d->isVisible())
                d->reject();
        });
        EXPECT_EQ(OVSysSetDialog(user_id), 1u);
        EXPECT_EQ(shown, c.shown);
        EXPECT_TRUE(enabled);
        EXPECT_FALSE(told);
        EXPECT_EQ(mask(), c.written);
    }
    // Cancel writes no mask.
    orvl::linkprefs::testhooks::on_dialog([](QDialog* d) {
        if (auto* box = d->findChild<QCheckBox*>("indexing"))
            box->click();
        for (QPushButton* b : d->findChildren<QPushButton*>("2"))
            b->click();
        if (d->isVisible())
            d->reject();
    });
    EXPECT_EQ(OVSysSetDialog(user_id), 2u);
    // The last case left 7 and the hook cleared the box before cancelling, so a written mask would
    // show up here as 5.
    EXPECT_EQ(mask(), 7);
}

} // namespace

namespace {

// A user that is not an administrator, with the server's settings store held
// locked by another writer, so the server answers the mask write with 6.
class SystemSetupClerk : public SystemSetupIndexing {
protected:
    // The mask is set to 7 while the administrator is still logged in, and the user is added in
    // that session too. Only then is the login switched, with EDMSUtils destroyed before the
    // logout and built again after the new login.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SystemSetupIndexing::SetUp());
        ASSERT_EQ(0, edms->SetEDMSAutoIndexingMask(7));
        DsaUserRecord r{};
        std::strcpy(r.nos_name, "Clerk");
        std::strcpy(r.user_name, "Orvella Clerk");
        ASSERT_EQ(NuAddUser(&r, &clerk), 1u);
        edms.reset();
        ASSERT_EQ(DsaLogoutHYL(0), 0);
        orvl::dsalogin::testhooks::reset_caches();
        ASSERT_EQ(orvltest::login_when_found(orvltest::host_name().c_str(), "Clerk", &clerk), 0);
        edms = std::make_unique<EDMSUtils>(owner.get());
    }
    // Also runs when a test stopped early at a fatal assertion, so the lock is released here,
    // before the base class takes the server down.
    void TearDown() override {
        unlock_store();
        SystemSetupIndexing::TearDown();
    }
    void lock_store() {
        const std::string db =
            orvl::instance::path(orvl::instance::Folder::Registry) + "/machine.db";
        ASSERT_EQ(SQLITE_OK, sqlite3_open(db.c_str(), &store));
        // BEGIN EXCLUSIVE takes the lock at once rather than at the first write, and the open
        // transaction holds it until unlock_store.
        ASSERT_EQ(SQLITE_OK, sqlite3_exec(store, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr));
    }
    // May be called with no lock held or more than once: the pointer is null before lock_store and
    // again after the close.
    void unlock_store() {
        if (store) {
            sqlite3_exec(store, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(store);
        }
        store = nullptr;
    }
    std::uint8_t slot(std::uint16_t id) {
        // The start value is neither 0 nor 1, so a byte that was never filled in stands out.
        std::uint8_t v = 0xEE;
        EXPECT_EQ(DsaGetUserData(clerk, id, 1, &v), 0);
        return v;
    }
    std::uint32_t clerk = 0;
    // Owned by this fixture; non-null from lock_store until unlock_store.
    sqlite3* store = nullptr;
};

TEST_F(SystemSetupClerk, ARefusedMaskIsToldOnceAndTheOtherValuesAreKept) {
    ASSERT_EQ(mask(), 7);
    ASSERT_NO_FATAL_FAILURE(lock_store());
    // Proves that the lock really causes the refusal before the dialog is tried; the mask stays 7
    // for the cases below.
    ASSERT_EQ(edms->SetEDMSAutoIndexingMask(5), 6);
    struct Case {
        bool click; // the indexing box is changed before OK
        // The second case gives 2 because the dialog is still open after OK and the hook itself
        // rejects it.
        std::uint32_t result;
        int told;
    };
    const Case cases[] = {
        {false, 1u, 0}, // an untouched box writes no mask: OK closes
        {true, 2u, 1},  // a refused mask is told once, the dialog stays open
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.click);
        const std::uint8_t before = slot(1002);
        int told = 0;
        QString text;
        bool open_after = false;
        orvl::linkprefs::testhooks::on_dialog([&](QDialog* d) {
            if (d->objectName() == "notsaved") {
                ++told;
                if (auto* label = d->findChild<QLabel*>("qt_msgbox_label"))
                    text = label->text();
                return d->reject();
            }
            auto* del = d->findChild<QCheckBox*>("1002");
            auto* box = d->findChild<QCheckBox*>("indexing");
            if (!del || !box)
                return d->reject();
            // Holds in both cases, since no refused write has moved the mask from 7.
            EXPECT_TRUE(box->isChecked());
            del->click();
            if (c.click)
                box->click();
            for (QPushButton* b : d->findChildren<QPushButton*>("1"))
                b->click();
            // Read before the reject below, which would hide whether OK had left the dialog open.
            open_after = d->isVisible();
            if (d->isVisible())
                d->reject();
        });
        EXPECT_EQ(OVSysSetDialog(clerk), c.result);
        EXPECT_EQ(told, c.told);
        EXPECT_EQ(open_after, c.told != 0);
        if (c.told) {
            EXPECT_TRUE(text.contains("System Setup")) << text.toStdString();
        }
        // The user's own value is written either way; the mask stays.
        EXPECT_EQ(slot(1002), before ? 0 : 1);
        EXPECT_EQ(mask(), 7);
    }
}

} // namespace
