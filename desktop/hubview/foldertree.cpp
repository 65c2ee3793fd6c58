// The folder tree: build, expansion, server events, folder commands and the
// folder drag inside the tree.
#include "hubview/foldertree.h"

#include "hubview/askbox.h"
#include "hubview/docactions.h"
#include "hubview/docpane.h"
#include "hubview/dragmanager.h"
#include "hubview/folderdrag.h"
#include "hubview/mainframe.h"
#include "hubview/managerapp.h"
#include "hubview/msgbox.h"
#include "hubview/resources.h"
#include "hubview/scopes.h"
#include "hubview/strings.h"

#include "pageops/pageops.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QHeaderView>
#include <QMimeData>

#include <cstring>
#include <set>
#include <vector>

namespace orvl::hubview {

namespace {

// The id and type behind an item are kept in these roles of column 0. The text can't identify a
// folder, as the In Box adds its unread count there.
constexpr int kIdRole = Qt::UserRole;
constexpr int kTypeRole = Qt::UserRole + 1;
// Depth counts from 0 at the top level: a parent at depth 4 can still take a child, one at depth 5
// cannot.
constexpr int kMaxDepth = 5;

// The Cabinet (type 9) shares slot 0 with the plain folders, so moving between the two counts as
// staying in one kind.
int slot_of(int folder_type) {
    return folder_type == 9 ? 0 : folder_type;
}

// Reads without asking for a lock. On failure the outputs keep their old values, so callers must
// test the result before using them.
bool read_folder(std::uint32_t id, QString* name, int* type) {
    DsaFolderRecord r{};
    if (id == 0 || DsaReadFolderAttributes(id, &r, nullptr) != 0)
        return false;
    *name = QString::fromUtf8(r.name, int(strnlen(r.name, sizeof r.name)));
    *type = int(r.folder_type);
    return true;
}

// The folder children of a folder; false when they cannot be listed.
bool subfolders(std::uint32_t id, std::vector<std::uint32_t>* out) {
    DsaSet* set = nullptr;
    std::uint16_t n = 0;
    if (DsaEstablishSet(6, id, 0, &set, &n) != 0)
        return false;
    // A member that cannot be fetched is skipped and the call still succeeds, so the list may hold
    // fewer ids than the set. Ids are appended to whatever the vector already holds.
    for (std::uint16_t i = 0; i < n; ++i) {
        std::uint32_t child = 0;
        if (DsaGetMember(set, i, &child) == 0)
            out->push_back(child);
    }
    // The set is released on the one path where it was established.
    DsaReleaseSet(set);
    return true;
}

// Whether a folder child of `parent` is named `name`, compared without
// regard to case (the folder itself counts); false when the children
// cannot be listed.
bool sibling_named(std::uint32_t parent, const QString& name) {
    std::vector<std::uint32_t> children;
    if (!subfolders(parent, &children))
        return false;
    for (std::uint32_t c : children) {
        QString other;
        int type = -1;
        // An unreadable sibling cannot be compared and counts as a different name.
        if (read_folder(c, &other, &type) && other.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// A folder that cannot be listed counts as having no subfolders, so it gets no expand button.
bool has_subfolders(std::uint32_t id) {
    std::vector<std::uint32_t> children;
    return subfolders(id, &children) && !children.empty();
}

// A child with empty text and id 0 that only shows the expand button.
void add_placeholder(QTreeWidgetItem* item) {
    auto* p = new QTreeWidgetItem(item);
    p->setData(0, kIdRole, 0u);
}

void set_bold(QTreeWidgetItem* item, bool bold) {
    QFont f = item->font(0);
    f.setBold(bold);
    item->setFont(0, f);
}

// Inserts a plain folder child in name order.
QTreeWidgetItem* insert_sorted(QTreeWidgetItem* parent, std::uint32_t id, const QString& name) {
    int at = 0;
    // Equal names go after those already there. The id test stops at a placeholder, whose empty
    // text would otherwise sort before every name. With "Alpha" and "beta" present, "Bravo" goes
    // in at 2.
    while (at < parent->childCount() &&
           QString::compare(parent->child(at)->text(0), name, Qt::CaseInsensitive) <= 0 &&
           CFolderView::FolderOf(parent->child(at)) != 0)
        ++at;
    auto* item = new QTreeWidgetItem;
    item->setText(0, name);
    item->setData(0, kIdRole, id);
    item->setData(0, kTypeRole, 0);
    item->setIcon(0, QIcon::fromTheme("folder"));
    parent->insertChild(at, item);
    return item;
}

// The number of folder levels below a folder (0 without subfolders); -1
// when unreadable.
int levels_below(std::uint32_t id, int guard = 0) {
    std::vector<std::uint32_t> children;
    // The guard ends the descent at more than 16 levels and reports the folder as unreadable, so a
    // very deep or circular structure cannot recurse without end.
    if (guard > 16 || !subfolders(id, &children))
        return -1;
    int most = 0;
    for (std::uint32_t c : children) {
        const int l = levels_below(c, guard + 1);
        // One unreadable branch makes the whole result -1, since a depth computed without it could
        // be too small for dropAllowed().
        if (l < 0)
            return -1;
        // A child with nothing below it returns 0 and so adds one level: a folder holding A, with
        // B inside A, gives 2.
        most = std::max(most, l + 1);
    }
    return most;
}

} // namespace

CFolderView::CFolderView(QWidget* parent) : QTreeWidget(parent) {
    setObjectName("CFolderView");
    header()->hide();
    setRootIsDecorated(true);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    // The handle is what watch() passes to the server, so folder events come back through
    // message().
    handle_ = msgbus::register_widget(
        this, "CFolderView",
        [this](std::uint32_t m, std::uint64_t w, std::int64_t l) { return message(m, w, l); });
    // filling_ is set while the tree changes its own items. The three handlers here then do
    // nothing, so that code neither refills a branch nor selects a folder by accident.
    connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
        if (!filling_)
            fillChildren(item);
    });
    // Collapsing drops the child items, and a placeholder keeps the expand button if the server
    // still lists subfolders. The next expansion reads them afresh. The Cabinet keeps its
    // children.
    connect(this, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) {
        if (filling_ || item == cabinet_)
            return;
        clearChildren(item);
        if (has_subfolders(FolderOf(item)))
            add_placeholder(item);
    });
    connect(this, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        if (!filling_ && item && FolderOf(item))
            SelectFolder(FolderOf(item));
    });
}

