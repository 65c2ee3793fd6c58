// The icon view against the real server: item positions kept per user,
// documents without a position placed after the others, Arrange, page
// browsing with the buttons and the page bar, Split from the shown page, a
// document dropped on another, renaming in place, thumbnails read off the
// user-interface thread, and a grabbed picture of the view.
#include "hubview_fixture.h"

#include "hubview/docitem.h"
#include "hubview/iconview.h"

#include "dsasets.h"
#include "pageops/pageops.h"
#include "testsupport.h"

#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {

using namespace hvtest;

std::vector<uint32_t> documents(uint32_t folder) {
    return orvltest::set_members(3, folder);
}

// A document of `pages` pages filed in `folder`; page p (1-based) is p * 40
// lines high, so a page can be told by its height.
uint32_t file_document(uint32_t folder, const char* name, int pages = 1) {
    DsaDocHandle* h = nullptr;
    EXPECT_EQ(DsaCreateDocument(&h), 0);
    for (int p = 1; p <= pages; ++p) {
        std::vector<uint8_t> white(1728 / 8 * 40 * size_t(p), 0);
        EXPECT_EQ(
            DsaInitializeWriteRaster(h, uint32_t(p), 1728, uint32_t(40 * p), 0, 200000, 200000), 0);
        EXPECT_EQ(DsaWritePageData(h, white.data(), uint32_t(white.size())), 0);
        EXPECT_EQ(DsaEndPage(h), 0);
    }
    DsaDocumentRecord rec{};
    strcpy(rec.name, name);
    uint32_t id = 0;
    EXPECT_EQ(DsaCatalogDocument(h, folder, &rec, &id), 0);
    return id;
}

DsaDocumentRecord record(uint32_t id) {
    DsaDocumentRecord r{};
    EXPECT_EQ(DsaReadDocumentAttributes(id, &r, nullptr), 0);
    return r;
}

// The line counts of a document's pages, read page by page.
std::vector<uint32_t> page_heights(uint32_t id) {
    std::vector<uint32_t> out;
    DsaDocHandle* h = nullptr;
    if (DsaOpenDocument(id, &h, nullptr) != 0)
        return out;
    for (uint32_t p = 1; p <= record(id).page_count; ++p) {
        DsaPageRecord info{};
        uint32_t format = 0;
        if (DsaGetPageInfo(h, p, &info, &format) == 0)
            out.push_back(info.height);
    }
    DsaClose(h);
    return out;
}

QPoint position(uint32_t id) {
    int32_t x = -1, y = -1;
    EXPECT_EQ(DocXGetObjectLocation(id, &x, &y), 0);
    return {x, y};
}

class IconViewTest : public HubviewTest {
protected:
    void SetUp() override {
        HubviewTest::SetUp();
        if (HasFatalFailure())
            return;
        init_database(1);
        // A second user of the same server, whose icon positions are its own.
        second = add_user("Second");
        ASSERT_NE(second, 0u);
        WrtProfileInt("KEL Window", "View Type", 3);
        ASSERT_EQ(start_app(), 1);
        frame()->resize(900, 600);
        frame()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frame()));
        tree = frame()->folderView();
        cabinet = hv::CFolderView::FolderOf(tree->CabinetItem());
        pane = frame()->managerView();
        view = pane->iconView();
        ASSERT_TRUE(view->isVisible());
        DsaFolderRecord r{};
        strcpy(r.name, "Letters");
        ASSERT_EQ(DsaCreateFolderWithParent(&r, app->m_userId, cabinet, &folder), 0);
    }
    void TearDown() override {
        hv::ThumbnailLoader::SetReaderForTest({});
        hv::CDocIconView::testhooks_menu = {};
        hv::CDocIconView::testhooks_items_until_no_memory = -1;
        HubviewTest::TearDown();
    }

    void show_folder() {
        tree->SelectFolder(folder, false);
        pane->Refresh();
        ASSERT_TRUE(view->Built());
        frame()->SetActiveView(pane);
    }
    hv::CDocItem* item(uint32_t id) { return view->Item(id); }
    void drop_held_documents(Qt::KeyboardModifiers keys, int message);

    hv::CFolderView* tree = nullptr;
    hv::CManagerView* pane = nullptr;
    hv::CDocIconView* view = nullptr;
    uint32_t cabinet = 0, folder = 0;
    uint32_t second = 0;
};

