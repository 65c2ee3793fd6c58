// The module's entry: identification of the device, the variant's open step,
// the common open sequence, receive mode, offline marking, the fax formats
// and the device record's routines.
#include "osglue/boundary.h"
#include "unitrelix/module.h"

#include "unitrelix/faxjob.h"
#include "unitrelix/handset.h"
#include "unitrelix/printjobs.h"
#include "unitrelix/statuschan.h"
#include "unitrelix/sysdata.h"

#include "corekit/byteorder.h"
#include "osglue/mutexguard.h"
#include "osglue/profile.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace orvl::unitrelix {

using osglue::MutexGuard;

using corekit::store_le32;

namespace {

// The parts built into the module; tests may replace them.
ModuleHooks built_in_hooks() {
    // Each call receives the same table and fills in the entries of its own part; AddHandsetHooks,
    // for one, sets only the handset entry.
    ModuleHooks h;
    AddSettingsExchangeHooks(&h);
    AddStatusChannelHooks(&h);
    AddHandsetHooks(&h);
    AddFaxHooks(&h);
    AddPrintScanHooks(&h);
    return h;
}

// One table serves the whole module, not one per device. It has no lock of its own, so it should
// be replaced while no device is open.
ModuleHooks g_hooks = built_in_hooks();
// Shared by the whole module: notify sets it, device_open clears it and ShuttingDown reads it in
// the wait loops. It is atomic because the write arrives on another thread than the waits.
std::atomic<uint32_t> g_shutdown_request{0};

// Packs the four words little-endian at offsets 0, 4, 8 and 12, so the 16-byte attribute does not
// depend on the host's byte order or on struct padding.
void write_interface(MfdDeviceRecord* d, const RelixInterface& info) {
    uint8_t b[16];
    store_le32(b, 0, info.bus);
    store_le32(b, 4, info.port);
    store_le32(b, 8, info.hardware_capability);
    store_le32(b, 12, info.effective_capability);
    WriteDeviceRaw(d, 0, OVAID_INTERFACE_INFO, b, 16);
}

// Hears writes of the "Device" object on the writer's thread.
void notify(ASHandle h, uint32_t id, uint32_t index, uint16_t reason) {
    if (id != OVAID_DEV_STOP_REQUEST || index != 0 || reason != AS_NOTIFY_WRITE)
        return;
    uint32_t v = 0;
    uint16_t len = 0;
    // The callback receives the id but not the value, so the value is read back here. A failed
    // read or a length other than 4 counts as 0, which means no stop request.
    if (ASReadAttribute(h, id, 0, 4, nullptr, &len, &v) != AS_OK || len != 4)
        v = 0;
    if (v)
        LogPrintf(ModuleLog(), "ShutdownFlag is set.");
    // The flag follows the attribute both ways: any nonzero value becomes 1, and writing 0
    // withdraws an earlier request.
    g_shutdown_request.store(v ? 1 : 0);
}

// The command language the device answers in (TA family).
bool command_language_check(MfdDeviceRecord* d) {
    RelixModuleData* md = Module(d);
    LogHandle log = ModuleLog();
    // The callers ignore the result and judge by the text alone. After a failed first read the
    // text is empty and the language is unknown; after a failed second read it still holds the
    // first answer, which had no "Orvella" in it, so the check fails as it must.
    auto language = [&](std::string* lang) {
        char id[256] = {};
        if (RelixGetDeviceId(md->relix, id, sizeof id) != RELIXERR_SUCCESS) {
            LogPrintf(log, "Failed to obtain Device ID!");
            return false;
        }
        lang->clear();
        // IEEE 1284 device IDs may spell this key either way, so the long form is tried when the
        // short one is not found.
        if (!DeviceIdField(id, sizeof id, "CMD", lang))
            DeviceIdField(id, sizeof id, "COMMAND", lang);
        LogPrintf(log, "Language = \"%s\".", lang->c_str());
        return true;
    };
    std::string lang;
    language(&lang);
    // Tested before "DW", so a device that names both languages passes without a reset.
    if (lang.find("Orvella") != std::string::npos) {
        LogPrintf(log, "Peripehral in Relix-mode.");
        return true;
    }
    if (lang.find("DW") == std::string::npos) {
        LogPrintf(log, "Unknown command language.");
        return false;
    }
    LogPrintf(log, "Peripheral in DW-mode.");
    // Without this hook the device cannot be switched over, so the open fails here and logs a
    // fixed 0xFFFF in place of a real error code.
    if (!g_hooks.dw_reset_device) {
        LogPrintf(log, "  DwJobOpen() failed with 0x%lx.", 0xFFFFul);
        return false;
    }
    if (uint16_t e = g_hooks.dw_reset_device(d)) {
        LogPrintf(log, "  DwDeviceReset() failed with 0x%lx.", (unsigned long)e);
        return false;
    }
    // A successful reset does not prove the switch. The device is asked again, and only an answer
    // containing "Orvella" lets the open go on.
    language(&lang);
    if (lang.find("Orvella") != std::string::npos) {
        LogPrintf(log, "Peripehral in Relix-mode.");
        return true;
    }
    LogPrintf(log, "Peripheral still not in Relix-mode.");
    return false;
}

// Fills the device tail from the variant before CommonOpenDev runs, because its steps read it:
// open_status_channel tests poll_flags and PublishFaxFormats walks fax_formats. Setting these
// fields after the call would be too late.
uint16_t variant_open(MfdDeviceRecord* d, uint32_t number, const RelixVariant& v) {
    LogPrintf(ModuleLog(), "Opening %s...", v.name);
    RelixDeviceTail* t = Tail(d);
    t->poll_flags = v.poll_flags;
    if (v.status_channel) {
        // The default of 1 keeps the channel on unless the profile says 0. A variant without a
        // status channel never consults the profile.
        if (ReadProfileInt("setup", "MFL Supported", 1) != 0) {
            t->poll_flags |= POLL_STATUS_CHANNEL;
            LogPrintf(ModuleLog(), "MFL polling turned on. ");
        } else {
            LogPrintf(ModuleLog(), "MFL polling turned off. ");
        }
    }
    t->fax_formats = v.fax_formats;
    t->fax_format_count = v.fax_format_count;
    t->settings_memory_needed = v.settings_memory;
    t->printer_word_count = v.printer_words;
    uint16_t rc = CommonOpenDev(d, number, v);
    if (rc == MFD_OK) {
        // These three are copied only once the open has succeeded; the open steps shown here do
        // not need them.
        t->max_scan_dpi = v.max_scan_dpi;
        t->colour_scan = v.colour_scan;
        t->dw_needs_idle = v.dw_needs_idle;
    }
    return rc;
}

} // namespace

