// The client API over dsa and dsalogin, and the user's boxes over Qt.
#include "startstop/dsaclientapi.h"
#include "corekit/byteorder.h"
#include "startstop/startstop.h"

#include "dsa/dsa.h"
#include "dsalogin/dsalogin.h"
#include "osglue/debuglog.h"
#include "peerdir/peerdir.h"
#include "remoteobj/attrids.h"
#include "remoteobj/objids.h"
#include "widgetkit/widgetkit.h"

#include <QApplication>
#include <QMessageBox>

#include <chrono>
#include <thread>

namespace orvl::startstop {

namespace {

constexpr uint16_t kSearchAll = 8;

// The local host name as the network services give it (47 characters).
std::string local_host_name() {
    NosSession* session = nullptr;
    if (NosInitialize(&session) != NOS_OK)
        return {};
    // Zeroed here and ended again after the call, so the text is terminated whatever the call
    // leaves in the buffer.
    char name[48] = {};
    const bool ok = NosGetLocalHostName(session, name, sizeof name) == NOS_OK;
    NosShutdown(session);
    name[sizeof name - 1] = 0;
    return ok ? name : "";
}

// The server the state calls log in to: the configured one, else this
// machine's own.
std::string state_server() {
    // Starts empty, so if no name is filled in, the test on name[0] falls through to the local
    // host name.
    char name[48] = {};
    char title[48] = {};
    GetServerName(name, title);
    return name[0] ? std::string(name) : local_host_name();
}

// The cast gives null both when there is no application object and when it is a plain
// QCoreApplication, in which Qt can't show widgets.
bool has_gui() {
    return qobject_cast<QApplication*>(QApplication::instance()) != nullptr;
}

} // namespace

bool DsaClientApi::Initialize() {
    return DsaInitialize() == 0;
}

bool DsaClientApi::Shutdown() {
    return DsaShutdown() == 0;
}

bool DsaClientApi::LocalLogin(const std::string& server) {
    const std::string name = server.empty() ? local_host_name() : server;
    if (name.empty())
        return false;
    // The server this process has just started is found by its answer to
    // the network probe, which a busy machine can send after the probe's
    // wait: the list is built again for up to 10 s before the start fails.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Only DSAERR_CANNOT_CONNECT is tried again; any other result ends the loop at once. The
    // deadline is checked after an attempt, so there is at least one, and with 200 ms pauses about
    // 50 at most.
    for (;;) {
        uint32_t id = 0;
        const DsaResult rc = DsaLoginHYL(name.c_str(), "", &id, 0, 1);
        if (rc != DSAERR_CANNOT_CONNECT || std::chrono::steady_clock::now() >= end)
            return rc == 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        NosRefreshServerList();
    }
}

bool DsaClientApi::Logout() {
    return DsaLogoutHYL(0) == 0;
}

bool DsaClientApi::RootHasUsers() {
    uint32_t root = 0;
    if (DsaGetWellKnownId(DSA_WK_ROOT, &root) != 0)
        return false;
    DsaSet* set = nullptr;
    uint16_t count = 0;
    if (DsaEstablishSet(OBJ_CLASS_USER, root, 0, &set, &count) != 0)
        return false;
    // The set is needed only for its count, which is already copied, so it is released before the
    // result is worked out.
    DsaReleaseSet(set);
    return count > 0;
}

bool DsaClientApi::InitializeDB() {
    return NuInitializeDB() != 0;
}

// A success holds one DsaInitialize and one login, which CloseServer gives back in reverse order.
// A failed login undoes the DsaInitialize here and leaves open_ alone, so nothing remains to be
// closed.
bool DsaClientApi::OpenServer() {
    if (DsaInitialize() != 0)
        return false;
    // A process already logged in shares its connection.
    const std::string server = DsaGetConnection() ? std::string() : state_server();
    uint32_t id = 0;
    if (DsaLoginHYL(server.c_str(), "", &id, 0, 1) != 0) {
        DsaShutdown();
        return false;
    }
    ++open_;
    return true;
}

void DsaClientApi::CloseServer() {
    // Without an open session this does nothing, so a stray call can't log out a connection that
    // OpenServer did not count.
    if (open_ == 0)
        return;
    --open_;
    DsaLogoutHYL(0);
    DsaShutdown();
}

// Inside an OpenServer series the call uses the session already held; otherwise it gets a session
// of its own, closed again before the result is returned. A session that can't be opened gives
// false without running the call.
template <class F> bool DsaClientApi::logged_in(F call) {
    if (open_ > 0)
        return call();
    if (!OpenServer())
        return false;
    const bool ok = call();
    CloseServer();
    return ok;
}

bool DsaClientApi::GetShutDownState(uint16_t* state) {
    if (!state)
        return false;
    return logged_in([&] {
        // The state travels as two bytes, low byte first: 01 00 is read as 1. The caller's value
        // is written only when the read succeeded.
        uint8_t b[2] = {};
        if (DsaGetServerData(OVAID_SHUT_DOWN, 0, OV_TYPE_WORD, sizeof b, b) != 0)
            return false;
        *state = corekit::load_le16(b);
        return true;
    });
}

bool DsaClientApi::SetShutDownState(uint16_t state) {
    return logged_in([&] {
        uint8_t b[2];
        corekit::store_le16(b, 0, state);
        return DsaSetServerData(OVAID_SHUT_DOWN, 0, OV_TYPE_WORD, sizeof b, b) == 0;
    });
}

bool DsaClientApi::CountLogins(uint32_t* count) {
    if (!count)
        return false;
    return logged_in([&] {
        DsaAttrSet* set = nullptr;
        uint16_t n = 0;
        if (DsaEstablishAttributeSet(OBJID_SERVER, kSearchAll, OVAID_USER_ID, 0, &set, &n) != 0)
            return false;
        // n was filled when the set was built, so the set can go before the count is stored.
        DsaReleaseAttrSet(set);
        *count = n;
        return true;
    });
}

int DsaClientApi::AskYesNo(const std::string& text, const std::string& caption) {
    // With nobody to ask, the answer is No, so a shut-down is never confirmed by default.
    if (!has_gui()) {
        LogPrintf(LogOpen("startstop"), "No user interface to confirm the shut-down: No\n");
        return SS_IDNO;
    }
    QWidget* active = QApplication::activeWindow();
    QMessageBox box(QMessageBox::Warning, QString::fromStdString(caption),
                    QString::fromStdString(text), QMessageBox::Yes | QMessageBox::No,
                    active ? active->window() : nullptr);
    box.setWindowFlags(box.windowFlags() | Qt::WindowStaysOnTopHint);
    box.raise();
    box.activateWindow();
    // Everything but an explicit Yes counts as No, including closing the box.
    return box.exec() == QMessageBox::Yes ? SS_IDYES : SS_IDNO;
}

void DsaClientApi::ShowWait(const std::string& text) {
    if (!has_gui()) {
        LogPrintf(LogOpen("startstop"), "%s\n", text.c_str());
        return;
    }
    // One wait message at a time: a further call changes the text of the open one, so a single
    // CloseWait ends it however often ShowWait ran.
    if (wait_)
        UISetWaitMessage(wait_, text.c_str());
    else
        wait_ = UIBeginWaitMessage(text.c_str());
}

void DsaClientApi::CloseWait() {
    if (!wait_)
        return;
    UIEndWaitMessage(wait_);
    // Cleared so that a second CloseWait does nothing and the next ShowWait begins a new message.
    wait_ = nullptr;
}

// Created on the first call and kept for the life of the process. All callers share its open_
// count and wait message, and none of them owns it.
DsaClientApi& TheDsaClientApi() {
    static DsaClientApi api;
    return api;
}

} // namespace orvl::startstop