// Every registration names this widget's handle as receiver, so the ones held here are given back
// before the widget goes.
CFolderView::~CFolderView() {
    for (DsaEventRegistration*& r : registrations_)
        if (r) {
            DsaUnregisterEvent(r);
            r = nullptr;
        }
    for (auto& [id, r] : watched_)
        DsaUnregisterEvent(r);
    watched_.clear();
}

// Returns a reference so that the caller can store or clear the registration in place. The modulo
// keeps the index inside the array.
DsaEventRegistration*& CFolderView::Registration(int folder_type) {
    return registrations_[size_t(slot_of(folder_type)) % registrations_.size()];
}

// 0 stands for both no item and a placeholder, so callers can test for a real folder with one
// comparison.
std::uint32_t CFolderView::FolderOf(const QTreeWidgetItem* item) {
    return item ? item->data(0, kIdRole).toUInt() : 0;
}

int CFolderView::Depth(const QTreeWidgetItem* item) {
    int depth = 0;
    for (const QTreeWidgetItem* p = item ? item->parent() : nullptr; p; p = p->parent())
        ++depth;
    return depth;
}

// Walks the items in the tree, so a folder inside a branch that has not been filled gives null
// even though it exists on the server. Id 0 is refused first because placeholders carry it.
QTreeWidgetItem* CFolderView::ItemOf(std::uint32_t folder_id) const {
    if (folder_id == 0)
        return nullptr;
    for (QTreeWidgetItemIterator it(const_cast<CFolderView*>(this)); *it; ++it)
        if (FolderOf(*it) == folder_id)
            return *it;
    return nullptr;
}

QTreeWidgetItem* CFolderView::addTop(std::uint32_t id, const QString& name, int type) {
    auto* item = new QTreeWidgetItem(this);
    item->setText(0, name);
    item->setData(0, kIdRole, id);
    item->setData(0, kTypeRole, type);
    const char* icon = type == 7   ? "user-trash"
                       : type == 2 ? "mail-folder-inbox"
                       : type == 9 ? "folder-documents"
                                   : "folder";
    item->setIcon(0, QIcon::fromTheme(icon));
    return item;
}

