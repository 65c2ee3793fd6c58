// The address book window: start, load, sort, the button states, the
// commands and the live reload of the public book.
#include "bookwindow.h"

#include "entrydialog.h"
#include "groupdialog.h"
#include "widgets.h"

#include "dsa/dsa.h"
#include "osglue/sysclock.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <set>

namespace orvl::rolodeck {

namespace {
QString tx(const char* text) {
    return QCoreApplication::translate("rolodeck", text);
}

// The wait cursor while a reload runs.
struct WaitCursor {
    // Qt keeps override cursors on a stack, so each one set needs one restore. The destructor does
    // it on every way out of the scope.
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

int scaled_ms(int ms) {
    const auto real =
        std::chrono::duration_cast<std::chrono::milliseconds>(osglue::clock::real_duration(ms));
    // The cast cuts off fractions, so a short time could become 0, and a QTimer with interval 0
    // fires on every pass of the event loop. 1 ms is the least.
    return std::max<int>(1, int(real.count()));
}
} // namespace

// Builds the widgets, connects them, registers on the message bus and calls start() last, because
// start() fills the list, sets the buttons and hands bus_window_ to the event registrations.
AbBookWindow::AbBookWindow(QWidget* parent, int flags) : QDialog(parent), flags_(flags) {
    setObjectName("175");
    setProperty("flags", flags);
    setWindowTitle(AbString(61247));
    setWindowIcon(QIcon::fromTheme("x-office-address-book"));
    auto* grid = new QGridLayout(this);
    chooser_label_ = new QLabel(tx("&Address Book:"), this);
    chooser_label_->setObjectName("1045");
    chooser_ = new QComboBox(this);
    chooser_->setObjectName("1035");
    chooser_label_->setBuddy(chooser_);
    auto* top = new QHBoxLayout;
    top->addWidget(chooser_label_);
    top->addWidget(chooser_);
    top->addStretch();
    grid->addLayout(top, 0, 0);
    list_ = new QTreeWidget(this);
    list_->setObjectName("1043");
    list_->setRootIsDecorated(false);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setUniformRowHeights(true);
    list_->setColumnCount(6);
    QStringList heads;
    // Six strings for the six columns, in the order key() uses: first name, last name, company,
    // phone, fax, email.
    for (int s = 61249; s <= 61254; ++s)
        heads << AbString(s);
    list_->setHeaderLabels(heads);
    // Without clickable sections the header would not send the sectionClicked signal that Sort
    // depends on.
    list_->header()->setSectionsClickable(true);
    list_->header()->setSortIndicatorShown(false);
    list_->setTextElideMode(Qt::ElideRight);
    list_->resize(720, 300);
    for (int c = 1; c < 6; ++c)
        list_->setColumnWidth(c, 80);
    // The other five columns take 5 * 80 = 400, and the first gets the rest but at least 80: a
    // viewport 716 wide gives it 316. The resize above has to come first.
    list_->setColumnWidth(0, std::max(80, list_->viewport()->width() - 400));
    grid->addWidget(list_, 1, 0);
    status_ = new QLabel(this);
    status_->setObjectName("1034");
    // Plain text, since a label would otherwise guess the format and could show a record's comment
    // as markup.
    status_->setTextFormat(Qt::PlainText);
    grid->addWidget(status_, 2, 0);
    auto* side = new QVBoxLayout;
    auto button = [&](int id, const char* text) {
        auto* b = new QPushButton(tx(text), this);
        b->setObjectName(QString::number(id));
        // Buttons in a QDialog are auto-default unless told otherwise, and Enter would then press
        // whichever has the focus instead of OK.
        b->setAutoDefault(false);
        side->addWidget(b);
        return b;
    };
    auto* ok = button(1, "&OK");
    ok->setDefault(true);
    edit_ = button(1033, "&Edit...");
    delete_ = button(1071, "&Delete");
    new_individual_ = button(1073, "New &Individual...");
    new_group_ = button(1072, "New &Group...");
    import_ = button(1030, "I&mport");
    export_ = button(1031, "E&xport");
    print_ = button(1028, "&Print");
    auto* help = button(1044, "&Help");
    side->addStretch();
    grid->addLayout(side, 0, 1, 3, 1);

    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(edit_, &QPushButton::clicked, this, [this] { edit(); });
    connect(delete_, &QPushButton::clicked, this, [this] { delete_selected(); });
    connect(new_individual_, &QPushButton::clicked, this, [this] { new_entry(); });
    connect(new_group_, &QPushButton::clicked, this, [this] { new_group(); });
    connect(import_, &QPushButton::clicked, this, [this] { do_import(); });
    connect(export_, &QPushButton::clicked, this, [this] { do_export(); });
    connect(print_, &QPushButton::clicked, this, [this] { do_print(); });
    connect(help, &QPushButton::clicked, this, [this] { AbHelp(topic_); });
    connect(list_->header(), &QHeaderView::sectionClicked, this, [this](int c) { Sort(c); });
    connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] { update_buttons(); });
    // The status line follows the current row, not the selection, as several rows may be selected
    // at once.
    connect(list_, &QTreeWidget::currentItemChanged, this, [this] {
        show_status(focused_row());
        update_buttons();
    });
    // A double click is a shortcut for Edit, so it obeys that button's state and does nothing in a
    // book that may not be changed.
    connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] {
        if (edit_->isEnabled() && !list_->selectedItems().isEmpty())
            edit();
    });
    // activated comes only from the user's choice, so start() can set the index without loading
    // the book twice.
    connect(chooser_, &QComboBox::activated, this, [this](int index) { change_book(index); });

    // Two messages matter here: a server event reloads the public book, and a restore command
    // brings this window to the front when it is already open. Others are ignored and answered
    // with 0.
    bus_window_ = msgbus::register_widget(
        this, "AbBookWindow",
        [this](std::uint32_t msg, std::uint64_t w, std::int64_t) -> std::int64_t {
            if (msg == kMsgServerEvent) {
                server_event();
            } else if (msg == kMsgSysCommand && w == kScRestore) {
                showNormal();
                raise();
                activateWindow();
            }
            return 0;
        });
    start();
}

