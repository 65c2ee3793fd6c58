// List editing (dialog 131): a table's names with their document counts,
// names inserted, renamed in place and removed.
#pragma once

#include <QDialog>

#include "findpanel/namelists.h"

class IsrClientApi;
class QPushButton;
class QTreeWidget;

namespace orvl::findpanel {

class ListEditDialog : public QDialog {
    Q_OBJECT
public:
    ListEditDialog(QWidget* owner, IsrClientApi* api, int table, const IndexNameItem& current);
    const IndexNameItem& current() const { return current_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void fill(const std::string& wanted);
    void set_buttons();
    void on_selection();
    void on_insert();
    void on_change();
    void on_remove();
    void on_edit_end(const QString& text, bool committed);
    int selected_row() const;

    IsrClientApi* api_;
    int table_;
    IndexNameItem current_;
    NameList names_;
    std::vector<IndexNameItem> rows_; // the rows as shown, plus a new item at the end
    int32_t protected_id_ = 0;
    bool editing_ = false;
    QString edited_text_;
    bool edit_committed_ = false;
    QTreeWidget* list_;
    QPushButton* insert_;
    QPushButton* remove_;
    QPushButton* change_;
};

} // namespace orvl::findpanel
