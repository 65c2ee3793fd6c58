// The client-registration object (class 1): the client type (100), logins
// of users (6004) and attachments of devices (6005) kept as login records on
// "Server", and their release when the object closes or its session drops.
#include "corekit/byteorder.h"
#include "reqengine/objrecord.h"
#include "reqengine/security.h"
#include "reqengine/serverstate.h"

#include "osglue/ovtime.h"
#include "remoteobj/attrids.h"
#include "remoteobj/objids.h"

#include <cstring>

#include <unistd.h>

namespace orvl::reqengine {

namespace {

// A login record is 22 bytes, little-endian: the address at offset 0 (4 bytes), the count of
// logins at offset 4 (2 bytes) and the packed time at offset 6 (16 bytes). A stored value of
// another length is not taken for a login record.
constexpr uint16_t kLoginRecordSize = 22;

// Login records are shared by all sessions, while a record's own mutex covers just one object.
// This process-wide lock keeps each read, change and write of a count together; without it two
// logins of one user could both read 1 and both store 2.
std::mutex& login_lock() {
    static std::mutex mu;
    return mu;
}

// The types that get extra handling here; any other value is still passed to RegisterClient as it
// came.
enum : uint32_t { kTypeDevice = 1, kTypeClient = 2, kTypeRouting = 5, kTypeIndexing = 7 };

// One per registration object. A write of the client type goes through register_client, a login or
// attachment through login_record, and both leave in the fields what Drop and Close need to undo
// them. `login`, `login_attr` and `holds` belong together: `holds` counts logins of exactly that
// id under that attribute.
struct RegistrationRecord : ObjectRecord {
    bool registered = false;
    uint32_t session = 0;
    uint8_t access = 0;
    uint8_t deny = 0;
    uint32_t type = 0;
    uint32_t login = 0;      // user or device id of the last login record written
    uint32_t login_attr = 0; // its attribute (6004 or 6005)
    uint32_t address = 0;
    // Logins of `login` counted through this object and not yet counted
    // out: its drop releases the record only while it holds one.
    uint32_t holds = 0;

    // Shared end of Drop and Close. The address is flagged only when this was a client with a
    // known address and no other client session remains there. Clearing `registered` keeps a
    // second call from unregistering the session twice.
    void unregister() {
        if (registered)
            UnregisterClient(session);
        registered = false;
        if (type == kTypeClient && address != 0 && !OtherClientAt(session, kTypeClient, address))
            FlagWorkstation(address);
        PurgeWorkstations(address);
    }
    // The store changes come first, under login_lock; the session's user, the change signal and
    // the registration follow once the lock is free. With `holds` at 0 no login record is touched,
    // but the session is still unregistered.
    void Drop() override {
        ASHandle h = ServerHandle();
        bool changed = false;
        {
            std::lock_guard<std::mutex> lock(login_lock());
            if (type == kTypeDevice && login && holds) {
                changed |= ASDeleteAttribute(h, OVAID_DEVICE_ID, login) == AS_OK;
            } else if (type == kTypeClient && login && holds) {
                // Each role is a 4-byte user id at index 0. It is removed only if it names the
                // user of this object, so a role meanwhile taken by somebody else stays.
                for (uint32_t role : {OVAID_FAX_CLERK_ID, OVAID_ADMIN_ID}) {
                    uint8_t b[4];
                    uint8_t t = 0;
                    uint16_t len = 0;
                    if (ASReadAttribute(h, role, 0, sizeof(b), &t, &len, b) == AS_OK && len == 4 &&
                        corekit::load_le32({b, 4}) == login)
                        changed |= ASDeleteAttribute(h, role, 0) == AS_OK;
                }
                changed |= ASDeleteAttribute(h, OVAID_USER_ID, login) == AS_OK;
            }
        }
        if (holds && type != kTypeDevice)
            ClearSessionUser(session, login);
        if (changed)
            SignalServerChanged();
        unregister();
    }
    uint16_t Close(Call&) override {
        if (holds)
            ClearSessionUser(session, login);
        unregister();
        return ST_OK;
    }

