// Opening and closing the transport, and running request blocks under its
// mutex.
#include "osglue/boundary.h"
#include "xport/transport_state.h"
#include "xport/xport.h"

#include "osglue/profile.h"
#include "portapi/portapi.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

namespace orvl::xport {

namespace {

// Runs request blocks against the one port this process may open. The wrapper calls fill an ARB
// and hand it to XportExecuteARB, which checks the open count and the unit, takes the transport's
// mutex, picks the work by block type and records the outcome in the block. XportOpen has to
// succeed first; opens are counted, and the last XportClose frees the port, the mutex and the log.
// Two locks share the work: open_mu keeps opens and closes away from running exchanges, and the
// mutex, waited for up to 60000 ms, lets exchanges through one at a time.
constexpr int kMutexTimeoutMs = 60000;

// Works from a half-built state as well as a full one, since the mutex and the log are released
// only if present. The port is not closed here: a caller with an open port must call ParClose
// first, because port_index is lost below. The caller holds open_mu alone.
void clear_state(TransportState& s) {
    if (s.mutex)
        MutexDestroy(s.mutex);
    if (s.log != LOG_HANDLE_OFF)
        LogClose(s.log);
    s.open_count = 0;
    s.port_index = 0xFFFF;
    s.port_number = 1;
    s.mutex = nullptr;
    s.log = LOG_HANDLE_OFF;
    s.log_level = 0;
    s.hardware_type = 0;
    s.effective_type = 0;
}

// Reads a capability attribute and gives its port mode (255 when the read fails).
uint32_t read_mode(TransportState& s, uint16_t attribute, const char* short_name,
                   const char* name) {
    uint32_t value = 0;
    uint16_t status = 0;
    ParPortAttributeGet(s.port_index, attribute, &value, &status);
    if (status != PRB_SUCCESS) {
        LogPrintf(s.log, "ParPortAttributeGet (%ld, %s) failed with 0x%lx.", long(s.port_index),
                  name, long(status));
        // 255 matches no case in interface_type, so a failed read ends as
        // PORT_1284_TYPE_UNINITIALIZE and the open still goes on.
        return 255;
    }
    // The effective attribute reports what is unavailable and needs converting, so 16 becomes mode
    // 3; the other attribute's value is used as the mode directly.
    uint32_t mode =
        attribute == ATTRIB_EFFECTIVE_MODES_UNAVAILABLE ? unavailable_to_mode(value) : value;
    LogPrintf(s.log, "  %s Capabilities: %s.", short_name, mode_name(mode).c_str());
    return mode;
}

// The transport's mutex taken for a scope, with the take's answer.
struct MutexTaken {
    MutexTaken(SysMutex m, int timeout) : mutex(m), result(MutexTake(m, timeout)) {}
    ~MutexTaken() {
        // After a time-out the mutex belongs to another holder, so only a successful take is
        // released.
        if (result == SYS_OK)
            MutexRelease(mutex);
    }
    // A copy would release the same take twice.
    MutexTaken(const MutexTaken&) = delete;
    MutexTaken& operator=(const MutexTaken&) = delete;
    SysMutex mutex;
    SysResult result;
};

// A port call's failure: out of memory below, or the port's own.
uint8_t port_failure(uint16_t status) {
    // Running out of memory keeps its own code; other port failures all become XPORT_ERR_FAILED.
    return status == PRB_ERR_COULD_NOT_MALLOC ? XPORT_ERR_NO_MEMORY : XPORT_ERR_FAILED;
}

void complete(ARB& b, uint8_t result) {
    // Result and state are set before the callback, so it sees a finished block.
    b.result = result;
    b.state = result == XPORT_SUCCESS ? ARB_DONE : ARB_DONE_ERROR;
    // The callback runs while XportExecuteARB still holds open_mu shared, so it must not call back
    // into functions here that lock open_mu.
    if (b.completion)
        b.completion(&b);
}

} // namespace

TransportState& state() {
    // Built on the first call and kept for the life of the process, so references to it stay
    // valid.
    static TransportState s;
    return s;
}

bool usb_configured() {
    char type[32];
    // With no PortType configured the default "Parallel" applies, and the answer is false.
    ReadProfileStr("Device", "PortType", type, sizeof type, "Parallel");
    return strcasecmp(type, "usb") == 0;
}

uint16_t configured_port_number() {
    // Numbers count from 1; first_open turns them into a port index counted from 0.
    return uint16_t(ReadProfileInt("Device", usb_configured() ? "USB" : "LPT", 1));
}

uint32_t unavailable_to_mode(uint32_t value) {
    switch (value) {
    case 0:
        return 1;
    case 16:
    case 255:
        return 3;
    case 128:
        return 4;
    // An unknown value is logged and treated as mode 3, "Standard", so it does not stop an open.
    default:
        LogPrintf(state().log, "  CvtUnavail2PortMode (0x%lx) not supported.", long(value));
        return 3;
    }
}

// Modes and interface types are numbered differently and must not be mixed: mode 1 gives type 3
// (ECP), while mode 3 gives type 1 (standard).
uint32_t interface_type(uint32_t mode) {
    switch (mode) {
    case 1:
        return PORT_1284_TYPE_ECP;
    case 2:
        return PORT_1284_TYPE_BIDIRECTIONAL;
    case 3:
        return PORT_1284_TYPE_STANDARD;
    case 4:
        return PORT_TYPE_USB;
    default:
        LogPrintf(state().log, "  CvtPortMode2IfInfo (0x%lx) not supported.", long(mode));
        return PORT_1284_TYPE_UNINITIALIZE;
    }
}

std::string mode_name(uint32_t mode) {
    switch (mode) {
    case 1:
        return "Hardware ECP";
    case 2:
        return "Software ECP";
    case 3:
        return "Standard";
    case 4:
        return "USBPort";
    default: {
        // Room for the longest case: 11 characters of prefix, 8 hex digits and the terminator.
        // Mode 255 reads "PORTMODE 0xff".
        char t[32];
        std::snprintf(t, sizeof t, "PORTMODE 0x%lx", static_cast<unsigned long>(mode));
        return t;
    }
    }
}

std::string type_name(uint32_t type) {
    // Indexed by the type's value, so the order must follow the PORT_ constants 0 to 4, and the
    // bound below must grow with the table.
    static const char* const names[] = {"PORT_1284_TYPE_UNINITIALIZE", "PORT_1284_TYPE_STANDARD",
                                        "PORT_1284_TYPE_BIDIRECTIONAL", "PORT_1284_TYPE_ECP",
                                        "PORT_TYPE_USB"};
    if (type <= 4)
        return names[type];
    char t[32];
    std::snprintf(t, sizeof t, "PORT_1284_TYPE %ld", static_cast<long>(type));
    return t;
}

void log_hex(const char* prefix, const uint8_t* p, uint32_t n) {
    TransportState& s = state();
    // Dumps need log level 3 or more; the default level of 1 gives none.
    if (s.log_level < 3 || !p)
        return;
    std::string line = prefix;
    const uint32_t shown = n > 328 ? 328 : n;
    // Two digits, a space and the terminator for one byte.
    char hex[4];
    for (uint32_t i = 0; i < shown; ++i) {
        std::snprintf(hex, sizeof hex, "%02x ", p[i]);
        line += hex;
    }
    // Marks a cut dump: of 400 bytes, 328 are shown and then the dots.
    if (shown < n)
        line += "...";
    // The line is passed as an argument, so a percent sign in the prefix is not read as a format.
    LogPrintf(s.log, "%s", line.c_str());
}

// The first open: the log, the mutex, the port and its modes.
uint16_t first_open(TransportState& s, bool* port_open) {
    s.log_level = ReadProfileInt("Debug Log/XPORT-1284", "Log Level", 1);
    // At level 0 the log is never opened and the handle stays LOG_HANDLE_OFF.
    if (s.log_level != 0) {
        s.log = LogOpen("XPORT-1284");
        LogPrintf(s.log, "XportOpen.  Log Level = %ld.", long(s.log_level));
    }
    s.mutex = MutexCreate();
    if (!s.mutex) {
        // The reason is read before clear_state makes further calls.
        const bool no_memory = SysCreateFailure() == SYSERR_NO_MEMORY;
        clear_state(s);
        return no_memory ? XPORT_ERR_NO_MEMORY : XPORT_ERR_OPEN;
    }
    s.port_number = configured_port_number();
    // Port 1 becomes index 0, the form the port calls take.
    s.port_index = uint16_t(s.port_number - 1);
    // The outcome also goes to port_open, which tells XportOpen's out-of-memory path whether there
    // is a port to close.
    uint16_t r = ParOpen(s.port_index, 0);
    *port_open = r == PRB_SUCCESS;
    if (r != PRB_SUCCESS) {
        LogPrintf(s.log, "  ParOpen (%ld) failed with 0x%lx.", long(s.port_index), long(r));
        clear_state(s);
        return r == PRB_ERR_COULD_NOT_MALLOC ? XPORT_ERR_NO_MEMORY : XPORT_ERR_OPEN;
    }
    // Lists version texts by rising selector until the port rejects the selector or gives no text.
    // len starts at 0 on each pass, so a failed call that leaves it alone ends the loop too.
    for (uint16_t selector = 0;; ++selector) {
        char text[128] = {};
        uint32_t len = 0;
        // The length of 127 leaves the last byte of the zeroed buffer as terminator.
        uint16_t v = ParExtVersion(selector, text, 127, &len);
        if (v == PRB_ERR_INVALID_PARAMETER)
            break;
        if (v != PRB_SUCCESS)
            LogPrintf(s.log, "ParExtVersion () failed with 0x%lx.", long(v));
        if (len == 0)
            break;
        LogPrintf(s.log, "  Version %2ld: %s.", long(selector), text);
    }
    uint32_t hw = read_mode(s, ATTRIB_CAPABILITIES, "H/W", "ATTRIB_CAPABILITIES");
    s.hardware_type = interface_type(hw);
    LogPrintf(s.log, "  %s -> %s.", mode_name(hw).c_str(), type_name(s.hardware_type).c_str());
    char mode[64];
    ReadProfileStr("Device", "PortMode", mode, sizeof mode, "<none>");
    // The setting is only logged; both interface types come from the port's attributes.
    LogPrintf(s.log, "  PortMode = %s.", mode);
    uint32_t eff = read_mode(s, ATTRIB_EFFECTIVE_MODES_UNAVAILABLE, "Effective",
                             "ATTRIB_EFFECTIVE_MODES_UNAVAILABLE");
    s.effective_type = interface_type(eff);
    LogPrintf(s.log, "  %s -> %s.", mode_name(eff).c_str(), type_name(s.effective_type).c_str());
    return XPORT_SUCCESS;
}

} // namespace orvl::xport

