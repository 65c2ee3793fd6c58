// The fax log dialog against the real server: entries filed through the
// client API, the dialog driven offscreen.
#include "txjournal/faxlog_dialog.h"
#include "txjournal/help_topic.h"
#include "txjournal/txjournal.h"

#include "guitest/guitest.h"
#include "osglue/sysclock.h"
#include "serverfixture.h"
#include "widgetkit/widgetkit.h"

#include <QApplication>
#include <QDesktopServices>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <deque>

// Records the file addresses the program asks the desktop to open.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    // The handler is called by its slot name, so open() must stay a slot of a Q_OBJECT class under
    // exactly this name.
    UrlRecorder() { QDesktopServices::setUrlHandler("file", this, "open"); }
    // Qt keeps a plain pointer to the handler object, so it has to be withdrawn before the
    // recorder goes away.
    ~UrlRecorder() override { QDesktopServices::unsetUrlHandler("file"); }
    std::vector<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened.push_back(url); }
};

namespace {

using orvl::txjournal::CFaxLogDialog;
using orvl::txjournal::COL_CONNECTION_ID;
using orvl::txjournal::COL_DATE;
using orvl::txjournal::COL_PAGES;
using orvl::txjournal::COL_STATUS;
using orvl::txjournal::COL_TEL;

// One confirm-delete dialog as answer() met it. It is recorded just before the button is clicked,
// so the list keeps the order of appearance.
struct Asked {
    QString dialog; // "109" or "115"
    QString text;
};

// Runs each test against a server of its own with the system user logged in. Tests file entries
// first and then call open(), because the dialog reads the log when it is built; entries filed
// later reach it only through events. Modal questions are answered by the timer that answer()
// starts.
class FaxLogTest : public orvltest::ServerTest {
protected:
    void SetUp() override {
        orvl::guitest::app();
        ASSERT_NO_FATAL_FAILURE(start_server());
        WrtProfileInt("Object API", "Timeout", 600);
        ASSERT_EQ(DsaInitialize(), 0);
        started = true;
        ASSERT_NO_FATAL_FAILURE(login_as_system_user());
    }
    void TearDown() override {
        // The dialog goes first, while the server connection it works with is still up.
        dialog.reset();
        orvltest::ServerTest::TearDown();
    }

    // Files an entry with 2 pages and 3000 bytes, which the details line shows as "Size: 2 KB".
    // strncpy pads short texts with zeros and leaves a text that fills its field without a
    // terminator.
    uint32_t entry(uint32_t type, uint32_t state, OvDatetime created, const char* connection = "",
                   const char* fax = "", uint32_t usage = 0, const char* recipient = "") {
        DsaLogEntryRecord r{};
        r.job_type = type;
        r.sch_job_state = state;
        r.page_count = 2;
        r.total_size = 3000;
        r.usage_time = usage;
        r.created = created;
        std::strncpy(r.connection_id, connection, sizeof r.connection_id);
        std::strncpy(r.recip_fax_no, fax, sizeof r.recip_fax_no);
        std::strncpy(r.recip_name, recipient, sizeof r.recip_name);
        uint32_t id = 0;
        // An EXPECT rather than an ASSERT, because ASSERT can not be used in a function that
        // returns a value.
        EXPECT_EQ(DsaCreateLogEntry(&r, &id), 0);
        return id;
    }
    // Only the day differs between these dates, so sorting by date is sorting by d.
    static OvDatetime day(uint16_t d) { return OvDatetime{2026, 11, d, 10, 0, 0, 0, 0}; }

