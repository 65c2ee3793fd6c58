// The poll thread: keeps the "Device" object in step with the device (ink,
// sheet feeder, error flags, raw printer status, scan page count), finds
// received faxes waiting in the device's memory, and brings up the settings
// exchange once the device is ready for it. Every device query is bracketed
// by the function lock of its query function.
#include "unitrelix/module.h"

#include "osglue/mutexguard.h"
#include "osglue/profile.h"
#include "osglue/sysclock.h"

namespace orvl::unitrelix {

using osglue::MutexGuard;

namespace {

// Set only on the thread that runs PollThread, which is how Link tells the poll thread from the
// threads of the jobs.
thread_local MfdDeviceRecord* t_poll_device = nullptr;

constexpr uint32_t kTickMs = 1000;
constexpr uint32_t kStatusPollMs = 1000;
constexpr uint32_t kReceiveCheckMs = 20000;

// A job record for the lock of one query; lives on the poll thread only.
MfdJobRecord query_job(MfdDeviceRecord* d, uint32_t function) {
    MfdJobRecord j{};
    j.device = d;
    j.kind = function;
    return j;
}

// Adds to the bits already waiting; both helpers take the device mutex because other threads use
// the same word.
void add_pending(MfdDeviceRecord* d, uint32_t bits) {
    const MutexGuard guard(d->mutex);
    Module(d)->pending |= bits;
}

uint32_t pending(MfdDeviceRecord* d) {
    const MutexGuard guard(d->mutex);
    uint32_t v = Module(d)->pending;
    return v;
}

} // namespace

// Lets the same query code run on either thread: the poll thread gets its own connection when
// there is one, and other callers get the main one. The result is null when the device has no
// module data.
RelixHandle* Link(MfdDeviceRecord* d) {
    RelixModuleData* md = Module(d);
    if (!md)
        return nullptr;
    return (t_poll_device == d && md->poll_relix) ? md->poll_relix : md->relix;
}

// Brings up the settings exchange. PollThread calls it again on later ticks until it returns
// MFD_OK, so an error return means "try again later", and whatever was started has to be undone
// before one.
uint16_t SettingsStartup(MfdDeviceRecord* d) {
    RelixDeviceTail* t = Tail(d);
    LogHandle log = ModuleLog();
    if (t->settings_memory_needed) {
        uint32_t total = 0, free_bytes = 0;
        uint8_t r8 = 0;
        uint16_t e = RelixInquireMemoryCondition(Link(d), RELIX_LUN_MEMORY, 0x80, &total,
                                                 &free_bytes, &r8, 0, 1);
        if (e)
            MapRelixFailure(e, "InquireMemoryCondition, SystemMemory/LocalPartition");
        else
            LogPrintf(log, "TotalSize=%ld, FreeSize=%ld, Need: %ld", long(total), long(free_bytes),
                      long(t->settings_memory_needed));
        // Free memory must exceed the need, not just equal it: a need of 1000 bytes with exactly
        // 1000 free is refused. A need of 0 skips the inquiry altogether.
        if (e || free_bytes <= t->settings_memory_needed) {
            LogPrintf(log, "Not enough memory, Retuning FALSE... ");
            LogPrintf(log, "Not OK to Initialize PcPgm i/f yet. ");
            return MFDERR_INTERNAL_FAULT;
        }
    }
    const ModuleHooks& h = Hooks();
    if (!h.settings_initialize)
        return MFD_OK; // no settings exchange in this build: nothing to bring up
    if (uint16_t e = h.settings_initialize(d)) {
        LogPrintf(log, "  PcPgmInitialize failed with PCPGM 0x%lx.", (unsigned long)e);
        return MFDERR_DEVICE_ERROR;
    }
    OvDatetime now{};
    const CUTime cu = GetCurrentCUTime();
    ConvertToOvDatetime(&now, &cu);
    // A missing hook is treated like a failed one. Neither this step nor setting the clock is
    // essential, so both failures are logged and the startup goes on.
    if (!h.settings_read || h.settings_read(d))
        LogPrintf(log, "  Failed to get device country code.");
    // Returning MFD_OK here makes the poll thread mark the settings as ready, so a printing-only
    // installation does not come back on each tick. The clock and the install profile are left
    // untouched.
    if (ReadProfileInt("Common", "Printing-only", 0) == 1) {
        LogPrintf(log, "PrintingOnly Install - RMD Download not allowed.");
        return MFD_OK;
    }
    if (!h.settings_set_clock || h.settings_set_clock(d, &now))
        LogPrintf(log, "  Failed to set date/time.");
    uint16_t e = h.settings_write_install_profile ? h.settings_write_install_profile(d)
                                                  : uint16_t(MFDERR_DEVICE_ERROR);
    if (e) {
        LogPrintf(log, "  Failed to set install profile.");
        // Undoes settings_initialize, since the next attempt starts with it again.
        if (h.settings_shutdown)
            h.settings_shutdown(d);
        return e;
    }
    return MFD_OK;
}

// Decides whether a received fax should be fetched and, if so, adds DEV_FUNC_RECV_FAX to the
// pending functions. A bit still set from an earlier check ends the call, so the device is not
// asked again while that fax is outstanding.
void CheckReceivedFaxes(MfdDeviceRecord* d) {
    RelixModuleData* md = Module(d);
    RelixDeviceTail* t = Tail(d);
    LogHandle log = ModuleLog();
    if (pending(d) & DEV_FUNC_RECV_FAX) {
        LogPrintf(log, "Device busy receiving fax. Returning.");
        return;
    }
    // A notice together with an open receive job is enough to queue the fax without a Relix query.
    // Both flags are cleared so that one notice queues one fax.
    if ((t->poll_flags & POLL_STATUS_CHANNEL) && t->rx_notice.load() == 1 &&
        t->rx_job_open.load()) {
        LogPrintf(log, "SV Fix: Adding RxFax to pending funcs.  Activity Id: %ld.  File Id: %ld.",
                  long(md->last_rx_activity), long(md->last_rx_file));
        add_pending(d, DEV_FUNC_RECV_FAX);
        t->rx_notice = 0;
        t->rx_job_open = 0;
        return;
    }
    // The lock keeps the query from running beside a job that uses the same function. When it is
    // taken, the check is simply left to the next round.
    MfdJobRecord job = query_job(d, DEV_FUNC_RECV_FAX);
    if (LockFunction(&job) != MFD_OK) {
        LogPrintf(log, "Device BUSY.  Cannot check for RxFax.");
        return;
    }
    uint16_t activity = 0, file = 0, r6 = 0;
    uint8_t mode = 0, status = 0;
    uint16_t e = RelixGetReceiveInfo(Link(d), &activity, &mode, &file, &status, &r6);
    UnlockFunction(&job);
    if (e) {
        MapRelixFailure(e, "RelixGetReceiveInfo");
        MarkDeviceOffline(d, "RelixGetReceiveInfo failed.");
        return;
    }
    LogPrintf(log, "Detected ids: %d/%d. Status = %d", int(activity), int(file), int(status));
    // Status 1 counts only with new ids, while status 2 queues the fax even if the ids are
    // unchanged. After 7/3 was queued, status 1 with 7/3 is ignored, but status 1 with 7/4 or
    // status 2 with 7/3 is queued.
    if (status == 1 && activity == md->last_rx_activity && file == md->last_rx_file) {
        LogPrintf(log, "Ignoring IDs: %d/%d are same as before. ", int(activity), int(file));
        return;
    }
    if (status == 1 || status == 2) {
        md->last_rx_activity = activity;
        md->last_rx_file = file;
        LogPrintf(log, "Adding RxFax to pending funcs.  Activity Id: %ld.  File Id: %ld.",
                  long(activity), long(file));
        add_pending(d, DEV_FUNC_RECV_FAX);
        return;
    }
    LogPrintf(log,
              "No received faxes. Last Activity ID: %ld, Last FileId: %ld. Status from "
              "GetRecvInfo = %d",
              long(md->last_rx_activity), long(md->last_rx_file), int(status));
}

// False means that the device did not answer, and PollThread then marks it offline. A busy scanner
// must therefore return true.
bool PollScannerStatus(MfdDeviceRecord* d) {
    MfdJobRecord job = query_job(d, DEV_FUNC_SCANNER_QUERY);
    if (LockFunction(&job) != MFD_OK)
        return true; // a job has the scanner: skip this cycle
    bool ok;
    if (Hooks().poll_scanner) {
        ok = Hooks().poll_scanner(d);
    } else {
        uint8_t status = 0;
        uint16_t e = RelixGetScannerStatus(Link(d), nullptr, &status, nullptr, nullptr, nullptr);
        if (e)
            MapRelixFailure(e, "RelixGetScannerStatus");
        ok = e == RELIXERR_SUCCESS;
    }
    UnlockFunction(&job);
    if (!ok)
        return false;
    // A page count left over from a scan is set back to 0 once no page has come for
    // interpage_timeout_ms.
    const uint32_t count = ReadDeviceValue(d, OVAID_SCAN_JOB_PAGE_COUNT, 0);
    if (count != 0) {
        const uint32_t last = ReadDeviceValue(d, OVAID_DEV_SCAN_PAGE_TIME, 0);
        const uint32_t now = uint32_t(orvl::osglue::clock::now_ms());
        // The times are 32-bit milliseconds, and the unsigned difference stays right when the
        // clock wraps: from 0xFFFFFF00 to 0x100 is 512 ms.
        if (now - last >= Tail(d)->interpage_timeout_ms)
            WriteDeviceValue(d, OVAID_SCAN_JOB_PAGE_COUNT, 0);
    }
    return true;
}

// Like PollScannerStatus, it returns false only for a failed query; a lock held by a job skips the
// cycle.
bool PollPrinterStatus(MfdDeviceRecord* d) {
    MfdJobRecord job = query_job(d, DEV_FUNC_PRINTER_QUERY);
    if (LockFunction(&job) != MFD_OK)
        return true;
    uint32_t words[8] = {};
    uint32_t ink = 0;
    // The device may deliver fewer or more words than the array has room for. The count is capped
    // at 8, and words not asked for stay 0 in the 32 raw bytes.
    uint32_t n = Tail(d)->printer_word_count;
    const bool ok = QueryPrinterStatus(d, &ink, words, n < 8 ? n : 8);
    UnlockFunction(&job);
    if (!ok)
        return false;
    UpdateInk(d, ink);
    UpdateSheetFeeder(d, words[0]);
    uint8_t raw[32];
    // Stores each word low byte first whatever the PC's byte order: 0x01020304 becomes 04 03 02
    // 01.
    for (int i = 0; i < 8; ++i)
        for (int b = 0; b < 4; ++b)
            raw[4 * i + b] = uint8_t(words[i] >> (8 * b));
    WriteDeviceRaw(d, 0, OVAID_PRINTER_STATUS, raw, 32);
    return true;
}

// A native-mode print holds every function: the port then carries the
// printer's own language, and no Relix command may go between its bytes.
static bool held_by_native_print(MfdDeviceRecord* d) {
    RelixModuleData* md = Module(d);
    const MutexGuard guard(d->mutex);
    const bool held = md->exclusive_busy == 0xFFFFFFFFu;
    return held;
}

// Runs until poll_stop is set, with about a second between passes. The settings come before the
// fax check and the status polls, and a native-mode print holds back the first two.
int PollThread(void* arg) {
    MfdDeviceRecord* d = static_cast<MfdDeviceRecord*>(arg);
    RelixModuleData* md = Module(d);
    RelixDeviceTail* t = Tail(d);
    LogHandle log = ModuleLog();
    // Has to precede the first query, because Link picks the poll thread's own connection by it.
    // It is cleared again before PollThreadEnded reports the end.
    t_poll_device = d;
    uint64_t last_rx_check = 0;
    uint64_t last_poll = 0;
    bool first_poll = true;
    while (!md->poll_stop.load()) {
        const uint64_t now = orvl::osglue::clock::now_ms();
        // Passes the process-wide shutdown request on to this device, and logs it only the first
        // time.
        if (ShutdownRequest().load() && !t->shutting_down.load()) {
            LogPrintf(log, "XDTA1: Device shutting down.");
            t->shutting_down = 1;
        }
        const bool held = held_by_native_print(d);
        if (!md->settings_ready && !held) {
            LogPrintf(log, "PcPgm Not Setup yet ");
            if (SettingsStartup(d) == MFD_OK) {
                LogPrintf(log, "PcPgm Setup properly");
                md->settings_ready = true;
            }
        }
        // last_rx_check moves only when a check is really made, so one that fell due during a
        // native print follows as soon as the print lets go.
        if (md->receive_mode.load() == 1 && !held && now - last_rx_check > kReceiveCheckMs) {
            CheckReceivedFaxes(d);
            last_rx_check = now;
        }
        if (first_poll || now - last_poll >= kStatusPollMs) {
            first_poll = false;
            last_poll = now;
            // The polls form one chain: the first that fails marks the device offline and the
            // remaining ones are skipped for this pass, which saves further queries to a device
            // that does not answer.
            if ((t->poll_flags & POLL_SCANNER) && !PollScannerStatus(d))
                MarkDeviceOffline(d, "PollScannerStatus() failed");
            else if ((t->poll_flags & POLL_PRINTER) && !PollPrinterStatus(d))
                MarkDeviceOffline(d, "PollPrinterStatus() failed");
            else if ((t->poll_flags & POLL_STATUS_CHANNEL) && Hooks().mfl_poll &&
                     !Hooks().mfl_poll(d))
                MarkDeviceOffline(d, "PollMflStatus() failed");
        }
        std::unique_lock<std::mutex> lock(md->poll_mutex);
        // The wait tests poll_stop, so a stop signalled through poll_wake need not sit out the
        // full tick.
        orvl::osglue::clock::wait_ms(md->poll_wake, lock, kTickMs,
                                     [md] { return md->poll_stop.load() != 0; });
    }
    t_poll_device = nullptr;
    PollThreadEnded(d);
    return 0;
}

} // namespace orvl::unitrelix
