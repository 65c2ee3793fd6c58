// Export (32778): writes a document to files of a chosen picture format, one
// file per page.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <utility>

class QWidget;

namespace orvl::hubview {

// The format numbers of the export filters: 1 BMP, 2 FlashPix, 3 JPEG,
// 4 PCX, 5 TIFF; the All Files filter gives 0.
int ExportFormatOfFilter(int filter);

// Asks for the target and exports document `id`: true when the files were
// written or the dialog was cancelled; false after showing 61370.
bool ExportDocument(QWidget* owner, std::uint32_t id);

namespace testhooks {
// Replaces the save dialog: answers the path ("" for Cancel) and the chosen
// filter's number (1 to 6).
void on_export_dialog(std::function<std::pair<QString, int>()> pick);
} // namespace testhooks

} // namespace orvl::hubview
