// dispatchprint: printing a stored document on the device. The print
// request (copies, include annotations) comes from the "IDD_PRINT" dialog;
// a copy of the document, burnt in when asked, becomes a print job.
//
// Sources:
//   printinfo.cpp  the request, the dialog, the statuses and their messages
//   doprint.cpp    YPDoPrint and YPPrint
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class PNViewApi;
class QDialog;

// Print statuses; the message of n is string 16 + n.
enum YPSTATUS : std::uint16_t {
    YP_OK = 0,
    YP_CANCELLED = 1,
    YP_INVALID_PARAMETER = 2,
    YP_NO_MEMORY = 3,
    YP_NO_RESOURCES = 4,
    YP_NOT_IMPLEMENTED = 5,
    YP_INTERNAL = 6,
    YP_GENERAL = 7,
    YP_DOCUMENT = 8,
    YP_PRINT = 9,
};

// Flags of YPPrint, YPGetPrintInfo and YPDoPrint.
enum : std::uint32_t {
    YP_NO_DIALOG = 1,      // one copy, annotations included
    YP_DELETE_ORIGINAL = 2 // delete the document once its print job exists
};

inline constexpr std::uint16_t PRINTINFO_TYPE = 0x7053;

// The print request.
struct PrintInfo {
    std::uint16_t type;     // PRINTINFO_TYPE while valid
    std::uint16_t copies;   // 1-99
    std::uint16_t reserved; // 0
    std::uint16_t flags;    // bit 0 include annotations
};
using HYL_PRINT_HANDLE = PrintInfo*;

// Controls of "IDD_PRINT" (object names).
enum : int {
    YP_IDC_SCROLL = 1000,
    YP_IDC_ANNOTATIONS = 1001,
    YP_IDC_COPIES = 1003,
};

// The whole print: request (dialog unless flag 1), wait message, print.
extern "C" std::uint16_t YPPrint(std::uint32_t document_id, std::uint32_t flags, PNViewApi* viewer);
// 2 without an out pointer, 3 without memory, 1 when cancelled (the out
// handle is null then).
extern "C" std::uint16_t YPGetPrintInfo(HYL_PRINT_HANDLE* out, std::uint32_t flags);
// Makes the print job; any status but 0 shows its message (a foreign handle
// gives 2 without one).
extern "C" std::uint16_t YPDoPrint(HYL_PRINT_HANDLE handle, std::uint32_t document_id,
                                   std::uint32_t flags, PNViewApi* viewer);
extern "C" void YPFreePrintInfo(HYL_PRINT_HANDLE handle);

namespace orvl::dispatchprint {
// The message of a status ("" for 0).
std::string StatusText(std::uint16_t status);
// Shows the message of a nonzero status.
void ShowStatus(std::uint16_t status);
// Runs the dialog on `info`; true on OK.
bool PrintDlgProc(PrintInfo& info);
} // namespace orvl::dispatchprint

namespace orvl::dispatchprint::testhooks {
// Called with the dialog "IDD_PRINT" once it runs.
void on_dialog(std::function<void(QDialog*)> hook);
// Called with each status message instead of showing it.
void on_message(std::function<void(std::uint16_t, const std::string&)> hook);
// Called between the copy's import and the print job (a test can make the
// job fail here).
void before_job(std::function<void(std::uint32_t copy)> hook);
} // namespace orvl::dispatchprint::testhooks
