// The handle table of kit images.
#include "imagekit/handles.h"

#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace orvl::imagekit {
namespace {

std::mutex g_lock;
std::vector<std::unique_ptr<Image>> g_images; // index = handle

} // namespace

KitHandle adopt_image(Image&& image) {
    std::unique_ptr<Image> owned;
    try {
        owned = std::make_unique<Image>(std::move(image));
        std::lock_guard<std::mutex> guard(g_lock);
        for (size_t i = 0; i < g_images.size(); ++i) {
            if (!g_images[i]) {
                g_images[i] = std::move(owned);
                return KitHandle(i);
            }
        }
        if (g_images.size() >= size_t(INT32_MAX))
            return kErrNoMemory;
        g_images.push_back(std::move(owned));
        return KitHandle(g_images.size() - 1);
    } catch (const std::bad_alloc&) {
        return kErrNoMemory;
    }
}

KitHandle create_image(uint32_t width, uint32_t height, ImageClass cls, uint32_t bits) {
    Image img;
    const int32_t rc = Image::create(width, height, cls, bits, &img);
    if (rc != kOk)
        return rc;
    return adopt_image(std::move(img));
}

Image* image_of(KitHandle handle) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (handle < 0 || size_t(handle) >= g_images.size())
        return nullptr;
    return g_images[size_t(handle)].get();
}

int32_t release_image(KitHandle handle) {
    std::unique_ptr<Image> gone;
    std::lock_guard<std::mutex> guard(g_lock);
    if (handle < 0 || size_t(handle) >= g_images.size() || !g_images[size_t(handle)])
        return kErrBadHandle;
    gone = std::move(g_images[size_t(handle)]);
    return kOk;
}

int32_t detach_image(KitHandle handle, Image* out) {
    if (!out)
        return kErrBadArgument;
    std::lock_guard<std::mutex> guard(g_lock);
    if (handle < 0 || size_t(handle) >= g_images.size() || !g_images[size_t(handle)])
        return kErrBadHandle;
    *out = std::move(*g_images[size_t(handle)]);
    g_images[size_t(handle)].reset();
    return kOk;
}

} // namespace orvl::imagekit
