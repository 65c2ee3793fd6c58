// streamreader: an incremental print-stream parser. Bytes arrive in pieces
// of any size; control packets come out as one callback each with the
// attribute block, print data as one or more data callbacks. The packet order
// (jobs and pages properly nested) is checked.
#pragma once

#include "streamwriter/psf.h"

#include <cstdint>

// Parse errors.
inline constexpr uint32_t PSF_PARSE_NO_JOB = 1;       // packet that needs an open job
inline constexpr uint32_t PSF_PARSE_NO_PAGE = 2;      // print data or end page outside a page
inline constexpr uint32_t PSF_PARSE_JOB_IN_JOB = 3;   // start job inside a job
inline constexpr uint32_t PSF_PARSE_PAGE_OPEN = 4;    // end job or start page with a page open
inline constexpr uint32_t PSF_PARSE_BAD_MAGIC = 7;    // wrong magic
inline constexpr uint32_t PSF_PARSE_BAD_TYPE = 8;     // type 0 or above 5
inline constexpr uint32_t PSF_PARSE_BAD_STATE = 9;    // bad parser state or null parser
inline constexpr uint32_t PSF_PARSE_BAD_CONTROL = 10; // control body not whole items

struct PSFParser;

// Control packets: (user value, attribute block). The block is the parser's;
// it stays valid only during the call.
using PSFControlCallback = void (*)(void* user, const QRNSetting* block);
// Print data: (user value, bytes, count, out consumed). Taking fewer bytes
// than offered makes PSFParseStream return; the caller feeds the rest later.
using PSFDataCallback = void (*)(void* user, const uint8_t* bytes, uint32_t count,
                                 uint32_t* consumed);

extern "C" {

// A new parser in *out; false for a null out or when memory runs out. Every
// callback may be null (print data is then skipped).
bool PSFParseInit(PSFParser** out, void* user, PSFControlCallback onStartJob,
                  PSFControlCallback onEndJob, PSFControlCallback onStartPage,
                  PSFControlCallback onEndPage, PSFDataCallback onPrintData);

// Feeds bytes; true when no error occurred. *consumed tells how many bytes
// were taken (the caller feeds the rest again); it stops early after each
// print data delivery. After an error the parser stays in error: later calls
// take nothing and answer the same error.
bool PSFParseStream(PSFParser* parser, const uint8_t* bytes, uint32_t length, uint32_t* consumed,
                    uint32_t* error);

// Frees the parser and clears the variable; true.
bool PSFParseShutdown(PSFParser** parser);
}