int CFolderView::LoadFolders() {
    CManagerApp* app = theApp();
    // clear() can change the current item. With filling_ set, that does not select a folder
    // halfway through the load.
    filling_ = true;
    clear();
    // clear() has deleted the items these pointers named, so they are reset before any early
    // return.
    inbox_ = scan_ = sent_ = trash_ = cabinet_ = nullptr;
    std::vector<std::uint32_t> top;
    const std::uint32_t user = app ? app->m_userId : 0;
    if (user == 0 || !subfolders(user, &top)) {
        filling_ = false;
        return DOCX_FAILED;
    }
    std::uint32_t inbox_id = 0;
    for (std::uint32_t id : top) {
        QString name;
        int type = 0;
        if (!read_folder(id, &name, &type))
            continue;
        switch (type) {
        case 2:
            inbox_id = id;
            inbox_ = addTop(id, name, type);
            // Loading the tree marks the In Box folder itself as examined. The unread count in its
            // text is fetched separately by updateInbox().
            DocXSetFolderExamined(id, 1);
            break;
        case 3:
            scan_ = addTop(id, name, type);
            break;
        case 4:
            sent_ = addTop(id, name, type);
            break;
        case 7:
            trash_ = addTop(id, name, type);
            if (app)
                app->m_trashId = id;
            break;
        case 0:
        case 9: {
            if (cabinet_)
                break; // one Cabinet per user: the first found
            if (type == 0) {
                // The first start: the top-level plain folder becomes the Cabinet.
                DsaFolderRecord r{};
                DsaLock* lock = nullptr;
                if (DsaReadFolderAttributes(id, &r, &lock) == 0) {
                    const QByteArray cab = HvString(IDS_CABINET).toUtf8();
                    // The field is zeroed and at most its size minus one bytes are copied, so the
                    // stored name always ends in a zero.
                    std::memset(r.name, 0, sizeof r.name);
                    std::memcpy(r.name, cab.constData(),
                                std::min<size_t>(size_t(cab.size()), sizeof r.name - 1));
                    r.folder_type = 9;
                    // The lock from the read is released here only when the write fails.
                    if (DsaWriteFolderAttributes(lock, &r) != 0)
                        DsaReleaseLock(lock);
                }
                name = HvString(IDS_CABINET);
            }
            // Added as type 9 whatever was read, so the new Cabinet behaves as one from this first
            // load on.
            cabinet_ = addTop(id, name, 9);
            break;
        }
        default:
            break;
        }
    }
    // The order of the top level: In Box, Scan, Sent Fax, Cabinet, Trash.
    for (QTreeWidgetItem* item : {inbox_, scan_, sent_, cabinet_, trash_})
        if (item)
            addTopLevelItem(takeTopLevelItem(indexOfTopLevelItem(item)));
    filling_ = false;
    // The In Box and the Cabinet are required, while Scan, Sent Fax and Trash may be absent and
    // are tested wherever they are used.
    if (!cabinet_ || !inbox_)
        return DOCX_FAILED;
    updateInbox();
    updateTrash();
    // The Trash starts collapsed, so a placeholder is enough. Its real children are read when it
    // is expanded.
    if (trash_ && has_subfolders(FolderOf(trash_)))
        add_placeholder(trash_);
    fillChildren(cabinet_);
    // The children were filled just above, so the expand handler is kept from reading them a
    // second time.
    filling_ = true;
    cabinet_->setExpanded(true);
    filling_ = false;
    // Makes the In Box current without loading its documents, as refresh is false.
    SelectFolder(inbox_id, false);
    return 0;
}

void CFolderView::clearChildren(QTreeWidgetItem* item) {
    // Forget the registrations of the folders whose children leave.
    std::vector<std::uint32_t> gone;
    for (QTreeWidgetItemIterator it(item); *it; ++it)
        if (*it != item && watched_.count(FolderOf(*it)))
            gone.push_back(FolderOf(*it));
    for (std::uint32_t id : gone)
        unwatch(id);
    // takeChildren() detaches the items first, and deleting them then frees their own children
    // too.
    qDeleteAll(item->takeChildren());
}

// Rebuilds one level from the server's list. Since the items are deleted and made anew, the open
// folders, the selection and the old names are noted by folder id beforehand and applied again
// afterwards. Item pointers into this branch are invalid after the call.
void CFolderView::fillChildren(QTreeWidgetItem* item) {
    const std::uint32_t id = FolderOf(item);
    std::vector<std::uint32_t> children;
    // A list that cannot be read leaves the present children as they are, so a failed call does
    // not empty the branch.
    if (id == 0 || !subfolders(id, &children))
        return;
    // Keep open what was open.
    std::set<std::uint32_t> open;
    for (QTreeWidgetItemIterator it(item); *it; ++it)
        if (*it != item && (*it)->isExpanded())
            open.insert(FolderOf(*it));
    const std::uint32_t selected = FolderOf(currentItem());
    // A folder shown before whose record cannot be read now (held by
    // another client) keeps its place and text: the server still lists it.
    std::map<std::uint32_t, QString> before;
    for (int i = 0; i < item->childCount(); ++i)
        before[FolderOf(item->child(i))] = item->child(i)->text(0);
    filling_ = true;
    clearChildren(item);
    for (std::uint32_t child : children) {
        QString name;
        int type = 0;
        if (!read_folder(child, &name, &type)) {
            auto it = before.find(child);
            if (it == before.end())
                continue; // unreadable records are left out
            name = it->second;
        } else if (type != 0) {
            continue;
        }
        QTreeWidgetItem* c = insert_sorted(item, child, name);
        // Only a button is added here. The level below is read when the child is expanded.
        if (has_subfolders(child))
            add_placeholder(c);
    }
    filling_ = false;
    // Registered after filling, and only once per folder: watch() returns at once when the id is
    // known, so repeated refills add no second registration.
    watch(item);
    // filling_ is off here on purpose: each setExpanded() reaches the expand handler, which fills
    // that child in turn.
    for (int i = 0; i < item->childCount(); ++i)
        if (open.count(FolderOf(item->child(i))))
            item->child(i)->setExpanded(true);
    // The old current item was deleted if it lay in this branch. Its successor is made current
    // under filling_, so the folder is not selected and loaded again.
    if (QTreeWidgetItem* s = ItemOf(selected); s && s != currentItem()) {
        filling_ = true;
        setCurrentItem(s);
        filling_ = false;
    }
}

