// The Send Fax dialog offscreen against the real server: the recipient
// lists, dialogs 103 and 122, the chooser and the book's events, dial keys,
// the request and jobs it makes, resends and WebFaxMemo.
#include "send_fixture.h"

#include "../sendfax_dlg.h"
#include "guitest/guitest.h"
#include "msgbus/msgbus.h"
#include "osglue/sysclock.h"
#include "remoteobj/attrids.h"
#include "rolodeck/rolodeck.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateEdit>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>

#include <atomic>
#include <map>
#include <memory>
#include <thread>

using sendtest::SendTest;
namespace df = orvl::dispatchfax;

namespace {

// Widgets are found by their control number, written in decimal as the object name. A missing one
// records a failure but still returns null, so the caller goes on with that null.
template <class T> T* child(QDialog* d, int id) {
    T* w = d->findChild<T*>(QString::number(id));
    EXPECT_NE(w, nullptr) << id;
    return w;
}

// The text must match exactly, and the first match wins when two rows have the same text. The
// result is null when no row matches, which some tests check for on purpose.
QListWidgetItem* find_item(QListWidget* list, const QString& text) {
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->text() == text)
            return list->item(i);
    return nullptr;
}

// A mouse click on a disabled widget would simply be lost, so the state is asserted first. The
// assertion leaves this function and not the caller, which carries on after the recorded failure.
void click(QWidget* w) {
    ASSERT_TRUE(w->isEnabled()) << w->objectName().toStdString();
    QTest::mouseClick(w, Qt::LeftButton);
}

// Selecting a row from code does not make Qt emit itemClicked, so the signal is emitted by hand
// for whatever the dialog ties to a user's click. The item must not be null.
void select_only(QListWidget* list, QListWidgetItem* item) {
    list->clearSelection();
    item->setSelected(true);
    emit list->itemClicked(item);
}

// The dialogs are driven from inside their own run: a hook gets each dialog as it opens, fills its
// fields and clicks a button that ends it, and the test then checks the request, the jobs or the
// messages that result. The hooks are global, so they are set per test and taken down afterwards.
class DialogTest : public SendTest {
protected:
    void SetUp() override {
        orvl::guitest::app();
        // A fatal failure in the base set-up returns from that function alone, so it is checked
        // here to keep the rest from running on a half-made fixture.
        ASSERT_NO_FATAL_FAILURE(SendTest::SetUp());
        // The count includes beeps from the whole test; run() does not set it back.
        df::testhooks::on_beep([this] { ++beeps; });
        // E-mail is available: a sendmail that keeps nothing.
        const std::string sendmail = fake_viewer("sendmail", "sys.stdin.buffer.read()");
        WrtProfileString("Mail", "Sendmail", sendmail.c_str());
    }
    // The hooks hold references to this fixture and to locals of the test body, so they are
    // emptied before the base tears down. The colour setting goes back to 0 because one test turns
    // it on.
    void TearDown() override {
        df::testhooks::on_dialog({});
        df::testhooks::on_menu({});
        df::testhooks::on_beep({});
        df::testhooks::on_help({});
        WrtProfileInt("Common", "ColorSendFax", 0);
        orvl::rolodeck::testhooks::on_dialog({});
        SendTest::TearDown();
    }
    // Runs YSGetSendInfo with one handler per dialog number.
    uint16_t run(uint32_t id, uint32_t flags, std::map<int, std::function<void(QDialog*)>> steps,
                 SendInfo** out, uint32_t colour = 0, uint32_t* job_document = nullptr) {
        // shown lists the dialogs of this run alone, so a test can call run() several times and
        // compare the list each time.
        shown.clear();
        // The hook outlives this call, so it keeps its own copy of the steps. The number is
        // recorded before the step runs; therefore a dialog opened from within another one's step
        // comes after it in the list. A dialog without a step is recorded and otherwise left
        // alone.
        df::testhooks::on_dialog([this, steps](QDialog* d) {
            const int number = d->objectName().toInt();
            shown.push_back(number);
            auto it = steps.find(number);
            if (it != steps.end())
                it->second(d);
        });
        // colour is a parameter taken by value, so a change YSGetSendInfo makes through the
        // pointer is not seen by the test.
        return YSGetSendInfo(out, id, flags, nullptr, &colour, job_document);
    }
    // One cover page in the list and a viewercli stand-in that burns it as
    // the one-page image; its id.
    uint16_t install_cover() {
        const std::string covers = files.file("covers");
        EXPECT_EQ(mkdir(covers.c_str(), 0700), 0);
        WrtProfileString("Common", "PN Cover Page Directory", covers.c_str());
        const std::string tif = files.file("cover.tif");
        {
            // The source document serves to get a one-page image file and is deleted once page 1
            // is exported, so it does not stay behind among the test's documents.
            const uint32_t one = document("CoverSource", {{1728, 100}});
            EXPECT_EQ(DsaExportRawPage(one, 1, tif.c_str(), DSA_FMT_IMAGE_FILE), 0);
            DsaDeleteDocument(one);
        }
        orvltest::write_file(files.file("fields.cvr"), "fields");
        uint16_t cover = 0;
        EXPECT_EQ(DocCvPageAdd(tif.c_str(), files.file("fields.cvr").c_str(), "Plain", &cover), 0);
        const std::string viewer = fake_viewer(
            "viewercli", "import shutil\nshutil.copy(os.environ['COVER'], opts['r'] + '.part')\n"
                         "os.rename(opts['r'] + '.part', opts['r'])");
        df::testhooks::set_viewer_program(viewer);
        setenv("COVER", tif.c_str(), 1);
        return cover;
    }
    // Page `page` of a document, uncompressed by tiffcp.
    std::string plain_page(uint32_t doc, uint32_t page, const std::string& name) {
        // Rewriting both sides without compression lets equal pixels be compared byte by byte with
        // cmp, however the two documents store their pages. The name must differ between pages
        // that are compared, or the second would overwrite the first.
        const std::string raw = files.file(name + ".raw.tif");
        const std::string plain = files.file(name + ".tif");
        EXPECT_EQ(DsaExportRawPage(doc, page, raw.c_str(), DSA_FMT_IMAGE_FILE), 0);
        const auto r = orvltest::run({"tiffcp", "-c", "none", raw, plain});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return plain;
    }
    std::vector<int> shown;
    int beeps = 0;
};

TEST_F(DialogTest, ATypedNameWithFaxAndEmailAsksForTheDelivery) {
    // Both answers to the question are tried in turn, each with the delivery value expected in the
    // request: 1 for fax and 2 for e-mail.
    for (const auto& [radio, preference] :
         {std::pair{df::IDC_PREF_FAX, 1u}, {df::IDC_PREF_EMAIL, 2u}}) {
        SendInfo* info = nullptr;
        QString question;
        const uint16_t rc =
            run(0, YS_NO_DOCUMENT,
                {{102,
                  [](QDialog* d) {
                      child<QLineEdit>(d, df::IDC_FIRST)->setText("Ann");
                      child<QLineEdit>(d, df::IDC_FAX)->setText("5551234");
                      child<QLineEdit>(d, df::IDC_EMAIL)->setText("ann@example.org");
                      click(child<QPushButton>(d, df::IDC_SEND_NOW));
                  }},
                 {103,
                  [&, radio = radio](QDialog* d) {
                      // Fax is the preset answer, so this is checked before the radio button under
                      // test is set.
                      EXPECT_TRUE(child<QRadioButton>(d, df::IDC_PREF_FAX)->isChecked());
                      question = d->findChild<QLabel*>()->text();
                      child<QRadioButton>(d, radio)->setChecked(true);
                      d->findChild<QPushButton*>("1")->click();
                  }}},
                &info);
        ASSERT_EQ(rc, YSERR_OK);
        // Send Now is clicked in the step of 102 and leads to 103, so the numbers come in this
        // order.
        EXPECT_EQ(shown, (std::vector<int>{102, 103}));
        EXPECT_TRUE(question.startsWith("You have entered both a fax number and an email address"));
        ASSERT_NE(info->recipients, nullptr);
        EXPECT_EQ(info->recipients->record.delivery, preference);
        EXPECT_STREQ(info->recipients->record.first_name, "Ann");
        // The two addresses belong to one person, so the answer must give one recipient and not
        // one for each address.
        EXPECT_EQ(info->recipients->next, nullptr);
        YSFreeSendInfo(info);
    }
}

