// The editor drivers: starting the editor process, its method calls and the
// mapping of its events to the launcher and the launched document.
#include "launcher/oleautoapi.h"

#include "launcher/automation_names.h"
#include "launcher/buscall.h"
#include "launcher/eventsinks.h"
#include "launcher/isrviewdoclaunch.h"
#include "launcher/isrviewerlauncher.h"

#include "instance/instance.h"
#include "osglue/profile.h"
#include "osglue/sysclock.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace am = orvl::automation;
using orvl::launcher::CEventNotifySinkApp;
using orvl::launcher::CEventNotifySinkDoc;

namespace {

// Starts the editor as a separate process and drives its application and document objects by D-Bus
// calls. Create launches the program under a bus name made for it, waits for that name to appear
// and then connects the event sink. Method wrappers pack their arguments into typed variants and
// pass them to Invoke, which refuses once the object is released. Events come back through the
// sinks to Dispatch, which forwards application events to the launcher and document events to the
// launched document. The counter is atomic, so concurrent starts in one process get different
// numbers for their bus names.
std::atomic<unsigned> g_editor_count{0};

// The program the ProgID names: [Automation] <ProgID> in the profile (a
// program name only, so no setting leads outside the install folder),
// "pixeditor" by default, in the bin folder beside this library's lib.
QString editor_program() {
    char name[257] = {};
    ReadProfileStr("Automation", am::kProgId, name, 256, "pixeditor");
    // Only the last path segment survives: "..\tools\edit" becomes "edit", while "tools/" leaves
    // nothing and falls back to the default.
    QString file = QString::fromUtf8(name).replace('\\', '/').section('/', -1);
    if (file.isEmpty() || file == QLatin1String("..") || file == QLatin1String("."))
        file = QStringLiteral("pixeditor");
    // dladdr finds the library file that contains this very function, so the result depends on
    // neither the working directory nor the host program. A library in /opt/app/lib leads to
    // /opt/app/bin/pixeditor.
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&editor_program), &info) || !info.dli_fname)
        return {};
    const QString lib_dir = QFileInfo(QString::fromUtf8(info.dli_fname)).absolutePath();
    return QFileInfo(lib_dir + QStringLiteral("/../bin/") + file).absoluteFilePath();
}

// A missing bus interface or a failed query counts as no owner.
bool name_has_owner(const QString& service) {
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    return bus && bus->isServiceRegistered(service).value();
}

// Waits in a local loop until the service appears, the process ends or the
// call limit passes.
bool wait_for_editor(const QString& service, qint64 pid) {
    // The watcher is set up before the name is first checked, so a registration between the two
    // steps is not missed.
    QDBusServiceWatcher watcher(service, QDBusConnection::sessionBus(),
                                QDBusServiceWatcher::WatchForRegistration);
    // The local loop also delivers other events of this thread, so unrelated handlers can run
    // while the start is being waited for.
    QEventLoop loop;
    bool up = false;
    QObject::connect(&watcher, &QDBusServiceWatcher::serviceRegistered, &loop, [&] {
        up = true;
        loop.quit();
    });
    QTimer poll;
    // Polling backs up the watcher and is the only place that notices an early end of the process.
    // Signal 0 delivers nothing and merely tests whether the pid exists.
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (name_has_owner(service)) {
            up = true;
            loop.quit();
        } else if (pid > 0 && ::kill(pid_t(pid), 0) != 0) {
            loop.quit(); // the editor ended before it came up
        }
    });
    poll.start(50);
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    const auto real = orvl::osglue::clock::real_duration(am::call_limit_ms());
    // At least 1 ms is used, so a limit that converts to zero or less still gives a valid
    // interval. When it fires, up stays false and the caller sees a failed start.
    limit.start(int(std::max<long long>(
        1, std::chrono::duration_cast<std::chrono::milliseconds>(real).count())));
    // The editor may already own its name; the loop is then skipped altogether.
    if (!name_has_owner(service))
        loop.exec();
    else
        up = true;
    return up;
}

// These helpers fix the D-Bus type of each argument, because QtDBus derives the call signature
// from the type held in the variant. This one sends a boolean, with any non-zero value as true.
QVariant b(int v) {
    return QVariant(bool(v != 0));
}
QVariant l(int32_t v) {
    return QVariant(qint32(v));
}
// QVariant has no constructor for short; a plain QVariant(v) would hold an int and go out as 32
// bits, not 16.
QVariant s(int16_t v) {
    return QVariant::fromValue<short>(v);
}
QVariant t(const std::string& v) {
    return QVariant(QString::fromStdString(v));
}
// Window handles travel as signed 64-bit numbers. GetWnd converts back the same way, so values
// above the signed range keep their bits.
QVariant w(uint64_t v) {
    return QVariant(qlonglong(v));
}

} // namespace

