// Fax, print and copy phases of the status channel: activity records of the
// "Device" object and the function locks of jobs started at the device.
#include "unitrelix/statuschan.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace orvl::unitrelix {

namespace {

bool is_fax(uint32_t job) {
    return job == DEV_FUNC_SEND_FAX || job == DEV_FUNC_RECV_FAX || job == DEV_FUNC_LOCAL_SEND_FAX;
}

// The result is either a literal or out itself, so out must hold NAME_TEXT_SIZE bytes and live as
// long as the result is used. A value without a case is written as a number, such as "STATUS 7".
const char* status_name(uint32_t status, char* out) {
    switch (status) {
    case STATUS_IDLE:
        return "STATUS_IDLE";
    case STATUS_STARTING:
        return "STATUS_STARTING";
    case STATUS_IN_PROGRESS:
        return "STATUS_IN_PROGRESS";
    case STATUS_SUCCESS:
        return "STATUS_SUCCESS";
    case STATUS_FAILURE:
        return "STATUS_FAILURE";
    case STATUS_TX_WAIT_CONNECT:
        return "STATUS_TX_WAIT_CONNECT";
    default:
        std::snprintf(out, NAME_TEXT_SIZE, "STATUS %ld", long(status));
        return out;
    }
}

// Takes the lock through a temporary job record, as a job started at the device has no record from
// the host here. A failure is only logged; the caller gets no result and goes on to report the
// activity.
void lock(MfdDeviceRecord* d, uint32_t function) {
    MfdJobRecord job{};
    job.device = d;
    job.kind = function;
    if (uint16_t e = LockFunction(&job)) {
        char n[NAME_TEXT_SIZE];
        LogPrintf(ModuleLog(), "  LockFunction (%s) failed with 0x%lx.",
                  DescribeFunction(function, n), (unsigned long)e);
    }
}

// This is a fresh record and not the one lock() used, so the flag that marks it as holding the
// lock has to be set by hand.
void unlock(MfdDeviceRecord* d, uint32_t function) {
    MfdJobRecord job{};
    job.device = d;
    job.kind = function;
    job.module_flags = JOB_HOLDS_LOCK;
    UnlockFunction(&job);
}

// A missing token gives 0, and so does text that does not start with a number. Callers therefore
// see an absent page number as page 0.
uint32_t number(const std::vector<std::string>& t, size_t i) {
    return i < t.size() ? uint32_t(std::strtoul(t[i].c_str(), nullptr, 10)) : 0;
}

// Each supported pair of job and status returns from its own branch. Whatever falls out of the
// branches reaches the last message, which names the unsupported pair. A new status therefore
// needs a case that returns, or it is logged as unsupported.
void log_activity(uint32_t job, uint32_t status, uint32_t value, const std::string& remote,
                  const std::string& name) {
    LogHandle log = ModuleLog();
    const bool send = job == DEV_FUNC_SEND_FAX || job == DEV_FUNC_LOCAL_SEND_FAX;
    if (status == STATUS_IDLE) {
        LogPrintf(log, "%s", is_fax(job) ? "Fax h/w Idle..." : "Print h/w Idle...");
        return;
    }
    if (send) {
        switch (status) {
        case STATUS_STARTING:
            LogPrintf(log, "Dialing...");
            return;
        case STATUS_IN_PROGRESS:
            if (!remote.empty())
                LogPrintf(log, "Faxing page %ld to \"%s\".", long(value), remote.c_str());
            else
                LogPrintf(log, "Faxing page %ld.", long(value));
            return;
        case STATUS_SUCCESS:
            LogPrintf(log, "Send fax succeeded.");
            return;
        case STATUS_FAILURE:
            LogPrintf(log, "Send fax failed.");
            return;
        case STATUS_TX_WAIT_CONNECT:
            if (!remote.empty())
                LogPrintf(log, "Connected to \"%s\".", remote.c_str());
            else
                LogPrintf(log, "Waiting for the Connection...");
            return;
        case STATUS_REDIALING:
            LogPrintf(log, "Redialing...");
            return;
        default:
            break;
        }
    } else if (job == DEV_FUNC_RECV_FAX) {
        switch (status) {
        case STATUS_STARTING:
            if (!remote.empty())
                LogPrintf(log, "Receiving a fax from \"%s\".", remote.c_str());
            else
                LogPrintf(log, "Receving a fax.");
            return;
        case STATUS_IN_PROGRESS:
            if (!remote.empty())
                LogPrintf(log, "Receiving page %ld from \"%s\".", long(value), remote.c_str());
            else
                LogPrintf(log, "Receiving page %ld.", long(value));
            return;
        case STATUS_SUCCESS:
            LogPrintf(log, "Receive fax succeeded.");
            return;
        case STATUS_FAILURE:
            LogPrintf(log, "Receive fax failed.");
            return;
        default:
            break;
        }
    } else if (job == DEV_FUNC_LOCAL_PRINT) {
        if (status == STATUS_IN_PROGRESS) {
            const char* what = SameText(name, "rx")       ? "the Received Fax"
                               : SameText(name, "report") ? "the Report"
                                                          : name.c_str();
            LogPrintf(log, "Printing page %ld of %s.", long(value), what);
            return;
        }
        // These two are valid for a local print but are passed over without a log line; without
        // this return they would be logged as unsupported.
        if (status == STATUS_STARTING || status == STATUS_SUCCESS)
            return;
    } else if (job == DEV_FUNC_COPY && status == STATUS_IN_PROGRESS) {
        LogPrintf(log, "Copying page %ld.", long(value));
        return;
    }
    // Two buffers are needed because both names may be built as text for the same call.
    char a[NAME_TEXT_SIZE], b[NAME_TEXT_SIZE];
    LogPrintf(log, "Job \"%s\" does not support Status \"%s\".", DescribeFunction(job, a),
              status_name(status, b));
}

// The target field has 32 bytes. At most 31 are copied, and the last one stays 0 because
// ReportActivity clears the record first, so a text of 40 characters is cut to 31 and still ends
// properly. The earlier cut to 255 keeps the input within the size of trimmed.
void put_text(uint8_t* at, const std::string& text) {
    char trimmed[256] = {};
    TrimSpaces(text.substr(0, 255).c_str(), trimmed);
    std::strncpy(reinterpret_cast<char*>(at), trimmed, 31);
}

} // namespace

