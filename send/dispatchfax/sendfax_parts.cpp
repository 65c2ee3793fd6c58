// Parts of the Send Fax dialog: its string table, the dial-string edit, the
// list bitmaps, items and delegates, and dialogs 103 and 122.
#include "internal.h"
#include "sendfax_dlg.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <mutex>

namespace orvl::dispatchfax {

namespace {
// Free functions have no QObject::tr of their own, so the context name is fixed here. A text
// without a translation comes back unchanged.
QString tr(const char* text) {
    return QCoreApplication::translate("dispatchfax", text);
}
} // namespace

// Looks the text up at every call, so a translator installed later takes effect at the next one.
// An id without a case gives a null QString, not an error.
QString SendString(int id) {
    switch (id) {
    case IDS_NONE:
        return tr("None");
    case IDS_NO_PERSONAL_BOOK:
        return tr("Could not get the personal address book.");
    case IDS_NO_PUBLIC_BOOK:
        return tr("Could not access public address book.");
    case IDS_NO_BOOK_RECORDS:
        return tr("Could not access address book records.");
    case IDS_SAVE_PREFERENCE:
        return tr("Could not save the delete after send setting in the users preferences.");
    case IDS_CAPTION:
        return tr("Orvella Send Fax");
    case IDS_NO_VALID_RECIPIENT:
        return tr("Could not get a valid recipient for this fax.");
    case IDS_EARLIER_TIME:
        return tr("The date/time you selected is earlier than the current date/time. Please "
                  "reselect.");
    case IDS_PUBLIC:
        return tr("Public");
    case IDS_PERSONAL:
        return tr("Personal");
    case IDS_NO_MEMORY:
        return QString::fromStdString(StatusText(YSERR_NO_MEMORY));
    default:
        return {};
    }
}

void ShowString(int id) {
    ShowMessage(id, SendString(id).toStdString());
}

// ---- Dial strings ------------------------------------------------------------

namespace {
// Guards the hook itself; beep_hook() hands out a bare reference, so its callers must hold this
// lock while they use it.
std::mutex g_beep_mu;
std::function<void()>& beep_hook() {
    static std::function<void()> h;
    return h;
}
} // namespace

void Beep() {
    std::function<void()> hook;
    {
        std::lock_guard lock(g_beep_mu);
        // The hook is copied under the lock and called after it is released. A hook that calls
        // on_beep itself would otherwise deadlock on this non-recursive mutex.
        hook = beep_hook();
    }
    if (hook)
        hook();
    else
        QApplication::beep();
}

// `text` is the field without the key and without any selection the key would replace. The answer
// depends on what the text contains, not on where the cursor stands.
bool DialKeyAccepted(int country, const QString& text, QChar key) {
    static const QString common = QStringLiteral(" #()*+,-.EMPRTp");
    const bool europe = country == 3;
    // QChar::isDigit also accepts the digits of other scripts, so the limit of 128 keeps just 0 to
    // 9.
    bool ok = key.isDigit() && key.unicode() < 128;
    ok = ok || common.contains(key) || (europe && key == QLatin1Char('C'));
    if (!ok)
        return false;
    // In country 3, E and M share a single place: after "12E" both a second E and an M are
    // refused. Other countries may repeat them.
    if (europe && (key == QLatin1Char('E') || key == QLatin1Char('M')) &&
        (text.contains(QLatin1Char('E')) || text.contains(QLatin1Char('M'))))
        return false;
    // Outside countries 0 and 1, R is taken only into an empty field: for country 2 it is accepted
    // on "" and refused on "9".
    if (key == QLatin1Char('R') && country != 0 && country != 1 && !text.isEmpty())
        return false;
    return true;
}

DialStringEdit::DialStringEdit(int country, QWidget* parent)
    : QLineEdit(parent), country_(country) {
    // QLineEdit inserts dropped text itself, without going through keyPressEvent or pasteFiltered,
    // so drops are turned off.
    setAcceptDrops(false);
}

// Inserts one character at a time, so each is judged against the field as the earlier ones left
// it. With country 3 and an empty field, "1E2M3" becomes "1E23" with one beep, for the M. A
// refused character doesn't stop the rest.
void DialStringEdit::pasteFiltered(const QString& text) {
    for (QChar c : text) {
        // Line ends are dropped without a beep, so a number copied with its line break pastes
        // quietly.
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            continue;
        QString now = this->text();
        // insert() replaces the selection, so both the length and the key rules are tested on the
        // text without it. The first accepted character uses the selection up; until then it
        // stays.
        if (hasSelectedText())
            now.remove(selectionStart(), selectedText().size());
        if (now.size() < maxLength() && DialKeyAccepted(country_, now, c))
            insert(QString(c));
        else
            Beep();
    }
}

void DialStringEdit::keyPressEvent(QKeyEvent* event) {
    // The base class would run its own paste here, which knows nothing of the dial-string rules.
    if (event->matches(QKeySequence::Paste)) {
        pasteFiltered(QGuiApplication::clipboard()->text());
        return;
    }
    const QString t = event->text();
    // Just single printable characters are tested. Arrows, Backspace and Ctrl shortcuts go on to
    // QLineEdit, or the field could not be edited.
    if (t.size() == 1 && t[0].isPrint() && !(event->modifiers() & Qt::ControlModifier)) {
        QString now = text();
        if (hasSelectedText())
            now.remove(selectionStart(), selectedText().size());
        if (!DialKeyAccepted(country_, now, t[0])) {
            Beep();
            return;
        }
    }
    QLineEdit::keyPressEvent(event);
}

void DialStringEdit::contextMenuEvent(QContextMenuEvent* event) {
    // createStandardContextMenu leaves ownership with the caller, so the menu is deleted when this
    // handler returns.
    std::unique_ptr<QMenu> menu(createStandardContextMenu());
    for (QAction* a : menu->actions()) {
        if (a->objectName() == QLatin1String("edit-paste")) {
            // The built-in connection has to go first, or choosing Paste would insert the
            // clipboard unfiltered as well as filtered.
            a->disconnect();
            connect(a, &QAction::triggered, this,
                    [this] { pasteFiltered(QGuiApplication::clipboard()->text()); });
        }
    }
    menu->exec(event->globalPos());
}

// ---- Bitmaps, items, delegates --------------------------------------------------

namespace {
QPixmap painted(const std::function<void(QPainter&)>& draw) {
    QPixmap p(16, 16);
    // A new QPixmap has undefined contents, so it is filled before drawing.
    p.fill(Qt::white);
    QPainter painter(&p);
    draw(painter);
    return p;
}
} // namespace

QPixmap DeliveryPixmap(std::uint32_t preference) {
    if (preference == 2) { // an envelope
        // Drawn at the first call and shared afterwards. A QPixmap needs a running GUI
        // application, which a namespace-level static would not have yet.
        static const QPixmap mail = painted([](QPainter& p) {
            p.fillRect(1, 3, 14, 10, QColor(0xF0, 0xC0, 0x40));
            p.setPen(QColor(0x80, 0x40, 0x00));
            // An outline drawn with a one-pixel pen is one pixel larger than its stated size, so
            // 13 by 9 exactly borders the 14 by 10 fill above.
            p.drawRect(1, 3, 13, 9);
            p.drawLine(1, 3, 8, 9);
            p.drawLine(14, 3, 8, 9);
        });
        return mail;
    }
    // Every preference other than 2 ends up here, including an unset one.
    static const QPixmap fax = painted([](QPainter& p) { // a fax machine
        p.fillRect(4, 1, 8, 6, Qt::white);
        p.setPen(Qt::black);
        p.drawRect(4, 1, 7, 6);
        p.fillRect(1, 7, 14, 8, QColor(0x40, 0x60, 0xA0));
        p.drawRect(1, 7, 13, 7);
    });
    return fax;
}

QPixmap KindPixmap(std::uint16_t kind) {
    if (kind == 1) { // two heads
        static const QPixmap group = painted([](QPainter& p) {
            p.setBrush(QColor(0x30, 0x90, 0x30));
            p.setPen(Qt::black);
            p.drawEllipse(1, 2, 6, 6);
            p.drawEllipse(8, 2, 6, 6);
            p.drawRect(0, 9, 15, 6);
        });
        return group;
    }
    static const QPixmap contact = painted([](QPainter& p) {
        p.setBrush(QColor(0x30, 0x60, 0xC0));
        p.setPen(Qt::black);
        p.drawEllipse(4, 1, 7, 7);
        p.drawRect(2, 9, 11, 6);
    });
    return contact;
}

QString ItemName(const SendRecipient& r) {
    // A group shows its stored name as it is, while other kinds go through DisplayName. The length
    // is capped at the size of the name field, so a name that fills it needs no terminating null.
    if (r.kind == 1)
        return QString::fromUtf8(
            r.record.last_name,
            int(strnlen(reinterpret_cast<const char*>(&r.record), sizeof(DsaNameRecord::name))));
    return QString::fromStdString(DisplayName(r.record));
}

// The item type UserType + 1 marks this class; AsRecipient relies on it for its static_cast, so no
// other item class in these lists may use the same value.
RecipientItem::RecipientItem(const SendRecipient& r, const QString& text)
    : QListWidgetItem(text, nullptr, QListWidgetItem::UserType + 1), recipient(r) {
    // The copied links still point into the list the source came from. The item's copy belongs to
    // no such list, so they are cleared.
    recipient.next = nullptr;
    recipient.prev = nullptr;
}

RecipientItem* AsRecipient(QListWidgetItem* item) {
    return item && item->type() == QListWidgetItem::UserType + 1 ? static_cast<RecipientItem*>(item)
                                                                 : nullptr;
}

// `parent` must be the QListWidget being drawn, since initStyleOption finds the item through it.
// can_add must not be empty; it is asked again at each paint, so a repaint is enough to refresh
// the grey state.
AddressDelegate::AddressDelegate(std::function<bool(const SendRecipient&)> can_add, QObject* parent)
    : QStyledItemDelegate(parent), can_add_(std::move(can_add)) {}

void AddressDelegate::initStyleOption(QStyleOptionViewItem* option,
                                      const QModelIndex& index) const {
    // The base call fills in the option from the index, so it has to come before the palette
    // changes.
    QStyledItemDelegate::initStyleOption(option, index);
    auto* list = qobject_cast<QListWidget*>(parent());
    RecipientItem* item = list ? AsRecipient(list->item(index.row())) : nullptr;
    if (item && !can_add_(item->recipient)) {
        const QColor grey = option->palette.color(QPalette::Disabled, QPalette::Text);
        option->palette.setColor(QPalette::Text, grey);
        // Selected rows use this colour instead of Text, so without it a blocked entry would look
        // addable once selected.
        option->palette.setColor(QPalette::HighlightedText, grey);
    }
}

void RecipientDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
    auto* list = qobject_cast<QListWidget*>(parent());
    RecipientItem* item = list ? AsRecipient(list->item(index.row())) : nullptr;
    if (!item)
        return;
    const QRect r = option.rect;
    const bool selected = option.state & QStyle::State_Selected;
    painter->save();
    painter->fillRect(r, option.palette.color(selected ? QPalette::Highlight : QPalette::Base));
    // Centres the 16-pixel bitmaps: a row 18 high leaves one pixel above and below.
    const int y = r.top() + (r.height() - 16) / 2;
    painter->drawPixmap(r.left() + 2, y, DeliveryPixmap(item->recipient.record.delivery));
    painter->drawPixmap(r.left() + 22, y, KindPixmap(item->recipient.kind));
    painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    painter->drawText(r.adjusted(40, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, item->text());
    if (option.state & QStyle::State_HasFocus) {
        QStyleOptionFocusRect focus;
        focus.rect = r;
        focus.palette = option.palette;
        focus.state = option.state;
        QApplication::style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter);
    }
    painter->restore();
}

