// libjpeg error handlers of the kit.
#include "imagekit/jpeg_common.h"

#include <jerror.h>

#include "imagekit/kiterror.h"

namespace orvl::imagekit {
namespace {

// Turns libjpeg's fatal errors into a longjmp and its warnings into counts, where the library's
// own handlers would end the process and print. After install_jpeg_error() hooks the handlers in,
// a fatal error leaves its message code in last_code, and the code that set the jump point maps it
// with kit_code_of_jpeg_error().
void on_error(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    err->last_code = cinfo->err->msg_code;
    std::longjmp(err->jump, 1);
}

void on_message(j_common_ptr cinfo, int level) {
    // The cast holds because mgr is the first member of JpegError.
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    // Negative levels are warnings, after which libjpeg goes on; trace messages are dropped.
    if (level < 0) {
        if (cinfo->err->msg_code == JWRN_JPEG_EOF)
            err->premature_end = 1;
        cinfo->err->num_warnings++;
    }
}

void no_output(j_common_ptr) {}

} // namespace

jpeg_error_mgr* install_jpeg_error(JpegError* err) {
    jpeg_error_mgr* mgr = jpeg_std_error(&err->mgr);
    mgr->error_exit = on_error;
    mgr->emit_message = on_message;
    mgr->output_message = no_output;
    return mgr;
}

int32_t kit_code_of_jpeg_error(int msg_code) {
    switch (msg_code) {
    case JERR_OUT_OF_MEMORY:
        return kErrNoMemory;
    case JERR_BAD_PRECISION:
    case JERR_EMPTY_IMAGE:
    case JERR_NOT_COMPILED:
    case JERR_CONVERSION_NOTIMPL:
    case JERR_ARITH_NOTIMPL:
        return kErrUnsupported;
    case JERR_FILE_READ:
    case JERR_INPUT_EOF:
    case JERR_INPUT_EMPTY:
        return kErrRead;
    case JERR_FILE_WRITE:
        return kErrWrite;
    case JERR_IMAGE_TOO_BIG:
        return kErrBadSize;
    default:
        return kErrCorrupt;
    }
}

} // namespace orvl::imagekit
