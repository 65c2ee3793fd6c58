// Device-object update: writes to the in-process "Device" object are queued
// by a notify callback and copied to the server's device object by a thread
// of their own.
#include "jobrunner/executor.h"

#include "corekit/byteorder.h"

#include <cstdio>
#include <deque>
#include <string>

namespace orvl::jobrunner {

namespace {

// Copies attribute changes of the in-process "Device" object to the server's device object.
// update_notify queues one Change per write and update_loop, on its own thread, takes them in
// order and hands each to device_object_update. A Change carries no value: the value is read when
// the change is handled, so two quick writes may both copy the later one. The queue's mutex guards
// the list and its open and quit flags, while the server side runs under the executor's
// loop_mutex. start_update_thread must come before changes are accepted, and stop_update_thread
// before the "Device" handle is closed.
struct Change {
    uint32_t id;
    uint32_t index;
    uint16_t reason;
};

// Limit on waiting changes; update_notify drops a change that arrives when this many are queued.
constexpr size_t kQueueItems = 128;

// mu guards items, open and quit. open decides whether update_notify may add, quit tells the
// thread to leave.
struct UpdateQueue {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<Change> items;
    bool open = false;
    bool quit = false;
    std::thread thread;
    Signal ended; // posted by the thread as its last step
};

UpdateQueue& queue() {
    static UpdateQueue q;
    return q;
}

// Maps one device attribute to one bit of a server flag word that several attributes share.
struct BitRule {
    uint32_t device_id;
    uint32_t server_id;
    uint32_t bit;
    bool when_two; // set when the value is 2, else when nonzero
};

// Example: 10013 with value 2 sets bit 0x2 of server attribute 1036, and any other value clears
// it; 11153 sets 0x400 of 1033 for any nonzero value.
constexpr BitRule kBitRules[] = {
    {10006, 1036, 0x1, true},    {10013, 1036, 0x2, true},   {10010, 1036, 0x4, true},
    {10008, 1036, 0x8, true},    {11152, 1033, 0x10, false}, {11153, 1033, 0x400, false},
    {11154, 1033, 0x800, false},
};

struct NamedId {
    uint32_t id;
    const char* name;
};

constexpr NamedId kNames[] = {
    {1000, "OVAID_JOB_TYPE"},           {1014, "OVAID_GIVEN_NAME"},     {1025, "OVAID_COMMENTS"},
    {1029, "OVAID_MAC_ADDRESS"},        {1033, "OVAID_ACTIVITY_FLAGS"}, {1034, "OVAID_TRAY_STATUS"},
    {1036, "OVAID_DEVICE_ERROR_FLAGS"}, {1045, "OVAID_DEVICE_TYPE"},
};

// Text for the log; an id without a name is shown in hex, so 1002 gives "OVAID 0x3EA".
std::string attr_name(uint32_t id) {
    if (id == 256)
        return "DEVICE_ACTIVITY_HANDSET";
    for (const auto& n : kNames)
        if (n.id == id)
            return n.name;
    char buf[32];
    snprintf(buf, sizeof buf, "OVAID 0x%lX", (unsigned long)id);
    return buf;
}

// Guards the two values below, since log_activity is called by the update thread and by job
// handlers.
std::mutex g_activity_mu;
bool g_activity_logged = false;
uint32_t g_activity_last = 0;

void device_object_update(const Change& c) {
    Executor& e = ex();
    // Zeroed so that load_le32 sees zero high bytes when the attribute is shorter than four bytes.
    uint8_t value[256] = {};
    uint8_t type = 0;
    uint16_t len = 0;
    uint32_t server_id = c.id;
    const BitRule* rule = nullptr;
    for (const auto& r : kBitRules)
        if (r.device_id == c.id)
            rule = &r;
    // These two ids are copied whole under another server id, without a log line of their own.
    if (c.id == 10002 || c.id == 10003) {
        server_id = c.id == 10002 ? 1035 : 1034;
        if (ASReadAttribute(e.dev_update, c.id, c.index, 4, &type, &len, value) != AS_OK)
            return;
    } else if (rule) {
        server_id = rule->server_id;
        if (ASReadAttribute(e.dev_update, c.id, c.index, 4, &type, &len, value) != AS_OK)
            return;
    } else if (c.id >= 10000) {
        // Other ids from 10000 up have no server counterpart here and are not copied; lower ids
        // keep their number.
        return;
    } else {
        if (ASReadAttribute(e.dev_update, c.id, c.index, sizeof value, &type, &len, value) != AS_OK)
            return;
        const std::string name = attr_name(c.id);
        const uint32_t v = corekit::load_le32(value, 0);
        switch (type) {
        case OV_TYPE_BYTE:
            LogPrintf(e.log, "-->%s = 0x%lx.\n", name.c_str(), (unsigned long)(v & 0xFF));
            break;
        case OV_TYPE_WORD:
            LogPrintf(e.log, "-->%s = 0x%lx.\n", name.c_str(), (unsigned long)(v & 0xFFFF));
            break;
        case OV_TYPE_DWORD:
            LogPrintf(e.log, "-->%s = 0x%lx.\n", name.c_str(), (unsigned long)v);
            break;
        case OV_TYPE_STRING:
            // Ends the text for %s even when the attribute fills the whole buffer.
            value[sizeof value - 1] = 0;
            LogPrintf(e.log, "-->%s = \"%s\".\n", name.c_str(), reinterpret_cast<char*>(value));
            break;
        case OV_TYPE_STRUCT: {
            std::string bytes;
            char b[8];
            for (uint16_t i = 0; i < len && i < sizeof value; ++i) {
                snprintf(b, sizeof b, " %02lx", (unsigned long)value[i]);
                bytes += b;
            }
            LogPrintf(e.log, "-->%s [%ld] = <%s>.\n", name.c_str(), (long)c.index, bytes.c_str());
            break;
        }
        // Returns before the server write, so a type that is not listed is not copied.
        default:
            LogPrintf(e.log, "DeviceObjectUpdate (%s) unsupported!\n", name.c_str());
            return;
        }
    }
    uint32_t written = 0;
    bool wrote = false;
    {
        // Keeps the loop thread from replacing the connection or device object id during the open,
        // write and close.
        std::lock_guard<std::recursive_mutex> g(e.loop_mutex);
        // Without a connection or a device object the change is dropped, not kept for later.
        if (e.conn && e.device_object_id) {
            ObjectHandle h = 0;
            if (NW_OVObjOpenObject(e.conn, &h, 2, OBJ_CLASS_DEVICE, e.device_object_id, 0, 3, 0) ==
                OBJ_OK) {
                if (rule) {
                    const uint32_t v = corekit::load_le32(value, 0);
                    const bool on = rule->when_two ? v == 2 : v != 0;
                    uint32_t cur = 0;
                    if (srv_read_u32(h, server_id, c.index, &cur) != OBJ_OK)
                        cur = 0;
                    // The other bits must survive: with 0x5 on the server and rule bit 0x2, on
                    // writes 0x7 and off writes 0x5.
                    cur = on ? (cur | rule->bit) : (cur & ~rule->bit);
                    written = cur;
                    wrote = srv_write_u32(h, server_id, c.index, cur) == OBJ_OK;
                } else {
                    wrote = NW_OVObjWriteAttribute(e.conn, h, 1, type, server_id, c.index, len,
                                                   value) == OBJ_OK;
                    written = corekit::load_le32(value, 0);
                }
                NW_OVObjCloseObject(e.conn, h);
            }
        }
    }
    // Reached for 1033 itself and for the rules that target it; written holds the full word, not
    // the single bit.
    if (wrote && server_id == OVAID_ACTIVITY_FLAGS)
        log_activity(written);
}

void update_loop() {
    Executor& e = ex();
    UpdateQueue& q = queue();
    LogPrintf(e.log, "DeviceObjectUpdateLoop thread running.\n");
    for (;;) {
        Change c{};
        {
            std::unique_lock<std::mutex> lock(q.mu);
            q.cv.wait(lock, [&] { return q.quit || !q.items.empty(); });
            // Checked before the list, so quitting does not wait for the changes still queued.
            if (q.quit)
                break;
            c = q.items.front();
            q.items.pop_front();
        }
        // Runs without the queue mutex, so update_notify can go on adding while a server call is
        // slow.
        device_object_update(c);
    }
    LogPrintf(e.log, "DeviceObjectUpdateLoop thread shutting down.\n");
    q.ended.post();
}

} // namespace

// Logs the flag word only when it differs from the last one logged; the first call logs even 0.
// Example: 0x30 gives "-Device-initiated Scan-Scan-.", and bit 12 would appear as "-0x1000".
void log_activity(uint32_t flags) {
    std::lock_guard<std::mutex> g(g_activity_mu);
    if (g_activity_logged && flags == g_activity_last)
        return;
    g_activity_logged = true;
    g_activity_last = flags;
    // The index is the bit number, so the order must follow the activity bits.
    static const char* const names[12] = {"-Raster Print",
                                          "-PDL Print",
                                          "-Tx Fax",
                                          "-Rx Fax",
                                          "-Device-initiated Scan",
                                          "-Scan",
                                          "-DW Print",
                                          "-Management",
                                          "-Phone",
                                          "-PSF Print",
                                          "-Device Status [0]",
                                          "-Device Status [1]"};
    std::string line = "-->OVAID_ACTIVITY_FLAGS = ";
    if (flags == 0) {
        line += "<none>.";
    } else {
        for (int i = 0; i < 12; ++i)
            if (flags & (1u << i))
                line += names[i];
        for (int i = 12; i < 32; ++i)
            if (flags & (1u << i)) {
                char b[24];
                snprintf(b, sizeof b, "-0x%lx", (unsigned long)(1u << i));
                line += b;
            }
        line += "-.";
    }
    LogPrintf(ex().log, "%s\n", line.c_str());
}

// Runs as the "Device" callback, so it does no server work; changes are ignored until the thread
// is started and after it is told to stop.
void update_notify(ASHandle, uint32_t id, uint32_t index, uint16_t reason) {
    UpdateQueue& q = queue();
    std::lock_guard<std::mutex> g(q.mu);
    if (!q.open)
        return;
    if (q.items.size() >= kQueueItems) {
        LogPrintf(ex().log, "DOU QueuePut (0x%lx, 0x%lx) failed with %ld.\n", (unsigned long)id,
                  (unsigned long)index, 1L);
        return;
    }
    q.items.push_back(Change{id, index, reason});
    q.cv.notify_one();
}

void status_notify(ASHandle, uint32_t, uint32_t, uint16_t) {
    // No host data source is installed in this build: nothing to tell.
}

// Any earlier thread must have been joined or detached, because assigning to a joinable
// std::thread ends the process. The queue mutex is held throughout, so the new thread cannot look
// at the queue before open is set.
bool start_update_thread() {
    UpdateQueue& q = queue();
    std::lock_guard<std::mutex> g(q.mu);
    q.items.clear();
    q.quit = false;
    // A post left from an earlier run would make the next stop believe that the thread had already
    // ended.
    q.ended.reset();
    try {
        q.thread = std::thread(update_loop);
    } catch (...) {
        LogPrintf(ex().log, "ThreadCreate (DeviceObjectUpdateLoop) failed.\n");
        return false;
    }
    q.open = true;
    return true;
}

// May be called when no thread was started, as JobExecShutdown does after a failed start.
void stop_update_thread() {
    UpdateQueue& q = queue();
    {
        std::lock_guard<std::mutex> g(q.mu);
        // Closed under the same lock that sets quit, so nothing can be queued after the thread is
        // told to leave.
        q.open = false;
        q.quit = true;
        q.cv.notify_all();
    }
    // The thread is given up to Stop Timeout (not a fixed 5 ms: a record
    // being handled uses the connection and the "Device" handle that are
    // closed next) and then joined. A thread stuck in a server write longer
    // than that is left to end by itself; the queue it uses lives on with
    // the process, so it is emptied but never destroyed under it.
    if (q.thread.joinable()) {
        if (q.ended.take(ex().stop_timeout)) {
            q.thread.join();
        } else {
            LogPrintf(ex().log, "DeviceObjectUpdateLoop did not end within %ld ms.\n",
                      (long)ex().stop_timeout);
            q.thread.detach();
        }
    }
    std::lock_guard<std::mutex> g(q.mu);
    q.items.clear();
}

} // namespace orvl::jobrunner
