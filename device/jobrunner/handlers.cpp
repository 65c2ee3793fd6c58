// Handlers of the job kinds, the activity bits of the device object, the
// data pumps between the server and the device module, and the wait for the
// device job.
#include "jobrunner/handlers.h"
#include "jobrunner/pageorder.h"

#include "corekit/byteorder.h"
#include "corekit/zcbuffer.h"
#include "osglue/profile.h"
#include "osglue/sysclock.h"
#include "remoteobj/pagerecord.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <iterator>
#include <thread>

namespace orvl::jobrunner {

namespace clk = orvl::osglue::clock;

namespace {

// Activity bits of the device object's 1033, one per job kind. A scan started
// at the device panel sets 0x10 and 0x20 together: 0x10 alone is the scan
// button, which the status monitor answers by starting the tool box.
enum : uint32_t {
    // Each bit's position is also its index in log_activity's name list: 0x1 is entry 0 and 0x100
    // is entry 8. A new bit needs its name at the matching place there.
    ACTIVITY_RASTER_PRINT = 0x1,
    ACTIVITY_PDL_PRINT = 0x2,
    ACTIVITY_SEND_FAX = 0x4,
    ACTIVITY_RECV_FAX = 0x8,
    ACTIVITY_DEV_SCAN = 0x30,
    ACTIVITY_HOST_SCAN = 0x20,
    ACTIVITY_DW_PRINT = 0x40,
    ACTIVITY_MANAGEMENT = 0x80,
    ACTIVITY_HANDSET = 0x100,
};

// Ties a job kind to its activity bits and to the device object's attribute that holds the running
// job's id.
struct KindInfo {
    uint32_t kind;
    uint32_t activity;
    uint32_t id_attribute;
};

// Each kind appears once, so kind_info has one match. The three management kinds share both the
// bit and the id attribute, so the search by bit in device_object_flag gives the same attribute
// whichever row it stops on.
constexpr KindInfo kKinds[] = {
    {DEV_FUNC_RASTER_PRINT, ACTIVITY_RASTER_PRINT, OVAID_RASTER_PRINT_JOBID},
    {DEV_FUNC_PDL_PRINT, ACTIVITY_PDL_PRINT, OVAID_PDL_PRINT_JOBID},
    {DEV_FUNC_SEND_FAX, ACTIVITY_SEND_FAX, OVAID_FAX_SEND_JOBID},
    {DEV_FUNC_RECV_FAX, ACTIVITY_RECV_FAX, OVAID_FAX_RECV_JOBID},
    {DEV_FUNC_HOST_SCAN, ACTIVITY_HOST_SCAN, OVAID_HOST_SCAN_JOBID},
    {DEV_FUNC_DEV_SCAN, ACTIVITY_DEV_SCAN, OVAID_DEV_SCAN_JOBID},
    {DEV_FUNC_HANDSET, ACTIVITY_HANDSET, OVAID_HANDSET_JOBID},
    {DEV_FUNC_DW_PRINT, ACTIVITY_DW_PRINT, OVAID_DW_PRINT_JOBID},
    {DEV_FUNC_EVENT_MANAGEMENT, ACTIVITY_MANAGEMENT, OVAID_MANAGEMENT_JOBID},
    {DEV_FUNC_HOST_MANAGEMENT, ACTIVITY_MANAGEMENT, OVAID_MANAGEMENT_JOBID},
    {DEV_FUNC_DEV_MANAGEMENT, ACTIVITY_MANAGEMENT, OVAID_MANAGEMENT_JOBID},
};

// Null for a kind without a row, which run_handler answers with OVJERR_FUNC_NOT_RECOGNIZED.
const KindInfo* kind_info(uint32_t kind) {
    for (const auto& k : kKinds)
        if (k.kind == kind)
            return &k;
    return nullptr;
}

// Sets or clears the kind's activity bit in the device object's 1033.
uint16_t device_object_flag(MasterJob& m, uint32_t bit, bool set) {
    Executor& e = ex();
    // With no connection there is nothing to mark. That counts as success, as does a missing
    // device object below, so the job itself still runs.
    if (!m.conn)
        return 0;
    uint32_t id_attribute = 0;
    // Compares the whole activity value, not single bits: 0x30 finds the device scan row and does
    // not match the host scan row with 0x20.
    for (const auto& k : kKinds)
        if (k.activity == bit)
            id_attribute = k.id_attribute;
    if (!id_attribute)
        return 2;
    // The update thread changes the same flag word under this mutex. Without it, one of two
    // overlapping read-change-write sequences would undo the other.
    std::lock_guard<std::recursive_mutex> g(e.loop_mutex);
    if (!e.device_object_id)
        return 0;
    ObjectHandle h = 0;
    uint16_t rc = NW_OVObjOpenObject(m.conn, &h, 2, OBJ_CLASS_DEVICE, e.device_object_id, 0, 3, 0);
    if (rc != OBJ_OK)
        return rc;
    if (set) {
        ObjectId job_id = 0;
        // Marking needs the server job's id. A management job may have no server job, so it goes
        // on with id 1; for the other kinds the call fails and the device object is closed again.
        if (!m.job || NW_OVObjGetId(m.conn, m.job, &job_id) != OBJ_OK) {
            if (bit != 0x80) {
                NW_OVObjCloseObject(m.conn, h);
                return m.job ? OBJERR_BAD_HANDLE : 2;
            }
            job_id = 1;
        }
        // Written before the activity bit, so a reader that sees the bit finds the new job id
        // already there. Clearing the bit leaves the id attribute as it is.
        srv_write_u32_on(m.conn, h, id_attribute, 0, job_id);
    }
    uint32_t flags = 0;
    srv_read_u32_on(m.conn, h, OVAID_ACTIVITY_FLAGS, 0, &flags);
    // Example: with 0x1 already set, starting a device scan (0x30) writes 0x31, and clearing it
    // writes 0x1 again.
    flags = set ? (flags | bit) : (flags & ~bit);
    rc = srv_write_u32_on(m.conn, h, OVAID_ACTIVITY_FLAGS, 0, flags);
    log_activity(flags);
    NW_OVObjCloseObject(m.conn, h);
    return rc;
}

// ---- pumps ---------------------------------------------------------------

// How a pump thread ended: at the end of its data, or on a failure or an
// aborted ring. Owned by the job thread, which joins the pump.
struct PumpEnd {
    // Posted by run_pump after the routine returns, so waiting on it covers the whole routine.
    Signal done;
    // Set by a routine just before it returns at the end of its data; every other way out leaves
    // it false, which pump_core turns into an error.
    std::atomic<bool> clean{false};
};

// Copied into the pump thread. end points to a local of pump_core, which is why pump_core must
// join the thread before it returns.
struct Pump {
    OBJ_CONN_HANDLE conn;
    ObjectHandle job;
    ZCBuffer* ring;
    uint32_t chunk;
    PumpEnd* end;
};

// Runs a pump routine and tells the job thread how it ended.
void run_pump(void (*routine)(Pump), Pump p) {
    routine(p);
    p.end->done.post();
}

// Server to ring, for one page. The server call fills the ring's own memory, with no buffer
// between. It waits without limit for free space, so a consumer that stops reading must abort the
// ring to release this thread.
void page_reader(Pump p) {
    for (;;) {
        void* where = nullptr;
        uint32_t length = 0;
        if (ZCPutExtent(p.ring, &where, &length, p.chunk, -1) != ZC_OK || length == 0) {
            ZCAbort(p.ring);
            return;
        }
        uint16_t got = 0, flags = 0;
        // The server call takes a 16-bit length, so a larger extent is cut: 70000 bytes free gives
        // a read of 65535, and the next round goes on from there.
        if (NW_OVObjReadData(p.conn, p.job, uint16_t(std::min<uint32_t>(length, 0xFFFF)), where,
                             &got, &flags) != OBJ_OK ||
            ZCPutCommit(p.ring, got, flags & 1) != ZC_OK) {
            ZCAbort(p.ring);
            return;
        }
        // Bit 0 marks the last piece. It was already passed to ZCPutCommit, so the consumer learns
        // of the end together with the final bytes.
        if (flags & 1) {
            p.end->clean = true;
            return;
        }
    }
}

// Ring to server, for one received page. It waits without limit for data and ends when the ring
// reports the last piece; any failure aborts the ring so the device side stops as well.
void page_writer(Pump p) {
    for (;;) {
        void* where = nullptr;
        uint32_t length = 0;
        uint16_t last = 0;
        if (ZCGetExtent(p.ring, &where, &length, p.chunk, -1, &last) != ZC_OK) {
            ZCAbort(p.ring);
            return;
        }
        // An empty extent is allowed here: a page may end with a last mark and no bytes, and then
        // nothing is written.
        if (length && NW_OVObjWriteData(p.conn, p.job, uint16_t(length), where) != OBJ_OK) {
            ZCAbort(p.ring);
            return;
        }
        // Released after the write, since the server call reads straight from the ring's memory.
        if (ZCGetCommit(p.ring, length) != ZC_OK) {
            ZCAbort(p.ring);
            return;
        }
        if (last) {
            p.end->clean = true;
            return;
        }
    }
}

// Ring to server for a stream. Unlike page_writer it asks the ring without waiting and sleeps 200
// ms when there is nothing, because the server may also take less than it is offered.
void stream_writer(Pump p) {
    for (;;) {
        void* where = nullptr;
        uint32_t length = 0;
        uint16_t last = 0;
        if (ZCGetExtent(p.ring, &where, &length, p.chunk, 0, &last) != ZC_OK) {
            ZCAbort(p.ring);
            return;
        }
        // An empty extent with the last mark must still go on, so that the server is told of the
        // end.
        if (length == 0 && !last) {
            clk::sleep_ms(200);
            continue;
        }
        uint16_t taken = 0;
        // Only what the server took is released. If it takes 1000 of 4096 bytes, the other 3096
        // stay in the ring and are offered again in the next round.
        if (NW_OVObjWriteStreamData(p.conn, p.job, uint16_t(length), where, &taken, last ? 1 : 0) !=
                OBJ_OK ||
            ZCGetCommit(p.ring, taken) != ZC_OK) {
            ZCAbort(p.ring);
            return;
        }
        // The end counts only when the final piece was taken whole; otherwise the rest is sent in
        // another round, again with the last mark.
        if (last && taken == length) {
            p.end->clean = true;
            return;
        }
        if (taken == 0)
            clk::sleep_ms(200);
    }
}

// Server to ring for a stream, used by stream_print and phone_call. Both sides are polled: a full
// ring and a server with no data yet each cost a 200 ms sleep, not an error.
void stream_reader(Pump p) {
    Executor& e = ex();
    for (;;) {
        void* where = nullptr;
        uint32_t length = 0;
        if (ZCPutExtent(p.ring, &where, &length, p.chunk, 0) != ZC_OK) {
            LogPrintf(e.log, "ZCputExtent failed!\n");
            ZCAbort(p.ring);
            return;
        }
        if (length == 0) {
            clk::sleep_ms(200);
            continue;
        }
        uint16_t got = 0, flags = 0;
        if (NW_OVObjReadData(p.conn, p.job, uint16_t(std::min<uint32_t>(length, 0xFFFF)), where,
                             &got, &flags) != OBJ_OK) {
            LogPrintf(e.log, "OVObjReadData failed!\n");
            ZCAbort(p.ring);
            return;
        }
        // Nothing is committed in this case, so the next round asks for the space again. An empty
        // read with the end bit must pass, or the consumer would not learn that the stream is
        // over.
        if (got == 0 && !(flags & 1)) {
            clk::sleep_ms(200);
            continue;
        }
        if (ZCPutCommit(p.ring, got, flags & 1) != ZC_OK) {
            LogPrintf(e.log, "ZCPutCommit failed!\n");
            ZCAbort(p.ring);
            return;
        }
        if (flags & 1) {
            p.end->clean = true;
            return;
        }
    }
}

// Moves data between the server and the other side of a ring: the pump
// thread runs the routine against the server while `transfer` (the device
// module) produces into or consumes from the ring. The transfer's device
// code translated (default 14), 14 when the pump did not end cleanly, or 0.
uint16_t pump_core(OBJ_CONN_HANDLE conn, ObjectHandle job, uint32_t size, bool stream,
                   void (*routine)(Pump), const std::function<uint16_t(ZCBuffer*)>& transfer) {
    ZCBuffer* ring = nullptr;
    if (ZCCreate(&ring, size, nullptr) != ZC_OK)
        return OVJERR_OUT_OF_MEMORY;
    // The server has separate limits for stream and page calls, so the limit must match the
    // routine that runs.
    const uint32_t max = stream ? OVObjGetMaxStreamDataLen(conn) : NW_OVObjGetMaxDataLen(conn);
    PumpEnd end;
    // A chunk is never larger than the ring and never 0: a limit of 8192 with a 32768-byte ring
    // gives 8192, and a limit of 0 gives 1.
    Pump p{conn, job, ring, std::max<uint32_t>(1, std::min(max, size)), &end};
    std::thread t;
    try {
        t = std::thread(run_pump, routine, p);
    } catch (...) {
        // No pump thread exists yet, so nobody else uses the ring and it can be destroyed at once.
        ZCDestroy(ring);
        return OVJERR_OUT_OF_RESOURCES;
    }
    // Runs on the calling job thread while the pump thread works on the other end of the ring.
    const uint16_t rc = transfer(ring);
    // A failed transfer leaves the ring half used; aborting it wakes a pump that waits there
    // without limit.
    if (rc != MFD_OK)
        ZCAbort(ring);
    // The module is done with the ring. The pump may still move what the
    // ring holds to the server, for at most Stop Timeout; a pump still
    // waiting then (a page larger than the ring that the module left
    // unread, a stream the module never ended) is stopped by aborting the
    // ring, so no wait of a job lasts for ever.
    if (!end.done.take(ex().stop_timeout))
        ZCAbort(ring);
    // The join must come before ZCDestroy and before end goes out of scope, since the pump thread
    // uses both.
    t.join();
    ZCDestroy(ring);
    // The device's own code takes precedence, because a failed transfer also aborts the ring and
    // so makes the pump end uncleanly.
    if (rc)
        return device_to_job(rc, 14);
    return end.clean.load() ? 0 : 14;
}

// Moves one page or one stream between the job's server data and the device. routine sets the
// direction on the server side, and stream must agree with it. An abort is checked here once,
// before the transfer starts.
uint16_t pump(MasterJob& m, void (*routine)(Pump), bool stream) {
    if (abort_check(m))
        return OVJERR_ABORT;
    uint32_t size = 0;
    // The ring size is asked from the device first, then from the profile in units of 1024 bytes:
    // the default 32 gives 32768. A profile value of 0 falls back to the same size.
    if (MfdGetParam(m.mfd_job, 104, &size, 0) != MFD_OK || size == 0)
        size = uint32_t(ReadProfileInt("Job Execution", "Default Job Buffer Size", 32)) * 1024;
    if (size == 0)
        size = 32 * 1024;
    return pump_core(m.conn, m.job, size, stream, routine,
                     [&](ZCBuffer* ring) { return MfdTransferData(m.mfd_job, ring); });
}

// Asks the device once a second until the job leaves state 0. There is no time limit of its own:
// it ends on a final state, a failed query or an abort.
uint16_t wait_device_job(MasterJob& m) {
    for (;;) {
        if (abort_check(m))
            return OVJERR_ABORT;
        uint8_t rec[8] = {1, 0, 0, 0, 0, 0, 0, 0};
        const uint16_t rc = MfdQueryJobStatus(m.mfd_job, 1, rec, 8, nullptr);
        if (rc != MFD_OK)
            return device_to_job(rc, OVJERR_DEVICE_ERROR);
        // The record is little-endian: state at byte 0, error code at 2, page count at 4. The
        // bytes 01 00 00 00 03 00 00 00 mean state 1 with 3 pages, and the result is 0.
        const uint16_t state = corekit::load_le16(rec, 0);
        if (state != 0) {
            const uint32_t pages = corekit::load_le32(rec, 4);
            // The page count is stored for a failed end too, before the state is turned into a
            // result.
            srv_write_u32_on(m.conn, m.job, OVAID_PAGES_PROCESSED, 0, pages);
            return state == 1 ? 0 : device_to_job(corekit::load_le16(rec, 2), OVJERR_DEVICE_ERROR);
        }
        clk::sleep_ms(1000);
    }
}

// ---- sending pages -------------------------------------------------------

uint16_t read_u32_or(MasterJob& m, uint32_t id, uint32_t def, uint32_t* out) {
    *out = def;
    // Read into a separate variable, so a failed read cannot disturb the default already placed in
    // *out. Callers may ignore the returned status and use *out either way.
    uint32_t v = 0;
    const uint16_t rc = srv_read_u32_on(m.conn, m.job, id, 0, &v);
    if (rc == OBJ_OK)
        *out = v;
    return rc;
}

// One page to the device: its record (or the nearest lower page's) as
// parameters 100 to 102, the end mark on the final page, then the page
// data through the ring.
uint16_t send_one_page(MasterJob& m, int64_t page, bool final) {
    srv_write_u32_on(m.conn, m.job, OVAID_CURRENT_PAGE, 0, uint32_t(page));
    uint16_t d = MfdStartPage(m.mfd_job);
    if (d)
        return device_to_job(d, OVJERR_DEVICE_ERROR);
    uint8_t rec[remoteobj::PageRecord::kSize] = {};
    uint16_t s = 0xFFFF;
    // Goes down from the page until a record is found: for page 5 with records at 0 and 3 it tries
    // 5, 4 and 3. The signed index lets the loop end after page 0, and the starting status 0xFFFF
    // makes the first read happen.
    for (int64_t idx = page; idx >= 0 && s != OBJ_OK; --idx) {
        uint8_t type = 0;
        uint16_t len = 0;
        s = NW_OVObjReadAttribute(m.conn, m.job, OVAID_PAGE_RESOLUTION, uint32_t(idx), sizeof rec,
                                  &type, &len, rec);
    }
    if (s != OBJ_OK)
        return server_to_job(s, OVJERR_JOB_MALFORMED);
    remoteobj::PageRecord f = remoteobj::PageRecord::unpack(rec);
    // A fax job can override the record's kind with an attribute of its own; without that
    // attribute the record's value stays.
    if (m.kind == DEV_FUNC_SEND_FAX)
        read_u32_or(m, OVAID_RESOLUTION_KIND, f.kind, &f.kind);
    if ((d = MfdSetParam(m.mfd_job, 100, f.x_code, f.y_code)) ||
        (d = MfdSetParam(m.mfd_job, 101, f.width, f.height)) ||
        (d = MfdSetParam(m.mfd_job, 102, f.kind, f.bits)))
        return device_to_job(d, OVJERR_DEVICE_ERROR);
    // Set before the page data is moved, so the device knows during the transfer that no page
    // follows.
    if (final && (d = MfdSetParam(m.mfd_job, 40, 1, 0)))
        return device_to_job(d, OVJERR_DEVICE_ERROR);
    uint32_t context = 0;
    MfdGetParam(m.mfd_job, 103, &context, 0);
    s = NW_OVObjSetDataContext(m.conn, m.job, context, uint32_t(page), 1);
    if (s != OBJ_OK)
        return server_to_job(s, 12);
    const uint16_t p = pump(m, page_reader, false);
    // Closes the context before the pump's result is looked at, so a failed page does not leave it
    // open for the next one.
    NW_OVObjEndDataContext(m.conn, m.job);
    if (p)
        return p;
    if ((d = MfdEndPage(m.mfd_job)))
        return device_to_job(d, OVJERR_DEVICE_ERROR);
    return 0;
}

// Sends the job's page range, taking account of pages already processed, in the order PageOrder
// gives. The copies and order are read back from the device's parameters 3 and 4, so a handler
// that sets them must do so before this call.
uint16_t send_pages(MasterJob& m) {
    uint32_t first = 0, last = 0, done = 0;
    uint16_t rc = srv_read_u32_on(m.conn, m.job, OVAID_STARTING_PAGE, 0, &first);
    if (rc == OBJ_OK)
        rc = srv_read_u32_on(m.conn, m.job, OVAID_ENDING_PAGE, 0, &last);
    if (rc != OBJ_OK)
        return server_to_job(rc, OVJERR_JOB_MALFORMED);
    read_u32_or(m, OVAID_PAGES_PROCESSED, 0, &done);
    // The 64-bit arithmetic keeps a reversed range negative: first 3 and last 1 gives -1, which is
    // below any done count. For pages 1 to 3, a done count of 3 passes and 4 is refused.
    if (int64_t(last) - int64_t(first) + 1 < int64_t(done))
        return OVJERR_PAGES_BEYOND_RANGE;
    uint32_t copies = 0, order = 0;
    // A device that reports no copy count, or 0, gets one copy.
    if (MfdGetParam(m.mfd_job, 3, &copies, 0) != MFD_OK || copies == 0)
        copies = 1;
    if (MfdGetParam(m.mfd_job, 4, &order, 0) != MFD_OK)
        order = 0;
    const PageOrder pages(first, last, done, copies, order);
    for (uint32_t r = 0; r < pages.runs(); ++r) {
        // Collated copies repeat the whole range, so the copies left are written once per run: 3,
        // 2, 1 for three runs.
        if (!pages.uncollated())
            srv_write_u32_on(m.conn, m.job, OVAID_PRINT_COPIES, 0, pages.runs() - r);
        PageOrder::Run run = pages.run(r);
        int64_t page = 0;
        uint32_t count = 0;
        while (run.next(&page, &count)) {
            srv_write_u32_on(m.conn, m.job, OVAID_PAGES_PROCESSED, 0, count);
            for (uint32_t i = 0; i < pages.reps(); ++i) {
                // Uncollated copies repeat each page, so the countdown is written for each
                // repetition and starts again with the next page.
                if (pages.uncollated())
                    srv_write_u32_on(m.conn, m.job, OVAID_PRINT_COPIES, 0, pages.reps() - i);
                // The first failing page ends the whole job; the page counts already written stay
                // on the server.
                if (uint16_t e = send_one_page(m, page, pages.final(r, i, page)))
                    return e;
            }
        }
    }
    return 0;
}

// ---- attribute tables ----------------------------------------------------

struct AttrEntry {
    uint8_t type;
    uint32_t attribute;
    uint32_t parameter; // 0: the attribute id
    // Number sent to the device when the attribute is missing or has another type, and the
    // starting value when a result is read back.
    uint32_t def;
    uint16_t flags; // bit 0 required, bit 1 fatal
};

// Only the recipient's number is required; a job without it fails before any page is sent. No row
// is marked fatal, so a parameter that the device refuses is passed over.
constexpr AttrEntry kFaxSendTable[] = {
    {OV_TYPE_STRING, OVAID_RECIP_FAX_NO, 200, 0, 1},
    {OV_TYPE_STRING, OVAID_FAX_SUB_ADDRESS2, 205, 0, 0},
    {OV_TYPE_STRING, OVAID_FAX_SUB_PASSWORD, 209, 0, 0},
    {OV_TYPE_STRING, OVAID_RECIP_NAME, 201, 0, 0},
    {OV_TYPE_DWORD, OVAID_PAPER_SIZE, 2, 0, 0},
    {OV_TYPE_WORD, OVAID_USE_OUTSIDE_PREFIX, 208, 0, 0},
};
// Read back from the device after the send. Rows used with attrs_from_device must be DWORD or
// STRING.
constexpr AttrEntry kFaxSendResults[] = {
    {OV_TYPE_STRING, OVAID_FAX_START_TIME, 202, 0, 0},
    {OV_TYPE_DWORD, OVAID_FAX_USAGE_TIME, 203, 0, 0},
};
// The phone number is required; the flags default to 0.
constexpr AttrEntry kPhoneTable[] = {
    {OV_TYPE_STRING, OVAID_JOB_PHONE_NUMBER, 105, 0, 1},
    {OV_TYPE_WORD, OVAID_JOB_PHONE_FLAGS, 106, 0, 0},
};

// The job's attributes to device parameters.
uint16_t attrs_to_device(MasterJob& m, ObjectHandle object, const AttrEntry* table, size_t n) {
    for (size_t k = 0; k < n; ++k) {
        const AttrEntry& a = table[k];
        // One byte longer than the largest read and zeroed for each row, so a text that fills all
        // 256 bytes is still terminated.
        uint8_t value[257] = {};
        uint8_t type = 0;
        uint16_t len = 0;
        const uint16_t rc =
            NW_OVObjReadAttribute(m.conn, object, a.attribute, 0, 256, &type, &len, value);
        uintptr_t v = a.def, v2 = 0;
        // An attribute of the wrong type counts as missing, so its bytes are not taken for
        // something else.
        if (rc != OBJ_OK || type != a.type) {
            if (a.flags & 1)
                return server_to_job(rc, 13);
            // There is no default for a structure, so a missing optional one is not sent. A
            // missing text is sent as an empty one, and a number as def.
            if (a.type == OV_TYPE_STRUCT)
                continue;
            if (a.type == OV_TYPE_STRING)
                v = reinterpret_cast<uintptr_t>("");
        } else if (a.type == OV_TYPE_STRING) {
            v = reinterpret_cast<uintptr_t>(value);
        } else if (a.type == OV_TYPE_STRUCT) {
            v = reinterpret_cast<uintptr_t>(value);
            v2 = len;
        } else {
            v = 0;
            // Builds the number from little-endian bytes, using as many as were read up to four:
            // 34 12 gives 0x1234. One loop thus serves bytes, words and dwords.
            for (uint16_t i = 0; i < len && i < 4; ++i)
                v |= uintptr_t(value[i]) << (8 * i);
        }
        // For texts and structures v is the address of value, which lasts only until the end of
        // this round.
        const uint16_t d = MfdSetParam(m.mfd_job, a.parameter ? a.parameter : a.attribute, v, v2);
        if (d && (a.flags & 2))
            return device_to_job(d, OVJERR_DEVICE_ERROR);
    }
    return 0;
}

// Device parameters back to the job (numbers and texts only).
uint16_t attrs_from_device(MasterJob& m, const AttrEntry* table, size_t n) {
    // For each row the parameter is read and then written to the job. An optional row is written
    // even when the device read failed, with the prepared default, so the attribute exists
    // afterwards; a required row stops at that failure.
    for (size_t k = 0; k < n; ++k) {
        const AttrEntry& a = table[k];
        uint16_t d = 0, w = 0;
        if (a.type == OV_TYPE_DWORD) {
            uint32_t v = a.def;
            d = MfdGetParam(m.mfd_job, a.parameter, &v, 0);
            if (!d || !(a.flags & 1))
                w = srv_write_u32_on(m.conn, m.job, a.attribute, 0, v);
        } else if (a.type == OV_TYPE_STRING) {
            char text[256] = {};
            d = MfdGetParam(m.mfd_job, a.parameter, text, sizeof text);
            // Terminates the text before strlen runs over it. The length written to the server
            // includes the terminator.
            text[sizeof text - 1] = 0;
            if (!d || !(a.flags & 1))
                w = NW_OVObjWriteAttribute(m.conn, m.job, 1, OV_TYPE_STRING, a.attribute, 0,
                                           uint16_t(std::strlen(text) + 1), text);
        } else {
            // Other types cannot be read back, so a table with a WORD row, such as kPhoneTable,
            // does not fit here.
            return OVJERR_INTERNAL_FAULT;
        }
        if (d && (a.flags & 1))
            return device_to_job(d, OVJERR_DEVICE_ERROR);
        if (w && (a.flags & 2))
            return server_to_job(w, 13);
    }
    return 0;
}

// ---- receiving pages -----------------------------------------------------

uint16_t receive_pages(MasterJob& m) {
    // Pages are numbered from 1. The loop has no count of its own: it goes on until the device
    // reports after a page start that there is no more, or until a step fails.
    for (uint32_t n = 1;; ++n) {
        uint16_t d = MfdStartPage(m.mfd_job);
        if (d)
            return device_to_job(d, OVJERR_DEVICE_ERROR);
        // Starts at 0, so a page is expected unless the device sets parameter 40.
        uint32_t no_more = 0;
        MfdGetParam(m.mfd_job, 40, &no_more, 0);
        if (!no_more) {
            srv_write_u32_on(m.conn, m.job, OVAID_CURRENT_PAGE, 0, n);
            remoteobj::PageRecord f;
            uint32_t* pairs[3][2] = {
                {&f.x_code, &f.y_code}, {&f.width, &f.height}, {&f.kind, &f.bits}};
            for (int k = 0; k < 3; ++k) {
                // Each of the parameters 100 to 102 returns two numbers; the address of the second
                // travels in the integer argument.
                d = MfdGetParam(m.mfd_job, 100 + uint32_t(k), pairs[k][0],
                                reinterpret_cast<uintptr_t>(pairs[k][1]));
                if (d)
                    return device_to_job(d, OVJERR_DEVICE_ERROR);
            }
            const auto rec = f.pack();
            // The page's record is stored under its page number before any data arrives.
            uint16_t s =
                NW_OVObjWriteAttribute(m.conn, m.job, 1, OV_TYPE_STRUCT, OVAID_PAGE_RESOLUTION, n,
                                       uint16_t(rec.size()), rec.data());
            if (s)
                return server_to_job(s, OVJERR_JOB_MALFORMED);
            uint32_t context = 0;
            MfdGetParam(m.mfd_job, 103, &context, 0);
            s = NW_OVObjSetDataContext(m.conn, m.job, context, n, 3);
            if (s)
                return server_to_job(s, 12);
            const uint16_t p = pump(m, page_writer, false);
            NW_OVObjEndDataContext(m.conn, m.job);
            // The partial page is deleted and the count set back to the last whole page: a failure
            // on page 3 leaves 2 pages processed.
            if (p) {
                NW_OVObjDeleteData(m.conn, m.job, context, n, 0);
                srv_write_u32_on(m.conn, m.job, OVAID_PAGES_PROCESSED, 0, n - 1);
                return p;
            }
            srv_write_u32_on(m.conn, m.job, OVAID_PAGES_PROCESSED, 0, n);
        }
        // The extra page start that brought the no-more answer is ended as well, before the loop
        // returns.
        d = MfdEndPage(m.mfd_job);
        if (d)
            return device_to_job(d, OVJERR_DEVICE_ERROR);
        if (no_more)
            return 0;
    }
}

// All rows are optional, since a call that broke off may leave some of them without a value.
constexpr AttrEntry kFaxReceiveResults[] = {
    {OV_TYPE_STRING, OVAID_RECIP_FAX_NO, 200, 0, 0},
    {OV_TYPE_STRING, OVAID_CONNECTION_ID, 201, 0, 0},
    {OV_TYPE_STRING, OVAID_FAX_TERMINAL_ID, 204, 0, 0},
    {OV_TYPE_STRING, OVAID_FAX_SUB_ADDRESS, 205, 0, 0},
    {OV_TYPE_STRING, OVAID_FAX_START_TIME, 202, 0, 0},
    {OV_TYPE_DWORD, OVAID_FAX_USAGE_TIME, 203, 0, 0},
    {OV_TYPE_DWORD, OVAID_PAPER_SIZE, 2, 0, 0},
    {OV_TYPE_DWORD, OVAID_FAX_SUCCESS_RCV, 207, 0, 0},
};

// ---- handlers ------------------------------------------------------------

uint16_t raster_print(MasterJob& m) {
    // Clears the error of an earlier attempt before the job starts again.
    srv_write_u32_on(m.conn, m.job, OVAID_JOB_LAST_ERROR, 0, 0);
    uint32_t cassette = 0, paper = 256, copies = 1;
    // Missing attributes get defaults of cassette 0, paper 256 and one copy. The first parameter
    // that the device refuses ends the job.
    read_u32_or(m, OVAID_CASSETTE, 0, &cassette);
    read_u32_or(m, OVAID_PAPER_SIZE, 256, &paper);
    read_u32_or(m, OVAID_PRINT_COPIES, 1, &copies);
    uint16_t d = MfdSetParam(m.mfd_job, 1, cassette, 0);
    if (!d)
        d = MfdSetParam(m.mfd_job, 2, paper, 0);
    if (!d)
        d = MfdSetParam(m.mfd_job, 3, copies, 0);
    if (d)
        return device_to_job(d, OVJERR_DEVICE_ERROR);
    uint32_t flags2 = 0;
    // The job's own flags come first, then the device object's, then 0.
    if (srv_read_u32_on(m.conn, m.job, OVAID_JOB_FLAGS2, 0, &flags2) != OBJ_OK) {
        flags2 = 0;
        if (m.device_object)
            srv_read_u32_on(m.conn, m.device_object, OVAID_DEV_JOB_FLAGS2, 0, &flags2);
    }
    // Must be set before send_pages, which reads parameter 4 back to choose the page order, as it
    // does parameter 3 for the copies.
    MfdSetParam(m.mfd_job, 4, flags2, 0);
    srv_write_u32_on(m.conn, m.job, OVAID_JOB_STATUS, 0, 3);
    uint16_t rc = send_pages(m);
    // Sending all pages is not the end: the device may still be working, so its final state
    // decides the result.
    if (rc == 0)
        rc = wait_device_job(m);
    return rc;
}

// Passes the job's data to the device as one stream, without page records or page starts. A
// failure to set the read format is logged and the job goes on; phone_call ends in the same case.
uint16_t stream_print(MasterJob& m) {
    Executor& e = ex();
    LogPrintf(e.log, "StreamPrintJob...\n");
    if (srv_write_u32_on(m.conn, m.job, OVAID_READ_DATA_FORMAT, 0, 0) != OBJ_OK)
        LogPrintf(e.log, "  Failed in WriteAttrDword.\n");
    srv_write_u32_on(m.conn, m.job, OVAID_JOB_STATUS, 0, 3);
    LogPrintf(e.log, "TransferStreamDataToMfd...\n");
    uint16_t rc = pump(m, stream_reader, true);
    if (rc) {
        LogPrintf(e.log, "  Failed...\n");
        return rc;
    }
    return wait_device_job(m);
}

uint16_t fax_send(MasterJob& m) {
    uint16_t rc = attrs_to_device(m, m.job, kFaxSendTable, std::size(kFaxSendTable));
    if (rc)
        return rc;
    srv_write_u32_on(m.conn, m.job, OVAID_JOB_STATUS, 0, 3);
    rc = send_pages(m);
    if (rc) {
        // send_pages takes this count as pages already done, so resetting it makes a later attempt
        // start from the first page. Raster printing keeps its count.
        srv_write_u32_on(m.conn, m.job, OVAID_PAGES_PROCESSED, 0, 0);
        return rc;
    }
    rc = wait_device_job(m);
    // Start time and usage are read back even when the wait failed, and their own errors do not
    // replace the job's result.
    attrs_from_device(m, kFaxSendResults, std::size(kFaxSendResults));
    return rc;
}

// The sender's details are read after the pages, whether or not these arrived whole; the result is
// that of the pages.
uint16_t fax_receive(MasterJob& m) {
    srv_write_u32_on(m.conn, m.job, OVAID_JOB_STATUS, 0, 3);
    const uint16_t rc = receive_pages(m);
    attrs_from_device(m, kFaxReceiveResults, std::size(kFaxReceiveResults));
    return rc;
}

uint16_t host_scan(MasterJob& m) {
    uint8_t rec[remoteobj::PageRecord::kSize] = {};
    uint8_t type = 0;
    uint16_t len = 0;
    remoteobj::PageRecord f;
    // Defaults for a job without a usable page record. A record of any other length than the full
    // size is ignored, not partly used.
    f.kind = 1;
    f.bits = 1;
    if (NW_OVObjReadAttribute(m.conn, m.job, OVAID_PAGE_RESOLUTION, 0, sizeof rec, &type, &len,
                              rec) == OBJ_OK &&
        len == sizeof rec)
        f = remoteobj::PageRecord::unpack(rec);
    // The order is fixed: entry k goes to device parameter 300 + k, so the threshold goes to 300
    // and the contrast to 303.
    static constexpr uint32_t kScanIds[8] = {
        OVAID_SCAN_THRESHOLD,       OVAID_SCAN_BRIGHTNESS,      OVAID_SCAN_AUTO_ADJUST,
        OVAID_SCAN_CONTRAST,        OVAID_SCAN_INITIAL_X,       OVAID_SCAN_INITIAL_Y,
        OVAID_SCAN_BRIGHTNESS_LVLS, OVAID_SCAN_BRIGHTNESS_LVLS2};
    uint32_t v[8] = {};
    for (int k = 0; k < 8; ++k)
        read_u32_or(m, kScanIds[k], 0, &v[k]);
    uint32_t format = 0;
    // Maps the record's kind to the server's data format: 1 to 2, 2 to 3, 4 to 4, and both 8 and
    // 32 to 6. Any other kind, for instance 16, is refused before the device gets a parameter.
    switch (f.kind) {
    case 1:
        format = 2;
        break;
    case 2:
        format = 3;
        break;
    case 4:
        format = 4;
        break;
    case 8:
    case 32:
        format = 6;
        break;
    default:
        return OVJERR_JOB_MALFORMED;
    }
    srv_write_u32_on(m.conn, m.job, OVAID_WRITE_DATA_FORMAT, 0, format);
    uint16_t d = 0;
    const uint32_t pairs[3][2] = {{f.x_code, f.y_code}, {f.width, f.height}, {f.kind, f.bits}};
    // This loop and the next stop at the first refusal, and d keeps that code for the check below.
    for (int k = 0; k < 3 && !d; ++k)
        d = MfdSetParam(m.mfd_job, 100 + uint32_t(k), pairs[k][0], pairs[k][1]);
    for (int k = 0; k < 8 && !d; ++k)
        d = MfdSetParam(m.mfd_job, 300 + uint32_t(k), v[k], 0);
    if (d)
        return device_to_job(d, OVJERR_DEVICE_ERROR);
    srv_write_u32_on(m.conn, m.job, OVAID_JOB_STATUS, 0, 3);
    // The device's data goes to the server as one stream. There is no wait_device_job afterwards;
    // the transfer's result is the job's.
    return pump(m, stream_writer, true);
}

// A scan started at the device brings its own settings: they are read from parameters 400 to 406,
// set again as the ordinary scan parameters, and the pages are then taken in by receive_pages.
uint16_t device_scan(MasterJob& m) {
    uint32_t f[6] = {0, 0, 0, 0, 1, 1};
    for (int k = 0; k < 3; ++k) {
        // Copies are passed, so a failed call cannot leave half a pair; both values are taken over
        // together or the defaults stay.
        uint32_t a = f[2 * k], b = f[2 * k + 1];
        if (MfdGetParam(m.mfd_job, 400 + uint32_t(k), &a, reinterpret_cast<uintptr_t>(&b)) ==
            MFD_OK) {
            f[2 * k] = a;
            f[2 * k + 1] = b;
        }
    }
    uint32_t paper = 256, s403 = 0, s404 = 0, s406 = 0;
    // Keeps the given default unless the device has a value.
    auto get = [&](uint32_t id, uint32_t* out) {
        uint32_t v = *out;
        if (MfdGetParam(m.mfd_job, id, &v, 0) == MFD_OK)
            *out = v;
    };
    get(2, &paper);
    get(403, &s403);
    get(404, &s404);
    get(406, &s406);
    char user[48] = {};
    if (MfdGetParam(m.mfd_job, 405, user, sizeof user) != MFD_OK)
        user[0] = 0;
    user[47] = 0;
    for (int k = 0; k < 3; ++k)
        MfdSetParam(m.mfd_job, 100 + uint32_t(k), f[2 * k], f[2 * k + 1]);
    // Parameters 403, 404 and 406 become 300, 301 and 302; the remaining five are set to 0, so no
    // value of an earlier scan stays. 405 is the user name and is written to the job instead.
    const uint32_t settings[8] = {s403, s404, s406, 0, 0, 0, 0, 0};
    for (int k = 0; k < 8; ++k)
        MfdSetParam(m.mfd_job, 300 + uint32_t(k), settings[k], 0);
    NW_OVObjWriteAttribute(m.conn, m.job, 1, OV_TYPE_STRING, OVAID_SCAN_USER_NAME, 0,
                           uint16_t(std::strlen(user) + 1), user);
    srv_write_u32_on(m.conn, m.job, OVAID_PAPER_SIZE, 0, paper);
    srv_write_u32_on(m.conn, m.job, OVAID_JOB_STATUS, 0, 3);
    return receive_pages(m);
}

// Sends the phone number and flags to the device, then feeds it the job's data as a stream. The
// call is over when the transfer ends, with no later wait for the device job.
uint16_t phone_call(MasterJob& m) {
    const uint16_t w = srv_write_u32_on(m.conn, m.job, OVAID_READ_DATA_FORMAT, 0, 0);
    if (w)
        return server_to_job(w, 13);
    const uint16_t rc = attrs_to_device(m, m.job, kPhoneTable, std::size(kPhoneTable));
    if (rc)
        return rc;
    srv_write_u32_on(m.conn, m.job, OVAID_JOB_STATUS, 0, 3);
    return pump(m, stream_reader, true);
}

// Returns either a fixed text or buf itself, so buf must live as long as the result is used.
// Request 2 gives "DEV_MNGMT 0x2".
const char* request_name(uint32_t request, char* buf, size_t size) {
    if (request == 0)
        return "<none>";
    snprintf(buf, size, "DEV_MNGMT 0x%lx", (unsigned long)request);
    return buf;
}

uint16_t event_management(MasterJob& m) {
    char name[32];
    LogPrintf(ex().log, "EventManagementJob (%s)\n", request_name(m.kind_parameter, name, 32));
    switch (m.kind_parameter) {
    case 0:
        return 0;
    case 1:
        MfdSetParam(m.mfd_job, 511, 0, 0);
        return 0;
    case 2: {
        const uint16_t rc = CopyParamsToDevice(m);
        if (rc) {
            // Tried again at a later management poll.
            std::lock_guard<std::recursive_mutex> g(ex().loop_mutex);
            // Bit 2 matches the request value 2 handled here. The mutex is taken after the copy
            // has finished, so the loop is not held up by it.
            ex().pending_mgmt.fetch_or(2);
        }
        return rc;
    }
    default:
        return OVJERR_FUNC_NOT_SUPPORTED;
    }
}

uint16_t device_management(MasterJob& m) {
    uint32_t request = 0;
    const uint16_t rc =
        MfdQueryStatus(m.device, MDEV_STATID_MANAGEMENT_REQUEST, &request, 4, nullptr);
    if (rc)
        return rc;
    // Keeps the lowest set bit, so one job serves one request: 6 gives 2. With no request the
    // result is 0, which ends the job with OVJ_OK.
    const uint32_t bit = request & (~request + 1);
    char name[32];
    LogPrintf(ex().log, "DeviceManagementJob (%s)\n", request_name(bit, name, 32));
    if (bit == 1)
        return SendUserList(m);
    if (bit == 2)
        return CopyParamsToDevice(m);
    if (bit == 0)
        return OVJ_OK;
    return OVJERR_FUNC_NOT_SUPPORTED;
}

} // namespace

// Gives other code the page pump with a consumer of its own in place of the device transfer. The
// caller must have set the job's data context, and no abort check is made.
uint16_t PumpPageThroughRing(OBJ_CONN_HANDLE conn, ObjectHandle job, uint32_t ring_size,
                             const std::function<uint16_t(ZCBuffer*)>& consumer) {
    return pump_core(conn, job, ring_size, false, page_reader, consumer);
}

// Marks the job's activity on the device object, runs the handler for its kind, then clears the
// mark. The handler's code is the result, and a failure to clear the mark does not change it.
uint16_t run_handler(MasterJob& m) {
    Executor& e = ex();
    const KindInfo* info = kind_info(m.kind);
    if (!info)
        return OVJERR_FUNC_NOT_RECOGNIZED;
    const bool management = info->activity == 0x80;
    if (m.kind == DEV_FUNC_HOST_MANAGEMENT) {
        char name[32];
        LogPrintf(e.log, "HostManagementJob (%s)\n", request_name(m.kind_parameter, name, 32));
    }
    const uint16_t set = device_object_flag(m, info->activity, true);
    // A job that cannot be marked does not run, except DW print, which logs the failure and goes
    // on. The result is translated to a job code for management and scan jobs and returned as it
    // is for the others.
    if (set) {
        if (m.kind == DEV_FUNC_DW_PRINT)
            LogPrintf(e.log, "  Failed in SetDeviceObjectFlag.\n");
        else
            return (management || m.kind == DEV_FUNC_HOST_SCAN || m.kind == DEV_FUNC_DEV_SCAN)
                       ? server_to_job(set, 1)
                       : set;
    }
    uint16_t rc = OVJERR_FUNC_NOT_SUPPORTED;
    // Each case must leave by break, not by return, or the activity bit would stay set after the
    // job.
    switch (m.kind) {
    case DEV_FUNC_RASTER_PRINT:
        rc = raster_print(m);
        break;
    case DEV_FUNC_DW_PRINT:
        rc = stream_print(m);
        break;
    case DEV_FUNC_SEND_FAX:
        rc = fax_send(m);
        break;
    case DEV_FUNC_HANDSET:
        rc = phone_call(m);
        break;
    case DEV_FUNC_RECV_FAX:
        rc = fax_receive(m);
        break;
    case DEV_FUNC_HOST_SCAN:
        rc = host_scan(m);
        break;
    case DEV_FUNC_DEV_SCAN:
        rc = device_scan(m);
        break;
    case DEV_FUNC_PDL_PRINT:
        // PDL print reads its data from a host data source; this system
        // installs none, so such a job is answered "not supported".
        LogPrintf(e.log, "PdlPrintJob: no host data source.\n");
        rc = OVJERR_FUNC_NOT_SUPPORTED;
        break;
    case DEV_FUNC_EVENT_MANAGEMENT:
        rc = event_management(m);
        break;
    case DEV_FUNC_DEV_MANAGEMENT:
        rc = device_management(m);
        break;
    default:
        // Host management answers "not supported".
        rc = OVJERR_FUNC_NOT_SUPPORTED;
        break;
    }
    // Also reached for kinds answered "not supported", since their bit was set above as well.
    device_object_flag(m, info->activity, false);
    return rc;
}

} // namespace orvl::jobrunner
