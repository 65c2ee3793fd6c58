// The Par* functions: loading the backend, submitting blocks, one-segment
// services, the counted open and close of ports and the port attributes.
#include "portapi/engine.h"
#include "portapi/portapi.h"
#include "portapi/prb.h"

#include "corekit/byteorder.h"
#include "osglue/boundary.h"
#include "osglue/profile.h"

#include <strings.h>

#include <array>
#include <cstring>
#include <memory>
#include <mutex>

using namespace orvl::portapi;

namespace {

// Turns each Par* call into a request block and runs it on a shared engine, which is loaded on
// first use. Most calls go through ParService to ParServiceMode, which checks the port, builds a
// one-segment block, starts it and copies the results out. ParOpen and ParClose count users per
// port, so only the first open and the last close reach the backend. The port table and the engine
// pointer have a mutex each; no function here holds both, and neither is held while a request
// runs.
constexpr char kLibraryText[] = "PORTAPI.DLL, Parallel Port Service Provider DLL, v3.10";

// Kept per port index: how many opens are outstanding, and the edge of the last failed one-segment
// transfer.
struct PortEntry {
    uint16_t open_count = 0;
    uint16_t last_edge = 0;
};

// The process-wide state. The engine is shared so that a request under way keeps it alive when
// another thread unloads or replaces it.
struct State {
    std::mutex table_mutex; // port table
    std::array<PortEntry, 3> ports{};
    std::mutex load_mutex; // the engine pointer
    std::shared_ptr<RequestEngine> engine;

    ~State() {
        // Process end: close the ports still open, then drop the backend.
        if (engine)
            for (uint16_t p = 0; p < 3; ++p)
                if (ports[p].open_count)
                    engine->backend().close(p);
        engine.reset();
    }
};

// Built on first use, which C++ makes safe against two threads arriving at once.
State& state() {
    static State s;
    return s;
}

// The caller must hold load_mutex. An engine already present is an error here, while engine()
// accepts it.
uint16_t load_locked(State& s) {
    if (s.engine)
        return PRB_ERR_ALREADY_OPEN;
    uint16_t status = PRB_SUCCESS;
    std::unique_ptr<PortBackend> backend = make_profile_backend(&status);
    // Without a backend, the factory's own status is passed on if it set one.
    if (!backend)
        return status ? status : uint16_t(PRB_ERR_NO_VXD);
    s.engine = std::make_shared<RequestEngine>(std::move(backend));
    return PRB_SUCCESS;
}

// The loaded engine, loading it first when needed.
std::shared_ptr<RequestEngine> engine(uint16_t* status) {
    State& s = state();
    std::lock_guard lock(s.load_mutex);
    *status = PRB_SUCCESS;
    // Check and load happen under one lock, so two first callers cannot load two engines.
    if (!s.engine) {
        uint16_t r = load_locked(s);
        if (r != PRB_SUCCESS) {
            *status = r;
            return nullptr;
        }
    }
    // The caller gets its own reference, which stays good after the lock is gone.
    return s.engine;
}

// Takes table_mutex itself, so it must not be called with that mutex held.
uint16_t open_count(uint16_t port) {
    State& s = state();
    std::lock_guard lock(s.table_mutex);
    return s.ports[port].open_count;
}

} // namespace

namespace orvl::portapi {

// Puts a given backend in place of the current one, but only while no port is counted open.
// Attributes written earlier are lost, since they live in the old engine.
uint16_t install_backend(std::unique_ptr<PortBackend> backend) {
    State& s = state();
    {
        std::lock_guard lock(s.table_mutex);
        for (const PortEntry& e : s.ports)
            if (e.open_count)
                return PRB_ERR_ALREADY_OPEN;
    }
    std::lock_guard lock(s.load_mutex);
    s.engine = std::make_shared<RequestEngine>(std::move(backend));
    return PRB_SUCCESS;
}

} // namespace orvl::portapi

// The path is ignored; the profile chooses the backend. A second load without an unload between
// gives PRB_ERR_ALREADY_OPEN.
uint16_t ParDynamicLoad(const char* /*path*/) {
    State& s = state();
    std::lock_guard lock(s.load_mutex);
    return load_locked(s);
}

