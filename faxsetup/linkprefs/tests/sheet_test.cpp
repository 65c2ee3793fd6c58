// The Fax Setup sheet and the System Setup dialog offscreen against the real
// server: the forced download at the first opening, OK without changes, a
// Speed Dial change alone, redial values mirrored into the resources, and
// the user's preferences.
#include "setup_fixture.h"

#include "dsa/dsadocs.h"
#include "dsalogin/dsalogin.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cctype>
#include <cstdio>

using setuptest::SetupTest;

namespace {

// Drives OVSetupOptions and OVSysSetDialog as a user would and then reads back what reached the
// server. A test prepares device items, resources and ini files, puts handlers for further dialogs
// into `extra`, and calls open(), whose callback works on the sheet while it is shown. Buttons are
// found by object name: "1" is OK, "2" Cancel and "9" Help. Tests that open the sheet for anything
// but the first-opening download write resource 7 beforehand, since its absence starts that
// download. `seen` keeps the order in which dialogs appeared.
class SheetTest : public SetupTest {
protected:
    // `ok` tells whether the read succeeded; the returned number alone can not show a missing
    // resource for sure.
    std::uint32_t rsc(std::uint32_t id, bool* ok = nullptr) {
        std::uint32_t v = 0xDEAD;
        const bool r = DsaReadRscDword(id, 0, &v) == 0;
        if (ok)
            *ok = r;
        return v;
    }
    // Item 11044 holds one record of 181 bytes for each Speed Dial index. Byte 0 is 0 for
    // one-touch and 1 for coded, byte 1 the number, byte 2 is 1 for an individual and 2 for a
    // group, and the name starts at 3. From byte 51 an individual has its fax number; a group has
    // a 16-bit member count, low byte first, and its members from 53.
    bool has_entry(std::uint32_t index) {
        std::uint8_t e[181] = {};
        return DsaGetDeviceData(device, 11044, index, 5, 181, e) == 0;
    }
    // Opens the sheet once with `inside` run on the shown sheet.
    void open(std::function<void(QDialog*)> inside, std::uint32_t start = 0) {
        // Works on a copy, so the sheet's own handler does not stay in `extra`. Handlers must be
        // in `extra` before this call; later additions are not seen by the running hook.
        auto answers = extra;
        answers["linkprefs"] = inside;
        answer(answers);
        // The result is 1 whether the callback ends the sheet with OK or with Cancel.
        EXPECT_EQ(OVSetupOptions(device, start), 1u);
    }
    // Handlers by dialog object name. They stay for each later open() of the same test, so a
    // second opening that needs another answer must replace its entry.
    std::map<std::string, std::function<void(QDialog*)>> extra;
};

TEST_F(SheetTest, FirstOpeningDownloadsEveryPageWithoutAsking) {
    write_local_ini("[USA]\nUM_DateForm_DEF=2\nUN_RedialTimes_DEF=3\nUN_RedialIntvl_DEF=5\n");
    // The precondition of the whole test: the read of resource 7 has to fail, otherwise the sheet
    // would skip the download.
    bool pending = false;
    rsc(7, &pending);
    ASSERT_FALSE(pending); // a new server has no resource 7
    // The sheet is cancelled, yet the values below are on the device: this download does not wait
    // for OK.
    open([](QDialog* d) { d->reject(); });
    EXPECT_EQ(seen, std::vector<std::string>{"linkprefs"}); // no question
    EXPECT_EQ(u32(11145), 1u);
    EXPECT_EQ(u32(11014), 2u);  // Preferences: the country's default date format
    EXPECT_EQ(u32(11007), 3u);  // Send Fax
    EXPECT_EQ(u32(11104), 0u);  // Receive Fax
    EXPECT_EQ(u32(11018), 4u);  // Advanced Send never opened: country defaults
    EXPECT_EQ(u32(11037), 25u); // Advanced Receive
    // Resources 21 and 22 repeat the redial count and interval, here the 3 and 5 of the ini file.
    EXPECT_EQ(rsc(21), 3u);
    EXPECT_EQ(rsc(22), 5u);
    // The resource now exists with value 0, so the next opening is no longer a first one.
    EXPECT_EQ(rsc(7), 0u);
    EXPECT_FALSE(has_entry(0)); // the Speed Dial page was never shown

    // The next opening downloads nothing, and OK without a change asks
    // nothing and writes nothing.
    set_u32(11145, 0);
    // Differs from the country default 2, so a repeated download would show as a change back to 2.
    set_u32(11014, 1);
    seen.clear();
    open([](QDialog* d) { click(d, "1"); });
    EXPECT_EQ(seen, std::vector<std::string>{"linkprefs"});
    EXPECT_EQ(u32(11145), 0u);
    EXPECT_EQ(u32(11014), 1u);
}

TEST_F(SheetTest, OnlySpeedDialChangedWritesEveryEntryThenTheDownload) {
    ASSERT_EQ(DsaWriteRscDword(7, 0, 0), 0);
    // The contact goes into the user's private address book, which is where the sheet's address
    // list gets its single row from.
    std::uint32_t book = 0;
    ASSERT_NE(NuGetPrivateAddressBook(user_id, &book), 0u);
    DsaContactRecord c{};
    std::strcpy(c.first_name, "Ada");
    std::strcpy(c.last_name, "Fax");
    std::strcpy(c.fax_number, "5550100");
    std::uint32_t contact = 0;
    ASSERT_EQ(DsaCreateContact(&c, book, &contact), 0);
    set_u32(11014, 1);
    set_u32(11145, 0);
    // An entry stored at index 2 under the number 9 is one-touch 3.
    std::uint8_t old[181] = {};
    // The stored number 9 contradicts index 2. The sheet goes by the index, so the row reads 3 and
    // the record is written back with 3.
    old[1] = 9;
    old[2] = 1;
    std::memcpy(old + 3, "Old", 3);
    std::memcpy(old + 51, "123", 3);
    ASSERT_EQ(DsaSetDeviceData(device, 11044, 2, 5, 181, old), 0);
    // In this test "132" is the question asked before writing. Without a Yes the checks of the
    // stored entries below could not hold.
    extra["132"] = [](QDialog* d) {
        for (QPushButton* b : d->findChildren<QPushButton*>())
            if (b->text().contains("Yes"))
                b->click();
    };
    open(
        [this](QDialog* d) {
            auto* tabs = d->findChild<QTabWidget*>("tabs");
            ASSERT_NE(tabs, nullptr);
            // The start argument 3 picks the fourth tab, Speed Dial, as the page shown first.
            ASSERT_EQ(tabs->currentIndex(), 3);
            auto* addresses = d->findChild<QListWidget*>("addresses");
            auto* dials = d->findChild<QListWidget*>("dials");
            // The entries arrive while the sheet is already open, so the list must be waited for.
            // 56 rows are 6 one-touch and 50 coded entries, which is why row 6 reads "*00:".
            ASSERT_TRUE(orvl::guitest::wait_until([&] { return dials->count() == 56; }, 30000));
            ASSERT_EQ(addresses->count(), 1);
            addresses->setCurrentRow(0);
            // Rows count from 0 and one-touch numbers from 1, so row 3 is entry 4.
            dials->setCurrentRow(3);
            click(d, "add");
            EXPECT_EQ(dials->item(3)->text(), "4:  5550100,  Ada Fax");
            EXPECT_EQ(dials->item(2)->text(), "3:  123,  Old");
            EXPECT_EQ(dials->item(6)->text(), "*00:");
            // Another program changes a Preferences item meanwhile: the sheet
            // must not write it back.
            set_u32(11014, 2);
            click(d, "1");
        },
        3);
    EXPECT_EQ(seen, (std::vector<std::string>{"linkprefs", "132"}));
    // One changed entry causes all 56 to be written, the empty ones included.
    for (std::uint32_t i = 0; i < 56; ++i)
        EXPECT_TRUE(has_entry(i)) << i;
    std::uint8_t e[181] = {};
    ASSERT_EQ(DsaGetDeviceData(device, 11044, 3, 5, 181, e), 0);
    EXPECT_EQ(e[0], 0);
    EXPECT_EQ(e[1], 4);
    EXPECT_EQ(e[2], 1);
    EXPECT_STREQ(reinterpret_cast<char*>(e + 3), "Ada Fax");
    EXPECT_STREQ(reinterpret_cast<char*>(e + 51), "5550100");
    ASSERT_EQ(DsaGetDeviceData(device, 11044, 2, 5, 181, e), 0);
    // Was 9 before; index 2 gives number 3.
    EXPECT_EQ(e[1], 3);
    EXPECT_STREQ(reinterpret_cast<char*>(e + 3), "Old");
    ASSERT_EQ(DsaGetDeviceData(device, 11044, 6, 5, 181, e), 0);
    // Index 6 follows the six one-touch entries, and coded numbers start again at 0.
    EXPECT_EQ(e[0], 1); // the first coded entry
    EXPECT_EQ(e[1], 0);
    EXPECT_EQ(u32(11145), 1u);
    // Still the value set while the sheet was open: only changed items are written, not everything
    // the page holds.
    EXPECT_EQ(u32(11014), 2u);
}

TEST_F(SheetTest, RedialNoneGoesToTheDeviceAndTheServer) {
    ASSERT_EQ(DsaWriteRscDword(7, 0, 0), 0);
    ASSERT_EQ(DsaWriteRscDword(21, 0, 3), 0);
    ASSERT_EQ(DsaWriteRscDword(22, 0, 5), 0);
    write_local_ini("[USA]\nUN_RedialTimes_RNG_MIN=1\nUN_RedialTimes_RNG_MAX=5\n"
                    "UN_RedialIntvl_DSP=1\nUN_RedialIntvl_RNG_MIN=1\n");
    // Device items and server resources start with the same pair, 3 and 5, so each side can be
    // seen to change or stay.
    set_u32(11007, 3);
    set_u32(11008, 5);
    extra["132"] = [](QDialog* d) {
        for (QPushButton* b : d->findChildren<QPushButton*>())
            if (b->text().contains("Yes"))
                b->click();
    };
    open(
        [](QDialog* d) {
            auto* times = d->findChild<QComboBox*>("11007");
            auto* wait = d->findChild<QComboBox*>("11008");
            ASSERT_NE(times, nullptr);
            EXPECT_EQ(times->currentText(), "3");
            EXPECT_TRUE(wait->isEnabled());
            times->setCurrentIndex(0);
            // Qt sends activated only for a choice made by the user, not for setCurrentIndex, so
            // the test sends it itself to make the page react.
            emit times->activated(0);
            EXPECT_EQ(times->currentText(), "None");
            // Without redials there is no interval to choose.
            EXPECT_FALSE(wait->isEnabled());
            click(d, "1");
        },
        1);
    EXPECT_EQ(u32(11007), 0u);
    // "None" is stored as 0 in both places, while the interval resource keeps its 5.
    EXPECT_EQ(rsc(21), 0u);
    EXPECT_EQ(rsc(22), 5u);
    EXPECT_EQ(u32(11145), 1u);
}

// Preferences: a language beyond the offered rows is kept; the reduce check
// box writes 2 or 0; a remote id typed "7" is written 7 and shown "07".
TEST_F(SheetTest, PageValuesKeptAndConverted) {
    ASSERT_EQ(DsaWriteRscDword(7, 0, 0), 0);
    // The USA with model H gets receive page 142 and advanced dialog 164, the two that this test
    // looks up by name.
    WrtProfileString("Common", "Model ID", "H");
    write_local_ini("[USA]\nUM_DispLanguage_OPT_CNT=3\nUM_RemoteRx_DEF=1\n");
    // Only rows 0 to 2 are offered, so 7 has no row.
    set_u32(11015, 7);
    // Neither of the two values the check box writes; anything but 0 is expected to show as
    // checked.
    set_u32(11027, 1);
    extra["132"] = yes;
    extra["164"] = [](QDialog* d) {
        auto* id = d->findChild<QLineEdit*>("11037");
        ASSERT_NE(id, nullptr);
        // No id was stored yet, so the default 25 is shown.
        EXPECT_EQ(id->text(), "25");
        // The selection makes the typed digit replace the text; otherwise it would be added to
        // "25".
        id->selectAll();
        QTest::keyClicks(id, "7");
        EXPECT_EQ(id->text(), "7");
        click(d, "1");
    };
    open(
        [](QDialog* d) {
            auto* language = d->findChild<QComboBox*>("11015");
            ASSERT_NE(language, nullptr);
            EXPECT_EQ(language->count(), 3);
            // No row is selected for a value outside the list. OK must then leave the item alone,
            // and 7 is found again below.
            EXPECT_EQ(language->currentIndex(), -1);
            d->findChild<QCheckBox*>("11010")->click();
            auto* reduce = d->findChild<QCheckBox*>("11027");
            ASSERT_NE(reduce, nullptr); // variant 142 has the check box
            EXPECT_TRUE(reduce->isChecked());
            reduce->click();
            // The pages have buttons of the same name, so the parent's object name picks the one
            // on page 142.
            for (QPushButton* b : d->findChildren<QPushButton*>("advanced"))
                if (b->parentWidget()->objectName() == "142")
                    b->click();
            click(d, "1");
        },
        2);
    EXPECT_EQ(u32(11015), 7u);
    std::uint8_t tel = 0;
    // This item is a single byte of type 1, so the fixture's u32(), which reads four bytes of type
    // 3, does not fit.
    ASSERT_EQ(DsaGetDeviceData(device, 11010, 0, 1, 1, &tel), 0);
    EXPECT_EQ(tel, 1);
    EXPECT_EQ(u32(11027), 0u);
    EXPECT_EQ(u32(11037), 7u);
    // Replaces the first handler for the second opening. Cancel in the advanced dialog leaves the
    // stored 7 although the edit shows "07".
    extra["164"] = [](QDialog* d) {
        EXPECT_EQ(d->findChild<QLineEdit*>("11037")->text(), "07");
        click(d, "2");
    };
    open(
        [](QDialog* d) {
            // The box was left unchecked, so this click checks it and OK writes 2, not the 1 the
            // item held at first.
            d->findChild<QCheckBox*>("11027")->click();
            for (QPushButton* b : d->findChildren<QPushButton*>("advanced"))
                if (b->parentWidget()->objectName() == "142")
                    b->click();
            click(d, "1");
        },
        2);
    EXPECT_EQ(u32(11027), 2u);
    EXPECT_EQ(u32(11037), 7u);
}

// Filtered edits: a letter typed or pasted beeps and changes nothing;
// backspace works. A wrong phone-lock password is told and changes nothing.
TEST_F(SheetTest, FilteredEditsAndPasswords) {
    ASSERT_EQ(DsaWriteRscDword(7, 0, 0), 0);
    set_u32(6010, 3); // Europe: variant 132 with the phone lock
    write_local_ini("[Europe]\nUM_RKey_DSP=1\nTD_DispFaxNum_DSP=1\n");
    // Exactly four bytes go into the field, with no terminator. A reader must stop at the field's
    // length instead of looking for a zero.
    std::string pw = "1234";
    char field[4];
    std::memcpy(field, pw.data(), 4); // a password as long as its field
    ASSERT_EQ(DsaSetDeviceData(device, 11140, 0, 4, 4, field), 0);
    int wrong_told = 0;
    extra["137"] = [&](QDialog* d) {
        auto* e = d->findChild<QLineEdit*>("password");
        // The counter keeps running through the process, so only the difference from this point
        // says anything.
        const int before = orvl::linkprefs::testhooks::beeps();
        QTest::keyClicks(e, "12a");
        EXPECT_EQ(e->text(), "12");
        EXPECT_EQ(orvl::linkprefs::testhooks::beeps(), before + 1);
        // The click opens the message "131" from within this handler; the hook is entered again
        // and closes it before click() returns.
        click(d, "1"); // "12" is wrong: told, the dialog stays
        EXPECT_TRUE(d->isVisible());
        click(d, "2");
    };
    // Here the name belongs to the wrong-password message; elsewhere 131 is an advanced receive
    // variant.
    extra["131"] = [&](QDialog* d) {
        ++wrong_told;
        d->accept();
    };
    // With Europe this name is the Advanced Send dialog, as the title check confirms, and not the
    // question before writing that other tests answer under the same name.
    extra["132"] = [](QDialog* d) {
        EXPECT_EQ(d->windowTitle(), "Advanced: Send Fax");
        auto* lock = d->findChild<QRadioButton*>("lock");
        ASSERT_NE(lock, nullptr);
        // The click asks for the password in dialog "137". That dialog is cancelled, so the button
        // must not stay checked.
        lock->click();
        EXPECT_FALSE(lock->isChecked());
        click(d, "2");
    };
    open(
        [](QDialog* d) {
            auto* number = d->findChild<QLineEdit*>("11003");
            ASSERT_NE(number, nullptr);
            const int before = orvl::linkprefs::testhooks::beeps();
            QTest::keyClicks(number, "+1 555x");
            EXPECT_EQ(number->text(), "+1 555");
            QTest::keyClick(number, Qt::Key_Backspace);
            EXPECT_EQ(number->text(), "+1 55");
            QApplication::clipboard()->setText("abc");
            number->paste();
            EXPECT_EQ(number->text(), "+1 55");
            QApplication::clipboard()->setText("(0)");
            number->paste();
            EXPECT_EQ(number->text(), "+1 55(0)");
            // One beep for the typed x and one for the pasted "abc"; the accepted keys, the
            // backspace and the paste of "(0)" add none.
            EXPECT_EQ(orvl::linkprefs::testhooks::beeps(), before + 2);
            // 124 is the object name of the Send Fax page.
            for (QPushButton* b : d->findChildren<QPushButton*>("advanced"))
                if (b->parentWidget()->objectName() == "124")
                    b->click();
            d->reject();
        },
        1);
    EXPECT_EQ(wrong_told, 1);
    // 0xDEAD is what u32() gives when the read fails, so the item was not created at all.
    EXPECT_EQ(u32(11141), 0xDEADu); // nothing written
}

// A contact without a fax number is drawn grey (judged by PIL on a grab);
// with 12 one-touch entries the printed list reads 1 to 12.
TEST_F(SheetTest, SpeedDialGreyRowsAndPrintedList) {
    ASSERT_EQ(DsaWriteRscDword(7, 0, 0), 0);
    // 12 one-touch and the usual 50 coded entries make the 62 rows awaited below.
    WrtProfileString("Common", "Max One Touch Dial", "12");
    std::uint32_t book = 0;
    ASSERT_NE(NuGetPrivateAddressBook(user_id, &book), 0u);
    for (const char* fax : {"5550100", ""}) {
        DsaContactRecord c{};
        std::strcpy(c.first_name, *fax ? "WithFax" : "NoFax");
        std::strcpy(c.fax_number, fax);
        std::uint32_t id = 0;
        ASSERT_EQ(DsaCreateContact(&c, book, &id), 0);
    }
    const std::string dir = orvl::instance::path(orvl::instance::Folder::Tmp);
    const std::string png = dir + "/addresses.png", pdf = dir + "/list.pdf";
    // Sends the print job into a file instead of a printer. It has to be set before the print
    // button is clicked.
    orvl::linkprefs::testhooks::print_into(pdf);
    int grey_row = -1, black_row = -1;
    QRect grey_rect, black_rect;
    open(
        [&](QDialog* d) {
            auto* addresses = d->findChild<QListWidget*>("addresses");
            auto* dials = d->findChild<QListWidget*>("dials");
            ASSERT_TRUE(orvl::guitest::wait_until([&] { return dials->count() == 62; }, 30000));
            // With more than nine one-touch entries the screen labels are padded to two digits;
            // with six the same list reads "1:".
            EXPECT_EQ(dials->item(0)->text(), "01:");
            EXPECT_EQ(dials->item(11)->text(), "12:");
            EXPECT_EQ(dials->item(12)->text(), "*00:");
            ASSERT_EQ(addresses->count(), 2);
            // The order of the address list is not assumed; each row is found by its text.
            for (int r = 0; r < 2; ++r)
                (addresses->item(r)->text() == "NoFax" ? grey_row : black_row) = r;
            grey_rect = addresses->visualItemRect(addresses->item(grey_row));
            black_rect = addresses->visualItemRect(addresses->item(black_row));
            // A selected row is painted in highlight colours, which would spoil the brightness
            // comparison.
            addresses->setCurrentRow(-1);
            ASSERT_TRUE(orvl::guitest::save_png(addresses->viewport(), png));
            click(d, "print");
            d->reject();
        },
        3);
    // TearDown clears only the dialog hook, so the print target must be put back here or later
    // tests would print into this file.
    orvl::linkprefs::testhooks::print_into("");
    ASSERT_GE(grey_row, 0);
    // The darkest pixel of each row: text in the normal colour is near black.
    auto darkest = [&](const QRect& r) {
        // The row rectangles are relative to the viewport, the same widget that was saved, so they
        // serve directly as crop boxes. Mode L gives grey levels from 0 for black to 255 for
        // white.
        const std::string cmd = "/usr/bin/python3 -c \"from PIL import Image; im = "
                                "Image.open('" +
                                png + "').convert('L'); print(min(im.crop((" +
                                std::to_string(r.left()) + "," + std::to_string(r.top()) + "," +
                                std::to_string(r.right()) + "," + std::to_string(r.bottom()) +
                                ")).getdata()))\"";
        FILE* p = popen(cmd.c_str(), "r");
        // Stays -1 when the command can not be run or prints no number; the two ASSERT_GE lines
        // then stop the test.
        int v = -1;
        if (p) {
            if (std::fscanf(p, "%d", &v) != 1)
                v = -1;
            pclose(p);
        }
        return v;
    };
    const int grey = darkest(grey_rect), black = darkest(black_rect);
    ASSERT_GE(grey, 0);
    ASSERT_GE(black, 0);
    // Black text must reach a level under 80, and the grey row must stay more than 40 above it:
    // with black at 10, a grey of 51 passes and 50 fails.
    EXPECT_LT(black, 80);
    EXPECT_GT(grey, black + 40);
    // The printed list, read back by pdftotext.
    FILE* p = popen(("pdftotext -layout '" + pdf + "' -").c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string text;
    char buf[4096];
    while (size_t n = std::fread(buf, 1, sizeof buf, p))
        text.append(buf, n);
    pclose(p);
    std::vector<std::string> labels;
    size_t at = 0;
    while (at < text.size()) {
        // A last line without a newline makes find return npos, which min turns into the text's
        // length, so the loop still ends.
        const size_t end = std::min(text.find('\n', at), text.size());
        std::string line = text.substr(at, end - at);
        // Moved on before the blank-line check; a `continue` with the old position would repeat
        // the same line for ever.
        at = end + 1;
        const size_t first = line.find_first_not_of(' ');
        if (first == std::string::npos)
            continue;
        // When the word ends the line, the second find returns npos and the length becomes huge;
        // substr cuts it at the end of the line.
        const std::string word = line.substr(first, line.find(' ', first) - first);
        // Collects the first words that start with a digit. Coded labels such as "*00" start with
        // a star and drop out, as do words with a slash and lines containing "Speed".
        if (!word.empty() && std::isdigit(static_cast<unsigned char>(word[0])) &&
            line.find("Speed") == std::string::npos && word.find('/') == std::string::npos)
            labels.push_back(word);
    }
    std::vector<std::string> want;
    // On paper the labels are not padded: 1, where the screen shows "01:".
    for (int i = 1; i <= 12; ++i)
        want.push_back(std::to_string(i));
    ASSERT_GE(labels.size(), 12u) << text;
    EXPECT_EQ(std::vector<std::string>(labels.begin(), labels.begin() + 12), want) << text;
    EXPECT_NE(text.find("*00"), std::string::npos);
    // The header line: the three column headings in their order.
    const size_t number = text.find("Fax Number");
    ASSERT_NE(number, std::string::npos) << text;
    // If the headings are on the very first line, rfind returns npos, and adding 1 wraps to 0, the
    // start of the text.
    const size_t start = text.rfind('\n', number) + 1;
    const std::string header = text.substr(start, text.find('\n', number) - start);
    const size_t speed = header.find("Speed Dial"), recipient = header.find("Recipient");
    EXPECT_NE(speed, std::string::npos) << header;
    EXPECT_NE(recipient, std::string::npos) << header;
    EXPECT_LT(speed, header.find("Fax Number")) << header;
    EXPECT_GT(recipient, header.find("Fax Number")) << header;
}

// The server gone in the middle: the failure is told once, naming the page,
// and the sheet stays open with its values.
TEST_F(SheetTest, ServerGoneIsToldOnceAndTheSheetStays) {
    ASSERT_EQ(DsaWriteRscDword(7, 0, 0), 0);
    int told = 0;
    QString text;
    extra["132"] = yes;
    extra["notsaved"] = [&](QDialog* d) {
        ++told;
        text = static_cast<QMessageBox*>(d)->text();
        d->accept();
    };
    bool stayed = false;
    open([&](QDialog* d) {
        // A change is needed first, because OK on an untouched sheet writes nothing and would not
        // notice the lost server.
        d->findChild<QCheckBox*>("11010")->click();
        // Ends the server while the sheet is open, after its values were loaded and before OK
        // writes them.
        server.reset();
        click(d, "1");
        // Must be read before reject(), which hides the sheet in any case.
        stayed = d->isVisible();
        d->reject();
    });
    EXPECT_EQ(told, 1);
    EXPECT_TRUE(text.contains("Preferences")) << text.toStdString();
    EXPECT_TRUE(stayed);
}

// Group Dial: a member naming no entry is dropped when the group is edited;
// members are stored one byte each, bit 7 for a coded entry.
TEST_F(SheetTest, GroupDialMembers) {
    ASSERT_EQ(DsaWriteRscDword(7, 0, 0), 0);
    // Writes an individual entry straight to the device; `index` is the slot, while `kind` and
    // `number` must agree with it.
    auto individual = [&](std::uint32_t index, std::uint8_t kind, std::uint8_t number,
                          const char* name) {
        std::uint8_t e[181] = {};
        e[0] = kind;
        e[1] = number;
        e[2] = 1;
        std::memcpy(e + 3, name, std::strlen(name));
        std::memcpy(e + 51, "555", 3);
        ASSERT_EQ(DsaSetDeviceData(device, 11044, index, 5, 181, e), 0);
    };
    individual(3, 0, 4, "Four");
    // Index 8 less the six one-touch entries is coded number 2.
    individual(8, 1, 2, "CodedTwo");
    std::uint8_t g[181] = {};
    g[1] = 2;
    g[2] = 2;
    std::memcpy(g + 3, "Team", 4);
    // The low byte of the member count; byte 52 stays 0.
    g[51] = 2;
    g[53] = 0x04; // one-touch 4
    g[54] = 0x7F; // one-touch 127: no such entry
    ASSERT_EQ(DsaSetDeviceData(device, 11044, 1, 5, 181, g), 0);
    extra["132"] = yes;
    extra["117"] = [](QDialog* d) {
        auto* members = d->findChild<QListWidget*>("members");
        auto* all = d->findChild<QListWidget*>("all");
        // Two members are stored, but 127 lies beyond the six one-touch entries, so one is left.
        ASSERT_EQ(members->count(), 1);
        EXPECT_EQ(members->item(0)->text(), "4:  555,  Four");
        all->setCurrentRow(1); // the group itself can not be added
        EXPECT_FALSE(d->findChild<QPushButton*>("add")->isEnabled());
        // Row 8 of the list of all entries is "CodedTwo", the entry at index 8.
        all->setCurrentRow(8);
        ASSERT_TRUE(d->findChild<QPushButton*>("add")->isEnabled());
        click(d, "add");
        EXPECT_EQ(members->count(), 2);
        click(d, "1");
    };
    open(
        [](QDialog* d) {
            auto* dials = d->findChild<QListWidget*>("dials");
            ASSERT_TRUE(orvl::guitest::wait_until([&] { return dials->count() == 56; }, 30000));
            EXPECT_EQ(dials->item(1)->text(), "2:  [GROUP],  Team");
            dials->setCurrentRow(1);
            ASSERT_TRUE(d->findChild<QPushButton*>("group")->isEnabled());
            click(d, "group");
            click(d, "1");
        },
        3);
    // The group dialog only changes the sheet's values; the question comes later, with the sheet's
    // OK.
    EXPECT_EQ(seen, (std::vector<std::string>{"linkprefs", "117", "132"}));
    std::uint8_t e[181] = {};
    ASSERT_EQ(DsaGetDeviceData(device, 11044, 1, 5, 181, e), 0);
    EXPECT_EQ(e[2], 2);
    EXPECT_EQ(e[51] | (e[52] << 8), 2);
    EXPECT_EQ(e[53], 0x04);
    // 0x80 marks a coded entry and 2 is its number. It takes the place of the dropped 0x7F, so the
    // count is 2 again and byte 55 stays 0.
    EXPECT_EQ(e[54], 0x82);
    EXPECT_EQ(e[55], 0);
}

TEST_F(SheetTest, ASecondCallRaisesTheOpenSheet) {
    ASSERT_EQ(DsaWriteRscDword(7, 0, 0), 0);
    // 99 is neither of the results 1 and 2, so a call that was never made would be noticed.
    std::uint32_t inner = 99;
    int shown = 0;
    open([&](QDialog* d) {
        // The hook stays in place while it runs: a second sheet (a fault)
        // would come here again and is closed at once.
        if (++shown == 1)
            inner = OVSetupOptions(device, 0);
        d->reject();
    });
    EXPECT_EQ(inner, 1u);
    // The inner call returned 1 without a second dialog reaching the hook.
    EXPECT_EQ(shown, 1);
}

// A redial range whose minimum lies above its maximum offers only the first
// row ("None").
TEST_F(SheetTest, RedialMinimumAboveMaximumLeavesOneRow) {
    ASSERT_EQ(DsaWriteRscDword(7, 0, 0), 0);
    write_local_ini("[USA]\nUN_RedialTimes_RNG_MIN=5\nUN_RedialTimes_RNG_MAX=2\n");
    // Stays -1 if the callback never gets as far as the list.
    int rows = -1;
    QString first;
    open(
        [&](QDialog* d) {
            auto* times = d->findChild<QComboBox*>("11007");
            ASSERT_NE(times, nullptr);
            rows = times->count();
            first = times->itemText(0);
            d->reject();
        },
        1);
    EXPECT_EQ(rows, 1);
    EXPECT_EQ(first, "None");
}

// Use Defaults on the Send Fax page: the page and its advanced dialog take
// the country's defaults, and OK writes them (the advanced items too, though
// the dialog was never opened).
TEST_F(SheetTest, SendFaxUseDefaultsWritesTheCountryDefaults) {
    ASSERT_EQ(DsaWriteRscDword(7, 0, 0), 0);
    write_local_ini("[USA]\nUN_RedialTimes_DEF=4\nUN_RedialTimes_RNG_MIN=1\n"
                    "UN_RedialTimes_RNG_MAX=9\nUN_RedialIntvl_DSP=1\nUN_RedialIntvl_DEF=2\n"
                    "UN_RedialIntvl_RNG_MIN=1\n");
    // All three stored values differ from the defaults 4, 2 and 4, so one that was not replaced
    // shows up below.
    set_u32(11007, 7);
    set_u32(11008, 9);
    set_u32(11018, 1);
    extra["132"] = yes;
    QString times_shown, wait_shown;
    open(
        [&](QDialog* d) {
            auto* times = d->findChild<QComboBox*>("11007");
            auto* wait = d->findChild<QComboBox*>("11008");
            ASSERT_NE(times, nullptr);
            ASSERT_EQ(times->currentText(), "7");
            // The button of page 124 only; pages have "defaults" buttons of the same name.
            for (QPushButton* b : d->findChildren<QPushButton*>("defaults"))
                if (b->parentWidget()->objectName() == "124")
                    b->click();
            // Copied while the sheet is open, and before OK, so that the defaults are seen to show
            // at once and not only after writing.
            times_shown = times->currentText();
            wait_shown = wait->currentText();
            click(d, "1");
        },
        1);
    EXPECT_EQ(times_shown, "4");
    EXPECT_EQ(wait_shown, "2");
    EXPECT_EQ(u32(11007), 4u);
    EXPECT_EQ(u32(11008), 2u);
    EXPECT_EQ(u32(11018), 4u); // Advanced Send: the speed default
    EXPECT_EQ(rsc(21), 4u);
    EXPECT_EQ(rsc(22), 2u);
    EXPECT_EQ(u32(11145), 1u);
}

// The receive mode decides last in the Advanced Receive dialog: the
// manual/auto switch only in Manual, the fax/telephone options off in
// FaxOnly, Manual and AnsMode, the DRPD table only in DRPD. One dialog,
// opened again after each change of the mode on the page.
TEST_F(SheetTest, AdvancedReceiveEnablingFollowsTheReceiveMode) {
    ASSERT_EQ(DsaWriteRscDword(7, 0, 0), 0);
    write_local_ini("[USA]\nUM_DRPD_DSP=1\nUN_RxRingStartTime_DSP=1\nUN_RxRingStartTime_MAX=5\n"
                    "UN_RxFTRingTime_DSP=1\nUN_RxFTRingTime_RNG_MAX=30\n"
                    "US_RxFTSwitchAction_DSP=1\n");
    struct Case {
        std::uint32_t mode;
        bool switching, manual_auto, drpd;
    };
    // Mode 5 is Manual and 2 is DRPD; 1 and 6 switch everything off. Mode 0 comes twice, the
    // second time after a mode that disables all, to show that the options are enabled again.
    const Case cases[] = {
        {5, false, true, false},  {0, true, false, false},  {2, true, false, true},
        {1, false, false, false}, {6, false, false, false}, {0, true, false, false},
    };
    struct Seen {
        bool listen = false, tone = false, manual = false, drpd = false;
    };
    std::vector<Seen> seen_states;
    extra["164"] = [&](QDialog* d) {
        Seen s;
        auto enabled = [d](const char* name) {
            QWidget* w = d->findChild<QWidget*>(name);
            // A missing widget is reported and counted as disabled, so the remaining states are
            // still collected.
            EXPECT_NE(w, nullptr) << name;
            return w && w->isEnabled();
        };
        s.listen = enabled("11109");
        s.tone = enabled("11108");
        s.manual = enabled("11034_0");
        s.drpd = enabled("11116");
        seen_states.push_back(s);
        // Cancel, so no state is carried over through saved values; only the mode on the page
        // differs at the next opening.
        click(d, "2");
    };
    open(
        [&](QDialog* d) {
            auto* mode = d->findChild<QComboBox*>("11104");
            ASSERT_NE(mode, nullptr);
            QPushButton* advanced = nullptr;
            // The receive page has another number for each model, so its button is found through
            // the mode list beside it.
            for (QPushButton* b : d->findChildren<QPushButton*>("advanced"))
                if (b->parentWidget()->findChild<QComboBox*>("11104"))
                    advanced = b;
            ASSERT_NE(advanced, nullptr);
            for (const Case& c : cases) {
                // The row is not the mode number. The lookup compares the stored data, which is
                // why the value is wrapped with its own integer type.
                const int row = mode->findData(QVariant::fromValue(c.mode));
                ASSERT_GE(row, 0) << c.mode;
                mode->setCurrentIndex(row);
                emit mode->activated(row);
                // Opens the advanced dialog, and the handler above has closed it again when
                // click() returns. That gives one entry in seen_states for each case, in the same
                // order.
                advanced->click();
            }
            d->reject();
        },
        2);
    // Must be fatal: the loop below indexes seen_states by the number of cases.
    ASSERT_EQ(seen_states.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].mode);
        EXPECT_EQ(seen_states[i].listen, cases[i].switching);
        EXPECT_EQ(seen_states[i].tone, cases[i].switching);
        EXPECT_EQ(seen_states[i].manual, cases[i].manual_auto);
        EXPECT_EQ(seen_states[i].drpd, cases[i].drpd);
    }
}