TEST_F(IconViewTest, PlacedItemsKeepTheirPlaceOthersFollowAndArrangeMakesRows) {
    const uint32_t a = file_document(folder, "A");
    const uint32_t b = file_document(folder, "B");
    const uint32_t c = file_document(folder, "C");
    const uint32_t d = file_document(folder, "D");
    ASSERT_EQ(DocXSetObjectLocation(a, 5, 5), 0);
    ASSERT_EQ(DocXSetObjectLocation(b, 90, 200), 0);
    // Another user's position of C is that user's own.
    uint8_t other[8] = {50, 0, 0, 0, 60, 0, 0, 0};
    ASSERT_EQ(DsaSetDocUserData(c, app->m_userId + 1000, 0, 8, other), 0);
    show_folder();
    ASSERT_EQ(view->Items().size(), 4u);
    EXPECT_EQ(QPoint(item(a)->x(), item(a)->y()), QPoint(5, 5));
    EXPECT_EQ(QPoint(item(b)->x(), item(b)->y()), QPoint(90, 200));
    // C and D had no position of this user: after the lowest, right-most
    // item, in the pane's order, and stored.
    EXPECT_EQ(QPoint(item(c)->x(), item(c)->y()), QPoint(175, 200));
    EXPECT_EQ(QPoint(item(d)->x(), item(d)->y()), QPoint(260, 200));
    EXPECT_EQ(position(c), QPoint(175, 200));
    EXPECT_EQ(view->Items().back(), item(d));
    uint8_t kept[8] = {};
    ASSERT_EQ(DsaGetDocUserData(c, app->m_userId + 1000, 0, 8, kept), 0);
    EXPECT_EQ(std::vector<uint8_t>(kept, kept + 8), std::vector<uint8_t>(other, other + 8));

    // Arrange: rows of 75-pixel thumbnails 10 pixels apart, wrapping at the
    // client width; every position stored.
    view->resize(300, 400);
    ASSERT_TRUE(frame()->Command(hv::ID_ARRANGE));
    std::vector<QPoint> at;
    for (const hv::CDocItem* i : view->Items())
        at.push_back({i->x(), i->y()});
    const int row = 92 + 2 * view->U() + 5;
    EXPECT_EQ(at, (std::vector<QPoint>{{5, 5}, {90, 5}, {175, 5}, {5, 5 + row}}))
        << view->viewport()->width();
    EXPECT_EQ(position(d), QPoint(5, 5 + row));
    EXPECT_EQ(position(b), QPoint(90, 5));
    // The positions survive a reload.
    pane->Refresh();
    EXPECT_EQ(QPoint(item(d)->x(), item(d)->y()), QPoint(5, 5 + row));
}

// Two users of one server each keep their own icon positions: the second
// user (another client process, logged in as "Second") places documents;
// this program places and arranges its own; the independent client reads
// both users' positions back.
TEST_F(IconViewTest, TwoUsersKeepTheirOwnPositions) {
    const uint32_t a = file_document(folder, "A");
    const uint32_t b = file_document(folder, "B");
    const uint32_t c = file_document(folder, "C");
    ASSERT_EQ(peer({"place", std::to_string(a), "300", "310", "Second"}), 0u);
    ASSERT_EQ(peer({"place", std::to_string(b), "400", "410", "Second"}), 0u);
    ASSERT_EQ(DocXSetObjectLocation(b, 90, 5), 0);
    show_folder();
    // A and C had no position of this user: after B, in the pane's order.
    EXPECT_EQ(QPoint(item(b)->x(), item(b)->y()), QPoint(90, 5));
    EXPECT_EQ(QPoint(item(a)->x(), item(a)->y()), QPoint(175, 5));
    EXPECT_EQ(QPoint(item(c)->x(), item(c)->y()), QPoint(260, 5));
    StoreView v = read_store({user, second});
    ASSERT_TRUE(v.ok) << v.raw;
    using Pos = std::pair<int, int>;
    EXPECT_EQ(v.doc(a)->positions.at(user), Pos(175, 5));
    EXPECT_EQ(v.doc(c)->positions.at(user), Pos(260, 5));
    EXPECT_EQ(v.doc(a)->positions.at(second), Pos(300, 310));
    EXPECT_EQ(v.doc(b)->positions.at(second), Pos(400, 410));
    EXPECT_EQ(v.doc(c)->positions.count(second), 0u) << v.raw;

    // Arrange: rows at x = 5, 90, 175 for this user; the second user's
    // places stay.
    view->resize(600, 400);
    ASSERT_TRUE(frame()->Command(hv::ID_ARRANGE));
    v = read_store({user, second});
    ASSERT_TRUE(v.ok) << v.raw;
    std::vector<int> xs;
    for (const hv::CDocItem* i : view->Items())
        xs.push_back(v.doc(i->id())->positions.at(user).first);
    EXPECT_EQ(xs, (std::vector<int>{5, 90, 175}));
    for (uint32_t d : {a, b, c})
        EXPECT_EQ(v.doc(d)->positions.at(user).second, 5);
    EXPECT_EQ(v.doc(a)->positions.at(second), Pos(300, 310));
    EXPECT_EQ(v.doc(b)->positions.at(second), Pos(400, 410));
    EXPECT_EQ(v.doc(c)->positions.count(second), 0u);

    // The second user moves C; this user's C stays where Arrange put it.
    const Pos mine = v.doc(c)->positions.at(user);
    ASSERT_EQ(peer({"place", std::to_string(c), "20", "500", "Second"}), 0u);
    pane->Refresh();
    EXPECT_EQ(QPoint(item(c)->x(), item(c)->y()), QPoint(mine.first, mine.second));
    v = read_store({user, second});
    EXPECT_EQ(v.doc(c)->positions.at(second), Pos(20, 500));
    EXPECT_EQ(v.doc(c)->positions.at(user), mine);
}

