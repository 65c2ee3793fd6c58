// Users: the user record, creation of users and of the built-in ones,
// deletion with their address books and folders, private values, and the
// question whether anyone is logged in to the server of this PC.
#include "dsa/internal.h"
#include "dsa/on_exit.h"

#include <strings.h>

#include <cstring>

namespace orvl::dsa {
namespace {

// Fields in write order (2000, 2001, 2003, 2002, 2004 to 2010, 1025, 1315).
std::vector<Field> user_fields(DsaUserRecord* r) {
    // One table serves both directions: DsaReadUserAttributes fills the record through these
    // pointers, and the create and write calls send from them. The entries point into *r, so the
    // record has to outlive the returned vector. Each text entry carries the size of its own
    // array, so a resized member needs no change here.
    return {
        {OVAID_USER_NOS_NAME, FieldKind::Text, r->nos_name, sizeof r->nos_name},
        {OVAID_USER_NAME, FieldKind::Text, r->user_name, sizeof r->user_name},
        {OVAID_USER_TYPE, FieldKind::U32, &r->user_type, 4},
        {OVAID_USER_ATTRIBUTES, FieldKind::U32, &r->attributes, 4},
        {OVAID_USER_TITLE, FieldKind::Text, r->title, sizeof r->title},
        {OVAID_USER_COMPANY, FieldKind::Text, r->company, sizeof r->company},
        {OVAID_USER_ADDRESS, FieldKind::Text, r->address, sizeof r->address},
        {OVAID_USER_PHONE_PREFIX, FieldKind::Text, r->phone_prefix, sizeof r->phone_prefix},
        {OVAID_USER_PHONE_NO, FieldKind::Text, r->phone_number, sizeof r->phone_number},
        {OVAID_USER_FAX_PREFIX, FieldKind::Text, r->fax_prefix, sizeof r->fax_prefix},
        {OVAID_USER_FAX_NO, FieldKind::Text, r->fax_number, sizeof r->fax_number},
        {OVAID_COMMENTS, FieldKind::Text, r->comment, sizeof r->comment},
        {OVAID_FAX_SUB_ADDRESS, FieldKind::Text, r->sub_address, sizeof r->sub_address},
    };
}

} // namespace

} // namespace orvl::dsa

using namespace orvl::dsa;

// Type 0 makes a new user object, while types 1 and 2 open an object that already has a fixed id
// and fill in its fields. The caller gets the id once the fields are written; a failure after the
// pointer check leaves *id at 0.
extern "C" DsaResult DsaCreateUser(const DsaUserRecord* record, uint32_t* id) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            if (!record || !id)
                return DSAERR_INVALID_PARAMETER;
            *id = 0;
            // Accepted types are 0, 1 and 2. The choice of object below relies on this, because
            // there anything that is neither 0 nor 1 is taken as OBJID_USER_HOLD.
            if (record->user_type > 2)
                return DSAERR_INVALID_PARAMETER;
            if (DsaResult rc = check_connection())
                return rc;
            ObjectHandle h = 0;
            uint16_t rc;
            if (record->user_type == 0)
                rc = ck(
                    NW_OVObjOpenObject(conn(), &h, OBJ_OPEN_NEW, OBJ_CLASS_USER, 0, 0, 255, 255));
            else
                rc = open_by_id(record->user_type == 1 ? OBJID_USER_MAIN : OBJID_USER_HOLD,
                                OBJ_CLASS_USER, 255, 255, &h);
            if (rc != OBJ_OK)
                return DSAERR_DATABASE_FAULT;
            ObjectId made = 0;
            DsaResult result = 0;
            if (ck(NW_OVObjGetId(conn(), h, &made)) != OBJ_OK) {
                result = DSAERR_DATABASE_FAULT;
            } else {
                // user_fields needs a writable record because the same table is used for reading,
                // so the caller's const record is copied first.
                DsaUserRecord copy = *record;
                // The write and the closing of the handle travel in one request. After success the
                // handle is gone and h is zeroed; after a failure h is still treated as open and
                // is dealt with below.
                if (write_fields(OBJ_MULT_ON_HANDLE | OBJ_MULT_CLOSE, h, 0, 0, user_fields(&copy),
                                 nullptr) != OBJ_OK)
                    result = DSAERR_DATABASE_FAULT;
                else
                    h = 0; // closed by the request
            }
            // A failed creation must not leave a half-filled new user behind, so type 0 is undone.
            // The objects of types 1 and 2 existed before this call and stay; just their handle is
            // closed.
            if (result != 0) {
                if (record->user_type == 0)
                    undo_create(h, made);
                else
                    NW_OVObjCloseObject(conn(), h);
                return result;
            }
            *id = made;
            return 0;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

