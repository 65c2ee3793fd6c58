// The plain JPEG codec over libjpeg-turbo.
#include "jpegbridge/pixcodec.h"

#include "osglue/boundary.h"

#include <sys/stat.h>

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <new>
#include <vector>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include <jerror.h>

#include "imagekit/image.h"

namespace orvl::jpegbridge {
namespace {

// Decodes and encodes JPEG files line by line between two stdio streams. The two public functions
// check their arguments, open and close the files and own the line buffer; decode and encode drive
// libjpeg in between. An error inside libjpeg reaches on_error, which stores the message code here
// and jumps back to the setjmp, where answer_of turns the code into a PixResult. pix_status then
// translates such an answer for callers that work with ISTAT.
struct Error {
    // Must stay the first member: libjpeg knows only the address of mgr, and on_error casts that
    // address back to Error.
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    int code = 0;
};

// libjpeg expects error_exit not to return, so control leaves by the jump. It is valid only while
// the decode or encode that called setjmp is still running.
void on_error(j_common_ptr c) {
    auto* e = reinterpret_cast<Error*>(c->err);
    e->code = c->err->msg_code;
    std::longjmp(e->jump, 1);
}

// Warnings come with a negative level, trace messages with zero or more. At the end of a short
// file libjpeg would warn and carry on with a made-up end marker; the other warnings are dropped
// silently and decoding goes on.
void on_message(j_common_ptr c, int level) {
    // A short file is a failure here, not a warning.
    if (level < 0 && c->err->msg_code == JWRN_JPEG_EOF)
        on_error(c);
}

int answer_of(int msg_code) {
    switch (msg_code) {
    case JERR_OUT_OF_MEMORY:
        return kPixNoMemory;
    case JERR_BAD_PRECISION:
    case JERR_EMPTY_IMAGE:
    case JERR_CONVERSION_NOTIMPL:
    case JERR_IMAGE_TOO_BIG:
        return kPixUnsupported;
    case JERR_FILE_WRITE:
        return kPixWrite;
    // Codes not listed count as damaged input, in encode as well as in decode.
    default:
        return kPixRead;
    }
}

// Sizes the line buffer; false when out of memory.
bool size_line(std::vector<JSAMPLE>& line, size_t size) noexcept {
    return orvl::osglue::guarded(
        [&]() -> bool {
            line.resize(size);
            return true;
        },
        [] { return false; });
}

// libjpeg reports errors by a long jump back to the setjmp of these
// functions, past no destructor: the line buffer belongs to the caller.
int decode(std::FILE* in, std::FILE* out, std::vector<JSAMPLE>& line) {
    jpeg_decompress_struct cinfo{};
    Error err{};
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = on_error;
    err.mgr.emit_message = on_message;
    // Set before jpeg_create_decompress, which can already fail. Destroying is harmless even then,
    // because cinfo starts zeroed and libjpeg frees nothing without a memory manager.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return answer_of(err.code);
    }
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, in);
    // TRUE makes a file that holds only tables an error.
    jpeg_read_header(&cinfo, TRUE);
    // The frame comes from the file: a few bytes may claim any size, and a
    // short scan is padded, so a frame larger than the kit takes is refused
    // before any line is written.
    if ((cinfo.num_components != 1 && cinfo.num_components != 3) ||
        uint64_t(cinfo.image_width) * cinfo.image_height * uint64_t(cinfo.num_components) >
            orvl::imagekit::kMaxPixelBytes) {
        jpeg_destroy_decompress(&cinfo);
        return kPixUnsupported;
    }
    // Nor may it be larger than the coded data in the file can fill: that
    // header lies, and the file is refused as damaged.
    struct stat st {};
    // The size of the whole file, headers included, is the upper bound for its coded data. A
    // failed fstat counts as zero bytes.
    const uint64_t coded = ::fstat(fileno(in), &st) == 0 ? uint64_t(st.st_size) : 0;
    if (!orvl::imagekit::declared_size_fits(uint64_t(cinfo.image_width) * cinfo.image_height *
                                                uint64_t(cinfo.num_components),
                                            coded, orvl::imagekit::kJpegExpansion)) {
        jpeg_destroy_decompress(&cinfo);
        return kPixRead;
    }
    // Has to stand between jpeg_read_header, which sets a default, and jpeg_start_decompress,
    // which fixes the output layout.
    cinfo.out_color_space = cinfo.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_start_decompress(&cinfo);
    // output_width and output_components are final only after the start. A colour line of 100
    // pixels takes 300 bytes.
    const size_t size = size_t(cinfo.output_width) * cinfo.output_components;
    if (!size_line(line, size)) {
        jpeg_destroy_decompress(&cinfo);
        return kPixNoMemory;
    }
    int rc = kPixOk;
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = line.data();
        jpeg_read_scanlines(&cinfo, &row, 1);
        if (std::fwrite(row, 1, size, out) != size) {
            rc = kPixWrite;
            break;
        }
    }
    // Skipped after a failed write: finishing with lines still unread is a libjpeg error, whose
    // jump would return kPixRead in place of kPixWrite.
    if (rc == kPixOk)
        jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return rc;
}