// ---- Application object ------------------------------------------------------

IsrViewerOLeAutoAPI::IsrViewerOLeAutoAPI(IsrViewerLauncher* owner) : owner_(owner) {
    // The callback holds this, so the sink must not deliver events beyond the object's life; the
    // destructor disconnects it first. Application events carry no argument that is used here.
    sink_ =
        std::make_unique<CEventNotifySinkApp>([this](int dispid, int) { return Dispatch(dispid); });
}

IsrViewerOLeAutoAPI::~IsrViewerOLeAutoAPI() {
    DisconnectAndRelease();
}

// Returns a driver whose editor is up and whose events are connected, or null. The owner pointer
// is borrowed and must outlive the driver.
std::unique_ptr<IsrViewerOLeAutoAPI> IsrViewerOLeAutoAPI::Create(IsrViewerLauncher* owner) {
    if (!QCoreApplication::instance() || !QDBusConnection::sessionBus().isConnected())
        return nullptr; // no bus connection: nothing can be started
    const QString program = editor_program();
    if (program.isEmpty())
        return nullptr;
    std::unique_ptr<IsrViewerOLeAutoAPI> api(new IsrViewerOLeAutoAPI(owner));
    // The pid and counter tell apart editors started by different processes and by the same one.
    // The second start in process 4211 ends in ".p4211.n2".
    api->service_ = QString::fromLatin1(am::kEditorServicePrefix) +
                    QString::fromStdString(orvl::instance::key()) + QStringLiteral(".p") +
                    QString::number(::getpid()) + QStringLiteral(".n") +
                    QString::number(++g_editor_count);
    // The editor is told which bus name to take, and gets this connection's unique name as its
    // creator.
    const QStringList args{QString::fromLatin1(am::kArgAutomation),
                           QString::fromLatin1(am::kArgBusName), api->service_,
                           QString::fromLatin1(am::kArgCreator),
                           QDBusConnection::sessionBus().baseService()};
    qint64 pid = 0;
    // A detached process gives no finished signal, so the pid is kept for the wait and for ending
    // it if it does not come up.
    if (!QProcess::startDetached(program, args, QFileInfo(program).absolutePath(), &pid))
        return nullptr;
    api->pid_ = pid;
    if (!wait_for_editor(api->service_, pid)) {
        if (pid > 0)
            ::kill(pid_t(pid), SIGTERM); // never came up: do not leave it behind
        // Nobody answers under the service name, so marking the object as released keeps its
        // destructor from sending Release there.
        api->released_ = true;
        return nullptr;
    }
    // Without its events the editor could not report a close to the launcher, so a failed
    // connection gives up the whole start.
    if (!api->sink_->Advise(api->service_, QString::fromLatin1(am::kAppPath),
                            QString::fromLatin1(am::kAppInterface))) {
        api->DisconnectAndRelease();
        return nullptr;
    }
    return api;
}

// The result tells whether the call got through; what the editor answered is in reply, which may
// be null when it is of no interest.
bool IsrViewerOLeAutoAPI::Invoke(const char* method, std::initializer_list<QVariant> args,
                                 QVariant* reply) {
    if (released_)
        return false;
    return am::call(
        {service_, QString::fromLatin1(am::kAppPath), QString::fromLatin1(am::kAppInterface)},
        QString::fromLatin1(method), QList<QVariant>(args), reply);
}

// May be called repeatedly: the launcher calls it and the destructor does so again, but released_
// lets only the first call send Release. The sink goes first, so that no event arrives for an
// object being let go.
void IsrViewerOLeAutoAPI::DisconnectAndRelease() {
    if (sink_)
        sink_->Unadvise();
    if (!released_ && !service_.isEmpty())
        am::call_no_wait(
            {service_, QString::fromLatin1(am::kAppPath), QString::fromLatin1(am::kAppInterface)},
            QStringLiteral("Release"), {});
    released_ = true;
}

// Translates an event number into a launcher event. The menu-like events answer 1 whatever the
// policy decided; a close and unknown numbers answer 0.
int IsrViewerOLeAutoAPI::Dispatch(int dispid) {
    switch (dispid) {
    case am::APP_ON_NEW:
        return OnNew();
    case am::APP_ON_OPEN:
        return OnOpen();
    case am::APP_ON_SAVE_ALL:
        return OnSaveAll();
    case am::APP_ON_IMPORT:
        return OnImport();
    case am::APP_ON_ABOUT:
        return OnAbout();
    case am::APP_ON_CLOSE:
        OnClose();
        return 0;
    default:
        return 0;
    }
}

