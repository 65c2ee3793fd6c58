// Scan image files of the tool box: one writer interface over the BMP,
// FlashPix, JPEG, PCX and TIFF writers, the private temporary names, the
// open and close steps of a job's image file, the packed bottom-up band
// bitmap, and the joining of a scanner's reads into whole rows.
//
// Rows are handed over top row first, as the scanner delivers them: 1 bit
// (8 pixels a byte, most significant bit first, 1 = white), 8 bits (grey) or
// 24 bits (R, G, B) per pixel, each row `bytes_per_row` bytes long. The
// width is pixels per line; bytes per row is the transfer's stride and may
// be longer than the width needs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace orvl::imagekit {
class FileWriter;
struct FileDescriptor;
} // namespace orvl::imagekit

namespace orvl::scanfiles {

// Status codes of a scan job that these files give.
enum ScanFileStatus : int32_t {
    kStatusOk = 0,
    kStatusNoMemory = 8001,     // memory or an object could not be created
    kStatusDiskFull = 8003,     // the disk is full
    kStatusBadDepth = 8004,     // depth the writer does not take, or no writer for the type
    kStatusNoArgument = 8006,   // no path
    kStatusCreateFailed = 8011, // the image file could not be created
    kStatusCloseFailed = 8012,  // the image file could not be closed
    kStatusWriteFailed = 8014,  // the image file could not be written
    kStatusNoLibrary = 8020,    // the image library could not be loaded
    kStatusReadOnly = 8100,     // the disk is write-protected
    kStatusNoFolder = 8101,     // the path of the image file does not exist
};

// Format codes of ImageFileWriter::Open, by file type (ToolSettings
// file_type 0 to 4).
enum ScanFileFormat : uint32_t {
    kFormatBmp = 1,
    kFormatFpx = 2,
    kFormatJpeg = 3,
    kFormatPcx = 4,
    kFormatTiff = 5,
};

// ".BMP", ".FPX", ".JPG", ".PCX", ".TIF" for file types 0 to 4; nullptr for
// any other type.
const char* FileTypeExtension(uint32_t file_type);
// The format code of a file type (1 to 5); 0 for any other type.
uint32_t FileTypeFormat(uint32_t file_type);

class ImageFileWriter {
public:
    virtual ~ImageFileWriter();

    // Creates the file for an image of the given size, depth (1, 8 or 24)
    // and resolution. `reserved` is 0.
    virtual int32_t Open(const std::string& path, uint32_t format, uint32_t reserved,
                         uint32_t width, uint32_t height, uint32_t bits_per_pixel, uint32_t x_dpi,
                         uint32_t y_dpi) = 0;
    // Rows first_row .. first_row + row_count - 1, top first; `rows` holds
    // row_count x bytes_per_row bytes.
    virtual int32_t WriteLines(uint32_t first_row, uint32_t row_count,
                               std::span<const uint8_t> rows, uint32_t bytes_per_row) = 0;
    // Finishes and closes the file; kStatusCloseFailed when that fails or
    // when an earlier write failed (the file is then not a whole image).
    virtual int32_t Close() = 0;
};

// The BMP writer: an uncompressed bottom-up BMP with a black-then-white
// palette (1 bit), a 256-entry grey palette (8 bits) or none (24 bits,
// stored B, G, R). Each row is written at its place from the end of the
// file, so rows may come in any number of bands. Rows of the file have the
// BMP stride; each transfer row fills it from its own bytes per row.
class BmpFileWriter : public ImageFileWriter {
public:
    BmpFileWriter();
    ~BmpFileWriter() override;
    int32_t Open(const std::string& path, uint32_t format, uint32_t reserved, uint32_t width,
                 uint32_t height, uint32_t bits_per_pixel, uint32_t x_dpi, uint32_t y_dpi) override;
    int32_t WriteLines(uint32_t first_row, uint32_t row_count, std::span<const uint8_t> rows,
                       uint32_t bytes_per_row) override;
    int32_t Close() override;

private:
    int fd_ = -1;
    bool failed_ = false;
    uint32_t width_ = 0, height_ = 0, bits_ = 0;
    uint64_t file_size_ = 0;
};

// What the writers through the imaging kit share: the open file, bands
// taken in order, and rows turned into the kit's natural lines.
class KitLineWriter : public ImageFileWriter {
public:
    KitLineWriter();
    ~KitLineWriter() override;
    int32_t Close() override;

protected:
    // Creates the file with its resolution for rows of `bits_per_pixel`;
    // false when either fails.
    bool Create(const std::string& path, const imagekit::FileDescriptor& desc,
                uint32_t bits_per_pixel, uint32_t x_dpi, uint32_t y_dpi);
    // False for a band the kit cannot take: out of order, short, or after
    // a failure (it would land at the wrong place).
    bool TakesBand(uint32_t first_row, uint32_t row_count, std::span<const uint8_t> rows,
                   uint32_t bytes_per_row) const;
    // Writes the band as natural lines of the file's line size; with `rgb`
    // 1- and 8-bit rows become 24-bit RGB.
    int32_t WriteNatural(uint32_t row_count, std::span<const uint8_t> rows, uint32_t bytes_per_row,
                         bool rgb);

