// CFaxLogDialog: the fax log window (dialog 104) over the log rows, with a
// model, a row delegate, deletion, sorting and printing.
#pragma once

#include "txjournal/confirm_delete.h"
#include "txjournal/faxlog_rows.h"

#include "msgbus/msgbus.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <QPixmap>
#include <QStyledItemDelegate>

#include <string>

class QLabel;
class QPushButton;
class QTableView;

namespace orvl::txjournal {

// The rows as a table of nine columns; cells are read on demand.
class FaxLogModel : public QAbstractTableModel {
public:
    explicit FaxLogModel(LogRows& rows, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;

    void begin_reset() { beginResetModel(); }
    void end_reset() { endResetModel(); }
    void remove(int row);

private:
    LogRows& rows_;
    QPixmap sent_, received_;
};

// Draws the icon of column 0 and cuts every text that does not fit with
// "..." appended.
class FaxLogDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};

// A text cut one character at a time until it and "..." fit in `width`.
QString cut_to_width(const QString& text, const QFontMetrics& metrics, int width);

class CFaxLogDialog : public QDialog {
public:
    enum : int {
        IDD = 104,
        IDC_LIST = 1119,
        IDC_DELETE = 1104,
        IDC_PRINT = 1095,
        IDC_HELP = 1122,
        IDC_DETAILS = 1017,
        IDC_NOTE = 1097,
    };

    explicit CFaxLogDialog(QWidget* parent);
    ~CFaxLogDialog() override;

    // Reloads the log and selects row 0.
    void Refresh();
    // Deletes the selected entries with confirmation.
    void OnDelete();
    // Prints the list; "pdf:<path>" writes a PDF file, "" asks for a
    // printer. False when nothing was printed.
    bool Print(const std::string& target);
    // Sorts by this column as a header click does, keeping the selection.
    void SortByColumn(int column);

    // Line texts of the print, as printed.
    std::string HeaderLine();
    std::string Line(std::uint32_t index);
    std::string PrintTitle();

    QTableView* list() const { return list_; }
    LogRows& rows() { return rows_; }
    msgbus::WindowHandle bus_window() const { return bus_window_; }

protected:
    void done(int r) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void show_row(int row);
    void update_delete();
    std::vector<int> selected_rows() const;
    void select_row(int row);
    QString question(int row);

    LogRows rows_;
    FaxLogModel* model_ = nullptr;
    QTableView* list_ = nullptr;
    QPushButton* delete_ = nullptr;
    QLabel* details_ = nullptr;
    QLabel* note_ = nullptr;
    std::uint32_t folder_ = 0;
    DsaEventRegistration* registration_ = nullptr;
    msgbus::WindowHandle bus_window_ = 0;
    bool closed_ = false;
};

// Texts of the fax log's confirm-delete dialogs.
ConfirmDeleteTexts confirm_texts();

} // namespace orvl::txjournal
