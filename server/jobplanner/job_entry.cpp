// Job entries: loading the scheduling fields from a job's attributes.
#include "corekit/byteorder.h"
#include "jobplanner/planner_internal.h"

#include "osglue/ovtime.h"
#include "osglue/sysclock.h"

#include <new>

namespace orvl::jobplanner {

namespace {

// A store answer. The store running out of memory throws, so that the
// exported call answers SI_NO_MEMORY: a job is never taken for gone, nor its
// fields for missing, for want of memory.
uint16_t checked(uint16_t rc) {
    if (rc == SM_NO_MEMORY)
        throw std::bad_alloc();
    return rc;
}

// A dword of value type 3, or `fallback` when missing or of another type.
uint32_t dword_or(NW_ObjObject& o, uint32_t attribute, uint32_t fallback) {
    uint32_t v = 0;
    return checked(o.ReadAttrDword(attribute, 0, &v)) == 0 ? v : fallback;
}

// The process-clock time of the job's attribute 202 (16-byte OvDatetime);
// 0 (due at once) when missing, of another type or not a usable time.
uint64_t due_of(NW_ObjObject& o) {
    uint8_t raw[16];
    if (checked(o.ReadAttrStruct(OVAID_SCH_DATETIME, 0, sizeof raw, raw)) != 0)
        return 0;
    OvDatetime when;
    OvDatetimeUnpack(raw, &when);
    CUTime due = ConvertToCUTime(&when);
    if (due <= 0)
        return 0;
    CUTime now = GetCurrentCUTime();
    uint64_t now_ms = orvl::osglue::clock::now_ms();
    if (due <= now)
        return now_ms;
    return now_ms + uint64_t(int64_t(due) - int64_t(now)) * 1000u;
}

// The job type as any 4-byte value.
bool read_job_type(NW_ObjObject& o, uint32_t* type) {
    uint8_t b[4];
    uint8_t stored = 0;
    uint16_t length = 0;
    if (checked(read_any(o, OVAID_JOB_TYPE, sizeof b, &stored, &length, b)) != 0 ||
        length != sizeof b)
        return false;
    *type = corekit::load_le32(b);
    return true;
}

} // namespace

bool load_entry(JobEntry* e) {
    NW_ObjObject o(kStore);
    if (checked(o.Open(e->job, SM_RIGHT_READ, 0)) != 0)
        return false;
    uint32_t type = 0;
    if (!read_job_type(o, &type))
        return false;
    e->job_type = type;
    e->job_flags = dword_or(o, OVAID_JOB_FLAGS, 0);
    e->required_action = dword_or(o, OVAID_REQUIRED_ACTION, SI_ACTION_SEND);
    e->state = dword_or(o, OVAID_SCH_JOB_STATE, 0);
    e->retry_count = dword_or(o, OVAID_SCH_JOB_RETRY_COUNT, 0);
    e->job_status = dword_or(o, OVAID_JOB_STATUS, 0);
    e->last_error = dword_or(o, OVAID_JOB_LAST_ERROR, 0);
    e->page_count = dword_or(o, OVAID_TOTAL_IMAGE_PAGES, 0);
    e->due_ms = due_of(o);
    e->fax_page_kind = dword_or(o, SI_AID_FAX_PAGE_KIND, 1);
    uint16_t w = 0;
    e->attr_1324 = checked(o.ReadAttrWord(SI_AID_1324, 0, &w)) == 0 ? w : 0;
    return true;
}

bool job_type_reads(ObjectId job) {
    NW_ObjObject o(kStore);
    uint32_t type = 0;
    return checked(o.Open(job, SM_RIGHT_READ, 0)) == 0 && read_job_type(o, &type);
}

} // namespace orvl::jobplanner
