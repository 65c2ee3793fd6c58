// The device module's toolbox between its vocabularies: name texts of the
// device codes for the log, conversions between the DEV_* codes and the
// Relix words, the Relix failure mapping, the dial-string builder, the
// character conversion of texts to and from the device (UTF-8 on the PC
// side, the PC's ANSI code page through iconv, then the device's byte
// rules), and small text helpers.
#pragma once

#include "cmdblocks/cmdblocks.h"
#include "deviceshim/deviceshim.h"
#include "osglue/debuglog.h"

#include <optional>
#include <stddef.h>
#include <stdint.h>
#include <string>

namespace orvl::unitrelix {

// The module's debug log "MfdRelix" (0 while closed).
LogHandle ModuleLog();
void OpenModuleLog();
void CloseModuleLog();

// Resolution codes.
enum : uint32_t {
    DEV_RES_DEFAULT = 0,
    DEV_RES_100_DPI = 0x1,
    DEV_RES_200_DPI = 0x2,
    DEV_RES_240_DPI = 0x4,
    DEV_RES_300_DPI = 0x8,
    DEV_RES_360_DPI = 0x10,
    DEV_RES_400_DPI = 0x20,
    DEV_RES_600_DPI = 0x40,
    DEV_RES_8_DPMM = 0x80,
    DEV_RES_16_DPMM = 0x100,
    DEV_RES_3_LPMM = 0x200,
    DEV_RES_7_LPMM = 0x400,
    DEV_RES_15_LPMM = 0x800,
    DEV_RES_DPI_FORM = 0x80000000,
};

// Colour types.
enum : uint32_t {
    DEV_COLORTYPE_BW = 0x1,
    DEV_COLORTYPE_GRAY = 0x2,
    DEV_COLORTYPE_COLOR = 0x4,
    DEV_COLORTYPE_JPEG_YCBCR = 0x8,
    DEV_COLORTYPE_JPEG_LAB = 0x10,
    DEV_COLORTYPE_JPEG_GRAY = 0x20,
};

// Data formats used by the conversions.
enum : uint32_t {
    DEV_DFMT_VANTOR_TYPE_1 = 0x10,
    DEV_DFMT_JPEG_LAB = 0x100000,
    DEV_DFMT_JPEG_LAB_UNFIXED = 0x400000,
};

// ---- name texts (each fills out, NAME_TEXT_SIZE bytes, and returns it) ------
enum { NAME_TEXT_SIZE = 48 };
const char* DescribeResult(uint32_t code, char* out);
const char* DescribeFunction(uint32_t function, char* out);
const char* DescribeResolution(uint32_t code, char* out);
const char* ResolutionDisplayText(uint32_t code, char* out);
const char* DescribeColorType(uint32_t type, char* out);
const char* DescribeDataFormat(uint32_t format, char* out);
const char* DescribeInk(uint32_t code, char* out);
const char* DescribeSheetFeeder(uint32_t state, char* out);
const char* DescribeAdf(uint32_t state, char* out);
const char* DescribeReceiveMode(uint32_t mode, char* out);    // device receive mode
const char* DescribeReceiveSetting(uint32_t mode, char* out); // settings 11102, 11103

// ---- conversions ---------------------------------------------------------------
uint32_t CvtRes2Dpi(uint32_t code);
uint32_t CvtDpi2Res(uint32_t dpi);
uint16_t CvtRes2RelixRes(uint32_t code);
uint32_t CvtRelixRes2Res(uint16_t word);
uint16_t CvtFaxHorzRes(uint32_t code);
uint16_t CvtFaxVertRes(uint32_t code);
uint16_t CvtColorType2ActFmt(uint32_t type);
uint32_t CvtActFmt2ColorType(uint16_t word);
uint32_t ColorTypeBitsPerPixel(uint32_t type);
uint32_t CvtColorType2TxFaxFormat(uint32_t type);
uint32_t CvtColorType2FaxFormat(uint32_t type);
// Print-stream conversions.
uint8_t CvtPrintQuality(uint32_t quality);
uint8_t CvtPaperSource(uint16_t model, uint32_t source);
uint16_t CvtPaperSize(uint32_t size);
// Scan conversions.
uint8_t CvtColorType2ImageMode(uint32_t type, bool halftone);
uint8_t Ta1DensityCurve(uint32_t image_mode);
uint8_t LevelByte(uint32_t value);
uint8_t OffsetByte(uint32_t value);
uint32_t ScannableWidth(uint32_t dpi);
uint32_t ScannableLength(uint32_t dpi);

// ---- Relix failures --------------------------------------------------------------
void LogRelixError(uint16_t relix_error);
uint16_t MapRelixFailure(uint16_t relix_error, const char* command_name);

// ---- device id, dial strings, texts ------------------------------------------------
// The value of key in an IEEE 1284 id (2-byte big-endian length first).
// `size` bounds the bytes of id that may be read.
bool DeviceIdField(const char* id, size_t size, const char* key, std::string* out);

// The device's country code (attribute 11046 of "Device"; 0 when unreadable).
uint32_t DeviceCountryCode(MfdDeviceRecord* device);

// Normalised dial string, or nothing when it is empty or too long.
std::optional<std::string> BuildDialString(MfdDeviceRecord* device, const char* prefix,
                                           const char* number);

// UTF-8 text in a buffer of `length` bytes converted in place to the bytes
// the device takes.
void ConvertTextForDevice(MfdDeviceRecord* device, char* text, size_t length);
// Device bytes (at most `length`, to the terminator) to UTF-8 into out
// (capacity out_size, always terminated when out_size > 0).
void ConvertTextFromDevice(MfdDeviceRecord* device, char* out, size_t out_size, const char* in,
                           size_t length);
// The same conversions for a given country code and ANSI code page.
std::string TextForDevice(const std::string& utf8, uint32_t country, int code_page);
std::string TextFromDevice(const std::string& bytes, uint32_t country, int code_page);
// The PC's ANSI code page: the key store's "ACP" value, 1252 by default.
int AnsiCodePage();
// UTF-8 to and from the ANSI code page through iconv; a character the code
// page lacks (or a malformed byte) becomes '.'.
std::string Utf8ToCodePage(const std::string& utf8, int code_page);
std::string CodePageToUtf8(const std::string& bytes, int code_page);

void KeepDialCharacters(char* text);

// ---- log text helpers ------------------------------------------------------------
std::string SizeText(uint32_t bytes);
std::string DurationText(uint32_t ms);
void PrintableCopy(const char* text, size_t length, char* out, size_t capacity);
void CopyCapped(char* out, const char* in, size_t capacity, size_t wanted);
void TrimSpaces(const char* in, char* out);

// Every status and parameter answer of the module goes through it.
uint16_t CopyOut(void* buffer, uint16_t buffer_size, uint16_t* out_length, const void* data,
                 uint16_t length);

} // namespace orvl::unitrelix
