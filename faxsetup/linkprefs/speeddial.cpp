// The Speed Dial page: the private address book on the left, the device's
// one-touch and coded entries on the right.
#include "linkprefs/localization.h"
#include "linkprefs/modal.h"
#include "linkprefs/pages.h"

#include "dsa/dsa.h"
#include "dsa/dsadocs.h"
#include "dsalogin/dsalogin.h"
#include "hardcopy/hardcopy.h"
#include "rolodeck/rolodeck.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QStyledItemDelegate>

#include <cstring>

namespace orvl::linkprefs {

namespace {

// Keeps the device's speed dial entries as 181-byte records in table, edits them there, and sends
// them out only in store(). The first showing of the page fills both lists; from then on Add,
// Remove and Group Dial work on table, call redraw() and mark the page changed. Row numbers tie it
// together: row n of the right list is table[n], and row n of the left list is addresses[n]. The
// offsets below locate the fields of a record, for example a name of 48 bytes from 3 up to the fax
// number at 51.
enum : std::size_t {
    E_KIND = 0,
    E_NUMBER = 1,
    E_TYPE = 2,
    E_NAME = 3,
    E_FAX = 51,
    E_PREFIX = 83,
    E_SUB = 87,
    E_PASSWORD = 108,
};

std::string field(const SpeedDialEntry& e, std::size_t at, std::size_t size) {
    const char* p = reinterpret_cast<const char*>(e.data() + at);
    return std::string(p, strnlen(p, size - 1));
}

// Clears the whole field first so no tail of a longer old text remains, then copies at most size -
// 1 bytes to keep a closing zero: a 32-byte fax field holds 31 bytes of text.
void put(SpeedDialEntry& e, std::size_t at, std::size_t size, const std::string& text) {
    std::memset(e.data() + at, 0, size);
    std::memcpy(e.data() + at, text.data(), std::min(text.size(), size - 1));
}

// Grey rows for contacts that can not be added.
class AddressDelegate : public QStyledItemDelegate {
public:
    AddressDelegate(CSpeedDial* page, QObject* parent) : QStyledItemDelegate(parent), page_(page) {}
    // The base call fills the palette, so the grey has to be set after it. can_add() is asked
    // afresh whenever a row is painted, which is why redraw() repaints the address list when table
    // changes.
    void initStyleOption(QStyleOptionViewItem* o, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(o, index);
        if (!page_->can_add(index.row()))
            o->palette.setColor(QPalette::Text,
                                o->palette.color(QPalette::Disabled, QPalette::Text));
    }

private:
    CSpeedDial* page_;
};

class ListPrint : public CMfcPrint {
public:
    explicit ListPrint(const CSpeedDial* page) : page_(page) {}
    void FormatHeaderLine(char* out) override {
        // The precision is three less than the width in each column, so even a cut text leaves
        // three blanks before the next: 13 of 16, 32 of 35, 48 of 51.
        std::snprintf(out, HARDCOPY_LINE_SIZE, "%-16.13s%-35.32s%-51.48s",
                      tr_text("Speed Dial").toUtf8().constData(),
                      tr_text("Fax Number").toUtf8().constData(),
                      tr_text("Recipient").toUtf8().constData());
    }
    void FormatLine(std::uint32_t line, char* out) override {
        const SpeedDialEntry& e = page_->table.at(line);
        const std::string label = entry_label(e, loc().one_touch, true).toStdString();
        const std::string number =
            e[E_TYPE] == 2 ? tr_text("[GROUP]").toStdString() : field(e, E_FAX, 32);
        std::snprintf(out, HARDCOPY_LINE_SIZE, "%-16s%-35.32s%-51.48s", label.c_str(),
                      number.c_str(), field(e, E_NAME, 48).c_str());
    }

private:
    const CSpeedDial* page_;
};

} // namespace

// Kind 0 is a one-touch key, padded to two digits only on screen and only when the device has more
// than nine: key 4 of 20 shows as 04 but prints as 4. Any other kind is a coded entry, starred and
// at least two digits long, so 2 gives *02.
QString entry_label(const SpeedDialEntry& e, int one_touch_count, bool print) {
    if (e[E_KIND] == 0)
        return QString::asprintf(print || one_touch_count <= 9 ? "%d" : "%.2d", e[E_NUMBER]);
    return QString::asprintf("*%.2d", e[E_NUMBER]);
}

// Type 1 is a single number, type 2 a group; any other value is a free entry and shows only its
// label, as in "4:".
QString FormatSpeedDialEntry(const SpeedDialEntry& e, int one_touch_count) {
    const QString label = entry_label(e, one_touch_count, false);
    if (e[E_TYPE] == 1)
        return QString("%1:  %2,  %3")
            .arg(label, QString::fromStdString(field(e, E_FAX, 32)),
                 QString::fromStdString(field(e, E_NAME, 48)));
    if (e[E_TYPE] == 2)
        return QString("%1:  %2,  %3")
            .arg(label, tr_text("[GROUP]"), QString::fromStdString(field(e, E_NAME, 48)));
    return label + ":";
}

CSpeedDial::CSpeedDial(std::uint32_t dev, QWidget* parent)
    : SetupPage(dev, tr_text("Speed Dial"), 107, parent) {
    address_list = new QListWidget(this);
    address_list->setObjectName("addresses");
    address_list->setItemDelegate(new AddressDelegate(this, address_list));
    dial_list = new QListWidget(this);
    dial_list->setObjectName("dials");
    add_button = new QPushButton(tr_text("Add >>"), this);
    add_button->setObjectName("add");
    remove_button = new QPushButton(tr_text("<< Remove"), this);
    remove_button->setObjectName("remove");
    new_button = new QPushButton(tr_text("New..."), this);
    new_button->setObjectName("new");
    group_button = new QPushButton(tr_text("Group Dial..."), this);
    group_button->setObjectName("group");
    print_button = new QPushButton(tr_text("Print List"), this);
    print_button->setObjectName("print");
    grid->addWidget(new QLabel(tr_text("Address Book"), this), 0, 0);
    grid->addWidget(address_list, 1, 0, 6, 1);
    grid->addWidget(add_button, 1, 1);
    grid->addWidget(remove_button, 2, 1);
    grid->addWidget(new_button, 3, 1);
    grid->addWidget(group_button, 4, 1);
    grid->addWidget(print_button, 5, 1);
    grid->addWidget(new QLabel(tr_text("Speed Dial"), this), 0, 2);
    grid->addWidget(dial_list, 1, 2, 6, 1);
    connect(address_list, &QListWidget::currentRowChanged, this, [this] { selection_rules(); });
    connect(dial_list, &QListWidget::currentRowChanged, this, [this] { selection_rules(); });
    connect(add_button, &QPushButton::clicked, this, [this] { add_clicked(); });
    connect(remove_button, &QPushButton::clicked, this, [this] { remove_clicked(); });
    connect(new_button, &QPushButton::clicked, this, [this] { new_clicked(); });
    connect(group_button, &QPushButton::clicked, this, [this] { group_clicked(); });
    connect(print_button, &QPushButton::clicked, this, [this] { print_clicked(); });
}

void CSpeedDial::showEvent(QShowEvent* e) {
    SetupPage::showEvent(e);
    if (!loaded)
        show_values();
}

// Fills the page once: a second reading would replace unsaved edits in table.
void CSpeedDial::show_values() {
    if (loaded)
        return;
    loaded = true;
    fill_addresses(0);
    load();
    add_button->setEnabled(false);
    remove_button->setEnabled(false);
    group_button->setEnabled(false);
}

void CSpeedDial::load() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const int one_touch = loc().one_touch;
    const int total = loc().total();
    table.assign(std::size_t(total), SpeedDialEntry{});
    for (int i = 0; i < total; ++i) {
        SpeedDialEntry& e = table[std::size_t(i)];
        const bool ok = DsaGetDeviceData(device, OVAID_SPEED_DIAL_ENTRY, std::uint32_t(i), T_STRUCT,
                                         181, e.data()) == 0;
        // A failed read gives a zeroed record, which the rest of the page treats as a free entry.
        if (!ok)
            e.fill(0);
        // Kind and number follow the position.
        if (i < one_touch) {
            // With 6 one-touch keys, index 3 becomes key 4 and index 8 becomes coded entry 8 - 6 =
            // 2; coded numbers start at 0.
            e[E_KIND] = 0;
            e[E_NUMBER] = std::uint8_t(i + 1);
        } else {
            e[E_KIND] = 1;
            e[E_NUMBER] = std::uint8_t(i - one_touch);
        }
    }
    redraw();
    QApplication::restoreOverrideCursor();
}

