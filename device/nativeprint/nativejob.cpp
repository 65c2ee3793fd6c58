// The native job: open with the language wait, data writes with the
// communication status, reset, job status, switch-back and close.
#include "nativeprint/nativeprint.h"

#include "corekit/byteorder.h"
#include "osglue/boundary.h"
#include "osglue/debuglog.h"
#include "osglue/profile.h"
#include "osglue/sysclock.h"
#include "portapi/portapi.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>

namespace {

namespace clk = orvl::osglue::clock;

// Set to 16 to put the port into native mode and to 0 to take it out again. Each way out after a
// successful switch has to set it back before the port is closed.
constexpr uint16_t kAttrNative = 0x8102;
constexpr uint8_t kSwitchBack[16] = {0x1B, 0x5B, 0x4B, 0x02, 0x00, 0x00, 0x0F, 0x1B,
                                     0x28, 0x7A, 0x04, 0x00, 0xFF, 0x00, 0x00, 0x00};

LogHandle g_log = LOG_HANDLE_OFF;
// The one open job, owned here from a successful open until DwJobClose or DwShutdown deletes it.
// Every call that takes a handle is checked against it.
DwJob* g_open = nullptr;
// Whether native mode was seen since the last completion. DwJobStatus needs it to tell a device
// that has finished from one that has not switched yet, as both answer in the same language.
bool g_seen_native = false;

} // namespace

// The port counts from 0. The id is kept as read, with its two length bytes in front, so its text
// starts at id + 2; it comes from the last language wait that succeeded.
struct DwJob {
    uint16_t port = 0;
    uint32_t wait_s = 120;
    char id[256] = {};
};

namespace {

// Stores and logs the code and returns true for DW_OK only, so that the public calls can end in
// one statement. A null err is accepted.
bool set(DwError* err, DwError code) {
    if (err)
        *err = code;
    if (code != DW_OK) {
        char n[32];
        LogPrintf(g_log, "  Failed with %s.", DwErrorName(code, n));
    }
    return code == DW_OK;
}

// Logs each conversion except success, which is why DwJobClose calls it and ignores the result.
DwError from_port(uint16_t status) {
    DwError code;
    switch (status) {
    case PRB_SUCCESS:
        return DW_OK;
    case PRB_ERR_PROTOCOL:
        code = DWERR_NO_DEVICE;
        break;
    case PRB_ERR_TIMEOUT:
    case PRB_ERR_BUSY:
        code = DWERR_TIMEOUT;
        break;
    default:
        code = DWERR_INTERNAL;
        break;
    }
    char n[32];
    LogPrintf(g_log, "  Converting PRB status %ld to %s.", long(status), DwErrorName(code, n));
    return code;
}

// The command language of an id read from the port ("Command", else "CMD").
std::string language(const uint8_t* id, uint32_t count) {
    if (count < 2)
        return {};
    // The big-endian length counts its own two bytes: 00 10 means 16 bytes, of which 14 are text.
    // It is limited to the bytes really read, and a length below 2 gives an empty text.
    const uint32_t len = std::min<uint32_t>(count, orvl::corekit::load_be16({id, 2}));
    const std::string text(reinterpret_cast<const char*>(id) + 2, len >= 2 ? len - 2 : 0);
    // The whole id is searched for the long key before the short one is tried, so COMMAND wins
    // wherever it stands. "MFG:X;CMD:DW;" gives "DW".
    for (const char* key : {"COMMAND", "CMD"}) {
        size_t at = 0;
        while (at < text.size()) {
            const size_t colon = text.find(':', at);
            if (colon == std::string::npos)
                break;
            const size_t end = text.find(';', colon);
            std::string k = text.substr(at, colon - at);
            // Blanks after a semicolon are dropped, so "; CMD:" matches as well. Keys are compared
            // ignoring case.
            while (!k.empty() && k.front() == ' ')
                k.erase(k.begin());
            if (strcasecmp(k.c_str(), key) == 0)
                return text.substr(colon + 1,
                                   end == std::string::npos ? std::string::npos : end - colon - 1);
            if (end == std::string::npos)
                break;
            at = end + 1;
        }
    }
    return {};
}

DwError read_id(DwJob* job, uint8_t* id, uint32_t* count) {
    *count = 0;
    // The caller's buffer must hold 256 bytes, since that size is passed on here.
    return from_port(ParElicitId(job->port, id, 256, count));
}

// Waits up to the job's wait for `want` in the device id's language.
DwError wait_for_language(DwJob* job, const char* want) {
    LogPrintf(g_log, "Waiting %ld seconds for \"%s\" language.", long(job->wait_s), want);
    const uint64_t start = clk::now_ms();
    // The id is read at least once, even with a wait of 0. With a wait of 2 and quick reads, it is
    // read at 0 and 1 seconds and the timeout comes at 2. A port error ends the wait at once.
    for (;;) {
        uint8_t id[256] = {};
        uint32_t count = 0;
        if (DwError e = read_id(job, id, &count))
            return e;
        const std::string lang = language(id, count);
        LogPrintf(g_log, "Got (%s) as language. ", lang.c_str());
        // A substring is enough, so "DW" is found in a list such as "ABC,DW".
        if (lang.find(want) != std::string::npos) {
            // Only a match replaces the stored id. At most 255 bytes are kept, so the terminating
            // zero fits.
            const uint32_t n = std::min<uint32_t>(count, 255);
            std::memcpy(job->id, id, n);
            job->id[n] = 0;
            return DW_OK;
        }
        clk::sleep_ms(1000);
        if (clk::now_ms() - start >= uint64_t(job->wait_s) * 1000)
            return DWERR_TIMEOUT;
    }
}

DwError comm_status() {
    uint8_t block[50] = {};
    const uint16_t port = g_open ? g_open->port : 0;
    if (uint16_t s = ParConfigTrappingFlags(port, block, 4))
        return from_port(s);
    // Only three bits of the first little-endian word matter: 0x0C03 becomes 0x0C00, a general
    // error. Combinations not listed below, such as 0x1400, are logged and also count as a general
    // error.
    const uint16_t word = orvl::corekit::load_le16(block) & 0x1C00;
    switch (word) {
    case 0:
        return DW_OK;
    case 0x0800:
        return DWERR_OFF_LINE;
    case 0x0C00:
        return DWERR_GENERAL_ERROR;
    case 0x1C00:
        return DWERR_OUT_OF_PAPER;
    default:
        LogPrintf(g_log, "  Unknown Comm Status 0x%lx.", (unsigned long)word);
        return DWERR_GENERAL_ERROR;
    }
}

bool is_open(DwJob* job) {
    // The handle is only compared, so a null or foreign pointer is refused without being read.
    return job && job == g_open;
}

} // namespace