// done() has usually stopped the events already. The cleared list makes a second call unregister
// nothing.
AbBookWindow::~AbBookWindow() {
    stop_events();
}

// Finds the user, picks the book to show, loads it and then subscribes to changes of the public
// book. Without a user the list stays empty and the buttons that change a book stay off.
void AbBookWindow::start() {
    char name[48] = {};
    std::uint32_t user = 0;
    has_user_ = DsaGetCurrentUserInfo(name, &user) == 0;
    if (has_user_) {
        bool read = false;
        // A value other than 0 in slot 1001 means start with the public book. If it cannot be
        // read, 1 is used and stored as the user's preference.
        int first_public = UserPreference(1001, 1, &read);
        if (!read) {
            const std::uint8_t one = 1;
            if (DsaSetUserData(user, 1001, 1, &one) != 0)
                AbMessage(this, 33);
        }
        network_ = NetworkServer();
        // A stand-alone server offers just the personal book, so there is nothing to choose.
        if (!network_) {
            chooser_->hide();
            chooser_label_->hide();
            book_ = PersonalBook(this, false, true);
        } else {
            // The public book must be item 0 and the personal one item 1: change_book and
            // update_buttons go by these positions.
            chooser_->addItem(AbString(27));
            chooser_->addItem(AbString(26));
            chooser_->setCurrentIndex(first_public ? 0 : 1);
            if (first_public) {
                book_ = PublicBook();
                if (!book_)
                    AbMessage(this, 30);
            } else {
                book_ = PersonalBook(this, false, true);
            }
        }
        if (book_)
            Load();
    } else {
        chooser_->hide();
        chooser_label_->hide();
    }
    update_buttons();
    // The public book is watched even if the personal one is shown, because the user may switch to
    // it later. server_event drops events that do not concern the book on view.
    const std::uint32_t pub = PublicBook();
    if (pub && bus_window_) {
        // The book itself, and its entries and groups: the server signals a
        // new or changed entry on the entry's own kind.
        DsaEventRegistration* r = nullptr;
        // Only successful registrations are kept for stop_events. A failed one is not reported,
        // and the window then works without that part of the live reload.
        if (DsaRegisterEventMsg(pub, DSA_EVENT_OBJECT, 0, &r, bus_window_, kMsgServerEvent) == 0)
            registrations_.push_back(r);
        for (std::uint32_t cls : {kClassContact, kClassGroup}) {
            r = nullptr;
            if (DsaRegisterEventMsg(pub, DSA_EVENT_CHILDREN, cls, &r, bus_window_,
                                    kMsgServerEvent) == 0)
                registrations_.push_back(r);
        }
        timer_ = new QTimer(this);
        // Polling from a timer of this window lets events be handled in its own event loop, once
        // per scaled second.
        timer_->setInterval(scaled_ms(1000));
        connect(timer_, &QTimer::timeout, this, [] { DsaPollEvents(); });
        timer_->start();
    }
}