TEST_F(IconViewTest, PagesAreTurnedWithTheButtonsAndThePageBarAndSplitTakesTheShownPage) {
    const uint32_t one = file_document(folder, "One");
    const uint32_t three = file_document(folder, "Three", 3);
    show_folder();
    // A one-page document has no page controls.
    EXPECT_FALSE(item(one)->prevButton()->isVisible());
    EXPECT_FALSE(item(one)->indicator()->isVisible());
    EXPECT_FALSE(item(one)->pageBar()->isVisible());

    hv::CDocItem* it = item(three);
    ASSERT_TRUE(it->nextButton()->isVisible());
    EXPECT_EQ(it->indicator()->text(), "1 of 3");
    EXPECT_FALSE(it->prevButton()->isEnabled());
    EXPECT_TRUE(it->nextButton()->isEnabled());
    pane->SelectIds({three});
    EXPECT_FALSE(pane->CommandEnabled(hv::ID_SPLIT));
    QTest::mouseClick(it->nextButton(), Qt::LeftButton);
    EXPECT_EQ(it->ShownPage(), 2);
    EXPECT_EQ(it->indicator()->text(), "2 of 3");
    EXPECT_TRUE(it->prevButton()->isEnabled());
    QTest::mouseClick(it->nextButton(), Qt::LeftButton);
    EXPECT_EQ(it->ShownPage(), 3);
    EXPECT_FALSE(it->nextButton()->isEnabled());

    // The page bar: dragged to the top it points at page 1; the thumbnail
    // is read only when the button is released.
    std::atomic<int> reads{0};
    hv::ThumbnailLoader::SetReaderForTest([&](uint32_t, uint16_t) {
        ++reads;
        return QImage();
    });
    ASSERT_TRUE(orvl::guitest::wait_until([&] { return it->ThumbnailAnswered(); }, 120000));
    hv::CPageBar* bar = it->pageBar();
    const QWidget* thumb = it->thumbnail();
    const int before = reads.load();
    QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(2, 2));
    QTest::mouseMove(bar, bar->mapFromGlobal(thumb->mapToGlobal(QPoint(2, 1))));
    EXPECT_EQ(it->ShownPage(), 1);
    EXPECT_EQ(it->indicator()->text(), "1 of 3");
    // And to the bottom edge: the last page.
    const QPoint bottom(2, thumb->height() - 1);
    QTest::mouseMove(bar, bar->mapFromGlobal(thumb->mapToGlobal(bottom)));
    EXPECT_EQ(it->ShownPage(), 3);
    orvl::guitest::spin(50);
    EXPECT_EQ(reads.load(), before);
    QTest::mouseRelease(bar, Qt::LeftButton, {}, bar->mapFromGlobal(thumb->mapToGlobal(bottom)));
    ASSERT_TRUE(orvl::guitest::wait_until([&] { return reads.load() > before; }, 120000));
    EXPECT_EQ(it->ShownPage(), 3);
    EXPECT_FALSE(it->nextButton()->isEnabled());
    hv::ThumbnailLoader::SetReaderForTest({});

    // Split from page 2: pages 2 and 3 go to a new document.
    QTest::mouseClick(it->prevButton(), Qt::LeftButton);
    ASSERT_EQ(it->ShownPage(), 2);
    pane->SelectIds({three});
    ASSERT_TRUE(pane->CommandEnabled(hv::ID_SPLIT));
    ASSERT_TRUE(frame()->Command(hv::ID_SPLIT));
    EXPECT_EQ(page_heights(three), std::vector<uint32_t>{40});
    const std::vector<uint32_t> docs = documents(folder);
    ASSERT_EQ(docs.size(), 3u);
    {
        const StoreView v = read_store();
        ASSERT_TRUE(v.ok) << v.raw;
        ASSERT_EQ(v.documents(folder).size(), 3u) << v.raw;
        EXPECT_EQ(v.doc(three)->pages, 1);
        for (uint32_t d : v.documents(folder))
            if (d != one && d != three) {
                EXPECT_EQ(v.doc(d)->pages, 2);
                EXPECT_EQ(exported_heights(frame(), d, 2), (std::vector<int>{80, 120}));
            }
        EXPECT_EQ(exported_heights(frame(), three, 1), std::vector<int>{40});
    }
    for (uint32_t d : docs) {
        if (d != one && d != three) {
            EXPECT_EQ(page_heights(d), (std::vector<uint32_t>{80, 120}));
        }
    }
}

