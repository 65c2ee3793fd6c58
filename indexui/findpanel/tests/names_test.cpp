// Name lists, list editing and manual indexing against the real server;
// the index database judged with the sqlite3 tool.
#include "fp_fixture.h"

#include "findpanel/dialogs.h"
#include "findpanel/namelists.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <QUrl>

namespace fptest {
namespace {

using Names = std::vector<std::string>;

// Copies the names out in list order, so a comparison with the result checks the sorting as well
// as the content.
Names names_of(const fp::NameList& l) {
    Names out;
    for (const auto& i : l.Items())
        out.push_back(i.name);
    return out;
}

// Reads column 0 of the top-level rows in the order shown; a row still being edited is not treated
// apart.
QStringList rows(QTreeWidget* list) {
    QStringList out;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        out << list->topLevelItem(i)->text(0);
    return out;
}

// Makes the row current whose first column equals the text, case included. With no match the
// current row stays as it was, so a caller that depends on the selection has to check its effect.
void select_row(QTreeWidget* list, const QString& text) {
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->text(0) == text)
            list->setCurrentItem(list->topLevelItem(i));
}

// Here the text must match exactly one row. The ASSERT leaves this helper alone, not the test that
// called it, so the caller's next click still runs after a failure.
void select_row(QListWidget* list, const QString& text) {
    const auto found = list->findItems(text, Qt::MatchExactly);
    ASSERT_EQ(1, found.size()) << text.toStdString();
    list->setCurrentItem(found[0]);
}

class Names_ : public FindpanelServer {
protected:
    // In list editing: a label edited after `button`, ended with Return.
    static void type_label(QDialog* d, const char* button, const QString& text) {
        // The click starts editing in place; what it edits depends on the button, a new row for
        // "insert" or the current row for "change".
        d->findChild<QPushButton*>(button)->click();
        QLineEdit* editor = nullptr;
        // The editor is looked for until it exists, for at most 20 seconds, because it need not be
        // there when the click returns. The pointer found inside the condition is kept for the
        // steps after the wait.
        ASSERT_TRUE(orvl::guitest::wait_until(
            [&] {
                editor = d->findChild<QLineEdit*>(QStringLiteral("labelEditor"));
                return editor != nullptr;
            },
            20000));
        // Replaces the whole label, so an empty text ends the edit with an empty name rather than
        // the old one.
        editor->setText(text);
        QTest::keyClick(editor, Qt::Key_Return);
        auto* insert = d->findChild<QPushButton*>("insert");
        // The insert button being enabled again is taken as the end of the edit, for "change" as
        // well. Without this wait the next step of a script could start while the previous name is
        // still being handled.
        ASSERT_TRUE(orvl::guitest::wait_until([&] { return insert->isEnabled(); }, 20000));
    }
    // Ordering by ID gives the order of creation, independent of the sorting the lists use. Each
    // name comes back followed by a newline.
    std::string keyword_names() { return sql("SELECT Name FROM KEYWORD ORDER BY ID"); }
};

// The names run from kw1000 to kw1249. With four digits throughout, alphabetical order equals the
// order of adding, which lets the last loop check by index.
TEST_F(Names_, WholeTablesAreReadAHundredNamesARequest) {
    for (int i = 0; i < 100; ++i)
        add_name(0, ("kw" + std::to_string(1000 + i)).c_str());
    // Recording starts after the names are added, so the counts below hold the load's requests and
    // not those of the setup.
    record_requests();
    fp::NameList list;
    ASSERT_EQ(0, fp::LoadNameList(&setup_api(), 0, list));
    // Collects the start position of each recorded request 12, which shows how the table was cut
    // into pages.
    auto starts = [&] {
        std::vector<int32_t> s;
        for (const auto& r : requests_of(12))
            s.push_back(r.c); // table, order, first
        return s;
    };
    // A page of exactly 100 names does not tell whether more follow, so a second request starting
    // at 100 is expected although it finds nothing.
    EXPECT_EQ((std::vector<int32_t>{0, 100}), starts());
    EXPECT_EQ(100u, list.size());
    EXPECT_EQ(100u, requests_of(7).size()); // one id request per name
    for (int i = 100; i < 250; ++i)
        add_name(0, ("kw" + std::to_string(1000 + i)).c_str());
    // Drops what was recorded so far, so the second load is judged by itself.
    requests.clear();
    // The same list object is filled again. It must end with 250 names and not 350, so a load
    // replaces the earlier content.
    ASSERT_EQ(0, fp::LoadNameList(&setup_api(), 0, list));
    // Of 250 names the third page brings 50. Being short of 100 it ends the reading, and no
    // request starting at 300 follows.
    EXPECT_EQ((std::vector<int32_t>{0, 100, 200}), starts());
    ASSERT_EQ(250u, list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ("kw" + std::to_string(1000 + i), list[i].name);
        EXPECT_GT(list[i].id, 0);
    }
}

// The expected order is "[x", "_under", "alpha", "b", "Beta", "beta2", "Zeta" and then the two
// names starting with byte C3. "[" is 5B and "_" is 5F, which is below "a" at 61 but above "Z" at
// 5A, so folding to upper case would move them behind the letters.
TEST_F(Names_, ListsKeepTheOrderOfTheIndexDatabase) {
    // ASCII letters fold (to lower case, so "_" and "[" come first);
    // other bytes do not: "\xc3\x84pfel" and "\xc3\xa4pfel" are two names.
    const std::vector<std::string> names = {"Zeta",  "_under",       "alpha",        "Beta", "[x",
                                            "beta2", "\xc3\x84pfel", "\xc3\xa4pfel", "b"};
    std::map<std::string, int32_t> ids;
    for (const std::string& n : names)
        ids[n] = add_name(0, n.c_str());
    int32_t dup = 0;
    // "alpha" is already stored, and "ALPHA" folds to the same name, so the server has to refuse
    // it.
    EXPECT_NE(0, setup_api().AddDBTableName(IsrDefs::TABLE_KEYWORDS, "ALPHA", &dup, -1));
    fp::NameList list;
    ASSERT_EQ(0, fp::LoadNameList(&setup_api(), 0, list));
    std::string joined;
    for (const auto& i : list.Items()) {
        joined += i.name + "\n";
        // Looking up a name that was never added would create an entry with id 0, which then
        // differs from the id in the list and fails here.
        EXPECT_EQ(ids[i.name], i.id) << i.name;
    }
    // The order is judged by the database's own sorting of the column and not by a list written
    // out here.
    EXPECT_EQ(sql("SELECT Name FROM KEYWORD ORDER BY Name"), joined);
    EXPECT_NE(ids["\xc3\x84pfel"], ids["\xc3\xa4pfel"]);
    // Inserting one by one gives the same order.
    fp::NameList by_id;
    // The ids go in in the unsorted order of the names above, so each insertion has to find its
    // own place.
    for (const std::string& n : names)
        fp::InsertNameById(&setup_api(), 0, by_id, ids[n]);
    EXPECT_EQ(fp::JoinNames(list), fp::JoinNames(by_id));
}

TEST_F(Names_, CommaTextsParseIntoSortedItemsAndSplitStoredCommas) {
    const int32_t beta = add_name(0, "Beta");
    const int32_t alpha = add_name(0, "alpha");
    const int32_t gamma = add_name(0, "Gamma");
    fp::NameList list;
    // The text is neither in sorted order nor in order of id, so the result shows that the parser
    // sorts and that each id moves along with its name.
    fp::ParseNameList(&setup_api(), 0, list, "Beta,alpha,Gamma");
    EXPECT_EQ((Names{"alpha", "Beta", "Gamma"}), names_of(list));
    EXPECT_EQ((std::vector<int32_t>{alpha, beta, gamma}),
              (std::vector<int32_t>{list[0].id, list[1].id, list[2].id}));
    // Unknown pieces and a trailing ",": id 0 and no name.
    fp::NameList odd;
    // Splits into "Zeta", "Beta" and an empty piece. The first and the last are not in the table,
    // so they become two nameless items, which sort ahead of "Beta" and leave it at index 2.
    fp::ParseNameList(&setup_api(), 0, odd, "Zeta,Beta,");
    ASSERT_EQ(3u, odd.size());
    EXPECT_EQ(0, odd[0].id);
    EXPECT_EQ("", odd[0].name);
    EXPECT_EQ(0, odd[1].id);
    EXPECT_EQ(beta, odd[2].id);
    fp::NameList empty;
    // An empty text gives no items at all, unlike the empty piece after a trailing comma, which
    // counts as one.
    fp::ParseNameList(&setup_api(), 0, empty, "");
    EXPECT_TRUE(empty.empty());

    // A name holding "," that the server stored reads back as two pieces.
    add_name(2, "a,b");
    fp::NameList owners;
    ASSERT_EQ(0, fp::LoadNameList(&setup_api(), 2, owners));
    // Counts the nameless items instead of checking the size, so other owners in the table do not
    // matter. "a,b" falls into "a" and "b", and neither is a stored name.
    int unknown_pieces = 0;
    for (const auto& i : owners.Items())
        if (i.id == 0 && i.name.empty())
            ++unknown_pieces;
    EXPECT_EQ(2, unknown_pieces);
    // Ids 0 and -1 have no name.
    fp::NameList by_id;
    fp::InsertNameById(&setup_api(), 0, by_id, 0);
    fp::InsertNameById(&setup_api(), 0, by_id, -1);
    // The two nameless items are both kept; equal empty names are not merged into one.
    ASSERT_EQ(2u, by_id.size());
    EXPECT_EQ("", by_id[0].name);
    EXPECT_EQ("", by_id[1].name);
}

TEST_F(Names_, TheProtectedRowKeepsRemoveAndChangeDisabled) {
    add_name(1, "Ann");
    edms = std::make_unique<EDMSUtils>(owner.get());
    // The flags start at the opposite of what is expected, so the test fails if the dialog's
    // script never runs.
    bool unknown_remove = true, unknown_change = true, ann_remove = false;
    QString title;
    QStringList shown_rows, headers;
    // The script is set up before the edit call because it runs while that call has the dialog
    // open. It gathers values that are checked after the call returns.
    on_dialogs({{"dialog131", [&](QDialog* d) {
                     title = d->windowTitle();
                     auto* list = d->findChild<QTreeWidget*>("list");
                     shown_rows = rows(list);
                     headers = {list->headerItem()->text(0), list->headerItem()->text(1)};
                     select_row(list, "Unknown");
                     unknown_remove = d->findChild<QPushButton*>("remove")->isEnabled();
                     unknown_change = d->findChild<QPushButton*>("change")->isEnabled();
                     QTest::keyClick(list, Qt::Key_Delete); // refused as the button is
                     select_row(list, "Ann");
                     ann_remove = d->findChild<QPushButton*>("remove")->isEnabled();
                     d->findChild<QPushButton*>("close")->click();
                 }}});
    // Forgets the requests of the setup, so the search for request 5 below covers the dialog
    // alone.
    clear_sent();
    EXPECT_EQ(0, edms->EditCreators());
    EXPECT_EQ("Edit Creator List", title);
    EXPECT_EQ((QStringList{"Item", "#Ref"}), headers);
    EXPECT_EQ((QStringList{"Ann", "Unknown"}), shown_rows);
    EXPECT_FALSE(unknown_remove);
    EXPECT_FALSE(unknown_change);
    EXPECT_TRUE(ann_remove);
    EXPECT_TRUE(shown.empty());
    // The Delete key must not get round the disabled button: no request 5 goes out and the row is
    // still in the table afterwards.
    for (int32_t op : sent())
        EXPECT_NE(5, op);
    EXPECT_EQ("Ann\nUnknown\n", sql("SELECT Name FROM CREATOR ORDER BY Name"));
}

TEST_F(Names_, ANameTwoDocumentsUseIsKeptAndAnUnusedOneIsRemoved) {
    const int32_t alpha = add_name(0, "Alpha");
    add_name(0, "Spare");
    for (const char* t : {"One", "Two"}) {
        const uint32_t doc = document(t);
        // The document gets its index record first; the keyword is then linked to a document that
        // has one.
        ASSERT_EQ(0, setup_api().DocAutoIndex(int32_t(doc), 1, 0));
        ASSERT_EQ(0, setup_api().AddDocDBTableLink(IsrDefs::TABLE_KEYWORDS, int32_t(doc), alpha));
    }
    edms = std::make_unique<EDMSUtils>(owner.get());
    QString refs;
    on_dialogs({{"dialog131", [&](QDialog* d) {
                     auto* list = d->findChild<QTreeWidget*>("list");
                     select_row(list, "Alpha");
                     // Column 1 is the "#Ref" count, read before the removal is tried. It must
                     // agree with the number in the refusal message.
                     refs = list->currentItem()->text(1);
                     d->findChild<QPushButton*>("remove")->click();
                     select_row(list, "Spare");
                     d->findChild<QPushButton*>("remove")->click();
                     d->findChild<QPushButton*>("close")->click();
                 }}});
    answers = {fp::Answer::Ok, fp::Answer::Yes}; // string 2, then the question
    EXPECT_EQ(0, edms->EditKwds());
    EXPECT_EQ("2", refs);
    // Two messages for two removals: the referenced name is refused outright without a question,
    // and the unused one is removed after the Yes.
    ASSERT_EQ(2u, shown.size());
    EXPECT_EQ(fp::IDS_REFERENCED, shown[0].id);
    EXPECT_EQ("'Alpha' is referenced by 2 documents. Unable to remove the item.", shown[0].text);
    EXPECT_EQ(fp::IDS_REMOVE_ASK, shown[1].id);
    EXPECT_EQ("Remove 'Spare' from database", shown[1].text);
    EXPECT_EQ("Alpha\n", keyword_names());
}

TEST_F(Names_, TypedNamesAreAddedRenamedOrRefused) {
    add_name(0, "Alpha");
    edms = std::make_unique<EDMSUtils>(owner.get());
    QStringList after;
    // The steps build on one another in a single dialog: the table holds Alpha at first, then Beta
    // and the long name are added, and last Beta is renamed.
    on_dialogs({{"dialog131", [&](QDialog* d) {
                     type_label(d, "insert", "Alpha");           // already there: string 5
                     type_label(d, "insert", "x,y");             // "," never reads back: 12
                     type_label(d, "insert", "");                // nothing
                     type_label(d, "insert", "Beta");            // added
                     type_label(d, "insert", QString(256, 'L')); // stops at 255
                     // "change" works on the current row, and the insertions before it may have
                     // moved the selection, so Beta is chosen by its label first.
                     select_row(d->findChild<QTreeWidget*>("list"), "Beta");
                     type_label(d, "change", "Be,ta"); // refused: 28
                     select_row(d->findChild<QTreeWidget*>("list"), "Beta");
                     type_label(d, "change", "Bravo"); // renamed
                     after = rows(d->findChild<QTreeWidget*>("list"));
                     d->findChild<QPushButton*>("close")->click();
                 }}});
    record_requests();
    EXPECT_EQ(0, edms->EditKwds());
    std::vector<int> ids;
    for (const auto& s : shown)
        ids.push_back(s.id);
    // Three messages for seven edits: the empty name is dropped silently, and the name of 256
    // characters is cut without a word.
    EXPECT_EQ((std::vector<int>{fp::IDS_ALREADY_IN_DB, fp::IDS_ADD_FAILED, fp::IDS_CHANGE_FAILED}),
              ids);
    ASSERT_EQ(3u, shown.size());
    EXPECT_EQ("'Alpha' is already in the database.", shown[0].text);
    EXPECT_EQ("Failed to add 'x,y' into database", shown[1].text);
    EXPECT_EQ("Failed to change to 'Be,ta'", shown[2].text);
    // Five names were typed after "insert" but two requests went out. The known name, the one with
    // a comma and the empty one are therefore stopped before anything is sent.
    EXPECT_EQ(2u, requests_of(3).size()); // Beta and the long name only
    // "Be,ta" is likewise refused before a request is made.
    EXPECT_EQ(1u, requests_of(4).size()); // Bravo only
    EXPECT_EQ((QStringList{"Alpha", "Bravo", QString(255, 'L')}), after);
    // The long name is printed as its length to keep the comparison readable. In the order of IDs
    // Bravo stands between Alpha and the long name, so the rename kept Beta's row instead of
    // making a new one.
    EXPECT_EQ("Alpha\nBravo\n255\n",
              sql("SELECT CASE WHEN length(Name) > 20 THEN length(Name) ELSE Name END "
                  "FROM KEYWORD ORDER BY ID"));
}

// Adds one indexed document with creator Ann, owner Bob and the keywords Alpha and Beta. Carl and
// Gamma are stored but unused, so a test can pick them as a real change.
class Manual : public Names_ {
protected:
    void SetUp() override {
        Names_::SetUp();
        // An ASSERT that fails in the base SetUp returns from that function alone. Without this
        // check the steps below would go on without a working server.
        if (HasFatalFailure())
            return;
        ann = add_name(1, "Ann");
        bob = add_name(2, "Bob");
        carl = add_name(2, "Carl");
        alpha = add_name(0, "Alpha");
        beta = add_name(0, "Beta");
        gamma = add_name(0, "Gamma");
        doc = document("Granite offer");
        // The order matters: indexing creates the record, which the next call then fills with
        // creator, owner and time before the keywords are linked.
        ASSERT_EQ(0, setup_api().DocAutoIndex(int32_t(doc), 1, 0));
        ASSERT_EQ(0, setup_api().ChangeDocRec(int32_t(doc), 951865200, ann, bob));
        for (int32_t k : {alpha, beta})
            ASSERT_EQ(0, setup_api().AddDocDBTableLink(IsrDefs::TABLE_KEYWORDS, int32_t(doc), k));
        edms = std::make_unique<EDMSUtils>(owner.get());
    }
    // Follows the links by keyword id and reads the names from the keyword table, so a renamed
    // keyword appears here under its new name.
    std::string links() {
        return sql("SELECT k.Name FROM KDLINK l JOIN KEYWORD k ON k.ID = l.KDKID WHERE l.KDDID = " +
                   std::to_string(doc) + " ORDER BY k.Name");
    }
    // Reduces the recorded requests to those that write the record or its links, in the order
    // sent. Request 17 stays 17, while 8 and 9 also carry the keyword: request 9 for id 5 becomes
    // 9005. The forms stay distinct as long as the ids are below 1000.
    std::vector<int32_t> record_ops() {
        std::vector<int32_t> out;
        for (const auto& r : requests)
            if (r.op == 17 || r.op == 8 || r.op == 9)
                out.push_back(r.op == 17 ? 17 : r.op * 1000 + r.c);
        return out;
    }
    int32_t ann = 0, bob = 0, carl = 0, alpha = 0, beta = 0, gamma = 0;
    uint32_t doc = 0;
};

TEST_F(Manual, KeywordsChangedSendOneRemoveAndOneAdd) {
    QString title, creator, owner_name, keywords_before, keywords_after;
    // The two dialogs are nested: the click on the keywords button opens the picker, whose script
    // runs to its "ok" before the click returns. That is why the changed text can be read on the
    // next line.
    on_dialogs({{"dialog139",
                 [&](QDialog* d) {
                     title = d->findChild<QLineEdit*>("title")->text();
                     creator = d->findChild<QLineEdit*>("creator")->text();
                     owner_name = d->findChild<QLineEdit*>("owner")->text();
                     keywords_before = d->findChild<QPlainTextEdit*>("keywords")->toPlainText();
                     d->findChild<QPushButton*>("keywordsButton")->click();
                     keywords_after = d->findChild<QPlainTextEdit*>("keywords")->toPlainText();
                     d->findChild<QPushButton*>("submit")->click();
                 }},
                {"dialog137", [&](QDialog* d) {
                     // One keyword leaves and another comes in while Beta stays untouched, so Beta
                     // must not appear among the requests.
                     select_row(d->findChild<QListWidget*>("chosen"), "Alpha");
                     d->findChild<QPushButton*>("remove")->click();
                     select_row(d->findChild<QListWidget*>("available"), "Gamma");
                     d->findChild<QPushButton*>("add")->click();
                     d->findChild<QPushButton*>("ok")->click();
                 }}});
    record_requests();
    EXPECT_EQ(0, edms->ManualIndexing(doc, nullptr));
    EXPECT_EQ("Granite offer", title);
    EXPECT_EQ("Ann", creator);
    EXPECT_EQ("Bob", owner_name);
    EXPECT_EQ("Alpha,Beta", keywords_before);
    EXPECT_EQ("Beta,Gamma", keywords_after);
    // The record is sent first, then the removal, then the addition. With ids 1 for Alpha and 3
    // for Gamma this would read 17, 9001, 8003.
    EXPECT_EQ((std::vector<int32_t>{17, 9000 + alpha, 8000 + gamma}), record_ops());
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ("Beta\nGamma\n", links());
    // The record is sent although only keywords changed, so it has to carry the old creator, owner
    // and creation time unharmed.
    EXPECT_EQ(std::to_string(ann) + "|" + std::to_string(bob) + "|951865200\n",
              sql("SELECT DCCreator, DCOwner, DCCrtTime FROM DOCRECS WHERE DCId = " +
                  std::to_string(doc)));
}

TEST_F(Manual, OnlyTheOwnerChangedSendsTheRecordAlone) {
    on_dialogs({{"dialog139",
                 [&](QDialog* d) {
                     d->findChild<QPushButton*>("ownerButton")->click();
                     d->findChild<QPushButton*>("submit")->click();
                 }},
                {"dialog136", [&](QDialog* d) {
                     select_row(d->findChild<QListWidget*>("list"), "Carl");
                     d->findChild<QPushButton*>("ok")->click();
                 }}});
    record_requests();
    EXPECT_EQ(0, edms->ManualIndexing(doc, nullptr));
    // The keywords are the same as at the start, so neither request 8 nor request 9 goes with the
    // record.
    EXPECT_EQ(std::vector<int32_t>{17}, record_ops());
    EXPECT_EQ(std::to_string(carl) + "\n",
              sql("SELECT DCOwner FROM DOCRECS WHERE DCId = " + std::to_string(doc)));
    EXPECT_EQ("Alpha\nBeta\n", links());
}

TEST_F(Manual, CancelAfterAPickAsksFirstAndWithoutOneClosesAtOnce) {
    // One script serves both calls of ManualIndexing below; the counter tells the first dialog
    // from the second.
    int passes = 0;
    on_dialogs({{"dialog139",
                 [&](QDialog* d) {
                     ++passes;
                     if (passes == 1) {
                         d->findChild<QPushButton*>("cancel")->click(); // no pick: closes
                         return;
                     }
                     d->findChild<QPushButton*>("ownerButton")->click();
                     d->findChild<QPushButton*>("cancel")->click(); // answered No: stays
                     // Answering No must leave the dialog open with the script still in it; a
                     // second cancel then has a dialog to close.
                     EXPECT_TRUE(d->isVisible());
                     d->findChild<QPushButton*>("cancel")->click(); // answered Yes
                 }},
                {"dialog136", [&](QDialog* d) {
                     select_row(d->findChild<QListWidget*>("list"), "Carl");
                     d->findChild<QPushButton*>("ok")->click();
                 }}});
    record_requests();
    EXPECT_EQ(0, edms->ManualIndexing(doc, nullptr));
    // No answers have been set up yet, and none are needed: cancelling without a pick asks
    // nothing.
    EXPECT_TRUE(shown.empty());
    answers = {fp::Answer::No, fp::Answer::Yes};
    EXPECT_EQ(0, edms->ManualIndexing(doc, nullptr));
    ASSERT_EQ(2u, shown.size());
    EXPECT_EQ(fp::IDS_CLOSE_UNSUBMITTED, shown[0].id);
    EXPECT_EQ(fp::IDS_CLOSE_UNSUBMITTED, shown[1].id);
    // Covers both calls, since recording began before the first. Carl was picked in the second
    // dialog but never submitted, so the owner in the database is still Bob.
    EXPECT_TRUE(record_ops().empty());
    EXPECT_EQ(std::to_string(bob) + "\n",
              sql("SELECT DCOwner FROM DOCRECS WHERE DCId = " + std::to_string(doc)));
}

TEST_F(Manual, ADocumentWithoutARecordAnsweredNoGivesFiveAndNoDialog) {
    // Made without the indexing step of the setup, so this document has no record.
    const uint32_t fresh = document("Unindexed memo");
    on_dialogs({});
    record_requests();
    answers = {fp::Answer::No};
    EXPECT_EQ(5, edms->ManualIndexing(fresh, nullptr));
    ASSERT_EQ(1u, shown.size());
    EXPECT_EQ(fp::IDS_NOT_AUTO_INDEXED, shown[0].id);
    EXPECT_EQ("'Unindexed memo' did not pass Automatic indexing. Perform automatic indexing ?",
              shown[0].text);
    EXPECT_TRUE(dialogs_seen.empty());
    EXPECT_TRUE(requests_of(18).empty());
    // Ids 0 and -1: no record, no title; answered No the same way.
    for (uint32_t id : {0u, 0xFFFFFFFFu}) {
        answers = {fp::Answer::No};
        EXPECT_EQ(5, edms->ManualIndexing(id, nullptr));
    }
    EXPECT_TRUE(dialogs_seen.empty());
}

TEST_F(Manual, ARecordWithoutReadableNamesShowsSeventeenAndNoDialog) {
    // A creator stored longer than a typed name may be (by another client)
    // does not fit the record's fields; one of 255 characters reads whole.
    const int32_t long_creator = add_name(1, std::string(256, 'C').c_str());
    ASSERT_GT(long_creator, 0);
    const int32_t full_creator = add_name(1, std::string(255, 'F').c_str());
    ASSERT_GT(full_creator, 0);
    struct Case {
        const char* what;
        int32_t creator, owner;
        bool readable;
    };
    // Each unreadable case spoils one half of the record and leaves the other half good, so
    // creator and owner are tested separately. The ids 998 and 999 belong to no name made here.
    const std::vector<Case> cases = {
        {"an owner id with no name", ann, 999, false},
        {"a creator id with no name", 998, bob, false},
        {"a creator of 256 characters", long_creator, bob, false},
        {"a creator of 255 characters", full_creator, bob, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(0, setup_api().ChangeDocRec(int32_t(doc), 951865200, c.creator, c.owner));
        // Both lists grow from call to call, so they are emptied to judge each case by itself.
        shown.clear();
        dialogs_seen.clear();
        QString creator;
        on_dialogs({{"dialog139", [&](QDialog* d) {
                         creator = d->findChild<QLineEdit*>("creator")->text();
                         d->findChild<QPushButton*>("cancel")->click();
                     }}});
        // The result is 0 for readable and unreadable records alike; the difference shows in the
        // message and in whether a dialog opened.
        EXPECT_EQ(0, edms->ManualIndexing(doc, nullptr));
        if (c.readable) {
            EXPECT_TRUE(shown.empty());
            EXPECT_EQ(std::vector<QString>{"dialog139"}, dialogs_seen);
            EXPECT_EQ(QString(255, 'F'), creator);
        } else {
            ASSERT_EQ(1u, shown.size());
            EXPECT_EQ(fp::IDS_RECORD_UNREADABLE, shown[0].id);
            EXPECT_EQ("Error reading index record", shown[0].text);
            EXPECT_TRUE(dialogs_seen.empty());
        }
    }
}

TEST_F(Manual, AKeywordRenamedOnlyInCaseCountsAsUnchanged) {
    // Beta renamed to beta from the keyword picker's list editing drops out
    // of the chosen list (its name no longer matches) and is chosen again:
    // against the initial "Beta" it is the same keyword, nothing to link.
    QString keywords_after;
    // Filled after the list editing has closed and before "beta" is chosen again, to catch the
    // state in between.
    QStringList chosen_after_edit;
    on_dialogs({{"dialog139",
                 [&](QDialog* d) {
                     d->findChild<QPushButton*>("keywordsButton")->click();
                     keywords_after = d->findChild<QPlainTextEdit*>("keywords")->toPlainText();
                     d->findChild<QPushButton*>("submit")->click();
                 }},
                {"dialog137",
                 [&](QDialog* d) {
                     auto* chosen = d->findChild<QListWidget*>("chosen");
                     // The selection is carried over: the list editing opened from here starts on
                     // the same row, which its script checks before renaming.
                     select_row(chosen, "Beta");
                     d->findChild<QPushButton*>("edit")->click();
                     for (int i = 0; i < chosen->count(); ++i)
                         chosen_after_edit << chosen->item(i)->text();
                     select_row(d->findChild<QListWidget*>("available"), "beta");
                     d->findChild<QPushButton*>("add")->click();
                     d->findChild<QPushButton*>("ok")->click();
                 }},
                {"dialog131", [&](QDialog* d) {
                     EXPECT_EQ("Beta", d->findChild<QTreeWidget*>("list")->currentItem()->text(0));
                     type_label(d, "change", "beta");
                     d->findChild<QPushButton*>("close")->click();
                 }}});
    record_requests();
    EXPECT_EQ(0, edms->ManualIndexing(doc, nullptr));
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(QStringList{"Alpha"}, chosen_after_edit);
    EXPECT_EQ("Alpha,beta", keywords_after);
    // The new spelling reaches the database through the rename alone, not through a removal and a
    // new addition.
    EXPECT_EQ(1u, requests_of(4).size()); // the rename
    EXPECT_EQ(std::vector<int32_t>{17}, record_ops());
    // The link holds the keyword's id, so the old link shows the new spelling without being
    // touched.
    EXPECT_EQ("Alpha\nbeta\n", links());
}

TEST_F(Manual, EachDialogsHelpOpensItsIdentifier) {
    std::vector<QString> urls;
    // Catches the address instead of letting help open. The hook holds a reference to the local
    // vector and has to be taken out again before the test ends.
    fp::testhooks::on_help([&](const QString& u) { urls.push_back(u); });
    auto help = [](QDialog* d) { d->findChild<QPushButton*>("help")->click(); };
    on_dialogs({{"dialog139",
                 [&](QDialog* d) {
                     help(d);
                     // Opens the owner picker, which in turn opens the list editing; both are
                     // closed again before the keywords picker comes up. The help addresses are
                     // therefore gathered in the order 139, 136, 131, 137.
                     d->findChild<QPushButton*>("ownerButton")->click();
                     d->findChild<QPushButton*>("keywordsButton")->click();
                     // The pickers were all cancelled, so nothing counts as changed and this
                     // cancel closes without a question.
                     d->findChild<QPushButton*>("cancel")->click();
                 }},
                {"dialog136",
                 [&](QDialog* d) {
                     help(d);
                     d->findChild<QPushButton*>("edit")->click();
                     d->findChild<QPushButton*>("cancel")->click();
                 }},
                {"dialog131",
                 [&](QDialog* d) {
                     help(d);
                     d->findChild<QPushButton*>("close")->click();
                 }},
                {"dialog137", [&](QDialog* d) {
                     help(d);
                     d->findChild<QPushButton*>("cancel")->click();
                 }}});
    EXPECT_EQ(0, edms->ManualIndexing(doc, nullptr));
    // The results dialog over a hit of the document.
    QStringList headers;
    on_dialogs({{"dialog102", [&](QDialog* d) {
                     help(d);
                     auto* list = d->findChild<QTreeWidget*>("list");
                     for (int i = 0; i < 3; ++i)
                         headers << list->headerItem()->text(i);
                     EXPECT_EQ(200, list->columnWidth(0));
                     EXPECT_EQ(100, list->columnWidth(1));
                     d->findChild<QPushButton*>("close")->click();
                 }}});
    // A single hit with rank 50 is enough, as this part looks at the help button, the headers and
    // the column widths.
    IsrDocRankedDomain hits;
    hits.Add(HitInfo{int32_t(doc), 50});
    IsrQueryData q;
    EXPECT_FALSE(fp::ShowSearchResults(&setup_api(), &q, &hits, nullptr, owner.get()));
    fp::testhooks::on_help({});
    EXPECT_EQ((QStringList{"Document", "Folder", "Hit%"}), headers);
    std::vector<QString> fragments;
    // The identifier is the part after "#" in the address. The fifth one comes from the results
    // dialog, which was opened last.
    for (const QString& u : urls) {
        const QUrl url(u);
        EXPECT_TRUE(url.isLocalFile()) << u.toStdString();
        fragments.push_back(url.fragment());
    }
    EXPECT_EQ((std::vector<QString>{"64258", "64259", "64260", "64257", "64256"}), fragments);
}

} // namespace
} // namespace fptest
