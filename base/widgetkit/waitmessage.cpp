// Wait messages that stay on the screen for a minimum time.
#include "widgetkit/waitmessage.h"

#include "osglue/ovtime.h"
#include "osglue/sysclock.h"
#include "widgetkit/widgetkit.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>

#include <atomic>

namespace orvl::widgetkit {
namespace {

// Tick of the most recent Begin call of the process.
std::atomic<std::uint32_t> g_last_begin{0};

// Both kinds of Begin call this before have_gui(), so a Begin that returns null moves the tick
// too.
void note_begin() {
    g_last_begin.store(GetTime());
}

QString text_of(const char* s) {
    // Null becomes an empty text; anything else is read as UTF-8.
    return s ? QString::fromUtf8(s) : QString();
}

bool have_gui() {
    // Widgets need a QApplication. With a plain QCoreApplication, or none, the cast gives null and
    // the Begin functions return no dialog.
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

} // namespace

WaitDialog::WaitDialog(int id, QWidget* parent) : QDialog(parent) {
    // The numeric id serves as the object name, as it does for the controls, so they can be looked
    // up with findChild.
    setObjectName(QString::number(id));
    setModal(false);
    setWindowFlag(Qt::WindowCloseButtonHint, false);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
}

void WaitDialog::close_now() {
    // Stays set from here on: reject() and closeEvent() refuse to end the dialog until it is.
    closing_ = true;
    hide();
}

// Esc reaches a QDialog as reject(), so it has no effect while the message is up.
void WaitDialog::reject() {
    if (closing_)
        QDialog::reject();
}

// Removing the close button does not stop close() or a request from the window system; ignoring
// the event keeps the dialog visible.
void WaitDialog::closeEvent(QCloseEvent* event) {
    if (closing_)
        event->accept();
    else
        event->ignore();
}

WaitMessageDialog::WaitMessageDialog(const QString& text, QWidget* parent)
    : WaitDialog(UI_IDD_WAIT, parent) {
    setFixedSize(280, 90);
    // The dialog is the label's parent and deletes it, so text_ is valid as long as the dialog is.
    text_ = new QLabel(text, this);
    text_->setObjectName(QString::number(UI_IDC_WAIT_TEXT));
    text_->setGeometry(10, 10, 260, 70);
    text_->setAlignment(Qt::AlignCenter);
    text_->setWordWrap(true);
}

void WaitMessageDialog::set_text(const QString& text) {
    text_->setText(text);
}

WaitButtonDialog::WaitButtonDialog(const QString& text, const QString& button_text,
                                   const QString& caption, msgbus::WindowHandle notify_window,
                                   std::uint32_t notify_message)
    : WaitDialog(UI_IDD_WAIT_BUTTON, nullptr) {
    setFixedSize(300, 120);
    setWindowTitle(caption);
    text_ = new QLabel(text, this);
    text_->setObjectName(QString::number(UI_IDC_WAIT_BUTTON_TEXT));
    text_->setGeometry(10, 10, 280, 60);
    text_->setAlignment(Qt::AlignCenter);
    text_->setWordWrap(true);
    button_ = new QPushButton(button_text, this);
    button_->setObjectName(QString::number(UI_IDC_WAIT_BUTTON));
    // The text's width + 20 pixels, centred, keeping the template's top and
    // height.
    const int top = 80, height = 28;
    const int width = QFontMetrics(font()).horizontalAdvance(button_text) + 20;
    // The local width hides the method, hence this->width(). A text 80 pixels wide gives a button
    // of 100, placed at (300 - 100) / 2 = 100.
    button_->setGeometry((this->width() - width) / 2, top, width, height);
    // Handle and message number are copied, as the parameters are gone when a click comes. The
    // dialog stays open; ending it is left to the caller.
    QObject::connect(button_, &QPushButton::clicked, this, [notify_window, notify_message] {
        msgbus::post(notify_window, notify_message, 0, 0);
    });
}

void WaitButtonDialog::set_text(const QString& text) {
    text_->setText(text);
}

void WaitButtonDialog::enable_button(bool enable) {
    button_->setEnabled(enable);
}

} // namespace orvl::widgetkit

using orvl::widgetkit::WaitButtonDialog;
using orvl::widgetkit::WaitDialog;
using orvl::widgetkit::WaitMessageDialog;

QDialog* UIBeginWaitMessageWParent(const char* text, QWidget* parent) {
    orvl::widgetkit::note_begin();
    if (!orvl::widgetkit::have_gui())
        return nullptr;
    // The caller passes the dialog back to an End call, which deletes it. A parent deletes it as
    // well, so the pointer must not be used after the parent is gone.
    auto* d = new WaitMessageDialog(orvl::widgetkit::text_of(text), parent);
    d->show();
    // Centring comes after show() because Qt counts the window frame in frameGeometry() only once
    // the window is shown.
    UICenterWindow(d);
    d->raise();
    d->activateWindow();
    return d;
}

QDialog* UIBeginWaitMessage(const char* text) {
    return UIBeginWaitMessageWParent(text, nullptr);
}

QDialog* UIBeginWaitWithButtonMessage(const char* text, const char* button_text,
                                      const char* caption, orvl::msgbus::WindowHandle notify_window,
                                      std::uint32_t notify_message) {
    orvl::widgetkit::note_begin();
    if (!orvl::widgetkit::have_gui())
        return nullptr;
    auto* d =
        new WaitButtonDialog(orvl::widgetkit::text_of(text), orvl::widgetkit::text_of(button_text),
                             orvl::widgetkit::text_of(caption), notify_window, notify_message);
    // Unlike the plain message, this dialog is neither raised nor activated.
    d->show();
    UICenterWindow(d);
    return d;
}

int UISetWaitMessage(QDialog* dialog, const char* text) {
    // Null and a dialog of the other kind both fail the cast and answer 0; the pointer must still
    // refer to a live dialog.
    auto* d = dynamic_cast<WaitMessageDialog*>(dialog);
    if (!d)
        return 0;
    d->set_text(orvl::widgetkit::text_of(text));
    return 1;
}

int UISetWaitWithButtonMessage(QDialog* dialog, const char* text) {
    auto* d = dynamic_cast<WaitButtonDialog*>(dialog);
    if (!d)
        return 0;
    d->set_text(orvl::widgetkit::text_of(text));
    return 1;
}

int UIEnableButtonInWaitMessage(QDialog* dialog, std::int32_t enable) {
    auto* d = dynamic_cast<WaitButtonDialog*>(dialog);
    if (!d)
        return 0;
    d->enable_button(enable != 0);
    return 1;
}

int UIEndWaitMessage(QDialog* dialog) {
    // Casts to the common base, so both kinds end here and the button variant can simply forward.
    auto* d = dynamic_cast<WaitDialog*>(dialog);
    if (!d)
        return 0;
    // No messages are processed while waiting, as the caller expects.
    for (;;) {
        // The unsigned difference survives a wrap of the tick: from 0xFFFFFF00 to 0x100 it is
        // 0x200, or 512 ms. The tick is loaded anew each round, since another thread may begin a
        // message during the sleep.
        const std::uint32_t shown = GetTime() - orvl::widgetkit::g_last_begin.load();
        if (shown >= UI_WAIT_MIN_MS)
            break;
        // shown is below the minimum here, so the subtraction cannot wrap.
        orvl::osglue::clock::sleep_ms(UI_WAIT_MIN_MS - shown);
    }
    d->close_now();
    // The dialog and its controls are gone on return, so the caller must drop the pointer.
    delete d;
    return 1;
}

int UIEndWaitWithButtonMessage(QDialog* dialog) {
    return UIEndWaitMessage(dialog);
}
