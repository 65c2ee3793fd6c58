// JobHost: what a scan job asks of the window side while it runs on its
// worker thread (progress, preview, the user's answers, questions).
#pragma once

#include "quickbar/tool_settings.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace orvl::tboxscan {

class ScanSource;

// Preview record types.
enum PreviewType : std::uint32_t {
    kPreviewInfo = 1,
    kPreviewBand = 2,
    kPreviewAsk = 3,
    kPreviewEnd = 4
};

// One preview record; a band carries its own copy of the rows.
struct PreviewRecord {
    std::uint32_t width = 0, height = 0, bits_per_pixel = 0, x_dpi = 0, y_dpi = 0;
    std::uint32_t first_row = 0, row_count = 0, bytes_per_row = 0;
    std::shared_ptr<const std::vector<std::uint8_t>> rows;
};

// Preview states: 0 asking, 1 accepted (or not asking), 2 rejected.
enum PreviewState : int { kAsking = 0, kAccepted = 1, kRejected = 2 };

class JobHost {
public:
    virtual ~JobHost() = default;
    // Percent 0..100 of the current image; handed on without waiting.
    virtual void Progress(int percent) = 0;
    // A preview record (only while the Preview preference is set).
    virtual void Preview(PreviewType type, const PreviewRecord& record) = 0;
    virtual void SetPreviewState(int state) = 0;
    // Blocks until the preview state is no longer 0 and returns it.
    virtual int WaitPreviewAnswer() = 0;
    // The user pressed Cancel during the transfer.
    virtual bool Cancelled() = 0;
    // A Yes/No question of the tool box; false when the window is hidden.
    virtual bool Ask(std::uint32_t code) = 0;
    // The source's options dialog; false when it was closed without a scan.
    virtual bool ShowSourceDialog(ScanSource& source) = 0;
    // The tool's settings as read back from the source: kept in the
    // preferences and shown again.
    virtual void SettingsChanged(const quickbar::ToolSettings& settings) = 0;
};

} // namespace orvl::tboxscan