    void open() {
        dialog = std::make_unique<CFaxLogDialog>(nullptr);
        dialog->show();
    }
    int rows() const { return dialog->list()->model()->rowCount(); }
    // Asks the model for the display text, so the result is the full text; cutting to the column
    // width happens only when the delegate paints.
    QString cell(int row, int col) const {
        return dialog->list()->model()->index(row, col).data().toString();
    }
    std::vector<int> selected() const {
        std::vector<int> out;
        for (const QModelIndex& i : dialog->list()->selectionModel()->selectedRows())
            out.push_back(i.row());
        // selectedRows() promises no order, so the rows are sorted before a test compares them.
        std::sort(out.begin(), out.end());
        return out;
    }
    // Selects whole rows, since selectedRows() reports only rows in which every column is
    // selected.
    void select(std::initializer_list<int> rs) {
        auto* sm = dialog->list()->selectionModel();
        sm->clearSelection();
        for (int r : rs)
            sm->select(dialog->list()->model()->index(r, 0),
                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // Answers the confirm-delete dialogs to come, in order, and records them.
    void answer(std::deque<int> buttons) {
        answers = std::move(buttons);
        // OnDelete() does not return while a question is open, so the answers must come from a
        // timer that fires inside the dialog's own event loop. Being a child of the fax log
        // dialog, the timer ends with it.
        auto* timer = new QTimer(dialog.get());
        QObject::connect(timer, &QTimer::timeout, timer, [this] {
            auto* w = QApplication::activeModalWidget();
            auto* box = dynamic_cast<CConfirmDeleteDialog*>(w);
            // Ticks with no visible question or no answer left do nothing, so a timer from an
            // earlier answer() call can share the queue with a later one.
            if (!box || !box->isVisible() || answers.empty())
                return;
            asked.push_back({box->objectName(), box->message()});
            const int b = answers.front();
            // The answer is taken off the queue before the click, so that a tick during the
            // click's handling can not use it twice.
            answers.pop_front();
            box->findChild<QPushButton*>(QString::number(b))->click();
        });
        timer->start(5);
    }
    // Sets the user's preference for confirming deletions: 1 makes the dialog ask, 0 makes it
    // delete at once.
    void set_preference(uint8_t v) { ASSERT_EQ(DsaSetUserData(user_id, 1002, 1, &v), 0); }
    // Whether the event-log folder lists the entry.
    static bool listed(uint32_t id) {
        // Lists the folder afresh with the calls that LogRows::reload() uses, so it tells what the
        // server holds and not what the dialog shows.
        uint32_t folder = 0;
        DsaSet* set = nullptr;
        uint16_t n = 0;
        if (DsaGetLogParent(&folder) != 0 || DsaEstablishSet(13, folder, 0, &set, &n) != 0)
            return false;
        bool found = false;
        for (uint16_t i = 0; i < n; ++i) {
            uint32_t m = 0;
            if (DsaGetMember(set, i, &m) == 0 && m == id)
                found = true;
        }
        DsaReleaseSet(set);
        return found;
    }

    std::unique_ptr<CFaxLogDialog> dialog;
    std::deque<int> answers;
    std::vector<Asked> asked;
};

TEST_F(FaxLogTest, EmptyLogLeavesDeleteOffAndAnotherProgramRaisesTheOpenOne) {
    open();
    EXPECT_EQ(rows(), 0);
    auto* del = dialog->findChild<QPushButton*>("1104");
    ASSERT_NE(del, nullptr);
    EXPECT_FALSE(del->isEnabled());
    // With no row to describe, the details label is empty.
    EXPECT_TRUE(dialog->findChild<QLabel*>("1017")->text().isEmpty());
    EXPECT_EQ(dialog->windowTitle(), "Orvella Fax Log");

    // Hidden first, so that the window turning visible shows the effect of the other process's
    // FaxLogDialog call.
    dialog->hide();
    orvltest::Child caller({orvltest::bin_path("txjournal_caller"), "-platform", "offscreen"});
    EXPECT_TRUE(orvl::guitest::wait_until([&] { return dialog->isVisible(); }, 60000));
    // The caller prints this after its FaxLogDialog call returned, so the call ends although the
    // dialog here stays open.
    EXPECT_EQ(caller.line(60000), "DONE");
    EXPECT_EQ(caller.stop(30000), 0);
}

TEST_F(FaxLogTest, SortsStablyByDateThenStatusWithTheDirectionKept) {
    // The entries are filed out of date order, so the order found at opening must come from the
    // sort and not from the server's listing.
    const uint32_t a = entry(4, 1, day(3));
    const uint32_t b = entry(5, 0x80000006, day(1));
    const uint32_t c = entry(5, 2, day(2));
    const uint32_t d = entry(4, 0x7FFF0002 /* masked: 2 */, day(4));
    open();
    ASSERT_EQ(rows(), 4);
    auto id = [&](int r) { return dialog->rows().row(size_t(r)).id; };
    // Oldest first at opening; one click on Date: newest first.
    EXPECT_EQ(std::vector<uint32_t>({id(0), id(1), id(2), id(3)}),
              std::vector<uint32_t>({b, c, a, d}));
    // Emits the header's signal directly, which takes the route of a mouse click without depending
    // on the window's geometry. Section 7 is COL_DATE.
    dialog->list()->horizontalHeader()->sectionClicked(7);
    EXPECT_EQ(std::vector<uint32_t>({id(0), id(1), id(2), id(3)}),
              std::vector<uint32_t>({d, a, c, b}));
    // Status keeps the descending direction: 0x80000006, then the two 2s in
    // their previous order (d before c), then 1.
    select({1});
    dialog->SortByColumn(COL_STATUS);
    EXPECT_EQ(std::vector<uint32_t>({id(0), id(1), id(2), id(3)}),
              std::vector<uint32_t>({b, d, c, a}));
    // The texts confirm the mask: d was filed as 0x7FFF0002 and reads "Failed" like a plain 2.
    EXPECT_EQ(cell(0, COL_STATUS), "Failed/will retry");
    EXPECT_EQ(cell(1, COL_STATUS), "Failed");
    // The selected entry (a) stays selected where it went.
    EXPECT_EQ(selected(), std::vector<int>({3}));
    // Ascending: every state below 0x80000000 first.
    dialog->SortByColumn(COL_STATUS);
    // Not the mirror image of the descending order: d stays before c, because equal states keep
    // their order in both directions.
    EXPECT_EQ(std::vector<uint32_t>({id(0), id(1), id(2), id(3)}),
              std::vector<uint32_t>({a, d, c, b}));
}

TEST_F(FaxLogTest, NoThenYesToAllDeletesTwoAndSelectsTheFirstAgain) {
    set_preference(1);
    // No connection id is given here, so the question must fall back on the text for an unknown
    // sender.
    const uint32_t e1 = entry(5, 1, day(1), "", "", 0);
    const uint32_t e2 = entry(4, 1, day(2), "", "555", 12, "Bob");
    const uint32_t e3 = entry(5, 1, day(3), "Remote");
    open();
    select({0, 1, 2});
    // 7 is No for the first entry, 402 is Yes to All for the second. The third is then deleted
    // without a question, so three entries raise two dialogs.
    answer({7, 402});
    dialog->OnDelete();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].dialog, "115");
    // An empty connection id asks about "<<Unknown>>".
    EXPECT_TRUE(asked[0].text.contains("the fax received from <<Unknown>> on "))
        << asked[0].text.toStdString();
    // For a sent fax the question names the recipient, although the entry also has the number 555.
    EXPECT_TRUE(asked[1].text.contains("the fax sent to Bob on ")) << asked[1].text.toStdString();
    EXPECT_TRUE(listed(e1));
    EXPECT_FALSE(listed(e2));
    EXPECT_FALSE(listed(e3));
    ASSERT_EQ(rows(), 1);
    // The kept entry is now row 0 and is selected, which also keeps the Delete button on.
    EXPECT_EQ(selected(), std::vector<int>({0}));
    EXPECT_TRUE(dialog->findChild<QPushButton*>("1104")->isEnabled());
    // Time 0: the size part alone.
    EXPECT_EQ(dialog->rows().details(0), "Size: 2 KB");
}

TEST_F(FaxLogTest, NoInTheSingleDialogLeavesTheEntrySelected) {
    set_preference(1);
    // The 75 seconds of use make the details line carry its duration part, checked at the end of
    // the test.
    entry(4, 1, day(1), "", "", 75);
    open();
    select({0});
    // The dialog for a single entry, 109, has its No on button 2, where the one for several, 115,
    // has it on 7.
    answer({2});
    dialog->OnDelete();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].dialog, "109");
    EXPECT_EQ(rows(), 1);
    EXPECT_EQ(selected(), std::vector<int>({0}));
    EXPECT_EQ(dialog->rows().details(0), "Size: 2 KB  Duration: 75 seconds");
}

