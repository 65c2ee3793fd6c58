// The main frame's two panes as they stand until the folder tree and the
// document views are built: the folder tree shows the user's standard
// folders and keeps their event registrations; the right pane lists the
// documents of the selected folder and starts drags of them.
#pragma once

#include "hubview/docactions.h"
#include "msgbus/msgbus.h"

#include "dsa/dsa.h"

#include <QListWidget>
#include <QTreeWidget>

#include <array>
#include <cstdint>

namespace orvl::hubview {

class CFolderView : public QTreeWidget {
public:
    explicit CFolderView(QWidget* parent);
    ~CFolderView() override;

    // Loads the user's folders and selects the In Box: 0, or the failing
    // status.
    int LoadFolders();

    // Makes a folder the selected one (its events registered, the title and,
    // with `refresh`, the right pane updated).
    void SelectFolder(std::uint32_t folder_id, bool refresh = true);

    // The registration kept for a folder type (0 and 9 share one).
    DsaEventRegistration*& Registration(int folder_type);

    msgbus::WindowHandle handle() const { return handle_; }

private:
    std::int64_t message(std::uint32_t msg, std::uint64_t wparam, std::int64_t lparam);
    bool addFolder(std::uint32_t selector);

    msgbus::WindowHandle handle_ = 0;
    std::array<DsaEventRegistration*, 10> registrations_{};
};

class CManagerView : public QListWidget, public DocumentSource {
public:
    explicit CManagerView(QWidget* parent);

    // Shows the documents of the selected folder again (command 32771).
    void Refresh();
    // View switching (commands 32846 and 32847).
    void OnCommand(int id);

    std::uint32_t dragDocument() const override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

} // namespace orvl::hubview
