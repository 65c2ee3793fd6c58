// Fixed parts of the requests of opcodes 3 to 42, offsets from the packet
// start, all fields little-endian.
#include "remoteobj/requests.h"

namespace orvl::remoteobj::req {

// Builds request packets for the object protocol. Each function creates a Request from an opcode,
// the length of the fixed part and the fixed reply length, then stores its fields from offset 16
// upward, leaving the bytes before that to the header. The fixed length equals the end of the last
// field, so adding or widening a field changes both. Variable data is attached behind the fixed
// part with add_data, and caller memory for reply data is registered with post. Layouts shared by
// several operations go through handle_only and handle_three.
Request open_object(uint8_t mode, uint8_t cls, uint32_t id, uint32_t filter, uint8_t access,
                    uint8_t open_flags) {
    Request r(OBJOP_OPEN_OBJECT, 28, 20);
    r.u8(16, mode);
    r.u8(17, cls);
    // The layout is packed: the two single bytes end at 18, so the 32-bit id starts there without
    // padding.
    r.u32(18, id);
    r.u32(22, filter);
    r.u8(26, access);
    r.u8(27, open_flags);
    return r;
}

namespace {
// Shared layout of requests whose single field is a handle: 16 + 4 gives the fixed length 20. The
// reply length differs by operation, so the caller passes it, for example 16 for close_object and
// 20 for get_id.
Request handle_only(uint16_t opcode, uint32_t handle, uint16_t reply_length) {
    Request r(opcode, 20, reply_length);
    r.u32(16, handle);
    return r;
}
} // namespace

Request close_object(uint32_t handle) {
    return handle_only(OBJOP_CLOSE_OBJECT, handle, 16);
}

Request write_attribute(uint32_t handle, uint8_t operation, uint8_t type, uint32_t attribute,
                        uint32_t index, uint16_t length, const void* value) {
    Request r(OBJOP_WRITE_ATTRIBUTE, 32, 16);
    r.u8(16, operation);
    r.u8(17, type);
    r.u32(18, handle);
    r.u32(22, attribute);
    r.u32(26, index);
    // A delete carries no value: the length field is forced to 0 and nothing is attached, whatever
    // length and value hold. Otherwise the length field and the attached data must use the same
    // count.
    if (operation == OBJ_ATTR_DELETE) {
        r.u16(30, 0);
    } else {
        r.u16(30, length);
        r.add_data(value, length);
    }
    return r;
}

Request read_attribute(uint32_t handle, uint32_t attribute, uint32_t index, uint16_t buffer_size,
                       void* buffer) {
    Request r(OBJOP_READ_ATTRIBUTE, 30, 27);
    r.u32(16, handle);
    r.u32(20, attribute);
    r.u32(24, index);
    r.u16(28, buffer_size);
    // The size sent at 28 is also the size of the posted buffer, so buffer must have room for
    // buffer_size bytes. Unlike in read_data, a size of 0 is posted too.
    r.post(buffer, buffer_size);
    return r;
}

Request signal_event(uint32_t handle, uint32_t event, uint32_t parameter) {
    Request r(OBJOP_SIGNAL_EVENT, 28, 16);
    r.u32(16, handle);
    r.u32(20, event);
    r.u32(24, parameter);
    return r;
}

namespace {
// Common layout of set_data_context, delete_data and init_copy_document. The order of a, b and c
// is the wire order (20, 24, 28), and as they share one type, the compiler does not notice when a
// caller swaps them.
Request handle_three(uint16_t opcode, uint32_t handle, uint32_t a, uint32_t b, uint32_t c) {
    Request r(opcode, 32, 16);
    r.u32(16, handle);
    r.u32(20, a);
    r.u32(24, b);
    r.u32(28, c);
    return r;
}
} // namespace

Request set_data_context(uint32_t handle, uint32_t kind, uint32_t item, uint32_t access) {
    return handle_three(OBJOP_SET_DATA_CONTEXT, handle, kind, item, access);
}

Request end_data_context(uint32_t handle) {
    return handle_only(OBJOP_END_DATA_CONTEXT, handle, 16);
}

Request write_data(uint32_t handle, uint16_t length, const void* data) {
    Request r(OBJOP_WRITE_DATA, 22, 16);
    r.u32(16, handle);
    r.u16(20, length);
    r.add_data(data, length);
    return r;
}

Request read_data(uint32_t handle, uint16_t largest, void* buffer) {
    Request r(OBJOP_READ_DATA, 22, 20);
    r.u32(16, handle);
    r.u16(20, largest);
    // With largest 0 the request is still built with a zero size field, but no buffer is posted,
    // so buffer is not used.
    if (largest)
        r.post(buffer, largest);
    return r;
}

Request get_id(uint32_t handle) {
    return handle_only(OBJOP_GET_ID, handle, 20);
}
Request delete_object(uint32_t handle) {
    return handle_only(OBJOP_DELETE_OBJECT, handle, 16);
}

Request set_parent(uint32_t handle, uint32_t parent) {
    Request r(OBJOP_SET_PARENT, 24, 16);
    r.u32(16, handle);
    r.u32(20, parent);
    return r;
}

Request get_parent(uint32_t handle) {
    return handle_only(OBJOP_GET_PARENT, handle, 20);
}

Request begin_enum(uint32_t handle, uint8_t kind, uint8_t cls, uint16_t key_form,
                   uint32_t attribute, uint32_t key_value) {
    Request r(OBJOP_BEGIN_ENUM, 32, 20);
    r.u32(16, handle);
    r.u8(20, kind);
    r.u8(21, cls);
    r.u16(22, key_form);
    r.u32(24, attribute);
    r.u32(28, key_value);
    return r;
}

Request end_enum(uint32_t handle, uint32_t enumeration) {
    Request r(OBJOP_END_ENUM, 24, 16);
    r.u32(16, handle);
    r.u32(20, enumeration);
    return r;
}

Request read_enum(uint32_t handle, uint32_t enumeration, uint16_t buffer_size, void* buffer) {
    Request r(OBJOP_READ_ENUM, 26, 24);
    r.u32(16, handle);
    r.u32(20, enumeration);
    r.u16(24, buffer_size);
    // Posting needs both a size and a buffer; the size field at 24 is written as given either way.
    if (buffer_size && buffer)
        r.post(buffer, buffer_size);
    return r;
}

Request event_func(uint16_t function, uint16_t count, const void* entries, uint32_t entries_length,
                   void* handles, uint32_t handles_size) {
    Request r(OBJOP_EVENT_FUNC, 20, 18);
    r.u16(16, function);
    r.u16(18, count);
    // Only count goes into the fixed part, while entries_length just sizes the attached data, so
    // the caller must keep the two in agreement: three 10-byte keys mean count 3 and
    // entries_length 30.
    if (entries_length)
        r.add_data(entries, entries_length);
    if (handles_size)
        r.post(handles, handles_size);
    return r;
}

Request extended_func(uint16_t function, uint16_t argument, uint16_t length, const void* data,
                      uint16_t reply_size, void* reply) {
    Request r(OBJOP_EXTENDED_FUNC, 22, 18);
    r.u16(16, function);
    r.u16(18, argument);
    r.u16(20, length);
    r.add_data(data, length);
    // reply_size is not part of the packet and only sizes the posted buffer, whereas edms_request
    // also sends it, at 18.
    if (reply_size)
        r.post(reply, reply_size);
    return r;
}

Request mult_attr(uint16_t opcode, uint16_t mode, uint32_t object, uint8_t access,
                  uint8_t open_flags, uint16_t count, const void* items, uint32_t items_length,
                  void* reply, uint32_t reply_size) {
    // The fixed reply part is 22 bytes for OBJOP_READ_MULT_ATTR and 20 for whatever other opcode
    // is passed, as the opcode is not checked here.
    Request r(opcode, 26, opcode == OBJOP_READ_MULT_ATTR ? 22 : 20);
    r.u16(16, mode);
    r.u32(18, object);
    r.u8(22, access);
    r.u8(23, open_flags);
    r.u16(24, count);
    if (items_length)
        r.add_data(items, items_length);
    if (reply_size)
        r.post(reply, reply_size);
    return r;
}

Request delete_data(uint32_t handle, uint32_t kind, uint32_t item, uint32_t selector) {
    return handle_three(OBJOP_DELETE_DATA, handle, kind, item, selector);
}

Request get_server_by_index(uint16_t index) {
    Request r(OBJOP_GET_SERVER_BY_INDEX, 18, 82);
    r.u16(16, index);
    return r;
}

Request init_copy_data(uint32_t source, uint32_t kind, uint32_t page_count, uint32_t first_page,
                       uint32_t destination, uint32_t position) {
    Request r(OBJOP_INIT_COPY_DATA, 40, 16);
    r.u32(16, source);
    r.u32(20, kind);
    // The parameters come in the opposite order: a call with page_count 5 and first_page 2 stores
    // 2 at 24 and 5 at 28.
    r.u32(24, first_page); // first page at 24, page count at 28
    r.u32(28, page_count);
    r.u32(32, destination);
    r.u32(36, position);
    return r;
}

Request get_user_attr(const char* server, const char* user) {
    Request r(OBJOP_GET_USER_ATTR, 144, 21);
    // The user comes first on the wire although server is the first parameter. Two 64-byte text
    // fields behind the 16 header bytes give 144.
    r.text(16, 64, user);
    r.text(80, 64, server);
    return r;
}

Request edms_request(const void* request, uint16_t length, void* reply, uint16_t reply_size) {
    Request r(OBJOP_EDMS_REQUEST, 20, 18);
    r.u16(16, length);
    r.u16(18, reply_size);
    r.add_data(request, length);
    if (reply_size)
        r.post(reply, reply_size);
    return r;
}

Request get_data_context(uint32_t handle, void* record) {
    Request r = handle_only(OBJOP_GET_DATA_CONTEXT, handle, 18);
    r.post(record, OBJ_DATA_CONTEXT_RECORD_SIZE);
    // The record has a constant size, so the minimum reply is the 18 fixed bytes plus one whole
    // record, and the caller's memory must have room for all of it.
    r.set_min_reply(18 + OBJ_DATA_CONTEXT_RECORD_SIZE);
    return r;
}

Request net_user_enum(uint32_t word1, uint32_t word2, uint32_t resume, void* buffer,
                      uint32_t buffer_size) {
    Request r(OBJOP_NET_USER_ENUM, 32, 32);
    r.u32(16, word1);
    r.u32(20, word2);
    r.u32(24, resume);
    // This size field is 32 bits wide, while read_attribute, read_data and read_enum send theirs
    // in 16 bits.
    r.u32(28, buffer_size);
    if (buffer_size)
        r.post(buffer, buffer_size);
    return r;
}

Request get_first_user_name(const char* server) {
    Request r(OBJOP_GET_FIRST_USER_NAME, 80, 92);
    r.text(16, 64, server);
    return r;
}

Request get_next_user_name(uint32_t context) {
    Request r(OBJOP_GET_NEXT_USER_NAME, 20, 88);
    r.u32(16, context);
    return r;
}

// Gives 18 or 22 for the four poll opcodes; 0 doubles as the mark of an opcode that is not a poll.
uint16_t poll_reply_length(uint16_t opcode) {
    switch (opcode) {
    case OBJOP_IS_COPY_DATA_COMPLETE:
    case OBJOP_IS_DELETE_FOLDER_COMPLETE:
        return 18;
    case OBJOP_IS_COPY_FOLDER_COMPLETE:
    case OBJOP_IS_COPY_DOCUMENT_COMPLETE:
        return 22;
    default:
        return 0;
    }
}

// A poll has no fields of its own, so the fixed part is the bare 16 bytes. The opcode must be one
// of those known to poll_reply_length, because a result of 0 is passed on unchecked.
Request poll_job(uint16_t opcode) {
    return Request(opcode, 16, poll_reply_length(opcode));
}

Request write_stream_data(uint32_t handle, uint16_t length, const void* data, uint32_t last) {
    Request r(OBJOP_WRITE_STREAM_DATA, 26, 18);
    r.u32(16, handle);
    r.u16(20, length);
    r.u32(22, last);
    // A zero length is allowed: the request is then the fixed part alone and still carries last.
    if (length)
        r.add_data(data, length);
    return r;
}

Request init_copy_folder(uint32_t folder, uint32_t user, uint32_t destination_parent) {
    Request r(OBJOP_INIT_COPY_FOLDER, 28, 16);
    r.u32(16, folder);
    r.u32(20, user);
    r.u32(24, destination_parent);
    return r;
}

Request init_delete_folder(uint32_t folder) {
    return handle_only(OBJOP_INIT_DELETE_FOLDER, folder, 16);
}

Request move_folder(uint32_t folder, uint32_t user, uint32_t new_parent, uint16_t word) {
    Request r(OBJOP_MOVE_FOLDER, 30, 16);
    r.u32(16, folder);
    r.u32(20, user);
    r.u32(24, new_parent);
    r.u16(28, word);
    return r;
}

Request init_copy_document(uint32_t document, uint32_t user, uint32_t destination,
                           uint32_t copy_mode) {
    return handle_three(OBJOP_INIT_COPY_DOCUMENT, document, user, destination, copy_mode);
}

Request acquire_unique_child_name(uint32_t parent, char* name, uint16_t buffer_length,
                                  uint16_t prefer_bare, uint16_t style, uint16_t rename) {
    Request r(OBJOP_ACQUIRE_UNIQUE_CHILD_NAME, 28, 18);
    r.u32(16, parent);
    r.u16(20, prefer_bare);
    r.u16(22, style);
    r.u16(24, buffer_length);
    r.u16(26, rename);
    // The same memory is used both ways: buffer_length bytes of name are attached as outgoing data
    // and then posted for the reply. It must therefore be writable and filled over its full
    // length, as the whole buffer is attached and not just the text up to its terminator.
    r.add_data(name, buffer_length);
    r.post(name, buffer_length);
    return r;
}

Request nego_packet_len(uint16_t proposed) {
    Request r(OBJOP_NEGO_PACKET_LEN, 18, 18);
    r.u16(16, proposed);
    return r;
}

} // namespace orvl::remoteobj::req
