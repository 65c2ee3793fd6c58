// Internal state and building blocks of the client API, shared by its
// sources: the process state, the handle registry, the connection check, the
// error-notice rule and the attribute helpers.
//
// Locking: no lock is held across a round trip that another thread need not
// wait for, nor across a sleep. The words every call reads (start count,
// connection, session, user id, switches) are atomics; the handle registry
// has a leaf mutex of its own; `mutex` orders login, logout, start and stop
// and guards the names; permissions and events have their own mutexes.
#pragma once

#include "dsa/dsa.h"
#include "dsa/on_exit.h"
#include "osglue/boundary.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace orvl::dsa {

// A block handed to callers: the public record first, private data after.
struct HandleBase {
    virtual ~HandleBase() = default;
    virtual void* public_part() = 0;
};

template <class T> struct Handle : HandleBase {
    T pub{};
    void* public_part() override { return &pub; }
};

struct SetHandle : HandleBase {
    DsaSet pub{};
    std::vector<uint32_t> ids;
    std::vector<OVENUM_ATTR_KEY> keys;
    void* public_part() override { return &pub; }
};

struct ErrorNotice {
    uint16_t signature = DSA_SIG_ERROR_NOTICE;
    DsaWindow window = 0;
    uint16_t code = 0;
    uint16_t message = 0;
};

struct ProcessState {
    // Login, logout, start and stop; the names and counts below the atomics.
    std::recursive_mutex mutex;

    std::atomic<uint16_t> starts{0};
    uint16_t logins = 0;
    std::atomic<OBJ_CONN_HANDLE> connection{nullptr};
    std::atomic<ObjectHandle> session{0};
    std::atomic<uint32_t> user_id{0};
    std::string user_name;
    std::string server_name;
    bool local_login = false;
    bool login_entry = false; // the 6004 record was written
    std::atomic<bool> direct_read{false};
    std::atomic<bool> direct_write{false};
    std::atomic<uint32_t> last_traffic{0};

    // Every live block, by the address the caller holds (handles_mutex).
    std::mutex handles_mutex;
    std::unordered_map<const void*, std::unique_ptr<HandleBase>> handles;

    // Events: registrations newest first, error notices newest first.
    std::vector<DsaEventRegistration*> registrations;
    std::vector<ErrorNotice> notices;
    bool fetch_busy = false;
    bool fetch_repeat = false;

    // Permissions: holder count and the open permission object per kind
    // (perm_mutex).
    std::mutex perm_mutex;
    uint16_t holders[3] = {};
    ObjectHandle permission_object[3] = {};
};

ProcessState& state();
using StateLock = std::unique_lock<std::recursive_mutex>;
inline StateLock lock_state() {
    return StateLock(state().mutex);
}

// The logged-in user's network name (a copy taken under the lock).
std::string current_user_name();

// ---- Call boundary ------------------------------------------------------------

// Set when memory ran out during the exported call running on this thread:
// by ck() when the object layer answered so, and by a call made inside it
// that ran out.
extern thread_local bool object_layer_out_of_memory;

// The boundary of an exported call: osglue's guarded wrapper, whose
// out-of-memory answer also stands for a call that failed after memory ran
// out underneath, in the object layer (which answers with a code of its own)
// or in another exported call it made.
template <class Body, class NoMemory>
auto guarded_call(Body&& body, NoMemory&& no_memory) noexcept -> decltype(body()) {
    const bool outer = object_layer_out_of_memory;
    object_layer_out_of_memory = false;
    auto r = osglue::guarded(body, [&] {
        object_layer_out_of_memory = true;
        return no_memory();
    });
    using R = decltype(r);
    if (object_layer_out_of_memory && r != R{} && R(no_memory()) != R{})
        r = no_memory();
    object_layer_out_of_memory = outer || object_layer_out_of_memory;
    return r;
}

// A step that answers with the object layer's codes: running out of memory
// answers OBJERR_NO_MEMORY, so that the caller undoes what it did as for
// any failing object call, and the exported call answers out of memory.
template <class Body> uint16_t object_step(Body&& body) noexcept {
    return osglue::guarded(body, [] {
        object_layer_out_of_memory = true;
        return uint16_t(OBJERR_NO_MEMORY);
    });
}

// ---- Handles ----------------------------------------------------------------

// Makes a block of type H and registers it; null when memory runs out, so
// that the caller releases what it holds for it.
template <class H> H* make_handle() {
    return osglue::guarded(
        []() -> H* {
            auto h = std::make_unique<H>();
            H* raw = h.get();
            std::lock_guard<std::mutex> lock(state().handles_mutex);
            state().handles.emplace(raw->public_part(), std::move(h));
            return raw;
        },
        []() -> H* {
            object_layer_out_of_memory = true;
            return nullptr;
        });
}