TEST_F(FaxLogTest, PreferenceOffDeletesWithoutAsking) {
    set_preference(0);
    entry(4, 1, day(1));
    entry(5, 1, day(2));
    open();
    select({0, 1});
    answer({});
    dialog->OnDelete();
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(rows(), 0);
    // Deleting the last rows leaves nothing to select, so the Delete button goes off.
    EXPECT_FALSE(dialog->findChild<QPushButton*>("1104")->isEnabled());
}

TEST_F(FaxLogTest, AChangeOfTheLogReloadsTheOpenDialog) {
    open();
    ASSERT_EQ(rows(), 0);
    // Filed after the dialog read the log, so the row can only appear through a change event and a
    // reload.
    const uint32_t id = entry(4, 1, day(9), "Later");
    // The idle wait before a fetch runs 20 times faster.
    orvl::osglue::clock::ScopedScale fast(20);
    // The calling program fetches the events once its connection is idle.
    EXPECT_TRUE(orvl::guitest::wait_until(
        [&] {
            // Polled on each try, since the events are delivered to the program when it asks for
            // them.
            DsaPollEvents();
            return rows() == 1;
        },
        60000));
    EXPECT_EQ(dialog->rows().row(0).id, id);
    // A reload selects row 0, here the new entry.
    EXPECT_EQ(selected(), std::vector<int>({0}));
}

