// The command frame: executing a block through the transport, the busy
// retry, the checksums of parameters and replies, and the connection.
#include "cmdblocks/internal.h"

#include "osglue/boundary.h"
#include "osglue/debuglog.h"
#include "osglue/systhread.h"
#include "xport/xport.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>

namespace orvl::cmdblocks {

namespace {

// Each busy answer is followed by one wait, the last one included, so a device that stays busy
// holds the calling thread for about 12 * 5000 ms, a minute, plus the time of the commands.
constexpr int kBusyWaitMs = 5000;
constexpr int kBusyRuns = 12;

// Guards the log handle and its user count, which all connections of the process share.
std::mutex g_log_mutex;
LogHandle g_log = LOG_HANDLE_OFF;
int g_log_users = 0;

// Set while this thread diagnoses a failure.
thread_local bool t_diagnosing = false;

const uint8_t* command_block(uint16_t flags, void* command) {
    if (!command)
        return nullptr;
    // In a write list the command is an array of segments, and the block is the buffer of the
    // first. With the other flags the pointer is the block itself.
    if (flags == RELIX_EXEC_WRITE_LIST)
        return static_cast<const uint8_t*>(static_cast<RelixSegment*>(command)[0].buffer);
    return static_cast<const uint8_t*>(command);
}

uint16_t diagnose(RelixHandle* h, const uint8_t* cdb) {
    const uint8_t opcode = cdb[0];
    const uint8_t lun = cdb[1];
    // A failed sense request can't be explained by sending another one.
    if (opcode == 0xFF) {
        LogPrintf(relix_log(), "Diagnose (RCMD_GET_ERROR_INFO) not supported.");
        return RELIXERR_UNKNOWN;
    }
    uint8_t key = 0, asc = 0, ascq = 0;
    uint32_t info = 0;
    // This goes through ExecCmd again, so h->status afterwards holds the status word of the sense
    // request, not that of the command that failed.
    uint16_t r = RelixGetErrorInfo(h, lun, &key, &info, &asc, &ascq);
    if (r != RELIXERR_SUCCESS) {
        LogPrintf(relix_log(), "RelixGetErrorInfo (LunByte 0x%lx) failed with %ld.", long(lun),
                  long(r));
        return RELIXERR_UNKNOWN;
    }
    LogPrintf(relix_log(), "Error parameter: %d", int(info));
    // The unit is the top three bits of the LUN byte: 0xA0 gives 5 and 0x21 gives 1. The result is
    // at most 7, which fits the eight-entry arrays. They are updated only after a sense was read,
    // so a failed request leaves the previous one in place.
    const int unit = lun >> 5;
    h->key[unit] = key;
    h->asc[unit] = asc;
    h->ascq[unit] = ascq;
    uint16_t code = RelixDiagnoseSense(key, asc, ascq, lun, opcode);
    LogPrintf(relix_log(), "  Key %lx ASC+ASCQ %02lx%02lx.", long(key), long(asc), long(ascq));
    return code;
}

uint16_t report_failure(RelixHandle* h, uint16_t status, uint16_t flags, void* command) {
    // The sense request of a running diagnosis failed: nothing more can be
    // learnt, and the failure must not pass for success.
    if (t_diagnosing)
        return RELIXERR_UNKNOWN;
    const uint8_t* cdb = command_block(flags, command);
    if (!cdb)
        return RELIXERR_UNKNOWN;
    // Built in place: a failing command needs no memory to be reported.
    char line[96];
    // The line fits its 96 bytes: 29 characters up to the block with a four-digit status, 30 for
    // the ten bytes and one for the full stop. A longer text needs this sum done again, since at
    // is used as an offset unchecked.
    int at = std::snprintf(line, sizeof line,
                           "Relix failed: Resp %02lx CDB: ", static_cast<unsigned long>(status));
    for (int i = 0; i < 10; ++i)
        at += std::snprintf(line + at, sizeof line - size_t(at), "%02lx ",
                            static_cast<unsigned long>(cdb[i]));
    std::snprintf(line + at, sizeof line - size_t(at), ".");
    LogPrintf(relix_log(), "%s", line);
    // diagnose sends a command of its own, whose failure would lead back here. The flag ends that
    // nested call early; being per thread, it does not keep another thread's failure from being
    // diagnosed.
    t_diagnosing = true;
    uint16_t code = diagnose(h, cdb);
    t_diagnosing = false;
    return code;
}

// A failed transport call's code: its out of memory is ours.
uint16_t xport_failure(uint16_t r) {
    // Call this for failures only: any code but out of memory, success included, becomes
    // RELIXERR_XPORT.
    return r == XPORT_ERR_NO_MEMORY ? uint16_t(RELIXERR_OUT_OF_MEMORY) : uint16_t(RELIXERR_XPORT);
}

// A new handle on `device` in *handle, the transport opened for it.
uint16_t open_handle(uint16_t device, RelixHandle** handle) {
    // The record starts zeroed, so no sense is on file yet. It is allocated before the transport
    // is opened: if memory runs out here, there is nothing to close, and if XportOpen fails, the
    // record frees itself.
    auto h = std::make_unique<RelixHandle>();
    h->device = device;
    if (uint16_t r = XportOpen())
        return xport_failure(r);
    {
        // The block ends the lock before the LogPrintf below, because relix_log takes the same
        // mutex, which can't be locked twice by one thread. The first connection opens the log and
        // later ones only raise the count.
        std::lock_guard lock(g_log_mutex);
        if (g_log_users++ == 0)
            g_log = LogOpen("Relix");
    }
    LogPrintf(relix_log(), "RelixOpen() succeeded.  Handle = 0x%lx.",
              static_cast<unsigned long>(reinterpret_cast<uintptr_t>(h.get())));
    *handle = h.release(); // the caller's until RelixClose
    return RELIXERR_SUCCESS;
}

} // namespace

intptr_t relix_log() {
    // The caller must not hold g_log_mutex. With no connection open the result is LOG_HANDLE_OFF.
    std::lock_guard lock(g_log_mutex);
    return g_log;
}

} // namespace orvl::cmdblocks

