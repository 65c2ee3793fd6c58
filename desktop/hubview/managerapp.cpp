// Start-up, the application state and the application commands.
#include "hubview/managerapp.h"
#include "hubview/sessionend.h"

#include "hubview/companions.h"
#include "hubview/docactions.h"
#include "hubview/mainframe.h"
#include "hubview/msgbox.h"
#include "hubview/panes.h"
#include "hubview/resources.h"
#include "hubview/singleinstance.h"
#include "hubview/strings.h"

#include "bootbanner/bootbanner.h"
#include "linkprefs/linkprefs.h"
#include "osglue/profile.h"
#include "pageops/pageops.h"
#include "viewgate/viewgate.h"
#include "widgetkit/widgetkit.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QScreen>
#include <QSessionManager>
#include <QThread>
#include <QVBoxLayout>

#include <clocale>

namespace orvl::hubview {

namespace {

// Starts the desktop manager, holds the state its panes share and takes it all down again.
// HubviewRun makes the application object, and InitInstance then takes the instance lock, logs in,
// tries for the administration permission, builds the frame and registers for server messages
// before the event loop runs. Other code reaches the object through theApp() to change event
// registrations, the title or the document list. An error that ends start-up after the lock is
// taken goes through fail(); a normal end destroys the frame first and then releases the lock.
CManagerApp* g_app = nullptr;

std::function<void(int)>& step_hook() {
    static std::function<void(int)> h;
    return h;
}

void step(int n) {
    if (step_hook())
        step_hook()(n);
}

// The size passed on is max + 1, so 30 becomes 31 and 255 becomes 256. The buffer has 257 bytes,
// so max must not go above 256.
QString profile_text(const char* section, const char* key, int max) {
    char text[257] = {};
    ReadProfileStr(section, key, text, std::uint16_t(max + 1), "");
    return QString::fromUtf8(text);
}

} // namespace

CManagerApp* theApp() {
    return g_app;
}

CManagerApp::CManagerApp() {
    g_app = this;
}

// Both calls do nothing harmful when HubviewRun has already made them. g_app is cleared last, so
// theApp() still answers while the frame is being destroyed.
CManagerApp::~CManagerApp() {
    destroyFrame();
    ExitInstance();
    if (g_app == this)
        g_app = nullptr;
}

// The view pointers are cleared along with the frame because RefreshDocuments and SetFolderEvents
// test them, and do nothing once they are null.
void CManagerApp::destroyFrame() {
    delete m_frame;
    m_frame = nullptr;
    m_managerView = nullptr;
    m_folderView = nullptr;
}

// Returns 0 so that InitInstance can hand the result straight on. The instance lock stays held
// here; HubviewRun releases it through ExitInstance.
int CManagerApp::fail(int string_id) {
    HvMessage(nullptr, string_id, BoxIcon::None);
    EndSplash();
    destroyFrame(); // a frame gives the permission and the login back
    // Without a frame the login taken before is given back here.
    if (m_login) {
        NuLogout(m_login);
        m_login = nullptr;
    }
    return 0;
}

int CManagerApp::InitInstance() {
    // Only one copy per desktop: a second one brings the first to the front
    // (found by " - " and the title in its window title) and ends.
    const QString title = HvString(IDS_MUTEX_TITLE);
    m_instanceMutex = std::make_unique<SingleInstance>(title);
    if (!m_instanceMutex->acquire()) {
        // Dropped at once, so that ExitInstance finds no lock object and does not release a lock
        // this copy never got.
        m_instanceMutex.reset();
        const QByteArray part = (" - " + title).toUtf8();
        if (msgbus::WindowHandle first = msgbus::find_window_title_part(part.toStdString()))
            RaiseWindow(first);
        return 0;
    }
    step(2);

    std::setlocale(LC_ALL, "");
    StartSplash(nullptr, 10000);
    step(3);
    m_folderFormat = QStringLiteral("application/x-qrnKELFolder");
    m_documentFormat = QStringLiteral("application/x-qrnKELDoc");

    if (NuLogin(&m_userId, &m_login, 0) != 0) {
        // Cleared before fail(), which would otherwise log out whatever a failed login left in the
        // handle.
        m_login = nullptr;
        return fail(IDS_LOGIN_FAILED);
    }
    step(9);
    char server[64] = {};
    DsaGetServerName(server);
    m_serverName = QString::fromUtf8(server);

    if (DsaResult rc = DsaReadUserAttributes(m_userId, &m_user, nullptr)) {
        // Two boxes appear in turn: the client status here, then the start-up error from fail().
        // The frame does not exist yet, so neither has a parent.
        ShowClientError(rc);
        return fail(IDS_USER_RECORD_FAILED);
    }
    // Any nonzero attribute value lets the user ask for administration. Whether it was granted is
    // kept apart, in m_adminMode.
    m_mayAdminister = m_user.attributes != 0;
    m_adminMode = false;
    if (m_mayAdminister) {
        std::uint32_t holder = m_userId;
        DsaPermission* permission = nullptr;
        // Refused (another holder) leaves administration mode off, silently.
        if (DsaRequestPermission(1, &permission, &holder) == 0 && permission) {
            m_adminPermission = permission;
            m_adminMode = true;
        }
    }

    m_indexingEnabled = IndexingEnabled() != 0;
    m_frame = new CMainFrame(m_indexingEnabled);
    // The larger value wins in each direction: a hint of 640 x 900 gives 800 x 900. Without a
    // primary screen the rectangle stays at the origin.
    QRect r(QPoint(0, 0), m_frame->sizeHint().expandedTo(QSize(800, 600)));
    if (QScreen* s = QGuiApplication::primaryScreen())
        r.moveCenter(s->availableGeometry().center());
    UIGetPlacement(m_frame, &r, "Manager");

    step(14);
    PNViewApi::SetAppThread(QThread::currentThread());
    TheViewerApi().SetAppWnd(m_frame);
    IndexingOpen(m_frame);

    // The registrations need the frame's handle, so they can only follow its construction. From
    // here on a failure also destroys the frame, through fail().
    if (DsaRegisterErrorNotification(m_frame->handle(), HV_CONNECTION_LOST, HV_MSG_CLIENT_ERROR) !=
        0)
        return fail(IDS_REGISTER_FAILED);
    if (DsaRegisterEventMsg(0x02000000, 1, 0, &m_serverEvents, m_frame->handle(),
                            HV_MSG_SERVER_EVENT) != 0) {
        m_serverEvents = nullptr;
        return fail(IDS_REGISTER_FAILED);
    }
    m_connectionLostShown = false;
    // The folder tree is used without a null test, so SetFolderView must have been called by now.
    // Only an inbox that cannot be added makes this fail.
    if (m_folderView->LoadFolders() != 0)
        return fail(IDS_STORE_FAILED);

    EndSplash();
    // 2 is the type SetFolderEvents pairs with the inbox message, matching the folder LoadFolders
    // selects.
    m_folderType = 2;
    m_frame->show();
    // LoadFolders selected the inbox without a refresh, so this command asks for the first
    // document list.
    m_frame->Post(WM_COMMAND, ID_REFRESH, 0);
    UpdateTitle();
    LoadCompanionSettings(*this);
    step(18);
    return 1;
}

// Runs again from the destructor after HubviewRun has called it; the reset pointer makes the
// second call a plain return.
int CManagerApp::ExitInstance() {
    if (m_instanceMutex)
        m_instanceMutex->release();
    m_instanceMutex.reset();
    return 0;
}

void CManagerApp::SetFolderView(CFolderView* view) {
    m_folderView = view;
}

void CManagerApp::RefreshDocuments() {
    if (m_managerView && m_frame)
        m_frame->Post(WM_COMMAND, ID_REFRESH, 0);
}

// InitInstance looks for an earlier copy by " - " followed by a title, so the separator here and
// the one there must stay the same.
void CManagerApp::UpdateTitle() {
    if (m_frame)
        m_frame->setWindowTitle(
            QStringLiteral("%1 - %2").arg(m_folderName, HvString(IDS_APP_TITLE)));
}

// Adds a registration when unregister is 0 and removes one when it is 1. The result is 1 only if
// the slot changed; an unreadable folder, a type without events, a slot already in the wanted
// state or a refused call gives 0.
int CManagerApp::SetFolderEvents(int unregister, std::uint32_t folder_id, int notify_first) {
    DocXFolderInfo info{};
    if (!m_folderView || DocXGetFolderInfo(folder_id, &info) != 0 || info.folder_type > 9)
        return 0;
    std::uint32_t message = 0;
    // Types 0 and 9 share a message as they share a slot. Types 1, 5, 6 and 8 have no message and
    // end in the default branch.
    switch (info.folder_type) {
    case 0:
    case 9:
        message = HV_MSG_PLAIN_EVENT;
        break;
    case 2:
        message = HV_MSG_INBOX_EVENT;
        break;
    case 3:
        message = HV_MSG_SCAN_EVENT;
        break;
    case 4:
        message = HV_MSG_SENT_EVENT;
        break;
    case 7:
        message = HV_MSG_TRASH_EVENT;
        break;
    default:
        return 0;
    }
    // A reference into the tree's own array, so the assignments below change what the tree holds
    // and later unregisters in its destructor.
    DsaEventRegistration*& kept = m_folderView->Registration(info.folder_type);
    if (unregister == 1 && kept) {
        // A refused removal keeps the handle, so it can be tried again.
        if (DsaUnregisterEvent(kept) != 0)
            return 0;
        kept = nullptr;
        return 1;
    }
    if (unregister == 0 && !kept) {
        // Sends the tree the message an event would bring, which makes it ask for a refresh.
        if (notify_first)
            msgbus::send(m_folderView->handle(), message, 0, 0, -1, nullptr);
        // Goes into a local first, so a failed registration leaves the slot null.
        DsaEventRegistration* r = nullptr;
        if (DsaRegisterEventMsg(folder_id, 2, 3, &r, m_folderView->handle(), message) != 0)
            return 0;
        kept = r;
        return 1;
    }
    return 0;
}

void CManagerApp::ShowClientError(DsaResult code) {
    const int id = HvClientErrorString(code);
    HvMessage(m_frame, id, BoxIcon::Error);
}

void CManagerApp::OnAppAbout() {
    QDialog dialog(m_frame);
    dialog.setObjectName(QString::number(IDD_ABOUT));
    dialog.setWindowTitle(
        QStringLiteral("%1 %2").arg(HvString(IDS_ABOUT), HvString(IDS_ABOUT_PRODUCT)));
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(HvString(IDS_ABOUT_PRODUCT), &dialog));
    auto* version = new QLabel(profile_text("Common", "Version", 255), &dialog);
    version->setObjectName(QString::number(IDC_ABOUT_VERSION));
    layout->addWidget(version);
    // The second and third values stand together without a space: R, S, B, M and E give "R SB M
    // E". Passing all five to one arg() call keeps a percent sign in a profile value from being
    // taken for a placeholder.
    auto* release =
        new QLabel(QStringLiteral("%1 %2%3 %4 %5")
                       .arg(profile_text("Common", "Release Info", 30),
                            profile_text("Common", "Software Base", 30),
                            profile_text("Common", "Build Version", 30),
                            profile_text("Common", "Model Key", 30), HvString(IDS_EDITION)),
                   &dialog);
    release->setObjectName(QString::number(IDC_ABOUT_RELEASE));
    layout->addWidget(release);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    layout->addWidget(buttons);
    dialog.exec();
}

