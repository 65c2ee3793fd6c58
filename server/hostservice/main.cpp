// hostservice: the document server and the device side as a daemon.
#include "hostservice/hostservice.h"

#include <pthread.h>
#include <signal.h>
#include <stdio.h>

#include <initializer_list>

int main(int argc, char** argv) {
    orvl::hostservice::Options options;
    const char* error = "";
    if (!orvl::hostservice::ParseOptions(argc, argv, &options, &error)) {
        fprintf(stderr, "%s\n", error);
        return 2;
    }
    // The stop signals are taken by the control handler's thread only: block
    // them here, before any thread is made, so every thread inherits that.
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2})
        sigaddset(&set, s);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signal(SIGPIPE, SIG_IGN);
    return orvl::hostservice::ServiceMain(options);
}
