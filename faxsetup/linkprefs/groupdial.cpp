// The Group Dial dialog: a group's name and its member entries.
#include "linkprefs/localization.h"
#include "linkprefs/modal.h"
#include "linkprefs/pages.h"

#include "widgetkit/widgetkit.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <cstring>

namespace orvl::linkprefs {

namespace {
// Edits one group entry of the speed dial table through two lists, all entries on the left and the
// chosen members on the right. The constructor decodes the entry's bytes into members_, which
// holds table indexes in the same order as the rows of member_list_, so Add and Remove must change
// both together. The table is left alone until OK, which rebuilds the entry from the name and
// members_. These offsets give the layout: the name from 3, a two-byte count at 51 and one byte
// per member from 53.
enum : std::size_t {
    E_KIND = 0,
    E_NUMBER = 1,
    E_TYPE = 2,
    E_NAME = 3,
    E_COUNT = 51,
    E_MEMBERS = 53
};
// 53 + 128 = 181, so a full group ends at the last byte of the range that OK rewrites.
constexpr std::size_t kMaxMembers = 128;

// Packs an entry into one byte: the top bit marks kind 1 and the low seven bits hold the number.
// Kind 1 with number 5 gives 0x85, another kind with number 5 gives 0x05.
std::uint8_t member_byte(const SpeedDialEntry& e) {
    return std::uint8_t((e[E_KIND] == 1 ? 0x80 : 0) | (e[E_NUMBER] & 0x7F));
}
} // namespace

CGroupDial::CGroupDial(std::vector<SpeedDialEntry>& table, int entry, QWidget* parent)
    : QDialog(parent), table_(table), entry_(entry) {
    setObjectName("117");
    setWindowTitle(tr_text("Group Dial"));
    auto* grid = new QGridLayout(this);
    auto* name = new QLineEdit(this);
    name->setObjectName("name");
    name->setMaxLength(47);
    grid->addWidget(new QLabel(tr_text("&Group Name:"), this), 0, 0);
    grid->addWidget(name, 0, 1, 1, 2);
    all_ = new QListWidget(this);
    all_->setObjectName("all");
    member_list_ = new QListWidget(this);
    member_list_->setObjectName("members");
    add_ = new QPushButton(tr_text("&Add >>"), this);
    add_->setObjectName("add");
    remove_ = new QPushButton(tr_text("<<&Remove"), this);
    remove_->setObjectName("remove");
    grid->addWidget(new QLabel(tr_text("&Speed Dial"), this), 1, 0);
    grid->addWidget(all_, 2, 0, 3, 1);
    grid->addWidget(add_, 2, 1);
    grid->addWidget(remove_, 3, 1);
    grid->addWidget(new QLabel(tr_text("&Member(s)"), this), 1, 2);
    grid->addWidget(member_list_, 2, 2, 3, 1);
    auto* buttons = new QDialogButtonBox(
        QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help, this);
    ok_ = buttons->button(QDialogButtonBox::Ok);
    ok_->setObjectName("1");
    buttons->button(QDialogButtonBox::Cancel)->setObjectName("2");
    buttons->button(QDialogButtonBox::Help)->setObjectName("9");
    connect_help(this, buttons, [] { return 64021; });
    grid->addWidget(buttons, 5, 0, 1, 3);
    const int one_touch = loc().one_touch;
    for (const SpeedDialEntry& e : table_)
        all_->addItem(FormatSpeedDialEntry(e, one_touch));
    const SpeedDialEntry& self = table_[std::size_t(entry_)];
    if (self[E_TYPE] == 2) {
        name->setText(QString::fromLatin1(
            reinterpret_cast<const char*>(self.data() + E_NAME),
            int(strnlen(reinterpret_cast<const char*>(self.data() + E_NAME), 47))));
        // The count is stored low byte first, so the bytes 3, 0 mean 3. The cap keeps a larger
        // stored count from reading past the member bytes.
        const std::size_t count =
            std::min<std::size_t>(self[E_COUNT] | (self[E_COUNT + 1] << 8), kMaxMembers);
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t m = self[E_MEMBERS + i];
            // A member naming no entry is dropped.
            for (std::size_t j = 0; j < table_.size(); ++j)
                if (member_byte(table_[j]) == m) {
                    members_.push_back(int(j));
                    member_list_->addItem(FormatSpeedDialEntry(table_[j], one_touch));
                    break;
                }
        }
    }
    add_->setEnabled(false);
    remove_->setEnabled(false);
    ok_->setEnabled(!members_.empty());
    connect(all_, &QListWidget::currentRowChanged, this, [this] { rules(); });
    connect(member_list_, &QListWidget::currentRowChanged, this,
            [this](int r) { remove_->setEnabled(r >= 0); });
    connect(add_, &QPushButton::clicked, this, [this, one_touch] {
        const int r = all_->currentRow();
        if (r < 0 || members_.size() >= kMaxMembers)
            return;
        members_.push_back(r);
        member_list_->addItem(FormatSpeedDialEntry(table_[std::size_t(r)], one_touch));
        add_->setEnabled(false);
        ok_->setEnabled(true);
        ok_->setFocus();
    });
    connect(remove_, &QPushButton::clicked, this, [this] {
        const int r = member_list_->currentRow();
        if (r < 0)
            return;
        members_.erase(members_.begin() + r);
        // takeItem hands the item over to the caller, so it has to be deleted here.
        delete member_list_->takeItem(r);
        remove_->setEnabled(member_list_->currentRow() >= 0);
        // The row selected on the left may be the one just removed, and a full group now has room,
        // so Add is judged again.
        rules();
        ok_->setEnabled(!members_.empty());
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(buttons, &QDialogButtonBox::accepted, this, [this, name] {
        SpeedDialEntry& e = table_[std::size_t(entry_)];
        // Clears bytes 3 to 180 so that a shorter name or member list leaves nothing of the old
        // one; the kind and number before them stay.
        std::memset(e.data() + E_NAME, 0, 181 - E_NAME);
        e[E_TYPE] = 2;
        // At most 47 bytes go in, so byte 50 stays zero and ends the name.
        const QByteArray text = name->text().toLatin1().left(47);
        std::memcpy(e.data() + E_NAME, text.constData(), std::size_t(text.size()));
        e[E_COUNT] = std::uint8_t(members_.size());
        e[E_COUNT + 1] = std::uint8_t(members_.size() >> 8);
        for (std::size_t i = 0; i < members_.size(); ++i)
            e[E_MEMBERS + i] = member_byte(table_[std::size_t(members_[i])]);
        accept();
    });
    UICenterWindow(this);
}

void CGroupDial::rules() {
    const int r = all_->currentRow();
    // With no row selected r is -1, and testing that first keeps it from being used as a table
    // index.
    bool can = r >= 0 && r != entry_ && table_[std::size_t(r)][E_TYPE] != 0 &&
               members_.size() < kMaxMembers;
    for (int m : members_)
        if (m == r)
            can = false;
    add_->setEnabled(can);
}

} // namespace orvl::linkprefs