using namespace orvl::xport;

uint16_t XportOpen() {
    TransportState& s = state();
    std::unique_lock<std::shared_mutex> guard(s.open_mu);
    // Only the first open touches the port; later ones just raise the count.
    if (s.open_count == 0) {
        // Out of memory part way fails the open as a whole: the port is
        // closed again and nothing stays half open.
        bool port_open = false;
        const uint16_t r = orvl::osglue::guarded([&] { return first_open(s, &port_open); },
                                                 [&] {
                                                     // The port is closed while port_index still names
                                                     // it, as clear_state resets the index.
                                                     if (port_open)
                                                         ParClose(s.port_index);
                                                     clear_state(s);
                                                     return uint16_t(XPORT_ERR_NO_MEMORY);
                                                 });
        // The count is still 0 after a failure, so the next XportOpen starts afresh.
        if (r != XPORT_SUCCESS)
            return r;
    }
    ++s.open_count;
    if (s.open_count > 1)
        LogPrintf(s.log, "XportOpen() -- OpenCount = %ld.", long(s.open_count));
    return XPORT_SUCCESS;
}

uint16_t XportClose() {
    TransportState& s = state();
    std::unique_lock<std::shared_mutex> guard(s.open_mu);
    LogPrintf(s.log, "XportClose() -- OpenCount = %ld.", long(s.open_count) - 1);
    // The first test keeps the count from wrapping below 0, so a close without an open changes
    // nothing and still returns success. With two opens, the first close only lowers the count to
    // 1.
    if (s.open_count > 0 && --s.open_count == 0) {
        uint16_t index = s.port_index;
        if (s.mutex) {
            MutexDestroy(s.mutex);
            // Cleared so that clear_state does not destroy the mutex a second time.
            s.mutex = nullptr;
        }
        ParClose(index);
        clear_state(s);
    }
    return XPORT_SUCCESS;
}