void CSpeedDial::fill_addresses(std::uint32_t select) {
    addresses.clear();
    address_list->clear();
    std::uint32_t user = 0, book = 0;
    if (DsaGetCurrentUserInfo(nullptr, &user) != 0 || !NuGetPrivateAddressBook(user, &book))
        return;
    DsaSet* set = nullptr;
    std::uint16_t count = 0;
    if (DsaEstablishSet(8, book, 0, &set, &count) != 0) {
        QMessageBox box(QMessageBox::Warning, tr_text("Speed Dial"),
                        tr_text("Could not access address book records.\n"), QMessageBox::Ok, this);
        box.setObjectName("144");
        run_modal(&box);
        return;
    }
    int select_row = -1;
    for (std::uint16_t i = 0; i < count; ++i) {
        std::uint32_t id = 0;
        if (DsaGetMember(set, i, &id) != 0)
            continue;
        DsaContactRecord c{};
        if (DsaReadContact(id, &c, nullptr) != 0 || c.user_id != 0)
            continue;
        std::string first(c.first_name, strnlen(c.first_name, 48));
        std::string last(c.last_name, strnlen(c.last_name, 48));
        std::string name = first + (first.empty() || last.empty() ? "" : " ") + last;
        if (name.empty())
            continue;
        // Taken before push_back, so the size is the row this contact is about to get. Skipped
        // contacts use no row, so i would be wrong here.
        if (id == select)
            select_row = int(addresses.size());
        addresses.push_back({id, name, std::string(c.fax_number, strnlen(c.fax_number, 32)),
                             std::string(c.text3015, strnlen(c.text3015, 21)),
                             std::string(c.text3016, strnlen(c.text3016, 21)), c.use_prefix});
        address_list->addItem(QString::fromStdString(name));
    }
    DsaReleaseSet(set);
    address_list->setCurrentRow(select_row);
}

