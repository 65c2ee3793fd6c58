// Test helper: a program of the workstation that runs the server selection
// on its own. Arguments: the preferred server name and the entry to pick in
// the dialog. Prints "CONNECTIONS n" (all network connections), then
// "DIALOG count current first last" when the dialog opens, then
// "RESULT rc chosen name" and "SPARE 1" when the 64th entry of the caller's
// buffer was left untouched (else "SPARE 0"), then "LOGIN rc" of a client
// login to the chosen server by its name.
#include "dsa/dsa.h"
#include "dsalogin/dsalogin.h"
#include "dsalogin/testhooks.h"

#include <QComboBox>
#include <QDialog>
#include <QPushButton>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    const int pick = atoi(argv[2]);
    NosSession* nos = nullptr;
    if (NosInitialize(&nos) != NOS_OK)
        return 3;
    unsigned n = 0;
    NosConnectionRecord rec{};
    for (uint16_t rc = NosGetFirstConnection(nos, &rec); rc == NOS_OK && n < 1000;
         rc = NosGetNextConnection(nos, &rec))
        ++n;
    NosShutdown(nos);
    printf("CONNECTIONS %u\n", n);
    fflush(stdout);

    namespace hooks = orvl::dsalogin::testhooks;
    hooks::on_message([](int id) {
        printf("MESSAGE %d\n", id);
        fflush(stdout);
    });
    hooks::on_dialog([pick](QDialog* d) {
        auto* list = d->findChild<QComboBox*>("1108");
        if (!list) {
            d->reject();
            return;
        }
        printf("DIALOG %d %d %s %s\n", list->count(), list->currentIndex(),
               list->itemText(0).toUtf8().constData(),
               list->itemText(list->count() - 1).toUtf8().constData());
        fflush(stdout);
        list->setCurrentIndex(pick);
        d->findChild<QPushButton*>("1")->click();
    });
    NuConnectionEntry entries[NU_MAX_CONNECTIONS];
    memset(entries, 0x5A, sizeof entries);
    uint32_t chosen = 9999;
    const uint16_t rc = NuSelectFromHYLServerDialog(argv[1], entries, &chosen);
    const char* name = "";
    if (rc == 0 && chosen < NU_MAX_CONNECTIONS) {
        entries[chosen].display_name[63] = 0;
        name = entries[chosen].display_name;
    }
    printf("RESULT %u %u %s\n", rc, chosen, name);
    const auto* spare = reinterpret_cast<const unsigned char*>(&entries[NU_MAX_CONNECTIONS - 1]);
    bool untouched = true;
    for (size_t i = 0; i < sizeof entries[0]; ++i)
        untouched = untouched && spare[i] == 0x5A;
    printf("SPARE %d\n", untouched ? 1 : 0);
    fflush(stdout);
    if (rc == 0) {
        uint32_t user = 0;
        const DsaResult login =
            DsaInitialize() == 0 ? DsaLoginHYL(name, "", &user, 0, 0) : DsaResult(DSAERR_CANNOT_CONNECT);
        printf("LOGIN %u\n", login);
        fflush(stdout);
        if (login == 0)
            DsaLogoutHYL(0);
        DsaShutdown();
    }
    return 0;
}
