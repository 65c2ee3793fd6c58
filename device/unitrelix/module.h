// The device module's frame as its parts see it: per-device data, the model
// variants, the function-lock table, image memory, receive mode, the
// attribute writers of the "Device" object, the poll thread, the device
// queues, and the hooks through which the job kinds, the status channel, the
// settings exchange and native-mode printing plug in.
#pragma once

#include "unitrelix/names.h"
#include "unitrelix/unitrelix.h"

#include "cmdblocks/cmdblocks.h"
#include "osglue/boundary.h"
#include "osglue/ovtime.h"
#include "osglue/syssync.h"
#include "osglue/systhread.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <stdint.h>
#include <type_traits>

namespace orvl::unitrelix {

struct RelixFaxFormat {
    uint32_t x_res;
    uint32_t y_res;
    uint32_t width;
    uint32_t colour;
    const char* name;
};

enum Family : uint8_t { FAMILY_TA = 0, FAMILY_RM = 1, FAMILY_SV = 2 };

using BusyMaskFn = uint32_t (*)(uint32_t function);

// One model variant's parameters.
struct RelixVariant {
    uint16_t code;
    const char* name;    // "XD-TA1"
    Family job_family;   // open-job routine
    Family busy_family;  // busy masks
    uint32_t poll_flags; // without the status-channel bit
    bool status_channel; // bit 2 added when [setup] "MFL Supported" is on
    const RelixFaxFormat* fax_formats;
    uint32_t fax_format_count;
    uint32_t settings_memory;
    uint32_t printer_words;
    uint32_t supported;
    uint8_t partitions[3];
    uint8_t partition_count;
    uint8_t memory_class;
    uint32_t max_scan_dpi;
    bool colour_scan;
    bool dw_needs_idle;
};

const RelixVariant* FindVariant(uint16_t code);

// Poll flags.
enum : uint32_t { POLL_SCANNER = 0x1, POLL_PRINTER = 0x2, POLL_STATUS_CHANNEL = 0x4 };

// The module's area at the tail of the device record.
struct RelixDeviceTail {
    std::atomic<uint32_t> shutting_down;
    uint32_t max_scan_dpi;
    uint8_t colour_scan;
    std::atomic<uint32_t> interpage_timeout_ms;
    uint8_t dw_needs_idle;
    BusyMaskFn busy_mask;
    uint32_t poll_flags;
    const RelixFaxFormat* fax_formats;
    uint32_t fax_format_count;
    std::atomic<uint8_t> fax_send_in_progress;
    uint32_t settings_memory_needed;
    std::atomic<uint8_t> rx_notice;   // the status channel saw a received fax
    std::atomic<uint8_t> rx_job_open; // a fax receive job is open
    uint32_t printer_word_count;
};
static_assert(sizeof(RelixDeviceTail) <= MFD_MODULE_TAIL_BYTES);
static_assert(std::is_trivially_destructible_v<RelixDeviceTail>);

inline RelixDeviceTail* Tail(MfdDeviceRecord* d) {
    return std::launder(reinterpret_cast<RelixDeviceTail*>(d->tail));
}

// State bits.
enum : uint16_t { STATE_OFFLINE = 0x1 };

// The module data of the device record.
// The status channel's state (statuschan.h), freed by its own part.
struct MflState;
struct MflStateDeleter {
    void operator()(MflState* s) const noexcept;
};

struct RelixModuleData {
    RelixHandle* relix = nullptr;
    // The poll thread's own handle on the same link: a handle's status word
    // and sense belong to the command that ran last, so two threads do not
    // share one.
    RelixHandle* poll_relix = nullptr;
    uint16_t model = 0;
    std::atomic<uint16_t> state{0};
    uint32_t supported = 0;
    // The lock table; under the device record's mutex.
    uint32_t exclusive_busy = 0;
    uint32_t shared_busy = 0;
    uint32_t pending = 0;
    uint16_t pending_scans = 0;
    uint32_t management_request = 0;
    // Device-management jobs that hold their lock: query 52 answers them
    // their own request word.
    uint16_t dev_management_jobs = 0;
    // The poll thread.
    SysSemaphore poll_exit = nullptr;
    SysThread poll_thread = nullptr;
    std::atomic<uint16_t> poll_stop{0};
    std::mutex poll_mutex; // guards poll_ended and poll_abandoned; pairs with poll_wake
    std::condition_variable poll_wake;
    bool poll_ended = false;
    bool poll_abandoned = false;
    std::atomic<bool> settings_ready{false}; // written by the poll thread
    std::atomic<uint8_t> receive_mode{0};
    uint16_t last_rx_activity = 0;
    uint16_t last_rx_file = 0;
    // State of the parts built on the frame (status channel, settings
    // exchange, scanner); owned by those parts.
    std::unique_ptr<MflState, MflStateDeleter> status_channel;
    void* settings_exchange = nullptr;
    void* scanner = nullptr;
    ASHandle own_attr = nullptr;
    bool as_initialized = false;
    // Image memory; under the partition mutex.
    uint32_t send_total = 0;
    uint32_t partition_size[3] = {}; // partitions 4, 1, 5
    uint16_t partitions_allocated = 0;
};

inline RelixModuleData* Module(MfdDeviceRecord* d) {
    return d ? static_cast<RelixModuleData*>(d->module_data) : nullptr;
}

// The link handle for the calling thread: the poll thread's own on the poll
// thread, the device's for every other thread.
RelixHandle* Link(MfdDeviceRecord* d);

// Size the module reports for its data in the log.
enum : long { RELIX_MODULE_DATA_BYTES = 1203 };

// ---- hooks of the parts built on the frame ----------------------------------
struct ModuleHooks {
    // Open routines of the job kinds (null: the kind is refused as an
    // unsupported job type).
    MfdOpenJobFn fax_send = nullptr;
    MfdOpenJobFn fax_receive = nullptr;
    MfdOpenJobFn scan = nullptr;
    MfdOpenJobFn handset = nullptr;
    MfdOpenJobFn native_print = nullptr; // TA family
    MfdOpenJobFn stream_print = nullptr; // RM family
    MfdOpenJobFn raster_print = nullptr; // RM family: a server document's pages
    MfdOpenJobFn queue_print = nullptr;  // SV family
    // Status channel.
    bool (*mfl_open)(MfdDeviceRecord*) = nullptr;
    bool (*mfl_close)(MfdDeviceRecord*) = nullptr;
    bool (*mfl_poll)(MfdDeviceRecord*) = nullptr;
    void (*reset_activities)(MfdDeviceRecord*) = nullptr;
    // Scanner status read and ADF update of the scanner poll (true: polled).
    bool (*poll_scanner)(MfdDeviceRecord*) = nullptr;
    // Settings exchange: results are its codes, 0 success.
    uint16_t (*settings_initialize)(MfdDeviceRecord*) = nullptr;
    void (*settings_shutdown)(MfdDeviceRecord*) = nullptr;
    uint16_t (*settings_read)(MfdDeviceRecord*) = nullptr;
    uint16_t (*settings_set_clock)(MfdDeviceRecord*, const OvDatetime*) = nullptr;
    uint16_t (*settings_write_install_profile)(MfdDeviceRecord*) = nullptr;
    uint16_t (*settings_commit)(MfdDeviceRecord*) = nullptr;
    uint16_t (*speed_dial_begin)(MfdDeviceRecord*) = nullptr;
    uint16_t (*speed_dial_entry)(MfdDeviceRecord*, const void* entry) = nullptr;
    // Native-mode printing (TA family); results are its errors, 0 success.
    uint16_t (*dw_initialize)(MfdDeviceRecord*) = nullptr;
    uint16_t (*dw_reset_device)(MfdDeviceRecord*) = nullptr; // job open, reset, job close
    void (*dw_shutdown)(MfdDeviceRecord*) = nullptr;
};

// Installed before devices open; the built-in parts (settings exchange,
// status channel, handset) are the default.
void SetModuleHooks(const ModuleHooks& hooks);
ModuleHooks BuiltInHooks();
const ModuleHooks& Hooks();

// The process-wide shutdown request (0 at start): set while attribute 11045
// of "Device" holds a nonzero value; the poll thread copies it into the
// device's shutting-down flag.
std::atomic<uint32_t>& ShutdownRequest();

// ---- frame -------------------------------------------------------------------------
uint16_t CommonOpenDev(MfdDeviceRecord* device, uint32_t device_number, const RelixVariant& v);
uint16_t CloseDev(MfdDeviceRecord* device);
// The poll thread's last step (signals CloseDev, or closes what it was left).
void PollThreadEnded(MfdDeviceRecord* device);
// Poll threads still running after their device was closed.
int AbandonedPollThreads();
uint16_t QueryDevCap(MfdDeviceRecord* device, uint16_t id, void* buffer, uint16_t size,
                     uint16_t* out_length);
uint16_t SetDevCap(MfdDeviceRecord* device, uint16_t id, const void* value, uint16_t size);
uint16_t QueryStatus(MfdDeviceRecord* device, uint16_t id, void* buffer, uint16_t size,
                     uint16_t* out_length);
uint16_t OpenJobTA(MfdJobRecord* job);
uint16_t OpenJobRM(MfdJobRecord* job);
uint16_t OpenJobSV(MfdJobRecord* job);
uint32_t BusyMaskTA(uint32_t function);
uint32_t BusyMaskRM(uint32_t function);
uint32_t BusyMaskSV(uint32_t function);
bool IsDeviceInitiated(uint32_t function);

// Device id to model code and description; logs as the open does.
uint16_t IdentifyDevice(const char* id, size_t size, std::string* description);

uint16_t SetReceiveMode(MfdDeviceRecord* device, const char* mode_name);
void MarkDeviceOffline(MfdDeviceRecord* device, const char* message);
bool IsOffline(MfdDeviceRecord* device);
void PublishFaxFormats(MfdDeviceRecord* device);

// Function locks (bit 0 of the job's module flags: the job holds its lock).
enum : uint16_t { JOB_HOLDS_LOCK = 0x1 };
uint16_t LockFunction(MfdJobRecord* job);
uint16_t LockFunctionRetry(MfdJobRecord* job, uint32_t seconds);
void UnlockFunction(MfdJobRecord* job);
// Runs a job kind's open. Running out of memory anywhere in it logs
// `no_memory_line` (a format taking one long, `bytes`; none when null), gives
// the function lock back where the open took it, leaves the job without
// module data and answers MFDERR_OUT_OF_MEMORY.
uint16_t GuardedJobOpen(MfdJobRecord* job, MfdOpenJobFn open, const char* no_memory_line,
                        long bytes = 0);

// The calls an opened job offers; null where its kind has none.
struct JobCalls {
    MfdJobFn close = nullptr;
    MfdSetParamFn set_param = nullptr;
    MfdGetParamFn get_param = nullptr;
    MfdJobFn start_page = nullptr;
    MfdJobFn end_page = nullptr;
    MfdTransferDataFn transfer = nullptr;
    MfdQueryJobStatusFn query_status = nullptr;
    MfdJobFn abort = nullptr;
};
// A job routine that answers MFDERR_OUT_OF_MEMORY when memory runs out in it.
template <auto Routine> struct GuardedRoutine;
template <class... Args, uint16_t (*Routine)(Args...)> struct GuardedRoutine<Routine> {
    static uint16_t call(Args... args) noexcept {
        return osglue::guarded([&] { return Routine(args...); },
                               [] { return uint16_t(MFDERR_OUT_OF_MEMORY); });
    }
};
// The routine behind the out-of-memory guard: what a job's calls are set to.
template <auto Routine> constexpr decltype(Routine) Guarded() {
    return &GuardedRoutine<Routine>::call;
}

// Ends a successful open: the job gets its data and its whole set of calls
// (each given as Guarded<routine>()).
void StartJob(MfdJobRecord* job, void* data, const JobCalls& calls);

// Image memory.
bool MemoryInit(MfdDeviceRecord* device, const uint8_t* partitions, uint16_t count,
                uint8_t memory_class);
uint16_t ImageMemoryInit(MfdDeviceRecord* device);
uint32_t ImageMemoryAlloc(RelixModuleData* md, uint8_t partition);
uint16_t ImageMemoryFree(RelixModuleData* md, uint8_t partition);

// Management job.
uint16_t OpenManagementJob(MfdJobRecord* job);

// True once the module or this device is being shut down.
bool ShuttingDown(MfdDeviceRecord* device);

// A pause between two tries of a loop that waits on the device: 0 to go on,
// or why to stop: WAIT_SHUTDOWN, WAIT_OFFLINE, WAIT_LIMIT (the overall limit
// since start_ms has passed). device may be null (only the limit applies).
enum WaitVerdict : uint16_t { WAIT_GO_ON = 0, WAIT_SHUTDOWN = 1, WAIT_OFFLINE = 2, WAIT_LIMIT = 3 };
WaitVerdict PauseBeforeRetry(MfdDeviceRecord* device, uint64_t start_ms, uint32_t limit_ms,
                             uint32_t pause_ms);
// The job result of a wait that must stop, logged as "<job>: ...": shutdown
// and offline with their own texts, the limit with `limit_text`.
uint16_t WaitStopResult(WaitVerdict verdict, const char* job_name, const char* limit_text);
// Overall limit of a device wait loop (process clock).
inline constexpr uint32_t kDeviceWaitLimitMs = 60000;

// ---- attribute writers -----------------------------------------------------------
void WriteDeviceValue(MfdDeviceRecord* device, uint32_t id, uint32_t value);
void WriteDeviceText(MfdDeviceRecord* device, uint32_t id, const char* text);
void WriteDeviceRaw(MfdDeviceRecord* device, uint32_t index, uint32_t id, const void* bytes,
                    uint16_t length);
uint32_t ReadDeviceValue(MfdDeviceRecord* device, uint32_t id, uint32_t def);
void IncrementDeviceValue(MfdDeviceRecord* device, uint32_t id);

// ---- status polling ----------------------------------------------------------------
uint32_t InkCodeFromCartridge(uint8_t type, uint8_t status);
bool QueryPrinterStatus(MfdDeviceRecord* device, uint32_t* ink, uint32_t* words, uint32_t count);
void UpdateInk(MfdDeviceRecord* device, uint32_t code);
void UpdateSheetFeeder(MfdDeviceRecord* device, uint32_t state);
void SetDeviceErrorBits(MfdDeviceRecord* device, uint32_t bits, uint32_t operation);
void ResetPollMemory(); // the process-wide ink and sheet-feeder memory, as at start
void CheckReceivedFaxes(MfdDeviceRecord* device);
bool PollScannerStatus(MfdDeviceRecord* device);
bool PollPrinterStatus(MfdDeviceRecord* device);
uint16_t SettingsStartup(MfdDeviceRecord* device);
int PollThread(void* device);

// ---- device queues ------------------------------------------------------------------
enum : uint8_t {
    AQUEUE_MFL_TX = 0x40,
    AQUEUE_MFL_RX = 0x41,
    AQUEUE_PRINT_TX = 0x44,
    AQUEUE_SYSDATA_TX = 0x46,
    AQUEUE_SYSDATA_RX = 0x47,
};
enum : uint8_t { QUEUE_IDLE = 0, QUEUE_BUSY = 1, QUEUE_ERROR = 2 };

// device (may be null) lets the waits stop on shut-down and offline.
uint16_t OpenQueue(RelixHandle* h, uint8_t queue);
uint16_t EndQueue(RelixHandle* h, uint8_t queue);
uint16_t CloseQueue(MfdDeviceRecord* device, RelixHandle* h, uint8_t queue);
uint16_t DeleteQueueData(RelixHandle* h, uint8_t queue);
uint16_t WriteQueue(MfdDeviceRecord* device, RelixHandle* h, uint8_t queue, const void* data,
                    uint16_t length, uint16_t* written, bool wait);
uint16_t ReadQueue(RelixHandle* h, uint8_t queue, void* buffer, uint16_t size, uint16_t* length,
                   uint16_t* r6, uint8_t* r8);
uint16_t GetQueueStatus(RelixHandle* h, uint8_t queue, uint8_t* status);
uint16_t WaitQueueIdle(MfdDeviceRecord* device, RelixHandle* h, uint8_t queue);

} // namespace orvl::unitrelix
