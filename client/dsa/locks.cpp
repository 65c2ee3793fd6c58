// Update locks, the process-wide permissions (administrator and fax clerk),
// event-log entries, and the server questions answered by the network
// services without a server connection.
#include "dsa/internal.h"
#include "dsa/on_exit.h"

#include <atomic>

#include <strings.h>

#include <cstring>

namespace orvl::dsa {
namespace {

using PermHandle = Handle<DsaPermission>;

// Atomic because DsaReleaseLock loads it without taking a lock. It stays null until
// set_document_lock_closer is called, and until then the release of a document or copy-source lock
// answers DSAERR_INTERNAL_FAULT.
std::atomic<DocumentLockCloser> g_document_lock_closer{nullptr};

// Ties each attribute of a log entry to its member of *r, so that create, read and write share one
// description of the record. The entries hold raw pointers into *r: the record must stay in place
// for as long as the table is used.
std::vector<Field> log_fields(DsaLogEntryRecord* r, bool with_name) {
    std::vector<Field> f = {
        {OVAID_JOB_ID, FieldKind::U32, &r->job_id, 4},
        {OVAID_JOB_TYPE, FieldKind::U32, &r->job_type, 4},
        {OVAID_SCH_JOB_STATE, FieldKind::U32, &r->sch_job_state, 4},
        {OVAID_JOB_STATUS, FieldKind::U32, &r->job_status, 4},
        {OVAID_JOB_LAST_ERROR, FieldKind::U32, &r->last_error, 4},
        {OVAID_TOTAL_IMAGE_PAGES, FieldKind::U32, &r->page_count, 4},
        {OVAID_TOTAL_IMAGE_SIZE, FieldKind::U32, &r->total_size, 4},
    };
    // The name is in the table only for reading. DsaCreateLogEntry and DsaWriteLogEntry pass
    // false, so a name set in their record is not part of the fields they hand on.
    if (with_name)
        f.push_back({OVAID_GIVEN_NAME, FieldKind::Text, r->name, sizeof r->name});
    std::vector<Field> rest = {
        {OVAID_LOG_TITLE, FieldKind::Text, r->title, sizeof r->title},
        {OVAID_CREATOR, FieldKind::Text, r->creator, sizeof r->creator},
        {OVAID_CREATOR_ID, FieldKind::U32, &r->creator_id, 4},
        {OVAID_RECIP_NAME, FieldKind::Text, r->recip_name, sizeof r->recip_name},
        {OVAID_RECIP_COMPANY, FieldKind::Text, r->recip_company, sizeof r->recip_company},
        {OVAID_RECIP_FAX_NO, FieldKind::Text, r->recip_fax_no, sizeof r->recip_fax_no},
        {OVAID_RECIP_PHONE_NO, FieldKind::Text, r->recip_phone_no, sizeof r->recip_phone_no},
        {OVAID_SENDER_NAME, FieldKind::Text, r->sender_name, sizeof r->sender_name},
        {OVAID_SENDER_COMPANY, FieldKind::Text, r->sender_company, sizeof r->sender_company},
        {OVAID_SENDER_PHONE_NO, FieldKind::Text, r->sender_phone_no, sizeof r->sender_phone_no},
        {OVAID_CONNECTION_ID, FieldKind::Text, r->connection_id, sizeof r->connection_id},
        {OVAID_COMMENTS, FieldKind::Text, r->comments, sizeof r->comments},
        {OVAID_FAX_MEMO, FieldKind::Text, r->fax_memo, sizeof r->fax_memo},
        {OVAID_FAX_SUB_ADDRESS, FieldKind::Text, r->fax_sub_address, sizeof r->fax_sub_address},
        {OVAID_FAX_USAGE_TIME, FieldKind::U32, &r->usage_time, 4},
        {OVAID_FAX_SUCCESS_RCV, FieldKind::U32, &r->success, 4},
        {OVAID_CREATION_DATE_TIME, FieldKind::Time, &r->created, 16},
    };
    f.insert(f.end(), rest.begin(), rest.end());
    return f;
}

} // namespace

// A later call replaces the earlier closer, and null brings back the fault answer for document
// locks.
void set_document_lock_closer(DocumentLockCloser closer) {
    g_document_lock_closer = closer;
}

} // namespace orvl::dsa

