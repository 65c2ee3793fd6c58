// The executor's process-wide state and the calls between its parts.
#pragma once

#include "attrstash/attrstash.h"
#include "deviceshim/deviceshim.h"
#include "osglue/debuglog.h"
#include "power/power.h"
#include "remoteobj/jobcodes.h"
#include "remoteobj/remoteobj.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvl::jobrunner {

// Attribute ids: remoteobj/attrids.h (OVAID_*); job result codes written to a
// job's 1002: remoteobj/jobcodes.h (OVJ*).

// A counting semaphore on the process clock.
class Signal {
public:
    void post();
    // true when taken within timeout_ms (negative: no limit).
    bool take(int64_t timeout_ms);
    void reset();

private:
    std::mutex mu_;
    std::condition_variable cv_;
    int count_ = 0;
};

struct Executor {
    std::atomic<uint16_t> initialised{0};
    std::atomic<uint16_t> stop_requested{0};
    std::atomic<uint16_t> resume_pending{0};
    std::atomic<uint16_t> running_jobs{0};

    std::mutex thread_mu; // guards loop_thread and loop_running
    std::thread loop_thread;
    std::atomic<bool> loop_running{false};
    Signal loop_end;
    std::recursive_mutex loop_mutex;

    ASHandle dev_update = nullptr; // notify: device-object update queue
    ASHandle dev_status = nullptr; // notify: host data source's status sink
    LogHandle log = 0;
    int64_t stop_timeout = 30000;

    // Owned by the loop thread; read by the update thread under loop_mutex.
    OBJ_CONN_HANDLE conn = nullptr;
    ObjectHandle session = 0;
    ObjectHandle device_object = 0;
    ObjectId device_object_id = 0;
    uint32_t event_regs[2] = {0, 0};
    uint16_t event_reg_count = 0;
    bool country_copied = false;
    std::string server_name;
    std::atomic<uint32_t> pending_mgmt{0};
    uint64_t last_mgmt_check = 0;
    bool mgmt_checked = false;

    MfdDeviceRecord* device = nullptr;
    int enabled_told = -1;

    // Device-initiated functions whose job the device refused to open: the
    // failed server job is kept (one, not one per pass) and reused when the
    // function is tried again, after a back-off or once the device asked
    // anew. Owned by the loop thread.
    struct HeldBack {
        uint32_t kind;
        ObjectId job_id; // 0: no server job (device management)
        uint64_t since;
    };
    std::vector<HeldBack> held_back;

    // Closes handed over to the last running job: a job that outlives Stop
    // Timeout keeps the device and the server connection it uses open until
    // it ends. Guarded by handover_mu; the closes run under loop_mutex.
    std::mutex handover_mu;
    std::condition_variable handover_cv; // a hand-over is done
    int device_close_later = 0;          // 0 none, 1 close, 2 disable and close
    bool server_close_later = false;
};

// How long a device-initiated function whose open failed is left alone
// while the device keeps asking for it.
constexpr int64_t kHeldBackMs = 60000;

Executor& ex();

// Waits up to Stop Timeout for the running jobs to end (polling 1000 ms).
void wait_for_jobs();

// After wait_for_jobs: closes the device (`device_close`: 1 close, 2 disable
// and close; 0 leave it) and the server connection (`server`) now when no job
// runs, or hands the closes to the last running job (handover.cpp). Called
// with the loop mutex held.
void close_or_hand_over(int device_close, bool server);
// Called by a job thread once it is counted out: runs the closes handed
// over when it was the last job.
void run_handed_over_closes();
// A close handed over is still to run: the loop neither uses nor replaces
// the device and connection meanwhile.
bool device_handed_over();
bool server_handed_over();
// Waits (without limit, logging every Stop Timeout) until no job runs and
// no close is handed over; for the shut-down, before the module goes.
void wait_for_jobs_to_end();

// The system's power and session events for the executor's window, and the
// sleep inhibitor held while a job runs (entries.cpp). The default source is
// logind; a test installs its own before JobExecInitialize.
void SetPowerSourceFactory(std::function<std::unique_ptr<orvl::power::PowerSource>()> factory);
// Counts a job in (true) or out (false) of the running jobs; the first in
// takes the sleep inhibitor and the last out releases it.
void count_running_job(bool in);

// The job loop (jobloop.cpp).
void job_loop();
// The two pass intervals as the loop uses them (0 or less: the default) and
// the loop's tick, their greatest common divisor.
int ServerInterval(int profile_value);
int DeviceInterval(int profile_value);
int64_t LoopTick(int server_interval, int device_interval);

// Server link (serverlink.cpp); called with the loop mutex held.
bool connect_server();
void establish_device_object();
void register_events();
void disconnect_server();
void copy_country_id();
// OVAID_DEVICE_TYPE of "Device" reads as 1.
bool device_type_is_one();
void wait_for_user_request(int64_t tick);

// Jobs (jobs.cpp).
void get_next_job();
void create_new_job();
void management_poll();
// Starts a job; true when started (or already aborted and finished).
// *open_refused (when given) tells that the device refused to open it.
bool start_job(ObjectHandle job, uint32_t kind, uint32_t kind_parameter,
               bool* open_refused = nullptr);
// Finishes a job on the server and closes its handle.
void finish_job(OBJ_CONN_HANDLE conn, ObjectHandle job, uint16_t code, uint32_t kind,
                bool deletion_rule);
uint16_t server_to_job(uint16_t status, uint16_t def);
uint16_t device_to_job(uint16_t code, uint16_t def);

// Device-object update (devupdate.cpp).
bool start_update_thread();
void stop_update_thread();
void update_notify(ASHandle handle, uint32_t id, uint32_t index, uint16_t reason);
void status_notify(ASHandle handle, uint32_t id, uint32_t index, uint16_t reason);
void log_activity(uint32_t flags);

// "Device" helpers.
bool dev_read_u32(uint32_t id, uint32_t* value);
bool dev_read_text(uint32_t id, char* buffer, uint16_t size);
void dev_write_u32(uint32_t id, uint32_t value);
void dev_write_text(uint32_t id, const char* text, uint16_t size);

// Server helpers.
uint16_t srv_read_u32(ObjectHandle h, uint32_t id, uint32_t index, uint32_t* value);
uint16_t srv_write_u32(ObjectHandle h, uint32_t id, uint32_t index, uint32_t value);
uint16_t srv_write_text(ObjectHandle h, uint32_t id, uint32_t index, const char* text);
// The same on a given connection (job threads use the one they started with).
uint16_t srv_read_u32_on(OBJ_CONN_HANDLE c, ObjectHandle h, uint32_t id, uint32_t index,
                         uint32_t* value);
uint16_t srv_write_u32_on(OBJ_CONN_HANDLE c, ObjectHandle h, uint32_t id, uint32_t index,
                          uint32_t value);

} // namespace orvl::jobrunner
