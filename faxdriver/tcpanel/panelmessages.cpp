// The library's string table, message boxes and desktop hand-offs.
#include "tcpanel/panelmessages.h"

#include "instance/instance.h"
#include "tcpanel/docsetup.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <cstring>

namespace orvl::tcpanel {

namespace {

// The three hooks are shared by the whole process, have no lock and start empty. A help or address
// hook takes the place of the desktop call, while the dialog hook only watches: the dialog still
// runs.
std::function<void(QDialog*)> g_dialog_hook;
std::function<void(const QString&, uint32_t)> g_help_hook;
std::function<void(const QUrl&)> g_url_hook;

struct Texts {
    Q_DECLARE_TR_FUNCTIONS(tcpanel)
};
using T = Texts;

} // namespace

QString PanelString(int id) {
    switch (id) {
    case 9:
        return T::tr("https://www.vantor.example/");
    case 19:
        return T::tr("Orvella Fax Driver");
    case 20:
        return T::tr("Fax Setup");
    case 35:
        return T::tr("Cannot retrieve data from the storage ");
    case 36:
        return T::tr("Cannot write data to the storage ");
    case 37:
        return T::tr("Cannot initialise the storage for data");
    // A file name and not a caption: HelpFilePath() appends it to a path, so it is not translated.
    case 38:
        return QStringLiteral("orvl.HLP");
    case 46:
        return T::tr("Orvella Fax Driver 1.50");
    default:
        return {};
    }
}

void ShowStorageMessage(int id, int err) {
    QString text = PanelString(id);
    if (text.isEmpty())
        text = T::tr("Error occured [LoadString also Failed]");
    else if (err != 0)
        text += QStringLiteral("\n") + QString::fromLocal8Bit(std::strerror(err));
    // The trace comes before the application check, so a process without widgets still leaves a
    // record. The "%s" keeps percent signs in the text from being read as formats.
    trace("%s", text.toUtf8().constData());
    // A plain QCoreApplication fails this cast too, since widgets need a QApplication.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    QMessageBox box(QMessageBox::Critical, QString(), text, QMessageBox::Ok);
    box.setObjectName(QStringLiteral("message %1").arg(id));
    PanelExec(&box);
}

int PanelExec(QDialog* dialog) {
    if (g_dialog_hook) {
        QPointer<QDialog> d(dialog);
        // The call is queued before exec() starts and runs from the dialog's own event loop. With
        // the dialog as context it is dropped if the dialog is destroyed first.
        QTimer::singleShot(0, dialog, [d] {
            // A copy: the hook may replace itself while it runs.
            if (auto hook = g_dialog_hook; d && hook)
                hook(d);
        });
    }
    return dialog->exec();
}

QString HelpFilePath() {
    const std::string home = instance::path_no_create(instance::Folder::Windows);
    return QString::fromStdString(home) + QStringLiteral("/drivers/2/") + PanelString(38);
}

void OpenHelp(uint32_t topic) {
    const QString file = HelpFilePath();
    if (g_help_hook) {
        g_help_hook(file, topic);
        return;
    }
    QUrl url = QUrl::fromLocalFile(file);
    // Topic 0 leaves the address without a fragment; topic 7 gives "#7".
    if (topic != 0)
        url.setFragment(QString::number(topic));
    QDesktopServices::openUrl(url);
}

void OpenUrl(const QUrl& url) {
    if (g_url_hook) {
        g_url_hook(url);
        return;
    }
    QDesktopServices::openUrl(url);
}

namespace testhooks {
void on_dialog(std::function<void(QDialog*)> hook) {
    g_dialog_hook = std::move(hook);
}
// OpenHelp() calls the stored function itself and not a copy, so a help hook must not replace
// itself while it runs. The same holds for on_url().
void on_help(std::function<void(const QString&, uint32_t)> hook) {
    g_help_hook = std::move(hook);
}
void on_url(std::function<void(const QUrl&)> hook) {
    g_url_hook = std::move(hook);
}
} // namespace testhooks

} // namespace orvl::tcpanel