// Builds a new table on each call, so it yields the built-in parts even after SetModuleHooks has
// replaced the live table. Passing the result back to SetModuleHooks restores them.
ModuleHooks BuiltInHooks() {
    return built_in_hooks();
}

// Replaces the whole table and merges nothing: an entry left null in the new table switches that
// part off, even if the old table had it.
void SetModuleHooks(const ModuleHooks& hooks) {
    g_hooks = hooks;
}
// Returns the live table by reference, so a caller that asks again at each use, as the management
// job does, picks up a later replacement.
const ModuleHooks& Hooks() {
    return g_hooks;
}
std::atomic<uint32_t>& ShutdownRequest() {
    return g_shutdown_request;
}

// Also false when the record has no module data, so a caller that must tell "not open" from
// "online" checks Module first, as QueryStatus does.
bool IsOffline(MfdDeviceRecord* d) {
    RelixModuleData* md = Module(d);
    return md && (md->state.load() & STATE_OFFLINE);
}

// Sets only the offline bit and keeps the other state bits. From then on SetReceiveMode no longer
// talks to the link, PauseBeforeRetry ends waits with WAIT_OFFLINE, and QueryStatus reports the
// connection as off line. The message may be null; the second log line is written regardless.
void MarkDeviceOffline(MfdDeviceRecord* d, const char* message) {
    if (RelixModuleData* md = Module(d))
        md->state.fetch_or(STATE_OFFLINE);
    if (message)
        LogPrintf(ModuleLog(), "%s", message);
    LogPrintf(ModuleLog(), "Device offline.");
    // Type 0 is also what device_open publishes when no link can be opened, so readers of the
    // attribute see both cases alike.
    WriteDeviceValue(d, OVAID_DEVICE_TYPE, 0);
}

