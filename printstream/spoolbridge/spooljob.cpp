// The OV* spooling entries: open, pages, raster writes, close.
#include "spoolbridge/job.h"
#include "spoolbridge/spoollog.h"

#include "osglue/boundary.h"
#include "osglue/profile.h"
#include "streamwriter/streamwriter.h"

#include <algorithm>
#include <cstring>

namespace orvl::spoolbridge {
namespace {

// Coding by model id.
struct ModelCoding {
    bool coding;
    // 0 means there is no coded format; StartCodedJob refuses to open a coded job with it.
    uint32_t format;
};

// Listed models have a fixed answer: 23 gives format 0x1104, 44 gives 0x4104, and 27 gets its
// lines passed on raw. The choice is made once, at open, and the page and write entries follow it
// through j.coding.
ModelCoding CodingFor(uint32_t model) {
    switch (model) {
    case 23:
    case 29:
        return {true, 0x1104};
    case 30:
    case 33:
    case 44:
    case 45:
        return {true, 0x4104};
    case 27:
    case 28:
    case 31:
    case 32:
    case 34:
    case 35:
    case 36:
    case 37:
        return {false, 0};
    default:
        // An unlisted model gets raw lines unless this profile value is nonzero. Coding is then
        // asked for with format 0, so StartCodedJob logs the model and the open fails instead of
        // falling back to raw lines.
        return {ReadProfileInt("Common", "Print Format", 0) != 0, 0};
    }
}

// Asks the driver for one setting, using the context saved at open. A missing callback counts as a
// failure, and a failure gives 0 whatever the callback stored, so callers cannot tell a failed
// query from a real 0.
uint32_t Query(Job& j, uint32_t code) {
    uint32_t value = 0;
    const int32_t r = j.query ? j.query(j.driverContext, 1, code, &value) : 1;
    if (r != 0) {
        SpoolLog(3, "  DriverCallback (0x%lx) failed.", static_cast<unsigned long>(code));
        return 0;
    }
    SpoolLog(3, "  DriverCallback (0x%lx) returned 0x%lx.", static_cast<unsigned long>(code),
             static_cast<unsigned long>(value));
    return value;
}

// Writes one packet (or raw bytes) through the write callback, in pieces of
// at most OV_MAX_WRITE bytes, until every byte is taken. A failure code, a
// write that takes nothing or no callback at all is a failure. Returns the
// last write's byte count, 1 for nothing to write, or the failure (< 0).
int32_t WriteBytes(Job& j, const uint8_t* bytes, uint32_t length, int dumpClass) {
    // The dump comes before the write, so it also holds bytes the callback then refuses. Control
    // packets and print data headers arrive as class 1, coded or raw data as class 2.
    if (j.dumpLevel >= dumpClass && length)
        SpoolDump(bytes, length);
    // Tested before the callback, so that an empty write succeeds even for a job without one.
    if (length == 0)
        return 1;
    if (!j.write) {
        SpoolLog(1, "  WriteSpool failed with %d.", -1);
        return -1;
    }
    uint32_t done = 0;
    int32_t last = 1;
    while (done < length) {
        // With 100000 bytes the pieces are 32768, 32768, 32768 and 1696 if each is taken whole,
        // and the function returns 1696, not the total.
        const uint16_t piece =
            static_cast<uint16_t>(std::min<uint32_t>(length - done, OV_MAX_WRITE));
        int32_t r = j.write(j.user, bytes + done, piece);
        // A result of 0 must end the loop, because done would never advance. A negative value
        // outside the failure range, such as -100, is turned into -1 so that callers testing with
        // OVIsFailure still see a failure.
        if (OVIsFailure(r) || r <= 0) {
            SpoolLog(1, "  WriteSpool failed with %d.", static_cast<int>(r));
            return OVIsFailure(r) ? r : -1;
        }
        // A callback that claims more than it was given must not push done past length. The cap
        // also keeps the result within OV_MAX_WRITE, since a claim of 65535 would read as 0xFFFF
        // once cut to 16 bits.
        if (r > piece)
            r = piece;
        // A short write is logged but is no failure; the next round goes on from the first byte
        // not taken.
        if (r < piece)
            SpoolLog(1, "  %ld bytes written (of %ld).", static_cast<long>(r),
                     static_cast<long>(piece));
        done += static_cast<uint32_t>(r);
        last = r;
    }
    SpoolLog(3, "  %ld bytes written.", static_cast<long>(length));
    return last;
}

// Drains the coder while it reports output: header, then the coded bytes.
int32_t DrainCoder(Job& j, int32_t result) {
    for (;;) {
        IMG_PROCESS_STS status = 0;
        // A Process call that fails ends the drain just as having no output does. The caller's
        // result then comes back unchanged, so a line that yields no output keeps the result of
        // the write before it.
        if (!j.encode->Process(status) || status != IMG_STS_OUTPUT_WAITING)
            return result;
        uint32_t got = 0;
        const uint32_t size = static_cast<uint32_t>(j.readBuffer.size());
        // Getting no bytes although output was reported counts as a failure; otherwise the loop
        // could go round without end.
        if (!j.encode->GetEncodedData(j.readBuffer.data(), size, got) || got == 0) {
            SpoolLog(1, "\tImgEncode->GetEncodedData (0x%lx, %ld) returned %ld bytes and failed.\n",
                     0x0ul, static_cast<long>(size), static_cast<long>(got));
            return -1;
        }
        uint8_t header[PSF_HEADER_SIZE];
        uint32_t len = 0, err = 0;
        // The header carries the byte count of the data behind it, so it can only be built after
        // the coder has handed that data over.
        if (!PSFEmitPrintDataHeader(got, header, sizeof header, &len, &err)) {
            SpoolLog(1, "  PSFWriteAllCompressedData() failed to emit a Print Data header.");
            return -1;
        }
        int32_t r = WriteBytes(j, header, len, 1);
        if (OVIsFailure(r)) {
            SpoolLog(1, "  PSFWriteAllCompressedData() failed to write header.");
            return r;
        }
        // The data must follow its header directly, with no other packet between them. The job's
        // mutex, held by the calling entry, keeps other calls on the same job out.
        r = WriteBytes(j, j.readBuffer.data(), got, 2);
        if (OVIsFailure(r)) {
            SpoolLog(1, "  PSFWriteAllCompressedData() failed to write data.");
            return r;
        }
        result = r;
    }
}

// Codes one whole line and drains what the coder has ready.
int32_t CodeLine(Job& j, const uint8_t* row, int32_t result) {
    // StartCoderPage sets linesCoded to 0, so the first line of each page starts from a fresh
    // reference line and not from the last line of the page before.
    if (j.linesCoded == 0)
        j.imgLine->InitializeReferenceLine();
    else
        j.imgLine->UpdateReferenceLine();
    // The row must hold widthInBytes bytes. ReadPageSettings has cut j.width to match, so the
    // coder's pixel width and the row length agree.
    j.imgLine->LoadFromRaster(IMG_PHMI_ZERO_IS_WHITE, row);
    j.encode->ProcessLine(*j.imgLine);
    ++j.linesCoded;
    return DrainCoder(j, result);
}

// Builds one control packet in a local buffer and writes it. The emitters for job and page starts
// and ends share this signature, which is why one helper serves them all. failLine is used as a
// format string and must take exactly one unsigned long. When the emitter fails, nothing is
// written and the result is -1.
int32_t EmitControl(Job& j,
                    bool (*emit)(const QRNSetting*, uint32_t, uint8_t*, uint32_t, uint32_t*,
                                 uint32_t*),
                    const QRNSetting* block, uint32_t mask, const char* failLine) {
    uint8_t packet[PSF_CONTROL_ROOM];
    uint32_t len = 0, err = 0;
    if (!emit(block, mask, packet, sizeof packet, &len, &err)) {
        SpoolLog(1, failLine, static_cast<unsigned long>(err));
        return -1;
    }
    return WriteBytes(j, packet, len, 1);
}

// Keeps the low 16 bits: -1 becomes 0xFFFF, which is OV_FAILURE, and 1 stays OV_SUCCESS. A full
// piece of 0x8000 bytes is still told apart from the failure codes.
uint16_t Result16(int32_t r) {
    return static_cast<uint16_t>(r);
}

// Starts the coder's page when it has none (also for writes without a
// preceding start page).
bool StartCoderPage(Job& j) {
    if (j.pageStarted)
        return true;
    int error = 0;
    // The coder is told the size of readBuffer, the same size DrainCoder later passes to
    // GetEncodedData; the two must stay equal.
    if (!j.encode->InitializePage(j.width, j.dataFormat, IMG_BO_LSB_FIRST,
                                  static_cast<uint32_t>(j.readBuffer.size()), error)) {
        SpoolLog(1, "\tImgEncode->InitializePage (%ld, %ld, %ld, %ld) failed with %ld.\n",
                 static_cast<long>(j.width), static_cast<long>(j.dataFormat), 2l,
                 static_cast<long>(j.readBuffer.size()), static_cast<long>(error));
        return false;
    }
    SpoolLog(3, "\tImgEncode->SetEncodingParameter (%ld, %ld, %ld).\n", 1l, 2l,
             static_cast<long>(j.yres) * 1000);
    // The resolution is passed in thousandths, so a yres of 600 goes in as 600000.
    j.encode->SetEncodingParameter(1, IMG_RES_INCH, j.yres * 1000);
    // Set only once the coder has accepted the page, so a failed start is tried again by the next
    // call. Clearing lineFill drops any part of a line left from an earlier page.
    j.pageStarted = true;
    j.linesCoded = 0;
    j.lineFill = 0;
    return true;
}

// The page settings the driver gives for the job, mapped to the job's
// codes, and the coding the printer model takes.
void ReadPageSettings(Job& j) {
    j.width = Query(j, OVQ_WIDTH);
    j.height = Query(j, OVQ_HEIGHT);
    j.model = Query(j, OVQ_MODEL);
    // Driver paper codes 1, 5 and 9 become 256, 512 and 2. Any other code, and a failed query,
    // becomes 0.
    switch (Query(j, OVQ_PAPER_SIZE)) {
    case 1:
        j.paperSize = 256;
        break;
    case 5:
        j.paperSize = 512;
        break;
    case 9:
        j.paperSize = 2;
        break;
    default:
        j.paperSize = 0;
        break;
    }
    j.xres = Query(j, OVQ_XRES);
    j.yres = Query(j, OVQ_YRES);
    // Codes 4 and 14 become 1 and 3; everything else, a failed query included, becomes 2.
    switch (Query(j, OVQ_PAPER_SOURCE)) {
    case 4:
        j.paperSource = 1;
        break;
    case 14:
        j.paperSource = 3;
        break;
    default:
        j.paperSource = 2;
        break;
    }
    j.quality = Query(j, OVQ_QUALITY) ? 2 : 1;
    const ModelCoding mc = CodingFor(j.model);
    j.coding = mc.coding;
    j.dataFormat = mc.format;
    // Rounds down: a width of 2550 pixels gives 318 bytes, and the width is then cut to 2544.
    // Incoming raster is split by this number, so the driver's lines must have exactly this
    // length.
    j.widthInBytes = j.width / 8;
    if (j.width % 8) {
        SpoolLog(1, "  Error:  ImageWidth in pixels (%ld) is not in even bytes.",
                 static_cast<long>(j.width));
        // Code only the whole bytes: the coder must never read past a line.
        j.width = j.widthInBytes * 8;
    }
    SpoolLog(3, "  ModelId %ld  XRes %ld  YRes %ld  PixelWidth %ld.", static_cast<long>(j.model),
             static_cast<long>(j.xres), static_cast<long>(j.yres), static_cast<long>(j.width));
    SpoolLog(3, "  PaperSize 0x%lx  PaperSource 0x%lx  PrintQuality 0x%lx.",
             static_cast<unsigned long>(j.paperSize), static_cast<unsigned long>(j.paperSource),
             static_cast<unsigned long>(j.quality));
    SpoolLog(3, "  ImageHeight 0x%lx  ImageWidth 0x%lx  WidthInBytes 0x%lx.",
             static_cast<unsigned long>(j.height), static_cast<unsigned long>(j.width),
             static_cast<unsigned long>(j.widthInBytes));
}

// A coded (PSF) job: its line and read buffers, the coder, and the job's
// start block in the stream. False, logged, when any of it fails.
bool StartCodedJob(Job& j, const SpoolSettings& settings) {
    if (j.dataFormat == 0) {
        SpoolLog(1, "  Printer model #%ld does not generate compressable data.",
                 static_cast<long>(j.model));
        return false;
    }
    SpoolLog(1, "  PSF Spooling in %ldk blocks.", static_cast<long>(settings.bufferBytes / 1024));
    // Each buffer that cannot be had is logged by name.
    if (!orvl::osglue::guarded(
            [&] {
                // Holds at most one incomplete line between two OVWriteSpool calls, so one line's
                // width is enough.
                j.line.assign(j.widthInBytes, 0);
                return true;
            },
            [&] {
                SpoolLog(1,
                         "  PSFOpenJob() couldn't allocate %ld bytes (for line "
                         "buffer).",
                         static_cast<long>(j.widthInBytes));
                return false;
            }))
        return false;
    if (!orvl::osglue::guarded(
            [&] {
                j.readBuffer.assign(settings.bufferBytes, 0);
                j.encode = std::make_unique<ImgEncode>();
                j.imgLine = std::make_unique<ImgLine>();
                return true;
            },
            [&] {
                SpoolLog(1, "  PSFOpenJob() couldn't allocate %ld bytes (for read buffer).",
                         static_cast<long>(settings.bufferBytes));
                return false;
            }))
        return false;
    if (!j.imgLine->InitializeClass(j.width)) {
        SpoolLog(1, "\tImgLine->InitializeClass (%ld) failed.\n", static_cast<long>(j.width));
        return false;
    }
    QRNSetting block{};
    block.version = PSF_BLOCK_VERSION;
    // The order is fixed, as each value's place in the block tells which setting it is.
    // OVStartSpoolPage uses the same layout when it stores the height at its id minus 1.
    const uint32_t values[9] = {14,       PSF_WRITER_VERSION, j.xres,        j.yres,   j.width,
                                j.height, j.dataFormat,       j.paperSource, j.quality};
    std::memcpy(block.value, values, sizeof values);
    // Bits 1 to 8 are set and bit 0 is clear. Format 0x4104 adds the format tag's bit and keeps
    // the 14 in entry 0; for other formats that entry is cleared.
    uint32_t mask = 0x1FE;
    if (j.dataFormat == 0x4104)
        mask |= PSFIdBit(PSF_ID_FORMAT_TAG);
    else
        block.value[0] = 0;
    // Comes last, so that nothing reaches the stream when a buffer or the line class cannot be set
    // up. It already writes through the callback, so j.write and j.user must be set by now.
    const int32_t r =
        EmitControl(j, PSFEmitStartJob, &block, mask, "  PSFEmitStartJob() failed with 0x%lx.");
    if (OVIsFailure(r))
        return false;
    return true;
}

uint16_t OpenJob(const char* name, const char* title, void* driverContext, OVDriverQuery query,
                 OVWriteCallback write, OVJOB* jobArg) {
    // The entries run their bodies inside guarded, with a second function that supplies the
    // failure result, so that C++ exceptions do not pass through the C interface.
    return orvl::osglue::guarded(
        [&]() -> uint16_t {
            // The settings come first because the log level in them decides how the log is opened.
            const SpoolSettings settings = ReadSpoolSettings();
            SpoolLogOpen(settings.logLevel);
            SpoolLog(1, "%s", "");
            SpoolLog(1, "OVOpenJob(\"%s\", \"%s\").", name ? name : "", title ? title : "");
            SpoolLog(1, "  Version %d.%02d.", 2, 2);
            if (!jobArg) {
                SpoolLog(1, "  ErrorOnOpen() near %s.", "phJob");
                return OV_OPEN_FAILURE;
            }
            auto jp = std::make_shared<Job>();
            Job& j = *jp;
            j.driverContext = driverContext;
            j.query = query;
            j.write = write;
            j.dumpLevel = settings.dumpLevel;
            j.pageFlag = true;
            // Needs driverContext and query in place, and must run before the test of j.coding,
            // which it sets.
            ReadPageSettings(j);
            // Reads the caller's user value before the same variable is overwritten with the
            // handle. On a failed open the variable keeps its old value.
            j.user = *jobArg;
            j.open = true;

            if (j.coding) {
                if (!StartCodedJob(j, settings))
                    return OV_OPEN_FAILURE;
            } else {
                SpoolLog(1, "  Windows Spooling.");
            }
            // Only a job that has started fully enters the table. On the failure returns above,
            // the shared pointer frees the record and no handle was ever given out.
            const OVJOB h = AddJob(jp);
            *jobArg = h;
            SpoolLog(2, "  Job Handle 0x%lx  Windows Handle 0x%lx.", static_cast<unsigned long>(h),
                     static_cast<unsigned long>(j.user));
            SpoolLog(2, "  OVOpenJob() returned success.");
            return OV_SUCCESS;
        },
        [] { return OV_OPEN_FAILURE; });
}

// Only looks the record up; it does not take the job's mutex, which each entry must do itself. The
// shared pointer keeps the record, and the mutex inside it, alive even if another thread closes
// the job and removes the handle meanwhile.
std::shared_ptr<Job> Lock(OVJOB handle) {
    if (handle == 0) {
        SpoolLog(1, "  hJob is NULL.");
        return nullptr;
    }
    auto j = FindJob(handle);
    if (!j)
        SpoolLog(1, "  GlobalLock(0x%x) failed.", static_cast<unsigned>(handle));
    return j;
}

// Logs the outcome and passes r through. The cast to int16_t is needed: 0xFFFF must become -1 to
// count as a failure, while as 65535 it would pass for success.
uint16_t Finish(const char* fn, uint16_t r) {
    if (OVIsFailure(static_cast<int16_t>(r)))
        SpoolLog(1, "  %s returns FAILURE (%d).", fn, static_cast<int>(static_cast<int16_t>(r)));
    else
        SpoolLog(2, "  %s returns success.", fn);
    return r;
}

} // namespace
} // namespace orvl::spoolbridge