// `out` must have room for 32 bytes and is also the return value, so the call can stand directly
// among the arguments of a log line. An unknown code such as 99 becomes "DWERR 99".
const char* DwErrorName(DwError code, char* out) {
    static const struct {
        DwError code;
        const char* name;
    } names[] = {{0, "DW_OK"},
                 {1, "DWERR_OUT_OF_PAPER"},
                 {2, "DWERR_GENERAL_ERROR"},
                 {3, "DWERR_OFF_LINE"},
                 {10, "DWERR_BAD_HANDLE"},
                 {11, "DWERR_OUT_OF_MEMORY"},
                 {12, "DWERR_JOB_IN_PROGRESS"},
                 {13, "DWERR_TIMEOUT"},
                 {14, "DWERR_BAD_POINTER"},
                 {15, "DWERR_NO_DEVICE"},
                 {16, "DWERR_INTERNAL"}};
    for (const auto& n : names)
        if (n.code == code) {
            std::snprintf(out, 32, "%s", n.name);
            return out;
        }
    std::snprintf(out, 32, "DWERR %ld", long(code));
    return out;
}

bool DwInitialize(DwError* err) {
    // A log that is already open is kept, so repeated calls do not open a second one.
    if (g_log == LOG_HANDLE_OFF)
        g_log = LogOpen("nativeprint");
    LogPrintf(g_log, "DwInitialize ().");
    g_open = nullptr;
    g_seen_native = false;
    return set(err, DW_OK);
}

void DwShutdown() {
    LogPrintf(g_log, "DwShutdown ().");
    if (g_open) {
        LogPrintf(g_log, "  Job 0x%lx has not been closed.", (unsigned long)(uintptr_t)g_open);
        delete g_open;
        g_open = nullptr;
    }
    if (g_log != LOG_HANDLE_OFF)
        LogClose(g_log);
    // Marked off so that a later DwInitialize opens the log again.
    g_log = LOG_HANDLE_OFF;
}

