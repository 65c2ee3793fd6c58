// The DrvXDirect* entries: the job handle, starting a job from its first
// block (login, device type, requirements, checks, stream job and the wait
// for the device to take it), writing, status, abort and end.
#include "directprint/directprint.h"

#include "directprint/codes.h"
#include "directprint/dplog.h"
#include "directprint/keepalive.h"
#include "directprint/messages.h"
#include "directprint/requirements.h"

#include "corekit/byteorder.h"
#include "dsa/dsa.h"
#include "dsa/dsadocs.h"
#include "dsalogin/dsalogin.h"
#include "osglue/boundary.h"
#include "osglue/sysclock.h"

#include <cstring>
#include <memory>
#include <mutex>

// Carries one print job from handle to finished page. Opening a job only registers the handle; the
// first write logs in, checks the device against the needs read from that block, creates the
// stream job and waits for the device to take it, and later writes just feed data. Ending a
// started job sends a closing write and polls until the device is done. The entries share this
// record and the process-wide g_job pointer, which each entry taking a handle checks before it
// touches the record. Failures travel as status codes through Finish, which fills the caller's
// error and gives the return value.
struct DirectJob {
    char printerName[128] = {};
    char title[256] = {};
    // Set once the device has taken the stream job, and cleared by DrvXDirectJobAbort. While it is
    // false, a write runs StartJob first.
    bool started = false;
    // Once set it stays set: later writes answer DP_GENERAL_FAILURE, and DrvXDirectJobEnd skips
    // the closing write and the wait.
    bool aborted = false;
    uint32_t status = 0;
    uint32_t cartridge = 0;
    // 0 while no stream job exists; ReadAttributes passes it on as it is, so the checks before
    // creation read with 0.
    ObjectHandle stream = 0;
    // Null while not logged in, which is how LogOut knows whether there is a login to end.
    NuLoginHandle* login = nullptr;
    uint32_t deviceType = 0;
    uint32_t paperSource = 0;
};

