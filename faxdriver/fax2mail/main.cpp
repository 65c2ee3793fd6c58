// orvl-fax2mail: delivers the received faxes of the user's In Box as mail.
#include "fax2mail/fax2mail.h"

#include <cstdio>
#include <cstring>
#include <string>

// Loads the configured mailbox, lets the command line replace it, makes one run and passes that
// run's code on as the exit status.
int main(int argc, char** argv) {
    using namespace orvl::fax2mail;
    Mailbox box = configured_mailbox();
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if ((a == "--maildir" || a == "--mbox") && i + 1 < argc) {
            (a == "--maildir" ? box.maildir : box.mbox) = argv[++i];
            // run_fax2mail prefers the mbox whenever one is set, so a configured mbox has to be
            // cleared for --maildir to take effect.
            if (a == "--maildir")
                box.mbox.clear();
        } else {
            std::fprintf(stderr, "usage: orvl-fax2mail [--maildir DIR | --mbox FILE]\n");
            return kExitUsage;
        }
    }
    RunReport report;
    const int code = run_fax2mail(box, &report);
    if (!report.errors.empty())
        std::fprintf(stderr, "%s", report.errors.c_str());
    return code;
}
