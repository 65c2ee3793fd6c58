// The list view's cell painting.
#include "hubview/celldelegate.h"

#include <QFont>
#include <QIcon>
#include <QPainter>

namespace orvl::hubview {

// Paints a cell completely by itself, without calling the base class: background first, then
// either the icon or the text. The painter's state is saved and restored around this, so one
// cell's font and pen do not carry over to the next.
void CellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                         const QModelIndex& index) const {
    painter->save();
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette& pal = option.palette;
    painter->fillRect(option.rect, selected ? pal.highlight() : pal.base());
    // The background fills the whole cell; only the content is inset by 2 pixels left and right.
    const QRect r = option.rect.adjusted(2, 0, -2, 0);
    if (index.column() == 0) {
        const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
        const QSize size(16, 15);
        // Centres the 15-pixel icon: in a row 21 high it starts (21 - 15) / 2 = 3 pixels down.
        icon.paint(painter,
                   QRect(QPoint(r.left(), r.top() + (r.height() - size.height()) / 2), size));
    } else {
        const QVariant font = index.data(Qt::FontRole);
        painter->setFont(font.isValid() ? font.value<QFont>() : option.font);
        painter->setPen(selected ? pal.highlightedText().color() : pal.text().color());
        painter->drawText(r, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                          index.data(Qt::DisplayRole).toString());
    }
    painter->restore();
}

} // namespace orvl::hubview
