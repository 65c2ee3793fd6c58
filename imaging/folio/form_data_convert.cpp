// Packing and unpacking of raw form data.
#include "folio/form_data_convert.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "corekit/byteorder.h"
#include "folio/records.h"

// Packs a list of C strings into one malloc block and splits such a block back into an array of
// pointers. Packing measures the texts first and copies them in a second pass, so the strings must
// not change in between. Unpacking copies no text: the array points into the block, so the block
// has to outlive every use of those pointers, while the array itself is freed separately.
int FormDataConvert::FillTextToRawData(const char* const* texts, long count, void** raw,
                                       long* size) {
    if (raw)
        *raw = nullptr;
    if (size)
        *size = 0;
    if (!raw || !size || count < 0 || (count > 0 && !texts))
        return 0;
    // The sum starts with the 8-byte head, and a null text counts as an empty one. The texts "a"
    // and "bc" give 8 + 2 + 3 = 13.
    uint64_t total = 8;
    for (long i = 0; i < count; ++i)
        total += (texts[i] ? std::strlen(texts[i]) : 0) + 1;
    // The head stores the total in 32 bits, so a larger sum is refused before allocating.
    if (total > 0xFFFFFFFFull)
        return 0;
    auto* block = static_cast<uint8_t*>(std::malloc(size_t(total)));
    if (!block)
        return 0;
    const std::span<uint8_t> head(block, 8);
    orvl::corekit::store_le32(head, 0, uint32_t(total));
    orvl::corekit::store_le32(head, 4, uint32_t(count));
    size_t at = 8;
    for (long i = 0; i < count; ++i) {
        size_t n = texts[i] ? std::strlen(texts[i]) : 0;
        if (n)
            std::memcpy(block + at, texts[i], n);
        block[at + n] = 0;
        at += n + 1;
    }
    *raw = block;
    *size = long(total);
    return 1;
}

int FormDataConvert::LabelsToRawData(const char* const* texts, long count, void** raw, long* size) {
    return FillTextToRawData(texts, count, raw, size);
}

int FormDataConvert::RawDataToFillText(const void* raw, char*** texts, long* count) {
    if (!texts || !count)
        return 0;
    *texts = nullptr;
    *count = 0;
    if (!raw)
        return 0;
    const auto* block = static_cast<const uint8_t*>(raw);
    const std::span<const uint8_t> head(block, 8);
    const uint32_t total = orvl::corekit::load_le32(head, 0);
    const uint32_t n = orvl::corekit::load_le32(head, 4);
    *count = long(n);
    // Every text needs at least its zero, so a count beyond the bytes can
    // never be met; it is refused before anything is allocated.
    if (total <= 8 || n == 0 || n > total - 8) {
        *count = 0;
        return 0;
    }
    auto** array = static_cast<char**>(std::malloc(sizeof(char*) * n));
    if (!array) {
        *count = 0;
        return 0;
    }
    size_t at = 8;
    for (uint32_t i = 0; i < n; ++i) {
        // The search stops at total, so a last text without its zero makes the whole call fail
        // instead of reading on.
        const void* zero = at < total ? std::memchr(block + at, 0, total - at) : nullptr;
        if (!zero) {
            std::free(array);
            *count = 0;
            return 0;
        }
        array[i] = const_cast<char*>(reinterpret_cast<const char*>(block + at));
        // For the 13-byte block of "a" and "bc", at moves from 8 to 10 to 13.
        at = size_t(static_cast<const uint8_t*>(zero) - block) + 1;
    }
    *texts = array;
    return 1;
}

void FormDataConvert::ReleaseRawData(void** raw) {
    if (!raw)
        return;
    std::free(*raw);
    *raw = nullptr;
}
