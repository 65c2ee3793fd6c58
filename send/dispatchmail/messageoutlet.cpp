// The send modules' warning box and its test hook.
#include "messageoutlet.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>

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
    QCoreApplication* app = QCoreApplication::instance();
    if (!qobject_cast<QApplication*>(app))
        return;
    const auto box = [&] {
        QMessageBox b(QMessageBox::Warning, caption, QString::fromStdString(text), QMessageBox::Ok,
                      QApplication::activeWindow());
        if (stay_on_top)
            b.setWindowFlag(Qt::WindowStaysOnTopHint);
        b.exec();
    };
    // The box belongs to the GUI thread; a send on another thread waits
    // for the user there.
    if (QThread::currentThread() == app->thread())
        box();
    else
        QMetaObject::invokeMethod(app, box, Qt::BlockingQueuedConnection);
}

} // namespace orvl::dispatchmail
