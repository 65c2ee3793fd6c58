// tcspooler: the spooler side of the fax printer. The DrvSpl* entries take
// a fax print job as the graphics driver wrote it (one FaxPageHeader, then
// scan lines page after page), write each page as a T.6 page of a
// page-image file in the instance's root/tmp/fax/, and at the close send
// one 724-byte request naming the file to the fax redirector's relay slot.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct FaxSpoolJob;

extern "C" {
void SetSplDocName(const char* name);
FaxSpoolJob* DrvSplStartDoc(void* printer, uint32_t job_id);
int DrvSplWritePrinter(FaxSpoolJob* job, const void* data, uint32_t count, uint32_t* written);
int DrvSplStartPage(FaxSpoolJob* job);
int DrvSplEndPage(FaxSpoolJob* job);
void DrvSplEndDoc(FaxSpoolJob* job);
void DrvSplAbort(FaxSpoolJob* job);
void DrvSplClose(FaxSpoolJob* job);
}

namespace orvl::tcspooler {

inline constexpr uint32_t ERROR_NOT_ENOUGH_MEMORY = 8, ERROR_INVALID_PRINTER_COMMAND = 1803;
inline constexpr uint32_t kEventId = 8738;
inline constexpr const char* kEventSource = "tcspooler";
inline constexpr const char* kComment = "Job invoked from  Application | Fax Driver";
// Largest header values a job may have.
inline constexpr uint32_t kMaxLines = 20000;

// The calling thread's last error as the entries set it.
uint32_t last_error();

// Each warning text (besides the event log), e.g. for CUPS's WARNING lines.
void set_warning_hook(std::function<void(const std::string&)> hook);

// What the close did: whether the request reached the redirector's slot,
// and the image file (which stays on disk either way).
struct CloseResult {
    bool handed_over = false;
    std::string image_path;
};
// DrvSplClose with a choice: `hand_over` false closes without a request (a
// cancelled job).
CloseResult CloseJob(FaxSpoolJob* job, bool hand_over);

// The requester's tag the request carries (0 unless set).
void set_reply_tag(FaxSpoolJob* job, uint32_t tag);

// The job's image file, its header's document name and its pages so far.
std::string image_path(const FaxSpoolJob* job);
std::string header_doc_name(const FaxSpoolJob* job);
uint32_t pages_written(const FaxSpoolJob* job);

} // namespace orvl::tcspooler
