// The printing-status dialog.
#include "hardcopy/printstatus.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace orvl::hardcopy {

PrintStatusDialog::PrintStatusDialog(const QString& document, const QString& printer,
                                     const QString& port, QWidget* parent)
    : QDialog(parent) {
    setObjectName("PrintStatus");
    // The caller goes on printing after show(), so the dialog must not block it.
    setModal(false);
    setWindowTitle(QCoreApplication::applicationName());
    auto* layout = new QVBoxLayout(this);
    auto* doc = new QLabel(document, this);
    doc->setObjectName("PrintStatusDocument");
    auto* where = new QLabel(QStringLiteral("on %1 (%2)").arg(printer, port), this);
    where->setObjectName("PrintStatusPrinter");
    // Stays empty until the first set_page(); the dialog owns it as its parent.
    page_ = new QLabel(this);
    page_->setObjectName("PrintStatusPage");
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName("PrintStatusCancel");
    layout->addWidget(doc);
    layout->addWidget(where);
    layout->addWidget(page_);
    layout->addWidget(cancel, 0, Qt::AlignHCenter);
    // The button goes through reject(), the same path Esc takes.
    connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
    // The size must be settled first, because the centring below uses width() and height().
    adjustSize();
    if (QScreen* s = QGuiApplication::primaryScreen()) {
        const QRect desk = s->geometry();
        // A 400-pixel dialog on a 1920-pixel screen starts at 960 - 200 = 760.
        move(desk.x() + desk.width() / 2 - width() / 2,
             desk.y() + desk.height() / 2 - height() / 2);
    }
}

void PrintStatusDialog::set_page(std::uint32_t page) {
    page_->setText(QStringLiteral("Page %1").arg(page));
}

// The base class is not called, as it would hide the dialog. OnFilePrint reads the flag after
// processing events and hides the dialog itself. The flag is never cleared, so each job needs a
// new dialog.
void PrintStatusDialog::reject() {
    // Esc or Cancel: the job stops at the next page; the dialog stays until then.
    cancelled_ = true;
}

} // namespace orvl::hardcopy
