// Workstation records: attribute 102 of "Server" with the client word as
// the index, 10 bytes {u32 last request time, u16 no-more-clients flag,
// u32 mutex number}. The mutexes live in a table of their own and are
// shared, so none is destroyed while a worker holds it.
#include "reqengine/serverstate.h"

#include "osglue/ovdiag.h"
#include "osglue/ovtime.h"
#include "remoteobj/attrids.h"
#include "remoteobj/objids.h"
#include "reqengine/call.h"

#include <unordered_map>
#include <vector>

namespace orvl::reqengine {

namespace {

constexpr uint32_t kStaleFlaggedMs = 15000;
constexpr uint32_t kPurgeAfterMs = 30000;

struct Record {
    uint32_t time = 0;
    uint16_t flag = 0;
    uint32_t lock = 0;
};

struct Table {
    std::mutex mu; // the workstation-table lock
    std::unordered_map<uint32_t, std::shared_ptr<WorkstationLock>> locks;
    uint32_t next_lock = 1;
};

Table& table() {
    static Table t;
    return t;
}

bool read_record(uint32_t ip, Record* r) {
    uint8_t b[10];
    uint8_t type = 0;
    uint16_t len = 0;
    if (ASReadAttribute(ServerHandle(), OVAID_IP_ADDRESS, ip, sizeof(b), &type, &len, b) != AS_OK ||
        len != sizeof(b))
        return false;
    r->time = get32(b);
    r->flag = get16(b + 4);
    r->lock = get32(b + 6);
    return true;
}

bool write_record(uint32_t ip, const Record& r) {
    uint8_t b[10];
    put32(b, r.time);
    put16(b + 4, r.flag);
    put32(b + 6, r.lock);
    return ASWriteAttribute(ServerHandle(), OVAID_IP_ADDRESS, ip, OV_TYPE_STRUCT, sizeof(b), b) ==
           AS_OK;
}

// Under the table lock.
uint32_t new_lock(Table& t) {
    uint32_t id;
    do {
        id = t.next_lock++;
    } while (id == 0 || t.locks.count(id));
    t.locks[id] = std::make_shared<WorkstationLock>();
    return id;
}

} // namespace

std::shared_ptr<WorkstationLock> TouchWorkstation(uint32_t ip) {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mu);
    const uint32_t now = GetTime();
    Record r;
    try {
        if (!read_record(ip, &r) || !t.locks.count(r.lock)) {
            r = Record{};
            r.lock = new_lock(t);
        } else if (r.flag && now - r.time > kStaleFlaggedMs) {
            OvDebMsg("We got a request from a workstation that should have no more clients\n");
            t.locks.erase(r.lock); // freed when its last user lets go
            r.lock = new_lock(t);
            r.flag = 0;
        }
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    r.time = now;
    if (!write_record(ip, r)) {
        t.locks.erase(r.lock);
        return nullptr;
    }
    return t.locks[r.lock];
}

void RetireWorkstationAfterClose(uint32_t ip) {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mu);
    Record r;
    if (!read_record(ip, &r) || !r.flag)
        return;
    ASDeleteAttribute(ServerHandle(), OVAID_IP_ADDRESS, ip);
    t.locks.erase(r.lock);
}

void FlagWorkstation(uint32_t ip) {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mu);
    Record r;
    if (!read_record(ip, &r))
        return;
    r.flag = 1;
    write_record(ip, r);
}

void PurgeWorkstations(uint32_t own_ip) {
    ASHandle h = ServerHandle();
    ASEnum e = nullptr;
    if (ASObjBeginEnum(h, 2, 0, 0, OVAID_IP_ADDRESS, 0, &e) != AS_OK)
        return;
    std::vector<uint32_t> indexes;
    for (;;) {
        uint8_t buf[12 * 64];
        uint16_t flags = 0, reserved = 0, count = 0, size = 0;
        if (ASObjReadEnum(h, e, sizeof(buf), &flags, &reserved, &count, &size, buf) != AS_OK)
            break;
        for (uint16_t i = 0; i < count && size >= 12; ++i)
            indexes.push_back(get32(buf + i * size + 8));
        if ((flags & 1) || count == 0)
            break;
    }
    ASObjEndEnum(h, e);
    Table& t = table();
    const uint32_t now = GetTime();
    for (uint32_t ip : indexes) {
        if (ip == own_ip)
            continue;
        std::lock_guard<std::mutex> lock(t.mu);
        Record r;
        if (!read_record(ip, &r) || !r.flag || now - r.time <= kPurgeAfterMs)
            continue;
        auto it = t.locks.find(r.lock);
        std::shared_ptr<WorkstationLock> ws = it == t.locks.end() ? nullptr : it->second;
        // A record whose workstation is in a request right now is left for
        // a later purge instead of being waited on.
        std::unique_lock<std::mutex> held;
        if (ws) {
            held = std::unique_lock<std::mutex>(ws->mu, std::try_to_lock);
            if (!held.owns_lock())
                continue;
        }
        ASDeleteAttribute(h, OVAID_IP_ADDRESS, ip);
        t.locks.erase(r.lock);
    }
}

size_t WorkstationCount() {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mu);
    return t.locks.size();
}

bool ReadWorkstation(uint32_t ip, uint32_t* time, uint16_t* flag) {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mu);
    Record r;
    if (!read_record(ip, &r))
        return false;
    *time = r.time;
    *flag = r.flag;
    return true;
}

bool WriteWorkstationForTest(uint32_t ip, uint32_t time, uint16_t flag) {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mu);
    Record r;
    if (!read_record(ip, &r))
        return false;
    r.time = time;
    r.flag = flag;
    return write_record(ip, r);
}

bool StartWorkstations() {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mu);
    t.locks.clear();
    return true;
}

void StopWorkstations() {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mu);
    t.locks.clear();
}

} // namespace orvl::reqengine
