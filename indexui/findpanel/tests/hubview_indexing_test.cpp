// The desktop manager's indexing commands reach the indexing UI: with
// indexing on at the server the manager shows its indexing menu, and Edit
// Keywords opens the list editing dialog over the real index.
#include "hubview_fixture.h"

#include "findpanel/prompts.h"
#include "hubview/docpane.h"
#include "hubview/foldertree.h"
#include "hubview/mainframe.h"
#include "hubview/resources.h"
#include "indexstore/indexstore.h"

#include <QDialog>
#include <QMenuBar>
#include <QRadioButton>
#include <QTreeWidget>

#include <sys/stat.h>

namespace {

namespace fp = orvl::findpanel;
namespace hv = orvl::hubview;

// Runs the desktop manager's indexing commands end to end against a real index database. SetUp
// creates and registers the database and switches indexing on before the base fixture's own SetUp.
// A test then starts the application, puts hooks in place of the user for dialogs and message
// boxes, issues commands through the main frame and checks what the hooks recorded. The hooks are
// global and capture variables of the running test by reference, so they have to be replaced or
// cleared before those variables are used again out of scope.
class HubviewIndexing : public hvtest::HubviewTest {
protected:
    void SetUp() override {
        // Drops index store values left in this process by an earlier test, which had a database
        // of its own.
        orvl::indexstore::reset_cached_values();
        const std::string dir = IsrDbDefs::GetDbsDirPath();
        // Insists on creating the directory: one that already exists fails the setup, so an old
        // database cannot be picked up.
        ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
        db_file = dir + "/index.db";
        ASSERT_EQ(0, IsrCreateDbs(db_file.c_str()));
        ASSERT_EQ(0, IsrRegisterDbs(db_file.c_str()));
        // Written ahead of the base SetUp, so that indexing is already on for whatever that
        // starts.
        WrtProfileInt("EDMS", "Edms Activation Flag", 1);
        HubviewTest::SetUp();
    }
    void TearDown() override {
        // The last dialog hook refers to locals of the test body, which are gone by now.
        fp::testhooks::on_dialog({});
        HubviewTest::TearDown();
        orvl::indexstore::reset_cached_values();
    }
    std::string db_file;
};

TEST_F(HubviewIndexing, EditKeywordsOpensTheListOfTheIndex) {
    init_database();
    // Puts the row straight into the database file before the application starts, so the list
    // shown later must have been read from the index.
    const auto r = orvltest::run(
        {"sqlite3", db_file, "INSERT INTO KEYWORD (Name, ID, Location) VALUES ('Granite', 5, 1)"});
    ASSERT_EQ(0, r.exit_code) << r.err;
    ASSERT_EQ(start_app(), 1);
    EXPECT_EQ(frame()->menuBar()->objectName(), QString::number(hv::IDR_MAINFRAME));
    QStringList rows;
    QString title;
    // Runs while the dialog is open. Rejecting it lets Command return, and by then title and rows
    // are filled for the checks below. If no "list" widget is found the loop is skipped, rows
    // stays empty and the comparison fails.
    fp::testhooks::on_dialog([&](QDialog* d) {
        title = d->windowTitle();
        auto* list = d->findChild<QTreeWidget*>("list");
        for (int i = 0; list && i < list->topLevelItemCount(); ++i)
            rows << list->topLevelItem(i)->text(0);
        d->reject();
    });
    EXPECT_TRUE(frame()->Command(hv::ID_EDIT_KEYWORDS));
    EXPECT_EQ("Edit Keyword List", title);
    EXPECT_EQ(QStringList{"Granite"}, rows);
    // No search yet: the results command is not available.
    EXPECT_FALSE(frame()->CommandEnabled(hv::ID_SHOW_RESULTS));
}

// Manual Index on the document pane: one selected document, indexing on;
// the command reaches the indexing UI, which asks before indexing a
// document it has no record of.
TEST_F(HubviewIndexing, ManualIndexTakesTheOneSelectedDocument) {
    init_database();
    ASSERT_EQ(start_app(), 1);
    hv::CFolderView* tree = frame()->folderView();
    hv::CManagerView* pane = frame()->managerView();
    DsaFolderRecord f{};
    strcpy(f.name, "Letters");
    uint32_t folder = 0;
    ASSERT_EQ(DsaCreateFolderWithParent(&f, app->m_userId,
                                        hv::CFolderView::FolderOf(tree->CabinetItem()), &folder),
              0);
    DsaDocHandle* h = nullptr;
    ASSERT_EQ(DsaCreateDocument(&h), 0);
    // One bit per pixel: 1728 / 8 = 216 bytes a line, times 40 lines makes 8640 bytes, the whole
    // page in one write.
    std::vector<uint8_t> white(1728 / 8 * 40, 0);
    ASSERT_EQ(DsaInitializeWriteRaster(h, 1, 1728, 40, 0, 200000, 200000), 0);
    ASSERT_EQ(DsaWritePageData(h, white.data(), uint32_t(white.size())), 0);
    ASSERT_EQ(DsaEndPage(h), 0);
    DsaDocumentRecord rec{};
    strcpy(rec.name, "Memo");
    uint32_t doc = 0;
    ASSERT_EQ(DsaCatalogDocument(h, folder, &rec, &doc), 0);
    // The document was catalogued behind the application's back, so the folder is selected and the
    // pane refreshed before the document is picked by its id.
    tree->SelectFolder(folder, false);
    pane->Refresh();
    frame()->SetActiveView(pane);
    EXPECT_FALSE(frame()->CommandEnabled(hv::ID_MANUAL_INDEX)); // nothing selected
    pane->SelectIds({doc});
    ASSERT_TRUE(frame()->CommandEnabled(hv::ID_MANUAL_INDEX));
    std::vector<int> asked;
    fp::testhooks::on_message([&](int id, const QString&) {
        asked.push_back(id);
        return fp::Answer::No;
    });
    int dialogs = 0;
    // No dialog is expected, but one that did open is counted and closed, so the test fails on the
    // count instead of waiting for input.
    fp::testhooks::on_dialog([&](QDialog* d) {
        ++dialogs;
        d->reject();
    });
    EXPECT_TRUE(frame()->Command(hv::ID_MANUAL_INDEX));
    // TearDown clears only the dialog hook, so the message hook, which refers to the local asked,
    // is removed here.
    fp::testhooks::on_message({});
    EXPECT_EQ(asked.size(), 1u); // the question about the unindexed document
    EXPECT_EQ(dialogs, 0);       // answered No: no dialog
}

// Search takes the pane's selected documents (or the tree's folder) as the
// "Selected Items" scope; the name list commands open their tables.
TEST_F(HubviewIndexing, SearchOffersTheSelectionAndTheListCommandsTheirTables) {
    init_database();
    ASSERT_EQ(start_app(), 1);
    hv::CFolderView* tree = frame()->folderView();
    hv::CManagerView* pane = frame()->managerView();
    DsaFolderRecord f{};
    strcpy(f.name, "Letters");
    uint32_t folder = 0;
    ASSERT_EQ(DsaCreateFolderWithParent(&f, app->m_userId,
                                        hv::CFolderView::FolderOf(tree->CabinetItem()), &folder),
              0);
    DsaDocHandle* h = nullptr;
    ASSERT_EQ(DsaCreateDocument(&h), 0);
    std::vector<uint8_t> white(1728 / 8 * 40, 0);
    ASSERT_EQ(DsaInitializeWriteRaster(h, 1, 1728, 40, 0, 200000, 200000), 0);
    ASSERT_EQ(DsaWritePageData(h, white.data(), uint32_t(white.size())), 0);
    ASSERT_EQ(DsaEndPage(h), 0);
    DsaDocumentRecord rec{};
    strcpy(rec.name, "Memo");
    uint32_t doc = 0;
    ASSERT_EQ(DsaCatalogDocument(h, folder, &rec, &doc), 0);
    tree->SelectFolder(folder, false);
    pane->Refresh();

    struct Scope {
        bool full, last, selected;
    };
    // Makes the given view active, opens the search dialog from it and reports which scope buttons
    // were enabled. The hook left behind refers to this call's s and title, so the next command
    // that opens a dialog needs a new hook first, as the next search call and the loop below both
    // install.
    auto search = [&](QWidget* view) {
        frame()->SetActiveView(view);
        // Starts with all three false, so a button missing from the dialog counts the same as a
        // disabled one.
        Scope s{};
        QString title;
        fp::testhooks::on_dialog([&](QDialog* d) {
            title = d->objectName();
            if (auto* r = d->findChild<QRadioButton*>("full"))
                s.full = r->isEnabled();
            if (auto* r = d->findChild<QRadioButton*>("lastResult"))
                s.last = r->isEnabled();
            if (auto* r = d->findChild<QRadioButton*>("selectedItems"))
                s.selected = r->isEnabled();
            d->reject();
        });
        EXPECT_TRUE(frame()->CommandEnabled(hv::ID_SEARCH));
        EXPECT_TRUE(frame()->Command(hv::ID_SEARCH));
        // Also proves that the hook ran: without a dialog title would be empty, and three false
        // values would mean nothing.
        EXPECT_EQ("dialog138", title);
        return s;
    };
    // Nothing selected in the pane: no scope to choose.
    pane->SelectIds({});
    Scope s = search(pane);
    EXPECT_FALSE(s.full || s.last || s.selected);
    pane->SelectIds({doc});
    s = search(pane);
    EXPECT_TRUE(s.full);
    // No search has been completed, since the hook rejects the dialog, so there is no last result
    // to search within.
    EXPECT_FALSE(s.last);
    EXPECT_TRUE(s.selected);
    // The document is still selected in the pane; what changes is the active view.
    s = search(tree); // the tree's folder
    EXPECT_TRUE(s.selected);

    for (const auto& [command, want] : {std::pair{hv::ID_EDIT_CREATORS, "Edit Creator List"},
                                        std::pair{hv::ID_EDIT_OWNERS, "Edit Owner List"},
                                        std::pair{hv::ID_EDIT_KEYWORDS, "Edit Keyword List"}}) {
        // Fresh for each command, so a command that opens no dialog leaves it empty and cannot
        // pass on the previous title.
        QString title;
        fp::testhooks::on_dialog([&](QDialog* d) {
            title = d->windowTitle();
            d->reject();
        });
        EXPECT_TRUE(frame()->CommandEnabled(command));
        EXPECT_TRUE(frame()->Command(command));
        EXPECT_EQ(want, title);
    }
}

} // namespace
