// ImgLowRes: page reduction into grey levels by darkness thresholds, or into
// a colour cube with Floyd-Steinberg error diffusion.
#include "pagecodec/imglowres.h"

#include "boundary/boundary.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// Shares of a fully black cell's darkness at which a pixel turns one level darker. Entry 0 serves
// only as the predecessor of entry 1 when the thresholds are put in order.
constexpr double kFractions[4] = {0, 0.04, 0.16, 0.4};
constexpr int32_t kSteps[3] = {43, 36, 85};
// Highest level per channel. Levels pack into one byte as first * 32 + second * 4 + third, so the
// largest pixel value is 6 * 32 + 7 * 4 + 3 = 223.
constexpr int32_t kTopLevel[3] = {6, 7, 3};
constexpr uint32_t kBackground = 192;

} // namespace

ImgLowRes::~ImgLowRes() {
    AbortLRI();
}

// Swapping with an empty vector gives the storage back, which clear() need not do. The bitmap is
// left alone, and the error pointers go too because they point into errBlock_.
void ImgLowRes::FreeWork() {
    std::vector<uint32_t>().swap(colMap_);
    std::vector<uint32_t>().swap(colCount_);
    std::vector<uint64_t>().swap(acc_);
    std::vector<int32_t>().swap(errBlock_);
    errPrev_ = errCur_ = nullptr;
}

void ImgLowRes::AbortLRI() {
    FreeWork();
    std::vector<uint8_t>().swap(bitmap_);
    bitmapSize_ = 0;
}

