// The list view against the real server: the column set and default sort of
// each folder type, a header clicked twice reverses the sort, widths and
// sort kept per folder type, unread In Box rows in bold, the Sort By
// commands, the standard shortcuts, the view type kept over a restart, and
// a grabbed picture of the list.
#include "hubview_fixture.h"

#include "hubview/askbox.h"
#include "hubview/doccache.h"
#include "hubview/docitem.h"
#include "hubview/dragmanager.h"
#include "hubview/foldertree.h"
#include "hubview/iconview.h"

#include "pageops/pageops.h"
#include "testsupport.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QStatusBar>
#include <QTest>

namespace {

using namespace hvtest;

// A document of `pages` pages of 40 lines filed in `folder` as a received
// fax from `number`.
uint32_t file_fax(uint32_t folder, const char* name, int pages, const char* number) {
    DsaDocHandle* h = nullptr;
    EXPECT_EQ(DsaCreateDocument(&h), 0);
    // At one bit a pixel a row of 1728 pixels takes 216 bytes, so the 40 rows of a page take 8640.
    // The same buffer is written for every page.
    std::vector<uint8_t> white(1728 / 8 * 40, 0);
    // Pages are numbered from 1, and each is opened, written and ended before the next. Since the
    // pages are alike, a document with more pages is also the larger one, which the Size sort
    // checks rely on.
    for (int p = 1; p <= pages; ++p) {
        EXPECT_EQ(DsaInitializeWriteRaster(h, uint32_t(p), 1728, 40, 0, 200000, 200000), 0);
        EXPECT_EQ(DsaWritePageData(h, white.data(), uint32_t(white.size())), 0);
        EXPECT_EQ(DsaEndPage(h), 0);
    }
    // The record starts zeroed, so whatever is not set below goes to the catalog as zero. An empty
    // number is a valid argument and stands for a fax whose sender is not known.
    DsaDocumentRecord rec{};
    strcpy(rec.name, name);
    strcpy(rec.fax_number, number);
    rec.job_type = 8;
    uint32_t id = 0;
    EXPECT_EQ(DsaCatalogDocument(h, folder, &rec, &id), 0);
    return id;
}

// Each test gets a freshly started program in the list view with the In Box shown, and an empty
// plain folder beside it. Tests file documents straight into the store with file_fax and then call
// show to bring them into the pane.
class ListViewTest : public HubviewTest {
protected:
    void SetUp() override {
        HubviewTest::SetUp();
        // A fatal assertion leaves just the function it stands in, so a failed base set-up has to
        // be looked for here before its results are used.
        if (HasFatalFailure())
            return;
        init_database(1);
        // This must be written before start_app, which takes the view type from the profile: 2 is
        // the list, 3 the document view.
        WrtProfileInt("KEL Window", "View Type", 2);
        ASSERT_EQ(start_app(), 1);
        frame()->resize(900, 600);
        frame()->show();
        // Mouse clicks, row rectangles and the grabbed picture need a window that is laid out and
        // on screen.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frame()));
        pane = frame()->managerView();
        ASSERT_FALSE(pane->iconView()->isVisible());
        inbox = NF_OurFolder(DOCX_IN_BOX);
        ASSERT_EQ(app->m_folderId, inbox);
        ASSERT_EQ(DocXCreateFolder("Letters", &plain), 0);
    }
    // The hooks hold lambdas that refer to locals of the test body, which are gone by now, so they
    // are emptied before the base class tears the rest down.
    void TearDown() override {
        hv::testhooks::on_ask({});
        hv::testhooks::on_name({});
        HubviewTest::TearDown();
    }

