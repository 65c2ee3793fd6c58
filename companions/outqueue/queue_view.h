// COutBox: the fax manager's outgoing queue view, a table over the job list
// with its own selection rules (click, Shift, Ctrl, keys), cell drawing and
// the column widths kept in the profile.
#pragma once

#include "outqueue/joblist.h"

#include <QAbstractTableModel>
#include <QStyledItemDelegate>
#include <QTableView>

#include <functional>

namespace orvl::outqueue {

class QueueModel : public QAbstractTableModel {
public:
    explicit QueueModel(CJobList& list, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;

    void begin_reset() { beginResetModel(); }
    void end_reset() { endResetModel(); }
    void row_changed(int row);

private:
    CJobList& list_;
};

// Draws a cell: the row's icon and text in column 0, the text elsewhere, on
// the highlight colour when the row's selected flag is set.
class QueueDelegate : public QStyledItemDelegate {
public:
    QueueDelegate(CJobList& list, QObject* parent);
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

private:
    CJobList& list_;
};

// The icon of a bitmap id (330 to 336).
QPixmap JobIcon(int bitmap);

class COutBox : public QTableView {
public:
    enum : int { IDC_GRID = 130 };

    COutBox(CJobList& list, QWidget* parent);
    ~COutBox() override;

    // Reloads the job list and shows it; row 0 becomes the only selected
    // row. False when the reload failed (the view is then empty).
    bool Fill();
    // Select All.
    void SelectAll();
    void ClearSelection();
    void SetRowSelected(int row, bool on);
    std::vector<int> SelectedRows() const;

    // The grid's click and key rules.
    void ClickRow(int row, bool shift, bool ctrl);
    void MoveToRow(int row, bool shift, bool ctrl);

    // Column widths as the profile's 5-character slots.
    static std::vector<int> ParseWidths(const std::string& text);
    static std::string FormatWidths(const std::vector<int>& widths);
    void SaveWidths();

    CJobList& jobs() { return list_; }
    QueueModel* queue_model() const { return model_; }

    std::function<void()> on_delete_key;
    std::function<void(int row)> on_double_click;
    std::function<void()> on_selection_changed;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void select_range(int lo, int hi);
    void changed();

    CJobList& list_;
    QueueModel* model_ = nullptr;
    int anchor_ = 0, shift_lo_ = 0, shift_hi_ = 0, both_lo_ = 0, both_hi_ = 0;
    bool saved_ = false;
};

} // namespace orvl::outqueue
