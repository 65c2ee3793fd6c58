// Workstation records: attribute 102 of "Server" with the client word as
// the index, 10 bytes {u32 last request time, u16 no-more-clients flag,
// u32 mutex number}.
//
// Every request of a workstation refreshes its record, so the records are
// kept in memory as well, one entry per workstation with a lock of its own:
// requests of different workstations never wait for each other here, and a
// record is written to the store only when a field changed (the time counts
// in milliseconds). This file is the only writer of attribute 102, so the
// entry and the stored record always agree. The mutexes are shared, so none
// is destroyed while a worker holds it.
//
// Lock order: an entry's lock, then the table lock.
#include "reqengine/serverstate.h"

#include "osglue/ovdiag.h"
#include "osglue/ovtime.h"
#include "remoteobj/attrids.h"
#include "remoteobj/objids.h"
#include "reqengine/call.h"

#include <atomic>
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

// One workstation: its record as stored and its mutex.
struct Entry {
    std::mutex mu; // guards the fields and the stored record
    Record r;
    bool stored = false; // the store holds `r`
    bool gone = false;   // removed from the table: look it up again
    std::shared_ptr<WorkstationLock> lock;
};

struct Table {
    std::mutex mu; // the workstation-table lock: the map only
    std::unordered_map<uint32_t, std::shared_ptr<Entry>> entries;
    std::atomic<uint32_t> next_lock{1};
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

// A fresh mutex and its number (never 0).
void new_lock(Entry& e) {
    Table& t = table();
    uint32_t id;
    do {
        id = t.next_lock.fetch_add(1);
    } while (id == 0);
    e.r.lock = id;
    e.lock = std::make_shared<WorkstationLock>();
}

// The entry of a workstation, made when `make` is set; null otherwise.
std::shared_ptr<Entry> find(uint32_t ip, bool make) {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mu);
    auto it = t.entries.find(ip);
    if (it != t.entries.end())
        return it->second;
    if (!make)
        return nullptr;
    auto e = std::make_shared<Entry>();
    t.entries.emplace(ip, e);
    return e;
}

// Deletes the record and takes the entry out of the table (entry locked).
void remove(uint32_t ip, Entry& e, const std::shared_ptr<Entry>& self) {
    if (e.stored)
        ASDeleteAttribute(ServerHandle(), OVAID_IP_ADDRESS, ip);
    e.stored = false;
    e.gone = true;
    e.lock.reset(); // freed when its last user lets go
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mu);
    auto it = t.entries.find(ip);
    if (it != t.entries.end() && it->second == self)
        t.entries.erase(it);
}

// A live entry of a workstation with a stored record, locked; empty when
// there is none.
struct Held {
    std::shared_ptr<Entry> e;
    std::unique_lock<std::mutex> lock;
};

Held hold_stored(uint32_t ip) {
    for (;;) {
        Held h;
        h.e = find(ip, false);
        if (!h.e)
            return {};
        h.lock = std::unique_lock<std::mutex>(h.e->mu);
        if (h.e->gone)
            continue; // removed meanwhile; a new one may be there
        if (!h.e->stored)
            return {};
        return h;
    }
}

} // namespace

std::shared_ptr<WorkstationLock> TouchWorkstation(uint32_t ip) {
    try {
        for (;;) {
            std::shared_ptr<Entry> e = find(ip, true);
            std::lock_guard<std::mutex> lock(e->mu);
            if (e->gone)
                continue;
            const uint32_t now = GetTime();
            bool changed = false;
            if (!e->stored || !e->lock) {
                e->r = Record{};
                new_lock(*e);
                changed = true;
            } else if (e->r.flag && now - e->r.time > kStaleFlaggedMs) {
                OvDebMsg("We got a request from a workstation that should have no more clients\n");
                new_lock(*e); // the old one is freed when its last user lets go
                e->r.flag = 0;
                changed = true;
            }
            if (e->r.time != now) {
                e->r.time = now;
                changed = true;
            }
            if (changed) {
                e->stored = write_record(ip, e->r);
                if (!e->stored)
                    return nullptr;
            }
            return e->lock;
        }
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void RetireWorkstationAfterClose(uint32_t ip) {
    Held h = hold_stored(ip);
    if (!h.e || !h.e->r.flag)
        return;
    remove(ip, *h.e, h.e);
}

void FlagWorkstation(uint32_t ip) {
    Held h = hold_stored(ip);
    if (!h.e)
        return;
    h.e->r.flag = 1;
    h.e->stored = write_record(ip, h.e->r);
}

void PurgeWorkstations(uint32_t own_ip) {
    std::vector<std::pair<uint32_t, std::shared_ptr<Entry>>> all;
    {
        Table& t = table();
        std::lock_guard<std::mutex> lock(t.mu);
        all.assign(t.entries.begin(), t.entries.end());
    }
    const uint32_t now = GetTime();
    for (auto& [ip, e] : all) {
        if (ip == own_ip)
            continue;
        std::lock_guard<std::mutex> lock(e->mu);
        // A request may have stamped the record after `now` was read: the
        // signed age keeps such a record fresh.
        if (e->gone || !e->stored || !e->r.flag ||
            static_cast<int32_t>(now - e->r.time) <= static_cast<int32_t>(kPurgeAfterMs))
            continue;
        // A record whose workstation is in a request right now is left for
        // a later purge instead of being waited on.
        std::shared_ptr<WorkstationLock> ws = e->lock; // outlives `held`
        std::unique_lock<std::mutex> held;
        if (ws) {
            held = std::unique_lock<std::mutex>(ws->mu, std::try_to_lock);
            if (!held.owns_lock())
                continue;
        }
        remove(ip, *e, e);
    }
}

size_t WorkstationCount() {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mu);
    return t.entries.size();
}

bool ReadWorkstation(uint32_t ip, uint32_t* time, uint16_t* flag) {
    Record r;
    if (!read_record(ip, &r))
        return false;
    *time = r.time;
    *flag = r.flag;
    return true;
}

bool WriteWorkstationForTest(uint32_t ip, uint32_t time, uint16_t flag) {
    Held h = hold_stored(ip);
    if (!h.e)
        return false;
    h.e->r.time = time;
    h.e->r.flag = flag;
    h.e->stored = write_record(ip, h.e->r);
    return h.e->stored;
}

bool StartWorkstations() {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mu);
    t.entries.clear();
    return true;
}

void StopWorkstations() {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mu);
    t.entries.clear();
}

} // namespace orvl::reqengine
