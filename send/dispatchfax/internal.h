// Inner operations of dispatchfax shared by its sources.
#pragma once

#include "dispatchfax/dispatchfax.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace orvl::dispatchfax {

// Viewer results (ISTAT values) the send uses.
enum : int {
    ST_OK = 0,
    ST_PARAMETER = 4,
    ST_INTERNAL = 6,
    ST_WRITE = 14,
    ST_LAUNCH = 17,
    ST_MEMORY = 19,
};

// Burn-in and cover pages: through the caller's viewer object or, without
// one, by starting viewercli and waiting for its result file.
class PNSendApi {
public:
    explicit PNSendApi(PNViewApi* viewer) : viewer_(viewer) {}
    int DocBurnIn(std::uint32_t document_id, const char* output);
    int CVPBurn(std::uint32_t cover_id, const std::vector<std::string>* texts, long count,
                const char* output);
    int CVPPreview(std::uint32_t cover_id, const std::vector<std::string>* texts, long count);

private:
    PNViewApi* viewer_;
};

// The viewercli program path ("" when it can not be found).
std::string ViewerProgram();
// Starts argv[0] with the arguments, no shell; the child's pid or -1.
int StartProgram(const std::vector<std::string>& argv);
// Polls every step_ms for `path` up to limit_s seconds (real time): 0 when
// it appears, 17 as soon as the child `pid` is gone without it, 6 when time
// runs out.
int WaitForFile(const std::string& path, int pid, int step_ms, int limit_s);

// The cover page's 11 fill texts of one recipient.
std::vector<std::string> CoverFillTexts(const SendInfo& info, const SendRecipient& recipient,
                                        std::uint32_t pages);
// Writes a fill file: u16 count, then per text u16 length and the bytes with
// their NUL. False when a write failed.
bool CreateFillFile(const std::string& path, const std::vector<std::string>& texts, long count);
std::uint16_t CreateCoverPageFile(const SendInfo* info, const SendRecipient* recipient,
                                  std::uint32_t pages, const char* output, PNSendApi& api);
std::uint16_t MakeCoverDocument(const SendInfo& info, const SendRecipient& recipient,
                                std::uint32_t pages, std::uint32_t* cover_id, PNSendApi& api);

// A converted batch document and the unconverted copy.
struct BatchDocuments {
    std::uint32_t converted = 0;
    std::uint32_t copy = 0;
    std::uint32_t kind = 1; // resolution kind of the last page
};
std::uint16_t ConvertToDeviceFaxRes(std::uint32_t document, const char* burnt, BatchDocuments& out,
                                    bool colour);

// What one batch made, for the delete-flag rule of in-house deliveries.
struct BatchState {
    std::uint32_t fax_jobs = 0;   // fax jobs that refer to the converted document
    bool converted_given = false; // the converted document went to a user's In Box
};
std::uint16_t SendToRecipient(const SendInfo& info, const SendRecipient& recipient,
                              const BatchDocuments& docs, bool delete_flag, PNSendApi& api,
                              BatchState& state);

// A private temporary file name ("" on failure); the file is made empty.
std::string TempFile();
// The conversion call, or its test replacement.
DsaResult ConvertPage(const char* source, const char* target, std::uint32_t page, std::uint32_t x,
                      std::uint32_t y, std::uint32_t kind, std::uint32_t width);

// Shows the message of a status over the active window (none for 0, 1).
void ShowStatus(std::uint16_t code);
// Shows string `id` with `text`.
void ShowMessage(int id, const std::string& text);
// True when the fax printer's queue prints a separator page.
bool FaxQueueHasSeparator();

// Whether a recipient is mailed, or delivered into a user's In Box.
inline bool IsMail(const SendRecipient& r) {
    return r.record.delivery == 2;
}
inline bool IsSystemUser(const SendRecipient& r) {
    return r.record.contact_type == 1;
}
inline bool IsFax(const SendRecipient& r) {
    return !IsMail(r) && !IsSystemUser(r);
}

// Copies text into a fixed field, cut at a character boundary, terminated.
void CopyField(char* out, std::size_t size, const std::string& text);

} // namespace orvl::dispatchfax
