// The document pane and its document commands.
#include "hubview/docpane.h"

#include "hubview/askbox.h"
#include "hubview/celldelegate.h"
#include "hubview/docactions.h"
#include "hubview/doccache.h"
#include "hubview/docexport.h"
#include "hubview/dragmanager.h"
#include "hubview/iconview.h"
#include "hubview/mainframe.h"
#include "hubview/managerapp.h"
#include "hubview/msgbox.h"
#include "hubview/resources.h"
#include "hubview/scopes.h"
#include "hubview/strings.h"

#include "dsa/dsadocs.h"
#include "osglue/profile.h"
#include "pageops/pageops.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>
#include <QMouseEvent>

#include <algorithm>

namespace orvl::hubview {

// The connections below are made after setModel, so on a model reset the table's own slots run
// first and the icon view rebuilds against rows the table has already taken over.
CManagerView::CManagerView(QWidget* parent) : QTableView(parent), model_(new DocumentModel(this)) {
    setObjectName("CManagerView");
    setModel(model_);
    // The view does not take ownership of a delegate; the parent given here is what frees it.
    setItemDelegate(new CellDelegate(this));
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(false);
    setWordWrap(false);
    verticalHeader()->hide();
    verticalHeader()->setDefaultSectionSize(18);
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setStretchLastSection(true);
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this](int column) { SortByColumn(column); });
    // The icon view lies over the list while the document view is shown;
    // both show the same entries and the same selection.
    icon_view_ = new CDocIconView(this);
    icon_view_->hide();
    // Icon items are kept by document id and would outlive the entries of a reset model, so they
    // are cleared even while hidden. The rebuild is left out in the list view because SetViewType
    // builds the items when the icon view is shown next.
    connect(model_, &QAbstractItemModel::modelReset, this, [this] {
        icon_view_->Clear();
        if (icon_view_->isVisibleTo(this))
            icon_view_->Build();
    });
    // This must be the signal sent before the removal: the rows still resolve through entry(row)
    // to the ids the icon view needs.
    connect(model_, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex&, int first, int last) {
                for (int row = first; row <= last; ++row)
                    icon_view_->RemoveItem(model_->entry(row).id);
            });
}

// Type 3 lays the icon view over the table and builds its items; any other value drops the items
// and uncovers the table. The table itself stays in place underneath and keeps the selection,
// which both views share.
void CManagerView::SetViewType(int type) {
    if (type == 3) {
        icon_view_->setGeometry(rect());
        icon_view_->show();
        icon_view_->raise();
        // Building can write positions for new items, so it runs under the same suspension as the
        // reload in Refresh.
        SuspendEvents suspend(false);
        icon_view_->Build();
    } else {
        icon_view_->hide();
        icon_view_->Clear();
    }
}

// The icon view sits in no layout, so its geometry has to follow by hand. It takes the full
// rect(), which covers the header as well as the rows.
void CManagerView::resizeEvent(QResizeEvent* event) {
    QTableView::resizeEvent(event);
    icon_view_->setGeometry(rect());
}

// Falls back to page 1 when the icon view is hidden or holds no item for the document. isVisibleTo
// asks whether it is shown relative to this pane, so the answer holds even while the main window
// itself is hidden.
std::uint16_t CManagerView::ShownPage(std::uint32_t id) const {
    const CDocItem* item = icon_view_->isVisibleTo(this) ? icon_view_->Item(id) : nullptr;
    return item ? std::uint16_t(item->ShownPage()) : 1;
}

void CManagerView::UpdateCommands() {
    if (CManagerApp* app = theApp(); app && app->mainFrame())
        app->mainFrame()->UpdateCommandUI();
}

