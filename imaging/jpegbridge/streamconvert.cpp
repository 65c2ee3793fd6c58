// The streaming JPEG to raw lines converter: input blocks go to a private
// temporary file; at the last block the file is (optionally) repaired and
// opened for line reading; output is handed out in the caller's blocks.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "jpegbridge/jpegbridge.h"
#include "jpegbridge/kitcalls.h"
#include "jpegbridge/tempfiles.h"
#include "osglue/boundary.h"
#include "osglue/debuglog.h"

namespace {

// Turns a JPEG that arrives in blocks into raw lines handed out in blocks of the caller's size.
// OVCImageConvertInitialize makes a handle and OVCWriteImageData collects the input until the
// block marked as last, when begin_reading opens the file for reading. OVCReadImageData then
// delivers lines until the state is OVC_FINISHED, and OVCImageConvertClose releases everything.
// The state in the handle decides which call is accepted, and OVCImageConvertNextOperation reports
// it.
constexpr uint32_t kSignature = 0xDEADBEEF;
// kFailInput marks a failed write or close of the temporary file; other failures, including one to
// create that file, are kFailOther.
constexpr uint32_t kFailInput = 4, kFailOther = 3;

// The steady clock keeps the logged times right when the system time is changed.
long msec_since(std::chrono::steady_clock::time_point t) {
    return long(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t)
            .count());
}

} // namespace

// The whole state of one conversion. The handle owns the temporary file, its descriptor, the
// reader and the log until OVCImageConvertClose.
struct OVCImageConvert {
    uint32_t signature = kSignature;
    uint32_t flags = 0;
    uint32_t input_format = 3;
    uint32_t output_format = 9;
    uint32_t state = OVC_TAKING_INPUT;
    uint32_t failure = 0;
    std::string temp_path;
    // Open only while input is taken; -1 before the first block and after the last.
    int fd = -1;
    orvl::jpegbridge::kit::RawReader reader;
    // next_line counts the lines fetched from the reader, including one that still waits in the
    // line buffer.
    uint32_t next_line = 0, line_size = 0, height = 0;
    std::vector<uint8_t> line;
    // held bytes of the line buffer, starting at read_pos, are not yet delivered; once a line is
    // loaded the two add up to line_size.
    uint32_t held = 0, read_pos = 0;
    LogHandle log = LOG_HANDLE_OFF;
    uint64_t file_size = 0;
    std::chrono::steady_clock::time_point write_start, read_start;
};

namespace {

// The live handles: a pointer is checked here before its signature is read.
std::mutex g_lock;
std::unordered_set<OVCImageConvert*> g_live;

// The lock covers the lookup and not the work that follows, so a handle must not be closed in one
// thread while another is using it.
bool valid(OVCImageConvert* h) {
    std::lock_guard<std::mutex> guard(g_lock);
    return h && g_live.count(h) && h->signature == kSignature;
}

// Nothing leads out of OVC_FAILED: further writes are refused, reads give 0 bytes, and closing the
// handle is what remains.
void fail(OVCImageConvert* h, uint32_t kind) {
    h->state = OVC_FAILED;
    h->failure = kind;
}

// Step 4 of the input: the file is complete.
int begin_reading(OVCImageConvert* h) {
    // Bit 0 of the flags asks for the repair. It has to come before the open so that the reader
    // sees the repaired file; the zero densities leave the resolution alone.
    if (h->flags & 1) {
        LogPrintf(h->log, "Fixing JPEG file... ");
        const auto t = std::chrono::steady_clock::now();
        if (FixJpeg(h->temp_path.c_str(), 0, 0) != IsrDefs::OK_STATUS) {
            LogPrintf(h->log, "Failed!");
            fail(h, kFailOther);
            return 4;
        }
        LogPrintf(h->log, "Time taken to fix JPEG file: %ld", msec_since(t));
    }
    LogPrintf(h->log, "Loading JPEG file using Halo... ");
    const auto t = std::chrono::steady_clock::now();
    const IsrDefs::ISTAT rc = h->reader.open(h->temp_path.c_str(), 3);
    if (rc != IsrDefs::OK_STATUS) {
        LogPrintf(h->log, "Failed with error %d", int(rc));
        fail(h, kFailOther);
        return 7;
    }
    LogPrintf(h->log, "Time taken to load Jpeg file = %ld msec", msec_since(t));
    h->line_size = h->reader.line_size();
    h->height = h->reader.height();
    LogPrintf(h->log, "Linesize: %d, Height of image: %d", int(h->line_size), int(h->height));
    // In 64 bits, since line size times height can pass 32. With 3,000,000 raw bytes from a file
    // of 100,000 the log shows 30:1.
    const uint64_t raw = uint64_t(h->line_size) * h->height;
    LogPrintf(h->log, "Compression = %ld:1 (%ld -> %ld bytes)",
              long(h->file_size ? raw / h->file_size : 0), long(raw), long(h->file_size));
    return orvl::osglue::guarded(
        [&]() -> int {
            // The one step here that can throw. The state changes after it, so a handle without a
            // line buffer never starts giving output.
            h->line.resize(h->line_size);
            h->next_line = 0;
            h->held = h->read_pos = 0;
            h->state = OVC_GIVING_OUTPUT;
            h->read_start = std::chrono::steady_clock::now();
            return 0;
        },
        [&] {
            fail(h, kFailOther);
            return 1;
        });
}

} // namespace

