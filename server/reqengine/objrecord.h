// ObjectRecord: the server's record behind every object handle. The
// operations a class does not offer answer ST_NOT_OFFERED without doing
// anything. Operations of one record run one at a time; after Close or
// Drop every operation answers 0x8007.
#pragma once

#include "reqengine/call.h"

#include "vaultkeep/vaultkeep.h"

#include <stdint.h>

#include <memory>
#include <mutex>

namespace orvl::reqengine {

inline constexpr uint32_t kRecordTag = 0x52625373;

struct ObjectRecord {
    virtual ~ObjectRecord() { tag = 0; }

    uint32_t tag = kRecordTag;
    uint32_t owner = 0; // the session that opened it
    std::mutex mu;      // held by the handlers around each operation
    bool closed = false;

    // Its reads and GetId touch in-memory state only (they may be answered
    // on the transport's thread).
    virtual bool quick() const { return false; }

    // The session ended with the object open.
    virtual void Drop() = 0;
    virtual uint16_t Close(Call& c) = 0;

    // Around the writes of one request: they are stored together.
    virtual void BeginWrites() {}
    virtual uint16_t EndWrites() { return ST_OK; }
    virtual uint16_t WriteAttribute(Call&, uint8_t /*operation*/, uint8_t /*type*/, uint32_t /*id*/,
                                    uint32_t /*index*/, uint16_t /*length*/,
                                    const uint8_t* /*value*/) {
        return ST_NOT_OFFERED;
    }
    // Reads at most `maximum` bytes into `buffer`; *length is what was stored.
    virtual uint16_t ReadAttribute(Call&, uint32_t /*id*/, uint32_t /*index*/, uint16_t /*maximum*/,
                                   uint16_t* /*length*/, uint8_t* /*type*/, uint8_t* /*buffer*/) {
        return ST_NOT_OFFERED;
    }
    virtual uint16_t SignalEvent(Call&, uint32_t /*event*/, uint32_t /*value*/) {
        return ST_NOT_OFFERED;
    }
    virtual uint16_t GetId(Call&, uint32_t* /*id*/) { return ST_NOT_OFFERED; }
    // Data contexts and tree operations (stored objects only).
    virtual uint16_t SetDataContext(uint32_t, uint32_t, uint32_t) { return ST_NOT_OFFERED; }
    virtual uint16_t EndDataContext() { return ST_NOT_OFFERED; }
    virtual uint16_t WriteData(uint16_t, const uint8_t*) { return ST_NOT_OFFERED; }
    virtual uint16_t ReadData(uint16_t /*maximum*/, uint16_t* /*end*/, uint16_t* /*length*/,
                              uint8_t* /*buffer*/) {
        return ST_NOT_OFFERED;
    }
    virtual uint16_t GetDataContext(uint8_t* /*record28*/) { return ST_NOT_OFFERED; }
    // Stream data (stream jobs only): *taken is what the job took now.
    virtual uint16_t WriteStreamData(uint16_t /*length*/, uint32_t /*last*/,
                                     const uint8_t* /*data*/, uint16_t* /*taken*/) {
        return ST_NOT_OFFERED;
    }
    // The store object behind the record (store objects only; else null).
    virtual StoreHandle store_handle() const { return nullptr; }
    virtual uint16_t DeleteData(uint32_t, uint32_t, uint32_t) { return ST_NOT_OFFERED; }
    virtual uint16_t DeleteObject() { return ST_NOT_OFFERED; }
    virtual uint16_t SetParent(uint32_t) { return ST_NOT_OFFERED; }
    virtual uint16_t GetParent(uint32_t*) { return ST_NOT_OFFERED; }
    virtual uint16_t MoveFolder(uint32_t, uint32_t, uint16_t) { return ST_NOT_OFFERED; }
    // `name` holds at least 48 bytes, zero-terminated.
    virtual uint16_t AcquireUniqueChildName(char* /*name*/, uint32_t, uint16_t, uint16_t,
                                            uint16_t) {
        return ST_NOT_OFFERED;
    }
    // Enumerations: the token names the enumeration to the record.
    virtual uint16_t BeginEnum(Call&, uint8_t, uint8_t, uint16_t, uint32_t, uint32_t,
                               uintptr_t* /*token*/) {
        return ST_NOT_OFFERED;
    }
    virtual uint16_t EndEnum(uintptr_t /*token*/) { return ST_NOT_OFFERED; }
    virtual uint16_t ReadEnum(uintptr_t /*token*/, uint16_t /*maximum*/, uint16_t* /*flags*/,
                              uint16_t* /*word*/, uint16_t* /*count*/, uint16_t* /*size*/,
                              uint8_t* /*buffer*/) {
        return ST_NOT_OFFERED;
    }
};

// Runs one operation of a record under its lock: 0x8007 once it is closed.
template <class F> uint16_t WithRecord(ObjectRecord& r, F f) {
    std::lock_guard<std::mutex> lock(r.mu);
    if (r.closed)
        return ST_BAD_HANDLE;
    return f();
}

// Opens an object as OpenObject does (no reply): the record's handle,
// attached to the session, or the status.
uint16_t OpenObjectRecord(Call& c, uint8_t mode, uint8_t cls, uint32_t id, uint32_t parameter,
                          uint8_t access, uint8_t deny, uint32_t* handle);
// Closes a handle as CloseObject does: 0x8007 when it is not the asker's.
uint16_t CloseObjectHandle(Call& c, uint32_t handle);
// The record of a live object handle of the asker; else answers 0x8007.
std::shared_ptr<ObjectRecord> ObjectFromHandle(Call& c, uint32_t handle);

// The records of each class (objects_*.cpp).
std::shared_ptr<ObjectRecord> NewRegistrationRecord(Call& c, uint8_t access, uint8_t deny);
uint16_t NewServerRecord(Call& c, uint32_t id, std::shared_ptr<ObjectRecord>* out);
uint16_t NewStoreRecord(Call& c, uint8_t mode, uint8_t cls, uint32_t id, uint32_t parameter,
                        uint8_t access, uint8_t deny, std::shared_ptr<ObjectRecord>* out);
uint16_t NewStreamRecord(Call& c, uint8_t mode, uint32_t id, uint32_t mask,
                         std::shared_ptr<ObjectRecord>* out);

} // namespace orvl::reqengine