// "Add >>" with no entry chosen and none empty does nothing; with a group
// chosen the individual replaces the group.
TEST_F(SheetTest, AddWithoutAnEmptyEntryDoesNothing) {
    ASSERT_EQ(DsaWriteRscDword(7, 0, 0), 0);
    // One entry of each kind makes a list of two rows, and both are filled below so that none is
    // empty.
    WrtProfileString("Common", "Max One Touch Dial", "1");
    WrtProfileString("Common", "Max Coded Dial", "1");
    std::uint32_t book = 0;
    ASSERT_NE(NuGetPrivateAddressBook(user_id, &book), 0u);
    DsaContactRecord c{};
    std::strcpy(c.first_name, "New");
    std::strcpy(c.fax_number, "5550123");
    std::uint32_t id = 0;
    ASSERT_EQ(DsaCreateContact(&c, book, &id), 0);
    std::uint8_t one[181] = {};
    one[1] = 1;
    one[2] = 1;
    std::memcpy(one + 3, "Kept", 4);
    std::memcpy(one + 51, "111", 3);
    ASSERT_EQ(DsaSetDeviceData(device, 11044, 0, 5, 181, one), 0);
    // Index 1 is coded entry 0, here a group whose single member, 0x01, is one-touch 1.
    std::uint8_t group[181] = {};
    group[0] = 1;
    group[2] = 2;
    std::memcpy(group + 3, "Team", 4);
    group[51] = 1;
    group[53] = 0x01;
    ASSERT_EQ(DsaSetDeviceData(device, 11044, 1, 5, 181, group), 0);
    extra["132"] = yes;
    QStringList before, after_none, after_group;
    auto rows = [](QListWidget* l) {
        QStringList r;
        for (int i = 0; i < l->count(); ++i)
            r << l->item(i)->text();
        return r;
    };
    open(
        [&](QDialog* d) {
            auto* addresses = d->findChild<QListWidget*>("addresses");
            auto* dials = d->findChild<QListWidget*>("dials");
            ASSERT_TRUE(orvl::guitest::wait_until([&] { return dials->count() == 2; }, 30000));
            before = rows(dials);
            addresses->setCurrentRow(0);
            dials->setCurrentRow(-1);
            // The button is enabled by the chosen address alone, so a click without a chosen entry
            // is possible and has to be harmless.
            ASSERT_TRUE(d->findChild<QPushButton*>("add")->isEnabled());
            click(d, "add");
            after_none = rows(dials);
            addresses->setCurrentRow(0);
            dials->setCurrentRow(1);
            click(d, "add");
            after_group = rows(dials);
            click(d, "1");
        },
        3);
    EXPECT_EQ(before, (QStringList{"1:  111,  Kept", "*00:  [GROUP],  Team"}));
    EXPECT_EQ(after_none, before);
    EXPECT_EQ(after_group, (QStringList{"1:  111,  Kept", "*00:  5550123,  New"}));
    std::uint8_t e[181] = {};
    ASSERT_EQ(DsaGetDeviceData(device, 11044, 1, 5, 181, e), 0);
    EXPECT_EQ(e[0], 1);
    EXPECT_EQ(e[2], 1);
    EXPECT_STREQ(reinterpret_cast<char*>(e + 51), "5550123");
    // "5550123" fills bytes 51 to 57 and its terminator 58. The other 122 bytes up to 181 must be
    // zero.
    EXPECT_EQ(std::count(e + 59, e + 181, 0), 181 - 59); // nothing of the group left
    ASSERT_EQ(DsaGetDeviceData(device, 11044, 0, 5, 181, e), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(e + 3), "Kept");
}