extern "C" OVCImageConvert* OVCImageConvertInitialize(uint32_t input_format, uint32_t output_format,
                                                      uint32_t flags, int* status) {
    const LogHandle log = LogOpen("OVImage");
    if (input_format != 3 || output_format != 9) {
        LogPrintf(log, "Unsupported formats! Need FILE_JPG & FILE_RAW");
        LogClose(log);
        if (status)
            *status = 2;
        return nullptr;
    }
    OVCImageConvert* h = orvl::osglue::guarded(
        [&] {
            auto owned = std::make_unique<OVCImageConvert>();
            std::lock_guard<std::mutex> guard(g_lock);
            // Registered while the unique_ptr still owns the object: if the insert throws, the
            // handle is freed and the caller gets status 1.
            g_live.insert(owned.get());
            return owned.release(); // the caller's handle until OVCImageConvertClose
        },
        []() -> OVCImageConvert* { return nullptr; });
    if (!h) {
        LogClose(log);
        if (status)
            *status = 1;
        return nullptr;
    }
    h->flags = flags;
    // From here on the log belongs to the handle; the failure paths above close it themselves.
    h->log = log;
    LogPrintf(log, "ImgLib initialized, Handle = %lx", (unsigned long)(uintptr_t)h);
    if (status)
        *status = 0;
    return h;
}

// A null pointer is accepted with length 0, so an empty last block can end the input. *status
// receives 0, a small code of this function or begin_reading, or an errno value.
extern "C" IsrDefs::ISTAT OVCWriteImageData(OVCImageConvert* h, const void* data, uint32_t length,
                                            uint32_t last_block, int* status) {
    auto answer = [&](int st, IsrDefs::ISTAT rc) {
        if (status)
            *status = st;
        return rc;
    };
    if (!valid(h))
        return answer(5, IsrDefs::CALL_ERROR);
    if (h->state != OVC_TAKING_INPUT)
        return answer(6, IsrDefs::INTERNAL_ERROR);
    if (!data && length)
        return answer(4, IsrDefs::PARAMETER_ERROR);
    // True only for the first block, even an empty one, so the last-block path has a descriptor to
    // close.
    if (h->fd < 0 && h->temp_path.empty()) {
        h->write_start = std::chrono::steady_clock::now();
        h->temp_path = orvl::jpegbridge::make_temp_file("OVIMG", &h->fd);
        if (h->temp_path.empty()) {
            // Copied at once, before later calls can change errno. It may be 0 when no system call
            // failed, and 1 then keeps the status from reading as success.
            const int err = errno;
            fail(h, kFailOther);
            return answer(err ? err : 1, IsrDefs::ERROR_STATUS);
        }
        LogPrintf(h->log, "OVCWriteImageData: Created temporary file: %s", h->temp_path.c_str());
    }
    const char* p = static_cast<const char*>(data);
    size_t left = length;
    while (left > 0) {
        const ssize_t n = ::write(h->fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write of 0 bytes sets no errno, so it is reported as a full disk.
            const int err = n < 0 ? errno : ENOSPC;
            fail(h, kFailInput);
            return answer(err, IsrDefs::PARAMETER_ERROR);
        }
        p += n;
        left -= size_t(n);
    }
    h->file_size += length;
    LogPrintf(h->log, "Wrote %d bytes to temp file.", int(length));
    if (!last_block) {
        LogPrintf(h->log, "Returning.");
        return answer(0, IsrDefs::OK_STATUS);
    }
    const int closed = ::close(h->fd);
    // Cleared before the result is looked at: the descriptor must not be closed again by
    // OVCImageConvertClose, even if close reported an error.
    h->fd = -1;
    if (closed != 0) {
        const int err = errno;
        fail(h, kFailInput);
        return answer(err, IsrDefs::PARAMETER_ERROR);
    }
    LogPrintf(h->log, "Time taken to write the file = %ld msec", msec_since(h->write_start));
    const int st = begin_reading(h);
    if (st != 0) {
        LogPrintf(h->log, "InitializeReadProcess failed with %ld", long(st));
        // The same number serves as status and as return value, so 7 from begin_reading arrives as
        // 7 in both.
        return answer(st, IsrDefs::ISTAT(st));
    }
    return answer(0, IsrDefs::OK_STATUS);
}

