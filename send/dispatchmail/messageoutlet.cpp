// The send modules' warning box and its test hook.
#include "messageoutlet.h"

#include <QApplication>
#include <QMessageBox>

namespace orvl::dispatchmail {

void MessageOutlet::set_hook(Hook hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

void MessageOutlet::show(int id, const std::string& text, const QString& caption,
                         bool stay_on_top) const {
    Hook hook;
    {
        std::lock_guard lock(mutex_);
        hook = hook_;
    }
    if (hook) {
        hook(id, text);
        return;
    }
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    QMessageBox box(QMessageBox::Warning, caption, QString::fromStdString(text), QMessageBox::Ok,
                    QApplication::activeWindow());
    if (stay_on_top)
        box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.exec();
}

} // namespace orvl::dispatchmail