int ImgLowRes::InitializeLRI(uint32_t imageWidth, uint32_t imageHeight, uint32_t sourceBits,
                             uint32_t sourceWidth, uint32_t sourceHeight, uint32_t sourceXRes,
                             uint32_t sourceYRes, uint32_t levels, uint32_t bitsPerPixel) {
    // Dropping the old state first means that any failure below leaves bitmap_ empty, so the Build
    // calls do nothing and GetLRI returns 0.
    AbortLRI();
    if (imageWidth == 0 || imageHeight == 0 || sourceWidth == 0 || sourceHeight == 0 ||
        sourceXRes == 0 || sourceYRes == 0 || imageWidth > 0xFFFF || imageHeight > 0xFFFF)
        return 0;
    if (bitsPerPixel == 2 && levels == 4 &&
        (sourceBits == 1 || sourceBits == 8 || sourceBits == 24))
        kind_ = kGrey;
    else if (bitsPerPixel == 8 && levels == 256 && sourceBits == 24)
        kind_ = kColour;
    else
        return 0;
    bitsPerPixel_ = bitsPerPixel;
    sourceBits_ = sourceBits;
    srcW_ = sourceWidth;
    srcH_ = sourceHeight;
    imgW_ = imageWidth;
    imgH_ = imageHeight;

    // Keep the page's physical proportions inside the box.
    const float W = static_cast<float>(sourceWidth) / static_cast<float>(sourceXRes);
    const float H = static_cast<float>(sourceHeight) / static_cast<float>(sourceYRes);
    const float box = static_cast<float>(imageHeight) / static_cast<float>(imageWidth);
    // A page taller than the box fills its height and is centred between side margins. For 1700 x
    // 2200 pixels at 200 x 200 in a 100 x 100 box, 8.5 * 100 / 11 gives usedW_ 77, left_ 11 and
    // right_ 12. Otherwise the page fills the width and the spare rows go below it. The added 0.01
    // keeps a quotient just under a whole number from losing a pixel.
    if (box < H / W) {
        usedH_ = imageHeight;
        usedW_ = static_cast<uint32_t>(
            std::min(W * static_cast<float>(imageHeight) / H + 0.01f, float(imageWidth)));
        left_ = (imageWidth - usedW_) / 2;
        right_ = imageWidth - usedW_ - left_;
        emptyRows_ = 0;
    } else {
        usedW_ = imageWidth;
        usedH_ = static_cast<uint32_t>(
            std::min(H * static_cast<float>(imageWidth) / W + 0.01f, float(imageHeight)));
        left_ = right_ = 0;
        emptyRows_ = imageHeight - usedH_;
    }
    if (usedW_ == 0 || usedH_ == 0)
        return 0;
    xs_ = static_cast<float>(sourceWidth) / static_cast<float>(usedW_);
    ys_ = static_cast<float>(sourceHeight) / static_cast<float>(usedH_);

    return orvl::boundary::guarded(
        [&]() -> int {
            const size_t channels = kind_ == kColour ? 3 : 1;
            // Rows are padded to whole 32-bit words: 100 pixels of 2 bits take 28 bytes.
            rowLen_ = ((imageWidth * bitsPerPixel + 31) / 32) * 4;
            const uint64_t size = uint64_t(rowLen_) * imageHeight;
            // The cast loses nothing: with both sides at most 0xFFFF and 8 bits per pixel, the
            // size is at most 65536 * 65535, which is below 2^32.
            bitmapSize_ = static_cast<uint32_t>(size);
            colMap_.assign(sourceWidth, 0);
            colCount_.assign(imageWidth, 0);
            acc_.assign(size_t(imageWidth) * channels, 0);
            bitmap_.resize(size);
            if (kind_ == kColour)
                errBlock_.assign(2 * 3 * (size_t(imageWidth) + 2), 0);
            if (kind_ == kColour) {
                errPrev_ = errBlock_.data();
                errCur_ = errBlock_.data() + 3 * (size_t(imageWidth) + 2);
            }

            const uint32_t lastUsed = left_ + usedW_ - 1;
            for (uint32_t i = 0; i < sourceWidth; ++i) {
                // Each source column is assigned to one image column for the whole page. The clamp
                // keeps rounding from pushing the last columns into the right margin.
                const float f = static_cast<float>(i) / xs_ + static_cast<float>(left_) + 0.01f;
                const uint32_t c = std::clamp(static_cast<uint32_t>(f), left_, lastUsed);
                colMap_[i] = c;
                ++colCount_[c];
            }

            if (kind_ == kGrey) {
                const double m = sourceBits == 1 ? 1.0 : 255.0;
                for (int k = 0; k < 4; ++k) {
                    // A threshold is a darkness sum over an average cell of xs_ * ys_ source
                    // pixels, where black counts 1 for bilevel and 255 for other sources. A
                    // bilevel cell of 8 x 8 gives 3, 10 and 26.
                    const double t = m * double(xs_) * double(ys_) * kFractions[k] + 0.5;
                    thresholds_[k] = static_cast<uint64_t>(std::min(t, 1e18));
                }
                // Enlargements would make the thresholds 0 and every pixel black: a
                // single dark source pixel is the least that darkens a level.
                for (int k = 1; k < 4; ++k)
                    thresholds_[k] =
                        std::max<uint64_t>(thresholds_[k], thresholds_[k - 1] + (k == 1));
                thresholds_[4] = UINT64_MAX;
                std::memset(bitmap_.data(), 0xAA, size); // level 2 everywhere
            } else {
                std::memset(bitmap_.data(), 0, size);
                // Rows below the used height: the background quantised through the
                // error diffusion, then the error rows start afresh.
                for (uint32_t x = 0; x < imageWidth * 3; ++x)
                    acc_[x] = kBackground;
                for (uint32_t r = usedH_; r < imageHeight; ++r)
                    EmitColourRow(r, false);
                std::memset(errBlock_.data(), 0,
                            2 * 3 * (size_t(imageWidth) + 2) * sizeof(int32_t));
            }
            curRow_ = 0;
            linesSeen_ = 0;
            linesInRow_ = 0;
            return 1;
        },
        [&] {
            AbortLRI();
            return 0;
        });
}

void ImgLowRes::ResetRow() {
    if (kind_ == kGrey) {
        // Margins start at the lowest sum that is no longer level 3. With thresholds 3, 10 and 26
        // that is level 2, the same as the initial fill.
        for (uint32_t x = 0; x < imgW_; ++x)
            acc_[x] = (x < left_ || x >= left_ + usedW_) ? thresholds_[1] : 0;
    } else {
        for (uint32_t x = 0; x < imgW_; ++x) {
            const uint64_t v = (x < left_ || x >= left_ + usedW_) ? kBackground : 0;
            acc_[3 * x] = acc_[3 * x + 1] = acc_[3 * x + 2] = v;
        }
    }
    linesInRow_ = 0;
}