// Builds one record of 76 bytes: three numbers at 0, 4 and 8, then two text fields of 32 bytes at
// 12 and 44, which end exactly at 76. For STATUS_IDLE the record stays all zero, which wipes the
// previous activity, and the active value is set to 0.
void ReportActivity(MfdDeviceRecord* d, uint32_t job, uint32_t status, uint32_t value,
                    const std::string& remote, const std::string& name) {
    const bool fax = is_fax(job);
    uint8_t rec[ACTIVITY_RECORD_BYTES] = {};
    if (status != STATUS_IDLE) {
        // Stores the low byte first whatever the byte order of the host: 0x12345678 becomes 78 56
        // 34 12.
        auto put32 = [&](size_t at, uint32_t v) {
            for (int i = 0; i < 4; ++i)
                rec[at + i] = uint8_t(v >> (8 * i));
        };
        put32(0, job);
        put32(4, status);
        put32(8, value);
        put_text(rec + 12, remote);
        put_text(rec + 44, name);
    }
    log_activity(job, status, value, remote, name);
    // Fax is written apart from the rest, so a print or copy does not overwrite a running fax.
    // Print and copy share one place, where the later report replaces the earlier.
    WriteDeviceRaw(d, fax ? 0 : 1, OVAID_DEVICE_STATUS, rec, sizeof rec);
    WriteDeviceValue(d, fax ? OVAID_DEV_FAX_ACTIVE : OVAID_DEV_OTHER_ACTIVE,
                     status != STATUS_IDLE ? 1 : 0);
}

