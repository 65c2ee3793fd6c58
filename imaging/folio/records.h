// Stream layouts of the document's records, read and written field by field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "folio/folio_defs.h"

namespace orvl::folio {

// Fixes the stored size of each record and declares the encode and decode pair that works on it.
// The sizes are sums of the stored fields, not sizeof of the structs, so padding never reaches a
// stream. An array parameter does not enforce its length in C++, so callers must pass buffers of
// the full size.
inline constexpr size_t kHeaderSize = 248;
inline constexpr size_t kInternalSize = 12;
inline constexpr size_t kPageInfoSize = 48;
inline constexpr size_t kTimesSize = 28;
inline constexpr int kItemCount = 7;

// CUTime: seconds since 1970-01-01 00:00 UTC.
inline uint32_t now_cutime() {
    return uint32_t(::time(nullptr));
}

void encode(const FolioInfo& in, uint8_t out[kHeaderSize]);
void decode(const uint8_t in[kHeaderSize], FolioInfo* out);
void encode(const FolioInternalInfo& in, uint8_t out[kInternalSize]);
void decode(const uint8_t in[kInternalSize], FolioInternalInfo* out);
void encode(const FolioPageInfo& in, uint8_t out[kPageInfoSize]);
void decode(const uint8_t in[kPageInfoSize], FolioPageInfo* out);

struct PageTimes {
    uint32_t t[kItemCount] = {};
};
void encode(const PageTimes& in, uint8_t out[kTimesSize]);
void decode(const uint8_t in[kTimesSize], PageTimes* out);

} // namespace orvl::folio