namespace orvl::directprint {
namespace {

namespace clock = osglue::clock;

constexpr int64_t kPickUpStepMs = 100;
// With a step of 100 ms this allows about 300 reads before the start gives up.
constexpr int64_t kPickUpMs = 30000;
constexpr int64_t kCompletionStepMs = 2000;
constexpr int kNoPaperReads = 5;

// The one open job of the process; a handle is valid only while it is this.
std::mutex g_jobLock;
// Does not own the job: the caller holds it until DrvXDirectJobEnd, and Release clears this
// pointer before the delete.
DirectJob* g_job = nullptr;

// Compares the address without reading through it, so a pointer that is not the open job is turned
// away before any field is touched.
bool Valid(DirectJob* j) {
    std::lock_guard<std::mutex> lock(g_jobLock);
    return j && j == g_job;
}

// Common exit of the entries: returns 1 for status 0 and 0 otherwise. Callers often write
// Finish(j.status = X, error) to store and report in one step.
int Finish(uint32_t status, uint32_t* error) {
    if (error)
        *error = status;
    if (status != 0)
        DpLog(1, "  Failed with %ld.", long(status));
    else
        DpLog(2, "  Success.");
    return status == 0;
}

struct Attributes {
    uint32_t installed = 0;
    uint32_t feeder[2] = {};
    uint32_t services = 0;
    uint32_t jobStatus = 0;
    uint32_t lastError = 0;
};

// DsaReadPrintAttributes for the job's stream job (or none); the status.
uint32_t ReadAttributes(const DirectJob& j, Attributes* a) {
    // On failure *a keeps its old contents and the returned status is nonzero, since MapDsaResult
    // gives 0 only for result 0.
    DsaDevicePrintStatus st{};
    uint32_t pair[2] = {};
    const uint16_t rc = DsaReadPrintAttributes(j.stream, &st, pair);
    if (rc != 0) {
        DpLog(1, "GetDWPrintJobAttributes failed with 0x%x", unsigned(rc));
        return MapDsaResult("DsaReadPrintAttributes", rc);
    }
    a->installed = st.ink_cartridge;
    // The two feeder words are stored little-endian at bytes 0 and 4 of the block, so they are
    // read bytewise rather than through a cast.
    a->feeder[0] = corekit::load_le32(st.block1503, 0);
    a->feeder[1] = corekit::load_le32(st.block1503, 4);
    a->services = st.device_services;
    // The first word of the pair is the job state (the code below treats 1 as finished, 2 as
    // failed, 3 as taken), the second the job code that explains a failure.
    a->jobStatus = pair[0];
    a->lastError = pair[1];
    return 0;
}

// The feeder status that counts for the job's paper source.
uint32_t Feeder(const DirectJob& j, const Attributes& a) {
    int word = j.paperSource == CASSETTE_ASF ? 0 : 1;
    // This device type has the two words the other way round: for CASSETTE_ASF, word 0 becomes 1 -
    // 0 = 1.
    if (j.deviceType == DEVICE_XD_HQ)
        word = 1 - word;
    return a.feeder[word];
}

// Decides by the installed cartridge's number. A job that needs INK_CARTRIDGE_COLOR accepts 3 or
// 5, so an installed 7 leads to the mismatch message, while 5, 6, 7 and 10 demand exactly
// themselves.
bool Compatible(uint32_t required, uint32_t installed) {
    switch (required) {
    case INK_CARTRIDGE_UNKNOWN:
        return installed != INK_CARTRIDGE_MISSING && installed != INK_CARTRIDGE_EMPTY;
    case INK_CARTRIDGE_BLACK:
        return installed == 2 || installed == 3 || installed == 5 || installed == 7 ||
               installed == 10;
    case INK_CARTRIDGE_COLOR:
        return installed == 3 || installed == 5;
    case INK_CARTRIDGE_PHOTOCOLOR:
        return installed == 4 || installed == 6;
    case 5:
    case 6:
    case 7:
    case 10:
        return installed == required;
    default:
        DpLog(1, "WARNING: Unexpected ink type (%d) specified for job.Proceeding anyway... ",
              int(required));
        // An unlisted requirement lets the job through instead of blocking it on a type that has
        // no rule here.
        return true;
    }
}

// Step 1 of the checks: a cartridge is in the device. False when the user
// cancels or the read fails.
bool CartridgePresent(const DirectJob& j, Attributes* a) {
    // No limit on the rounds: each agreement by the user leads to a fresh read, and the loop ends
    // with a cartridge, a refusal or a failed read. On success *a holds that last read, which
    // CheckRequirements goes on to use.
    for (;;) {
        if (ReadAttributes(j, a) != 0)
            return false;
        if (a->installed != INK_CARTRIDGE_MISSING)
            return true;
        DpLog(1, "No ink cartridge in device, displaying msg for %d", int(j.cartridge));
        if (!AskMissingCartridge(j.deviceType, j.cartridge))
            return false;
    }
}

// The cartridge and paper checks; 0 or 16.
uint32_t CheckRequirements(const DirectJob& j) {
    Attributes a;
    // A failed read also ends as DP_CANCELLED here; the status that ReadAttributes mapped goes no
    // further than the log.
    if (!CartridgePresent(j, &a))
        return DP_CANCELLED;
    DpLog(3, "Comparing job and device requirements...");
    while (!Compatible(j.cartridge, a.installed)) {
        if (!AskMismatch(j.deviceType, j.cartridge, a.installed))
            return DP_CANCELLED;
        // After the user agrees, the cartridge may be out of the device, so presence is checked
        // again. The second read, a second later, supplies the value for the next comparison.
        if (!CartridgePresent(j, &a))
            return DP_CANCELLED;
        clock::sleep_ms(1000);
        if (ReadAttributes(j, &a) != 0)
            return DP_CANCELLED;
    }
    // Manual feed gets a message and no feeder check, so an empty feeder does not hold the job up.
    if (j.paperSource == CASSETTE_MANUAL) {
        ShowManualFeed(j.deviceType);
        return 0;
    }
    for (;;) {
        DpLog(3, "Checking for paper.... ");
        if (ReadAttributes(j, &a) != 0)
            return DP_CANCELLED;
        // 2 is the feeder's out-of-paper value. Any other value passes, including 3, which
        // DrvXDirectJobStatus reports as a jam.
        if (Feeder(j, a) != 2)
            return 0;
        if (!AskOutOfPaper(j.deviceType, j.paperSource)) {
            ShowJobAborted(j.deviceType);
            return DP_CANCELLED;
        }
    }
}

// The keep-alive stops before the login it serves goes away. Clearing the pointer keeps a second
// call from logging out twice.
void LogOut(DirectJob& j) {
    StopKeepAlive();
    if (j.login) {
        NuLogout(j.login);
        j.login = nullptr;
    }
}

// Starts the job with its first block; the status.
uint32_t StartJob(DirectJob& j, const uint8_t* block, uint32_t size) {
    DpLog(2, "  DirectJobStart (0x%lx).", long(reinterpret_cast<uintptr_t>(&j)));
    DpLog(3,
          "Port: (%s), Title: (%s), \n\tJobStarted: (%d), Error: (0x%lx), StartAttemptTime: "
          "(0x%lx), Ink Cartridge: (%s)",
          j.printerName, j.title, int(j.started), long(j.status), 0L, "");
    uint32_t user = 0;
    if (NuLogin(&user, &j.login, 0) != 0) {
        // Clears whatever the failed call left, so that LogOut cannot use it. This early return is
        // possible because neither the keep-alive nor a stream job exists yet.
        j.login = nullptr;
        return DP_CANNOT_CONNECT;
    }
    // From here on, a failure has to reach LogOut at the end of the function, which also stops the
    // keep-alive.
    StartKeepAlive();
    uint32_t status = 0;
    uint32_t type = 0;
    if (const DsaResult rc = DsaGetDeviceType(&type); rc != 0) {
        status = MapDsaResult("DsaGetDeviceType", rc);
    } else {
        j.deviceType = type;
        DpLog(1, "Connected to device %d (%s)", int(type), DeviceTypeName(type));
        if (type == DEVICE_NONE) {
            DpLog(1, "No device connected, returning error!");
            ShowJobFailed(type, OVJERR_DEVICE_NOT_FOUND);
            status = DP_NO_USABLE_DEVICE;
        }
    }
    if (status == 0) {
        const Requirements r = ReadRequirements(type, std::span<const uint8_t>(block, size));
        if (!r.ok) {
            DpLog(1, "Could not get ink cartridge / Cassette from job, returning error!");
            status = DP_NO_USABLE_DEVICE;
        } else {
            j.cartridge = r.cartridge;
            j.paperSource = r.paperSource;
            status = CheckRequirements(j);
        }
    }
    bool created = false;
    if (status == 0) {
        DsaDwPrintJobRequest request{};
        std::strncpy(request.name, j.title, sizeof request.name);
        request.cartridge = j.cartridge;
        ObjectHandle h = 0;
        if (const uint16_t rc = DsaCreateDwPrintJob(&h, &request); rc != 0) {
            status = MapDsaResult("DsaCreateDwPrintJob", rc);
        } else {
            created = true;
            // Must be set before the loop, because ReadAttributes asks about j.stream and would
            // otherwise not see this job's state.
            j.stream = h;
            // Preset for the timeout, which leaves the loop without setting a status; the other
            // exits overwrite it.
            status = DP_DEVICE_BUSY;
            const uint64_t end = clock::now_ms() + kPickUpMs;
            for (;;) {
                DpLog(3, "Waiting for job to to be picked up by the device... ");
                Attributes a;
                if (const uint32_t rs = ReadAttributes(j, &a); rs != 0) {
                    status = rs;
                    break;
                }
                if (a.jobStatus == 3) {
                    status = 0;
                    break;
                }
                if (a.jobStatus == 2) {
                    DpLog(1, "Device rejected the job.");
                    ShowJobFailed(j.deviceType, a.lastError);
                    status = MapJobCode(a.lastError);
                    // A rejection with job code 0 would map to 0 and pass for a successful start,
                    // so it becomes a general failure.
                    if (status == 0)
                        status = DP_GENERAL_FAILURE;
                    break;
                }
                // Tested after the read, so the state is looked at least once and a job taken at
                // the last moment still counts.
                if (clock::now_ms() >= end) {
                    DpLog(1, "Failing job because of timeout. ");
                    ShowBusy();
                    break;
                }
                clock::sleep_ms(kPickUpStepMs);
            }
        }
    }
    if (status == 0) {
        j.started = true;
        return 0;
    }
    // Undoes the start in reverse order: stream job first, then the login it was made under. The
    // handle stays open with started false, so another write attempts the whole start again with
    // its own block.
    if (created) {
        if (DsaAbortStreamJob(j.stream) != 0)
            DpLog(1, "DsaAbortStreamJob failed, returning.");
        DsaDeleteStreamJob(j.stream);
        j.stream = 0;
    }
    LogOut(j);
    return status;
}

// Waits until the device has finished the job (or failed it, or the user
// cancels at the paper message).
void WaitForCompletion(DirectJob& j) {
    int noPaper = 0;
    uint32_t last = 0;
    // Has no time limit; it ends when the job finishes or fails, a read fails, or the user gives
    // up at the paper message.
    for (;;) {
        DpLog(3, "Sleeping");
        clock::sleep_ms(kCompletionStepMs);
        DpLog(3, "Waiting for job to complete... ");
        Attributes a;
        if (ReadAttributes(j, &a) != 0)
            break;
        last = a.jobStatus;
        if (a.jobStatus == 1)
            break;
        if (a.jobStatus == 2) {
            ShowJobFailed(j.deviceType, a.lastError);
            break;
        }
        if (Feeder(j, a) == 2) {
            // The increment sits in the argument of a real function, so it happens even when the
            // log level drops the line.
            DpLog(3, "NoPaperCount = %d", ++noPaper);
            // With a limit of 5 the sixth out-of-paper read asks the user, after about 12 seconds
            // at 2 seconds a step. If the user goes on, the count starts again from 0.
            if (noPaper > kNoPaperReads) {
                if (!AskOutOfPaper(j.deviceType, j.paperSource)) {
                    // Only aborts; DrvXDirectJobEnd deletes the stream job after this function
                    // returns.
                    DsaAbortStreamJob(j.stream);
                    ShowJobAborted(j.deviceType);
                    break;
                }
                noPaper = 0;
            }
        }
    }
    DpLog(3, "Job complete with %d ", int(last));
}

void Release(DirectJob* j) {
    {
        // Unregisters under the lock before the delete, so Valid stops accepting the pointer while
        // the memory still exists.
        std::lock_guard<std::mutex> lock(g_jobLock);
        if (g_job == j)
            g_job = nullptr;
    }
    delete j;
    DpLogClose();
}

} // namespace
} // namespace orvl::directprint

