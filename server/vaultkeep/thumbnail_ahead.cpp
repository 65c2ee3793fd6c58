// The worker that decodes a page's coded data as it is written and scales
// it for the thumbnail once the last line is in.
#include "vaultkeep/thumbnail_ahead.h"

#include "pagecodec/imgdecode.h"
#include "pagecodec/imgline.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

namespace orvl::vaultkeep {

namespace ik = orvl::imagekit;

void thumbnail_size(uint32_t width, uint32_t height, uint32_t xres, uint32_t yres, uint32_t* tw,
                    uint32_t* th) {
    double xd = xres ? xres : 200.0;
    double yd = yres ? yres : 200.0;
    double ratio = (height / yd) / (width / xd);
    uint32_t w, h;
    if (ratio >= 1.23) {
        h = 123;
        w = uint32_t(123.0 / ratio);
    } else {
        w = 100;
        h = uint32_t(ratio * 100.0);
    }
    if (w == 0)
        w = 1;
    if (h == 0)
        h = 1;
    *tw = w;
    *th = h;
}

struct ThumbAhead::Decoding {
    ImgDecode decoder;
    ImgLine line;
};

namespace {

// Clears pixels [a, b) of a packed line (1 = white, most significant bit
// first): they are black.
void blacken(uint8_t* row, uint32_t a, uint32_t b) {
    if (a >= b)
        return;
    uint32_t first = a >> 3, last = (b - 1) >> 3;
    const uint8_t head = uint8_t(0xFFu >> (a & 7));
    const uint8_t tail = uint8_t(0xFF00u >> (((b - 1) & 7) + 1));
    if (first == last) {
        row[first] &= uint8_t(~(head & tail));
        return;
    }
    row[first] &= uint8_t(~head);
    if (last > first + 1)
        std::memset(row + first + 1, 0, last - first - 1);
    row[last] &= uint8_t(~tail);
}

} // namespace

std::unique_ptr<ThumbAhead> ThumbAhead::start(uint32_t encoding, uint32_t bit_order, uint32_t width,
                                              uint32_t height, uint32_t xdpi,
                                              uint32_t ydpi) noexcept {
    const uint32_t base = encoding & IMG_ENC_BASE_MASK;
    // Only whole-byte widths give the codec's lines as the thumbnail reads
    // them; other pages are left to the stored file.
    if ((base != IMG_ENC_MH && base != IMG_ENC_MR && base != IMG_ENC_MMR) || width == 0 ||
        height == 0 || width % 8 != 0 || width > ik::kMaxDimension || height > ik::kMaxDimension)
        return nullptr;
    try {
        std::unique_ptr<ThumbAhead> t(new ThumbAhead());
        t->encoding_ = encoding;
        t->bit_order_ = bit_order;
        t->width_ = width;
        t->height_ = height;
        t->xdpi_ = xdpi;
        t->ydpi_ = ydpi;
        t->worker_ = std::thread([p = t.get()] { p->run(); });
        return t;
    } catch (const std::bad_alloc&) {
        return nullptr;
    } catch (const std::system_error&) {
        return nullptr;
    }
}

ThumbAhead::~ThumbAhead() {
    {
        std::lock_guard<std::mutex> lock(m_);
        stop_ = true;
    }
    cv_.notify_one();
    if (worker_.joinable())
        worker_.join();
}

void ThumbAhead::feed(const void* data, uint32_t length) noexcept {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(m_);
        if (done_ || ended_)
            return;
        try {
            const uint8_t* p = static_cast<const uint8_t*>(data);
            wake = pending_.empty();
            pending_.insert(pending_.end(), p, p + length);
        } catch (const std::bad_alloc&) {
            // Given up: the end of the write takes the stored file.
            stop_ = true;
            wake = true;
        }
    }
    if (wake)
        cv_.notify_one();
}