using namespace orvl::dsa;

// The class taken from the object id decides who ends the lock. Plain records are closed and
// dropped here, while documents and copy sources go to the registered closer, whose result becomes
// the result of this call.
extern "C" DsaResult DsaReleaseLock(DsaLock* lock) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            DsaLock* l = valid_lock(lock, 0);
            if (!l)
                return DSAERR_INVALID_PARAMETER;
            switch (ObjIdClass(l->object_id)) {
            case OBJ_CLASS_USER:
            case OBJ_CLASS_FOLDER:
            case OBJ_CLASS_CONTACT:
            case OBJ_CLASS_ADDRESS_BOOK:
            case OBJ_CLASS_GROUP:
            case OBJ_CLASS_LOG_ENTRY:
            case OBJ_CLASS_DEVICE:
                // Without a connection there is no server to tell, so only the local record goes
                // away and the release still succeeds.
                if (state().connection)
                    close_handle(l->handle);
                // Must follow close_handle, which reads the server handle out of this record. The
                // caller's lock pointer is not to be used after this.
                drop_handle(l);
                return 0;
            case OBJ_CLASS_DOCUMENT:
            case OBJ_CLASS_COPY_SOURCE:
                // A document lock belongs to its document handle, which closing ends.
                if (DocumentLockCloser closer = g_document_lock_closer.load())
                    return closer(l);
                // With no closer registered the lock is neither closed nor dropped, and the same
                // holds for a class not listed above.
                return DSAERR_INTERNAL_FAULT;
            default:
                return DSAERR_INTERNAL_FAULT;
            }
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

// Permissions are counted per kind for the whole process. The first holder opens the permission
// object and writes *value to the server; later holders share that object. With requests for kind
// 1 carrying 5 and then 9, the first writes 5 and the second only raises the count from 1 to 2.
extern "C" DsaResult DsaRequestPermission(uint16_t kind, DsaPermission** out,
                                          const uint32_t* value) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            if (DsaResult rc = check_connection())
                return rc;
            if (!out)
                return DSAERR_INVALID_PARAMETER;
            *out = nullptr;
            // kind is used below as an index into holders and permission_object, so this check has
            // to come before either is touched. A null value is refused for later holders too,
            // although only the first holder's value is written.
            if ((kind != 1 && kind != 2) || !value)
                return DSAERR_INVALID_PARAMETER;
            ProcessState& s = state();
            const ObjectId object = kind == 1 ? OBJID_PERM_ADMIN : OBJID_PERM_FAX_CLERK;
            const uint32_t attribute = kind == 1 ? OVAID_ADMIN_ID : OVAID_FAX_CLERK_ID;
            // Held across the server calls as well, so that the count and the permission object
            // change together. A second requester waits until the first has succeeded or failed,
            // and sees either a finished permission or a count of 0.
            std::lock_guard<std::mutex> guard(s.perm_mutex);
            // The count stops at 65535. Testing before the handle is made means there is nothing
            // to undo on this path.
            if (s.holders[kind] == 0xFFFF)
                return DSAERR_OUT_OF_MEMORY;
            // The handle is made before any server work, so running short of memory here leaves no
            // permission object open. Each failure below has to drop it again.
            PermHandle* h = make_handle<PermHandle>();
            if (!h)
                return DSAERR_OUT_OF_MEMORY;
            if (s.holders[kind] == 0) {
                ObjectHandle perm = 0;
                // Opening this object decides whether the permission is granted. A failure of any
                // sort is reported as a denial, not only a refusal by the server.
                if (open_by_id(object, OBJ_CLASS_PERMISSION, 1, 255, &perm) != OBJ_OK) {
                    drop_handle(&h->pub);
                    return DSAERR_PERMISSION_DENIED;
                }
                ObjectHandle server = 0;
                // written ends up true only if the server object was opened and the attribute was
                // written. The server object is needed just for this write and is closed whatever
                // the write returned.
                bool written = open_by_id(OBJID_SERVER, OBJ_CLASS_SERVER, 3, 0, &server) == OBJ_OK;
                if (written) {
                    written = write_u32(server, attribute, 0, *value) == 0;
                    close_handle(server);
                }
                // Undoes the first request completely. The count is still 0 and permission_object
                // has not been set, so the next request starts from the beginning.
                if (!written) {
                    close_handle(perm);
                    drop_handle(&h->pub);
                    return DSAERR_INTERNAL_FAULT;
                }
                // Stored only once the attribute is written, because later holders take this
                // handle over without a check of their own.
                s.permission_object[kind] = perm;
            }
            ++s.holders[kind];
            // Each handle carries the shared object handle and a pointer to the process-wide
            // count, not a count of its own. permission_object must therefore be set before this
            // line.
            h->pub = DsaPermission{DSA_SIG_PERMISSION, kind, object, s.permission_object[kind],
                                   &s.holders[kind]};
            *out = &h->pub;
            return 0;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

