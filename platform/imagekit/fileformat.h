// File access through format modules: BMP, FlashPix, JPEG, PCX and TIFF.
//
// A reader describes the file (size, class, depth, option word, resolution,
// palette) and hands out its lines top first, as natural lines (image.h).
// A writer takes the description, the resolution and the palette, then the
// lines top first, and finishes the file at close().
//
// Option words: BMP reports its compression (0 none, 1 RLE8, 2 RLE4,
// 3 bit fields) and always writes uncompressed files. TIFF reports and takes
// the TIFF Compression value (1 none, 3 CCITT G3 and 4 CCITT G4 for bilevel
// images, 5 LZW, 8 Deflate, 32773 PackBits; any other value writes
// uncompressed). JPEG takes a quality of 10 to 100 (any other value: 75) and
// reports 1. PCX and FlashPix report 1 and ignore the word.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "imagekit/image.h"

namespace orvl::imagekit {

enum class Format : uint32_t { Detect = 0, Bmp = 1, FlashPix = 2, Jpeg = 3, Pcx = 4, Tiff = 5 };

const char* format_name(Format f);

// The format named by the extension of the path's file name, compared
// without regard to case (.bmp .dib .fpx .jpg .jpeg .jpe .jfif .pcx .tif
// .tiff); Detect for any other. The path itself is not changed.
Format format_from_extension(std::string_view path);

// The format found from the first bytes of the file; Detect when the file
// can not be read or matches no module.
Format format_from_content(const std::string& path);

struct FileDescriptor {
    Format format = Format::Detect;
    uint32_t width = 0;
    uint32_t height = 0;
    ImageClass image_class = ImageClass::Rgb;
    uint32_t bits = 24;      // as Image::create takes it
    uint32_t option = 1;     // see the option words above
    uint32_t page_count = 1; // pages (images) in the file
};

// Resolution as the file holds it. x_dpi and y_dpi are dots per inch (0 when
// the file gives none); unit, x_value and y_value are the stored numbers
// (TIFF: ResolutionUnit 1 none, 2 inch, 3 centimetre with its rationals;
// BMP: unit 0 with pixels per metre; JPEG: the JFIF unit and densities;
// PCX: unit 2 with dots per inch).
struct FileResolution {
    uint32_t x_dpi = 0, y_dpi = 0;
    uint32_t unit = 0;
    double x_value = 0, y_value = 0;
};

class ByteSource;

class FileReader {
public:
    // Opens page `page` (from 0; only TIFF files have more than one) of a
    // file. Format::Detect chooses the module from the file's content.
    static int32_t open(const std::string& path, Format format, uint32_t page,
                        std::unique_ptr<FileReader>* out);
    // The same over bytes in memory (the bytes must outlive the reader);
    // FlashPix is read from files only.
    static int32_t open_memory(const uint8_t* data, size_t size, Format format, uint32_t page,
                               std::unique_ptr<FileReader>* out);

    virtual ~FileReader();

    const FileDescriptor& descriptor() const { return desc_; }
    const FileResolution& resolution() const { return res_; }
    const std::vector<Rgb>& palette() const { return palette_; }
    uint32_t line_size() const {
        return desc_.image_class == ImageClass::Rgb ? desc_.width * 3 : desc_.width;
    }
    uint32_t lines_read() const { return lines_read_; }

    // The next `count` lines, top first, line_size() bytes each.
    // kErrWrongState when fewer lines are left; kErrRead (or another code)
    // when the file fails. A failed read still uses up its lines, and
    // reading goes on with the next ones: a format that can find its place
    // again (TIFF strips) gives them, any other answers the same failure for
    // the rest of the image.
    int32_t read_lines(uint8_t* buffer, uint32_t count);
    // Bilevel images whose module keeps them packed (TIFF): the next
    // `count` lines as packed lines ((width + 7) / 8 bytes each, 8 pixels a
    // byte, most significant bit first, 1 = white; bits past the width
    // undefined). kErrUnsupported, with nothing used up, when the module
    // gives natural lines only; kErrBadClass for other classes. A failed
    // read uses up its lines, as read_lines does.
    int32_t read_packed_lines(uint8_t* buffer, uint32_t count);

protected:
    FileReader() = default;
    virtual int32_t read_next(uint8_t* buffer, uint32_t count) = 0;
    virtual int32_t read_next_packed(uint8_t*, uint32_t) { return kErrUnsupported; }
    // True when read_next can go on after a failed read.
    virtual bool resumes_after_failure() const { return false; }

    FileDescriptor desc_;
    FileResolution res_;
    std::vector<Rgb> palette_;

private:
    uint32_t lines_read_ = 0;
    bool failed_ = false;
    int32_t failure_ = kOk; // the first failure
};

class FileWriter {
public:
    // Starts the file that is to replace `path`. The descriptor's format must be a module
    // (not Detect); width, height, class and bits as Image::create takes
    // them. kErrBadClass when the format can not hold the class (JPEG:
    // grey and RGB only).
    static int32_t create(const std::string& path, const FileDescriptor& desc,
                          std::unique_ptr<FileWriter>* out);

    // Drops the file if close() was not called. Every format writes beside
    // the file it replaces and takes its place only at a close that
    // completes, so an unfinished or failed save leaves the old file, or
    // none.
    virtual ~FileWriter();

    // Before the first line: resolution in dots per inch, palette of a
    // palette image (1 to 2^bits entries).
    int32_t set_resolution(uint32_t x_dpi, uint32_t y_dpi);
    int32_t set_palette(const std::vector<Rgb>& palette);

    // The next lines, top first, natural lines.
    int32_t write_lines(const uint8_t* buffer, uint32_t count);

    // Finishes the file; kErrWrongState when not every line was written.
    int32_t close();

    const FileDescriptor& descriptor() const { return desc_; }
    uint32_t line_size() const {
        return desc_.image_class == ImageClass::Rgb ? desc_.width * 3 : desc_.width;
    }

protected:
    FileWriter() = default;
    virtual int32_t write_next(const uint8_t* buffer, uint32_t count) = 0;
    virtual int32_t finish(bool complete) = 0;

    FileDescriptor desc_;
    uint32_t x_dpi_ = 0, y_dpi_ = 0;
    std::vector<Rgb> palette_;
    uint32_t lines_written_ = 0;

private:
    bool closed_ = false;
    bool failed_ = false;
};

} // namespace orvl::imagekit
