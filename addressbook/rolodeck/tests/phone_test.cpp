// The phone and dialling dialogs offscreen against the real server: the
// number edit's characters, the personal book's rows, the number shown and
// the phone job the server holds until the dialling dialog ends.
#include "abtest.h"

#include "remoteobj/remoteobj.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using abtest::AbTest;
using abtest::child;

namespace {

// Drives the phone dialog (114) and the dialling dialog (115) it opens, and asks the server
// directly about the phone job behind them. AbDialPhone runs the first dialog, whose hook fills in
// the number, sets a second hook and presses 1000; that second hook runs while the job is held.
// The job's id is taken there from phone_job, since it reads 0 once dialling has ended. The two
// helpers read job attributes over the current connection, and a non-zero status for a finished
// job shows that its handle is gone.
class PhoneTest : public AbTest {
protected:
    // A text attribute of the held phone job, read from the server.
    static std::string job_text(uint32_t job, uint32_t attribute, uint16_t* status) {
        // Starts zeroed, so a read that writes nothing comes back as an empty string; the caller
        // tells the cases apart by the status.
        char buf[64] = {};
        *status = NW_OVObjReadAttribute(DsaGetConnection(), job, attribute, 0, sizeof buf, nullptr,
                                        nullptr, buf);
        return buf;
    }
    static uint32_t job_u32(uint32_t job, uint32_t attribute) {
        uint8_t b[4] = {};
        NW_OVObjReadAttribute(DsaGetConnection(), job, attribute, 0, sizeof b, nullptr, nullptr, b);
        // The attribute arrives lowest byte first, so 40 00 00 00 in hex becomes 64, whatever the
        // byte order of this machine.
        return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    }
};

TEST_F(PhoneTest, ThePhoneEditTakesDialCharactersAndRowsFillTheFields) {
    contact(personal, {.first = "Ann", .last = "Lee", .phone = "5550001"});
    contact(personal, {.phone = "5550002", .company = "Only Company"});
    contact(personal, {}); // neither name nor number: left out
    QStringList rows;
    QString typed, name_of_company;
    bool dial_empty = true, dial_typed = false;
    orvl::rolodeck::testhooks::on_dialog([&](QDialog* d) {
        auto* phone = child<QLineEdit>(d, "1016");
        dial_empty = child<QPushButton>(d, "1000")->isEnabled();
        // Real key events are needed to reach the check of each character. The x is refused with
        // one beep and 555 remains.
        QTest::keyClicks(phone, "5x55");
        typed = phone->text();
        dial_typed = child<QPushButton>(d, "1000")->isEnabled();
        auto* list = child<QListWidget>(d, "1010");
        for (int r = 0; r < list->count(); ++r)
            rows << list->item(r)->text();
        // A row reads as name, comma, number. A contact with no personal name therefore starts
        // with the comma, which is how the company's row is found.
        for (int r = 0; r < list->count(); ++r)
            if (list->item(r)->text().startsWith(", ")) {
                list->setCurrentRow(r);
                // Changing the current row does not emit itemClicked, so the signal that a user's
                // click would give is sent by hand.
                emit list->itemClicked(list->item(r));
            }
        name_of_company = child<QLineEdit>(d, "1003")->text();
        // The row's number replaces the 555 typed before.
        EXPECT_EQ(phone->text(), "5550002");
        d->reject();
    });
    EXPECT_EQ(AbDialPhone(nullptr), 2);
    EXPECT_FALSE(dial_empty);
    EXPECT_TRUE(dial_typed);
    EXPECT_EQ(typed, "555");
    EXPECT_EQ(beeps, 1);
    // The third contact, without name and number, has no row.
    EXPECT_EQ(rows, (QStringList{", 5550002", "Ann Lee, 5550001"}));
    EXPECT_EQ(name_of_company, "Only Company");
}

TEST_F(PhoneTest, DiallingHoldsAPhoneJobUntilExitOrEscapeEndsIt) {
    struct Case {
        bool exit; // Exit ends both dialogs; Esc returns to the phone dialog
    };
    for (const Case& c : {Case{true}, Case{false}}) {
        SCOPED_TRACE(c.exit ? "Exit" : "Esc");
        QString shown_number, shown_name;
        uint32_t job = 0, type = 0;
        std::string number;
        // Both start at the opposite of what is expected, so a hook that never runs makes the
        // checks fail.
        uint16_t status_during = 1, status_after = 0;
        bool phone_open_after = false;
        orvl::rolodeck::testhooks::on_dialog([&](QDialog* d) {
            if (d->objectName() != "114")
                return;
            child<QLineEdit>(d, "1016")->setText("5551234");
            child<QLineEdit>(d, "1003")->setText("Ann");
            child<QCheckBox>(d, "1051")->setChecked(false);
            // Set before 1000 is clicked, because the dialling dialog opens and ends inside that
            // click.
            orvl::rolodeck::testhooks::on_dialog([&](QDialog* dialling) {
                EXPECT_EQ(dialling->objectName(), "115");
                shown_number = child<QLabel>(dialling, "1016")->text();
                shown_name = child<QLabel>(dialling, "1007")->text();
                // Must be read while the dialog is open; the checks after it need the id to show
                // that this very job has ended.
                job = orvl::rolodeck::testhooks::phone_job();
                type = job_u32(job, 1000);
                number = job_text(job, 1700, &status_during);
                if (c.exit)
                    child<QPushButton>(dialling, "1005")->click();
                else
                    QTest::keyClick(dialling, Qt::Key_Escape);
            });
            child<QPushButton>(d, "1000")->click();
            orvl::rolodeck::testhooks::on_dialog({});
            // Taken before the clean-up below rejects the dialog, which would make Exit and Esc
            // look alike.
            phone_open_after = d->isVisible() && d->result() == 0;
            job_text(job, 1700, &status_after);
            if (d->isVisible())
                d->reject();
        });
        EXPECT_EQ(AbDialPhone(nullptr), 2);
        // The label puts a space before the number, while the job itself holds the bare digits.
        EXPECT_EQ(shown_number, " 5551234");
        EXPECT_EQ(shown_name, "Ann");
        EXPECT_NE(job, 0u);
        EXPECT_EQ(type, 64u);
        EXPECT_EQ(status_during, 0);
        EXPECT_EQ(number, "5551234");
        EXPECT_EQ(orvl::rolodeck::testhooks::phone_job(), 0u);
        EXPECT_NE(status_after, 0); // the job's handle is gone on the server
        EXPECT_EQ(phone_open_after, !c.exit);
    }
}

} // namespace

