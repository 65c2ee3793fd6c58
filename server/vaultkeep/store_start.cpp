// Start and stop of the store, connections, and the checks every entry makes.
#include "instance/instance.h"
#include "osglue/boundary.h"
#include "osglue/profile.h"
#include "vaultkeep/store_internal.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <new>

namespace orvl::vaultkeep {

// Brings the store up and down and checks the connections and handles that callers pass in. Starts
// are counted: the first builds the Store and publishes it here, and the last stop closes every
// open object and connection before freeing it. Connections are entered in a live set when made,
// so a check can turn down an old pointer without reading through it.
Store* g_store = nullptr;

namespace {

std::mutex g_life; // start and stop
// Starts not yet matched by a stop, guarded by g_life; 0 means that no store is up.
uint16_t g_count = 0;

void report(LogHandle log, const char* line) {
    LogPrintf(log, "%s", line);
    std::fputs(line, stderr);
}

// Creates a database only when the open reports that none is there. Any other failure stops the
// start, so an existing database that will not open is never replaced by an empty one.
uint16_t open_database(Store* s) {
    std::string db = s->root + "Db";
    uint16_t r = OdbOpen(s->db, db.c_str(), ODB_OPEN_EXISTING);
    if (r == ODB_NOT_THERE) {
        if (mkdir(db.c_str(), 0700) != 0 && errno != EEXIST)
            return SM_START_FAILED;
        r = OdbOpen(s->db, db.c_str(), ODB_OPEN_CREATE);
        if (r != ODB_OK) {
            LogPrintf(s->log, "Creating the attribute database failed: %s\n",
                      OdbOpenErrorText(s->db));
            return SM_START_FAILED;
        }
        return SM_OK;
    }
    if (r != ODB_OK) {
        report(s->log, "Database cannot be recovered automatically.\n");
        report(s->log, "Please consult your Orvella HYL documentation.\n");
        std::string why =
            std::string("Attribute database ") + db + ": " + OdbOpenErrorText(s->db) + "\n";
        report(s->log, why.c_str());
        return SM_START_FAILED;
    }
    return SM_OK;
}

// Until the pointer is released into g_store, every early return or throw destroys the partly
// built Store, and its destructor closes whatever was opened by then.
uint16_t start(uint16_t mode) {
    auto s = std::make_unique<Store>();
    s->mode = mode;
    s->log = LogOpen("vaultkeep");
    if (OdbInitialize(&s->db) != ODB_OK) {
        // Left null so that the destructor does not close a database that never initialized.
        s->db = nullptr;
        return SM_INVALID;
    }
    // Unique names ask for the names of one beginning only.
    OdbIndexNames(s->db, OVAID_GIVEN_NAME);
    char buf[257];
    std::string fallback = instance::path(instance::Folder::Server);
    ReadProfileStr("Storage Manager", "Database Root", buf, sizeof buf, fallback.c_str());
    std::string root = buf;
    for (char& c : root)
        if (c == '\\')
            c = '/';
    // With "data\store\" the root becomes "data/store", then "data/store/" below, and the database
    // path "data/store/Db". A lone "/" is kept, since an empty root is refused.
    if (root.size() > 1 && root.back() == '/')
        root.pop_back();
    std::error_code ec;
    // An existing directory is tested first because create_directories also returns false when
    // there was nothing to create.
    if (root.empty() || (!std::filesystem::is_directory(root, ec) &&
                         !std::filesystem::create_directories(root, ec))) {
        LogPrintf(s->log, "No usable database root \"%s\"\n", root.c_str());
        return SM_START_FAILED;
    }
    s->root = root + "/";
    uint16_t r = open_database(s.get());
    if (r != SM_OK)
        return r;
    s->mutex = MutexCreate();
    if (!s->mutex)
        return SM_MUTEX_FAILED;
    s->connections.push_back(std::make_unique<StoreConnection>());
    s->own = s->connections.back().get();
    // The store's own connection is listed like the others, since check_handle looks it up here
    // when the caller passes null.
    s->live_connections.insert(s->own);
    // Published before the clean-ups, because the store's locks and batches reach the mutex and
    // database through g_store.
    g_store = s.release();
    // Objects under construction hang below the holding user; whatever a
    // crash or an unfinished copy left there goes now. Both clean-ups are
    // best effort: the store is started whatever becomes of them.
    r = osglue::guarded([] { return purge_holding_user(); }, [] { return uint16_t(SM_NO_MEMORY); });
    if (r != SM_OK)
        LogPrintf(g_store->log, "Emptying the holding user failed: %u\n", r);
    osglue::guarded([] { sweep_data_tree(); }, [] {});
    return SM_OK;
}

} // namespace

// Each member is tested because a failed start can leave later ones unset.
Store::~Store() {
    if (db) {
        OdbClose(db);
        OdbShutdown(db);
    }
    if (mutex)
        MutexDestroy(mutex);
    if (log)
        LogClose(log);
}

uint16_t check_connection(StoreConn conn, StoreConnection** out) {
    Store* s = g_store;
    if (!s)
        return SM_BAD_CONNECTION;
    if (!conn) {
        *out = s->own;
        return SM_OK;
    }
    bool ok = false;
    // The tag is read only while the address is listed and its shard is locked, so a freed
    // connection fails without being touched.
    s->live_connections.with_live(conn, [&] { ok = conn->tag == kConnectionTag; });
    if (!ok)
        return SM_BAD_CONNECTION;
    *out = conn;
    return SM_OK;
}

// The handle must have been opened on the very connection given: one from connection A passed with
// connection B gives SM_INVALID, and a null connection matches only handles of the store's own.
uint16_t check_handle(StoreConn conn, StoreHandle h, uint8_t right) {
    Store* s = g_store;
    if (!s)
        return SM_BAD_CONNECTION;
    StoreConnection* c = conn ? conn : s->own;
    bool ok = false;
    s->live_connections.with_live(c, [&] { ok = c->tag == kConnectionTag; });
    if (!ok)
        return SM_BAD_CONNECTION;
    bool valid = false;
    if (h)
        s->live_objects.with_live(h, [&] { valid = h->tag == kObjectTag && h->conn == c; });
    if (!valid)
        return SM_INVALID;
    // One shared bit is enough when `right` names several.
    if (right && !(h->access & right))
        return SM_NO_RIGHT;
    return SM_OK;
}

} // namespace orvl::vaultkeep