int IsrViewerOLeAutoAPI::OnNew() {
    owner_->DispatchAppEvent(IsrLaunchDefs::VE_NEW);
    return 1;
}
int IsrViewerOLeAutoAPI::OnOpen() {
    owner_->DispatchAppEvent(IsrLaunchDefs::VE_OPEN);
    return 1;
}
int IsrViewerOLeAutoAPI::OnSaveAll() {
    owner_->DispatchAppEvent(IsrLaunchDefs::VE_SAVE_ALL);
    return 1;
}
int IsrViewerOLeAutoAPI::OnImport() {
    owner_->DispatchAppEvent(IsrLaunchDefs::VE_IMPORT);
    return 1;
}
int IsrViewerOLeAutoAPI::OnAbout() {
    owner_->DispatchAppEvent(IsrLaunchDefs::VE_ABOUT);
    return 1;
}
// By default this ends in TerminateViewer, which leaves the driver in place, so the object still
// exists when the call returns here.
void IsrViewerOLeAutoAPI::OnClose() {
    owner_->DispatchAppEvent(IsrLaunchDefs::VE_CLOSED);
}
int IsrViewerOLeAutoAPI::OnSend() {
    owner_->DispatchAppEvent(IsrLaunchDefs::VE_SEND);
    return 1;
}

// Keeps two outcomes apart, as the other wrappers with a result do: the return value is false when
// the call failed, and result holds the editor's own yes or no. Here result may be null.
bool IsrViewerOLeAutoAPI::OpenEx(int32_t mask, int* result) {
    QVariant r;
    if (!Invoke("OpenEx", {l(mask)}, &r))
        return false;
    if (result)
        *result = r.toBool() ? 1 : 0;
    return true;
}

// text is written only when the call succeeded.
bool IsrViewerOLeAutoAPI::GetDocID(std::string* text) {
    QVariant r;
    if (!Invoke("GetDocID", {}, &r))
        return false;
    *text = r.toString().toStdString();
    return true;
}

bool IsrViewerOLeAutoAPI::Show() {
    return Invoke("Show", {}, nullptr);
}
bool IsrViewerOLeAutoAPI::SetTitle(const std::string& title) {
    return Invoke("SetTitle", {t(title)}, nullptr);
}
bool IsrViewerOLeAutoAPI::GetWnd(uint64_t* window) {
    QVariant r;
    if (!Invoke("GetWnd", {}, &r))
        return false;
    *window = uint64_t(r.toLongLong());
    return true;
}
bool IsrViewerOLeAutoAPI::ShowAnnotations(int show) {
    return Invoke("ShowAnnotations", {b(show)}, nullptr);
}
bool IsrViewerOLeAutoAPI::SetHelpFile(const std::string& path) {
    return Invoke("SetHelpFile", {t(path)}, nullptr);
}
bool IsrViewerOLeAutoAPI::RegisterShellOpen(int on) {
    return Invoke("RegisterShellOpen", {b(on)}, nullptr);
}
bool IsrViewerOLeAutoAPI::SetWindowPlacement(int32_t command, int* result) {
    QVariant r;
    if (!Invoke("SetWindowPlacement", {l(command)}, &r))
        return false;
    if (result)
        *result = r.toBool() ? 1 : 0;
    return true;
}
bool IsrViewerOLeAutoAPI::IsIconic(int* result) {
    QVariant r;
    if (!Invoke("IsIconic", {}, &r))
        return false;
    *result = r.toBool() ? 1 : 0;
    return true;
}
bool IsrViewerOLeAutoAPI::PrintOnSetup(uint64_t window) {
    return Invoke("PrintOnSetup", {w(window)}, nullptr);
}
// A reply that is not an object path converts to an empty one, so it counts as a failure even
// though the call itself got through.
bool IsrViewerOLeAutoAPI::CreateObject(const QString& class_id, QString* path) {
    QVariant r;
    if (!Invoke("CreateObject", {QVariant(class_id)}, &r))
        return false;
    *path = r.value<QDBusObjectPath>().path();
    return !path->isEmpty();
}

// ---- Document object ---------------------------------------------------------

IsrViewerOLeDocAPI::IsrViewerOLeDocAPI(IsrViewDocLaunch* owner, QString service,
                                       QString object_path)
    : owner_(owner), service_(std::move(service)), object_path_(std::move(object_path)) {
    sink_ = std::make_unique<CEventNotifySinkDoc>(
        [this](int dispid, int argument) { return Dispatch(dispid, argument); });
}

