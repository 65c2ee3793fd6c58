// Server jobs that copy pages, folders and documents or delete folders,
// their polls, moving a folder and naming a new child uniquely (opcodes
// 32 and 34 to 41).
#include "corekit/byteorder.h"
#include "remoteobj/internal.h"
#include "remoteobj/requests.h"

#include "osglue/sysclock.h"

using namespace orvl::remoteobj;
using orvl::corekit::load_le16;
using orvl::corekit::load_le32;

namespace {

// Runs a poll opcode: the state word and, for 35 and 40, the new id.
uint16_t poll(OBJ_CONN_HANDLE c, uint16_t opcode, uint16_t* state, ObjectId* new_id) {
    // The request names no job, only the poll opcode, and that opcode also decides how the reply
    // is laid out.
    wire::Request rq = req::poll_job(opcode);
    uint16_t s = 0;
    uint32_t id = 0;
    uint16_t rc = exchange(c, rq, [&](const Reply& r) {
        // The two polls that return an id order their fields differently: opcode 40 has the id at
        // 16 and the state at 20, opcode 35 the state at 16 and the id at 18. Opcodes 32 and 37
        // carry the state alone, so id stays 0 for them.
        if (opcode == OBJOP_IS_COPY_DOCUMENT_COMPLETE) {
            id = load_le32(r.fixed, 16);
            s = load_le16(r.fixed, 20);
        } else {
            s = load_le16(r.fixed, 16);
            if (opcode == OBJOP_IS_COPY_FOLDER_COMPLETE)
                id = load_le32(r.fixed, 18);
        }
        return OBJ_OK;
    });
    if (rc != OBJ_OK)
        return rc;
    if (state)
        *state = s;
    if (new_id)
        *new_id = id;
    return OBJ_OK;
}

// Taking the request by value gives the builder's temporary a name, so the callers below can pass
// it in one expression.
uint16_t run(OBJ_CONN_HANDLE c, wire::Request rq) {
    return exchange(c, rq);
}

} // namespace

extern "C" uint16_t OVObjIsCopyDataComplete(OBJ_CONN_HANDLE c, uint16_t* state) {
    // poll would accept a null state, but here the state is the whole answer, so a null is refused
    // before anything is sent.
    if (!state)
        return OBJERR_BAD_PARAMETER;
    return poll(c, OBJOP_IS_COPY_DATA_COMPLETE, state, nullptr);
}

// OBJ_OK means that the server answered the request, not that the copy is done; completion is
// learned from OVObjIsCopyFolderComplete or OVObjPollJob with opcode 35.
extern "C" uint16_t OVObjInitCopyFolder(OBJ_CONN_HANDLE c, ObjectHandle folder, ObjectId user,
                                        ObjectId destination_parent) {
    return run(c, req::init_copy_folder(folder, user, destination_parent));
}

// new_folder may be null. The id is handed out with every successful poll, also while the job is
// still running, so check the state before using it.
extern "C" uint16_t OVObjIsCopyFolderComplete(OBJ_CONN_HANDLE c, ObjectId* new_folder,
                                              uint16_t* state) {
    if (!state)
        return OBJERR_BAD_PARAMETER;
    return poll(c, OBJOP_IS_COPY_FOLDER_COMPLETE, state, new_folder);
}

extern "C" uint16_t OVObjInitDeleteFolder(OBJ_CONN_HANDLE c, ObjectHandle folder) {
    return run(c, req::init_delete_folder(folder));
}

extern "C" uint16_t OVObjIsDeleteFolderComplete(OBJ_CONN_HANDLE c, uint16_t* state) {
    if (!state)
        return OBJERR_BAD_PARAMETER;
    return poll(c, OBJOP_IS_DELETE_FOLDER_COMPLETE, state, nullptr);
}

extern "C" uint16_t NW_OVObjMoveFolder(OBJ_CONN_HANDLE c, ObjectHandle folder, ObjectId user,
                                       ObjectId new_parent, uint16_t word) {
    return run(c, req::move_folder(folder, user, new_parent, word));
}

extern "C" uint16_t OVObjInitCopyDocument(OBJ_CONN_HANDLE c, ObjectHandle document, ObjectId user,
                                          ObjectId destination_folder, uint32_t copy_mode) {
    return run(c, req::init_copy_document(document, user, destination_folder, copy_mode));
}

extern "C" uint16_t OVObjIsCopyDocumentComplete(OBJ_CONN_HANDLE c, uint16_t* state,
                                                ObjectId* new_document) {
    if (!state)
        return OBJERR_BAD_PARAMETER;
    return poll(c, OBJOP_IS_COPY_DOCUMENT_COMPLETE, state, new_document);
}

extern "C" uint16_t OVObjAcquireUniqueChildName(OBJ_CONN_HANDLE c, uint32_t parent, char* name,
                                                uint16_t buffer_length, uint16_t prefer_bare,
                                                uint16_t style, uint16_t rename) {
    // The name buffer is both input and output and has to hold at least a terminator, hence no
    // zero length.
    if (!name || buffer_length == 0)
        return OBJERR_BAD_PARAMETER;
    wire::Request rq =
        req::acquire_unique_child_name(parent, name, buffer_length, prefer_bare, style, rename);
    return exchange(c, rq, [&](const Reply& r) {
        // The terminator is placed from the number of bytes received and the buffer size, without
        // relying on the server to send one.
        wire::terminate_text(name, buffer_length, r.data_got);
        return OBJ_OK;
    });
}

extern "C" uint16_t OVObjPollJob(OBJ_CONN_HANDLE c, uint16_t poll_opcode, uint32_t interval_ms,
                                 uint16_t* state, ObjectId* new_id) {
    // An opcode that is not a poll has no reply length. Without this check poll would read a state
    // word out of an unrelated reply.
    if (req::poll_reply_length(poll_opcode) == 0)
        return OBJERR_BAD_PARAMETER;
    for (;;) {
        uint16_t s = 0;
        ObjectId id = 0;
        uint16_t rc = poll(c, poll_opcode, &s, &id);
        if (rc != OBJ_OK)
            return rc;
        // The first poll comes before any sleep, so a finished job returns at once. States 1, 2, 3
        // in turn mean two sleeps and a return with 3. Any other value also ends the loop with
        // OBJ_OK, so the caller must compare the state with OBJ_JOB_FINISHED.
        if (s != OBJ_JOB_RUNNING && s != OBJ_JOB_RUNNING_2) {
            if (state)
                *state = s;
            if (new_id)
                *new_id = id;
            return OBJ_OK;
        }
        orvl::osglue::clock::sleep_ms(interval_ms);
    }
}