// Wipes the whole block, completion pointer included, so call it before filling in the other
// fields.
void XportInitializeARB(ARB* block, uint16_t size, uint8_t type, uint8_t unit) {
    if (!block)
        return;
    *block = ARB{};
    block->size = size;
    block->type = type;
    block->unit = unit;
}

// Outcomes travel on two paths. The block's result holds the real answer, while the return value
// stays XPORT_SUCCESS even for a refused request, except for a null block or a command that
// reached the port. Callers must look at both.
uint16_t XportExecuteARB(ARB* block) {
    if (!block)
        return XPORT_ERR_NO_BLOCK;
    ARB& b = *block;
    TransportState& s = state();
    // Held to the end of the call, so the open count checked next cannot change during the
    // exchange.
    std::shared_lock<std::shared_mutex> guard(s.open_mu);
    if (s.open_count == 0) {
        complete(b, XPORT_ERR_NOT_OPEN);
        return XPORT_SUCCESS;
    }
    // Unit 0 is the only one served.
    if (b.unit > 0) {
        complete(b, XPORT_ERR_UNIT);
        return XPORT_SUCCESS;
    }
    // Taken after the open check, because the mutex exists only while the transport is open. Being
    // declared after guard, it is released before open_mu.
    const MutexTaken state_guard(s.mutex, kMutexTimeoutMs);
    if (state_guard.result != SYS_OK) {
        // The transport's own mutex, alive while it is open, fails to be
        // taken other than by time-out only for want of memory.
        complete(b, state_guard.result == SYSERR_FAILED ? XPORT_ERR_NO_MEMORY : XPORT_ERR_MUTEX);
        return XPORT_SUCCESS;
    }
    uint16_t ret = XPORT_SUCCESS;
    uint8_t result;
    switch (b.type) {
    case ARB_DEVICE_ID: {
        uint32_t count = 0;
        uint16_t r = ParElicitId(s.port_index, b.id_buffer, b.id_length, &count);
        if (r != PRB_SUCCESS)
            LogPrintf(s.log, "  failed with 0x%lx.", long(r));
        result = r == PRB_SUCCESS ? uint8_t(XPORT_SUCCESS) : port_failure(r);
        break;
    }
    case ARB_RESET:
        LogPrintf(s.log, "XportResetDevice");
        {
            const uint16_t r = ParResetFlags(s.port_index, 4);
            result = r == PRB_SUCCESS ? uint8_t(XPORT_SUCCESS) : port_failure(r);
        }
        break;
    case ARB_COMMAND: {
        bool reached = false;
        result = run_command(b, &reached);
        // A command that reached the port returns its result as well.
        if (reached)
            ret = result;
        break;
    }
    case ARB_ABORT:
        LogPrintf(s.log, "XportAbort");
        result = XPORT_ERR_ABORT;
        break;
    case ARB_QUERY_PHYSICAL:
        result = run_query(b);
        break;
    case ARB_SET_PHYSICAL:
        LogPrintf(s.log, "XportSetPhysical");
        result = XPORT_ERR_SET_PHYSICAL;
        break;
    default:
        result = XPORT_ERR_TYPE;
        break;
    }
    complete(b, result);
    return ret;
}