namespace {

// A phone job the device never takes (no device side here: its status never
// reaches 1 to 3): the dialog keeps showing and polling it, and Exit still
// ends it.
TEST_F(PhoneTest, AJobNeverTakenKeepsTheDialogPollingUntilExit) {
    uint32_t job = 0;
    int polls = 0;
    bool polling = false, shown = false;
    uint32_t status = 99;
    orvl::rolodeck::testhooks::on_dialog([&](QDialog* d) {
        if (d->objectName() != "114")
            return d->reject();
        child<QLineEdit>(d, "1016")->setText("5551234");
        child<QCheckBox>(d, "1051")->setChecked(false);
        orvl::rolodeck::testhooks::on_dialog([&](QDialog* dialling) {
            job = orvl::rolodeck::testhooks::phone_job();
            QTimer* poll = nullptr;
            // Single-shot timers can also be children of the dialog, so the poll is recognised as
            // the repeating one.
            for (QTimer* t : dialling->findChildren<QTimer*>())
                if (!t->isSingleShot())
                    poll = t;
            ASSERT_NE(poll, nullptr);
            // The spy counts from here on, so the three timeouts all happen while the dialog is
            // already showing.
            QSignalSpy spy(poll, &QTimer::timeout);
            // Three polls of the job, however long the machine takes.
            orvl::guitest::wait_until([&] { return spy.count() >= 3; }, 120000);
            polls = int(spy.count());
            // The state is recorded before Exit is clicked, since afterwards the dialog is gone
            // and its timer with it.
            polling = poll->isActive();
            shown = dialling->isVisible();
            // The first value is the job status compared with 1 to 3 at the end; 99 lies outside
            // that range.
            uint32_t values[2] = {99, 0};
            if (DsaReadPhoneJobAttributes(job, values) == 0)
                status = values[0];
            child<QPushButton>(dialling, "1005")->click();
            if (dialling->isVisible())
                dialling->reject();
        });
        child<QPushButton>(d, "1000")->click();
        orvl::rolodeck::testhooks::on_dialog({});
        if (d->isVisible())
            d->reject();
    });
    EXPECT_EQ(AbDialPhone(nullptr), 2);
    ASSERT_NE(job, 0u);
    EXPECT_GE(polls, 3);
    EXPECT_TRUE(polling);
    EXPECT_TRUE(shown);
    EXPECT_FALSE(status >= 1 && status <= 3) << status;
    EXPECT_EQ(orvl::rolodeck::testhooks::phone_job(), 0u); // ended by Exit
    // Starts at 0, the status of a successful read, so the check passes only if the server refuses
    // the old id.
    uint16_t gone = 0;
    job_text(job, 1700, &gone);
    EXPECT_NE(gone, 0);
}

} // namespace