TEST_F(FaxLogTest, PrintsTitlesAndRowsCutByTheColumnFormats) {
    if (!orvltest::have_program("pdftotext"))
        GTEST_SKIP() << "pdftotext missing";
    orvltest::TempDir tmp;
    open();
    // An empty log still counts as printed: the page carries the column titles, and the result is
    // true.
    ASSERT_TRUE(dialog->Print("pdf:" + tmp.file("empty.pdf")));
    auto text = [&](const std::string& pdf) {
        // "-layout" keeps the columns side by side as on the page, and the last "-" sends the text
        // to standard output.
        return orvltest::run({"pdftotext", "-layout", pdf, "-"}).out;
    };
    std::string empty = text(tmp.file("empty.pdf"));
    EXPECT_NE(empty.find("Connection Tel"), std::string::npos) << empty;
    // "Out" is the printed type of a sent entry, so its absence shows that no row was printed.
    EXPECT_EQ(empty.find("Out"), std::string::npos);
    // Closed so that the next open() reads the entries filed below.
    dialog.reset();

    entry(4, 1, day(1), "", "0123456789ABCDEFGH");
    entry(5, 2, day(2), "%s%n%s");
    open();
    EXPECT_EQ(dialog->PrintTitle(), "Orvella Desktop Manager Faxlog - User: ");
    ASSERT_TRUE(dialog->Print("pdf:" + tmp.file("log.pdf")));
    std::string log = text(tmp.file("log.pdf"));
    EXPECT_NE(log.find("Orvella Desktop Manager Faxlog"), std::string::npos) << log;
    EXPECT_NE(log.find("Out"), std::string::npos) << log;
    EXPECT_NE(log.find("In "), std::string::npos) << log;
    // The fax number is cut to 14 characters; the name with "%s" is printed
    // as it is.
    EXPECT_NE(log.find("0123456789ABCD "), std::string::npos) << log;
    // One character more than the 14 allowed would show that the number was not cut.
    EXPECT_EQ(log.find("0123456789ABCDE"), std::string::npos) << log;
    EXPECT_NE(log.find("%s%n%s"), std::string::npos) << log;
    // The two rows have indexes 0 and 1; an index past the end gives an empty line.
    EXPECT_EQ(dialog->Line(2), "");
}

TEST_F(FaxLogTest, BadEntriesShowWhatCanBeShown) {
    // Month 0: no date. A name that fills its 48 bytes without terminator.
    OvDatetime none{2026, 0, 5, 0, 0, 0, 0, 0};
    // Only the fields under test are filled. The state stays 0, which is none of the known ones
    // and so shows as "Unknown Status".
    DsaLogEntryRecord r{};
    r.job_type = 4;
    std::memset(r.connection_id, 'x', sizeof r.connection_id);
    std::memset(r.recip_fax_no, '9', sizeof r.recip_fax_no);
    r.created = none;
    uint32_t id = 0;
    ASSERT_EQ(DsaCreateLogEntry(&r, &id), 0);
    open();
    ASSERT_EQ(rows(), 1);
    EXPECT_EQ(cell(0, 7), "");
    // Without a terminator the text has to end at the field's size: 48 bytes here and 32 for the
    // fax number.
    EXPECT_LE(cell(0, 3).size(), 48);
    EXPECT_LE(cell(0, 2).size(), 32);
    EXPECT_EQ(cell(0, COL_STATUS), "Unknown Status");
    // A row of an entry gone from the server shows a zeroed record.
    ASSERT_EQ(DsaDeleteLogEntry(id), 0);
    // A separate LogRows with a small string source of its own, so the failed read is tested
    // without the dialog. It knows only the text that an empty connection id needs.
    orvl::txjournal::LogRows rows([](int i) { return i == 10001 ? "<<Unknown>>" : ""; });
    rows.set_ids({id});
    EXPECT_EQ(rows.cell(0, 3), "<<Unknown>>");
    // The count comes from the zeroed record that a failed read leaves behind.
    EXPECT_EQ(rows.cell(0, 5), "0 pgs");
    EXPECT_EQ(rows.cell(0, 7), "");
}

} // namespace