// Gives back one holder's share. The server sees a change only when the last holder leaves: with
// two holders the first call takes the count from 2 to 1 and drops its handle, and the second
// reaches 0, closes the object and deletes the attribute.
extern "C" DsaResult DsaRelinquishPermission(DsaPermission* permission) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            PermHandle* h = find_handle<PermHandle>(permission, DSA_SIG_PERMISSION);
            if (!h)
                return DSAERR_INVALID_PARAMETER;
            // On a failed connection check neither the handle nor the count has changed, so the
            // permission still counts as held.
            if (DsaResult rc = check_connection())
                return rc;
            ProcessState& s = state();
            uint32_t kind;
            uint32_t attribute;
            if (h->pub.object_id == OBJID_PERM_ADMIN) {
                kind = 1;
                attribute = OVAID_ADMIN_ID;
            } else if (h->pub.object_id == OBJID_PERM_FAX_CLERK) {
                kind = 2;
                attribute = OVAID_FAX_CLERK_ID;
            } else {
                drop_handle(permission);
                return DSAERR_INVALID_PARAMETER;
            }
            // The same mutex as in DsaRequestPermission, so no new holder can pick up the shared
            // object while it is being closed.
            std::lock_guard<std::mutex> guard(s.perm_mutex);
            // The test for more than 0 keeps a count that is already 0 from wrapping round.
            if (s.holders[kind] > 0 && --s.holders[kind] == 0) {
                // The object was opened by the first holder, whichever handle is
                // given back last.
                close_handle(s.permission_object[kind]);
                // The next first holder stores a fresh handle here.
                s.permission_object[kind] = 0;
                ObjectHandle server = 0;
                // Taking the attribute back is best effort. If the open or the delete fails, the
                // permission is still given up locally and the call returns 0.
                if (open_by_id(OBJID_SERVER, OBJ_CLASS_SERVER, 3, 0, &server) == OBJ_OK) {
                    ck(NW_OVObjWriteAttribute(conn(), server, OBJ_ATTR_DELETE, OV_TYPE_DWORD,
                                              attribute, 0, 0, nullptr));
                    close_handle(server);
                }
            }
            drop_handle(permission);
            return 0;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

// The parent of log entries is a fixed object id, so this needs neither a connection nor a login.
extern "C" DsaResult DsaGetLogParent(uint32_t* id) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            if (!id)
                return DSAERR_INVALID_PARAMETER;
            *id = OBJID_EVENT_LOG;
            return 0;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaCreateLogEntry(const DsaLogEntryRecord* record, uint32_t* id) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            return create_record_call(OBJ_CLASS_LOG_ENTRY, record, id,
                                      [](DsaLogEntryRecord* r) { return log_fields(r, false); });
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

// The table points into the caller's record, so the values read land there directly. lock may be
// null, as DsaReadLogEntry passes it, for a read that asks for no update lock.
extern "C" DsaResult DsaReadLogEntryEx(uint32_t entry_id, DsaLogEntryRecord* record,
                                       DsaLock** lock) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            return read_record_call(entry_id, record, lock, ClearRecord::YES,
                                    [](DsaLogEntryRecord* r) { return log_fields(r, true); });
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaReadLogEntry(uint32_t entry_id, DsaLogEntryRecord* record) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult { return DsaReadLogEntryEx(entry_id, record, nullptr); },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaWriteLogEntry(DsaLock* lock, const DsaLogEntryRecord* record) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            return write_record_releasing(
                lock, OBJ_CLASS_LOG_ENTRY, record,
                [](DsaLogEntryRecord* r) { return log_fields(r, false); });
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