void CFolderView::watch(QTreeWidgetItem* item) {
    const std::uint32_t id = FolderOf(item);
    if (id == 0 || watched_.count(id))
        return;
    DsaEventRegistration* r = nullptr;
    // Only a successful registration is recorded. After a failure the id stays out of the map, and
    // the next fill of this folder tries again.
    if (DsaRegisterEventMsg(id, 2, 6, &r, handle_, HV_MSG_FOLDERS_EVENT) == 0)
        watched_[id] = r;
}

void CFolderView::unwatch(std::uint32_t folder_id) {
    auto it = watched_.find(folder_id);
    if (it == watched_.end())
        return;
    // The server registration is ended before the map entry goes, as the entry holds the only
    // pointer to it kept here.
    DsaUnregisterEvent(it->second);
    watched_.erase(it);
}

void CFolderView::updateInbox() {
    DocXFolderInfo info{};
    if (!inbox_ || DocXGetFolderInfo(FolderOf(inbox_), &info) != 0)
        return;
    // Starts at 0, so if the count cannot be fetched the In Box shows its bare name.
    std::uint16_t unread = 0;
    DocXCountUnexaminedDoc(FolderOf(inbox_), &unread);
    const QString name = QString::fromUtf8(info.name, int(strnlen(info.name, sizeof info.name)));
    // With 3 unread documents a folder named "In Box" reads "In Box (3)" in bold, and with none
    // just "In Box" in normal weight.
    inbox_->setText(0, unread ? QStringLiteral("%1 (%2)").arg(name).arg(unread) : name);
    set_bold(inbox_, unread != 0);
}

void CFolderView::updateTrash() {
    DocXFolderInfo info{};
    if (!trash_ || DocXGetFolderInfo(FolderOf(trash_), &info) != 0)
        return;
    // Subfolders count as well as documents, so a Trash holding just one empty folder is shown as
    // full.
    const bool full = info.document_count != 0 || info.subfolder_count != 0;
    set_bold(trash_, full);
    trash_->setIcon(0, QIcon::fromTheme(full ? "user-trash-full" : "user-trash"));
    if (CManagerApp* app = theApp())
        app->m_trashNotEmpty = full;
}

// Makes a folder the application's current one, whether it was clicked or chosen by code. The
// record is read first, and if that fails the old folder stays current in every respect.
void CFolderView::SelectFolder(std::uint32_t folder_id, bool refresh) {
    CManagerApp* app = theApp();
    QString name;
    int type = 0;
    if (!app || app->m_serverShuttingDown || !read_folder(folder_id, &name, &type))
        return;
    DocXSetFolderExamined(folder_id, 1);
    // One registration per folder type: a plain folder replaces the last.
    if (app->m_folderId && app->m_folderId != folder_id && slot_of(app->m_folderType) == 0 &&
        slot_of(type) == 0)
        app->SetFolderEvents(1, app->m_folderId, 0);
    app->m_folderId = folder_id;
    app->m_folderType = type;
    app->m_folderName = name;
    app->SetFolderEvents(0, folder_id, 0);
    // The folder may have no item while its branch is collapsed. It still becomes the current
    // folder, only without a mark in the tree.
    if (QTreeWidgetItem* item = ItemOf(folder_id); item && item != currentItem()) {
        filling_ = true;
        setCurrentItem(item);
        filling_ = false;
    }
    app->UpdateTitle();
    // Comes last, when the application's folder id, type and name already describe the new folder.
    if (refresh)
        app->RefreshDocuments();
}

void CFolderView::OnNewFolder() {
    CManagerApp* app = theApp();
    QTreeWidgetItem* parent = currentItem();
    const int type = parent ? parent->data(0, kTypeRole).toInt() : -1;
    // New folders go only below plain folders and the Cabinet. With no current item the type is
    // -1, which is refused too.
    if (!app || app->m_serverShuttingDown || (type != 0 && type != 9))
        return;
    if (Depth(parent) >= kMaxDepth) {
        HvMessage(this, IDS_TOO_DEEP, BoxIcon::Warning);
        return;
    }
    // OK creates the folder; the dialog stays open on an empty name, a
    // name the parent already holds (in any case) or a failed creation.
    const std::uint32_t parent_id = FolderOf(parent);
    std::uint32_t id = 0;
    // The callback decides whether the dialog may close. It creates the folder itself and leaves
    // the new id in `id`, so a cancelled dialog returns with id still 0.
    const QString name = HvAskName(this, {}, false, [&](const QString& wanted) {
        if (wanted.isEmpty()) {
            HvMessage(this, IDS_CREATE_FOLDER_FAILED, BoxIcon::Warning);
            return false;
        }
        if (sibling_named(parent_id, wanted)) {
            HvMessage(this, IDS_FOLDER_EXISTS, BoxIcon::Warning);
            return false;
        }
        DsaFolderRecord r{};
        const QByteArray bytes = wanted.toUtf8();
        // At most 39 bytes are copied into the zeroed record, so longer names are cut.
        std::memcpy(r.name, bytes.constData(), std::min<size_t>(size_t(bytes.size()), 39));
        r.folder_type = 0;
        if (DsaCreateFolderWithParent(&r, app->m_userId, parent_id, &id) != 0) {
            // Reset after a failure, so that the test behind the dialog cannot take a leftover
            // value for a created folder.
            id = 0;
            HvMessage(this, IDS_CREATE_FOLDER_FAILED, BoxIcon::Warning);
            return false;
        }
        return true;
    });
    if (name.isEmpty() || id == 0)
        return;
    filling_ = true;
    parent->setExpanded(true);
    filling_ = false;
    // A refill may already have brought the new folder in, and a second item for the same id must
    // not appear.
    if (!ItemOf(id))
        insert_sorted(parent, id, name);
    watch(parent);
    scrollToItem(ItemOf(id));
}

