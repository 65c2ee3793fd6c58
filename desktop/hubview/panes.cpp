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

constexpr int kIdRole = Qt::UserRole;
constexpr int kTypeRole = Qt::UserRole + 1;

// The registration slot of a folder type (plain and Cabinet share one).
int slot_of(int folder_type) {
    return folder_type == 9 ? 0 : folder_type;
}

} // namespace

CFolderView::CFolderView(QWidget* parent) : QTreeWidget(parent) {
    setObjectName("CFolderView");
    header()->hide();
    handle_ = msgbus::register_widget(
        this, "CFolderView",
        [this](std::uint32_t m, std::uint64_t w, std::int64_t l) { return message(m, w, l); });
    connect(this, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem* item, int) { SelectFolder(item->data(0, kIdRole).toUInt()); });
}

CFolderView::~CFolderView() {
    for (DsaEventRegistration*& r : registrations_)
        if (r) {
            DsaUnregisterEvent(r);
            r = nullptr;
        }
}

DsaEventRegistration*& CFolderView::Registration(int folder_type) {
    return registrations_[size_t(slot_of(folder_type)) % registrations_.size()];
}

void CFolderView::addFolder(std::uint32_t selector) {
    DocXFolderInfo info{};
    const std::uint32_t id = NF_OurFolder(selector);
    if (id == 0 || DocXGetFolderInfo(id, &info) != 0)
        return;
    auto* item = new QTreeWidgetItem(this);
    item->setText(0, QString::fromUtf8(info.name, int(strnlen(info.name, sizeof info.name))));
    item->setData(0, kIdRole, id);
    item->setData(0, kTypeRole, int(info.folder_type));
    item->setIcon(0, QIcon::fromTheme(info.folder_type == 7 ? "user-trash" : "folder"));
}

int CFolderView::LoadFolders() {
    clear();
    DocXFolderInfo inbox{};
    const std::uint32_t inbox_id = NF_OurFolder(DOCX_IN_BOX);
    if (inbox_id == 0)
        return DOCX_FAILED;
    if (DocXResult rc = DocXGetFolderInfo(inbox_id, &inbox))
        return rc;
    for (std::uint32_t s : {DOCX_IN_BOX, DOCX_SCAN, DOCX_SENT_FAX, DOCX_PUBLIC, DOCX_TRASH})
        addFolder(s);
    // The user's own folders.
    std::uint16_t count = 0;
    if (DocXCountFolder(&count) == 0)
        for (std::uint16_t i = 0; i < count; ++i) {
            std::uint32_t id = 0;
            if (DocXGetFolderID(std::uint16_t(i + 7), &id) == 0)
                addFolder(id);
        }
    if (CManagerApp* app = theApp())
        app->m_trashId = NF_OurFolder(DOCX_TRASH);
    SelectFolder(inbox_id);
    return 0;
}

void CFolderView::SelectFolder(std::uint32_t folder_id) {
    CManagerApp* app = theApp();
    DocXFolderInfo info{};
    if (!app || folder_id == 0 || DocXGetFolderInfo(folder_id, &info) != 0)
        return;
    const int type = info.folder_type;
    // One registration per folder type: a plain folder replaces the last.
    if (app->m_folderId && app->m_folderId != folder_id && slot_of(app->m_folderType) == 0 &&
        slot_of(type) == 0)
        app->SetFolderEvents(1, app->m_folderId, 0);
    app->m_folderId = folder_id;
    app->m_folderType = type;
    app->m_folderName = QString::fromUtf8(info.name, int(strnlen(info.name, sizeof info.name)));
    app->SetFolderEvents(0, folder_id, 0);
    for (int i = 0; i < topLevelItemCount(); ++i)
        if (topLevelItem(i)->data(0, kIdRole).toUInt() == folder_id)
            setCurrentItem(topLevelItem(i));
    app->UpdateTitle();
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

void CManagerView::Refresh() {
    clear();
    const CManagerApp* app = theApp();
    if (!app || app->m_folderId == 0)
        return;
    DsaSet* set = nullptr;
    std::uint16_t n = 0;
    if (DsaEstablishSet(3, app->m_folderId, 0, &set, &n) != 0)
        return;
    for (std::uint16_t i = 0; i < n; ++i) {
        std::uint32_t id = 0;
        if (DsaGetMember(set, i, &id) != 0)
            continue;
        DocXDocumentInfo info{};
        if (DocXGetDocumentInfo(id, &info) != 0)
            continue;
        auto* item = new QListWidgetItem(
            QIcon::fromTheme("image-x-generic"),
            QString::fromUtf8(info.name, int(strnlen(info.name, sizeof info.name))), this);
        item->setData(kIdRole, id);
    }
    DsaReleaseSet(set);
}

void CManagerView::OnCommand(int id) {
    CManagerApp* app = theApp();
    if (!app)
        return;
    app->m_viewType = id == ID_DOCUMENT_VIEW ? 3 : 2;
    WrtProfileInt("KEL Window", "View Type", std::uint16_t(app->m_viewType));
    setViewMode(app->m_viewType == 3 ? QListView::IconMode : QListView::ListMode);
}

std::uint32_t CManagerView::dragDocument() const {
    const QList<QListWidgetItem*> selected = selectedItems();
    const QListWidgetItem* item = !selected.isEmpty() ? selected.first() : this->item(0);
    return item ? item->data(kIdRole).toUInt() : 0;
}

void CManagerView::mousePressEvent(QMouseEvent* event) {
    QListWidget::mousePressEvent(event);
    if (event->button() == Qt::LeftButton && itemAt(event->position().toPoint()))
        TheDragManager().BeginDrag(this, HV_DRAG_LIST, dragItem(), 0, HV_MSG_DRAG_NOTIFY);
}

} // namespace orvl::hubview