int encode(std::FILE* in, std::FILE* out, uint32_t width, uint32_t height,
           std::vector<JSAMPLE>& line) {
    jpeg_compress_struct cinfo{};
    Error err{};
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = on_error;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        return answer_of(err.code);
    }
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, out);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // The defaults depend on in_color_space, so that is set first; the quality comes after, since
    // the defaults would overwrite it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 75, TRUE);
    if (!size_line(line, size_t(width) * 3)) {
        jpeg_destroy_compress(&cinfo);
        return kPixNoMemory;
    }
    jpeg_start_compress(&cinfo, TRUE);
    int rc = kPixOk;
    for (uint32_t y = 0; y < height; ++y) {
        if (std::fread(line.data(), 1, line.size(), in) != line.size()) {
            rc = kPixRead;
            break;
        }
        JSAMPROW row = line.data();
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    // Finishing with fewer lines than image_height is a libjpeg error too, so a short raw file
    // goes straight to the cleanup.
    if (rc == kPixOk)
        jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return rc;
}

} // namespace

int DecompressJpegFile(const char* jpeg_path, int, const char* raw_path, int) {
    if (!jpeg_path || !raw_path)
        return kPixOpen;
    std::FILE* in = std::fopen(jpeg_path, "rbe");
    if (!in)
        return kPixOpen;
    std::FILE* out = std::fopen(raw_path, "wbe");
    if (!out) {
        std::fclose(in);
        return kPixOpen;
    }
    std::vector<JSAMPLE> line;
    int rc = decode(in, out, line);
    std::fclose(in);
    // Buffered lines may reach the disk only here, so a full disk can first show in fclose.
    if (std::fclose(out) != 0 && rc == kPixOk)
        rc = kPixWrite;
    return rc;
}

int CompressRGBFileToJpeg(const char* raw_path, uint32_t width, uint32_t height,
                          const char* jpeg_path, int) {
    if (!raw_path || !jpeg_path)
        return kPixOpen;
    // Tested before any file is opened, so a refused size leaves an existing target untouched.
    // 65500 is libjpeg's usual limit for a side.
    if (width == 0 || height == 0 || width > 65500 || height > 65500)
        return kPixUnsupported;
    std::FILE* in = std::fopen(raw_path, "rbe");
    if (!in)
        return kPixOpen;
    std::FILE* out = std::fopen(jpeg_path, "wbe");
    if (!out) {
        std::fclose(in);
        return kPixOpen;
    }
    std::vector<JSAMPLE> line;
    int rc = encode(in, out, width, height, line);
    std::fclose(in);
    if (std::fflush(out) != 0 && rc == kPixOk)
        rc = kPixWrite;
    if (std::fclose(out) != 0 && rc == kPixOk)
        rc = kPixWrite;
    return rc;
}

// Answers and statuses are different number ranges: answer 7, a failed write, becomes status 14,
// while status 7 is what answer 1 becomes.
IsrDefs::ISTAT pix_status(int answer) {
    switch (answer) {
    case 0:
        return IsrDefs::OK_STATUS;
    case 1:
        return IsrDefs::RUNTIME_ERROR;
    case 2:
        return IsrDefs::FORMAT_NOT_SUPPORTED;
    case 3:
        return IsrDefs::MEMORY_ALLOCATION_PROBLEM;
    case 5:
        return IsrDefs::MEMORY_ALLOCATION_ERROR;
    case 6:
        return IsrDefs::DATA_READ_ERROR;
    case 7:
        return IsrDefs::DATA_WRITE_ERROR;
    case 8:
        return IsrDefs::FILE_OPEN_ERROR;
    default:
        return IsrDefs::ERROR_STATUS;
    }
}

} // namespace orvl::jpegbridge
