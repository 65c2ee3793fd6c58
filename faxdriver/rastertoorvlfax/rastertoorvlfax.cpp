// rastertoorvlfax: CUPS filter of the fax printer. It plays the graphics
// engine for the fax graphics driver: 1-bit CUPS raster in, each page drawn
// into the driver's surface, and the driver's writes and page bounds out as
// a fax job stream (application/vnd.orvella-faxjob) for the backend.
//
//   rastertoorvlfax job user title copies options [file]
#include "rastertoorvlfax/jobmode.h"
#include "rastertoorvlfax/placepage.h"

#include "tcraster/faxjob.h"
#include "tcraster/tcraster.h"

#include <cups/raster.h>
#include <fcntl.h>
#include <unistd.h>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace orvl;
using namespace orvl::rastertoorvlfax;

namespace {

// The engine side: the driver's writes become records of the job stream.
class FilterEngine : public tcraster::FaxEngine {
public:
    // The writer is borrowed, not owned, and must outlive the device that calls this engine.
    explicit FilterEngine(tcraster::FaxJobWriter* out, std::string printer)
        : out_(out), printer_(std::move(printer)) {}
    // A failed record goes back to the driver as a failed write.
    bool WritePrinter(std::span<const uint8_t> data) override {
        return out_->record(tcraster::kRecWrite, data);
    }
    bool GetPrinterName(std::string* name) override {
        *name = printer_;
        return true;
    }
    bool EnumForms(std::vector<tcraster::EngForm>* forms) override {
        *forms = tcraster::standard_forms();
        return true;
    }
    void DebugPrint(const std::string& line) override {
        std::fprintf(stderr, "DEBUG: %s\n", line.c_str());
    }

private:
    tcraster::FaxJobWriter* out_;
    std::string printer_;
};

// The handler does nothing but set this flag. The page loop tests it between pages, so a cancelled
// job finishes the page in hand and then stops.
volatile sig_atomic_t g_cancelled = 0;
void on_term(int) {
    g_cancelled = 1;
}

// Why the page can't be faxed, or empty. Nothing of the header is used
// before this.
std::string check_header(const cups_page_header2_t& h, uint32_t want_yres) {
    if (h.cupsBitsPerPixel != 1 || h.cupsBitsPerColor != 1 ||
        (h.cupsColorSpace != CUPS_CSPACE_K && h.cupsColorSpace != CUPS_CSPACE_W))
        return "The fax printer takes 1-bit black and white raster only";
    if (h.HWResolution[0] != 200 || (h.HWResolution[1] != 100 && h.HWResolution[1] != 200))
        return "The fax printer takes 200 x 100 or 200 x 200 dpi only";
    // For example, a 200 x 200 raster sent with the option Resolution=200x100dpi is refused here,
    // since the surface was laid out for 100.
    if (h.HWResolution[1] != want_yres)
        return "The page's resolution is not the job's";
    // The line length must fit the width exactly: 1700 pixels need (1700 + 7) / 8 = 213 bytes.
    // Together with the limits this caps the page buffer at 500 x 20000 bytes and keeps each pixel
    // lookup within its row.
    if (h.cupsWidth == 0 || h.cupsWidth > 4000 || h.cupsHeight == 0 || h.cupsHeight > 20000 ||
        h.cupsBytesPerLine != (h.cupsWidth + 7) / 8)
        return "The page is larger than any fax page";
    return {};
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 6 || argc > 7) {
        std::fprintf(stderr, "Usage: %s job user title copies options [file]\n", argv[0]);
        return 1;
    }
    std::setlocale(LC_ALL, "");
    // A backend that goes away then shows up as a failed write, and the filter can still release
    // the device and return 1 instead of being killed.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGTERM, on_term);
    // Standard input unless a file is named; only a descriptor opened here is closed at the end.
    int fd = 0;
    if (argc == 7 && (fd = open(argv[6], O_RDONLY)) < 0) {
        std::perror("ERROR: Unable to open raster file");
        return 1;
    }
    // CUPS passes the queue name and the PPD path to a filter in the environment.
    const char* printer = std::getenv("PRINTER") ? std::getenv("PRINTER") : "Orvella_Fax";
    const JobChoice choice = ReadJobChoice(argv[5], std::getenv("PPD"));
    std::vector<uint8_t> app = JobDevMode(choice, printer);