    // Selecting the folder is followed by an explicit refresh, so documents filed just before are
    // in the rows without waiting for a server event. A failed assertion here ends this helper but
    // not the calling test.
    void show(uint32_t folder) {
        frame()->folderView()->SelectFolder(folder, false);
        pane->Refresh();
        ASSERT_EQ(app->m_folderId, folder);
    }
    std::vector<QString> titles() const {
        std::vector<QString> out;
        for (int c = 0; c < pane->documents()->columnCount(); ++c)
            out.push_back(
                pane->documents()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString());
        return out;
    }
    // The ids come in the row order of the model, so comparing the result with a list checks the
    // sort as well as the contents.
    std::vector<uint32_t> rows() const {
        std::vector<uint32_t> out;
        for (int r = 0; r < pane->count(); ++r)
            out.push_back(pane->documents()->entry(r).id);
        return out;
    }
    // The column is a logical index, the same as in titles. The click goes to the header's
    // viewport, which is the widget that receives its mouse events, 5 pixels inside the section's
    // left and top edges.
    void click_header(int column) {
        QHeaderView* header = pane->horizontalHeader();
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(column) + 5, 5));
    }

    // Belongs to the frame started in SetUp. A test that resets app must not use it afterwards and
    // has to ask the new frame for its view.
    hv::CManagerView* pane = nullptr;
    uint32_t inbox = 0, plain = 0;
};

// The documents are filed with 1, 3 and 2 pages, so filing order differs from size order, and
// their names sort in the reverse of their sizes. A sort that did nothing or used the wrong key
// would therefore show.
TEST_F(ListViewTest, ColumnsSortAndWidthsFollowTheFolderType) {
    const uint32_t small = file_fax(inbox, "Small", 1, "5550001");
    const uint32_t large = file_fax(inbox, "Large", 3, "5550003");
    const uint32_t middle = file_fax(inbox, "Middle", 2, "5550002");
    show(inbox);
    EXPECT_EQ(titles(), (std::vector<QString>{"Type", "Connection Tel", "Connection ID", "Name",
                                              "Pages", "Size", "Date & Time", "Origin"}));
    // Column 6 is the date, so the default is newest first. In a plain folder the same column is
    // number 4, because the two Connection columns are missing there.
    EXPECT_EQ(pane->sortColumn(), 6);
    EXPECT_EQ(pane->sortOrder(), Qt::DescendingOrder);
    // The row is looked up by id, so this check does not depend on how the three documents sort by
    // date.
    EXPECT_EQ(pane->documents()->data(pane->documents()->index(pane->documents()->RowOf(large), 1),
                                      Qt::DisplayRole),
              "5550003");
    EXPECT_EQ(pane->documents()->data(pane->documents()->index(pane->documents()->RowOf(large), 4),
                                      Qt::DisplayRole),
              "3 pgs");

    // "Size" keeps the order (descending), a second click reverses it;
    // "Type" sorts nothing.
    click_header(5);
    EXPECT_EQ(rows(), (std::vector<uint32_t>{large, middle, small}));
    click_header(5);
    EXPECT_EQ(pane->sortOrder(), Qt::AscendingOrder);
    EXPECT_EQ(rows(), (std::vector<uint32_t>{small, middle, large}));
    click_header(0);
    // The click on Type leaves both the sort column and the direction of the Size clicks in place.
    EXPECT_EQ(pane->sortColumn(), 5);
    EXPECT_EQ(rows(), (std::vector<uint32_t>{small, middle, large}));
    // The order survives a reload.
    pane->Refresh();
    EXPECT_EQ(rows(), (std::vector<uint32_t>{small, middle, large}));

    // Widths stay with their folder type.
    pane->horizontalHeader()->resizeSection(3, 123);
    show(plain);
    EXPECT_EQ(titles(),
              (std::vector<QString>{"Type", "Name", "Pages", "Size", "Date & Time", "Origin"}));
    EXPECT_EQ(pane->sortColumn(), 4);
    EXPECT_EQ(pane->sortOrder(), Qt::DescendingOrder);
    pane->horizontalHeader()->resizeSection(1, 77);
    show(inbox);
    // Name is section 3 here and section 1 in a plain folder. Each was given its own width, 123
    // and 77, so a width shared between the types would fail one of the two checks.
    EXPECT_EQ(pane->horizontalHeader()->sectionSize(3), 123);
    EXPECT_EQ(pane->sortColumn(), 5);
    EXPECT_EQ(pane->sortOrder(), Qt::AscendingOrder);
    show(plain);
    EXPECT_EQ(pane->horizontalHeader()->sectionSize(1), 77);

    // Sort By: ascending by the key.
    show(inbox);
    frame()->SetActiveView(pane);
    ASSERT_TRUE(frame()->Command(hv::ID_SORT_NAME));
    // By name the order is Large, Middle, Small and by pages the reverse, so each of the two
    // commands has to change the order it finds.
    EXPECT_EQ(rows(), (std::vector<uint32_t>{large, middle, small}));
    ASSERT_TRUE(frame()->Command(hv::ID_SORT_PAGES));
    EXPECT_EQ(rows(), (std::vector<uint32_t>{small, middle, large}));
}

