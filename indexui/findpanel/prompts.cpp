// Message boxes and modal dialog runs.
#include "findpanel/prompts.h"

#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

namespace orvl::findpanel {
namespace {

std::function<Answer(int, const QString&)>& message_hook() {
    static std::function<Answer(int, const QString&)> hook;
    return hook;
}
std::function<void(QDialog*)>& dialog_hook() {
    static std::function<void(QDialog*)> hook;
    return hook;
}

} // namespace

Answer Ask(QWidget* owner, int id, const QString& text, const QString& caption, Icon icon,
           bool yes_no, bool no_default) {
    if (message_hook()) {
        const Answer a = message_hook()(id, text);
        if (!yes_no)
            return Answer::Ok;
        return a == Answer::Yes ? Answer::Yes : Answer::No;
    }
    QMessageBox box(owner);
    box.setObjectName(QStringLiteral("string%1").arg(id));
    box.setWindowTitle(caption);
    box.setText(text);
    switch (icon) {
    case Icon::Question:
        box.setIcon(QMessageBox::Question);
        break;
    case Icon::Error:
        box.setIcon(QMessageBox::Critical);
        break;
    case Icon::Warning:
        box.setIcon(QMessageBox::Warning);
        break;
    case Icon::None:
        break;
    }
    if (yes_no) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(no_default ? QMessageBox::No : QMessageBox::Yes);
    } else {
        box.setStandardButtons(QMessageBox::Ok);
    }
    const int r = box.exec();
    if (!yes_no)
        return Answer::Ok;
    return r == QMessageBox::Yes ? Answer::Yes : Answer::No;
}

int RunDialog(QDialog* dialog) {
    if (dialog_hook()) {
        QPointer<QDialog> d(dialog);
        auto hook = dialog_hook();
        QTimer::singleShot(0, dialog, [d, hook] {
            if (d)
                hook(d);
        });
    }
    return dialog->exec();
}

namespace testhooks {
void on_message(std::function<Answer(int, const QString&)> hook) {
    message_hook() = std::move(hook);
}
void on_dialog(std::function<void(QDialog*)> hook) {
    dialog_hook() = std::move(hook);
}
} // namespace testhooks

} // namespace orvl::findpanel