bool CFolderView::RenameItem(QTreeWidgetItem* item, const QString& raw) {
    QString name = raw;
    // Trailing blanks are cut before any test, so a name of blanks alone counts as empty and "Tax
    // " equals "Tax".
    while (!name.isEmpty() && name.back().isSpace())
        name.chop(1);
    QString current;
    int type = -1;
    if (!item || name.isEmpty() || !read_folder(FolderOf(item), &current, &type) || type != 0)
        return false;
    // A change of letter case alone is treated as no change and returns false without a message.
    if (name.compare(current, Qt::CaseInsensitive) == 0)
        return false;
    // Compares with the names shown under the same parent, without regard to case, and asks the
    // server nothing.
    if (QTreeWidgetItem* parent = item->parent())
        for (int i = 0; i < parent->childCount(); ++i)
            if (parent->child(i)->text(0).compare(name, Qt::CaseInsensitive) == 0) {
                HvMessage(this, IDS_FOLDER_EXISTS, BoxIcon::Warning);
                return false;
            }
    // A name of 39 characters passes, one of 40 is refused.
    if (name.size() >= 40) {
        HvMessage(this, IDS_NAME_TOO_LONG, BoxIcon::Warning);
        return false;
    }
    if (DocXRenameFolder(FolderOf(item), name.toUtf8().constData()) != 0) {
        HvMessage(this, IDS_RENAME_FOLDER_FAILED, BoxIcon::Warning);
        return false;
    }
    item->setText(0, name);
    if (item->parent())
        item->parent()->sortChildren(0, Qt::AscendingOrder);
    // The title carries the current folder's name, so it is renewed when that folder is the one
    // renamed.
    if (CManagerApp* app = theApp(); app && app->m_folderId == FolderOf(item)) {
        app->m_folderName = name;
        app->UpdateTitle();
    }
    return true;
}

void CFolderView::OnRenameFolder() {
    CManagerApp* app = theApp();
    QTreeWidgetItem* item = currentItem();
    // Top-level folders and those of a type other than 0 keep their names. The depth test also
    // ensures that item->parent() exists below.
    if (!app || app->m_serverShuttingDown || !item || item->data(0, kTypeRole).toInt() != 0 ||
        Depth(item) == 0)
        return;
    const std::uint32_t id = FolderOf(item);
    QString current;
    int type = -1;
    if (!read_folder(id, &current, &type))
        return;
    // The old name unchanged closes with OK; another name the parent holds
    // (the folder itself in other letter case too) keeps the dialog open.
    const std::uint32_t parent_id = FolderOf(item->parent());
    const QString name = HvAskName(this, current, false, [&](const QString& wanted) {
        if (wanted.isEmpty())
            return false;
        // Tested before the sibling search, which would otherwise find the folder itself and
        // report its own name as taken.
        if (wanted == current)
            return true;
        if (sibling_named(parent_id, wanted)) {
            HvMessage(this, IDS_FOLDER_EXISTS, BoxIcon::Warning);
            return false;
        }
        return true;
    });
    if (name.isEmpty() || name == current || DocXRenameFolder(id, name.toUtf8().constData()) != 0)
        return;
    item->setText(0, name);
    if (item->parent())
        item->parent()->sortChildren(0, Qt::AscendingOrder);
    if (app->m_folderId == id) {
        app->m_folderName = name;
        app->UpdateTitle();
    }
}

