// Format detection and the module dispatch of FileReader and FileWriter.
#include "imagekit/fileformat.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "imagekit/bytesource.h"
#include "imagekit/codecs.h"
#include "imagekit/nomemory.h"

namespace orvl::imagekit {

// Finds out which format a file has, from its extension or its first bytes, and passes it to the
// module for that format. The calls of FileReader and FileWriter check their arguments and the
// line count before the module's own code runs, and keep track of lines and failures around it. A
// writer takes its resolution and palette before the first line, then lines up to the height, then
// one close. After a failed write it accepts no more lines.
const char* format_name(Format f) {
    switch (f) {
    case Format::Bmp:
        return "BMP";
    case Format::FlashPix:
        return "FlashPix";
    case Format::Jpeg:
        return "JPEG";
    case Format::Pcx:
        return "PCX";
    case Format::Tiff:
        return "TIFF";
    default:
        return "unknown";
    }
}

Format format_from_extension(std::string_view path) {
    // Cutting off the directory first keeps a dot in a folder name from counting: "scan.v2/page"
    // has no extension and gives Detect.
    const size_t slash = path.find_last_of("/\\");
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos)
        return Format::Detect;
    std::string ext;
    // The cast is needed because tolower is undefined for negative values, which a plain char can
    // have.
    for (char c : name.substr(dot + 1))
        ext.push_back(char(std::tolower(static_cast<unsigned char>(c))));
    if (ext == "bmp" || ext == "dib")
        return Format::Bmp;
    if (ext == "fpx")
        return Format::FlashPix;
    if (ext == "jpg" || ext == "jpeg" || ext == "jpe" || ext == "jfif")
        return Format::Jpeg;
    if (ext == "pcx")
        return Format::Pcx;
    if (ext == "tif" || ext == "tiff")
        return Format::Tiff;
    return Format::Detect;
}