// Before a source line is added: starts a new image row when the line falls
// into one beyond the current row.
void ImgLowRes::StartLine() {
    const uint32_t n = linesSeen_;
    const uint32_t last = imgH_ - 1;
    pendingRow_ = std::min(static_cast<uint32_t>(static_cast<float>(n) / ys_), last);
    nextRow_ = std::min(static_cast<uint32_t>(static_cast<float>(n + 1) / ys_), last);
    // The first line must reset the sums as well, since a colour setup leaves the background in
    // them.
    if (n == 0 || pendingRow_ > curRow_) {
        if (kind_ == kColour && n > 0) {
            // Enlarged pictures repeat the row they hold.
            for (uint32_t r = curRow_ + 1; r < pendingRow_; ++r)
                EmitColourRow(r, false);
        }
        curRow_ = pendingRow_;
        ResetRow();
    }
}

// After a source line is added: emits the row when it is complete.
void ImgLowRes::EndLine() {
    ++linesInRow_;
    const uint32_t n = linesSeen_++;
    // A row is finished when the next line belongs to a later one. The last source line has no
    // successor, so it forces the row out.
    if (n + 1 == srcH_ || nextRow_ > curRow_) {
        if (kind_ == kGrey)
            EmitGreyRow(curRow_);
        else
            EmitColourRow(curRow_, true);
    }
}

void ImgLowRes::BuildLRI(const ImgLine& line) {
    if (bitmap_.empty() || acc_.empty() || linesSeen_ >= srcH_)
        return;
    StartLine();
    if (kind_ == kGrey) {
        const uint32_t* e = line.Changes();
        const uint32_t end = std::min(line.Width(), srcW_);
        const uint32_t count = e ? line.ChangeCount() : 0;
        // Even entries start black runs and odd ones end them; a run without an end reaches the
        // line's end. Changes 3, 7, 20 at width 20 darken pixels 3 to 6, and the closing 20 stops
        // the loop. Limiting to srcW_ keeps the colMap_ index in range.
        for (uint32_t i = 0; i + 1 <= count; i += 2) {
            const uint32_t s = std::min(e[i], end);
            const uint32_t t = i + 1 < count ? std::min(e[i + 1], end) : end;
            if (s >= end)
                break;
            for (uint32_t x = s; x < t; ++x)
                ++acc_[colMap_[x]];
            if (t >= end)
                break;
        }
    }
    EndLine();
}

void ImgLowRes::BuildLRIFromGray(const uint8_t* row) {
    if (bitmap_.empty() || acc_.empty() || linesSeen_ >= srcH_)
        return;
    StartLine();
    // A null row still counts as a source line, so later lines keep their place; in grey it adds
    // no darkness.
    if (kind_ == kGrey && row) {
        for (uint32_t x = 0; x < srcW_; ++x)
            acc_[colMap_[x]] += 255u - row[x];
    }
    EndLine();
}

void ImgLowRes::BuildColorLRI(const uint8_t* row) {
    if (bitmap_.empty() || acc_.empty() || linesSeen_ >= srcH_)
        return;
    StartLine();
    if (row && kind_ == kColour) {
        for (uint32_t x = 0; x < srcW_; ++x) {
            uint64_t* a = acc_.data() + 3 * size_t(colMap_[x]);
            a[0] += row[3 * x];
            a[1] += row[3 * x + 1];
            a[2] += row[3 * x + 2];
        }
    } else if (row) {
        // Grey levels of a colour page: darkness of the luminance.
        for (uint32_t x = 0; x < srcW_; ++x) {
            // The weights add up to 1000 and 500 rounds, so the luminance never exceeds 255 and
            // the subtraction below can not wrap.
            const uint32_t lum =
                (299u * row[3 * x] + 587u * row[3 * x + 1] + 114u * row[3 * x + 2] + 500u) / 1000u;
            acc_[colMap_[x]] += 255u - lum;
        }
    }
    EndLine();
}

