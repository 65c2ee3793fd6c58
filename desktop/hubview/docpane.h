// CManagerView: the document pane, the right-hand pane of the main frame.
// A list view over a DocumentModel of the current folder, with the document
// commands: delete, rename, merge, split, remove page, duplicate and select
// all.
#pragma once

#include "hubview/docactions.h"
#include "hubview/docmodel.h"

#include <QListView>

#include <cstdint>
#include <vector>

namespace orvl::hubview {

class CManagerView : public QListView, public DocumentSource {
    Q_OBJECT

public:
    explicit CManagerView(QWidget* parent);

    // Shows the documents of the current folder again (command 32771).
    void Refresh();
    // View switching (commands 32846 and 32847).
    void OnCommand(int id);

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
    // The page the pane shows of a document: the first until item windows
    // can page through documents.
    std::uint16_t ShownPage(std::uint32_t) const { return 1; }

    std::uint32_t dragDocument() const override;

protected:
    void focusInEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void selectionChanged(const QItemSelection& selected,
                          const QItemSelection& deselected) override;

private:
    // Deletes (in the Trash) or moves to the Trash: true on success.
    bool deleteOrTrash(std::uint32_t id) const;
    void showSelectionStatus();

    DocumentModel* model_;
};

} // namespace orvl::hubview
