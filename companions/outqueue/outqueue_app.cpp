// The fax manager's start-up.
#include "outqueue/outqueue_app.h"
#include "outqueue/strings.h"

#include "bootbanner/bootbanner.h"
#include "instance/instance.h"
#include "pageops/pageops.h"

#include <QLockFile>

#include <clocale>

namespace orvl::outqueue {

namespace {
// Starts the program in a fixed order: lock file, splash, login, user record, frame, then the
// server registrations. A step that fails undoes the earlier ones and makes InitInstance return
// false. The login belongs to the application until the frame exists and to the frame from then
// on, so just one of them logs out.
constexpr std::uint32_t kServerObject = 0x02000000;
} // namespace

COutqueueApp::COutqueueApp(FrameServices services) : services_(std::move(services)) {}

// The frame goes first, as its clean-up still uses the server. login_ is set here only if start-up
// failed between login and hand-over. The lock is released last, so a new copy can't start before
// this one has finished.
COutqueueApp::~COutqueueApp() {
    frame_.reset();
    if (login_)
        NuLogout(login_);
    lock_.reset();
}

// Drops all other characters, so a title such as "Fax Manager 2" gives "FaxManager2.lock".
std::string COutqueueApp::LockFileName() {
    // Letters and digits of the window title.
    std::string name;
    for (char c : OqStdString(61343))
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            name += c;
    return name + ".lock";
}

// A message of 0 skips the first box. The splash stays until the boxes are dismissed.
bool COutqueueApp::fail_start(int message, bool with_terminating) {
    if (message)
        OqMessage(nullptr, message, BoxKind::Error);
    if (with_terminating)
        OqMessage(nullptr, 10114, BoxKind::Error);
    EndSplash();
    return false;
}

bool COutqueueApp::InitInstance() {
    const std::string title = OqStdString(61343);
    const std::string run = instance::path(instance::Folder::Run);
    if (run.empty())
        return false;
    lock_ = std::make_unique<QLockFile>(QString::fromStdString(run + "/" + LockFileName()));
    // With 0, age alone never makes the lock stale, so a copy may run for any length of time and
    // keep it.
    lock_->setStaleLockTime(0);
    if (!lock_->tryLock(0)) {
        lock_.reset();
        if (msgbus::WindowHandle w = msgbus::find_window(nullptr, title.c_str()))
            msgbus::post(w, OQ_MSG_RAISE, 0, 0);
        return false;
    }
    std::setlocale(LC_ALL, "");
    StartSplash(nullptr, 10000);
    if (NuLogin(&m_userId, &login_, 0) != 0) {
        login_ = nullptr;
        EndSplash();
        return false;
    }
    if (DsaResult rc = DsaReadUserAttributes(m_userId, &m_user, nullptr))
        return fail_start(ErrorStringOf(rc), true);
    // Ensures a terminator before the array is read as a C string.
    m_user.nos_name[sizeof m_user.nos_name - 1] = 0;
    frame_ = std::make_unique<CMainFrame>(m_user.nos_name, services_);
    // From here the frame releases the login when it closes.
    frame_->SetLogin(login_);
    login_ = nullptr;
    const msgbus::WindowHandle bus = frame_->bus_window();
    if (DsaRegisterErrorNotification(bus, DSAERR_COMMUNICATION_LOST, OQ_MSG_ERROR_NOTICE) != 0) {
        // Destroying the frame also logs out, as it already holds the login.
        frame_.reset();
        return fail_start(0, true);
    }
    frame_->error_notice_registered = true;
    DsaEventRegistration* server = nullptr;
    if (DsaRegisterEventMsg(kServerObject, DSA_EVENT_OBJECT, 0, &server, bus,
                            OQ_MSG_SERVER_CHANGED) != 0) {
        frame_.reset();
        return fail_start(61345, false);
    }
    DocXFolderInfo info{};
    DsaEventRegistration* outbox = nullptr;
    if (DocXGetFolderID(1, &m_outbox) != 0 || DocXGetFolderInfo(m_outbox, &info) != 0 ||
        DsaRegisterEventMsg(m_outbox, DSA_EVENT_CHILDREN, kClassJob, &outbox, bus,
                            OQ_MSG_OUTBOX_CHANGED) != 0) {
        // The frame doesn't know this registration until SetRegistrations, so it has to be ended
        // by hand.
        DsaUnregisterEvent(server);
        OqMessage(nullptr, 61289, BoxKind::Error);
        frame_.reset();
        return fail_start(0, true);
    }
    frame_->SetRegistrations(server, outbox);
    EndSplash();
    frame_->show();
    frame_->setWindowTitle(QString::fromStdString(title));
    return true;
}

} // namespace orvl::outqueue
