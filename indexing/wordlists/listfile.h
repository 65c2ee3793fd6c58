// The word-list file: little-endian, no magic.
//   0  u32 W (words)   4  u32 T (text bytes)   8  u32 P (positions)
//   12 word index: W entries and one closing entry of 8 bytes each
//      (u32 text reference, u8 length, u8 reserved, u16 occurrences)
//   then the word text (T bytes) and 2 reserved bytes
//   then P positions of 12 bytes (u16 x, u16 y, u16 width and high page
//      bits, u16 height and low page bits, u32 case mask)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "wordlists/dctsearchlist.h"

namespace orvl::wordlists {

inline constexpr uint64_t kHeaderSize = 12;
inline constexpr uint64_t kEntrySize = 8;
inline constexpr uint64_t kPositionSize = 12;

// The file's bytes for an ordered list.
std::vector<uint8_t> encode_list(uint32_t words, uint32_t text_bytes, uint32_t positions,
                                 const std::vector<DctSearchList::Entry>& index,
                                 const std::vector<char>& text,
                                 const std::vector<DctSearchList::Position>& pos);

// Writes the bytes to a new file beside the path and renames it over the
// path, so a reader sees the old or the new list, never half of one.
bool write_file_atomically(const std::string& path, const std::vector<uint8_t>& bytes);

} // namespace orvl::wordlists
