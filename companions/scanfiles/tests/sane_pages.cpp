// Test helper: SANE's test backend read directly, and scanimage's command.
#include "sane_pages.h"

#include <sane/sane.h>
#include <sane/saneopts.h>
#include <stdlib.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "testsupport.h"

namespace scanfiles_test {

namespace {

// Walks the option list by index until the name matches, then converts the text to that option's
// own type. The walk starts at 1 because option 0 holds the number of options, and a null
// descriptor marks the end of the list.
bool SetOption(SANE_Handle h, const std::string& name, const std::string& value,
               std::string* error) {
    for (SANE_Int i = 1;; ++i) {
        const SANE_Option_Descriptor* d = sane_get_option_descriptor(h, i);
        if (!d) {
            *error = "no option " + name;
            return false;
        }
        // Group headings can come without a name, and comparing a std::string with a null pointer
        // is undefined, so the null test comes first.
        if (!d->name || name != d->name)
            continue;
        SANE_Int info = 0;
        // Stays in place for option types without a case below, such as buttons, so these are
        // reported as failures.
        SANE_Status st = SANE_STATUS_INVAL;
        switch (d->type) {
        case SANE_TYPE_BOOL: {
            SANE_Bool b = value == "yes" ? SANE_TRUE : SANE_FALSE;
            st = sane_control_option(h, i, SANE_ACTION_SET_VALUE, &b, &info);
            break;
        }
        case SANE_TYPE_INT: {
            SANE_Int v = std::stoi(value);
            st = sane_control_option(h, i, SANE_ACTION_SET_VALUE, &v, &info);
            break;
        }
        case SANE_TYPE_FIXED: {
            // SANE_Fixed has 16 fraction bits: "1.5" becomes 98304.
            SANE_Fixed v = SANE_FIX(std::stod(value));
            st = sane_control_option(h, i, SANE_ACTION_SET_VALUE, &v, &info);
            break;
        }
        case SANE_TYPE_STRING: {
            // The backend may use the option's full size, so the buffer has at least d->size
            // bytes, and more if the value with its terminator needs it. The vector starts zeroed,
            // so the unused tail is zero.
            std::vector<char> v(size_t(d->size) > value.size() ? size_t(d->size)
                                                               : value.size() + 1);
            std::memcpy(v.data(), value.c_str(), value.size() + 1);
            st = sane_control_option(h, i, SANE_ACTION_SET_VALUE, v.data(), &info);
            break;
        }
        default:
            break;
        }
        if (st != SANE_STATUS_GOOD) {
            *error = "option " + name + ": " + sane_strstatus(st);
            return false;
        }
        return true;
    }
}

} // namespace

void InitSane() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Static, so the folder outlives this call. The file and the environment variable must
        // both be in place before sane_init, which leads to the configuration being read.
        static orvltest::TempDir dir;
        std::ofstream(dir.file("dll.conf")) << "test\n";
        ::setenv("SANE_CONFIG_DIR", dir.path().c_str(), 1);
        SANE_Int version = 0;
        sane_init(&version, nullptr);
    });
}

