// A second program asking for the address book window: prints AbookDialog's
// result. When no window is found it opens one, which it closes at once.
#include "rolodeck/rolodeck.h"

#include <QApplication>
#include <QDialog>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    orvl::rolodeck::testhooks::on_message([](int, const std::string&) { return 0x400; });
    orvl::rolodeck::testhooks::on_dialog([](QDialog* d) { d->reject(); });
    const int rc = AbookDialog(nullptr, 0);
    std::printf("%d\n", rc);
    return 0;
}
