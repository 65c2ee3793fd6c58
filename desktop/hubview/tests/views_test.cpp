// The folder tree and the document pane against the real server: the
// Cabinet at the first start, folders made by the client API and by another
// client process followed through server events, the folder commands and
// depth rules, the folder drag data, and documents renamed and deleted
// through the pane.
#include "hubview_fixture.h"

#include "hubview/askbox.h"
#include "hubview/docexport.h"
#include "hubview/folderdrag.h"

#include "instance/instance.h"
#include "pageops/pageops.h"

#include "dsasets.h"
#include "hubview/deskdialogs.h"

#include <QDialogButtonBox>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QtEndian>

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace {

using namespace hvtest;

std::vector<uint32_t> subfolders(uint32_t id) {
    return orvltest::set_members(6, id);
}

std::vector<uint32_t> documents(uint32_t folder) {
    return orvltest::set_members(3, folder);
}

bool contains(const std::vector<uint32_t>& v, uint32_t id) {
    return std::find(v.begin(), v.end(), id) != v.end();
}

DsaFolderRecord folder_record(uint32_t id) {
    DsaFolderRecord r{};
    EXPECT_EQ(DsaReadFolderAttributes(id, &r, nullptr), 0);
    return r;
}

// A document of `pages` white pages 1728 x 40 filed in `folder`.
uint32_t file_document(uint32_t folder, const char* name, int pages = 1) {
    DsaDocHandle* h = nullptr;
    EXPECT_EQ(DsaCreateDocument(&h), 0);
    std::vector<uint8_t> white(1728 / 8 * 40, 0);
    for (int p = 0; p < pages; ++p) {
        EXPECT_EQ(DsaInitializeWriteRaster(h, uint32_t(p + 1), 1728, 40, 0, 200000, 200000), 0);
        EXPECT_EQ(DsaWritePageData(h, white.data(), uint32_t(white.size())), 0);
        EXPECT_EQ(DsaEndPage(h), 0);
    }
    DsaDocumentRecord rec{};
    strcpy(rec.name, name);
    uint32_t id = 0;
    EXPECT_EQ(DsaCatalogDocument(h, folder, &rec, &id), 0);
    return id;
}

// A document whose pages (1728 wide) have the given line counts, so that a
// page is told by its height.
uint32_t file_pages(uint32_t folder, const char* name, const std::vector<uint32_t>& heights) {
    DsaDocHandle* h = nullptr;
    EXPECT_EQ(DsaCreateDocument(&h), 0);
    for (size_t p = 0; p < heights.size(); ++p) {
        std::vector<uint8_t> white(1728 / 8 * heights[p], 0);
        EXPECT_EQ(DsaInitializeWriteRaster(h, uint32_t(p + 1), 1728, heights[p], 0, 200000, 200000),
                  0);
        EXPECT_EQ(DsaWritePageData(h, white.data(), uint32_t(white.size())), 0);
        EXPECT_EQ(DsaEndPage(h), 0);
    }
    DsaDocumentRecord rec{};
    strcpy(rec.name, name);
    uint32_t id = 0;
    EXPECT_EQ(DsaCatalogDocument(h, folder, &rec, &id), 0);
    return id;
}

class ViewsTest : public HubviewTest {
protected:
    void SetUp() override {
        HubviewTest::SetUp();
        if (HasFatalFailure())
            return;
        init_database(1); // an administrator: the pane's commands are open
        ASSERT_EQ(start_app(), 1);
        tree = frame()->folderView();
        ASSERT_NE(tree->CabinetItem(), nullptr);
        cabinet = hv::CFolderView::FolderOf(tree->CabinetItem());
    }
    void TearDown() override {
        hv::testhooks::on_ask({});
        hv::testhooks::on_name({});
        hv::testhooks::on_name_dialog({});
        HubviewTest::TearDown();
    }

    // A folder made under `parent` through the client API.
    uint32_t make_folder(uint32_t parent, const char* name) {
        DsaFolderRecord r{};
        strcpy(r.name, name);
        uint32_t id = 0;
        EXPECT_EQ(DsaCreateFolderWithParent(&r, app->m_userId, parent, &id), 0);
        return id;
    }

    // Runs the other client's command; its result code.
    unsigned peer(const std::string& op, uint32_t target, const std::string& name = {},
                  uint32_t* id = nullptr) {
        std::vector<std::string> argv = {bin_path("hubview_folderpeer"), host_name(), op,
                                         std::to_string(target)};
        if (!name.empty())
            argv.push_back(name);
        Child child(argv);
        const std::string line = child.line();
        unsigned rc = 0, made = 0;
        EXPECT_EQ(sscanf(line.c_str(), "RESULT %u %u", &rc, &made), 2) << line;
        if (id)
            *id = made;
        return rc;
    }

    using HubviewTest::peer;

    QTreeWidgetItem* shown(uint32_t id) { return tree->ItemOf(id); }

    // The store as the independent client reads it (asserted readable).
    StoreView store() {
        StoreView v = read_store();
        EXPECT_TRUE(v.ok) << v.raw;
        return v;
    }

    hv::CFolderView* tree = nullptr;
    uint32_t cabinet = 0;
};

TEST_F(ViewsTest, FirstStartMakesTheCabinetAndTheTreeShowsTheUsersFolders) {
    const DsaFolderRecord r = folder_record(cabinet);
    EXPECT_EQ(r.folder_type, 9u);
    EXPECT_STREQ(r.name, "Cabinet");
    EXPECT_EQ(tree->CabinetItem()->text(0), "Cabinet");
    ASSERT_NE(tree->TrashItem(), nullptr);
    EXPECT_EQ(hv::CFolderView::FolderOf(tree->TrashItem()), app->m_trashId);
    // In Box first and current; five top-level items.
    EXPECT_EQ(tree->topLevelItemCount(), 5);
    EXPECT_EQ(hv::CFolderView::FolderOf(tree->topLevelItem(0)), app->m_folderId);
    EXPECT_EQ(app->m_folderType, 2);
    // The independent client reads the same: one top-level folder of type 9
    // named "Cabinet" beside the In Box and the Trash.
    {
        const StoreView v = store();
        ASSERT_NE(v.folder(cabinet), nullptr) << v.raw;
        EXPECT_EQ(v.folder(cabinet)->type, 9);
        EXPECT_EQ(v.folder(cabinet)->name, "Cabinet");
        EXPECT_EQ(v.folder(cabinet)->depth, 0);
        ASSERT_NE(v.folder(app->m_trashId), nullptr) << v.raw;
        EXPECT_EQ(v.folder(app->m_trashId)->type, 7);
        int cabinets = 0;
        for (const StoreFolder& f : v.folders)
            cabinets += f.type == 9;
        EXPECT_EQ(cabinets, 1) << v.raw;
    }

    // A later start finds type 9 and keeps the stored name.
    DsaLock* lock = nullptr;
    DsaFolderRecord w{};
    ASSERT_EQ(DsaReadFolderAttributes(cabinet, &w, &lock), 0);
    strcpy(w.name, "Archive");
    ASSERT_EQ(DsaWriteFolderAttributes(lock, &w), 0);
    app.reset();
    ASSERT_EQ(start_app(), 1);
    EXPECT_EQ(frame()->folderView()->CabinetItem()->text(0), "Archive");
    const StoreView later = store();
    ASSERT_NE(later.folder(cabinet), nullptr) << later.raw;
    EXPECT_EQ(later.folder(cabinet)->type, 9);
    EXPECT_EQ(later.folder(cabinet)->name, "Archive");
}

TEST_F(ViewsTest, TheTreeFollowsFoldersChangedByThisAndAnotherClient) {
    orvl::osglue::clock::ScopedScale scale(20);
    const uint32_t mine = make_folder(cabinet, "Letters");
    ASSERT_TRUE(orvl::guitest::wait_until([&] { return shown(mine) != nullptr; }, 120000));
    EXPECT_EQ(shown(mine)->parent(), tree->CabinetItem());
    EXPECT_EQ(shown(mine)->text(0), "Letters");

    uint32_t other = 0;
    ASSERT_EQ(peer("create", cabinet, "Bills", &other), 0u);
    ASSERT_NE(other, 0u);
    ASSERT_TRUE(orvl::guitest::wait_until([&] { return shown(other) != nullptr; }, 120000));
    // Name order under the Cabinet.
    EXPECT_EQ(tree->CabinetItem()->child(0)->text(0), "Bills");
    EXPECT_EQ(tree->CabinetItem()->child(1)->text(0), "Letters");

    ASSERT_EQ(peer("rename", other, "Receipts"), 0u);
    ASSERT_TRUE(orvl::guitest::wait_until(
        [&] { return shown(other) && shown(other)->text(0) == "Receipts"; }, 120000));
    EXPECT_EQ(tree->CabinetItem()->child(1)->text(0), "Receipts");

    ASSERT_EQ(peer("delete", other), 0u);
    ASSERT_TRUE(orvl::guitest::wait_until([&] { return shown(other) == nullptr; }, 120000));
    EXPECT_NE(shown(mine), nullptr);
}

TEST_F(ViewsTest, NewRenameAndDeleteFolderChangeTheServer) {
    tree->setCurrentItem(tree->CabinetItem());
    ASSERT_EQ(app->m_folderId, cabinet);
    hv::testhooks::on_name([] { return QString("Projects   "); });
    ASSERT_TRUE(frame()->Command(hv::ID_NEW_FOLDER));
    uint32_t made = 0;
    for (uint32_t id : subfolders(cabinet))
        if (std::string(folder_record(id).name) == "Projects")
            made = id;
    ASSERT_NE(made, 0u) << "trailing blanks removed";
    ASSERT_NE(shown(made), nullptr);
    ASSERT_NE(store().folder(made), nullptr);
    EXPECT_EQ(store().folder(made)->name, "Projects");
    EXPECT_EQ(store().folder(made)->parent, cabinet);

    // Case-only duplicate refused; 39 characters accepted, 40 refused.
    hv::testhooks::on_name([] { return QString("PROJECTS"); });
    EXPECT_TRUE(frame()->Command(hv::ID_NEW_FOLDER));
    EXPECT_EQ(messages, std::vector<int>{hv::IDS_FOLDER_EXISTS});
    EXPECT_EQ(subfolders(cabinet).size(), 1u);
    EXPECT_EQ(store().subfolders(cabinet), std::vector<uint32_t>{made});
    messages.clear();
    const uint32_t second = make_folder(cabinet, "Second");
    tree->setCurrentItem(shown(made));
    if (!shown(second))
        tree->CabinetItem()->setExpanded(false), tree->CabinetItem()->setExpanded(true);
    ASSERT_NE(shown(made), nullptr);
    EXPECT_FALSE(tree->RenameItem(shown(made), "second"));
    EXPECT_EQ(messages, std::vector<int>{hv::IDS_FOLDER_EXISTS});
    EXPECT_FALSE(tree->RenameItem(shown(made), QString(40, 'x')));
    EXPECT_EQ(messages.back(), hv::IDS_NAME_TOO_LONG);
    EXPECT_TRUE(tree->RenameItem(shown(made), QString(39, 'y')));
    EXPECT_EQ(std::string(folder_record(made).name), std::string(39, 'y'));
    EXPECT_EQ(store().folder(made)->name, std::string(39, 'y'));
    // Same name in another case: nothing happens.
    EXPECT_FALSE(tree->RenameItem(shown(made), QString(39, 'Y')));
    EXPECT_EQ(std::string(folder_record(made).name), std::string(39, 'y'));

    // Delete under the Cabinet: No keeps it; Yes moves it to the Trash.
    frame()->SetActiveView(tree);
    tree->setCurrentItem(shown(made));
    ASSERT_EQ(app->m_folderId, made);
    hv::testhooks::on_ask([](int) { return QMessageBox::No; });
    EXPECT_TRUE(frame()->Command(hv::ID_DELETE));
    EXPECT_TRUE(contains(subfolders(cabinet), made));
    std::vector<int> asked;
    hv::testhooks::on_ask([&](int id) {
        asked.push_back(id);
        return QMessageBox::Yes;
    });
    tree->setCurrentItem(shown(made));
    EXPECT_TRUE(frame()->Command(hv::ID_DELETE));
    EXPECT_EQ(asked, std::vector<int>{hv::IDS_DELETE_FOLDER});
    EXPECT_FALSE(contains(subfolders(cabinet), made));
    EXPECT_TRUE(contains(subfolders(app->m_trashId), made));
    EXPECT_TRUE(app->m_trashNotEmpty);

    // Under the Trash it goes for good; Empty Trash empties the server's Trash.
    tree->TrashItem()->setExpanded(true);
    ASSERT_NE(shown(made), nullptr);
    tree->setCurrentItem(shown(made));
    asked.clear();
    EXPECT_TRUE(frame()->Command(hv::ID_DELETE));
    EXPECT_EQ(asked, std::vector<int>{hv::IDS_PURGE_FOLDER});
    EXPECT_FALSE(contains(subfolders(app->m_trashId), made));
    const uint32_t doc = file_document(app->m_trashId, "Old");
    tree->OnEmptyTrash();
    EXPECT_TRUE(subfolders(app->m_trashId).empty());
    DocXFolderInfo info{};
    ASSERT_EQ(DocXGetFolderInfo(app->m_trashId, &info), 0);
    const uint32_t left = info.document_count; // the record is packed
    EXPECT_EQ(left, 0u) << doc;
    EXPECT_FALSE(app->m_trashNotEmpty);
    const StoreView v = store();
    EXPECT_TRUE(v.subfolders(app->m_trashId).empty()) << v.raw;
    EXPECT_TRUE(v.documents(app->m_trashId).empty()) << v.raw;
    EXPECT_EQ(v.doc(doc), nullptr);
}

TEST_F(ViewsTest, ACabinetFolderDeletedGoesToTheTrashWithItsSubtreeAndEmptyTrashEmptiesIt) {
    const uint32_t keep = make_folder(cabinet, "Keep");
    const uint32_t p = make_folder(cabinet, "Papers");
    const uint32_t q = make_folder(p, "Quarter");
    const uint32_t r = make_folder(q, "Receipts");
    const uint32_t doc = file_document(q, "Inside");
    const uint32_t older = make_folder(app->m_trashId, "Older");
    tree->CabinetItem()->setExpanded(false);
    tree->CabinetItem()->setExpanded(true);
    tree->TrashItem()->setExpanded(true);
    ASSERT_NE(shown(p), nullptr);
    shown(p)->setExpanded(true);
    frame()->SetActiveView(tree);
    tree->setCurrentItem(shown(p));
    ASSERT_EQ(app->m_folderId, p);
    std::vector<int> asked;
    hv::testhooks::on_ask([&](int id) {
        asked.push_back(id);
        return QMessageBox::Yes;
    });
    EXPECT_TRUE(frame()->Command(hv::ID_DELETE));
    EXPECT_EQ(asked, std::vector<int>{hv::IDS_DELETE_FOLDER_TREE});
    // On the server: under the Trash, its subtree and document with it.
    StoreView v = store();
    ASSERT_NE(v.folder(p), nullptr) << v.raw;
    EXPECT_EQ(v.folder(p)->parent, app->m_trashId);
    EXPECT_EQ(v.folder(p)->depth, 1);
    ASSERT_NE(v.folder(q), nullptr) << v.raw;
    EXPECT_EQ(v.folder(q)->parent, p);
    ASSERT_NE(v.folder(r), nullptr) << v.raw;
    EXPECT_EQ(v.folder(r)->parent, q);
    EXPECT_EQ(v.documents(q), std::vector<uint32_t>{doc});
    EXPECT_EQ(v.subfolders(cabinet), std::vector<uint32_t>{keep});
    // In the tree: the last of the Trash's children, with an expand button.
    ASSERT_NE(shown(p), nullptr);
    EXPECT_EQ(shown(p)->parent(), tree->TrashItem());
    EXPECT_EQ(tree->TrashItem()->indexOfChild(shown(p)), tree->TrashItem()->childCount() - 1);
    EXPECT_GT(shown(p)->childCount(), 0);
    EXPECT_TRUE(app->m_trashNotEmpty);

    // Empty Trash: No keeps everything; Yes empties the server's Trash.
    hv::testhooks::on_ask([](int) { return QMessageBox::No; });
    tree->OnEmptyTrash();
    EXPECT_EQ(store().subfolders(app->m_trashId).size(), 2u);
    hv::testhooks::on_ask([](int) { return QMessageBox::Yes; });
    const uint32_t loose = file_document(app->m_trashId, "Loose");
    tree->OnEmptyTrash();
    v = store();
    EXPECT_TRUE(v.subfolders(app->m_trashId).empty()) << v.raw;
    EXPECT_TRUE(v.documents(app->m_trashId).empty()) << v.raw;
    for (uint32_t gone : {p, q, r, older})
        EXPECT_EQ(v.folder(gone), nullptr) << gone;
    EXPECT_EQ(v.doc(doc), nullptr);
    EXPECT_EQ(v.doc(loose), nullptr);
    EXPECT_NE(v.folder(keep), nullptr);
    EXPECT_EQ(tree->TrashItem()->childCount(), 0);
    EXPECT_FALSE(app->m_trashNotEmpty);
    // An already empty Trash asks nothing.
    asked.clear();
    hv::testhooks::on_ask([&](int id) {
        asked.push_back(id);
        return QMessageBox::Yes;
    });
    tree->OnEmptyTrash();
    EXPECT_TRUE(asked.empty());
}

TEST_F(ViewsTest, DepthRulesAndDropsOnItself) {
    hv::testhooks::on_ask([](int) { return QMessageBox::Yes; });
    // Cabinet(0) / a(1) / b(2) / c(3) / d(4) / e(5); s / s1 / s2 beside them.
    std::vector<uint32_t> chain = {cabinet};
    for (const char* n : {"a", "b", "c", "d", "e"})
        chain.push_back(make_folder(chain.back(), n));
    const uint32_t s = make_folder(cabinet, "s");
    const uint32_t s1 = make_folder(s, "s1");
    make_folder(s1, "s2");
    tree->CabinetItem()->setExpanded(false);
    tree->CabinetItem()->setExpanded(true);
    for (size_t i = 1; i < chain.size(); ++i) {
        ASSERT_NE(shown(chain[i]), nullptr) << i;
        shown(chain[i])->setExpanded(true);
    }
    EXPECT_EQ(hv::CFolderView::Depth(shown(chain[5])), 5);

    // No new folder at depth 5.
    tree->setCurrentItem(shown(chain[5]));
    hv::testhooks::on_name([] { return QString("deeper"); });
    frame()->Command(hv::ID_NEW_FOLDER);
    EXPECT_EQ(messages, std::vector<int>{hv::IDS_TOO_DEEP});
    EXPECT_TRUE(subfolders(chain[5]).empty());
    ASSERT_NE(store().folder(chain[5]), nullptr);
    EXPECT_EQ(store().folder(chain[5])->depth, 5);
    EXPECT_TRUE(store().subfolders(chain[5]).empty());

    // Two levels below s: refused into depth 3, accepted into depth 2.
    messages.clear();
    EXPECT_FALSE(tree->MoveFolder(shown(s), shown(chain[3])));
    EXPECT_EQ(messages, std::vector<int>{hv::IDS_MOVE_TOO_DEEP});
    EXPECT_TRUE(contains(subfolders(cabinet), s));
    // On itself or below itself: 61389, nothing changes.
    shown(s)->setExpanded(true);
    messages.clear();
    EXPECT_FALSE(tree->MoveFolder(shown(s), shown(s)));
    EXPECT_FALSE(tree->MoveFolder(shown(s), shown(s1)));
    EXPECT_EQ(messages, (std::vector<int>{hv::IDS_SAME_FOLDER, hv::IDS_SAME_FOLDER}));
    // A copy is judged the same way (61397, 61389).
    messages.clear();
    EXPECT_FALSE(tree->CopyFolder(shown(s), shown(chain[3])));
    EXPECT_FALSE(tree->CopyFolder(shown(s), shown(s1)));
    EXPECT_EQ(messages, (std::vector<int>{hv::IDS_COPY_TOO_DEEP, hv::IDS_SAME_FOLDER}));
    {
        const StoreView v = store();
        EXPECT_EQ(v.folder(s)->parent, cabinet);
        EXPECT_TRUE(v.subfolders(chain[3]).size() == 1) << v.raw; // d only
    }
    EXPECT_TRUE(tree->MoveFolder(shown(s), shown(chain[2])));
    EXPECT_TRUE(contains(subfolders(chain[2]), s));
    EXPECT_FALSE(contains(subfolders(cabinet), s));
    EXPECT_EQ(shown(s)->parent(), shown(chain[2]));
    // Read back: s at depth 3 with its two levels (s2 at depth 5).
    const StoreView v = store();
    ASSERT_NE(v.folder(s), nullptr) << v.raw;
    EXPECT_EQ(v.folder(s)->parent, chain[2]);
    EXPECT_EQ(v.folder(s)->depth, 3);
    EXPECT_EQ(v.folder(s1)->parent, s);
    ASSERT_EQ(v.subfolders(s1).size(), 1u);
    EXPECT_EQ(v.folder(v.subfolders(s1)[0])->depth, 5);
}

TEST_F(ViewsTest, AFolderDroppedWithCtrlIsCopiedWithItsSubtree) {
    const uint32_t a = make_folder(cabinet, "a");
    const uint32_t a1 = make_folder(a, "a1");
    file_document(a1, "Note");
    const uint32_t b = make_folder(cabinet, "b");
    tree->CabinetItem()->setExpanded(false);
    tree->CabinetItem()->setExpanded(true);
    ASSERT_TRUE(shown(a) && shown(b));
    tree->show();
    std::unique_ptr<QMimeData> own(hv::MakeFolderDragData(a));
    const QPoint at = tree->visualItemRect(shown(b)).center();
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, own.get(), Qt::LeftButton,
                          Qt::ControlModifier);
    QApplication::sendEvent(tree->viewport(), &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDragMoveEvent over(at, Qt::CopyAction | Qt::MoveAction, own.get(), Qt::LeftButton,
                        Qt::ControlModifier);
    QApplication::sendEvent(tree->viewport(), &over);
    EXPECT_TRUE(over.isAccepted());
    EXPECT_EQ(over.dropAction(), Qt::CopyAction);
    std::vector<int> asked;
    hv::testhooks::on_ask([&](int id) {
        asked.push_back(id);
        return QMessageBox::Yes;
    });
    QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, own.get(), Qt::LeftButton,
                    Qt::ControlModifier);
    QApplication::sendEvent(tree->viewport(), &drop);
    EXPECT_EQ(asked, std::vector<int>{hv::IDS_COPY_ASK});
    const StoreView v = store();
    // The original stays; b holds a copy named "a" with its own a1 and note.
    EXPECT_EQ(v.folder(a)->parent, cabinet);
    EXPECT_EQ(v.subfolders(a), std::vector<uint32_t>{a1});
    const std::vector<uint32_t> copies = v.subfolders(b);
    ASSERT_EQ(copies.size(), 1u) << v.raw;
    EXPECT_NE(copies[0], a);
    EXPECT_EQ(v.folder(copies[0])->name, "a");
    const std::vector<uint32_t> inner = v.subfolders(copies[0]);
    ASSERT_EQ(inner.size(), 1u) << v.raw;
    EXPECT_NE(inner[0], a1);
    EXPECT_EQ(v.folder(inner[0])->name, "a1");
    ASSERT_EQ(v.documents(inner[0]).size(), 1u);
    EXPECT_EQ(v.doc(v.documents(inner[0])[0])->name, "Note");
    // The tree shows the copy under b.
    ASSERT_NE(shown(copies[0]), nullptr);
    EXPECT_EQ(shown(copies[0])->parent(), shown(b));
    EXPECT_NE(shown(a), nullptr);
}