// Below the Cabinet a deleted folder moves to the Trash, anywhere else it is deleted for good. The
// question shown differs accordingly, and again when the folder has children.
void CFolderView::OnDeleteFolder() {
    CManagerApp* app = theApp();
    QTreeWidgetItem* item = currentItem();
    if (!app || app->m_serverShuttingDown || !item || Depth(item) == 0 ||
        item->data(0, kTypeRole).toInt() != 0)
        return;
    QTreeWidgetItem* top = item;
    while (top->parent())
        top = top->parent();
    const bool in_cabinet = top == cabinet_;
    // A placeholder counts as a child, so a collapsed folder with subfolders also gets the
    // question about the whole tree.
    const bool children = item->childCount() > 0;
    const int question = in_cabinet ? (children ? IDS_DELETE_FOLDER_TREE : IDS_DELETE_FOLDER)
                                    : (children ? IDS_PURGE_FOLDER_TREE : IDS_PURGE_FOLDER);
    if (HvAsk(this, question) != QMessageBox::Yes)
        return;
    const std::uint32_t id = FolderOf(item);
    QTreeWidgetItem* parent = item->parent();
    const int row = parent->indexOfChild(item);
    // Chosen while the row is still valid: row 2 gives row 1, row 0 gives row 1 if there is one,
    // and an only child gives the parent.
    QTreeWidgetItem* next = row > 0                          ? parent->child(row - 1)
                            : row + 1 < parent->childCount() ? parent->child(row + 1)
                                                             : parent;
    // The server acts first. The item leaves the tree only after the move or deletion has
    // succeeded.
    if (in_cabinet) {
        if (DsaMoveFolder(id, app->m_userId, app->m_trashId) != 0)
            return;
    } else if (DsaDeleteFolder(id) != 0) {
        // The folder stays where the server keeps it: show the server's state.
        fillChildren(parent);
        updateTrash();
        return;
    }
    filling_ = true;
    // The folder's own registration is ended by hand, since clearChildren() leaves out the item it
    // is given.
    unwatch(id);
    clearChildren(item);
    delete parent->takeChild(parent->indexOfChild(item));
    filling_ = false;
    // An open Trash is read again to show the folder. A closed one without children gets a
    // placeholder so that it can be expanded, and a closed one that has children needs nothing.
    if (in_cabinet && trash_ && (trash_->isExpanded() || trash_->childCount() == 0)) {
        if (trash_->isExpanded())
            fillChildren(trash_);
        else
            add_placeholder(trash_);
    }
    setCurrentItem(next);
    updateTrash();
}

void CFolderView::OnEmptyTrash() {
    CManagerApp* app = theApp();
    DocXFolderInfo info{};
    // An empty Trash ends the command before the question is asked.
    if (!app || !trash_ || DocXGetFolderInfo(app->m_trashId, &info) != 0 ||
        (info.document_count == 0 && info.subfolder_count == 0))
        return;
    if (HvAsk(this, IDS_EMPTY_TRASH_ASK) != QMessageBox::Yes)
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Runs from the last index down, so a deletion does not shift the documents still to come.
    // With three documents the indexes are 2, 1, 0.
    for (int i = int(info.document_count) - 1; i >= 0; --i) {
        std::uint32_t doc = 0;
        if (DocXGetDocumentID(app->m_trashId, std::uint16_t(i), &doc) == 0)
            DocXDeleteDocument(doc);
    }
    std::vector<std::uint32_t> children;
    if (subfolders(app->m_trashId, &children))
        for (std::uint32_t c : children)
            DsaDeleteFolder(c);
    filling_ = true;
    clearChildren(trash_);
    filling_ = false;
    QApplication::restoreOverrideCursor();
    // Read again from the server, so folders whose deletion failed reappear in the tree.
    fillChildren(trash_);
    updateTrash();
    // The document list is showing the Trash itself in this case and has to follow.
    if (app->m_folderId == app->m_trashId)
        app->RefreshDocuments();
}

bool CFolderView::dropAllowed(QTreeWidgetItem* source, QTreeWidgetItem* target, int failed,
                              int too_deep) {
    // Walks from the target up to the root. Meeting the source means it would land in itself or in
    // one of its own subfolders.
    for (QTreeWidgetItem* t = target; t; t = t->parent())
        if (t == source) {
            HvMessage(this, IDS_SAME_FOLDER, BoxIcon::None);
            return false;
        }
    const int levels = levels_below(FolderOf(source));
    if (levels < 0) {
        HvMessage(this, failed, BoxIcon::None);
        return false;
    }
    // The source takes the level below the target and brings its own levels along. With 2 levels
    // below it, target depth 2 gives 2 + 2 + 1 = 5 and is allowed, depth 3 gives 6 and is refused.
    if (levels + Depth(target) + 1 > kMaxDepth) {
        HvMessage(this, too_deep, BoxIcon::None);
        return false;
    }
    return true;
}

// Checks, asks, moves on the server and only then changes the tree. Each failure before that point
// leaves the tree untouched.
bool CFolderView::MoveFolder(QTreeWidgetItem* source, QTreeWidgetItem* target) {
    CManagerApp* app = theApp();
    if (!app || !source || !target ||
        !dropAllowed(source, target, IDS_MOVE_FAILED, IDS_MOVE_TOO_DEEP))
        return false;
    if (HvAsk(this, IDS_MOVE_ASK, HvString(IDS_MOVE_ASK).arg(source->text(0), target->text(0))) !=
        QMessageBox::Yes)
        return false;
    if (DsaMoveFolder(FolderOf(source), app->m_userId, FolderOf(target)) != 0) {
        HvMessage(this, IDS_MOVE_FAILED, BoxIcon::None);
        return false;
    }
    // Needs a source with a parent. startDrag() ensures this by refusing top-level folders.
    QTreeWidgetItem* old_parent = source->parent();
    filling_ = true;
    clearChildren(source);
    delete old_parent->takeChild(old_parent->indexOfChild(source));
    // Expanded under filling_, so the children are read once, by the fillChildren() call below,
    // and not by the handler too.
    target->setExpanded(true);
    filling_ = false;
    fillChildren(target);
    updateTrash();
    return true;
}

