// Message boxes of the desktop manager.
#include "hubview/msgbox.h"

#include "hubview/strings.h"

#include <QMessageBox>

namespace orvl::hubview {

namespace {

// Builds the program's message boxes and shows them in one of two ways. HvMessage blocks until the
// box is closed and then deletes it, while HvNotice returns at once and its box deletes itself on
// closing. A hook kept in a function-local static can stand in for the blocking kind.
std::function<void(int)>& hook() {
    static std::function<void(int)> h;
    return h;
}

// An empty text or caption selects the default string. The caller must see to the deletion, as a
// box without a parent has no other owner.
QMessageBox* make_box(QWidget* parent, int id, BoxIcon icon, const QString& text,
                      const QString& caption) {
    auto* box = new QMessageBox(parent);
    box->setObjectName(QString::number(id));
    box->setWindowTitle(caption.isEmpty() ? HvString(IDS_APP_TITLE) : caption);
    box->setText(text.isEmpty() ? HvString(id) : text);
    switch (icon) {
    case BoxIcon::None:
        box->setIcon(QMessageBox::NoIcon);
        break;
    case BoxIcon::Information:
        box->setIcon(QMessageBox::Information);
        break;
    case BoxIcon::Warning:
        box->setIcon(QMessageBox::Warning);
        break;
    case BoxIcon::Error:
        box->setIcon(QMessageBox::Critical);
        break;
    }
    box->setStandardButtons(QMessageBox::Ok);
    return box;
}

} // namespace

void HvMessage(QWidget* parent, int id, BoxIcon icon, const QString& text, const QString& caption) {
    // Returns before a box is built, so a test never waits for a user.
    if (hook()) {
        hook()(id);
        return;
    }
    QMessageBox* box = make_box(parent, id, icon, text, caption);
    box->exec();
    delete box;
}

QMessageBox* HvNotice(QWidget* parent, int id, BoxIcon icon, std::function<void()> closed) {
    QMessageBox* box = make_box(parent, id, icon, {}, {});
    // The returned pointer is good only until the box closes, so a caller that keeps it must drop
    // it when `closed` runs.
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QMessageBox::finished, box, [closed](int) {
        if (closed)
            closed();
    });
    box->open();
    return box;
}

namespace testhooks {
void on_message(std::function<void(int)> h) {
    hook() = std::move(h);
}
} // namespace testhooks

} // namespace orvl::hubview
