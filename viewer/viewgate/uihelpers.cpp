// Message boxes and dialogs of the viewing API over the editor window, the
// About box, and the test hooks' stores.
#include "internal.h"

#include "launcher/isrviewerlauncher.h"
#include "msgbus/msgbus.h"
#include "querytypes/marking.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

#include <mutex>

namespace orvl::viewgate {

namespace {

// Shows the viewing API's boxes and dialogs as application-modal windows and disables the editor's
// window while they are up. It also keeps the hooks and records through which tests steer and
// observe this. A message hook replaces the box entirely, whereas a dialog hook acts on the real
// dialog once it runs. Both are copied under one mutex and called after it is released.
constexpr std::uint32_t kWmEnable = 0x000A;

// Guards all the globals below, the application name included. It isn't recursive, so a hook
// called while it is held would deadlock on calling last_mark() or setting another hook.
std::mutex g_hooks;
std::function<void(const std::string&)> g_open;
// Reads -1 until a display mode has been noted.
int g_display_mode = -1;
std::function<bool(QPrinter&)> g_print;
std::function<int(int, const std::string&)> g_message;
std::function<void(QDialog*)> g_dialog;
testhooks::LastMark g_mark;
QString g_app_name;

// The editor's main window, without bringing the editor up.
std::uint64_t EditorWindow(IsrViewerLauncher* launcher) {
    std::uint64_t wnd = 0;
    // No launcher, a failed query and an editor that isn't running all come out as 0, which
    // callers take as no window.
    if (!launcher || launcher->GetViewerWnd(&wnd, 0) != IsrDefs::OK_STATUS)
        return 0;
    return wnd;
}

} // namespace

void SetAppName(const std::string& name) {
    std::lock_guard l(g_hooks);
    g_app_name = QString::fromStdString(name);
}
QString AppName() {
    std::lock_guard l(g_hooks);
    return g_app_name;
}

void EnableEditor(IsrViewerLauncher* launcher, bool on) {
    // Does nothing if no editor window is found.
    if (const std::uint64_t wnd = EditorWindow(launcher))
        msgbus::post(wnd, kWmEnable, on ? 1 : 0, 0);
}

int Ask(IsrViewerLauncher* launcher, int id, const QString& caption,
        QMessageBox::StandardButtons buttons, const QString& text) {
    // The string table supplies the body unless the caller passes a finished text, such as one
    // with a name filled in.
    const QString body = text.isEmpty() ? Text(id) : text;
    std::function<int(int, const std::string&)> hook;
    {
        std::lock_guard l(g_hooks);
        hook = g_message;
    }
    // Answers before any window is touched, so the editor stays enabled and the caption and
    // buttons go unused.
    if (hook)
        return hook(id, body.toStdString());
    // Remembered before the box opens, so that enabling afterwards is tried exactly when disabling
    // was.
    const bool over_editor = EditorWindow(launcher) != 0;
    QMessageBox box(QMessageBox::NoIcon, caption.isEmpty() ? AppName() : caption, body, buttons);
    box.setObjectName(QStringLiteral("viewgate_message_%1").arg(id));
    box.setWindowModality(Qt::ApplicationModal);
    if (over_editor)
        EnableEditor(launcher, false);
    const int answer = box.exec();
    // Must follow exec() on this path, or the editor would stay disabled after the answer.
    if (over_editor)
        EnableEditor(launcher, true);
    return answer;
}

int RunDialog(QDialog& dialog, IsrViewerLauncher* launcher) {
    std::function<void(QDialog*)> hook;
    {
        std::lock_guard l(g_hooks);
        hook = g_dialog;
    }
    dialog.setWindowModality(Qt::ApplicationModal);
    const bool over_editor = EditorWindow(launcher) != 0;
    if (over_editor)
        EnableEditor(launcher, false);
    // Armed last: the bus calls above may serve events.
    if (hook)
        QTimer::singleShot(0, &dialog, [d = &dialog, hook] { hook(d); });
    // The hook's zero timer fires inside this event loop, so it finds the dialog running and can
    // accept or reject it. With the dialog as its context, the timer can't fire after the dialog
    // is gone.
    const int result = dialog.exec();
    if (over_editor)
        EnableEditor(launcher, true);
    return result;
}

void ShowAboutBox(IsrViewerLauncher* launcher, const std::string& title) {
    QDialog d;
    d.setObjectName(QStringLiteral("135"));
    d.setWindowTitle(QCoreApplication::translate("viewgate", "About") + QLatin1Char(' ') +
                     QString::fromStdString(title));
    auto* grid = new QGridLayout(&d);
    // With the title "Orvella  Viewer" the line reads as string 27, a space and that title. Tests
    // find the field by its object name "1010".
    auto* product = new QLineEdit(Text(27) + QLatin1Char(' ') + QString::fromStdString(title));
    product->setObjectName(QStringLiteral("1010"));
    product->setReadOnly(true);
    auto* extra = new QLineEdit;
    extra->setObjectName(QStringLiteral("1013"));
    extra->setReadOnly(true);
    // The grid belongs to the dialog, so widgets added to it become the dialog's children and are
    // deleted with it.
    grid->addWidget(product, 0, 0);
    grid->addWidget(extra, 1, 0);
    grid->addWidget(
        new QLabel(QCoreApplication::translate("viewgate", "Document viewing and annotation.")), 2,
        0);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &d, &QDialog::accept);
    grid->addWidget(buttons, 3, 0);
    RunDialog(d, launcher);
}

void NoteDisplayMode(int mode) {
    std::lock_guard l(g_hooks);
    g_display_mode = mode;
}

std::function<void(const std::string&)> OpenHook() {
    // Returns a copy, so the caller runs the hook without holding the lock.
    std::lock_guard l(g_hooks);
    return g_open;
}
std::function<bool(QPrinter&)> PrintHook() {
    std::lock_guard l(g_hooks);
    return g_print;
}

void RecordMark(std::uint32_t document_id, const IsrViewMarking* marking, int clear_pages) {
    std::lock_guard l(g_hooks);
    g_mark.document_id = document_id;
    g_mark.clear_pages = clear_pages;
    // Each call replaces the markers of the one before, while the call count keeps growing.
    g_mark.markers.clear();
    // A null marking is allowed and records an empty list. It is tested before Size() in the same
    // condition.
    for (int32_t i = 0; marking && i < marking->Size(); ++i) {
        const IsrViewMarker* k = marking->Get(i);
        g_mark.markers.push_back({k->page, k->left, k->top, k->right, k->bottom, k->style});
    }
    ++g_mark.calls;
}

} // namespace orvl::viewgate

namespace orvl::viewgate::testhooks {
void on_open(std::function<void(const std::string&)> hook) {
    std::lock_guard l(g_hooks);
    g_open = std::move(hook);
}
void on_print(std::function<bool(QPrinter&)> hook) {
    std::lock_guard l(g_hooks);
    g_print = std::move(hook);
}
void on_message(std::function<int(int, const std::string&)> hook) {
    // An empty function removes the hook, and Ask shows real boxes again.
    std::lock_guard l(g_hooks);
    g_message = std::move(hook);
}
void on_dialog(std::function<void(QDialog*)> hook) {
    std::lock_guard l(g_hooks);
    g_dialog = std::move(hook);
}
int last_display_mode() {
    std::lock_guard l(g_hooks);
    return g_display_mode;
}
LastMark last_mark() {
    std::lock_guard l(g_hooks);
    return g_mark;
}
void reset_last_mark() {
    std::lock_guard l(g_hooks);
    // Clears the call count along with the markers.
    g_mark = LastMark{};
}
} // namespace orvl::viewgate::testhooks