// The registered block of type H at `p` carrying `signature`, else null.
template <class H> H* find_handle(const void* p, uint16_t signature) {
    if (!p)
        return nullptr;
    std::lock_guard<std::mutex> lock(state().handles_mutex);
    auto it = state().handles.find(p);
    if (it == state().handles.end())
        return nullptr;
    H* h = dynamic_cast<H*>(it->second.get());
    if (!h || h->pub.signature != signature)
        return nullptr;
    return h;
}

// Clears the signature and frees the block.
void drop_handle(const void* p);

// ---- Connection, notices --------------------------------------------------------

// 3 not started, 12 no connection or session, else 0. Takes no lock.
DsaResult check_connection();
OBJ_CONN_HANDLE conn();

// The error-notice rule: statuses 6, 8 and 13 notify code 32. Returns status.
uint16_t ck(uint16_t status);
// A peer-directory status: its out-of-memory answer marks the running call.
uint16_t nos_ck(uint16_t status);
void notify_error(uint16_t code);

// Events side of login and logout (events.cpp).
uint16_t install_callbacks(OBJ_CONN_HANDLE c);
void remove_callbacks(OBJ_CONN_HANDLE c);
void drop_all_registrations(bool tell_server);
void drop_all_notices();

// ---- Attribute helpers (attributes.cpp) -------------------------------------------

// Opens by id, retrying every 500 ms while the object is busy (21), at most
// 20 attempts: 0, 21, or 18 for any other failure.
DsaResult open_with_retry(ObjectId id, uint8_t access, uint8_t deny, ObjectHandle* handle);
// Opens by id with the class hint: the raw status (after the notice rule).
uint16_t open_by_id(ObjectId id, uint8_t cls, uint8_t access, uint8_t deny, ObjectHandle* handle);
void close_handle(ObjectHandle h);

DsaResult read_u32(ObjectHandle h, uint32_t attribute, uint32_t index, uint32_t* value);
DsaResult write_u32(ObjectHandle h, uint32_t attribute, uint32_t index, uint32_t value);
DsaResult read_string(ObjectHandle h, uint32_t attribute, uint32_t index, uint16_t size,
                      char* buffer);
DsaResult write_string(ObjectHandle h, uint32_t attribute, uint32_t index, const char* text);

// Delete by id: open (access 5, deny 255), delete, close; 18 on any failure.
DsaResult delete_by_id(ObjectId id);
// Deletes a half-made object through its open handle (or by id) and closes it.
void undo_create(ObjectHandle h, ObjectId id);

// Undoes a new object when the call that opened it ends without handing it
// out, also by an out-of-memory answer from deeper down.
class CreateUndo {
public:
    explicit CreateUndo(ObjectHandle h) : h_(h) {}
    ~CreateUndo() {
        if (!h_)
            return;
        try {
            undo_create(h_, made_);
        } catch (...) { // nothing may leave a destructor; the session drop ends it
        }
    }
    CreateUndo(const CreateUndo&) = delete;
    CreateUndo& operator=(const CreateUndo&) = delete;
    void made(ObjectId id) { made_ = id; }
    // The object is handed out: nothing to undo.
    void keep() { h_ = 0; }

private:
    ObjectHandle h_;
    ObjectId made_ = 0;
};

// The user whose network name equals `name` ignoring case; an empty name is
// user 0 at once; 5 when none.
DsaResult user_by_name(const char* name, uint32_t* id);
std::string default_object_name();
OvDatetime now_datetime();

// Fields of a record for the multi-attribute requests.
enum class FieldKind { U32, U16, Text, Raw, Time };

// One field value in wire form (little-endian numbers, a text cut inside its
// buffer width with its terminator, a 16-byte date), shared by every
// multi-attribute call.
uint8_t field_wire_type(FieldKind kind);
uint16_t field_wire_size(FieldKind kind, uint16_t size);
std::vector<uint8_t> field_encode(FieldKind kind, const void* ptr, uint16_t size);
void field_decode(FieldKind kind, void* ptr, uint16_t size, const uint8_t* b, uint16_t len);
struct Field {
    uint32_t attribute;
    FieldKind kind;
    void* ptr;
    uint16_t size; // buffer width for Text and Raw
};

// Makes a new object of the class, writes the fields and closes it; *id is
// the new object's id. A failure removes what was made.
DsaResult create_with_fields(uint8_t cls, const std::vector<Field>& fields, uint32_t* id);

// The create of a record call: the record and the id output required, *id
// cleared, the connection checked, then a new object of the class made with
// a copy of the record's fields.
template <class R, class Fields>
DsaResult create_record_call(uint8_t cls, const R* record, uint32_t* id, Fields fields) {
    if (!record || !id)
        return DSAERR_INVALID_PARAMETER;
    *id = 0;
    if (DsaResult rc = check_connection())
        return rc;
    R copy = *record;
    return create_with_fields(cls, fields(&copy), id);
}

