// Test helper: the document server's request engine and the login helpers
// in one process, as at the server's start. Sets up the new database through
// a local login, then logs in with NuLogin's local flag. Prints "DIALOG n"
// and "MESSAGE n" for anything shown, "INIT r", "RESULT rc user_id",
// "SHARED in_progress logged_in", "DEFAULT text" and "STOPPED rc".
#include "dsalogin/dsalogin.h"
#include "dsalogin/testhooks.h"

#include "crossproc/crossproc.h"
#include "osglue/profile.h"
#include "reqengine/reqengine.h"

#include <QDialog>
#include <QPushButton>

#include <unistd.h>

#include <cstdio>
#include <cstring>

int main() {
    namespace hooks = orvl::dsalogin::testhooks;
    hooks::on_message([](int id) { printf("MESSAGE %d\n", id); });
    hooks::on_dialog([](QDialog* d) {
        printf("DIALOG %s\n", d->objectName().toUtf8().constData());
        d->findChild<QPushButton*>("2")->click();
    });
    WrtProfileInt("Orvella Network Services", "Port", 0);
    WrtProfileInt("Orvella Network Services", "Server Mode", 1);
    if (RPSInitialize() != RPS_OK) {
        printf("FAIL\n");
        return 1;
    }
    WrtProfileInt("Orvella Network Services", "Port", SMGetServicePort());
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    host[47] = 0;

    // The server's start: a local login without a user, then the database.
    uint32_t id = 0;
    uint32_t init = 0;
    if (DsaInitialize() == 0 && DsaLoginHYL(host, "", &id, 0, 1) == 0) {
        init = NuInitializeDB();
        DsaUserRecord r{};
        strcpy(r.nos_name, "Orvella");
        r.attributes = 1;
        init = init && NuAddUser(&r, &id);
        DsaLogoutHYL(0);
    }
    DsaShutdown();
    printf("INIT %u\n", init);

    NuLoginHandle* h = nullptr;
    uint32_t user = 0;
    uint16_t rc = NuLogin(&user, &h, NU_LOGIN_LOCAL | NU_LOGIN_ADMIN);
    printf("RESULT %u %u\n", rc, user);
    int32_t in_progress = -1, logged_in = -1;
    SD_GetConnectionInfo(&in_progress, &logged_in, nullptr, nullptr);
    printf("SHARED %d %d\n", in_progress, logged_in);
    char def[64] = {};
    ReadProfileStr("DsaUtil", "DefaultHYLServer", def, sizeof def, "(none)");
    printf("DEFAULT %s\n", def);
    if (rc == 0)
        NuLogout(h);
    printf("STOPPED %u\n", RPSShutdown());
    fflush(stdout);
    return 0;
}
