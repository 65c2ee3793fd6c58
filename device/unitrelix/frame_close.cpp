// Closing a device: the poll thread is stopped before anything it uses is
// taken down. A poll thread that does not end in time keeps the link, the
// module data and the device record; it takes them down itself when it ends.
#include "unitrelix/module.h"

namespace orvl::unitrelix {

namespace {

std::atomic<int> g_abandoned_running{0};

constexpr int kPollStopWaitMs = 10000;

// Steps after the poll thread: the link, the module's own "Device" handle,
// the module data and the log.
void finish_close(MfdDeviceRecord* d, bool close_log) {
    RelixModuleData* md = Module(d);
    if (md) {
        if (md->poll_exit) {
            SemDestroy(md->poll_exit);
            md->poll_exit = nullptr;
        }
        if (md->poll_thread) {
            ThreadDestroy(md->poll_thread);
            md->poll_thread = nullptr;
        }
        if (md->poll_relix) {
            RelixClose(md->poll_relix);
            md->poll_relix = nullptr;
        }
        if (md->relix) {
            SetReceiveMode(d, "Standalone Receive Mode");
            const ModuleHooks& h = Hooks();
            if ((Tail(d)->poll_flags & POLL_STATUS_CHANNEL) && h.mfl_close)
                h.mfl_close(d);
            if (h.settings_shutdown)
                h.settings_shutdown(d);
            if (h.dw_shutdown)
                h.dw_shutdown(d);
            RelixClose(md->relix);
            md->relix = nullptr;
        }
        if (md->own_attr)
            ASCloseObject(md->own_attr);
        if (md->as_initialized)
            ASShutdown();
        delete md;
        d->module_data = nullptr;
    }
    if (close_log)
        CloseModuleLog();
}

} // namespace

int AbandonedPollThreads() {
    return g_abandoned_running.load();
}

uint16_t CloseDev(MfdDeviceRecord* d) {
    RelixModuleData* md = Module(d);
    if (md && md->poll_exit && md->poll_thread) {
        {
            std::lock_guard<std::mutex> lock(md->poll_mutex);
            md->poll_stop.store(1);
        }
        md->poll_wake.notify_all();
        if (SemTake(md->poll_exit, kPollStopWaitMs) != SYS_OK) {
            bool abandon = false;
            {
                std::lock_guard<std::mutex> lock(md->poll_mutex);
                abandon = !md->poll_ended;
                md->poll_abandoned = abandon;
            }
            if (abandon) {
                LogPrintf(ModuleLog(),
                          "Poll thread did not end within %ld ms; the link and the "
                          "device data stay with it until it ends.",
                          long(kPollStopWaitMs));
                g_abandoned_running.fetch_add(1);
                d->kept_by_module = 1;
                return MFD_OK;
            }
        }
    }
    finish_close(d, true);
    return MFD_OK;
}

// The poll thread's last step.
void PollThreadEnded(MfdDeviceRecord* d) {
    RelixModuleData* md = Module(d);
    const SysSemaphore exit_sem = md->poll_exit;
    bool abandoned;
    {
        std::lock_guard<std::mutex> lock(md->poll_mutex);
        md->poll_ended = true;
        abandoned = md->poll_abandoned;
    }
    if (!abandoned) {
        // CloseDev may free everything once this is signalled.
        SemSignal(exit_sem);
        return;
    }
    LogPrintf(ModuleLog(), "Poll thread ended after its device was closed; closing the link now.");
    finish_close(d, false);
    d->release(d);
    g_abandoned_running.fetch_sub(1);
}

} // namespace orvl::unitrelix
