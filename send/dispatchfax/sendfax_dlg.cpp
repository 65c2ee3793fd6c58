// The Send Fax dialog (102): the address book and recipient lists, the entry
// fields, the cover page and sender texts, and the request it fills.
#include "sendfax_dlg.h"
#include "internal.h"

#include "corekit/intlist.h"
#include "dispatchdev/dispatchdev.h"
#include "dispatchmail/dispatchmail.h"
#include "dsa/dsadocs.h"
#include "dsalogin/dsalogin.h"
#include "msgbus/msgbus.h"
#include "osglue/profile.h"
#include "osglue/sysmem.h"
#include "pageops/pageops.h"
#include "remoteobj/attrids.h"
#include "remoteobj/objids.h"
#include "rolodeck/rolodeck.h"
#include "widgetkit/widgetkit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <cstring>

namespace orvl::dispatchfax {

namespace {

// The object classes of the address book, used to list a book's entries, to register for their
// events and to recognise a group's members.
constexpr std::uint32_t kContactClass = 8;
constexpr std::uint32_t kGroupClass = 11;
// Numbers of one-byte values stored per user, read through user_slot.
constexpr std::uint16_t kSlotDeleteAfter = 1000;
constexpr std::uint16_t kSlotPublicFirst = 1001;
constexpr std::uint16_t kSlotAnnotations = 1007;

QString ftr(const char* text) {
    return QCoreApplication::translate("dispatchfax", text);
}

QString text_of(const char* field, std::size_t size) {
    return QString::fromUtf8(field, int(strnlen(field, size)));
}
// Works on char arrays only. Given a pointer, sizeof would yield the pointer's size and cut the
// text.
#define FIELD(x) text_of(x, sizeof x)

// The text is stored as UTF-8, so size counts bytes and not characters: 23 accented letters can
// need 46 bytes.
void put(char* out, std::size_t size, const QString& text) {
    CopyField(out, size, text.toStdString());
}

// The country of the first device (its data 6010); 1 without a device.
int dial_country() {
    YDDevice** list = nullptr;
    std::uint16_t count = 0;
    if (YDGetDeviceList(&list, &count) != 0 || count == 0)
        return 1;
    // The id is taken before the list is freed, since the reads below need it and not the list.
    std::uint32_t id = 0;
    YDGetDeviceId(list[0], &id);
    YDFreeDeviceList(list, count);
    std::uint32_t value = 0;
    // The value may be stored as a double word or as a word, so the read is tried as one and then
    // as the other before falling back to 1.
    if (DsaGetDeviceData(id, OVAID_COUNTRY_ID, 0, OV_TYPE_DWORD, 4, &value) == 0)
        return int(value);
    std::uint16_t word = 0;
    if (DsaGetDeviceData(id, OVAID_COUNTRY_ID, 0, OV_TYPE_WORD, 2, &word) == 0)
        return word;
    return 1;
}

// A one-byte user slot; `def` written back when missing (false when that
// write failed).
std::uint8_t user_slot(std::uint32_t user, std::uint16_t slot, std::uint8_t def, bool write_back,
                       bool* write_failed) {
    std::uint8_t v = def;
    if (DsaGetUserData(user, slot, 1, &v) == 0)
        return v;
    // Set again because the failed read was handed this variable's address and may have changed
    // it.
    v = def;
    // write_failed is only ever set to true here, so the caller must start it at false. Several
    // calls can then share one flag.
    if (write_back && DsaSetUserData(user, slot, 1, &v) != 0 && write_failed)
        *write_failed = true;
    return v;
}

} // namespace

// Builds the widgets only. OnInitDialog must run before exec(), as it finds the user, fills the
// lists and starts the events. The request is borrowed: this class fills it, but the caller frees
// it.
CSendFaxDlg::CSendFaxDlg(SendInfo* info, std::uint32_t flags, std::uint32_t colour, QWidget* parent)
    : QDialog(parent), info_(info), flags_(flags), colour_sending_(colour != 0) {
    setObjectName(QString::number(IDD_SENDFAX));
    setWindowTitle(SendString(IDS_CAPTION));
    setWindowIcon(QIcon::fromTheme(QStringLiteral("document-send")));
    build();
}

// Covers a dialog destroyed without having been closed, for which done() never ran.
CSendFaxDlg::~CSendFaxDlg() {
    stop_events();
}

// Creates the widgets first and connects the signals last, so that no handler can run on a widget
// that does not exist yet. Object names are the control numbers as text, so code outside can find
// a control by its number.
void CSendFaxDlg::build() {
    const int country = dial_country();
    auto* grid = new QGridLayout(this);
    auto named = [](QWidget* w, int id) {
        w->setObjectName(QString::number(id));
        return w;
    };
    // Left: the book, its entries and the recipients.
    auto* left = new QVBoxLayout;
    book_label_ = new QLabel(ftr("Address &book:"), this);
    book_ = new QComboBox(this);
    named(book_, IDC_BOOK);
    book_->addItem(SendString(IDS_PUBLIC));
    book_->addItem(SendString(IDS_PERSONAL));
    book_label_->setBuddy(book_);
    left->addWidget(book_label_);
    left->addWidget(book_);
    address_ = new QListWidget(this);
    named(address_, IDC_ADDRESS_LIST);
    address_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    address_->setSortingEnabled(true);
    // The delegate gets can_add, whose answer depends on the recipients as well as on the entry.
    // That is why add_selected and remove_selected repaint this list although its own items did
    // not change.
    address_->setItemDelegate(
        new AddressDelegate([this](const SendRecipient& r) { return can_add(r); }, address_));
    left->addWidget(address_);
    auto* moves = new QHBoxLayout;
    add_ = new QPushButton(ftr("&Add >>"), this);
    add_->setObjectName("add");
    remove_ = new QPushButton(ftr("<< &Remove"), this);
    remove_->setObjectName("remove");
    moves->addWidget(add_);
    moves->addWidget(remove_);
    left->addLayout(moves);
    recipients_ = new QListWidget(this);
    named(recipients_, IDC_RECIPIENT_LIST);
    recipients_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    recipients_->setSortingEnabled(true);
    recipients_->setItemDelegate(new RecipientDelegate(recipients_));
    recipients_->setContextMenuPolicy(Qt::CustomContextMenu);
    left->addWidget(new QLabel(ftr("Recipients:"), this));
    left->addWidget(recipients_);
    new_entry_ = new QPushButton(ftr("&New Individual Entry..."), this);
    named(new_entry_, IDC_NEW_ENTRY);
    left->addWidget(new_entry_);
    grid->addLayout(left, 0, 0, 2, 1);

    // Right: the entry fields and the cover page.
    auto* form = new QGridLayout;
    int row = 0;
    // Adds one labelled row and moves row on, so the order of the calls is the order on screen.
    // The label is returned for callers that must enable and disable it along with its field.
    auto line = [&](QLineEdit* e, int id, const QString& label, int limit) {
        named(e, id);
        e->setMaxLength(limit);
        auto* l = new QLabel(label, this);
        l->setBuddy(e);
        form->addWidget(l, row, 0);
        form->addWidget(e, row++, 1);
        return l;
    };
    first_ = new QLineEdit(this);
    // The limits are one below the size of the record field, which leaves room for the closing
    // zero: 23 for the 24 bytes that entry_recipient gives a name.
    entry_widgets_.push_back(line(first_, IDC_FIRST, ftr("&First name:"), 23));
    last_ = new QLineEdit(this);
    entry_widgets_.push_back(line(last_, IDC_LAST, ftr("&Last name:"), 23));
    company_ = new QLineEdit(this);
    entry_widgets_.push_back(line(company_, IDC_COMPANY, ftr("C&ompany:"), 47));
    fax_ = new DialStringEdit(country, this);
    entry_widgets_.push_back(line(fax_, IDC_FAX, ftr("Fa&x number:"), 31));
    email_ = new QLineEdit(this);
    email_label_ = line(email_, IDC_EMAIL, ftr("&E-mail address:"), 47);
    named(email_label_, IDC_EMAIL_LABEL);
    entry_widgets_.push_back(email_label_);
    prefix_ = new QCheckBox(ftr("Use Outside &Dialling Prefix"), this);
    named(prefix_, IDC_PREFIX);
    form->addWidget(prefix_, row++, 1);
    colour_ = new QCheckBox(ftr("Send Fax in Co&lour"), this);
    named(colour_, IDC_COLOUR);
    form->addWidget(colour_, row++, 1);
    // Together with the labels above, these form the typed entry that update_buttons switches on
    // and off as one. Subject, sender and memo stay out of it, since they apply to whatever
    // recipients are chosen.
    for (QWidget* w : {static_cast<QWidget*>(first_), static_cast<QWidget*>(last_),
                       static_cast<QWidget*>(company_), static_cast<QWidget*>(fax_),
                       static_cast<QWidget*>(email_), static_cast<QWidget*>(prefix_),
                       static_cast<QWidget*>(colour_)})
        entry_widgets_.push_back(w);
    subject_ = new QLineEdit(this);
    line(subject_, IDC_SUBJECT, ftr("&Subject:"), 255);
    template_ = new QComboBox(this);
    named(template_, IDC_TEMPLATE);
    auto* tl = new QLabel(ftr("Cover &page:"), this);
    tl->setBuddy(template_);
    form->addWidget(tl, row, 0);
    form->addWidget(template_, row++, 1);
    from_ = new QLineEdit(this);
    line(from_, IDC_FROM, ftr("F&rom:"), 47);
    phone_ = new DialStringEdit(country, this);
    line(phone_, IDC_PHONE, ftr("P&hone:"), 31);
    memo_ = new QPlainTextEdit(this);
    named(memo_, IDC_MEMO);
    auto* ml = new QLabel(ftr("&Memo:"), this);
    ml->setBuddy(memo_);
    form->addWidget(ml, row, 0);
    form->addWidget(memo_, row++, 1);
    preview_ = new QPushButton(ftr("Pre&view..."), this);
    named(preview_, IDC_PREVIEW);
    form->addWidget(preview_, row++, 1);
    delete_after_ = new QCheckBox(ftr("Delete &after Sending"), this);
    named(delete_after_, IDC_DELETE_AFTER);
    form->addWidget(delete_after_, row++, 1);
    annotations_ = new QCheckBox(ftr("&Include Annotations"), this);
    named(annotations_, IDC_INCLUDE_ANNOTATIONS);
    form->addWidget(annotations_, row++, 1);
    grid->addLayout(form, 0, 1);

    auto* buttons = new QHBoxLayout;
    send_now_ =
        new QPushButton(QIcon::fromTheme(QStringLiteral("document-send")), ftr("Send &Now"), this);
    named(send_now_, IDC_SEND_NOW);
    send_later_ = new QPushButton(ftr("Send &Later..."), this);
    named(send_later_, IDC_SEND_LATER);
    hold_ = new QPushButton(ftr("H&old"), this);
    named(hold_, IDC_HOLD);
    auto* cancel = new QPushButton(ftr("Cancel"), this);
    cancel->setObjectName("2");
    auto* help =
        new QPushButton(QIcon::fromTheme(QStringLiteral("help-contents")), ftr("&Help"), this);
    named(help, IDC_HELP);
    for (QPushButton* b : {send_now_, send_later_, hold_, cancel, help}) {
        // Qt turns this on for buttons in a dialog, and the default mark would then follow the
        // focus along this row. Switched off, Enter stays with Send Now.
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    send_now_->setDefault(true);
    grid->addLayout(buttons, 2, 0, 1, 2);

    connect(add_, &QPushButton::clicked, this, [this] { add_selected(); });
    connect(remove_, &QPushButton::clicked, this, [this] { remove_selected(); });
    connect(address_, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* i) { address_clicked(i); });
    connect(address_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* i) {
        // can_add is asked for the clicked item, but add_selected then adds the whole selection
        // and tests each item again.
        RecipientItem* r = AsRecipient(i);
        if (r && can_add(r->recipient))
            add_selected();
    });
    connect(address_, &QListWidget::itemSelectionChanged, this, [this] { update_buttons(); });
    connect(recipients_, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* i) { recipient_clicked(i); });
    connect(recipients_, &QListWidget::itemDoubleClicked, this, [this] { remove_selected(); });
    connect(recipients_, &QListWidget::itemSelectionChanged, this, [this] { update_buttons(); });
    connect(recipients_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { recipient_menu(p); });
    // textChanged also fires when code sets the text. show_entry therefore raises filling_ while
    // it writes, and entry_changed returns at once.
    for (QLineEdit* e : {first_, last_, company_, static_cast<QLineEdit*>(fax_), email_})
        connect(e, &QLineEdit::textChanged, this, [this] { entry_changed(); });
    for (QCheckBox* c : {prefix_, colour_})
        connect(c, &QCheckBox::toggled, this, [this] { entry_changed(); });
    // While filling_ is set the list is not loaded, so OnInitDialog can choose the book first and
    // load it once. New entries go to the personal book, hence the button is off while the public
    // one is shown.
    connect(book_, &QComboBox::currentIndexChanged, this, [this] {
        if (filling_)
            return;
        fill_address_list();
        add_->setEnabled(false);
        new_entry_->setEnabled(!public_shown());
    });
    connect(template_, &QComboBox::currentIndexChanged, this, [this] { update_buttons(); });
    connect(memo_, &QPlainTextEdit::textChanged, this, [this] {
        // At most 251 characters.
        const QString t = memo_->toPlainText();
        if (t.size() > 251) {
            QTextCursor c = memo_->textCursor();
            // This emits textChanged again; the nested call finds 251 characters and does nothing.
            // It also resets the cursor, so the cursor is put back at the end of the shortened
            // text.
            memo_->setPlainText(t.left(251));
            c.setPosition(251);
            memo_->setTextCursor(c);
            Beep();
        }
    });
    connect(new_entry_, &QPushButton::clicked, this, [this] { new_entry(); });
    connect(preview_, &QPushButton::clicked, this, [this] { preview(); });
    // The argument becomes the request's send_mode: 0 for now, 1 for later, 2 for hold.
    connect(send_now_, &QPushButton::clicked, this, [this] { finish(0); });
    connect(hold_, &QPushButton::clicked, this, [this] { finish(2); });
    connect(send_later_, &QPushButton::clicked, this, [this] {
        OvDatetime when{};
        // Cancelling the time question leaves the dialog open and the request's time unchanged.
        if (AskSendLater(this, when)) {
            info_->send_time = when;
            finish(1);
        }
    });
    connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
    connect(help, &QPushButton::clicked, this, [this] { open_help(); });
}