TEST_F(DialogTest, UnreachableContactsAreGreyAndNotAddedTwiceAndEmailShowsItsIcon) {
    // The three contacts cover the cases: Nora has neither number nor address, Uma has neither but
    // is tied to a user of the system, and Fay has both. Nora alone must be refused.
    contact({.first = "Nora", .last = "None", .fax = ""});
    contact({.first = "Uma", .last = "User", .fax = "", .contact_type = 1, .user = user_id});
    contact({.first = "Fay", .last = "Fax", .fax = "5552001", .email = "fay@example.org"});
    const std::string png = files.file("address.png");
    std::map<QString, QRect> rows;
    QColor grey, normal;
    QImage recipients_image;
    QRect fay_row;
    SendInfo* info = nullptr;
    const uint16_t rc =
        run(0, 0,
            {{102,
              [&](QDialog* d) {
                  auto* address = child<QListWidget>(d, df::IDC_ADDRESS_LIST);
                  auto* recipients = child<QListWidget>(d, df::IDC_RECIPIENT_LIST);
                  auto* add = d->findChild<QPushButton*>("add");
                  ASSERT_EQ(address->count(), 3);
                  for (const char* n : {"Nora None", "Uma User", "Fay Fax"})
                      rows[n] = address->visualItemRect(find_item(address, n));
                  // The colours are taken from the list's own palette, so the later comparison
                  // follows the style the test runs under and needs no fixed values.
                  grey = address->palette().color(QPalette::Disabled, QPalette::Text);
                  normal = address->palette().color(QPalette::Active, QPalette::Text);
                  // A selected row is drawn with highlight colours, which would spoil the pixel
                  // comparison, so the picture is taken with nothing selected.
                  address->clearSelection();
                  ASSERT_TRUE(orvl::guitest::save_png(address->viewport(), png));
                  // The grey one: Add stays off, and a forced Add adds nothing.
                  select_only(address, find_item(address, "Nora None"));
                  EXPECT_FALSE(add->isEnabled());
                  // Enabling the button by hand gets past its state and tests the refusal in the
                  // add action itself, which must hold without the disabled button.
                  add->setEnabled(true);
                  add->click();
                  EXPECT_EQ(recipients->count(), 0);
                  // The system user's entry and the fax contact are added.
                  for (const char* n : {"Uma User", "Fay Fax"}) {
                      select_only(address, find_item(address, n));
                      ASSERT_TRUE(add->isEnabled()) << n;
                      add->click();
                  }
                  EXPECT_EQ(recipients->count(), 2);
                  // A second Add of the same contact is refused.
                  select_only(address, find_item(address, "Fay Fax"));
                  EXPECT_FALSE(add->isEnabled());
                  add->setEnabled(true);
                  add->click();
                  EXPECT_EQ(recipients->count(), 2);
                  // E-mail chosen from the menu: the envelope is drawn at 2.
                  QListWidgetItem* fay = find_item(recipients, "Fay Fax");
                  ASSERT_NE(fay, nullptr);
                  fay_row = recipients->visualItemRect(fay);
                  // The hook stands in for the user at the menu: the action it returns is the one
                  // chosen, and null chooses nothing. It has to be in place before the signal that
                  // asks for the menu.
                  df::testhooks::on_menu([](QMenu* m) {
                      EXPECT_EQ(m->objectName(), "107");
                      return m->findChild<QAction*>(QString::number(df::ID_MENU_EMAIL))
                                 ? m->findChild<QAction*>(QString::number(df::ID_MENU_EMAIL))
                                 : nullptr;
                  });
                  // The signal is what a right click on the row would send, with the position
                  // inside the row, so the menu belongs to Fay.
                  emit recipients->customContextMenuRequested(fay_row.center());
                  // The selection is cleared again so that no highlight lies behind the icon,
                  // which is compared pixel by pixel below.
                  recipients->clearSelection();
                  recipients_image = orvl::guitest::grab(recipients->viewport());
                  // Button 2 cancels the dialog, so the recipients gathered above must not come
                  // out as a request.
                  d->findChild<QPushButton*>("2")->click();
              }}},
            &info);
    EXPECT_EQ(rc, YSERR_CANCELLED);
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(orvl::msgbus::find_window("SendFaxDlg", nullptr), 0u); // Cancel ends it too
    // An assertion that fails inside the step returns from the lambda alone. The map is still
    // empty if that happened early, and the picture would then be of no use.
    ASSERT_FALSE(rows.empty());

    // PIL judges the colours: the darkest pixel of each row.
    std::string script =
        "from PIL import Image\nimport sys\nim = Image.open(sys.argv[1]).convert('RGB')\n"
        "for r in sys.argv[2:]:\n"
        "    x, y, w, h = map(int, r.split(','))\n"
        "    px = [im.getpixel((i, j)) for i in range(x + 20, x + w) for j in range(y, y + h)]\n"
        "    print(min(sum(p) for p in px))\n";
    // The script leaves out the first 20 pixels of each row, which keeps the icon column out of
    // the result. Each sum adds red, green and blue, so it runs from 0 for black to 765 for white,
    // and the lowest sum in a row comes from its text.
    std::vector<std::string> argv = {orvltest::kPython, "-c", script, png};
    for (const char* n : {"Nora None", "Uma User", "Fay Fax"}) {
        const QRect r = rows[n];
        argv.push_back(std::to_string(r.x()) + "," + std::to_string(r.y()) + "," +
                       std::to_string(r.width()) + "," + std::to_string(r.height()));
    }
    const auto out = orvltest::run(argv);
    ASSERT_EQ(out.exit_code, 0) << out.err;
    std::istringstream lines(out.out);
    int nora = 0, uma = 0, fay = 0;
    lines >> nora >> uma >> fay;
    // These sums use the same scale as the script's output, from 0 to 765.
    const int grey_sum = grey.red() + grey.green() + grey.blue();
    const int normal_sum = normal.red() + normal.green() + normal.blue();
    EXPECT_NEAR(nora, grey_sum, 12) << out.out; // drawn in the disabled text colour
    EXPECT_NEAR(uma, normal_sum, 40) << out.out;
    EXPECT_NEAR(fay, normal_sum, 40) << out.out;
    // This compares the two rows directly, because the checks above would also pass under a
    // palette whose disabled and normal text colours were almost the same.
    EXPECT_GT(nora, uma + 60);

    // The delivery bitmap of preference 2 fills x 2-17 of Fay's row.
    const QImage mail = df::DeliveryPixmap(2).toImage().convertToFormat(QImage::Format_RGB32);
    // Images in different pixel formats do not compare equal in Qt even when they look alike, so
    // the bitmaps and the grabbed part are all converted to RGB32.
    const QImage fax = df::DeliveryPixmap(1).toImage().convertToFormat(QImage::Format_RGB32);
    // The icon is 16 pixels high and centred in the row: a row 20 high that starts at 40 has it at
    // 40 + (20 - 16) / 2 = 42.
    const int top = fay_row.top() + (fay_row.height() - 16) / 2;
    const QImage cut = recipients_image.copy(2, top, 16, 16).convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(cut, mail);
    // Together with the check above this shows that the two delivery bitmaps differ, so the match
    // with the envelope means something.
    EXPECT_NE(cut, fax);
}

