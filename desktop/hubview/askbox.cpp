// Yes/No questions and the name dialog of the desktop manager's views.
#include "hubview/askbox.h"

#include "hubview/deskdialogs.h"
#include "hubview/strings.h"

namespace orvl::hubview {

namespace {

// Shows the views' questions and name dialog, or lets a test hook answer in their place. Each hook
// is a static function, empty until its setter in testhooks fills it, and is consulted on every
// call. Names from either path go through trimmed_name.
std::function<QMessageBox::StandardButton(int)>& ask_hook() {
    static std::function<QMessageBox::StandardButton(int)> h;
    return h;
}

std::function<QString()>& name_hook() {
    static std::function<QString()> h;
    return h;
}

std::function<bool(CNameDialog&)>& name_dialog_hook() {
    static std::function<bool(CNameDialog&)> h;
    return h;
}

// Leading blanks stay. A name of blanks alone becomes empty, which callers of HvAskName cannot
// tell from a cancel.
QString trimmed_name(QString name) {
    while (!name.isEmpty() && name.back().isSpace())
        name.chop(1);
    return name.left(39);
}

} // namespace

QMessageBox::StandardButton HvAsk(QWidget* parent, int id, const QString& text,
                                  QMessageBox::StandardButtons buttons) {
    // The hook sees only the number; text and buttons are not passed on.
    if (ask_hook())
        return ask_hook()(id);
    QMessageBox box(QMessageBox::Warning, HvString(IDS_APP_TITLE),
                    text.isEmpty() ? HvString(id) : text, buttons, parent);
    box.setObjectName(QString::number(id));
    return QMessageBox::StandardButton(box.exec());
}

QString HvAskName(QWidget* parent, const QString& current, bool document,
                  std::function<bool(const QString&)> check) {
    if (name_hook()) {
        // The check runs once on the trimmed name, with no second try.
        const QString name = trimmed_name(name_hook()());
        return check && !check(name) ? QString() : name;
    }
    CNameDialog dialog(parent, current, document);
    dialog.SetCheck(std::move(check));
    // This hook replaces only exec, so the dialog it drives is real and already has its check
    // installed.
    const bool accepted =
        name_dialog_hook() ? name_dialog_hook()(dialog) : dialog.exec() == QDialog::Accepted;
    if (!accepted)
        return {};
    return trimmed_name(dialog.Name());
}

namespace testhooks {
void on_ask(std::function<QMessageBox::StandardButton(int)> hook) {
    ask_hook() = std::move(hook);
}
void on_name(std::function<QString()> hook) {
    name_hook() = std::move(hook);
}
void on_name_dialog(std::function<bool(CNameDialog&)> hook) {
    name_dialog_hook() = std::move(hook);
}
} // namespace testhooks

} // namespace orvl::hubview