namespace {

TEST_F(FaxLogTest, HelpOpensTheHelpFileAtTheDialogsContexts) {
    UrlRecorder urls;
    char help_file[260] = {};
    UIGetHelpFile(help_file);
    open();
    // Key sequences trigger a window's shortcuts only while it is active, so the test waits for
    // that before sending the help key.
    dialog->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
    // Button 1122 and the help key: context 98309.
    dialog->findChild<QPushButton*>("1122")->click();
    QTest::keySequence(dialog.get(), QKeySequence::HelpContents);
    // One address from the button and one from the key.
    ASSERT_EQ(urls.opened.size(), 2u);
    for (const QUrl& u : urls.opened) {
        EXPECT_EQ(u.toLocalFile().toStdString(), help_file);
        EXPECT_EQ(u.fragment(), "98309");
    }
    // The help key in the confirm-delete dialog: context 98321; the
    // dialog stays open and answers as before.
    set_preference(1);
    entry(4, 1, day(1));
    // The dialog is built again so that it lists the entry just filed.
    dialog.reset();
    open();
    select({0});
    bool helped = false;
    auto* timer = new QTimer(dialog.get());
    // answer() would click at the first sight of the question. This timer needs one step per tick:
    // activate the box, send the help key, then click No.
    QObject::connect(timer, &QTimer::timeout, timer, [&] {
        auto* box = dynamic_cast<CConfirmDeleteDialog*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        if (!box->isActiveWindow()) {
            box->activateWindow();
            return;
        }
        if (!helped) {
            QTest::keySequence(box, QKeySequence::HelpContents);
            // Remembers across ticks that the key was sent, so that the next tick closes the box
            // instead of asking for help again.
            helped = true;
            return;
        }
        box->findChild<QPushButton*>("2")->click();
    });
    timer->start(5);
    dialog->OnDelete();
    // The third address comes from the question; the first two were opened before it.
    ASSERT_EQ(urls.opened.size(), 3u);
    EXPECT_EQ(urls.opened[2].fragment(), "98321");
    EXPECT_EQ(urls.opened[2].toLocalFile().toStdString(), help_file);
    // Help does not count as an answer: the No that followed it kept the entry.
    EXPECT_EQ(rows(), 1);
}

TEST_F(FaxLogTest, ARefusedDeletionKeepsTheRowSelected) {
    set_preference(0);
    const uint32_t gone = entry(4, 1, day(1));
    const uint32_t other = entry(5, 1, day(2));
    open();
    ASSERT_EQ(rows(), 2);
    // Deleted elsewhere while the dialog still lists it: the server refuses
    // every later open of the id, so the dialog's deletion is refused.
    ASSERT_EQ(DsaDeleteLogEntry(gone), 0);
    // Both the second deletion and the read report 18 for the missing entry, which shows that the
    // dialog's own attempt will be refused too.
    EXPECT_EQ(DsaDeleteLogEntry(gone), 18);
    DsaLogEntryRecord r{};
    EXPECT_EQ(DsaReadLogEntry(gone, &r), 18);
    select({0, 1});
    dialog->OnDelete();
    // The refusal of one entry does not keep the other selected one from being deleted.
    EXPECT_FALSE(listed(other));
    ASSERT_EQ(rows(), 1);
    // The dialog goes by the server's answer: a row whose deletion was refused stays listed, and
    // here it also ends up selected.
    EXPECT_EQ(dialog->rows().row(0).id, gone);
    EXPECT_EQ(selected(), std::vector<int>({0}));
    EXPECT_TRUE(dialog->findChild<QPushButton*>("1104")->isEnabled());
}

} // namespace