IsrViewerOLeDocAPI::~IsrViewerOLeDocAPI() {
    DisconnectAndRelease();
}

// Asks the editor for its document type, creates such an object and connects its events. Returns 0
// on success, -1 when no object could be made and -2 when the object exists but its events could
// not be connected. The old content of out is dropped first, so out is null after a failure.
int IsrViewerOLeDocAPI::CreateDocumentDispatch(IsrViewerOLeAutoAPI& app, IsrViewDocLaunch* owner,
                                               std::unique_ptr<IsrViewerOLeDocAPI>* out) {
    out->reset();
    std::string type;
    if (!app.GetDocID(&type))
        return -1;
    // The class id runs from the last opening brace to the end of the text: "Name {12-34}" gives
    // "{12-34}".
    const size_t brace = type.rfind('{');
    if (brace == std::string::npos)
        return -1;
    QString path;
    if (!app.CreateObject(QString::fromStdString(type.substr(brace)), &path))
        return -1;
    std::unique_ptr<IsrViewerOLeDocAPI> doc(new IsrViewerOLeDocAPI(owner, app.Service(), path));
    if (!doc->sink_->Advise(doc->service_, doc->object_path_,
                            QString::fromLatin1(am::kDocInterface))) {
        // The object already exists in the editor, so it is released there before giving up.
        doc->DisconnectAndRelease();
        return -2;
    }
    *out = std::move(doc);
    return 0;
}

bool IsrViewerOLeDocAPI::Invoke(const char* method, std::initializer_list<QVariant> args,
                                QVariant* reply) {
    if (released_)
        return false;
    return am::call({service_, object_path_, QString::fromLatin1(am::kDocInterface)},
                    QString::fromLatin1(method), QList<QVariant>(args), reply);
}

// Follows the same rule as the application driver: events off first, then a single Release, after
// which Invoke refuses further calls.
void IsrViewerOLeDocAPI::DisconnectAndRelease() {
    if (sink_)
        sink_->Unadvise();
    if (!released_)
        am::call_no_wait({service_, object_path_, QString::fromLatin1(am::kDocInterface)},
                         QStringLiteral("Release"), {});
    released_ = true;
}

bool IsrViewerOLeDocAPI::SinkConnected() const {
    return sink_ && sink_->Connected();
}

QString IsrViewerOLeDocAPI::SinkPath() const {
    return sink_ ? sink_->Path() : QString();
}

// Save, save as, export and send return the launched document's answer to the editor; the
// notifications answer 0. The argument matters only for the view change and the printed page.
int IsrViewerOLeDocAPI::Dispatch(int dispid, int argument) {
    switch (dispid) {
    case am::DOC_ON_DATA_CHANGE:
        OnDataChange();
        return 0;
    case am::DOC_ON_VIEW_CHANGE:
        OnViewChange(argument);
        return 0;
    case am::DOC_ON_SAVE:
        return OnSave();
    case am::DOC_ON_SAVE_AS:
        return OnSaveAs();
    case am::DOC_ON_EXPORT:
        return OnExport();
    case am::DOC_ON_SEND:
        return OnSend();
    case am::DOC_ON_CLOSE:
        OnClose();
        return 0;
    case am::DOC_ON_PRINT_PAGE:
        // The page is narrowed to 16 bits, so page numbers up to 32767 pass unchanged.
        OnPrintPage(int16_t(argument));
        return 0;
    default:
        return 0;
    }
}

void IsrViewerOLeDocAPI::OnDataChange() {
    owner_->OnEditorDocEvent(am::DOC_ON_DATA_CHANGE, 0);
}
// View changes are accepted but not passed on to the launched document.
void IsrViewerOLeDocAPI::OnViewChange(int) {}
int IsrViewerOLeDocAPI::OnSave() {
    return owner_->OnEditorDocEvent(am::DOC_ON_SAVE, 0);
}
int IsrViewerOLeDocAPI::OnSaveAs() {
    return owner_->OnEditorDocEvent(am::DOC_ON_SAVE_AS, 0);
}
int IsrViewerOLeDocAPI::OnExport() {
    return owner_->OnEditorDocEvent(am::DOC_ON_EXPORT, 0);
}
int IsrViewerOLeDocAPI::OnSend() {
    return owner_->OnEditorDocEvent(am::DOC_ON_SEND, 0);
}
void IsrViewerOLeDocAPI::OnClose() {
    owner_->OnEditorDocEvent(am::DOC_ON_CLOSE, 0);
}
void IsrViewerOLeDocAPI::OnPrintPage(int16_t page) {
    owner_->OnEditorDocEvent(am::DOC_ON_PRINT_PAGE, page);
}