using namespace orvl::cmdblocks;

void InitCommandBlock(uint8_t* buffer, uint16_t length, uint8_t opcode, uint8_t lun) {
    // Clears all of length, inline parameters too, so this has to come before any other field is
    // set. The length must be at least 2.
    std::memset(buffer, 0, length);
    buffer[0] = opcode;
    buffer[1] = lun;
}

uint8_t ByteSum(const uint8_t* bytes, uint16_t count) {
    uint8_t sum = 0;
    // The sum is kept modulo 256: 0xF0 + 0x20 gives 0x10. A count of 0 gives 0.
    for (uint16_t i = 0; i < count; ++i)
        sum = uint8_t(sum + bytes[i]);
    return sum;
}

uint16_t ExecCmd(RelixHandle* h, uint16_t flags, void* command, uint16_t command_length, void* data,
                 uint16_t data_length, uint32_t* received) {
    if (!h)
        return RELIXERR_INVALID_HANDLE;
    const uint8_t* cdb = command_block(flags, command);
    for (int busy = 0;;) {
        // The status word lands in a local first: several threads may run
        // commands over one connection record, which keeps only the last word.
        uint16_t status = 0;
        uint16_t r = XportExecuteCommand(uint8_t(h->device), flags, command, command_length,
                                         nullptr, &status, data, data_length, received);
        // A transport failure is final: it is not repeated, no sense is fetched and h->status
        // keeps its earlier value.
        if (r != XPORT_SUCCESS) {
            LogPrintf(relix_log(), "ExecCmd() failed with XPORT_ERR %ld.", long(r));
            return xport_failure(r);
        }
        __atomic_store_n(&h->status, status, __ATOMIC_RELAXED);
        if ((status & RELIX_STATUS_ATTENTION) && cdb)
            LogPrintf(relix_log(), "ATTENTION during cmd 0x%02x.", unsigned(cdb[0]));
        // The attention bits are only logged and never decide the result: 0x8686 masks to 0x0606
        // and counts as done, 0x9494 to 0x1414 and counts as busy.
        const uint16_t s = status & RELIX_STATUS_MASK;
        if (s == RELIX_STATUS_DONE)
            return RELIXERR_SUCCESS;
        if (s != RELIX_STATUS_BUSY)
            return report_failure(h, status, flags, command);
        // The next turn sends the same command with the same buffers, so both must stay valid and
        // unchanged throughout the wait. The twelfth busy answer ends the loop.
        ++busy;
        ThreadRelinquish(kBusyWaitMs);
        if (busy >= kBusyRuns)
            return RELIXERR_DEVICE_BUSY;
    }
}

uint16_t SendCommandBlock(RelixHandle* h, uint8_t* block) {
    // The parameter length n is read from bytes 7-8, so the caller sets it first and provides 10 +
    // n bytes.
    const uint16_t n = load_be16({block, kBlockHead}, 7);
    // The last parameter byte is overwritten so that all n sum to zero: for 01 02 03 it becomes
    // 0xFA, as 6 + 0xFA is 0x100. Without parameters there is no such byte to write.
    if (n != 0)
        block[10 + n - 1] = uint8_t(-ByteSum(block + 10, uint16_t(n - 1)));
    return ExecCmd(h, RELIX_EXEC_INLINE, block, uint16_t(n + 10), nullptr, 0, nullptr);
}