TEST_F(IconViewTest, ADocumentDroppedOnAnotherGoesBeforeItsShownPage) {
    const uint32_t target = file_document(folder, "Target", 3);
    const uint32_t source = file_document(folder, "Source", 1);
    ASSERT_EQ(DocXSetObjectLocation(target, 5, 5), 0);
    ASSERT_EQ(DocXSetObjectLocation(source, 200, 5), 0);
    show_folder();
    hv::CDocItem* t = item(target);
    QTest::mouseClick(t->nextButton(), Qt::LeftButton); // shows page 2
    ASSERT_EQ(t->ShownPage(), 2);

    // Pressed and released in place: a click selects, moves nothing.
    hv::CThumbnailWnd* from = item(source)->thumbnail();
    QTest::mousePress(from, Qt::LeftButton, {}, QPoint(20, 20));
    QTest::mouseMove(from, QPoint(22, 22));
    QTest::mouseRelease(from, Qt::LeftButton, {}, QPoint(22, 22));
    EXPECT_EQ(pane->SelectedIds(), std::vector<uint32_t>{source});
    EXPECT_EQ(position(source), QPoint(200, 5));

    // Dragged by 30 pixels over the background: moved and stored.
    QTest::mousePress(from, Qt::LeftButton, {}, QPoint(20, 20));
    QTest::mouseMove(from, QPoint(35, 35));
    QTest::mouseMove(from, QPoint(50, 50));
    QTest::mouseRelease(from, Qt::LeftButton, {}, QPoint(50, 50));
    EXPECT_EQ(position(source), QPoint(230, 35));

    // Onto the target's thumbnail: highlighted while over it; the dropped
    // pages go before page 2 and the source is deleted.
    from = item(source)->thumbnail();
    const QPoint over = from->mapFromGlobal(t->thumbnail()->mapToGlobal(QPoint(30, 40)));
    QTest::mousePress(from, Qt::LeftButton, {}, QPoint(20, 20));
    QTest::mouseMove(from, over - QPoint(5, 0));
    QTest::mouseMove(from, over);
    EXPECT_TRUE(t->DropTarget());
    EXPECT_EQ(view->DropTargetItem(), t);
    QTest::mouseRelease(from, Qt::LeftButton, {}, over);
    EXPECT_EQ(page_heights(target), (std::vector<uint32_t>{40, 40, 80, 120}));
    EXPECT_EQ(documents(folder), std::vector<uint32_t>{target});
    {
        const StoreView v = read_store();
        ASSERT_TRUE(v.ok) << v.raw;
        EXPECT_EQ(v.documents(folder), std::vector<uint32_t>{target});
        EXPECT_EQ(v.doc(target)->pages, 4);
        EXPECT_EQ(v.doc(source), nullptr);
        EXPECT_EQ(exported_heights(frame(), target, 4), (std::vector<int>{40, 40, 80, 120}));
    }
    ASSERT_TRUE(orvl::guitest::wait_until([&] { return pane->count() == 1; }, 120000));
    EXPECT_EQ(view->Items().size(), 1u);
}

