// Known objects, clients, registrations and collectors in 16 + 16 buckets.
#include "signalhub/signalhub.h"

#include "corekit/spreadlock.h"
#include "osglue/boundary.h"

#include <algorithm>
#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <vector>

namespace orvl::signalhub {
namespace {

// Tied to bucket_of, whose four bits give 0 to 15, and to the bucket field in make_id; all three
// have to change together.
constexpr int kBuckets = 16;
constexpr size_t kCollectorGrowth = 10;

// Takes bits 2 to 5, so the result needs no range check. For 77 (0x4D) the mask leaves 0x0C, which
// is bucket 3. Values that differ only in the lowest two bits share a bucket.
inline int bucket_of(uint32_t v) {
    return static_cast<int>((v & 0x3C) >> 2);
}

// One entry for each open id, however often it is opened; refs counts the opens and the entry goes
// with the last close.
struct KnownObject {
    uint32_t id;
    uint8_t cls;
    uint16_t refs;
    std::vector<uint32_t> ancestors; // first: the parent
};

struct Client;

// Fires once and then stays silent until EMEventsQuery has handed out its id and cleared fired, so
// several signals in between reach the client as one event.
struct Registration {
    uint32_t id;
    bool fired = false;
    uint16_t kind;
    uint32_t object;
    uint8_t cls;
};

// An object and the event bits gathered for it since the last query.
struct Pair {
    uint32_t object;
    uint32_t bits;
};

struct Collector {
    uint32_t id;
    uint8_t cls;
    std::vector<Pair> pairs; // oldest first
};

// Holds either registrations or a collector, never both; EMEventsRegister refuses the mix. So
// fired counts fired registrations in one case and waiting pairs in the other. A client left with
// neither is removed.
struct Client {
    uint32_t value;
    uint16_t fired = 0;
    std::list<Registration> regs; // newest first
    std::unique_ptr<Collector> collector;
};

// Lock order: g_life, then an object bucket, then a client bucket, then id_lock. Nothing here
// takes an object bucket's lock while holding a client bucket's, and EMSignalEvent relies on that.
struct ObjectBucket {
    std::mutex lock;
    std::list<KnownObject> objects;
};

struct ClientBucket {
    std::mutex lock;
    std::list<Client> clients;
    // The events its clients hold undelivered (the sum of their `fired`),
    // written under `lock`: every reply asks whether its client has any,
    // and while none of the bucket's has, it is answered without the lock.
    std::atomic<uint32_t> pending{0};
};

// Sets the bucket's count of undelivered events when a scope that may have
// changed a client's events ends (declared after the bucket's lock guard).
struct SettlePending {
    ClientBucket& cb;
    // Counts afresh instead of adjusting, so every way out of the scope leaves the right sum, even
    // after a client was removed. Locals are destroyed in reverse order, so this runs while the
    // bucket's lock is still held.
    ~SettlePending() {
        uint32_t n = 0;
        for (const Client& c : cb.clients)
            n += c.fired;
        cb.pending.store(n);
    }
};

struct Tables {
    ObjectBucket objects[kBuckets];
    ClientBucket clients[kBuckets];
    std::mutex id_lock;
    uint32_t next_id = 1;

