// The combination palette of the page-image library, handed to the caller
// as a palette block of its own.
#include "pageops/pageops.h"

#include "corekit/byteorder.h"
#include "osglue/boundary.h"
#include "pagecodec/imgpalette.h"

#include <cstring>
#include <new>
#include <vector>

// Asks the page-image library for its combination palette as a byte record and unpacks that record
// into the caller's fixed block. The size call comes first, since it gives both the count handed
// back and the length of the record to build. The caller's count is set before the later checks,
// so it can hold a value even when the call fails.
extern "C" DocXResult DocXGetPalette(DocXPalette* palette, uint32_t* count) {
    return orvl::osglue::guarded(
        [&]() -> DocXResult {
            if (!palette || !count)
                return DOCX_BAD_ARGUMENT;
            uint32_t entries = 0, size = 0;
            ImgSizeOfComboPalette(entries, size);
            *count = entries;
            // Four header bytes plus four per entry: 256 entries need 1028 bytes. This keeps the
            // loop below inside both the record and the palette.
            if (entries > DOCX_PALETTE_CAPACITY || size < 4 + 4 * entries)
                return DOCX_FAILED;
            std::vector<uint8_t> record;
            record.resize(size);
            if (!ImgBuildComboPalette(record.data()))
                return DOCX_FAILED;
            std::memset(palette, 0, sizeof *palette);
            palette->version = orvl::corekit::load_le16(record, 0);
            palette->count = orvl::corekit::load_le16(record, 2);
            if (palette->count != entries)
                return DOCX_FAILED;
            for (uint32_t i = 0; i < entries; ++i) {
                const uint8_t* e = record.data() + 4 + 4 * i;
                palette->entries[i] = DocXPaletteEntry{e[0], e[1], e[2], e[3]};
            }
            return DOCX_OK;
        },
        [] { return DOCX_NO_MEMORY; });
}
