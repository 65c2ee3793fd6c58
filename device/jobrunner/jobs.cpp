// Jobs: fetching and creating them, the job thread, finishing a job on the
// server, the abort check, the code tables and the management poll.
#include "jobrunner/executor.h"
#include "jobrunner/handlers.h"
#include "osglue/boundary.h"
#include "osglue/sysclock.h"

#include <memory>
#include <new>
#include <thread>

namespace orvl::jobrunner {

namespace clk = orvl::osglue::clock;

// Brings jobs from the server or the device together with a device job and runs each on its own
// detached thread. One pass opens a server job the device can run now, another creates a server
// job for something the device began, and management jobs run with no server job. Jobs that get
// that far go to start_job, which takes over the handle; job_thread runs the handler, and
// finish_job records the outcome and closes the handle. They share the executor's connection, its
// list of held-back functions, its pending management bits and the count of running jobs. The two
// tables turn server and device codes into job codes.
uint16_t server_to_job(uint16_t s, uint16_t def) {
    switch (s) {
    case 0:
        return def;
    case 5:
        return OVJERR_OUT_OF_MEMORY;
    case 6:
    case 8:
    case 9:
    case 13:
    case 15:
    case 19:
    case 29:
    case 30:
        return 13;
    case 14:
        return 1;
    case 16:
        return 10;
    case 20:
        return OVJERR_OUT_OF_RESOURCES;
    case 21:
        return 0x8010;
    case 22:
        return 12;
    case 31:
    case 32:
    case 33:
        return 8;
    default:
        break;
    }
    // Only codes without a case of their own get here, so this catches 1 to 4, 7, 10 to 12, 17, 18
    // and 23 to 28. Zero has already returned the default.
    if (s <= 28)
        return 4;
    // Above 28 the top bit decides: 0x8017 becomes 13, while 40 becomes the caller's default.
    return (s & 0x8000) ? 13 : def;
}

// A code without a case, such as 0, 17 or 44, comes back as def, so the caller decides what an
// unlisted code means.
uint16_t device_to_job(uint16_t c, uint16_t def) {
    switch (c) {
    case 1:
    case 4:
    case 8:
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
    case 16:
    case 21:
    case 22:
    case 23:
    case 25:
        return OVJERR_INTERNAL_FAULT;
    case 2:
    case 3:
    case 27:
        return OVJERR_DEVICE_NOT_FOUND;
    case 5:
        return OVJERR_INVALID_PARAMETER;
    case 6:
        return OVJERR_OUT_OF_MEMORY;
    case 7:
        return OVJERR_OUT_OF_RESOURCES;
    case 9:
        return OVJERR_DEVICE_ERROR;
    case 10:
    case 43:
        return OVJERR_ABORT;
    case 18:
        return OVJERR_FUNC_NOT_SUPPORTED;
    case 19:
    case 20:
        return OVJERR_BUSY;
    case 24:
        return OVJERR_JOB_MALFORMED;
    case 26:
        return 14;
    case 28:
        return 0x8011;
    case 29:
        return OVJERR_DOOR_OPEN_OR_NO_CART;
    case 30:
        return OVJERR_NO_PAPER;
    case 31:
        return 0x4014;
    case 32:
        return OVJERR_PAPER_JAM;
    case 33:
        return OVJERR_WRONG_PAPER_SIZE;
    case 34:
        return OVJERR_CASSETTE_ERROR;
    case 35:
        return OVJERR_GENERAL_PRINT_FAULT;
    case 36:
        return 25;
    case 37:
        return 0x801A;
    case 38:
        return 0x801B;
    case 39:
        return 28;
    case 40:
        return 29;
    case 41:
        return 30;
    case 42:
        return 0x801F;
    case 45:
        return OVJERR_PAGE_TOO_LARGE;
    case 51:
        return 34;
    default:
        return def;
    }
}

// Takes over the job handle: once job and conn are both set, every path closes it, and the caller
// must not use it afterwards. With job 0, as management jobs have, nothing is done.
void finish_job(OBJ_CONN_HANDLE conn, ObjectHandle job, uint16_t code, uint32_t kind,
                bool deletion_rule) {
    if (!job || !conn)
        return;
    // A failed fax receive or device scan without a single processed page is deleted instead of
    // being kept as a failed job. A page count that can't be read is treated like zero. Callers
    // that pass deletion_rule as false keep the job on the server, which create_new_job needs to
    // open it again by its id.
    if (deletion_rule && code != 0 && (kind == DEV_FUNC_RECV_FAX || kind == DEV_FUNC_DEV_SCAN)) {
        uint32_t done = 0;
        if (srv_read_u32_on(conn, job, OVAID_PAGES_PROCESSED, 0, &done) != OBJ_OK || done == 0) {
            NW_OVObjDeleteObject(conn, job);
            NW_OVObjCloseObject(conn, job);
            return;
        }
    }
    // The error code is written before the status, and the event is signalled after both, so
    // whoever reacts to the status or the event finds the error already there. Status 2 stands for
    // a failure, 1 for code 0.
    srv_write_u32_on(conn, job, OVAID_JOB_LAST_ERROR, 0, code);
    srv_write_u32_on(conn, job, OVAID_JOB_STATUS, 0, code ? 2 : 1);
    NW_OVObjSignalEvent(conn, job, 0, 0);
    NW_OVObjCloseObject(conn, job);
}

// Asks the server at most once in 2000 ms for each job; calls in between return false without
// asking. After a check at 10000, a call at 11999 returns false and one at 12000 reads again. A
// true is not remembered, so the caller has to act on it at once. A failed read counts as not
// aborted.
bool abort_check(MasterJob& m) {
    if (!m.job || !m.conn)
        return false;
    const uint64_t now = clk::now_ms();
    if (m.checked && now - m.last_abort_check < 2000)
        return false;
    m.checked = true;
    m.last_abort_check = now;
    uint32_t aborted = 0;
    return srv_read_u32_on(m.conn, m.job, OVAID_JOB_ABORTION, 0, &aborted) == OBJ_OK &&
           aborted != 0;
}

namespace {

// The job was counted by its starter (so a stop never misses a job whose
// thread has not run yet); the thread uncounts it at its end.
void job_thread(std::unique_ptr<MasterJob> m) {
    Executor& e = ex();
    const uint16_t result = run_handler(*m);
    if (result != 0) {
        // The device job is aborted before the server job is finished, and it is closed only after
        // that, since the abort still needs the open device job.
        LogPrintf(e.log, "MfdAbortJob...\n");
        MfdAbortJob(m->mfd_job);
    }
    finish_job(m->conn, m->job, result, m->kind, true);
    MfdCloseJob(m->mfd_job);
    // The record is freed before the count drops, so by the time this job is no longer counted its
    // server handle, device job and record have all been given up.
    m.reset();
    count_running_job(false);
    run_handed_over_closes();
}

} // namespace

// Takes over the job handle whatever the result: it is either passed to the thread or closed by
// finish_job. False means that no thread runs, but true can also mean that the job was found
// aborted and is already finished. open_refused is set only when the device turned the open down,
// which create_new_job uses to hold the function back.
bool start_job(ObjectHandle job, uint32_t kind, uint32_t kind_parameter, bool* open_refused) {
    Executor& e = ex();
    if (open_refused)
        *open_refused = false;
    // No memory for the job's record answers the job out of memory.
    std::unique_ptr<MasterJob> m = osglue::guarded([] { return std::make_unique<MasterJob>(); },
                                                   [] { return std::unique_ptr<MasterJob>(); });
    if (!m) {
        finish_job(e.conn, job, OVJERR_OUT_OF_MEMORY, kind, false);
        return false;
    }
    m->conn = e.conn;
    m->job = job;
    m->device_object = e.device_object;
    m->kind = kind;
    m->kind_parameter = kind_parameter;
    m->device = e.device;
    // Asked before the device is touched, so an aborted job never opens a device job. With job 0
    // the check is false at once.
    if (abort_check(*m)) {
        finish_job(e.conn, job, OVJERR_ABORT, kind, false);
        return true;
    }
    const uint16_t rc = MfdOpenJob(e.device, kind, &m->mfd_job);
    if (rc != MFD_OK) {
        if (open_refused)
            *open_refused = true;
        finish_job(e.conn, job, rc == MFDERR_FNC_BUSY ? OVJERR_BUSY : OVJERR_DEVICE_ERROR, kind,
                   false);
        return false;
    }
    // Kept apart from m because m is moved into the thread's arguments; if the thread can't be
    // started, the record is lost with them and only this pointer can still close the device job.
    MfdJobRecord* record = m->mfd_job;
    count_running_job(true);
    try {
        std::thread(job_thread, std::move(m)).detach();
    } catch (...) {
        count_running_job(false);
        MfdCloseJob(record);
        finish_job(e.conn, job, OVJERR_OUT_OF_RESOURCES, kind, false);
        return false;
    }
    return true;
}

void get_next_job() {
    Executor& e = ex();
    if (!e.device || device_handed_over())
        return;
    // The functions the device can run now serve as the filter for the server's search, so a job
    // the device has no room for stays queued there.
    uint32_t mask = 0;
    const uint16_t q = MfdQueryStatus(e.device, MDEV_STATID_AVAILABLE_FUNCS, &mask, 4, nullptr);
    if (q != MFD_OK) {
        LogPrintf(e.log, "Unable to query available MFD functions (%d).\n", q);
        return;
    }
    if (mask == 0)
        return;
    ObjectHandle job = 0;
    // Stream jobs go first; documents are asked for only when that search answers 0x8017. The
    // answer 0x800C ends the pass without a log line, other errors are logged.
    uint16_t rc = NW_OVObjOpenObject(e.conn, &job, 3, OBJ_CLASS_STREAM_JOB, 0, mask, 3, 0);
    if (rc == 0x8017)
        rc = NW_OVObjOpenObject(e.conn, &job, 3, OBJ_CLASS_DOCUMENT, 0, mask, 3, 0);
    if (rc == 0x800C)
        return;
    if (rc != OBJ_OK) {
        LogPrintf(e.log, "Server GetNextJob failed (%d).\n", rc);
        return;
    }
    uint32_t type = 0;
    rc = srv_read_u32(job, OVAID_JOB_TYPE, 0, &type);
    if (rc != OBJ_OK) {
        LogPrintf(e.log, "Failed to read job type for job 0x%8.8x (%d).\n", job, rc);
        // The job is already open here, so it has to be finished even though its type is unknown.
        // The abort flag decides which error it gets.
        uint32_t aborted = 0;
        if (srv_read_u32(job, OVAID_JOB_ABORTION, 0, &aborted) == OBJ_OK && aborted) {
            LogPrintf(e.log, "    - this job has been aborted.\n");
            finish_job(e.conn, job, OVJERR_ABORT, 0, false);
        } else {
            finish_job(e.conn, job, OVJERR_JOB_MALFORMED, 0, false);
        }
        return;
    }
    LogPrintf(e.log, "New job acquired, handle = 0x%8.8x, type = 0x%x.\n", job, type);
    if (!start_job(job, type, 0))
        LogPrintf(e.log, "Failed to create master job record, job aborted.\n");
}

namespace {

// Drops the held-back functions the device no longer asks for and picks
// the lowest pending function that is not held back (or whose back-off has
// passed). *reuse gets the failed job to run again (0: a new one).
uint32_t pick_device_function(uint32_t mask, Executor::HeldBack** reuse) {
    Executor& e = ex();
    // Once the device withdraws a request its entry goes too, so a later request for that function
    // starts at once with a new job.
    std::erase_if(e.held_back, [&](const Executor::HeldBack& h) { return !(mask & h.kind); });
    const uint64_t now = clk::now_ms();
    *reuse = nullptr;
    for (uint32_t rest = mask; rest;) {
        // Isolates the lowest set bit: with rest 0xC, kind is 4 and 8 remains. If 4 is still held
        // back, the loop goes on to 8, so one refused function doesn't block the others.
        const uint32_t kind = rest & (~rest + 1);
        rest &= ~kind;
        Executor::HeldBack* held = nullptr;
        for (auto& h : e.held_back)
            if (h.kind == kind)
                held = &h;
        if (held && now - held->since < uint64_t(kHeldBackMs))
            continue;
        *reuse = held;
        return kind;
    }
    return 0;
}

// Remembers (or renews) a function whose job the device refused to open.
void hold_back(uint32_t kind, ObjectId job_id) {
    Executor& e = ex();
    for (auto& h : e.held_back)
        if (h.kind == kind) {
            // Storing the time again restarts the full back-off after every refusal.
            h.job_id = job_id;
            h.since = clk::now_ms();
            return;
        }
    e.held_back.push_back(Executor::HeldBack{kind, job_id, clk::now_ms()});
}

} // namespace

void create_new_job() {
    Executor& e = ex();
    if (!e.conn || !e.device)
        return;
    uint32_t mask = 0;
    const uint16_t q = MfdQueryStatus(e.device, MDEV_STATID_PENDING_FUNCS, &mask, 4, nullptr);
    if (q != MFD_OK) {
        LogPrintf(e.log, "Unable to query pending MFD functions (%d).\n", q);
        return;
    }
    Executor::HeldBack* reuse = nullptr;
    const uint32_t kind = pick_device_function(mask, &reuse);
    if (!kind)
        return;
    bool refused = false;
    if (kind == DEV_FUNC_DEV_MANAGEMENT) {
        LogPrintf(e.log, "Device management function initiated.\n");
        // No server job is made for it, so a refused open (the device still
        // busy with another management job) is simply tried at the next pass.
        if (!start_job(0, kind, 0, &refused))
            LogPrintf(e.log, "Failed to create master job record, job aborted.\n");
        return;
    }
    // Read, write and delete: a receive that fails before its first page
    // deletes the job it made. A job refused before is run again as it is.
    ObjectHandle job = 0;
    // Any value but OBJ_OK will do: it leads to the creation below when there is no job to reuse,
    // just as a failed reopening does.
    uint16_t rc = 1;
    if (reuse && reuse->job_id) {
        rc = NW_OVObjOpenObject(e.conn, &job, 2, OBJ_CLASS_DOCUMENT, reuse->job_id, 0, 7, 0);
        if (rc == OBJ_OK)
            LogPrintf(e.log, "Job 0x%8.8x tried again, type = 0x%x.\n", job, kind);
    }
    if (rc != OBJ_OK) {
        rc = NW_OVObjOpenObject(e.conn, &job, 1, OBJ_CLASS_DOCUMENT, 0, 0, 7, 0);
        if (rc != OBJ_OK) {
            LogPrintf(e.log, "Server CreateNewJob failed (%d).\n", rc);
            return;
        }
        rc = srv_write_u32(job, OVAID_JOB_TYPE, 0, kind);
        if (rc != OBJ_OK) {
            LogPrintf(e.log, "Failed to set job type for job 0x%8.8x (%d).\n", job, rc);
            finish_job(e.conn, job, OVJERR_JOB_MALFORMED, kind, false);
            return;
        }
        LogPrintf(e.log, "New job created, handle = 0x%8.8x, type = 0x%x.\n", job, kind);
    }
    // The id must be read before start_job, which gives the handle away; a fast job may have
    // closed it by the time the call returns. If the id stays 0, the next try creates a new job.
    ObjectId job_id = 0;
    NW_OVObjGetId(e.conn, job, &job_id);
    if (!start_job(job, kind, 0, &refused)) {
        LogPrintf(e.log, "Failed to create master job record, job aborted.\n");
        if (refused)
            hold_back(kind, job_id);
    } else {
        std::erase_if(e.held_back, [&](const Executor::HeldBack& h) { return h.kind == kind; });
    }
}

void management_poll() {
    Executor& e = ex();
    const uint64_t now = clk::now_ms();
    if (e.mgmt_checked && now - e.last_mgmt_check < 5001)
        return;
    // The time is stored before the work, so a poll that fails further down also waits its 5001
    // ms.
    e.mgmt_checked = true;
    e.last_mgmt_check = now;
    if (!e.device_object_id || !e.device)
        return;
    ObjectHandle h = 0;
    if (NW_OVObjOpenObject(e.conn, &h, 2, OBJ_CLASS_DEVICE, e.device_object_id, 0, 3, 0) != OBJ_OK)
        return;
    uint32_t request = 0;
    // A request sets both bits, but each poll starts only the lowest. From 3, this poll runs bit 1
    // and leaves 2 for the next.
    if (srv_read_u32(h, OVAID_DEV_MANAGEMENT, 0, &request) == OBJ_OK && request != 0)
        e.pending_mgmt = 1 | 2;
    const uint32_t pending = e.pending_mgmt.load();
    if (pending) {
        LogPrintf(e.log, "PendingEvents 0x%lx\n", (unsigned long)pending);
        const uint32_t bit = pending & (~pending + 1);
        e.pending_mgmt.fetch_and(~bit);
        if (start_job(0, DEV_FUNC_EVENT_MANAGEMENT, bit)) {
            LogPrintf(e.log, "Host management job initiated (%lx).\n", (unsigned long)bit);
            // The server's request is cleared only after a job was started, so after a failed
            // start it is still set and the next poll sees it again.
            srv_write_u32(h, OVAID_DEV_MANAGEMENT, 0, 0);
        }
    }
    NW_OVObjCloseObject(e.conn, h);
}

} // namespace orvl::jobrunner