// Works from the leaves up: address books, then folders, then the user itself. The first error
// ends the call and nothing is rolled back, so books and folders deleted by then stay deleted
// while the user still exists.
extern "C" DsaResult DsaDeleteUser(uint32_t user_id) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            if (DsaResult rc = check_connection())
                return rc;
            std::vector<uint32_t> books;
            // The ids are collected in full before the first deletion, so the loop does not walk a
            // listing that its own deletions change.
            if (DsaResult rc = children_of(OBJ_CLASS_ADDRESS_BOOK, user_id, &books))
                return rc;
            for (uint32_t b : books)
                if (DsaResult rc = DsaDeleteAdrsBook(b))
                    return rc;
            std::vector<uint32_t> folders;
            if (DsaResult rc = children_of(OBJ_CLASS_FOLDER, user_id, &folders))
                return rc;
            for (uint32_t f : folders)
                if (DsaResult rc = DsaDeleteFolder(f))
                    return rc;
            // The user goes last, since the books and folders are found through its id.
            return delete_by_id(user_id);
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

// A null `lock` asks for a plain read. With a lock pointer the caller can go on to
// DsaWriteUserAttributes, which takes the lock and releases it.
extern "C" DsaResult DsaReadUserAttributes(uint32_t user_id, DsaUserRecord* record,
                                           DsaLock** lock) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            if (!record)
                return DSAERR_INVALID_PARAMETER;
            // Cleared before anything can fail, so that after an error past this point the caller
            // does not hold a stale lock pointer.
            if (lock)
                *lock = nullptr;
            if (DsaResult rc = check_connection())
                return rc;
            *record = DsaUserRecord{};
            return read_record(user_id, user_fields(record), lock);
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

// Writes the whole record, not just changed fields, so a caller normally starts from the record
// that DsaReadUserAttributes returned with the lock. The lock is used up by the write, whether or
// not the write succeeds.
extern "C" DsaResult DsaWriteUserAttributes(DsaLock* lock, const DsaUserRecord* record) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            // The lock has to be one for a user object; a lock taken on another class is refused
            // as an invalid parameter.
            DsaLock* l = valid_lock(lock, OBJ_CLASS_USER);
            if (!l || !record)
                return DSAERR_INVALID_PARAMETER;
            if (DsaResult rc = check_connection())
                return rc;
            // The lock is given back in every case, also when memory runs out.
            OnExit release([l] { DsaReleaseLock(l); });
            DsaUserRecord copy = *record;
            DsaResult result = 0;
            if (write_fields(OBJ_MULT_ON_HANDLE, l->handle, 0, 0, user_fields(&copy), nullptr) !=
                OBJ_OK)
                result = DSAERR_DATABASE_FAULT;
            // From here the release is done by hand because its result is needed. Without the
            // dismissal the lock would be released a second time on leaving the scope.
            release.dismiss();
            DsaResult released = DsaReleaseLock(l);
            // An error from the write takes precedence over one from the release.
            return result != 0 ? result : released;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

// Stores a block of bytes as one attribute of the object, with the attribute number derived from
// `slot`. DsaGetUserData finds it again through the same derivation, so both must keep using
// OvPerUserAttr.
extern "C" DsaResult DsaSetUserData(uint32_t user_id, uint16_t slot, uint16_t length,
                                    const void* data) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            if (length == 0 || !data)
                return DSAERR_INVALID_PARAMETER;
            if (DsaResult rc = check_connection())
                return rc;
            ObjectHandle h = 0;
            if (open_by_id(user_id, OBJ_CLASS_ANY, 255, 14, &h) != OBJ_OK)
                return DSAERR_DATABASE_FAULT;
            uint16_t rc = ck(NW_OVObjWriteAttribute(conn(), h, OBJ_ATTR_WRITE, OV_TYPE_STRUCT,
                                                    OvPerUserAttr(slot), 0, length, data));
            // The write's result is already held in rc, so closing the handle does not affect what
            // the caller is told.
            close_handle(h);
            return rc == OBJ_OK ? 0 : DSAERR_DATABASE_FAULT;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