namespace {

// How far an open got with the port, for the out-of-memory exit to undo.
struct PortHeld {
    uint16_t port = 0;
    bool open = false;
    bool native = false;
};

bool open_job(DwJob** out, DwError* err, PortHeld* held) {
    auto job = std::make_unique<DwJob>();
    const int lpt = ReadProfileInt("Device", "LPT", 1);
    // The profile counts ports from 1, so LPT1 becomes port 0; zero and negative settings also
    // give port 0.
    job->port = uint16_t(lpt > 0 ? lpt - 1 : 0);
    const int wait = ReadProfileInt("Device", "Switch to Dw", 120);
    job->wait_s = uint32_t(wait > 0 ? wait : 0);
    LogPrintf(g_log, "  Opening LPT%ld:.", long(job->port + 1));
    if (uint16_t s = ParOpen(job->port, 0))
        return set(err, from_port(s));
    // Noted as soon as the port is open, because later steps allocate memory and the undo step in
    // DwJobOpen must know what to release.
    held->port = job->port;
    held->open = true;
    for (uint16_t sel = 0;; ++sel) {
        char text[127] = {};
        uint32_t len = 0;
        const uint16_t s = ParExtVersion(sel, text, sizeof text, &len);
        // Selectors are counted up from 0 until the port refuses one or returns an empty text.
        // Both are the normal end of the list; any other error closes the port and fails the open.
        if (s == PRB_ERR_INVALID_PARAMETER || (s == PRB_SUCCESS && text[0] == 0))
            break;
        if (s) {
            ParClose(job->port);
            return set(err, from_port(s));
        }
        LogPrintf(g_log, "  Version %2ld: %s.", long(sel), text);
    }
    uint16_t st = 0;
    if (!ParPortAttributeSet(job->port, kAttrNative, 16, &st)) {
        ParClose(job->port);
        // A failed call may leave the status at 0, which would be converted to DW_OK, so a real
        // error code takes its place.
        return set(err, from_port(st ? st : uint16_t(PRB_ERR_INVALID_SERVICE)));
    }
    held->native = true;
    if (DwError e = wait_for_language(job.get(), "DW")) {
        // Undone in reverse order: native mode is ended while the port is still open.
        ParPortAttributeSet(job->port, kAttrNative, 0, &st);
        ParClose(job->port);
        return set(err, e);
    }
    LogPrintf(g_log, "DeviceId = \"%s\".", job->id + 2);
    LogPrintf(g_log, "  Handle = 0x%lx.", (unsigned long)(uintptr_t)job.get());
    // Until here the unique_ptr frees the job on every early return; from now on g_open owns it.
    g_open = job.release();
    *out = g_open;
    // The device was seen in native mode: once it answers in Relix again,
    // the job is complete, even when that comes before the first status.
    g_seen_native = true;
    return set(err, DW_OK);
}

} // namespace

bool DwJobOpen(DwJob** out, DwError* err) {
    LogPrintf(g_log, "DwJobOpen ().");
    if (g_open)
        return set(err, DWERR_JOB_IN_PROGRESS);
    if (!out)
        return set(err, DWERR_BAD_POINTER);
    // Declared outside the guarded call so that what open_job recorded is still there for the undo
    // step.
    PortHeld held;
    return orvl::osglue::guarded([&] { return open_job(out, err, &held); },
                                 [&] {
                                     if (held.native) {
                                         uint16_t st = 0;
                                         ParPortAttributeSet(held.port, kAttrNative, 0, &st);
                                     }
                                     if (held.open)
                                         ParClose(held.port);
                                     LogPrintf(g_log, "  Could not allocate %ld bytes.", 262L);
                                     return set(err, DWERR_OUT_OF_MEMORY);
                                 });
}

bool DwDataWrite(DwJob* job, const void* data, uint32_t length, uint32_t* written, DwError* err) {
    if (written)
        *written = 0;
    if (!is_open(job))
        return set(err, DWERR_BAD_HANDLE);
    // Without data the call just asks for the communication status.
    if (data && length) {
        uint32_t count = 0;
        const uint16_t s = ParWriteBytes(job->port, data, length, &count);
        // Stored before the errors are looked at, so the caller learns how much went out even when
        // the write timed out or failed.
        if (written)
            *written = count;
        // A timeout alone is no failure: the device may just be slow to accept data. If the same
        // device still answers, the communication status below decides the result.
        if (s != PRB_SUCCESS && s != PRB_ERR_TIMEOUT)
            return set(err, from_port(s));
        if (s == PRB_ERR_TIMEOUT) {
            // Still the same device, or did it go away?
            uint8_t id[256] = {};
            uint32_t n = 0;
            if (DwError e = read_id(job, id, &n)) {
                char name[32];
                LogPrintf(g_log, "  IsPrinter() -- ParElicitId() failed with %s.",
                          DwErrorName(e, name));
                return set(err, DWERR_NO_DEVICE);
            }
            // The new id must match the stored one over the bytes just read, at most 255 because
            // the last byte of the stored copy is its terminator.
            if (n < 2 || std::memcmp(id, job->id, std::min<uint32_t>(n, 255)) != 0) {
                LogPrintf(g_log, "  Unexpected device \"%.*s\".", int(n > 2 ? n - 2 : 0),
                          reinterpret_cast<const char*>(id) + 2);
                return set(err, DWERR_NO_DEVICE);
            }
        }
    }
    // The result is the device's state and not the write's: after a complete write the call still
    // returns false if the device reports, say, no paper.
    return set(err, comm_status());
}

