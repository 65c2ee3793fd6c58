// Message boxes with the tool box's strings.
#include "quickbar/messages.h"

#include "quickbar/resources.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

namespace orvl::quickbar {

namespace {

// Shows the tool box's warnings, questions and start errors, or hands their codes to a hook. A box
// belongs to the window passed in or else to the main window, and g_main turns null by itself when
// that window is deleted. Warnings and questions need a visible owner; start errors do not.
QPointer<QWidget> g_main;
// An empty function means that real boxes are shown.
std::function<void(std::uint32_t)> g_message_hook;
std::function<bool(std::uint32_t)> g_question_hook;

QString text_of(std::uint32_t code) {
    return Res().HasString(code) ? Res().String(code) : Res().String(8078);
}

QWidget* owner(QWidget* window) {
    return window ? window : g_main.data();
}

} // namespace

void SetMessageWindow(QWidget* main_window) {
    g_main = main_window;
}

void ShowToolBoxMessage(std::uint32_t code, QWidget* window) {
    if (code == 0 || code == 8052 || code == 8075)
        return;
    QWidget* w = owner(window);
    // Tested before the hook, so a hook too hears nothing while the window is hidden.
    if (!w || !w->isVisible())
        return;
    if (g_message_hook) {
        g_message_hook(code);
        return;
    }
    QMessageBox::warning(w, Res().String(205), text_of(code));
}

bool AskToolBoxQuestion(std::uint32_t code, QWidget* window) {
    QWidget* w = owner(window);
    // With nobody to ask, the answer is the same as No.
    if (!w || !w->isVisible())
        return false;
    if (g_question_hook)
        return g_question_hook(code);
    return QMessageBox::question(w, Res().String(205), text_of(code),
                                 QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void ShowStartError(std::uint32_t code) {
    if (g_message_hook) {
        g_message_hook(code);
        return;
    }
    QMessageBox::critical(nullptr, Res().String(205), text_of(code));
}

namespace testhooks {
void on_message(std::function<void(std::uint32_t)> hook) {
    g_message_hook = std::move(hook);
}
void on_question(std::function<bool(std::uint32_t)> hook) {
    g_question_hook = std::move(hook);
}
} // namespace testhooks

} // namespace orvl::quickbar
