// The request of every opcode: fixed part, data sent behind it, fixed
// reply length and the buffers that receive reply data. Pure builders; the
// header is completed by the request cycle (Request::finish).
#pragma once

#include "remoteobj/wire.h"

namespace orvl::remoteobj::req {

using wire::Request;

Request open_object(uint8_t mode, uint8_t cls, uint32_t id, uint32_t filter, uint8_t access,
                    uint8_t open_flags);
Request close_object(uint32_t handle);
Request write_attribute(uint32_t handle, uint8_t operation, uint8_t type, uint32_t attribute,
                        uint32_t index, uint16_t length, const void* value);
Request read_attribute(uint32_t handle, uint32_t attribute, uint32_t index, uint16_t buffer_size,
                       void* buffer);
Request signal_event(uint32_t handle, uint32_t event, uint32_t parameter);
Request set_data_context(uint32_t handle, uint32_t kind, uint32_t item, uint32_t access);
Request end_data_context(uint32_t handle);
Request write_data(uint32_t handle, uint16_t length, const void* data);
Request read_data(uint32_t handle, uint16_t largest, void* buffer);
Request get_id(uint32_t handle);
Request delete_object(uint32_t handle);
Request set_parent(uint32_t handle, uint32_t parent);
Request get_parent(uint32_t handle);
Request begin_enum(uint32_t handle, uint8_t kind, uint8_t cls, uint16_t key_form,
                   uint32_t attribute, uint32_t key_value);
Request end_enum(uint32_t handle, uint32_t enumeration);
Request read_enum(uint32_t handle, uint32_t enumeration, uint16_t buffer_size, void* buffer);
// `entries` are already in wire form (10-byte keys or 4-byte handles).
Request event_func(uint16_t function, uint16_t count, const void* entries, uint32_t entries_length,
                   void* handles, uint32_t handles_size);
Request extended_func(uint16_t function, uint16_t argument, uint16_t length, const void* data,
                      uint16_t reply_size, void* reply);
// Opcode 21 or 22 with packed items; `reply` receives opcode 22's items.
Request mult_attr(uint16_t opcode, uint16_t mode, uint32_t object, uint8_t access,
                  uint8_t open_flags, uint16_t count, const void* items, uint32_t items_length,
                  void* reply, uint32_t reply_size);
Request delete_data(uint32_t handle, uint32_t kind, uint32_t item, uint32_t selector);
Request get_server_by_index(uint16_t index);
Request init_copy_data(uint32_t source, uint32_t kind, uint32_t page_count, uint32_t first_page,
                       uint32_t destination, uint32_t position);
Request get_user_attr(const char* server, const char* user);
Request edms_request(const void* request, uint16_t length, void* reply, uint16_t reply_size);
Request get_data_context(uint32_t handle, void* record);
Request net_user_enum(uint32_t word1, uint32_t word2, uint32_t resume, void* buffer,
                      uint32_t buffer_size);
Request get_first_user_name(const char* server);
Request get_next_user_name(uint32_t context);
// Polls of the server jobs: opcodes 32, 35, 37, 40.
Request poll_job(uint16_t opcode);
Request write_stream_data(uint32_t handle, uint16_t length, const void* data, uint32_t last);
Request init_copy_folder(uint32_t folder, uint32_t user, uint32_t destination_parent);
Request init_delete_folder(uint32_t folder);
Request move_folder(uint32_t folder, uint32_t user, uint32_t new_parent, uint16_t word);
Request init_copy_document(uint32_t document, uint32_t user, uint32_t destination,
                           uint32_t copy_mode);
Request acquire_unique_child_name(uint32_t parent, char* name, uint16_t buffer_length,
                                  uint16_t prefer_bare, uint16_t style, uint16_t rename);
Request nego_packet_len(uint16_t proposed);

// Fixed reply length of a poll opcode (0 for another opcode).
uint16_t poll_reply_length(uint16_t opcode);

} // namespace orvl::remoteobj::req
