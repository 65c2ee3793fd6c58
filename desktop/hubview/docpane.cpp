// The document pane and its document commands.
#include "hubview/docpane.h"

#include "hubview/askbox.h"
#include "hubview/docexport.h"
#include "hubview/dragmanager.h"
#include "hubview/mainframe.h"
#include "hubview/managerapp.h"
#include "hubview/resources.h"
#include "hubview/strings.h"

#include "osglue/profile.h"
#include "pageops/pageops.h"

#include <QApplication>
#include <QMouseEvent>

namespace orvl::hubview {

namespace {

// The wait cursor for the length of a scope.
struct WaitCursor {
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

// Suspends the current folder's event registration for the length of a
// scope; resumes it with a refresh.
struct SuspendEvents {
    explicit SuspendEvents(bool refresh) : refresh_(refresh) {
        if (CManagerApp* app = theApp(); app && app->m_folderId)
            app->SetFolderEvents(1, app->m_folderId, 0);
    }
    ~SuspendEvents() {
        if (CManagerApp* app = theApp(); app && app->m_folderId) {
            app->SetFolderEvents(0, app->m_folderId, 0);
            if (refresh_)
                app->RefreshDocuments();
        }
    }
    bool refresh_;
};

} // namespace

CManagerView::CManagerView(QWidget* parent) : QListView(parent), model_(new DocumentModel(this)) {
    setObjectName("CManagerView");
    setModel(model_);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setUniformItemSizes(true);
}

void CManagerView::Refresh() {
    const CManagerApp* app = theApp();
    const std::vector<std::uint32_t> keep = SelectedIds();
    if (!app || !model_->Reload(app->m_folderId, app->m_folderType))
        return;
    SelectIds(keep);
    if (CMainFrame* frame = app->mainFrame())
        frame->SetStatusText(HvString(IDS_FOLDER_STATUS).arg(app->m_folderName).arg(count()));
}

void CManagerView::OnCommand(int id) {
    CManagerApp* app = theApp();
    if (!app)
        return;
    app->m_viewType = id == ID_DOCUMENT_VIEW ? 3 : 2;
    WrtProfileInt("KEL Window", "View Type", std::uint16_t(app->m_viewType));
    setViewMode(app->m_viewType == 3 ? QListView::IconMode : QListView::ListMode);
}

void CManagerView::setCurrentRow(int row) {
    const QModelIndex index = model_->index(row);
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
}

std::vector<std::uint32_t> CManagerView::SelectedIds() const {
    std::vector<std::uint32_t> ids;
    for (int row = 0; row < model_->rowCount(); ++row)
        if (selectionModel()->isRowSelected(row, {}))
            ids.push_back(model_->entry(row).id);
    return ids;
}

void CManagerView::SelectIds(const std::vector<std::uint32_t>& ids) {
    QItemSelection selection;
    for (std::uint32_t id : ids)
        if (const int row = model_->RowOf(id); row >= 0)
            selection.select(model_->index(row), model_->index(row));
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

bool CManagerView::HandlesCommand(int id) {
    switch (id) {
    case ID_DELETE:
    case ID_RENAME:
    case ID_MERGE:
    case ID_SPLIT:
    case ID_REMOVE_PAGE:
    case ID_DUPLICATE:
    case ID_SELECT_ALL:
    case ID_BTN_EXPORT:
        return true;
    default:
        return false;
    }
}

bool CManagerView::CommandEnabled(int id) const {
    const CManagerApp* app = theApp();
    if (!app || app->m_serverShuttingDown)
        return false;
    const std::vector<std::uint32_t> ids = SelectedIds();
    bool modify = !ids.empty();
    for (std::uint32_t d : ids)
        modify = modify && model_->entry(model_->RowOf(d)).may_modify;
    switch (id) {
    case ID_DELETE:
        return modify;
    case ID_RENAME:
        return ids.size() == 1 && modify;
    case ID_MERGE:
        return ids.size() >= 2 && modify;
    case ID_SPLIT:
    case ID_REMOVE_PAGE: {
        if (ids.size() != 1 || !modify || model_->entry(model_->RowOf(ids[0])).pages < 2)
            return false;
        return id == ID_REMOVE_PAGE || ShownPage(ids[0]) > 1;
    }
    case ID_DUPLICATE:
        for (std::uint32_t d : ids)
            if (!model_->entry(model_->RowOf(d)).name.isEmpty())
                return true;
        return false;
    case ID_SELECT_ALL:
        return count() > 0;
    case ID_BTN_EXPORT:
        return ids.size() == 1;
    default:
        return false;
    }
}

void CManagerView::RunCommand(int id) {
    if (!CommandEnabled(id))
        return;
    switch (id) {
    case ID_DELETE:
        OnDelete();
        break;
    case ID_RENAME: {
        const std::uint32_t doc = SelectedIds().front();
        const QString name = HvAskName(this, tr("Rename"), model_->entry(model_->RowOf(doc)).name);
        if (!name.isEmpty())
            RenameDocument(doc, name);
        break;
    }
    case ID_MERGE:
        OnMerge();
        break;
    case ID_DUPLICATE:
        OnDuplicate();
        break;
    case ID_SPLIT: {
        const std::uint32_t doc = SelectedIds().front();
        const std::uint16_t shown = ShownPage(doc);
        const std::uint16_t pages = model_->entry(model_->RowOf(doc)).pages;
        SplitPages(shown, std::uint16_t(pages - shown + 1));
        break;
    }
    case ID_REMOVE_PAGE:
        SplitPages(ShownPage(SelectedIds().front()), 1);
        break;
    case ID_SELECT_ALL:
        selectAll();
        break;
    case ID_BTN_EXPORT:
        ExportDocument(this, SelectedIds().front());
        break;
    default:
        break;
    }
}

bool CManagerView::deleteOrTrash(std::uint32_t id) const {
    const CManagerApp* app = theApp();
    if (!app)
        return false;
    if (app->m_folderType == 7)
        return DocXDeleteDocument(id) == 0;
    return app->m_trashId != 0 && DocXMoveDocument(id, app->m_trashId, 1) == 0;
}

void CManagerView::OnDelete() {
    const CManagerApp* app = theApp();
    std::vector<std::uint32_t> ids = SelectedIds();
    if (!app || ids.empty() || !DsaIsHYLServerUp(app->m_serverName.toUtf8().constData()))
        return;
    const int question = app->m_folderType == 7 ? IDS_DELETE_PERMANENT : IDS_TO_TRASH;
    auto ask = [&](std::uint32_t id, QMessageBox::StandardButtons buttons) {
        const QString text =
            HvString(question).arg(model_->Description(model_->entry(model_->RowOf(id))));
        return HvAsk(this, question, text, buttons);
    };
    if (ids.size() == 1) {
        if (ask(ids[0], QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes &&
            deleteOrTrash(ids[0]))
            model_->Remove(ids[0]);
        return;
    }
    // Several: each is asked for until Yes to All; Cancel deletes none.
    std::vector<std::uint32_t> chosen;
    bool all = false;
    for (std::uint32_t id : ids) {
        if (all) {
            chosen.push_back(id);
            continue;
        }
        switch (ask(id, QMessageBox::Yes | QMessageBox::YesToAll | QMessageBox::No |
                            QMessageBox::Cancel)) {
        case QMessageBox::YesToAll:
            all = true;
            [[fallthrough]];
        case QMessageBox::Yes:
            chosen.push_back(id);
            break;
        case QMessageBox::No:
            break;
        default:
            return;
        }
    }
    SuspendEvents suspend(true);
    WaitCursor wait;
    for (std::uint32_t id : chosen)
        if (deleteOrTrash(id))
            model_->Remove(id);
}

bool CManagerView::RenameDocument(std::uint32_t id, const QString& raw) {
    QString name = raw;
    while (!name.isEmpty() && name.back().isSpace())
        name.chop(1);
    if (name.isEmpty() || name.size() > 39)
        return false;
    if (DocXRenameDocument(id, name.toUtf8().constData()) != 0)
        return false;
    model_->SetName(id, name);
    return true;
}

void CManagerView::OnMerge() {
    const CManagerApp* app = theApp();
    const std::vector<std::uint32_t> ids = SelectedIds();
    if (!app || app->m_folderId == 0 || ids.size() < 2)
        return;
    SuspendEvents suspend(true);
    WaitCursor wait;
    std::int32_t x = 0, y = 0;
    const bool placed = DocXGetObjectLocation(ids[0], &x, &y) == 0;
    std::uint32_t merged = 0;
    const QByteArray name = HvString(IDS_MERGED).toUtf8();
    if (DocXAppendDocument(ids.data(), std::uint16_t(ids.size()), app->m_folderId, name.constData(),
                           "", &merged) != 0)
        return;
    DocXExaminedDocument(merged, 1);
    if (placed)
        DocXSetObjectLocation(merged, x, y);
    // The sources go only once the merged document exists.
    for (std::uint32_t id : ids)
        if (DocXDeleteDocument(id) != 0)
            break;
}

void CManagerView::OnDuplicate() {
    const CManagerApp* app = theApp();
    const std::vector<std::uint32_t> ids = SelectedIds();
    if (!app || app->m_folderId == 0 || ids.empty())
        return;
    SuspendEvents suspend(true);
    WaitCursor wait;
    for (std::uint32_t id : ids) {
        std::uint32_t copy = 0;
        if (DocXCopyDocument(id, app->m_folderId, 0, &copy) != 0)
            break;
        std::int32_t x = 0, y = 0;
        if (DocXGetObjectLocation(id, &x, &y) == 0)
            DocXSetObjectLocation(copy, x + 8, y + 11);
    }
}

void CManagerView::SplitPages(std::uint16_t first, std::uint16_t count) {
    const CManagerApp* app = theApp();
    const std::vector<std::uint32_t> ids = SelectedIds();
    if (!app || app->m_folderId == 0 || ids.empty())
        return;
    SuspendEvents suspend(true);
    const std::uint32_t doc = ids.front();
    selectionModel()->clearSelection();
    WaitCursor wait;
    std::uint32_t made = 0;
    const QByteArray text = model_->entry(model_->RowOf(doc)).name.toUtf8();
    if (DocXSplitDocument(doc, first, count, nullptr, text.constData(), &made) != 0)
        return;
    std::int32_t x = 0, y = 0;
    if (DocXGetObjectLocation(doc, &x, &y) == 0)
        DocXSetObjectLocation(made, x + 8, y + 11);
}

std::uint32_t CManagerView::dragDocument() const {
    const std::vector<std::uint32_t> ids = SelectedIds();
    if (!ids.empty())
        return ids.front();
    return count() > 0 ? model_->entry(0).id : 0;
}

void CManagerView::mousePressEvent(QMouseEvent* event) {
    QListView::mousePressEvent(event);
    if (event->button() == Qt::LeftButton && indexAt(event->position().toPoint()).isValid())
        TheDragManager().BeginDrag(this, HV_DRAG_LIST, dragItem(), 0, HV_MSG_DRAG_NOTIFY);
}

void CManagerView::selectionChanged(const QItemSelection& selected,
                                    const QItemSelection& deselected) {
    QListView::selectionChanged(selected, deselected);
    showSelectionStatus();
}

void CManagerView::showSelectionStatus() {
    const CManagerApp* app = theApp();
    CMainFrame* frame = app ? app->mainFrame() : nullptr;
    const std::vector<std::uint32_t> ids = SelectedIds();
    if (!frame || ids.empty())
        return;
    if (ids.size() == 1)
        frame->SetStatusText(model_->Description(model_->entry(model_->RowOf(ids[0]))));
    else
        frame->SetStatusText(QStringLiteral("%1 %2").arg(ids.size()).arg(HvString(IDS_SELECTED)));
}

void CManagerView::focusInEvent(QFocusEvent* event) {
    QListView::focusInEvent(event);
    if (CManagerApp* app = theApp(); app && app->mainFrame())
        app->mainFrame()->SetActiveView(this);
}

} // namespace orvl::hubview
