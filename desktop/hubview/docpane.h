// CManagerView: the right-hand pane of the main frame. The list view of the
// current folder (a table over the DocumentModel, sorted by a column, each
// folder type with its own widths and sort), the icon view laid over it
// while the document view is shown, and the document commands: delete,
// rename, merge, split, remove page, duplicate, select all, arrange and
// sort.
#pragma once

#include "hubview/docactions.h"
#include "hubview/docmodel.h"

#include <QTableView>

#include <map>

#include <cstdint>
#include <vector>

namespace orvl::hubview {

class CDocIconView;

class CManagerView : public QTableView, public DocumentSource {
    Q_OBJECT

public:
    explicit CManagerView(QWidget* parent);

    // Shows the documents of the current folder again (command 32771).
    void Refresh();
    // View switching (commands 32846 and 32847).
    void OnCommand(int id);
    // Shows the icon view (3) or the list (2).
    void SetViewType(int type);
    CDocIconView* iconView() const { return icon_view_; }
    // Applies the frame's update handlers (after the shown page changed).
    void UpdateCommands();

    DocumentModel* documents() const { return model_; }
    int count() const { return model_->rowCount(); }
    void setCurrentRow(int row);
    // The selected documents in the folder's order.
    std::vector<std::uint32_t> SelectedIds() const;
    void SelectIds(const std::vector<std::uint32_t>& ids);

    // The document commands this pane handles, their update rule and action.
    static bool HandlesCommand(int id);
    bool CommandEnabled(int id) const;
    void RunCommand(int id);

    void OnDelete();
    // Renames the selected document (name checked as the dialog does).
    bool RenameDocument(std::uint32_t id, const QString& name);
    void OnMerge();
    void OnDuplicate();
    // Moves `count` pages from `first` (1-based) into a new document beside
    // the source (Split and Remove page).
    void SplitPages(std::uint16_t first, std::uint16_t count);
    // The page the icon view shows of a document (the first in the list).
    std::uint16_t ShownPage(std::uint32_t id) const;

    std::uint32_t dragDocument() const override;

    // The list's sort column and order (a click on a header toggles the
    // order of the same column).
    int sortColumn() const { return sort_column_; }
    Qt::SortOrder sortOrder() const { return sort_order_; }
    void SortByColumn(int column);

protected:
    void focusInEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void selectionChanged(const QItemSelection& selected,
                          const QItemSelection& deselected) override;

private:
    // Deletes (in the Trash) or moves to the Trash: true on success.
    bool deleteOrTrash(std::uint32_t id) const;
    void showSelectionStatus();

    // Keeps the widths and sort of the folder type shown and applies those
    // of `type` (its defaults the first time).
    void applyFolderType(int type);
    void applyWidths();

    struct TypeLayout {
        std::vector<int> widths;
        int sort_column = 1;
        Qt::SortOrder order = Qt::DescendingOrder;
    };

    DocumentModel* model_;
    CDocIconView* icon_view_ = nullptr;
    std::map<int, TypeLayout> layouts_;
    int shown_type_ = -1;
    int sort_column_ = 1;
    Qt::SortOrder sort_order_ = Qt::AscendingOrder;
};

} // namespace orvl::hubview