bool CSendFaxDlg::OnInitDialog() {
    // Keeps the handlers quiet while defaults are set, before the user, the book and the mail
    // state are known.
    filling_ = true;
    prefix_->setChecked(true);
    // Server mode and e-mail.
    if (DsaGetServerMode(&server_mode_) != 0)
        server_mode_ = 0;
    // The mail call reports availability with 0, like a status code and not like a truth value.
    mail_available_ = YMIsMailAvailable() == 0;
    email_->setEnabled(mail_available_);
    email_label_->setEnabled(mail_available_);
    char user_name[48] = {};
    // Sets user_id_, which the preference slots, the personal book and read_user all depend on, so
    // it has to come before them.
    DsaGetCurrentUserInfo(user_name, &user_id_);
    // In modes 0 and 1 there is no choice of book: the box is hidden and fixed on the personal
    // one. In any other mode, 2 for example, the user's saved preference picks the book to start
    // with.
    const bool chooser = server_mode_ != 0 && server_mode_ != 1;
    book_->setVisible(chooser);
    book_label_->setVisible(chooser);
    if (chooser) {
        bool failed = false;
        const std::uint8_t pub = user_slot(user_id_, kSlotPublicFirst, 1, true, &failed);
        if (failed)
            ShowString(IDS_SAVE_PREFERENCE);
        book_->setCurrentIndex(pub ? 0 : 1);
    } else {
        book_->setCurrentIndex(1);
    }
    filling_ = false;
    // Loaded explicitly, because the book box's own handler was held back by filling_ above.
    fill_address_list();

    colour_offered_ = ReadProfileInt("Common", "ColorSendFax", 0) != 0;
    if (!colour_offered_) {
        colour_->hide();
        // Clearing this as well as hiding the box matters: update_buttons, the context menu and
        // the delivery choice in fill_request go by this member, not by the box.
        colour_sending_ = false;
    }
    colour_->setEnabled(colour_sending_);

    filling_ = true;
    read_user();
    fill_templates();
    filling_ = false;
    UICenterWindow(this);

    // Changes of the public book reach the dialog's bus window as 1044; the
    // poll runs every second.
    bus_window_ = msgbus::register_widget(
        this, "SendFaxDlg", [this](std::uint32_t msg, std::uint64_t, std::int64_t) -> std::int64_t {
            // Only the public book is watched, so a message that arrives while the personal one is
            // shown needs no reload. Switching back loads the list afresh anyway.
            if (msg == kMsgBookChanged && public_shown())
                fill_address_list();
            return 0;
        });
    std::uint32_t public_book = 0;
    if (bus_window_ && NuGetPublicAddressBook(&public_book) == 1) {
        // The book itself, and its contacts and groups: the server signals
        // a new or changed entry on the entry, not on the book.
        DsaRegisterEventMsg(public_book, 1, 0, &registration_, bus_window_, kMsgBookChanged);
        for (std::uint32_t cls : {kContactClass, kGroupClass}) {
            DsaEventRegistration* r = nullptr;
            // Only registrations that succeeded are kept, so stop_events ends exactly those that
            // exist.
            if (DsaRegisterEventMsg(public_book, 2, cls, &r, bus_window_, kMsgBookChanged) == 0)
                child_registrations_.push_back(r);
        }
    }
    timer_ = new QTimer(this);
    timer_->setInterval(1000);
    connect(timer_, &QTimer::timeout, this, [this] {
        DsaPollEvents();
        // A server that shuts down takes no more requests: the dialog ends
        // as if cancelled.
        if (DsaCheckServerShutDown() == 1)
            reject();
    });
    timer_->start();

    // Has to follow read_user, which would otherwise replace the job's sender phone, and usually
    // its name, with those of the current user.
    if (flags_ & YS_RESEND)
        prefill_from_request();
    // Needed here because changes made under filling_ did not refresh the buttons.
    update_buttons();
    new_entry_->setEnabled(!public_shown());
    return true;
}