// One multi-attribute write of the fields: mode, object (id or handle),
// access, deny. Returns the raw status (after the notice rule).
uint16_t write_fields(uint16_t mode, uint32_t object, uint8_t access, uint8_t deny,
                      const std::vector<Field>& fields, ObjectHandle* handle);
uint16_t read_fields(uint16_t mode, uint32_t object, uint8_t access, uint8_t deny,
                     const std::vector<Field>& fields, ObjectHandle* handle);

// The record read with an optional lock shared by every record of the API:
// mode 17 (access 1, deny 0) without a lock, mode 1 (255, 14) with one.
DsaResult read_record(ObjectId id, const std::vector<Field>& fields, DsaLock** lock);
// A valid lock of the class (any class when cls is 0), else null.
DsaLock* valid_lock(DsaLock* lock, uint8_t cls);

// Whether a record call clears the caller's record before reading into it.
enum class ClearRecord { NO, YES };

// The start of a record read: the lock output cleared, the connection
// checked, then 1 unless the arguments are `valid`.
inline DsaResult begin_record_read(DsaLock** lock, bool valid) {
    if (lock)
        *lock = nullptr;
    if (DsaResult rc = check_connection())
        return rc;
    return valid ? 0 : DSAERR_INVALID_PARAMETER;
}

// The read of a record call: its start, then the record (cleared first when
// asked) read with an optional lock. `fields` gives the record's field list.
template <class R, class Fields>
DsaResult read_record_call(ObjectId id, R* record, DsaLock** lock, ClearRecord clear,
                           Fields fields) {
    if (DsaResult rc = begin_record_read(lock, record != nullptr))
        return rc;
    if (clear == ClearRecord::YES)
        *record = R{};
    return read_record(id, fields(record), lock);
}

// What a record write does with its lock when the write fails.
enum class OnWriteFailure { RELEASE_LOCK, KEEP_LOCK };

// A record written under its lock: the connection checked, the lock of the
// class and the record validated (*l is then the lock), a copy of the record
// written on the lock's handle. 18 when the write failed; the lock is held
// either way.
template <class R, class Fields>
DsaResult write_locked_record(DsaLock* lock, uint8_t cls, const R* record, Fields fields,
                              DsaLock** l) {
    if (DsaResult rc = check_connection())
        return rc;
    DsaLock* valid = valid_lock(lock, cls);
    if (!valid || !record)
        return DSAERR_INVALID_PARAMETER;
    *l = valid;
    R copy = *record;
    if (write_fields(OBJ_MULT_ON_HANDLE, valid->handle, 0, 0, fields(&copy), nullptr) != OBJ_OK)
        return DSAERR_DATABASE_FAULT;
    return 0;
}

// The write of a record call: the record written under its lock, then the
// lock released. A failed write answers 18, after releasing the lock or
// keeping it as `on_failure` says.
template <class R, class Fields>
DsaResult write_record_call(DsaLock* lock, uint8_t cls, const R* record, OnWriteFailure on_failure,
                            Fields fields) {
    DsaLock* l = nullptr;
    if (DsaResult rc = write_locked_record(lock, cls, record, fields, &l)) {
        if (l && on_failure == OnWriteFailure::RELEASE_LOCK)
            DsaReleaseLock(l);
        return rc;
    }
    return DsaReleaseLock(l);
}

// A record write that gives its lock back on every answer: as
// write_record_call releasing the lock, and also when the call runs out of
// memory before it got to the release.
template <class R, class Fields>
DsaResult write_record_releasing(DsaLock* lock, uint8_t cls, const R* record, Fields fields) {
    OnExit release([lock, cls] {
        if (DsaLock* l = valid_lock(lock, cls))
            DsaReleaseLock(l);
    });
    return write_record_call(lock, cls, record, OnWriteFailure::RELEASE_LOCK, fields);
}

// ---- Sets (sets.cpp), folders, devices -------------------------------------------

// Ids of the parent's children of the class, in server order.
DsaResult children_of(uint32_t cls, ObjectId parent, std::vector<uint32_t>* ids);
uint32_t fax_dpi_to_code(uint32_t dpi);

// How DsaReleaseLock ends a document lock (classes 3 and 7): the document
// calls install a function that closes the owning document handle. Without
// one such locks answer 10 and stay as they are.
using DocumentLockCloser = DsaResult (*)(DsaLock* lock);
void set_document_lock_closer(DocumentLockCloser closer);

// Library unload hook (process.cpp).
void shutdown_all();

} // namespace orvl::dsa