bool ThumbAhead::finish(PreparedPage* out) noexcept {
    std::unique_lock<std::mutex> lock(m_);
    ended_ = true;
    cv_.notify_one();
    cv_.wait(lock, [this] { return done_; });
    if (failed_ || !complete_)
        return false;
    *out = std::move(page_);
    return true;
}

void ThumbAhead::run() noexcept {
    std::vector<uint8_t> block;
    bool ok = true;
    for (;;) {
        bool ended = false;
        {
            std::unique_lock<std::mutex> lock(m_);
            cv_.wait(lock, [this] { return stop_ || ended_ || !pending_.empty(); });
            if (stop_) {
                ok = false;
                break;
            }
            block.swap(pending_);
            pending_.clear();
            ended = ended_;
        }
        if (ok) {
            try {
                ok = decode(block, ended);
            } catch (const std::bad_alloc&) {
                ok = false;
            }
        }
        block.clear();
        if (ended)
            break;
    }
    std::lock_guard<std::mutex> lock(m_);
    failed_ = !ok;
    done_ = true;
    cv_.notify_all();
}

// Decodes what the block and the data before it give; false once the data
// can not be the page's lines. With `ended` the data is complete.
bool ThumbAhead::decode(const std::vector<uint8_t>& block, bool ended) {
    const uint32_t stride = width_ / 8;
    if (complete_)
        return true; // what follows the page's end is not read back either
    if (!dec_) {
        dec_ = std::make_unique<Decoding>();
        if (!dec_->line.InitializeClass(width_) ||
            !dec_->decoder.InitializePage(encoding_, width_, bit_order_, dec_->line))
            return false;
        page_.lines.reset(new uint8_t[size_t(stride) * height_]);
        page_.width = width_;
        page_.height = height_;
        // Scaled at the resolution the stored file will give; the end of
        // the write scales again where the file says otherwise.
        const uint32_t xres = std::max<uint32_t>(xdpi_ ? xdpi_ : 96, 36);
        const uint32_t yres = std::max<uint32_t>(ydpi_ > 1 ? ydpi_ : xres, 36);
        thumbnail_size(width_, height_, xres, yres, &page_.tw, &page_.th);
        scaling_ = scaler_.start(stride, width_, height_, page_.tw, page_.th) == ik::kOk;
    }
    ImgDecode& d = dec_->decoder;
    if (!block.empty() && !d.ProcessInputBuffer(block.data(), uint32_t(block.size())))
        return false;
    if (ended && !d.ProcessInputBuffer(nullptr, 0))
        return false;
    // The output lines the lines decoded so far complete.
    auto scale = [&] {
        if (scaling_ && scaler_.advance(page_.lines.get(), rows_) != ik::kOk)
            scaling_ = false;
        if (scaling_ && scaler_.done())
            page_.scaled_ok = scaler_.take(&page_.scaled) == ik::kOk;
    };
    for (;;) {
        IMG_PROCESS_STS st = 0;
        if (!d.Process(st))
            return false;
        if (st == IMG_STS_NEED_INPUT) {
            scale();
            return !ended; // more is to come, or the data stops short
        }
        if (st == IMG_STS_PAGE_END) {
            complete_ = rows_ == height_;
            if (complete_)
                scale();
            return complete_;
        }
        if (st != IMG_STS_LINE_READY)
            return false;
        ImgLine& line = dec_->line;
        if (rows_ == height_ || !line.IsComplete())
            return false; // lines past the page's end: the stored file decides
        uint8_t* row = page_.lines.get() + size_t(rows_) * stride;
        std::memset(row, 0xFF, stride);
        const uint32_t* ch = line.Changes();
        const uint32_t n = line.ChangeCount();
        for (uint32_t i = 0; i < n; i += 2) {
            const uint32_t a = ch[i];
            if (a >= width_)
                break;
            blacken(row, a, i + 1 < n ? std::min(ch[i + 1], width_) : width_);
        }
        line.UpdateReferenceLine();
        // The last line is scaled before the end of the data is marked.
        if (++rows_ == height_)
            scale();
    }
}

} // namespace orvl::vaultkeep
