// The page-image file of a fax job: created in the instance's fax folder,
// one T.6 page per printed page, the driver's lines inverted (1 = black).
#include "tcspooler/spooljob.h"

#include "boundary/boundary.h"
#include "instance/instance.h"
#include "pagecodec/imgxfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace orvl::tcspooler {

namespace {

// Error 7 keeps the caller's own code, 10 for creating and 11 for writing or closing; every other
// container error becomes 16.
int container_code(int error, int fallback) {
    return error == 7 ? fallback : 16;
}

} // namespace

int Fx_IMFCreate(std::unique_ptr<ImgXFile>* file, const std::string& path) {
    if (!file || path.empty())
        return 2;
    return boundary::guarded(
        [&] {
            // The caller's pointer is set only once the container is open, so a failed call leaves
            // it as it was.
            auto f = std::make_unique<ImgXFile>();
            int error = 0;
            if (!f->Open(path.c_str(), 0x1002, error))
                return error == IMG_ERR_MEMORY ? 5 : container_code(error, 10);
            *file = std::move(f);
            return 0;
        },
        [] { return 5; });
}

int Fx_IMFClose(std::unique_ptr<ImgXFile>* file, bool remove) {
    if (!file || !*file)
        return 4;
    int error = 0;
    const int ok = (*file)->Close(remove ? 0 : 1, error);
    // Let go whether or not the close succeeded, so a second call finds no file and answers 4.
    file->reset();
    return ok ? 0 : container_code(error, 11);
}

int Fx_IMFInitPageWrite(ImgXFile* file, uint32_t encoding, uint32_t bit_order, uint32_t width,
                        uint32_t xdpi, uint32_t ydpi, uint32_t lines) {
    if (!file)
        return 4;
    uint32_t count = 0;
    if (!file->GetPageCount(count))
        return 16;
    // 263 and 266 are stored as they come; anything else, such as the 262 Drvx_WritePageHdr passes
    // for pages that aren't RGB, is stored as 259.
    const uint32_t stored = encoding == 263 || encoding == 266 ? encoding : 259;
    int error = 0;
    if (!file->InitializePageWrite(count + 1, encoding, stored, width, lines, xdpi, ydpi, bit_order,
                                   1, error))
        return container_code(error, 11);
    return 0;
}

int Fx_IMFWriteData(ImgXFile* file, const uint8_t* data, uint32_t length) {
    if (!file)
        return 4;
    if (!data || length == 0 || length > 65535)
        return 2;
    int error = 0;
    return file->WritePageData(data, length, error) ? 0 : container_code(error, 11);
}

int Fx_IMFEndPageWrite(ImgXFile* file) {
    if (!file)
        return 4;
    int error = 0;
    return file->EndPage(error) ? 0 : container_code(error, 11);
}

std::string CheckHeader(const tcraster::FaxPageHeader& h) {
    // Must be ruled out before any scan line arrives, because Drvx_WriteScanLines divides by this
    // value.
    if (h.bytesPerLine == 0)
        return "no bytes per line";
    if (h.colorFormat == tcraster::kColorRgb && h.bytesPerLine % 3 != 0)
        return "RGB lines that are no whole pixels";
    // Only a portrait value of exactly 1 takes the height; any other value makes the width the
    // line count. A count of 20000 still passes, 20001 does not.
    const uint32_t lines = h.portrait == 1 ? h.height : h.width;
    if (lines == 0 || lines > kMaxLines)
        return "a page of " + std::to_string(lines) + " lines";
    for (uint32_t r : {uint32_t(h.xResolution), uint32_t(h.yResolution)})
        if (r != 100 && r != 200 && r != 400)
            return "a resolution of " + std::to_string(r) + " dpi";
    return {};
}

