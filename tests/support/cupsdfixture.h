// A private CUPS scheduler for tests: cupsd run as the test's user in a
// folder of its own, listening on a Unix socket there, with the stock
// filters and backends plus any of ours, FileDevice Yes (file: queues) and
// ORVL_HOME passed to filters. CUPS_SERVER points at it while it lives.
#pragma once

#include "childproc.h"
#include "testsupport.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace orvltest {

class PrivateCupsd {
public:
    // True when cupsd and the tools the fixture uses are installed.
    static bool available() {
        for (const char* tool : {"/usr/sbin/cupsd", "lpadmin", "lpstat"})
            if (!have_program(tool))
                return false;
        return true;
    }

    // `filters`: (name, path) of extra filters linked into the filter folder.
    explicit PrivateCupsd(std::vector<std::pair<std::string, std::string>> filters = {})
        : filters_(std::move(filters)) {}
    ~PrivateCupsd() {
        if (cupsd_)
            cupsd_->stop(0);
        unsetenv("CUPS_SERVER");
    }

    // Before start(): a backend of ours, copied in with mode 0700 so that the
    // scheduler runs it as root (as an installed backend of that mode runs).
    void add_backend(const std::string& name, const std::string& path) {
        backends_.emplace_back(name, path);
    }
    // Before start(): more lines for cupsd.conf (an operation policy, say).
    void add_conf(const std::string& text) { extra_conf_ += text; }

    // Configures and starts cupsd; empty on success, else why not.
    std::string start() {
        namespace fs = std::filesystem;
        const std::string& d = dir_.path();
        for (const char* sub : {"root", "root/ppd", "bin", "bin/filter", "bin/backend", "spool",
                                "tmp", "cache", "state", "log", "out"})
            fs::create_directories(d + "/" + sub);
        // Filters and backends run as the scheduler's user: open the folders.
        chmod(d.c_str(), 0755);
        chmod((d + "/tmp").c_str(), 01777);
        chmod((d + "/out").c_str(), 01777);
        for (const char* sub : {"daemon", "monitor", "notifier", "cgi-bin", "driver"})
            if (fs::exists(std::string("/usr/lib/cups/") + sub))
                fs::create_symlink(std::string("/usr/lib/cups/") + sub, d + "/bin/" + sub);
        for (const auto& f : fs::directory_iterator("/usr/lib/cups/filter"))
            fs::create_symlink(f.path(), d + "/bin/filter/" + f.path().filename().string());
        for (const auto& f : fs::directory_iterator("/usr/lib/cups/backend"))
            fs::create_symlink(f.path(), d + "/bin/backend/" + f.path().filename().string());
        for (const auto& [name, path] : filters_)
            fs::create_symlink(path, d + "/bin/filter/" + name);
        for (const auto& [name, path] : backends_) {
            fs::copy_file(path, d + "/bin/backend/" + name);
            chmod((d + "/bin/backend/" + name).c_str(), 0700);
        }
        // "capture:<path>": a backend that stores each job's data whole.
        write_file(d + "/bin/backend/capture",
                   "#!/usr/bin/python3\nimport os, shutil, sys\n"
                   "if len(sys.argv) == 1:\n    print('direct capture \"Unknown\" \"Capture\"')\n"
                   "    sys.exit(0)\n"
                   "dest = os.environ['DEVICE_URI'].split(':', 1)[1]\n"
                   "src = open(sys.argv[6], 'rb') if len(sys.argv) > 6 else sys.stdin.buffer\n"
                   "with open(dest + '.part', 'wb') as out:\n    shutil.copyfileobj(src, out)\n"
                   "os.rename(dest + '.part', dest)\n");
        chmod((d + "/bin/backend/capture").c_str(), 0755);
        write_file(d + "/root/cups-files.conf",
                   "ServerRoot " + d + "/root\nServerBin " + d +
                       "/bin\nDataDir /usr/share/cups\nRequestRoot " + d + "/spool\nTempDir " + d +
                       "/tmp\nCacheDir " + d + "/cache\nStateDir " + d + "/state\nErrorLog " + d +
                       "/log/error_log\nAccessLog " + d + "/log/access_log\nPageLog " + d +
                       "/log/page_log\nPrintcap " + d +
                       "/printcap\nFileDevice Yes\nPassEnv ORVL_HOME\n");
        write_file(d + "/root/cupsd.conf",
                   "Listen " + socket() +
                       "\nLogLevel debug\nBrowsing No\n"
                       "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                       "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n"
                       "</Policy>\n" + extra_conf_);
        cupsd_ = std::make_unique<Child>(std::vector<std::string>{"/usr/sbin/cupsd", "-f", "-c",
                                                                  d + "/root/cupsd.conf", "-s",
                                                                  d + "/root/cups-files.conf"});
        setenv("CUPS_SERVER", socket().c_str(), 1);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < end) {
            if (run({"lpstat", "-r"}).out.find("is running") != std::string::npos)
                return {};
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return "cupsd did not start: " + log();
    }

    // Adds an enabled queue whose jobs land whole in out/<file> of the
    // scheduler's folder (written under another name, then renamed); the
    // queue has no driver, so jobs arrive as they were sent.
    std::string add_file_queue(const std::string& queue, const std::string& file) {
        RunResult r = run({"lpadmin", "-p", queue, "-E", "-v", "capture:" + out(file)});
        return r.exit_code == 0 ? std::string() : r.err + r.out;
    }

    std::string out(const std::string& file) const { return dir_.path() + "/out/" + file; }
    std::string socket() const { return dir_.path() + "/cups.sock"; }
    std::string log() const { return read_file(dir_.path() + "/log/error_log"); }

private:
    TempDir dir_;
    std::vector<std::pair<std::string, std::string>> filters_;
    std::vector<std::pair<std::string, std::string>> backends_;
    std::string extra_conf_;
    std::unique_ptr<Child> cupsd_;
};

} // namespace orvltest
