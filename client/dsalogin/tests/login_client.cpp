// Test helper: a program of the workstation that logs in through NuLogin.
// Arguments: the login flags, then "pick=N" to choose entry N in the
// selection dialog (otherwise the dialog is cancelled). Prints "DIALOG n"
// for each dialog shown, "MESSAGE n" for each message, then
// "RESULT rc user_id server"; holds the login until its stdin gives a line
// or ends, logs out and prints "DONE".
#include "dsalogin/dsalogin.h"
#include "dsalogin/testhooks.h"

#include <QComboBox>
#include <QDialog>
#include <QPushButton>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    uint16_t flags = argc > 1 ? uint16_t(atoi(argv[1])) : 0;
    int pick = -1;
    for (int i = 2; i < argc; ++i)
        if (std::string(argv[i]).rfind("pick=", 0) == 0)
            pick = atoi(argv[i] + 5);
    namespace hooks = orvl::dsalogin::testhooks;
    hooks::on_message([](int id) {
        printf("MESSAGE %d\n", id);
        fflush(stdout);
    });
    hooks::on_dialog([pick](QDialog* d) {
        printf("DIALOG %s\n", d->objectName().toUtf8().constData());
        fflush(stdout);
        if (auto* list = d->findChild<QComboBox*>("1108"); list && pick >= 0) {
            list->setCurrentIndex(pick);
            d->findChild<QPushButton*>("1")->click();
        } else {
            d->findChild<QPushButton*>("2")->click();
        }
    });
    uint32_t id = 0xFFFFFFFF;
    NuLoginHandle* h = nullptr;
    uint16_t rc = NuLogin(&id, &h, flags);
    char server[48] = {};
    if (rc == 0)
        DsaGetServerName(server);
    printf("RESULT %u %u %s\n", rc, rc == 0 ? id : 0u, server);
    fflush(stdout);
    if (rc != 0)
        return 0;
    std::string line;
    std::getline(std::cin, line);
    printf("LOGOUT %u\n", NuLogout(h));
    printf("DONE\n");
    fflush(stdout);
    return 0;
}
