// CSImage: one raster image held by the imaging kit, with its size, class
// and resolution; loaded from and saved to image files (BMP, FlashPix,
// JPEG, PCX, TIFF, and an HTML document of its recognised text), read and
// written line by line, and written into the page-image container.
//
// Every method returns an IsrDefs::ISTAT (0 success). Paths are never
// changed; a format is chosen by the extension of the path's file name,
// compared without regard to case.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "isrdefs/isrdefs.h"

class ImgXFile;

namespace orvl::imagekit {
class FileReader;
}

class CSImage {
public:
    using ISTAT = IsrDefs::ISTAT;

    // Format ids of Load and Save.
    enum Format : uint32_t {
        FORMAT_DETECT = 0,
        FORMAT_BMP = 1,
        FORMAT_FLASHPIX = 2,
        FORMAT_JPEG = 3,
        FORMAT_PCX = 4,
        FORMAT_TIFF = 5,
        FORMAT_HTML = 6, // save only
    };

    // Image classes.
    enum Class : uint32_t { CLASS_BILEVEL = 0, CLASS_GREY = 1, CLASS_PALETTE = 2, CLASS_RGB = 3 };

    // Line flags of GetLineData and PutLineData: 1 one byte per pixel
    // (bilevel 0 black, 255 white; three bytes red, green, blue for RGB),
    // 0 packed bits for bilevel images (most significant bit first, 1 white).
    enum LineFlag : uint32_t { LINE_PACKED = 0, LINE_BYTES = 1 };

    // Target kinds of SaveTiffToPagecodec: the stored encoding 259 (T.6),
    // 263 (grey), 266 (RGB), 260 (device raster coding) or the image's own.
    enum PageKind : uint32_t {
        PAGE_MMR = 0,
        PAGE_GREY = 1,
        PAGE_RGB = 3,
        PAGE_RASTER = 4,
        PAGE_OWN = 5,
    };

    // An empty image: class 3, 24 bits, no kit image, resolutions 0.
    CSImage();
    ~CSImage();
    CSImage(const CSImage&) = delete;
    CSImage& operator=(const CSImage&) = delete;

    // Reads an image file; without readPixels only its size, class and
    // resolutions (and, for the kit's format modules, a blank kit image).
    // Format 0: ".fpx", ".bmp", ".jpg" by the file name, else by content.
    // 4 null path or missing file, 9 open failure, 13 short file, 18 no
    // module or unreadable lines, 23 class not supported, 11 no memory.
    ISTAT Load(const char* path, uint32_t format, uint32_t readPixels);

    // Writes the image: format 2 or ".fpx" FlashPix, 1 or ".bmp" BMP, 6 or
    // ".htm"/".html" the HTML document, else the kit's module of the format
    // (0: by the file name). The option is the module's option word (TIFF:
    // its Compression value; JPEG: quality). 4 null path, 9 open failure,
    // 14 failed write, 15 no module, 23 class the format can not hold.
    ISTAT Save(const char* path, uint32_t format, uint32_t option);
    // Save as TIFF with option 24 (uncompressed).
    ISTAT SaveRGB(const char* path);
    // Writes an uncompressed bilevel TIFF (other classes thresholded).
    ISTAT SaveBWTiff(const char* path);

    // Writes the image as page `page` (from 1) of an open container; a page
    // width above the image width centres the image. 4 null file, page 0,
    // unknown kind or a page narrower than the image; 3 palette image;
    // 14 failed write; 11 no memory.
    ISTAT SaveTiffToPagecodec(ImgXFile* file, uint32_t page, uint32_t pageWidth, uint32_t kind);
    // Creates a container at the path holding the image as page 1.
    ISTAT SaveTiffToPagecodecFormat(const char* path, uint32_t kind);