uint16_t SetReceiveMode(MfdDeviceRecord* d, const char* mode_name) {
    RelixModuleData* md = Module(d);
    if (!md)
        return RELIXERR_INVALID_HANDLE;
    // Only this exact text selects the PC-on setting; any other name, or null, selects the PC-off
    // one.
    const bool pc_on = mode_name && std::strcmp(mode_name, "Operating Receive Mode") == 0;
    const uint32_t on = MfdSettingU32(d, OVAID_DEV_RCV_MODE_PC_ON);
    const uint32_t off = MfdSettingU32(d, OVAID_DEV_RCV_MODE_PC_OFF);
    // The setting and the device's mode run opposite ways: setting 0 gives mode 1, any other
    // setting gives mode 0. With on = 1 and off = 0, the operating mode sends 0 and the standalone
    // mode sends 1.
    const uint8_t mode = (pc_on ? on : off) == 0 ? 1 : 0;
    // Stored before the offline test, so the wanted mode is on record even when the device cannot
    // be told. That case counts as success.
    md->receive_mode.store(mode);
    if (IsOffline(d))
        return RELIXERR_SUCCESS;
    char a[NAME_TEXT_SIZE], b[NAME_TEXT_SIZE], c[NAME_TEXT_SIZE];
    LogPrintf(ModuleLog(), "ReceiveMode = %s in \"%s\".  PC On = %s  PC Off = %s.",
              DescribeReceiveMode(mode, a), mode_name ? mode_name : "",
              DescribeReceiveSetting(on, b), DescribeReceiveSetting(off, c));
    uint16_t e = RelixChangeReceiveMode(md->relix, mode);
    if (e != RELIXERR_SUCCESS)
        MarkDeviceOffline(d, "RelixChangeReceiveMode failed.");
    // Written even when the device refused the mode, since these are the settings and not the
    // device's answer. The error still goes back to the caller.
    WriteDeviceValue(d, OVAID_DEV_RCV_MODE_PC_ON, on);
    WriteDeviceValue(d, OVAID_DEV_RCV_MODE_PC_OFF, off);
    return e;
}

// Writes one 24-byte record per format, with the format's position as the attribute index, so
// three formats fill indexes 0 to 2 and a count of 0 writes nothing. The tail must already hold
// the variant's table.
void PublishFaxFormats(MfdDeviceRecord* d) {
    RelixDeviceTail* t = Tail(d);
    for (uint32_t i = 0; i < t->fax_format_count; ++i) {
        const RelixFaxFormat& f = t->fax_formats[i];
        uint8_t b[24];
        store_le32(b, 0, f.x_res);
        store_le32(b, 4, f.y_res);
        store_le32(b, 8, f.width);
        // This word is always zero; it keeps the colour fields at offsets 16 and 20.
        store_le32(b, 12, 0);
        store_le32(b, 16, f.colour);
        store_le32(b, 20, CvtColorType2TxFaxFormat(f.colour));
        WriteDeviceRaw(d, i, OVAID_FAX_PAGE_RES, b, 24);
    }
}

// Every id gets this answer, and neither the buffer nor the length word is touched, so a caller
// must not read them afterwards.
uint16_t QueryDevCap(MfdDeviceRecord*, uint16_t, void*, uint16_t, uint16_t*) {
    return MFDERR_CAP_NOT_RECOGNIZED;
}

// Accepts a single capability, a 16-bit switch: nonzero selects the operating receive mode, zero
// the standalone one.
uint16_t SetDevCap(MfdDeviceRecord* d, uint16_t id, const void* value, uint16_t size) {
    if (id != 10)
        return MFDERR_CAP_NOT_RECOGNIZED;
    if (!value || size != 2)
        return MFDERR_INVALID_PARAMETER;
    int16_t v;
    // Copied bytewise because the caller's buffer need not be aligned for a 16-bit read.
    std::memcpy(&v, value, 2);
    // A change that the device refuses shows through the offline mark that SetReceiveMode leaves,
    // not through this return code.
    SetReceiveMode(d, v ? "Operating Receive Mode" : "Standalone Receive Mode");
    return MFD_OK;
}

