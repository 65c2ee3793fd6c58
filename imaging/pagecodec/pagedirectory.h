// Layout of one page directory: building the 208-byte directory the writer
// lays down, and reading any directory back into page attributes. Internal
// to pagecodec.
#pragma once

#include "pagecodec/imgfileraw.h"

#include <cstdint>

namespace orvl::pagecodec {

// Directory, next-directory field, two rationals and the BitsPerSample block.
inline constexpr uint32_t kDirectorySize = 208;
inline constexpr uint32_t kEntryCount = 15;
// Offsets inside the written directory.
inline constexpr uint32_t kNextFieldAt = 2 + 12 * kEntryCount; // 182
inline constexpr uint32_t kXResAt = 186;
inline constexpr uint32_t kYResAt = 194;
inline constexpr uint32_t kBitsBlockAt = 202;

// True for the encodings a page may be written in (low 12 bits).
bool WritableEncoding(uint32_t base);
// Bits per sample and photometric value of a page written in the encoding.
void EncodingSamples(uint32_t base, uint32_t& bits, uint32_t& photometric);
// A resolution in thousandths as the rational stored for the unit.
void ResolutionToRational(IMG_RES_UNITS unit, uint32_t value, uint32_t& num, uint32_t& den);

// Builds the directory of a page at offset dir whose next-directory field
// holds next.
void BuildDirectory(const ImgFileRaw::PageAttributes& page, uint32_t dir, uint32_t next,
                    uint8_t out[kDirectorySize]);

struct DirectoryInfo {
    ImgFileRaw::PageAttributes page;
    uint32_t dataOffset = 0;
    uint32_t next = 0;      // next directory
    uint32_t nextField = 0; // offset of the next-directory field
    uint32_t lriEntry[2] = {0, 0};
    bool ownLayout = false;
};

// Reads the directory at dir of a file of fileLength bytes. Error 7 for a bad
// directory, 8 for a missing tag or a failed read, 1 out of memory.
int ReadDirectory(int fd, uint32_t fileLength, uint32_t dir, DirectoryInfo& info, int& error);

} // namespace orvl::pagecodec