bool IsrViewerOLeDocAPI::Open(const std::string& path, int* result) {
    // The path is stored before the call, so it is kept even when opening fails. OpenEx does the
    // same.
    path_ = path;
    QVariant r;
    if (!Invoke("Open", {t(path)}, &r))
        return false;
    *result = r.toBool() ? 1 : 0;
    return true;
}
bool IsrViewerOLeDocAPI::OpenEx(const std::string& path, int32_t options, int* result) {
    path_ = path;
    QVariant r;
    if (!Invoke("OpenEx", {t(path), l(options)}, &r))
        return false;
    *result = r.toBool() ? 1 : 0;
    return true;
}
bool IsrViewerOLeDocAPI::ShowWindow() {
    return Invoke("ShowWindow", {}, nullptr);
}
bool IsrViewerOLeDocAPI::HideWindow() {
    return Invoke("HideWindow", {}, nullptr);
}
// result must not be null here, and it stays untouched when the call fails; this holds for the
// document wrappers with a result parameter.
bool IsrViewerOLeDocAPI::ShowPage(int32_t page, int* result) {
    QVariant r;
    if (!Invoke("ShowPage", {l(page)}, &r))
        return false;
    *result = r.toBool() ? 1 : 0;
    return true;
}
bool IsrViewerOLeDocAPI::Mark(int32_t page, int32_t left, int32_t top, int32_t right,
                              int32_t bottom, int32_t flag) {
    return Invoke("Mark", {l(page), l(left), l(top), l(right), l(bottom), l(flag)}, nullptr);
}
bool IsrViewerOLeDocAPI::PrintAll(int annotations, int16_t from, int16_t to, int direct,
                                  const std::string& device, const std::string& driver,
                                  const std::string& port, int16_t copies) {
    // Order and types form the method's D-Bus signature: the page range and copies go as 16-bit
    // numbers, annotations and direct as booleans. Changing a helper here changes the signature
    // that the editor receives.
    return Invoke(
        "PrintAll",
        {b(annotations), s(from), s(to), b(direct), t(device), t(driver), t(port), s(copies)},
        nullptr);
}
bool IsrViewerOLeDocAPI::MoveViewWindow(int16_t x, int16_t y, int16_t width, int16_t height,
                                        int repaint) {
    // Position and size are sent as 16-bit values, unlike the 32-bit ones in Mark and ImageSize.
    return Invoke("MoveViewWindow", {s(x), s(y), s(width), s(height), b(repaint)}, nullptr);
}
bool IsrViewerOLeDocAPI::SetTitle(const std::string& title) {
    return Invoke("SetTitle", {t(title)}, nullptr);
}
bool IsrViewerOLeDocAPI::Save(int* result) {
    QVariant r;
    if (!Invoke("Save", {}, &r))
        return false;
    *result = r.toBool() ? 1 : 0;
    return true;
}
bool IsrViewerOLeDocAPI::SetBKColor(int32_t colour) {
    return Invoke("SetBKColor", {l(colour)}, nullptr);
}
bool IsrViewerOLeDocAPI::MergeAllAnnotations(int merge) {
    return Invoke("MergeAllAnnotations", {b(merge)}, nullptr);
}
// Success of the call alone does not mean that the size was taken; the editor's answer is in
// result.
bool IsrViewerOLeDocAPI::ImageSize(int32_t width, int32_t height, int32_t x_res, int32_t y_res,
                                   int keep, int* result) {
    QVariant r;
    if (!Invoke("ImageSize", {l(width), l(height), l(x_res), l(y_res), b(keep)}, &r))
        return false;
    *result = r.toBool() ? 1 : 0;
    return true;
}
bool IsrViewerOLeDocAPI::SetModifiedFlag(int modified) {
    return Invoke("SetModifiedFlag", {b(modified)}, nullptr);
}
bool IsrViewerOLeDocAPI::PrintOn(uint64_t window, int annotations) {
    return Invoke("PrintOn", {w(window), b(annotations)}, nullptr);
}
bool IsrViewerOLeDocAPI::PrintOnSetup(uint64_t window) {
    return Invoke("PrintOnSetup", {w(window)}, nullptr);
}
bool IsrViewerOLeDocAPI::ResetCommandQueue() {
    return Invoke("ResetCommandQueue", {}, nullptr);
}
// Reports only that the call got through. Unlike Save, it has no result parameter for the editor's
// answer.
bool IsrViewerOLeDocAPI::MergeAllAnnotationsAndSave(int merge) {
    return Invoke("MergeAllAnnotationsAndSave", {b(merge)}, nullptr);
}
