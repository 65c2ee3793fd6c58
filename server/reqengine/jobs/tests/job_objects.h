// Test double of the engine's handle table for the job threads: handles of
// sessions bound to open store objects, with a gate that holds a job inside
// its store call until the test opens it.
#pragma once

#include "reqengine/jobs/serverjobs.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>

namespace jobstest {

class JobObjects {
public:
    // A handle of `session` for the open store object.
    uint32_t add(uint32_t session, StoreHandle h);
    // Closes the handle's store object (as CloseObject would).
    void close(uint32_t handle);
    void close_all();

    // While closed, a job that reached its store call waits before it.
    void close_gate();
    void open_gate();
    // Waits until a job waits at the closed gate (false after 20 s).
    bool wait_for_job_at_gate();

    orvl::reqengine::jobs::JobObjectAccess access();

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::map<uint32_t, std::pair<uint32_t, StoreHandle>> handles_;
    uint32_t next_ = 100;
    bool gate_closed_ = false;
    int waiting_ = 0;
    std::mutex op_mu_; // held around each store call, as a record's lock is
};

} // namespace jobstest
