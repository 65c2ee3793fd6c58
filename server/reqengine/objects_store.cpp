// Records of store objects (every class but 1, 2 and 15): each operation
// calls the object store with the record's store handle.
#include "reqengine/objrecord.h"
#include "reqengine/scheduler.h"
#include "reqengine/security.h"

#include "osglue/debuglog.h"
#include "vaultkeep/vaultkeep.h"

namespace orvl::reqengine {

namespace {

// Passes each operation to the store under one store handle and mostly returns the store's status
// unchanged. The record owns that handle from NewStoreRecord until Close or Drop. There is no
// destructor to close it, so one of the two must run.
struct StoreRecord : ObjectRecord {
    StoreHandle store = nullptr;
    uint32_t id = 0;
    bool signalled = false;
    uint32_t signal_event = 0;
    uint32_t signal_value = 0;
    bool batched = false; // a batch of one request's writes is open

    StoreHandle store_handle() const override { return store; }

    void Drop() override {
        if (store)
            SM_OVObjCloseObject(nullptr, store);
        store = nullptr;
    }
    // The handle is given up even when the store reports a failure, so a later Drop finds null and
    // does not close it a second time.
    uint16_t Close(Call& c) override {
        const uint16_t rc = SM_OVObjCloseObject(nullptr, store);
        store = nullptr;
        // The job is forwarded only after a successful close, and only for a document that was
        // signalled while open. `id` is the record's own copy and outlives the handle.
        if (rc == SM_OK && ObjIdClass(id) == OBJ_CLASS_DOCUMENT && signalled)
            ForwardJob(c.client, id);
        return rc;
    }
    // A batch that cannot be opened is not reported: the request's writes go on without one, and
    // EndWrites then has nothing to end and answers ST_OK.
    void BeginWrites() override { batched = SM_OVObjBeginWriteBatch() == SM_OK; }
    // Any failure to end the batch is answered as SM_DB_FAILURE, even if each single write before
    // it had succeeded.
    uint16_t EndWrites() override {
        if (!batched)
            return ST_OK;
        batched = false;
        return SM_OVObjEndWriteBatch(1) == SM_OK ? uint16_t(ST_OK) : uint16_t(SM_DB_FAILURE);
    }
    // Writes to a user are checked one by one, because the answer depends on the attribute; for
    // other classes no check is made here beyond the one at opening.
    uint16_t WriteAttribute(Call& c, uint8_t operation, uint8_t type, uint32_t attr, uint32_t index,
                            uint16_t length, const uint8_t* value) override {
        if (ObjIdClass(id) == OBJ_CLASS_USER) {
            const uint16_t allowed = UserWriteAllowed(c, id, attr);
            if (allowed != ST_OK)
                return allowed;
        }
        return SM_OVObjWriteAttribute(nullptr, store, operation, type, attr, index, length, value);
    }
    uint16_t ReadAttribute(Call&, uint32_t attr, uint32_t index, uint16_t maximum, uint16_t* length,
                           uint8_t* type, uint8_t* buffer) override {
        uint16_t len = 0;
        const uint16_t rc =
            SM_OVObjReadAttribute(nullptr, store, attr, index, maximum, type, &len, buffer);
        // A value cut to the buffer is sent with the length actually sent.
        *length = len > maximum ? maximum : len;
        return rc;
    }
    // Only notes the signal, the last one replacing those before it. Close acts on the note; Drop
    // does not, so a session that is lost forwards nothing.
    uint16_t SignalEvent(Call&, uint32_t event, uint32_t value) override {
        signalled = true;
        signal_event = event;
        signal_value = value;
        return ST_OK;
    }
    // `*out` is set on success only, unlike GetParent, which stores its result whatever the
    // status.
    uint16_t GetId(Call&, uint32_t* out) override {
        ObjectId v = 0;
        const uint16_t rc = SM_OVObjGetId(nullptr, store, &v);
        if (rc == SM_OK)
            *out = v;
        return rc;
    }
    uint16_t BeginEnum(Call&, uint8_t mode, uint8_t cls, uint16_t condition, uint32_t attribute,
                       uint32_t key, uintptr_t* token) override {
        uint32_t e = 0;
        // The store names an enumeration by a 32-bit number. It is widened into the token here and
        // cut back in EndEnum and ReadEnum without loss.
        const uint16_t rc =
            SM_OVObjBeginEnum(nullptr, store, mode, cls, condition, attribute, key, &e);
        *token = e;
        return rc;
    }
    uint16_t EndEnum(uintptr_t token) override {
        return SM_OVObjEndEnum(nullptr, store, uint32_t(token));
    }
    uint16_t ReadEnum(uintptr_t token, uint16_t maximum, uint16_t* flags, uint16_t* word,
                      uint16_t* count, uint16_t* size, uint8_t* buffer) override {
        return SM_OVObjReadEnum(nullptr, store, uint32_t(token), maximum, flags, word, count, size,
                                buffer);
    }
    uint16_t SetDataContext(uint32_t type, uint32_t page, uint32_t mode) override {
        return SM_OVObjSetDataContext(nullptr, store, type, page, mode);
    }
    uint16_t EndDataContext() override { return SM_OVObjEndDataContext(nullptr, store); }
    uint16_t WriteData(uint16_t length, const uint8_t* data) override {
        return SM_OVObjWriteData(nullptr, store, length, data);
    }
    uint16_t ReadData(uint16_t maximum, uint16_t* end, uint16_t* length, uint8_t* buffer) override {
        uint16_t n = 0, e = 0;
        // The store may report more than fits: 300 bytes against a maximum of 256 are passed on as
        // 256, so the caller never reads past its buffer.
        const uint16_t rc = SM_OVObjReadData(nullptr, store, maximum, buffer, &n, &e);
        *length = n > maximum ? maximum : n;
        *end = e;
        return rc;
    }
    uint16_t GetDataContext(uint8_t* record) override {
        return SM_OVObjGetDataContext(nullptr, store, record);
    }
    uint16_t DeleteData(uint32_t type, uint32_t first, uint32_t count) override {
        return SM_OVObjDeleteData(nullptr, store, type, first, count);
    }
    uint16_t DeleteObject() override { return SM_OVObjDeleteObject(nullptr, store); }
    uint16_t SetParent(uint32_t parent) override {
        return SM_OVObjSetParent(nullptr, store, parent);
    }
    uint16_t GetParent(uint32_t* parent) override {
        ObjectId p = 0;
        const uint16_t rc = SM_OVObjGetParent(nullptr, store, &p);
        *parent = p;
        return rc;
    }
    uint16_t MoveFolder(uint32_t reserved, uint32_t parent, uint16_t rename) override {
        return SM_OVObjMoveFolder(nullptr, store, reserved, parent, rename, 0);
    }
    uint16_t AcquireUniqueChildName(char* name, uint32_t reserved, uint16_t prefer_bare,
                                    uint16_t style, uint16_t rename) override {
        return OVObjAcquireUniqueChildName(nullptr, store, name, reserved, prefer_bare, style,
                                           rename);
    }
};

} // namespace

// Picks the object, checks the right to open it, opens it and fills the record. `*out` is set only
// when all of this succeeded.
uint16_t NewStoreRecord(Call& c, uint8_t mode, uint8_t cls, uint32_t id, uint32_t parameter,
                        uint8_t access, uint8_t deny, std::shared_ptr<ObjectRecord>* out) {
    if (mode == 3 && cls == OBJ_CLASS_DOCUMENT) {
        // Taking the next job is the device side's and the router's, which
        // run as the server's account or root: a job taken is its taker's.
        if (!PeerIsAdministrator(c.port.peer()))
            return ST_WRITE_FAILED;
        uint32_t job = 0;
        const uint16_t rc = NextJobFor(c.client, parameter, &job);
        if (rc != ST_OK)
            return rc;
        // From here the job is opened like a document asked for by its id, so it passes the same
        // OpenAllowed check. The id sent by the client is ignored in this case.
        mode = 2;
        id = job;
    }
    const uint16_t allowed = OpenAllowed(c, mode, cls, id, access);
    if (allowed != ST_OK)
        return allowed;
    auto r = std::make_shared<StoreRecord>();
    // From a successful open on, the handle lives in `r`, and letting `r` go does not close it. A
    // new early return below this point would have to close the store object first.
    const uint16_t rc = SM_OVObjOpenObjectWithIP(nullptr, &r->store, mode, cls, id, parameter,
                                                 access, deny, c.client_word);
    if (rc != SM_OK)
        return rc;
    // Loopback sessions may name a server file as page data where the
    // store's configuration allows it.
    SM_OVObjSetSessionKind(nullptr, r->store, c.port.peer().loopback ? 1 : 0);
    // The record keeps the id the store reports, not the one asked for, since the class checks in
    // Close and WriteAttribute rest on it.
    ObjectId got = 0;
    SM_OVObjGetId(nullptr, r->store, &got);
    r->id = got;
    r->owner = c.client;
    *out = r;
    return ST_OK;
}

} // namespace orvl::reqengine