Format sniff_format(const uint8_t* h, size_t n) {
    if (n >= 2 && h[0] == 'B' && h[1] == 'M')
        return Format::Bmp;
    if (n >= 3 && h[0] == 0xFF && h[1] == 0xD8 && h[2] == 0xFF)
        return Format::Jpeg;
    // Both byte orders are taken, with 42 for classic TIFF and 43 for BigTIFF.
    if (n >= 4 && ((h[0] == 'I' && h[1] == 'I' && (h[2] == 42 || h[2] == 43) && h[3] == 0) ||
                   (h[0] == 'M' && h[1] == 'M' && h[2] == 0 && (h[3] == 42 || h[3] == 43))))
        return Format::Tiff;
    static const uint8_t ole[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    if (n >= 8 && std::equal(ole, ole + 8, h))
        return Format::FlashPix;
    // PCX has only one fixed byte, so the next three are checked for plausible values, and the
    // test comes after the stricter ones.
    if (n >= 4 && h[0] == 0x0A && h[1] <= 5 && h[2] <= 1 &&
        (h[3] == 1 || h[3] == 2 || h[3] == 4 || h[3] == 8))
        return Format::Pcx;
    return Format::Detect;
}

Format format_from_content(const std::string& path) {
    return guarded(
        [&]() -> Format {
            auto src = open_file_source(path);
            if (!src)
                return Format::Detect;
            uint8_t head[16] = {};
            const int64_t got = src->read_at(0, head, sizeof head);
            // Passing the count actually read keeps the zero bytes at the end of head from being
            // matched for a short file.
            return got > 0 ? sniff_format(head, size_t(got)) : Format::Detect;
        },
        [] { return Format::Detect; });
}

namespace {

int32_t open_from(std::unique_ptr<ByteSource> src, Format format, uint32_t page,
                  std::unique_ptr<FileReader>* out) {
    // A format named by the caller is used without looking at the content. An empty source reads 0
    // bytes, stays Detect and ends in kErrUnknownFormat.
    if (format == Format::Detect) {
        uint8_t head[16] = {};
        const int64_t got = src->read_at(0, head, sizeof head);
        if (got < 0)
            return kErrRead;
        format = sniff_format(head, size_t(got));
    }
    // This has to follow detection, since only then is it known whether the file is a TIFF, the
    // one format opened here with a page number.
    if (page != 0 && format != Format::Tiff)
        return kErrBadArgument;
    switch (format) {
    case Format::Bmp:
        return open_bmp_reader(std::move(src), out);
    case Format::Pcx:
        return open_pcx_reader(std::move(src), out);
    case Format::Jpeg:
        return open_jpeg_reader(std::move(src), out);
    case Format::Tiff:
        return open_tiff_reader(std::move(src), page, out);
    case Format::FlashPix:
        // The FlashPix module opens the file by its path, which a memory source does not have.
        if (src->path().empty())
            return kErrUnsupported;
        return open_fpx_reader(src->path(), out);
    default:
        return kErrUnknownFormat;
    }
}

} // namespace

FileReader::~FileReader() = default;

int32_t FileReader::open(const std::string& path, Format format, uint32_t page,
                         std::unique_ptr<FileReader>* out) {
    return guarded(
        [&]() -> int32_t {
            if (!out || path.empty())
                return kErrBadArgument;
            auto src = open_file_source(path);
            if (!src)
                return kErrOpen;
            return open_from(std::move(src), format, page, out);
        },
        no_memory);
}

int32_t FileReader::open_memory(const uint8_t* data, size_t size, Format format, uint32_t page,
                                std::unique_ptr<FileReader>* out) {
    return guarded(
        [&]() -> int32_t {
            // Null data is accepted together with size 0 and treated as an empty source.
            if (!out || (!data && size))
                return kErrBadArgument;
            return open_from(memory_source(data, size), format, page, out);
        },
        no_memory);
}

int32_t FileReader::read_lines(uint8_t* buffer, uint32_t count) {
    if (!buffer)
        return kErrBadArgument;
    // Compares with what is left instead of adding, so a huge count can not overflow. With 90 of
    // 100 lines read, 11 is refused and 10 accepted.
    if (count > desc_.height - lines_read_)
        return kErrWrongState;
    if (count == 0)
        return kOk;
    // Once a read has failed, the module is not called again unless it says it can resume. The
    // first error is returned instead.
    const bool again = failed_ && !resumes_after_failure();
    const int32_t rc =
        again ? failure_ : guarded([&] { return read_next(buffer, count); }, no_memory);
    lines_read_ += count; // used up, read or not: the next call goes on below
    if (rc != kOk) {
        if (!failed_)
            failure_ = rc;
        failed_ = true;
        // No stale bytes: white lines (palette index 0).
        const int blank = desc_.image_class == ImageClass::Palette ? 0 : 0xFF;
        std::memset(buffer, blank, size_t(count) * line_size());
        return rc;
    }
    return kOk;
}

int32_t FileReader::read_packed_lines(uint8_t* buffer, uint32_t count) {
    if (!buffer)
        return kErrBadArgument;
    if (desc_.image_class != ImageClass::Bilevel)
        return kErrBadClass;
    if (count > desc_.height - lines_read_)
        return kErrWrongState;
    if (count == 0)
        return kOk;
    if (failed_ && !resumes_after_failure())
        return failure_;
    const int32_t rc = guarded([&] { return read_next_packed(buffer, count); }, no_memory);
    // Returns before the line count and the failure state change, so the caller can still ask
    // read_lines for the same lines.
    if (rc == kErrUnsupported)
        return rc;
    lines_read_ += count;
    if (rc != kOk) {
        // Only the first failure is kept, as it is the one later calls return.
        if (!failed_)
            failure_ = rc;
        failed_ = true;
    }
    return rc;
}

FileWriter::~FileWriter() = default;

int32_t FileWriter::create(const std::string& path, const FileDescriptor& desc,
                           std::unique_ptr<FileWriter>* out) {
    return guarded(
        [&]() -> int32_t {
            if (!out || path.empty())
                return kErrBadArgument;
            // The descriptor must describe an image the kit can make.
            if (desc.width == 0 || desc.height == 0 || desc.width > kMaxDimension ||
                desc.height > kMaxDimension)
                return kErrBadSize;
            // The modules rely on these pairs of class and depth, so they are checked before any
            // module creates a file.
            switch (desc.image_class) {
            case ImageClass::Bilevel:
                if (desc.bits != 1)
                    return kErrBadClass;
                break;
            case ImageClass::Grey:
                if (desc.bits != 8)
                    return kErrBadClass;
                break;
            case ImageClass::Palette:
                if (desc.bits != 1 && desc.bits != 4 && desc.bits != 8)
                    return kErrBadClass;
                break;
            case ImageClass::Rgb:
                if (desc.bits != 24)
                    return kErrBadClass;
                break;
            default:
                return kErrBadClass;
            }
            // The format must be named in the descriptor. Detect ends in the default case, as the
            // extension of the path is not consulted here.
            switch (desc.format) {
            case Format::Bmp:
                return create_bmp_writer(path, desc, out);
            case Format::Pcx:
                return create_pcx_writer(path, desc, out);
            case Format::Jpeg:
                return create_jpeg_writer(path, desc, out);
            case Format::Tiff:
                return create_tiff_writer(path, desc, out);
            case Format::FlashPix:
                return create_fpx_writer(path, desc, out);
            default:
                return kErrUnknownFormat;
            }
        },
        no_memory);
}

int32_t FileWriter::set_resolution(uint32_t x_dpi, uint32_t y_dpi) {
    // A module may write its header with the first lines, as the BMP writer does, so a later
    // change would not reach the file.
    if (lines_written_ || closed_)
        return kErrWrongState;
    x_dpi_ = x_dpi;
    y_dpi_ = y_dpi;
    return kOk;
}

int32_t FileWriter::set_palette(const std::vector<Rgb>& palette) {
    return guarded(
        [&]() -> int32_t {
            if (lines_written_ || closed_)
                return kErrWrongState;
            if (desc_.image_class != ImageClass::Palette)
                return kErrBadClass;
            // The depth limits the palette: 4 bits allow up to 1 << 4 = 16 colours.
            if (palette.empty() || palette.size() > (size_t(1) << desc_.bits))
                return kErrBadArgument;
            palette_ = palette;
            return kOk;
        },
        no_memory);
}

int32_t FileWriter::write_lines(const uint8_t* buffer, uint32_t count) {
    if (!buffer)
        return kErrBadArgument;
    if (closed_ || failed_ || count > desc_.height - lines_written_)
        return kErrWrongState;
    if (count == 0)
        return kOk;
    const int32_t rc = guarded([&] { return write_next(buffer, count); }, no_memory);
    if (rc != kOk) {
        failed_ = true;
        return rc;
    }
    // Counted only after success, because during write_next the module takes lines_written_ as the
    // number of the first line in the buffer.
    lines_written_ += count;
    return kOk;
}

int32_t FileWriter::close() {
    if (closed_)
        return kErrWrongState;
    // Set before finish runs, so that a second close is refused even if finish fails.
    closed_ = true;
    const bool complete = !failed_ && lines_written_ == desc_.height;
    // finish also runs for an incomplete image, so that the module can close its file.
    const int32_t rc = guarded([&] { return finish(complete); }, no_memory);
    // For an incomplete image the result of finish is dropped: a failed write gives kErrWrite, and
    // missing lines give kErrWrongState.
    if (!complete)
        return failed_ ? kErrWrite : kErrWrongState;
    return rc;
}

} // namespace orvl::imagekit
