// Images held by the kit under small integer handles, for callers that keep
// a handle in place of an image (a handle is -1 while no image exists). The
// table is safe to use from several threads; an image reached through a
// handle is used by one thread at a time.
#pragma once

#include <cstdint>

#include "imagekit/image.h"

namespace orvl::imagekit {

using KitHandle = int32_t;
inline constexpr KitHandle kNoHandle = -1;

// Takes the image over; a handle >= 0, or a negative kit error.
KitHandle adopt_image(Image&& image);

// A new image (Image::create) under a handle; a handle or a negative error.
KitHandle create_image(uint32_t width, uint32_t height, ImageClass cls, uint32_t bits);

// The image of a handle, or null. Valid until the handle is released.
Image* image_of(KitHandle handle);

// Deletes the image; kOk, or kErrBadHandle.
int32_t release_image(KitHandle handle);

// Takes the image out of the table (the handle becomes free); kErrBadHandle
// when there is none.
int32_t detach_image(KitHandle handle, Image* out);

} // namespace orvl::imagekit
