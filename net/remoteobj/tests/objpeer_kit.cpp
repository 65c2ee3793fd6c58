// Child-process handling of the object-protocol peer.
#include "objpeer_kit.h"

#include "testsupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

// Runs the Python peer script as a child process and exchanges lines of text with it over two
// pipes. The constructor spawns the peer with its stdin and stdout on the pipes and waits for the
// line that gives its port; until then port_ is 0 and the object counts as not started. Commands
// go out through in_, and answers come back through read_line, where buffer_ keeps bytes received
// beyond the current line. The free functions build a loopback server entry and convert hex text.
extern char** environ;

namespace objkit {

std::string objpeer_path() {
    return std::string(ORVL_SOURCE_DIR) + "/tests/peers/objpeer.py";
}

ObjPeer::ObjPeer(const std::vector<std::string>& options) {
    std::vector<std::string> argv = {orvltest::kPython, objpeer_path(), "--idle", "60"};
    argv.insert(argv.end(), options.begin(), options.end());
    int to_child[2];
    int from_child[2];
    if (pipe2(to_child, O_CLOEXEC) != 0)
        return;
    if (pipe2(from_child, O_CLOEXEC) != 0) {
        close(to_child[0]);
        close(to_child[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies on 0 and 1 survive the exec, while the O_CLOEXEC originals do not. The child thus
    // holds no write end of its own stdin, and closing in_ reaches it as end of file.
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0)
        pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop the child's ends: with from_child[1] still open here, read_line would
    // not see end of file when the peer exits.
    close(to_child[0]);
    close(from_child[1]);
    in_ = to_child[1];
    out_ = from_child[0];
    if (pid_ < 0)
        return;
    std::string line;
    // Other lines before the port are skipped, and the 15 seconds start anew for each line.
    while (read_line(&line, 15000)) {
        if (line.rfind("PORT ", 0) == 0) {
            port_ = uint16_t(std::stoi(line.substr(5)));
            break;
        }
    }
}

ObjPeer::~ObjPeer() {
    if (in_ >= 0)
        close(in_);
    if (pid_ > 0) {
        // Closing stdin stops the peer; give it a moment, then make sure.
        for (int i = 0; i < 100; ++i) {
            // Up to 100 rounds of 10 ms, about one second. Setting pid_ to -1 once the child is
            // reaped keeps the kill below from hitting a reused process id.
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            usleep(10000);
        }
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    if (out_ >= 0)
        close(out_);
}

bool ObjPeer::read_line(std::string* line, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // The buffer is searched before the deadline is checked, so a line already received is
        // returned even when the time is up.
        size_t nl = buffer_.find('\n');
        if (nl != std::string::npos) {
            *line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            return true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0)
            return false;
        pollfd p{out_, POLLIN, 0};
        int r = poll(&p, 1, int(left));
        // A timeout and an interrupted poll both go back to the top, where the deadline decides.
        if (r <= 0)
            continue;
        char chunk[4096];
        ssize_t n = read(out_, chunk, sizeof chunk);
        if (n <= 0)
            return false;
        buffer_.append(chunk, size_t(n));
    }
}

bool ObjPeer::answers_in_time(const std::string& line, const std::string& answer) {
    for (int i = 0; i < 2000; ++i) {
        // Each round sends the line again, so it must be a command that can be repeated.
        if (command(line) == answer)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

std::string ObjPeer::command(const std::string& line, int timeout_ms) {
    std::string text = line + "\n";
    if (write(in_, text.data(), text.size()) != ssize_t(text.size()))
        return "ERR write";
    std::string answer;
    // Lines that start with neither OK nor ERR are skipped, and each line read gets the full
    // timeout.
    while (read_line(&answer, timeout_ms)) {
        if (answer.rfind("OK", 0) == 0 || answer.rfind("ERR", 0) == 0)
            return answer;
    }
    return "ERR no answer";
}

NosServerEntry ObjPeer::entry(const char* name) const {
    return loopback_entry(port_, name);
}

NosServerEntry loopback_entry(uint16_t port_, const char* name) {
    NosServerEntry e{};
    strncpy(e.name, name, sizeof e.name - 1);
    e.address_length = 16;
    e.address[0] = 2; // AF_INET, little-endian u16
    e.address[1] = 0;
    // Port 40000 is 0x9C40, stored as 0x9C and then 0x40.
    e.address[2] = uint8_t(port_ >> 8); // port, network order
    e.address[3] = uint8_t(port_);
    e.address[4] = 127;
    e.address[5] = 0;
    e.address[6] = 0;
    e.address[7] = 1;
    return e;
}

std::vector<uint8_t> unhex(const std::string& text) {
    std::vector<uint8_t> out;
    int hi = -1;
    for (char ch : text) {
        int v;
        if (ch >= '0' && ch <= '9')
            v = ch - '0';
        else if (ch >= 'a' && ch <= 'f')
            v = ch - 'a' + 10;
        else if (ch >= 'A' && ch <= 'F')
            v = ch - 'A' + 10;
        else
            continue;
        // hi holds the first digit of a pair, or -1 between pairs. "0a 1F" gives 0x0A and 0x1F; a
        // single digit left at the end yields no byte.
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(uint8_t(hi * 16 + v));
            hi = -1;
        }
    }
    return out;
}

std::string hex(const uint8_t* p, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

} // namespace objkit