uint16_t XportAbortARB(ARB* block) {
    if (!block)
        return XPORT_ERR_NO_BLOCK;
    ARB a;
    XportInitializeARB(&a, ARB_SIZE_ABORT, ARB_ABORT, block->unit);
    a.target = block;
    uint16_t r = XportExecuteARB(&a);
    return r ? r : a.result;
}

uint16_t XportExecuteCommand(uint8_t unit, uint16_t flags, void* command, uint32_t command_length,
                             uint32_t* command_count, uint16_t* status_word, void* data,
                             uint32_t data_length, uint32_t* data_count) {
    ARB b;
    XportInitializeARB(&b, ARB_SIZE_COMMAND, ARB_COMMAND, unit);
    b.flags = flags;
    b.command = command;
    b.command_length = command_length;
    b.data = data;
    b.data_length = data_length;
    uint16_t r = XportExecuteARB(&b);
    // Non-zero here means the command reached the port and failed. An earlier refusal, such as
    // unit 1, returns 0 here and leaves its code in b.result, returned at the end.
    if (r != XPORT_SUCCESS)
        return r;
    // Out-values only from an exchange that reached the device and succeeded.
    if (b.result == XPORT_SUCCESS) {
        // Each out pointer may be null, and on failure the caller's variables are left untouched.
        if (command_count)
            *command_count = b.command_count;
        if (status_word)
            *status_word = b.status_word;
        if (data_count)
            *data_count = b.data_count;
    }
    return b.result;
}

