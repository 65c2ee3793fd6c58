// Thumbnails read from the server and decoded, and their loader.
#include "hubview/thumbnail.h"

#include "osglue/sysclock.h"
#include "pageops/pageops.h"

#include <QMetaObject>
#include <QPointer>

#include <mutex>
#include <vector>

namespace orvl::hubview {

namespace {

// Attempts of a thumbnail read and the pause between them (process clock).
constexpr int kAttempts = 3;
// The pause falls only between attempts, so a read that fails all three times sleeps 2 x 250 = 500
// ms on its worker thread.
constexpr int kPauseMs = 250;

// Guards test_reader, which worker threads look at while a test may be replacing it.
std::mutex reader_mutex;
std::function<QImage(std::uint32_t, std::uint16_t)> test_reader;

// The combination palette: greys for the 2-bit kind, the colour cube for
// the 8-bit one (entry value + 4). Read once from the client library.
const std::vector<QRgb>& palette() {
    // A function-local static is initialised once even when two workers decode their first
    // thumbnails together.
    static const std::vector<QRgb> colours = [] {
        // An 8-bit pixel of 255 reads entry 255 + 4 = 259, hence 260 entries. Those the library
        // does not supply stay white.
        std::vector<QRgb> c(260, qRgb(255, 255, 255));
        DocXPalette p{};
        std::uint32_t n = 0;
        if (DocXGetPalette(&p, &n) == 0) {
            for (std::uint32_t i = 0; i < n && i < DOCX_PALETTE_CAPACITY; ++i)
                c[i] = qRgb(p.entries[i].red, p.entries[i].green, p.entries[i].blue);
        }
        return c;
    }();
    return colours;
}

} // namespace

QImage DecodeThumbnail(int width, int height, int bits, const std::uint8_t* data,
                       std::uint32_t size) {
    if (width <= 0 || height <= 0 || (bits != 2 && bits != 8 && bits != 24) || !data)
        return {};
    // Rows are rounded up to whole 32-bit words: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32
    // = 4 words, 16 bytes.
    const std::uint32_t row = std::uint32_t((width * bits + 31) / 32 * 4);
    // The product is taken in 64 bits because a large row times a large height can pass 32 bits
    // and wrap to a small value.
    if (std::uint64_t(row) * std::uint64_t(height) > size)
        return {};
    static const QRgb greys[4] = {qRgb(0, 0, 0), qRgb(128, 128, 128), qRgb(192, 192, 192),
                                  qRgb(255, 255, 255)};
    const std::vector<QRgb>& cube = palette();
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        // The bottom row comes first.
        const std::uint8_t* src = data + std::size_t(row) * std::size_t(height - 1 - y);
        auto* dst = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // Four pixels share a byte, the leftmost in the top bits: x = 5 reads src[1] shifted
            // right by 6 - 2 = 4.
            if (bits == 2)
                dst[x] = greys[(src[x / 4] >> (6 - 2 * (x % 4))) & 3];
            else if (bits == 8)
                dst[x] = cube[std::size_t(src[x]) + 4];
            else // blue, green, red
                dst[x] = qRgb(src[3 * x + 2], src[3 * x + 1], src[3 * x]);
        }
    }
    return image;
}

QImage ReadThumbnail(std::uint32_t document, std::uint16_t page) {
    {
        std::lock_guard lock(reader_mutex);
        // The lock is held through the call, so test readers run one at a time and must not call
        // SetReaderForTest, which takes the same mutex.
        if (test_reader)
            return test_reader(document, page);
    }
    std::uint16_t attributes[4] = {};
    std::uint32_t size = 0;
    if (DocXGetThumbAttrib(document, page, attributes, &size) != 0)
        return {};
    // A size of 0 with a good answer means there is no thumbnail yet; building one fills in the
    // attributes and size again.
    if (size == 0 && (DocXBuildThumbnail(document, page, attributes, &size) != 0 || size == 0))
        return {};
    // The read is offered the whole buffer, but decoding is bounded by the reported size, so the
    // extra 2048 bytes never count as pixels.
    std::vector<std::uint8_t> buffer(std::size_t(size) + 2048);
    if (DocXGetThumbnail(document, page, buffer.data(), std::uint32_t(buffer.size())) != 0)
        return {};
    return DecodeThumbnail(attributes[0], attributes[1], attributes[3], buffer.data(), size);
}

ThumbnailLoader::ThumbnailLoader(QObject* parent) : QObject(parent) {
    // A read waiting between attempts keeps its thread, so two failing pages hold up the others.
    pool_.setMaxThreadCount(2);
}

ThumbnailLoader::~ThumbnailLoader() {
    // Workers use `this`, so they must end before the members are destroyed.
    Drain();
}

void ThumbnailLoader::Drain() {
    // Covers reads still queued in the pool, but not their answers: Pending() can stay above 0
    // until the event loop has delivered them.
    pool_.waitForDone();
}

void ThumbnailLoader::Load(QObject* receiver, std::uint32_t document, std::uint16_t page,
                           std::function<void(const QImage&)> done) {
    // Counted before the start, so a read waiting for a thread is already pending.
    ++pending_;
    QPointer<QObject> target(receiver);
    pool_.start([this, target, document, page, done = std::move(done)] {
        QImage image;
        for (int attempt = 0; attempt < kAttempts && image.isNull(); ++attempt) {
            if (attempt > 0)
                osglue::clock::sleep_ms(kPauseMs);
            image = ReadThumbnail(document, page);
        }
        // Delivered on the receiver's thread; a receiver gone meanwhile gets
        // nothing (the pointer is checked there, not here).
        QMetaObject::invokeMethod(
            this,
            [this, target, image, done] {
                // Lowered even when the receiver is gone, and before `done`, which therefore sees
                // a count without its own read.
                --pending_;
                if (target)
                    done(image);
            },
            Qt::QueuedConnection);
    });
}

// An empty function brings back the server read.
void ThumbnailLoader::SetReaderForTest(std::function<QImage(std::uint32_t, std::uint16_t)> reader) {
    std::lock_guard lock(reader_mutex);
    test_reader = std::move(reader);
}

} // namespace orvl::hubview
