// Loading and saving whole images through the format modules.
#include "imagekit/imagefile.h"

#include "imagekit/nomemory.h"

namespace orvl::imagekit {

// Carries whole images between memory and files by driving a FileReader or FileWriter that lives
// for one call. read_info stops once the file is open and its descriptor is copied; load goes on
// to create a matching Image and read all lines into it; save describes the image to a writer,
// hands over resolution, palette and lines, and closes it. Errors of the format modules are passed
// on as they come, except for a palette refused in load.
int32_t read_info(const std::string& path, Format format, FileDescriptor* desc, FileResolution* res,
                  uint32_t page) {
    return guarded(
        [&]() -> int32_t {
            if (!desc)
                return kErrBadArgument;
            std::unique_ptr<FileReader> reader;
            const int32_t rc = FileReader::open(path, format, page, &reader);
            if (rc != kOk)
                return rc;
            *desc = reader->descriptor();
            if (res)
                *res = reader->resolution();
            return kOk;
        },
        no_memory);
}

int32_t load(const std::string& path, Format format, Image* out, uint32_t page,
             FileDescriptor* desc, FileResolution* res) {
    return guarded(
        [&]() -> int32_t {
            if (!out)
                return kErrBadArgument;
            std::unique_ptr<FileReader> reader;
            int32_t rc = FileReader::open(path, format, page, &reader);
            if (rc != kOk)
                return rc;
            const FileDescriptor& d = reader->descriptor();
            // desc and res are filled before any pixel is read, so they stay set when a later step
            // fails, whereas out is assigned only after everything has succeeded.
            if (desc)
                *desc = d;
            if (res)
                *res = reader->resolution();
            Image img;
            rc = Image::create(d.width, d.height, d.image_class, d.bits, &img);
            if (rc != kOk)
                return rc;
            if (d.image_class == ImageClass::Palette) {
                rc = img.set_palette(reader->palette());
                // The palette came from the file, so one that set_palette refuses, being empty or
                // longer than 2^bits, means a damaged file. Running out of memory says nothing
                // about the file and keeps its own code.
                if (rc != kOk)
                    return rc == kErrNoMemory ? rc : kErrCorrupt;
            }
            img.set_resolution_dpi(reader->resolution().x_dpi, reader->resolution().y_dpi);
            // Reads every line in one call straight into the pixel buffer, which works because
            // natural lines lie there without padding.
            rc = reader->read_lines(img.line(0), d.height);
            if (rc != kOk)
                return rc;
            *out = std::move(img);
            return kOk;
        },
        no_memory);
}

int32_t save(const Image& image, const std::string& path, Format format, uint32_t option) {
    return guarded(
        [&]() -> int32_t {
            if (image.empty())
                return kErrWrongState;
            if (format == Format::Detect)
                format = format_from_extension(path);
            FileDescriptor d;
            d.format = format;
            d.width = image.width();
            d.height = image.height();
            d.image_class = image.image_class();
            d.bits = image.bits();
            d.option = option;
            std::unique_ptr<FileWriter> writer;
            int32_t rc = FileWriter::create(path, d, &writer);
            if (rc != kOk)
                return rc;
            // Resolution and palette go before the lines, since a writer may need them by then:
            // the FlashPix one refuses palette lines while it has no palette.
            rc = writer->set_resolution(image.x_dpi(), image.y_dpi());
            if (rc == kOk && image.image_class() == ImageClass::Palette)
                rc = writer->set_palette(image.palette());
            if (rc == kOk)
                rc = writer->write_lines(image.line(0), image.height());
            // The writer is closed after a failed step too. The earlier error wins, and the result
            // of close counts only when all before it went well, as some writers produce the file
            // only at that point.
            const int32_t closed = writer->close();
            return rc != kOk ? rc : closed;
        },
        no_memory);
}

} // namespace orvl::imagekit