bool Drvx_CreateImageFile(FaxSpoolJob* job) {
    // The instance's own fax folder: no shared temporary folder, no
    // fallback name that another job could share.
    const std::string root = instance::path(instance::Folder::Root);
    if (root.empty()) {
        job->status = 10;
        return false;
    }
    const std::string dir = root + "/tmp/fax";
    // Both calls fail harmlessly when the folders exist already; a folder that could not be made
    // shows up as mkstemp failing below.
    mkdir((root + "/tmp").c_str(), 0700);
    mkdir(dir.c_str(), 0700);
    // mkstemp replaces the last six X, so each name begins with FAX.
    std::string path = dir + "/FAXXXXXXX";
    const int fd = mkstemp(path.data());
    if (fd < 0) {
        job->status = 10;
        return false;
    }
    // mkstemp only reserves the name here; the container opens the file again by its path.
    close(fd);
    job->status = static_cast<uint32_t>(Fx_IMFCreate(&job->file, path));
    if (job->status != 0) {
        // Without this a job that never started would leave its reserved file behind.
        unlink(path.c_str());
        return false;
    }
    job->path = std::move(path);
    return true;
}

bool Drvx_WritePageHdr(FaxSpoolJob* job) {
    const tcraster::FaxPageHeader& h = job->header;
    const bool rgb = h.colorFormat == tcraster::kColorRgb;
    // 216 bytes a line make 1728 pixels at one bit each; an RGB line of 1728 bytes makes 576
    // pixels at three bytes each.
    const uint32_t width = rgb ? h.bytesPerLine / 3u : h.bytesPerLine * 8u;
    const uint32_t lines = h.portrait == 1 ? h.height : h.width;
    job->status = static_cast<uint32_t>(Fx_IMFInitPageWrite(
        job->file.get(), rgb ? 266 : 262, 1, width, h.xResolution, h.yResolution, lines));
    if (job->status != 0)
        return false;
    // Set only after the container took the page, so scan lines are refused while no page is open.
    job->page_open = true;
    job->lines_in_page = 0;
    return true;
}

bool Drvx_WriteScanLines(FaxSpoolJob* job, const uint8_t* data, uint32_t count) {
    const tcraster::FaxPageHeader& h = job->header;
    const uint32_t bpl = h.bytesPerLine;
    const uint32_t page_lines = h.portrait == 1 ? h.height : h.width;
    // Bytes after the last whole line are dropped, not kept for the next write: 2260 bytes at 216
    // a line count as 10 lines.
    uint32_t lines = count / bpl;
    if (!job->page_open || lines == 0) {
        job->status = 1;
        return false;
    }
    // Lines past the page's own count are no part of it.
    if (job->lines_in_page + lines > page_lines) {
        job->status = 1;
        return false;
    }
    const bool invert = h.colorFormat != tcraster::kColorRgb;
    // Pieces of whole lines within the container's 65535-byte blocks.
    const uint32_t piece_lines = std::max<uint32_t>(1, 65535 / bpl);
    // The caller's data is const, so the inversion works on a copy. At 216 bytes a line a piece
    // holds 303 lines (65448 bytes), and a page of 2200 lines goes out as seven such pieces and
    // one of 79.
    std::vector<uint8_t> piece;
    while (lines > 0) {
        const uint32_t n = std::min(lines, piece_lines);
        piece.assign(data, data + static_cast<size_t>(n) * bpl);
        if (invert)
            for (uint8_t& b : piece)
                b = static_cast<uint8_t>(~b);
        if (Fx_IMFWriteData(job->file.get(), piece.data(), static_cast<uint32_t>(piece.size())) !=
            0) {
            job->status = 1;
            return false;
        }
        // Counted piece by piece, so after a failure the count still matches what the container
        // accepted.
        job->lines_in_page += n;
        data += piece.size();
        lines -= n;
    }
    return true;
}

bool Drvx_WritePageEnd(FaxSpoolJob* job) {
    if (!job->page_open) {
        job->status = 4;
        return false;
    }
    // Cleared before the page is ended, so a failed end can't be tried again: the next call
    // answers 4. Only pages that ended well are counted.
    job->page_open = false;
    job->status = static_cast<uint32_t>(Fx_IMFEndPageWrite(job->file.get()));
    if (job->status != 0)
        return false;
    ++job->pages;
    return true;
}

bool Drvx_ReleaseImageFile(FaxSpoolJob* job) {
    job->status = static_cast<uint32_t>(Fx_IMFClose(&job->file, false));
    return job->status == 0;
}

} // namespace orvl::tcspooler