TEST_F(ViewsTest, FolderDragDataFromAnotherProcessIsRefused) {
    const uint32_t a = make_folder(cabinet, "a");
    const uint32_t b = make_folder(cabinet, "b");
    tree->CabinetItem()->setExpanded(false);
    tree->CabinetItem()->setExpanded(true);
    ASSERT_TRUE(shown(a) && shown(b));

    std::unique_ptr<QMimeData> own(hv::MakeFolderDragData(a));
    EXPECT_EQ(hv::ReadFolderDragData(own.get()), a);
    // The same bytes with another process id, and a short record.
    QByteArray bytes = own->data(hv::kFolderMime);
    qToLittleEndian<quint32>(quint32(getpid() + 1), bytes.data() + 4);
    QMimeData foreign;
    foreign.setData(hv::kFolderMime, bytes);
    EXPECT_EQ(hv::ReadFolderDragData(&foreign), 0u);
    QMimeData shortdata;
    shortdata.setData(hv::kFolderMime, own->data(hv::kFolderMime).left(6));
    EXPECT_EQ(hv::ReadFolderDragData(&shortdata), 0u);

    tree->show();
    const QPoint at = tree->visualItemRect(shown(b)).center();
    QDragEnterEvent enter_foreign(at, Qt::MoveAction, &foreign, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tree->viewport(), &enter_foreign);
    EXPECT_FALSE(enter_foreign.isAccepted());
    QDropEvent drop_foreign(at, Qt::MoveAction, &foreign, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tree->viewport(), &drop_foreign);
    EXPECT_TRUE(contains(subfolders(cabinet), a));

    // The tree's own data dropped on b moves a under b on the server.
    hv::testhooks::on_ask([](int) { return QMessageBox::Yes; });
    QDragEnterEvent enter(at, Qt::MoveAction, own.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tree->viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(at, Qt::MoveAction, own.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tree->viewport(), &drop);
    EXPECT_TRUE(contains(subfolders(b), a));
    EXPECT_FALSE(contains(subfolders(cabinet), a));
}

TEST_F(ViewsTest, DocumentsRenamedAndDeletedThroughThePaneChangeTheServer) {
    const uint32_t folder = make_folder(cabinet, "Letters");
    const uint32_t d1 = file_document(folder, "One");
    const uint32_t d2 = file_document(folder, "Two");
    const uint32_t d3 = file_document(folder, "Three");
    const uint32_t d4 = file_document(folder, "Four");
    tree->SelectFolder(folder, false);
    hv::CManagerView* pane = frame()->managerView();
    pane->Refresh();
    ASSERT_EQ(pane->count(), 4);
    frame()->SetActiveView(pane);

    // Rename: trailing blanks removed; the server holds the new name.
    pane->SelectIds({d1});
    hv::testhooks::on_name([] { return QString("First  "); });
    ASSERT_TRUE(frame()->Command(hv::ID_RENAME));
    DsaDocumentRecord r{};
    ASSERT_EQ(DsaReadDocumentAttributes(d1, &r, nullptr), 0);
    EXPECT_STREQ(r.name, "First");
    EXPECT_EQ(pane->documents()->entry(pane->documents()->RowOf(d1)).name, "First");

    // Several: Yes, No, then Cancel deletes none.
    pane->SelectIds({d1, d2, d3});
    std::vector<QMessageBox::StandardButton> answers = {QMessageBox::Yes, QMessageBox::No,
                                                        QMessageBox::Cancel};
    hv::testhooks::on_ask([&](int id) {
        EXPECT_EQ(id, hv::IDS_TO_TRASH);
        auto a = answers.front();
        answers.erase(answers.begin());
        return a;
    });
    ASSERT_TRUE(frame()->Command(hv::ID_DELETE));
    EXPECT_EQ(documents(folder).size(), 4u);
    EXPECT_EQ(store().documents(folder).size(), 4u) << "Cancel deletes none";
    // Yes, No, Yes to All: d1 and d3 go to the Trash, d2 stays.
    pane->Refresh();
    pane->SelectIds({d1, d2, d3, d4});
    answers = {QMessageBox::Yes, QMessageBox::No, QMessageBox::YesToAll};
    ASSERT_TRUE(frame()->Command(hv::ID_DELETE));
    EXPECT_EQ(documents(folder), (std::vector<uint32_t>{d2}));
    const std::vector<uint32_t> trash = documents(app->m_trashId);
    EXPECT_TRUE(contains(trash, d1) && contains(trash, d3) && contains(trash, d4));
    {
        const StoreView v = store();
        EXPECT_EQ(v.documents(folder), std::vector<uint32_t>{d2}) << v.raw;
        const std::vector<uint32_t> t = v.documents(app->m_trashId);
        EXPECT_TRUE(contains(t, d1) && contains(t, d3) && contains(t, d4)) << v.raw;
        EXPECT_EQ(v.doc(d1)->name, "First");
    }
    pane->Refresh();
    EXPECT_EQ(pane->count(), 1);

    // In the Trash, delete removes for good.
    tree->SelectFolder(app->m_trashId, false);
    pane->Refresh();
    pane->SelectIds({d1});
    answers = {QMessageBox::Yes};
    hv::testhooks::on_ask([&](int id) {
        EXPECT_EQ(id, hv::IDS_DELETE_PERMANENT);
        return QMessageBox::Yes;
    });
    ASSERT_TRUE(frame()->Command(hv::ID_DELETE));
    EXPECT_FALSE(contains(documents(app->m_trashId), d1));
    EXPECT_FALSE(contains(documents(folder), d1));
    EXPECT_EQ(pane->documents()->RowOf(d1), -1);
    EXPECT_EQ(store().doc(d1), nullptr);
}

// Merge, Remove page and Duplicate judged by what the server holds (the
// independent client) and by the pages of exports (tiffcp -c none).
TEST_F(ViewsTest, MergeRemovePageAndDuplicateAsTheServerAndTheExportsShow) {
    const uint32_t folder = make_folder(cabinet, "Letters");
    const uint32_t a = file_pages(folder, "A", {40, 80});
    const uint32_t b = file_pages(folder, "B", {120});
    ASSERT_EQ(exported_heights(frame(), a, 2), (std::vector<int>{40, 80}));
    tree->SelectFolder(folder, false);
    hv::CManagerView* pane = frame()->managerView();
    pane->Refresh();
    frame()->SetActiveView(pane);
    pane->SelectIds({a, b});
    ASSERT_TRUE(frame()->Command(hv::ID_MERGE));
    StoreView v = store();
    ASSERT_EQ(v.documents(folder).size(), 1u) << v.raw;
    const uint32_t merged = v.documents(folder)[0];
    EXPECT_EQ(v.doc(merged)->name, "Merged");
    EXPECT_EQ(v.doc(merged)->pages, 3);
    EXPECT_EQ(v.doc(a), nullptr);
    EXPECT_EQ(v.doc(b), nullptr);
    EXPECT_EQ(exported_heights(frame(), merged, 3), (std::vector<int>{40, 80, 120}));

    // Remove page takes the shown (first) page into a document of its own.
    pane->Refresh();
    pane->SelectIds({merged});
    ASSERT_TRUE(frame()->Command(hv::ID_REMOVE_PAGE));
    v = store();
    ASSERT_EQ(v.documents(folder).size(), 2u) << v.raw;
    EXPECT_EQ(v.doc(merged)->pages, 2);
    uint32_t single = 0;
    for (uint32_t d : v.documents(folder))
        if (d != merged)
            single = d;
    ASSERT_NE(single, 0u);
    EXPECT_EQ(v.doc(single)->pages, 1);
    EXPECT_EQ(exported_heights(frame(), merged, 2), (std::vector<int>{80, 120}));
    EXPECT_EQ(exported_heights(frame(), single, 1), std::vector<int>{40});

    // Duplicate: a copy with the same pages beside the source.
    pane->Refresh();
    pane->SelectIds({merged});
    ASSERT_TRUE(frame()->Command(hv::ID_DUPLICATE));
    v = store();
    ASSERT_EQ(v.documents(folder).size(), 3u) << v.raw;
    uint32_t copy = 0;
    for (uint32_t d : v.documents(folder))
        if (d != merged && d != single)
            copy = d;
    ASSERT_NE(copy, 0u);
    EXPECT_EQ(v.doc(copy)->pages, 2);
    EXPECT_EQ(exported_heights(frame(), copy, 2), (std::vector<int>{80, 120}));
    EXPECT_EQ(exported_heights(frame(), merged, 2), (std::vector<int>{80, 120}));
    EXPECT_TRUE(messages.empty()) << ::testing::PrintToString(messages);
}

// A document the server will not let this user read (another process holds
// it open, denying reads) is left out of the list, as the pane leaves it
// out, instead of emptying the list; once free it is shown again.
TEST_F(ViewsTest, AnUnreadableDocumentIsSkippedNotTheWholeList) {
    const uint32_t folder = make_folder(cabinet, "Letters");
    std::vector<uint32_t> docs;
    for (const char* n : {"One", "Two", "Three", "Four", "Five"})
        docs.push_back(file_document(folder, n));
    Child hold({bin_path("dsa_perm_holder"), host_name(), "0", "other",
                "hold=" + std::to_string(docs[4])});
    ASSERT_EQ(hold.line(), "RESULT 0");
    tree->SelectFolder(folder, false);
    hv::CManagerView* pane = frame()->managerView();
    for (int view : {hv::ID_LIST_VIEW, hv::ID_DOCUMENT_VIEW}) {
        pane->OnCommand(view);
        pane->Refresh();
        ASSERT_EQ(pane->count(), 4) << view;
        EXPECT_EQ(pane->documents()->RowOf(docs[4]), -1);
        for (int i = 0; i < 4; ++i)
            EXPECT_GE(pane->documents()->RowOf(docs[size_t(i)]), 0) << i;
    }
    EXPECT_TRUE(messages.empty()) << ::testing::PrintToString(messages);
    hold.send_line();
    EXPECT_EQ(hold.line(), "DONE");
    pane->Refresh();
    EXPECT_EQ(pane->count(), 5);
}

// A document deleted by another client while it is shown: the pane's
// commands on it fail quietly, and the server's event takes it out.
TEST_F(ViewsTest, ADocumentDeletedElsewhereWhileShown) {
    const uint32_t folder = make_folder(cabinet, "Letters");
    const uint32_t gone = file_document(folder, "Gone");
    const uint32_t kept = file_document(folder, "Kept");
    tree->SelectFolder(folder, false);
    hv::CManagerView* pane = frame()->managerView();
    pane->Refresh();
    frame()->SetActiveView(pane);
    ASSERT_EQ(pane->count(), 2);
    ASSERT_EQ(peer({"deldoc", std::to_string(gone)}), 0u);
    // Not yet refreshed: rename and delete of the gone document change
    // nothing and show nothing.
    ASSERT_GE(pane->documents()->RowOf(gone), 0);
    pane->SelectIds({gone});
    hv::testhooks::on_name([] { return QString("Renamed"); });
    EXPECT_TRUE(frame()->Command(hv::ID_RENAME));
    hv::testhooks::on_ask([](int) { return QMessageBox::Yes; });
    EXPECT_TRUE(frame()->Command(hv::ID_DELETE));
    const StoreView v = store();
    EXPECT_EQ(v.documents(folder), std::vector<uint32_t>{kept}) << v.raw;
    EXPECT_EQ(v.doc(gone), nullptr);
    EXPECT_TRUE(v.documents(app->m_trashId).empty()) << v.raw;
    EXPECT_TRUE(messages.empty()) << ::testing::PrintToString(messages);
    // The folder's event reloads the pane.
    orvl::osglue::clock::ScopedScale scale(20);
    ASSERT_TRUE(orvl::guitest::wait_until([&] { return pane->count() == 1; }, 120000));
    EXPECT_EQ(pane->documents()->RowOf(kept), 0);
}

TEST_F(ViewsTest, MergeAndDuplicateAndTheAdministratorRule) {
    const uint32_t folder = make_folder(cabinet, "Letters");
    const uint32_t d1 = file_document(folder, "One");
    const uint32_t d2 = file_document(folder, "Two");
    tree->SelectFolder(folder, false);
    hv::CManagerView* pane = frame()->managerView();
    pane->Refresh();
    frame()->SetActiveView(pane);
    pane->SelectIds({d1});
    EXPECT_FALSE(pane->CommandEnabled(hv::ID_MERGE));
    EXPECT_TRUE(frame()->Command(hv::ID_DUPLICATE));
    ASSERT_EQ(documents(folder).size(), 3u);

    pane->Refresh();
    pane->SelectIds({d1, d2});
    ASSERT_TRUE(frame()->Command(hv::ID_MERGE));
    const std::vector<uint32_t> left = documents(folder);
    ASSERT_EQ(left.size(), 2u);
    EXPECT_FALSE(contains(left, d1) || contains(left, d2));
    bool found = false;
    for (uint32_t id : left) {
        DsaDocumentRecord r{};
        ASSERT_EQ(DsaReadDocumentAttributes(id, &r, nullptr), 0);
        if (std::string(r.name) == "Merged") {
            found = true;
            EXPECT_EQ(r.page_count, 2u);
        }
    }
    EXPECT_TRUE(found);

    // Remove page: the shown (first) page becomes a document of its own;
    // Split stays off while the first page is shown.
    uint32_t merged = 0;
    for (uint32_t id : left) {
        DsaDocumentRecord r{};
        ASSERT_EQ(DsaReadDocumentAttributes(id, &r, nullptr), 0);
        if (std::string(r.name) == "Merged")
            merged = id;
    }
    pane->Refresh();
    pane->SelectIds({merged});
    EXPECT_FALSE(pane->CommandEnabled(hv::ID_SPLIT));
    ASSERT_TRUE(frame()->Command(hv::ID_REMOVE_PAGE));
    const std::vector<uint32_t> after = documents(folder);
    ASSERT_EQ(after.size(), 3u);
    DsaDocumentRecord m{};
    ASSERT_EQ(DsaReadDocumentAttributes(merged, &m, nullptr), 0);
    EXPECT_EQ(m.page_count, 1u);
    for (uint32_t id : after)
        if (!contains(left, id)) {
            DsaDocumentRecord r{};
            ASSERT_EQ(DsaReadDocumentAttributes(id, &r, nullptr), 0);
            EXPECT_EQ(r.page_count, 1u);
        }
    // A one-page document has no page to remove.
    pane->Refresh();
    pane->SelectIds({merged});
    EXPECT_FALSE(pane->CommandEnabled(hv::ID_REMOVE_PAGE));

    // Without the administrator permission: no delete, rename or merge;
    // duplicate stays.
    app->m_adminMode = false;
    pane->Refresh();
    pane->SelectIds(left);
    EXPECT_FALSE(pane->CommandEnabled(hv::ID_DELETE));
    EXPECT_FALSE(pane->CommandEnabled(hv::ID_MERGE));
    EXPECT_TRUE(pane->CommandEnabled(hv::ID_DUPLICATE));
}

} // namespace

