// The Event Log entry (an object of class 13 in the Event Log folder) that
// records a finished fax job: when, which job, and a copy of the job's
// attributes that the log shows.
#include "jobplanner/planner_internal.h"

#include "osglue/ovtime.h"

namespace orvl::jobplanner {

namespace {

// Copied from the job when present, in this order.
constexpr uint32_t kCopied[] = {
    OVAID_SCH_JOB_STATE,   OVAID_JOB_ABORTION,    OVAID_JOB_STATUS,        OVAID_JOB_LAST_ERROR,
    OVAID_CREATOR,         OVAID_CREATOR_ID,      OVAID_TOTAL_IMAGE_PAGES, OVAID_TOTAL_IMAGE_SIZE,
    OVAID_RECIP_FAX_NO,    OVAID_CONNECTION_ID,   OVAID_FAX_START_TIME,    OVAID_FAX_USAGE_TIME,
    OVAID_FAX_SUCCESS_RCV, OVAID_RECIP_NAME,      OVAID_SENDER_NAME,       OVAID_COMMENTS,
    SI_AID_FAX_TEXT,       OVAID_FAX_SUB_ADDRESS,
};

constexpr uint16_t kMaxCopied = 256;

enum class Copy { Absent, Written, Failed };

// Copies one attribute of the job into the log entry, with its own value
// type, under the id `to`.
Copy copy_attribute(NW_ObjObject& job, NW_ObjObject& log, uint32_t from, uint32_t to) {
    uint8_t value[kMaxCopied];
    uint8_t type = 0;
    uint16_t length = 0;
    if (read_any(job, from, sizeof value, &type, &length, value) != 0)
        return Copy::Absent;
    if (length > sizeof value)
        length = sizeof value;
    return write_any(log, to, type, length, value) == 0 ? Copy::Written : Copy::Failed;
}

} // namespace

void write_log_entry(const JobEntry& e) {
    NW_ObjObject job(kStore);
    NW_ObjObject log(kStore);
    if (job.Open(e.job, SM_RIGHT_READ, 0) != 0)
        return;
    if (log.OpenNew(OBJ_CLASS_LOG_ENTRY, SM_RIGHT_WRITE | SM_RIGHT_DELETE | SM_RIGHT_SET_PARENT,
                    SM_RIGHT_DELETE) != 0)
        return;
    CUTime now = GetCurrentCUTime();
    OvDatetime stamp;
    ConvertToOvDatetime(&stamp, &now);
    uint8_t packed[16];
    OvDatetimePack(&stamp, packed);
    bool ok = log.SetParent(OBJID_EVENT_LOG) == 0 &&
              log.WriteAttrStruct(OVAID_CREATION_DATE_TIME, 0, sizeof packed, packed) == 0 &&
              log.WriteAttrDword(OVAID_JOB_ID, 0, e.job) == 0 &&
              log.WriteAttrDword(OVAID_JOB_TYPE, 0, e.job_type) == 0;
    for (size_t i = 0; ok && i < sizeof kCopied / sizeof kCopied[0]; ++i)
        ok = copy_attribute(job, log, kCopied[i], kCopied[i]) != Copy::Failed;
    // The name the log shows: the received fax's own, or the sender's id
    // text of a sent fax.
    if (e.job_type == SI_JOB_FAX_RECEIVED)
        copy_attribute(job, log, OVAID_GIVEN_NAME, OVAID_GIVEN_NAME);
    else if (e.job_type == SI_JOB_FAX_SEND)
        copy_attribute(job, log, OVAID_CREATOR_ID_TEXT, OVAID_GIVEN_NAME);
}

} // namespace orvl::jobplanner