    // Registration ids carry their client's bucket in bits 2 to 5, so an id
    // alone leads to the bucket that holds it.
    uint32_t make_id(int bucket) {
        std::lock_guard<std::mutex> g(id_lock);
        uint32_t serial = next_id++;
        // Serials run from 1 to 2^26 - 1, which is what fits above the low six bits. Serial 5 in
        // bucket 3 gives 320 | 12 | 1 = 333, and bucket_of(333) is 3 again. The set lowest bit
        // means that no id is 0.
        if (next_id >= (1u << 26))
            next_id = 1;
        return (serial << 6) | (static_cast<uint32_t>(bucket) << 2) | 1u;
    }
};

// Shared by every call, exclusive for start and stop; its readers spread
// over slots, as every reply takes it.
orvl::corekit::SpreadSharedMutex g_life;
// Starts not yet matched by a stop. It changes only under the exclusive g_life, together with
// g_tables, which exists exactly while the count is above 0.
int g_count = 0;
std::unique_ptr<Tables> g_tables;

// The pointer is good only while the caller holds the bucket's lock. List nodes do not move, so
// adding other objects leaves it valid.
KnownObject* find_object(ObjectBucket& b, uint32_t id) {
    for (KnownObject& o : b.objects)
        if (o.id == id)
            return &o;
    return nullptr;
}

Client* find_client(ClientBucket& b, uint32_t value) {
    for (Client& c : b.clients)
        if (c.value == value)
            return &c;
    return nullptr;
}

// Afterwards c may be gone, so callers must not touch it again or step on from it in a loop over
// the clients.
void drop_client_if_empty(ClientBucket& b, Client* c) {
    if (c->regs.empty() && !c->collector)
        b.clients.remove_if([c](const Client& x) { return &x == c; });
}

} // namespace
} // namespace orvl::signalhub

using namespace orvl::signalhub;

