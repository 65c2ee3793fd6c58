// CSKitInterface: the imaging kit's whole-image operations on a CSImage:
// class conversion, dithering to bilevel and scaling. Stateless.
#pragma once

#include <cstdint>

#include "isrdefs/isrdefs.h"
#include "kitbridge/csimage.h"

// A rectangle of pixels; right and bottom are exclusive.
struct CSRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

class CSKitInterface {
public:
    using ISTAT = IsrDefs::ISTAT;

    CSKitInterface() = default;
    ~CSKitInterface() = default;

    // The image adopts its conversion to the class (0 bilevel by threshold,
    // 1 grey, 2 palette, 3 RGB). 4 null image, 11 no kit image or no
    // memory, 3 when the kit fails.
    ISTAT Convert(CSImage* image, uint32_t imageClass);
    // The image adopts its bilevel dithering (1 threshold, 2 ordered,
    // 5 error diffusion). Results as Convert.
    ISTAT Dither(CSImage* image, uint16_t method);
    // A new image: the rectangle (null or empty: the whole image; clamped
    // into the image) scaled to width x height, with the source's
    // resolutions. *out is null on failure. 4 null argument, 11 no kit
    // image or no memory, 3 when the kit fails (a size of 0).
    ISTAT Scale(CSImage* image, const CSRect* rect, CSImage** out, uint16_t width, uint16_t height,
                uint32_t reserved);
    // Deletes an image and clears the pointer.
    void ReleaseImg(CSImage** image);
};