// The registrations name bus_window_ as their target, so they must end before the window does.
// timer_ exists only if there was a public book to watch.
void AbBookWindow::stop_events() {
    for (DsaEventRegistration* r : registrations_)
        DsaUnregisterEvent(r);
    registrations_.clear();
    if (timer_)
        timer_->stop();
}

// OK, Escape and closing the window all pass through done(), which makes it the one place to end
// the events before the dialog closes.
void AbBookWindow::done(int code) {
    stop_events();
    QDialog::done(code);
}

namespace {

// A failed read of one entry: the entry may be gone (deleted since the list
// was made) or the server may be. The book's own record tells them apart.
bool server_lost(std::uint32_t book) {
    DsaNameRecord r{};
    return DsaReadAdrsBook(book, &r, nullptr) != 0;
}

} // namespace

// Reads the whole book before showing any of it: when the server is lost on
// the way, that is told once and the window shows no rows, never a part of
// the book taken for the whole.
void AbBookWindow::Load() {
    setProperty("loads", property("loads").toInt() + 1); // seen by the tests
    std::vector<ItemPtr> loaded;
    std::vector<std::uint32_t> ids;
    int failed = 0;
    int index = 0;
    bool whole = ListChildren(book_, kClassContact, &ids, &failed);
    if (whole) {
        // One message for each contact whose id could not be fetched. The rest of the book is
        // still loaded.
        for (int i = 0; i < failed; ++i)
            AbMessage(this, 32);
        for (std::uint32_t id : ids) {
            LoadReadHook(index++);
            auto it = std::make_unique<AbEntryItem>();
            it->kind = 0;
            it->id = id;
            const DsaResult rc = DsaReadContact(id, &it->contact, nullptr);
            if (rc == 0) {
                // A failed read while the book still answers means that the entry went away since
                // the list was made, and it is skipped without a message.
                loaded.push_back(std::move(it));
            } else if (server_lost(book_)) {
                whole = false;
                break;
            }
        }
    }
    if (whole)
        whole = ListChildren(book_, kClassGroup, &ids, nullptr);
    if (whole) {
        for (std::uint32_t id : ids) {
            // The index runs on from the contacts: with three contacts and two groups the hook
            // sees 0 to 4.
            LoadReadHook(index++);
            auto it = std::make_unique<AbEntryItem>();
            it->kind = 1;
            it->id = id;
            const DsaResult rc = DsaReadGroup(id, &it->group, nullptr, 0, nullptr, nullptr);
            if (rc == 0) {
                loaded.push_back(std::move(it));
            } else if (server_lost(book_)) {
                whole = false;
                break;
            }
        }
    }
    // Message 31 is shown once whatever failed, and the entries read so far are thrown away.
    if (!whole) {
        AbMessage(this, 31);
        loaded.clear();
    }
    list_->setUpdatesEnabled(false);
    // Row i of list_ stands for items_[i] throughout this class, so the old rows go before the
    // vector is replaced.
    list_->clear();
    items_ = std::move(loaded);
    sort_items();
    rebuild_rows();
    list_->setUpdatesEnabled(true);
    // The reload does not bring back an earlier selection: the first row is selected. Callers run
    // update_buttons afterwards, which also covers an empty book.
    if (!items_.empty()) {
        select_only(0);
        show_status(0);
    } else {
        status_->clear();
    }
}

