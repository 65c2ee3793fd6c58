// Folders: creation (with the fixed ids of the system user's typed
// folders), the folder record, move, copy and delete of folder trees on the
// server, and the depth of a folder tree.
#include "dsa/doc_internal.h"

#include <cstring>

namespace orvl::dsa {
namespace {

// Runs the folder calls of the client API against the object server. Exported calls wrap their
// body in guarded_call and check the connection before they open anything. Creation and attribute
// writes share write_record, which puts the record on an open handle; reading goes through
// read_record_call, and a lock obtained there is what the attribute write needs. Copy and delete
// start a server job on the open folder and wait for it with poll_job, whereas move is a single
// request. Depth is worked out on the client by walking the child folders.
constexpr uint32_t kPollMs = 1000;

// Fixed id of a typed folder of the system user; 0 for a new id; false for
// a type outside the table.
bool fixed_folder_id(uint32_t type, ObjectId* id) {
    // Indexed by folder type, so the order of the entries matters. Type 7 gives OBJID_TRASH; type
    // 9 is past the nine entries, and the function answers false with *id untouched.
    static const ObjectId ids[] = {
        0, OBJID_OUT_BOX,     OBJID_IN_BOX, OBJID_SCAN,     OBJID_SENT_FAX,
        0, OBJID_TEMP_FOLDER, OBJID_TRASH,  OBJID_EVENT_LOG};
    if (type >= sizeof ids / sizeof ids[0])
        return false;
    *id = ids[type];
    return true;
}

// The fields point into *r, so the record must outlive the list. write_record keeps a list of its
// own with the same attributes; a field added here needs adding there too if it is to be stored.
std::vector<Field> read_fields_of(DsaFolderRecord* r) {
    return {
        {OVAID_CREATOR, FieldKind::Text, r->creator, sizeof r->creator},
        {OVAID_CREATOR_ID, FieldKind::U32, &r->creator_id, 4},
        {OVAID_GIVEN_NAME, FieldKind::Text, r->name, sizeof r->name},
        {OVAID_CREATION_DATE_TIME, FieldKind::Time, &r->created, 16},
        {OVAID_FOLDER_TYPE, FieldKind::U32, &r->folder_type, 4},
        {OVAID_FOLDER_NEW_DOCS, FieldKind::U16, &r->new_documents, 2},
    };
}

// Writes the record on an open folder, stamping creator, creator id and
// time; an empty name becomes the default name of new objects.
DsaResult write_record(ObjectHandle h, DsaFolderRecord* r) {
    ObjectId id = 0;
    if (ck(NW_OVObjGetId(conn(), h, &id)) != OBJ_OK)
        return DSAERR_DATABASE_FAULT;
    // strnlen stops at the buffer width, so a name without a terminator is not read past its end.
    // The default name goes into the caller's record, which therefore shows the name that was
    // sent.
    if (strnlen(r->name, sizeof r->name) == 0) {
        std::string name = default_object_name();
        strncpy(r->name, name.c_str(), sizeof r->name - 1);
    }
    // Time, creator and creator id are overwritten in the caller's record, whatever it held, on
    // creation and on an attribute write alike.
    r->created = now_datetime();
    // strncpy below fills at most size - 1 bytes, so this clearing is what guarantees the
    // terminator when the user name is as long as the buffer or longer.
    memset(r->creator, 0, sizeof r->creator);
    strncpy(r->creator, current_user_name().c_str(), sizeof r->creator - 1);
    r->creator_id = state().user_id;
    std::vector<Field> fields = {
        {OVAID_CREATOR, FieldKind::Text, r->creator, sizeof r->creator},
        {OVAID_CREATOR_ID, FieldKind::U32, &r->creator_id, 4},
        {OVAID_CREATION_DATE_TIME, FieldKind::Time, &r->created, 16},
        {OVAID_FOLDER_TYPE, FieldKind::U32, &r->folder_type, 4},
        {OVAID_GIVEN_NAME, FieldKind::Text, r->name, sizeof r->name},
        {OVAID_FOLDER_NEW_DOCS, FieldKind::U16, &r->new_documents, 2},
    };
    // The object here is an already open handle, so access and deny are 0 and no new handle is
    // asked for.
    if (write_fields(OBJ_MULT_ON_HANDLE, h, 0, 0, fields, nullptr) != OBJ_OK)
        return DSAERR_DATABASE_FAULT;
    return 0;
}

// Deepest level below the folder at `level`.
DsaResult depth_walk(ObjectId folder, uint32_t level, uint32_t* deepest) {
    // Asks the server once per folder and recurses. If folder 10 holds 11 and 12, and 11 holds 13,
    // the levels are 10=0, 11=1, 13=2 and 12=1, so *deepest ends at 2.
    std::vector<uint32_t> children;
    if (DsaResult rc = children_of(OBJ_CLASS_FOLDER, folder, &children))
        return rc;
    if (children.empty()) {
        // Only leaves are compared: a folder with children lies at a lower level than they do, so
        // it can't be the deepest.
        if (level > *deepest)
            *deepest = level;
        return 0;
    }
    // The first failure ends the whole walk; *deepest then keeps the value from the leaves reached
    // so far.
    for (uint32_t child : children)
        if (DsaResult rc = depth_walk(child, level + 1, deepest))
            return rc;
    return 0;
}

// Closes a handle whose object the server may have removed: no error notice
// for the answer, made once more when it ran out of memory before reaching
// the server.
void give_back(ObjectHandle h) {
    // The close bypasses ck(), so its status raises no error notice. Only OBJERR_NO_MEMORY is
    // retried, and only once; the second answer is ignored.
    if (object_step([h] { return NW_OVObjCloseObject(conn(), h); }) == OBJERR_NO_MEMORY)
        object_step([h] { return NW_OVObjCloseObject(conn(), h); });
}

} // namespace
} // namespace orvl::dsa