// Handles one fax record. The phase is in token 2, the two texts in 4 and 5 and the page in 6. A
// record does not say which job it belongs to, so the job is chosen at the first "dialing" or
// "receive" and kept in fax_job until "idle". With fewer than three tokens the placeholder matches
// no phase and the record is handled as an unknown one.
void ProcessFax(MfdDeviceRecord* d, MflState* s, const std::vector<std::string>& t) {
    LogHandle log = ModuleLog();
    std::string phase = "<not uploaded>";
    if (t.size() < 3)
        LogPrintf(log, "ProcessFax() requires a phase in token[2].  NumTokens = %ld.",
                  long(t.size()));
    else
        phase = t[2];
    const uint32_t a = number(t, 6);
    if (s->fax_job == 0) {
        if (SameText(phase, "dialing")) {
            // The flag tells a fax the host is sending from one dialled at the device. Only the
            // second kind takes a lock here, and the same job value later decides whether "idle"
            // releases it.
            if (Tail(d)->fax_send_in_progress.load()) {
                s->fax_job = DEV_FUNC_SEND_FAX;
            } else {
                lock(d, DEV_FUNC_LOCAL_SEND_FAX);
                s->fax_job = DEV_FUNC_LOCAL_SEND_FAX;
            }
        } else if (SameText(phase, "receive")) {
            s->fax_job = DEV_FUNC_RECV_FAX;
        } else {
            // fax_job stays 0, so the next record gets another chance to settle the job.
            LogPrintf(log, "Can't determine what job \"%s\" starts.", phase.c_str());
        }
    }
    const uint32_t job = s->fax_job;
    uint32_t status = STATUS_FAILURE;
    bool known = true;
    if (SameText(phase, "dialing")) {
        status = STATUS_STARTING;
    } else if (SameText(phase, "waitconnect")) {
        status = STATUS_TX_WAIT_CONNECT;
    } else if (SameText(phase, "transmit")) {
        // Page 0 means that no page has started, so the fax still counts as waiting: "transmit"
        // with 0 gives STATUS_TX_WAIT_CONNECT, with 2 it gives STATUS_IN_PROGRESS.
        status = a ? STATUS_IN_PROGRESS : STATUS_TX_WAIT_CONNECT;
    } else if (SameText(phase, "receive")) {
        status = a ? STATUS_IN_PROGRESS : STATUS_STARTING;
        if (a == 1) {
            Tail(d)->rx_notice.store(1);
            LogPrintf(log, "                  receive: OK to Upload faxes.");
        }
    } else if (SameText(phase, "negotiation")) {
        status = a                          ? STATUS_IN_PROGRESS
                 : job == DEV_FUNC_RECV_FAX ? STATUS_STARTING
                                            : STATUS_TX_WAIT_CONNECT;
        if (a == 1) {
            Tail(d)->rx_notice.store(1);
            LogPrintf(log, "                  negotiate: OK to Upload faxes.");
        }
    } else if (SameText(phase, "termination")) {
        // The phase itself does not carry the outcome; it comes from what the earlier records left
        // in fax_failure.
        status = s->fax_failure ? STATUS_FAILURE : STATUS_SUCCESS;
    } else if (SameText(phase, "idle")) {
        status = STATUS_IDLE;
        if (job == DEV_FUNC_LOCAL_SEND_FAX)
            unlock(d, DEV_FUNC_LOCAL_SEND_FAX);
    } else if (SameText(phase, "redial")) {
        status = STATUS_REDIALING;
    } else {
        // An unknown phase: reported as a failure of the current fax.
        LogPrintf(log, "MFL Fax doesn't support phase \"%s\".", phase.c_str());
        known = false;
    }
    (void)known;
    // A fax counts as failed until a page is in progress. Dialing sets the flag, page 1 clears it
    // and "termination" then reports success; if the line drops after "waitconnect", the flag is
    // still set and the result is a failure. "termination" must leave the flag alone, or a
    // repeated record would turn a success into a failure.
    if (status == STATUS_IN_PROGRESS)
        s->fax_failure = false;
    else if (!SameText(phase, "termination"))
        s->fax_failure = true;
    ReportActivity(d, job, status, a, t.size() > 4 ? t[4] : "", t.size() > 5 ? t[5] : "");
    // The job is dropped only at idle, so "termination" still belongs to it and the next fax is
    // classified afresh.
    if (status == STATUS_IDLE)
        s->fax_job = 0;
}