uint16_t QueryStatus(MfdDeviceRecord* d, uint16_t id, void* buffer, uint16_t size,
                     uint16_t* out_length) {
    RelixModuleData* md = Module(d);
    if (!md)
        return MFDERR_INVALID_HANDLE;
    // Answered without the mutex, since the state word is atomic. The other ids read several words
    // that LockFunction and UnlockFunction change, so they take the device mutex to get a
    // consistent set.
    if (id == MDEV_STATID_CONNECTION)
        return IsOffline(d) ? MFDERR_DEVICE_OFF_LINE : MFD_OK;
    if (id != MDEV_STATID_AVAILABLE_FUNCS && id != MDEV_STATID_PENDING_FUNCS &&
        id != MDEV_STATID_MANAGEMENT_REQUEST)
        return MFDERR_STAT_NOT_RECOGNIZED;
    uint32_t v = 0;
    const MutexGuard guard(d->mutex);
    if (id == MDEV_STATID_AVAILABLE_FUNCS) {
        // What the device supports minus what running jobs occupy: supported 0x7 with exclusive
        // 0x1 and shared 0x2 leaves 0x4.
        v = md->supported & ~(md->exclusive_busy | md->shared_busy);
        // On such a device a DW print needs the whole device idle, so any busy bit removes it,
        // even one outside its own mask.
        if (Tail(d)->dw_needs_idle && (md->exclusive_busy || md->shared_busy))
            v &= ~DEV_FUNC_DW_PRINT;
        // While a management request waits, nothing but device management is offered, and that
        // only if the lines above left it free.
        if (md->management_request)
            v &= DEV_FUNC_DEV_MANAGEMENT;
    } else if (id == MDEV_STATID_PENDING_FUNCS) {
        // Waiting scans are kept as a count, so a count above zero is turned into the scan bit
        // here. Functions whose parts a shared job already holds are then taken out.
        v = md->pending | (md->pending_scans ? uint32_t(DEV_FUNC_DEV_SCAN) : 0u);
        v &= ~md->shared_busy;
    } else {
        // The device-management job's own lock is in the shared busy set
        // (its mask is "all"): while it holds the device, the request word
        // is its own and is answered whole.
        v = md->management_request;
        if (md->dev_management_jobs == 0)
            v &= ~md->shared_busy;
    }
    return CopyOut(buffer, size, out_length, &v, 4);
}