void CSendFaxDlg::read_user() {
    DsaUserRecord u{};
    const bool have = user_id_ && DsaReadUserAttributes(user_id_, &u, nullptr) == 0;
    char company[48] = {}, fax[32] = {};
    // These stored texts serve as company and fax number when the user's own record has none. A
    // value in the record replaces them below.
    DsaReadRscString(5, 0, sizeof company, company);
    DsaReadRscString(6, 0, sizeof fax, fax);
    if (have) {
        const QString name = FIELD(u.user_name);
        // One fixed name is not offered as the sender, so the field stays blank for it.
        if (name != QLatin1String("Orvella"))
            from_->setText(name);
        phone_->setText(FIELD(u.phone_number));
        if (u.company[0])
            std::memcpy(company, u.company, sizeof company);
        if (u.fax_number[0])
            std::memcpy(fax, u.fax_number, sizeof fax);
    }
    // The dialog has no fields for these two, so they go into the request now. fill_request does
    // not touch them again.
    put(info_->sender_company, sizeof info_->sender_company, FIELD(company));
    put(info_->sender_fax, sizeof info_->sender_fax, FIELD(fax));
    // Taken back from the widgets and not from the record, so that a text shortened or reformatted
    // by the field does not look like an edit by the user.
    initial_from_ = from_->text();
    initial_phone_ = phone_->text();
    bool failed = false;
    delete_after_->setChecked(user_slot(user_id_, kSlotDeleteAfter, 0, true, &failed) != 0);
    if (failed)
        ShowString(IDS_SAVE_PREFERENCE);
    // A missing value counts as checked and, unlike the others, is not written back, so no failure
    // flag is needed.
    annotations_->setChecked(user_slot(user_id_, kSlotAnnotations, 1, false, nullptr) != 0);
    // Annotations can be chosen only when the caller reports that there are some and a document is
    // sent at all.
    annotations_->setEnabled((flags_ & YS_ANNOTATED) && !(flags_ & YS_NO_DOCUMENT));
}

