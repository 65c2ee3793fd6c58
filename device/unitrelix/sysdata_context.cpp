// The settings-exchange context: its transports by device type, sessions,
// one command exchange each way, and the module hooks.
#include "osglue/boundary.h"
#include "unitrelix/sysdata.h"

#include "osglue/mutexguard.h"
#include "osglue/profile.h"
#include "osglue/sysclock.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <vector>

namespace orvl::unitrelix {

using osglue::MutexGuard;

namespace {

// The pause data_write asks for between two questions about free memory.
constexpr uint32_t kMemoryPauseMs = 250;

// ---- data commands (TA and RM families) ----------------------------------------
uint16_t data_write(PcPgmContext* ctx, const char* text, uint16_t length, bool final) {
    MfdDeviceRecord* d = ctx->device;
    RelixHandle* h = Link(d);
    // MapRelixFailure is called only for its effect. The comma returns the raw code e, which
    // send_command needs for its report and for map_transport.
    if (uint16_t e = RelixWriteData(h, length))
        return MapRelixFailure(e, "RelixWriteData"), e;
    // Taken once before the loop, so the limit covers the whole wait and not each round.
    const uint64_t start = orvl::osglue::clock::now_ms();
    for (;;) {
        uint32_t total = 0, free_bytes = 0;
        uint8_t r8 = 0;
        if (uint16_t e = RelixInquireMemoryCondition(h, RELIX_LUN_SYSDATA, 0, &total, &free_bytes,
                                                     &r8, 0, 1))
            return MapRelixFailure(e, "RelixInquireMemoryCondition"), e;
        // Exactly enough is enough: for 300 bytes, 299 free goes round again and 300 goes on.
        if (free_bytes >= length)
            break;
        // Any answer but WAIT_GO_ON gives up before the text is transferred.
        if (PauseBeforeRetry(d, start, kDeviceWaitLimitMs, kMemoryPauseMs) != WAIT_GO_ON) {
            LogPrintf(ModuleLog(), "  No room for %ld bytes of system data.", long(length));
            return RELIXERR_XPORT;
        }
    }
    if (uint16_t e = RelixTransferSystemData(h, text, length, final ? 1 : 0))
        return MapRelixFailure(e, "RelixTransferSystemData"), e;
    return RELIXERR_SUCCESS;
}

// The answer comes in a single transfer, so every successful read counts as complete, unlike in
// queue_read.
uint16_t data_read(PcPgmContext* ctx, const char* command, uint16_t length, char* buffer,
                   uint16_t size, uint16_t* length_out, bool* complete) {
    RelixHandle* h = Link(ctx->device);
    if (uint16_t e = RelixReadData(h, command, length))
        return MapRelixFailure(e, "RelixReadData"), e;
    uint8_t r0 = 0;
    if (uint16_t e = RelixRequestSystemData(h, buffer, size, length_out, &r0))
        return MapRelixFailure(e, "RelixRequestSystemData"), e;
    *complete = true;
    return RELIXERR_SUCCESS;
}

// ---- system-data queues (SV family, XD-HQ) --------------------------------------
uint16_t queue_write(PcPgmContext* ctx, const char* text, uint16_t length, bool) {
    MfdDeviceRecord* d = ctx->device;
    return WriteQueue(d, Link(d), AQUEUE_SYSDATA_TX, text, length, nullptr, true);
}

// The command goes out on the sending queue, that queue has to become idle, and then one read
// takes the answer from the receiving queue. A failure at any step returns the raw code and leaves
// complete as the caller set it.
uint16_t queue_read(PcPgmContext* ctx, const char* command, uint16_t length, char* buffer,
                    uint16_t size, uint16_t* length_out, bool* complete) {
    MfdDeviceRecord* d = ctx->device;
    RelixHandle* h = Link(d);
    LogHandle log = ModuleLog();
    if (uint16_t e = WriteQueue(d, h, AQUEUE_SYSDATA_TX, command, length, nullptr, true)) {
        LogPrintf(log, "Unable to write the RMD Read command: 0x%x", e);
        return e;
    }
    if (uint16_t e = WaitQueueIdle(d, h, AQUEUE_SYSDATA_TX)) {
        LogPrintf(log, "Error while waiting for RMD Queue idle: 0x%x", e);
        return e;
    }
    // r6 is compared with the number of bytes read to tell whether the answer is whole. With r6 at
    // 500 and 200 bytes read, complete is false although the call succeeds.
    uint16_t r6 = 0;
    uint8_t r8 = 0;
    if (uint16_t e = ReadQueue(h, AQUEUE_SYSDATA_RX, buffer, size, length_out, &r6, &r8))
        return e;
    *complete = r6 == *length_out;
    return RELIXERR_SUCCESS;
}

// Memory is checked before a queue is opened, and if the second queue fails the first is closed
// again, so a failed open doesn't leave the receiving queue behind. The codes are already PCPGM
// ones, as PcPgmOpenSession returns them unmapped.
uint16_t queue_open(PcPgmContext* ctx) {
    MfdDeviceRecord* d = ctx->device;
    if (PcPgmCheckMemory(d))
        return PCPGM_MEMORY_TOO_SMALL;
    RelixHandle* h = Link(d);
    if (uint16_t e = OpenQueue(h, AQUEUE_SYSDATA_RX)) {
        MapRelixFailure(e, "OpenQueue, RMD Rx");
        return PCPGM_EXCHANGE_FAILED;
    }
    if (uint16_t e = OpenQueue(h, AQUEUE_SYSDATA_TX)) {
        MapRelixFailure(e, "OpenQueue, RMD Tx");
        CloseQueue(d, h, AQUEUE_SYSDATA_RX);
        return PCPGM_EXCHANGE_FAILED;
    }
    return PCPGM_OK;
}

// Closes in the reverse order of queue_open, the sending queue first.
uint16_t queue_close(PcPgmContext* ctx) {
    MfdDeviceRecord* d = ctx->device;
    RelixHandle* h = Link(d);
    if (uint16_t e = CloseQueue(d, h, AQUEUE_SYSDATA_TX)) {
        MapRelixFailure(e, "EndAndCloseQueue, RMD Tx");
        return PCPGM_EXCHANGE_FAILED;
    }
    if (uint16_t e = CloseQueue(d, h, AQUEUE_SYSDATA_RX)) {
        MapRelixFailure(e, "EndandcloseQueue, RMD Rx");
        return PCPGM_EXCHANGE_FAILED;
    }
    return PCPGM_OK;
}

// Only for the write and read functions of a transport, which answer RELIXERR codes. Open and
// close answer PCPGM codes and must not pass through here, since equal numbers mean different
// things in the two sets.
uint16_t map_transport(uint16_t e) {
    switch (e) {
    case RELIXERR_SUCCESS:
        return PCPGM_OK;
    case RELIXERR_INVALID_PARAMETER:
        return PCPGM_BAD_VALUE;
    case RELIXERR_OUT_OF_MEMORY:
        return PCPGM_NO_MEMORY;
    default:
        return PCPGM_EXCHANGE_FAILED;
    }
}

// The text goes to the context's callback, or to the log when there is none. For contexts made by
// hook_initialize the callback is MarkDeviceOffline, so a failed command does more than leave a
// message.
void report_failure(PcPgmContext* ctx, const char* what, uint16_t e) {
    char text[96];
    std::snprintf(text, sizeof text, "%s failed with RELIXERR %ld.", what, long(e));
    if (ctx->on_error)
        ctx->on_error(ctx->device, text);
    else
        LogPrintf(ModuleLog(), "%s", text);
}

// Users of a published context: the poll thread may retire the context
// (a failed start-up, the device's close) while a management job on a job
// thread still works with it, so the last user shuts a retired context
// down. Under the device record's mutex.
struct ContextUse {
    // An entry exists only while at least one Lease holds the context. hook_shutdown relies on
    // this when it takes a found entry to mean that the context is in use.
    int users = 0;
    bool retired = false;
};
std::map<const PcPgmContext*, ContextUse>& context_uses() {
    static std::map<const PcPgmContext*, ContextUse> uses;
    return uses;
}

// The device's context for the length of one call: published under the
// device record's mutex, as the poll thread makes it while management jobs
// may already ask for it.
class Lease {
public:
    explicit Lease(MfdDeviceRecord* d) : d_(d) {
        RelixModuleData* md = Module(d);
        if (!md)
            return;
        // The pointer is read and the user counted under one lock. Otherwise hook_shutdown could
        // come between the two, find no user and free the context this lease is about to use.
        const MutexGuard guard(d->mutex);
        ctx_ = static_cast<PcPgmContext*>(md->settings_exchange);
        if (ctx_)
            ++context_uses()[ctx_].users;
    }
    // The flag is read before the entry is erased, since the iterator is invalid afterwards. With
    // two users on a retired context, the first to leave takes the count to 1 and the second to 0,
    // and the second shuts it down.
    ~Lease() {
        if (!ctx_)
            return;
        bool last = false;
        {
            const MutexGuard guard(d_->mutex);
            auto it = context_uses().find(ctx_);
            last = --it->second.users == 0 && it->second.retired;
            if (it->second.users == 0)
                context_uses().erase(it);
        }
        // Runs after the guard is gone, so the device record's mutex isn't held while an open
        // session is closed.
        if (last)
            PcPgmShutdown(ctx_);
    }
    // A copy would give the same use back twice and could free the context under another thread.
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    PcPgmContext* get() const { return ctx_; }

private:
    MfdDeviceRecord* d_;
    PcPgmContext* ctx_ = nullptr;
};

// The start-up may run again after a failed step: the context made the
// first time stays (another thread may hold it) and takes the settings anew.
uint16_t hook_initialize(MfdDeviceRecord* d) {
    RelixModuleData* md = Module(d);
    if (!md)
        return PCPGM_BAD_CONTEXT;
    {
        // The lease keeps the context alive during the refresh, and its own mutex keeps entry
        // points on other threads out meanwhile. Only the country and the dial limit are read
        // again, while the transport, the flags and an open session stay as they are.
        Lease lease(d);
        if (PcPgmContext* ctx = lease.get()) {
            std::lock_guard<std::recursive_mutex> lock(ctx->mutex);
            ctx->country = ReadDeviceValue(d, OVAID_DEV_COUNTRY_CODE, 1);
            LogPrintf(ModuleLog(), "    Device country code (read) = %ld", long(ctx->country));
            ctx->max_coded_dial = uint32_t(ReadProfileInt("Common", "Max Coded Dial", 50));
            return PCPGM_OK;
        }
    }
    PcPgmContext* ctx = nullptr;
    // The context is complete before it is published below, so a thread that gets it through a
    // Lease never sees it half filled.
    uint16_t e = PcPgmInitialize(d, MarkDeviceOffline, &ctx);
    if (e == PCPGM_OK) {
        const MutexGuard guard(d->mutex);
        md->settings_exchange = ctx;
    }
    return e;
}

// After a failed start-up (poll thread) or at the device's close: the
// context is unpublished at once and shut down now, or by the last call
// still using it.
void hook_shutdown(MfdDeviceRecord* d) {
    RelixModuleData* md = Module(d);
    if (!md)
        return;
    PcPgmContext* ctx = nullptr;
    bool now = false;
    {
        const MutexGuard guard(d->mutex);
        ctx = static_cast<PcPgmContext*>(md->settings_exchange);
        // From here on a new Lease gets null, so the number of users can only fall.
        md->settings_exchange = nullptr;
        now = ctx != nullptr;
        if (ctx) {
            // A found entry means a call is still running: the context is marked retired and the
            // last Lease shuts it down. Without an entry nobody can reach it any more, and it is
            // shut down below, after the mutex is released.
            auto it = context_uses().find(ctx);
            if (it != context_uses().end()) {
                it->second.retired = true;
                now = false;
            }
        }
    }
    if (now)
        PcPgmShutdown(ctx);
}

// As in the hooks that follow, the Lease lives until the call has returned, so a shutdown on
// another thread can't free the context in the middle of it.
uint16_t hook_read(MfdDeviceRecord* d) {
    Lease lease(d);
    return PcPgmRetrieveSettings(lease.get());
}
uint16_t hook_clock(MfdDeviceRecord* d, const OvDatetime* when) {
    Lease lease(d);
    return PcPgmSetDateTime(lease.get(), when);
}
uint16_t hook_install(MfdDeviceRecord* d) {
    Lease lease(d);
    return PcPgmSetInstallProfile(lease.get());
}
uint16_t hook_commit(MfdDeviceRecord* d) {
    Lease lease(d);
    return PcPgmUpdateSettings(lease.get());
}
uint16_t hook_begin(MfdDeviceRecord* d) {
    Lease lease(d);
    return PcPgmBeginSpeedDials(lease.get());
}
// An entry, or without one the end of the speed dials.
uint16_t hook_entry(MfdDeviceRecord* d, const void* entry) {
    Lease lease(d);
    if (!entry)
        return PcPgmEndSpeedDials(lease.get());
    return PcPgmSetSpeedDial(lease.get(), static_cast<const uint8_t*>(entry));
}

} // namespace

// Tests only for null and the tag. Whether the context is ready is a separate question, which
// PCPGM_ENTER asks under the lock.
bool PcPgmValid(const PcPgmContext* ctx) {
    return ctx && ctx->tag == PCPGM_TAG;
}

uint16_t PcPgmCheckMemory(MfdDeviceRecord* d) {
    // Zero means the device has no such requirement, and then it isn't asked at all.
    const uint32_t need = Tail(d)->settings_memory_needed;
    if (!need)
        return PCPGM_OK;
    uint32_t total = 0, free_bytes = 0;
    uint8_t r8 = 0;
    uint16_t e = RelixInquireMemoryCondition(Link(d), RELIX_LUN_MEMORY, 0x80, &total, &free_bytes,
                                             &r8, 0, 1);
    if (e)
        MapRelixFailure(e, "InquireMemoryCondition, SystemMemory/LocalPartition");
    // The free memory must be more than the need: with 1000 needed, 1000 free is refused and 1001
    // accepted. A failed inquiry counts as too little memory.
    if (e || free_bytes <= need) {
        LogPrintf(ModuleLog(), "Not enough memory, Retuning FALSE... ");
        return PCPGM_MEMORY_TOO_SMALL;
    }
    return PCPGM_OK;
}

namespace {

// A new context for the device of md in *out.
uint16_t make_context(MfdDeviceRecord* d, RelixModuleData* md, PcPgmErrorFn on_error,
                      PcPgmContext** out) {
    auto ctx = std::make_unique<PcPgmContext>();
    // ready becomes true only at the end, once the transport and the settings are in place.
    ctx->ready = false;
    ctx->device = d;
    ctx->on_error = on_error;
    // The model decides how texts travel and which volume command is used. A model not listed
    // keeps a transport without functions, so sessions open and commands answer PCPGM_OK without
    // anything being sent.
    switch (md->model) {
    case RELIX_MODEL_XD_TA1:
    case RELIX_MODEL_XD_TA3:
    case RELIX_MODEL_XD_TA4:
    case RELIX_MODEL_XD_RM:
        // open and close stay null for these models: a session is then only a flag and a depth,
        // and the memory check in queue_open isn't made.
        ctx->transport.write = data_write;
        ctx->transport.read = data_read;
        ctx->volume_command = 1;
        break;
    case RELIX_MODEL_XD_SV1:
    case RELIX_MODEL_XD_SV2:
    case RELIX_MODEL_XD_HQ:
    case RELIX_MODEL_XD_WE:
    case RELIX_MODEL_XD_SVU:
        ctx->transport = {queue_open, queue_write, queue_read, queue_close};
        ctx->volume_command = 2;
        // Among the queue models only XD_HQ carries subaddress lines with its speed dials.
        ctx->subaddress = md->model == RELIX_MODEL_XD_HQ ? 1 : 0;
        break;
    default:
        break;
    }
    ctx->country = ReadDeviceValue(d, OVAID_DEV_COUNTRY_CODE, 1);
    LogPrintf(ModuleLog(), "    Device country code (read) = %ld", long(ctx->country));
    ctx->max_coded_dial = uint32_t(ReadProfileInt("Common", "Max Coded Dial", 50));
    ctx->ready = true;
    *out = ctx.release(); // the caller's until PcPgmShutdown
    return PCPGM_OK;
}

} // namespace

// Once out itself is valid it is set to null before anything can fail, so a caller that gets an
// error code has no context to shut down.
uint16_t PcPgmInitialize(MfdDeviceRecord* d, PcPgmErrorFn on_error, PcPgmContext** out) {
    if (!out)
        return PCPGM_BAD_VALUE;
    *out = nullptr;
    RelixModuleData* md = Module(d);
    if (!md)
        return PCPGM_BAD_CONTEXT;
    return osglue::guarded([&] { return make_context(d, md, on_error, out); },
                           [] { return uint16_t(PCPGM_NO_MEMORY); });
}

// Frees the context, so no other thread may still use it. The hooks ensure this by counting users,
// and a direct caller has to do so itself.
uint16_t PcPgmShutdown(PcPgmContext* ctx) {
    if (!PcPgmValid(ctx))
        return PCPGM_BAD_CONTEXT;
    {
        std::lock_guard<std::recursive_mutex> lock(ctx->mutex);
        // An open session is closed once, however deep it is nested. The inner block releases the
        // lock before the delete, which would otherwise destroy a locked mutex.
        if (ctx->ready && ctx->session_depth && ctx->transport.close)
            ctx->transport.close(ctx);
        ctx->flags = 0;
        ctx->session_depth = 0;
        ctx->tag = 0;
    }
    delete ctx;
    return PCPGM_OK;
}

uint16_t PcPgmOpenSession(PcPgmContext* ctx) {
    // The speed-dial sequence keeps its session open; the operations run
    // meanwhile share it.
    if (ctx->session_depth) {
        // If the speed dials hold the session at depth 1, an operation in between takes it to 2
        // and its close brings it back to 1, so the transport isn't opened or closed again.
        ++ctx->session_depth;
        return PCPGM_OK;
    }
    if (ctx->transport.open)
        if (uint16_t e = ctx->transport.open(ctx))
            return e;
    ctx->flags |= PCPGM_SESSION;
    ctx->session_depth = 1;
    return PCPGM_OK;
}

// Each successful PcPgmOpenSession needs one call of this, and only the last reaches the
// transport. Without a session it does nothing, which keeps the unsigned depth from wrapping.
void PcPgmCloseSession(PcPgmContext* ctx) {
    if (!ctx->session_depth)
        return;
    if (--ctx->session_depth)
        return;
    if (ctx->transport.close)
        ctx->transport.close(ctx);
    ctx->flags &= ~PCPGM_SESSION;
}

// The lines are masked first, while their "\r\n" can still be found, and only then are unprintable
// characters replaced. "UK1234\r\nKT5" becomes "UK****..KT5": the letters and the length of a
// masked value stay visible.
std::string MaskedLogText(const std::string& text) {
    std::string out(text);
    size_t line = 0;
    while (line < out.size()) {
        size_t end = out.find("\r\n", line);
        // A last line without "\r\n" runs to the end of the text and is masked as well. Stepping
        // two past it then ends the loop.
        if (end == std::string::npos)
            end = out.size();
        if (end - line >= 2 && (out.compare(line, 2, "UK") == 0 || out.compare(line, 2, "DP") == 0))
            for (size_t i = line + 2; i < end; ++i)
                out[i] = '*';
        line = end + 2;
    }
    for (char& c : out) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed, and the
        // range test would depend on the platform.
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x7F)
            c = '.';
    }
    return out;
}