QSize RecipientDelegate::sizeHint(const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
    QSize s = QStyledItemDelegate::sizeHint(option, index);
    // Adds the 40 pixels that paint keeps free for the two bitmaps left of the name, and keeps the
    // row taller than the bitmaps.
    return QSize(s.width() + 40, std::max(s.height(), 18));
}

// ---- Dialogs 103 and 122 -----------------------------------------------------------

int AskSendPreference(QWidget* parent) {
    QDialog d(parent);
    d.setObjectName(QString::number(IDD_SEND_PREFERENCE));
    d.setWindowTitle(tr("Select Send Preference"));
    auto* layout = new QVBoxLayout(&d);
    auto* text = new QLabel(tr("You have entered both a fax number and an email address for this "
                               "recipient. Please choose whether you want to send this document by "
                               "fax or email."),
                            &d);
    text->setWordWrap(true);
    layout->addWidget(text);
    auto* fax = new QRadioButton(tr("&Fax"), &d);
    fax->setObjectName(QString::number(IDC_PREF_FAX));
    fax->setChecked(true);
    auto* mail = new QRadioButton(tr("&Email"), &d);
    mail->setObjectName(QString::number(IDC_PREF_EMAIL));
    layout->addWidget(fax);
    layout->addWidget(mail);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &d);
    buttons->button(QDialogButtonBox::Ok)->setObjectName("1");
    buttons->button(QDialogButtonBox::Cancel)->setObjectName("2");
    QObject::connect(buttons, &QDialogButtonBox::accepted, &d, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &d, &QDialog::reject);
    layout->addWidget(buttons);
    // Runs once all controls exist and before exec blocks, so a hook can find them by object name.
    RunDialogHook(&d);
    if (d.exec() != QDialog::Accepted)
        return 0;
    // Radio buttons with one parent exclude each other and fax starts checked, so testing one of
    // them is enough.
    return mail->isChecked() ? 2 : 1;
}

