// The two wait-message dialogs: 130 (a text) and 296 (a text and a button).
#pragma once

#include "msgbus/msgbus.h"

#include <QDialog>

class QLabel;
class QPushButton;

namespace orvl::widgetkit {

// Closes only through close_now(): Esc and the window's Close are ignored.
class WaitDialog : public QDialog {
public:
    WaitDialog(int id, QWidget* parent);
    void close_now();

protected:
    void reject() override;
    void closeEvent(QCloseEvent* event) override;

private:
    bool closing_ = false;
};

// Dialog 130: static text 1000.
class WaitMessageDialog : public WaitDialog {
public:
    WaitMessageDialog(const QString& text, QWidget* parent);
    void set_text(const QString& text);

private:
    QLabel* text_;
};

// Dialog 296: static text 1005 and push button 1004 that posts a message.
class WaitButtonDialog : public WaitDialog {
public:
    WaitButtonDialog(const QString& text, const QString& button_text, const QString& caption,
                     msgbus::WindowHandle notify_window, std::uint32_t notify_message);
    void set_text(const QString& text);
    void enable_button(bool enable);

private:
    QLabel* text_;
    QPushButton* button_;
};

} // namespace orvl::widgetkit
