// Workstation records: attribute 102 of "Server" with the client word as
// the index, 10 bytes {u32 last request time, u16 no-more-clients flag,
// u32 mutex number}.
//
// Every request of a workstation refreshes its record, so the records are
// kept in memory as well, one entry per workstation with a lock of its own:
// requests of different workstations never wait for each other here. A new
// record, a new mutex or a flag is written to the store at once; a request
// that only moves the time (it counts in milliseconds) leaves the stored
// record behind, and it is brought up to date before anyone reads it
// (FlushWorkstation): the store's lock is shared by the
// whole server, and taking it on every request made the requests of all
// workstations wait for each other. This file is the only writer of
// attribute 102, so a stored record that is read always agrees with its
// entry. The mutexes are shared, so none is destroyed while a worker holds
// it.
//
// Client words are chosen by the client. So that one connection can not
// make records without bound, each session counts as a user of its last
// kWordsPerSession words only; a word that drops out of a session's list,
// and every word of a session that ends, loses that user, and a record
// that no session uses any more is removed (a record whose workstation is
// in a request right now is retried at the next such removal).
//
// Lock order: an entry's lock, then the table lock.
#include "corekit/byteorder.h"
#include "corekit/spreadlock.h"
#include "reqengine/serverstate.h"

#include "osglue/boundary.h"
#include "osglue/ovdiag.h"
#include "osglue/ovtime.h"
#include "remoteobj/attrids.h"
#include "remoteobj/objids.h"
#include "reqengine/call.h"
#include "reqengine/handletab.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <optional>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

