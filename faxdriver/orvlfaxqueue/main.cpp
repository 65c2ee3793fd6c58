// orvlfaxqueue: the fax printer's set-up step (printer initialise). It
// writes the queue's PPD into the instance and makes the CUPS queue named by
// [Drivers] FaxDriver on the orvlfax backend, under the operation policy
// that authenticates the job's user.
//
//   orvlfaxqueue [--ppd SHIPPED_PPD] [--no-policy]
#include "orvlfaxqueue/queuesetup.h"

#include "instance/instance.h"
#include "tcpanel/printerservices.h"
#include "tcraster/devmode.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Prepares the fax printer in one pass: read the shipped PPD, adapt it to the settings and locale,
// store it in the instance, have lpadmin make the queue from it, then set the queue's printer
// data. The order matters, since lpadmin reads the stored file and the printer data belongs to an
// existing queue. Exit code 2 means wrong usage and 1 a failed step.
extern char** environ;

namespace {

std::string self_dir() {
    char buf[4096] = {};
    // readlink adds no terminator, so the string is built from the returned length. On failure the
    // folder is empty.
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string p = n > 0 ? std::string(buf, n) : std::string();
    return p.substr(0, p.find_last_of('/'));
}

// Waits for the program and gives its exit code, 127 when it can't be started or 128 when a signal
// ended it.
int run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return 127;
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128;
}

} // namespace

int main(int argc, char** argv) {
    // The choice between A4 and Letter below follows the locale, so it has to be taken from the
    // environment first.
    std::setlocale(LC_ALL, "");
    std::string shipped = self_dir() + "/../share/cups/orvella-fax.ppd";
    bool policy = true;
    for (int i = 1; i < argc; ++i) {
        // A trailing --ppd without a value fails this test and ends in the usage message.
        if (!std::strcmp(argv[i], "--ppd") && i + 1 < argc)
            shipped = argv[++i];
        else if (!std::strcmp(argv[i], "--no-policy"))
            policy = false;
        else {
            std::fprintf(stderr, "usage: %s [--ppd SHIPPED_PPD] [--no-policy]\n", argv[0]);
            return 2;
        }
    }
    std::ifstream in(shipped);
    if (!in) {
        std::fprintf(stderr, "orvlfaxqueue: no PPD at %s\n", shipped.c_str());
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    const std::string dir = orvl::instance::path(orvl::instance::Folder::Tmp);
    if (dir.empty()) {
        std::fprintf(stderr, "orvlfaxqueue: no instance folder\n");
        return 1;
    }
    const std::string ppd = dir + "/orvella-fax.ppd";
    {
        // The inner block closes the file, so its buffered text is written out before lpadmin
        // reads it.
        std::ofstream out(ppd, std::ios::trunc);
        out << orvl::orvlfaxqueue::queue_ppd(text.str(), orvl::orvlfaxqueue::colour_allowed(),
                                             orvl::faxdevmode::IsMetricCountry());
        if (!out) {
            std::fprintf(stderr, "orvlfaxqueue: %s can't be written\n", ppd.c_str());
            return 1;
        }
    }
    // Makes the PPD readable for other accounts whatever the umask was.
    chmod(ppd.c_str(), 0644);
    const std::string queue = orvl::orvlfaxqueue::queue_name();
    const int rc = run(orvl::orvlfaxqueue::lpadmin_args(queue, ppd, policy));
    if (rc != 0) {
        std::fprintf(stderr, "orvlfaxqueue: lpadmin failed for %s (%d)\n", queue.c_str(), rc);
        return 1;
    }
    // Printer initialise: the queue's printer data.
    orvl::tcpanel::DrvPrinterEvent(queue, 3, 0, nullptr);
    std::printf("%s\n", queue.c_str());
    return 0;
}
