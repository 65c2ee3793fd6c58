// The dialling dialog on the running system: while it shows, the device side
// has dialled the number on the emulated device's line; after Exit the line
// is free again.
#include "devicedesk.h"

#include "rolodeck/rolodeck.h"

#include "guitest/guitest.h"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

namespace {

class DiallingOnDevice : public orvltest::DeviceDeskTest {
protected:
    void SetUp() override {
        orvl::guitest::app();
        ASSERT_NO_FATAL_FAILURE(DeviceDeskTest::SetUp());
        orvl::rolodeck::testhooks::on_message([this](int id, const std::string&) {
            messages.push_back(id);
            return int(QMessageBox::Ok);
        });
    }
    void TearDown() override {
        orvl::rolodeck::testhooks::on_dialog({});
        orvl::rolodeck::testhooks::on_message({});
        DeviceDeskTest::TearDown();
    }
    template <class T> static T* child(QDialog* d, const char* name) {
        T* w = d->findChild<T*>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    std::vector<int> messages;
};

TEST_F(DiallingOnDevice, TheLineIsDialledWhileTheDialogShowsAndFreeAfterExit) {
    ASSERT_EQ(control("line"), "OK free");
    std::string during;
    bool dialled = false, freed = false;
    orvl::rolodeck::testhooks::on_dialog([&](QDialog* d) {
        if (d->objectName() != "114")
            return d->reject();
        child<QLineEdit>(d, "1016")->setText("5551234");
        child<QCheckBox>(d, "1051")->setChecked(false);
        orvl::rolodeck::testhooks::on_dialog([&](QDialog* dialling) {
            if (dialling->objectName() != "115")
                return dialling->reject();
            // The dialog polls its job; the device side takes the job and
            // dials on its own poll intervals.
            dialled = orvl::guitest::wait_until(
                [&] { return control("line") == "OK dialled 5551234"; }, 120000);
            during = control("line");
            child<QPushButton>(dialling, "1005")->click(); // Exit
            if (dialling->isVisible())
                dialling->reject();
        });
        child<QPushButton>(d, "1000")->click();
        orvl::rolodeck::testhooks::on_dialog({});
        if (d->isVisible())
            d->reject();
    });
    EXPECT_EQ(AbDialPhone(nullptr), 2);
    EXPECT_TRUE(dialled) << during << "\n" << daemon.output();
    freed = wait_for([&] { return control("line") == "OK free"; });
    EXPECT_TRUE(freed) << control("line");
    EXPECT_TRUE(messages.empty());
}

} // namespace
