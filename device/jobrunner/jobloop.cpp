// The job loop: server passes (connection, management poll, next job) and
// device passes (open device, connection check, device-initiated jobs) on
// a common tick.
#include "jobrunner/executor.h"
#include "osglue/profile.h"
#include "osglue/sysclock.h"

#include <numeric>

namespace orvl::jobrunner {

namespace clk = orvl::osglue::clock;

namespace {

// Runs the polling loop that keeps the server connection and the device open and fetches or
// creates jobs. job_loop wakes once per tick and, under loop_mutex, runs the server pass and then
// the device pass when their intervals are due. Each pass first opens what is missing, then tests
// it, and only then looks for work; a failed test waits for jobs and closes or hands over that
// side. After the passes, tell_enabled reports whether both sides are usable. A side that has been
// handed over is left alone until the last job has closed it.
void server_pass() {
    Executor& e = ex();
    if (server_handed_over())
        return; // the last job closes the connection; no new one before
    if (!e.conn) {
        uint32_t allowed = 1;
        if (dev_read_u32(OVAID_DEV_CONNECT_ALLOWED, &allowed) && allowed == 0)
            return;
        LogPrintf(e.log, "Connecting to server...\n");
        if (!connect_server())
            return;
        LogPrintf(e.log, "Connection to server established.\n");
        dev_write_u32(OVAID_DEV_CONNECTED, 1);
        dev_write_text(OVAID_DEV_SERVER_NAME, e.server_name.c_str(), 48);
        establish_device_object();
        LogPrintf(e.log, e.device_object ? "Device object established.\n"
                                         : "Failed to establish device object.\n");
        register_events();
        return;
    }
    if (!e.country_copied)
        copy_country_id();
    if (NW_OVObjTestConnection(e.conn) != OBJ_OK) {
        LogPrintf(e.log, "Connection to server has been lost.\n");
        wait_for_jobs();
        close_or_hand_over(0, true);
        return;
    }
    management_poll();
    get_next_job();
}

void device_pass(uint16_t device_index) {
    Executor& e = ex();
    if (device_handed_over())
        return; // the last job closes the device; no new one before
    if (!e.device) {
        LogPrintf(e.log, "Connecting to MFD...\n");
        MfdDeviceRecord* d = nullptr;
        if (MfdOpenDev(device_index, &d) != MFD_OK || !d)
            return;
        e.device = d;
        LogPrintf(e.log, "Connection to MFD established.\n");
    }
    // Tested on each pass, also right after opening, so create_new_job runs only on a device that
    // has just answered.
    const uint16_t rc = MfdQueryStatus(e.device, MDEV_STATID_CONNECTION, nullptr, 0, nullptr);
    if (rc != MFD_OK) {
        LogPrintf(e.log, "MfdQueryStatus (0x%lx, MDEV_STATID_CONNECTION) returned %ld.\n",
                  (unsigned long)(uintptr_t)e.device, (long)rc);
        LogPrintf(e.log, "Connection to MFD has been lost.\n");
        wait_for_jobs();
        // Kind 1 skips the capability write, as the device has just failed to answer.
        close_or_hand_over(1, false);
        return;
    }
    create_new_job();
}

void tell_enabled() {
    Executor& e = ex();
    const int enabled =
        (e.conn && e.device && !device_handed_over() && !server_handed_over()) ? 1 : 0;
    // Only changes are passed on; the -1 set by job_loop matches neither state, so the first call
    // of a run always reports.
    if (enabled == e.enabled_told)
        return;
    e.enabled_told = enabled;
    if (e.device) {
        const uint16_t v = uint16_t(enabled);
        MfdSetDevCap(e.device, 10, &v, 2);
    }
    LogPrintf(e.log, "MFD %s.\n", enabled ? "enabled" : "disabled");
}

} // namespace

int ServerInterval(int profile_value) {
    return profile_value <= 0 ? 5000 : profile_value;
}

int DeviceInterval(int profile_value) {
    return profile_value <= 0 ? 1000 : profile_value;
}

int64_t LoopTick(int server_interval, int device_interval) {
    // The greatest common divisor lets both intervals fall on whole ticks: 5000 and 1000 give
    // 1000, 5000 and 1500 give 500. Zero or negative settings become the defaults first, so the
    // tick is at least 1 ms.
    return std::gcd(ServerInterval(server_interval), DeviceInterval(device_interval));
}

void job_loop() {
    Executor& e = ex();
    const int server_interval =
        ServerInterval(ReadProfileInt("Job Execution", "Server Poll Interval", 5000));
    const int device_interval =
        DeviceInterval(ReadProfileInt("Job Execution", "MFD Poll Interval", 1000));
    const uint16_t device_index = uint16_t(ReadProfileInt("Job Execution", "MFD Device", 0));
    const int64_t tick = LoopTick(server_interval, device_interval);
    uint64_t last_server = 0, last_device = 0;
    bool first = true;
    e.enabled_told = -1;
    e.mgmt_checked = false;
    e.held_back.clear();

    while (!e.stop_requested.load()) {
        bool enabled = false;
        {
            std::lock_guard<std::recursive_mutex> g(e.loop_mutex);
            const uint64_t now = clk::now_ms();
            // The first turn runs both passes at once, whatever the clock says. The time is stored
            // before the pass, so the interval counts from start to start and a slow pass does not
            // lengthen it.
            if (first || now - last_server >= uint64_t(server_interval)) {
                last_server = now;
                server_pass();
            }
            if (first || now - last_device >= uint64_t(device_interval)) {
                last_device = now;
                device_pass(device_index);
            }
            first = false;
            tell_enabled();
            enabled = e.enabled_told == 1;
        }
        // Sleeps with loop_mutex released, so that a last job can take it in
        // run_handed_over_closes.
        clk::sleep_ms(tick);
        if (!enabled && device_type_is_one() && !e.stop_requested.load())
            wait_for_user_request(tick);
    }

    // Waits without loop_mutex, which an ending job may need for its closes.
    wait_for_jobs();
    {
        std::lock_guard<std::recursive_mutex> g(e.loop_mutex);
        // A job that outlived the wait keeps the device and the connection
        // until it ends; the next loop waits for that close.
        if (!device_handed_over() && !server_handed_over())
            close_or_hand_over(2, true);
        e.enabled_told = -1;
    }
    // Cleared before the post, so whoever wakes on loop_end already finds the loop marked as not
    // running.
    e.loop_running = false;
    e.loop_end.post();
}

} // namespace orvl::jobrunner
