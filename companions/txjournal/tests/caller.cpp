// Calls FaxLogDialog once from a process of its own and prints "DONE".
#include "txjournal/txjournal.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    FaxLogDialog(nullptr);
    std::printf("DONE\n");
    std::fflush(stdout);
    return 0;
}