namespace {

// Closes a device that CommonOpenDev left half open: every failed way out
// after the module data is attached ends with CloseDev.
class CloseOnFailure {
public:
    explicit CloseOnFailure(MfdDeviceRecord* d) : d_(d) {}
    ~CloseOnFailure() {
        if (d_)
            CloseDev(d_);
    }
    // A copy would close the same device twice.
    CloseOnFailure(const CloseOnFailure&) = delete;
    CloseOnFailure& operator=(const CloseOnFailure&) = delete;
    // Disarms the guard. It belongs after the last thing that can fail, because a failure after it
    // would leave the device open.
    void opened() { d_ = nullptr; }

private:
    MfdDeviceRecord* d_;
};

// The module data and the device record's calls; null (logged) without
// memory.
RelixModuleData* attach_module(MfdDeviceRecord* d, const RelixVariant& v) {
    RelixModuleData* md = osglue::guarded(
        [] {
            return std::make_unique<RelixModuleData>().release();
        }, // the record's; CloseDev frees it
        []() -> RelixModuleData* {
            LogPrintf(ModuleLog(), "  Could not allocate %ld bytes!",
                      long(RELIX_MODULE_DATA_BYTES));
            return nullptr;
        });
    if (!md)
        return nullptr;
    // Every later step finds its data through Module(d), so this pointer must be in place before
    // the first of them runs.
    d->module_data = md;
    d->CloseDev = CloseDev;
    d->QueryDevCap = QueryDevCap;
    d->SetDevCap = SetDevCap;
    d->QueryStatus = QueryStatus;
    // Any job family other than TA and RM gets the SV opener. The busy rule is chosen separately
    // in take_settings from busy_family, so a variant may combine two families.
    d->OpenJob = v.job_family == FAMILY_TA   ? OpenJobTA
                 : v.job_family == FAMILY_RM ? OpenJobRM
                                             : OpenJobSV;
    md->model = v.code;
    md->supported = v.supported;
    return md;
}

// The "Device" object of the attribute store, with its change callback.
uint16_t open_device_object(MfdDeviceRecord* d, uint32_t, const RelixVariant&) {
    RelixModuleData* md = Module(d);
    if (ASInitialize() == AS_OK) {
        // Noted before the object is opened, because the store can be initialised even though the
        // open then fails.
        md->as_initialized = true;
        if (ASOpenObject("Device", &md->own_attr) != AS_OK)
            md->own_attr = nullptr;
        else
            ASSetNotifyCallback(md->own_attr, notify);
    }
    // One test covers both failures, since the handle is null if either the store or the object
    // could not be had.
    if (!md->own_attr) {
        LogPrintf(ModuleLog(), "  InitializeAttrstash() failed!");
        return MFDERR_OUT_OF_RESOURCES;
    }
    return MFD_OK;
}

// Receive-mode settings, the interpage time-out and the busy rule.
uint16_t take_settings(MfdDeviceRecord* d, uint32_t, const RelixVariant& v) {
    // Must come before prepare_memory_and_receive, whose SetReceiveMode call picks the mode from
    // these two settings.
    MfdSetSettingU32(d, OVAID_DEV_RCV_MODE_PC_ON, ReadDeviceValue(d, OVAID_DEV_RCV_MODE_PC_ON, 1));
    MfdSetSettingU32(d, OVAID_DEV_RCV_MODE_PC_OFF,
                     ReadDeviceValue(d, OVAID_DEV_RCV_MODE_PC_OFF, 1));
    RelixDeviceTail* t = Tail(d);
    // The profile gives seconds and the tail keeps milliseconds, so the default of 15 becomes
    // 15000.
    t->interpage_timeout_ms = uint32_t(ReadProfileInt("Scanner", "Interpage Timeout", 15)) * 1000;
    // LockFunction and UnlockFunction call through this pointer, so no job may lock the device
    // before it is set.
    t->busy_mask = v.busy_family == FAMILY_TA   ? BusyMaskTA
                   : v.busy_family == FAMILY_RM ? BusyMaskRM
                                                : BusyMaskSV;
    return MFD_OK;
}

// The command link and its interface record.
uint16_t open_link(MfdDeviceRecord* d, uint32_t number, const RelixVariant&) {
    LogHandle log = ModuleLog();
    RelixModuleData* md = Module(d);
    if (uint16_t e = RelixOpen(uint16_t(number), &md->relix)) {
        // Put back to null so that the module data never names a link that was not opened.
        md->relix = nullptr;
        LogPrintf(log, "  RelixOpen (%ld) failed with 0x%lx.", long(number), (unsigned long)e);
        return MFDERR_NO_DEVICE;
    }
    RelixInterface info{};
    // A failure here does not stop the open: the record is zeroed, in case the call had filled
    // part of it, and published that way.
    if (uint16_t e = RelixInterfaceInfo(md->relix, &info)) {
        LogPrintf(log, "  RelixInterfaceInfo (%ld) failed with %ld.", long(number), long(e));
        info = RelixInterface{};
    }
    write_interface(d, info);
    return MFD_OK;
}

// A TA device: its direct-write start and the command-language check.
uint16_t check_ta_device(MfdDeviceRecord* d, uint32_t, const RelixVariant& v) {
    // Both families must be TA; a variant that has only one of them skips the check and counts as
    // passed.
    if (v.job_family != FAMILY_TA || v.busy_family != FAMILY_TA)
        return MFD_OK;
    // A missing hook is no error at this point. It is different for dw_reset_device, which a
    // device found in DW-mode cannot do without.
    if (g_hooks.dw_initialize) {
        if (uint16_t e = g_hooks.dw_initialize(d)) {
            LogPrintf(ModuleLog(), "  DwInitialize() failed with %ld.", long(e));
            return MFDERR_DEVICE_ERROR;
        }
    }
    return command_language_check(d) ? MFD_OK : MFDERR_DEVICE_ERROR;
}

// The device's memory partitions and its operating receive mode.
uint16_t prepare_memory_and_receive(MfdDeviceRecord* d, uint32_t, const RelixVariant& v) {
    LogHandle log = ModuleLog();
    // The only failure of this step that does not end the open; a refused receive mode does.
    if (!MemoryInit(d, v.partitions, v.partition_count, v.memory_class))
        LogPrintf(log, "MemoryInit failed, proceeding anyway... ");
    if (uint16_t e = SetReceiveMode(d, "Operating Receive Mode")) {
        LogPrintf(log, "  SetReceiveMode () failed with 0x%lx.", (unsigned long)e);
        return MFDERR_DEVICE_ERROR;
    }
    return MFD_OK;
}

// The poll thread on a link of its own.
uint16_t start_poll_thread(MfdDeviceRecord* d, uint32_t number, const RelixVariant&) {
    RelixModuleData* md = Module(d);
    if (RelixOpen(uint16_t(number), &md->poll_relix) != RELIXERR_SUCCESS)
        md->poll_relix = nullptr;
    // The thread is given nothing but the device record, so its link and its exit semaphore must
    // be in the module data before it starts. Without a link no semaphore is made, and the single
    // test below catches all three failures.
    md->poll_exit = md->poll_relix ? SemCreate(1) : nullptr;
    if (md->poll_exit)
        md->poll_thread = ThreadCreate(PollThread, d);
    if (!md->poll_exit || !md->poll_thread) {
        LogPrintf(ModuleLog(), "  Monitor Thread / Semephore could not be created.");
        // Without a thread the semaphore has no user, so it is destroyed here; a semaphore that
        // remains in the module data thus means that a thread was started.
        if (md->poll_exit && !md->poll_thread) {
            SemDestroy(md->poll_exit);
            md->poll_exit = nullptr;
        }
        return MFDERR_OUT_OF_RESOURCES;
    }
    return MFD_OK;
}

// The status channel's queues, when the device is polled through it.
uint16_t open_status_channel(MfdDeviceRecord* d, uint32_t, const RelixVariant&) {
    // A device not polled this way, or a table without the hook, passes as success; only a hook
    // that was called and failed ends the open.
    if ((Tail(d)->poll_flags & POLL_STATUS_CHANNEL) && g_hooks.mfl_open && !g_hooks.mfl_open(d)) {
        LogPrintf(ModuleLog(), "Unable to open MFL Queues. ");
        return MFDERR_DEVICE_ERROR;
    }
    return MFD_OK;
}

// Vendor, product and firmware; the firmware goes to the "Device" object.
uint16_t read_fax_info(MfdDeviceRecord* d, uint32_t, const RelixVariant&) {
    LogHandle log = ModuleLog();
    // The zeroed arrays have room for 8, 16 and 4 characters and a closing zero each.
    char vendor[9] = {}, product[17] = {}, firmware[5] = {};
    if (uint16_t e = RelixGetFaxInfo(Module(d)->relix, vendor, product, firmware)) {
        LogPrintf(log, "  RelixGetFaxInfo () failed with 0x%lx.", (unsigned long)e);
        return MFDERR_DEVICE_ERROR;
    }
    LogPrintf(log, "Vendor = \"%s\".  Product = \"%s\".  Firmware = \"%s\".", vendor, product,
              firmware);
    WriteDeviceText(d, OVAID_DEVICE_FW_VER, firmware);
    return MFD_OK;
}

uint16_t init_image_memory(MfdDeviceRecord* d, uint32_t, const RelixVariant&) {
    if (uint16_t e = ImageMemoryInit(d)) {
        LogPrintf(ModuleLog(), "  XD_TA1_ImageMemoryInit() failed with MFDERR 0x%lx.",
                  (unsigned long)e);
        return MFDERR_DEVICE_ERROR;
    }
    return MFD_OK;
}

using OpenStep = uint16_t (*)(MfdDeviceRecord*, uint32_t, const RelixVariant&);

// The steps of CommonOpenDev after the module data, in order.
constexpr OpenStep kOpenSteps[] = {
    open_device_object,         take_settings,     open_link,           check_ta_device,
    prepare_memory_and_receive, start_poll_thread, open_status_channel, read_fax_info,
    init_image_memory,
};

} // namespace