// Help and F1: the active page's topic on the sheet, and each dialog's own.
TEST_F(SheetTest, HelpOpensTheTopicOfThePageOrDialog) {
    ASSERT_EQ(DsaWriteRscDword(7, 0, 0), 0);
    std::vector<int> topics;
    // Records the topic numbers in the order of the requests.
    orvl::linkprefs::testhooks::on_help([&](int t) { topics.push_back(t); });
    // The button and the key must lead to the same topic, so each place adds its number twice.
    auto help_and_f1 = [](QDialog* d) {
        click(d, "9");
        QTest::keyClick(d, Qt::Key_F1);
    };
    // One handler serves all the dialogs below the sheet: ask for help both ways, then cancel.
    extra["125"] = extra["132"] = extra["164"] = extra["117"] = [&](QDialog* d) {
        help_and_f1(d);
        click(d, "2");
    };
    open([&](QDialog* d) {
        auto* tabs = d->findChild<QTabWidget*>("tabs");
        for (int page = 0; page < 4; ++page) {
            tabs->setCurrentIndex(page);
            help_and_f1(d);
        }
        for (QPushButton* b : d->findChildren<QPushButton*>("advanced"))
            b->click(); // Send Fax's, then Receive Fax's
        auto* dials = d->findChild<QListWidget*>("dials");
        ASSERT_TRUE(orvl::guitest::wait_until([&] { return dials->count() == 56; }, 30000));
        // The group button needs a chosen entry to work on.
        dials->setCurrentRow(0);
        click(d, "group");
        d->reject();
    });
    // OVSysSetDialog is called directly and not through open(), so its hook is set here and
    // replaces the one for the sheet.
    orvl::linkprefs::testhooks::on_dialog([&](QDialog* d) {
        help_and_f1(d);
        click(d, "2");
    });
    EXPECT_EQ(OVSysSetDialog(user_id), 2u);
    // The hook holds a reference to the local `topics` and TearDown does not clear it, so it must
    // go before the test returns.
    orvl::linkprefs::testhooks::on_help({});
    // Eight places with two requests each give 16 numbers: four pages, two advanced dialogs, the
    // group dialog and System Setup.
    EXPECT_EQ(topics,
              (std::vector<int>{64016, 64016, 64017, 64017, 64018, 64018, 64020, 64020, 131182,
                                131182, 131183, 131183, 64021, 64021, 63241, 63241}));
}

