// Helpers shared by the sources of kitbridge: file names and extensions,
// the system's format ids and the kit's formats, the kit's codes as status
// values, resolution units, temporary files and the OCR language setting.
#pragma once

#include <cstdint>
#include <string>

#include "imagekit/imagekit.h"
#include "isrdefs/isrdefs.h"

namespace orvl::kitbridge {

using IStat = IsrDefs::ISTAT;
namespace ik = orvl::imagekit;

// Format ids of CSImage::Load and CSImage::Save.
enum FormatId : uint32_t {
    kFormatDetect = 0,
    kFormatBmp = 1,
    kFormatFlashPix = 2,
    kFormatJpeg = 3,
    kFormatPcx = 4,
    kFormatTiff = 5,
    kFormatHtml = 6,
};

// The extension of the path's file name, lower-cased, without the dot (""
// when the file name has none). The caller's path is not changed.
std::string file_extension(const char* path);

// The format id that the file name's extension names among ".fpx", ".bmp",
// ".jpg" (and the other spellings the kit knows for these three); 0 for
// any other.
uint32_t load_format_by_name(const char* path);

// A regular file exists at the path.
bool file_exists(const char* path);

// The kit's format for a format id 1 to 5 (Detect otherwise), and back (0
// for Detect).
ik::Format kit_format(uint32_t id);
uint32_t format_id(ik::Format f);

// The status value of a kit code (the kit's own table).
IStat kit_status(int32_t code);

// Resolution: dots per inch to the kit's dots per metre (single precision,
// truncated) and back (rounded).
uint32_t dpm_from_dpi(uint32_t dpi);
uint32_t dpi_from_dpm(uint32_t dpm);

// Creates a new empty private file named prefix + six random characters in
// the instance's temporary folder; its path, or "" when that fails.
std::string make_temp_file(const char* prefix);
void remove_file(const std::string& path);

// The OCR languages of [Common] "OCR Language" (hexadecimal; 1 when it is
// missing or unreadable), limited to the installed ones.
std::string ocr_language();

} // namespace orvl::kitbridge
