// Message boxes and modal dialog runs.
#include "findpanel/prompts.h"

#include <QDesktopServices>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include "widgetkit/widgetkit.h"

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

std::function<void(const QString&)>& help_hook() {
    static std::function<void(const QString&)> hook;
    return hook;
}

// The help file of the installation, read once.
const QString& help_file() {
    static const QString path = [] {
        char buffer[260] = {};
        UIGetHelpFile(buffer);
        return QString::fromUtf8(buffer);
    }();
    return path;
}

} // namespace

void ConnectHelp(QPushButton* button, int help_id) {
    QObject::connect(button, &QPushButton::clicked, button, [help_id] {
        QUrl url = QUrl::fromLocalFile(help_file());
        url.setFragment(QString::number(help_id));
        if (help_hook())
            help_hook()(url.toString());
        else
            QDesktopServices::openUrl(url);
    });
}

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
void on_help(std::function<void(const QString&)> hook) {
    help_hook() = std::move(hook);
}
} // namespace testhooks

} // namespace orvl::findpanel
