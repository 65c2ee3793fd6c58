// The System Setup dialog with indexing on at the server (an index database
// registered before the server starts), as the administrator: the box shows
// the server's auto-indexing mask (set only for 7) and OK writes 7 or 5.
#include "linkprefs/linkprefs.h"

#include "findpanel/findpanel.h"
#include "guitest/guitest.h"
#include "indexstore/indexstore.h"
#include "serverfixture.h"

#include <QCheckBox>
#include <QDialog>
#include <QPushButton>
#include <QWidget>

#include <sys/stat.h>

#include <memory>

namespace {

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
        orvl::findpanel::testhooks::forget_enabled();
        owner = std::make_unique<QWidget>();
        edms = std::make_unique<EDMSUtils>(owner.get());
        ASSERT_EQ(EDMSUtils::Enabled(), 1);
    }
    void TearDown() override {
        orvl::linkprefs::testhooks::on_dialog({});
        edms.reset();
        owner.reset();
        orvl::findpanel::testhooks::forget_enabled();
        ServerTest::TearDown();
        orvl::indexstore::reset_cached_values();
    }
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
        bool shown = !c.shown, enabled = false, told = false;
        orvl::linkprefs::testhooks::on_dialog([&](QDialog* d) {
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
    EXPECT_EQ(mask(), 7);
}

} // namespace
