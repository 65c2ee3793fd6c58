// CSImage: the kit image handle, its fields, resolutions and line access.
#include "kitbridge/csimage.h"

#include <algorithm>

#include "kitbridge/kitcommon.h"

using namespace orvl::kitbridge;

namespace {

// Smallest resolution the setters and RefreshFields store. A field value of 0 lies outside this
// rule and means that no resolution is known yet.
constexpr uint32_t kMinDpi = 36;

// Any flag other than LINE_PACKED (0) selects bytes, so an unknown value is not rejected.
ik::LineFlag line_flag(uint32_t flag) {
    return flag == CSImage::LINE_PACKED ? ik::LineFlag::Packed : ik::LineFlag::Bytes;
}

} // namespace

CSImage::CSImage() = default;

CSImage::~CSImage() {
    Close();
    FreeCaches();
    Release();
}

// Needed whenever the pixels or the handle change, or the cached bitmap would go on showing the
// old image.
void CSImage::FreeCaches() {
    packed_.reset();
}

// Clears only the handle, so a second call does nothing; size, class and resolutions stay until
// the caller overwrites them.
void CSImage::Release() {
    if (handle_ >= 0)
        ik::release_image(handle_);
    handle_ = -1;
}

// Does not release a handle already held: callers must call Release or clear handle_ first, or the
// old kit image is lost.
void CSImage::Attach(int32_t handle) {
    handle_ = handle;
    FreeCaches();
    RefreshFields();
}

void CSImage::RefreshFields() {
    const ik::Image* img = ik::image_of(handle_);
    if (!img)
        return;
    class_ = uint32_t(img->image_class());
    width_ = img->width();
    height_ = img->height();
    bits_ = img->bits();
    // Only a resolution of 0 is filled in, so one set earlier survives the adoption of another kit
    // image. A kit value that converts to 20 dpi is stored as 36.
    if (xRes_ == 0 && img->x_dpm() != 0)
        xRes_ = std::max(dpi_from_dpm(img->x_dpm()), kMinDpi);
    if (yRes_ == 0 && img->y_dpm() != 0)
        yRes_ = std::max(dpi_from_dpm(img->y_dpm()), kMinDpi);
}

// Passing the handle already held re-reads its fields without releasing it. If releasing the old
// image fails, the new one is still adopted and that failure is returned.
CSImage::ISTAT CSImage::SetHandle(int32_t handle) {
    ISTAT rc = IsrDefs::OK_STATUS;
    if (handle_ >= 0 && handle_ != handle)
        rc = kit_status(ik::release_image(handle_));
    // Cleared before the new handle is checked, so a refused handle does not leave the released
    // one behind.
    handle_ = -1;
    FreeCaches();
    if (!ik::image_of(handle)) {
        width_ = height_ = 0;
        return IsrDefs::PARAMETER_ERROR;
    }
    Attach(handle);
    return rc;
}

// The kit image is not released, so the caller now owns it. Class, bits and resolutions keep their
// values.
int32_t CSImage::DetachHandle() {
    const int32_t h = handle_;
    handle_ = -1;
    FreeCaches();
    width_ = height_ = 0;
    return h;
}

void CSImage::SetXResolution(uint32_t dpi) {
    xRes_ = std::max(dpi, kMinDpi);
    // The kit call sets both axes, so the other one is read back and passed unchanged. Without a
    // kit image only the field changes, and a loader passes it on after Attach.
    if (ik::Image* img = ik::image_of(handle_))
        img->set_resolution_dpm(dpm_from_dpi(xRes_), img->y_dpm());
}

void CSImage::SetYResolution(uint32_t dpi) {
    yRes_ = std::max(dpi, kMinDpi);
    if (ik::Image* img = ik::image_of(handle_))
        img->set_resolution_dpm(img->x_dpm(), dpm_from_dpi(yRes_));
}

uint32_t CSImage::GetLineSize(uint32_t width) const {
    const uint32_t w = width ? width : width_;
    return class_ == CLASS_RGB ? 3 * w : w;
}

uint32_t CSImage::GetSize(uint32_t width, uint32_t height) const {
    const uint32_t w = width ? width : width_;
    const uint32_t h = height ? height : height_;
    switch (class_) {
    case CLASS_BILEVEL:
        return w * h / 8;
    case CLASS_RGB:
        return w * h * 3;
    default:
        return w * h;
    }
}

CSImage::ISTAT CSImage::GetLineData(uint32_t first, uint32_t count, void* buffer, uint32_t lineSize,
                                    uint32_t flag) {
    const ik::Image* img = ik::image_of(handle_);
    // Comparing count with the lines left avoids the wrap that first + count could have. With 100
    // lines and first 90, a count of 10 passes and 11 does not.
    if (!img || !buffer || first >= img->height() || count > img->height() - first)
        return IsrDefs::MEMORY_ALLOCATION_ERROR; // the lines do not lock
    const ik::LineFlag f = line_flag(flag);
    const uint32_t natural = img->line_size(f);
    if (lineSize != 0 && lineSize < natural)
        return IsrDefs::PARAMETER_ERROR;
    const int32_t rc = img->get_lines(first, count, static_cast<uint8_t*>(buffer),
                                      lineSize ? lineSize : natural, f);
    return rc == ik::kOk ? IsrDefs::OK_STATUS : IsrDefs::IO_ERROR;
}

CSImage::ISTAT CSImage::PutLineData(uint32_t first, uint32_t count, const void* buffer,
                                    uint32_t lineSize, uint32_t flag) {
    ik::Image* img = ik::image_of(handle_);
    if (!img || !buffer || first >= img->height() || count > img->height() - first)
        return IsrDefs::MEMORY_ALLOCATION_ERROR;
    const ik::LineFlag f = line_flag(flag);
    const uint32_t natural = img->line_size(f);
    if (lineSize != 0 && lineSize < natural)
        return IsrDefs::PARAMETER_ERROR;
    const int32_t rc = img->put_lines(first, count, static_cast<const uint8_t*>(buffer),
                                      lineSize ? lineSize : natural, f);
    FreeCaches();
    return rc == ik::kOk ? IsrDefs::OK_STATUS : IsrDefs::DATA_READ_ERROR;
}
