// One runner thread: it calls a start function, tells the starter, polls the
// stop request every 500 ms, calls the stop function and tells the stopper.
#pragma once

#include "osglue/syssync.h"

#include <stdint.h>

#include <memory>

namespace orvl::startstop {

struct RunnerParts {
    uint16_t (*start)(); // 0 when started
    uint16_t (*stop)();
};

class Runner {
public:
    explicit Runner(const char* name) : name_(name) {}
    // Makes the signals and the thread and waits up to 30000 ms for the
    // start; false when something was not made or the start was not heard.
    bool Start(const RunnerParts& parts);
    // When started, or after a start given up whose thread still runs: asks
    // for the stop and waits up to 30000 ms for the thread's end; the signals
    // are destroyed either way. False when the end was not heard in time.
    bool Stop();
    bool started() const { return started_; }

private:
    const char* name_;
    bool started_ = false;
    std::shared_ptr<struct RunnerShared> shared_;
    // A start given up: its thread may still be starting, or stopping again.
    std::shared_ptr<struct RunnerShared> late_;
};

// The runner functions of the server (ovs) and of the device side (devhost);
// tests hand in their own.
void SetServerParts(const RunnerParts& parts);
void SetDeviceParts(const RunnerParts& parts);

} // namespace orvl::startstop