// An empty network is not an error: when the service reports no servers, the call returns 0 and
// *count stays at the 0 set on entry. A real count is stored only after full success.
extern "C" DsaResult DsaGetServersList(NosServerEntry* entries, uint32_t capacity,
                                       uint32_t* count) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            if (!entries)
                return DSAERR_INVALID_PARAMETER;
            if (count)
                *count = 0;
            NosSession* nos = nullptr;
            if (nos_ck(NosInitialize(&nos)) != NOS_OK)
                return DSAERR_INTERNAL_FAULT;
            uint16_t n = 0;
            // The refresh comes before the query so that the list is asked for afresh. Its outcome
            // is not looked at, and the query runs either way.
            NosRefreshServerList();
            // The service takes a 16-bit capacity. Clamping before the cast matters: 65536 would
            // otherwise turn into 0, while here it asks for 65535 entries.
            uint16_t rc = nos_ck(
                NosGetServers(nos, entries, uint16_t(capacity > 0xFFFF ? 0xFFFF : capacity), &n));
            // The session ends before the result is examined, so none of the returns below has to
            // close it.
            NosShutdown(nos);
            if (rc == NOSERR_NO_MORE_SERVERS || rc == NOSERR_SERVER_NOT_LISTED)
                return 0;
            if (rc != NOS_OK)
                return DSAERR_INTERNAL_FAULT;
            if (count)
                *count = n;
            return 0;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

// The size is clamped as in DsaGetServersList, so a buffer of 70000 bytes is offered to the
// service as 65535.
extern "C" DsaResult DsaGetLocalServerName(char* buffer, uint32_t size) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            if (!buffer || size == 0)
                return DSAERR_INVALID_PARAMETER;
            NosSession* nos = nullptr;
            if (nos_ck(NosInitialize(&nos)) != NOS_OK)
                return DSAERR_INTERNAL_FAULT;
            uint16_t rc =
                nos_ck(NosGetLocalHostName(nos, buffer, uint16_t(size > 0xFFFF ? 0xFFFF : size)));
            NosShutdown(nos);
            return rc == NOS_OK ? 0 : DSAERR_INTERNAL_FAULT;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

// Looks for the server among this machine's current network connections and returns 1 or 0; a
// failure also counts as 0. user_name may be null, otherwise it needs room for 64 bytes, the
// longest name copied plus its terminator.
extern "C" int DsaCheckIfServerUp(const char* server_name, char* user_name) {
    return orvl::dsa::guarded_call(
        [&]() -> int {
            if (!server_name)
                return 0;
            NosSession* nos = nullptr;
            if (nos_ck(NosInitialize(&nos)) != NOS_OK)
                return 0;
            // Without memory for the list the answer is 0, as for no match.
            OnExit shut([&] { NosShutdown(nos); });
            NosRefreshServerList();
            std::vector<NosConnectionRecord> records;
            int answer = 0;
            // All the memory is taken here, before the enumeration starts, so the push_back calls
            // below never reallocate.
            records.reserve(64);
            NosConnectionRecord rec{};
            uint16_t rc = nos_ck(NosGetFirstConnection(nos, &rec));
            // At most 64 connections are considered; a match further down the list is not found.
            while (rc == NOS_OK && records.size() < 64) {
                records.push_back(rec);
                rc = nos_ck(NosGetNextConnection(nos, &rec));
            }
            for (NosConnectionRecord& r : records) {
                // The comparison and the copy below both run to a zero byte, so one is forced into
                // the last place of each name first.
                r.display_name[63] = 0;
                r.user_name[63] = 0;
                // Case does not matter, and the first matching connection supplies the user name.
                if (strcasecmp(r.display_name, server_name) == 0) {
                    if (user_name)
                        strcpy(user_name, r.user_name);
                    answer = 1;
                    break;
                }
            }
            return answer;
        },
        [] { return 0; });
}
