// hostwatch: shows one document server's state to an administrator and asks
// it to shut down. One window per server: a second start raises the first.
#include "hostwatch/hostwatch_window.h"

#include "dsa/dsa.h"
#include "dsalogin/dsalogin.h"
#include "msgbus/msgbus.h"
#include "peerdir/peerdir.h"
#include "remoteobj/objids.h"

#include <QApplication>
#include <QMessageBox>

#include <vector>

namespace {

constexpr const char* kTitle = "Quaddle Server Status Screen";

// A running copy for this title: raised, and true.
bool raise_running(const std::string& title) {
    const orvl::msgbus::WindowHandle w = orvl::msgbus::find_window(nullptr, title.c_str());
    if (w)
        orvl::msgbus::post(w, 7007, 0, 0);
    return w != 0;
}

} // namespace

int main(int argc, char** argv) {
    using namespace orvl::hostwatch;
    QApplication app(argc, argv);
    std::string title = QCoreApplication::translate("hostwatch", kTitle).toStdString();
    std::vector<NosServerEntry> servers(32);
    uint32_t count = 0;
    if (DsaGetServersList(servers.data(), 32, &count) != 0)
        return 0;
    if (count == 1) {
        title += " - " + std::string(servers[0].name, strnlen(servers[0].name, 48));
        if (raise_running(title))
            return 0;
    }
    uint32_t user = 0;
    NuLoginHandle* login = nullptr;
    if (NuLogin(&user, &login, NU_LOGIN_LOCAL) != 0) {
        if (login)
            NuLogout(login);
        return 0;
    }
    OBJ_CONN_HANDLE c = DsaGetConnection();
    if (count != 1) {
        char name[64] = {};
        DsaGetServerName(name);
        title += " - " + std::string(name, strnlen(name, 48));
        if (raise_running(title)) {
            NuLogout(login);
            return 0;
        }
    }
    ObjectHandle server = 0;
    if (NW_OVObjOpenObject(c, &server, 2, OBJ_CLASS_SERVER, 0x02000000, 0, 3, 0) != OBJ_OK) {
        QMessageBox::critical(nullptr, QString::fromStdString(title),
                              QString::fromStdString(HostString(61206)));
        NuLogout(login);
        return 0;
    }
    OVObjEventKey key{1, 0x02000000, 0};
    uint16_t returned = 0;
    uint32_t registration = 0;
    if (NW_OVObjEventFunc(c, 1, 1, &key, &returned, &registration) != OBJ_OK || returned < 1) {
        QMessageBox::critical(nullptr, QString::fromStdString(title),
                              QString::fromStdString(HostString(61207)));
        NW_OVObjCloseObject(c, server);
        NuLogout(login);
        return 0;
    }
    DsaUserRecord rec{}, nos{};
    const bool admin = DsaReadUserAttributes(user, &rec, nullptr) == 0 &&
                       DsaGetNosUserInfo(nullptr, &nos) == 0 &&
                       ((rec.attributes | nos.attributes) & 1) != 0;
    HostwatchWindow window(c, server, registration, admin);
    window.setWindowTitle(QString::fromStdString(title));
    window.on_end = [] { QCoreApplication::quit(); };
    orvl::msgbus::register_widget(&window, "hostwatch", [&window](uint32_t m, uint64_t, int64_t) {
        if (m == 7007) {
            window.showNormal();
            window.raise();
            window.activateWindow();
        }
        return int64_t(0);
    });
    window.show();
    const int rc = app.exec();
    NW_OVObjEventFunc(c, 2, 1, &registration, &returned, nullptr);
    NW_OVObjCloseObject(c, server);
    NuLogout(login);
    return rc;
}
