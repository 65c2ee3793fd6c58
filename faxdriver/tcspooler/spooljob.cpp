// The DrvSpl* entries: a job's stream into its page-image file, and the
// request to the fax redirector when the job closes.
#include "tcspooler/spooljob.h"

#include "boundary/boundary.h"
#include "corekit/byteorder.h"
#include "journalsrc/journalsrc.h"
#include "pagecodec/imgxfile.h"
#include "relaychannel/relaychannel.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

namespace orvl::tcspooler {

namespace {

// One value per thread, so jobs on different threads don't overwrite each other's error.
thread_local uint32_t g_last_error = 0;
// Guards the warning hook and the document name, which all jobs of the process share.
std::mutex g_mutex;
std::function<void(const std::string&)> g_warning_hook;
char g_szDocName[260] = {};

} // namespace

uint32_t last_error() {
    return g_last_error;
}
void set_last_error(uint32_t code) {
    g_last_error = code;
}

void set_warning_hook(std::function<void(const std::string&)> hook) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_warning_hook = std::move(hook);
}

void warn(FaxSpoolJob* job, const std::string& text) {
    // errno is read first, before the event log or the hook can change it.
    const std::string error = "Fax40UM error: " + std::to_string(errno);
    if (job && job->events) {
        const char* strings[2] = {error.c_str(), text.c_str()};
        NTEEventMessage(job->events, JOURNAL_TYPE_WARNING, kEventId, 2, 0, strings, nullptr);
    }
    // The hook is copied under the lock and called outside it, so a hook that calls
    // set_warning_hook or SetSplDocName does not deadlock.
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        hook = g_warning_hook;
    }
    if (hook)
        hook(text);
}

namespace {

// Copies at most width - 1 bytes and writes no terminator of its own: it relies on the packet
// having been zeroed. A field of 64 bytes thus takes 63 characters at most.
void copy_field(uint8_t* packet, uint32_t at, uint32_t width, const std::string& text) {
    std::memcpy(packet + at, text.data(), std::min<size_t>(text.size(), width - 1));
}

std::string origin() {
    // The buffer is zeroed and its last byte withheld from gethostname, so a cut-off name still
    // ends in a null.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || !name[0])
        return "LOCAL";
    std::string n = name;
    return "\\\\" + n.substr(0, 15);
}

} // namespace

// Fills exactly kPacketSize bytes, which the caller must provide. The numbers are stored
// little-endian whatever the machine.
bool SetupDataXfr(const FaxSpoolJob* job, uint8_t* packet) {
    using namespace orvl::relaychannel;
    // Clears every field first: copy_field needs the zeros as terminators, and no stack bytes end
    // up in the request.
    std::memset(packet, 0, kPacketSize);
    corekit::store_le32({packet, kPacketSize}, 0, kPacketSize);
    corekit::store_le32({packet, kPacketSize}, kOffReplyTag, job->reply_tag);
    corekit::store_le32({packet, kPacketSize}, kOffVerb, IMAGENAME_AVAILABLE);
    copy_field(packet, kOffImage, kPathField, job->path);
    std::string name;
    {
        // Copied under the lock because SetSplDocName may run on another thread. The name counts
        // as it stands at the close, not at the job's start.
        std::lock_guard<std::mutex> lock(g_mutex);
        name = g_szDocName;
    }
    // Without a name set for the process, the job's own (the page header's).
    if (name.empty())
        name = job->header.docName;
    copy_field(packet, kOffName, kTextField, name);
    copy_field(packet, kOffComment, kTextField, kComment);
    copy_field(packet, kOffOrigin, kTextField, origin());
    return true;
}