TEST_F(ListViewTest, UnreadInBoxRowsAreBoldAndTheGrabShowsTheSelection) {
    const uint32_t unread = file_fax(inbox, "Unread", 1, "5550001");
    const uint32_t read = file_fax(inbox, "Read", 1, "5550002");
    // Being marked as examined is the one relevant difference between the two documents.
    ASSERT_EQ(DocXExaminedDocument(read, 1), 0);
    show(inbox);
    // An invalid font value counts as normal type. Column 3 is Name in the In Box but Size in a
    // plain folder.
    auto bold = [&](uint32_t id) {
        const QVariant f = pane->documents()->data(
            pane->documents()->index(pane->documents()->RowOf(id), 3), Qt::FontRole);
        return f.isValid() && f.value<QFont>().bold();
    };
    EXPECT_TRUE(bold(unread));
    EXPECT_FALSE(bold(read));
    // The same document in another folder: normal.
    ASSERT_EQ(DocXMoveDocument(unread, plain, 0), 0);
    show(plain);
    EXPECT_FALSE(bold(unread));

    pane->SelectIds({unread});
    orvltest::TempDir dir;
    const std::string png = dir.file("list.png");
    ASSERT_TRUE(orvl::guitest::save_png(pane, png));
    // The plain folder holds just the moved document, so row 0 is the selected one; column 1 is
    // its Name.
    const QRect row = pane->visualRect(pane->documents()->index(0, 1));
    const QColor highlight = pane->palette().color(QPalette::Highlight);
    // Counts the pixels in a rectangle that match a colour exactly. The seven numbers after the
    // file name are left, top, right, bottom, red, green and blue.
    const std::string script =
        "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert('RGB')\n"
        "x0, y0, x1, y1, r, g, b = map(int, sys.argv[2:9])\n"
        "print(sum(1 for x in range(x0, x1) for y in range(y0, y1) if im.getpixel((x, y)) == "
        "(r, g, b)))\n";
    // visualRect answers in viewport coordinates, but the picture shows the whole pane with its
    // header, so the corner is mapped first.
    const QPoint at = pane->viewport()->mapTo(pane, row.topLeft());
    // Right and bottom are passed as start plus size because Python's range leaves out its end.
    const auto out =
        orvltest::run({orvltest::kPython, "-c", script, png, std::to_string(at.x()),
                       std::to_string(at.y()), std::to_string(at.x() + row.width()),
                       std::to_string(at.y() + row.height()), std::to_string(highlight.red()),
                       std::to_string(highlight.green()), std::to_string(highlight.blue())});
    ASSERT_EQ(out.exit_code, 0) << out.err;
    // Most of the selected row's first text cell is highlight.
    EXPECT_GT(std::stoi(out.out), row.width() * row.height() / 2);
}

