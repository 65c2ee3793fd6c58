// The channel object behind IPC_OBJ and the library's shared internals.
#pragma once

#include "relaychannel/relaychannel.h"

#include <stdint.h>

#include <array>
#include <string>
#include <vector>

struct IPC_OBJ {
    uint16_t object_type = 0; // 1 = live channel
    uint32_t flags = 0;
    uint32_t channel_id = 0;
    std::string reply_slot_name;    // empty: no reply slot
    std::string server_slot_name;   // tszIPCServerObjName
    int32_t hFile_MeAsAServer = -1; // receive socket of the owned slot
    int32_t hFile_MeAsAClient = -1; // client socket of a write in progress
    uint16_t server_port = 0;       // port of the owned slot
    std::vector<uint8_t> receive;   // MessageID + payload of the last message read
    bool holding = false;
    uint32_t message_length = 0;
    uint32_t payload_length = 0;
    uint64_t redirector_window = 0;
    uint32_t last_activity = 0;
    // Blocks handed out by the builders and accessors.
    std::vector<uint8_t> out_packet;
    std::array<char, 9> tag_text{};
    std::array<char, 9> item_text{};
};

namespace orvl::relaychannel::detail {

uint32_t tick();
// One log line: the first 120 characters, or with the system error the first
// 60 and at most 60 of strerror(errno).
void LogLine(const std::string& message, bool with_error = false);
// Shows a text through the prompt hook, or logs it.
void prompt(const std::string& text);

} // namespace orvl::relaychannel::detail