TEST_F(IconViewTest, SelectionWithCtrlAndRenamingInPlace) {
    const uint32_t a = file_document(folder, "Alpha");
    const uint32_t b = file_document(folder, "Beta");
    show_folder();
    QTest::mouseClick(item(a)->thumbnail(), Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseClick(item(b)->thumbnail(), Qt::LeftButton, Qt::ControlModifier, QPoint(10, 10));
    EXPECT_EQ(pane->SelectedIds(), (std::vector<uint32_t>{a, b}));
    EXPECT_TRUE(view->SeveralSelected());
    EXPECT_TRUE(item(a)->Selected() && item(b)->Selected());
    // Ctrl on a selected item deselects it.
    QTest::mouseClick(item(a)->thumbnail(), Qt::LeftButton, Qt::ControlModifier, QPoint(10, 10));
    EXPECT_EQ(pane->SelectedIds(), std::vector<uint32_t>{b});
    // A click on the background deselects everything.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(600, 400));
    EXPECT_TRUE(pane->SelectedIds().empty());
    EXPECT_FALSE(item(b)->Selected());

    // The caption takes 39 characters at most; Enter renames, trailing
    // blanks removed.
    hv::CCaptionEdit* caption = item(a)->caption();
    ASSERT_TRUE(caption->isEnabled());
    caption->setFocus();
    caption->selectAll();
    QTest::keyClicks(caption, QString(40, 'x'));
    EXPECT_EQ(caption->text().size(), 39);
    caption->selectAll();
    QTest::keyClicks(caption, "Gamma  ");
    QTest::keyClick(caption, Qt::Key_Return);
    EXPECT_STREQ(record(a).name, "Gamma");
    EXPECT_EQ(caption->text(), "Gamma");

    // Without the administrator permission the caption can't be edited.
    app->m_adminMode = false;
    pane->Refresh();
    EXPECT_FALSE(item(a)->caption()->isEnabled());
    EXPECT_FALSE(item(a)->MayModify());
}

TEST_F(IconViewTest, SlowThumbnailsLeaveTheViewAnsweringAndMissingOnesStayBlank) {
    const uint32_t a = file_document(folder, "Slow");
    const uint32_t b = file_document(folder, "Other");
    // Every read waits until the test lets it go and then fails.
    std::mutex m;
    std::condition_variable cv;
    bool go = false;
    std::atomic<int> reads{0};
    hv::ThumbnailLoader::SetReaderForTest([&](uint32_t, uint16_t) {
        ++reads;
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return go; });
        return QImage();
    });
    show_folder();
    ASSERT_TRUE(orvl::guitest::wait_until([&] { return reads.load() > 0; }, 120000));
    // The reads hang; clicks are still answered, each within 100 ms (the
    // fastest of ten clicks, so that a loaded machine's pauses don't count;
    // a user-interface thread waiting for a read would miss every one).
    qint64 fastest = -1;
    for (int i = 0; i < 10; ++i) {
        const uint32_t want = i % 2 ? a : b;
        QElapsedTimer clock;
        clock.start();
        QTest::mouseClick(item(want)->thumbnail(), Qt::LeftButton, {}, QPoint(10, 10));
        const bool answered = pane->SelectedIds() == std::vector<uint32_t>{want};
        const qint64 took = clock.elapsed();
        EXPECT_TRUE(answered) << i;
        fastest = fastest < 0 ? took : std::min(fastest, took);
    }
    EXPECT_LT(fastest, 100);
    EXPECT_EQ(pane->SelectedIds(), std::vector<uint32_t>{a});
    {
        std::lock_guard lock(m);
        go = true;
    }
    cv.notify_all();
    ASSERT_TRUE(orvl::guitest::wait_until(
        [&] { return item(a)->ThumbnailAnswered() && item(b)->ThumbnailAnswered(); }, 60000));
    EXPECT_TRUE(item(a)->thumbnail()->Image().isNull());
    EXPECT_GE(reads.load(), 2 * 3); // each tried again before giving up
    EXPECT_TRUE(messages.empty());
}