// The caller must know the exact stored size. The data goes straight into `buffer`, so its content
// counts only when the call returns 0.
extern "C" DsaResult DsaGetUserData(uint32_t user_id, uint16_t slot, uint16_t length,
                                    void* buffer) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            if (length == 0 || !buffer)
                return DSAERR_INVALID_PARAMETER;
            if (DsaResult rc = check_connection())
                return rc;
            ObjectHandle h = 0;
            if (open_by_id(user_id, OBJ_CLASS_ANY, 1, 0, &h) != OBJ_OK)
                return DSAERR_DATABASE_FAULT;
            uint8_t type = 0;
            uint16_t got = 0;
            uint16_t rc = ck(NW_OVObjReadAttribute(conn(), h, OvPerUserAttr(slot), 0, length, &type,
                                                   &got, buffer));
            close_handle(h);
            // A length mismatch is an error, not a short read: asking for 20 bytes of a 16-byte
            // value gives got = 16 and so DSAERR_DATABASE_FAULT.
            return rc == OBJ_OK && type == OV_TYPE_STRUCT && got == length ? 0
                                                                           : DSAERR_DATABASE_FAULT;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

// Uses a connection of its own instead of conn(), so it does not depend on check_connection. The
// answer 0 covers both "nobody" and "could not find out", so callers can rely on 1 alone.
extern "C" int DsaCheckIfUsersLoggedIn(void) {
    return orvl::dsa::guarded_call(
        [&]() -> int {
            NosSession* nos = nullptr;
            if (nos_ck(NosInitialize(&nos)) != NOS_OK)
                return 0;
            char host[48] = {};
            NosServerEntry first{};
            uint16_t n = 0;
            // One server entry is requested, and just that one is compared with this PC's name.
            bool here = nos_ck(NosGetLocalHostName(nos, host, sizeof host)) == NOS_OK &&
                        nos_ck(NosGetServers(nos, &first, 1, &n)) == NOS_OK && n >= 1;
            NosShutdown(nos);
            // Both names are cut at 47 characters so that strcasecmp is sure to find an end.
            host[47] = 0;
            first.name[47] = 0;
            if (!here || strcasecmp(host, first.name) != 0)
                return 0;
            if (NW_OVObjInitialize(OBJ_CLIENT_KIND_API) != OBJ_OK)
                return 0;
            int answer = 0;
            OBJ_CONN_HANDLE c = nullptr;
            if (NW_OVObjConnectNamedServer(&c, &first) == OBJ_OK) {
                ObjectHandle h = 0;
                if (NW_OVObjOpenObject(c, &h, OBJ_OPEN_BY_ID, OBJ_CLASS_SERVER, OBJID_SERVER, 0, 1,
                                       0) == OBJ_OK) {
                    uint32_t enumeration = 0;
                    // Lists the user ids kept under the server object. One key is enough for the
                    // answer, so a single read is made and the enumeration is not followed
                    // further.
                    if (NW_OVObjBeginEnum(c, h, OBJ_ENUM_BY_KEY, 0, 4, OVAID_USER_ID, 0,
                                          &enumeration) == OBJ_OK) {
                        uint8_t key[12];
                        uint16_t count = 0;
                        if (NW_OVObjReadEnum(c, h, enumeration, sizeof key, nullptr, nullptr,
                                             &count, nullptr, key) == OBJ_OK &&
                            count >= 1)
                            answer = 1;
                        // Each level undoes what its own `if` opened, in reverse order:
                        // enumeration, object, connection, then the library. A new early return in
                        // between would skip these steps.
                        NW_OVObjEndEnum(c, h, enumeration);
                    }
                    NW_OVObjCloseObject(c, h);
                }
                NW_OVObjDisconnectServer(c);
            }
            NW_OVObjShutdown();
            return answer;
        },
        [] { return 0; });
}