namespace orvl::reqengine {

namespace {

constexpr uint32_t kStaleFlaggedMs = 15000;
constexpr uint32_t kPurgeAfterMs = 30000;
constexpr size_t kWordsPerSession = 4;

struct Record {
    uint32_t time = 0;
    uint16_t flag = 0;
    uint32_t lock = 0;
};

// One workstation: its record as stored and its mutex.
struct Entry {
    std::mutex mu; // guards the fields and the stored record
    Record r;
    bool stored = false; // the store holds `r`, but for the time when `dirty`
    bool dirty = false;  // the stored record's time is older than `r.time`
    bool gone = false;   // removed from the table: look it up again
    std::shared_ptr<WorkstationLock> lock;
};

struct Table {
    // The workstation-table lock: the maps and the lists. Held shared where
    // nothing changes: a session's next request with the word it used last
    // (its readers on different threads lock different slots).
    corekit::SpreadSharedMutex mu;
    std::unordered_map<uint32_t, std::shared_ptr<Entry>> entries;
    std::atomic<uint32_t> next_lock{1};
    // Per session its client words, the latest first, and its marker handle.
    struct Words {
        std::vector<uint32_t> words;
        uint32_t marker = 0;
    };
    std::unordered_map<uint32_t, Words> sessions;
    // Sessions that list each word.
    std::unordered_map<uint32_t, uint32_t> users;
    // Unused words whose removal found the workstation busy.
    std::vector<uint32_t> retry;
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
    r->time = corekit::load_le32({b, 4});
    r->flag = corekit::load_le16({b, 6}, 4);
    r->lock = corekit::load_le32({b, 10}, 6);
    return true;
}

bool write_record(uint32_t ip, const Record& r) {
    uint8_t b[10];
    corekit::store_le32({b, 4}, 0, r.time);
    corekit::store_le16({b, 6}, 4, r.flag);
    corekit::store_le32({b, 10}, 6, r.lock);
    return ASWriteAttribute(ServerHandle(), OVAID_IP_ADDRESS, ip, OV_TYPE_STRUCT, sizeof(b), b) ==
           AS_OK;
}

// Writes the entry's record in full (entry locked).
void store_entry(uint32_t ip, Entry& e) {
    e.stored = write_record(ip, e.r);
    if (e.stored)
        e.dirty = false;
}

// Brings a stored record's time up to date (entry locked). Its cell is
// there already and keeps its size, so the write needs no memory.
void flush_entry(uint32_t ip, Entry& e) {
    if (e.dirty && !e.gone && e.stored && write_record(ip, e.r))
        e.dirty = false;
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
std::shared_ptr<Entry> find_locked(Table& t, uint32_t ip, bool make) {
    auto it = t.entries.find(ip);
    if (it != t.entries.end())
        return it->second;
    if (!make)
        return nullptr;
    auto e = std::make_shared<Entry>();
    t.entries.emplace(ip, e);
    return e;
}

std::shared_ptr<Entry> find(uint32_t ip, bool make) {
    Table& t = table();
    if (!make) {
        std::shared_lock<corekit::SpreadSharedMutex> lock(t.mu);
        auto it = t.entries.find(ip);
        return it == t.entries.end() ? nullptr : it->second;
    }
    std::lock_guard<corekit::SpreadSharedMutex> lock(t.mu);
    return find_locked(t, ip, make);
}

// Deletes the record and takes the entry out of the table (entry locked).
void remove(uint32_t ip, Entry& e, const std::shared_ptr<Entry>& self) {
    if (e.stored)
        ASDeleteAttribute(ServerHandle(), OVAID_IP_ADDRESS, ip);
    e.stored = false;
    e.dirty = false;
    e.gone = true;
    e.lock.reset(); // freed when its last user lets go
    Table& t = table();
    std::lock_guard<corekit::SpreadSharedMutex> lock(t.mu);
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

// Takes one user from a word (table locked); true when none is left.
bool lose_user(Table& t, uint32_t ip) {
    auto it = t.users.find(ip);
    if (it == t.users.end())
        return false;
    if (--it->second != 0)
        return false;
    t.users.erase(it);
    return true;
}

// Removes the records of words that no session uses (table not locked).
void remove_unused(std::vector<uint32_t> words) {
    Table& t = table();
    {
        std::lock_guard<corekit::SpreadSharedMutex> lock(t.mu);
        words.insert(words.end(), t.retry.begin(), t.retry.end());
        t.retry.clear();
    }
    std::vector<uint32_t> busy;
    for (uint32_t ip : words) {
        std::shared_ptr<Entry> e = find(ip, false);
        if (!e)
            continue;
        std::lock_guard<std::mutex> lock(e->mu);
        if (e->gone)
            continue;
        std::shared_ptr<WorkstationLock> ws = e->lock;
        std::unique_lock<std::mutex> held;
        if (ws) {
            held = std::unique_lock<std::mutex>(ws->mu, std::try_to_lock);
            if (!held.owns_lock()) {
                busy.push_back(ip);
                continue;
            }
        }
        {
            // Checked and taken out in one step: a session that takes the
            // word up meanwhile finds a fresh entry.
            std::lock_guard<corekit::SpreadSharedMutex> tl(t.mu);
            auto it = t.entries.find(ip);
            if (t.users.count(ip) || it == t.entries.end() || it->second != e)
                continue;
            t.entries.erase(it);
        }
        if (e->stored)
            ASDeleteAttribute(ServerHandle(), OVAID_IP_ADDRESS, ip);
        e->stored = false;
        e->dirty = false;
        e->gone = true;
        e->lock.reset();
    }
    if (!busy.empty()) {
        std::lock_guard<corekit::SpreadSharedMutex> lock(t.mu);
        t.retry.insert(t.retry.end(), busy.begin(), busy.end());
    }
}

// The session of a marker ended: its words lose their user.
void session_ended(uint32_t marker) {
    std::optional<HandleEntry> h = handles().take_any(marker);
    if (!h || h->kind != HandleKind::WorkstationMark)
        return;
    Table& t = table();
    std::vector<uint32_t> unused;
    {
        std::lock_guard<corekit::SpreadSharedMutex> lock(t.mu);
        auto it = t.sessions.find(h->owner);
        if (it == t.sessions.end() || it->second.marker != marker)
            return;
        for (uint32_t ip : it->second.words)
            if (lose_user(t, ip))
                unused.push_back(ip);
        t.sessions.erase(it);
    }
    remove_unused(std::move(unused));
}

// Puts the word first in a session's list (table locked).
void add_word(Table& t, Table::Words& list, uint32_t ip, std::vector<uint32_t>* unused) {
    std::vector<uint32_t>& w = list.words;
    auto at = std::find(w.begin(), w.end(), ip);
    if (at != w.end()) {
        std::rotate(w.begin(), at, at + 1);
        return;
    }
    w.insert(w.begin(), ip);
    ++t.users[ip];
    if (w.size() > kWordsPerSession) {
        if (lose_user(t, w.back()))
            unused->push_back(w.back());
        w.pop_back();
    }
}

// Counts the word as the call's session's; false when the session's end
// can not be watched (the request is then refused). `entry` gets the
// word's entry, found under the same lock (null when there was no memory
// for a new one).
bool note_user(Call& c, uint32_t ip, std::vector<uint32_t>* unused, std::shared_ptr<Entry>* entry) {
    Table& t = table();
    {
        // The word the session used last, with its entry: nothing changes.
        std::shared_lock<corekit::SpreadSharedMutex> lock(t.mu);
        auto it = t.sessions.find(c.client);
        if (it != t.sessions.end() && !it->second.words.empty() && it->second.words.front() == ip) {
            auto e = t.entries.find(ip);
            if (e != t.entries.end()) {
                *entry = e->second;
                return true;
            }
        }
    }
    uint32_t marker = 0;
    for (;;) {
        {
            std::lock_guard<corekit::SpreadSharedMutex> lock(t.mu);
            auto it = t.sessions.find(c.client);
            if (it == t.sessions.end() && marker != 0) {
                it = t.sessions.try_emplace(c.client).first;
                it->second.marker = marker;
                marker = 0;
            }
            if (it != t.sessions.end()) {
                add_word(t, it->second, ip, unused);
                // Short of memory, looked for again below, where running out
                // is answered.
                orvl::osglue::guarded([&] { *entry = find_locked(t, ip, true); }, [] {});
                break;
            }
        }
        // The session's first word: its end is watched through a marker
        // handle attached to it, made outside the lock (the drop path
        // takes it).
        HandleEntry e;
        e.kind = HandleKind::WorkstationMark;
        e.owner = c.client;
        marker = handles().add(e);
        if (marker == 0)
            return false;
        if (c.port.attach(marker, session_ended) != 0) {
            handles().take_any(marker);
            return false;
        }
    }
    // Another request of the session attached its marker first: this one
    // is left attached but tells nothing when the session ends.
    if (marker != 0)
        handles().take_any(marker);
    return true;
}

} // namespace

std::shared_ptr<WorkstationLock> TouchWorkstation(uint32_t ip, Call* c) {
    std::vector<uint32_t> unused;
    std::shared_ptr<Entry> found;
    if (c && !note_user(*c, ip, &unused, &found))
        return nullptr;
    struct Later {
        std::vector<uint32_t>& unused;
        ~Later() {
            if (!unused.empty())
                remove_unused(std::move(unused));
        }
    } later{unused};
    return orvl::osglue::guarded(
        [&]() -> std::shared_ptr<WorkstationLock> {
            for (;;) {
                std::shared_ptr<Entry> e = found ? std::move(found) : find(ip, true);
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
                    OvDebMsg(
                        "We got a request from a workstation that should have no more clients\n");
                    new_lock(*e); // the old one is freed when its last user lets go
                    e->r.flag = 0;
                    changed = true;
                }
                if (e->r.time != now) {
                    e->r.time = now;
                    e->dirty = true; // stored when it is read, or with the next change
                }
                if (changed) {
                    store_entry(ip, *e);
                    if (!e->stored)
                        return nullptr;
                }
                return e->lock;
            }
        },
        [] { return nullptr; });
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
    store_entry(ip, *h.e);
}

void FlushWorkstation(uint32_t ip) {
    Held h = hold_stored(ip);
    if (h.e)
        flush_entry(ip, *h.e);
}

void PurgeWorkstations(uint32_t own_ip) {
    std::vector<std::pair<uint32_t, std::shared_ptr<Entry>>> all;
    {
        Table& t = table();
        std::lock_guard<corekit::SpreadSharedMutex> lock(t.mu);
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
    std::lock_guard<corekit::SpreadSharedMutex> lock(t.mu);
    return t.entries.size();
}

bool ReadWorkstation(uint32_t ip, uint32_t* time, uint16_t* flag) {
    Record r;
    FlushWorkstation(ip);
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
    store_entry(ip, *h.e);
    return h.e->stored;
}

bool StartWorkstations() {
    Table& t = table();
    std::lock_guard<corekit::SpreadSharedMutex> lock(t.mu);
    t.entries.clear();
    t.sessions.clear();
    t.users.clear();
    t.retry.clear();
    return true;
}

void StopWorkstations() {
    Table& t = table();
    std::lock_guard<corekit::SpreadSharedMutex> lock(t.mu);
    t.entries.clear();
    t.sessions.clear();
    t.users.clear();
    t.retry.clear();
}

} // namespace orvl::reqengine
