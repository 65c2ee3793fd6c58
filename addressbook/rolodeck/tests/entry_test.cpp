// The individual entry dialog offscreen against the real server: the
// personal book for book 0, the caller's record untouched, the default
// button and preference rules, duplicates in any letter case, the filtered
// edits and type 1 entries kept through edits.
#include "abtest.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

using abtest::AbTest;
using abtest::child;

namespace {

// Drives the entry dialog through its public entry point and checks what ends up in the book. Each
// test installs a dialog hook that plays the user: it fills controls found by their numbers, then
// clicks or rejects. AbNewIndEntry returns only after that, so values noted inside the hook are
// checked once the call is over.
class EntryTest : public AbTest {};

TEST_F(EntryTest, BookZeroIsThePersonalBookAndTheCallersRecordStaysAsItWas) {
    const size_t public_before = contacts(public_book).size();
    // OK runs first and leaves one entry in the personal book. That is why the Cancel round
    // expects a size of 1, not 0: it shows that nothing was added.
    for (bool ok : {true, false}) {
        SCOPED_TRACE(ok ? "OK" : "Cancel");
        DsaContactRecord initial = abtest::record(
            {.first = ok ? "Tia" : "Una", .last = "Typed", .fax = "5554002", .email = "t@x.org"});
        initial.colour = 1;
        initial.delivery = 3;
        std::strcpy(initial.text3015, "12#");
        // A copy taken before the call, compared byte by byte afterwards, since the dialog edits
        // the company and must not write that back to the caller.
        const DsaContactRecord before = initial;
        orvl::rolodeck::testhooks::on_dialog([&](QDialog* d) {
            EXPECT_EQ(child<QLineEdit>(d, "1006")->text(), ok ? "Tia" : "Una");
            child<QLineEdit>(d, "1007")->setText("Typed Ltd");
            child<QPushButton>(d, ok ? "1002" : "2")->click();
        });
        const uint32_t id = AbNewIndEntry(nullptr, 0, &initial);
        EXPECT_EQ(std::memcmp(&initial, &before, sizeof initial), 0);
        const auto mine = contacts(personal);
        if (!ok) {
            EXPECT_EQ(id, 0u);
            EXPECT_EQ(mine.size(), 1u);
            continue;
        }
        ASSERT_NE(id, 0u);
        ASSERT_EQ(mine.size(), 1u);
        EXPECT_EQ(mine[0].first, id);
        EXPECT_STREQ(mine[0].second.company, "Typed Ltd");
        EXPECT_STREQ(mine[0].second.text3015, "12#"); // carried, never edited
        EXPECT_EQ(mine[0].second.delivery, 3u);       // Fax with the colour box kept
        EXPECT_EQ(mine[0].second.contact_type, 0u);
        EXPECT_EQ(contacts(public_book).size(), public_before);
    }
}

TEST_F(EntryTest, TheAddButtonAndThePreferenceFollowNameFaxEmailAndMail) {
    struct Case {
        bool mail;
        const char* first;
        const char* fax;
        const char* email;
        bool enabled;
        bool radios_enabled;
        const char* checked; // "1046" Fax or "1047" Email
    };
    // Adding needs a name that isn't blank, plus a fax number or an e-mail address that can be
    // used. In the second row mail is unavailable, so the address doesn't count and the button
    // stays off. The radio buttons are enabled only when both ways are usable, as in the fourth
    // row. A null in the last column means the choice isn't checked.
    const Case cases[] = {
        {true, "Ann", "", "a@x.org", true, false, "1047"},
        {false, "Ann", "", "a@x.org", false, false, "1046"},
        {true, "Ann", "555", "", true, false, "1046"},
        {true, "Ann", "555", "a@x.org", true, true, nullptr},
        {true, "   ", "555", "", false, false, "1046"},
        {true, "Ann", "  ", "  ", false, false, nullptr},
        {false, "Ann", "555", "a@x.org", true, false, "1046"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + "/" + c.fax + "/" + c.email + (c.mail ? " mail" : ""));
        // Set before the dialog is opened, so that the dialog meets the availability this case is
        // about.
        mail(c.mail);
        // Starting values that fit no row: each one expects an enabled button or disabled radios,
        // so a hook that never ran would fail every case.
        bool enabled = false, radios = true;
        QString checked;
        orvl::rolodeck::testhooks::on_dialog([&](QDialog* d) {
            child<QLineEdit>(d, "1006")->setText(c.first);
            child<QLineEdit>(d, "1005")->setText(c.fax);
            child<QLineEdit>(d, "1013")->setText(c.email);
            enabled = child<QPushButton>(d, "1002")->isEnabled();
            radios = child<QRadioButton>(d, "1046")->isEnabled();
            if (child<QRadioButton>(d, "1046")->isChecked())
                checked = "1046";
            else if (child<QRadioButton>(d, "1047")->isChecked())
                checked = "1047";
            // Leaves without saving, so the cases don't add entries that could affect one another.
            d->reject();
        });
        EXPECT_EQ(AbNewIndEntry(nullptr, personal, nullptr), 0u);
        EXPECT_EQ(enabled, c.enabled);
        EXPECT_EQ(radios, c.radios_enabled);
        if (c.checked) {
            EXPECT_EQ(checked, c.checked);
        }
    }
}

TEST_F(EntryTest, AnEqualNameAndFaxInOtherLetterCaseIsADuplicate) {
    contact(personal, {.first = "John", .last = "Smith", .fax = "555"});
    struct Case {
        const char* first;
        const char* last;
        bool duplicate;
    };
    // Leading spaces are stored as typed, so they make another name.
    const Case cases[] = {
        {"JOHN", "smith", true}, {"john", "SMITH", true}, {"  john", "smith", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        messages.clear();
        bool stayed_open = false, selected = false;
        orvl::rolodeck::testhooks::on_dialog([&](QDialog* d) {
            child<QLineEdit>(d, "1006")->setText(c.first);
            child<QLineEdit>(d, "1003")->setText(c.last);
            child<QLineEdit>(d, "1005")->setText("555");
            child<QPushButton>(d, "1002")->click();
            // After a refused save the dialog is still visible and has no result; an accepted one
            // has already been hidden.
            stayed_open = d->isVisible() && d->result() == 0;
            // A refusal is also expected to select the whole first name, ready for retyping.
            selected = child<QLineEdit>(d, "1006")->selectedText() == c.first;
            // The dialog has to be closed here, or AbNewIndEntry would go on waiting and the test
            // would never end.
            if (stayed_open)
                d->reject();
        });
        // Counted anew in each round, because the third case really adds an entry.
        const size_t before = contacts(personal).size();
        const uint32_t id = AbNewIndEntry(nullptr, personal, nullptr);
        EXPECT_EQ(stayed_open, c.duplicate);
        EXPECT_EQ(id == 0, c.duplicate);
        EXPECT_EQ(contacts(personal).size(), before + (c.duplicate ? 0 : 1));
        if (c.duplicate) {
            EXPECT_EQ(messages, std::vector<int>{46});
            EXPECT_TRUE(selected);
        } else {
            EXPECT_TRUE(messages.empty());
        }
    }
}

TEST_F(EntryTest, DialFieldsRefuseOtherCharactersTypedOrPasted) {
    QString typed, pasted, routing;
    orvl::rolodeck::testhooks::on_dialog([&](QDialog* d) {
        auto* phone = child<QLineEdit>(d, "1004");
        phone->setFocus();
        // Only the "x" is refused; digits, brackets, the dash and the letters P and E pass.
        QTest::keyClicks(phone, "5x(1)P-E");
        typed = phone->text();
        auto* fax = child<QLineEdit>(d, "1005");
        fax->setFocus();
        // Pasted text is filtered character by character, not refused as a whole: "a" and the tab
        // drop out and "5551" remains.
        QApplication::clipboard()->setText("55a5\t1");
        QTest::keySequence(fax, QKeySequence::Paste);
        pasted = fax->text();
        auto* first = child<QLineEdit>(d, "1006");
        QTest::keyClicks(first, "x");
        EXPECT_EQ(first->text(), "x"); // names take anything
        d->reject();
    });
    AbNewIndEntry(nullptr, personal, nullptr);
    EXPECT_EQ(typed, "5(1)P-E");
    EXPECT_EQ(pasted, "5551");
    // One beep for each refused character: "x" when typing, "a" and the tab when pasting. The "x"
    // typed into the first name adds none.
    EXPECT_EQ(beeps, 3);
}

} // namespace