TEST_F(DialogTest, SendLaterInThePastShows45AndThePickersKeepTheirLimits) {
    SendInfo* info = nullptr;
    bool stayed_open = false;
    QDateTime picked;
    const uint16_t rc =
        run(0, YS_NO_DOCUMENT,
            {{102,
              [](QDialog* d) {
                  child<QLineEdit>(d, df::IDC_FIRST)->setText("Lee");
                  child<QLineEdit>(d, df::IDC_FAX)->setText("5553001");
                  click(child<QPushButton>(d, df::IDC_SEND_LATER));
              }},
             {122,
              [&](QDialog* d) {
                  auto* date = child<QDateEdit>(d, df::IDC_DATE);
                  auto* time = child<QTimeEdit>(d, df::IDC_TIME);
                  // The two dates lie one day outside either end of the range, so the picker must
                  // not take them.
                  for (const QDate& bad : {QDate(1979, 12, 31), QDate(2038, 1, 18)}) {
                      date->setDate(bad);
                      EXPECT_NE(date->date(), bad);
                  }
                  EXPECT_EQ(date->minimumDate(), QDate(1980, 1, 1));
                  EXPECT_EQ(date->maximumDate(), QDate(2038, 1, 17));
                  // Date and time come from one value, so a run just after midnight still works:
                  // at 00:00:30 it gives 23:59:30 of the day before.
                  const QDateTime past = QDateTime::currentDateTime().addSecs(-60);
                  date->setDate(past.date());
                  time->setTime(past.time());
                  // Clearing here makes the list hold the messages of the next click alone.
                  messages.clear();
                  d->findChild<QPushButton*>("1")->click();
                  EXPECT_EQ(messages, std::vector<int>{df::IDS_EARLIER_TIME});
                  // An accepted QDialog has the result 1, so a visible dialog with result 0 has
                  // not been closed by the refused time.
                  stayed_open = d->isVisible() && d->result() == 0;
                  picked = QDateTime::currentDateTime().addSecs(3600);
                  // The milliseconds are dropped, so the value holds whole seconds. An hour ahead
                  // may fall on the next day, which is why the date is set from the same value.
                  picked.setTime(
                      QTime(picked.time().hour(), picked.time().minute(), picked.time().second()));
                  date->setDate(picked.date());
                  time->setTime(picked.time());
                  d->findChild<QPushButton*>("1")->click();
              }}},
            &info);
    ASSERT_EQ(rc, YSERR_OK);
    EXPECT_TRUE(stayed_open);
    // Mode 1 is a request for later; the tests that click Hold expect 2.
    EXPECT_EQ(info->send_mode, 1);
    EXPECT_EQ(info->send_time.year, picked.date().year());
    EXPECT_EQ(info->send_time.month, picked.date().month());
    EXPECT_EQ(info->send_time.day, picked.date().day());
    EXPECT_EQ(info->send_time.hour, picked.time().hour());
    EXPECT_EQ(info->send_time.minute, picked.time().minute());
    YSFreeSendInfo(info);
}

// The server in the mode given as the fixture's parameter.
class ModeTest : public DialogTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        // The command line must be in place before the base set-up goes on to start the server,
        // and the test then asks the server for its mode to make sure it took effect.
        server_argv = {orvltest::bin_path("dsa_server_host"), std::to_string(GetParam())};
        DialogTest::SetUp();
    }
};

