// rastertoorvl: CUPS filter for the mono multi-function device. Reads CUPS
// raster (1 bit per pixel) on standard input or from the file argument and
// writes the print-stream job on standard output, through the spooler-side
// library. The queue's printer data come from the PPD, the paper source and
// toner saving from the job options.
//
//   rastertoorvl job user title copies options [file]
#include "rastertoorvl/filterqueue.h"
#include "rastertoorvl/pagecheck.h"
#include "rastertoorvl/placement.h"

#include "inkspool/inkspool.h"

#include <cups/cups.h>
#include <cups/ppd.h>
#include <cups/raster.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace orvl::inkspool;
using orvl::rastertoorvl::FilterQueue;
using orvl::rastertoorvl::PageLimits;
using orvl::rastertoorvl::Placement;
using orvl::rastertoorvl::PlacePage;
using orvl::rastertoorvl::PlaceRow;

namespace {

// Device-mode paper code of a page size in points.
int PaperCode(const cups_page_header2_t& h) {
    struct Size {
        int code;
        double w, l;
    };
    static const Size kSizes[] = {{1, 612, 792},  {5, 612, 1008}, {9, 595, 842},  {7, 522, 756},
                                  {20, 297, 684}, {27, 312, 624}, {11, 420, 595}, {13, 499, 709}};
    // Two points of slack absorb rounding, so 596 x 842 still matches 595 x 842. Width and length
    // are not swapped: a sheet turned on its side gets the custom code.
    for (const Size& s : kSizes)
        if (std::fabs(h.PageSize[0] - s.w) <= 2 && std::fabs(h.PageSize[1] - s.l) <= 2)
            return s.code;
    return 256; // a custom size: centred
}

struct JobOptions {
    int paperSource = 7; // automatic sheet feeder
    bool tonerSave = false;
};

// Works without a PPD too: the raw option text is then the only source. With one, the marked
// choice replaces the raw value wherever the PPD has that option.
JobOptions ReadOptions(ppd_file_t* ppd, const char* optionText) {
    JobOptions o;
    cups_option_t* options = nullptr;
    const int count = cupsParseOptions(optionText, 0, &options);
    const char* slot = cupsGetOption("InputSlot", count, options);
    const char* toner = cupsGetOption("TonerSave", count, options);
    if (ppd) {
        // Defaults must be marked before the job's options, or they would override what the user
        // chose.
        ppdMarkDefaults(ppd);
        cupsMarkOptions(ppd, count, options);
        if (ppd_choice_t* c = ppdFindMarkedChoice(ppd, "InputSlot"))
            slot = c->choice;
        if (ppd_choice_t* c = ppdFindMarkedChoice(ppd, "TonerSave"))
            toner = c->choice;
    }
    // Any other slot name, or none, keeps the default source from JobOptions.
    if (slot && !strcasecmp(slot, "Manual"))
        o.paperSource = 4;
    else if (slot && !strcasecmp(slot, "Cassette"))
        o.paperSource = 14;
    o.tonerSave = toner && (!strcasecmp(toner, "True") || !strcasecmp(toner, "On"));
    // slot and toner may point into this option array, so it is freed only after the last
    // comparison.
    cupsFreeOptions(count, options);
    return o;
}

// Returns a copy, so the value outlives the ppdClose in main. An attribute without a value counts
// as absent.
std::string PpdAttr(ppd_file_t* ppd, const char* name, const char* def) {
    if (ppd)
        if (ppd_attr_t* a = ppdFindAttr(ppd, name, nullptr); a && a->value)
            return a->value;
    return def;
}

// The largest paper the PPD offers; the built-in limits without a PPD.
PageLimits PpdLimits(ppd_file_t* ppd) {
    PageLimits l;
    if (!ppd || ppd->num_sizes <= 0)
        return l;
    // Starting from zero lets a PPD with only small papers tighten the limits; the built-in values
    // would otherwise act as a floor. Width and length are maximised separately and may come from
    // two different papers.
    l.maxWidth = l.maxLength = 0;
    for (int i = 0; i < ppd->num_sizes; ++i) {
        l.maxWidth = std::max<double>(l.maxWidth, ppd->sizes[i].width);
        l.maxLength = std::max<double>(l.maxLength, ppd->sizes[i].length);
    }
    return l;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 6 || argc > 7) {
        std::fprintf(stderr, "Usage: %s job user title copies options [file]\n", argv[0]);
        return 1;
    }
    // With SIGPIPE ignored, a reader that goes away makes write fail with EPIPE, so WritePrinter
    // returns 0 and the normal error path runs instead of the process being killed.
    std::signal(SIGPIPE, SIG_IGN);
    int fd = 0;
    if (argc == 7 && (fd = open(argv[6], O_RDONLY)) < 0) {
        std::perror("ERROR: Unable to open raster file");
        return 1;
    }
    ppd_file_t* ppd = nullptr;
    if (const char* path = std::getenv("PPD"))
        ppd = ppdOpenFile(path);
    // Reads the PPD's marked choices, so it has to run before ppdClose.
    const JobOptions opts = ReadOptions(ppd, argv[5]);

