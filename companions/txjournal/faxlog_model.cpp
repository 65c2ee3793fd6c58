// The fax log's model and row delegate.
#include "txjournal/faxlog_dialog.h"
#include "txjournal/strings.h"

#include <QApplication>
#include <QIcon>
#include <QPainter>

namespace orvl::txjournal {

namespace {

// The 16-pixel pictures of a sent and a received entry: the theme's icons,
// or an arrow out of or into a page when the theme has none.
QPixmap picture(bool sent) {
    QIcon icon = QIcon::fromTheme(sent ? "mail-send" : "mail-receive");
    if (!icon.isNull())
        return icon.pixmap(16, 16);
    // Without a theme icon the picture is drawn by hand on a transparent ground, so the row's own
    // background shows around the page.
    QPixmap p(16, 16);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setPen(Qt::black);
    g.setBrush(Qt::white);
    g.drawRect(1, 1, 9, 13);
    g.setPen(QPen(sent ? QColor(0, 128, 0) : QColor(0, 0, 160), 2));
    if (sent) {
        // The page's right edge is at x 10. This shaft runs from x 6 to 14 with its head at 14, so
        // it leaves the page. The received arrow uses the same points with its head at x 6, inside
        // it.
        g.drawLine(6, 8, 14, 8);
        g.drawLine(11, 5, 14, 8);
        g.drawLine(11, 11, 14, 8);
    } else {
        g.drawLine(14, 8, 6, 8);
        g.drawLine(9, 5, 6, 8);
        g.drawLine(9, 11, 6, 8);
    }
    return p;
}

// Column widths in pixels, in the order of the COL_ enum. headerData() hands them out as size
// hints, so a new column needs its width at the same position.
constexpr int kWidths[COL_COUNT] = {40, 50, 90, 90, 80, 50, 50, 100, 50};

} // namespace

// Both pictures are made once here because data() is asked for them again and again while
// painting. The rows are held by reference and must outlive the model.
FaxLogModel::FaxLogModel(LogRows& rows, QObject* parent)
    : QAbstractTableModel(parent), rows_(rows), sent_(picture(true)), received_(picture(false)) {}

int FaxLogModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a cell, and cells of a table have no children.
    return parent.isValid() ? 0 : int(rows_.size());
}

int FaxLogModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : COL_COUNT;
}

QVariant FaxLogModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || std::size_t(index.row()) >= rows_.size())
        return {};
    const std::size_t r = std::size_t(index.row());
    // The first text asked of a row can trigger the read of its record from the server, through
    // LogRows::cell().
    if (role == Qt::DisplayRole)
        return QString::fromStdString(rows_.cell(r, index.column()));
    if (role == Qt::DecorationRole && index.column() == COL_TYPE)
        return rows_.sent(r) ? sent_ : received_;
    return {};
}

QVariant FaxLogModel::headerData(int section, Qt::Orientation o, int role) const {
    if (o != Qt::Horizontal || section < 0 || section >= COL_COUNT)
        return {};
    // The titles lie in the string table in column order: section 7, the date, gives 61360.
    if (role == Qt::DisplayRole)
        return TjString(61353 + section);
    if (role == Qt::SizeHintRole)
        return QSize(kWidths[section], 20);
    return {};
}

void FaxLogModel::remove(int row) {
    // The erase has to stay between the begin and end calls, which let views and selections move
    // their indexes. The row must exist.
    beginRemoveRows({}, row, row);
    rows_.erase(std::size_t(row));
    endRemoveRows();
}

QString cut_to_width(const QString& text, const QFontMetrics& metrics, int width) {
    if (metrics.horizontalAdvance(text) <= width)
        return text;
    const QString dots = QStringLiteral("...");
    QString t = text;
    // When not even the dots fit, the text shrinks to nothing and "..." is returned although it is
    // wider than the room.
    while (!t.isEmpty() && metrics.horizontalAdvance(t + dots) > width)
        t.chop(1);
    return t + dots;
}

void FaxLogDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                           const QModelIndex& index) const {
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette& pal = option.palette;
    painter->save();
    painter->fillRect(option.rect, selected ? pal.highlight() : pal.base());
    QRect room = option.rect;
    int inset = 6;
    if (index.column() == COL_TYPE) {
        const QPixmap pic = index.data(Qt::DecorationRole).value<QPixmap>();
        // Centres the 16-pixel picture: a row 20 high puts it 2 below the top.
        const QPoint at(room.left() + 2, room.top() + (room.height() - 16) / 2);
        painter->drawPixmap(at, pic);
        if (selected) {
            // Half blended with the highlight colour.
            QColor h = pal.highlight().color();
            h.setAlpha(128);
            painter->fillRect(QRect(at, QSize(16, 16)), h);
        }
        // The 18 pixels are the 2 before the picture plus its 16. With the inset of 2, the text
        // starts 20 pixels into the cell.
        room.setLeft(room.left() + 18);
        inset = 2;
    }
    const QRect text_rect = room.adjusted(inset, 0, -inset, 0);
    const QString text =
        cut_to_width(index.data(Qt::DisplayRole).toString(), option.fontMetrics, text_rect.width());
    painter->setPen(selected ? pal.highlightedText().color() : pal.text().color());
    painter->drawText(text_rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    if ((option.state & QStyle::State_HasFocus) && index.column() == 0) {
        QStyleOptionFocusRect f;
        f.rect = option.rect;
        f.palette = pal;
        QApplication::style()->drawPrimitive(QStyle::PE_FrameFocusRect, &f, painter);
    }
    painter->restore();
}

} // namespace orvl::txjournal
