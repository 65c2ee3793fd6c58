// Jobs of the shared Out Box for the fax manager's tests: filed through the
// client API, then given states, owners and types through the object API
// as the server's scheduler would.
#pragma once

#include "dsa/dsa.h"
#include "remoteobj/objids.h"
#include "remoteobj/remoteobj.h"

#include "corekit/byteorder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace oqtest {

inline void write_attr(uint32_t id, uint32_t attr, uint8_t type, const void* v, uint16_t len,
                       uint32_t index = 0) {
    OBJ_CONN_HANDLE c = DsaGetConnection();
    ObjectHandle h = 0;
    ASSERT_EQ(NW_OVObjOpenObject(c, &h, 2, OBJ_CLASS_ANY, id, 0, 3, 0), 0);
    EXPECT_EQ(NW_OVObjWriteAttribute(c, h, 1, type, attr, index, len, v), 0);
    NW_OVObjCloseObject(c, h);
}

inline void set_u32(uint32_t id, uint32_t attr, uint32_t v) {
    uint8_t b[4];
    orvl::corekit::store_le32(b, 0, v);
    write_attr(id, attr, OV_TYPE_DWORD, b, 4);
}

inline void set_text(uint32_t id, uint32_t attr, const std::string& text) {
    write_attr(id, attr, OV_TYPE_STRING, text.c_str(), uint16_t(text.size() + 1));
}

struct JobSpec {
    uint32_t state = 5;
    uint32_t abortion = 0;
    const char* owner = nullptr; // null: the logged-in user
    uint32_t size = 2048;
    const char* connection = "";
    const char* fax = "555 0100";
    const char* memo = "";
    uint32_t flags = 0;
    OvDatetime created{};
    OvDatetime scheduled{};
    uint32_t related[2] = {0, 0};
};

// A fax job in the shared Out Box; its id.
inline uint32_t fax_job(const JobSpec& s) {
    DsaFaxJobRecord r{};
    r.starting_page = 1;
    r.ending_page = 3;
    r.total_size = s.size;
    r.job_flags = s.flags;
    r.created = s.created;
    r.scheduled = s.scheduled;
    std::strncpy(r.connection_id, s.connection, sizeof r.connection_id - 1);
    std::strncpy(r.recip_fax_no, s.fax, sizeof r.recip_fax_no - 1);
    std::strncpy(r.fax_memo, s.memo, sizeof r.fax_memo - 1);
    std::strncpy(r.creator_id_text, "Report.doc", sizeof r.creator_id_text - 1);
    r.source_documents[0] = s.related[0];
    r.source_documents[1] = s.related[1];
    uint32_t id = 0;
    EXPECT_EQ(DsaCreateFaxJobEx(&r, &id, 2), 0);
    set_u32(id, OVAID_SCH_JOB_STATE, s.state);
    set_u32(id, OVAID_JOB_ABORTION, s.abortion);
    if (s.owner)
        set_text(id, OVAID_CREATOR, s.owner);
    return id;
}

} // namespace oqtest