void CSendFaxDlg::fill_templates() {
    template_->clear();
    // The "none" row exists only when there is a document. Its item data is 0, while a cover
    // page's row carries the page's id.
    none_listed_ = !(flags_ & YS_NO_DOCUMENT);
    if (none_listed_)
        template_->addItem(SendString(IDS_NONE), 0);
    std::uint16_t count = 0;
    if (DocCvPageGetCount(&count) == 0) {
        for (std::uint16_t i = 0; i < count; ++i) {
            std::uint16_t id = 0;
            DocCvPageInfo page{};
            // An unreadable page is left out, so a row number need not match the page's index.
            // Code that needs the page must use the item data.
            if (DocCvPageGetID(i, &id) != 0 || DocCvPageGetInfo(id, &page) != 0)
                continue;
            template_->addItem(text_of(page.name, sizeof page.name), id);
        }
    }
    // The saved position counts "none" as row 0. Without that row everything moves up by one: a
    // saved 3 selects row 2, and a saved 0 becomes -1 and ends at row 0 below. fill_request
    // reverses this when saving.
    int position = ReadProfileInt("Cover Sheet", "Curr Cover", 0);
    if (!none_listed_)
        --position;
    // The cover page of the job being resent is looked up by id and beats the saved position. If
    // it no longer exists, the saved position stands.
    if ((flags_ & YS_RESEND) && info_->cover_page_id) {
        const int at = template_->findData(int(info_->cover_page_id));
        if (at >= 0)
            position = at;
    }
    if (position >= 0 && position < template_->count())
        template_->setCurrentIndex(position);
    else if (template_->count() > 0)
        template_->setCurrentIndex(0);
}

// isVisibleTo is used because OnInitDialog asks before the dialog is on screen, when isVisible
// would still be false. A hidden box thus means the personal book.
bool CSendFaxDlg::public_shown() const {
    return book_->isVisibleTo(this) && book_->currentIndex() == 0;
}

// Returns 0 when the book cannot be had. Note that the two book calls report success with 1,
// whereas the Dsa calls here do so with 0.
std::uint32_t CSendFaxDlg::book_id(bool show_errors) {
    std::uint32_t book = 0;
    if (public_shown()) {
        if (NuGetPublicAddressBook(&book) != 1) {
            if (show_errors)
                ShowString(IDS_NO_PUBLIC_BOOK);
            return 0;
        }
    } else if (NuGetPrivateAddressBook(user_id_, &book) != 1) {
        if (show_errors)
            ShowString(IDS_NO_PERSONAL_BOOK);
        return 0;
    }
    return book;
}