namespace {

// The request for the job's file at the redirector's slot.
void hand_over_job(FaxSpoolJob* job, bool hand_over, CloseResult& result) {
    if (job->file)
        Drvx_ReleaseImageFile(job); // closed before anyone reads it
    // Set before the early return, so a cancelled job reports its file too. The result is filled
    // in place and keeps what was set if memory runs out later.
    result.image_path = job->path;
    if (!hand_over)
        return;
    // Owned by a unique_ptr so that the channel is shut on every way out, an exception included.
    std::unique_ptr<IPC_OBJ, decltype(&FxDsShut)> channel(
        FxDsEstablish(FXDS_CLIENT | FXDS_SEND_ONLY, orvl::relaychannel::kRedirectorSlot),
        &FxDsShut);
    if (!channel) {
        FxDbgOutputStg("FxDsEstablish fails hObj");
        return;
    }
    uint8_t packet[orvl::relaychannel::kPacketSize];
    if (SetupDataXfr(job, packet)) {
        result.handed_over = FxDsWrite(channel.get(), sizeof packet, packet) != 0;
    } else {
        FxBlock error{};
        FxSetupErrorPacket(channel.get(), &error);
        FxDsWrite(channel.get(), error.size, error.data);
    }
}

} // namespace

// Ends the job's life: the pointer must not be used afterwards, whatever the result says. A null
// job gives an empty result and leaves the last error untouched.
CloseResult CloseJob(FaxSpoolJob* job, bool hand_over) {
    CloseResult result;
    if (!job)
        return result;
    set_last_error(0);
    job->status = 0;
    // Out of memory the request is not sent (the image file stays where it
    // is); the job is let go all the same.
    boundary::guarded([&] { hand_over_job(job, hand_over, result); },
                      [] { set_last_error(ERROR_INVALID_PRINTER_COMMAND); });
    if (job->events && !NTEDERegisterEventSource(job->events))
        FxDbgOutputStg("DeregisterEventSource fails");
    // Deleting the job also destroys its ImgXFile pointer, which needs the full type; spooljob.h
    // only declares the class, hence the include of imgxfile.h.
    delete job;
    return result;
}

void set_reply_tag(FaxSpoolJob* job, uint32_t tag) {
    if (job)
        job->reply_tag = tag;
}

std::string image_path(const FaxSpoolJob* job) {
    return job ? job->path : std::string();
}
std::string header_doc_name(const FaxSpoolJob* job) {
    return job ? job->header.docName : std::string();
}
uint32_t pages_written(const FaxSpoolJob* job) {
    return job ? job->pages : 0;
}

} // namespace orvl::tcspooler

using namespace orvl::tcspooler;

namespace {

// An exported call's body; out of memory it answers `failed` with `error` as
// the last error (a failing entry's 1803, but 8 when starting a job).
template <class Result, class Body>
Result spooler_call(Result failed, Body&& body,
                    uint32_t error = ERROR_INVALID_PRINTER_COMMAND) noexcept {
    // Result is deduced from `failed`, so callers pass a value of the exact type their body
    // returns, such as the cast null pointer in DrvSplStartDoc.
    return orvl::boundary::guarded(std::forward<Body>(body), [&] {
        set_last_error(error);
        return failed;
    });
}

// For bodies without an answer; the missing first argument picks this overload.
template <class Body> void spooler_call(Body&& body) noexcept {
    orvl::boundary::guarded(std::forward<Body>(body),
                            [] { set_last_error(ERROR_INVALID_PRINTER_COMMAND); });
}

// A job that did not start: its event source goes with it.
struct StartingJob {
    std::unique_ptr<FaxSpoolJob> job = std::make_unique<FaxSpoolJob>();
    // Runs before the member is destroyed, so the event source can still be read. After release()
    // the pointer is null and nothing happens, which leaves a started job's source alone.
    ~StartingJob() {
        if (job && job->events)
            NTEDERegisterEventSource(job->events);
    }
};

} // namespace

extern "C" {

void SetSplDocName(const char* name) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Zeroing first ends the name even when strncpy fills all 259 bytes. A null name just clears
    // it, and jobs go back to their header's name.
    std::memset(g_szDocName, 0, sizeof g_szDocName);
    if (name)
        std::strncpy(g_szDocName, name, sizeof g_szDocName - 1);
}

