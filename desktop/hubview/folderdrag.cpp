// The folder tree's drag data.
#include "hubview/folderdrag.h"

#include <QByteArray>
#include <QMimeData>

#include <unistd.h>

namespace orvl::hubview {

namespace {

// Shifting writes the low byte first on any host: 0x01020304 becomes 04 03 02 01.
void put_u32(QByteArray& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.append(char((v >> (8 * i)) & 0xFF));
}

std::uint32_t get_u32(const QByteArray& in, int at) {
    std::uint32_t v = 0;
    // The cast to uint8_t comes before widening, since a negative char would otherwise fill the
    // upper bits with ones.
    for (int i = 0; i < 4; ++i)
        v |= std::uint32_t(std::uint8_t(in[at + i])) << (8 * i);
    return v;
}

} // namespace

QMimeData* MakeFolderDragData(std::uint32_t folder_id) {
    QByteArray bytes;
    put_u32(bytes, folder_id);
    put_u32(bytes, std::uint32_t(getpid()));
    auto* data = new QMimeData;
    data->setData(kFolderMime, bytes);
    return data;
}

std::uint32_t ReadFolderDragData(const QMimeData* data) {
    if (!data || !data->hasFormat(kFolderMime))
        return 0;
    const QByteArray bytes = data->data(kFolderMime);
    // The length is tested first, so both four-byte reads stay inside the array.
    if (bytes.size() != 8 || get_u32(bytes, 4) != std::uint32_t(getpid()))
        return 0;
    return get_u32(bytes, 0);
}

} // namespace orvl::hubview
