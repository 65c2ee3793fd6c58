// CFolderView: the folder tree of the main frame's left pane. Shows the
// user's In Box, Scan, Sent Fax, Trash and the Cabinet with the user's own
// folders below it; follows the server's folder events; creates, renames,
// deletes and moves folders; picks the current folder.
#pragma once

#include "msgbus/msgbus.h"

#include "dsa/dsa.h"

#include <QTreeWidget>

#include <array>
#include <cstdint>
#include <map>

namespace orvl::hubview {

class CFolderView : public QTreeWidget {
public:
    explicit CFolderView(QWidget* parent);
    ~CFolderView() override;

    // Fills the top level: 0, or DOCX_FAILED when a step failed or no
    // Cabinet was found.
    int LoadFolders();

    // Makes a folder the current one (its events registered, the title and,
    // with `refresh`, the right pane updated).
    void SelectFolder(std::uint32_t folder_id, bool refresh = true);

    // The registration kept for a folder type (0 and 9 share one).
    DsaEventRegistration*& Registration(int folder_type);

    msgbus::WindowHandle handle() const { return handle_; }

    // The item of a shown folder, or null.
    QTreeWidgetItem* ItemOf(std::uint32_t folder_id) const;
    QTreeWidgetItem* CabinetItem() const { return cabinet_; }
    QTreeWidgetItem* TrashItem() const { return trash_; }
    static std::uint32_t FolderOf(const QTreeWidgetItem* item);
    // The number of an item's ancestors.
    static int Depth(const QTreeWidgetItem* item);

    // Folder commands on the selected item.
    void OnNewFolder();
    void OnDeleteFolder();
    void OnRenameFolder();
    void OnEmptyTrash();
    // Checks and applies a new name: true when the folder was renamed.
    bool RenameItem(QTreeWidgetItem* item, const QString& name);
    // Moves folder `source` under `target`'s folder (the drop's action).
    bool MoveFolder(QTreeWidgetItem* source, QTreeWidgetItem* target);
    // Copies folder `source` with its subtree under `target`'s folder (a
    // drop with Ctrl held).
    bool CopyFolder(QTreeWidgetItem* source, QTreeWidgetItem* target);
    // The item a dragged document would be dropped on (null when none).
    QTreeWidgetItem* DocumentDropItem() const { return ItemOf(doc_target_); }

protected:
    void focusInEvent(QFocusEvent* event) override;
    void startDrag(Qt::DropActions actions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    std::int64_t message(std::uint32_t msg, std::uint64_t wparam, std::int64_t lparam);
    // The checks a folder drop runs before asking: the folder itself or one
    // below it, and the depth; false (with the message) when refused.
    bool dropAllowed(QTreeWidgetItem* source, QTreeWidgetItem* target, int failed, int too_deep);
    QTreeWidgetItem* addTop(std::uint32_t id, const QString& name, int type);
    void fillChildren(QTreeWidgetItem* item);
    void clearChildren(QTreeWidgetItem* item);
    void watch(QTreeWidgetItem* item);
    void unwatch(std::uint32_t folder_id);
    void updateTrash();
    void updateInbox();
    QTreeWidgetItem* dropTarget(const QPoint& pos) const;
    // A document drag of the drag manager: hover query or drop.
    std::int64_t onDocumentDrag(std::uint64_t wparam);
    void setDocumentTarget(QTreeWidgetItem* item);

    msgbus::WindowHandle handle_ = 0;
    std::array<DsaEventRegistration*, 10> registrations_{};
    // Registrations on the folder children of the folders whose subfolders
    // are shown, by folder id.
    std::map<std::uint32_t, DsaEventRegistration*> watched_;
    QTreeWidgetItem* inbox_ = nullptr;
    QTreeWidgetItem* scan_ = nullptr;
    QTreeWidgetItem* sent_ = nullptr;
    QTreeWidgetItem* trash_ = nullptr;
    QTreeWidgetItem* cabinet_ = nullptr;
    bool filling_ = false;
    std::uint32_t doc_target_ = 0; // the folder a document drag points at
};

} // namespace orvl::hubview
