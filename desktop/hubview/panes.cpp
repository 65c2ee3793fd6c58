// The two panes of the main frame as they stand until the folder tree and
// the document views are built.
#include "hubview/panes.h"

#include "hubview/dragmanager.h"
#include "hubview/mainframe.h"
#include "hubview/managerapp.h"
#include "hubview/resources.h"

#include "osglue/profile.h"
#include "pageops/pageops.h"

#include <QHeaderView>
#include <QMouseEvent>

namespace orvl::hubview {

namespace {

// Fills the folder tree and the document list from the server. Picking a folder runs SelectFolder,
// which records it in the application object, asks for its event registration and usually requests
// a refresh. Server events that reach the tree's message handler request the same refresh.
// CManagerView::Refresh lists whichever folder is recorded at that moment, so the two panes meet
// only through the application object.
constexpr int kIdRole = Qt::UserRole;
constexpr int kTypeRole = Qt::UserRole + 1;

// The registration slot of a folder type (plain and Cabinet share one).
int slot_of(int folder_type) {
    return folder_type == 9 ? 0 : folder_type;
}

// A folder's name and type (one read, without counting its contents).
bool read_folder(std::uint32_t id, QString* name, int* type) {
    // Id 0 counts as no folder and is not looked up. On failure the outputs stay untouched, and
    // strnlen stops at the field's size if the name has no terminator.
    DsaFolderRecord r{};
    if (id == 0 || DsaReadFolderAttributes(id, &r, nullptr) != 0)
        return false;
    *name = QString::fromUtf8(r.name, int(strnlen(r.name, sizeof r.name)));
    *type = int(r.folder_type);
    return true;
}

} // namespace

CFolderView::CFolderView(QWidget* parent) : QTreeWidget(parent) {
    setObjectName("CFolderView");
    header()->hide();
    // This handle is where SetFolderEvents directs folder events, and the lambda passes them to
    // message().
    handle_ = msgbus::register_widget(
        this, "CFolderView",
        [this](std::uint32_t m, std::uint64_t w, std::int64_t l) { return message(m, w, l); });
    connect(this, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem* item, int) { SelectFolder(item->data(0, kIdRole).toUInt()); });
}

CFolderView::~CFolderView() {
    // Ends whatever registrations are still held, since their messages are addressed to this
    // widget.
    for (DsaEventRegistration*& r : registrations_)
        if (r) {
            DsaUnregisterEvent(r);
            r = nullptr;
        }
}

// Returns the slot itself, so SetFolderEvents can fill or clear it. The modulo keeps the index
// inside the array.
DsaEventRegistration*& CFolderView::Registration(int folder_type) {
    return registrations_[size_t(slot_of(folder_type)) % registrations_.size()];
}

// Takes a box constant or a folder id from DocXGetFolderID, as both go through NF_OurFolder. An
// unreadable folder adds no row.
bool CFolderView::addFolder(std::uint32_t selector) {
    const std::uint32_t id = NF_OurFolder(selector);
    QString name;
    int type = 0;
    if (!read_folder(id, &name, &type))
        return false;
    auto* item = new QTreeWidgetItem(this);
    item->setText(0, name);
    item->setData(0, kIdRole, id);
    item->setData(0, kTypeRole, type);
    item->setIcon(0, QIcon::fromTheme(type == 7 ? "user-trash" : "folder"));
    return true;
}

// Only the inbox is required. The other boxes and the user's own folders are left out if they
// cannot be read, and loading goes on.
int CFolderView::LoadFolders() {
    clear();
    const std::uint32_t inbox_id = NF_OurFolder(DOCX_IN_BOX);
    if (!addFolder(DOCX_IN_BOX))
        return DOCX_FAILED;
    for (std::uint32_t s : {DOCX_SCAN, DOCX_SENT_FAX, DOCX_PUBLIC, DOCX_TRASH})
        addFolder(s);
    // The user's own folders.
    std::uint16_t count = 0;
    if (DocXCountFolder(&count) == 0)
        for (std::uint16_t i = 0; i < count; ++i) {
            std::uint32_t id = 0;
            // The user's folders are numbered from 7 here: a count of 3 asks for 7, 8 and 9.
            if (DocXGetFolderID(std::uint16_t(i + 7), &id) == 0)
                addFolder(id);
        }
    if (CManagerApp* app = theApp())
        app->m_trashId = NF_OurFolder(DOCX_TRASH);
    // Start-up shows the folder's documents once it is done.
    SelectFolder(inbox_id, false);
    return 0;
}