using namespace orvl::directprint;

extern "C" {

DirectJob* DrvXDirectJobStartPrint(const char* printerName, const char* title, uint32_t* error) {
    DpLogOpen();
    DpLog(2, "DrvXDirectJobStartPrint (\"%s\", \"%s\").", printerName ? printerName : "",
          title ? title : "");
    if (!printerName || !title) {
        Finish(DP_INVALID_PARAMETER, error);
        return nullptr;
    }
    // Without memory for the handle the call answers null, status 10.
    return orvl::osglue::guarded(
        [&]() -> DirectJob* {
            auto j = std::make_unique<DirectJob>();
            // The arrays start zeroed and the last byte is left alone, so a longer text is cut to
            // 127 or 255 characters and still terminated.
            std::strncpy(j->printerName, printerName, sizeof j->printerName - 1);
            std::strncpy(j->title, title, sizeof j->title - 1);
            {
                // Test and registration share one lock, so two simultaneous calls cannot both open
                // a job. On the busy path the unique_ptr frees the new handle.
                std::lock_guard<std::mutex> lock(g_jobLock);
                if (g_job) {
                    // The log, the keep-alive thread and the messages serve one job.
                    DpLog(1, "Another job of this process is open.");
                    Finish(DP_DEVICE_BUSY, error);
                    return nullptr;
                }
                g_job = j.get();
            }
            Finish(0, error);
            return j.release(); // the caller's until DrvXDirectJobEnd
        },
        [&]() -> DirectJob* {
            Finish(DP_NO_MEMORY, error);
            return nullptr;
        });
}

int DrvXDirectDataWrite(DirectJob* job, const void* data, uint32_t size, uint32_t* written,
                        uint32_t* error) {
    // Cleared before the checks, so that each failure reports 0 bytes.
    if (written)
        *written = 0;
    if (!Valid(job))
        return Finish(DP_INVALID_HANDLE, error);
    DirectJob& j = *job;
    DpLog(2, "DrvXDirectDataWrite (0x%lx, %ld bytes).", long(reinterpret_cast<uintptr_t>(job)),
          long(size));
    // Null data is accepted with size 0.
    if (!data && size)
        return Finish(j.status = DP_INVALID_PARAMETER, error);
    if (j.aborted)
        return Finish(j.status = DP_GENERAL_FAILURE, error);
    if (!j.started) {
        // StartJob only reads the block for its requirements; the same bytes are then sent below
        // as the first data.
        j.status = StartJob(j, static_cast<const uint8_t*>(data), size);
        if (j.status != 0)
            return Finish(j.status, error);
    }
    DpLog(3, "DirectDataWriteFlags (0x%lx, %ld bytes).", long(reinterpret_cast<uintptr_t>(job)),
          long(size));
    uint32_t accepted = 0;
    const DsaResult rc = DsaWriteStreamData(j.stream, data, size, 0, &accepted);
    if (rc != 0) {
        j.status = MapDsaResult("DsaWriteStreamData", rc);
        return Finish(j.status, error);
    }
    // Accepting nothing is no error. The pause keeps a caller that offers the same block again
    // from spinning.
    if (accepted == 0 && size) {
        DpLog(3, "Sleeping");
        orvl::osglue::clock::sleep_ms(100);
    }
    // May be less than size: if 40000 of 65536 bytes are accepted, the caller goes on from byte
    // 40000.
    if (written)
        *written = accepted;
    DpLog(2, "  %ld bytes written.", long(accepted));
    return Finish(j.status = 0, error);
}

int DrvXDirectDataRead(DirectJob* job, void*, uint32_t, uint32_t* read, uint32_t* error) {
    if (read)
        *read = 0;
    if (!Valid(job))
        return Finish(DP_INVALID_HANDLE, error);
    // Reading back is not offered: an open job gets DP_NOT_SUPPORTED and the buffer is left
    // untouched.
    return Finish(job->status = DP_NOT_SUPPORTED, error);
}

int DrvXDirectJobStatus(DirectJob* job, uint32_t* deviceStatus, uint32_t* error) {
    if (deviceStatus)
        *deviceStatus = 0;
    if (!Valid(job))
        return Finish(DP_INVALID_HANDLE, error);
    DirectJob& j = *job;
    DpLog(2, "DrvXDirectJobStatus (0x%lx),", long(reinterpret_cast<uintptr_t>(job)));
    DpLog(3, "DirectJobStatus (0x%lx, 0x%lx).\n", long(reinterpret_cast<uintptr_t>(job)),
          long(j.status));
    Attributes a;
    if (const uint32_t rs = ReadAttributes(j, &a); rs != 0)
        return Finish(j.status = rs, error);
    // The finding goes to *deviceStatus, while the return value only tells whether the query
    // worked: a jam gives report 15 with error 0. The feeder is judged before the job state, so
    // lack of paper or a jam hides a failed job.
    uint32_t report = 0;
    const uint32_t feeder = Feeder(j, a);
    if (feeder == 2) {
        if (!AskOutOfPaper(j.deviceType, j.paperSource)) {
            // Sends the abort at most once, and only when a stream job is running.
            if (j.started && !j.aborted) {
                DsaAbortStreamJob(j.stream);
                j.aborted = true;
            }
            ShowJobAborted(j.deviceType);
            report = DP_CANCELLED;
        }
    } else if (feeder == 3) {
        ShowJobFailed(j.deviceType, OVJERR_PAPER_JAM);
        report = DP_PAPER_JAM;
    } else if (a.jobStatus == 2) {
        ShowJobFailed(j.deviceType, a.lastError);
        report = MapJobCode(a.lastError);
    } else {
        // Feeder value 0 is reported as no usable device (14); any other value left at this point
        // counts as ready.
        report = feeder == 0 ? uint32_t(DP_NO_USABLE_DEVICE) : 0u;
    }
    DpLog(2, "  Status = 0x%lx.", long(report));
    if (deviceStatus)
        *deviceStatus = report;
    return Finish(j.status = 0, error);
}

int DrvXDirectJobAbort(DirectJob* job, uint32_t* error) {
    if (!Valid(job))
        return Finish(DP_INVALID_HANDLE, error);
    DirectJob& j = *job;
    // Without a started job there is nothing to undo, and aborted stays false, so a later write
    // may still start the job.
    if (!j.started) {
        DpLog(2, "  No abort, because no job has been started.");
        return Finish(j.status = 0, error);
    }
    DpLog(3, "DirectJobAbort (0x%lx).", long(reinterpret_cast<uintptr_t>(job)));
    const uint16_t rc = DsaAbortStreamJob(j.stream);
    // A failed abort is reported but does not stop the cleanup below. The handle stays open and
    // still has to go through DrvXDirectJobEnd.
    j.status = rc == 0 ? 0u : MapDsaResult("DsaAbortStreamJob", rc);
    j.aborted = true;
    j.started = false;
    DsaDeleteStreamJob(j.stream);
    j.stream = 0;
    LogOut(j);
    return Finish(j.status, error);
}

int DrvXDirectJobEnd(DirectJob* job, uint32_t* error) {
    if (!Valid(job))
        return Finish(DP_INVALID_HANDLE, error);
    DirectJob& j = *job;
    // Kept in a local because the job is freed before the return.
    uint32_t status = 0;
    if (j.started && !j.aborted) {
        DpLog(3, "  DirectJobEnd(0x%lx).", long(reinterpret_cast<uintptr_t>(job)));
        uint32_t accepted = 0;
        // The closing write carries no data and passes 1 where the data writes pass 0. The wait
        // follows only if it succeeds.
        const DsaResult rc = DsaWriteStreamData(j.stream, nullptr, 0, 1, &accepted);
        if (rc == 0)
            WaitForCompletion(j);
        else
            status = MapDsaResult("DsaWriteStreamData", rc);
        // Comes after the wait, which still reads the state of this stream job.
        DsaDeleteStreamJob(j.stream);
        j.stream = 0;
        LogOut(j);
    }
    // Before Release, which closes the log this line is written to.
    const int ok = Finish(status, error);
    Release(job);
    return ok;
}
}
