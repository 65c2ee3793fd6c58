// The real hostservice program in a fresh instance on a free port: started
// with an argument vector, probed over UDP, read and written as a client of
// the object protocol, stopped with a signal or through 6008.
#pragma once

#include "testsupport.h"

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace hosttest {

// A port free for both TCP and UDP on 127.0.0.1 at the time of the call.
uint16_t free_port();

// Sends the server probe and waits up to `timeout_ms` (real time) for an
// answer; empty when none came.
std::string probe(uint16_t port, const std::string& datagram, int timeout_ms = 2000);

// The daemon as a child process.
class Daemon {
public:
    ~Daemon();
    // Starts hostservice with the arguments (after the program's path);
    // the child's clock runs `time_scale` times faster.
    void start(const std::vector<std::string>& args, int time_scale = 10,
               const std::vector<std::string>& extra_env = {});
    // Waits until the daemon reported RUNNING and the probe answers; false
    // after `timeout_ms` or when it ended.
    bool wait_listening(uint16_t port, int timeout_ms = 60000);
    // Waits for the end; the exit code, 128 + signal, or -1 at the time-out.
    int wait_exit(int timeout_ms = 60000);
    bool running();
    void signal(int sig);
    std::string output() const; // what the daemon wrote to standard error
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int status_ = -1;
    std::string err_path_;
};

// The records of the ORVL_EVENT_SINK file: ids in order, with their data.
struct Event {
    uint32_t id;
    std::string data;
    std::vector<std::string> strings;
};
std::vector<Event> events(const std::string& sink);
bool has_event(const std::vector<Event>& list, uint32_t id);
// Index of the first record with the id, or -1.
int event_index(const std::vector<Event>& list, uint32_t id);

// A test on one instance: ORVL_HOME and the event sink are set for this
// process and inherited by the daemon.
class DaemonTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string sink() const { return instance.home() + "/events.log"; }

    orvltest::ScopedInstance instance;
    Daemon daemon;
    uint16_t port = 0;

private:
    std::string old_sink_;
    bool had_sink_ = false;
};

} // namespace hosttest