uint16_t ParDynamicUnload() {
    State& s = state();
    std::array<PortEntry, 3> was;
    {
        std::lock_guard lock(s.table_mutex);
        // Copying and clearing the table in one step makes the ports count as closed at once,
        // while the copy still tells which ones to close below.
        was = s.ports;
        s.ports = {};
    }
    std::shared_ptr<RequestEngine> old;
    {
        std::lock_guard lock(s.load_mutex);
        old = std::move(s.engine);
    }
    // Each open port is closed once, whatever its count. Unloading with nothing loaded is a
    // success, and the next request loads an engine again.
    if (old)
        for (uint16_t p = 0; p < 3; ++p)
            if (was[p].open_count)
                old->backend().close(p);
    return PRB_SUCCESS;
}

uint16_t ParRequestStart(PRB* b, uint16_t start_flags) {
    if (!b)
        return PRB_ERR_INVALID_PARAMETER;
    // Locking is asked for by setting both low bits of the start flags; ParServiceMode passes 3
    // for this.
    if ((start_flags & 3) == 3 && !ParRequestLock(b)) {
        put16(*b, kState, PRB_STATE_ENDED_EARLY);
        put16(*b, kResult, PRB_ERR_REQUEST_POINTER_BAD);
        return PRB_ERR_REQUEST_POINTER_BAD;
    }
    uint16_t status = PRB_SUCCESS;
    // This reference keeps the engine alive until execute returns, even if ParDynamicUnload runs
    // meanwhile.
    std::shared_ptr<RequestEngine> e = engine(&status);
    if (!e)
        return status;
    put16(*b, kFlags, uint16_t(get16(*b, kFlags) + 0x0008));
    // The engine carries the request out to its end before it returns, so
    // a caller that does not wait finds it completed as well.
    uint16_t r = e->execute(*b);
    if ((start_flags & 3) == 3)
        ParRequestUnlock(b);
    return r;
}

uint16_t ParServiceMode(uint16_t function, uint16_t subcode, uint16_t port, uint16_t flags,
                        void* buffer, uint32_t length, uint32_t* count, uint16_t mode,
                        uint16_t* mode_out) {
    // Ports 0 to 2 are the only valid indexes into the port table, so this check comes before any
    // lookup.
    if (port > 2)
        return PRB_ERR_INVALID_PORT;
    // Bit 0x0100 of the function code marks requests that need an open port. Transfer (0x8103) and
    // close (0x8101) have it; open (0x8013), version (0x0009) and diagnostics (0x0008) do not, so
    // they run on a closed port.
    if ((function & 0x0100) && open_count(port) == 0)
        return PRB_ERR_NOT_OPEN;
    const std::unique_ptr<PRB, void (*)(PRB*)> owned(ParRequestAllocate(1), ParRequestFree);
    PRB* b = owned.get();
    if (!b)
        return PRB_ERR_COULD_NOT_MALLOC;
    return orvl::osglue::guarded(
        [&]() -> uint16_t {
            ParRequestInit(b, function, subcode, port, flags, buffer, length);
            // The count is 1 with a buffer and 0 without one, as ParRequestInit adds a segment
            // only for a buffer. Without a segment, no mode is set and the caller's count is left
            // untouched.
            const uint16_t n = get16(*b, kSegmentCount);
            for (uint16_t i = 0; i < n; ++i)
                set_seg16(*b, i, kSegMode, mode);
            const uint16_t status = ParRequestStart(b, 3);
            // Mode and count are copied out after failures too, so a caller can learn how much of
            // a broken transfer was done.
            if (mode_out)
                *mode_out = seg16(*b, 0, kSegMode);
            if (count && n == 1)
                *count = seg32(*b, 0, kSegCount);
            // A later success does not clear the stored edge; ParLastDetailError returns it until
            // another transfer fails or the engine is unloaded.
            if (function == PRB_FN_TRANSFER && status != PRB_SUCCESS && n == 1) {
                State& s = state();
                std::lock_guard lock(s.table_mutex);
                s.ports[port].last_edge = seg16(*b, 0, kSegEdge);
            }
            return status;
        },
        [] { return uint16_t(PRB_ERR_COULD_NOT_MALLOC); });
}

uint16_t ParService(uint16_t function, uint16_t subcode, uint16_t port, uint16_t flags,
                    void* buffer, uint32_t length, uint32_t* count) {
    return ParServiceMode(function, subcode, port, flags, buffer, length, count, 0, nullptr);
}