void CManagerApp::OnFilePrintSetup() {
    PrintSetup();
}

void CManagerApp::OnFaxSetup() {
    const std::uint32_t device = OVGetDeviceID();
    if (device == 34) {
        HvMessage(m_frame, IDS_NO_DEVICE, BoxIcon::Warning);
        return;
    }
    OVSetupOptions(device, 0);
    if (m_frame)
        m_frame->ReadTelFlag(true);
}

void CManagerApp::OnSystemSetup() {
    OVSysSetDialog(m_userId);
}

int HubviewRun() {
    CManagerApp app;
    // Watched from the start: a signal that comes during start-up is acted
    // on once start-up is over. A session ending by signal closes the frame
    // as Exit does: the registrations, the permission and the login go back
    // to the server.
    SessionEnd session;
    // The lambda can run during start-up if a nested event loop is active, such as that of a
    // message box. quit() has no effect on an exec() that starts later, so the flag carries the
    // request to the test after InitInstance.
    bool ended = false;
    QObject::connect(&session, &SessionEnd::ending, qApp, [&ended] {
        ended = true;
        CManagerApp* a = theApp();
        if (a && a->mainFrame())
            a->mainFrame()->close();
        QApplication::quit();
    });
    if (!app.InitInstance()) {
        app.ExitInstance();
        return 0;
    }
    if (ended) {
        app.destroyFrame();
        app.ExitInstance();
        return 0;
    }
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, qApp, [](QSessionManager& m) {
        // A scan source still open keeps the session from ending.
        CManagerApp* a = theApp();
        // All conditions must hold before the logout is refused; once the scan process has ended,
        // a remaining window alone does not hold up the session.
        if (a && a->mainFrame() && PelionWindowExists() &&
            ScanProcessRuns(a->mainFrame()->ScanProcess())) {
            HvMessage(a->mainFrame(), IDS_PELION_SESSION, BoxIcon::Warning);
            m.cancel();
        }
    });
    const int rc = QApplication::exec();
    // The frame goes before the lock, so no second copy can start while this one is still giving
    // things back to the server.
    app.destroyFrame();
    app.ExitInstance();
    return rc;
}

namespace testhooks {
// Replaces any earlier hook; an empty function turns the calls off, because step() tests it first.
void on_step(std::function<void(int)> hook) {
    step_hook() = std::move(hook);
}
} // namespace testhooks

} // namespace orvl::hubview