// Decides both the grey rows and the Add button. A contact needs a fax number and must not already
// be in table as a single entry with the same number and the same name; a match in only one of
// them does not count, and groups are not searched.
bool CSpeedDial::can_add(int row) const {
    if (row < 0 || std::size_t(row) >= addresses.size())
        return false;
    const Address& a = addresses[std::size_t(row)];
    if (a.fax.empty())
        return false;
    for (const SpeedDialEntry& e : table)
        if (e[E_TYPE] == 1 && field(e, E_FAX, 32) == a.fax && field(e, E_NAME, 48) == a.name)
            return false;
    return true;
}

// clear() loses the current row, so it is kept and set again; callers that want no selection must
// clear it beforehand.
void CSpeedDial::redraw() {
    const int current = dial_list->currentRow();
    dial_list->clear();
    for (const SpeedDialEntry& e : table)
        dial_list->addItem(FormatSpeedDialEntry(e, loc().one_touch));
    dial_list->setCurrentRow(current);
    address_list->viewport()->update();
}

// Group Dial is open for free entries and existing groups, but not for a single number; Remove is
// open for occupied ones only. Without a current dial row both keep their last state, which is why
// add_clicked() and remove_clicked() switch the buttons off themselves.
void CSpeedDial::selection_rules() {
    const int a = address_list->currentRow();
    const int d = dial_list->currentRow();
    add_button->setEnabled(can_add(a));
    if (d < 0 || std::size_t(d) >= table.size())
        return;
    const std::uint8_t type = table[std::size_t(d)][E_TYPE];
    remove_button->setEnabled(type == 1 || type == 2);
    group_button->setEnabled(type != 1);
}

