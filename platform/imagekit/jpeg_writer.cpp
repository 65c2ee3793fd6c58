// JPEG writer over libjpeg-turbo: grey and RGB images, baseline, with a
// JFIF density in dots per inch.
#include <unistd.h>

#include <cstdio>

#include "imagekit/codecs.h"
#include "imagekit/jpeg_common.h"
#include "imagekit/outfile.h"

namespace orvl::imagekit {
namespace {

// Encodes grey or RGB lines with libjpeg into a new file beside the target. create() checks class
// and size and opens that file, the first write_next() sets up the compressor, and finish() ends
// the stream, closes the file and then commits it over the target. If the save fails or is given
// up, beside_ removes the new file and the target stays as it was. start(), encode() and end()
// each set their own jump point for fatal errors.
class JpegWriter : public FileWriter {
public:
    ~JpegWriter() override;
    int32_t create(const std::string& path, const FileDescriptor& desc);

protected:
    int32_t write_next(const uint8_t* buffer, uint32_t count) override;
    int32_t finish(bool complete) override;

private:
    int32_t start();
    int32_t encode(const uint8_t* buffer, uint32_t count);
    int32_t end();

    FileBeside beside_; // takes the target's place when the image is whole
    FILE* file_ = nullptr;
    jpeg_compress_struct cinfo_{};
    JpegError err_{};
    bool created_ = false, started_ = false;
};

JpegWriter::~JpegWriter() {
    if (created_)
        jpeg_destroy_compress(&cinfo_);
    if (file_)
        std::fclose(file_);
}

int32_t JpegWriter::create(const std::string& path, const FileDescriptor& desc) {
    desc_ = desc;
    if (desc.image_class != ImageClass::Grey && desc.image_class != ImageClass::Rgb)
        return kErrBadClass;
    // 65500 is libjpeg's own limit for a side; testing it here refuses the image before a file is
    // made.
    if (desc.width > 65500 || desc.height > 65500)
        return kErrBadSize;
    int fd = -1;
    if (!beside_.make(path, &fd))
        return kErrOpen;
    // From here the stream owns the descriptor and fclose() closes it; only when fdopen() fails
    // must it be closed by hand.
    file_ = ::fdopen(fd, "wb");
    if (!file_) {
        ::close(fd);
        return kErrOpen;
    }
    return kOk;
}

int32_t JpegWriter::start() {
    cinfo_.err = install_jpeg_error(&err_);
    if (setjmp(err_.jump))
        return kit_code_of_jpeg_error(err_.last_code);
    jpeg_create_compress(&cinfo_);
    created_ = true;
    jpeg_stdio_dest(&cinfo_, file_);
    cinfo_.image_width = desc_.width;
    cinfo_.image_height = desc_.height;
    const bool grey = desc_.image_class == ImageClass::Grey;
    cinfo_.input_components = grey ? 1 : 3;
    cinfo_.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    // The defaults depend on in_color_space, which must be set before, and they overwrite quality
    // and density, which must be set after.
    jpeg_set_defaults(&cinfo_);
    // Options outside 10 to 100 select 75, so the usual option 1 does not mean quality 1.
    const int quality = desc_.option >= 10 && desc_.option <= 100 ? int(desc_.option) : 75;
    jpeg_set_quality(&cinfo_, quality, TRUE);
    cinfo_.write_JFIF_header = TRUE;
    if (x_dpi_ && y_dpi_) {
        cinfo_.density_unit = 1;
        // JFIF stores 16 bits, so 70000 is written as 65535 instead of wrapping to 4464.
        cinfo_.X_density = uint16_t(std::min<uint32_t>(x_dpi_, 0xFFFF));
        cinfo_.Y_density = uint16_t(std::min<uint32_t>(y_dpi_, 0xFFFF));
    }
    jpeg_start_compress(&cinfo_, TRUE);
    started_ = true;
    return kOk;
}

int32_t JpegWriter::encode(const uint8_t* buffer, uint32_t count) {
    if (setjmp(err_.jump))
        return kit_code_of_jpeg_error(err_.last_code);
    const uint32_t ls = line_size();
    for (uint32_t i = 0; i < count; ++i) {
        // libjpeg's row type is not const, but the compressor only reads the row.
        JSAMPROW row = const_cast<JSAMPROW>(buffer + size_t(i) * ls);
        if (jpeg_write_scanlines(&cinfo_, &row, 1) != 1)
            return kErrWrite;
    }
    return kOk;
}

int32_t JpegWriter::write_next(const uint8_t* buffer, uint32_t count) {
    if (!started_) {
        const int32_t rc = start();
        if (rc != kOk)
            return rc;
    }
    return encode(buffer, count);
}

int32_t JpegWriter::end() {
    if (setjmp(err_.jump))
        return kit_code_of_jpeg_error(err_.last_code);
    jpeg_finish_compress(&cinfo_);
    return kOk;
}

int32_t JpegWriter::finish(bool complete) {
    int32_t rc = kOk;
    // An incomplete image skips end(), as jpeg_finish_compress() raises a fatal error when lines
    // are missing.
    if (complete && started_)
        rc = end();
    // The first failure decides the code, yet the later steps still run so that the file gets
    // closed.
    if (std::fflush(file_) != 0 && rc == kOk)
        rc = kErrWrite;
    if (std::ferror(file_) && rc == kOk)
        rc = kErrWrite;
    if (std::fclose(file_) != 0 && rc == kOk)
        rc = kErrClose;
    file_ = nullptr;
    if (complete && rc == kOk && !beside_.commit())
        rc = kErrWrite;
    return rc;
}

} // namespace

int32_t create_jpeg_writer(const std::string& path, const FileDescriptor& desc,
                           std::unique_ptr<FileWriter>* out) {
    return start_module<JpegWriter>(out, &JpegWriter::create, path, desc);
}

} // namespace orvl::imagekit
