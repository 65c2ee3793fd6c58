// JPEG reader over libjpeg-turbo: grey files as grey images, colour files
// (YCbCr, RGB, CMYK, YCCK) as RGB images, decoded with the library's
// defaults so that the lines equal those of djpeg. A file that ends before
// its image is complete is a read error.
#include <cstring>
#include <vector>

#include "imagekit/codecs.h"
#include "imagekit/jpeg_common.h"

namespace orvl::imagekit {
namespace {

// Decodes JPEG data from a ByteSource into grey or RGB lines. open() connects libjpeg to the
// source through a source manager, reads the header and fills desc_ and res_; the first
// read_next() starts the decompression, and later calls go on from the line reached. Missing data
// is noted in err_.premature_end, which read_header() and decode() turn into kErrRead. Both set
// their own jump point before they call libjpeg, because a fatal error jumps to the one set last.
constexpr size_t kChunk = 65536;

// pub has to stay the first member: libjpeg hands back only cinfo->src, which the callbacks cast
// to Source. The pointers lead to members of the JpegReader that owns this struct.
struct Source {
    jpeg_source_mgr pub;
    ByteSource* src;
    uint64_t offset;
    uint8_t* buffer;
    int* premature_end;
};

void src_init(j_decompress_ptr) {}

boolean src_fill(j_decompress_ptr cinfo) {
    auto* s = reinterpret_cast<Source*>(cinfo->src);
    const int64_t got = s->src->read_at(s->offset, s->buffer, kChunk);
    // A failed read and the end of the data are treated alike. TRUE is returned even then, as
    // FALSE would tell libjpeg to suspend and wait for more input.
    if (got <= 0) {
        // Out of data: hand the decoder an end marker and note the cut.
        static const JOCTET eoi[2] = {0xFF, JPEG_EOI};
        *s->premature_end = 1;
        s->pub.next_input_byte = eoi;
        s->pub.bytes_in_buffer = 2;
        return TRUE;
    }
    s->offset += uint64_t(got);
    s->pub.next_input_byte = s->buffer;
    s->pub.bytes_in_buffer = size_t(got);
    return TRUE;
}

void src_skip(j_decompress_ptr cinfo, long n) {
    auto* s = reinterpret_cast<Source*>(cinfo->src);
    if (n <= 0)
        return;
    // The skip may reach past the buffer: with 100 bytes left and n = 250, the first pass drops
    // 100 and refills, and the other 150 are taken from the new chunk.
    while (n > long(s->pub.bytes_in_buffer)) {
        n -= long(s->pub.bytes_in_buffer);
        s->pub.bytes_in_buffer = 0;
        src_fill(cinfo);
        // Stop with the end marker still unread, so that the decoder finds it next.
        if (*s->premature_end)
            return;
    }
    s->pub.next_input_byte += n;
    s->pub.bytes_in_buffer -= size_t(n);
}

void src_term(j_decompress_ptr) {}

class JpegReader : public FileReader {
public:
    ~JpegReader() override;
    int32_t open(std::unique_ptr<ByteSource> src);

protected:
    int32_t read_next(uint8_t* buffer, uint32_t count) override;

private:
    int32_t read_header();
    int32_t decode(uint8_t* buffer, uint32_t count);