extern "C" {

uint16_t EMInitialize(void) {
    std::unique_lock<orvl::corekit::SpreadSharedMutex> life(g_life);
    // A start short of memory answers as one whose mutexes failed: 8 is the
    // start's only failure.
    return orvl::osglue::guarded(
        [] {
            // The tables are made before the count goes up, so a start that runs out of memory
            // leaves the count at 0 and the next start tries again.
            if (g_count == 0)
                g_tables = std::make_unique<Tables>();
            ++g_count;
            return uint16_t(EM_OK);
        },
        [] { return uint16_t(EM_MUTEX_FAILED); });
}

uint16_t EMShutdown(void) {
    std::unique_lock<orvl::corekit::SpreadSharedMutex> life(g_life);
    // A stop without a start changes nothing and cannot take the count below 0. The last stop
    // waits for running calls through the exclusive lock, then drops all objects, clients and
    // undelivered events.
    if (g_count > 0 && --g_count == 0)
        g_tables.reset();
    return EM_OK;
}

uint16_t EMOpenObject(uint32_t id, uint16_t ancestor_count, const uint32_t* ancestors) {
    std::shared_lock<orvl::corekit::SpreadSharedMutex> life(g_life);
    if (!g_tables)
        return EM_MUTEX_FAILED;
    ObjectBucket& b = g_tables->objects[bucket_of(id)];
    std::lock_guard<std::mutex> g(b.lock);
    // For an object already known only the count rises; the ancestors passed are ignored.
    // EMChangeAncestors is the way to replace them.
    if (KnownObject* o = find_object(b, id)) {
        // A full count refuses the open, since wrapping to 0 would break the matching closes.
        if (o->refs == 0xFFFF)
            return EM_NO_MEMORY;
        ++o->refs;
        return EM_OK;
    }
    return orvl::osglue::guarded(
        [&]() -> uint16_t {
            // The class is the top byte of the id: 0x05000123 has class 5. The entry is complete
            // before it joins the list, so a failed allocation leaves no half-made object behind.
            KnownObject o{id, static_cast<uint8_t>(id >> 24), 1, {}};
            if (ancestor_count && ancestors)
                o.ancestors.assign(ancestors, ancestors + ancestor_count);
            b.objects.push_back(std::move(o));
            return EM_OK;
        },
        [] { return EM_NO_MEMORY; });
}

uint16_t EMCloseObject(uint32_t id) {
    std::shared_lock<orvl::corekit::SpreadSharedMutex> life(g_life);
    if (!g_tables)
        return EM_MUTEX_FAILED;
    ObjectBucket& b = g_tables->objects[bucket_of(id)];
    std::lock_guard<std::mutex> g(b.lock);
    for (auto it = b.objects.begin(); it != b.objects.end(); ++it)
        if (it->id == id) {
            if (--it->refs == 0)
                b.objects.erase(it);
            return EM_OK;
        }
    return EM_UNKNOWN_OBJECT;
}

uint16_t EMChangeAncestors(uint32_t id, uint16_t count, const uint32_t* ancestors) {
    std::shared_lock<orvl::corekit::SpreadSharedMutex> life(g_life);
    if (!g_tables)
        return EM_MUTEX_FAILED;
    ObjectBucket& b = g_tables->objects[bucket_of(id)];
    std::lock_guard<std::mutex> g(b.lock);
    KnownObject* o = find_object(b, id);
    if (!o)
        return EM_UNKNOWN_OBJECT;
    // Without ancestors the object has no parent, and EM_KIND_CHILDREN registrations no longer
    // match it.
    if (count == 0 || !ancestors) {
        o->ancestors.clear();
        return EM_OK;
    }
    return orvl::osglue::guarded(
        [&]() -> uint16_t {
            o->ancestors.assign(ancestors, ancestors + count);
            return EM_OK;
        },
        [&] {
            // An empty list is preferred to the old one, which could go on firing registrations
            // for a parent the object has left.
            o->ancestors.clear();
            return EM_NO_MEMORY;
        });
}

uint16_t EMSignalEvent(uint32_t id, uint32_t bits) {
    std::shared_lock<orvl::corekit::SpreadSharedMutex> life(g_life);
    if (!g_tables)
        return EM_MUTEX_FAILED;
    ObjectBucket& ob = g_tables->objects[bucket_of(id)];
    // Held during the whole walk because o points into this bucket. Client buckets are locked one
    // after another, so clients in other buckets can carry on.
    std::lock_guard<std::mutex> og(ob.lock);
    KnownObject* o = find_object(ob, id);
    if (!o)
        return EM_UNKNOWN_OBJECT;
    uint16_t result = EM_OK;
    for (ClientBucket& cb : g_tables->clients) {
        std::lock_guard<std::mutex> cg(cb.lock);
        SettlePending settle{cb};
        for (Client& c : cb.clients) {
            for (Registration& r : c.regs) {
                if (r.fired)
                    continue;
                // A children registration looks only at the direct parent, ancestors[0], and needs
                // the same class; more distant ancestors do not count.
                bool match = (r.kind == EM_KIND_OBJECT && r.object == o->id) ||
                             (r.kind == EM_KIND_CHILDREN && r.cls == o->cls &&
                              !o->ancestors.empty() && o->ancestors[0] == r.object);
                if (match) {
                    r.fired = true;
                    ++c.fired;
                }
            }
            Collector* col = c.collector.get();
            // A signal with no bits still fires registrations but adds nothing to a collector.
            if (col && col->cls == o->cls && bits != 0) {
                auto it = std::find_if(col->pairs.begin(), col->pairs.end(),
                                       [&](const Pair& p) { return p.object == o->id; });
                if (it != col->pairs.end()) {
                    // Merged into the waiting pair: bits 0x1 and then 0x4 reach the client as one
                    // pair with 0x5. The count stays, since no new event was added.
                    it->bits |= bits;
                    continue;
                }
                // A pair short of memory is lost; the signal goes on for
                // the other clients and answers 3.
                result = orvl::osglue::guarded(
                    [&] {
                        // Room is made first, ten pairs at a time, so the push that follows needs
                        // no memory and fired rises only for a pair that is really stored.
                        if (col->pairs.size() == col->pairs.capacity())
                            col->pairs.reserve(col->pairs.size() + kCollectorGrowth);
                        col->pairs.push_back({o->id, bits});
                        ++c.fired;
                        // Returns the result so far and not EM_OK, or a later client's success
                        // would hide that an earlier one lost its pair.
                        return result;
                    },
                    [] { return uint16_t(EM_NO_MEMORY); });
            }
        }
    }
    return result;
}

// Works from the parent id and class alone, so the child need not be a known object and no object
// bucket is locked. Collectors get nothing, as there is no object id to store.
uint16_t EMSignalEventChildIndirect(uint32_t parent, uint32_t cls) {
    std::shared_lock<orvl::corekit::SpreadSharedMutex> life(g_life);
    if (!g_tables)
        return EM_MUTEX_FAILED;
    uint8_t c8 = static_cast<uint8_t>(cls);
    for (ClientBucket& cb : g_tables->clients) {
        std::lock_guard<std::mutex> cg(cb.lock);
        SettlePending settle{cb};
        for (Client& c : cb.clients)
            for (Registration& r : c.regs)
                if (!r.fired && r.kind == EM_KIND_CHILDREN && r.object == parent && r.cls == c8) {
                    r.fired = true;
                    ++c.fired;
                }
    }
    return EM_OK;
}

uint16_t EMEventsQueryStat(uint32_t client) {
    std::shared_lock<orvl::corekit::SpreadSharedMutex> life(g_life);
    if (!g_tables)
        return EM_MUTEX_FAILED;
    ClientBucket& cb = g_tables->clients[bucket_of(client)];
    // 0 settles it for every client of the bucket. Any other value may belong to a neighbour, so
    // the client itself is then looked up under the lock. An event being signalled at this moment
    // may be missed here and shows at the next call.
    if (cb.pending.load() == 0)
        return 0;
    std::lock_guard<std::mutex> g(cb.lock);
    Client* c = find_client(cb, client);
    return c && c->fired != 0 ? 1 : 0;
}

uint16_t EMEventsRegister(uint32_t client, uint16_t n, const EMRegistrationSpec* specs,
                          uint16_t* count, uint32_t* ids) {
    std::shared_lock<orvl::corekit::SpreadSharedMutex> life(g_life);
    if (!g_tables)
        return EM_MUTEX_FAILED;
    if (count)
        *count = 0;
    if (n && (!specs || !ids))
        return EM_REFUSED;
    int bucket = bucket_of(client);
    ClientBucket& cb = g_tables->clients[bucket];
    // No SettlePending is needed: new registrations have not fired, and the only client this call
    // can remove is one without events.
    std::lock_guard<std::mutex> g(cb.lock);
    Client* c = find_client(cb, client);
    if (!c) {
        if (!orvl::osglue::guarded(
                [&] {
                    cb.clients.push_back(Client{client, 0, {}, nullptr});
                    return true;
                },
                [] { return false; }))
            return EM_NO_MEMORY;
        c = &cb.clients.back();
    }
    uint16_t made = 0;
    uint16_t result = EM_OK;
    // A client with a collector can register nothing more until the collector is unregistered.
    if (c->collector) {
        result = EM_REFUSED;
    } else {
        // Memory running out stops the loop with 3; the ids made so far
        // stay registered and are counted.
        for (uint16_t i = 0; i < n && result == EM_OK; ++i) {
            const EMRegistrationSpec& s = specs[i];
            result = orvl::osglue::guarded(
                [&]() -> uint16_t {
                    if (s.kind == EM_KIND_COLLECTOR) {
                        // A collector must be the only spec of the call and the client's only
                        // registration. With an object spec followed by a collector spec, the
                        // first is registered and the second refused: the call answers EM_REFUSED
                        // with a count of 1, and ids[0] is live.
                        if (n != 1 || !c->regs.empty())
                            return EM_REFUSED;
                        auto col = std::make_unique<Collector>();
                        col->id = g_tables->make_id(bucket);
                        col->cls = static_cast<uint8_t>(s.cls);
                        // The last step that can run out of memory. The id is reported and the
                        // collector attached only after it, so a failure leaves neither.
                        col->pairs.reserve(kCollectorGrowth);
                        ids[made++] = col->id;
                        c->collector = std::move(col);
                        return EM_OK;
                    }
                    Registration r;
                    r.id = g_tables->make_id(bucket);
                    r.kind = s.kind;
                    r.object = s.object;
                    r.cls = static_cast<uint8_t>(s.cls);
                    // Added before its id is reported, so that a failed allocation reports no id.
                    c->regs.push_front(r);
                    ids[made++] = r.id;
                    return EM_OK;
                },
                [] { return uint16_t(EM_NO_MEMORY); });
            if (s.kind == EM_KIND_COLLECTOR)
                break;
        }
    }
    if (count)
        *count = made;
    // Removes a client created above for which nothing was registered, for instance when n is 0.
    drop_client_if_empty(cb, c);
    return result;
}

uint16_t EMEventsUnRegister(uint16_t n, const uint32_t* ids) {
    std::shared_lock<orvl::corekit::SpreadSharedMutex> life(g_life);
    if (!g_tables)
        return EM_MUTEX_FAILED;
    for (uint16_t i = 0; ids && i < n; ++i) {
        // The id alone finds the bucket, so no client value is needed. Unknown and repeated ids
        // are passed over, and the answer is still EM_OK.
        uint32_t id = ids[i];
        ClientBucket& cb = g_tables->clients[bucket_of(id)];
        std::lock_guard<std::mutex> g(cb.lock);
        SettlePending settle{cb};
        for (Client& c : cb.clients) {
            if (c.collector && c.collector->id == id) {
                c.fired = 0;
                c.collector.reset();
                // May free c, the very node the loop stands on, so the break has to follow at
                // once. Waiting pairs go with the collector.
                drop_client_if_empty(cb, &c);
                break;
            }
            auto it = std::find_if(c.regs.begin(), c.regs.end(),
                                   [id](const Registration& r) { return r.id == id; });
            if (it != c.regs.end()) {
                // A fired registration that was never collected takes its event with it.
                if (it->fired)
                    --c.fired;
                c.regs.erase(it);
                drop_client_if_empty(cb, &c);
                break;
            }
        }
    }
    return EM_OK;
}

uint16_t EMEventsQuery(uint32_t client, uint16_t maximum, uint16_t* count, uint32_t* words,
                       uint16_t* collector) {
    std::shared_lock<orvl::corekit::SpreadSharedMutex> life(g_life);
    if (!g_tables)
        return EM_MUTEX_FAILED;
    if (count)
        *count = 0;
    if (collector)
        *collector = 0;
    // With nowhere to write, nothing is taken and the events wait for a later query.
    if (!words)
        maximum = 0;
    ClientBucket& cb = g_tables->clients[bucket_of(client)];
    std::lock_guard<std::mutex> g(cb.lock);
    SettlePending settle{cb};
    Client* c = find_client(cb, client);
    if (!c)
        return EM_NO_REGISTRATIONS;
    uint16_t n = 0;
    if (Collector* col = c->collector.get()) {
        if (collector)
            *collector = 1;
        // maximum counts words and a pair takes two: with 5, two pairs fill four words and a third
        // pair waits.
        size_t pairs = std::min<size_t>(col->pairs.size(), maximum / 2);
        for (size_t i = 0; i < pairs; ++i) {
            words[n++] = col->pairs[i].object;
            words[n++] = col->pairs[i].bits;
        }
        // Only the delivered pairs at the front go; the rest keep their order for the next query.
        col->pairs.erase(col->pairs.begin(), col->pairs.begin() + pairs);
        c->fired = static_cast<uint16_t>(c->fired - pairs);
        // erase keeps the storage, so a drained list that had grown is swapped for an empty one.
        // The next pair finds size and capacity both 0 and reserves ten again.
        if (col->pairs.empty() && col->pairs.capacity() > kCollectorGrowth)
            std::vector<Pair>().swap(col->pairs);
    } else {
        for (Registration& r : c->regs) {
            // Registrations beyond maximum stay fired and are delivered by a later query.
            if (n >= maximum)
                break;
            if (r.fired) {
                words[n++] = r.id;
                // Arms the registration again, so the next matching signal counts as a new event.
                r.fired = false;
                --c->fired;
            }
        }
    }
    if (count)
        *count = n;
    return EM_OK;
}

} // extern "C"