TEST_P(ModeTest, TheChooserFollowsTheServerModeAndThePublicBookItsEvents) {
    orvl::osglue::clock::ScopedScale scale(10);
    // The dialog offers the choice of books from mode 2 on; modes 0 and 1 show the personal book
    // alone.
    const bool network = GetParam() >= 2;
    uint16_t mode = 99;
    ASSERT_EQ(DsaGetServerMode(&mode), 0);
    ASSERT_EQ(mode, GetParam());
    contact({.first = "Pat", .last = "Personal"});
    uint32_t public_book = 0;
    // This call reports success with 1, unlike the Dsa calls around it, which return 0.
    ASSERT_EQ(NuGetPublicAddressBook(&public_book), 1u);
    // Ada is in the public book and Pat in the personal one, so which of the two names is listed
    // tells which book the dialog shows.
    DsaContactRecord early = contact_record({.first = "Ada", .last = "Early"});
    uint32_t id = 0;
    ASSERT_EQ(DsaCreateContact(&early, public_book, &id), 0);

    SendInfo* info = nullptr;
    bool appeared = false;
    run(0, 0,
        {{102,
          [&](QDialog* d) {
              auto* book = child<QComboBox>(d, df::IDC_BOOK);
              auto* address = child<QListWidget>(d, df::IDC_ADDRESS_LIST);
              EXPECT_EQ(book->isVisible(), network);
              if (!network) {
                  // The personal book only.
                  EXPECT_NE(find_item(address, "Pat Personal"), nullptr);
                  EXPECT_EQ(find_item(address, "Ada Early"), nullptr);
                  EXPECT_TRUE(child<QPushButton>(d, df::IDC_NEW_ENTRY)->isEnabled());
                  // Rejecting here ends the dialog, and the return skips the steps that need the
                  // chooser.
                  d->reject();
                  return;
              }
              EXPECT_EQ(book->currentIndex(), 0); // slot 1001 missing: public
              // New entries go to the personal book, so the button is off while the public one is
              // shown and comes on after the switch below.
              EXPECT_FALSE(child<QPushButton>(d, df::IDC_NEW_ENTRY)->isEnabled());
              EXPECT_NE(find_item(address, "Ada Early"), nullptr);
              EXPECT_EQ(find_item(address, "Pat Personal"), nullptr);
              // A contact added to the public book shows after the poll.
              DsaContactRecord late = contact_record({.first = "Lou", .last = "Late"});
              uint32_t late_id = 0;
              ASSERT_EQ(DsaCreateContact(&late, public_book, &late_id), 0);
              // The list is not refreshed by the test. The entry has to arrive through the
              // dialog's own handling of the book's events, so the wait goes on until the row is
              // there or the limit has passed.
              appeared = orvl::guitest::wait_until(
                  [&] { return find_item(address, "Lou Late") != nullptr; }, 60000);
              // The personal book from the chooser.
              book->setCurrentIndex(1);
              EXPECT_NE(find_item(address, "Pat Personal"), nullptr);
              EXPECT_TRUE(child<QPushButton>(d, df::IDC_NEW_ENTRY)->isEnabled());
              // The dialog is cancelled on purpose: the choice of book must be kept even so, which
              // is checked after the run.
              d->reject();
          }}},
        &info);
    EXPECT_EQ(info, nullptr);
    if (network) {
        EXPECT_TRUE(appeared);
        // The slot starts as 9, which is no position in the chooser, so the 1 below must have been
        // read from the user's data: the position of the personal book.
        uint8_t slot = 9;
        ASSERT_EQ(DsaGetUserData(user_id, 1001, 1, &slot), 0);
        EXPECT_EQ(slot, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, ModeTest, ::testing::Values(0, 1, 2));

TEST_F(DialogTest, DialKeysFollowTheCountry) {
    // Each row gives the country, the text already in the field, the key pressed next and whether
    // it is taken. For country 3, "M" followed by E is refused and so is "E" followed by M, while
    // country 1 takes that pair. R after a digit is taken for 0 and 1 but not for 2 or 3, and
    // country 2 takes it in an empty field.
    const struct {
        int country;
        const char* text;
        char key;
        bool accepted;
    } cases[] = {
        {3, "M", 'E', false}, {3, "E", 'M', false}, {3, "", 'E', true},  {3, "55", 'M', true},
        {1, "M", 'E', true},  {3, "", 'C', true},   {1, "", 'C', false}, {2, "5", 'R', false},
        {3, "5", 'R', false}, {0, "5", 'R', true},  {1, "5", 'R', true}, {2, "", 'R', true},
        {1, "", 'x', false},  {1, "", 'p', true},   {1, "", '#', true},  {1, "", '9', true},
        {1, "", 'e', false},  {1, "", '/', false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(df::DialKeyAccepted(c.country, c.text, QChar(c.key)), c.accepted)
            << c.country << " '" << c.text << "' " << c.key;

    // Typed and pasted into the fax number of a device of country 3.
    DsaDeviceRecord dev{};
    std::strcpy(dev.name, "Front");
    uint32_t device = 0;
    ASSERT_EQ(DsaCreateDevice(&dev, &device), 0);
    const uint32_t three = 3;
    ASSERT_EQ(DsaSetDeviceData(device, OVAID_COUNTRY_ID, 0, OV_TYPE_DWORD, 4, &three), 0);
    SendInfo* info = nullptr;
    QString typed, pasted;
    int typed_beeps = 0;
    run(0, 0,
        {{102,
          [&](QDialog* d) {
              auto* fax = child<QLineEdit>(d, df::IDC_FAX);
              fax->setFocus();
              // M is taken, 5 is taken, and E is refused because M is already in the field. The
              // result is "M5" and one beep.
              QTest::keyClicks(fax, "M5E");
              typed = fax->text();
              typed_beeps = beeps;
              QGuiApplication::clipboard()->setText("5E5R");
              // Pasted text is judged key by key against what the field holds by then. "5E5R"
              // after "M5" gives "M55", refuses E, gives "M555" and refuses R, so two beeps follow
              // the first and the total is 3.
              QTest::keySequence(fax, QKeySequence::Paste);
              pasted = fax->text();
              d->reject();
          }}},
        &info);
    EXPECT_EQ(typed, "M5");
    EXPECT_EQ(typed_beeps, 1);
    EXPECT_EQ(pasted, "M555");
    EXPECT_EQ(beeps, 3);
}

TEST_F(DialogTest, SendNowWithAContactAndATypedEntryMakesTwoJobsAndSendLaterSchedules) {
    orvl::osglue::clock::ScopedScale scale(10);
    const uint32_t doc = document("Report", {{}, {}});
    contact({.first = "Cal", .last = "Contact", .fax = "5554001"});
    // The individual entry dialog: first name 1006, fax 1005, prefix 1050, Add 1002.
    orvl::rolodeck::testhooks::on_dialog([](QDialog* d) {
        // The entry dialog must open with what was typed in the Send Fax dialog, including the
        // cleared prefix box; the step then just confirms it.
        EXPECT_EQ(d->objectName(), "105");
        EXPECT_EQ(d->findChild<QLineEdit*>("1006")->text(), "Tia");
        EXPECT_EQ(d->findChild<QLineEdit*>("1005")->text(), "5554002");
        EXPECT_FALSE(d->findChild<QCheckBox*>("1050")->isChecked());
        d->findChild<QPushButton*>("1002")->click();
    });
    // The order matters: New Entry adds the typed person first, and then the stored contact is
    // added from the list, which makes two recipients. With those in the list the fields for a
    // typed name are switched off, as the last check shows.
    auto fill = [](QDialog* d) {
        child<QLineEdit>(d, df::IDC_SUBJECT)->setText("Quarterly");
        child<QPlainTextEdit>(d, df::IDC_MEMO)->setPlainText("See attached");
        child<QLineEdit>(d, df::IDC_FROM)->setText("Sam Sender");
        child<QLineEdit>(d, df::IDC_PHONE)->setText("5550001");
        child<QLineEdit>(d, df::IDC_FIRST)->setText("Tia");
        child<QLineEdit>(d, df::IDC_LAST)->setText("Typed");
        child<QLineEdit>(d, df::IDC_FAX)->setText("5554002");
        child<QCheckBox>(d, df::IDC_PREFIX)->setChecked(false);
        click(child<QPushButton>(d, df::IDC_NEW_ENTRY));
        auto* address = child<QListWidget>(d, df::IDC_ADDRESS_LIST);
        select_only(address, find_item(address, "Cal Contact"));
        d->findChild<QPushButton*>("add")->click();
        EXPECT_EQ(child<QListWidget>(d, df::IDC_RECIPIENT_LIST)->count(), 2);
        EXPECT_FALSE(child<QLineEdit>(d, df::IDC_FIRST)->isEnabled());
    };
    df::testhooks::on_dialog([&](QDialog* d) {
        // The hook is called for each Send Fax dialog, so dialogs other than the main one are left
        // alone. The entry dialog goes to the rolodeck hook instead.
        if (d->objectName() != "102")
            return;
        fill(d);
        click(child<QPushButton>(d, df::IDC_SEND_NOW));
    });
    ASSERT_EQ(YSSend(doc, 0), YSERR_OK);
    auto jobs = fax_jobs();
    ASSERT_EQ(jobs.size(), 2u);
    std::map<std::string, DsaFaxJobRecord> by_number;
    // The jobs are looked up by fax number, so the test does not depend on their order. The size
    // check after the loop fails if both jobs went to the same number.
    for (const auto& [id, r] : jobs)
        by_number[r.recip_fax_no] = r;
    ASSERT_EQ(by_number.size(), 2u);
    // The subject, memo and sender belong to the request, so both jobs must have the same values,
    // whoever the recipient is.
    for (const auto& [number, r] : by_number) {
        SCOPED_TRACE(number);
        EXPECT_STREQ(r.comments, "Quarterly");
        EXPECT_STREQ(r.fax_memo, "See attached");
        EXPECT_STREQ(r.sender_name, "Sam Sender");
        EXPECT_STREQ(r.sender_phone_no, "5550001");
        EXPECT_STREQ(r.sender_company, "");
    }
    // The job's name is the first and last name joined by a space, as DisplayName does it.
    EXPECT_STREQ(by_number["5554002"].recip_name, "Tia Typed");
    EXPECT_EQ(by_number["5554002"].value1319, 0);
    EXPECT_EQ(by_number["5554001"].value1319, 1);
    // The typed entry became a contact of the personal book.
    bool made = false;
    DsaSet* set = nullptr;
    uint16_t n = 0;
    ASSERT_EQ(DsaEstablishSet(8, book, 0, &set, &n), 0);
    for (uint16_t i = 0; i < n; ++i) {
        uint32_t id = 0;
        DsaContactRecord c{};
        // Once the name is found, the || stops the reading of further contacts. A member that
        // cannot be read is passed over and does not end the search.
        made = made || (DsaGetMember(set, i, &id) == 0 && DsaReadContact(id, &c, nullptr) == 0 &&
                        std::string(c.first_name) == "Tia");
    }
    DsaReleaseSet(set);
    EXPECT_TRUE(made);
    // From and Phone went into the user's record, the network name stays.
    DsaUserRecord u{};
    ASSERT_EQ(DsaReadUserAttributes(user_id, &u, nullptr), 0);
    EXPECT_STREQ(u.user_name, "Sam Sender");
    EXPECT_STREQ(u.phone_number, "5550001");
    EXPECT_STREQ(u.nos_name, "Orvella");
    // The two jobs are deleted so that the next send can be checked as the one job in the list.
    for (const auto& [id, r] : jobs)
        DsaDeleteJob(id);

    // Send Later: required action 4 and the time in 202.
    OvDatetime when{};
    df::testhooks::on_dialog([&](QDialog* d) {
        if (d->objectName() == "122") {
            const QDateTime t = QDateTime::currentDateTime().addDays(1);
            child<QDateEdit>(d, df::IDC_DATE)->setDate(t.date());
            // The seconds are set to 0, since the comparison goes down to the minute. A whole day
            // ahead stays in the future after that rounding down.
            child<QTimeEdit>(d, df::IDC_TIME)
                ->setTime(QTime(t.time().hour(), t.time().minute(), 0));
            // The expected time is taken from the same t that filled the pickers, so a minute that
            // ends while the dialog is open cannot make the two differ.
            when.year = uint16_t(t.date().year());
            when.month = uint16_t(t.date().month());
            when.day = uint16_t(t.date().day());
            when.hour = uint16_t(t.time().hour());
            when.minute = uint16_t(t.time().minute());
            d->findChild<QPushButton*>("1")->click();
            return;
        }
        child<QLineEdit>(d, df::IDC_FIRST)->setText("Lou");
        child<QLineEdit>(d, df::IDC_FAX)->setText("5554003");
        click(child<QPushButton>(d, df::IDC_SEND_LATER));
    });
    ASSERT_EQ(YSSend(doc, 0), YSERR_OK);
    jobs = fax_jobs();
    ASSERT_EQ(jobs.size(), 1u);
    uint32_t action = 0;
    // The required action is not in the job record that fax_jobs returns, so it is read separately
    // by the job's id.
    ASSERT_EQ(DsaGetDeviceData(jobs[0].first, OVAID_REQUIRED_ACTION, 0, OV_TYPE_DWORD, 4, &action),
              0);
    EXPECT_EQ(action, uint32_t(DSA_ACTION_SCHEDULED));
    const OvDatetime& s = jobs[0].second.scheduled;
    EXPECT_EQ(s.year, when.year);
    EXPECT_EQ(s.month, when.month);
    EXPECT_EQ(s.day, when.day);
    EXPECT_EQ(s.hour, when.hour);
    EXPECT_EQ(s.minute, when.minute);
}

TEST_F(DialogTest, AResentJobFillsTheNameAndSendsTheSamePages) {
    orvl::osglue::clock::ScopedScale scale(10);
    const uint32_t doc = document("Report", {{}, {}});
    SendInfo* info = request();
    DsaContactRecord jane = contact_record({.first = "Jane Q", .last = "Public", .fax = "5557001"});
    // Kind and object id are 0 here, so the recipient is described by the record alone.
    df::AddRecipient(info, 0, 0, &jane);
    ASSERT_EQ(YSDoSend(info, doc, 0, nullptr), YSERR_OK);
    YSFreeSendInfo(info);
    auto jobs = fax_jobs();
    ASSERT_EQ(jobs.size(), 1u);
    const uint32_t old_job = jobs[0].first;
    // The job's record names the document with its pages, and that document is what the resent
    // pages are compared with.
    const uint32_t old_doc = jobs[0].second.source_documents[1];
    ASSERT_STREQ(jobs[0].second.recip_name, "Jane Q Public");

    QString first, last, fax;
    df::testhooks::on_dialog([&](QDialog* d) {
        first = child<QLineEdit>(d, df::IDC_FIRST)->text();
        last = child<QLineEdit>(d, df::IDC_LAST)->text();
        fax = child<QLineEdit>(d, df::IDC_FAX)->text();
        click(child<QPushButton>(d, df::IDC_SEND_NOW));
    });
    ASSERT_EQ(YSSend(old_job, YS_RESEND), YSERR_OK);
    // A job stores one name, so the dialog has to split it, and it does so at the first space.
    // "Jane Q" and "Public" were sent, but "Jane" and "Q Public" come back; joined again they give
    // the same "Jane Q Public".
    EXPECT_EQ(first, "Jane");
    EXPECT_EQ(last, "Q Public");
    EXPECT_EQ(fax, "5557001");
    jobs = fax_jobs();
    ASSERT_EQ(jobs.size(), 2u);
    uint32_t new_doc = 0;
    for (const auto& [id, r] : jobs)
        if (id != old_job) {
            new_doc = r.source_documents[1];
            EXPECT_STREQ(r.recip_name, "Jane Q Public");
            // Without a cover page the flags are 0; bit 1 would mark one.
            EXPECT_EQ(r.job_flags, 0u);
        }
    ASSERT_NE(new_doc, 0u);
    uint16_t old_pages = 0, new_pages = 0;
    uint32_t size = 0;
    ASSERT_EQ(DsaGetDocStats(old_doc, &old_pages, &size), 0);
    ASSERT_EQ(DsaGetDocStats(new_doc, &new_pages, &size), 0);
    ASSERT_EQ(new_pages, old_pages);
    // The page counts were found equal above, so one loop covers both documents. k is 0 for the
    // old page and 1 for the new one, and the files are reused for the next page.
    for (uint32_t p = 1; p <= old_pages; ++p) {
        std::string files_[2];
        int k = 0;
        for (uint32_t d : {old_doc, new_doc}) {
            const std::string raw = files.file("p" + std::to_string(k) + ".tif");
            const std::string plain = files.file("u" + std::to_string(k) + ".tif");
            ASSERT_EQ(DsaExportRawPage(d, p, raw.c_str(), DSA_FMT_IMAGE_FILE), 0);
            const auto r = orvltest::run({"tiffcp", "-c", "none", raw, plain});
            ASSERT_EQ(r.exit_code, 0) << r.err;
            files_[k++] = plain;
        }
        const auto same = orvltest::run({"cmp", files_[0], files_[1]});
        EXPECT_EQ(same.exit_code, 0) << "page " << p << same.out;
    }
}

TEST_F(DialogTest, ATakenJobIsSentItselfAndANewCoverPageReplacesItsOldOne) {
    orvl::osglue::clock::ScopedScale scale(10);
    install_cover();
    // A job the scheduler took: it holds its pages (the first the earlier
    // cover page) and refers to no document.
    DsaDocHandle* fresh = nullptr;
    ASSERT_EQ(DsaCreateDocument(&fresh), 0);
    // A row of 1728 pixels at one bit each is 216 bytes, so the buffer holds 200 rows.
    std::vector<uint8_t> px(216 * 200, 0xFF);
    for (uint32_t p = 1; p <= 3; ++p) {
        // Each page gets one more marked byte: page 1 in row 37, page 2 also in row 44, page 3
        // also in row 51. The buffer is not cleared in between, but the three pages all differ, so
        // a page sent in the wrong place is noticed.
        px[216 * (30 + p * 7) + 9] = 0;
        ASSERT_EQ(DsaInitializeWriteRaster(fresh, p, 1728, 200, 0, 204000, 196000), 0);
        ASSERT_EQ(DsaWritePageData(fresh, px.data(), uint32_t(px.size())), 0);
        ASSERT_EQ(DsaEndPage(fresh), 0);
    }
    DsaFaxJobRecord old{};
    std::strcpy(old.recip_name, "Jane Q Public");
    std::strcpy(old.recip_fax_no, "5557001");
    std::strcpy(old.creator_id_text, "Taken");
    old.job_flags = 1; // with a cover page
    old.starting_page = 1;
    old.ending_page = 3;
    uint32_t job = 0;
    ASSERT_EQ(DsaCreateFaxJob(fresh, &old, &job, DSA_ACTION_HOLD), 0);
    DsaFaxJobRecord read{};
    uint32_t type = 0;
    ASSERT_EQ(DsaGetJobInfo(job, &type, &read), 0);
    // This is the condition the test depends on: with no document named in the record, the resend
    // has to take the pages from the job itself.
    ASSERT_EQ(read.source_documents[1], 0u);

    df::testhooks::on_dialog([](QDialog* d) {
        child<QComboBox>(d, df::IDC_TEMPLATE)->setCurrentIndex(1); // "Plain" after "None"
        click(child<QPushButton>(d, df::IDC_SEND_NOW));
    });
    ASSERT_EQ(YSSend(job, YS_RESEND), YSERR_OK);
    uint32_t made = 0;
    DsaFaxJobRecord fresh_job{};
    // The old job stays in the list, so the new one is the entry with another id.
    for (const auto& [id, r] : fax_jobs())
        if (id != job) {
            made = id;
            fresh_job = r;
        }
    ASSERT_NE(made, 0u);
    EXPECT_EQ(fresh_job.job_flags, 1u);
    // The new cover page and the two pages after the old one: 3 pages.
    EXPECT_EQ(fresh_job.ending_page, 3u);
    const uint32_t sent = fresh_job.source_documents[1];
    ASSERT_NE(sent, 0u);
    uint16_t n = 0;
    uint32_t size = 0;
    ASSERT_EQ(DsaGetDocStats(sent, &n, &size), 0);
    // The document holds the two pages that were kept, while ending_page counts the new cover page
    // as well and is 3.
    ASSERT_EQ(n, 2);
    for (uint32_t p = 1; p <= 2; ++p) {
        // The old job's page 1 was its cover page, so page p of the new document must equal page p
        // + 1 of the job. The job's id serves as a document id here because the job holds its
        // pages itself.
        const auto same = orvltest::run({"cmp", plain_page(job, p + 1, "old" + std::to_string(p)),
                                         plain_page(sent, p, "new" + std::to_string(p))});
        EXPECT_EQ(same.exit_code, 0) << "page " << p << same.out;
    }
    unsetenv("COVER");
}

TEST_F(DialogTest, WebFaxMemoSendsOneCoverOnlyJobWithoutADialog) {
    install_cover();
    int dialogs = 0;
    // No dialog is expected. If one opened, the hook would count it and reject it, so the test
    // would fail at the check below and not hang.
    df::testhooks::on_dialog([&](QDialog* d) {
        ++dialogs;
        d->reject();
    });
    WebFaxMemo("Bob", "5551234", "Hello");
    unsetenv("COVER");
    EXPECT_EQ(dialogs, 0);
    const auto jobs = fax_jobs();
    ASSERT_EQ(jobs.size(), 1u);
    const DsaFaxJobRecord& r = jobs[0].second;
    // 5 is bit 1, which marks a cover page, together with bit 4.
    EXPECT_EQ(r.job_flags, 5u);
    EXPECT_STREQ(r.creator_id_text, "Memo");
    EXPECT_STREQ(r.recip_name, "Bob");
    EXPECT_STREQ(r.recip_fax_no, "5551234");
    // The one text that was passed in is found both as the memo and as the comments.
    EXPECT_STREQ(r.fax_memo, "Hello");
    EXPECT_STREQ(r.comments, "Hello");
    EXPECT_EQ(r.value1319, 0);
    EXPECT_TRUE(messages.empty());
}

TEST_F(DialogTest, BadInputsAreCutRefusedOrEndTheDialog) {
    SendInfo* info = nullptr;
    // The network name "Orvella" as user name never shows as From; a From
    // left alone is not written back over a name changed meanwhile.
    {
        DsaUserRecord u{};
        DsaLock* lock = nullptr;
        // Reading with a lock pointer gives the lock that the write needs. It has to be released
        // afterwards, or the record would stay held while the dialog runs.
        ASSERT_EQ(DsaReadUserAttributes(user_id, &u, &lock), 0);
        std::strcpy(u.user_name, "Orvella");
        ASSERT_EQ(DsaWriteUserAttributes(lock, &u), 0);
        DsaReleaseLock(lock);
    }
    QString from;
    const uint16_t rc = run(0, YS_NO_DOCUMENT,
                            {{102,
                              [&](QDialog* d) {
                                  from = child<QLineEdit>(d, df::IDC_FROM)->text();
                                  auto* first = child<QLineEdit>(d, df::IDC_FIRST);
                                  auto* fax = child<QLineEdit>(d, df::IDC_FAX);
                                  first->setFocus();
                                  // One character more than the field takes is typed: 24 against
                                  // 23 here and 32 against 31 for the number. The checks after the
                                  // run show that the full 23 and 31 reach the request.
                                  QTest::keyClicks(first, QString(24, 'A'));
                                  fax->setFocus();
                                  QTest::keyClicks(fax, QString(32, '5'));
                                  EXPECT_EQ(first->text().size(), 23);
                                  EXPECT_EQ(fax->text().size(), 31);
                                  // The name is changed behind the open dialog. From has not been
                                  // touched, so Send Now must leave the record alone; a write
                                  // would put the empty field over the new name.
                                  DsaUserRecord u{};
                                  DsaLock* lock = nullptr;
                                  ASSERT_EQ(DsaReadUserAttributes(user_id, &u, &lock), 0);
                                  std::strcpy(u.user_name, "Renamed Meanwhile");
                                  ASSERT_EQ(DsaWriteUserAttributes(lock, &u), 0);
                                  DsaReleaseLock(lock);
                                  click(child<QPushButton>(d, df::IDC_SEND_NOW));
                              }}},
                            &info);
    ASSERT_EQ(rc, YSERR_OK);
    EXPECT_EQ(from, "");
    EXPECT_EQ(std::string(info->recipients->record.first_name), std::string(23, 'A'));
    EXPECT_EQ(std::string(info->recipients->record.fax_number), std::string(31, '5'));
    YSFreeSendInfo(info);
    DsaUserRecord u{};
    ASSERT_EQ(DsaReadUserAttributes(user_id, &u, nullptr), 0);
    EXPECT_STREQ(u.user_name, "Renamed Meanwhile");

    // The server shutting down ends an open dialog as cancelled.
    orvl::osglue::clock::ScopedScale scale(10);
    const uint16_t down =
        run(0, YS_NO_DOCUMENT,
            {{102,
              [&](QDialog* d) {
                  child<QLineEdit>(d, df::IDC_FIRST)->setText("Late");
                  child<QLineEdit>(d, df::IDC_FAX)->setText("5559001");
                  // The two bytes are the 16-bit value 2 with the low byte first.
                  const uint8_t two[2] = {2, 0};
                  // The step ends without clicking a button, so it is the server's shutdown value
                  // that has to end the dialog.
                  ASSERT_EQ(DsaSetServerData(OVAID_SHUT_DOWN, 0, OV_TYPE_WORD, 2, two), 0);
              }}},
            &info);
    // The value is set back to 0 before the checks, because the list of jobs is read from the same
    // server.
    const uint8_t zero[2] = {0, 0};
    DsaSetServerData(OVAID_SHUT_DOWN, 0, OV_TYPE_WORD, 2, zero);
    EXPECT_EQ(down, YSERR_CANCELLED);
    EXPECT_EQ(info, nullptr);
    EXPECT_TRUE(fax_jobs().empty());
    // The dialog's bus window and its registrations ended with it.
    EXPECT_EQ(orvl::msgbus::find_window("SendFaxDlg", nullptr), 0u);
}

TEST_F(DialogTest, TheDialogRunsOnTheGuiThreadForACallerOnAnotherThread) {
    SendInfo* info = nullptr;
    uint16_t rc = 99;
    bool gui_thread = false;
    // The hook runs where the dialog runs, so comparing the current thread with the application's
    // thread here shows where the dialog was opened.
    df::testhooks::on_dialog([&](QDialog* d) {
        gui_thread = QThread::currentThread() == qApp->thread();
        child<QLineEdit>(d, df::IDC_FIRST)->setText("Thea");
        child<QLineEdit>(d, df::IDC_FAX)->setText("5558001");
        click(child<QPushButton>(d, df::IDC_HOLD));
    });
    std::atomic<bool> finished{false};
    std::thread caller([&] {
        uint32_t colour = 0;
        // The call is made off the GUI thread and returns when the dialog over there has ended.
        rc = YSGetSendInfo(&info, 0, YS_NO_DOCUMENT, nullptr, &colour);
        finished = true;
    });
    // The test itself is on the GUI thread, so it has to keep handling events while it waits. A
    // plain join here would block the dialog the other thread is waiting for, and neither would
    // end.
    EXPECT_TRUE(orvl::guitest::wait_until([&] { return finished.load(); }, 60000));
    // rc and info are read after the join, when the other thread has finished writing them.
    caller.join();
    EXPECT_TRUE(gui_thread);
    ASSERT_EQ(rc, YSERR_OK);
    EXPECT_EQ(info->send_mode, 2);
    YSFreeSendInfo(info);
}

// What the send core shows while it runs, as the GUI thread sees windows
// appear (the application's filter gets the events of that thread's objects
// only); its boxes are answered.
class ShownWindows : public QObject {
public:
    // Both lists are filled on the GUI thread alone, as that is where the filter runs, so they
    // need no lock.
    std::vector<std::string> waits;
    std::vector<std::string> boxes;
    bool eventFilter(QObject* o, QEvent* e) override {
        auto* w = qobject_cast<QWidget*>(o);
        // Show events also come for buttons and labels inside a window, so everything but
        // top-level widgets is passed over.
        if (e->type() != QEvent::Show || !w || !w->isWindow())
            return false;
        if (auto* box = qobject_cast<QMessageBox*>(w)) {
            boxes.push_back(box->text().toStdString());
            // The box is still being shown at this point, so the answer is queued and is handled
            // once the box takes events. Its modal call then returns, and the sending thread can
            // go on.
            QMetaObject::invokeMethod(
                box, [box] { box->done(QMessageBox::Ok); }, Qt::QueuedConnection);
        } else {
            // The wait window is recognised by its label text, so other windows that appear
            // meanwhile are not counted.
            for (QLabel* l : w->findChildren<QLabel*>())
                if (l->text().contains("Processing the fax"))
                    waits.push_back(l->text().toStdString());
        }
        // Returning false lets the event go on to its widget; the filter watches and holds nothing
        // back.
        return false;
    }
};

TEST_F(DialogTest, ASendOnAnotherThreadShowsItsWaitMessageAndBoxesOnTheGuiThread) {
    // The empty hook takes the place of the one that collects message numbers, so the messages
    // appear as windows the filter can see.
    df::testhooks::on_message({}); // the real boxes
    const uint32_t doc = document("Threaded", {{}});
    const uint32_t gone = document("Gone", {{}});
    // A document that was made and then deleted gives an id that is sure to be gone, which makes
    // the second send fail.
    ASSERT_EQ(DsaDeleteDocument(gone), 0);
    ShownWindows shown;
    qApp->installEventFilter(&shown);
    // A box made on another thread is ended there, so the test ends.
    QTimer others;
    // The filter does not see boxes that belong to another thread. Such a box would wait for an
    // answer for ever, so this timer looks for one and queues the answer to the box's own thread.
    // The check on the shown boxes then fails, as the box is missing there.
    QObject::connect(&others, &QTimer::timeout, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->thread() != qApp->thread())
                QMetaObject::invokeMethod(
                    box, [box] { box->done(QMessageBox::Ok); }, Qt::QueuedConnection);
    });
    others.start(50);
    std::atomic<bool> finished{false};
    uint16_t good = 99, bad = 99;
    std::thread sender([&] {
        // The sound document is sent first and the deleted one second, each with a request of its
        // own, and each result goes to the variable paired with it.
        for (auto [id, rc] : {std::pair{doc, &good}, std::pair{gone, &bad}}) {
            SendInfo* info = request();
            const DsaContactRecord c = contact_record({.first = "Tess", .fax = "5558101"});
            df::AddRecipient(info, 0, 0, &c);
            *rc = YSDoSend(info, id, 0, nullptr);
            YSFreeSendInfo(info);
        }
        finished = true;
    });
    // As the wait window and the box need the GUI thread, the test keeps events running until both
    // sends are over.
    EXPECT_TRUE(orvl::guitest::wait_until([&] { return finished.load(); }, 120000));
    sender.join();
    others.stop();
    // The filter object is local to this test, so it is removed from the application before it
    // goes out of scope.
    qApp->removeEventFilter(&shown);
    EXPECT_EQ(good, YSERR_OK);
    EXPECT_EQ(bad, YSERR_DOCUMENT);
    // The failed send must not leave a job behind.
    EXPECT_EQ(fax_jobs().size(), 1u);
    // A wait message per send and the failed one's box, on the GUI thread.
    EXPECT_EQ(shown.waits.size(), 2u);
    EXPECT_EQ(shown.boxes, std::vector<std::string>{df::StatusText(YSERR_DOCUMENT)});
}

} // namespace

namespace {

TEST_F(DialogTest, ColourSendingOffersMenu109AndHelpOpensAtItsContext) {
    // The setting makes the dialog offer colour. It is kept in the profile, so TearDown sets it
    // back to 0.
    WrtProfileInt("Common", "ColorSendFax", 1);
    contact({.first = "Cleo", .last = "Colour", .fax = "5556001"});
    std::vector<std::string> helps;
    df::testhooks::on_help([&](const std::string& url) { helps.push_back(url); });
    SendInfo* info = nullptr;
    QString menu_name;
    bool colour_enabled = false, bus_window_while_open = false;
    const uint16_t rc =
        run(0, 0,
            {{102,
              [&](QDialog* d) {
                  bus_window_while_open = orvl::msgbus::find_window("SendFaxDlg", nullptr) != 0;
                  // isVisibleTo asks whether the box would be seen with the dialog itself shown,
                  // so the answer does not depend on the state of the window.
                  EXPECT_TRUE(child<QCheckBox>(d, df::IDC_COLOUR)->isVisibleTo(d));
                  auto* address = child<QListWidget>(d, df::IDC_ADDRESS_LIST);
                  auto* recipients = child<QListWidget>(d, df::IDC_RECIPIENT_LIST);
                  select_only(address, find_item(address, "Cleo Colour"));
                  d->findChild<QPushButton*>("add")->click();
                  QListWidgetItem* cleo = find_item(recipients, "Cleo Colour");
                  ASSERT_NE(cleo, nullptr);
                  // The returned action is the user's choice, so colour delivery is picked for
                  // Cleo and gives the 3 checked below. The state is recorded first, and a missing
                  // action counts as not enabled.
                  df::testhooks::on_menu([&](QMenu* m) -> QAction* {
                      menu_name = m->objectName();
                      QAction* colour = m->findChild<QAction*>(QString::number(df::ID_MENU_COLOUR));
                      colour_enabled = colour && colour->isEnabled();
                      EXPECT_FALSE(m->findChild<QAction*>(QString::number(df::ID_MENU_EMAIL))
                                       ->isEnabled()); // no e-mail address
                      return colour;
                  });
                  emit recipients->customContextMenuRequested(
                      recipients->visualItemRect(cleo).center());
                  // Help is asked for twice, by the F1 key and by the button, so two addresses are
                  // expected and both must lead to the same context.
                  QTest::keyClick(d, Qt::Key_F1);
                  click(child<QPushButton>(d, df::IDC_HELP));
                  click(child<QPushButton>(d, df::IDC_HOLD));
              }}},
            &info, 1);
    ASSERT_EQ(rc, YSERR_OK);
    EXPECT_EQ(menu_name, "109");
    EXPECT_TRUE(colour_enabled);
    EXPECT_EQ(info->send_mode, 2);
    ASSERT_NE(info->recipients, nullptr);
    EXPECT_EQ(info->recipients->record.delivery, 3u);
    YSFreeSendInfo(info);
    ASSERT_EQ(helps.size(), 2u);
    // The size is tested first, because compare would throw for a start position that wrapped
    // around on a shorter string.
    for (const std::string& h : helps)
        EXPECT_TRUE(h.size() > 6 && h.compare(h.size() - 6, 6, "#61956") == 0) << h;
    // The dialog's bus window and its registrations end with it.
    EXPECT_TRUE(bus_window_while_open);
    EXPECT_EQ(orvl::msgbus::find_window("SendFaxDlg", nullptr), 0u);
    df::testhooks::on_help({});
}

TEST_F(DialogTest, ResendingAPrintJobOrAGoneJobSendsNoneOfItsPages) {
    DsaDocHandle* h = nullptr;
    ASSERT_EQ(DsaCreateDocument(&h), 0);
    // 50 rows of 216 bytes make one page of 1728 by 50 pixels.
    std::vector<uint8_t> px(216 * 50, 0xFF);
    ASSERT_EQ(DsaInitializeWriteRaster(h, 1, 1728, 50, 0, 204000, 196000), 0);
    ASSERT_EQ(DsaWritePageData(h, px.data(), uint32_t(px.size())), 0);
    ASSERT_EQ(DsaEndPage(h), 0);
    DsaPrintJobRecord pr{};
    pr.copies = 1;
    uint32_t print_job = 0;
    ASSERT_EQ(DsaCreatePrintJob(h, &pr, &print_job, DSA_ACTION_HOLD), 0);
    // No job has been made with an id this far above the print job's, so it stands for one that is
    // gone.
    const uint32_t gone = print_job + 1000;
    for (uint32_t job : {print_job, gone}) {
        SCOPED_TRACE(job);
        QString first;
        messages.clear();
        df::testhooks::on_dialog([&](QDialog* d) {
            // The field is read before the test types into it, so it shows what the dialog took
            // from the job: nothing in either case. The typed recipient then makes the request
            // complete, and the missing pages are what stops the send.
            first = child<QLineEdit>(d, df::IDC_FIRST)->text();
            child<QLineEdit>(d, df::IDC_FIRST)->setText("Rita");
            child<QLineEdit>(d, df::IDC_FAX)->setText("5558002");
            click(child<QPushButton>(d, df::IDC_SEND_NOW));
        });
        // Nothing to send: no document, no cover page.
        EXPECT_EQ(YSSend(job, YS_RESEND), YSERR_DOCUMENT);
        EXPECT_EQ(first, "");
        EXPECT_TRUE(fax_jobs().empty());
        EXPECT_EQ(messages, std::vector<int>{1109});
    }
    uint32_t type = 0;
    // The print job must still be there, so the failed resend has not removed it.
    EXPECT_EQ(DsaGetJobInfo(print_job, &type, nullptr), 0);
}

} // namespace

namespace {

// A changed From whose write the server refuses (another workstation holds
// the user's record open meanwhile) shows string 33; the request still has
// the new From.
TEST_F(DialogTest, ARefusedWriteOfTheSenderShows33) {
    SendInfo* info = nullptr;
    // The child lives outside the step, so it still holds the record when Send Now tries to write
    // it.
    std::unique_ptr<orvltest::Child> hold;
    const uint16_t rc = run(0, YS_NO_DOCUMENT,
                            {{102,
                              [&](QDialog* d) {
                                  hold = std::make_unique<orvltest::Child>(std::vector<std::string>{
                                      orvltest::bin_path("dsa_perm_holder"), orvltest::host_name(),
                                      "0", "other", "hold=" + std::to_string(user_id)});
                                  // Reading the line waits until the child reports that it has the
                                  // record. Clicking earlier could let the write through.
                                  ASSERT_EQ(hold->line(), "RESULT 0");
                                  child<QLineEdit>(d, df::IDC_FROM)->setText("New Sender");
                                  child<QLineEdit>(d, df::IDC_FIRST)->setText("Rae");
                                  child<QLineEdit>(d, df::IDC_FAX)->setText("5550333");
                                  // The list is emptied just before the click, so the first entry
                                  // in it is the message about the refused write.
                                  messages.clear();
                                  click(child<QPushButton>(d, df::IDC_SEND_NOW));
                              }}},
                            &info);
    // Ending the child lets go of the record before it is read again below.
    hold.reset();
    // A refused write does not stop the send: the request is still made, and the new From is lost
    // for the user's record alone.
    ASSERT_EQ(rc, YSERR_OK);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages[0], df::IDS_SAVE_PREFERENCE);
    EXPECT_STREQ(info->sender_name, "New Sender");
    YSFreeSendInfo(info);
    DsaUserRecord u{};
    ASSERT_EQ(DsaReadUserAttributes(user_id, &u, nullptr), 0);
    EXPECT_STRNE(u.user_name, "New Sender");
}

} // namespace

