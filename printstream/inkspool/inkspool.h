// inkspool: the spooler-side part of the raster printer driver. For a queue
// of the mono multi-function device it takes the graphics driver's raster
// rows (1 = white) and sends them as a print-stream job through
// spoolbridge; for the other printers of the family it passes the data on,
// sends the mode commands at the start of a job and shows the paper and
// banner prompts for certain printer commands.
//
// The print spooler's side (printer information, printer data, the job's
// device mode, WritePrinter) and the prompts are interfaces, so that a CUPS
// filter or a test harness can drive the library.
#pragma once

#include "inkspool/jobheader.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orvl::inkspool {

struct PrinterInfo {
    std::string printerName; // caption of the prompts
    std::string serverName;  // empty for a local printer
    std::string portName;
    std::string driverName;
};

enum class PromptIcon { Information, Question, Error };
enum class PromptButtons { Ok, OkCancel };
enum class PromptAnswer { Ok, Cancel };

// Shows a message to the user and returns when it was acknowledged: a
// message box in a GUI process, a default answer in a filter.
class Prompter {
public:
    virtual ~Prompter() = default;
    virtual void ShowMessage(uint32_t id, const std::string& caption, const std::string& text) = 0;
    // A message with buttons. Without a user to ask, the safe answer:
    // Cancel where it is offered.
    virtual PromptAnswer Ask(uint32_t id, const std::string& caption, const std::string& text,
                             PromptIcon, PromptButtons buttons) {
        ShowMessage(id, caption, text);
        return buttons == PromptButtons::OkCancel ? PromptAnswer::Cancel : PromptAnswer::Ok;
    }
};

// One print queue as the spooler shows it to the library.
class SpoolerPrinter {
public:
    virtual ~SpoolerPrinter() = default;
    virtual bool GetPrinterInfo(PrinterInfo& out) = 0;
    virtual bool GetPrinterDataDword(const std::string& name, uint32_t& value) = 0;
    virtual bool GetPrinterDataString(const std::string& name, std::string& value) = 0;
    // The job's device mode bytes; false when the job information can not
    // be read.
    virtual bool GetJobDevMode(uint32_t jobId, std::vector<uint8_t>& devMode) = 0;
    // Bytes taken (all of them, or fewer), 0 on failure.
    virtual uint32_t WritePrinter(const uint8_t* bytes, uint32_t size) = 0;
    virtual Prompter& prompter() = 0;
};

// Message ids and texts.
inline constexpr uint32_t kMsgInsertPaper = 801;
inline constexpr uint32_t kMsgBanner = 803;
inline constexpr uint32_t kMsgBannerLever = 804;
std::string MessageText(uint32_t id);

// Device mode fields read for the mode commands (wide-character layout).
inline constexpr size_t kDevModeColor = 92;  // i16 dmColor, 1 = monochrome
inline constexpr size_t kDevModeMedia = 230; // u16, 4 selects the second mode
inline constexpr size_t kDevModePhoto = 238; // u16, nonzero selects mode 6

} // namespace orvl::inkspool

struct DrvSplJob;

extern "C" {

// The job block, or null when memory runs out.
DrvSplJob* DrvSplStartDoc(orvl::inkspool::SpoolerPrinter* printer, uint32_t jobId);
// 1 (or the spooler's result) on success, 0 on failure; *written gets the
// bytes taken.
int32_t DrvSplWritePrinter(DrvSplJob* job, const uint8_t* bytes, uint32_t size, uint32_t* written);
int32_t DrvSplStartPage(DrvSplJob* job);
// The raster lines of the pages that follow (each page of a job may have
// its own height); call before DrvSplStartPage. 0 for a bad job or 0 lines.
int32_t DrvSplSetPageLines(DrvSplJob* job, uint32_t lines);
int32_t DrvSplEndPage(DrvSplJob* job);
int32_t DrvSplEndDoc(DrvSplJob* job);
// Closes an open spoolbridge job and frees the block.
int32_t DrvSplClose(DrvSplJob* job);
// Marks the job aborted and closes an open spoolbridge job.
int32_t DrvSplAbort(DrvSplJob* job);

// The driver query given to spoolbridge; the context is the job header.
int32_t HandleDeviceDetails(void* header, uint32_t flag, uint32_t code, uint32_t* value);
// The write callback given to spoolbridge; the user value is the
// SpoolerPrinter. Returns the bytes written, 0 on failure.
int32_t DoWritePrinter(uintptr_t printer, const uint8_t* bytes, uint16_t length);
}
