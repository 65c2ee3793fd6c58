// CellDelegate: draws the list view's cells: a selected row in the
// highlight colours, the kind's icon in column 0, the text vertically
// centred in the row's font (bold for an unread In Box document).
#pragma once

#include <QStyledItemDelegate>

namespace orvl::hubview {

class CellDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};

} // namespace orvl::hubview