// Token 1 is the kind of print and token 2 the page. Page 0 marks both the start and the end of a
// print, and print_active tells them apart: "report" with pages 0, 1, 0 gives starting, in
// progress and success.
void ProcessPrint(MfdDeviceRecord* d, MflState* s, const std::vector<std::string>& t) {
    LogHandle log = ModuleLog();
    std::string kind = "<not uploaded>";
    if (t.size() < 2)
        LogPrintf(log, "ProcessPrint() requires token [1] be print type.  NumTokens = %ld.",
                  long(t.size()));
    else
        kind = t[1];
    const uint32_t a = number(t, 2);
    // These kinds leave locks and state untouched; copies are reported through ProcessCopy.
    if (SameText(kind, "printer") || SameText(kind, "copy"))
        return;
    // The end of all local printing: print_active is cleared here and nowhere else, so the next
    // record with page 0 counts as a start again.
    if (SameText(kind, "idle")) {
        s->print_active = false;
        LogPrintf(log, "Unlocking DW PRINT");
        unlock(d, DEV_FUNC_LOCAL_PRINT);
        unlock(d, DEV_FUNC_DW_PRINT);
        unlock(d, DEV_FUNC_COPY);
        ReportActivity(d, DEV_FUNC_LOCAL_PRINT, STATUS_IDLE, 0, "", "");
        return;
    }
    if (!SameText(kind, "cartridge")) {
        LogPrintf(log, "Locking DW PRINT");
        lock(d, DEV_FUNC_DW_PRINT);
    }
    if (a != 0) {
        // Covers a print whose first record already has page 1. After a normal start print_active
        // is set, and the lock is not taken a second time.
        if (a == 1 && !s->print_active) {
            lock(d, DEV_FUNC_LOCAL_PRINT);
            s->print_active = true;
        }
        ReportActivity(d, DEV_FUNC_LOCAL_PRINT, STATUS_IN_PROGRESS, a, "", kind);
    } else if (s->print_active) {
        ReportActivity(d, DEV_FUNC_LOCAL_PRINT, STATUS_SUCCESS, 0, "", kind);
    } else {
        s->print_active = true;
        lock(d, DEV_FUNC_LOCAL_PRINT);
        ReportActivity(d, DEV_FUNC_LOCAL_PRINT, STATUS_STARTING, 0, "", kind);
    }
}

// Keeps no state between records. A short record is logged but still handled, with its missing
// numbers read as 0. Page 1 takes the copy lock, and it is released only when both token 1 and
// token 3 are 0; with page 0 and a token 3 other than 0 nothing happens.
void ProcessCopy(MfdDeviceRecord* d, MflState*, const std::vector<std::string>& t) {
    if (t.size() < 4)
        LogPrintf(ModuleLog(), "  ProcessCopy () passed %ld tokens, instead of 4.", long(t.size()));
    const uint32_t n = number(t, 1);
    if (n != 0) {
        if (n == 1)
            lock(d, DEV_FUNC_COPY);
        ReportActivity(d, DEV_FUNC_COPY, STATUS_IN_PROGRESS, n, "", "");
    } else if (number(t, 3) == 0) {
        unlock(d, DEV_FUNC_COPY);
        ReportActivity(d, DEV_FUNC_COPY, STATUS_IDLE, 0, "", "");
    }
}

} // namespace orvl::unitrelix
