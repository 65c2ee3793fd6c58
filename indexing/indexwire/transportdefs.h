// Opcodes and limits of the indexing transport (chunked requests and stored
// replies), shared by the client sender and the server's handlers.
#pragma once

#include <cstdint>

namespace orvl::indexwire {

inline constexpr int32_t kOpFirstChunk = 24;  // total length, first part
inline constexpr int32_t kOpMiddleChunk = 25; // token, a middle part
inline constexpr int32_t kOpLastChunk = 26;   // token, the last part
inline constexpr int32_t kOpFetchReply = 27;  // token, client's maximum size
inline constexpr int32_t kOpStoredReply = 28; // reply notice: status, token, total

// Opcode/handle plus total or token in front of every chunk's data.
inline constexpr int32_t kChunkHeader = 12;
// Opcode/handle/status/count in front of every fetched piece.
inline constexpr int32_t kFetchHeader = 16;
// The stored-reply notice; the carrier's maximum must be larger.
inline constexpr int32_t kNoticeSize = 20;
// Largest stored request or reply.
inline constexpr int32_t kMaxStoredTotal = 0xFFFFFF;
// Tokens run from 1 to this value and then start again at 1.
inline constexpr uint32_t kMaxToken = 0x9FFFFFFF;
// A stored buffer idle longer than this is dropped (process-clock ms).
inline constexpr int64_t kIdleTimeoutMs = 300 * 1000;

} // namespace orvl::indexwire