namespace {

using namespace hvtest;

// What tiffinfo says of a file ("" when it cannot read it).
std::string tiffinfo(const std::string& path) {
    std::string out;
    FILE* p = popen(("tiffinfo '" + path + "' 2>/dev/null").c_str(), "r");
    if (!p)
        return out;
    char buf[512];
    while (fgets(buf, sizeof buf, p))
        out += buf;
    return pclose(p) == 0 ? out : std::string();
}

TEST_F(ViewsTest, ExportWritesOneTiffPerPageAndReportsFailures) {
    const uint32_t folder = make_folder(cabinet, "Letters");
    const uint32_t doc = file_document(folder, "Two pages", 2);
    tree->SelectFolder(folder, false);
    hv::CManagerView* pane = frame()->managerView();
    pane->Refresh();
    pane->SelectIds({doc});
    orvltest::TempDir files;
    const std::string base = files.file("out.tif");
    hv::testhooks::on_export_dialog(
        [&] { return std::make_pair(QString::fromStdString(base), 5); });
    ASSERT_TRUE(frame()->Command(hv::ID_BTN_EXPORT));
    EXPECT_TRUE(messages.empty());
    for (const char* page : {"out_1.tif", "out_2.tif"}) {
        const std::string info = tiffinfo(files.file(page));
        EXPECT_NE(info.find("Image Width: 1728"), std::string::npos) << page;
    }
    // The temporary compound document is gone from the private folder.
    for (const auto& e :
         std::filesystem::directory_iterator(orvl::instance::path(orvl::instance::Folder::Tmp)))
        EXPECT_NE(e.path().filename().string().rfind("qcd", 0), 0u) << e.path();
    EXPECT_EQ(hv::ExportFormatOfFilter(6), 0);
    EXPECT_EQ(hv::ExportFormatOfFilter(3), 3);
    // Cancel writes nothing; a document gone meanwhile shows 61370.
    hv::testhooks::on_export_dialog([] { return std::make_pair(QString(), 5); });
    EXPECT_TRUE(hv::ExportDocument(pane, doc));
    ASSERT_EQ(DocXDeleteDocument(doc), 0);
    hv::testhooks::on_export_dialog(
        [&] { return std::make_pair(QString::fromStdString(base), 5); });
    EXPECT_FALSE(hv::ExportDocument(pane, doc));
    EXPECT_EQ(messages, std::vector<int>{hv::IDS_EXPORT_ERROR});
    hv::testhooks::on_export_dialog({});
}

class NoCabinetTest : public HubviewTest {};

TEST_F(ViewsTest, AFolderTheServerKeepsInTheTrashStaysInTheTree) {
    const uint32_t doomed = make_folder(app->m_trashId, "Held");
    tree->TrashItem()->setExpanded(true);
    ASSERT_NE(shown(doomed), nullptr);
    frame()->SetActiveView(tree);
    tree->setCurrentItem(shown(doomed));
    ASSERT_EQ(app->m_folderId, doomed);
    // Another process holds the folder open for update: the delete fails.
    Child hold(
        {bin_path("dsa_perm_holder"), host_name(), "0", "other", "hold=" + std::to_string(doomed)});
    ASSERT_EQ(hold.line(), "RESULT 0");
    hv::testhooks::on_ask([](int) { return QMessageBox::Yes; });
    EXPECT_TRUE(frame()->Command(hv::ID_DELETE));
    ASSERT_TRUE(contains(subfolders(app->m_trashId), doomed));
    EXPECT_NE(shown(doomed), nullptr);
    ASSERT_NE(store().folder(doomed), nullptr);
    EXPECT_EQ(store().folder(doomed)->parent, app->m_trashId);
    hold.send_line();
    EXPECT_EQ(hold.line(), "DONE");
    // Once free it goes, from the server and from the tree.
    tree->setCurrentItem(shown(doomed));
    ASSERT_EQ(app->m_folderId, doomed);
    EXPECT_TRUE(frame()->Command(hv::ID_DELETE));
    EXPECT_FALSE(contains(subfolders(app->m_trashId), doomed));
    EXPECT_EQ(shown(doomed), nullptr);
    EXPECT_EQ(store().folder(doomed), nullptr);
}

TEST_F(NoCabinetTest, AUserWithoutAPlainTopFolderIsRefusedWith61289) {
    init_database(0);
    // Take the user's plain top-level folder away.
    ASSERT_EQ(DsaInitialize(), 0);
    uint32_t id = 7;
    ASSERT_EQ(DsaLoginHYL(host_name().c_str(), "", &id, 0, 0), 0);
    uint32_t plain = 0;
    ASSERT_EQ(NuGetUserFolderByType(user, DSA_FOLDER_PLAIN, &plain), 1u);
    ASSERT_EQ(DsaDeleteFolder(plain), 0);
    EXPECT_EQ(DsaLogoutHYL(0), 0);
    EXPECT_EQ(DsaShutdown(), 0);
    orvl::dsalogin::testhooks::reset_caches();

    EXPECT_EQ(start_app(), 0);
    EXPECT_NE(std::find(messages.begin(), messages.end(), int(hv::IDS_STORE_FAILED)),
              messages.end());
}

} // namespace

