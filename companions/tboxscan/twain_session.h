// TwainSession: the scanner side of a scan job. It picks the source by the
// model name, sets the tool's scan parameters, and pulls the pages row band
// by row band, handing each image and band to the job's five operations.
#pragma once

#include "tboxscan/job_host.h"
#include "tboxscan/scan_source.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvl::tboxscan {

// Paper codes of the sources: 1 A4, 2 B5, 3 U.S. Letter, 4 U.S. Legal, 5 A5.
struct PaperCodeSize {
    int code;
    double width_mm, height_mm;
};
const std::vector<PaperCodeSize>& PaperCodes();

class TwainSession {
public:
    TwainSession(std::unique_ptr<SourceManager> manager, JobHost* host);
    virtual ~TwainSession();
    TwainSession(const TwainSession&) = delete;
    TwainSession& operator=(const TwainSession&) = delete;

    // Lists the sources, opens the one the model name picks and configures
    // it (the job's Configure); with show_ui the source's options dialog
    // follows. Returns the status (0: ready to transfer).
    std::uint32_t Start(bool show_ui, bool disable_after_transfer, const std::string& model_name);
    // Transfers the pages (when Start succeeded and the user scanned) and
    // then runs the job's Finish.
    void Run();

    // Sets pixel type, resolution, paper and area (pixels) on the source;
    // *too_small when the source's area cut the requested one.
    std::uint32_t SetScanParameters(int pixel_type, int x_dpi, int y_dpi, int paper_code,
                                    int width_px, int height_px, bool* too_small);
    // The source's current paper code (its area within 1 mm of a paper);
    // false when it is none of them.
    bool ReadPaperCode(int* code);

    std::uint32_t status() const { return status_; }
    const SourceInfo& source_info() const { return info_; }
    ScanSource* source() const { return source_.get(); }
    // Take one image per session (the Preview preference).
    void set_single_image(bool on) { single_image_ = on; }
    bool show_ui() const { return show_ui_; }

protected:
    virtual std::uint32_t Configure() { return status_; }
    virtual std::uint32_t BeginImage(int width, int height, int bits_per_pixel, int x_dpi,
                                     int y_dpi);
    virtual std::uint32_t WriteLines(int first_row, int row_count, const std::uint8_t* rows,
                                     int bytes_per_row) {
        (void)first_row, (void)row_count, (void)rows, (void)bytes_per_row;
        return status_;
    }
    virtual std::uint32_t EndImage(bool cancelled) {
        (void)cancelled;
        return status_;
    }
    virtual std::uint32_t Finish() { return status_; }

    JobHost* host_;
    std::uint32_t status_ = 0;

private:
    void Close();
    // One image; false when the session ends after it.
    bool TransferImage(int x_dpi, int y_dpi);

    std::unique_ptr<SourceManager> manager_;
    std::unique_ptr<ScanSource> source_;
    SourceInfo info_;
    bool show_ui_ = false;
    bool disable_after_ = true;
    bool single_image_ = false;
    bool ready_ = false;
    bool feeder_ = false;
};

} // namespace orvl::tboxscan