namespace {

// Writes one command of the session; the room for the longest command is
// made before anything is sent.
uint16_t send_command(PcPgmContext* ctx, const std::string& text, bool final) {
    std::string copy;
    copy.reserve(PCPGM_BATCH_BYTES);
    // Outside a session nothing is sent and the answer is still PCPGM_OK, so success alone doesn't
    // prove that the device got the command.
    if (!(ctx->flags & PCPGM_SESSION))
        return PCPGM_OK;
    copy = text;
    copy += "\r\n";
    // The last command carries two more bytes after its line end, in addition to the final flag
    // given to the transport.
    if (final)
        copy += "\x0C\x04";
    // The limit covers the added bytes too: a text may have 10238 characters, or 10236 when final.
    // It also keeps the size within the 16 bits passed to write.
    if (copy.size() > PCPGM_BATCH_BYTES)
        return PCPGM_BAD_VALUE;
    LogPrintf(ModuleLog(), "rmd>> %s", MaskedLogText(copy).c_str());
    if (!ctx->transport.write)
        return PCPGM_OK;
    uint16_t e = ctx->transport.write(ctx, copy.data(), uint16_t(copy.size()), final);
    if (e)
        report_failure(ctx, "RmdCommand()", e);
    return map_transport(e);
}

} // namespace