using namespace orvl::vaultkeep;

extern "C" {

// Only the first start's mode takes effect; later calls just raise the count. A failed start
// leaves the count at 0, so the next call tries again.
uint16_t SM_OVObjInitialize(uint16_t mode) {
    std::lock_guard<std::mutex> g(g_life);
    if (g_count > 0) {
        ++g_count;
        return SM_OK;
    }
    uint16_t r =
        orvl::osglue::guarded([&] { return start(mode); }, [] { return uint16_t(SM_NO_MEMORY); });
    if (r == SM_OK)
        g_count = 1;
    return r;
}

// After two starts, the first stop only lowers the count from 2 to 1 and the second tears the
// store down.
uint16_t SM_OVObjShutdown(void) {
    std::lock_guard<std::mutex> g(g_life);
    if (g_count == 0)
        return SM_NOT_STARTED;
    if (--g_count > 0)
        return SM_OK;
    Store* s = g_store;
    while (!s->connections.empty()) {
        StoreConnection* c = s->connections.front().get();
        // close_record takes the object off this list, so the loop asks for the front each time.
        // It needs g_store and the database, hence both outlive the loop.
        while (!c->objects.empty())
            close_record(c, c->objects.front().get());
        s->live_connections.erase(c);
        c->tag = 0;
        s->connections.pop_front();
    }
    g_store = nullptr;
    delete s;
    return SM_OK;
}

uint16_t SM_OVObjConnectServer(StoreConn* out) {
    Store* s = g_store;
    if (!s)
        return SM_NOT_STARTED;
    if (!out)
        return SM_INVALID;
    *out = nullptr;
    return orvl::osglue::guarded(
        [&] {
            auto c = std::make_unique<StoreConnection>();
            StoreLock lock(-1);
            s->connections.push_back(std::move(c));
            StoreConnection* made = s->connections.back().get();
            try {
                s->live_connections.insert(made);
            } catch (...) { // no half-made connection stays listed
                // The lock is still held, so the last entry is the one just added.
                s->connections.pop_back();
                throw;
            }
            *out = made;
            return uint16_t(SM_OK);
        },
        [] { return uint16_t(SM_NO_MEMORY); });
}

uint16_t SM_OVObjDisconnectServer(StoreConn conn) {
    StoreConnection* c = nullptr;
    // Null would pass check_connection as the store's own connection, which must last until the
    // store stops, so both forms are refused.
    if (!conn || check_connection(conn, &c) != SM_OK || c == g_store->own)
        return SM_BAD_CONNECTION;
    Store* s = g_store;
    while (!c->objects.empty())
        close_record(c, c->objects.front().get());
    // Taken only after the objects are closed, as close_record takes the lock itself for each one.
    StoreLock lock(-1);
    s->live_connections.erase(c);
    c->tag = 0;
    s->connections.remove_if(
        [c](const std::unique_ptr<StoreConnection>& x) { return x.get() == c; });
    return SM_OK;
}

uint16_t SM_OVObjTestConnection(StoreConn conn) {
    StoreConnection* c;
    return check_connection(conn, &c);
}

} // extern "C"
