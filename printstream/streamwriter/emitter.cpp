// The packet emitter: control packets with their attribute items and print
// data packets.
#include "streamwriter/streamwriter.h"

#include <cstring>

namespace orvl::streamwriter {
namespace {

// Runs before any check, so a call that fails still reports length 0 and not the caller's old
// value.
void Clear(uint32_t* outLength, uint32_t* outError) {
    if (outLength)
        *outLength = 0;
    if (outError)
        *outError = 0;
}

bool Fail(uint32_t* outError, uint32_t code) {
    if (outError)
        *outError = code;
    return false;
}

// Writes 8 bytes without checking for room, so callers must have checked the size first. The
// length field counts the body only, not these 8 bytes.
void PutHeader(uint8_t* buffer, uint16_t type, uint32_t bodyLength) {
    PSFPut16(buffer, PSF_MAGIC);
    PSFPut16(buffer + 2, type);
    PSFPut32(buffer + 4, bodyLength);
}

// Items are written first, from offset 8, and the header last, because the body length is known
// only after the mask and the block's version have dropped some ids.
bool EmitControl(uint16_t type, const QRNSetting* block, uint32_t mask, uint8_t* buffer,
                 uint32_t size, uint32_t* outLength, uint32_t* outError) {
    Clear(outLength, outError);
    // The largest packet is 8 + 9 * 6 = 62 bytes, so passing this one test covers all the writes
    // below, and the loop needs no bounds check.
    if (!buffer || size < PSF_CONTROL_ROOM)
        return Fail(outError, PSF_EMIT_TOO_SMALL);
    // A null block is fine with mask 0, which gives a bare 8-byte header.
    if (mask != 0 && !block)
        return Fail(outError, PSF_EMIT_NO_BLOCK);
    uint32_t body = 0;
    // Items come out in ascending id order whatever the caller wants. Mask bits above bit 8 match
    // no id and are ignored.
    for (uint16_t id = 1; mask != 0 && id <= PSF_MAX_ITEMS; ++id) {
        if (!(mask & PSFIdBit(id)))
            continue;
        // Ids the block's version is too old for are dropped without an error. Mask 0x1FE at
        // version 2 loses only id 9, leaving seven items and 50 bytes.
        if (id == PSF_ID_PAPER_SOURCE && block->version <= 1)
            continue;
        if (id == PSF_ID_QUALITY && block->version <= 2)
            continue;
        uint8_t* item = buffer + PSF_HEADER_SIZE + body;
        PSFPut16(item, id);
        PSFPut32(item + 2, block->value[id - 1]);
        body += PSF_ITEM_SIZE;
    }
    PutHeader(buffer, type, body);
    if (outLength)
        *outLength = PSF_HEADER_SIZE + body;
    return true;
}

} // namespace
} // namespace orvl::streamwriter

using orvl::streamwriter::EmitControl;

extern "C" {

bool PSFEmitStartJob(const QRNSetting* block, uint32_t mask, uint8_t* buffer, uint32_t size,
                     uint32_t* outLength, uint32_t* outError) {
    return EmitControl(PSF_START_JOB, block, mask, buffer, size, outLength, outError);
}

bool PSFEmitEndJob(const QRNSetting* block, uint32_t mask, uint8_t* buffer, uint32_t size,
                   uint32_t* outLength, uint32_t* outError) {
    return EmitControl(PSF_END_JOB, block, mask, buffer, size, outLength, outError);
}

bool PSFEmitStartPage(const QRNSetting* block, uint32_t mask, uint8_t* buffer, uint32_t size,
                      uint32_t* outLength, uint32_t* outError) {
    return EmitControl(PSF_START_PAGE, block, mask, buffer, size, outLength, outError);
}

bool PSFEmitEndPage(const QRNSetting* block, uint32_t mask, uint8_t* buffer, uint32_t size,
                    uint32_t* outLength, uint32_t* outError) {
    return EmitControl(PSF_END_PAGE, block, mask, buffer, size, outLength, outError);
}

bool PSFEmitPrintData(const uint8_t* data, uint32_t length, uint8_t* buffer, uint32_t size,
                      uint32_t* outLength, uint32_t* outError) {
    using namespace orvl::streamwriter;
    Clear(outLength, outError);
    // The sum is taken in 64 bits because 0xFFFFFFFF + 8 would wrap to 7 in 32 bits and pass. Null
    // data is accepted only with length 0.
    if (!buffer || uint64_t(size) < uint64_t(length) + PSF_HEADER_SIZE || (length && !data))
        return Fail(outError, PSF_EMIT_TOO_SMALL);
    // The data may lie inside the buffer, even where the header goes.
    if (length)
        std::memmove(buffer + PSF_HEADER_SIZE, data, length);
    // Must follow the move: written earlier, the header would overwrite data that starts at the
    // buffer's beginning.
    PutHeader(buffer, PSF_PRINT_DATA, length);
    if (outLength)
        *outLength = PSF_HEADER_SIZE + length;
    return true;
}

bool PSFEmitPrintDataHeader(uint32_t length, uint8_t* buffer, uint32_t size, uint32_t* outLength,
                            uint32_t* outError) {
    using namespace orvl::streamwriter;
    Clear(outLength, outError);
    // Only the header has to fit; the body length is not compared with the size.
    if (!buffer || size < PSF_HEADER_SIZE)
        return Fail(outError, PSF_EMIT_TOO_SMALL);
    PutHeader(buffer, PSF_PRINT_DATA, length);
    if (outLength)
        *outLength = PSF_HEADER_SIZE;
    return true;
}
}
