// The Launcher Setup dialog (119): the 30 launcher slots as rows of list
// 105, edited, deleted and moved in a copy; OK (1, enabled after a change)
// puts every row into its slot, Cancel (2) leaves the list as it was.
#pragma once

#include "hubview/launcher.h"

#include <QDialog>

#include <array>
#include <optional>

class QListWidget;
class QPushButton;

namespace orvl::hubview {

class CLauncherSetupDialog : public QDialog {
    Q_OBJECT

public:
    enum : int {
        IDD = 119,
        IDC_LIST = 105,
        IDC_MOVE_UP = 6,
        IDC_MOVE_DOWN = 7,
        IDC_EDIT = 3,
        IDC_DELETE = 5,
        IDC_HELP = 57670,
        HELP_TOPIC = 61443,
    };

    CLauncherSetupDialog(QWidget* parent, CLauncherList& list, bool indexing);

    QListWidget* list() const { return rows_; }
    QPushButton* button(int id) const;
    // The row's item as the dialog holds it.
    const std::optional<LauncherItem>& Row(int n) const { return items_[size_t(n)]; }

    void OnEdit();
    void OnDelete();
    void OnMove(int step); // -1 up, +1 down
    void accept() override;

private:
    void show_row(int n);
    void update_buttons();
    void changed();

    CLauncherList& list_;
    bool indexing_;
    std::array<std::optional<LauncherItem>, CLauncherList::kSlots> items_{};
    QListWidget* rows_ = nullptr;
    bool changed_ = false;
};

// Command 32882: the dialog on the frame's list; true when OK changed it.
bool RunLauncherSetup(QWidget* owner, CLauncherList& list, bool indexing);

namespace testhooks {
// Answers the Launcher Setup dialog in place of its modal run: true for OK.
void on_setup_dialog(std::function<bool(CLauncherSetupDialog&)> hook);
} // namespace testhooks

} // namespace orvl::hubview