    std::unique_ptr<imagekit::FileWriter> file_;
    uint32_t width_ = 0, bits_ = 0;
    uint32_t next_row_ = 0;
};

// FlashPix through the imaging kit's FlashPix module: the rows as 24-bit
// RGB (1 bit: set 255,255,255, clear 0,0,0; 8 bits: grey in all three).
class FpxFileWriter : public KitLineWriter {
public:
    int32_t Open(const std::string& path, uint32_t format, uint32_t reserved, uint32_t width,
                 uint32_t height, uint32_t bits_per_pixel, uint32_t x_dpi, uint32_t y_dpi) override;
    int32_t WriteLines(uint32_t first_row, uint32_t row_count, std::span<const uint8_t> rows,
                       uint32_t bytes_per_row) override;
};

// JPEG, PCX and TIFF through the imaging kit's line writers. A JPEG of a
// 1-bit image is written as 8-bit grey.
class KitFileWriter : public KitLineWriter {
public:
    int32_t Open(const std::string& path, uint32_t format, uint32_t reserved, uint32_t width,
                 uint32_t height, uint32_t bits_per_pixel, uint32_t x_dpi, uint32_t y_dpi) override;
    int32_t WriteLines(uint32_t first_row, uint32_t row_count, std::span<const uint8_t> rows,
                       uint32_t bytes_per_row) override;

private:
    bool expand_ = false; // 1-bit rows written as grey
};

// A writer for a file type (0 to 4), or nullptr.
std::unique_ptr<ImageFileWriter> MakeImageFileWriter(uint32_t file_type);

// A new, empty, private (0600) file in `folder` named "OVT" + four hex
// digits + `extension` (".BMP", ...), created exclusively so no other file
// is taken over; its path in *path. kStatusNoFolder when the folder does not
// exist, kStatusReadOnly when it can not be written, kStatusCreateFailed
// when no free name is found or on any other failure.
int32_t MakeTempImageName(const std::string& folder, const char* extension, std::string* path);

// Geometry of the image being scanned.
struct ImageGeometry {
    uint32_t width = 0;  // pixels per line
    uint32_t height = 0; // lines
    uint32_t bits_per_pixel = 0;
    uint32_t x_dpi = 0, y_dpi = 0;
};

// The image files of one job: the current writer and the paths written so
// far, in scan order.
struct ImageFileSet {
    std::unique_ptr<ImageFileWriter> writer;
    std::vector<std::string> files;
};

// Deletes a writer left from the previous image, picks the writer by the
// file type, makes a temporary name in `folder`, appends the path to the
// list and opens the writer with the geometry. A failing open deletes the
// writer (and the new file) and is the result; no writer: kStatusNoMemory
// (kStatusBadDepth for an unknown file type).
int32_t OpenImageFile(ImageFileSet& set, const std::string& folder, uint32_t file_type,
                      const ImageGeometry& geometry);

// Closes the current writer (none: 0). When the image was cancelled or the
// close failed, the last file of the list is deleted from the disk and from
// the list, and the writer is deleted. The result is the close's status
// (kStatusCloseFailed when it failed), 0 for a cancelled image.
int32_t CloseImageFile(ImageFileSet& set, bool cancelled);

// A packed bottom-up bitmap of a band: a 40-byte bitmap information header
// (little-endian, as in a BMP file after its 14-byte file header), the
// palette (1 bit: black, white; 8 bits: 256 greys; 24 bits: none; four bytes
// B, G, R, 0 each) and the rows, the band's last row first, each padded to a
// multiple of 4 bytes (24-bit pixels stored B, G, R). Of each given row only
// the bytes of the width's pixels within bytes_per_row are read; the rest
// of a stride is zero. Empty when
// memory is short or the arguments do not describe the rows.
std::vector<uint8_t> MakeBandBitmap(std::span<const uint8_t> rows, uint32_t bytes_per_row,
                                    uint32_t row_count, uint32_t width, uint32_t bits_per_pixel);

// Offsets inside a band bitmap.
inline constexpr uint32_t kBandHeaderSize = 40;
uint32_t BandBitmapPixelOffset(uint32_t bits_per_pixel);
uint32_t BandBitmapStride(uint32_t width, uint32_t bits_per_pixel);

// Joins a scanner's reads, of any length, into whole rows of bytes_per_row
// bytes and hands them on as bands of whole rows, numbered from 0.
class RowJoiner {
public:
    // (first row, row count, rows, bytes per row); a non-zero result stops
    // the joining and is returned by Add.
    using Sink = std::function<int32_t(uint32_t first_row, uint32_t row_count,
                                       std::span<const uint8_t> rows, uint32_t bytes_per_row)>;

    // Rows past `max_rows` (0: no limit) are dropped.
    explicit RowJoiner(uint32_t bytes_per_row, uint32_t max_rows = 0);

    // Appends the bytes of one read; every row completed by them goes to
    // the sink (the rows wholly inside `bytes` in one band).
    int32_t Add(std::span<const uint8_t> bytes, const Sink& sink);

    uint32_t rows_done() const { return rows_done_; }
    // Bytes of a row begun but not yet completed.
    size_t pending_bytes() const { return partial_.size(); }

private:
    uint32_t bytes_per_row_;
    uint32_t max_rows_;
    uint32_t rows_done_ = 0;
    std::vector<uint8_t> partial_;
};

} // namespace orvl::scanfiles