// `out` is written only when a time is accepted; after a cancel it keeps its old contents.
bool AskSendLater(QWidget* parent, OvDatetime& out) {
    QDialog d(parent);
    d.setObjectName(QString::number(IDD_SEND_LATER));
    d.setWindowTitle(tr("Send Later"));
    auto* layout = new QVBoxLayout(&d);
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime low(QDate(1980, 1, 1), QTime(0, 0, 0));
    const QDateTime high(QDate(2038, 1, 17), QTime(23, 59, 59));
    auto* date = new QDateEdit(now.date(), &d);
    date->setObjectName(QString::number(IDC_DATE));
    date->setDateRange(low.date(), high.date());
    date->setCalendarPopup(true);
    auto* time = new QTimeEdit(now.time(), &d);
    time->setObjectName(QString::number(IDC_TIME));
    time->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    layout->addWidget(new QLabel(tr("&Date:"), &d));
    layout->addWidget(date);
    layout->addWidget(new QLabel(tr("&Time:"), &d));
    layout->addWidget(time);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &d);
    buttons->button(QDialogButtonBox::Ok)->setObjectName("1");
    buttons->button(QDialogButtonBox::Cancel)->setObjectName("2");
    QObject::connect(buttons, &QDialogButtonBox::rejected, &d, &QDialog::reject);
    // OK is not wired straight to accept, so a refused time leaves the dialog open. The reference
    // captures stay valid because exec runs inside this function.
    QObject::connect(buttons, &QDialogButtonBox::accepted, &d, [&] {
        const QDate day = date->date();
        const QTime at = time->time();
        // Now is read at the click, not at opening. A dialog opened at 10:00:00 and confirmed
        // unchanged at 10:00:05 is therefore refused as earlier.
        const CUTime current = GetCurrentCUTime();
        OvDatetime local{};
        ConvertToOvDatetime(&local, &current);
        OvDatetime picked = local; // the time-zone fields of now
        picked.year = std::uint16_t(day.year());
        picked.month = std::uint16_t(day.month());
        picked.day = std::uint16_t(day.day());
        picked.hour = std::uint16_t(at.hour());
        picked.minute = std::uint16_t(at.minute());
        picked.second = std::uint16_t(at.second());
        const CUTime when = ConvertToCUTime(&picked);
        // A conversion result of zero or below gets the same message as a past time. A time equal
        // to now passes.
        if (when <= 0 || when < current) {
            ShowString(IDS_EARLIER_TIME);
            date->setFocus();
            return;
        }
        ConvertToOvDatetime(&out, &when);
        d.accept();
    });
    layout->addWidget(buttons);
    RunDialogHook(&d);
    return d.exec() == QDialog::Accepted;
}

} // namespace orvl::dispatchfax

namespace orvl::dispatchfax::testhooks {
// Setting an empty function brings back the real beep.
void on_beep(std::function<void()> hook) {
    std::lock_guard lock(orvl::dispatchfax::g_beep_mu);
    orvl::dispatchfax::beep_hook() = std::move(hook);
}
} // namespace orvl::dispatchfax::testhooks