PageParams ScanPage(const Options& options, const std::function<void(const PageParams&)>& begin,
                    const std::function<void(std::span<const uint8_t>)>& read) {
    InitSane();
    PageParams p;
    SANE_Handle h = nullptr;
    SANE_Status st = sane_open("test", &h);
    if (st != SANE_STATUS_GOOD) {
        p.error = std::string("sane_open: ") + sane_strstatus(st);
        return p;
    }
    // The backend keeps its options from one open to the next: those a
    // test may change go back to their defaults first.
    Options all = {{"ppl-loss", "0"}, {"read-limit", "no"}, {"hand-scanner", "no"}};
    // Options are applied in order, so a caller's value for one of the three defaults overrides
    // it.
    all.insert(all.end(), options.begin(), options.end());
    for (const auto& [name, value] : all)
        if (!SetOption(h, name, value, &p.error)) {
            sane_close(h);
            return p;
        }
    // Counted before sane_start, so that a reader thread started there is above this baseline and
    // can be waited for.
    const size_t threads = ThreadCount();
    st = sane_start(h);
    SANE_Parameters sp{};
    if (st == SANE_STATUS_GOOD)
        st = sane_get_parameters(h, &sp);
    // Only a page in a single frame with a known height gets through; SANE gives -1 lines when the
    // height is unknown.
    if (st != SANE_STATUS_GOOD || !sp.last_frame || sp.lines <= 0 ||
        (sp.format != SANE_FRAME_GRAY && sp.format != SANE_FRAME_RGB)) {
        p.error = std::string("start: ") + sane_strstatus(st);
        sane_cancel(h);
        sane_close(h);
        return p;
    }
    p.width = uint32_t(sp.pixels_per_line);
    p.height = uint32_t(sp.lines);
    p.bytes_per_row = uint32_t(sp.bytes_per_line);
    // SANE's depth is per sample, so 8-bit RGB becomes 24 bits per pixel.
    p.bits = sp.format == SANE_FRAME_RGB ? uint32_t(sp.depth) * 3 : uint32_t(sp.depth);
    begin(p);
    std::vector<uint8_t> buffer(65536);
    // The read that takes the page's last byte cancels the backend's reader
    // thread; cancelled while it ends, it can leave a lock of the dynamic
    // loader held for good. So that byte is read once the thread has ended
    // by itself.
    int64_t left = int64_t(sp.bytes_per_line) * sp.lines;
    // With 5000 bytes announced, the first request is for at most 4999, and the last byte is asked
    // for alone after the wait. Once left is 0 a full-sized read follows, which is the one that
    // should answer with end of file.
    for (;;) {
        SANE_Int size = SANE_Int(buffer.size());
        if (left > 1)
            size = SANE_Int(std::min<int64_t>(size, left - 1));
        else if (left == 1)
            WaitForThreads(threads);
        SANE_Int n = 0;
        st = sane_read(h, buffer.data(), size, &n);
        if (st != SANE_STATUS_GOOD)
            break;
        // The clamp keeps left from going below zero if more bytes arrive than were announced.
        left -= std::min<int64_t>(left, n);
        read(std::span<const uint8_t>(buffer.data(), size_t(n)));
    }
    // Any status but good ends the loop; only end of file means that the page was read to its end.
    p.ok = st == SANE_STATUS_EOF;
    if (p.ok)
        WaitForThreads(threads);
    if (!p.ok)
        p.error = std::string("read: ") + sane_strstatus(st);
    sane_cancel(h);
    sane_close(h);
    return p;
}

bool RunScanimage(const Options& options, const std::string& format, const std::string& out,
                  std::string* error) {
    InitSane();
    // The batch name's "%d" becomes the page number; a "%" in the folder
    // would be taken as a format too.
    const std::string pattern = out + ".p%d", page = out + ".p1";
    if (out.find('%') != std::string::npos) {
        *error = "a '%' in the output path";
        return false;
    }
    std::vector<std::string> args = {
        "scanimage", "-d", "test", "--format=" + format, "--batch=" + pattern, "--batch-count=1"};
    // scanimage takes the area as left, top, width and height.
    double tl_x = 0, tl_y = 0;
    // The corner is collected in a pass of its own, because a br-x may stand before its tl-x in
    // the options.
    for (const auto& [name, value] : options) {
        if (name == "tl-x")
            tl_x = std::stod(value);
        if (name == "tl-y")
            tl_y = std::stod(value);
    }
    for (const auto& [name, value] : options) {
        if (name == "tl-x" || name == "tl-y") {
            args.push_back(name == "tl-x" ? "-l" : "-t");
            args.push_back(value);
        } else if (name == "br-x" || name == "br-y") {
            // A tl-x of 10 and a br-x of 50 give "-x" a width of 40.
            const double size = std::stod(value) - (name == "br-x" ? tl_x : tl_y);
            args.push_back(name == "br-x" ? "-x" : "-y");
            args.push_back(std::to_string(size));
        } else {
            args.push_back("--" + name);
            args.push_back(value);
        }
    }
    // These pointers lead into the strings of args, so args must not change until the process is
    // started.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "scanimage", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        *error = "scanimage could not be started";
        return false;
    }
    int status = 0;
    bool exited = false;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!exited && ::access(page.c_str(), F_OK) != 0 &&
           std::chrono::steady_clock::now() < limit) {
        // A successful waitpid has already reaped the child. Remembering that keeps the code below
        // from signalling a process number that may belong to another process by then.
        exited = ::waitpid(pid, &status, WNOHANG) == pid;
        if (!exited)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!exited) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    // The page file alone decides success, whether scanimage ended by itself or was stopped.
    if (::rename(page.c_str(), out.c_str()) != 0) {
        *error = exited ? "scanimage exited without a page" : "scanimage wrote no page in time";
        return false;
    }
    return true;
}

// Counts the entries of /proc/self/task, one for each thread. If the folder can't be opened the
// count is 0, which makes WaitForThreads return at once.
size_t ThreadCount() {
    std::error_code ec;
    size_t n = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

// Polls every millisecond and gives up after 60 seconds without telling the caller, who carries on
// either way.
void WaitForThreads(size_t threads) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (ThreadCount() > threads && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

} // namespace scanfiles_test