using namespace orvl::spoolbridge;

extern "C" {

uint16_t OVOpenJobEx(const char* name, const char* title, uint32_t, void* driverContext,
                     OVDriverQuery query, OVWriteCallback write, OVJOB* job) {
    return OpenJob(name, title, driverContext, query, write, job);
}

uint16_t OVOpenJob(const char* name, const char* title, uint32_t, void* driverContext,
                   OVDriverQuery query, OVJOB* job) {
    return OpenJob(name, title, driverContext, query, nullptr, job);
}

uint16_t OVStartSpoolPage(OVJOB job, void*) {
    return orvl::osglue::guarded(
        [&]() -> uint16_t {
            SpoolLog(1, "OVStartSpoolPage(0x%x).", static_cast<unsigned>(job));
            auto jp = Lock(job);
            if (!jp)
                return Finish("OVStartSpoolPage()", OV_FAILURE);
            std::lock_guard<std::mutex> lock(jp->lock);
            Job& j = *jp;
            j.pageFlag = true;
            // Asked again for every page, so the height may differ between pages. The other
            // settings keep their values from open.
            j.height = Query(j, OVQ_HEIGHT);
            SpoolLog(3, "  ImageHeight 0x%lx.", static_cast<unsigned long>(j.height));
            if (!j.coding)
                return Finish("OVStartSpoolPage()", OV_SUCCESS);
            // Forces StartCoderPage to begin a new page even if the last one was never ended.
            j.pageStarted = false;
            if (!StartCoderPage(j))
                return Finish("OVStartSpoolPage()", OV_FAILURE);
            QRNSetting block{};
            block.version = PSF_BLOCK_VERSION;
            block.value[PSF_ID_HEIGHT - 1] = j.height;
            const int32_t r = EmitControl(j, PSFEmitStartPage, &block, PSFIdBit(PSF_ID_HEIGHT),
                                          "  PSFStartPage() failed with 0x%lx.");
            return Finish("OVStartSpoolPage()", Result16(r));
        },
        [] { return OV_FAILURE; });
}

uint16_t OVWriteSpool(OVJOB job, const uint8_t* bytes, uint16_t length, void*) {
    return orvl::osglue::guarded(
        [&]() -> uint16_t {
            SpoolLog(2, "OVWriteSpool(0x%x, %d bytes).", static_cast<unsigned>(job), length);
            auto jp = Lock(job);
            // A missing job gives 0 here, not OV_FAILURE as in the page and close entries.
            if (!jp)
                return 0;
            std::lock_guard<std::mutex> lock(jp->lock);
            Job& j = *jp;
            if (length && !bytes)
                return Finish("OVWriteSpool()", OV_FAILURE);
            // Stays 1 when the bytes only fill the line buffer or the coder has no output ready
            // yet.
            int32_t result = 1;
            if (!j.coding) {
                result = WriteBytes(j, bytes, length, 2);
            } else if (j.widthInBytes == 0 || !StartCoderPage(j)) {
                // A width of 0 has to be caught here, because the loop over whole lines would
                // never advance.
                result = -1;
            } else {
                // With lines of 300 bytes, a write of 700 codes two lines and keeps 100 bytes. A
                // following write of 500 uses 200 to complete that line and codes the other 300
                // directly.
                const uint32_t w = j.widthInBytes;
                uint32_t at = 0;
                // Complete a line left waiting from the last write.
                if (j.lineFill) {
                    // Takes no more than the line still needs. If the line stays incomplete, all
                    // the input has been used, so the steps below find nothing left and cannot
                    // overwrite the waiting bytes.
                    const uint32_t take = std::min<uint32_t>(w - j.lineFill, length);
                    std::memcpy(j.line.data() + j.lineFill, bytes, take);
                    j.lineFill += take;
                    at = take;
                    if (j.lineFill == w) {
                        j.lineFill = 0;
                        result = CodeLine(j, j.line.data(), result);
                    }
                }
                // Whole lines straight from the bytes.
                while (!OVIsFailure(result) && length - at >= w) {
                    // Coded without a copy, which works because CodeLine is done with the row
                    // before this call returns. A failure stops the loop and the rest of the input
                    // is dropped.
                    result = CodeLine(j, bytes + at, result);
                    at += w;
                }
                // The tail waits for the next write.
                if (!OVIsFailure(result) && at < length) {
                    // Fewer than w bytes are left at this point, so they fit the line buffer,
                    // which is empty by now.
                    std::memcpy(j.line.data(), bytes + at, length - at);
                    j.lineFill = length - at;
                }
            }
            j.pageFlag = false;
            return Finish("OVWriteSpool()", Result16(result));
        },
        [] { return OV_FAILURE; });
}

uint16_t OVEndSpoolPage(OVJOB job, void*) {
    return orvl::osglue::guarded(
        [&]() -> uint16_t {
            SpoolLog(1, "OVEndSpoolPage(0x%x).", static_cast<unsigned>(job));
            auto jp = Lock(job);
            if (!jp)
                return Finish("OVEndSpoolPage()", OV_FAILURE);
            std::lock_guard<std::mutex> lock(jp->lock);
            Job& j = *jp;
            if (!j.coding)
                return Finish("OVEndSpoolPage()", OV_SUCCESS);
            // Gives a page without any raster writes a coder page too, so that EndPage below has
            // one to end.
            if (!StartCoderPage(j))
                return Finish("OVEndSpoolPage()", OV_FAILURE);
            if (j.lineFill) {
                SpoolLog(1, "  Error:  PSFEndPage()  BytesInAccum %ld  Width %ld.",
                         static_cast<long>(j.lineFill), static_cast<long>(j.widthInBytes));
                // An incomplete last line is logged and dropped; it is not padded out and coded.
                j.lineFill = 0;
            }
            // Ending the page must come before the drain, so that output the coder releases only
            // at the end is still written ahead of the end page packet.
            j.encode->EndPage();
            int32_t r = DrainCoder(j, 1);
            // Cleared before the failure check, so that the next page starts afresh even when this
            // one could not be written out.
            j.pageStarted = false;
            if (OVIsFailure(r))
                return Finish("OVEndSpoolPage()", Result16(r));
            r = EmitControl(j, PSFEmitEndPage, nullptr, 0, "  PSFEndPage() failed with 0x%lx.");
            return Finish("OVEndSpoolPage()", Result16(r));
        },
        [] { return OV_FAILURE; });
}

uint16_t OVCloseJob(OVJOB job, void*) {
    return orvl::osglue::guarded(
        [&]() -> uint16_t {
            SpoolLog(1, "OVCloseJob(0x%x).", static_cast<unsigned>(job));
            auto jp = Lock(job);
            if (!jp)
                return Finish("OVCloseJob()", OV_FAILURE);
            uint16_t result = OV_SUCCESS;
            {
                // The inner block releases the job's mutex before RemoveJob takes the table's, so
                // the two are never held together.
                std::lock_guard<std::mutex> lock(jp->lock);
                Job& j = *jp;
                if (j.coding) {
                    j.encode->Terminate();
                    const int32_t r = EmitControl(j, PSFEmitEndJob, nullptr, 0,
                                                  "  PSFEmitEndJob() failed with 0x%lx.");
                    // A failed end packet is kept as the result, but the close goes on: the line
                    // class is ended and the handle removed either way.
                    if (OVIsFailure(r)) {
                        SpoolLog(1, "  WriteSpool(PSFEmitEndJob) failed.");
                        result = Result16(r);
                    }
                    j.imgLine->TerminateClass();
                }
                j.open = false;
            }
            RemoveJob(job);
            // Must come before SpoolLogClose, as it still writes to the log.
            Finish("OVCloseJob()", result);
            SpoolLogClose();
            return result;
        },
        [] { return OV_FAILURE; });
}

uint16_t OVDeleteJob(OVJOB job, uint32_t, uint32_t) {
    return orvl::osglue::guarded(
        [&]() -> uint16_t {
            SpoolLog(1, "OVDeleteJob(0x%x).", static_cast<unsigned>(job));
            auto jp = Lock(job);
            if (!jp)
                return Finish("OVDeleteJob()", OV_FAILURE);
            std::lock_guard<std::mutex> lock(jp->lock);
            // Only marks the record as not open. Nothing is written and the handle stays in the
            // table; OVCloseJob is what ends the stream and removes it.
            jp->open = false;
            return Finish("OVDeleteJob()", OV_SUCCESS);
        },
        [] { return OV_FAILURE; });
}

int16_t OVIsJob(OVJOB job) {
    // Does not look in the table: 0 only says that the handle is not 0, and a handle already
    // closed gives 0 as well.
    return job == 0 ? -1 : 0;
}

int16_t OVWriteDialog(uint32_t, uint32_t, uint32_t, uint32_t) {
    // Writes nothing, and -1 counts as a failure by OVIsFailure.
    return -1;
}
}