// With lines of 100 bytes, a height of 5 and a buffer of 250, the first call reads 2 lines
// directly, loads the third and copies 50 bytes of it. The second call delivers the other 50 and
// the last 2 lines, and the state becomes OVC_FINISHED.
extern "C" IsrDefs::ISTAT OVCReadImageData(OVCImageConvert* h, void* buffer, uint32_t size,
                                           uint32_t* bytes) {
    if (bytes)
        *bytes = 0;
    if (!valid(h))
        return IsrDefs::CALL_ERROR;
    LogPrintf(h->log, "OVCReadImageData");
    // Not an error: a caller that reads on after the end gets OK and 0 bytes.
    if (h->state != OVC_GIVING_OUTPUT) {
        LogPrintf(h->log, "Called when not allowed to read output, returning 0 bytes.");
        return IsrDefs::OK_STATUS;
    }
    if (!buffer && size)
        return IsrDefs::PARAMETER_ERROR;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    uint32_t placed = 0;
    auto from_line = [&]() {
        const uint32_t take = std::min(h->held, size - placed);
        if (take == 0)
            return;
        std::memcpy(out + placed, h->line.data() + h->read_pos, take);
        placed += take;
        h->read_pos += take;
        h->held -= take;
        LogPrintf(h->log, "Copied %ld bytes from LineBuffer. NextPos:%ld, DataAvail:%ld ",
                  long(take), long(h->read_pos), long(h->held));
    };
    from_line();
    const uint32_t left = h->height - h->next_line;
    // Whole lines skip the line buffer, but only once it is empty, or they would overtake the rest
    // of an earlier line.
    if (h->held == 0 && h->line_size && left) {
        const uint32_t whole = std::min((size - placed) / h->line_size, left);
        if (whole > 0) {
            LogPrintf(h->log, "Reading %ld lines into caller's buffer", long(whole));
            if (h->reader.read_lines(out + placed, whole) != IsrDefs::OK_STATUS) {
                fail(h, kFailOther);
                // The bytes copied before the failure are valid and are still reported.
                if (bytes)
                    *bytes = placed;
                return IsrDefs::ERROR_STATUS;
            }
            placed += whole * h->line_size;
            h->next_line += whole;
        }
    }
    if (h->held == 0 && h->next_line < h->height && placed < size) {
        // Less than a line of room: one line into the line buffer, and as
        // much of it as fits.
        LogPrintf(h->log, "Reading one line into Linebuffer.");
        if (h->reader.read_lines(h->line.data(), 1) != IsrDefs::OK_STATUS) {
            fail(h, kFailOther);
            if (bytes)
                *bytes = placed;
            return IsrDefs::ERROR_STATUS;
        }
        ++h->next_line;
        h->held = h->line_size;
        h->read_pos = 0;
        from_line();
    }
    // Checked in the call that delivers the last byte, so no extra empty read is needed to reach
    // the end. An image of height 0 finishes on its first read.
    if (h->next_line >= h->height && h->held == 0) {
        LogPrintf(h->log, "Time taken to read image = %ld msec", msec_since(h->read_start));
        LogPrintf(h->log, "NextLine: %d, LinesInImage: %d", int(h->next_line), int(h->height));
        h->state = OVC_FINISHED;
    }
    if (bytes)
        *bytes = placed;
    return IsrDefs::OK_STATUS;
}

extern "C" uint32_t OVCImageConvertNextOperation(OVCImageConvert* h) {
    // An unknown or closed handle answers OVC_FAILED, so a loop driven by this call ends.
    return valid(h) ? h->state : uint32_t(OVC_FAILED);
}

extern "C" IsrDefs::ISTAT OVCImageConvertAbort(void) {
    return IsrDefs::OK_STATUS;
}

extern "C" IsrDefs::ISTAT OVCImageConvertClose(OVCImageConvert** handle) {
    if (!handle || !valid(*handle))
        return IsrDefs::CALL_ERROR;
    std::unique_ptr<OVCImageConvert> h(*handle);
    {
        std::lock_guard<std::mutex> guard(g_lock);
        // Taken out of the set before it is freed, so a later call with the old pointer fails in
        // valid without touching the memory.
        g_live.erase(h.get());
    }
    LogPrintf(h->log, "OVCImageConvertClose");
    LogPrintf(h->log, "%ld bytes in Linebuffer before freeing.", long(h->held));
    h->reader.close();
    // Still open when the input was given up before its last block or a write failed.
    if (h->fd >= 0)
        ::close(h->fd);
    if (!h->temp_path.empty()) {
        LogPrintf(h->log, "Deleting temp file: %s", h->temp_path.c_str());
        orvl::jpegbridge::remove_file(h->temp_path);
    }
    // Kept aside because the handle is gone before the log is closed.
    const LogHandle log = h->log;
    h->signature = 0;
    h.reset();
    *handle = nullptr;
    LogClose(log);
    return IsrDefs::OK_STATUS;
}