// Reloads in a fixed order: remember the selection, switch the layout if the folder type changed,
// load, then restore widths and selection. The layout switch comes before the load because it
// reads the header while it still has the old type's sections and sets the key the load sorts by.
void CManagerView::Refresh() {
    const CManagerApp* app = theApp();
    const std::vector<std::uint32_t> keep = SelectedIds();
    if (!app)
        return;
    // The reload's own writes (positions of new items) bring no reload.
    SuspendEvents suspend(false);
    if (app->m_folderType != shown_type_)
        applyFolderType(app->m_folderType);
    // On an unreadable folder the model is empty, so there are no widths or selection to restore
    // and the status text stays as it was.
    if (!model_->Reload(app->m_folderId, app->m_folderType))
        return;
    applyWidths();
    // Ids that are gone after the load are skipped. Selecting also writes a status text, so the
    // folder's text is set afterwards in order to be the one that remains.
    SelectIds(keep);
    if (CMainFrame* frame = app->mainFrame())
        frame->SetStatusText(HvString(IDS_FOLDER_STATUS).arg(app->m_folderName).arg(count()));
}

// Every id other than ID_DOCUMENT_VIEW selects the list. The choice is written to the profile
// before the view is switched.
void CManagerView::OnCommand(int id) {
    CManagerApp* app = theApp();
    if (!app)
        return;
    app->m_viewType = id == ID_DOCUMENT_VIEW ? 3 : 2;
    WrtProfileInt("KEL Window", "View Type", std::uint16_t(app->m_viewType));
    SetViewType(app->m_viewType);
}

void CManagerView::applyFolderType(int type) {
    // The widths the user gave the old type stay with it for this run.
    if (shown_type_ >= 0) {
        TypeLayout& old = layouts_[shown_type_];
        old.widths.clear();
        for (int c = 0; c < horizontalHeader()->count(); ++c)
            old.widths.push_back(horizontalHeader()->sectionSize(c));
        old.sort_column = sort_column_;
        old.order = sort_order_;
    }
    shown_type_ = type;
    auto it = layouts_.find(type);
    if (it == layouts_.end()) {
        TypeLayout fresh;
        // Widths in dialog units: quarters of the average character width.
        const int average = std::max(1, fontMetrics().averageCharWidth());
        // For example, a width of 40 units with an average character width of 7 gives 40 * 7 / 4 =
        // 70 pixels; a width of 5 gives 8 and is raised to the minimum of 16.
        for (const ListColumn& c : ColumnsOf(type))
            fresh.widths.push_back(std::max(16, c.width * average / 4));
        fresh.sort_column = DefaultSortColumn(type);
        fresh.order = Qt::DescendingOrder;
        it = layouts_.emplace(type, fresh).first;
    }
    sort_column_ = it->second.sort_column;
    sort_order_ = it->second.order;
    // The model sorts its next load by this column.
    model_->SetSortKey(ColumnKey(type, sort_column_), sort_order_);
    horizontalHeader()->setSortIndicator(sort_column_, sort_order_);
}

// Runs after the load, when the header has the sections of the new column set. The loop stops at
// the shorter of the two lists, so a section without a stored width keeps its present one.
void CManagerView::applyWidths() {
    const auto it = layouts_.find(shown_type_);
    if (it == layouts_.end())
        return;
    const std::vector<int>& widths = it->second.widths;
    for (int c = 0; c < horizontalHeader()->count() && c < int(widths.size()); ++c)
        horizontalHeader()->resizeSection(c, widths[size_t(c)]);
    horizontalHeader()->setSortIndicatorShown(true);
    horizontalHeader()->setSortIndicator(sort_column_, sort_order_);
}

// Column 0 has no sort key and is ignored, as are clicks on an empty list or while the server
// shuts down.
void CManagerView::SortByColumn(int column) {
    const CManagerApp* app = theApp();
    if (column <= 0 || count() == 0 || (app && app->m_serverShuttingDown))
        return;
    // Only the column already sorted by flips the order; another column takes over the order in
    // force. With column 2 ascending, a click on 3 sorts 3 ascending and a second click makes it
    // descending.
    if (column == sort_column_)
        sort_order_ = sort_order_ == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    sort_column_ = column;
    model_->sort(column, sort_order_);
    horizontalHeader()->setSortIndicator(sort_column_, sort_order_);
}

void CManagerView::setCurrentRow(int row) {
    const QModelIndex index = model_->index(row, 0);
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                 QItemSelectionModel::Rows);
}