// Takes a record whose tail variant_open has filled, attaches the module data and runs the steps
// of kOpenSteps until one returns nonzero. That code goes to the caller unchanged, after the guard
// has closed the device.
uint16_t CommonOpenDev(MfdDeviceRecord* d, uint32_t number, const RelixVariant& v) {
    LogPrintf(ModuleLog(), "CommonOpenDev (0x%lx, Index = %ld, Type = %ld, Funcs = 0x%lx).",
              (unsigned long)d->record_id, long(number), long(v.code), (unsigned long)v.supported);
    // Outside the guard, because a failure here has attached nothing that would need closing.
    if (!attach_module(d, v))
        return MFDERR_OUT_OF_MEMORY;
    // Out of memory in a step closes the half-open device on the way out.
    return osglue::guarded(
        [&]() -> uint16_t {
            CloseOnFailure close_on_failure(d);
            // The order carries dependencies: the settings come before the receive mode that reads
            // them, and open_link before the steps that talk through md->relix.
            for (OpenStep step : kOpenSteps)
                if (uint16_t rc = step(d, number, v))
                    return rc;
            // Still under the guard, so running out of memory while publishing also closes the
            // device.
            PublishFaxFormats(d);
            if (g_hooks.reset_activities)
                g_hooks.reset_activities(d);
            close_on_failure.opened();
            return MFD_OK;
        },
        [] { return uint16_t(MFDERR_OUT_OF_MEMORY); });
}

} // namespace orvl::unitrelix