namespace {

// The user's slots: 1000 (Delete after Sending) missing is written back as
// 0 and keeps the last choice; 1007 gives Include Annotations its default,
// which only an annotated document enables.
TEST_F(DialogTest, TheUsersSlotsKeepDeleteAfterSendingAndGiveTheAnnotationsDefault) {
    uint8_t slot = 9;
    ASSERT_NE(DsaGetUserData(user_id, 1000, 1, &slot), 0); // missing at first
    // The starting values are the opposite of what the first run expects, so a step that did not
    // run cannot pass the checks.
    struct Seen {
        bool delete_after = true;
        bool annotations = false;
        bool annotations_enabled = false;
        uint8_t slot_while_open = 9;
    };
    // One run of the dialog: it notes the boxes as they were preset, sets Delete after Sending as
    // asked and ends with Hold. The return value is the flags of the request, taken before it is
    // freed, or 0xFF if there is none, which matches no expected value.
    auto open = [&](uint32_t flags, bool tick_delete, Seen& seen) {
        SendInfo* info = nullptr;
        const uint16_t rc = run(0, flags,
                                {{102,
                                  [&](QDialog* d) {
                                      auto* del = child<QCheckBox>(d, df::IDC_DELETE_AFTER);
                                      auto* ann = child<QCheckBox>(d, df::IDC_INCLUDE_ANNOTATIONS);
                                      seen.delete_after = del->isChecked();
                                      seen.annotations = ann->isChecked();
                                      seen.annotations_enabled = ann->isEnabled();
                                      // The slot is read before the box is changed or a button
                                      // clicked, so the value comes from the opening of the
                                      // dialog.
                                      DsaGetUserData(user_id, 1000, 1, &seen.slot_while_open);
                                      del->setChecked(tick_delete);
                                      child<QLineEdit>(d, df::IDC_FIRST)->setText("Sol");
                                      child<QLineEdit>(d, df::IDC_FAX)->setText("5550444");
                                      click(child<QPushButton>(d, df::IDC_HOLD));
                                  }}},
                                &info);
        EXPECT_EQ(rc, YSERR_OK);
        const uint8_t flags_out = info ? info->flags : 0xFF;
        YSFreeSendInfo(info);
        return flags_out;
    };
    Seen first;
    const uint8_t f1 = open(YS_ANNOTATED, true, first);
    EXPECT_FALSE(first.delete_after);
    EXPECT_EQ(first.slot_while_open, 0); // written back at once
    EXPECT_TRUE(first.annotations);      // 1007 missing: 1
    EXPECT_TRUE(first.annotations_enabled);
    EXPECT_EQ(f1, SI_DELETE_AFTER | SI_ANNOTATIONS);
    // The ticked box was stored when the dialog ended with Hold.
    ASSERT_EQ(DsaGetUserData(user_id, 1000, 1, &slot), 0);
    EXPECT_EQ(slot, 1);

    // The choice is kept; 1007 = 0 unchecks the annotations; a document
    // without annotations leaves the box disabled and the flag clear.
    const uint8_t off = 0;
    ASSERT_EQ(DsaSetUserData(user_id, 1007, 1, &off), 0);
    Seen second;
    const uint8_t f2 = open(YS_ANNOTATED, false, second);
    EXPECT_TRUE(second.delete_after);
    EXPECT_FALSE(second.annotations);
    EXPECT_EQ(f2, 0);
    // An unticked box is stored as well, so the slot goes from 1 back to 0.
    ASSERT_EQ(DsaGetUserData(user_id, 1000, 1, &slot), 0);
    EXPECT_EQ(slot, 0);
    const uint8_t on = 1;
    ASSERT_EQ(DsaSetUserData(user_id, 1007, 1, &on), 0);
    Seen third;
    // The slot is 1 again, so the box is ticked, but the run does not pass YS_ANNOTATED. The box
    // is therefore disabled, and its tick must not reach the flags.
    EXPECT_EQ(open(0, false, third), 0);
    EXPECT_TRUE(third.annotations);
    EXPECT_FALSE(third.annotations_enabled);
}

} // namespace