TEST_F(IconViewTest, TheServersThumbnailIsShownAndTheGrabShowsTheSelection) {
    // An imported page carries the server's thumbnail: a black bar across
    // the top of a white, wide page.
    orvltest::TempDir dir;
    const std::string tif = dir.file("page.tif");
    const auto made = orvltest::run(
        {orvltest::kPython, "-c",
         "import sys\nfrom PIL import Image, ImageDraw\nim = Image.new('1', (1728, 800), 1)\n"
         "ImageDraw.Draw(im).rectangle([0, 0, 1727, 200], fill=0)\n"
         "im.save(sys.argv[1], compression='group4', dpi=(204, 196))\n",
         tif});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    uint32_t a = 0;
    ASSERT_EQ(DocXImportDocument(tif.c_str(), folder, "", "Pictured", "", &a, 0), 0);
    ASSERT_EQ(DocXSetObjectLocation(a, 5, 5), 0);
    show_folder();
    pane->SelectIds({a});
    ASSERT_TRUE(orvl::guitest::wait_until([&] { return item(a)->ThumbnailAnswered(); }, 120000));
    const QImage thumb = item(a)->thumbnail()->Image();
    ASSERT_FALSE(thumb.isNull());
    // A wide, low picture, drawn at three quarters of its size, centred;
    // dark at the top, light at the bottom.
    EXPECT_GT(thumb.width(), thumb.height());
    EXPECT_LT(qGray(thumb.pixel(thumb.width() / 2, 1)), 100);
    EXPECT_GT(qGray(thumb.pixel(thumb.width() / 2, thumb.height() - 2)), 200);
    const QRect drawn = item(a)->thumbnail()->PictureRect();
    EXPECT_EQ(drawn.width(), thumb.width() * 75 / 100);

    const std::string png = dir.file("iconview.png");
    ASSERT_TRUE(orvl::guitest::save_png(view, png));
    // The selection frame is red, inside the thumbnail's box.
    const QRect box = item(a)->thumbnail()->geometry().translated(view->viewport()->pos());
    const std::string script =
        "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert('RGB')\n"
        "x0, y0, x1, y1 = map(int, sys.argv[2:6])\n"
        "red = sum(1 for x in range(x0, x1) for y in range(y0, y1) if im.getpixel((x, y)) == "
        "(255, 0, 0))\nprint(red)\n";
    const auto out = orvltest::run({"/usr/bin/python3", "-c", script, png,
                                    std::to_string(box.left()), std::to_string(box.top()),
                                    std::to_string(box.right()), std::to_string(box.bottom())});
    ASSERT_EQ(out.exit_code, 0) << out.err;
    // Two pixels wide around the box: at least the box's perimeter.
    EXPECT_GT(std::stoi(out.out), 2 * (box.width() + box.height()));
}

TEST_F(IconViewTest, TheContextMenusCarryTheirCommands) {
    const uint32_t a = file_document(folder, "Menu", 2);
    show_folder();
    std::vector<QString> seen;
    hv::CDocIconView::testhooks_menu = [&](QMenu* menu) {
        seen.push_back(menu->objectName());
        for (QAction* action : menu->actions())
            if (!action->isSeparator())
                seen.push_back(action->objectName() + (action->isEnabled() ? "+" : "-"));
    };
    QContextMenuEvent on_item(QContextMenuEvent::Keyboard, QPoint(5, 5), QPoint(5, 5));
    QApplication::sendEvent(item(a)->thumbnail(), &on_item);
    EXPECT_EQ(seen, (std::vector<QString>{"123", "32785+", "32807+", "32829+", "1079-", "2056+"}));
    seen.clear();
    QContextMenuEvent on_view(QContextMenuEvent::Keyboard, QPoint(400, 300), QPoint(400, 300));
    QApplication::sendEvent(view, &on_view);
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen[0], "124");
    EXPECT_EQ(seen[1], "32845+");
    EXPECT_EQ(seen[2], "32848+");
}