// Walks the entries rather than the selected rows, which is what gives the folder's order. Merge
// depends on it: the ids are passed on in this order, and the first one gives the merged document
// its position.
std::vector<std::uint32_t> CManagerView::SelectedIds() const {
    // In the folder's order, whatever the sort of the rows.
    std::vector<std::uint32_t> ids;
    for (const DocumentEntry* e : model_->entries())
        if (selectionModel()->isRowSelected(model_->RowOf(e->id), {}))
            ids.push_back(e->id);
    return ids;
}

// Replaces the whole selection in one call, so an empty list clears it. One cell per document is
// enough because the Rows flag widens it to the full row; ids without a row are left out.
void CManagerView::SelectIds(const std::vector<std::uint32_t>& ids) {
    QItemSelection selection;
    for (std::uint32_t id : ids)
        if (const int row = model_->RowOf(id); row >= 0)
            selection.select(model_->index(row, 0), model_->index(row, 0));
    selectionModel()->select(selection,
                             QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// Only tells whether an id belongs to this pane, not whether it can run now. The ids here, in
// CommandEnabled and in RunCommand have to be kept in step: RunCommand refuses an id that
// CommandEnabled does not know.
bool CManagerView::HandlesCommand(int id) {
    switch (id) {
    case ID_DELETE:
    case ID_RENAME:
    case ID_MERGE:
    case ID_SPLIT:
    case ID_REMOVE_PAGE:
    case ID_DUPLICATE:
    case ID_SELECT_ALL:
    case ID_ARRANGE:
    case ID_SORT_NAME:
    case ID_SORT_SIZE:
    case ID_SORT_PAGES:
    case ID_SORT_DATE:
    case ID_BTN_EXPORT:
    case ID_MANUAL_INDEX:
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
    // True only when something is selected and every selected document may be modified; a single
    // protected one disables the modifying commands for the whole selection.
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
        // Split moves the shown page and all after it, so from page 1 nothing would be left in the
        // source. Since ShownPage gives 1 in the list view, Split is enabled only in the icon
        // view. Remove Page takes a single page and so works from page 1 too.
        return id == ID_REMOVE_PAGE || ShownPage(ids[0]) > 1;
    }
    case ID_DUPLICATE:
        // The list duplicates only in plain and public folders.
        if (app->m_viewType == 2 && app->m_folderType != 0 && app->m_folderType != 9 &&
            app->m_folderType != 5)
            return false;
        // One named document in the selection is enough to enable the command.
        for (std::uint32_t d : ids)
            if (!model_->entry(model_->RowOf(d)).name.isEmpty())
                return true;
        return false;
    case ID_SELECT_ALL:
        return count() > 0;
    case ID_ARRANGE:
        return app->m_viewType == 3 && count() > 0;
    case ID_SORT_NAME:
    case ID_SORT_SIZE:
    case ID_SORT_PAGES:
    case ID_SORT_DATE:
        return count() > 0;
    case ID_BTN_EXPORT:
        return ids.size() == 1;
    case ID_MANUAL_INDEX:
        return ids.size() == 1 && app->m_indexingEnabled;
    default:
        return false;
    }
}

// Checks the rule again, so a caller need not do so. The cases that take SelectedIds().front()
// rely on this check: their rules require exactly one selected document.
void CManagerView::RunCommand(int id) {
    if (!CommandEnabled(id))
        return;
    switch (id) {
    case ID_DELETE:
        OnDelete();
        break;
    case ID_RENAME: {
        const std::uint32_t doc = SelectedIds().front();
        DocXExaminedDocument(doc, 1);
        // OK renames; a name another document of the folder holds keeps the
        // dialog open.
        const QString old = model_->entry(model_->RowOf(doc)).name;
        // Set only when the new name was written. Cancelling, confirming the old name, or a
        // document that has vanished all leave it false, and the model is then not touched.
        bool renamed = false;
        // The callback decides whether the dialog may close: true accepts, false keeps it open for
        // another try. An unchanged name is accepted without a write.
        const QString name = HvAskName(this, old, true, [&](const QString& wanted) {
            if (wanted.isEmpty())
                return false;
            if (wanted == old)
                return true;
            if (DsaWriteDocumentName(doc, wanted.toUtf8().constData()) != 0) {
                // A document gone meanwhile: nothing to ask again for.
                DsaDocumentRecord r{};
                if (DsaReadDocumentAttributes(doc, &r, nullptr) != 0)
                    return true;
                HvMessage(this, IDS_DOCUMENT_EXISTS, BoxIcon::Warning);
                return false;
            }
            renamed = true;
            return true;
        });
        if (renamed)
            model_->SetName(doc, name);
        break;
    }
    case ID_MERGE:
        OnMerge();
        break;
    case ID_MANUAL_INDEX:
        IndexingManualIndex(SelectedIds().front());
        break;
    case ID_DUPLICATE:
        OnDuplicate();
        break;
    case ID_SPLIT: {
        const std::uint32_t doc = SelectedIds().front();
        const std::uint16_t shown = ShownPage(doc);
        const std::uint16_t pages = model_->entry(model_->RowOf(doc)).pages;
        // The count runs from the shown page to the last. With 5 pages and page 3 shown it is 5 -
        // 3 + 1 = 3, so pages 3 to 5 move and pages 1 and 2 stay.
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
    case ID_ARRANGE: {
        SuspendEvents suspend(false);
        icon_view_->Arrange();
        break;
    }
    case ID_SORT_NAME:
    case ID_SORT_SIZE:
    case ID_SORT_PAGES:
    case ID_SORT_DATE: {
        // Ascending by the key; a header click starts ascending again.
        static const std::map<int, int> keys = {{ID_SORT_NAME, KEY_NAME},
                                                {ID_SORT_PAGES, KEY_PAGES},
                                                {ID_SORT_SIZE, KEY_SIZE},
                                                {ID_SORT_DATE, KEY_CREATED}};
        // at() throws for an id that is not in the table, so a new sort case above needs an entry
        // there too.
        model_->SortByKey(keys.at(id), Qt::AscendingOrder);
        sort_order_ = Qt::AscendingOrder;
        break;
    }
    default:
        break;
    }
}

// Folder type 7 is the Trash, where deleting is final. Elsewhere the document is moved, which
// fails when no Trash folder is known (id 0). It leaves the model alone; the caller removes the
// row on success.
bool CManagerView::deleteOrTrash(std::uint32_t id) const {
    const CManagerApp* app = theApp();
    if (!app)
        return false;
    if (app->m_folderType == 7)
        return DocXDeleteDocument(id) == 0;
    return app->m_trashId != 0 && DocXMoveDocument(id, app->m_trashId, 1) == 0;
}

// Collects all answers first and deletes afterwards, so that Cancel at the last question still
// leaves every document in place. The server is checked before the first question is asked.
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
            // The document being asked about is chosen as well, hence the fall through. Answering
            // Yes, No, Yes to All for four documents chooses the first, third and fourth.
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
    // A document that could not be deleted keeps its row, and the loop goes on with the rest.
    // Removing rows changes the selection, which does not matter here because chosen is a separate
    // copy.
    for (std::uint32_t id : chosen)
        if (deleteOrTrash(id))
            model_->Remove(id);
}

// Trailing white space is cut before the checks, so a name of blanks only counts as empty and is
// refused; leading blanks stay. The limit of 39 counts QString's UTF-16 units, not UTF-8 bytes.
// The model changes only after the rename has succeeded.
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

// Appends the selected documents, in the folder's order, into a new one that takes the place of
// the first. Unlike OnDelete it does not edit the model's rows itself.
void CManagerView::OnMerge() {
    const CManagerApp* app = theApp();
    const std::vector<std::uint32_t> ids = SelectedIds();
    if (!app || app->m_folderId == 0 || ids.size() < 2)
        return;
    SuspendEvents suspend(true);
    WaitCursor wait;
    std::int32_t x = 0, y = 0;
    // Read before the sources are deleted, since the first document's position is gone with it.
    // Without a position the merged document is left where it was put.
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

// Copies one document at a time and stops at the first failure; the copies made until then stay.
// Each copy is placed slightly off its source so that both can be seen: a source at (100, 50)
// gives a copy at (108, 61).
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
    // The id has to be taken before the selection is cleared. The new document gets the source's
    // name and, as in OnDuplicate, a position 8 right of and 11 below it.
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

// Without a selection this is the document in the top row as sorted, which need not be the first
// in the folder's order. 0 means that the list is empty.
std::uint32_t CManagerView::dragDocument() const {
    const std::vector<std::uint32_t> ids = SelectedIds();
    if (!ids.empty())
        return ids.front();
    return count() > 0 ? model_->entry(0).id : 0;
}

void CManagerView::mousePressEvent(QMouseEvent* event) {
    // The base class updates the selection for the pressed row first, so the drag below starts
    // from the new selection rather than the previous one.
    QTableView::mousePressEvent(event);
    if (event->button() == Qt::LeftButton && indexAt(event->position().toPoint()).isValid())
        TheDragManager().BeginDrag(this, HV_DRAG_LIST, dragItem(), 0, HV_MSG_DRAG_NOTIFY);
}

void CManagerView::mouseDoubleClickEvent(QMouseEvent* event) {
    QTableView::mouseDoubleClickEvent(event);
    // A row opens in the viewer: read-only in the public folder.
    const CManagerApp* app = theApp();
    const QModelIndex index = indexAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && index.isValid() && app && !app->m_serverShuttingDown)
        ViewDocument(model_->entry(index.row()).id, app->m_folderType == 5 ? 0 : 1);
}

void CManagerView::contextMenuEvent(QContextMenuEvent* event) {
    // On a row: the document menu (123); elsewhere the view menu (124).
    const QModelIndex index = indexAt(viewport()->mapFromGlobal(event->globalPos()));
    // A click on an unselected row makes it the only selection, while one inside a multiple
    // selection keeps it whole. This has to precede the add calls, because CommandEnabled judges
    // the selection as it is then.
    if (index.isValid() && !selectionModel()->isRowSelected(index.row(), {}))
        SelectIds({model_->entry(index.row()).id});
    QMenu menu(this);
    auto add = [&](QMenu* m, int id, const QString& text) {
        QAction* a = m->addAction(text);
        a->setObjectName(QString::number(id));
        a->setEnabled(CommandEnabled(id));
        connect(a, &QAction::triggered, this, [this, id] { RunCommand(id); });
    };
    if (index.isValid()) {
        menu.setObjectName("123");
        add(&menu, ID_DELETE, tr("&Delete"));
        add(&menu, ID_RENAME, tr("&Rename"));
        add(&menu, ID_DUPLICATE, tr("D&uplicate"));
        add(&menu, ID_SPLIT, tr("&Split"));
        add(&menu, ID_REMOVE_PAGE, tr("Remo&ve Page"));
    } else {
        menu.setObjectName("124");
        add(&menu, ID_SELECT_ALL, tr("Select All"));
        add(&menu, ID_ARRANGE, tr("&Arrange"));
        QMenu* sort = menu.addMenu(tr("Sort &By"));
        add(sort, ID_SORT_NAME, tr("&Name"));
        add(sort, ID_SORT_SIZE, tr("&Size"));
        add(sort, ID_SORT_PAGES, tr("&Pages"));
        add(sort, ID_SORT_DATE, tr("&Date"));
    }
    CDocIconView::ShowContextMenu(&menu, event->globalPos());
}

void CManagerView::selectionChanged(const QItemSelection& selected,
                                    const QItemSelection& deselected) {
    QTableView::selectionChanged(selected, deselected);
    // The pointer is null until the constructor has created the icon view, which happens after the
    // model is set.
    if (icon_view_)
        icon_view_->ApplySelection();
    showSelectionStatus();
}

// An empty selection leaves the status text as it is. One document shows its description, several
// show their number.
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
    QTableView::focusInEvent(event);
    if (CManagerApp* app = theApp(); app && app->mainFrame())
        app->mainFrame()->SetActiveView(this);
}

} // namespace orvl::hubview
