// The handle table of kit images.
#include "imagekit/handles.h"

#include <memory>
#include <mutex>
#include <vector>

#include "imagekit/nomemory.h"

namespace orvl::imagekit {
namespace {

// Maps handles to images through a vector in which a null slot is a free handle. adopt_image fills
// the lowest free slot, and release_image and detach_image empty one, so handle values are reused.
// g_lock guards the table alone, not the pixels of an image reached through image_of.
std::mutex g_lock;
std::vector<std::unique_ptr<Image>> g_images; // index = handle

} // namespace

// The image is moved only once its place is made: out of memory leaves it
// with the caller.
KitHandle adopt_image(Image&& image) {
    return guarded(
        [&]() -> KitHandle {
            std::lock_guard<std::mutex> guard(g_lock);
            size_t slot = 0;
            while (slot < g_images.size() && g_images[slot])
                ++slot;
            if (slot == g_images.size()) {
                // A handle is an int32_t, so the table stops before an index could turn negative.
                if (g_images.size() >= size_t(INT32_MAX))
                    return kErrNoMemory;
                // If the allocation below fails, this slot stays null and a later call finds it as
                // free.
                g_images.emplace_back();
            }
            g_images[slot] = std::make_unique<Image>(std::move(image));
            return KitHandle(slot);
        },
        no_memory);
}

KitHandle create_image(uint32_t width, uint32_t height, ImageClass cls, uint32_t bits) {
    return guarded(
        [&]() -> KitHandle {
            Image img;
            const int32_t rc = Image::create(width, height, cls, bits, &img);
            if (rc != kOk)
                return rc;
            // Called without holding g_lock: adopt_image takes it itself, and a std::mutex must
            // not be locked twice by one thread.
            return adopt_image(std::move(img));
        },
        no_memory);
}

Image* image_of(KitHandle handle) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (handle < 0 || size_t(handle) >= g_images.size())
        return nullptr;
    // A free slot gives null here. The pointer survives growth of the table, which moves the
    // unique_ptrs but not the images.
    return g_images[size_t(handle)].get();
}

int32_t release_image(KitHandle handle) {
    // Declared before the guard and so destroyed after it: the pixels are freed once the lock is
    // released, not while other threads wait.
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
