// The editor's application object.
#include "editorapp.h"

#include "editordoc.h"
#include "mainframe.h"

#include "launcher/automation_names.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QMdiSubWindow>
#include <QTimer>

namespace orvl::pixeditor {

namespace am = orvl::automation;

// Serves the editor's application object on the session bus, owning the main frame and the open
// documents. Serve exports the object and then claims the bus name; after that CreateObject makes
// documents, exports each at its own path and keeps it in docs_ until ForgetDocument takes it out.
// Settings made here reach the frame or the documents, and the annotation setting is also
// remembered for documents created later. The program ends when the creator leaves the bus, the
// user closes the editor or Release is called.
EditorApp::EditorApp() : events_(QString::fromLatin1(am::kAppEventsInterface)) {
    frame_ = std::make_unique<MainFrame>(this);
}

// The documents were built with a pointer to the frame, so they are deleted here, before the
// frame_ member is destroyed.
EditorApp::~EditorApp() {
    for (auto& [n, doc] : docs_)
        delete doc;
    docs_.clear();
}

bool EditorApp::Serve(const QString& bus_name, const QString& creator) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    if (!bus.registerObject(QString::fromLatin1(am::kAppPath), this,
                            QDBusConnection::ExportAllSlots))
        return false;
    creator_ = creator;
    if (!creator.isEmpty()) {
        // The watch starts before the check below, so a creator that leaves between the two steps
        // is still noticed.
        watcher_ = new QDBusServiceWatcher(creator, bus,
                                           QDBusServiceWatcher::WatchForUnregistration, this);
        connect(watcher_, &QDBusServiceWatcher::serviceUnregistered, this, &EditorApp::CreatorLeft);
        if (!bus.interface()->isServiceRegistered(creator).value()) {
            // The creator is already gone: the quit is queued for the event loop, and the bus name
            // is never claimed.
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
            return true;
        }
    }
    // The name last: the launcher takes the editor as started when it shows.
    return bus.registerService(bus_name);
}

void EditorApp::CreatorLeft(const QString& service) {
    if (service != creator_)
        return;
    events_.DropService(service);
    for (auto& [n, doc] : docs_)
        doc->Events().DropService(service);
    qApp->quit();
}

void EditorApp::ForgetDocument(EditorDoc* doc) {
    for (auto it = docs_.begin(); it != docs_.end(); ++it) {
        if (it->second == doc) {
            // Unregistered first, so no new bus call reaches a document on its way out.
            QDBusConnection::sessionBus().unregisterObject(doc->ObjectPath());
            docs_.erase(it);
            // Deletion waits for the event loop, so a caller still inside one of the document's
            // own methods can finish.
            doc->deleteLater();
            return;
        }
    }
}

void EditorApp::CloseByUser() {
    // The flag is not reset here, so a repeated close does nothing and OnClose is fired once.
    if (closing_)
        return;
    closing_ = true;
    // The loop runs over a copy, because a document that closes may be taken out of docs_ through
    // ForgetDocument, which would invalidate the iterator.
    const auto docs = docs_;
    for (auto& [n, doc] : docs)
        doc->FrameClosed();
    events_.Fire(QStringLiteral("OnClose"));
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
}

bool EditorApp::OpenEx(int mask) {
    mask_ = mask;
    frame_->ApplyFeatureMask(mask);
    return true;
}

QString EditorApp::GetDocID() {
    return QString::fromLatin1(am::kDocTypeText);
}

void EditorApp::Show() {
    frame_->show();
    frame_->raise();
    frame_->activateWindow();
}

void EditorApp::SetTitle(const QString& title) {
    QApplication::setApplicationDisplayName(title);
    frame_->setWindowTitle(title);
}

qlonglong EditorApp::GetWnd() {
    return qlonglong(frame_->Handle());
}

void EditorApp::ShowAnnotations(bool show) {
    // Kept so that CreateObject can give new documents the same setting.
    annotations_ = show;
    for (auto& [n, doc] : docs_)
        doc->SetShowAnnotations(show);
}

void EditorApp::SetHelpFile(const QString& path) {
    help_file_ = path;
}

void EditorApp::RegisterShellOpen(bool on) {
    shell_open_ = on;
}

bool EditorApp::SetWindowPlacement(int show_command) {
    switch (show_command) {
    case 0:
        frame_->hide();
        break; // hide
    case 2:
    case 6:
    case 7:
        frame_->showMinimized();
        break;
    case 3:
        frame_->showMaximized();
        break;
    case 9:
    case 1:
        frame_->showNormal();
        break; // restore, normal
    // A command without a case, such as 5, is a plain show.
    default:
        frame_->show();
        break;
    }
    return true;
}

bool EditorApp::IsIconic() {
    return frame_->isMinimized();
}

void EditorApp::PrintOnSetup(qlonglong) {}

QDBusObjectPath EditorApp::CreateObject(const QString& class_id) {
    if (class_id.compare(QLatin1String(am::kDocClassId), Qt::CaseInsensitive) != 0) {
        if (calledFromDBus())
            sendErrorReply(QStringLiteral("org.orvella.PelionEditor.Error.ClassNotRegistered"),
                           QStringLiteral("no such class"));
        // An object path cannot be empty, so "/" stands for no object; a bus caller gets the error
        // reply instead.
        return QDBusObjectPath(QStringLiteral("/"));
    }
    // The number goes up even if registration fails below, so a failed attempt's number is not
    // used again.
    auto* doc = new EditorDoc(frame_.get(), ++next_doc_);
    doc->SetShowAnnotations(annotations_);
    if (!QDBusConnection::sessionBus().registerObject(doc->ObjectPath(), doc,
                                                      QDBusConnection::ExportAllSlots)) {
        delete doc;
        if (calledFromDBus())
            sendErrorReply(QDBusError::Failed, QStringLiteral("object not registered"));
        return QDBusObjectPath(QStringLiteral("/"));
    }
    docs_[next_doc_] = doc;
    return QDBusObjectPath(doc->ObjectPath());
}

uint EditorApp::Advise(const QString& interface_id, const QDBusObjectPath& sink) {
    // Sinks are accepted only over the bus, since the caller's bus name, taken from the message,
    // is half of the sink's address. A refusal returns 0.
    if (interface_id != QLatin1String(am::kAppSinkIid) || !calledFromDBus())
        return 0;
    return events_.Advise(message().service(), sink.path());
}

void EditorApp::Unadvise(uint cookie) {
    events_.Unadvise(cookie);
}

void EditorApp::Release() {
    // The launcher let go of the editor it started: the program ends.
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
}

} // namespace orvl::pixeditor