bool DwDeviceReset(DwJob* job, DwError* err) {
    LogPrintf(g_log, "DwDeviceReset (0x%lx).", (unsigned long)(uintptr_t)job);
    if (!is_open(job))
        return set(err, DWERR_BAD_HANDLE);
    const uint16_t s = ParResetFlags(job->port, 4);
    if (s == PRB_SUCCESS)
        LogPrintf(g_log, "  Reset!");
    return set(err, from_port(s));
}

bool DwJobStatus(DwJob* job, DwError* err) {
    // The job's state is returned through err, so the call cannot work without it. True means that
    // a state was found, not that the job is complete.
    if (!err)
        return false;
    if (!is_open(job))
        return set(err, DWERR_BAD_HANDLE);
    const uint32_t wait = job->wait_s;
    // A wait of 0 turns the language wait into a single read, though a mismatch still costs its
    // one-second sleep. The job's own value is put back right after, since DwJobClose needs it.
    job->wait_s = 0;
    DwError code = wait_for_language(job, "Orvella");
    job->wait_s = wait;
    if (code == DW_OK) {
        LogPrintf(g_log, "Device is in Relix mode. ");
        if (g_seen_native) {
            LogPrintf(g_log, "The device is in Relix mode, after reporting DW mode earlier. Job is "
                             "complete.");
            // Cleared so that a completion is reported once; until native mode is seen again, the
            // next call no longer answers DW_OK.
            g_seen_native = false;
        } else {
            LogPrintf(g_log, "Device not yet switched to DW mode. Wait. ");
            code = DWERR_JOB_IN_PROGRESS;
        }
    } else {
        LogPrintf(g_log, "Waitforlanguage returned FALSE, error = %ld", long(code));
        // A timeout is the expected answer of a device still in native mode. Any other code means
        // its id could not be read, and only this returns false for an open job.
        if (code != DWERR_TIMEOUT) {
            LogPrintf(g_log, "  WaitForLanguage returned unexpected error. ");
            *err = code;
            return false;
        }
        LogPrintf(g_log, "  Timed out waiting for Relix");
        LogPrintf(g_log, "  Currently in DW mode. ");
        g_seen_native = true;
    }
    if (code != DW_OK) {
        LogPrintf(g_log, "The Job is not complete. Getting status details. ");
        // The device's condition is more useful than "in progress": without paper the call returns
        // true with DWERR_OUT_OF_PAPER. A device with nothing to report gives
        // DWERR_JOB_IN_PROGRESS.
        code = comm_status();
        if (code == DW_OK)
            code = DWERR_JOB_IN_PROGRESS;
    }
    *err = code;
    return true;
}

bool DwJobEnd(DwJob* job, DwError* err) {
    LogPrintf(g_log, "DwJobEnd (0x%lx).", (unsigned long)(uintptr_t)job);
    if (!is_open(job))
        return set(err, DWERR_BAD_HANDLE);
    uint32_t count = 0;
    // Only the switch-back command is sent here. The job stays open, so that DwJobStatus can
    // follow it to its end and DwJobClose can release the port.
    const uint16_t s = ParWriteBytes(job->port, kSwitchBack, sizeof kSwitchBack, &count);
    // A command cut short counts as a failure even if the port reports success.
    if (s != PRB_SUCCESS || count < sizeof kSwitchBack) {
        LogPrintf(g_log, "  %ld of %ld DW2Relix bytes were written.", long(count),
                  long(sizeof kSwitchBack));
        return set(err, DWERR_INTERNAL);
    }
    return set(err, DW_OK);
}

bool DwJobClose(DwJob** job, DwError* err) {
    DwJob* j = job ? *job : nullptr;
    LogPrintf(g_log, "DwJobClose (0x%lx).", (unsigned long)(uintptr_t)j);
    if (!is_open(j))
        return set(err, DWERR_BAD_HANDLE);
    // Waits the job's full time for the device to come back. A failure here or in the two port
    // calls below is logged only, so the job is released and the call succeeds for every valid
    // handle.
    if (DwError e = wait_for_language(j, "Orvella")) {
        char n[32];
        LogPrintf(g_log, "  WaitForLanguage (\"%s\") failed.", "Orvella");
        LogPrintf(g_log, "  Failed with %s.", DwErrorName(e, n));
    }
    uint16_t st = 0;
    if (!ParPortAttributeSet(j->port, kAttrNative, 0, &st)) {
        LogPrintf(g_log, "  ParPortAttributeSet () failed.");
        from_port(st);
    }
    if (uint16_t s = ParClose(j->port)) {
        LogPrintf(g_log, "  ParClose () failed.");
        from_port(s);
    }
    // Deleted last, because the port number is read from the job until ParClose has run.
    delete j;
    g_open = nullptr;
    g_seen_native = false;
    *job = nullptr;
    return set(err, DW_OK);
}
