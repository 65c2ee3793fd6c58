// Thumbnails of document pages: the page's low-resolution image read from
// the server and turned into a picture, and a loader that reads them off
// the user-interface thread.
#pragma once

#include <QImage>
#include <QObject>
#include <QThreadPool>

#include <atomic>
#include <cstdint>
#include <functional>

namespace orvl::hubview {

// Reads the thumbnail of a page (1-based): a null image when the page has
// none or the read fails. Safe on any thread.
QImage ReadThumbnail(std::uint32_t document, std::uint16_t page);
// Turns a low-resolution bitmap (2 bits of grey, 8 bits of the colour cube
// or 24 bits of blue, green and red; bottom row first, rows padded to 4
// bytes) into a picture; null when the data is short.
QImage DecodeThumbnail(int width, int height, int bits, const std::uint8_t* data,
                       std::uint32_t size);

// Reads thumbnails on a worker thread. A failed read is tried again a few
// times after a short pause; the answer (null when it never came) reaches
// `done` on the receiver's thread, and never after the receiver is gone.
class ThumbnailLoader : public QObject {
    Q_OBJECT

public:
    explicit ThumbnailLoader(QObject* parent = nullptr);
    ~ThumbnailLoader() override;

    void Load(QObject* receiver, std::uint32_t document, std::uint16_t page,
              std::function<void(const QImage&)> done);
    // Waits for the running reads (before the client library stops).
    void Drain();
    int Pending() const { return pending_.load(); }

    // Tests: a reader used in place of the server read.
    static void SetReaderForTest(std::function<QImage(std::uint32_t, std::uint16_t)> reader);

private:
    QThreadPool pool_;
    std::atomic<int> pending_{0};
};

} // namespace orvl::hubview