using namespace orvl::dsa;

extern "C" DsaResult DsaCreateFolderWithParent(DsaFolderRecord* record, uint32_t owner_id,
                                               uint32_t parent_id, uint32_t* id) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            if (DsaResult rc = check_connection())
                return rc;
            if (!record || !id)
                return DSAERR_INVALID_PARAMETER;
            *id = 0;
            ObjectHandle h = 0;
            uint16_t rc;
            ObjectId fixed = 0;
            // Only typed folders of OBJID_USER_MAIN are opened under a fixed id. Plain and public
            // folders, and folders of other owners, get a new object.
            if (owner_id == OBJID_USER_MAIN && record->folder_type != DSA_FOLDER_PLAIN &&
                record->folder_type != DSA_FOLDER_PUBLIC) {
                if (!fixed_folder_id(record->folder_type, &fixed))
                    return DSAERR_INVALID_PARAMETER;
                rc = ck(NW_OVObjOpenObject(conn(), &h, OBJ_OPEN_BY_ID, OBJ_CLASS_FOLDER, fixed, 0,
                                           255, 255));
            } else {
                rc = ck(
                    NW_OVObjOpenObject(conn(), &h, OBJ_OPEN_NEW, OBJ_CLASS_FOLDER, 0, 0, 255, 255));
            }
            if (rc != OBJ_OK)
                return DSAERR_DATABASE_FAULT;
            // Armed as soon as the handle is open, so that the early return below, and also an
            // allocation failure thrown inside write_record, undoes the object.
            CreateUndo undo(h);
            ObjectId made = 0;
            // A failure is held in `result` instead of being returned at once, so that the undo is
            // given the id first.
            DsaResult result = 0;
            if (ck(NW_OVObjGetId(conn(), h, &made)) != OBJ_OK)
                result = DSAERR_DATABASE_FAULT;
            undo.made(made);
            if (result == 0)
                result = write_record(h, record);
            // A parent_id of 0 puts the folder directly under its owner.
            if (result == 0 &&
                ck(NW_OVObjSetParent(conn(), h, parent_id ? parent_id : owner_id)) != OBJ_OK)
                result = DSAERR_DATABASE_FAULT;
            if (result != 0)
                return result;
            // The undo works through the open handle, so it is disarmed before that handle is
            // closed.
            undo.keep();
            if (ck(NW_OVObjCloseObject(conn(), h)) != OBJ_OK)
                return DSAERR_DATABASE_FAULT;
            *id = made;
            return 0;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

