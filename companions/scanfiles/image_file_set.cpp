// Opening and closing the image file of a job's current page.
#include <unistd.h>

#include "scanfiles/scanfiles.h"

namespace orvl::scanfiles {

// Ties a writer to the list of a job's page files. Opening creates an empty named file first and
// then has the writer open that path; closing either keeps the page or removes its file and list
// entry together.
int32_t OpenImageFile(ImageFileSet& set, const std::string& folder, uint32_t file_type,
                      const ImageGeometry& g) {
    set.writer.reset();
    const char* extension = FileTypeExtension(file_type);
    if (!extension)
        return kStatusBadDepth;
    std::unique_ptr<ImageFileWriter> writer = MakeImageFileWriter(file_type);
    if (!writer)
        return kStatusNoMemory;
    std::string path;
    if (const int32_t rc = MakeTempImageName(folder, extension, &path))
        return rc;
    const int32_t rc = writer->Open(path, FileTypeFormat(file_type), 0, g.width, g.height,
                                    g.bits_per_pixel, g.x_dpi, g.y_dpi);
    if (rc != kStatusOk) {
        // Nobody is handed a file that was never opened.
        writer->Close();
        ::unlink(path.c_str());
        return rc;
    }
    // The path is listed only after a good open, so the last entry is the file of the current
    // writer.
    set.files.push_back(std::move(path));
    set.writer = std::move(writer);
    return kStatusOk;
}

int32_t CloseImageFile(ImageFileSet& set, bool cancelled) {
    if (!set.writer)
        return kStatusOk;
    const int32_t rc = set.writer->Close();
    // After a good close the writer stays set, so a later cancelled call still removes that page.
    if (cancelled || rc != kStatusOk) {
        if (!set.files.empty()) {
            ::unlink(set.files.back().c_str());
            set.files.pop_back();
        }
        set.writer.reset();
    }
    return cancelled ? kStatusOk : rc;
}

} // namespace orvl::scanfiles