// Loads the backend if needed, and reports any load failure as PRB_ERR_NO_VXD.
uint16_t ParVersion(uint8_t* major, uint8_t* minor) {
    uint16_t status;
    if (!engine(&status))
        return PRB_ERR_NO_VXD;
    if (major)
        *major = 1;
    if (minor)
        *minor = 0x5A;
    return PRB_SUCCESS;
}

uint16_t ParExtVersion(uint16_t selector, char* buffer, uint32_t size, uint32_t* length) {
    if (!length)
        return PRB_ERR_INVALID_PARAMETER;
    if (selector == 0) {
        // The size includes the closing zero, 55 bytes in all. A smaller buffer gets a cut text
        // without that zero, and length still gives the full size, so a call with a null buffer
        // can ask for it.
        const uint32_t full = sizeof(kLibraryText);
        if (buffer && size)
            std::memcpy(buffer, kLibraryText, std::min(size, full));
        *length = full;
        return PRB_SUCCESS;
    }
    if (selector == 1) {
        *length = 0;
        // Length was zeroed first because ParService leaves it alone when the buffer is null.
        return ParService(PRB_FN_VERSION, 0, 0, 0, buffer, size, length);
    }
    return PRB_ERR_INVALID_PARAMETER;
}

uint16_t ParOpen(uint16_t port, uint16_t open_flags) {
    if (port > 2)
        return PRB_ERR_INVALID_PORT;
    State& s = state();
    {
        std::lock_guard lock(s.table_mutex);
        // Further opens only raise the count, and their flags are not used. After two opens, the
        // first close lowers the count to 1 and the second reaches the backend.
        if (s.ports[port].open_count) {
            ++s.ports[port].open_count;
            return PRB_SUCCESS;
        }
    }
    // The lock is released before this call, since ParServiceMode may take table_mutex itself and
    // the mutex is not recursive.
    uint16_t r = ParService(PRB_FN_OPEN, 0, port, open_flags, nullptr, 0, nullptr);
    if (r != PRB_SUCCESS)
        return r;
    {
        std::lock_guard lock(s.table_mutex);
        // The count has to be set before the attribute call below, whose function code 0x8117
        // needs an open port.
        s.ports[port].open_count = 1;
    }
    char mode[32];
    ReadProfileStr("Device", "PortMode", mode, sizeof mode, "ECP");
    // "Standard" in any letter case gives 255, other text 0. The result is not looked at, so a
    // refused attribute does not fail the open.
    ParPortAttributeSet(port, ATTRIB_OPEN_MODE, strcasecmp(mode, "Standard") == 0 ? 255 : 0,
                        nullptr);
    return PRB_SUCCESS;
}

uint16_t ParClose(uint16_t port) {
    if (port > 2)
        return PRB_ERR_INVALID_PORT;
    State& s = state();
    {
        std::lock_guard lock(s.table_mutex);
        if (s.ports[port].open_count > 1) {
            --s.ports[port].open_count;
            return PRB_SUCCESS;
        }
    }
    // The count is still 1 here, because the close request itself needs an open port. It drops to
    // 0 afterwards even if the backend reports an error. A port that was not open gets
    // PRB_ERR_NOT_OPEN from this call.
    uint16_t r = ParService(PRB_FN_CLOSE, 0, port, 0, nullptr, 0, nullptr);
    std::lock_guard lock(s.table_mutex);
    s.ports[port].open_count = 0;
    return r;
}

uint16_t ParReset(uint16_t port) {
    return ParResetFlags(port, 0);
}

uint16_t ParResetFlags(uint16_t port, uint16_t reset_flags) {
    return ParService(PRB_FN_RESET, 0, port, reset_flags, nullptr, 0, nullptr);
}

uint16_t ParElicitId(uint16_t port, void* buffer, uint32_t length, uint32_t* count) {
    return ParService(PRB_FN_TRANSFER, PRB_SUB_DEVICE_ID, port, 1, buffer, length, count);
}

uint16_t ParElicitIdFlags(uint16_t port, void* buffer, uint32_t length, uint32_t* count,
                          uint16_t mode, uint16_t* mode_out) {
    return ParServiceMode(PRB_FN_TRANSFER, PRB_SUB_DEVICE_ID, port, 1, buffer, length, count, mode,
                          mode_out);
}

uint16_t ParRead(uint16_t port, void* buffer, uint32_t length, uint32_t* count) {
    return ParService(PRB_FN_TRANSFER, PRB_SUB_READ, port, 1, buffer, length, count);
}

