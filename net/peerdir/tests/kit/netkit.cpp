// Test helpers of the network libraries.
#include "netkit.h"

#include "osglue/profile.h"
#include "peerdir/netsettings.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

// Runs helper programs as child processes for tests, and makes and summarises the payloads that
// tests compare. A Child holds pipes to the program's standard input and output: read_line gathers
// output in buffer_ and cuts it into lines, wait_for skips lines until one has the wanted prefix,
// and start_peer_server uses that to learn the port. The destructor kills a child that has not
// been reaped. This declaration hands the test's own environment to the spawned program.
extern char** environ;

namespace netkit {

void set_setting(const char* key, const std::string& value) {
    WrtProfileString(orvl::peerdir::kSection, key, value.c_str());
}

std::string kvln_peer_path() {
    return std::string(ORVL_SOURCE_DIR) + "/tests/peers/kvln_peer.py";
}

bool have_kvln_peer() {
    return access(kvln_peer_path().c_str(), R_OK) == 0;
}

// The argument list must hold at least the program name. Nothing is thrown: if the spawn fails,
// pid_ is -1, wait returns -1 and reading soon meets the end of output.
Child::Child(const std::vector<std::string>& argv) {
    int in_pipe[2], out_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) != 0)
        return;
    if (pipe2(out_pipe, O_CLOEXEC) != 0) {
        close(in_pipe[0]);
        close(in_pipe[1]);
        return;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The copies made on 0 and 1 lose close-on-exec, while the original pipe ends keep it and
    // vanish at exec. The child therefore holds no write end of its own input and can see it end.
    // Standard error stays the test's.
    posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    // The parent must drop the child's ends: while it held the write end of the output pipe,
    // reading would never reach end of file.
    close(in_pipe[0]);
    close(out_pipe[1]);
    in_ = in_pipe[1];
    out_ = out_pipe[0];
    pid_ = pid;
}

Child::~Child() {
    // The test matters, since kill with -1 would signal every process it may. wait sets pid_ to -1
    // after reaping, so a number since reused is not hit either.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (in_ >= 0)
        close(in_);
    if (out_ >= 0)
        close(out_);
}

bool Child::read_line(std::string* line, int timeout_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // Buffered lines are served before the deadline is checked, so a line already read is
        // returned even with a timeout of 0. Text after the last newline is not returned when the
        // output ends.
        size_t nl = buffer_.find('\n');
        if (nl != std::string::npos) {
            *line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            lines_.push_back(*line);
            return true;
        }
        if (eof_ || out_ < 0)
            return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        end - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0)
            return false;
        pollfd p{out_, POLLIN, 0};
        // A timeout or an interrupting signal goes back to the top, where the time left decides.
        if (poll(&p, 1, static_cast<int>(left)) <= 0)
            continue;
        char buf[4096];
        ssize_t n = ::read(out_, buf, sizeof(buf));
        if (n <= 0)
            eof_ = true;
        else
            buffer_.append(buf, static_cast<size_t>(n));
    }
}

bool Child::wait_for(const std::string& prefix, std::string* line, int timeout_ms) {
    // One deadline covers all lines: with 1000 ms, a first line that takes 300 leaves 700 for the
    // rest. Skipped lines are consumed but remain in lines_.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::string l;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        end - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0 || !read_line(&l, static_cast<int>(left)))
            return false;
        if (l.compare(0, prefix.size(), prefix) == 0) {
            if (line)
                *line = l;
            return true;
        }
    }
}

void Child::write(const std::string& text) {
    if (in_ >= 0 && ::write(in_, text.data(), text.size()) < 0) {
        // the child ended; its output tells the test what happened
    }
}

void Child::close_input() {
    if (in_ >= 0)
        close(in_);
    // Marks the descriptor as gone, so that the destructor does not close it again and write does
    // nothing.
    in_ = -1;
}

int Child::wait(int timeout_ms) {
    if (pid_ <= 0)
        return -1;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            pid_ = -1;
            // A child ended by a signal gives 128 plus its number, as shells do: SIGKILL, 9, gives
            // 137. A timeout gives -1 and leaves the child running, so wait may be called again.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() >= end)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

uint16_t start_peer_server(Child& child) {
    std::string line;
    if (!child.wait_for("PORT ", &line))
        return 0;
    // The prefix is five characters long, so "PORT 8080" is parsed from the 8. Text that is no
    // number gives 0, the same as no line in time.
    return static_cast<uint16_t>(std::strtoul(line.c_str() + 5, nullptr, 10));
}

// Each byte is 7 above the one before, modulo 256: seed 1 starts 16, 23, 30. As 7 is odd, the
// pattern repeats only after 256 bytes.
std::vector<uint8_t> peer_pattern(size_t size, unsigned seed) {
    std::vector<uint8_t> out(size);
    for (size_t i = 0; i < size; ++i)
        out[i] = static_cast<uint8_t>((7 * i + 13 * seed + 3) & 0xFF);
    return out;
}

uint32_t crc32(const uint8_t* data, size_t size) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        // Subtracting the low bit from 0 gives all ones or all zeros, which applies the polynomial
        // without a branch. Empty data gives 0.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

std::string describe(const std::vector<uint8_t>& payload) {
    // At most 32 bytes are shown, so 64 digits and the terminator fit. An empty payload reads "0
    // 00000000 -".
    char head[80] = {};
    size_t n = payload.size() < 32 ? payload.size() : 32;
    for (size_t i = 0; i < n; ++i)
        std::snprintf(head + 2 * i, 3, "%02x", payload[i]);
    char out[128];
    std::snprintf(out, sizeof(out), "%zu %08x %s", payload.size(),
                  crc32(payload.data(), payload.size()), n ? head : "-");
    return out;
}

} // namespace netkit
