// The per-job state of the spooler side and the helpers its entries share.
#pragma once

#include "tcspooler/tcspooler.h"

#include "tcraster/pageheader.h"

#include <memory>
#include <string>

class ImgXFile;
typedef struct JournalSource_* EventLogHandle;

struct FaxSpoolJob {
    void* printer = nullptr;
    uint32_t job_id = 0;
    bool header_received = false;
    orvl::tcraster::FaxPageHeader header;
    std::unique_ptr<ImgXFile> file;
    std::string path;
    EventLogHandle events = nullptr;
    uint32_t status = 0;
    bool page_open = false;
    uint32_t lines_in_page = 0;
    uint32_t pages = 0;
    uint32_t reply_tag = 0;
};

namespace orvl::tcspooler {

void set_last_error(uint32_t code);
// An event-log warning ("Fax40UM error: <errno>", text) and the hook.
void warn(FaxSpoolJob* job, const std::string& text);

// Wrappers over the page-image container: 0 success, 2 missing argument or
// empty data, 4 no open file, 5 no memory, 10 creating failed, 11 a write
// failed, 16 any other container error.
int Fx_IMFCreate(std::unique_ptr<ImgXFile>* file, const std::string& path);
int Fx_IMFClose(std::unique_ptr<ImgXFile>* file, bool remove);
int Fx_IMFInitPageWrite(ImgXFile* file, uint32_t encoding, uint32_t bit_order, uint32_t width,
                        uint32_t xdpi, uint32_t ydpi, uint32_t lines);
int Fx_IMFWriteData(ImgXFile* file, const uint8_t* data, uint32_t length);
int Fx_IMFEndPageWrite(ImgXFile* file);

bool Drvx_CreateImageFile(FaxSpoolJob* job);
bool Drvx_WritePageHdr(FaxSpoolJob* job);
bool Drvx_WriteScanLines(FaxSpoolJob* job, const uint8_t* data, uint32_t count);
bool Drvx_WritePageEnd(FaxSpoolJob* job);
bool Drvx_ReleaseImageFile(FaxSpoolJob* job);

// Why a page header can't start a job, or empty.
std::string CheckHeader(const tcraster::FaxPageHeader& h);

// The 724-byte request for the job's file.
bool SetupDataXfr(const FaxSpoolJob* job, uint8_t* packet);

} // namespace orvl::tcspooler
