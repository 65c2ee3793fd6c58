// Helpers for the tests of the network libraries: network settings in the
// test's instance, child processes with piped standard streams (the
// independent KVLN peer, helper programs), and small checks.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace netkit {

// Writes [Orvella Network Services] key = value into the current instance.
void set_setting(const char* key, const std::string& value);

// Path of the independent peer, and whether it exists.
std::string kvln_peer_path();
bool have_kvln_peer();

// A child process started with an argument vector (no shell); its standard
// input and output are pipes. Killed (SIGKILL) and reaped on destruction.
class Child {
public:
    explicit Child(const std::vector<std::string>& argv);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // The next line of its output (without the newline); false on time-out
    // or end of output.
    bool read_line(std::string* line, int timeout_ms = 10000);
    // Reads lines until one starts with `prefix`; every line read is kept in
    // lines() as well.
    bool wait_for(const std::string& prefix, std::string* line = nullptr, int timeout_ms = 10000);
    const std::vector<std::string>& lines() const { return lines_; }

    void write(const std::string& text);
    void close_input();
    // Exit status (128 + signal), or -1 when it did not end in time.
    int wait(int timeout_ms = 10000);

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffer_;
    bool eof_ = false;
    std::vector<std::string> lines_;
};

// Starts the peer with the arguments and returns the port of its "PORT n"
// line (0 when it did not print one).
uint16_t start_peer_server(Child& child);

// The peer's test payload for frame `seed` (byte i = 7i + 13 seed + 3).
std::vector<uint8_t> peer_pattern(size_t size, unsigned seed);

// CRC-32 (the zlib polynomial) of bytes, as the peer reports it.
uint32_t crc32(const uint8_t* data, size_t size);

// The report form the peer prints for a payload: "<len> <crc> <hex head>".
std::string describe(const std::vector<uint8_t>& payload);

} // namespace netkit