    // Raw line reading of a file without a kit image: Open sets size, class
    // and bits; ReadLinesRaw gives the next lines as one byte per pixel
    // (three for RGB). 4 missing file, 18 no module, 9 open failure,
    // 23 unsupported class; ReadLinesRaw 11 without buffer, 13 on failure.
    ISTAT Open(const char* path, uint32_t format);
    ISTAT ReadLinesRaw(void* buffer, uint32_t count);
    ISTAT Close();

    // Copies lines first .. first + count - 1 out of or into the image;
    // lineSize is the distance between lines in the buffer (0: the natural
    // size of the flag). 11 no image or lines outside it, 4 a lineSize
    // below the line's bytes, 12 (get) or 13 (put) when a line fails.
    ISTAT GetLineData(uint32_t first, uint32_t count, void* buffer, uint32_t lineSize,
                      uint32_t flag);
    ISTAT PutLineData(uint32_t first, uint32_t count, const void* buffer, uint32_t lineSize,
                      uint32_t flag);

    // Bytes of a natural line (width 0: the image's).
    uint32_t GetLineSize(uint32_t width = 0) const;
    // Pixel bytes of the image (0: the image's size).
    uint32_t GetSize(uint32_t width = 0, uint32_t height = 0) const;

    // Adopts a kit image handle (the current one is released): class, size,
    // bits and any missing resolution come from it. 4 for a handle the kit
    // does not know (the image is then empty).
    ISTAT SetHandle(int32_t handle);
    // Gives the kit image handle away (-1 when none); the image is empty.
    int32_t DetachHandle();
    int32_t GetHandle() const { return handle_; }

    // Stores max(dpi, 36) and gives it to the kit image.
    void SetXResolution(uint32_t dpi);
    void SetYResolution(uint32_t dpi);

    uint32_t GetWidth() const { return width_; }
    uint32_t GetHeight() const { return height_; }
    uint32_t GetXResolution() const { return xRes_; }
    uint32_t GetYResolution() const { return yRes_; }
    uint32_t GetClass() const { return class_; }
    uint32_t GetBits() const { return bits_; }
    // The format id the last load read (1 BMP, 2 FlashPix, 3 JPEG, 4 PCX,
    // 5 TIFF; 3 on a new image) and that file's option word.
    uint32_t GetSourceFormat() const { return sourceFormat_; }
    uint32_t GetSourceOption() const { return sourceOption_; }

    // The image as a packed device-independent bitmap (40-byte header,
    // palette for 1 and 8 bits, rows bottom-up padded to 4 bytes), built
    // once and cached; null when the image has none (no pixels, or a depth
    // other than 1, 8 and 24 bits).
    const std::vector<uint8_t>* GetPackedBitmap();
    // A new bitmap for the caller, not cached; 3 when the image has none,
    // 11 no memory.
    ISTAT CopyPackedBitmap(std::vector<uint8_t>* out) const;

private:
    void Attach(int32_t handle);
    void Release();
    void FreeCaches();
    void RefreshFields();
    ISTAT LoadModule(const char* path, uint32_t format, bool pixels, bool strips);
    ISTAT LoadBmp(const char* path, bool pixels);
    ISTAT LoadFlashPix(const char* path, bool pixels);
    ISTAT SaveModule(const char* path, uint32_t format, uint32_t option);
    ISTAT SaveBmp(const char* path);
    ISTAT SaveFlashPix(const char* path);
    ISTAT SaveHtml(const char* path);
    ISTAT BuildPackedBitmap(std::vector<uint8_t>* out) const;

    uint32_t class_ = CLASS_RGB;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    uint32_t bits_ = 24;
    uint32_t xRes_ = 0;
    uint32_t yRes_ = 0;
    int32_t handle_ = -1;
    std::unique_ptr<std::vector<uint8_t>> packed_; // cached packed bitmap
    uint32_t sourceFormat_ = FORMAT_JPEG;
    uint32_t sourceOption_ = 1;
    std::unique_ptr<orvl::imagekit::FileReader> reader_; // while Open holds a file
};