void CFolderView::SelectFolder(std::uint32_t folder_id, bool refresh) {
    CManagerApp* app = theApp();
    QString name;
    int type = 0;
    // A folder that cannot be read leaves the earlier selection as it was.
    if (!app || !read_folder(folder_id, &name, &type))
        return;
    // One registration per folder type: a plain folder replaces the last.
    if (app->m_folderId && app->m_folderId != folder_id && slot_of(app->m_folderType) == 0 &&
        slot_of(type) == 0)
        app->SetFolderEvents(1, app->m_folderId, 0);
    // Set before the calls below, because UpdateTitle reads the name and the later refresh reads
    // the id.
    app->m_folderId = folder_id;
    app->m_folderType = type;
    app->m_folderName = name;
    app->SetFolderEvents(0, folder_id, 0);
    for (int i = 0; i < topLevelItemCount(); ++i)
        if (topLevelItem(i)->data(0, kIdRole).toUInt() == folder_id)
            setCurrentItem(topLevelItem(i));
    app->UpdateTitle();
    if (refresh)
        app->RefreshDocuments();
}

std::int64_t CFolderView::message(std::uint32_t msg, std::uint64_t wparam, std::int64_t) {
    CManagerApp* app = theApp();
    switch (msg) {
    case HV_MSG_TREE_SHUTDOWN:
        setEnabled(false);
        return 0;
    case HV_MSG_TREE_SELECT:
        if (wparam == 2)
            SelectFolder(NF_OurFolder(DOCX_IN_BOX));
        return 0;
    // The message only says that something changed. The refresh reads the current folder again,
    // whichever folder the event came from.
    case HV_MSG_INBOX_EVENT:
    case HV_MSG_SCAN_EVENT:
    case HV_MSG_SENT_EVENT:
    case HV_MSG_TRASH_EVENT:
    case HV_MSG_PLAIN_EVENT:
        if (app)
            app->RefreshDocuments();
        return 0;
    case HV_MSG_DRAG_NOTIFY:
        return -1; // the folder tree takes no drops yet
    default:
        return 0;
    }
}

CManagerView::CManagerView(QWidget* parent) : QListWidget(parent) {
    setObjectName("CManagerView");
    setSelectionMode(QAbstractItemView::ExtendedSelection);
}

// Clears first, so having no folder or failing to get the set leaves an empty list instead of the
// previous folder's documents.
void CManagerView::Refresh() {
    clear();
    const CManagerApp* app = theApp();
    if (!app || app->m_folderId == 0)
        return;
    DsaSet* set = nullptr;
    std::uint16_t n = 0;
    if (DsaEstablishSet(3, app->m_folderId, 0, &set, &n) != 0)
        return;
    const QIcon icon = QIcon::fromTheme("image-x-generic");
    for (std::uint16_t i = 0; i < n; ++i) {
        std::uint32_t id = 0;
        // A member that cannot be read is skipped, so the list may be shorter than n. Using
        // continue also makes sure the loop reaches the release of the set.
        if (DsaGetMember(set, i, &id) != 0)
            continue;
        DocXDocumentInfo info{};
        if (DocXGetDocumentInfo(id, &info) != 0)
            continue;
        auto* item = new QListWidgetItem(
            icon, QString::fromUtf8(info.name, int(strnlen(info.name, sizeof info.name))), this);
        item->setData(kIdRole, id);
    }
    DsaReleaseSet(set);
}

void CManagerView::OnCommand(int id) {
    CManagerApp* app = theApp();
    if (!app)
        return;
    // Any command other than ID_DOCUMENT_VIEW selects type 2, the list. The choice is also written
    // to the profile.
    app->m_viewType = id == ID_DOCUMENT_VIEW ? 3 : 2;
    WrtProfileInt("KEL Window", "View Type", std::uint16_t(app->m_viewType));
    setViewMode(app->m_viewType == 3 ? QListView::IconMode : QListView::ListMode);
}

// Falls back from the first selected entry to the top row, and to 0 when the list is empty.
std::uint32_t CManagerView::dragDocument() const {
    const QList<QListWidgetItem*> selected = selectedItems();
    const QListWidgetItem* item = !selected.isEmpty() ? selected.first() : this->item(0);
    return item ? item->data(kIdRole).toUInt() : 0;
}

void CManagerView::mousePressEvent(QMouseEvent* event) {
    // The base class goes first so that the selection already reflects this press when the drag
    // begins. A press on empty space starts no drag.
    QListWidget::mousePressEvent(event);
    if (event->button() == Qt::LeftButton && itemAt(event->position().toPoint()))
        TheDragManager().BeginDrag(this, HV_DRAG_LIST, dragItem(), 0, HV_MSG_DRAG_NOTIFY);
}

} // namespace orvl::hubview