void CSendFaxDlg::fill_address_list() {
    address_->clear();
    shown_book_ = book_id(true);
    if (!shown_book_)
        return;
    // Contacts, then groups.
    for (std::uint32_t cls : {kContactClass, kGroupClass}) {
        DsaSet* set = nullptr;
        std::uint16_t n = 0;
        if (DsaEstablishSet(cls, shown_book_, 0, &set, &n) != 0) {
            ShowString(IDS_NO_BOOK_RECORDS);
            return;
        }
        // Sorting is off while items are added, so the list is not reordered at every insertion.
        // Turning it on again sorts the new entries in with those of the first class.
        address_->setSortingEnabled(false);
        for (std::uint16_t i = 0; i < n; ++i) {
            std::uint32_t id = 0;
            // Leaves the loop and not the method, so that sorting is restored and the set is
            // released below.
            if (DsaGetMember(set, i, &id) != 0) {
                ShowString(IDS_NO_BOOK_RECORDS);
                break;
            }
            SendRecipient r{};
            r.object_id = id;
            if (cls == kContactClass) {
                if (DsaReadContact(id, &r.record, nullptr) != 0)
                    continue; // a failed read skips the entry
                r.kind = 0;
            } else {
                DsaNameRecord g{};
                if (DsaReadGroup(id, &g, nullptr, 0, nullptr, nullptr) != 0)
                    continue;
                // A group's name record is laid over the start of the contact record, so it must
                // not be larger than that. From here on kind tells which of the two the bytes
                // hold.
                std::memcpy(&r.record, &g, sizeof g);
                r.kind = 1;
            }
            const QString name = ItemName(r);
            // An entry without a name would show as a blank row and is left out.
            if (name.isEmpty())
                continue;
            auto* item = new RecipientItem(r, name);
            item->setIcon(KindPixmap(r.kind));
            address_->addItem(item);
        }
        address_->setSortingEnabled(true);
        DsaReleaseSet(set);
    }
}

// Decides whether an entry may join the recipients. A contact of type 0 needs a fax number or an
// e-mail address. A group passes that test, as its record has no such fields to look at.
bool CSendFaxDlg::can_add(const SendRecipient& r) const {
    if (r.kind == 0 && r.record.contact_type == 0 && !r.record.fax_number[0] && !r.record.email[0])
        return false;
    for (int i = 0; i < recipients_->count(); ++i) {
        RecipientItem* it = AsRecipient(recipients_->item(i));
        // Duplicates are recognised by object id. Entries with id 0 belong to no book and are
        // never taken for duplicates of each other.
        if (it && r.object_id && it->recipient.object_id == r.object_id)
            return false;
    }
    return true;
}

void CSendFaxDlg::add_selected() {
    const auto chosen = address_->selectedItems();
    for (QListWidgetItem* i : chosen) {
        RecipientItem* a = AsRecipient(i);
        // Asked again for each item, because an item added earlier in this loop may have made the
        // next one a duplicate.
        if (!a || !can_add(a->recipient))
            continue;
        recipients_->addItem(new RecipientItem(a->recipient, a->text()));
        a->setSelected(false);
    }
    address_->viewport()->update();
    update_buttons();
    send_now_->setFocus();
}

void CSendFaxDlg::remove_selected() {
    // Deleting an item also takes it out of its list widget. selectedItems() returns a separate
    // list of pointers, so the loop is not disturbed.
    for (QListWidgetItem* i : recipients_->selectedItems())
        delete i;
    address_->viewport()->update();
    update_buttons();
}

// Shows a recipient in the entry fields, or clears them for null. filling_ is raised throughout,
// since entry_changed would otherwise compare a half-filled form with the selected address and
// deselect it.
void CSendFaxDlg::show_entry(const SendRecipient* r) {
    filling_ = true;
    if (!r) {
        for (QLineEdit* e : {first_, last_, company_, static_cast<QLineEdit*>(fax_), email_})
            e->clear();
        prefix_->setChecked(true);
        colour_->setChecked(false);
    } else if (r->kind == 1) {
        // A group has only a name, and it goes into the first name field with the others empty.
        // entry_changed checks for exactly this pattern.
        first_->setText(ItemName(*r));
        for (QLineEdit* e : {last_, company_, static_cast<QLineEdit*>(fax_), email_})
            e->clear();
        prefix_->setChecked(true);
        colour_->setChecked(colour_sending_);
    } else {
        const DsaContactRecord& c = r->record;
        first_->setText(FIELD(c.first_name));
        last_->setText(FIELD(c.last_name));
        company_->setText(FIELD(c.company));
        fax_->setText(FIELD(c.fax_number));
        email_->setText(FIELD(c.email));
        prefix_->setChecked(c.use_prefix != 0);
        colour_->setChecked(c.colour != 0);
    }
    filling_ = false;
}

void CSendFaxDlg::address_clicked(QListWidgetItem* item) {
    RecipientItem* r = AsRecipient(item);
    show_entry(r ? &r->recipient : nullptr);
    // Leaves only one list with a selection, so the fields plainly belong to the address clicked
    // last.
    recipients_->clearSelection();
    update_buttons();
}

void CSendFaxDlg::recipient_clicked(QListWidgetItem* item) {
    RecipientItem* r = AsRecipient(item);
    show_entry(r ? &r->recipient : nullptr);
    update_buttons();
}