bool CFolderView::CopyFolder(QTreeWidgetItem* source, QTreeWidgetItem* target) {
    CManagerApp* app = theApp();
    if (!app || !source || !target ||
        !dropAllowed(source, target, IDS_COPY_FAILED, IDS_COPY_TOO_DEEP))
        return false;
    if (HvAsk(this, IDS_COPY_ASK, HvString(IDS_COPY_ASK).arg(source->text(0), target->text(0))) !=
        QMessageBox::Yes)
        return false;
    std::uint32_t made = 0;
    {
        // The wait cursor covers only the copy, and starts after the question has been answered.
        WaitCursor wait;
        if (DsaCopyFolder(FolderOf(source), app->m_userId, FolderOf(target), &made) != 0) {
            HvMessage(this, IDS_COPY_FAILED, BoxIcon::None);
            return false;
        }
    }
    // The copy is shown where the server filed it, in name order.
    filling_ = true;
    target->setExpanded(true);
    filling_ = false;
    fillChildren(target);
    updateTrash();
    return true;
}

void CFolderView::startDrag(Qt::DropActions) {
    QTreeWidgetItem* item = currentItem();
    // Only plain folders below the top level can be dragged. The Cabinet, the Trash and the other
    // fixed folders stay where they are.
    if (!item || Depth(item) == 0 || item->data(0, kTypeRole).toInt() != 0)
        return;
    auto* drag = new QDrag(this);
    // The drag takes ownership of the data, and the data holds the folder id, not the item, so a
    // rebuild of the tree during the drag does no harm.
    drag->setMimeData(MakeFolderDragData(FolderOf(item)));
    drag->exec(Qt::MoveAction | Qt::CopyAction, Qt::MoveAction);
}

QTreeWidgetItem* CFolderView::dropTarget(const QPoint& pos) const {
    QTreeWidgetItem* item = itemAt(pos);
    // Leaves the Cabinet, the Trash and the folders below them as targets. The test for id 0
    // excludes placeholders.
    if (!item || FolderOf(item) == 0 || item == inbox_ || item == scan_ || item == sent_)
        return nullptr;
    return item;
}

void CFolderView::dragEnterEvent(QDragEnterEvent* event) {
    // Only asks whether the data is a folder of this process. Whether the place under the pointer
    // fits is settled on each move.
    if (ReadFolderDragData(event->mimeData()) != 0)
        event->acceptProposedAction();
    else
        event->ignore();
}

void CFolderView::dragMoveEvent(QDragMoveEvent* event) {
    if (ReadFolderDragData(event->mimeData()) == 0 || !dropTarget(event->position().toPoint())) {
        event->ignore();
        return;
    }
    // Ctrl copies, otherwise the folder moves.
    event->setDropAction(event->modifiers() & Qt::ControlModifier ? Qt::CopyAction
                                                                  : Qt::MoveAction);
    event->accept();
}

void CFolderView::dropEvent(QDropEvent* event) {
    const std::uint32_t id = ReadFolderDragData(event->mimeData());
    QTreeWidgetItem* target = dropTarget(event->position().toPoint());
    if (id == 0 || !target) {
        event->ignore();
        return;
    }
    // ItemOf() gives null if the folder has left the tree meanwhile, and both calls then return
    // false without doing anything.
    if (event->modifiers() & Qt::ControlModifier)
        CopyFolder(ItemOf(id), target);
    else
        MoveFolder(ItemOf(id), target);
    // The tree moved the item itself: the framework must not move it again.
    event->setDropAction(Qt::IgnoreAction);
    event->accept();
}

void CFolderView::wheelEvent(QWheelEvent* event) {
    // An ignored wheel event goes on to the parent widget, so the wheel does not scroll the tree.
    event->ignore();
}

