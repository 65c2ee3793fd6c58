// Preparing a fax job before a device side sends it: the cover page made
// for the job and the body shared by several jobs (attribute 6507 of the
// job, indices 0 and 1) are copied into the job's own pages.
#include "jobplanner/planner_internal.h"

namespace orvl::jobplanner {

namespace {

constexpr uint32_t kCover = 0, kBody = 1;

// Copies the text of attribute 1043 (with its own value type) when present.
void copy_text(NW_ObjObject& from, NW_ObjObject& to) {
    uint8_t value[256];
    uint8_t type = 0;
    uint16_t length = 0;
    if (read_any(from, SI_AID_FAX_TEXT, sizeof value, &type, &length, value) != 0)
        return;
    if (length > sizeof value)
        length = sizeof value;
    write_any(to, SI_AID_FAX_TEXT, type, length, value);
}

// Copies `count` pages of `source` from its first page into the job at
// `position`.
bool copy_pages(NW_ObjObject& source, NW_ObjObject& job, uint32_t count, uint32_t position) {
    return OVObjDoCopyData(kStore, source.GetHandle(), 1, 1, count, job.GetHandle(), position) ==
           SM_OK;
}

} // namespace

bool prepare_fax(ObjectId id) {
    NW_ObjObject job(kStore);
    if (job.Open(id, SM_RIGHT_READ | SM_RIGHT_WRITE, 0) != 0)
        return false;
    uint32_t cover_id = 0, body_id = 0;
    bool has_cover = job.ReadAttrDword(OVAID_JOB_SOURCES, kCover, &cover_id) == 0;
    bool has_body = job.ReadAttrDword(OVAID_JOB_SOURCES, kBody, &body_id) == 0;
    if ((!has_cover && !has_body) || (has_cover && has_body && cover_id == 0 && body_id == 0))
        return true;
    if (has_cover != has_body)
        return false;

    NW_ObjObject cover(kStore);
    if (cover_id != 0) {
        if (cover.Open(cover_id, SM_RIGHT_READ | SM_RIGHT_DELETE, 0) != 0 ||
            !copy_pages(cover, job, 1, 1))
            return false;
        if (body_id == 0) {
            copy_text(cover, job);
            job.WriteAttrDword(OVAID_JOB_SOURCES, kCover, 0);
            cover.Delete();
            return true;
        }
    }

    // Its page count and use count first, on a read-only handle: a body
    // that is gone must not be brought back by an open for writing.
    uint32_t pages = 0, users = 0;
    bool body_ok = false;
    {
        NW_ObjObject probe(kStore);
        body_ok = probe.Open(body_id, SM_RIGHT_READ, 0) == 0 &&
                  probe.ReadAttrDword(OVAID_TOTAL_IMAGE_PAGES, 0, &pages) == 0 &&
                  probe.ReadAttrDword(OVAID_SHARE_COUNT, 0, &users) == 0;
    }
    NW_ObjObject body(kStore);
    body_ok = body_ok &&
              body.Open(body_id, SM_RIGHT_READ | SM_RIGHT_WRITE | SM_RIGHT_DELETE, 0) == 0 &&
              copy_pages(body, job, pages, cover_id != 0 ? 2 : 1);
    if (!body_ok) {
        // The cover page copied above goes again, so that the next attempt
        // does not give the job a second cover.
        if (cover_id != 0)
            SM_OVObjDeleteData(kStore, job.GetHandle(), 0, 1, 1);
        return false;
    }
    if (users > 0)
        --users;
    body.WriteAttrDword(OVAID_SHARE_COUNT, 0, users);
    job.WriteAttrDword(OVAID_JOB_SOURCES, kBody, 0);
    copy_text(body, job);
    if (cover_id != 0) {
        cover.Delete();
        job.WriteAttrDword(OVAID_JOB_SOURCES, kCover, 0);
    }
    if (users == 0)
        body.Delete();
    return true;
}

} // namespace orvl::jobplanner