void CSendFaxDlg::entry_changed() {
    if (filling_)
        return;
    // A field that no longer equals the selected address item makes the
    // entry a new recipient.
    const auto chosen = address_->selectedItems();
    // With several addresses selected the fields stand for none of them in particular, so there is
    // nothing to compare.
    if (chosen.size() == 1) {
        RecipientItem* a = AsRecipient(chosen[0]);
        if (a) {
            SendRecipient e = entry_recipient();
            const DsaContactRecord& c = a->recipient.record;
            bool same;
            if (a->recipient.kind == 1) {
                same = first_->text() == ItemName(a->recipient) && last_->text().isEmpty() &&
                       company_->text().isEmpty() && fax_->text().isEmpty() &&
                       email_->text().isEmpty();
            } else {
                // The two switches are compared as yes or no, since a stored record may hold a
                // nonzero value other than the 1 that entry_recipient writes.
                same = std::strcmp(e.record.first_name, c.first_name) == 0 &&
                       std::strcmp(e.record.last_name, c.last_name) == 0 &&
                       std::strcmp(e.record.company, c.company) == 0 &&
                       std::strcmp(e.record.fax_number, c.fax_number) == 0 &&
                       std::strcmp(e.record.email, c.email) == 0 &&
                       (e.record.use_prefix != 0) == (c.use_prefix != 0) &&
                       (e.record.colour != 0) == (c.colour != 0);
            }
            // Deselecting is what makes the typed text count. fill_request prefers a selected
            // address to the fields, so after changing a selected contact's fax number the fax
            // would otherwise still go to the old one. The book entry itself is not changed.
            if (!same)
                a->setSelected(false);
        }
    }
    update_buttons();
}

// Builds a contact from the fields. Its object id is 0, as it belongs to no book, and its delivery
// is left at 0 until fill_request decides it.
SendRecipient CSendFaxDlg::entry_recipient() const {
    SendRecipient r{};
    DsaContactRecord& c = r.record;
    put(c.first_name, 24, first_->text().trimmed());
    put(c.last_name, 24, last_->text().trimmed());
    put(c.company, sizeof c.company, company_->text().trimmed());
    put(c.fax_number, sizeof c.fax_number, fax_->text().trimmed());
    put(c.email, sizeof c.email, email_->text().trimmed());
    // The dialog has no field for the recipient's phone number, so the one from a resent job is
    // carried along here.
    put(c.phone_number, sizeof c.phone_number, prefilled_phone_);
    c.use_prefix = prefix_->isChecked() ? 1 : 0;
    c.colour = colour_->isChecked() ? 1 : 0;
    return r;
}

// Works out every button and field state from the lists and fields as they are now. It keeps no
// state of its own, so it may be called at any time and after any change.
void CSendFaxDlg::update_buttons() {
    const bool empty = recipients_->count() == 0;
    // Once there is a recipient the typed entry is not used, so its fields are switched off. The
    // e-mail field and its label also need mail to be available.
    for (QWidget* w : entry_widgets_)
        w->setEnabled(empty && (w != email_ && w != email_label_ ? true : mail_available_));
    // Comes after the loop, which has just enabled the colour box along with the others whether or
    // not colour is possible.
    colour_->setEnabled(empty && colour_sending_);
    bool addable = false;
    for (QListWidgetItem* i : address_->selectedItems()) {
        RecipientItem* r = AsRecipient(i);
        addable = addable || (r && can_add(r->recipient));
    }
    add_->setEnabled(addable);
    remove_->setEnabled(!recipients_->selectedItems().isEmpty());
    const bool named = !first_->text().trimmed().isEmpty() || !last_->text().trimmed().isEmpty();
    const bool reachable = !fax_->text().trimmed().isEmpty() ||
                           (mail_available_ && !email_->text().trimmed().isEmpty());
    // Mirrors the sources fill_request tries in turn: the recipient list, a selected address, the
    // typed entry. Last name "Berg" with a fax number is enough for the last one; "Berg" with only
    // an e-mail address is enough only when mail is available.
    send_now_->setEnabled(!empty || !address_->selectedItems().isEmpty() || (named && reachable));
    bool later = false;
    for (int i = 0; i < recipients_->count(); ++i) {
        RecipientItem* r = AsRecipient(recipients_->item(i));
        // Sending later is for faxes: one group, or one contact not set to e-mail (2), is enough.
        // With no recipients listed, a typed fax number decides.
        later = later || (r && (r->recipient.kind == 1 || r->recipient.record.delivery != 2));
    }
    if (empty)
        later = !fax_->text().trimmed().isEmpty();
    send_later_->setEnabled(later);
    hold_->setEnabled(true);
    // A cover page is chosen unless the box is empty or stands on the "none" row. Preview and memo
    // make sense only with one.
    const bool cover =
        template_->currentIndex() >= 0 && !(none_listed_ && template_->currentIndex() == 0);
    preview_->setEnabled(cover);
    memo_->setEnabled(cover);
}

void CSendFaxDlg::recipient_menu(const QPoint& at) {
    RecipientItem* r = AsRecipient(recipients_->itemAt(at));
    // Only contacts have a delivery of their own to choose, so a group or an empty spot opens no
    // menu.
    if (!r || r->recipient.kind != 0)
        return;
    // A reference into the recipient's row: the delivery picked below is stored there, and
    // fill_request reads it from there when sending.
    DsaContactRecord& c = r->recipient.record;
    QMenu menu(this);
    const bool has_mail = mail_available_ && c.email[0];
    QAction* mail = nullptr;
    QAction* fax = nullptr;
    QAction* bw = nullptr;
    QAction* colour = nullptr;
    // Delivery is 1 for black and white fax, 2 for e-mail and 3 for colour fax. Where colour is
    // not offered, a single fax entry replaces the first and last.
    if (colour_offered_) {
        menu.setObjectName("109");
        bw = menu.addAction(ftr("Fax (&B&&W)"));
        bw->setObjectName(QString::number(ID_MENU_BW));
        colour = menu.addAction(ftr("Fax (&Colour)"));
        colour->setObjectName(QString::number(ID_MENU_COLOUR));
        colour->setEnabled(colour_sending_ && !c.colour);
        bw->setCheckable(true);
        colour->setCheckable(true);
        bw->setChecked(c.delivery == 1);
        colour->setChecked(c.delivery != 1 && c.delivery != 2);
    } else {
        menu.setObjectName("107");
        fax = menu.addAction(ftr("&Fax"));
        fax->setObjectName(QString::number(ID_MENU_FAX));
        fax->setEnabled(c.fax_number[0] != 0);
        fax->setCheckable(true);
        fax->setChecked(c.delivery != 2);
    }
    mail = menu.addAction(ftr("&Email"));
    mail->setObjectName(QString::number(ID_MENU_EMAIL));
    mail->setEnabled(has_mail);
    mail->setCheckable(true);
    mail->setChecked(c.delivery == 2);
    QAction* picked = nullptr;
    if (menu_hook_for_tests())
        picked = menu_hook_for_tests()(&menu);
    else
        picked = menu.exec(recipients_->viewport()->mapToGlobal(at));
    // A real menu cannot return a disabled entry, but a test hook can.
    if (!picked || !picked->isEnabled())
        return;
    // Actions missing from this menu are null and picked is not, so they cannot match. The plain
    // fax entry thus reaches the last branch and sets 1.
    if (picked == mail)
        c.delivery = 2;
    else if (picked == colour)
        c.delivery = 3;
    else
        c.delivery = 1;
    recipients_->viewport()->update();
    update_buttons();
}