    // Handles the write of the client type. A nonzero shut-down state refuses it; a missing or
    // unreadable state counts as running.
    uint16_t register_client(Call& c, uint8_t vtype, uint32_t index, uint16_t length,
                             const uint8_t* value) {
        uint8_t b[2];
        uint8_t t = 0;
        uint16_t len = 0;
        if (ASReadAttribute(ServerHandle(), OVAID_SHUT_DOWN, 0, sizeof(b), &t, &len, b) == AS_OK &&
            corekit::load_le16({b, 2}) != 0)
            return ST_SHUTTING_DOWN;
        uint32_t new_type, new_address;
        // Two forms are accepted: a 4-byte DWORD holding just the type, with the address taken
        // from the call, or 8 bytes with the type at offset 0 and the address at offset 4. Both
        // need index 0, and the length is checked before any byte of `value` is read.
        if (vtype == OV_TYPE_DWORD) {
            if (index != 0 || length != 4)
                return ST_MALFORMED;
            new_type = corekit::load_le32({value, 4});
            new_address = c.client_word;
        } else {
            if (index != 0 || length != 8)
                return ST_MALFORMED;
            new_type = corekit::load_le32({value, 4});
            new_address = corekit::load_le32({value, 8}, 4);
        }
        type = new_type;
        address = new_address;
        if (RegisterClient(session, type, address) != 0)
            return ST_SCHEDULER;
        registered = true;
        if (type == kTypeRouting || type == kTypeIndexing) {
            // The server's own router and indexing monitor (and the device
            // side's) are spared the idle drop; a session of any other
            // account that declares the type is not.
            const SMPeerInfo peer = c.port.peer();
            if (peer.loopback && PeerIsOwnProcess(peer))
                c.port.set_watch_flag(SM_STATE_EXEMPT);
            // They run in this process: a peer of this machine and of the
            // server's account that says so leaves the Max Clients slots to
            // workstations.
            if (peer.loopback && peer.uid_known && peer.uid == uint32_t(geteuid()))
                c.port.set_own_client();
        }
        return ST_OK;
    }

