// The phone and dialling dialogs: the personal book's numbers, the device's
// outside-line prefix and the phone job kept while the call lasts.
#include "phonedialog.h"

#include "entrydialog.h"
#include "widgets.h"

#include "dispatchdev/dispatchdev.h"
#include "dsa/dsa.h"
#include "osglue/sysclock.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>

namespace orvl::rolodeck {

// The process-wide handle of the current phone job (0: none).
ObjectHandle g_phone_job = 0;

namespace {
// Qt finds a translation by context and source text together, so this context has to stay the same
// as the one AbString uses for the string table.
QString tx(const char* text) {
    return QCoreApplication::translate("rolodeck", text);
}

// Turns a nominal interval into the real one given by the process clock. The cast drops fractions
// of a millisecond, so a strongly shortened interval could come out as 0, and a QTimer with
// interval 0 fires on every pass of the event loop; the floor of 1 prevents that.
int scaled_ms(int ms) {
    const auto real =
        std::chrono::duration_cast<std::chrono::milliseconds>(osglue::clock::real_duration(ms));
    return std::max<int>(1, int(real.count()));
}
} // namespace

QString DevicePrefix() {
    const std::uint32_t device = YDGetDeviceID();
    if (device == 2)
        return {};
    // The buffer starts zeroed and the call is offered 31 of its 32 bytes, which keeps the last
    // byte as a terminator. The strnlen below still bounds the length by the buffer itself.
    char text[32] = {};
    if (DsaGetDeviceData(device, 11006, 0, 4, sizeof text - 1, text) != 0)
        return {};
    return QString::fromUtf8(text, int(strnlen(text, sizeof text)));
}

AbPhoneDialog::AbPhoneDialog(QWidget* parent) : QDialog(parent) {
    setObjectName("114");
    setWindowTitle(tx("Phone"));
    auto* grid = new QGridLayout(this);
    phone_ = new AbFilterEdit(kDialChars, this);
    phone_->setObjectName("1016");
    phone_->setMaxLength(32);
    auto* pl = new QLabel(tx("&Phone:"), this);
    pl->setBuddy(phone_);
    grid->addWidget(pl, 0, 0);
    grid->addWidget(phone_, 0, 1);
    prefix_ = new QCheckBox(tx("&Use Outside Dialling Prefix"), this);
    prefix_->setObjectName("1051");
    grid->addWidget(prefix_, 1, 1);
    name_ = new QLineEdit(this);
    name_->setObjectName("1003");
    name_->setMaxLength(32);
    auto* nl = new QLabel(tx("&Name:"), this);
    nl->setBuddy(name_);
    grid->addWidget(nl, 2, 0);
    grid->addWidget(name_, 2, 1);
    list_ = new AbEntryList(this);
    list_->setObjectName("1010");
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->addWidget(list_, 3, 0, 1, 2);
    auto* side = new QVBoxLayout;
    dial_ = new QPushButton(tx("&Dial"), this);
    dial_->setObjectName("1000");
    dial_->setDefault(true);
    auto* cancel = new QPushButton(tx("Cancel"), this);
    cancel->setObjectName("2");
    auto* add = new QPushButton(tx("N&ew Individual..."), this);
    add->setObjectName("1004");
    // Push buttons in a dialog are auto-default, so Enter would open a new entry while this button
    // has the focus. With that turned off, Enter goes on to Dial.
    add->setAutoDefault(false);
    side->addWidget(dial_);
    side->addWidget(cancel);
    side->addWidget(add);
    side->addStretch();
    grid->addLayout(side, 0, 2, 4, 1);

    prefix_->setChecked(true);
    // The list is filled and Dial set once by hand, because the signals that keep them current are
    // connected only afterwards.
    fill();
    update_dial();
    connect(phone_, &QLineEdit::textChanged, this, [this] { update_dial(); });
    connect(list_, &QListWidget::itemClicked, this, [this] { pick(); });
    connect(dial_, &QPushButton::clicked, this, [this] { dial(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(add, &QPushButton::clicked, this, [this] {
        if (const std::uint32_t book = PersonalBook(this, false, true))
            RunEntryDialog(this, book, 0, nullptr);
        // Runs whether or not an entry was created. The refill rebuilds every row, so a row chosen
        // before is no longer selected.
        fill();
    });
    // Installed last, when list_ and dial_ exist, since the filter uses both as soon as one of the
    // fields gets the focus.
    phone_->installEventFilter(this);
    name_->installEventFilter(this);
    phone_->setFocus();
    corner_ = pos();
}

bool AbPhoneDialog::eventFilter(QObject* watched, QEvent* event) {
    // Typing a number or name of one's own: no row stays chosen.
    if (event->type() == QEvent::FocusIn && (watched == phone_ || watched == name_)) {
        list_->clearSelection();
        update_dial();
    }
    // The focus event is passed on, not consumed, so the field still gets its cursor. The texts
    // taken over from a row also stay and can be edited.
    return QDialog::eventFilter(watched, event);
}

// Rebuilds the list from the personal book. It is cleared first, so a book that can't be opened or
// listed leaves it empty instead of showing old rows.
void AbPhoneDialog::fill() {
    list_->clear();
    const std::uint32_t book = PersonalBook(this, false, true);
    if (!book)
        return;
    std::vector<std::uint32_t> ids;
    int failed = 0;
    if (!ListChildren(book, kClassContact, &ids, &failed)) {
        AbMessage(this, 31);
        return;
    }
    // A partial failure is reported once, and the ids that did arrive are still listed.
    if (failed)
        AbMessage(this, 31);
    for (std::uint32_t id : ids) {
        auto it = std::make_unique<AbEntryItem>();
        it->id = id;
        if (DsaReadContact(id, &it->contact, nullptr) != 0)
            continue;
        const QString phone = AB_FIELD(it->contact, phone_number);
        // An entry with neither a name nor a phone number gives nothing to show or dial. One with
        // only a number stays in the list.
        if (AbDisplayName(it->contact).isEmpty() && phone.isEmpty())
            continue;
        list_->addEntry(std::move(it), QLatin1String(", ") + phone);
    }
}

// Copies the chosen row into the fields. Setting the phone text fires textChanged, which updates
// Dial; the focus doesn't move, so the event filter leaves the row selected.
void AbPhoneDialog::pick() {
    const auto sel = list_->selectedItems();
    if (sel.isEmpty())
        return;
    const DsaContactRecord& r = AsEntry(sel.first())->item->contact;
    prefix_->setChecked(r.use_prefix != 0);
    phone_->setText(AB_FIELD(r, phone_number));
    QString name = AB_FIELD(r, first_name);
    if (!name.isEmpty())
        name += QLatin1Char(' ');
    name += AB_FIELD(r, last_name);
    // The company stands in only when both names are empty: "Ann" and "Lee" give "Ann Lee"
    // whatever the company is.
    if (name.isEmpty())
        name = AB_FIELD(r, company);
    name_->setText(name);
}

void AbPhoneDialog::update_dial() {
    dial_->setEnabled(!phone_->text().isEmpty());
}

// Keeps the last position, so the dialling dialog opens with its corner on this one's.
void AbPhoneDialog::moveEvent(QMoveEvent* event) {
    QDialog::moveEvent(event);
    corner_ = pos();
}

void AbPhoneDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F1) {
        AbHelp(kHelpPhone);
        return;
    }
    QDialog::keyPressEvent(event);
}

// Runs the dialling dialog on top of this one. Exit there closes both; Esc or the close box
// returns here with the fields as they were, ready for another call.
void AbPhoneDialog::dial() {
    if (!dial_->isEnabled())
        return;
    const QString number = phone_->text().left(31);
    const QString prefix = prefix_->isChecked() ? DevicePrefix() : QString();
    AbDiallingDialog d(this, name_->text(), prefix, number, corner_);
    if (AbExec(&d) == QDialog::Accepted)
        done(2);
}

AbDiallingDialog::AbDiallingDialog(QWidget* parent, const QString& name, const QString& prefix,
                                   const QString& number, QPoint corner)
    : QDialog(parent) {
    setObjectName("115");
    setWindowTitle(tx("Dialling..."));
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(tx("Dialling..."), this), 0, 0, 1, 2);
    grid->addWidget(new QLabel(tx("Phone:"), this), 1, 0);
    auto* shown_number = new QLabel(prefix + QLatin1Char(' ') + number, this);
    shown_number->setObjectName("1016");
    // A QLabel guesses by default whether its text is markup. Number and name are typed or stored
    // text, so both are shown literally, and a "<" in them stays visible.
    shown_number->setTextFormat(Qt::PlainText);
    grid->addWidget(shown_number, 1, 1);
    grid->addWidget(new QLabel(tx("Name:"), this), 2, 0);
    auto* shown_name = new QLabel(name, this);
    shown_name->setObjectName("1007");
    shown_name->setTextFormat(Qt::PlainText);
    grid->addWidget(shown_name, 2, 1);
    auto* hint =
        new QLabel(tx("Please pick up the handset now.. \\nWhen done, click \"Exit\"."), this);
    hint->setTextFormat(Qt::PlainText);
    grid->addWidget(hint, 3, 0, 1, 2);
    auto* buttons = new QHBoxLayout;
    auto* exit = new QPushButton(tx("&Exit"), this);
    exit->setObjectName("1005");
    exit->setDefault(true);
    auto* stop = new QPushButton(tx("&Stop"), this);
    stop->setObjectName("1006");
    stop->hide();
    buttons->addWidget(exit);
    buttons->addWidget(stop);
    grid->addLayout(buttons, 4, 0, 1, 2);
    connect(exit, &QPushButton::clicked, this, &QDialog::accept);
    move(corner);

    DsaPhoneJobRequest request{};
    AB_SET(request, name, name);
    AB_SET(request, prefix, prefix);
    AB_SET(request, number, number);
    ObjectHandle job = 0;
    // Without a job the dialog still opens, but timer_ stays null and there is nothing to poll. A
    // handle of 0 is refused because g_phone_job uses 0 for none.
    if (DsaCreatePhoneJob(&job, &request) == 0 && job) {
        g_phone_job = job;
        // The dialog shows at once; the job's status is followed on a timer
        // until the device has taken the call.
        timer_ = new QTimer(this);
        timer_->setInterval(scaled_ms(2000));
        connect(timer_, &QTimer::timeout, this, [this] { poll(); });
        timer_->start();
    }
}

AbDiallingDialog::~AbDiallingDialog() {
    end_job();
}

// Stops the polling once the job is gone, its attributes can't be read, or its first value is 1, 2
// or 3. Only the timer ends here; the job is held until end_job.
void AbDiallingDialog::poll() {
    std::uint32_t values[2] = {};
    if (!g_phone_job || DsaReadPhoneJobAttributes(g_phone_job, values) != 0 ||
        (values[0] >= 1 && values[0] <= 3))
        timer_->stop();
}

// Reached from done and again from the destructor. The first call clears the handle, so the second
// one returns before it could abort or delete the job twice.
void AbDiallingDialog::end_job() {
    if (timer_)
        timer_->stop();
    if (!g_phone_job)
        return;
    DsaAbortStreamJob(g_phone_job);
    DsaDeleteStreamJob(g_phone_job);
    g_phone_job = 0;
}

// QDialog's accept and reject both arrive here, so the job is ended before the dialog's result is
// delivered to the caller.
void AbDiallingDialog::done(int code) {
    end_job();
    QDialog::done(code);
}

void AbDiallingDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F1) {
        AbHelp(kHelpDialling);
        return;
    }
    QDialog::keyPressEvent(event);
}

// The dialog's own result is dropped, so a finished call and a cancel look the same to the caller.
int RunPhoneDialog(QWidget* parent) {
    AbPhoneDialog d(parent);
    AbExec(&d);
    return 2;
}

} // namespace orvl::rolodeck

namespace orvl::rolodeck::testhooks {
std::uint32_t phone_job() {
    return g_phone_job;
}
} // namespace orvl::rolodeck::testhooks
