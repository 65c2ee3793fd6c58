// streamwriter: builds print-stream packets into caller buffers.
//
// Every call returns true on success, stores the bytes placed into the buffer
// in *outLength and an error code in *outError (both may be null; both are
// cleared first). Errors: 1 buffer too small (nothing written), 2 an id mask
// without an attribute block.
#pragma once

#include "streamwriter/psf.h"

#include <cstdint>

inline constexpr uint32_t PSF_EMIT_TOO_SMALL = 1;
inline constexpr uint32_t PSF_EMIT_NO_BLOCK = 2;

extern "C" {

bool PSFEmitStartJob(const QRNSetting* block, uint32_t mask, uint8_t* buffer, uint32_t size,
                     uint32_t* outLength, uint32_t* outError);
bool PSFEmitEndJob(const QRNSetting* block, uint32_t mask, uint8_t* buffer, uint32_t size,
                   uint32_t* outLength, uint32_t* outError);
bool PSFEmitStartPage(const QRNSetting* block, uint32_t mask, uint8_t* buffer, uint32_t size,
                      uint32_t* outLength, uint32_t* outError);
bool PSFEmitEndPage(const QRNSetting* block, uint32_t mask, uint8_t* buffer, uint32_t size,
                    uint32_t* outLength, uint32_t* outError);
// Header and a copy of the data (data and buffer may overlap).
bool PSFEmitPrintData(const uint8_t* data, uint32_t length, uint8_t* buffer, uint32_t size,
                      uint32_t* outLength, uint32_t* outError);
// Only the 8-byte header of a print data packet of `length` body bytes.
bool PSFEmitPrintDataHeader(uint32_t length, uint8_t* buffer, uint32_t size, uint32_t* outLength,
                            uint32_t* outError);
}