// Gives both the text shown in a cell and the key it is sorted by. A group has text in column 0
// only, so sorting by another column puts all groups together, first when ascending and last when
// descending.
QString AbBookWindow::key(const AbEntryItem& it, int column) const {
    if (it.kind == 1)
        return column == 0 ? AB_FIELD(it.group, name) : QString();
    const DsaContactRecord& r = it.contact;
    switch (column) {
    case 0:
        return AB_FIELD(r, first_name);
    case 1:
        return AB_FIELD(r, last_name);
    case 2:
        return AB_FIELD(r, company);
    case 3:
        return AB_FIELD(r, phone_number);
    case 4:
        return AB_FIELD(r, fax_number);
    default:
        return AB_FIELD(r, email);
    }
}

void AbBookWindow::sort_items() {
    const int c = sort_column_;
    const int dir = direction_;
    // The sort is stable, so entries with equal keys keep their earlier order: sorting by last
    // name and then by company leaves each company's people in last-name order. Multiplying by -1
    // reverses the order, and a tie stays 0 either way.
    std::stable_sort(items_.begin(), items_.end(), [&](const ItemPtr& a, const ItemPtr& b) {
        return QString::localeAwareCompare(key(*a, c), key(*b, c)) * dir < 0;
    });
}

void AbBookWindow::Sort(int column) {
    // A second click on the same column turns the order round. Another column keeps the direction
    // in force, so after a descending sort the next column is descending too.
    if (column == sort_column_)
        direction_ = -direction_;
    else
        sort_column_ = column;
    // Row numbers change with the sort, but the entries themselves stay where they are in memory
    // because only their unique_ptrs move. The selection is therefore remembered by address.
    std::set<const AbEntryItem*> selected;
    for (int r : selected_rows())
        selected.insert(items_[std::size_t(r)].get());
    sort_items();
    rebuild_rows();
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (selected.count(items_[i].get()))
            list_->topLevelItem(int(i))->setSelected(true);
    update_buttons();
}

void AbBookWindow::rebuild_rows() {
    // Clearing and refilling would call the selection handlers while the rows do not match items_.
    // With the signals blocked, the caller has to restore the selection and the buttons.
    const QSignalBlocker block(list_);
    list_->clear();
    for (const ItemPtr& it : items_) {
        auto* row = new QTreeWidgetItem;
        for (int c = 0; c < 6; ++c)
            row->setText(c, key(*it, c));
        row->setIcon(0, KindIcon(it->kind));
        list_->addTopLevelItem(row);
    }
}

void AbBookWindow::select_only(int row) {
    list_->clearSelection();
    // A row out of range gives null, and then the call only clears the selection.
    if (QTreeWidgetItem* it = list_->topLevelItem(row)) {
        list_->setCurrentItem(it);
        it->setSelected(true);
    }
}

std::vector<int> AbBookWindow::selected_rows() const {
    std::vector<int> rows;
    // The rows come in ascending order, which delete_selected uses to work from the top.
    for (int r = 0; r < list_->topLevelItemCount(); ++r)
        if (list_->topLevelItem(r)->isSelected())
            rows.push_back(r);
    return rows;
}

int AbBookWindow::focused_row() const {
    QTreeWidgetItem* c = list_->currentItem();
    return c ? list_->indexOfTopLevelItem(c) : -1;
}

