// The address book window: every entry and group of one book, with edit,
// delete, new, import, export and print, the Public/Personal chooser and a
// reload when the public book changes on the server.
#pragma once

#include "abcommon.h"

#include "msgbus/msgbus.h"

#include <QDialog>

#include <vector>

class QComboBox;
class QLabel;
class QPushButton;
class QTimer;
class QTreeWidget;
struct DsaEventRegistration;

namespace orvl::rolodeck {

class AbBookWindow : public QDialog {
public:
    AbBookWindow(QWidget* parent, int flags);
    ~AbBookWindow() override;

    // The items in display order (row i shows item i).
    const std::vector<ItemPtr>& items() const { return items_; }
    std::uint32_t book() const { return book_; }
    int help_topic() const { return topic_; }

    void Load();
    void Sort(int column);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void done(int code) override;

private:
    void start();
    void change_book(int index);
    void rebuild_rows();
    void select_only(int row);
    void show_status(int row);
    void update_buttons();
    void sort_items();
    void add_and_select(ItemPtr item);
    QString key(const AbEntryItem& item, int column) const;
    std::vector<int> selected_rows() const;
    int focused_row() const;
    void new_entry();
    void new_group();
    void edit();
    void delete_selected();
    void server_event();
    void stop_events();
    void do_import();
    void do_export();
    void do_print();
    void set_topic(int topic) { topic_ = topic; }

    int flags_;
    bool has_user_ = false;
    bool network_ = false;
    std::uint32_t book_ = 0;
    int sort_column_ = 0;
    int direction_ = 1;
    int topic_ = kHelpWindow;
    std::vector<ItemPtr> items_;
    std::vector<DsaEventRegistration*> registrations_;
    msgbus::WindowHandle bus_window_ = 0;
    QTimer* timer_ = nullptr;
    QTreeWidget* list_;
    QLabel* status_;
    QPushButton* edit_;
    QPushButton* delete_;
    QPushButton* new_individual_;
    QPushButton* new_group_;
    QPushButton* import_;
    QPushButton* export_;
    QPushButton* print_;
    QLabel* chooser_label_;
    QComboBox* chooser_;

    friend class AbFileTransfer;
};

// The delete confirmation: 6 Yes, 1001 Yes to All, 7 No, 2 Cancel.
int ConfirmDelete(QWidget* parent, const QString& text, bool single);

} // namespace orvl::rolodeck