void CSendFaxDlg::new_entry() {
    std::uint32_t book = 0;
    // New entries go to the personal book whichever one is shown, so book_id, which follows the
    // book box, is not used.
    if (NuGetPrivateAddressBook(user_id_, &book) != 1) {
        ShowString(IDS_NO_PERSONAL_BOOK);
        return;
    }
    SendRecipient e = entry_recipient();
    const std::uint32_t id = AbNewIndEntry(this, book, &e.record);
    if (!id)
        return;
    SendRecipient r{};
    r.object_id = id;
    // Read back by id, so the new row shows what was stored and not what stood in the fields
    // before the entry dialog.
    if (DsaReadContact(id, &r.record, nullptr) == 0)
        recipients_->addItem(new RecipientItem(r, ItemName(r)));
    if (!public_shown())
        fill_address_list();
    update_buttons();
}

void CSendFaxDlg::prefill_from_request() {
    from_->setText(FIELD(info_->sender_name));
    phone_->setText(FIELD(info_->sender_phone));
    memo_->setPlainText(FIELD(info_->memo));
    subject_->setText(FIELD(info_->subject));
    SendRecipient* first = info_->recipients;
    if (!first)
        return;
    // A recipient from a book becomes a row of the list. One without an id, as fill_from_job
    // creates, goes into the fields, where the user can still correct it.
    if (first->object_id) {
        recipients_->addItem(new RecipientItem(*first, ItemName(*first)));
    } else {
        show_entry(first);
        prefilled_phone_ = FIELD(first->record.phone_number);
    }
    // The request keeps no recipient: the dialog's lists decide.
    UnlinkFromList(first);
    // Unlinked before it is freed, so the request's list holds no dead pointer. Left in the list,
    // it would be sent to in addition to the recipient fill_request adds.
    MemGlobalFree(first);
}

// Moves the dialog's contents into the request; false means the dialog should stay open. preview()
// passes false for with_recipients, so any number of previews add nobody to the request.
bool CSendFaxDlg::fill_request(bool with_recipients) {
    // Sender texts; the user's record changes only when they did.
    put(info_->sender_name, sizeof info_->sender_name, from_->text().trimmed());
    put(info_->sender_phone, sizeof info_->sender_phone, phone_->text().trimmed());
    if (user_id_ && (from_->text() != initial_from_ || phone_->text() != initial_phone_)) {
        DsaUserRecord u{};
        // The record is read with a lock, changed only in the edited fields and written whole,
        // which keeps its other attributes. The lock is released whether or not the write
        // succeeded.
        DsaLock* lock = nullptr;
        bool ok = DsaReadUserAttributes(user_id_, &u, &lock) == 0;
        if (ok) {
            if (from_->text() != initial_from_)
                put(u.user_name, sizeof u.user_name, from_->text().trimmed());
            if (phone_->text() != initial_phone_)
                put(u.phone_number, sizeof u.phone_number, phone_->text().trimmed());
            ok = DsaWriteUserAttributes(lock, &u) == 0;
            DsaReleaseLock(lock);
        }
        if (ok) {
            // The new texts become the base for comparison, so a preview followed by a send writes
            // the record once.
            initial_from_ = from_->text();
            initial_phone_ = phone_->text();
        } else {
            ShowString(IDS_SAVE_PREFERENCE);
        }
    }
    put(info_->memo, sizeof info_->memo, memo_->toPlainText());
    put(info_->subject, sizeof info_->subject, subject_->text());
    const int position = template_->currentIndex();
    info_->cover_page_id = position < 0 ? 0 : std::uint32_t(template_->itemData(position).toUInt());
    // Saved with "none" counted as row 0, as fill_templates expects: row 2 of a box without "none"
    // is saved as 3. An empty box is saved as 0.
    WrtProfileInt("Cover Sheet", "Curr Cover",
                  std::uint16_t(std::max(0, none_listed_ ? position : position + 1)));
    if (with_recipients) {
        std::vector<SendRecipient> chosen;
        for (int i = 0; i < recipients_->count(); ++i)
            if (RecipientItem* r = AsRecipient(recipients_->item(i)))
                chosen.push_back(r->recipient);
        // With no recipients listed, the first selected address is used, and failing that the
        // typed entry.
        if (chosen.empty()) {
            const auto sel = address_->selectedItems();
            if (!sel.isEmpty() && AsRecipient(sel[0])) {
                chosen.push_back(AsRecipient(sel[0])->recipient);
            } else {
                SendRecipient e = entry_recipient();
                DsaContactRecord& c = e.record;
                // Only a typed entry has its delivery worked out here. With no fax number it goes
                // by e-mail if there is an address. With both, and mail available, the user is
                // asked, and an answer of 0 stops the sending.
                if (!c.fax_number[0])
                    c.delivery = c.email[0] ? 2 : 1;
                else if (c.email[0] && mail_available_) {
                    const int p = AskSendPreference(this);
                    if (p == 0)
                        return false;
                    c.delivery = std::uint32_t(p);
                } else
                    c.delivery = 1;
                // Turns a plain fax into a colour one where colour is possible: a typed fax number
                // gives 1 and then 3, while an e-mail delivery stays 2.
                if (c.delivery == 1 && colour_sending_)
                    c.delivery = 3;
                chosen.push_back(e);
            }
        }
        bool colour = false;
        // A group counts as colour, because its members' settings are not read here.
        for (const SendRecipient& r : chosen)
            colour = colour || r.kind == 1 || r.record.colour;
        if (!colour)
            colour_sending_ = false;
        for (const SendRecipient& r : chosen)
            if (!AddRecipient(info_, r.kind, r.object_id, &r.record)) {
                ShowString(IDS_NO_MEMORY);
                return false;
            }
    }
    const std::uint8_t del = delete_after_->isChecked() ? 1 : 0;
    if (user_id_ && DsaSetUserData(user_id_, kSlotDeleteAfter, 1, &del) != 0)
        ShowString(IDS_SAVE_PREFERENCE);
    // Both bits are cleared first, since an earlier preview may have set them and the boxes may
    // have changed. Other bits, such as SI_HAS_COVER, are kept.
    info_->flags &= std::uint8_t(~(SI_DELETE_AFTER | SI_ANNOTATIONS));
    if (del)
        info_->flags |= SI_DELETE_AFTER;
    // A disabled box keeps its check mark, so being checked alone does not mean annotations apply.
    if (annotations_->isChecked() && annotations_->isEnabled())
        info_->flags |= SI_ANNOTATIONS;
    return true;
}