// An entry's title, address and comment are joined by two spaces, leaving out an empty address or
// comment. Title Director, no address and a comment of Leeds, line break, branch give "Director
// Leeds branch". A group shows its comment.
void AbBookWindow::show_status(int row) {
    if (row < 0 || std::size_t(row) >= items_.size()) {
        status_->clear();
        return;
    }
    const AbEntryItem& it = *items_[std::size_t(row)];
    QString s;
    if (it.kind == 1) {
        s = AB_FIELD(it.group, comment);
    } else {
        s = AB_FIELD(it.contact, title);
        const QString address = AB_FIELD(it.contact, address);
        const QString comment = AB_FIELD(it.contact, comment);
        if (!address.isEmpty())
            s += QLatin1String("  ") + address;
        if (!comment.isEmpty())
            s += QLatin1String("  ") + comment;
    }
    // The label is a single line, so line breaks become spaces, and the text is cut at 255
    // characters.
    s.replace(QLatin1Char('\r'), QLatin1Char(' '));
    s.replace(QLatin1Char('\n'), QLatin1Char(' '));
    status_->setText(s.left(255));
}

void AbBookWindow::update_buttons() {
    const std::size_t selected = selected_rows().size();
    // On a network server the public book can be changed only when bit 0 of the flags given to the
    // window is set.
    const bool locked = network_ && chooser_->currentIndex() == 0 && !(flags_ & 1);
    // Without a current user nothing may be changed.
    const bool may_change = has_user_ && book_ && !locked;
    edit_->setEnabled(may_change && selected == 1);
    delete_->setEnabled(may_change && selected >= 1);
    new_individual_->setEnabled(may_change);
    new_group_->setEnabled(may_change);
    import_->setEnabled(may_change);
    // Export and print are set here for a stand-alone server only. On a network server this method
    // leaves them as they are.
    if (!network_) {
        export_->setEnabled(selected >= 1);
        print_->setEnabled(true);
    }
    // A group needs individuals to choose from. This check comes last because it overrides the
    // state set for the button above.
    const bool any_individual =
        std::any_of(items_.begin(), items_.end(), [](const ItemPtr& it) { return it->kind == 0; });
    if (!any_individual)
        new_group_->setEnabled(false);
}

void AbBookWindow::change_book(int index) {
    std::uint32_t id = 0;
    if (index == 0) {
        id = PublicBook();
        if (!id)
            AbMessage(this, 30);
    } else {
        // Both messages are wanted because the user asked for this book, whereas start() keeps
        // quiet about an unreadable user.
        id = PersonalBook(this, true, true);
    }
    // If the book cannot be had, book_ and the rows stay as they were.
    if (id) {
        book_ = id;
        Load();
        update_buttons();
    }
}

void AbBookWindow::new_entry() {
    // F1 and the Help button use topic_, so it is set for the time of the dialog and put back
    // right after.
    set_topic(kHelpEntryNew);
    const std::uint32_t id = RunEntryDialog(this, book_, 0, nullptr);
    set_topic(kHelpWindow);
    if (id) {
        auto it = std::make_unique<AbEntryItem>();
        it->id = id;
        // The entry is read back so that the row shows what the server stored. If that fails there
        // is a message and no row, though the dialog has returned an id.
        if (DsaReadContact(id, &it->contact, nullptr) != 0) {
            AbMessage(this, 34);
        } else {
            add_and_select(std::move(it));
        }
    }
    list_->setFocus();
}

// A new entry takes its place in the sorted list and becomes the selection.
void AbBookWindow::add_and_select(ItemPtr item) {
    // The address is taken before the pointer is moved into the vector, as it is the only way to
    // find the entry again after sorting.
    const AbEntryItem* p = item.get();
    items_.push_back(std::move(item));
    sort_items();
    rebuild_rows();
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (items_[i].get() == p) {
            select_only(int(i));
            show_status(int(i));
        }
    update_buttons();
}

void AbBookWindow::new_group() {
    set_topic(kHelpGroupNew);
    const std::uint32_t id = RunGroupDialog(this, book_, 0);
    set_topic(kHelpWindow);
    if (id) {
        auto it = std::make_unique<AbEntryItem>();
        it->kind = 1;
        it->id = id;
        if (DsaReadGroup(id, &it->group, nullptr, 0, nullptr, nullptr) != 0) {
            AbMessage(this, 35);
        } else {
            add_and_select(std::move(it));
        }
    }
    list_->setFocus();
}

