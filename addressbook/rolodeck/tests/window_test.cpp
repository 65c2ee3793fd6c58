// The address book window offscreen against the real server: the book
// shown, the button table, sorting, deleting with confirmation, editing a
// user's own entry, one window per desktop, and the public book's reload.
#include "abtest.h"

#include "msgbus/msgbus.h"
#include "osglue/sysclock.h"
#include "testsupport.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <functional>

using abtest::AbTest;
using abtest::child;

namespace {

// Tests act from inside the window's own run: window() sits in AbookDialog while the dialog hook
// calls the test's body. The static helpers find widgets by object name, a control number written
// as text, and read the list row by row in the order shown.
class WindowTest : public AbTest {
protected:
    // Runs the window with `flags`, calling `body` once it is shown; the
    // window is closed afterwards when the body left it open.
    int window(int flags, std::function<void(QDialog*)> body) {
        orvl::rolodeck::testhooks::on_dialog([body](QDialog* d) {
            // A dialog with another object name is left alone and the hook stays set for the
            // window itself.
            if (d->objectName() != "175")
                return;
            // The hook is cleared before the body runs, so the body can set its own hook for the
            // dialogs it opens, and those do not land here.
            orvl::rolodeck::testhooks::on_dialog({});
            body(d);
            // A body may close the window itself, as the stand-alone test does with button "1".
            // Otherwise the reject here ends it, and AbookDialog can return.
            if (d->isVisible())
                d->reject();
        });
        return AbookDialog(nullptr, flags);
    }
    static QTreeWidget* list(QDialog* d) { return child<QTreeWidget>(d, "1043"); }
    // Texts come in display order from top to bottom, so a comparison with a list checks the
    // sorting as well as the content.
    static QStringList column(QDialog* d, int c) {
        QStringList out;
        for (int r = 0; r < list(d)->topLevelItemCount(); ++r)
            out << list(d)->topLevelItem(r)->text(c);
        return out;
    }
    // The answer follows row order, not the order in which rows were selected.
    static QStringList selected(QDialog* d) {
        QStringList out;
        for (int r = 0; r < list(d)->topLevelItemCount(); ++r)
            if (list(d)->topLevelItem(r)->isSelected())
                out << list(d)->topLevelItem(r)->text(0);
        return out;
    }
    // Replaces the selection. Rows are matched by their first column, so rows sharing a text are
    // selected together and a name not in the list is passed over. The current item is not set
    // here.
    static void select(QDialog* d, const QStringList& firsts) {
        list(d)->clearSelection();
        for (int r = 0; r < list(d)->topLevelItemCount(); ++r)
            if (firsts.contains(list(d)->topLevelItem(r)->text(0)))
                list(d)->topLevelItem(r)->setSelected(true);
    }
    static QString enabled(QDialog* d) {
        QString s;
        // The order of these ids fixes what each digit means in the expected strings. "0010101"
        // reads as New Individual, Import and Print on, the other four off.
        for (const char* id : {"1033", "1071", "1073", "1072", "1030", "1031", "1028"})
            s += child<QPushButton>(d, id)->isEnabled() ? "1" : "0";
        return s; // Edit Delete NewInd NewGroup Import Export Print
    }
};

TEST_F(WindowTest, StandAloneShowsThePersonalBookWithoutChooserAndExportNeedsARow) {
    // This entry sits in the public book, so seeing "Pub" in the column or an enabled Export in
    // the empty state would mean the wrong book was shown.
    contact(public_book, {.first = "Pub", .last = "Lic", .fax = "1"});
    QString empty_state, row_state, none_selected;
    bool chooser_hidden = false;
    // The body leaves the window open, so it is rejected by the helper, and 2 is the answer for
    // that.
    EXPECT_EQ(window(0,
                     [&](QDialog* d) {
                         chooser_hidden = child<QComboBox>(d, "1035")->isHidden();
                         empty_state = enabled(d);
                     }),
              2);
    EXPECT_TRUE(chooser_hidden);
    EXPECT_EQ(empty_state, "0010101"); // no individual: New Group off too
    contact(personal, {.first = "Ann", .last = "Own", .fax = "2", .address = "1 Road\r\nTown"});
    QStringList shown;
    QString status;
    window(0, [&](QDialog* d) {
        shown = column(d, 0);
        status = child<QLabel>(d, "1034")->text();
        // Taken before any selection is made here. Edit, Delete and Export are on at this point,
        // so the window opens with a row already selected.
        row_state = enabled(d);
        list(d)->clearSelection();
        none_selected = enabled(d);
        child<QPushButton>(d, "1")->click();
    });
    EXPECT_EQ(shown, QStringList{"Ann"});
    EXPECT_EQ(status, "  1 Road  Town"); // no title; the line break as two spaces
    EXPECT_EQ(row_state, "1111111");
    // Compared with the full row state, clearing the selection turns off Edit, Delete and Export.
    // New Group stays on because the book still holds an individual.
    EXPECT_EQ(none_selected, "0011101");
}

class NetworkWindowTest : public WindowTest {
protected:
    // Set in the constructor because gtest builds the fixture before it calls SetUp, so set-up
    // code already sees the value.
    NetworkWindowTest() { network_server = true; }
};

TEST_F(NetworkWindowTest, ThePublicBookIsLockedWithoutTheAdministratorFlag) {
    contact(personal, {.first = "Ann", .fax = "2"});
    struct Case {
        int flags;
        int chooser; // 0 Public, 1 Personal
        const char* state;
    };
    const Case cases[] = {{0, 0, "0000011"}, {1, 0, "1111111"}, {0, 1, "1111111"}};
    for (const Case& c : cases) {
        // The trace number tells the cases apart: 0 for the first, 10 for flag 1 on the public
        // book, 1 for the personal book.
        SCOPED_TRACE(c.flags * 10 + c.chooser);
        QString state;
        int first_item = -1;
        window(c.flags, [&](QDialog* d) {
            auto* chooser = child<QComboBox>(d, "1035");
            first_item = chooser->currentIndex();
            // Setting the index from code does not send activated, which Qt keeps for a choice
            // made by the user. It is sent by hand so that the window reacts as to a real choice.
            if (c.chooser != chooser->currentIndex()) {
                chooser->setCurrentIndex(c.chooser);
                emit chooser->activated(c.chooser);
            }
            // first() must not be called on an empty column, so an empty book goes on without a
            // selection.
            if (list(d)->topLevelItemCount())
                select(d, {column(d, 0).first()});
            state = enabled(d);
        });
        EXPECT_EQ(first_item, 0); // preference 1001 unread: Public, written back
        EXPECT_EQ(state, c.state);
    }
    // Starts at 0 so that the 1 expected below can only come from the stored preference.
    uint8_t pref = 0;
    EXPECT_EQ(DsaGetUserData(user_id, 1001, 1, &pref), 0);
    EXPECT_EQ(pref, 1);
}

TEST_F(WindowTest, SortByFaxIsStableAndASecondClickDescends) {
    contact(personal, {.first = "Ann", .fax = "3"});
    contact(personal, {.first = "Bob"});
    const uint32_t cid = contact(personal, {.first = "Cid", .fax = "1"});
    // The group has no fax number, like Bob, so the two tie when sorted by fax.
    group(personal, "Grp", {cid});
    QStringList by_first, by_fax, descending, kept;
    window(0, [&](QDialog* d) {
        by_first = column(d, 0);
        select(d, {"Bob", "Cid"});
        // Calling the header's signal directly has the effect of a click on column 4, the fax
        // column.
        list(d)->header()->sectionClicked(4);
        by_fax = column(d, 0);
        // Read after the rows have moved: Bob goes from row 1 to row 0 while Cid stays at row 2,
        // so the selection has to follow the entries and not the row numbers.
        kept = selected(d);
        list(d)->header()->sectionClicked(4);
        descending = column(d, 0);
    });
    EXPECT_EQ(by_first, (QStringList{"Ann", "Bob", "Cid", "Grp"}));
    EXPECT_EQ(by_fax, (QStringList{"Bob", "Grp", "Cid", "Ann"}));
    EXPECT_EQ(kept, (QStringList{"Bob", "Cid"}));
    // Bob and Grp both have an empty fax and keep their order in both directions. A plain reversal
    // of the ascending list would put Grp before Bob.
    EXPECT_EQ(descending, (QStringList{"Ann", "Cid", "Bob", "Grp"}));
}

TEST_F(WindowTest, DeleteAsksPerRowNoKeepsTheRowSelectedCancelStopsAtOnce) {
    struct Case {
        std::vector<int> answers; // per confirmation: 6 Yes, 7 No, 2 Cancel
        QStringList left;
        QStringList still_selected;
        std::vector<bool> single; // only one row selected: No and Yes to All off
    };
    // In the first case Ann is deleted, Bob is kept and Cid is deleted. The third question has No
    // disabled although Bob is still selected, since Cid is the last row left to ask about. In the
    // last case the single answer 1001 removes the three rows without a further question.
    const Case cases[] = {
        {{6, 7, 6}, {"Bob"}, {"Bob"}, {false, false, true}},
        {{2}, {"Ann", "Bob", "Cid"}, {"Ann", "Bob", "Cid"}, {false}},
        {{1001}, {}, {}, {false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answers.size());
        // Earlier cases leave entries behind, Bob after the first and three after the second, so
        // the book is emptied before it is filled again.
        for (const auto& [id, r] : contacts(personal))
            DsaDeleteContact(id);
        for (const char* n : {"Ann", "Bob", "Cid"})
            contact(personal, {.first = n, .fax = "1"});
        QStringList left, still;
        std::vector<bool> singles;
        window(0, [&](QDialog* d) {
            std::deque<int> answers(c.answers.begin(), c.answers.end());
            orvl::rolodeck::testhooks::on_dialog([&](QDialog* confirm) {
                ASSERT_EQ(confirm->objectName(), "220");
                singles.push_back(!child<QPushButton>(confirm, "7")->isEnabled());
                // Guards front() below, which is undefined on an empty deque, when more questions
                // come than the case has answers.
                ASSERT_FALSE(answers.empty());
                const int a = answers.front();
                answers.pop_front();
                child<QPushButton>(confirm, std::to_string(a).c_str())->click();
            });
            select(d, {"Ann", "Bob", "Cid"});
            child<QPushButton>(d, "1071")->click();
            // The hook refers to the local answers, so it has to go before the body returns.
            orvl::rolodeck::testhooks::on_dialog({});
            // Answers left over would mean that fewer questions were asked than expected.
            EXPECT_TRUE(answers.empty());
            left = column(d, 0);
            still = selected(d);
        });
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(still, c.still_selected);
        // Counts the entries on the server, so a row that vanished from the list alone would be
        // noticed.
        EXPECT_EQ(int(contacts(personal).size()), c.left.size());
        EXPECT_EQ(singles, c.single);
    }
}

TEST_F(WindowTest, AUsersOwnEntryKeepsTypeAndUserAndItsUserTakesTheEdit) {
    DsaContactRecord own = abtest::record({.first = "Orvella", .last = "Desk"});
    own.contact_type = 1;
    own.user_id = user_id;
    // The test does not touch this field in the edit dialog. Finding "9" afterwards shows that
    // saving keeps what was not edited.
    std::strcpy(own.phone_prefix, "9");
    uint32_t id = 0;
    ASSERT_EQ(DsaCreateContact(&own, personal, &id), 0);
    // The second round edits the entry as the first round saved it, with a different title so that
    // there is again something to replace.
    for (const char* title : {"Clerk", "Chief"}) {
        SCOPED_TRACE(title);
        // Both start as the opposite of what is expected, so the checks fail if the edit dialog
        // does not appear.
        bool replace_before = true, replace_after = false;
        window(0, [&](QDialog* d) {
            select(d, {"Orvella"});
            orvl::rolodeck::testhooks::on_dialog([&](QDialog* e) {
                replace_before = child<QPushButton>(e, "1002")->isEnabled();
                child<QLineEdit>(e, "1009")->setText(title);
                // A name alone is enough for a user's own entry.
                replace_after = child<QPushButton>(e, "1002")->isEnabled();
                child<QPushButton>(e, "1002")->click();
            });
            child<QPushButton>(d, "1033")->click();
            orvl::rolodeck::testhooks::on_dialog({});
            EXPECT_EQ(column(d, 0), QStringList{"Orvella"});
        });
        EXPECT_FALSE(replace_before);
        EXPECT_TRUE(replace_after);
        DsaContactRecord now{};
        ASSERT_EQ(DsaReadContact(id, &now, nullptr), 0);
        EXPECT_EQ(now.contact_type, 1u);
        EXPECT_EQ(now.user_id, user_id);
        EXPECT_STREQ(now.phone_prefix, "9");
        EXPECT_STREQ(now.title, title);
        // The title must reach the user's record too, not just the address book entry read above.
        DsaUserRecord u{};
        ASSERT_EQ(DsaReadUserAttributes(user_id, &u, nullptr), 0);
        EXPECT_STREQ(u.title, title);
    }
}

TEST_F(WindowTest, ASecondCallInAnotherProgramRaisesTheWindowAndAnswersZero) {
    orvltest::RunResult second;
    bool restored = false;
    window(0, [&](QDialog* d) {
        // Minimized first, so that being raised by the other program leaves a state that can be
        // checked.
        d->showMinimized();
        ASSERT_TRUE(orvl::guitest::wait_until([&] { return d->isMinimized(); }, 30000));
        // The result holds the exit code, so the other program has already finished with its 0
        // when the wait below starts looking for the restored window.
        second = orvltest::run({SECOND_WINDOW_PROGRAM});
        // The other program's request is a message to this window.
        restored = orvl::guitest::wait_until([&] { return !d->isMinimized(); }, 60000);
    });
    EXPECT_EQ(second.exit_code, 0) << second.err;
    EXPECT_EQ(second.out, "0\n");
    EXPECT_TRUE(restored);
    // With no window open the other program gets one of its own.
    second = orvltest::run({SECOND_WINDOW_PROGRAM});
    // The same 2 that a rejected window gives in this process, as opposed to the 0 given when a
    // window was already there.
    EXPECT_EQ(second.out, "2\n");
}

TEST_F(NetworkWindowTest, AContactAnotherClientAddsToThePublicBookShowsAndThePersonalBookStays) {
    orvl::osglue::clock::ScopedScale scale(10);
    contact(personal, {.first = "Mine", .fax = "1"});
    contact(personal, {.first = "Ours", .fax = "2"});
    // The test's own watcher of the public book: once it hears of a change,
    // the window's poll has fetched the same change.
    int heard = 0;
    const orvl::msgbus::WindowHandle watcher = orvl::msgbus::register_window(
        "AbWatcher", "watcher", false, [&](uint32_t, uint64_t, int64_t) -> int64_t {
            ++heard;
            return 0;
        });
    DsaEventRegistration* reg = nullptr;
    ASSERT_EQ(DsaRegisterEventMsg(public_book, DSA_EVENT_CHILDREN, 8, &reg, watcher, 1034), 0);
    // The contact is added by a separate Python process through the server's port, so the window
    // can learn of it only from the server.
    auto add = [&](const char* first) {
        const orvltest::RunResult r =
            orvltest::run({"/usr/bin/python3", ADD_CONTACT_SCRIPT, std::to_string(port),
                           std::to_string(public_book), first, "Peer", "5550"});
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    };
    bool shown = false;
    int loads_before = 0, loads_after = 0;
    QStringList personal_rows, personal_selected;
    bool came_back = false;
    window(0, [&](QDialog* d) {
        ASSERT_EQ(child<QComboBox>(d, "1035")->currentIndex(), 0);
        add("Pyth");
        shown = orvl::guitest::wait_until([&] { return column(d, 0).contains("Pyth"); }, 60000);
        // The personal book shown: the next change reloads nothing.
        auto* chooser = child<QComboBox>(d, "1035");
        chooser->setCurrentIndex(1);
        emit chooser->activated(1);
        select(d, {"Ours"});
        // The window's load counter is read after the switch to the personal book, so the load
        // made by the switch itself is not counted.
        loads_before = d->property("loads").toInt();
        // Adding "Pyth" may already have been heard. From 0, a positive count stands for a change
        // after this point.
        heard = 0;
        add("Quin");
        // Without this wait the unchanged load counter would prove nothing, as the change might
        // not have arrived yet.
        EXPECT_TRUE(orvl::guitest::wait_until([&] { return heard > 0; }, 60000));
        // Gives the event loop time to carry out a reload, should one have been started by the
        // change.
        orvl::guitest::spin(200);
        loads_after = d->property("loads").toInt();
        personal_rows = column(d, 0);
        personal_selected = selected(d);
        // Going back must fetch the public book afresh, because "Quin" was added while it was not
        // shown.
        chooser->setCurrentIndex(0);
        emit chooser->activated(0);
        came_back = column(d, 0).contains("Quin");
    });
    // The registration names the watcher as its target, so it ends before that window is removed.
    DsaUnregisterEvent(reg);
    orvl::msgbus::unregister_window(watcher);
    EXPECT_TRUE(shown);
    EXPECT_EQ(loads_after, loads_before);
    EXPECT_EQ(personal_rows, (QStringList{"Mine", "Ours"}));
    EXPECT_EQ(personal_selected, QStringList{"Ours"});
    EXPECT_TRUE(came_back);
}

TEST_F(WindowTest, HelpOpensTheTopicOfTheWindowOrOfTheDialogAtHand) {
    contact(personal, {.first = "Ann", .fax = "1"});
    window(0, [&](QDialog* d) {
        child<QPushButton>(d, "1044")->click();
        QTest::keyClick(list(d), Qt::Key_F1);
        // One hook serves both the new individual and the edit dialog. It presses F1 in a field of
        // theirs and closes them, and the two are told apart by topic.
        orvl::rolodeck::testhooks::on_dialog([&](QDialog* e) {
            QTest::keyClick(child<QLineEdit>(e, "1006"), Qt::Key_F1);
            e->reject();
        });
        child<QPushButton>(d, "1073")->click(); // new individual
        select(d, {"Ann"});
        // select() marks the row without making it the current one, so that is done here.
        list(d)->setCurrentItem(list(d)->topLevelItem(0));
        child<QPushButton>(d, "1033")->click(); // edit
        orvl::rolodeck::testhooks::on_dialog([&](QDialog* g) {
            child<QPushButton>(g, "1006")->click();
            g->reject();
        });
        child<QPushButton>(d, "1072")->click(); // new group
        orvl::rolodeck::testhooks::on_dialog({});
        // Pressed after the dialogs have closed, to show that the window's own topic is back in
        // force.
        child<QPushButton>(d, "1044")->click();
    });
    // In order: Help button, F1 in the list, new individual, edit, new group, and the Help button
    // again.
    EXPECT_EQ(topics, (std::vector<int>{61699, 61699, 98339, 61697, 98325, 61699}));
}

TEST_F(WindowTest, WithoutACurrentUserNothingCanBeChanged) {
    contact(personal, {.first = "Ann", .fax = "1"});
    // Ann was stored before the logout, so the empty list below comes from the missing user and
    // not from an empty book.
    ASSERT_EQ(DsaLogoutHYL(0), 0);
    QString state;
    int rows = -1;
    window(0, [&](QDialog* d) {
        state = enabled(d);
        rows = list(d)->topLevelItemCount();
    });
    EXPECT_EQ(rows, 0);
    EXPECT_EQ(state, "0000001");
    EXPECT_TRUE(messages.empty());
}

} // namespace

namespace {

// The server lost while the window reads a large book, among the contacts
// and among the groups: the window says once that the records can not be
// read and shows no row, never the part read before; the server started
// again on the same data shows the whole book. An entry deleted meanwhile
// is only left out.
TEST_F(WindowTest, TheServerLostInsideLoadIsToldOnceAndNoPartOfTheBookShows) {
    constexpr int kContacts = 300;
    for (int i = 0; i < kContacts; ++i) {
        // Counting from 1000 gives names of equal length, Name1000 to Name1299, so sorting them as
        // text matches the order of creation.
        const std::string name = "Name" + std::to_string(1000 + i);
        contact(personal, {.first = name.c_str(), .last = "Row", .fax = "1"});
    }
    const auto all = contacts(personal);
    ASSERT_EQ(all.size(), std::size_t(kContacts));
    const std::uint32_t first = all.front().first;
    group(personal, "Team A", {first});
    group(personal, "Team B", {first});
    // An entry deleted while the window reads is left out, nothing is told.
    messages.clear();
    int rows = -1;
    orvl::rolodeck::testhooks::on_load_read([&](int index) {
        if (index == 5)
            EXPECT_EQ(DsaDeleteContact(all[5].first), 0);
    });
    window(0, [&](QDialog* d) { rows = list(d)->topLevelItemCount(); });
    // 300 contacts less the deleted one, plus the two groups: 301 rows.
    EXPECT_EQ(rows, kContacts + 1);
    EXPECT_TRUE(messages.empty());
    // Among the 299 contacts left, and at the second group.
    const int kill_at[] = {(kContacts - 1) / 2, kContacts};
    for (const int at : kill_at) {
        SCOPED_TRACE(at);
        messages.clear();
        int reads = 0;
        orvl::rolodeck::testhooks::on_load_read([&](int index) {
            // Keeps the latest index plus one, so reads going on after the loss would show as a
            // larger number than at + 1.
            reads = index + 1;
            if (index == at)
                server.reset();
        });
        rows = -1;
        window(0, [&](QDialog* d) { rows = list(d)->topLevelItemCount(); });
        // Cleared before the next window, which would otherwise take down the restarted server
        // too. The hook also refers to locals of this round.
        orvl::rolodeck::testhooks::on_load_read({});
        EXPECT_EQ(reads, at + 1); // the read stopped at the lost server
        // 149 contacts had been passed before the first loss, so a count above 0 would be a part
        // of the book.
        EXPECT_EQ(rows, 0);
        EXPECT_EQ(messages, std::vector<int>{31});

        // A fatal failure inside start_server leaves just that function. The wrapper makes it end
        // this test as well.
        ASSERT_NO_FATAL_FAILURE(start_server({orvltest::bin_path("dsa_server_host"), "1"}));
        // Logs out until the call reports an error, so logins from before the loss are gone before
        // the new one is made.
        while (DsaLogoutHYL(0) == 0) {
        }
        ASSERT_EQ(orvltest::login_when_found(orvltest::host_name().c_str(), "Orvella", &user_id),
                  0);
        messages.clear();
        window(0, [&](QDialog* d) { rows = list(d)->topLevelItemCount(); });
        EXPECT_EQ(rows, kContacts + 1);
        EXPECT_TRUE(messages.empty());
    }
}

} // namespace
