// The DrvSpl* entries called by the print spooler, and the two callbacks
// given to spoolbridge.
#include "inkspool/jobblock.h"

#include "osglue/boundary.h"

#include <cstdio>
#include <cstring>
#include <memory>

using namespace orvl::inkspool;

namespace {

// Carries one print job from DrvSplStartDoc to DrvSplClose, with its state in the job block that
// serves as the handle; each entry taking a handle checks its tag first. A mono job's first write
// must be the raster header, which opens a spoolbridge job, and later writes go there as rows.
// Other jobs, and mono jobs whose open fails, pass their bytes on to the printer. The flags word
// picks the route of each write, and an aborted job takes none. The last two functions are
// spoolbridge's way back for device details and output.
DrvSplJob* Check(DrvSplJob* job) {
    return job && job->tag == kTag ? job : nullptr;
}

// The first write of a mono job: the job header.
int32_t TakeHeader(DrvSplJob& j, const uint8_t* bytes, uint32_t size, uint32_t* written) {
    if (size != kJobHeaderSize) {
        // Rows without their header can not be placed: refuse the job.
        std::fprintf(stderr, "ERROR: inkspool: first write of %u bytes is not the job header\n",
                     size);
        // Later writes fail as well, because DrvSplWritePrinter tests this flag before it looks
        // for a header.
        j.flags |= kFlagAborted;
        return 0;
    }
    std::memcpy(j.header, bytes, kJobHeaderSize);
    j.fields = UnpackJobHeader(j.header);
    UpdateForEnvelope(j);
    j.flags |= kFlagHeader;
    if (written)
        *written = size;
    // The header must be copied and unpacked by now: the open call hands j.header to spoolbridge
    // as the context of its queries.
    if (OvSpOpenJobEx(j)) {
        j.flags |= kFlagSpoolOpen;
        j.linesPerPage = j.fields.linesPerPage;
    } else {
        // Pass-through from now on; the header stays taken.
        j.flags = kFlagHeader;
    }
    return 1;
}

} // namespace

