// Job watcher threads: one per job family (print, scan, modem) that follows
// its job on the server every 2000 ms and reports pages and problems.
#pragma once

#include "traywarden/device_access.h"
#include "traywarden/monitor_state.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace orvl::traywarden {

// What one read of a job changed.
struct WatchUpdate {
    uint32_t kind = 0;
    int problem = kNoProblem; // mapped problem, kNoProblem for none
    int32_t current_page = 0;
    int32_t total_pages = 0;
    std::string job_name;   // shortened
    std::string phone;      // modem
    bool set_pages = false; // print and modem: name, total and page given
};

// Receives the watchers' results (called on the watcher threads).
class WatchSink {
public:
    virtual ~WatchSink() = default;
    virtual void watch_update(Family family, const WatchUpdate& update) = 0;
    virtual void watch_record(const DeviceStatusRecord& record) = 0;
};

// Last error of a job -> problem code of its family; `previous` for a code
// the family does not list, kNoProblem for 0.
int MapLastError(Family family, uint32_t last_error, int previous);

// Severity of a problem code: true for a warning, false for attention.
bool ProblemIsWarning(int problem);

class JobWatchers {
public:
    JobWatchers(DeviceAccess& access, WatchSink& sink);
    ~JobWatchers();
    JobWatchers(const JobWatchers&) = delete;
    JobWatchers& operator=(const JobWatchers&) = delete;

    // The job the family's thread follows now, 0 when none.
    uint32_t current(Family family) const;
    // Starts following `job` of `kind`; a thread of the family that follows
    // another job is told to leave.
    void start(Family family, uint32_t job, uint32_t kind);
    // Sets the stop flag and waits up to `wait_ms` (process clock) for the
    // threads; a thread still running then is left to end by itself.
    void stop_all(int64_t wait_ms = 30000);
    bool stopped() const;

    struct Shared; // state the threads share with this object

private:
    std::shared_ptr<Shared> shared_;
};

} // namespace orvl::traywarden
