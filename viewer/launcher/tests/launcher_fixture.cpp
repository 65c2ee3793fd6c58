// Helpers of the launcher tests.
#include "launcher_fixture.h"

#include "dochandles/isrhandlecommon.h"
#include "guitest/guitest.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <sstream>

extern char** environ;

namespace lntest {

bool serve_until(const std::function<bool()>& done, int real_ms) {
    return orvl::guitest::wait_until(done, real_ms);
}

std::vector<qcdtest::PageFile> fax_pages(const std::string& dir, int count) {
    std::vector<qcdtest::PageFile> pages;
    for (int i = 0; i < count; ++i) {
        qcdtest::PageFile p;
        p.data = qcdtest::make_fax_page(dir + "/p" + std::to_string(i) + ".tif", 400, 300, i);
        p.width = 400;
        p.height = 300;
        p.xRes = 200;
        p.yRes = 200;
        pages.push_back(p);
    }
    return pages;
}

bool process_alive(int64_t pid) {
    if (pid <= 0)
        return false;
    if (::kill(pid_t(pid), 0) != 0)
        return false;
    // A zombie counts as gone.
    const std::string stat = orvltest::read_file("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'Z';
}

BusMonitor::BusMonitor(const std::string& file) : file_(file) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"dbus-monitor", "--session", "interface='org.orvella.PelionEditor.App'",
                          "interface='org.orvella.PelionEditor.Doc'", nullptr};
    pid_t pid = -1;
    if (posix_spawnp(&pid, "dbus-monitor", &actions, nullptr, const_cast<char**>(argv), environ) ==
        0)
        pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
    // dbus-monitor names itself on the bus before it watches.
    if (pid_ > 0)
        WaitFor("NameAcquired");
}

BusMonitor::~BusMonitor() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

std::string BusMonitor::Text() const {
    return orvltest::read_file(file_);
}

bool BusMonitor::WaitFor(const std::string& needle) {
    return serve_until([&] { return Text().find(needle) != std::string::npos; });
}

std::vector<std::string> calls_of(const std::string& text, const std::string& member) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    std::string* current = nullptr;
    while (std::getline(in, line)) {
        if (line.rfind("method call", 0) == 0 || line.rfind("method return", 0) == 0 ||
            line.rfind("signal", 0) == 0 || line.rfind("error", 0) == 0) {
            current = nullptr;
            if (line.rfind("method call", 0) == 0 &&
                line.find("member=" + member) != std::string::npos &&
                (line.find("member=" + member + "\n") != std::string::npos ||
                 line.size() == line.find("member=" + member) + 7 + member.size())) {
                out.emplace_back();
                current = &out.back();
            }
            continue;
        }
        if (current) {
            size_t start = line.find_first_not_of(' ');
            if (start == std::string::npos)
                continue;
            if (!current->empty())
                *current += ' ';
            *current += line.substr(start);
        }
    }
    return out;
}

std::string tmp_folder() {
    char dir[512] = {};
    IsrHandleCommon::GetExistingTmpPath(dir, sizeof dir);
    return dir;
}

std::vector<std::string> tmp_files(const std::string& prefix) {
    std::vector<std::string> out;
    if (DIR* d = ::opendir(tmp_folder().c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0)
                out.push_back(e->d_name);
        ::closedir(d);
    }
    return out;
}

} // namespace lntest