TEST_F(ListViewTest, StandardShortcutsRunTheCommands) {
    const uint32_t doc = file_fax(inbox, "Keys", 1, "5550001");
    show(inbox);
    frame()->activateWindow();
    // Qt runs shortcuts for the active window, so the key presses below would be lost without this
    // wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame()));
    pane->setFocus();
    frame()->SetActiveView(pane);
    pane->SelectIds({doc});
    // The idle update enables the commands for the selection.
    ASSERT_TRUE(orvl::guitest::wait_until(
        [&] { return frame()->Action(hv::ID_DELETE)->isEnabled(); }, 120000));
    std::vector<int> asked;
    // Answering No keeps the document in place, so that the rename further down still has
    // something to work on.
    hv::testhooks::on_ask([&](int id) {
        asked.push_back(id);
        return QMessageBox::No;
    });
    QTest::keyClick(pane, Qt::Key_Delete);
    EXPECT_EQ(asked, std::vector<int>{hv::IDS_TO_TRASH});
    hv::testhooks::on_name([] { return QString("Renamed"); });
    QTest::keyClick(pane, Qt::Key_F2);
    DsaDocumentRecord r{};
    // The name is read back from the server, so the rename must have reached the store and not
    // just the row.
    ASSERT_EQ(DsaReadDocumentAttributes(doc, &r, nullptr), 0);
    EXPECT_STREQ(r.name, "Renamed");
}

TEST_F(ListViewTest, RowsAndTheBackgroundHaveTheirContextMenus) {
    const uint32_t doc = file_fax(inbox, "Menu", 2, "5550001");
    show(inbox);
    std::vector<QString> seen;
    // Records the menu's name, then each plain entry as its id with + for enabled or - for
    // disabled. Separators and submenus are left out.
    hv::CDocIconView::testhooks_menu = [&](QMenu* menu) {
        seen.push_back(menu->objectName());
        for (QAction* action : menu->actions())
            if (!action->isSeparator() && !action->menu())
                seen.push_back(action->objectName() + (action->isEnabled() ? "+" : "-"));
    };
    const QRect row = pane->visualRect(pane->documents()->index(0, 3));
    QContextMenuEvent on_row(QContextMenuEvent::Mouse, row.center(),
                             pane->viewport()->mapToGlobal(row.center()));
    QApplication::sendEvent(pane->viewport(), &on_row);
    // The row was selected; Split needs a page other than the first; the
    // list duplicates only in plain folders.
    EXPECT_EQ(pane->SelectedIds(), std::vector<uint32_t>{doc});
    EXPECT_EQ(seen, (std::vector<QString>{"123", "32785+", "32807+", "32829-", "1079-", "2056+"}));
    seen.clear();
    // With one row in the list, a point 5 pixels above the bottom of the viewport lies on the
    // empty background.
    const QPoint below(10, pane->viewport()->height() - 5);
    QContextMenuEvent on_empty(QContextMenuEvent::Mouse, below,
                               pane->viewport()->mapToGlobal(below));
    QApplication::sendEvent(pane->viewport(), &on_empty);
    // Arrange belongs to the document view.
    EXPECT_EQ(seen, (std::vector<QString>{"124", "32845+", "32848-"}));
    // The hook is static and its lambda refers to the local list, so it must not outlive this
    // test.
    hv::CDocIconView::testhooks_menu = {};
}

TEST_F(ListViewTest, TheViewTypeSurvivesARestart) {
    ASSERT_TRUE(frame()->Command(hv::ID_DOCUMENT_VIEW));
    EXPECT_TRUE(pane->iconView()->isVisible());
    // The new type is in the profile as soon as the view is switched, before the program ends.
    EXPECT_EQ(ReadProfileInt("KEL Window", "View Type", 0), 3);
    app.reset();
    ASSERT_EQ(start_app(), 1);
    EXPECT_EQ(app->m_viewType, 3);
    // isVisibleTo looks no further up than the view itself, so the answer does not depend on the
    // frame being on screen.
    EXPECT_TRUE(frame()->managerView()->iconView()->isVisibleTo(frame()->managerView()));
    ASSERT_TRUE(frame()->Command(hv::ID_LIST_VIEW));
    app.reset();
    ASSERT_EQ(start_app(), 1);
    EXPECT_EQ(app->m_viewType, 2);
    EXPECT_FALSE(frame()->managerView()->iconView()->isVisibleTo(frame()->managerView()));
}

} // namespace