// Passes parent 0, which makes owner_id the parent. The inner call has its own guarded_call, whose
// out-of-memory mark carries over to this one.
extern "C" DsaResult DsaCreateFolder(DsaFolderRecord* record, uint32_t owner_id, uint32_t* id) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult { return DsaCreateFolderWithParent(record, owner_id, 0, id); },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaReadFolderAttributes(uint32_t folder_id, DsaFolderRecord* record,
                                             DsaLock** lock) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            // The record is cleared before the read, but only once the connection and arguments
            // have passed. With a null `lock` the folder is read without taking one.
            return read_record_call(folder_id, record, lock, ClearRecord::YES, read_fields_of);
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaWriteFolderAttributes(DsaLock* lock, DsaFolderRecord* record) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            if (DsaResult rc = check_connection())
                return rc;
            // Null is also the answer for a lock of another class, so a document lock can't be
            // used to write a folder.
            DsaLock* l = valid_lock(lock, OBJ_CLASS_FOLDER);
            if (!l || !record)
                return DSAERR_INVALID_PARAMETER;
            ObjectId parent = 0;
            if (ck(NW_OVObjGetParent(conn(), l->handle, &parent)) != OBJ_OK)
                return DSAERR_DATABASE_FAULT;
            // A failed write returns with the lock still held, leaving its release to the caller.
            // After a successful write the lock is given up, and the answer of that release is the
            // answer of the call.
            if (DsaResult rc = write_record(l->handle, record))
                return rc;
            return DsaReleaseLock(l);
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaMoveFolder(uint32_t folder_id, uint32_t user_id, uint32_t new_parent_id) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            if (DsaResult rc = check_connection())
                return rc;
            if (folder_id == 0 || new_parent_id == 0)
                return DSAERR_INVALID_PARAMETER;
            ObjectHandle h = 0;
            if (open_by_id(folder_id, OBJ_CLASS_FOLDER, 255, 255, &h) != OBJ_OK)
                return DSAERR_DATABASE_FAULT;
            // The status is kept while the handle is closed, so the handle is given back whether
            // or not the move succeeded.
            uint16_t rc = ck(NW_OVObjMoveFolder(conn(), h, user_id, new_parent_id, 1));
            close_handle(h);
            return rc == OBJ_OK ? 0 : DSAERR_DATABASE_FAULT;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaCopyFolder(uint32_t folder_id, uint32_t user_id, uint32_t new_parent_id,
                                   uint32_t* new_id) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            if (DsaResult rc = check_connection())
                return rc;
            ObjectHandle h = 0;
            if (open_by_id(folder_id, OBJ_CLASS_FOLDER, 255, 254, &h) != OBJ_OK)
                return DSAERR_DATABASE_FAULT;
            // Preset to the failure answer: a copy that can't be started, a failed poll and a job
            // ending in another state all leave it unchanged.
            DsaResult result = DSAERR_DATABASE_FAULT;
            if (ck(OVObjInitCopyFolder(conn(), h, user_id, new_parent_id)) == OBJ_OK) {
                uint16_t state_word = 0;
                ObjectId made = 0;
                // OBJ_OK says only that the poll itself worked; the state word tells whether the
                // job finished. Both are needed before the new id is taken over.
                if (poll_job(OBJOP_IS_COPY_FOLDER_COMPLETE, kPollMs, &state_word, &made) ==
                        OBJ_OK &&
                    state_word == OBJ_JOB_FINISHED) {
                    // The id output is optional, and it is left untouched when the copy fails.
                    if (new_id)
                        *new_id = made;
                    result = 0;
                }
            }
            close_handle(h);
            return result;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaDeleteFolder(uint32_t folder_id) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            if (DsaResult rc = check_connection())
                return rc;
            ObjectHandle h = 0;
            if (open_by_id(folder_id, OBJ_CLASS_FOLDER, 14, 255, &h) != OBJ_OK)
                return DSAERR_DATABASE_FAULT;
            // A start that ran out of memory may still have reached the
            // server: its job is waited for all the same, so that none is
            // left running when the call answers (a poll without a job
            // answers another state at once).
            const uint16_t started = ck(OVObjInitDeleteFolder(conn(), h));
            uint16_t state_word = 0;
            if ((started == OBJ_OK || started == OBJERR_NO_MEMORY) &&
                poll_job(OBJOP_IS_DELETE_FOLDER_COMPLETE, kPollMs, &state_word, nullptr) ==
                    OBJ_OK &&
                state_word == OBJ_JOB_FINISHED) {
                // The folder is gone; a handle the server still keeps for it is
                // given back, whatever the answer.
                give_back(h);
                // Even if give_back ran out of memory, this stays a success: guarded_call replaces
                // only non-zero answers with out of memory.
                return 0;
            }
            // The deletion is not known to have finished, so the handle gets the ordinary close
            // instead of give_back.
            close_handle(h);
            return DSAERR_DATABASE_FAULT;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaGetFolderDepth(uint32_t folder_id, uint32_t* depth) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            if (DsaResult rc = check_connection())
                return rc;
            if (!depth)
                return DSAERR_INVALID_PARAMETER;
            uint32_t deepest = 0;
            // The starting folder counts as level 0, so a folder without subfolders has depth 0,
            // and one with a single layer of them has depth 1.
            DsaResult rc = depth_walk(folder_id, 0, &deepest);
            *depth = deepest; // the deepest leaf reached, 0 when none was
            return rc;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}