uint16_t RmdCommand(PcPgmContext* ctx, const std::string& text, bool final) {
    if (!PcPgmValid(ctx))
        return PCPGM_BAD_CONTEXT;
    if (IsOffline(ctx->device))
        return PCPGM_EXCHANGE_FAILED;
    return osglue::guarded([&] { return send_command(ctx, text, final); },
                           [] { return uint16_t(PCPGM_NO_MEMORY); });
}

// Check both outputs on success: without a session or a read function the answer is PCPGM_OK with
// length 0 and complete false. With an invalid context or an offline device the outputs aren't
// touched at all.
uint16_t RmdCommandRead(PcPgmContext* ctx, const char* command, uint16_t length, char* buffer,
                        uint16_t size, uint16_t* length_out, bool* complete) {
    if (!PcPgmValid(ctx))
        return PCPGM_BAD_CONTEXT;
    if (IsOffline(ctx->device))
        return PCPGM_EXCHANGE_FAILED;
    *length_out = 0;
    *complete = false;
    if (!(ctx->flags & PCPGM_SESSION) || !ctx->transport.read)
        return PCPGM_OK;
    // The command needn't end in a zero byte, so the log copy stops at length at the latest.
    LogPrintf(ModuleLog(), "rmd>> %s",
              MaskedLogText(std::string(command, strnlen(command, length))).c_str());
    uint16_t e = ctx->transport.read(ctx, command, length, buffer, size, length_out, complete);
    if (e)
        report_failure(ctx, "RmdCommandRead()", e);
    return map_transport(e);
}

void AddSettingsExchangeHooks(ModuleHooks* h) {
    h->settings_initialize = hook_initialize;
    h->settings_shutdown = hook_shutdown;
    h->settings_read = hook_read;
    h->settings_set_clock = hook_clock;
    h->settings_write_install_profile = hook_install;
    h->settings_commit = hook_commit;
    h->speed_dial_begin = hook_begin;
    // This one hook both adds entries and ends the sequence started by speed_dial_begin, the end
    // being a call with a null entry.
    h->speed_dial_entry = hook_entry;
}

} // namespace orvl::unitrelix
