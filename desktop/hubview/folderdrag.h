// The drag data of a folder dragged in the folder tree: MIME type
// "application/x-qrnKELFolder", 8 bytes little-endian: u32 folder id, u32
// the id of the process that started the drag.
#pragma once

#include <cstdint>

class QMimeData;

namespace orvl::hubview {

inline constexpr const char* kFolderMime = "application/x-qrnKELFolder";

// New drag data for a folder of this process (owned by the caller).
QMimeData* MakeFolderDragData(std::uint32_t folder_id);

// The folder id of drag data made by this process; 0 when the data is
// missing, malformed or comes from another process.
std::uint32_t ReadFolderDragData(const QMimeData* data);

} // namespace orvl::hubview