namespace {

using namespace hvtest;

// The server announces its shut-down while a several-document delete asks
// its questions: the command ends without losing a document (each is in
// its folder or in the Trash, as the independent client reads), and then
// every folder and document command is off.
TEST_F(ViewsTest, AServerShuttingDownDuringASeveralDocumentDelete) {
    WrtProfileInt("Object API", "Timeout", 600);
    orvl::osglue::clock::ScopedScale scale(50);
    const uint32_t folder = make_folder(cabinet, "Letters");
    const std::vector<uint32_t> docs = {file_document(folder, "One"), file_document(folder, "Two"),
                                        file_document(folder, "Three")};
    tree->SelectFolder(folder, false);
    hv::CManagerView* pane = frame()->managerView();
    pane->Refresh();
    frame()->SetActiveView(pane);
    pane->SelectIds(docs);
    int asked = 0;
    bool noticed = false;
    hv::testhooks::on_ask([&](int id) {
        if (id == hv::IDS_TO_TRASH && asked++ == 0) {
            const uint8_t two[2] = {2, 0};
            EXPECT_EQ(DsaSetServerData(OVAID_SHUT_DOWN, 0, OV_TYPE_WORD, 2, two), 0);
            noticed = orvl::guitest::wait_until([&] { return app->m_serverShuttingDown; }, 60000);
        }
        return QMessageBox::Yes;
    });
    EXPECT_TRUE(frame()->Command(hv::ID_DELETE));
    EXPECT_TRUE(noticed);
    const StoreView v = store();
    size_t placed = 0;
    for (uint32_t d : docs) {
        ASSERT_NE(v.doc(d), nullptr) << d << v.raw;
        placed += v.doc(d)->folder == folder || v.doc(d)->folder == app->m_trashId;
    }
    EXPECT_EQ(placed, docs.size()) << v.raw;
    frame()->UpdateCommandUI();
    for (int id : {hv::ID_DELETE, hv::ID_RENAME, hv::ID_MERGE, hv::ID_DUPLICATE})
        EXPECT_FALSE(pane->CommandEnabled(id)) << id;
    EXPECT_FALSE(frame()->Command(hv::ID_DELETE));
    frame()->SetActiveView(tree);
    EXPECT_FALSE(frame()->Command(hv::ID_NEW_FOLDER));
    EXPECT_TRUE(orvl::guitest::wait_until([&] { return !tree->isEnabled(); }, 60000));
    for (auto* b : boxes(hv::IDS_SERVER_SHUTDOWN))
        b->accept();
    const uint8_t zero[2] = {0, 0};
    EXPECT_EQ(DsaSetServerData(OVAID_SHUT_DOWN, 0, OV_TYPE_WORD, 2, zero), 0);
}

} // namespace

