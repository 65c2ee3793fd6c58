// Closing the device and the server connection without pulling them from
// under a job: the loop gives running jobs Stop Timeout to end; a job still
// running then keeps both, and the last job to end closes them.
#include "jobrunner/executor.h"
#include "osglue/sysclock.h"

#include <algorithm>

namespace orvl::jobrunner {

namespace clk = orvl::osglue::clock;

namespace {

// Closes the device and the server connection, or leaves that to the last running job.
// close_or_hand_over either closes at once or, while running_jobs is above zero, records the
// request in flags guarded by handover_mu; run_handed_over_closes carries it out once the count is
// zero. The flags stay set until the close is finished, so the loop's passes open nothing in
// between. wait_for_jobs_to_end blocks until no job runs and both flags are clear.
void close_device(int how) {
    Executor& e = ex();
    if (!e.device || how == 0)
        return;
    if (how == 2) {
        const uint16_t zero = 0;
        MfdSetDevCap(e.device, 10, &zero, 2);
    }
    MfdCloseDev(e.device);
    e.device = nullptr;
}

} // namespace

void close_or_hand_over(int device_close, bool server) {
    Executor& e = ex();
    {
        std::lock_guard<std::mutex> g(e.handover_mu);
        if (e.running_jobs.load() > 0) {
            // Recorded only for a device that is open; the value keeps the kind of close, 1 for a
            // plain close, 2 to set capability 10 to zero first.
            if (device_close && e.device)
                e.device_close_later = device_close;
            if (server && e.conn)
                e.server_close_later = true;
            LogPrintf(e.log, "%u jobs still running: they close the %s when they end.\n",
                      unsigned(e.running_jobs.load()),
                      e.device_close_later && e.server_close_later ? "device and the connection"
                      : e.device_close_later                       ? "device"
                                                                   : "connection");
            return;
        }
    }
    if (server)
        disconnect_server();
    close_device(device_close);
}

void run_handed_over_closes() {
    Executor& e = ex();
    int device_close = 0;
    bool server = false;
    {
        std::lock_guard<std::mutex> g(e.handover_mu);
        if (e.running_jobs.load() > 0 || (!e.device_close_later && !e.server_close_later))
            return;
        device_close = e.device_close_later;
        server = e.server_close_later;
    }
    {
        // handover_mu is released before this lock is taken: the loop calls close_or_hand_over
        // with loop_mutex held, so nesting them the other way round here could deadlock.
        std::lock_guard<std::recursive_mutex> g(e.loop_mutex);
        LogPrintf(e.log, "The last job has ended: closing what the loop handed over.\n");
        if (server)
            disconnect_server();
        close_device(device_close);
    }
    std::lock_guard<std::mutex> g(e.handover_mu);
    e.device_close_later = 0;
    e.server_close_later = false;
    e.handover_cv.notify_all();
}

bool device_handed_over() {
    Executor& e = ex();
    std::lock_guard<std::mutex> g(e.handover_mu);
    return e.device_close_later != 0;
}

bool server_handed_over() {
    Executor& e = ex();
    std::lock_guard<std::mutex> g(e.handover_mu);
    return e.server_close_later;
}

void wait_for_jobs_to_end() {
    Executor& e = ex();
    std::unique_lock<std::mutex> lock(e.handover_mu);
    auto done = [&] {
        return e.running_jobs.load() == 0 && !e.device_close_later && !e.server_close_later;
    };
    // Loops because a wait can time out with jobs still running; a stop_timeout of 0 still waits
    // in steps of 1000 ms.
    while (!done()) {
        LogPrintf(e.log, "Waiting for %u running jobs to end.\n", unsigned(e.running_jobs.load()));
        // Woken by the hand-over's end or by the last job's end.
        clk::wait_ms(e.handover_cv, lock, std::max<int64_t>(e.stop_timeout, 1000), done);
    }
}

} // namespace orvl::jobrunner
