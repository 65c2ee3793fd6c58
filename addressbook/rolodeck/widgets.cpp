// The filtered edit box and the entry list of the address book dialogs.
#include "widgets.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QStyledItemDelegate>

#include <memory>

namespace orvl::rolodeck {

// Limits what can be typed or pasted into an address book edit box, and shows address entries as
// icon rows in a sorted list. Key presses are checked against the edit's character set, while the
// paste shortcut and the context menu's paste both go through pasteFiltered. Each list row carries
// its item, which the list's delegate looks up by row number at paint time to decide whether to
// grey it.
const char* const kDialChars = "0123456789*#pP, .()+-ERT";
const char* const kSubAddressChars = "0123456789*# ";

AbFilterEdit::AbFilterEdit(const char* allowed, QWidget* parent)
    : QLineEdit(parent), allowed_(QString::fromLatin1(allowed)) {
    // Text dropped by the mouse would be inserted by QLineEdit itself, without passing the
    // character check.
    setAcceptDrops(false);
}

// The length check counts the text as it will be once the insert has replaced the selection. With
// maxLength 5, "12345" and "34" selected, three characters are left, so two pasted digits fit and
// a third beeps. Refused characters are skipped and the rest are still tried.
void AbFilterEdit::pasteFiltered(const QString& text) {
    for (QChar c : text) {
        QString now = this->text();
        if (hasSelectedText())
            now.remove(selectionStart(), selectedText().size());
        if (allowed_.contains(c) && now.size() < maxLength())
            insert(QString(c));
        else
            AbBeep();
    }
}

void AbFilterEdit::keyPressEvent(QKeyEvent* event) {
    // Must come before the test below, which lets Ctrl combinations through to QLineEdit and its
    // unfiltered paste.
    if (event->matches(QKeySequence::Paste)) {
        pasteFiltered(QGuiApplication::clipboard()->text());
        return;
    }
    const QString t = event->text();
    // Every character message outside the set is refused, control
    // characters too; keys without a character (arrows, Delete) and
    // backspace edit as usual.
    if (!t.isEmpty() && event->key() != Qt::Key_Backspace &&
        !(event->modifiers() & Qt::ControlModifier) && event->key() != Qt::Key_Tab &&
        event->key() != Qt::Key_Backtab && event->key() != Qt::Key_Return &&
        event->key() != Qt::Key_Enter && event->key() != Qt::Key_Escape) {
        for (QChar c : t) {
            if (!allowed_.contains(c)) {
                AbBeep();
                return;
            }
        }
    }
    QLineEdit::keyPressEvent(event);
}

void AbFilterEdit::contextMenuEvent(QContextMenuEvent* event) {
    // The caller owns the standard menu; exec returns only after it has closed, so it lives long
    // enough.
    std::unique_ptr<QMenu> menu(createStandardContextMenu());
    for (QAction* a : menu->actions()) {
        if (a->objectName() == QLatin1String("edit-paste")) {
            // Without this the built-in paste would run as well as the filtered one.
            a->disconnect();
            connect(a, &QAction::triggered, this,
                    [this] { pasteFiltered(QGuiApplication::clipboard()->text()); });
        }
    }
    menu->exec(event->globalPos());
}

// The icons are drawn once, on the first call, which needs a running QGuiApplication because of
// QPixmap. A kind other than 1 gets the single figure.
QIcon KindIcon(int kind) {
    static const QIcon icons[2] = {
        [] {
            QPixmap p(16, 16);
            p.fill(Qt::transparent);
            QPainter g(&p);
            g.setRenderHint(QPainter::Antialiasing);
            g.setBrush(QColor(0x30, 0x60, 0xA0));
            g.setPen(Qt::NoPen);
            g.drawEllipse(QRectF(5, 1, 6, 6));
            g.drawRoundedRect(QRectF(2, 8, 12, 7), 3, 3);
            return QIcon(p);
        }(),
        [] {
            QPixmap p(16, 16);
            p.fill(Qt::transparent);
            QPainter g(&p);
            g.setRenderHint(QPainter::Antialiasing);
            g.setPen(Qt::NoPen);
            g.setBrush(QColor(0x80, 0x80, 0x30));
            g.drawEllipse(QRectF(1, 2, 5, 5));
            g.drawRoundedRect(QRectF(0, 8, 7, 6), 2, 2);
            // The front figure is drawn second so that it covers the rear one where the bodies
            // overlap, between x 6 and 7.
            g.setBrush(QColor(0x30, 0x60, 0xA0));
            g.drawEllipse(QRectF(8, 1, 6, 6));
            g.drawRoundedRect(QRectF(6, 8, 10, 7), 3, 3);
            return QIcon(p);
        }(),
    };
    return icons[kind == 1 ? 1 : 0];
}

// The body reads the member, since the parameter has been moved from by then. The item must not be
// null.
EntryRow::EntryRow(ItemPtr it, const QString& text) : QListWidgetItem(text), item(std::move(it)) {
    setIcon(KindIcon(item->kind));
}

// Unchecked cast: the row must have been made as an EntryRow. Null stays null.
EntryRow* AsEntry(QListWidgetItem* row) {
    return static_cast<EntryRow*>(row);
}

namespace {
// Greyed rows: grey text and no highlight.
class GreyDelegate : public QStyledItemDelegate {
public:
    GreyDelegate(AbEntryList* list) : QStyledItemDelegate(list), list_(list) {}

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        // The base call fills in state and palette, so the changes must follow it.
        QStyledItemDelegate::initStyleOption(option, index);
        EntryRow* row = list_->entry(index.row());
        if (row && !list_->selectable(*row->item)) {
            option->state &= ~QStyle::State_Selected;
            option->palette.setColor(QPalette::Text,
                                     option->palette.color(QPalette::Disabled, QPalette::Text));
        }
    }

private:
    AbEntryList* list_;
};
} // namespace

AbEntryList::AbEntryList(QWidget* parent) : QListWidget(parent) {
    setIconSize(QSize(16, 16));
    // Adding a row can shift the numbers of others, so keep the EntryRow pointer rather than a row
    // number.
    setSortingEnabled(true);
    setUniformItemSizes(true);
}

void AbEntryList::setSelectable(std::function<bool(const AbEntryItem&)> selectable) {
    selectable_ = std::move(selectable);
    // The view does not own its delegate; being a child of the list, it is freed with the list.
    setItemDelegate(new GreyDelegate(this));
}

bool AbEntryList::selectable(const AbEntryItem& item) const {
    return !selectable_ || selectable_(item);
}

EntryRow* AbEntryList::addEntry(ItemPtr item, const QString& suffix) {
    // Built before the item is moved into the row.
    const QString text = RowText(*item) + suffix;
    auto* row = new EntryRow(std::move(item), text);
    addItem(row);
    return row;
}

EntryRow* AbEntryList::entry(int r) const {
    // A row of -1, as currentRow gives when there is none, yields null.
    return r >= 0 && r < count() ? AsEntry(item(r)) : nullptr;
}

} // namespace orvl::rolodeck