// Receives what the message bus sends to handle_. Only the document drag returns a meaningful
// answer, the other cases return 0.
std::int64_t CFolderView::message(std::uint32_t msg, std::uint64_t wparam, std::int64_t lparam) {
    CManagerApp* app = theApp();
    switch (msg) {
    case HV_MSG_TREE_SHUTDOWN:
        if (!app || app->m_serverShuttingDown)
            setEnabled(false);
        return 0;
    case HV_MSG_TREE_SELECT:
        if (wparam == 2 && inbox_)
            SelectFolder(FolderOf(inbox_));
        return 0;
    case HV_MSG_INBOX_EVENT:
        updateInbox();
        // The document list is reloaded only while it shows the In Box. The count in the tree is
        // renewed in either case.
        if (app && inbox_ && app->m_folderId == FolderOf(inbox_))
            app->RefreshDocuments();
        return 0;
    case HV_MSG_TRASH_EVENT:
        updateTrash();
        [[fallthrough]];
    case HV_MSG_SCAN_EVENT:
    case HV_MSG_SENT_EVENT:
    case HV_MSG_PLAIN_EVENT:
        if (app)
            app->RefreshDocuments();
        return 0;
    case HV_MSG_FOLDERS_EVENT: {
        std::uint32_t id = 0;
        // The event carries its registration, not a folder id, so the map is searched for the
        // matching pointer. An event whose registration has been dropped in the meantime finds
        // none and is ignored.
        for (const auto& [folder, r] : watched_)
            if (std::int64_t(reinterpret_cast<intptr_t>(r)) == lparam)
                id = folder;
        if (id == 0)
            return 0;
        if (QTreeWidgetItem* item = ItemOf(id))
            fillChildren(item);
        if (trash_ && id == FolderOf(trash_))
            updateTrash();
        // The current folder may have gone or been renamed.
        if (app && app->m_folderId) {
            QString name;
            int type = 0;
            // A current folder that can no longer be read is replaced by the In Box, so the
            // application does not stay on a folder that has gone.
            if (!read_folder(app->m_folderId, &name, &type)) {
                if (inbox_)
                    SelectFolder(FolderOf(inbox_));
            } else if (name != app->m_folderName) {
                app->m_folderName = name;
                app->UpdateTitle();
            }
        }
        return 0;
    }
    case HV_MSG_DRAG_NOTIFY:
        return onDocumentDrag(wparam);
    default:
        return 0;
    }
}

void CFolderView::setDocumentTarget(QTreeWidgetItem* item) {
    // Kept by folder id: the tree may rebuild its items while a drag runs.
    if (QTreeWidgetItem* old = ItemOf(doc_target_))
        old->setBackground(0, QBrush());
    doc_target_ = item ? FolderOf(item) : 0;
    if (item)
        item->setBackground(0, palette().brush(QPalette::Highlight));
}

// Serves both halves of a document drag: a query marks the folder under the pointer and answers
// for the cursor, and the later drop uses the folder marked last.
std::int64_t CFolderView::onDocumentDrag(std::uint64_t wparam) {
    // The kind is in the low byte. The query flag is tested on the full value below.
    const std::uint64_t kind = wparam & 0xFF;
    if (kind != HV_DRAG_LIST && kind != HV_DRAG_DOCVIEW)
        return -1;
    const bool ctrl = TheDragManager().KeyState(CDragManager::MK_CONTROL) != 0;
    if (wparam & HV_DRAG_QUERY) {
        // Documents go into plain folders and the Trash, never into the
        // In Box, Scan, Sent Fax or the Cabinet.
        QTreeWidgetItem* item = itemAt(viewport()->mapFromGlobal(TheDragManager().DropPoint()));
        const int type = item ? item->data(0, kTypeRole).toInt() : -1;
        // Type 0 is a plain folder and 7 the Trash. Empty space gives -1 and is refused like the
        // other types, which also clears the highlight.
        if (type != 0 && type != 7)
            item = nullptr;
        setDocumentTarget(item);
        // The drag manager shows the can-drop cursor for 0 (copy), the drag cursor for 1 (move)
        // and the no-drop cursor for -1.
        return item ? (ctrl ? 0 : 1) : -1;
    }
    const std::uint32_t folder = doc_target_;
    CManagerApp* app = theApp();
    // doc_target_ is 0 when the last query was refused, so a drop released there does nothing.
    if (!folder || !ItemOf(folder) || !app || !app->m_managerView)
        return 0;
    {
        SuspendEvents suspend(true);
        WaitCursor wait;
        // Stops at the first failure with one message. Documents already copied or moved stay in
        // the target folder.
        for (std::uint32_t id : app->m_managerView->SelectedIds()) {
            if (ctrl) {
                std::uint32_t copy = 0;
                if (DocXCopyDocument(id, folder, 0, &copy) != 0) {
                    HvMessage(this, IDS_COPY_DOCUMENT_FAILED, BoxIcon::Warning);
                    break;
                }
            } else if (DocXMoveDocument(id, folder, 1) != 0) {
                HvMessage(this, IDS_MOVE_DOCUMENT_FAILED, BoxIcon::Warning);
                break;
            }
        }
    }
    setDocumentTarget(nullptr);
    // Documents dropped on the Trash may make it full, so its icon and weight are renewed at once.
    if (folder == FolderOf(trash_))
        updateTrash();
    return 0;
}

void CFolderView::focusInEvent(QFocusEvent* event) {
    // The base class handles the focus first, then the main frame learns that the tree is the
    // active view.
    QTreeWidget::focusInEvent(event);
    if (CManagerApp* app = theApp(); app && app->mainFrame())
        app->mainFrame()->SetActiveView(this);
}

} // namespace orvl::hubview
