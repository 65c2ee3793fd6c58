// ScanSource: one scanner the tool box can scan from (a SANE device or the
// multi-function device through the server), and the list of them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvl::tboxscan {

struct SourceInfo {
    std::string name;   // the device name a source is opened by
    std::string vendor; // "Orvella" for the device through the server
    std::string model;
    // "vendor model": what the model name of [setup] is looked for in.
    std::string label() const { return vendor + " " + model; }
};

// Geometry of the frame the source is about to deliver.
struct FrameParams {
    int pixels_per_line = 0;
    int bytes_per_line = 0;
    int lines = 0;           // -1 when the source does not know the height
    int bits_per_pixel = 0;  // 1, 8, 24; other values for what is not taken
    bool single_pass = true; // false for one frame per colour
};

// Scan area in millimetres.
struct ScanArea {
    double tl_x = 0, tl_y = 0, br_x = 0, br_y = 0;
};

enum class ReadResult { kData, kEnd, kCancelled, kFailed };
enum class StartResult { kStarted, kNoDocs, kFailed };

class ScanSource {
public:
    virtual ~ScanSource() = default;

    // 0 black and white, 1 grey, 2 colour; false when not taken.
    virtual bool SetPixelType(int type) = 0;
    virtual bool SetResolution(int dpi) = 0;
    // Bits per sample (1, 8, 16 where the source offers them).
    virtual bool SetDepth(int bits) = 0;
    virtual int Resolution() = 0;
    // Selects the document feeder; false when the source has none.
    virtual bool EnableFeeder(bool on) = 0;
    virtual bool FeederSelected() = 0;
    // The largest area the source scans, in millimetres.
    virtual bool PhysicalSize(double* width_mm, double* height_mm) = 0;
    virtual bool SetArea(const ScanArea& area) = 0;
    virtual bool GetArea(ScanArea* area) = 0;
    // The current scan mode as a pixel type (0, 1, 2), -1 when unknown.
    virtual int PixelType() = 0;

    virtual StartResult Start() = 0;
    virtual bool Params(FrameParams* params) = 0;
    // Reads up to `size` bytes; *length the bytes read.
    virtual ReadResult Read(std::uint8_t* data, int size, int* length) = 0;
    // Ends the current frame or the whole scan.
    virtual void Cancel() = 0;
};

// The sources of one scan session: SANE's devices, then the device of the
// server when there is one. A failure to start SANE gives 8046.
class SourceManager {
public:
    virtual ~SourceManager() = default;
    virtual std::uint32_t Open() = 0;
    virtual std::vector<SourceInfo> List() = 0;
    // Opens a source by name; nullptr when it cannot be opened.
    virtual std::unique_ptr<ScanSource> OpenSource(const std::string& name) = 0;
    virtual void Close() = 0;
};

// The manager of SANE devices (SANE_CONFIG_DIR chooses the backends), run
// in a host process of its own: a backend that gives no data for two
// minutes (process clock) fails the read, and its process is ended.
std::unique_ptr<SourceManager> MakeSaneManager();
// SANE's devices and after them the server's device, "Orvella <name>"
// (found once the process has a server connection).
std::unique_ptr<SourceManager> MakeDeviceAndSaneManager();

// Index of the source a model name picks: the last whose "vendor model"
// contains it (case-sensitive), else 0. -1 for an empty list.
int PickSource(const std::vector<SourceInfo>& sources, const std::string& model_name);

} // namespace orvl::tboxscan
