// jpegbridge: single page files converted between the system's formats,
// repair of the JPEG files the device sends, and a streaming JPEG decoder
// that takes the data in blocks and gives raw lines in blocks.
//
// Format ids of the page conversion: 0 detect (by the file name's
// extension), 1 BMP, 2 FlashPix, 3 JPEG, 4 PCX, 5 TIFF, 6 HTML document
// (target only), 7 passed on; targets only: 9 raw lines, 10 page-image
// container. Option 4 with JPEG decodes or encodes through the plain JPEG
// codec; target option 5 with format 10 writes device raster coding.
//
// Results are IsrDefs::ISTAT values (0 success). The functions have C names
// so that the library can be loaded by name.
#pragma once

#include <cstdint>

#include "isrdefs/isrdefs.h"

// The streaming converter's handle (owned by the caller from
// OVCImageConvertInitialize to OVCImageConvertClose).
struct OVCImageConvert;

// States of a streaming handle.
enum OVCImageConvertState : uint32_t {
    OVC_TAKING_INPUT = 0,
    OVC_GIVING_OUTPUT = 1,
    OVC_FINISHED = 2,
    OVC_FAILED = 3,
};

extern "C" {

// Repairs a device JPEG in place: a frame height of 0 (or one that differs
// from the DNL line count) is replaced by the DNL count; with both
// densities nonzero the file gets a JFIF density in dots per inch. The file
// is rewritten beside itself and renamed over, so it is never half written.
IsrDefs::ISTAT FixJpeg(const char* path, uint16_t x_dpi, uint16_t y_dpi);

// Converts one page file. The caller's paths are not changed.
IsrDefs::ISTAT OVCconvertImgPage(const char* source, uint32_t source_format, uint32_t source_option,
                                 const char* target, uint32_t target_format,
                                 uint32_t target_option);

// Sets a page file's resolution and scales it to `width` pixels (the height
// keeps the page's physical proportions), then writes it as target_format.
IsrDefs::ISTAT OVConvertPageResolutionAndScale(const char* source, uint32_t source_format,
                                               const char* target, uint32_t target_format,
                                               uint32_t x_dpi, uint32_t y_dpi, uint32_t width);

// A new streaming handle for JPEG (3) to raw lines (9), or null: status 2
// for other formats, 1 without memory. flags bit 0: repair the JPEG first.
OVCImageConvert* OVCImageConvertInitialize(uint32_t input_format, uint32_t output_format,
                                           uint32_t flags, int* status);

// Appends a block of JPEG data (last_block nonzero on the final one).
IsrDefs::ISTAT OVCWriteImageData(OVCImageConvert* handle, const void* data, uint32_t length,
                                 uint32_t last_block, int* status);

// Gives decoded lines (one byte per grey pixel, three per RGB pixel, top
// line first) into buffer; *bytes receives the count.
IsrDefs::ISTAT OVCReadImageData(OVCImageConvert* handle, void* buffer, uint32_t size,
                                uint32_t* bytes);

// The handle's state; 3 for an invalid handle.
uint32_t OVCImageConvertNextOperation(OVCImageConvert* handle);

// Does nothing; 0.
IsrDefs::ISTAT OVCImageConvertAbort(void);

// Frees the handle, deletes its temporary file and sets *handle to null;
// 5 for a null or invalid handle.
IsrDefs::ISTAT OVCImageConvertClose(OVCImageConvert** handle);

} // extern "C"
