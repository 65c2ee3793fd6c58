// The start and end of hostwatch.
#include "hostwatch/hostwatch_start.h"

#include "bootbanner/bootbanner.h"
#include "dsa/dsa.h"
#include "dsalogin/dsalogin.h"
#include "msgbus/msgbus.h"
#include "peerdir/peerdir.h"
#include "remoteobj/objids.h"

#include <QCoreApplication>
#include <QMessageBox>

#include <cstring>
#include <vector>

namespace orvl::hostwatch {

namespace {

// Used both to open the object and as the event key, so the events registered for belong to the
// object the session holds open.
constexpr uint32_t kServerObject = 0x02000000;

// A running copy with exactly this title: asked to show itself, and true.
bool raise_running(const std::string& title) {
    // The match is on the whole title, so the title must be complete, server suffix included,
    // before this is called.
    const msgbus::WindowHandle w = msgbus::find_window(nullptr, title.c_str());
    if (w)
        msgbus::post(w, kMsgShowYourself, 0, 0);
    return w != 0;
}

// Clears the connection together with the login, so anything that needs s->c has to be released
// first.
void logout(HostwatchSession* s) {
    if (s->login)
        NuLogout(s->login);
    s->login = nullptr;
    s->c = nullptr;
}

} // namespace

// Returns null both when a running copy was raised and when a step failed; only the object and
// event steps tell the user. Each failure undoes what was acquired before it. On success the
// session keeps the login, object and registration until EndHostwatch, and the caller owns the
// window.
std::unique_ptr<HostwatchWindow> StartHostwatch(HostwatchSession* s, HostPrompts prompts) {
    // The default captures the session pointer, so the session must outlive every copy of prompts,
    // including what is handed to the window.
    if (!prompts.tell)
        prompts.tell = [s](const std::string& text) {
            QMessageBox::critical(nullptr, QString::fromStdString(s->title),
                                  QString::fromStdString(text));
        };
    // The title, the server list, one copy per listed server.
    s->title =
        QCoreApplication::translate("hostwatch", "Quaddle Server Status Screen").toStdString();
    std::vector<NosServerEntry> servers(32);
    uint32_t count = 0;
    if (DsaGetServersList(servers.data(), 32, &count) != 0)
        return nullptr;
    // With one server the final title is known already, so a second copy stops here without
    // logging in. A count of 0 takes the later path, like 2 or more.
    if (count == 1) {
        s->title += " - " + std::string(servers[0].name, strnlen(servers[0].name, 48));
        if (raise_running(s->title))
            return nullptr;
    }
    // The splash while logging in.
    StartSplash(nullptr, 10000);
    NuLoginHandle* login = nullptr;
    if (NuLogin(&s->user, &login, NU_LOGIN_LOCAL) != 0) {
        // A failed login may still have set the handle, which is then released here.
        if (login)
            NuLogout(login);
        EndSplash();
        return nullptr;
    }
    s->login = login;
    s->c = DsaGetConnection();
    // Several servers listed: the server of the login names the window.
    if (count != 1) {
        char name[64] = {};
        DsaGetServerName(name);
        s->title += " - " + std::string(name, strnlen(name, 48));
        if (raise_running(s->title)) {
            logout(s);
            EndSplash();
            return nullptr;
        }
    }
    // The Server object and its events.
    if (NW_OVObjOpenObject(s->c, &s->server, 2, OBJ_CLASS_SERVER, kServerObject, 0, 3, 0) !=
        OBJ_OK) {
        s->server = 0;
        EndSplash();
        prompts.tell(HostString(61206));
        logout(s);
        return nullptr;
    }
    OVObjEventKey key{1, kServerObject, 0};
    uint16_t returned = 0;
    // A successful call that registered nothing (returned is 0) counts as a failure too.
    if (NW_OVObjEventFunc(s->c, 1, 1, &key, &returned, &s->registration) != OBJ_OK ||
        returned < 1) {
        s->registration = 0;
        EndSplash();
        prompts.tell(HostString(61207));
        NW_OVObjCloseObject(s->c, s->server);
        s->server = 0;
        logout(s);
        return nullptr;
    }
    // An administrator by either record.
    DsaUserRecord rec{}, nos{};
    // Both reads must succeed, otherwise admin is false. Bit 1 in either record is enough:
    // attributes 2 and 1 combine to 3, which passes.
    s->admin = DsaReadUserAttributes(s->user, &rec, nullptr) == 0 &&
               DsaGetNosUserInfo(nullptr, &nos) == 0 && ((rec.attributes | nos.attributes) & 1);
    // The window; the splash goes once it is there.
    auto window =
        std::make_unique<HostwatchWindow>(s->c, s->server, s->registration, s->admin, prompts);
    window->setWindowTitle(QString::fromStdString(s->title));
    HostwatchWindow* w = window.get();
    msgbus::register_widget(w, "hostwatch", [w](uint32_t m, uint64_t, int64_t) -> int64_t {
        if (m != kMsgShowYourself)
            return 0;
        w->showNormal();
        w->raise();
        w->activateWindow();
        return 1;
    });
    window->show();
    EndSplash();
    return window;
}

void EndHostwatch(HostwatchSession* s) {
    // Events go first, then the object, then the login, because the first two calls need the
    // connection that logout clears. Zeroed fields make a repeated call harmless.
    if (s->registration) {
        uint16_t returned = 0;
        NW_OVObjEventFunc(s->c, 2, 1, &s->registration, &returned, nullptr);
    }
    s->registration = 0;
    if (s->server)
        NW_OVObjCloseObject(s->c, s->server);
    s->server = 0;
    logout(s);
}

} // namespace orvl::hostwatch
