// A page's thumbnail lines made while its coded data arrives: a worker thread
// decodes each written block and scales the page once its last line is in,
// so that the end of the write finds the work done.
#pragma once

#include "imagekit/imagekit.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace orvl::vaultkeep {

// The thumbnail's size for a page of this size and resolution (dpi).
void thumbnail_size(uint32_t width, uint32_t height, uint32_t xres, uint32_t yres, uint32_t* tw,
                    uint32_t* th);

// What the worker made of a page that decoded whole: its lines as the page
// codec reads them back (most significant bit first, 1 = white, width / 8
// bytes a line) and, when `scaled_ok`, the lines scaled to tw x th.
struct PreparedPage {
    uint32_t width = 0, height = 0;
    std::unique_ptr<uint8_t[]> lines;
    bool scaled_ok = false;
    uint32_t tw = 0, th = 0;
    orvl::imagekit::Image scaled;
};

class ThumbAhead {
public:
    // A worker for a page written in `encoding` (MH, MR or MMR) and bit
    // order, of this size and resolution (dpi); null when the page is not
    // one it takes or no thread can be had.
    static std::unique_ptr<ThumbAhead> start(uint32_t encoding, uint32_t bit_order, uint32_t width,
                                             uint32_t height, uint32_t xdpi,
                                             uint32_t ydpi) noexcept;
    ~ThumbAhead();
    ThumbAhead(const ThumbAhead&) = delete;
    ThumbAhead& operator=(const ThumbAhead&) = delete;

    // Hands a block of the page's data, as written, to the worker. Without
    // memory for it the worker gives up (the thumbnail is then made from the
    // stored file).
    void feed(const void* data, uint32_t length) noexcept;
    // Marks the end of the data and waits for the worker. True with `out`
    // filled when the data decoded to exactly the page's lines.
    bool finish(PreparedPage* out) noexcept;

private:
    ThumbAhead() = default;
    void run() noexcept;
    bool decode(const std::vector<uint8_t>& block, bool ended);

    uint32_t encoding_ = 0, bit_order_ = 0, width_ = 0, height_ = 0, xdpi_ = 0, ydpi_ = 0;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<uint8_t> pending_; // guarded by m_
    bool ended_ = false;           // guarded by m_
    bool stop_ = false;            // guarded by m_
    bool done_ = false;            // guarded by m_
    bool failed_ = false;          // guarded by m_ once the worker is done
    // The worker's own state.
    struct Decoding;
    std::unique_ptr<Decoding> dec_;
    PreparedPage page_;
    orvl::imagekit::PackedBilevelScaler scaler_;
    bool scaling_ = false;
    uint32_t rows_ = 0;
    bool complete_ = false;
    std::thread worker_;
};

} // namespace orvl::vaultkeep