    FilterQueue queue;
    queue.info.printerName = std::getenv("PRINTER") ? std::getenv("PRINTER") : "Orvella";
    queue.info.portName = "CUPS:";
    queue.info.driverName = PpdAttr(ppd, "NickName", "Orvella");
    // Without the attribute the answer is 1. Text that is not a number becomes 0 and is refused
    // below.
    queue.isOrvella = std::atoi(PpdAttr(ppd, "OrvlIsOrvella", "1").c_str());
    queue.isMono = std::atoi(PpdAttr(ppd, "OrvlIsOVDeviceMono", "1").c_str());
    queue.modelName = PpdAttr(ppd, "OrvlModelName", "");
    const PageLimits limits = PpdLimits(ppd);
    if (ppd)
        ppdClose(ppd);
    if (!queue.isOrvella || !queue.isMono) {
        std::fprintf(stderr, "ERROR: The PPD is not one of a mono Orvella device\n");
        return 1;
    }

    cups_raster_t* ras = cupsRasterOpen(fd, CUPS_RASTER_READ);
    cups_page_header2_t page;
    DrvSplJob* job = nullptr;
    RasterJobHeader jh;
    bool ok = true;
    int pages = 0;
    std::vector<uint8_t> line, batch;
    uint32_t margin = 0; // the library's left margin in pixels
    std::vector<uint8_t> placed;
    while (ok && cupsRasterReadHeader2(ras, &page)) {
        // Nothing of a header is used before it was checked.
        if (const std::string why = orvl::rastertoorvl::CheckPageHeader(page, limits);
            !why.empty()) {
            std::fprintf(stderr, "ERROR: %s\n", why.c_str());
            ok = false;
            break;
        }
        // One comparison is enough, because the header check already required equal horizontal and
        // vertical resolution.
        if (job && (page.HWResolution[0] != unsigned(jh.xres))) {
            std::fprintf(stderr, "ERROR: Every page of a job must have the same resolution\n");
            ok = false;
            break;
        }
        // Set from the first page and kept for the whole job, as is the row width derived from it.
        // Later pages are placed against the same margin even if their paper differs.
        if (!job)
            margin = CentredPaper(PaperCode(page)) ? 0 : LeftMarginBytes(page.HWResolution[0]) * 8;
        // Each page keeps its own height (Letter then Legal: 6600 and 8400
        // rows at 600 dpi); every pixel lands where CUPS put it on the paper.
        const Placement place = PlacePage(page, margin);
        // The job starts only when a first page has passed its checks, so a refused first header
        // leaves standard output empty.
        if (!job) {
            jh.paperSize = static_cast<int16_t>(PaperCode(page));
            jh.xres = static_cast<int16_t>(page.HWResolution[0]);
            jh.yres = static_cast<int16_t>(page.HWResolution[1]);
            jh.linesPerPage = static_cast<uint16_t>(place.pageRows);
            jh.paperSource = static_cast<int16_t>(opts.paperSource);
            jh.regular = opts.tonerSave ? 0 : 1;
            // Letter at 600 dpi with a 120-pixel margin: 5100 - 120 = 4980 pixels, rounded up to
            // 623 bytes.
            jh.rowBytes = static_cast<uint16_t>((place.rowPixels + 7) / 8);
            job = DrvSplStartDoc(&queue, static_cast<uint32_t>(std::atoi(argv[1])));
            uint8_t header[kJobHeaderSize];
            PackJobHeader(jh, header);
            uint32_t written = 0;
            // If the header write fails, job is still set, and the cleanup after the loop ends and
            // closes it.
            if (!job || !DrvSplWritePrinter(job, header, kJobHeaderSize, &written)) {
                std::fprintf(stderr, "ERROR: Unable to start the print job\n");
                ok = false;
                break;
            }
        }
        // linesPerPage in the job header holds the first page's height only, so each page states
        // its own row count before it starts.
        DrvSplSetPageLines(job, place.pageRows);
        ++pages;
        // CUPS reads this line from standard error for page accounting: the page number, then the
        // number of copies.
        std::fprintf(stderr, "PAGE: %d 1\n", pages);
        DrvSplStartPage(job);
        // Rows go in the job's row width, inverted (1 = white); a page of
        // another width is cut or filled with white.
        const uint32_t rowBytes = jh.rowBytes;
        // The header check tied this size to the pixel width, so PlaceRow never looks for bytes
        // beyond the buffer.
        line.resize(page.cupsBytesPerLine);
        placed.assign(rowBytes, 0);
        constexpr uint32_t kBatchRows = 32;
        batch.clear();
        // Walks device rows, not raster rows. With 150 top rows and a raster of 6300 on a 6600-row
        // page, rows 0 to 149 and 6450 to 6599 are white.
        for (uint32_t y = 0; y < place.pageRows && ok; ++y) {
            // The first test guards the unsigned subtraction in the second from wrapping.
            const bool fromRaster = y >= place.topRows && y - place.topRows < page.cupsHeight;
            if (fromRaster) {
                if (cupsRasterReadPixels(ras, line.data(), page.cupsBytesPerLine) !=
                    page.cupsBytesPerLine) {
                    std::fprintf(stderr, "ERROR: Raster data ends early\n");
                    ok = false;
                    break;
                }
                // In this colour space 1 means white, while PlaceRow expects 1 for black. Padding
                // bits turned black here are dropped by PlaceRow.
                if (page.cupsColorSpace == CUPS_CSPACE_W)
                    for (uint8_t& b : line)
                        b = static_cast<uint8_t>(~b);
                PlaceRow(line.data(), page.cupsWidth, place.shift, placed);
            } else {
                std::fill(placed.begin(), placed.end(), 0);
            }
            for (uint8_t b : placed)
                batch.push_back(static_cast<uint8_t>(~b));
            // The last row flushes whatever is left: 6600 rows make 206 full batches and one of 8
            // rows.
            if (batch.size() >= size_t(kBatchRows) * rowBytes || y + 1 == place.pageRows) {
                uint32_t written = 0;
                if (!DrvSplWritePrinter(job, batch.data(), uint32_t(batch.size()), &written)) {
                    std::fprintf(stderr, "ERROR: Unable to write print data\n");
                    ok = false;
                }
                batch.clear();
            }
        }
        // Raster rows past the paper are not printed, but read.
        for (uint32_t y = place.pageRows - place.topRows;
             ok && y < page.cupsHeight && place.pageRows > place.topRows; ++y)
            cupsRasterReadPixels(ras, line.data(), page.cupsBytesPerLine);
        // Also reached after a read or write error inside the page, so a started page is ended
        // before the job is.
        DrvSplEndPage(job);
    }
    cupsRasterClose(ras);
    if (fd != 0)
        close(fd);
    // Close comes last, after the abort of a failed job, and its own failure still turns the exit
    // status into an error.
    if (job) {
        DrvSplEndDoc(job);
        if (!ok)
            DrvSplAbort(job);
        if (!DrvSplClose(job))
            ok = false;
    }
    // With no page read and no error, no job was opened, so nothing needs cleaning up here.
    if (pages == 0 && ok) {
        std::fprintf(stderr, "ERROR: No pages found\n");
        return 1;
    }
    return ok ? 0 : 1;
}