uint16_t XportPollDevice(uint8_t unit, void* buffer, uint32_t length) {
    ARB b;
    XportInitializeARB(&b, ARB_SIZE_DEVICE_ID, ARB_DEVICE_ID, unit);
    b.id_buffer = buffer;
    b.id_length = length;
    uint16_t r = XportExecuteARB(&b);
    // With the transport closed, r is 0 and b.result is 23, so the caller gets 23.
    return r ? r : b.result;
}

uint16_t XportResetDevice(uint8_t unit) {
    ARB b;
    XportInitializeARB(&b, ARB_SIZE_RESET, ARB_RESET, unit);
    uint16_t r = XportExecuteARB(&b);
    return r ? r : b.result;
}

uint16_t XportTerminateDevice(uint8_t unit) {
    ARB b;
    XportInitializeARB(&b, ARB_SIZE_RESET, ARB_TERMINATE, unit);
    uint16_t r = XportExecuteARB(&b);
    return r ? r : b.result;
}

uint16_t XportQueryPhysicalInterface(uint8_t unit, const char* name, char* destination,
                                     uint16_t destination_size) {
    // 31 characters and the terminator just fill the block's name field, which makes the strcpy
    // below fit.
    if (!name || std::strlen(name) >= 32)
        return XPORT_ERR_PROPERTY;
    ARB b;
    XportInitializeARB(&b, ARB_SIZE_PHYSICAL, ARB_QUERY_PHYSICAL, unit);
    std::strcpy(b.name, name);
    uint16_t r = XportExecuteARB(&b);
    if (r != XPORT_SUCCESS)
        return r;
    // Looks at no more than 127 bytes, so the scan stays inside the field even without a
    // terminator.
    size_t len = strnlen(b.value, sizeof b.value - 1);
    // The terminator needs room too: a value of 10 characters takes a destination of at least 11
    // bytes. A longer value is refused, not cut.
    if (!destination || len >= destination_size)
        return XPORT_ERR_DESTINATION;
    std::memcpy(destination, b.value, len);
    destination[len] = 0;
    return b.result;
}

uint16_t XportSetPhysicalInterface(uint8_t unit, const char* name, const char* value) {
    if (!name || std::strlen(name) >= 32)
        return XPORT_ERR_PROPERTY;
    // The value field holds 127 characters and the terminator.
    if (!value || std::strlen(value) >= 128)
        return XPORT_ERR_SET_PHYSICAL;
    ARB b;
    XportInitializeARB(&b, ARB_SIZE_PHYSICAL, ARB_SET_PHYSICAL, unit);
    std::strcpy(b.name, name);
    std::strcpy(b.value, value);
    uint16_t r = XportExecuteARB(&b);
    return r ? r : b.result;
}
