// The fax printer's property sheets: the document settings (the Fax Setup
// page) and the device settings, as entries for a property-sheet host, and
// the host that shows them in a dialog of tabbed pages.
#pragma once

#include "tcpanel/docsetup.h"

#include <QString>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

class QWidget;

namespace orvl::tcpanel {

// Reasons a sheet entry is called for.
enum SheetReason : int {
    kReasonInit = 0,
    kReasonGetInfoHeader = 1,
    kReasonSetResult = 4,
    kReasonDestroy = 5,
};
// Header flags: no Apply button; the title is the property title.
inline constexpr uint32_t kHeaderNoApplyNow = 2, kHeaderPropTitle = 4;
inline constexpr int kPrinterIcon = 64082;

struct SheetHeaderInfo {
    uint32_t flags = 0;
    QString title;
    int icon = 0;
};

// The host's side: it takes pages and hears each page's result.
struct PropertySheetUI {
    virtual ~PropertySheetUI() = default;
    virtual bool add_page(QWidget* page, const QString& title) = 0;
    virtual void page_result(QWidget* page, int result) = 0;
};

// One call of a sheet entry. `user_data` is the entry's own, kept by the
// host between reasons.
struct PropertySheetInfo {
    int reason = kReasonInit;
    PropertySheetUI* ui = nullptr;
    void* user_data = nullptr;
    int result = 0;                    // set result: the sheet's result
    SheetHeaderInfo* header = nullptr; // get header information
};

// With no sheet information the document settings work without a window.
int DrvDocumentPropertySheets(PropertySheetInfo* info, DocumentPropertyHeader* header);
int DrvDevicePropertySheets(PropertySheetInfo* info, const std::string* printer);

// A page the host applies when the sheet is confirmed.
class SheetPage {
public:
    virtual ~SheetPage() = default;
    virtual void apply() = 0;
};

// The document settings of `printer`: with DM_PROMPT the sheet is shown
// (1 OK, 2 Cancel, -1 failure); without, the settings are worked out
// without a window (460 when no output is asked for, else 1 or -1).
int DocumentProperties(QWidget* owner, const std::string& printer, std::span<const uint8_t> in,
                       std::vector<uint8_t>* out, uint32_t mode);
// The device settings of `printer`: 1 OK, 2 Cancel, -1 failure.
int PrinterProperties(QWidget* owner, const std::string& printer);

// The process-wide copy of the hand-over file read when the settings were
// opened (460 bytes).
std::span<const uint8_t> remembered_devmode();

} // namespace orvl::tcpanel