uint16_t ReadCommandData(RelixHandle* h, uint8_t* block, uint8_t* buffer, uint8_t options) {
    // The block's own length field sets the read size, so buffer must hold that many bytes.
    const uint16_t a = load_be16({block, kBlockHead}, 7);
    uint32_t got = 0;
    uint16_t r = ExecCmd(h, RELIX_EXEC_READ, block, 10, buffer, a, &got);
    if (r != RELIXERR_SUCCESS || options == kNoChecks)
        return r;
    // Completeness is tested before the sum, because the sum runs over all a bytes and would
    // otherwise include some that never arrived. With kNoChecks even a short reply has already
    // been returned as success.
    if (got < a)
        return RELIXERR_UNDERRUN;
    if (options != kNoChecksum && ByteSum(buffer, a) != 0)
        return RELIXERR_CHECKSUM;
    return RELIXERR_SUCCESS;
}

uint16_t RelixOpen(uint16_t device, RelixHandle** handle) {
    if (!handle)
        return RELIXERR_INVALID_PARAMETER;
    return orvl::osglue::guarded([&] { return open_handle(device, handle); },
                                 [] { return uint16_t(RELIXERR_OUT_OF_MEMORY); });
}

uint16_t RelixClose(RelixHandle* h) {
    if (!h)
        return RELIXERR_INVALID_HANDLE;
    // Balances the XportOpen made for this handle. The record is freed next, so no other thread
    // may still be running a command on it.
    XportClose();
    delete h;
    std::lock_guard lock(g_log_mutex);
    // The log is closed with the last connection: with two open, the first close only lowers the
    // count to 1.
    if (g_log_users > 0 && --g_log_users == 0) {
        LogClose(g_log);
        g_log = LOG_HANDLE_OFF;
    }
    return RELIXERR_SUCCESS;
}

uint16_t RelixResetDevice(RelixHandle* h) {
    if (!h)
        return RELIXERR_INVALID_HANDLE;
    const uint16_t r = XportResetDevice(uint8_t(h->device));
    return r ? xport_failure(r) : uint16_t(RELIXERR_SUCCESS);
}

uint16_t RelixGetDeviceId(RelixHandle* h, char* buffer, uint16_t size) {
    if (!h)
        return RELIXERR_INVALID_HANDLE;
    const uint16_t r = XportPollDevice(uint8_t(h->device), buffer, size);
    return r ? xport_failure(r) : uint16_t(RELIXERR_SUCCESS);
}

uint16_t RelixInterfaceInfo(RelixHandle* h, RelixInterface* info) {
    (void)h; // the transport serves one port per process
    if (!info)
        return RELIXERR_INVALID_PARAMETER;
    *info = RelixInterface{};
    // One buffer serves all the queries, so the bus is settled in usb before the loop overwrites
    // the text.
    char text[256];
    uint16_t r = XportQueryPhysicalInterface(0, "Bus", text, sizeof text);
    if (r != XPORT_SUCCESS) {
        LogPrintf(relix_log(),
                  "RelixInterfaceInfo:  XportQueryPhysicalInterface (\"%s\") failed with 0x%lx.",
                  "Bus", long(r));
        return xport_failure(r);
    }
    bool usb;
    if (strcasecmp(text, "USB") == 0) {
        usb = true;
    } else if (strcasecmp(text, "IEEE 1284") == 0) {
        usb = false;
    } else {
        LogPrintf(relix_log(), "RelixInterfaceInfo:  No support for \"%s\" bus.", text);
        return RELIXERR_NOT_IMPLEMENTED;
    }
    info->bus = usb ? 2 : 1;
    // These are the values that remain if the capability queries below fail. Only the bus query is
    // essential; a later failure is logged and the function still succeeds.
    info->hardware_capability = info->effective_capability = usb ? 4 : 0;
    struct Field {
        const char* name;
        uint32_t* value;
    } fields[] = {{usb ? "USB" : "LPT", &info->port},
                  {"Hardware Port Capability", &info->hardware_capability},
                  {"Effective Port Capability", &info->effective_capability}};
    for (const Field& f : fields) {
        r = XportQueryPhysicalInterface(0, f.name, text, sizeof text);
        if (r != XPORT_SUCCESS)
            LogPrintf(relix_log(), "  XportQueryPhysicalInterface (\"%s\") failed with 0x%lx.",
                      f.name, long(r));
        else
            *f.value = uint32_t(std::strtoul(text, nullptr, 10));
    }
    return RELIXERR_SUCCESS;
}

uint16_t RelixGetLastError(RelixHandle* h, uint8_t lun, uint8_t* key, uint8_t* asc, uint8_t* ascq) {
    if (!h)
        return RELIXERR_INVALID_HANDLE;
    // No command is sent: this returns what diagnose stored last for the unit, for example index 2
    // for LUN byte 0x40. A later success doesn't clear it, so it is meaningful only right after a
    // failure.
    const int unit = lun >> 5;
    out(key, h->key[unit]);
    out(asc, h->asc[unit]);
    out(ascq, h->ascq[unit]);
    return RELIXERR_SUCCESS;
}

uint16_t RelixGetLastResponse(const void* p) {
    if (!p)
        return 0;
    // The copy works at any alignment and takes the two bytes in host order. A null pointer gives
    // 0, which a caller can't tell from a stored 0.
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