void AbBookWindow::edit() {
    const int row = focused_row();
    // The current row can be unselected, for example after a Ctrl click, and then there is nothing
    // to edit.
    if (row < 0 || !list_->topLevelItem(row)->isSelected())
        return;
    AbEntryItem& it = *items_[std::size_t(row)];
    if (it.kind == 1) {
        set_topic(kHelpGroupEdit);
        // The group dialog does its own saving, so the record only needs to be read again for the
        // row.
        if (RunGroupDialog(this, book_, it.id)) {
            DsaReadGroup(it.id, &it.group, nullptr, 0, nullptr, nullptr);
            rebuild_rows();
            select_only(row);
        }
    } else {
        // The record is read together with a lock that is held while the dialog is open. A
        // successful write uses the lock up, so every other way out from here has to release it.
        DsaLock* lock = nullptr;
        DsaContactRecord fresh{};
        if (DsaReadContact(it.id, &fresh, &lock) != 0)
            return;
        it.contact = fresh;
        set_topic(kHelpEntryEdit);
        // The dialog changes it.contact directly, and the result is written only if it was
        // confirmed.
        if (RunEntryDialog(this, book_, it.id, &it.contact)) {
            if (DsaWriteContact(lock, &it.contact) != 0) {
                DsaReleaseLock(lock);
                AbMessage(this, 36);
                // The row shows what the server holds.
                DsaReadContact(it.id, &it.contact, nullptr);
            } else if (it.contact.contact_type == 1) {
                // A contact of type 1 stands for a user, found by user_id, and these seven fields
                // are carried over to that user's record.
                DsaUserRecord u{};
                DsaLock* ulock = nullptr;
                if (DsaReadUserAttributes(it.contact.user_id, &u, &ulock) == 0) {
                    // The size is that of the target field, so each pair of fields must have the
                    // same width in both records.
                    std::memcpy(u.title, it.contact.title, sizeof u.title);
                    std::memcpy(u.company, it.contact.company, sizeof u.company);
                    std::memcpy(u.address, it.contact.address, sizeof u.address);
                    std::memcpy(u.phone_number, it.contact.phone_number, sizeof u.phone_number);
                    std::memcpy(u.fax_number, it.contact.fax_number, sizeof u.fax_number);
                    std::memcpy(u.comment, it.contact.comment, sizeof u.comment);
                    std::memcpy(u.sub_address, it.contact.sub_address, sizeof u.sub_address);
                    // A failed update of the user gives no message, as the contact itself is
                    // already saved. Only the lock is given back.
                    if (DsaWriteUserAttributes(ulock, &u) != 0)
                        DsaReleaseLock(ulock);
                }
            }
            // The rows are rebuilt but not sorted again, so the entry keeps its place even under a
            // new name, and row is still the right one to select.
            rebuild_rows();
            select_only(row);
        } else {
            DsaReleaseLock(lock);
        }
    }
    set_topic(kHelpWindow);
    show_status(row);
    list_->setFocus();
}

// The selection serves as the work list: each pass takes the topmost selected row and either
// deletes or deselects it, so the loop ends. With rows 0 to 2 selected and No for row 0, row 1 is
// deleted, the old row 2 becomes row 1 and is next, and row 0 is selected again at the end.
void AbBookWindow::delete_selected() {
    const bool ask = UserPreference(1002, 1) != 0;
    bool all = false;
    std::set<const AbEntryItem*> kept;
    for (;;) {
        int row = -1;
        for (int r : selected_rows()) {
            row = r;
            break;
        }
        if (row < 0)
            break;
        AbEntryItem* it = items_[std::size_t(row)].get();
        if (ask && !all) {
            QTreeWidgetItem* w = list_->topLevelItem(row);
            const QString text =
                w->text(0) + QLatin1Char(' ') + w->text(1) + QLatin1Char(' ') + w->text(2);
            // The count is taken anew each time, so the last remaining entry is asked about as a
            // single one.
            const int answer = ConfirmDelete(this, text, selected_rows().size() == 1);
            // Cancel ends the run. Entries already deleted stay deleted and the remaining ones
            // stay selected.
            if (answer == 2)
                break;
            if (answer == 7) {
                w->setSelected(false);
                kept.insert(it);
                continue;
            }
            // Yes to All covers this entry too: it goes on to the delete below, and later passes
            // do not ask.
            if (answer == 1001)
                all = true;
        }
        // The server comes first: the row and its entry are dropped only after the delete
        // succeeded.
        const DsaResult rc = it->kind == 1 ? DsaDeleteGroup(it->id) : DsaDeleteContact(it->id);
        if (rc != 0) {
            // A refused delete keeps its row, selected again at the end.
            list_->topLevelItem(row)->setSelected(false);
            kept.insert(it);
            continue;
        }
        // takeTopLevelItem hands the row over to the caller, so it must be deleted here. The erase
        // below keeps rows and items_ in step.
        delete list_->takeTopLevelItem(row);
        items_.erase(items_.begin() + row);
    }
    status_->clear();
    // Kept entries were not erased, so their addresses are still good for finding their present
    // rows.
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (kept.count(items_[i].get()))
            list_->topLevelItem(int(i))->setSelected(true);
    list_->viewport()->update();
    update_buttons();
    list_->setFocus();
}