void CSendFaxDlg::preview() {
    if (!fill_request(false))
        return;
    SendRecipient r{};
    bool found = false;
    auto pick = [&](QListWidget* list) {
        auto sel = list->selectedItems();
        // In the recipient list the first row stands in when nothing is selected. In the address
        // list only a selected entry counts, as the rows there are not yet recipients.
        QListWidgetItem* i =
            !sel.isEmpty() ? sel[0] : (list == recipients_ ? list->item(0) : nullptr);
        if (RecipientItem* it = AsRecipient(i)) {
            r = it->recipient;
            found = true;
        }
    };
    pick(recipients_);
    if (!found)
        pick(address_);
    if (!found) {
        r = entry_recipient();
        found = true;
    }
    // A group: its first contact, through member groups.
    for (int depth = 0; found && r.kind == 1 && depth < 16; ++depth) {
        std::uint32_t members[64] = {};
        std::uint32_t n = 0;
        DsaNameRecord g{};
        found = false;
        if (DsaReadGroup(r.object_id, &g, nullptr, 64, members, &n) != 0)
            break;
        std::uint32_t next_group = 0;
        // Both limits are tested, so a count above the 64 places of members cannot lead past the
        // array.
        for (std::uint32_t m = 0; m < n && m < 64 && !found; ++m) {
            std::uint8_t cls = 0;
            if (DsaGetObjectType(members[m], &cls) != 0)
                continue;
            if (cls == kContactClass && DsaReadContact(members[m], &r.record, nullptr) == 0) {
                r.kind = 0;
                r.object_id = members[m];
                found = true;
            } else if (cls == kGroupClass && !next_group) {
                // Only the first member group is remembered, and it is opened only if this level
                // has no readable contact. For a group holding group B and contact C, C is used
                // although B comes first.
                next_group = members[m];
            }
        }
        if (!found && next_group) {
            r.object_id = next_group;
            found = true; // descend
        }
    }
    // Still a group here means the 16 rounds ran out before any contact was found.
    if (!found || r.kind != 0) {
        ShowString(IDS_NO_VALID_RECIPIENT);
        return;
    }
    const std::vector<std::string> texts = CoverFillTexts(*info_, r, 0);
    // Without a viewer object CVPPreview writes the texts to a temporary file and starts the
    // viewer program, so the dialog does not wait for the preview to close.
    PNSendApi api(nullptr);
    api.CVPPreview(info_->cover_page_id, &texts, 11);
}

void CSendFaxDlg::finish(std::uint16_t mode) {
    info_->send_mode = mode;
    // On false the dialog stays open with its events still running, so the user can correct the
    // entry and try again.
    if (!fill_request(true))
        return;
    stop_events();
    accept();
}

// May be called repeatedly: finish, done and the destructor all come here, and each handle is
// cleared once released. The registrations end before the bus window that their messages are sent
// to.
void CSendFaxDlg::stop_events() {
    if (timer_)
        timer_->stop();
    if (registration_)
        DsaUnregisterEvent(registration_);
    registration_ = nullptr;
    for (DsaEventRegistration* r : child_registrations_)
        DsaUnregisterEvent(r);
    child_registrations_.clear();
    if (bus_window_)
        msgbus::unregister_window(bus_window_);
    bus_window_ = 0;
}

// Both accept() and reject() end in done(), so Cancel, Escape and a server shutdown also stop the
// events here. A closed dialog can then receive no more book changes.
void CSendFaxDlg::done(int result) {
    stop_events();
    QDialog::done(result);
}

void CSendFaxDlg::open_help() {
    char path[260] = {};
    UIGetHelpFile(path);
    QUrl url = QUrl::fromLocalFile(QString::fromUtf8(path));
    // The help topic is addressed as the fragment of the local file's URL.
    url.setFragment(QString::number(kHelpContext));
    if (help_hook_for_tests())
        help_hook_for_tests()(url.toString().toStdString());
    else
        QDesktopServices::openUrl(url);
}

void CSendFaxDlg::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::HelpContents)) {
        open_help();
        // The key is consumed here; other keys go on to QDialog, which handles Enter and Escape.
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace orvl::dispatchfax