namespace {

using namespace hvtest;

// The status line describes the selected row (in the In Box with its
// sender), a single row is selected by the Down key, and the list
// duplicates only in plain folders.
TEST_F(ListViewTest, DescriptionsTheDownKeyAndWhereTheListDuplicates) {
    const uint32_t known = file_fax(inbox, "Known", 1, "5550001");
    const uint32_t unknown = file_fax(inbox, "Nameless", 1, "");
    show(inbox);
    QLabel* status = frame()->statusBar()->findChild<QLabel*>("0");
    ASSERT_NE(status, nullptr);
    // With nothing selected the line describes the folder and its document count.
    EXPECT_EQ(status->text(), "Folder In Box: 2 document(s)") << status->text().toStdString();
    pane->SelectIds({known});
    EXPECT_EQ(status->text(), "Known from 5550001");
    pane->SelectIds({unknown});
    EXPECT_EQ(status->text(), "Nameless from unknown sender");
    pane->SelectIds({known, unknown});
    EXPECT_EQ(status->text(), "2 Documents selected");
    EXPECT_FALSE(pane->CommandEnabled(hv::ID_DUPLICATE)) << "not in the In Box";

    // A plain folder of one row: Down selects it; Duplicate copies it.
    const uint32_t only = file_fax(plain, "Only", 2, "5550002");
    show(plain);
    ASSERT_EQ(pane->count(), 1);
    // Clearing also drops the current index, so the Down key starts from no row at all.
    pane->selectionModel()->clear();
    pane->setFocus();
    QTest::keyClick(pane, Qt::Key_Down);
    EXPECT_EQ(pane->SelectedIds(), std::vector<uint32_t>{only});
    // Outside the In Box the line is the name alone, although this document has a fax number too.
    EXPECT_EQ(status->text(), "Only");
    frame()->SetActiveView(pane);
    ASSERT_TRUE(pane->CommandEnabled(hv::ID_DUPLICATE));
    ASSERT_TRUE(frame()->Command(hv::ID_DUPLICATE));
    const StoreView v = read_store();
    ASSERT_TRUE(v.ok) << v.raw;
    ASSERT_EQ(v.documents(plain).size(), 2u) << v.raw;
    // Original and copy must both have the 2 pages, so there is no need to tell them apart.
    for (uint32_t d : v.documents(plain))
        EXPECT_EQ(v.doc(d)->pages, 2);
}

} // namespace

namespace {

using namespace hvtest;

// Switching between the views keeps the selected documents.
TEST_F(ListViewTest, SwitchingViewsKeepsTheSelection) {
    const uint32_t a = file_fax(inbox, "A", 1, "5550001");
    const uint32_t b = file_fax(inbox, "B", 1, "5550002");
    const uint32_t c = file_fax(inbox, "C", 1, "5550003");
    show(inbox);
    // Leaving out the middle document shows that the selection is carried over document by
    // document and not as a range.
    pane->SelectIds({a, c});
    ASSERT_TRUE(frame()->Command(hv::ID_DOCUMENT_VIEW));
    ASSERT_TRUE(pane->iconView()->isVisible());
    EXPECT_EQ(pane->SelectedIds(), (std::vector<uint32_t>{a, c}));
    ASSERT_NE(pane->iconView()->Item(a), nullptr);
    EXPECT_TRUE(pane->iconView()->Item(a)->Selected());
    EXPECT_FALSE(pane->iconView()->Item(b)->Selected());
    EXPECT_TRUE(pane->iconView()->Item(c)->Selected());
    pane->SelectIds({b});
    ASSERT_TRUE(frame()->Command(hv::ID_LIST_VIEW));
    EXPECT_FALSE(pane->iconView()->isVisible());
    EXPECT_EQ(pane->SelectedIds(), std::vector<uint32_t>{b});
    // Asks the list's own selection model, so that the highlighted row is checked as well as the
    // ids the pane reports.
    EXPECT_TRUE(pane->selectionModel()->isRowSelected(pane->documents()->RowOf(b), {}));
}

} // namespace