void AbBookWindow::server_event() {
    const std::uint32_t pub = PublicBook();
    // Only the public book is watched, so an event means nothing to a window showing the personal
    // one.
    if (!pub || pub != book_)
        return;
    // The widget with the focus is noted before the reload and gets it back, so an event from the
    // server does not take the user away from it.
    QWidget* focus = QApplication::focusWidget();
    {
        WaitCursor wait;
        Load();
    }
    update_buttons();
    if (focus)
        focus->setFocus();
}

void AbBookWindow::keyPressEvent(QKeyEvent* event) {
    // With the focus in the list the Delete key ends here even when the button is off, so it is
    // not passed on to the dialog.
    if (event->key() == Qt::Key_Delete && list_->hasFocus()) {
        if (delete_->isEnabled())
            delete_selected();
        return;
    }
    if (event->key() == Qt::Key_F1) {
        AbHelp(topic_);
        return;
    }
    QDialog::keyPressEvent(event);
}

// Answers 6 for yes, 1001 for yes to all, 7 for no and 2 for cancel. Each of these buttons accepts
// the dialog, and the number alone tells them apart.
int ConfirmDelete(QWidget* parent, const QString& text, bool single) {
    QDialog d(parent);
    d.setObjectName("220");
    d.setWindowTitle(tx("Orvella Confirm Item Delete"));
    auto* v = new QVBoxLayout(&d);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(tx("Delete:"), &d));
    auto* what = new QLabel(text, &d);
    what->setObjectName("text");
    what->setTextFormat(Qt::PlainText);
    row->addWidget(what, 1);
    v->addLayout(row);
    auto* buttons = new QHBoxLayout;
    int answer = 2;
    auto add = [&](int id, const char* label) {
        auto* b = new QPushButton(tx(label), &d);
        b->setObjectName(QString::number(id));
        QObject::connect(b, &QPushButton::clicked, &d, [&d, &answer, id] {
            answer = id;
            d.accept();
        });
        buttons->addWidget(b);
        return b;
    };
    add(6, "&Yes")->setDefault(true);
    QPushButton* yes_all = add(1001, "Yes to &All");
    QPushButton* no = add(7, "&No");
    add(2, "Cancel");
    auto* help = new QPushButton(tx("&Help"), &d);
    help->setObjectName("9");
    QObject::connect(help, &QPushButton::clicked, &d, [] { AbHelp(kHelpConfirmDelete); });
    QObject::connect(new QShortcut(QKeySequence::HelpContents, &d), &QShortcut::activated, help,
                     &QPushButton::click);
    buttons->addWidget(help);
    v->addLayout(buttons);
    // With one entry, All would mean the same as Yes and No the same as Cancel, so both are
    // switched off.
    yes_all->setEnabled(!single);
    no->setEnabled(!single);
    // Escape or closing the window rejects the dialog and counts as Cancel.
    if (AbExec(&d) != QDialog::Accepted)
        return 2;
    return answer;
}

} // namespace orvl::rolodeck
