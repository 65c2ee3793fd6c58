// The multi-function device as a scan source: a host-initiated scan job on
// the server, its rows delivered raw and read from the job's stream. Listed
// after SANE's devices as "Orvella <name>" while the server has a device.
#include "tboxscan/scan_source.h"

#include "dsa/dsa.h"
#include "dsa/dsadocs.h"
#include "osglue/sysclock.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orvl::tboxscan {

namespace {

constexpr const char* kDeviceSourceName = "orvella:device";
constexpr double kMmPerInch = 25.4;
// The scanning window's largest area: the device's 8.5 inch line, U.S.
// Legal long.
constexpr double kDeviceWidthMm = 215.9;
constexpr double kDeviceHeightMm = 355.6;
// Job status of a job the device side ended with an error.
constexpr std::uint32_t kJobFailed = 2;
// Status 35 of a stream read: the stream has ended.
constexpr DsaResult kStreamEnded = 35;
// A stream that gives no data for this long (process clock) has failed.
constexpr int kStallMs = 120000;

// The FaxResolutionCode of a resolution in dots per inch: the named codes,
// else the other-resolution form carrying the dots per inch.
std::uint32_t resolution_code(int dpi) {
    switch (dpi) {
    case 100:
        return 1;
    case 200:
        return 2;
    case 240:
        return 4;
    case 300:
        return 8;
    case 360:
        return 16;
    case 400:
        return 32;
    case 600:
        return 64;
    default:
        return 0x80000000u | std::uint32_t(dpi);
    }
}

class DeviceSource : public ScanSource {
public:
    ~DeviceSource() override { Cancel(); }

    bool SetPixelType(int type) override {
        if (type < 0 || type > 2)
            return false;
        type_ = type;
        return true;
    }
    bool SetResolution(int dpi) override {
        if (dpi < 50 || dpi > 600)
            return false;
        dpi_ = dpi;
        return true;
    }
    bool SetDepth(int bits) override { return bits == (type_ == 0 ? 1 : 8); }
    int Resolution() override { return dpi_; }
    // One page a job: the job's stream carries one page, and the device's
    // feeder status is not read as a count of pages left.
    bool EnableFeeder(bool on) override { return !on; }
    bool FeederSelected() override { return false; }
    bool PhysicalSize(double* width_mm, double* height_mm) override {
        *width_mm = kDeviceWidthMm;
        *height_mm = kDeviceHeightMm;
        return true;
    }
    bool SetArea(const ScanArea& a) override {
        if (a.tl_x < 0 || a.tl_y < 0 || a.br_x <= a.tl_x || a.br_y <= a.tl_y ||
            a.br_x > kDeviceWidthMm + 0.05 || a.br_y > kDeviceHeightMm + 0.05)
            return false;
        area_ = a;
        return true;
    }
    bool GetArea(ScanArea* a) override {
        *a = area_;
        return true;
    }
    int PixelType() override { return type_; }

    StartResult Start() override {
        Cancel();
        FrameParams p;
        Params(&p);
        DsaScanJobRequest r{};
        r.x_resolution = r.y_resolution = resolution_code(dpi_);
        r.width = std::uint32_t(p.pixels_per_line);
        r.height = std::uint32_t(p.lines);
        r.origin_x = std::uint32_t(std::lround(area_.tl_x * dpi_ / kMmPerInch));
        r.origin_y = std::uint32_t(std::lround(area_.tl_y * dpi_ / kMmPerInch));
        // Raw lines in every mode: colour in the device's plain colour mode,
        // whose planes the server puts in pixel order, so the pixels are
        // the device's own and not a JPEG's.
        r.scan_mode = type_ == 0 ? 1 : type_ == 1 ? 2 : 4;
        // The device's middle settings: brightness of 256 levels, contrast
        // of 3.
        r.brightness = 128;
        r.brightness_levels = 256;
        r.contrast = 1;
        r.brightness_levels2 = 3;
        r.raw_delivery = 1;
        ObjectHandle job = 0;
        if (DsaCreateHostInitScanJob(&job, &r) != 0 || job == 0)
            return StartResult::kFailed;
        job_ = job;
        bilevel_ = type_ == 0;
        // The device side takes the job on its own poll intervals; its data
        // is read once the job's status says it has been taken.
        const std::uint64_t until = osglue::clock::now_ms() + kStallMs;
        for (;;) {
            DsaScanJobStatus st{};
            if (DsaGetHostInitScanStatus(job_, &st) != 0) {
                Cancel();
                return StartResult::kFailed;
            }
            if (st.job_status == kJobFailed) {
                Cancel();
                return StartResult::kFailed;
            }
            if (st.job_status >= 1 && st.job_status <= 3)
                break;
            if (osglue::clock::now_ms() > until) {
                Cancel();
                return StartResult::kFailed;
            }
            osglue::clock::sleep_ms(100);
        }
        return StartResult::kStarted;
    }

