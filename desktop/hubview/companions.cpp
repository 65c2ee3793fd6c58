// Companion programs and the Tools dialogs of the desktop manager.
#include "hubview/companions.h"

#include "hubview/mainframe.h"
#include "hubview/managerapp.h"
#include "hubview/msgbox.h"
#include "hubview/resources.h"
#include "hubview/strings.h"

#include "osglue/profile.h"
#include "rolodeck/rolodeck.h"
#include "txjournal/txjournal.h"
#include "widgetkit/widgetkit.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <cstring>

namespace orvl::hubview {

namespace {

// The buffer holds one byte more than the 256 the reader is told of and starts zeroed, so the text
// stays terminated even when a value fills all 256 bytes.
QString profile(const char* section, const char* key, const char* def) {
    char text[257] = {};
    ReadProfileStr(section, key, text, 256, def);
    return QString::fromUtf8(text);
}

// A program path below the root folder; the file name keeps no folder part,
// so a setting can not lead outside it.
QString program_path(const QString& root, const QString& file) {
    QString name = file;
    // Backslashes become slashes first, so one cut at the last slash handles both styles:
    // "tools\fax.exe" turns into "tools/fax.exe" and then "fax.exe", which is put below the root.
    name.replace('\\', '/');
    name = name.section('/', -1);
    return root + "/" + name;
}

} // namespace

void LoadCompanionSettings(CManagerApp& app) {
    app.m_monitorTitle = profile("setup", "MonitorWindow", "");
    const QString root = QString::fromStdString(osglue::root_directory());
    app.m_monitorPath = program_path(root, profile("Common", "StatusMonitor", "traywarden"));
    app.m_faxManagerTitle = profile("setup", "FaxManagerWindow", "");
    app.m_faxManagerPath = program_path(root, profile("Common", "FaxManager", "outqueue"));
}

void RaiseWindow(msgbus::WindowHandle window) {
    if (window)
        msgbus::post(window, WM_SYSCOMMAND, SC_RESTORE, 0);
}

void FindOrStartCompanion(QWidget* owner, const QString& title, const QString& path, int name_id) {
    UIFindWindowRecord record{};
    // The cut is made on the UTF-8 bytes, not on characters, and leaves one byte of the zeroed
    // record free as the terminator.
    const QByteArray text = title.toUtf8().left(sizeof record.text - 1);
    std::memcpy(record.text, text.constData(), size_t(text.size()));
    // An empty title matches no window (it names no program).
    if (!title.isEmpty() && UIFindWindowApplication(&record) == 0) {
        RaiseWindow(record.window);
        return;
    }
    // The companion is detached, so it outlives the manager, and it gets its own folder as working
    // directory.
    if (!QProcess::startDetached(path, {}, QFileInfo(path).absolutePath())) {
        // Both texts go into one arg() call, so a "%1" inside the name or path is not replaced in
        // turn.
        const QString message = HvString(IDS_COMPANION_START_FAILED)
                                    .arg(HvString(name_id), QDir::toNativeSeparators(path));
        HvMessage(owner, IDS_COMPANION_START_FAILED, BoxIcon::None, message);
    }
}

// The pointer comes by reference because a finished process is deleted here and the owner's
// pointer must become null with it.
bool ScanProcessRuns(QProcess*& process) {
    if (!process)
        return false;
    // The wait of up to 10 ms lets a process that has just ended be noticed here; a timeout counts
    // as still running.
    if (process->state() != QProcess::NotRunning && !process->waitForFinished(10))
        return true;
    delete process;
    process = nullptr;
    return false;
}

bool PelionWindowExists() {
    return msgbus::find_window("Pelion", nullptr) != 0;
}

void OnScan(CMainFrame& frame) {
    // This call comes first because it also clears a finished process, so the pointer stored at
    // the end never overwrites one that is still owned.
    const bool runs = ScanProcessRuns(frame.ScanProcess());
    const msgbus::WindowHandle pelion = msgbus::find_window(nullptr, "Pelion");
    if (pelion) {
        if (runs)
            RaiseWindow(pelion);
        else
            HvMessage(&frame, IDS_TWAIN_IN_USE, BoxIcon::Warning);
        return;
    }
    // The program was started but its window was not found, so a second copy is not started.
    if (runs)
        return;
    char dir[260] = {};
    UIGetInstallDir(dir);
    auto* process = new QProcess(&frame);
    process->setProgram(QString::fromUtf8(dir) + "/acquirehelper");
    process->setWorkingDirectory(QString::fromUtf8(dir));
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->start();
    // The process is stored in the frame after a confirmed start; after a failure the frame's
    // pointer stays null and the next Scan command tries again.
    if (!process->waitForStarted()) {
        delete process;
        HvMessage(&frame, IDS_SCAN_START_FAILED, BoxIcon::Error);
        return;
    }
    frame.ScanProcess() = process;
}

void OnAddressBook(CMainFrame& frame) {
    AbookDialog(&frame, theApp() && theApp()->m_adminMode ? 1 : 0);
}

void OnFaxLog(CMainFrame& frame) {
    FaxLogDialog(&frame);
}

void OnPhone(CMainFrame& frame) {
    AbDialPhone(&frame);
}

} // namespace orvl::hubview