    // Operation 3 counts a login out; every other operation counts one in. `index` is the user or
    // device id and also the index of the record in the store.
    uint16_t login_record(Call& c, uint8_t operation, uint32_t attr, uint32_t index,
                          const uint8_t* value, uint16_t length) {
        // Filled by LoginAllowed and handed on to SetSessionUser below. The permission checks run
        // before login_lock is taken, so they do not hold up other sessions.
        bool proved = false;
        if (attr == OVAID_USER_ID && !LoginAllowed(c, index, operation, value, length, &proved))
            return ST_WRITE_FAILED;
        // Devices are attached by the device side, which runs as the
        // server's account or root.
        if (attr == OVAID_DEVICE_ID && !PeerIsAdministrator(c.port.peer()))
            return ST_WRITE_FAILED;
        ASHandle h = ServerHandle();
        uint16_t rc = ST_OK;
        bool changed = false;
        bool counted_in = false, counted_out = false;
        uint32_t flag_address = 0;
        uint32_t replaced_user = 0;
        {
            std::lock_guard<std::mutex> lock(login_lock());
            // Another login through this object takes the place of the one
            // it holds: that one is counted out as its logout would be, so
            // that no record is left that nothing releases.
            if (operation != 3 && holds && (login != index || login_attr != attr)) {
                uint8_t old[kLoginRecordSize] = {};
                uint8_t ot = 0;
                uint16_t olen = 0;
                if (ASReadAttribute(h, login_attr, login, sizeof(old), &ot, &olen, old) == AS_OK &&
                    olen == kLoginRecordSize) {
                    const uint16_t n = corekit::load_le16({old, 6}, 4);
                    // Only this object's share is taken off. With 2 held, a count of 5 is stored
                    // as 3, while a count of 2 deletes the record and leaves its address to be
                    // flagged after the lock.
                    if (n > holds) {
                        corekit::store_le16({old, 6}, 4, uint16_t(n - holds));
                        ASWriteAttribute(h, login_attr, login, OV_TYPE_STRUCT, kLoginRecordSize,
                                         old);
                    } else if (ASDeleteAttribute(h, login_attr, login) == AS_OK) {
                        flag_address = corekit::load_le32({old, 4});
                    }
                    changed = true;
                }
                if (login_attr == OVAID_USER_ID)
                    replaced_user = login;
                holds = 0;
            }
            uint8_t rec[kLoginRecordSize] = {};
            uint8_t t = 0;
            uint16_t len = 0;
            const bool present =
                ASReadAttribute(h, attr, index, sizeof(rec), &t, &len, rec) == AS_OK &&
                len == kLoginRecordSize;
            if (!present) {
                if (operation == 3) {
                    rc = ST_NOT_FOUND;
                } else {
                    // The first login creates the record with count 1, this object's address and
                    // the present time. Later logins raise the count only, so address and time
                    // remain those of the first.
                    corekit::store_le32({rec, 4}, 0, address);
                    corekit::store_le16({rec, 6}, 4, 1);
                    const CUTime now = GetCurrentCUTime();
                    OvDatetime dt{};
                    ConvertToOvDatetime(&dt, &now);
                    OvDatetimePack(&dt, rec + 6);
                    const uint16_t r =
                        ASCreateAttribute(h, attr, index, OV_TYPE_STRUCT, kLoginRecordSize, rec);
                    rc = r == AS_OK ? ST_OK : r == AS_EXISTS ? ST_EXISTS : ST_WRITE_FAILED;
                    counted_in = changed = rc == ST_OK;
                }
            } else if (operation != 3) {
                corekit::store_le16({rec, 6}, 4, uint16_t(corekit::load_le16({rec, 6}, 4) + 1));
                rc =
                    ASWriteAttribute(h, attr, index, OV_TYPE_STRUCT, kLoginRecordSize, rec) == AS_OK
                        ? ST_OK
                        : ST_WRITE_FAILED;
                counted_in = changed = rc == ST_OK;
            } else {
                // A count of 3 is stored as 2; at 1 the record is deleted, and its address, read
                // before the deletion, is flagged later.
                const uint16_t n = corekit::load_le16({rec, 6}, 4);
                if (n > 1) {
                    corekit::store_le16({rec, 6}, 4, uint16_t(n - 1));
                    rc = ASWriteAttribute(h, attr, index, OV_TYPE_STRUCT, kLoginRecordSize, rec) ==
                                 AS_OK
                             ? ST_OK
                             : ST_WRITE_FAILED;
                } else {
                    rc = ASDeleteAttribute(h, attr, index) == AS_OK ? ST_OK : ST_WRITE_FAILED;
                    if (rc == ST_OK)
                        flag_address = corekit::load_le32({rec, 4});
                }
                counted_out = changed = rc == ST_OK;
            }
            if (login != index || login_attr != attr)
                holds = 0;
            login = index;
            login_attr = attr;
            if (counted_in)
                ++holds;
            else if (counted_out && holds)
                --holds;
        }
        if (flag_address)
            FlagWorkstation(flag_address);
        // The replaced user is cleared before the new one is set, so the session ends up with the
        // new user.
        if (replaced_user)
            ClearSessionUser(session, replaced_user);
        if (attr == OVAID_USER_ID) {
            // Only the first login held and the last one released change the session's user: two
            // logins and two logouts of one user call SetSessionUser once and ClearSessionUser
            // once.
            if (counted_in && holds == 1)
                SetSessionUser(session, index, proved);
            else if (counted_out && holds == 0)
                ClearSessionUser(session, index);
        }
        // The result of the signal becomes the answer, so an error status from here does not mean
        // that the record was left unchanged.
        if (changed && rc == ST_OK)
            rc = SignalServerChanged();
        return rc;
    }

    uint16_t WriteAttribute(Call& c, uint8_t operation, uint8_t vtype, uint32_t attr,
                            uint32_t index, uint16_t length, const uint8_t* value) override {
        if (attr == OVAID_CLIENT_TYPE)
            return register_client(c, vtype, index, length, value);
        if (attr == OVAID_USER_ID || attr == OVAID_DEVICE_ID)
            return login_record(c, operation, attr, index, value, length);
        return ST_OK; // accepted, nothing stored
    }
};

} // namespace

// Only ties the object to its session. The session is not registered until the client type is
// written, so an object closed before that has nothing to unregister.
std::shared_ptr<ObjectRecord> NewRegistrationRecord(Call& c, uint8_t access, uint8_t deny) {
    auto r = std::make_shared<RegistrationRecord>();
    r->session = c.client;
    r->owner = c.client;
    r->access = access;
    r->deny = deny;
    return r;
}

} // namespace orvl::reqengine
