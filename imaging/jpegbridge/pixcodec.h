// The plain JPEG codec behind JPEG conversions with option 4: a JPEG file
// to a file of raw lines, and raw RGB lines to a JPEG file.
#pragma once

#include <cstdint>

#include "isrdefs/isrdefs.h"

namespace orvl::jpegbridge {

// Answers of the codec.
enum PixResult : int {
    kPixOk = 0,
    kPixUnsupported = 2, // precision, colour space or size the codec does not take
    kPixNoMemory = 5,
    kPixRead = 6,  // the JPEG is damaged or short, or the raw file too short
    kPixWrite = 7, // the output could not be written
    kPixOpen = 8,  // an input or output file does not open
};

// Decodes a JPEG into raw lines of its natural size (grey: a byte a pixel;
// colour: red, green, blue), top line first. `quality` and `order` are
// accepted for the callers' sake (6 and 2).
int DecompressJpegFile(const char* jpeg_path, int quality, const char* raw_path, int order);

// Encodes a file of raw RGB lines (width x 3 bytes each, top first).
int CompressRGBFileToJpeg(const char* raw_path, uint32_t width, uint32_t height,
                          const char* jpeg_path, int quality);

// The status of a codec answer: 1 -> 7, 2 -> 23, 3 -> 19, 5 -> 11, 6 -> 13,
// 7 -> 14, 8 -> 9, any other nonzero -> 3.
IsrDefs::ISTAT pix_status(int answer);

} // namespace orvl::jpegbridge