namespace {

// Entries seeded by the independent object-protocol client (no login of its
// own), read by the dialog through the client API.
class SeededFaxLogTest : public FaxLogTest {
protected:
    void SetUp() override {
        FaxLogTest::SetUp();
        // A fatal failure in the base SetUp() only returns from that function, so it is checked
        // here before a seeder is started against a server that may not be running.
        if (HasFatalFailure())
            return;
        seeder = std::make_unique<orvltest::Child>(std::vector<std::string>{
            "/usr/bin/python3", orvltest::source_dir() + "/tests/support/objseed.py",
            std::to_string(port)});
        // Waiting for this line makes sure that the seeder takes commands before the first one is
        // sent.
        ASSERT_EQ(seeder->line(), "READY");
    }
    void TearDown() override {
        // The seeder is stopped before the base class takes down the server it is connected to.
        seeder.reset();
        FaxLogTest::TearDown();
    }
    // Each command gets one line in reply, so every send must be paired with one read or later
    // replies would shift.
    std::string ask(const std::string& command) {
        seeder->send(command);
        return seeder->line();
    }
    // A log entry: TYPE|STATE|PAGES|SIZE|USAGE|DATE|CONNECTION|FAX|RECIPIENT.
    uint32_t seed(const std::string& fields) {
        const std::string a = ask("log " + fields);
        EXPECT_EQ(a.rfind("OK ", 0), 0u) << a;
        // The reply is "OK " and the id, so the number starts at character 3. Any other reply has
        // already failed the check above and gives 0.
        return a.rfind("OK ", 0) == 0 ? uint32_t(std::stoul(a.substr(3))) : 0;
    }
    // Asks the seeder and not the client API, so a deletion made by the dialog is confirmed over a
    // separate connection.
    bool exists(uint32_t id) { return ask("exists " + std::to_string(id)) == "OK 1"; }
    std::vector<uint32_t> order() {
        std::vector<uint32_t> out;
        for (size_t i = 0; i < dialog->rows().size(); ++i)
            out.push_back(dialog->rows().row(i).id);
        return out;
    }
    std::unique_ptr<orvltest::Child> seeder;
};

TEST_F(SeededFaxLogTest, DateThenStatusSortStablyOnSeededEntries) {
    // Fields left off at the end stay unset; these entries need only type, state, pages, size,
    // usage and date.
    const uint32_t a = seed("4|1|2|3000|0|2026-11-3-10");
    const uint32_t b = seed("5|0x80000006|1|1000|0|2026-11-1-10");
    const uint32_t c = seed("5|2|1|1000|0|2026-11-2-10");
    const uint32_t d = seed("4|0x7FFF0002|1|1000|0|2026-11-4-10");
    const uint32_t e = seed("4|2|1|1000|0|2026-11-2-10"); // the date of c
    open();
    ASSERT_EQ(rows(), 5);
    // Oldest first at opening, c before e (equal dates keep their order).
    EXPECT_EQ(order(), std::vector<uint32_t>({b, c, e, a, d}));
    // Date once: newest first, c still before e.
    dialog->list()->horizontalHeader()->sectionClicked(7);
    // c and e have the same date and keep their order when the direction turns, while the others
    // are reversed.
    EXPECT_EQ(order(), std::vector<uint32_t>({d, a, c, e, b}));
    // Status in the kept descending direction: 0x80000006, the three 2s in
    // their previous order, then 1.
    dialog->SortByColumn(COL_STATUS);
    EXPECT_EQ(order(), std::vector<uint32_t>({b, d, c, e, a}));
    // Ascending: 0x80000006 after every state below 0x80000000.
    dialog->SortByColumn(COL_STATUS);
    // Only the three groups change places; d, c and e inside the middle one stay as they were.
    EXPECT_EQ(order(), std::vector<uint32_t>({a, d, c, e, b}));
    EXPECT_EQ(cell(4, COL_STATUS), "Failed/will retry");
}

TEST_F(SeededFaxLogTest, YesToAllAfterNoDeletesTheLaterTwoReadBackByTheClient) {
    set_preference(1);
    const uint32_t e1 = seed("5|1|2|3000|0|2026-11-1-10");
    // The empty field between the bars is the connection id; 555 is the fax number and Bob the
    // recipient.
    const uint32_t e2 = seed("4|1|2|3000|12|2026-11-2-10||555|Bob");
    const uint32_t e3 = seed("5|1|2|3000|0|2026-11-3-10|Remote");
    open();
    ASSERT_EQ(rows(), 3);
    select({0, 1, 2});
    answer({7, 402});
    dialog->OnDelete();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_TRUE(asked[0].text.contains("the fax received from <<Unknown>> on "))
        << asked[0].text.toStdString();
    EXPECT_TRUE(asked[1].text.contains("the fax sent to Bob on ")) << asked[1].text.toStdString();
    // Read back through the seeder: the No kept the first entry, and Yes to All removed the two
    // after it.
    EXPECT_TRUE(exists(e1));
    EXPECT_FALSE(exists(e2));
    EXPECT_FALSE(exists(e3));
    ASSERT_EQ(rows(), 1);
    EXPECT_EQ(selected(), std::vector<int>({0}));
    // One selected, No (2): it stays.
    answer({2});
    dialog->OnDelete();
    // The record of questions runs on through the test, so the two from before plus this one make
    // three.
    EXPECT_EQ(asked.size(), 3u);
    EXPECT_TRUE(exists(e1));
    EXPECT_EQ(rows(), 1);
    EXPECT_EQ(selected(), std::vector<int>({0}));
}

TEST_F(SeededFaxLogTest, MissingAttributesMonthZeroUnterminatedAndFormatTexts) {
    const uint32_t bare = seed("4"); // the type alone
    const uint32_t month0 = seed("5|1|1|100|0|2026-0-5-10|Station");
    const uint32_t formats = seed("4|1|1|100|0|2026-11-5-10|%s%n%x|%s%d|%n");
    const uint32_t full = seed("5|1|1|100|0|2026-11-6-10");
    // 48 bytes of 'w' without a terminator in the 48-byte connection id,
    // 48 of '3' in the 32-byte fax number.
    ASSERT_EQ(ask("rawtext " + std::to_string(full) + " 1301 " + std::string(96, '7')), "OK");
    // The command takes the bytes as hexadecimal digits: 96 of them make 48 bytes, and the pair 33
    // is the character '3', as 77 is 'w' above.
    ASSERT_EQ(ask("rawtext " + std::to_string(full) + " 1300 " + std::string(96, '3')), "OK");
    open();
    ASSERT_EQ(rows(), 4);
    // Rows are found by entry id, because entries without a usable date make the row order a poor
    // thing to rely on.
    auto row = [&](uint32_t id) { return dialog->rows().index_of(id); };
    ASSERT_GE(row(bare), 0);
    EXPECT_EQ(cell(row(bare), COL_DATE), "");
    EXPECT_EQ(cell(row(bare), COL_CONNECTION_ID), "<<Unknown>>");
    // With only the type seeded, the other fields read as zero or empty, and each cell has to cope
    // with that.
    EXPECT_EQ(cell(row(bare), COL_PAGES), "0 pgs");
    EXPECT_EQ(cell(row(month0), COL_DATE), "") << "month 0: no date";
    EXPECT_EQ(cell(row(month0), COL_CONNECTION_ID), "Station");
    // Percent signs are plain data here: cell() returns the field's text without passing it
    // through a format.
    EXPECT_EQ(cell(row(formats), COL_CONNECTION_ID), "%s%n%x");
    EXPECT_EQ(cell(row(formats), COL_TEL), "%s%d");
    const QString id_text = cell(row(full), COL_CONNECTION_ID);
    // The limits leave one byte of each field for a terminator: 47 of 48 here and 31 of 32 for the
    // fax number.
    EXPECT_LE(id_text.size(), 47) << id_text.toStdString();
    EXPECT_TRUE(id_text.startsWith("wwww")) << id_text.toStdString();
    EXPECT_LE(cell(row(full), COL_TEL).size(), 31);
    // The oversized texts must not spoil the fields beside them, so the date still shows.
    EXPECT_NE(cell(row(full), COL_DATE), "");
}

} // namespace

#include "faxlog_test.moc"