namespace {

using namespace hvtest;

// The real Create Folder and Rename dialogs: OK runs their checks and the
// dialog stays open on a refusal; what they create and rename is read back
// with the independent client.
TEST_F(ViewsTest, TheNameDialogsKeepTheirChecksOpen) {
    const uint32_t letters = make_folder(cabinet, "Letters");
    const uint32_t bills = make_folder(cabinet, "Bills");
    tree->CabinetItem()->setExpanded(false);
    tree->CabinetItem()->setExpanded(true);
    frame()->SetActiveView(tree);
    tree->setCurrentItem(tree->CabinetItem());
    std::vector<bool> accepted;
    auto ok = [&](hv::CNameDialog& d, const QString& text) {
        d.edit()->selectAll();
        QTest::keyClicks(d.edit(), text);
        d.buttons()->button(QDialogButtonBox::Ok)->click();
        accepted.push_back(d.result() == QDialog::Accepted);
    };
    hv::testhooks::on_name_dialog([&](hv::CNameDialog& d) {
        EXPECT_EQ(d.windowTitle(), "Orvella Create Folder");
        QTest::keyClicks(d.edit(), QString(40, 'n'));
        EXPECT_EQ(d.edit()->text().size(), 39) << "no 40th character";
        ok(d, "    ");     // blanks only: Error Creating Folder
        ok(d, "LETTERS");  // another folder's name in other case
        ok(d, "  Lead  "); // created with its leading blanks
        return d.result() == QDialog::Accepted;
    });
    ASSERT_TRUE(frame()->Command(hv::ID_NEW_FOLDER));
    EXPECT_EQ(accepted, (std::vector<bool>{false, false, true}));
    EXPECT_EQ(messages, (std::vector<int>{hv::IDS_CREATE_FOLDER_FAILED, hv::IDS_FOLDER_EXISTS}));
    StoreView v = store();
    ASSERT_EQ(v.subfolders(cabinet).size(), 3u) << v.raw;
    uint32_t lead = 0;
    for (uint32_t f : v.subfolders(cabinet))
        if (f != letters && f != bills)
            lead = f;
    EXPECT_EQ(v.folder(lead)->name, "  Lead");
    EXPECT_EQ(v.folder(lead)->type, 0);
    ASSERT_NE(shown(lead), nullptr);

    // Rename Letters: a sibling's name or its own in other case is refused;
    // the same name closes with OK and changes nothing; then a new name.
    tree->setCurrentItem(shown(letters));
    ASSERT_EQ(app->m_folderId, letters);
    messages.clear();
    accepted.clear();
    hv::testhooks::on_name_dialog([&](hv::CNameDialog& d) {
        EXPECT_EQ(d.windowTitle(), "Rename Folder");
        EXPECT_EQ(d.edit()->text(), "Letters");
        EXPECT_NE(d.findChild<QPushButton*>("1000"), nullptr);
        ok(d, "bills");
        ok(d, "LETTERS");
        ok(d, "Letters");
        return d.result() == QDialog::Accepted;
    });
    ASSERT_TRUE(frame()->Command(hv::ID_RENAME));
    EXPECT_EQ(accepted, (std::vector<bool>{false, false, true}));
    EXPECT_EQ(messages, (std::vector<int>{hv::IDS_FOLDER_EXISTS, hv::IDS_FOLDER_EXISTS}));
    EXPECT_EQ(store().folder(letters)->name, "Letters");
    hv::testhooks::on_name_dialog([&](hv::CNameDialog& d) {
        ok(d, "Mail  ");
        return d.result() == QDialog::Accepted;
    });
    ASSERT_TRUE(frame()->Command(hv::ID_RENAME));
    EXPECT_EQ(store().folder(letters)->name, "Mail");
    EXPECT_EQ(shown(letters)->text(0), "Mail");

    // Rename a document: another document's name keeps the dialog open.
    const uint32_t one = file_document(letters, "One");
    file_document(letters, "Two");
    tree->SelectFolder(letters, false);
    hv::CManagerView* pane = frame()->managerView();
    pane->Refresh();
    frame()->SetActiveView(pane);
    pane->SelectIds({one});
    messages.clear();
    accepted.clear();
    hv::testhooks::on_name_dialog([&](hv::CNameDialog& d) {
        EXPECT_EQ(d.windowTitle(), "Rename Document");
        ok(d, "Two");
        ok(d, "Uno");
        return d.result() == QDialog::Accepted;
    });
    ASSERT_TRUE(frame()->Command(hv::ID_RENAME));
    EXPECT_EQ(accepted, (std::vector<bool>{false, true}));
    EXPECT_EQ(messages, std::vector<int>{hv::IDS_DOCUMENT_EXISTS});
    EXPECT_EQ(store().doc(one)->name, "Uno");
    EXPECT_EQ(pane->documents()->entry(pane->documents()->RowOf(one)).name, "Uno");
    hv::testhooks::on_name_dialog({});
}

} // namespace

