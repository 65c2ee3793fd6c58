// CSKitInterface: conversion, dithering and scaling through the kit.
#include "kitbridge/cskitinterface.h"

#include "osglue/boundary.h"

#include <memory>
#include <new>

#include "kitbridge/kitcommon.h"

using namespace orvl::kitbridge;

namespace {

// A size the kit finds too large is reported like exhausted memory; other kit failures share the
// general error.
IStat op_status(int32_t kit) {
    return kit == ik::kErrNoMemory || kit == ik::kErrTooLarge ? IsrDefs::MEMORY_ALLOCATION_ERROR
                                                              : IsrDefs::ERROR_STATUS;
}

// The image adopts a new kit image.
IStat adopt(CSImage* image, ik::Image&& result) {
    // If the kit gives no handle, the image still holds its old one. Otherwise SetHandle releases
    // the old kit image, so pointers to it must not be used after this call.
    const int32_t h = ik::adopt_image(std::move(result));
    if (h < 0)
        return IsrDefs::MEMORY_ALLOCATION_ERROR;
    return image->SetHandle(h);
}

} // namespace

// The result is built in a separate kit image and adopted only on success, so a failed conversion
// leaves the source as it was.
CSKitInterface::ISTAT CSKitInterface::Convert(CSImage* image, uint32_t imageClass) {
    if (!image)
        return IsrDefs::PARAMETER_ERROR;
    const ik::Image* img = ik::image_of(image->GetHandle());
    if (!img)
        return IsrDefs::MEMORY_ALLOCATION_ERROR;
    // Checked before the cast to the kit's enum: 3 (RGB) is the highest class, so 4 is refused
    // here.
    if (imageClass > CSImage::CLASS_RGB)
        return IsrDefs::ERROR_STATUS;
    ik::Image out;
    // Reduction to a palette keeps 236 colours.
    const int32_t rc = ik::convert(*img, ik::ImageClass(imageClass), &out, 236);
    return rc == ik::kOk ? adopt(image, std::move(out)) : op_status(rc);
}

CSKitInterface::ISTAT CSKitInterface::Dither(CSImage* image, uint16_t method) {
    if (!image)
        return IsrDefs::PARAMETER_ERROR;
    const ik::Image* img = ik::image_of(image->GetHandle());
    if (!img)
        return IsrDefs::MEMORY_ALLOCATION_ERROR;
    ik::Image out;
    // The method number is not checked here; the kit decides whether it is valid.
    const int32_t rc = ik::dither(*img, method, &out);
    return rc == ik::kOk ? adopt(image, std::move(out)) : op_status(rc);
}

// Unlike Convert and Dither, this leaves the source image alone and puts the result in a new
// CSImage. The output pointer is cleared before the other checks, so their early returns leave it
// null.
CSKitInterface::ISTAT CSKitInterface::Scale(CSImage* image, const CSRect* rect, CSImage** out,
                                            uint16_t width, uint16_t height, uint32_t) {
    if (!out)
        return IsrDefs::PARAMETER_ERROR;
    *out = nullptr;
    if (!image)
        return IsrDefs::PARAMETER_ERROR;
    const ik::Image* img = ik::image_of(image->GetHandle());
    if (!img)
        return IsrDefs::MEMORY_ALLOCATION_ERROR;
    ik::Rect area;
    if (rect)
        area = {rect->left, rect->top, rect->right, rect->bottom};
    ik::Image scaled;
    const int32_t rc = ik::scale(*img, rect ? &area : nullptr, width, height, &scaled);
    if (rc != ik::kOk)
        return op_status(rc);
    // Owns the new image until the final release, so an early return also frees any kit image it
    // has adopted.
    std::unique_ptr<CSImage> result;
    return orvl::osglue::guarded(
        [&]() -> CSKitInterface::ISTAT {
            result = std::make_unique<CSImage>();
            const IStat st = adopt(result.get(), std::move(scaled));
            if (st != IsrDefs::OK_STATUS)
                return st;
            // A source resolution of 0 is skipped because the setter would raise it to 36; the
            // result then keeps what it took from the scaled kit image.
            if (image->GetXResolution())
                result->SetXResolution(image->GetXResolution());
            if (image->GetYResolution())
                result->SetYResolution(image->GetYResolution());
            *out = result.release(); // freed with ReleaseImg
            return IsrDefs::OK_STATUS;
        },
        [] { return IsrDefs::MEMORY_ALLOCATION_ERROR; });
}

// A pointer that is already null is fine, and clearing it makes a second call harmless.
void CSKitInterface::ReleaseImg(CSImage** image) {
    if (!image)
        return;
    delete *image;
    *image = nullptr;
}