uint16_t ParWrite(uint16_t port, const void* buffer, uint32_t length) {
    return ParWriteBytes(port, buffer, length, nullptr);
}

uint16_t ParWriteBytes(uint16_t port, const void* buffer, uint32_t length, uint32_t* count) {
    return ParService(PRB_FN_TRANSFER, PRB_SUB_WRITE, port, 1, const_cast<void*>(buffer), length,
                      count);
}

// Returns 1 for success and 0 for failure, unlike the calls that return a status; the status goes
// out through the last parameter. The value travels low byte first: 0x00010203 is sent as 03 02 01
// 00.
uint16_t ParPortAttributeSet(uint16_t port, uint16_t attribute, uint32_t value, uint16_t* status) {
    uint8_t v[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16),
                    uint8_t(value >> 24)};
    uint16_t r = ParService(PRB_FN_SET_ATTRIBUTE, attribute, port, 1, v, 4, nullptr);
    if (status)
        *status = r;
    return r == PRB_SUCCESS ? 1 : 0;
}

uint16_t ParPortAttributeGet(uint16_t port, uint16_t attribute, uint32_t* value, uint16_t* status) {
    // Zeroed so that a request that writes nothing back yields the value 0.
    uint8_t v[4] = {};
    uint16_t r = ParService(PRB_FN_GET_ATTRIBUTE, attribute, port, 1, v, 4, nullptr);
    if (value)
        *value = orvl::corekit::load_le32(v);
    if (status)
        *status = r;
    return r == PRB_SUCCESS ? 1 : 0;
}

uint16_t ParGetPortMode(uint16_t port, uint8_t* mode) {
    if (!mode)
        return PRB_ERR_INVALID_PARAMETER;
    uint32_t value = 0;
    uint16_t status = PRB_SUCCESS;
    // The 1-or-0 return is dropped because status holds the reason. Only the low byte of the value
    // reaches the caller.
    ParPortAttributeGet(port, ATTRIB_CAPABILITIES, &value, &status);
    *mode = uint8_t(value);
    return status;
}

uint16_t ParLastDetailError(uint16_t port) {
    if (port > 2)
        return PRB_ERR_INVALID_PORT;
    State& s = state();
    std::lock_guard lock(s.table_mutex);
    return s.ports[port].last_edge;
}

uint16_t ParDiagInfo(uint8_t selector, uint8_t index, void* buffer, uint32_t length,
                     uint32_t* count) {
    // Selector and index share the sub-code, selector in the high byte: 2 and 5 give 517 (0x0205).
    // Port 0 is only a filler and need not be open.
    return ParService(PRB_FN_DIAGNOSTICS, uint16_t(selector * 256 + index), 0, 0, buffer, length,
                      count);
}

// The four job calls pass no buffer, so their blocks have no segment, and they need an open port.
uint16_t ParStartJob(uint16_t port) {
    return ParService(PRB_FN_START_JOB, 0, port, 0, nullptr, 0, nullptr);
}
uint16_t ParEndJob(uint16_t port) {
    return ParService(PRB_FN_END_JOB, 0, port, 0, nullptr, 0, nullptr);
}
uint16_t ParFlushJob(uint16_t port) {
    return ParService(PRB_FN_FLUSH_JOB, 0, port, 0, nullptr, 0, nullptr);
}
uint16_t ParAbortJob(uint16_t port) {
    return ParService(PRB_FN_ABORT_JOB, 0, port, 0, nullptr, 0, nullptr);
}

uint16_t ParReadTrapData(uint16_t port, void* buffer, uint32_t length, uint32_t* count) {
    return ParService(PRB_FN_READ_TRAP, 0, port, 0, buffer, length, count);
}
uint16_t ParWriteTrapData(uint16_t port, void* buffer, uint32_t length, uint32_t* count) {
    return ParService(PRB_FN_WRITE_TRAP, 0, port, 0, buffer, length, count);
}
uint16_t ParConfigTrapping(uint16_t port, void* config50) {
    return ParConfigTrappingFlags(port, config50, 0);
}
// The configuration is taken as exactly 50 bytes; the caller's buffer must be that long.
uint16_t ParConfigTrappingFlags(uint16_t port, void* config50, uint16_t flags) {
    return ParService(PRB_FN_CONFIG_TRAP, 0, port, flags, config50, 50, nullptr);
}
