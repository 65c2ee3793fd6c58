// The test device module (see testdevice.h).
#include "testdevice.h"

#include "corekit/zcbuffer.h"

#include <cstring>

namespace jrtest {

// The callbacks below receive only a device or job record, so they and the tests share their
// settings and counters through this one instance, built on the first call.
TestDevice& td() {
    static TestDevice d;
    return d;
}

// Settings and counters are atomics and are stored without the lock; the containers need mu
// because the module's callbacks append to them from the executor's side.
void TestDevice::reset() {
    available = 0;
    pending = 0;
    pending_stays = false;
    pending_queries = 0;
    open_fail = 0;
    transfer_mode = 0;
    management = 0;
    connection = 0;
    enabled = -1;
    hold = false;
    rx_fail = false;
    pages_waiting = 0;
    opens = closes = jobs_opened = jobs_closed = aborts = closed_under_job = opened_while_open = 0;
    std::lock_guard<std::mutex> g(mu);
    transfers.clear();
    params.clear();
    rx_pages.clear();
    job_kinds.clear();
    // Releasing the hold and notifying lets a transfer that is still waiting in
    // wait_while_pages_held go on instead of sleeping into the next test.
    pages_held = false;
    pages_cv.notify_all();
}

void TestDevice::hold_pages(bool on) {
    std::lock_guard<std::mutex> g(mu);
    pages_held = on;
    pages_cv.notify_all();
}

void TestDevice::wait_while_pages_held() {
    std::unique_lock<std::mutex> lock(mu);
    if (!pages_held)
        return;
    // Counted with mu held and before the wait gives it up, so a test that sees the count rise and
    // then calls hold_pages(false) cannot slip in ahead of the wait and lose the wake-up. A
    // transfer that finds no hold is not counted.
    ++pages_waiting;
    pages_cv.wait(lock, [this] { return !pages_held; });
}

// The copy is made under mu, so a test can look at the result while transfers still add to the
// original.
std::vector<Transfer> TestDevice::transfers_copy() {
    std::lock_guard<std::mutex> g(mu);
    return transfers;
}

std::vector<std::pair<uint32_t, uint32_t>> TestDevice::params_copy() {
    std::lock_guard<std::mutex> g(mu);
    return params;
}

namespace {

// Least significant byte first, whatever the host's order: 0x01020304 is stored as 04 03 02 01.
// The buffer must have room for four bytes.
void put32(void* buffer, uint32_t v) {
    uint8_t* b = static_cast<uint8_t*>(buffer);
    for (int i = 0; i < 4; ++i)
        b[i] = uint8_t(v >> (8 * i));
}

uint16_t close_dev(MfdDeviceRecord*) {
    // Unequal counts mean that a job is still open while its device closes, which tests read from
    // closed_under_job.
    if (td().jobs_opened.load() != td().jobs_closed.load())
        ++td().closed_under_job;
    ++td().closes;
    return 0;
}

uint16_t set_cap(MfdDeviceRecord*, uint16_t id, const void* value, uint16_t size) {
    // Only capability 10 with at least two bytes is kept; other ids and short values are accepted
    // without a trace.
    if (id == 10 && value && size >= 2) {
        uint16_t v = 0;
        std::memcpy(&v, value, 2);
        td().enabled = v;
    }
    return 0;
}

uint16_t query_status(MfdDeviceRecord*, uint16_t id, void* buffer, uint16_t size, uint16_t*) {
    TestDevice& d = td();
    switch (id) {
    case MDEV_STATID_CONNECTION:
        // The connection state is the return code itself, so this query needs no buffer and a test
        // can set an error code to be answered.
        return d.connection.load();
    case MDEV_STATID_AVAILABLE_FUNCS:
        if (!buffer || size < 4)
            return MFDERR_INVALID_PARAMETER;
        put32(buffer, d.available.load());
        return 0;
    case MDEV_STATID_PENDING_FUNCS:
        if (!buffer || size < 4)
            return MFDERR_INVALID_PARAMETER;
        ++d.pending_queries;
        // exchange reads and clears in one step, so a value the test stores meanwhile is not wiped
        // unread. With pending at 4, the first query answers 4 and the next 0; with pending_stays,
        // both answer 4.
        put32(buffer, d.pending_stays.load() ? d.pending.load() : d.pending.exchange(0));
        return 0;
    case MDEV_STATID_MANAGEMENT_REQUEST:
        if (!buffer || size < 4)
            return MFDERR_INVALID_PARAMETER;
        put32(buffer, d.management.load());
        return 0;
    default:
        return MFDERR_STAT_NOT_RECOGNIZED;
    }
}

uint16_t close_job(MfdJobRecord*) {
    ++td().jobs_closed;
    return 0;
}

uint16_t set_param(MfdJobRecord*, uint32_t id, uintptr_t value, uintptr_t) {
    TestDevice& d = td();
    std::lock_guard<std::mutex> g(d.mu);
    uint32_t v = uint32_t(value);
    // Texts are recorded by their first byte, so that a test sees they came.
    if ((id == 11003 || id == 11004 || id == 11006 || id == 105 || id == 200 || id == 513) && value)
        v = *reinterpret_cast<const uint8_t*>(value);
    d.params.emplace_back(id, v);
    // The management parameters are the module's own; the rest is declined
    // and deviceshim keeps the value in its generic slot.
    if (id == 10 || (id >= 500 && id <= 513))
        return 0;
    return MFDERR_PARAM_NOT_RECOGNIZED;
}

size_t rx_count() {
    std::lock_guard<std::mutex> g(td().mu);
    return td().rx_pages.size();
}

uint32_t rx_rows(size_t page) {
    std::lock_guard<std::mutex> g(td().mu);
    // Rows are 16 bytes, so a page of 32 bytes has 2 rows. An index past the last page gives 0
    // rows.
    return page < td().rx_pages.size() ? uint32_t(td().rx_pages[page].size() / 16) : 0;
}

uint16_t get_param(MfdJobRecord* job, uint32_t id, void* out, uintptr_t out2) {
    if ((job->kind == DEV_FUNC_RECV_FAX || job->kind == DEV_FUNC_DEV_SCAN) && out) {
        // module_flags counts the pages started.
        const size_t page = job->module_flags ? job->module_flags - 1u : 0;
        uint32_t a = 0, b = 0;
        switch (id) {
        case 40:
            // Answers 1 once more pages were started than exist. With two pages, the value is 0
            // after the first and second StartPage and 1 after the third, which is how the reader
            // learns of the end.
            a = job->module_flags > rx_count() ? 1 : 0;
            break;
        case 100:
            a = b = 2;
            break;
        case 101:
            a = 128;
            b = rx_rows(page);
            break;
        case 102:
            a = b = 1;
            break;
        case 2:
            a = 9; // paper size
            break;
        case 200:
            // For texts out2 is the size of the caller's buffer, while for the number pairs it is
            // the address of the second value. The eight bytes include the terminating zero; a
            // smaller buffer is left untouched.
            std::memcpy(out, "5550100", out2 >= 8 ? 8 : 0);
            return 0;
        case 405:
            std::memcpy(out, "alice", out2 >= 6 ? 6 : 0);
            return 0;
        default:
            // This value marks an id that has no answer here, so control falls through to the test
            // for 103 and then to the refusal.
            a = 0xFFFFFFFF;
            break;
        }
        if (a != 0xFFFFFFFF) {
            std::memcpy(out, &a, 4);
            if (out2)
                std::memcpy(reinterpret_cast<void*>(out2), &b, 4);
            return 0;
        }
    }
    if (id == 103 && out) {
        const uint32_t context = 64; // one-bit rows, most significant bit first
        std::memcpy(out, &context, 4);
        return 0;
    }
    return MFDERR_PARAM_NOT_RECOGNIZED;
}

uint16_t start_page(MfdJobRecord* job) {
    // get_param and transfer find the current page from this count, so StartPage has to come
    // before each page's transfer.
    ++job->module_flags;
    return 0;
}

uint16_t transfer(MfdJobRecord* job, ZCBuffer* ring) {
    if (job->kind == DEV_FUNC_HOST_SCAN) {
        // The scanned data: the first received page's bytes.
        std::vector<uint8_t> data;
        {
            std::lock_guard<std::mutex> g(td().mu);
            // Copied out so that mu is free again while ZCPut runs. A host scan needs at least one
            // entry in rx_pages, as at() throws on an empty list.
            data = td().rx_pages.at(0);
        }
        return ZCPut(ring, data.data(), uint32_t(data.size()), 1) == ZC_OK ? 0 : MFDERR_DATA_FAULT;
    }
    if (job->kind == DEV_FUNC_RECV_FAX || job->kind == DEV_FUNC_DEV_SCAN) {
        // Tested ahead of the hold, so a transfer set to fail returns at once even while pages are
        // held.
        if (td().rx_fail.load())
            return MFDERR_DATA_FAULT;
        td().wait_while_pages_held();
        std::vector<uint8_t> page;
        {
            std::lock_guard<std::mutex> g(td().mu);
            page = td().rx_pages.at(job->module_flags - 1u);
        }
        return ZCPut(ring, page.data(), uint32_t(page.size()), 1) == ZC_OK ? 0 : MFDERR_DATA_FAULT;
    }
    if (td().transfer_mode.load() == 1)
        return 0;
    Transfer t{job->kind, {}};
    for (;;) {
        uint8_t buf[4096];
        uint32_t got = 0;
        uint16_t last = 0;
        const ZCResult rc = ZCGet(ring, buf, sizeof buf, &got, &last);
        if (rc != ZC_OK)
            return MFDERR_DATA_FAULT;
        // Appended before `last` is looked at, because the final read can bring data along with
        // the flag. A read error returns before the record is stored, so `transfers` holds
        // complete jobs only.
        t.data.insert(t.data.end(), buf, buf + got);
        if (last)
            break;
    }
    TestDevice& d = td();
    std::lock_guard<std::mutex> g(d.mu);
    d.transfers.push_back(std::move(t));
    return 0;
}

uint16_t job_status(MfdJobRecord*, uint16_t, void* buffer, uint16_t size, uint16_t*) {
    if (!buffer || size < 8)
        return MFDERR_INVALID_PARAMETER;
    uint8_t* b = static_cast<uint8_t*>(buffer);
    // State 0 is answered while `hold` is set and 1 otherwise, which lets a test keep a print job
    // running for as long as it needs.
    const uint16_t state = td().hold.load() ? 0 : 1;
    b[0] = uint8_t(state);
    b[1] = 0;
    b[2] = b[3] = 0;
    put32(b + 4, 2);
    return 0;
}

uint16_t abort_job(MfdJobRecord*) {
    ++td().aborts;
    // Dropping the hold makes the next status query answer 1, so an aborted job does not stay
    // running.
    td().hold = false;
    return 0;
}

uint16_t open_job(MfdJobRecord* job) {
    TestDevice& d = td();
    // Counted ahead of the open_fail test, so a refused open also shows in jobs_opened and
    // job_kinds.
    ++d.jobs_opened;
    {
        std::lock_guard<std::mutex> g(d.mu);
        d.job_kinds.push_back(job->kind);
    }
    if (uint16_t rc = d.open_fail.load())
        return rc;
    job->CloseJob = close_job;
    job->SetParam = set_param;
    job->GetParam = get_param;
    // Mode 2 is read here, when the job opens, but mode 1 only when the transfer starts; set the
    // mode before the job is opened.
    job->TransferData = d.transfer_mode.load() == 2 ? nullptr : transfer;
    job->StartPage = start_page;
    job->QueryJobStatus = job_status;
    job->AbortJob = abort_job;
    return 0;
}

} // namespace

uint16_t td_open(MfdDeviceRecord* device, uint32_t argument) {
    TestDevice& d = td();
    // Compared before this open is counted; unequal numbers mean the previous open has not been
    // closed yet.
    if (d.opens.load() != d.closes.load())
        ++d.opened_while_open;
    ++d.opens;
    d.argument = argument;
    device->CloseDev = close_dev;
    device->SetDevCap = set_cap;
    device->QueryStatus = query_status;
    device->OpenJob = open_job;
    return 0;
}

} // namespace jrtest