using namespace orvl::unitrelix;

namespace {

// Identifies the device on port `number` and opens it as its variant.
uint16_t device_open(MfdDeviceRecord* d, uint32_t number) {
    OpenModuleLog();
    LogHandle log = ModuleLog();
    LogPrintf(log, "MfdRelixDeviceOpen().");
    // The tail lives in storage that belongs to the record, so it is constructed in place. This
    // must precede any use of Tail(d), and it gives each open fresh defaults instead of the last
    // device's values.
    new (d->tail) RelixDeviceTail{};
    // A stop request left by the executor's last stop belongs to the device
    // that was closed then: the device opened now starts without it, or
    // every wait of it would end at once.
    WriteDeviceValue(d, OVAID_DEV_STOP_REQUEST, 0);
    // The write above need not reach notify, which open_device_object registers only later, so the
    // flag is cleared directly as well.
    g_shutdown_request.store(0);

    RelixHandle* link = nullptr;
    if (uint16_t e = RelixOpen(uint16_t(number), &link)) {
        LogRelixError(e);
        // Overwrites what an earlier device left in the attributes, so that readers do not take it
        // for one that is present.
        WriteDeviceValue(d, OVAID_DEVICE_TYPE, 0);
        WriteDeviceText(d, OVAID_GIVEN_NAME, "");
        RelixInterface info{};
        RelixInterfaceInfo(nullptr, &info);
        write_interface(d, info);
        return MFDERR_NO_DEVICE;
    }
    // Closed on every way out, running out of memory included.
    std::unique_ptr<RelixHandle, uint16_t (*)(RelixHandle*)> h(link, RelixClose);
    RelixResetDevice(h.get());
    // A device ID that cannot be read leaves this value in place; it is published below and then
    // refused as unknown.
    uint16_t model = RELIX_MODEL_NONE;
    std::string description;
    char id[256] = {};
    if (RelixGetDeviceId(h.get(), id, sizeof id) != RELIXERR_SUCCESS)
        LogPrintf(log, "Failed to obtain Device ID!");
    else
        model = IdentifyDevice(id, sizeof id, &description);
    RelixInterface info{};
    RelixInterfaceInfo(h.get(), &info);
    // Closed before variant_open, because CommonOpenDev opens its own links to the same port.
    h.reset();

    // Published before the model is judged, so the attributes show what was found even when the
    // open is then refused.
    WriteDeviceValue(d, OVAID_DEVICE_TYPE, model);
    WriteDeviceText(d, OVAID_GIVEN_NAME, description.c_str());
    write_interface(d, info);

    if (model == RELIX_MODEL_NONE || model == RELIX_MODEL_REJECTED)
        return MFDERR_UNKNOWN_DEVICE;
    const RelixVariant* v = FindVariant(model);
    if (!v) {
        LogPrintf(log, "No support implemented for device %ld.", long(model));
        return MFDERR_UNKNOWN_DEVICE;
    }
    return variant_open(d, number, *v);
}

} // namespace

// The C entry point: guarded turns running out of memory into a return code, so that exception
// does not cross into a C caller. A null record is refused first, because device_open writes to
// its tail at once.
extern "C" uint16_t MfdRelixDeviceOpen(MfdDeviceRecord* d, uint32_t number) {
    if (!d)
        return MFDERR_INVALID_HANDLE;
    return orvl::osglue::guarded([&] { return device_open(d, number); },
                                 [] { return uint16_t(MFDERR_OUT_OF_MEMORY); });
}