    tcraster::FaxJobWriter out(stdout);
    FilterEngine engine(&out, printer);
    tcraster::GDIINFO gdi{};
    tcraster::DEVINFO info{};
    tcraster::FaxDevice* dev =
        tcraster::DrvEnablePDEV(app, "orvlfax:/", 0, nullptr, sizeof gdi, &gdi, sizeof info, &info,
                                nullptr, printer, &engine);
    tcraster::FaxSurface* surface = dev ? tcraster::DrvEnableSurface(dev) : nullptr;
    if (!surface) {
        std::fprintf(stderr, "ERROR: The fax page can't be set up\n");
        // The device may exist without a surface, and then it still has to be released.
        if (dev)
            tcraster::DrvDisablePDEV(dev);
        return 1;
    }
    tcraster::DrvCompletePDEV(dev, nullptr);
    // Read back from the device, not from app, so that the orientation and resolution used below
    // are those the driver settled on.
    const std::span<const uint8_t> dm = tcraster::device_devmode(dev);
    const bool landscape = faxdevmode::get16(dm, faxdevmode::kOrientation) == 2;
    // The page was rendered at what the job asked for; a landscape surface
    // is at 200 x 200 whatever the lines will be.
    const uint32_t want_yres = landscape && tcraster::device_line_mode(dev) == 1
                                   ? 100
                                   : faxdevmode::get16(dm, faxdevmode::kYResolution);

    cups_raster_t* ras = cupsRasterOpen(fd, CUPS_RASTER_READ);
    cups_page_header2_t h;
    // The stream's opening has to be written before the driver starts the document, and a failure
    // of either skips the page loop but not the cleanup.
    bool ok = out.begin() && tcraster::DrvStartDoc(surface, argv[3], std::atoi(argv[1]));
    int pages = 0;
    RasterPage page;
    // The header read returns 0 at the end of the raster and on unreadable data alike. Input that
    // is noise from the start therefore ends the loop with no pages, which is reported further
    // down.
    while (ok && !g_cancelled && cupsRasterReadHeader2(ras, &h)) {
        if (const std::string why = check_header(h, want_yres); !why.empty()) {
            std::fprintf(stderr, "ERROR: %s\n", why.c_str());
            ok = false;
            break;
        }
        page.width = h.cupsWidth;
        page.height = h.cupsHeight;
        page.bytes_per_line = h.cupsBytesPerLine;
        page.yres = h.HWResolution[1];
        // The buffer is reused from page to page; old bytes may remain after the resize, but each
        // row is read in full before the page is drawn.
        page.rows.resize(static_cast<size_t>(h.cupsBytesPerLine) * h.cupsHeight);
        for (uint32_t y = 0; y < h.cupsHeight; ++y) {
            uint8_t* row = page.rows.data() + static_cast<size_t>(y) * h.cupsBytesPerLine;
            if (cupsRasterReadPixels(ras, row, h.cupsBytesPerLine) != h.cupsBytesPerLine) {
                std::fprintf(stderr, "ERROR: Raster data ends early\n");
                ok = false;
                break;
            }
            // In the W colour space a 1 bit is white, while RasterPage wants 1 for black, so the
            // row is inverted: 0xF0 becomes 0x0F. Padding bits flip too, but no pixel below the
            // width reads them.
            if (h.cupsColorSpace == CUPS_CSPACE_W)
                for (uint32_t i = 0; i < h.cupsBytesPerLine; ++i)
                    row[i] = static_cast<uint8_t>(~row[i]);
        }
        // The break above leaves only the row loop; this one leaves the page loop, before a
        // half-read page is counted or recorded.
        if (!ok)
            break;
        ++pages;
        // CUPS reads this line from stderr for its page accounting: page number, then copies.
        std::fprintf(stderr, "PAGE: %d 1\n", pages);
        // The start record comes before the driver's call, so whatever the driver writes for the
        // page falls between the page's start and end records.
        ok = out.record(tcraster::kRecStartPage) && tcraster::DrvStartPage(surface);
        if (!ok)
            break;
        if (landscape)
            PlaceLandscape(page, choice.reverse, surface);
        else
            PlacePortrait(page, surface);
        // out.ok() also catches a write that failed while the driver was sending, before the page
        // is closed as complete.
        ok = tcraster::DrvSendPage(surface) && out.ok() && out.record(tcraster::kRecEndPage);
    }
    cupsRasterClose(ras);
    // Reached after failures and cancellation as well; document, surface and device are released
    // in the reverse order of their setup.
    tcraster::DrvEndDoc(surface, 0);
    tcraster::DrvDisableSurface(dev);
    tcraster::DrvDisablePDEV(dev);
    if (fd != 0)
        close(fd);
    // Returns without the end-of-document record, so a cancelled job's stream stays visibly
    // incomplete.
    if (g_cancelled)
        return 1;
    if (ok && pages == 0) {
        std::fprintf(stderr, "ERROR: The job has no pages\n");
        ok = false;
    }
    // The end record is written last and only after success; it is what tells a reader that the
    // job is whole. The message is for this write alone, hence the second test of ok.
    if (!ok || !out.record(tcraster::kRecEndDoc)) {
        if (ok)
            std::fprintf(stderr, "ERROR: The fax job can't be written\n");
        return 1;
    }
    std::fprintf(stderr, "INFO: %d fax pages\n", pages);
    return 0;
}