extern "C" {

DrvSplJob* DrvSplStartDoc(SpoolerPrinter* printer, uint32_t jobId) {
    if (!printer)
        return nullptr;
    return orvl::osglue::guarded(
        [&]() -> DrvSplJob* {
            // Owned here until release(), so an exception from one of the printer calls below
            // frees the block.
            auto j = std::make_unique<DrvSplJob>();
            j->printer = printer;
            j->jobId = jobId;
            j->flags = kFlagStarted;
            j->bannerPending = true;
            PrinterInfo info;
            // localPort gates the prompts in PassThrough; when this query fails it stays false and
            // the job runs without them.
            if (printer->GetPrinterInfo(info))
                j->localPort = info.serverName.empty() && info.portName != "FILE:";
            uint32_t v = 0;
            if (printer->GetPrinterDataDword("IsOrvella", v) && v) {
                j->isOrvella = true;
                uint32_t mono = 0;
                j->isMono = printer->GetPrinterDataDword("IsOVDeviceMono", mono) && mono;
                std::string model;
                // At most 8 bytes are kept: "OVM44LONGNAME" becomes "OVM44LON".
                if (printer->GetPrinterDataString("ModelName", model))
                    j->modelName = model.substr(0, 8);
            }
            if (!j->isMono)
                SendModeCommands(*j);
            return j.release(); // the caller's until DrvSplClose
        },
        [] { return nullptr; });
}

int32_t DrvSplWritePrinter(DrvSplJob* job, const uint8_t* bytes, uint32_t size, uint32_t* written) {
    if (written)
        *written = 0;
    return orvl::osglue::guarded(
        [&]() -> int32_t {
            DrvSplJob* jp = Check(job);
            // Zero bytes with a null pointer get past this test, but as the first write of a mono
            // job they still fail the header size check.
            if (!jp || (size && !bytes))
                return 0;
            DrvSplJob& j = *jp;
            ++j.writes;
            if (j.flags & kFlagAborted)
                return 0;
            if (j.isMono && !(j.flags & kFlagHeader))
                return TakeHeader(j, bytes, size, written);
            if (j.flags & kFlagSpoolOpen) {
                if (!OvSpWritePrinter(j, bytes, size))
                    return 0;
                if (written)
                    *written = size;
                return 1;
            }
            // Reached when SendModeCommands could not read the device mode and left the flag
            // clear. This one write goes out unexamined; those after it go through PassThrough.
            if (j.isOrvella && !j.isMono && !(j.flags & kFlagModeSent)) {
                j.flags |= kFlagModeSent;
                if (!WriteAll(j, bytes, size))
                    return 0; // a failed write is never reported as printed
                if (written)
                    *written = size;
                return 1;
            }
            const int32_t r = PassThrough(j, bytes, size);
            if (r && written)
                *written = size;
            return r;
        },
        [] { return 0; });
}

int32_t DrvSplStartPage(DrvSplJob* job) {
    DrvSplJob* j = Check(job);
    if (!j)
        return 0;
    ++j->pageStarts;
    j->flags |= kFlagPage;
    // A spoolbridge failure does not change the answer to the spooler; it is only kept in
    // lastResult.
    if (j->flags & kFlagSpoolOpen)
        OvSpStartPage(*j);
    return 1;
}

int32_t DrvSplSetPageLines(DrvSplJob* job, uint32_t lines) {
    DrvSplJob* j = Check(job);
    // The header holds the count in 16 bits, so 65536 would wrap to 0.
    if (!j || lines == 0 || lines > 0xFFFF)
        return 0;
    // The header is what spoolbridge asks for the page height at each page.
    j->fields.linesPerPage = static_cast<uint16_t>(lines);
    // Before the header is taken there is nothing to repack, and TakeHeader then replaces fields
    // with the header's own values. A height for a mono job therefore has to be set after its
    // first write.
    if (j->flags & kFlagHeader)
        PackJobHeader(j->fields, j->header);
    j->linesPerPage = lines;
    return 1;
}

int32_t DrvSplEndPage(DrvSplJob* job) {
    DrvSplJob* j = Check(job);
    if (!j)
        return 0;
    ++j->pageEnds;
    if (j->flags & kFlagSpoolOpen)
        OvSpEndPage(*j);
    return 1;
}

int32_t DrvSplEndDoc(DrvSplJob* job) {
    DrvSplJob* j = Check(job);
    if (!j)
        return 0;
    // Only marks the job; an open spoolbridge job stays open until DrvSplClose or DrvSplAbort.
    j->flags |= kFlagEndDoc;
    return 1;
}

int32_t DrvSplClose(DrvSplJob* job) {
    DrvSplJob* j = Check(job);
    if (!j)
        return 0;
    bool ok = true;
    // The block is freed even when this close fails, so the handle is dead after either result.
    if (j->flags & kFlagSpoolOpen)
        ok = OvSpCloseJob(*j);
    j->tag = 0;
    delete j;
    return ok ? 1 : 0;
}

int32_t DrvSplAbort(DrvSplJob* job) {
    DrvSplJob* j = Check(job);
    if (!j)
        return 0;
    j->flags |= kFlagAborted;
    if (j->flags & kFlagSpoolOpen) {
        OvSpCloseJob(*j);
        // The block outlives an abort and still needs DrvSplClose; the cleared flag keeps that
        // call from closing the spoolbridge job twice.
        j->flags &= ~kFlagSpoolOpen;
    }
    return 1;
}

int32_t HandleDeviceDetails(void* header, uint32_t flag, uint32_t code, uint32_t* value) {
    if (!header)
        return 1;
    if (flag == 0 || !value)
        return 0;
    const RasterJobHeader h = UnpackJobHeader(static_cast<const uint8_t*>(header));
    switch (code) {
    // Signed fields are widened with their sign, so -1 arrives as 0xFFFFFFFF.
    case 1:
        *value = static_cast<uint32_t>(h.paperSize);
        break;
    case 2:
        *value = static_cast<uint32_t>(h.xres);
        break;
    case 3:
        *value = static_cast<uint32_t>(h.yres);
        break;
    case 4:
        *value = 1;
        break;
    case 5:
        *value = 44;
        break;
    // Pixels per device row, eight to each byte of TargetRowBytes: 638 * 8 = 5104 and 318 * 8 =
    // 2544. Both places must change together.
    case 6:
        *value = h.xres == 600 ? 5104 : 2544;
        break;
    case 7:
        *value = h.linesPerPage;
        break;
    case 8:
        *value = static_cast<uint32_t>(h.query8);
        break;
    case 9:
        *value = static_cast<uint32_t>(h.query9);
        break;
    case 10:
        *value = static_cast<uint32_t>(h.paperSource);
        break;
    case 11:
        *value = h.regular == 0 ? 1 : 0;
        std::fprintf(stderr, "DEBUG: %s",
                     h.regular == 0 ? "Toner Save On  \n" : "Save OFF i.e. Regular \n");
        break;
    // An unknown code leaves *value untouched and still returns 0.
    default:
        break;
    }
    return 0;
}

int32_t DoWritePrinter(uintptr_t printer, const uint8_t* bytes, uint16_t length) {
    auto* p = reinterpret_cast<SpoolerPrinter*>(printer);
    if (!p)
        return 0;
    // A short count is returned as it is, without the retry loop of WriteAll.
    return static_cast<int32_t>(p->WritePrinter(bytes, length));
}
}
