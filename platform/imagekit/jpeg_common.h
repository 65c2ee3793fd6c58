// Error handling shared by the JPEG reader and writer: libjpeg's fatal
// errors jump back to the caller, warnings are counted.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

namespace orvl::imagekit {

struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    int last_code = 0;     // message code of the fatal error
    int premature_end = 0; // the data ended before the image was complete
};

// Installs the handlers on an error manager that the caller then hands to
// jpeg_create_*.
jpeg_error_mgr* install_jpeg_error(JpegError* err);

// The kit code of a fatal libjpeg error.
int32_t kit_code_of_jpeg_error(int msg_code);

} // namespace orvl::imagekit