    bool Params(FrameParams* p) override {
        // The device scans lines of an even number of pixels, black and
        // white ones of a multiple of 16.
        const int w = int(std::lround((area_.br_x - area_.tl_x) * dpi_ / kMmPerInch)) &
                      (type_ == 0 ? ~15 : ~1);
        const int h = int(std::lround((area_.br_y - area_.tl_y) * dpi_ / kMmPerInch));
        if (w <= 0 || h <= 0)
            return false;
        p->pixels_per_line = w;
        p->lines = h;
        p->bits_per_pixel = type_ == 0 ? 1 : type_ == 1 ? 8 : 24;
        p->bytes_per_line = type_ == 0 ? (w + 7) / 8 : w * (type_ == 1 ? 1 : 3);
        p->single_pass = true;
        return true;
    }

    ReadResult Read(std::uint8_t* data, int size, int* length) override {
        *length = 0;
        if (!job_)
            return ReadResult::kFailed;
        if (ended_)
            return ReadResult::kEnd;
        const std::uint64_t stall_until = osglue::clock::now_ms() + kStallMs;
        for (;;) {
            std::uint32_t count = 0;
            std::uint16_t end = 0;
            const DsaResult rc =
                DsaReadStreamData(job_, data, std::uint32_t(std::max(0, size)), &count, &end);
            if (rc == kStreamEnded) {
                ended_ = true;
                return ReadResult::kEnd;
            }
            if (rc != 0)
                return ReadResult::kFailed; // the server or the job is gone
            if (count == 0 && !end) {
                DsaScanJobStatus st{};
                if (DsaGetHostInitScanStatus(job_, &st) != 0 || st.job_status == kJobFailed)
                    return ReadResult::kFailed;
            }
            ended_ = end != 0;
            if (count > 0) {
                // The server's bilevel lines have 1 for white; the sources
                // give SANE's one-bit rows, 1 for black.
                if (bilevel_)
                    for (std::uint32_t i = 0; i < count; ++i)
                        data[i] = std::uint8_t(~data[i]);
                *length = int(count);
                return ReadResult::kData;
            }
            if (ended_)
                return ReadResult::kEnd;
            if (osglue::clock::now_ms() > stall_until)
                return ReadResult::kFailed;
            osglue::clock::sleep_ms(20);
        }
    }

    void Cancel() override {
        if (!job_)
            return;
        if (!ended_)
            DsaAbortStreamJob(job_);
        DsaDeleteStreamJob(job_);
        job_ = 0;
        ended_ = false;
    }

private:
    int type_ = 1;
    int dpi_ = 150;
    ScanArea area_{0, 0, kDeviceWidthMm, kDeviceHeightMm};
    ObjectHandle job_ = 0;
    bool bilevel_ = false; // the job's rows are one-bit
    bool ended_ = false;
};

// SANE's devices, then the device of the server.
class CombinedManager : public SourceManager {
public:
    CombinedManager() : sane_(MakeSaneManager()) {}

    std::uint32_t Open() override {
        sane_open_ = sane_->Open() == 0;
        device_ = 0;
        if (DsaGetDeviceID(&device_) != 0)
            device_ = 0;
        return sane_open_ || device_ ? 0 : 8046;
    }

    std::vector<SourceInfo> List() override {
        std::vector<SourceInfo> out;
        if (sane_open_)
            out = sane_->List();
        if (device_) {
            char name[49] = {};
            if (DsaGetDeviceData(device_, OVAID_GIVEN_NAME, 0, OV_TYPE_STRING, 48, name) != 0 ||
                !name[0])
                std::strcpy(name, "device");
            out.push_back({kDeviceSourceName, "Orvella", name});
        }
        return out;
    }

    std::unique_ptr<ScanSource> OpenSource(const std::string& name) override {
        if (name == kDeviceSourceName)
            return device_ ? std::make_unique<DeviceSource>() : nullptr;
        return sane_open_ ? sane_->OpenSource(name) : nullptr;
    }

    void Close() override {
        sane_->Close();
        sane_open_ = false;
    }

private:
    std::unique_ptr<SourceManager> sane_;
    bool sane_open_ = false;
    std::uint32_t device_ = 0;
};

} // namespace

std::unique_ptr<SourceManager> MakeDeviceAndSaneManager() {
    return std::make_unique<CombinedManager>();
}

} // namespace orvl::tboxscan