TEST_F(IconViewTest, SeveralDocumentsDraggedOntoATreeFolderMoveThere) {
    const uint32_t a = file_document(folder, "A");
    const uint32_t b = file_document(folder, "B");
    const uint32_t c = file_document(folder, "C");
    DsaFolderRecord r{};
    strcpy(r.name, "Target");
    uint32_t target = 0;
    ASSERT_EQ(DsaCreateFolderWithParent(&r, app->m_userId, cabinet, &target), 0);
    // The tree learns of the new folder from the server's event.
    ASSERT_TRUE(orvl::guitest::wait_until([&] { return tree->ItemOf(target) != nullptr; }, 120000));
    show_folder();
    QTreeWidgetItem* into = tree->ItemOf(target);
    QTest::mouseClick(item(a)->thumbnail(), Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseClick(item(b)->thumbnail(), Qt::LeftButton, Qt::ControlModifier, QPoint(10, 10));
    ASSERT_TRUE(view->SeveralSelected());

    // Several selected: the first move hands the drag to the drag manager.
    hv::CThumbnailWnd* from = item(a)->thumbnail();
    QTest::mousePress(from, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseMove(from, QPoint(20, 20));
    ASSERT_NE(hv::TheDragManager().State(), 0);
    const QPoint over = tree->visualItemRect(into).center();
    QTest::mouseMove(tree->viewport(), over - QPoint(0, 1));
    QTest::mouseMove(tree->viewport(), over);
    // Over a plain folder: a move (not Ctrl) is offered.
    EXPECT_EQ(tree->DocumentDropItem(), tree->ItemOf(target));
    EXPECT_EQ(hv::TheDragManager().CursorId(), hv::CDragManager::IDC_DRAG);
    // Over the Cabinet: no drop.
    const QPoint cabinet_at = tree->visualItemRect(tree->CabinetItem()).center();
    QTest::mouseMove(tree->viewport(), cabinet_at);
    EXPECT_EQ(tree->DocumentDropItem(), nullptr);
    EXPECT_EQ(hv::TheDragManager().CursorId(), hv::CDragManager::IDC_NODROP);
    QTest::mouseMove(tree->viewport(), over);
    QTest::mouseRelease(tree->viewport(), Qt::LeftButton, {}, over);
    ASSERT_TRUE(orvl::guitest::wait_until([&] { return documents(target).size() == 2; }, 120000))
        << ::testing::PrintToString(messages);
    EXPECT_EQ(documents(folder), std::vector<uint32_t>{c});
    ASSERT_TRUE(orvl::guitest::wait_until([&] { return pane->count() == 1; }, 120000));
    EXPECT_EQ(tree->DocumentDropItem(), nullptr);
}

// Documents A and B dragged onto a tree folder while another process holds
// A open for update: the server refuses to move A and to read it for a
// copy, so the drop shows its message and ends (B stays too).
void IconViewTest::drop_held_documents(Qt::KeyboardModifiers keys, int message) {
    const uint32_t a = file_document(folder, "A");
    const uint32_t b = file_document(folder, "B");
    DsaFolderRecord r{};
    strcpy(r.name, "Target");
    uint32_t target = 0;
    ASSERT_EQ(DsaCreateFolderWithParent(&r, app->m_userId, cabinet, &target), 0);
    ASSERT_TRUE(orvl::guitest::wait_until([&] { return tree->ItemOf(target) != nullptr; }, 120000));
    show_folder();
    Child hold(
        {bin_path("dsa_perm_holder"), host_name(), "0", "other", "hold=" + std::to_string(a)});
    ASSERT_EQ(hold.line(), "RESULT 0");
    QTest::mouseClick(item(a)->thumbnail(), Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseClick(item(b)->thumbnail(), Qt::LeftButton, Qt::ControlModifier, QPoint(10, 10));
    ASSERT_TRUE(view->SeveralSelected());
    hv::CThumbnailWnd* from = item(a)->thumbnail();
    QTest::mousePress(from, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseMove(from, QPoint(20, 20));
    ASSERT_NE(hv::TheDragManager().State(), 0);
    const QPoint over = tree->visualItemRect(tree->ItemOf(target)).center();
    QTest::mouseMove(tree->viewport(), over - QPoint(0, 1));
    // The last move over the folder carries the keys held at the drop
    // (with Ctrl: a copy).
    QMouseEvent move(QEvent::MouseMove, QPointF(over), QPointF(tree->viewport()->mapToGlobal(over)),
                     Qt::NoButton, Qt::LeftButton, keys);
    QApplication::sendEvent(tree->viewport(), &move);
    ASSERT_EQ(tree->DocumentDropItem(), tree->ItemOf(target));
    QTest::mouseRelease(tree->viewport(), Qt::LeftButton, keys, over);
    ASSERT_TRUE(orvl::guitest::wait_until([&] { return !messages.empty(); }, 120000));
    EXPECT_EQ(messages, std::vector<int>{message});
    EXPECT_TRUE(documents(target).empty());
    EXPECT_EQ(documents(folder), (std::vector<uint32_t>{a, b}));
    EXPECT_TRUE(
        orvl::guitest::wait_until([&] { return tree->DocumentDropItem() == nullptr; }, 120000));
    hold.send_line();
    EXPECT_EQ(hold.line(), "DONE");
}

TEST_F(IconViewTest, ARefusedMoveOfADroppedDocumentShows61386) {
    drop_held_documents({}, hv::IDS_MOVE_DOCUMENT_FAILED);
}

TEST_F(IconViewTest, ARefusedCopyOfADroppedDocumentShows61385) {
    drop_held_documents(Qt::ControlModifier, hv::IDS_COPY_DOCUMENT_FAILED);
}

// Memory running out while items are made: error box 61415, the build ends
// with the items made so far, and an added item is left out the same way.
TEST_F(IconViewTest, AnItemThatCannotBeMadeShows61415AndEndsTheBuild) {
    const uint32_t a = file_document(folder, "A");
    file_document(folder, "B");
    file_document(folder, "C");
    ASSERT_EQ(DocXSetObjectLocation(a, 5, 5), 0);
    hv::CDocIconView::testhooks_items_until_no_memory = 1;
    show_folder();
    EXPECT_EQ(messages, std::vector<int>{hv::IDS_NO_MEMORY});
    ASSERT_EQ(view->Items().size(), 1u);
    EXPECT_NE(item(a), nullptr);
    // The view still answers: a later document's item fails alone.
    messages.clear();
    hv::CDocIconView::testhooks_items_until_no_memory = 0;
    for (const hv::DocumentEntry* entry : pane->documents()->entries())
        if (entry->id != a)
            view->AddItem(*entry);
    EXPECT_EQ(messages, std::vector<int>{hv::IDS_NO_MEMORY});
    EXPECT_EQ(view->Items().size(), 2u); // the second AddItem ran with memory again
}

} // namespace

namespace {

using namespace hvtest;

// A press on one of several selected items released in place selects only
// that item; a drag near the top edge scrolls only once the view is
// scrolled down, near the bottom edge it scrolls down.
TEST_F(IconViewTest, AClickOnASelectedItemAndScrollingNearTheEdges) {
    const uint32_t a = file_document(folder, "A");
    const uint32_t b = file_document(folder, "B");
    ASSERT_EQ(DocXSetObjectLocation(a, 5, 5), 0);
    ASSERT_EQ(DocXSetObjectLocation(b, 90, 900), 0); // far below: the view can scroll
    show_folder();
    QTest::mouseClick(item(a)->thumbnail(), Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseClick(item(b)->thumbnail(), Qt::LeftButton, Qt::ControlModifier, QPoint(10, 10));
    ASSERT_TRUE(view->SeveralSelected());
    QTest::mouseClick(item(a)->thumbnail(), Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(pane->SelectedIds(), std::vector<uint32_t>{a});
    EXPECT_FALSE(view->SeveralSelected());
    EXPECT_EQ(hv::TheDragManager().State(), 0);

    // One item dragged: into the top zone at the top, no timer.
    hv::CThumbnailWnd* from = item(a)->thumbnail();
    QWidget* surface = view->viewport();
    auto at = [&](int x, int y) { return from->mapFrom(surface, QPoint(x, y)); };
    QTest::mousePress(from, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseMove(from, at(200, view->U()));
    ASSERT_TRUE(view->Dragging());
    EXPECT_EQ(view->ScrollPosition().y(), 0);
    EXPECT_FALSE(view->AutoScrolling());
    // The bottom zone: the view scrolls down by lines.
    QTest::mouseMove(from, at(200, surface->height() - 2));
    EXPECT_TRUE(view->AutoScrolling());
    ASSERT_TRUE(orvl::guitest::wait_until([&] { return view->ScrollPosition().y() > 0; }, 60000));
    const int down = view->ScrollPosition().y();
    // Now the top zone scrolls back up, no further than the origin.
    QTest::mouseMove(from, at(200, 1));
    EXPECT_TRUE(view->AutoScrolling());
    ASSERT_TRUE(
        orvl::guitest::wait_until([&] { return view->ScrollPosition().y() < down; }, 60000));
    EXPECT_GE(view->ScrollPosition().y(), 0);
    QTest::mouseMove(from, at(200, 200));
    QTest::mouseRelease(from, Qt::LeftButton, {}, at(200, 200));
    EXPECT_FALSE(view->Dragging());
}

} // namespace

namespace {

using namespace hvtest;

int pixels_of(const QImage& image, QRgb colour) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += (image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF);
    return n;
}

// In the In Box a caption the user has not examined stands out from the
// examined ones; the selection frame is red for an administrator and light
// grey without the permission.
TEST_F(IconViewTest, UnexaminedCaptionsAndTheSelectionFrameOfEachRight) {
    const uint32_t inbox = NF_OurFolder(DOCX_IN_BOX);
    const uint32_t fresh = file_document(inbox, "Fresh");
    const uint32_t seen = file_document(inbox, "Seen");
    ASSERT_EQ(DocXExaminedDocument(seen, 1), 0);
    hv::ThumbnailLoader::SetReaderForTest([](uint32_t, uint16_t) { return QImage(); });
    tree->SelectFolder(inbox, false);
    pane->Refresh();
    ASSERT_TRUE(view->Built());
    ASSERT_NE(item(fresh), nullptr);
    EXPECT_NE(item(fresh)->caption()->font(), item(seen)->caption()->font());
    EXPECT_TRUE(item(fresh)->caption()->font().bold());
    EXPECT_FALSE(item(seen)->caption()->font().bold());

    pane->SelectIds({seen});
    QImage grab = item(seen)->thumbnail()->grab().toImage();
    const int perimeter = 2 * (grab.width() + grab.height());
    EXPECT_GT(pixels_of(grab, qRgb(255, 0, 0)), perimeter);
    app->m_adminMode = false;
    pane->Refresh();
    pane->SelectIds({seen});
    ASSERT_FALSE(item(seen)->MayModify());
    grab = item(seen)->thumbnail()->grab().toImage();
    EXPECT_EQ(pixels_of(grab, qRgb(255, 0, 0)), 0);
    EXPECT_GT(pixels_of(grab, qRgb(192, 192, 192)), perimeter);
}

} // namespace