TEST_F(SheetTest, SystemSetupDefaultsAndWrite) {
    bool told = false;
    orvl::linkprefs::testhooks::on_dialog([&](QDialog* d) {
        if (d->objectName() == "notsaved") {
            // Told once; the dialog stays open until closed.
            told = true;
            // The owner is rejected through a timer of 0 ms, so it closes only after this handler
            // has returned and the message is gone. As the timer's context, an owner destroyed
            // earlier cancels the call.
            QDialog* owner = qobject_cast<QDialog*>(d->parentWidget());
            d->accept();
            if (owner)
                QTimer::singleShot(0, owner, [owner] { owner->reject(); });
            return;
        }
        ASSERT_EQ(d->objectName(), "145");
        // For a new user these boxes start checked, and format5 is the chosen format.
        for (const char* slot : {"1002", "1004", "1005", "1006", "1007"}) {
            auto* b = d->findChild<QCheckBox*>(slot);
            ASSERT_NE(b, nullptr) << slot;
            EXPECT_TRUE(b->isChecked()) << slot;
        }
        EXPECT_TRUE(d->findChild<QCheckBox*>("1012")->isHidden());
        EXPECT_TRUE(d->findChild<QRadioButton*>("format5")->isChecked());
        d->findChild<QCheckBox*>("1004")->setChecked(false);
        d->findChild<QRadioButton*>("format3")->setChecked(true);
        click(d, "1");
    });
    const std::uint32_t result = OVSysSetDialog(user_id);
    // OK closes with 1 unless a value could not be saved.
    EXPECT_EQ(result, told ? 2u : 1u);
    // 9 is neither checked nor unchecked, so a read that left it untouched would fail the check.
    std::uint8_t v = 9;
    ASSERT_EQ(DsaGetUserData(user_id, 1004, 1, &v), 0);
    EXPECT_EQ(v, 0);
    ASSERT_EQ(DsaGetUserData(user_id, 1002, 1, &v), 0);
    EXPECT_EQ(v, 1);
    ASSERT_EQ(DsaGetUserData(user_id, 1012, 1, &v), 0);
    EXPECT_EQ(v, 1); // hidden, written back as it was
    // The format is a two-byte value, low byte first: format3 is stored as 3, 0.
    std::uint8_t fmt[2] = {};
    ASSERT_EQ(DsaGetUserData(user_id, 1010, 2, fmt), 0);
    EXPECT_EQ(fmt[0], 3);
    EXPECT_EQ(fmt[1], 0);
    // Cancel writes nothing.
    orvl::linkprefs::testhooks::on_dialog([](QDialog* d) {
        if (d->objectName() != "145")
            return d->reject();
        // The second opening shows what the first one saved, not the default.
        EXPECT_FALSE(d->findChild<QCheckBox*>("1004")->isChecked());
        d->findChild<QCheckBox*>("1004")->setChecked(true);
        click(d, "2");
    });
    EXPECT_EQ(OVSysSetDialog(user_id), 2u);
    ASSERT_EQ(DsaGetUserData(user_id, 1004, 1, &v), 0);
    EXPECT_EQ(v, 0);
}

} // namespace
