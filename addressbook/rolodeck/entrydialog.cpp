// The individual entry dialog: limits, the preference radios, the default
// button rules, the duplicate and routing ID checks, and storing.
#include "entrydialog.h"

#include "widgets.h"

#include "dispatchmail/dispatchmail.h"
#include "dsa/dsa.h"
#include "osglue/profile.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

#include <cstring>

namespace orvl::rolodeck {

namespace {
QString tx(const char* text) {
    return QCoreApplication::translate("rolodeck", text);
}
// Only the space character counts as blank, and so does an empty string; a tab does not.
bool blank(const QString& s) {
    for (QChar c : s)
        if (c != QLatin1Char(' '))
            return false;
    return true;
}
// Line breaks of a multi-line edit are CR LF in the record.
QString to_record(const QString& s) {
    // Expects bare LF breaks, as toPlainText() gives them: "a\nb" becomes four characters. Text
    // that already held CR LF would end up with CR CR LF.
    QString t = s;
    t.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    return t;
}
QString from_record(const QString& s) {
    QString t = s;
    t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return t;
}
} // namespace

// QPlainTextEdit has no maximum length of its own, so the text is trimmed after each change, from
// the end and not at the cursor. With a limit of 255, a paste that makes 300 characters with the
// cursor at 300 leaves 255 and the cursor at 255.
void LimitPlainText(QPlainTextEdit* edit, int limit) {
    QObject::connect(edit, &QPlainTextEdit::textChanged, edit, [edit, limit] {
        const QString t = edit->toPlainText();
        if (t.size() <= limit)
            return;
        QTextCursor c = edit->textCursor();
        const int pos = c.position();
        // This emits textChanged again, but the nested call finds the text within the limit and
        // returns. It also moves the cursor to the start, which is why the position was saved
        // first.
        edit->setPlainText(t.left(limit));
        c = edit->textCursor();
        c.setPosition(std::min(pos, limit));
        edit->setTextCursor(c);
        AbBeep();
    });
}

// A contact of 0 means a new entry, where record may be null or only supply starting values. When
// contact is set, record must be valid, because the checks read it and the result is written back
// to it.
AbEntryDialog::AbEntryDialog(QWidget* parent, std::uint32_t book, std::uint32_t contact,
                             DsaContactRecord* record)
    : QDialog(parent), book_(book), contact_(contact), record_(record) {
    setObjectName("105");
    setWindowTitle(tx("Individual Entry"));
    auto* grid = new QGridLayout(this);
    auto line = [&](int id, const char* label, int limit, int row, int col) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QString::number(id));
        e->setMaxLength(limit);
        auto* l = new QLabel(tx(label), this);
        l->setBuddy(e);
        grid->addWidget(l, row, col);
        grid->addWidget(e, row, col + 1);
        return e;
    };
    // Like line, but the edit filters its input by kDialChars. out_label hands back the label for
    // a caller that must hide or rename it along with the field.
    auto dial = [&](int id, const char* label, int limit, int row, int col, QLabel** out_label) {
        auto* e = new AbFilterEdit(kDialChars, this);
        e->setObjectName(QString::number(id));
        e->setMaxLength(limit);
        auto* l = new QLabel(tx(label), this);
        l->setBuddy(e);
        if (out_label)
            *out_label = l;
        grid->addWidget(l, row, col);
        grid->addWidget(e, row, col + 1);
        return e;
    };
    first_ = line(1006, "&First:", 23, 0, 0);
    last_ = line(1003, "&Last:", 23, 0, 2);
    phone_ = dial(1004, "&Phone:", 31, 1, 0, nullptr);
    fax_ = dial(1005, "Fa&x:", 31, 1, 2, nullptr);
    email_ = line(1013, "&Email:", 47, 2, 0);
    pref_label_ = new QLabel(tx("Prefere&nce:"), this);
    pref_label_->setObjectName("1049");
    // Both radios have the dialog as parent, so Qt makes them exclusive: checking one clears the
    // other.
    by_fax_ = new QRadioButton(tx("Fax"), this);
    by_fax_->setObjectName("1046");
    by_email_ = new QRadioButton(tx("Email"), this);
    by_email_->setObjectName("1047");
    pref_label_->setBuddy(by_fax_);
    auto* radios = new QHBoxLayout;
    radios->addWidget(by_fax_);
    radios->addWidget(by_email_);
    grid->addWidget(pref_label_, 2, 2);
    grid->addLayout(radios, 2, 3);
    routing_ = dial(1012, "&Routing ID:", 20, 3, 0, &routing_label_);
    routing_label_->setObjectName("1048");
    title_ = line(1009, "&Title:", 47, 4, 0);
    company_ = line(1007, "&Company:", 47, 4, 2);
    auto multi = [&](int id, const char* label, int row) {
        auto* e = new QPlainTextEdit(this);
        e->setObjectName(QString::number(id));
        // Tab moves to the next field instead of putting a tab character into the text.
        e->setTabChangesFocus(true);
        e->setMaximumHeight(60);
        LimitPlainText(e, 255);
        auto* l = new QLabel(tx(label), this);
        l->setBuddy(e);
        grid->addWidget(l, row, 0);
        grid->addWidget(e, row, 1, 1, 3);
        return e;
    };
    address_ = multi(1010, "A&ddress:", 5);
    comment_ = multi(1011, "Co&mments:", 6);
    prefix_ = new QCheckBox(tx("&Use Outside Dialling Prefix"), this);
    prefix_->setObjectName("1050");
    colour_ = new QCheckBox(tx("Recipient Accepts Colour fax"), this);
    colour_->setObjectName("1052");
    grid->addWidget(prefix_, 7, 0, 1, 2);
    grid->addWidget(colour_, 7, 2, 1, 2);
    auto* buttons = new QDialogButtonBox(this);
    ok_ = buttons->addButton(tx("&Add"), QDialogButtonBox::AcceptRole);
    ok_->setObjectName("1002");
    ok_->setDefault(true);
    auto* cancel = buttons->addButton(QDialogButtonBox::Cancel);
    cancel->setObjectName("2");
    auto* help = buttons->addButton(QDialogButtonBox::Help);
    help->setText(tx("&Help"));
    help->setObjectName("1008");
    grid->addWidget(buttons, 8, 0, 1, 4);
    // The button box's accepted signal is not connected, so add_or_replace() decides whether the
    // dialog closes.
    connect(ok_, &QPushButton::clicked, this, [this] { add_or_replace(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(help, &QPushButton::clicked, this,
            [this] { AbHelp(contact_ ? kHelpEntryEdit : kHelpEntryNew); });

    network_ = NetworkServer();
    // Hidden fields still take part in fill() and build(), so a stored routing ID or colour flag
    // survives an edit in which it is not shown.
    routing_label_->setVisible(network_);
    routing_->setVisible(network_);
    colour_->setVisible(ReadProfileInt("Common", "ColorSendFax", 0) != 0);
    // The default for an entry without a record; fill() below overrides it.
    prefix_->setChecked(true);
    if (contact_) {
        setWindowTitle(AbString(19));
        ok_->setText(AbString(16));
    }
    if (record_)
        fill(*record_);
    // Zero means that mail is available. This must be known before update_radios() and
    // update_default(), which both depend on it.
    mail_ = YMIsMailAvailable() == 0;

    for (QLineEdit* e :
         {first_, last_, static_cast<QLineEdit*>(phone_), static_cast<QLineEdit*>(fax_), email_,
          static_cast<QLineEdit*>(routing_), title_, company_})
        connect(e, &QLineEdit::textChanged, this, [this] { changed(); });
    for (QPlainTextEdit* e : {address_, comment_})
        connect(e, &QPlainTextEdit::textChanged, this, [this] { changed(); });
    for (QAbstractButton* b :
         std::initializer_list<QAbstractButton*>{prefix_, colour_, by_fax_, by_email_})
        connect(b, &QAbstractButton::toggled, this, [this] { changed(); });
    connect(fax_, &QLineEdit::textChanged, this, [this] { update_radios(); });
    connect(email_, &QLineEdit::textChanged, this, [this] { update_radios(); });
    update_radios();
    // Connecting comes after fill(), but update_radios() may still toggle a radio and so mark the
    // dialog as changed. Clearing the flag here, before update_default(), makes an edit start with
    // its OK button disabled.
    changed_ = false;
    update_default();
}

// While filling_ is set, changed() returns early, so loading values does not count as an edit.
// Delivery 2 selects Email; any other value, including 0 and 3, selects Fax.
void AbEntryDialog::fill(const DsaContactRecord& r) {
    filling_ = true;
    first_->setText(AB_FIELD(r, first_name));
    last_->setText(AB_FIELD(r, last_name));
    phone_->setText(AB_FIELD(r, phone_number));
    fax_->setText(AB_FIELD(r, fax_number));
    email_->setText(AB_FIELD(r, email));
    routing_->setText(AB_FIELD(r, sub_address));
    title_->setText(AB_FIELD(r, title));
    company_->setText(AB_FIELD(r, company));
    address_->setPlainText(from_record(AB_FIELD(r, address)));
    comment_->setPlainText(from_record(AB_FIELD(r, comment)));
    (r.delivery == 2 ? by_email_ : by_fax_)->setChecked(true);
    prefix_->setChecked(r.use_prefix != 0);
    colour_->setChecked(r.colour != 0);
    // No widget shows these two fields. They are kept here so that build() can write them back
    // unchanged.
    std::memcpy(sub_, r.text3015, sizeof sub_);
    std::memcpy(password_, r.text3016, sizeof password_);
    filling_ = false;
}

// Writes only what the dialog holds and leaves fields such as contact_type and user_id alone, so
// the caller must pass a zeroed record or a copy of the existing one.
void AbEntryDialog::build(DsaContactRecord* r) const {
    AB_SET(*r, first_name, first_->text());
    AB_SET(*r, last_name, last_->text());
    AB_SET(*r, phone_number, phone_->text());
    AB_SET(*r, fax_number, fax_->text());
    AB_SET(*r, email, email_->text());
    AB_SET(*r, sub_address, routing_->text());
    AB_SET(*r, title, title_->text());
    AB_SET(*r, company, company_->text());
    AB_SET(*r, address, to_record(address_->toPlainText()));
    AB_SET(*r, comment, to_record(comment_->toPlainText()));
    r->colour = colour_->isChecked() ? 1 : 0;
    // Fax gives 3 with the colour box checked and 1 without; Email gives 2 whatever the colour box
    // says. fill() reads both 1 and 3 back as Fax and takes the colour from its own field.
    if (by_fax_->isChecked())
        r->delivery = colour_->isChecked() ? 3 : 1;
    else if (by_email_->isChecked())
        r->delivery = 2;
    else
        r->delivery = 0;
    r->use_prefix = prefix_->isChecked() ? 1 : 0;
    std::memcpy(r->text3015, sub_, sizeof sub_);
    std::memcpy(r->text3016, password_, sizeof password_);
}

void AbEntryDialog::changed() {
    if (filling_)
        return;
    // Nothing sets this back after construction, so retyping the original text still leaves the
    // entry marked as changed.
    changed_ = true;
    update_default();
}

// The user has a choice only when mail is available and both addresses are filled. With a fax
// number alone, Fax is checked and both radios are disabled; typing an email address then enables
// them with Fax still checked. When both fields are blank, the last choice stays but is disabled.
void AbEntryDialog::update_radios() {
    const bool fax = !blank(fax_->text());
    const bool email = !blank(email_->text());
    bool enable = false;
    if (!mail_) {
        by_fax_->setChecked(true);
    } else if (fax && email) {
        enable = true;
    } else if (fax) {
        by_fax_->setChecked(true);
    } else if (email) {
        by_email_->setChecked(true);
    }
    pref_label_->setEnabled(enable);
    by_fax_->setEnabled(enable);
    by_email_->setEnabled(enable);
}

// A new entry needs a name and an address it can be reached at; a phone number does not count. A
// last name with only an email address enables the button if mail is available, and not otherwise.
// An edit also needs a change, and a contact of type 1 needs only a name.
void AbEntryDialog::update_default() {
    const bool name = !blank(first_->text()) || !blank(last_->text());
    const bool fax = !blank(fax_->text());
    const bool email = !blank(email_->text());
    const bool reach = mail_ ? (fax || email) : fax;
    bool on;
    if (!contact_)
        on = name && reach;
    else if (!changed_)
        on = false;
    else if (record_ && record_->contact_type == 1)
        on = name;
    else
        on = name && reach;
    ok_->setEnabled(on);
}

// Reads record_ without a null check, so it is for edit mode only. An empty ID is never in use.
bool AbEntryDialog::routing_id_in_use() const {
    const QString wanted = routing_->text();
    if (wanted.isEmpty())
        return false;
    std::uint32_t root = 0;
    std::vector<std::uint32_t> users;
    if (DsaGetWellKnownId(DSA_WK_ROOT, &root) != 0 ||
        !ListChildren(root, kClassUser, &users, nullptr))
        return false;
    for (std::uint32_t u : users) {
        DsaUserRecord r{};
        // The user this contact belongs to is left out, or keeping one's own ID would be refused.
        if (u == record_->user_id || DsaReadUserAttributes(u, &r, nullptr) != 0)
            continue;
        if (AB_FIELD(r, sub_address) == wanted)
            return true;
    }
    return false;
}

// A refused check shows its message, puts the focus on the field to correct and returns with the
// dialog still open.
void AbEntryDialog::add_or_replace() {
    if (!ok_->isEnabled())
        return;
    auto refuse_duplicate = [this] {
        AbMessage(this, 46);
        first_->setFocus();
        first_->selectAll();
    };
    if (contact_) {
        if (network_ && record_->contact_type == 1 && routing_id_in_use()) {
            AbMessage(this, 42, {}, QMessageBox::NoIcon);
            routing_->setFocus();
            routing_->selectAll();
            return;
        }
        // The fields go into a copy, so a refused duplicate leaves the caller's record as it was.
        // Once accepted, the result is handed back through record_ and nothing is stored here.
        DsaContactRecord r = *record_;
        build(&r);
        if (IsDuplicate(book_, r, contact_)) {
            refuse_duplicate();
            return;
        }
        *record_ = r;
        accept();
        return;
    }
    DsaContactRecord r{};
    build(&r);
    r.contact_type = 0;
    r.user_id = 0;
    std::uint32_t book = book_;
    // Book 0 stands for the current user's personal book. PersonalBook() reports a failure itself,
    // after which the dialog just closes.
    if (!book) {
        book = PersonalBook(this, false, true);
        if (!book) {
            accept();
            return;
        }
    }
    // There is no stored record of its own to leave out yet, hence the 0.
    if (IsDuplicate(book, r, 0)) {
        refuse_duplicate();
        return;
    }
    std::uint32_t id = 0;
    // A failed creation still closes the dialog, with created_ at 0, so RunEntryDialog() returns 0
    // just as it does after a cancel.
    if (DsaCreateContact(&r, book, &id) != 0 || id == 0) {
        AbMessage(this, 41);
        id = 0;
    }
    created_ = id;
    accept();
}

// Returns the contact's id, edited or new, and 0 when the dialog was cancelled, another one was
// open or nothing was created.
std::uint32_t RunEntryDialog(QWidget* parent, std::uint32_t book, std::uint32_t contact,
                             DsaContactRecord* record) {
    bool& busy = EntryDialogBusy();
    if (busy) {
        AbMessage(parent, 25, {}, QMessageBox::NoIcon);
        return 0;
    }
    // The modal event loop can still deliver a request for a second entry dialog, so the flag
    // stays set for the whole run. It is cleared before the result is looked at, which covers a
    // cancel too.
    busy = true;
    // New mode never writes the caller's record: the dialog fills from a copy.
    DsaContactRecord copy{};
    if (record)
        copy = *record;
    AbEntryDialog d(parent, book, contact, contact ? record : (record ? &copy : nullptr));
    const int rc = AbExec(&d);
    busy = false;
    if (rc != QDialog::Accepted)
        return 0;
    return contact ? contact : d.created();
}

void AbEntryDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F1) {
        AbHelp(contact_ ? kHelpEntryEdit : kHelpEntryNew);
        return;
    }
    // The base class must see the other keys, since it handles Escape and Enter.
    QDialog::keyPressEvent(event);
}

} // namespace orvl::rolodeck
