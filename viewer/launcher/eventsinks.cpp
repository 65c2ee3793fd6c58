// The launcher's event sinks on the session bus.
#include "launcher/eventsinks.h"

#include "launcher/automation_names.h"
#include "launcher/buscall.h"

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <atomic>

namespace orvl::launcher {

namespace {
std::atomic<unsigned> g_sink_number{0};
}

CEventNotifySink::CEventNotifySink(QString interface_id, Hook hook)
    : interface_id_(std::move(interface_id)), hook_(std::move(hook)) {
    // The number goes up before it is used, so the first sink of the process is /Sink/1 and the
    // next /Sink/2; no two sinks share an object path.
    path_ = QStringLiteral("/Sink/") + QString::number(++g_sink_number);
}

CEventNotifySink::~CEventNotifySink() {
    Unadvise();
}

bool CEventNotifySink::Advise(const QString& service, const QString& path,
                              const QString& interface) {
    // A sink serves one source at a time, so joining again first leaves the earlier one.
    Unadvise();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    // Exported before the Advise call because the source is handed this path and may call it at
    // once. ExportAllSlots makes the slots of the derived class callable over the bus.
    if (!bus.registerObject(path_, this, QDBusConnection::ExportAllSlots))
        return false;
    exported_ = true;
    QVariant cookie;
    // The wait serves incoming calls, so an event can arrive before the answer; connected_ is
    // still false then and Fire answers 0. A cookie of 0 counts as a refusal, like a failed call.
    if (!automation::call({service, path, interface}, QStringLiteral("Advise"),
                          {interface_id_, QVariant::fromValue(QDBusObjectPath(path_))}, &cookie) ||
        cookie.toUInt() == 0) {
        bus.unregisterObject(path_);
        exported_ = false;
        return false;
    }
    // Kept only after success: Unadvise needs the same target and cookie to leave the connection
    // point.
    source_service_ = service;
    source_path_ = path;
    source_interface_ = interface;
    cookie_ = cookie.toUInt();
    connected_ = true;
    return true;
}

void CEventNotifySink::Unadvise() {
    // Sent without waiting, so no nested event loop runs here, which matters as the destructor
    // comes this way too.
    if (connected_ && cookie_)
        automation::call_no_wait({source_service_, source_path_, source_interface_},
                                 QStringLiteral("Unadvise"), {QVariant::fromValue(cookie_)});
    // Clearing the state makes a second Unadvise do nothing.
    connected_ = false;
    cookie_ = 0;
    if (exported_) {
        QDBusConnection::sessionBus().unregisterObject(path_);
        exported_ = false;
    }
}

int CEventNotifySink::Fire(int dispid, int argument) {
    // The hook's int becomes the slot's bool reply, so any nonzero answer is true; an event on an
    // unconnected sink or one without a hook is answered false.
    if (!connected_ || !hook_)
        return 0;
    return hook_(dispid, argument);
}

void CEventNotifySink::FireClose(int dispid) {
    // A repeated close finds the sink disconnected and does not run the hook again.
    if (!connected_)
        return;
    // Disconnected before the hook runs, so nothing the hook causes and no
    // later event reaches the owner through this sink.
    connected_ = false;
    Hook hook = hook_;
    if (hook)
        hook(dispid, 0);
    // With connected_ already false this sends nothing to the source; it clears the cookie and
    // takes the object off the bus.
    Unadvise();
}

CEventNotifySinkApp::CEventNotifySinkApp(Hook hook)
    : CEventNotifySink(QString::fromLatin1(automation::kAppSinkIid), std::move(hook)) {}

bool CEventNotifySinkApp::OnNew() {
    return Fire(automation::APP_ON_NEW, 0);
}
bool CEventNotifySinkApp::OnOpen() {
    return Fire(automation::APP_ON_OPEN, 0);
}
bool CEventNotifySinkApp::OnSaveAll() {
    return Fire(automation::APP_ON_SAVE_ALL, 0);
}
bool CEventNotifySinkApp::OnImport() {
    return Fire(automation::APP_ON_IMPORT, 0);
}
void CEventNotifySinkApp::OnClose() {
    FireClose(automation::APP_ON_CLOSE);
}
bool CEventNotifySinkApp::OnAbout() {
    return Fire(automation::APP_ON_ABOUT, 0);
}

CEventNotifySinkDoc::CEventNotifySinkDoc(Hook hook)
    : CEventNotifySink(QString::fromLatin1(automation::kDocSinkIid), std::move(hook)) {}

void CEventNotifySinkDoc::OnDataChange() {
    Fire(automation::DOC_ON_DATA_CHANGE, 0);
}
void CEventNotifySinkDoc::OnViewChange(bool changed) {
    // The flag travels as the hook's int argument, 1 for changed and 0 for not.
    Fire(automation::DOC_ON_VIEW_CHANGE, changed ? 1 : 0);
}
bool CEventNotifySinkDoc::OnSave() {
    return Fire(automation::DOC_ON_SAVE, 0);
}
bool CEventNotifySinkDoc::OnSaveAs() {
    return Fire(automation::DOC_ON_SAVE_AS, 0);
}
bool CEventNotifySinkDoc::OnExport() {
    return Fire(automation::DOC_ON_EXPORT, 0);
}
bool CEventNotifySinkDoc::OnSend() {
    return Fire(automation::DOC_ON_SEND, 0);
}
void CEventNotifySinkDoc::OnClose() {
    FireClose(automation::DOC_ON_CLOSE);
}
void CEventNotifySinkDoc::OnPrintPage(short page) {
    Fire(automation::DOC_ON_PRINT_PAGE, page);
}

} // namespace orvl::launcher