    std::unique_ptr<ByteSource> src_;
    jpeg_decompress_struct cinfo_{};
    JpegError err_{};
    Source mgr_{};
    std::vector<uint8_t> buffer_;
    std::vector<uint8_t> cmyk_;
    bool created_ = false, started_ = false, inverted_cmyk_ = false;
};

JpegReader::~JpegReader() {
    if (created_)
        jpeg_destroy_decompress(&cinfo_);
}

int32_t JpegReader::read_header() {
    cinfo_.err = install_jpeg_error(&err_);
    // The jump returns here a second time, with a nonzero value. The cut is tested before the
    // message code, since a file that ends early can surface as some other fatal error.
    if (setjmp(err_.jump))
        return err_.premature_end ? kErrRead : kit_code_of_jpeg_error(err_.last_code);
    // This call clears the struct except for a few fields such as err, so the error manager goes
    // in before it and the source after it.
    jpeg_create_decompress(&cinfo_);
    created_ = true;
    mgr_.pub.init_source = src_init;
    mgr_.pub.fill_input_buffer = src_fill;
    mgr_.pub.skip_input_data = src_skip;
    mgr_.pub.resync_to_restart = jpeg_resync_to_restart;
    mgr_.pub.term_source = src_term;
    mgr_.src = src_.get();
    mgr_.buffer = buffer_.data();
    mgr_.premature_end = &err_.premature_end;
    cinfo_.src = &mgr_.pub;
    if (jpeg_read_header(&cinfo_, TRUE) != JPEG_HEADER_OK)
        return kErrCorrupt;
    if (err_.premature_end)
        return kErrRead;
    switch (cinfo_.jpeg_color_space) {
    case JCS_GRAYSCALE:
        cinfo_.out_color_space = JCS_GRAYSCALE;
        break;
    case JCS_YCbCr:
    case JCS_RGB:
        cinfo_.out_color_space = JCS_RGB;
        break;
    case JCS_CMYK:
    case JCS_YCCK:
        // libjpeg does not convert CMYK to RGB, so the lines are taken as CMYK and decode() does
        // the rest.
        cinfo_.out_color_space = JCS_CMYK;
        // With an Adobe marker the samples are taken as inverted, 255 standing for no ink.
        inverted_cmyk_ = cinfo_.saw_Adobe_marker;
        break;
    default:
        return kErrUnsupported;
    }
    return kOk;
}

int32_t JpegReader::open(std::unique_ptr<ByteSource> src) {
    src_ = std::move(src);
    buffer_.resize(kChunk);
    const int32_t rc = read_header();
    if (rc != kOk)
        return rc;
    desc_.format = Format::Jpeg;
    desc_.width = cinfo_.image_width;
    desc_.height = cinfo_.image_height;
    desc_.option = 1;
    if (desc_.width == 0 || desc_.height == 0 || desc_.width > kMaxDimension ||
        desc_.height > kMaxDimension)
        return kErrBadSize;
    if (cinfo_.out_color_space == JCS_GRAYSCALE) {
        desc_.image_class = ImageClass::Grey;
        desc_.bits = 8;
    } else {
        desc_.image_class = ImageClass::Rgb;
        desc_.bits = 24;
    }
    // The product is formed in 64 bits, so that it can not wrap before it is compared.
    if (uint64_t(line_size()) * desc_.height > kMaxPixelBytes)
        return kErrTooLarge;
    if (!declared_size_fits(uint64_t(line_size()) * desc_.height, src_->size(), kJpegExpansion))
        return kErrCorrupt; // a frame far larger than the coded data can fill
    if (cinfo_.saw_JFIF_marker) {
        res_.unit = cinfo_.density_unit;
        res_.x_value = cinfo_.X_density;
        res_.y_value = cinfo_.Y_density;
        // Unit 1 is dots per inch and unit 2 dots per centimetre: 118 per centimetre is 299.72,
        // rounded to 300. Unit 0 gives only an aspect ratio, so the dpi fields are left alone.
        if (cinfo_.density_unit == 1) {
            res_.x_dpi = cinfo_.X_density;
            res_.y_dpi = cinfo_.Y_density;
        } else if (cinfo_.density_unit == 2) {
            res_.x_dpi = uint32_t(cinfo_.X_density * 2.54 + 0.5);
            res_.y_dpi = uint32_t(cinfo_.Y_density * 2.54 + 0.5);
        }
    }
    if (cinfo_.out_color_space == JCS_CMYK) {
        cmyk_.resize(size_t(desc_.width) * 4);
    }
    return kOk;
}

int32_t JpegReader::decode(uint8_t* buffer, uint32_t count) {
    // The jump point of read_header() died with its stack frame, so a new one is needed on each
    // call.
    if (setjmp(err_.jump))
        return err_.premature_end ? kErrRead : kit_code_of_jpeg_error(err_.last_code);
    if (!started_) {
        jpeg_start_decompress(&cinfo_);
        started_ = true;
        // The caller's buffer is laid out by desc_, so other output dimensions would not fit it.
        if (cinfo_.output_width != desc_.width || cinfo_.output_height != desc_.height)
            return kErrInternal;
    }
    const uint32_t ls = line_size();
    const bool cmyk = cinfo_.out_color_space == JCS_CMYK;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* line = buffer + size_t(i) * ls;
        // A CMYK row has four bytes a pixel and would overrun the three-byte output line, so it
        // goes through cmyk_.
        JSAMPROW row = cmyk ? cmyk_.data() : line;
        if (jpeg_read_scanlines(&cinfo_, &row, 1) != 1)
            return kErrRead;
        if (cmyk) {
            for (uint32_t x = 0; x < desc_.width; ++x) {
                const uint8_t* p = cmyk_.data() + 4 * x;
                for (int c = 0; c < 3; ++c) {
                    const uint32_t v = inverted_cmyk_ ? p[c] : 255u - p[c];
                    const uint32_t k = inverted_cmyk_ ? p[3] : 255u - p[3];
                    // Colour times black, scaled back to 0..255 with rounding: v = 200 and k = 128
                    // give (25600 + 127) / 255 = 100.
                    line[3 * x + c] = uint8_t((v * k + 127) / 255);
                }
            }
        }
    }
    // libjpeg can fill in the missing part of a cut file and still return the lines, so the flag
    // is checked even after a full loop.
    return err_.premature_end ? kErrRead : kOk;
}

int32_t JpegReader::read_next(uint8_t* buffer, uint32_t count) {
    return decode(buffer, count);
}

} // namespace

int32_t open_jpeg_reader(std::unique_ptr<ByteSource> src, std::unique_ptr<FileReader>* out) {
    return start_module<JpegReader>(out, &JpegReader::open, std::move(src));
}

} // namespace orvl::imagekit