// The caller owns the returned job until DrvSplClose or CloseJob deletes it; DrvSplEndDoc and
// DrvSplAbort do not.
FaxSpoolJob* DrvSplStartDoc(void* printer, uint32_t job_id) {
    set_last_error(0);
    return spooler_call(
        static_cast<FaxSpoolJob*>(nullptr),
        [&]() -> FaxSpoolJob* {
            StartingJob starting;
            FaxSpoolJob* job = starting.job.get();
            job->printer = printer;
            job->job_id = job_id;
            job->events = NTERegisterNamedEventSource(kEventSource);
            if (!Drvx_CreateImageFile(job)) {
                // Comes while `starting` still holds the job, because the warning goes through its
                // event source.
                warn(job, "Drvx_CreateImageFile fails " + std::to_string(job->status));
                // 5: no memory for the container's object
                set_last_error(job->status == 5 ? ERROR_NOT_ENOUGH_MEMORY
                                                : ERROR_INVALID_PRINTER_COMMAND);
                return nullptr;
            }
            return starting.job.release();
        },
        ERROR_NOT_ENOUGH_MEMORY);
}

int DrvSplWritePrinter(FaxSpoolJob* job, const void* data, uint32_t count, uint32_t* written) {
    set_last_error(0);
    if (written)
        *written = 0;
    if (!job || (!data && count)) {
        set_last_error(ERROR_INVALID_PRINTER_COMMAND);
        return 0;
    }
    return spooler_call(0, [&] {
        job->status = 0;
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        // The first write is the header and also opens the first page; anything after the header
        // in that write is ignored. If it is refused, the flag stays false and the next write is
        // read as a header again.
        if (!job->header_received) {
            job->header = orvl::tcraster::UnpackPageHeader({bytes, count});
            const std::string why = CheckHeader(job->header);
            if (!why.empty() || !Drvx_WritePageHdr(job)) {
                if (!why.empty())
                    job->status = 2;
                warn(job, "Drvx_WritePageHdr fails - " + std::to_string(job->status) +
                              (why.empty() ? "" : " (" + why + ")"));
                set_last_error(ERROR_INVALID_PRINTER_COMMAND);
                return 0;
            }
            job->header_received = true;
        } else if (!Drvx_WriteScanLines(job, bytes, count)) {
            warn(job, "Drvx_WriteScanLines fails " + std::to_string(job->status));
            set_last_error(ERROR_INVALID_PRINTER_COMMAND);
            return 0;
        }
        // Reports the full count even when Drvx_WriteScanLines dropped a partial last line.
        if (written)
            *written = count;
        return 1;
    });
}

int DrvSplStartPage(FaxSpoolJob* job) {
    set_last_error(0);
    if (!job) {
        set_last_error(ERROR_INVALID_PRINTER_COMMAND);
        return 0;
    }
    if (!job->header_received)
        return 1; // the first page starts with the header
    return spooler_call(0, [&] {
        // The header comes once per job, so each later page is opened with the same size and
        // resolution as the first.
        if (!job->file || !Drvx_WritePageHdr(job)) {
            warn(job, "Drvx_WritePageHdr fails " + std::to_string(job->status));
            set_last_error(ERROR_INVALID_PRINTER_COMMAND);
            return 0;
        }
        return 1;
    });
}

int DrvSplEndPage(FaxSpoolJob* job) {
    set_last_error(0);
    return spooler_call(0, [&] {
        // The tests run in this order so that a null job fails without being read; it then gets
        // 1803 but no warning.
        if (!job || !job->file || !Drvx_WritePageEnd(job)) {
            if (job)
                warn(job, "Drvx_WritePageEnd fails " + std::to_string(job->status));
            set_last_error(ERROR_INVALID_PRINTER_COMMAND);
            return 0;
        }
        return 1;
    });
}

void DrvSplEndDoc(FaxSpoolJob* job) {
    set_last_error(0);
    if (!job)
        return;
    spooler_call([&] {
        if (job->file && !Drvx_ReleaseImageFile(job))
            warn(job, "Drvx_ReleaseImageFile fails " + std::to_string(job->status));
    });
    // The file is gone by now, so a further write is read as a header and fails.
    job->header_received = false;
}

void DrvSplAbort(FaxSpoolJob* job) {
    set_last_error(0);
    // Only logs: the job and its file stay as they are, and a later DrvSplClose still sends the
    // request. Cancelling without a request takes CloseJob with `hand_over` false.
    if (job)
        spooler_call([&] { warn(job, "In DrvSplAbort"); });
}

void DrvSplClose(FaxSpoolJob* job) {
    CloseJob(job, true);
}

} // extern "C"