void CSpeedDial::add_clicked() {
    const int a = address_list->currentRow();
    if (!can_add(a))
        return;
    // A selected dial row is the target, whatever it holds; without one, the first free entry is
    // searched for, and a full table ends the action.
    int target = dial_list->currentRow();
    if (target < 0)
        for (std::size_t i = 0; i < table.size() && target < 0; ++i)
            if (table[i][E_TYPE] != 1 && table[i][E_TYPE] != 2)
                target = int(i);
    if (target < 0)
        return;
    const Address& c = addresses[std::size_t(a)];
    SpeedDialEntry& e = table[std::size_t(target)];
    // Everything after kind, number and type is cleared, so a former group or number leaves
    // nothing behind; kind and number stay because they belong to the position.
    std::memset(e.data() + E_NAME, 0, 181 - E_NAME);
    e[E_TYPE] = 1;
    put(e, E_NAME, 48, c.name);
    put(e, E_FAX, 32, c.fax);
    // The prefix flag is stored as four bytes, lowest first: 1 becomes 1, 0, 0, 0.
    const std::uint32_t prefix = c.use_prefix ? 1 : 0;
    for (int b = 0; b < 4; ++b)
        e[E_PREFIX + std::size_t(b)] = std::uint8_t(prefix >> (8 * b));
    put(e, E_SUB, 21, c.sub);
    put(e, E_PASSWORD, 21, c.password);
    dial_list->setCurrentRow(-1);
    address_list->setCurrentRow(-1);
    redraw();
    add_button->setEnabled(false);
    remove_button->setEnabled(false);
    group_button->setEnabled(false);
    mark_changed();
    print_button->setFocus();
}

void CSpeedDial::remove_clicked() {
    const int d = dial_list->currentRow();
    if (d < 0)
        return;
    SpeedDialEntry& e = table[std::size_t(d)];
    std::memset(e.data() + E_NAME, 0, 181 - E_NAME);
    // The entry stays in table as a free one, so that store() also sends the emptied record to the
    // device.
    e[E_TYPE] = 0;
    dial_list->setCurrentRow(-1);
    address_list->setCurrentRow(-1);
    redraw();
    add_button->setEnabled(false);
    remove_button->setEnabled(false);
    group_button->setEnabled(false);
    mark_changed();
}

void CSpeedDial::new_clicked() {
    std::uint32_t user = 0, book = 0;
    if (DsaGetCurrentUserInfo(nullptr, &user) != 0 || !NuGetPrivateAddressBook(user, &book))
        return;
    const std::uint32_t id = AbNewIndEntry(this, book, nullptr);
    if (!id)
        return;
    fill_addresses(id);
    add_button->setEnabled(true);
    mark_changed();
}

void CSpeedDial::group_clicked() {
    const int d = dial_list->currentRow();
    if (d < 0)
        return;
    CGroupDial dialog(table, d, this);
    if (run_modal(&dialog) != QDialog::Accepted)
        return;
    redraw();
    selection_rules();
    mark_changed();
}

void CSpeedDial::print_to(const std::string& pdf) {
    ListPrint print(this);
    print.SetTitle(tr_text("Speed Dial").toUtf8().constData());
    print.SetTotalLines(std::uint32_t(table.size()));
    print.SetOutputFile(pdf.c_str());
    print.OnFilePrint();
}

void CSpeedDial::print_clicked() {
    // Off while printing, because ListPrint reads table directly and an edit would change it
    // midway.
    setEnabled(false);
    ListPrint print(this);
    print.SetTitle(tr_text("Speed Dial").toUtf8().constData());
    print.SetTotalLines(std::uint32_t(table.size()));
    if (!print_file().empty())
        print.SetOutputFile(print_file().c_str());
    print.OnFilePrint();
    setEnabled(true);
    activateWindow();
}

void CSpeedDial::store(Writer& w, bool forced) {
    if (!f.changed && !forced)
        return;
    // Gives the Writer the untranslated page name, which write_back() translates if it reports a
    // failure.
    w.page(QT_TRANSLATE_NOOP("linkprefs", "Speed Dial"));
    // One changed entry sends all of them; index i is the same position load() read from.
    for (std::size_t i = 0; i < table.size(); ++i)
        w.raw(OVAID_SPEED_DIAL_ENTRY, std::uint32_t(i), table[i].data(), 181);
}

} // namespace orvl::linkprefs