namespace {

using namespace hvtest;

// The In Box label counts the documents the user has not examined, in
// bold, only while there are some; the server's events keep it current.
TEST_F(ViewsTest, TheInBoxLabelCountsUnexaminedDocuments) {
    orvl::osglue::clock::ScopedScale scale(20);
    QTreeWidgetItem* inbox = tree->topLevelItem(0);
    const uint32_t inbox_id = hv::CFolderView::FolderOf(inbox);
    const QString name = inbox->text(0);
    EXPECT_FALSE(inbox->font(0).bold());
    // Shown elsewhere, so that reading the In Box examines nothing.
    tree->SelectFolder(cabinet, false);
    file_document(inbox_id, "Fax A");
    file_document(inbox_id, "Fax B");
    ASSERT_TRUE(orvl::guitest::wait_until([&] { return inbox->text(0) == name + " (2)"; }, 120000))
        << inbox->text(0).toStdString();
    EXPECT_TRUE(inbox->font(0).bold());
    // Every one examined: a change in the folder (one moved out) brings the
    // event that recounts.
    const uint32_t c = file_document(inbox_id, "Fax C");
    for (uint32_t d : documents(inbox_id))
        ASSERT_EQ(DocXExaminedDocument(d, 1), 0);
    ASSERT_EQ(DocXMoveDocument(c, cabinet, 0), 0);
    ASSERT_TRUE(orvl::guitest::wait_until([&] { return inbox->text(0) == name; }, 120000))
        << inbox->text(0).toStdString();
    EXPECT_FALSE(inbox->font(0).bold());
    file_document(inbox_id, "Fax D");
    ASSERT_TRUE(orvl::guitest::wait_until([&] { return inbox->text(0) == name + " (1)"; }, 120000))
        << inbox->text(0).toStdString();
    EXPECT_TRUE(inbox->font(0).bold());
}

} // namespace

namespace {

using namespace hvtest;

// Before the first start the user's top-level plain folder is of type 0;
// the first start turns that same folder into the Cabinet (type 9, named
// "Cabinet") on the server.
TEST_F(NoCabinetTest, TheFirstStartTurnsThePlainTopFolderIntoTheCabinet) {
    init_database(0);
    const StoreView before = read_store();
    ASSERT_TRUE(before.ok) << before.raw;
    uint32_t plain = 0;
    for (const StoreFolder& f : before.folders) {
        EXPECT_NE(f.type, 9) << before.raw;
        if (f.depth == 0 && f.type == 0)
            plain = f.id;
    }
    ASSERT_NE(plain, 0u) << before.raw;
    ASSERT_EQ(start_app(), 1);
    const StoreView after = read_store();
    ASSERT_TRUE(after.ok) << after.raw;
    ASSERT_NE(after.folder(plain), nullptr) << after.raw;
    EXPECT_EQ(after.folder(plain)->type, 9);
    EXPECT_EQ(after.folder(plain)->name, "Cabinet");
    EXPECT_EQ(hv::CFolderView::FolderOf(frame()->folderView()->CabinetItem()), plain);
    EXPECT_EQ(after.folders.size(), before.folders.size());
}

} // namespace
