// The group dialog: the offered entries with greying, adding and removing
// members, the name check and writing the whole member set.
#include "groupdialog.h"

#include "entrydialog.h"
#include "widgets.h"

#include "dsa/dsa.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <set>

namespace orvl::rolodeck {

namespace {
// Lets the user create a group or edit an existing one by moving entries from a list of the book's
// contacts and groups into a member list. The constructor builds the widgets, fills the left list,
// loads the group when its id is not 0, and only then connects the signals. From there each edit
// passes through changed and update_default, which decide whether OK is enabled, and selectable
// decides from the current members what may still be added. OK runs store, which saves through
// write_members and closes the dialog; RunGroupDialog hands the resulting id to its caller.
QString tx(const char* text) {
    return QCoreApplication::translate("rolodeck", text);
}
} // namespace

// A group id of 0 means new mode throughout the class. Any other id loads that group and changes
// the title, the button text, the help topic and the rule for enabling OK.
AbGroupDialog::AbGroupDialog(QWidget* parent, std::uint32_t book, std::uint32_t group)
    : QDialog(parent), book_(book), group_(group) {
    setObjectName("110");
    setWindowTitle(tx("Orvella New Group"));
    auto* grid = new QGridLayout(this);
    name_ = new QLineEdit(this);
    name_->setObjectName("1004");
    name_->setMaxLength(47);
    auto* name_label = new QLabel(tx("&Group Name:"), this);
    name_label->setBuddy(name_);
    grid->addWidget(name_label, 0, 0);
    grid->addWidget(name_, 0, 1, 1, 3);
    chooser_ = new QComboBox(this);
    chooser_->setObjectName("1035");
    auto* book_label = new QLabel(tx("Address &Book:"), this);
    book_label->setBuddy(chooser_);
    grid->addWidget(book_label, 1, 0);
    grid->addWidget(chooser_, 1, 1);
    left_ = new AbEntryList(this);
    left_->setObjectName("1001");
    left_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The filter reads members_, which is created just below, so it must not run before that; the
    // left list is filled only later, in fill_left.
    left_->setSelectable([this](const AbEntryItem& it) { return selectable(it); });
    members_ = new AbEntryList(this);
    members_->setObjectName("1003");
    members_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    members_->setSortingEnabled(false); // members keep their order
    add_ = new QPushButton(tx("&Add >>"), this);
    add_->setObjectName("1008");
    remove_ = new QPushButton(tx("<< &Remove"), this);
    remove_->setObjectName("1009");
    auto* middle = new QVBoxLayout;
    middle->addStretch();
    middle->addWidget(add_);
    middle->addWidget(remove_);
    middle->addStretch();
    grid->addWidget(left_, 2, 0, 1, 2);
    grid->addLayout(middle, 2, 2);
    grid->addWidget(members_, 2, 3);
    comment_ = new QPlainTextEdit(this);
    comment_->setObjectName("1005");
    // Tab moves on to the next control instead of entering a tab character into the comment.
    comment_->setTabChangesFocus(true);
    comment_->setMaximumHeight(60);
    LimitPlainText(comment_, 255);
    auto* comment_label = new QLabel(tx("&Comments:"), this);
    comment_label->setBuddy(comment_);
    grid->addWidget(comment_label, 3, 0);
    grid->addWidget(comment_, 3, 1, 1, 3);
    auto* buttons = new QDialogButtonBox(this);
    ok_ = buttons->addButton(tx("Cr&eate"), QDialogButtonBox::AcceptRole);
    ok_->setObjectName("1002");
    ok_->setDefault(true);
    auto* cancel = buttons->addButton(tx("Ca&ncel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName("2");
    auto* help = buttons->addButton(tx("&Help"), QDialogButtonBox::HelpRole);
    help->setObjectName("1006");
    grid->addWidget(buttons, 4, 0, 1, 4);

    // The chooser shows the group's own book, the only book its members may
    // come from.
    if (NetworkServer()) {
        chooser_->addItem(AbString(27));
        chooser_->addItem(AbString(26));
        // The index relies on the order of the two addItem calls above. The box is disabled
        // because it only shows the book and cannot switch it.
        chooser_->setCurrentIndex(PublicBook() == book_ ? 0 : 1);
        chooser_->setEnabled(false);
    } else {
        chooser_->hide();
        book_label->hide();
    }
    // Both fills come before the connections, so the texts and members they set do not run changed
    // and do not count as edits by the user.
    fill_left();
    if (group_)
        read_group();

    connect(left_, &QListWidget::itemSelectionChanged, this,
            [this] { add_->setEnabled(!left_->selectedItems().isEmpty()); });
    connect(members_, &QListWidget::itemSelectionChanged, this,
            [this] { remove_->setEnabled(!members_->selectedItems().isEmpty()); });
    // A double click does not look at the state of the Add button, so the greying rule is checked
    // here again before add runs.
    connect(left_, &QListWidget::itemDoubleClicked, this, [this] {
        const auto sel = left_->selectedItems();
        if (!sel.isEmpty() && selectable(*AsEntry(sel.first())->item))
            add();
    });
    connect(members_, &QListWidget::itemDoubleClicked, this, [this] { remove(); });
    connect(add_, &QPushButton::clicked, this, [this] { add(); });
    connect(remove_, &QPushButton::clicked, this, [this] { remove(); });
    connect(name_, &QLineEdit::textChanged, this, [this] { changed(); });
    connect(comment_, &QPlainTextEdit::textChanged, this, [this] { changed(); });
    // OK goes to store, not straight to accept, so that a duplicate name can keep the dialog open.
    // The button box's own accepted signal is not connected.
    connect(ok_, &QPushButton::clicked, this, [this] { store(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(help, &QPushButton::clicked, this,
            [this] { AbHelp(group_ ? kHelpGroupEdit : kHelpGroupNew); });
    // Nothing is selected yet; the selection handlers above enable these buttons when that
    // changes.
    add_->setEnabled(false);
    remove_->setEnabled(false);
    changed_ = false;
    if (group_) {
        setWindowTitle(AbString(15));
        ok_->setText(AbString(16));
    }
    update_default();
}

// Offers contacts first, then groups. If the contacts cannot be listed, a message is shown and the
// groups are still tried.
void AbGroupDialog::fill_left() {
    std::vector<std::uint32_t> ids;
    int failed = 0;
    if (!ListChildren(book_, kClassContact, &ids, &failed)) {
        AbMessage(this, 31);
    } else {
        // A partial failure is reported, but the entries that were found are still offered.
        if (failed)
            AbMessage(this, 31);
        for (std::uint32_t id : ids) {
            auto it = std::make_unique<AbEntryItem>();
            it->kind = 0;
            it->id = id;
            // An entry that cannot be read or has no name to show is left out without a message.
            if (DsaReadContact(id, &it->contact, nullptr) != 0 ||
                AbDisplayName(it->contact).isEmpty())
                continue;
            left_->addEntry(std::move(it));
        }
    }
    if (!ListChildren(book_, kClassGroup, &ids, &failed)) {
        AbMessage(this, 31);
        return;
    }
    if (failed)
        AbMessage(this, 31);
    for (std::uint32_t id : ids) {
        auto it = std::make_unique<AbEntryItem>();
        it->kind = 1;
        it->id = id;
        if (DsaReadGroup(id, &it->group, nullptr, 0, nullptr, nullptr) != 0 ||
            AB_FIELD(it->group, name).isEmpty())
            continue;
        left_->addEntry(std::move(it));
    }
}

void AbGroupDialog::read_group() {
    DsaNameRecord rec{};
    // Every member is read, so that a Replace writes back none fewer.
    std::uint32_t total = 0;
    DsaGetGroupMemberCount(group_, &total);
    // The buffer has one slot more than the count and never fewer than 257: 10 members give 257
    // slots, 300 give 301. This leaves room if the group has grown since it was counted.
    std::vector<std::uint32_t> ids(std::max<std::uint32_t>(total, 256) + 1);
    std::uint32_t count = 0;
    if (DsaReadGroup(group_, &rec, nullptr, std::uint32_t(ids.size()), ids.data(), &count) != 0) {
        AbMessage(this, 35);
        return;
    }
    name_->setText(AB_FIELD(rec, name));
    comment_->setPlainText(AB_FIELD(rec, comment));
    // The reported count may be larger than the buffer, so it is capped; otherwise resize would
    // append zero ids that were never read.
    ids.resize(std::min<std::size_t>(count, ids.size()));
    for (std::uint32_t id : ids) {
        std::uint8_t cls = 0;
        if (DsaGetObjectType(id, &cls) != 0) {
            AbMessage(this, 40);
            continue;
        }
        auto it = std::make_unique<AbEntryItem>();
        it->id = id;
        // Whatever is not a contact is read as a group, since groups can be members too.
        if (cls == kClassContact) {
            it->kind = 0;
            if (DsaReadContact(id, &it->contact, nullptr) != 0 ||
                AbDisplayName(it->contact).isEmpty())
                continue;
        } else {
            it->kind = 1;
            if (DsaReadGroup(id, &it->group, nullptr, 0, nullptr, nullptr) != 0 ||
                AB_FIELD(it->group, name).isEmpty())
                continue;
        }
        members_->addEntry(std::move(it));
    }
}

// Also draws the line for double clicks and for add. It searches the member list by id, so its
// answer changes as soon as a member is added or removed.
bool AbGroupDialog::selectable(const AbEntryItem& item) const {
    if (group_ && item.id == group_)
        return false;
    // A contact of type 0 with neither a fax number nor an e-mail address is refused; one of the
    // two is enough. Contacts of other types skip this test.
    if (item.kind == 0 && item.contact.contact_type == 0 &&
        AB_FIELD(item.contact, fax_number).isEmpty() && AB_FIELD(item.contact, email).isEmpty())
        return false;
    for (int r = 0; r < members_->count(); ++r)
        if (members_->entry(r)->item->id == item.id)
            return false;
    return true;
}

void AbGroupDialog::add() {
    // selectedItems returns a list of its own, so clearing the selection inside the loop does not
    // disturb it.
    for (QListWidgetItem* row : left_->selectedItems()) {
        row->setSelected(false);
        const AbEntryItem& src = *AsEntry(row)->item;
        // Tested per row because members added earlier in this loop already count.
        if (!selectable(src))
            continue;
        // The member list gets its own copy; the entry stays in the left list and is greyed there.
        members_->addEntry(std::make_unique<AbEntryItem>(src));
    }
    changed();
    // The left list's items have not changed, only the answer of selectable, so the repaint has to
    // be asked for.
    left_->viewport()->update();
    add_->setEnabled(false);
}

void AbGroupDialog::remove() {
    for (QListWidgetItem* row : members_->selectedItems())
        delete members_->takeItem(members_->row(row));
    changed();
    left_->viewport()->update();
    remove_->setEnabled(false);
}

void AbGroupDialog::changed() {
    changed_ = true;
    update_default();
}

void AbGroupDialog::update_default() {
    // A new group needs a name and at least one member; an existing one also needs a change.
    // changed_ is not reset by typing the old text back, so OK then stays enabled.
    ok_->setEnabled(!name_->text().isEmpty() && members_->count() > 0 && (!group_ || changed_));
}

// Used in both modes, and for a new group only once it exists. The record is read under a lock
// first, so that fields not shown in the dialog are written back as they were.
bool AbGroupDialog::write_members(std::uint32_t group) {
    DsaNameRecord rec{};
    DsaLock* lock = nullptr;
    if (DsaReadGroup(group, &rec, &lock, 0, nullptr, nullptr) != 0) {
        AbMessage(this, 35);
        return false;
    }
    AB_SET(rec, name, name_->text());
    AB_SET(rec, comment, comment_->toPlainText());
    // The ids follow the rows of the list, so the order shown is the order written.
    std::vector<std::uint32_t> ids;
    for (int r = 0; r < members_->count(); ++r)
        ids.push_back(members_->entry(r)->item->id);
    if (DsaWriteGroup(lock, &rec, std::uint32_t(ids.size()), ids.data()) != 0) {
        // When the write fails the lock is still held and is released here.
        DsaReleaseLock(lock);
        AbMessage(this, 39);
        return false;
    }
    return true;
}

void AbGroupDialog::store() {
    if (!ok_->isEnabled())
        return;
    if (group_) {
        write_members(group_);
        result_ = group_;
        accept();
        return;
    }
    // Cut to the length the name field accepts, so the comparison below uses the same text that is
    // stored.
    const QString name = name_->text().left(47);
    std::vector<std::uint32_t> groups;
    if (ListChildren(book_, kClassGroup, &groups, nullptr)) {
        for (std::uint32_t id : groups) {
            DsaNameRecord other{};
            // The comparison ignores case: "Sales" is refused when "sales" exists. The dialog then
            // stays open with the name focused. Groups that cannot be read are passed over.
            if (DsaReadGroup(id, &other, nullptr, 0, nullptr, nullptr) == 0 &&
                AB_FIELD(other, name).compare(name, Qt::CaseInsensitive) == 0) {
                AbMessage(this, 21);
                name_->setFocus();
                return;
            }
        }
    }
    DsaNameRecord rec{};
    AB_SET(rec, name, name);
    AB_SET(rec, comment, comment_->toPlainText());
    std::uint32_t id = 0;
    // Creation takes only the name record and the book. The members need the new id and follow in
    // write_members.
    if (DsaCreateGroup(&rec, book_, &id) != 0 || id == 0) {
        AbMessage(this, 38);
        // Cleared so that a failed creation skips write_members and gives the result 0, whatever
        // the call left in id.
        id = 0;
    }
    if (id)
        write_members(id);
    result_ = id;
    accept();
}

// Returns 0 after Cancel and also when a new group could not be created, so callers cannot tell
// the two apart by the value.
std::uint32_t RunGroupDialog(QWidget* parent, std::uint32_t book, std::uint32_t group) {
    AbGroupDialog d(parent, book, group);
    if (AbExec(&d) != QDialog::Accepted)
        return 0;
    return d.result_id();
}

void AbGroupDialog::keyPressEvent(QKeyEvent* event) {
    // F1 opens the same topic as the Help button. Other keys must reach QDialog, which handles
    // Enter and Escape.
    if (event->key() == Qt::Key_F1) {
        AbHelp(group_ ? kHelpGroupEdit : kHelpGroupNew);
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace orvl::rolodeck