void ImgLowRes::EmitGreyRow(uint32_t row) {
    // Rows are stored bottom-up: image row 0 is the last one in the buffer.
    uint8_t* out = bitmap_.data() + size_t(imgH_ - 1 - row) * rowLen_;
    for (uint32_t x = 0; x < imgW_; ++x) {
        const uint64_t v = acc_[x];
        const uint32_t level = v < thresholds_[1]   ? 3
                               : v < thresholds_[2] ? 2
                               : v < thresholds_[3] ? 1
                                                    : 0;
        // The leftmost pixel takes the top two bits of its byte: x = 5 goes to byte 1 with shift
        // 4.
        const unsigned shift = 6 - 2 * (x & 3);
        uint8_t& b = out[x >> 2];
        b = static_cast<uint8_t>((b & ~(3u << shift)) | (level << shift));
    }
}

void ImgLowRes::EmitColourRow(uint32_t row, bool average) {
    // Averaging replaces the sums in acc_ with the averages. Repeated rows and the background fill
    // therefore pass false, as their values are samples already and must not be divided again.
    if (average) {
        for (uint32_t x = left_; x < left_ + usedW_; ++x) {
            uint64_t* a = acc_.data() + 3 * size_t(x);
            const uint64_t div = uint64_t(colCount_[x]) * linesInRow_;
            // An enlarged column without source pixels copies its left neighbour, already averaged
            // in this pass. Column left_ always receives source pixel 0, so a margin is never
            // copied.
            if (div == 0) {
                if (x > 0) {
                    a[0] = a[-3];
                    a[1] = a[-2];
                    a[2] = a[-1];
                }
                continue;
            }
            for (int c = 0; c < 3; ++c)
                a[c] = (a[c] + div / 2) / div;
        }
    }
    uint8_t* out = bitmap_.data() + size_t(imgH_ - 1 - row) * rowLen_;
    const int32_t* ep = errPrev_;
    int32_t* ec = errCur_;
    for (int c = 0; c < 3; ++c)
        ec[c] = 0; // the column left of the first
    for (uint32_t x = 0; x < imgW_; ++x) {
        int32_t level[3];
        for (int c = 0; c < 3; ++c) {
            // Pull form: errors of the row above (left, same, right) and of
            // the pixel to the left.
            const int32_t diffused = (3 * ep[3 * (x + 2) + c] + 5 * ep[3 * (x + 1) + c] +
                                      7 * ec[3 * x + c] + ep[3 * x + c] + 8) /
                                     16;
            // Kept inside the sample range so that the error of a value the
            // cube can not reach (white green, 255 > 7 * 36) does not grow.
            const int32_t v = std::clamp(
                static_cast<int32_t>(std::min<uint64_t>(acc_[3 * x + c], 255)) + diffused, 0, 255);
            const int32_t step = kSteps[c];
            // Rounds to the nearest level. A value of 192 in the first channel gives (192 + 21) /
            // 43 = 4, which stands for 172, and the error 20 is passed on.
            const int32_t l = std::clamp((v + step / 2) / step, 0, kTopLevel[c]);
            ec[3 * (x + 1) + c] = v - l * step;
            level[c] = l;
        }
        out[x] = static_cast<uint8_t>(level[0] * 32 + level[1] * 4 + level[2]);
    }
    // Errors sit one column to the right of their pixel. The last pixel of the next row reads this
    // extra column as its upper right neighbour, so it must be zero.
    for (int c = 0; c < 3; ++c)
        ec[3 * (imgW_ + 1) + c] = 0;
    std::swap(errPrev_, errCur_);
}

// Hands the bitmap over once; a second call returns 0 until InitializeLRI runs again. Nothing here
// checks that all srcH_ lines were added, and rows not reached keep their initial fill.
int ImgLowRes::GetLRI(std::vector<uint8_t>& bitmap, uint32_t& size) {
    if (bitmap_.empty()) {
        bitmap.clear();
        size = 0;
        return 0;
    }
    bitmap = std::move(bitmap_);
    bitmap_.clear();
    size = bitmapSize_;
    bitmapSize_ = 0;
    FreeWork();
    return 1;
}