namespace {

using namespace hvtest;

// A row dragged from the list onto a folder of the tree moves the document
// there (Ctrl held at the drop copies it), as the independent client reads.
TEST_F(ListViewTest, ARowDraggedOntoATreeFolderMovesOrCopiesTheDocument) {
    const uint32_t a = file_fax(plain, "A", 1, "5550001");
    const uint32_t b = file_fax(plain, "B", 2, "5550002");
    hv::CFolderView* tree = frame()->folderView();
    const uint32_t cabinet = hv::CFolderView::FolderOf(tree->CabinetItem());
    DsaFolderRecord r{};
    strcpy(r.name, "Target");
    uint32_t target = 0;
    ASSERT_EQ(DsaCreateFolderWithParent(&r, app->m_userId, cabinet, &target), 0);
    orvl::osglue::clock::ScopedScale scale(20);
    // The folder was created through the server call and not through the tree, so its item appears
    // once the tree has learned of it. The drags below need that item.
    ASSERT_TRUE(orvl::guitest::wait_until([&] { return tree->ItemOf(target) != nullptr; }, 120000));
    show(plain);
    // Presses on the document's row, moves over the target folder and releases there. The
    // assertions leave just this lambda, so a drag that fails midway shows up in the checks after
    // it too.
    auto drag = [&](uint32_t doc, Qt::KeyboardModifiers keys) {
        const QPoint row =
            pane->visualRect(pane->documents()->index(pane->documents()->RowOf(doc), 3)).center();
        QTest::mousePress(pane->viewport(), Qt::LeftButton, {}, row);
        ASSERT_NE(hv::TheDragManager().State(), 0);
        const QPoint over = tree->visualItemRect(tree->ItemOf(target)).center();
        QTest::mouseMove(tree->viewport(), over - QPoint(0, 1));
        // Built by hand because QTest::mouseMove takes no modifier keys; this event carries the
        // held left button and the keys.
        QMouseEvent move(QEvent::MouseMove, QPointF(over),
                         QPointF(tree->viewport()->mapToGlobal(over)), Qt::NoButton, Qt::LeftButton,
                         keys);
        QApplication::sendEvent(tree->viewport(), &move);
        ASSERT_EQ(tree->DocumentDropItem(), tree->ItemOf(target));
        // The release goes to the tree, not to the list where the press was made, and carries the
        // keys that decide between move and copy.
        QTest::mouseRelease(tree->viewport(), Qt::LeftButton, keys, over);
    };
    drag(a, {});
    ASSERT_TRUE(orvl::guitest::wait_until([&] { return pane->count() == 1; }, 120000));
    StoreView v = read_store();
    ASSERT_TRUE(v.ok) << v.raw;
    EXPECT_EQ(v.documents(target), std::vector<uint32_t>{a});
    EXPECT_EQ(v.documents(plain), std::vector<uint32_t>{b});
    drag(b, Qt::ControlModifier);
    // A copy leaves the row count of the plain folder as it was, so the wait watches the store
    // instead of the pane.
    ASSERT_TRUE(orvl::guitest::wait_until(
        [&] { return read_store().documents(target).size() == 2; }, 120000));
    v = read_store();
    EXPECT_EQ(v.documents(plain), std::vector<uint32_t>{b});
    // The id of the copy is not known in advance; it is the document in the target that is not a.
    // Its name and 2 pages show that it came from b.
    for (uint32_t d : v.documents(target))
        if (d != a) {
            EXPECT_EQ(v.doc(d)->name, "B");
            EXPECT_EQ(v.doc(d)->pages, 2);
        }
    EXPECT_TRUE(messages.empty()) << ::testing::PrintToString(messages);
}

} // namespace
