// Fax and print jobs: made from new documents or without pages, read back,
// steered through their required action, and the count of failed faxes a
// user has not examined.
#include "dsa/doc_internal.h"
#include "dsa/on_exit.h"

#include <cstring>

namespace orvl::dsa {
namespace {

// Appends fields to a list.
void append(std::vector<IField>* f, std::initializer_list<IField> more) {
    f->insert(f->end(), more);
}

// Recipient, sender, memo and scheduling attributes (1304 to 1324) of the
// fax record, in the order of the write lists.
void fax_tail(DsaFaxJobRecord* r, std::vector<IField>* f) {
    append(
        f,
        {
            {OVAID_RECIP_NAME, 0, FieldKind::Text, r->recip_name, sizeof r->recip_name},
            {OVAID_RECIP_COMPANY, 0, FieldKind::Text, r->recip_company, sizeof r->recip_company},
            {OVAID_RECIP_FAX_NO, 0, FieldKind::Text, r->recip_fax_no, sizeof r->recip_fax_no},
            {OVAID_RECIP_PHONE_NO, 0, FieldKind::Text, r->recip_phone_no, sizeof r->recip_phone_no},
            {OVAID_SENDER_NAME, 0, FieldKind::Text, r->sender_name, sizeof r->sender_name},
            {OVAID_SENDER_COMPANY, 0, FieldKind::Text, r->sender_company, sizeof r->sender_company},
            {OVAID_SENDER_PHONE_NO, 0, FieldKind::Text, r->sender_phone_no,
             sizeof r->sender_phone_no},
            {OVAID_CONNECTION_ID, 0, FieldKind::Text, r->connection_id, sizeof r->connection_id},
            {OVAID_FAX_MEMO, 0, FieldKind::Text, r->fax_memo, sizeof r->fax_memo},
            {OVAID_COMMENTS, 0, FieldKind::Text, r->comments, sizeof r->comments},
            {OVAID_FAX_SUB_ADDRESS, 0, FieldKind::Text, r->sub_address, sizeof r->sub_address},
            {OVAID_SCH_DATETIME, 0, FieldKind::Time, &r->scheduled, 16},
            {OVAID_USE_OUTSIDE_PREFIX, 0, FieldKind::U16, &r->value1319, 2},
            {1320, 0, FieldKind::U32, &r->value1320, 4},
            {OVAID_RESOLUTION_KIND, 0, FieldKind::U32, &r->value1321, 4},
            {OVAID_FAX_SUB_ADDRESS2, 0, FieldKind::Text, r->text1322, sizeof r->text1322},
            {OVAID_FAX_SUB_PASSWORD, 0, FieldKind::Text, r->text1323, sizeof r->text1323},
            {1324, 0, FieldKind::U16, &r->value1324, 2},
        });
}

// The creator block that opens every job list: creator, creator id, the
// creation time (when `created` is given), creator id text.
template <class R> std::vector<IField> creator_fields(R* r, OvDatetime* created) {
    std::vector<IField> f = {
        {OVAID_CREATOR, 0, FieldKind::Text, r->creator, sizeof r->creator},
        {OVAID_CREATOR_ID, 0, FieldKind::U32, &r->creator_id, 4},
    };
    if (created)
        f.push_back({OVAID_CREATION_DATE_TIME, 0, FieldKind::Time, created, 16});
    f.push_back(
        {OVAID_CREATOR_ID_TEXT, 0, FieldKind::Text, r->creator_id_text, sizeof r->creator_id_text});
    return f;
}

// The opening of both job read lists: the creator block, state, flags,
// abortion, last error, first and last page and total size.
template <class R> std::vector<IField> job_read_head(R* r, OvDatetime* created) {
    std::vector<IField> f = creator_fields(r, created);
    append(&f, {
                   {OVAID_SCH_JOB_STATE, 0, FieldKind::U32, &r->sch_job_state, 4},
                   {OVAID_JOB_FLAGS, 0, FieldKind::U32, &r->job_flags, 4},
                   {OVAID_JOB_ABORTION, 0, FieldKind::U32, &r->job_abortion, 4},
                   {OVAID_JOB_LAST_ERROR, 0, FieldKind::U32, &r->last_error, 4},
                   {OVAID_STARTING_PAGE, 0, FieldKind::U32, &r->starting_page, 4},
                   {OVAID_ENDING_PAGE, 0, FieldKind::U32, &r->ending_page, 4},
                   {OVAID_TOTAL_IMAGE_SIZE, 0, FieldKind::U32, &r->total_size, 4},
               });
    return f;
}

// The two source documents that end the fax write and read lists.
void fax_sources(DsaFaxJobRecord* r, std::vector<IField>* f) {
    append(f, {{OVAID_JOB_SOURCES, 0, FieldKind::U32, &r->source_documents[0], 4},
               {OVAID_JOB_SOURCES, 1, FieldKind::U32, &r->source_documents[1], 4}});
}

std::vector<IField> fax_read_fields(DsaFaxJobRecord* r) {
    std::vector<IField> f = job_read_head(r, &r->created);
    fax_tail(r, &f);
    fax_sources(r, &f);
    return f;
}

std::vector<IField> print_read_fields(DsaPrintJobRecord* r) {
    std::vector<IField> f = job_read_head(r, nullptr);
    append(&f, {
                   {OVAID_PRINT_COPIES, 0, FieldKind::U32, &r->copies, 4},
                   {OVAID_CASSETTE, 0, FieldKind::U32, &r->cassette, 4},
                   {OVAID_JOB_FLAGS2, 0, FieldKind::U32, &r->job_flags2, 4},
                   {OVAID_PAPER_SIZE, 0, FieldKind::U32, &r->paper_size, 4},
                   {OVAID_CARTRIDGE, 0, FieldKind::U32, &r->cartridge, 4},
                   {OVAID_JOB_OFFSET, 0, FieldKind::U32, &r->job_offset, 4},
               });
    return f;
}

// The creator of a new job's record: the user's network name (cut to its
// buffer) and the user id.
template <class R> void stamp_creator(R* r) {
    memset(r->creator, 0, sizeof r->creator);
    strncpy(r->creator, current_user_name().c_str(), sizeof r->creator - 1);
    r->creator_id = state().user_id;
}

// The opening of every job write list: the creator block, type, required
// action, flags, first and last page.
template <class R>
std::vector<IField> job_head(R* r, OvDatetime* created, uint32_t* type, uint32_t* action) {
    std::vector<IField> f = creator_fields(r, created);
    append(&f, {
                   {OVAID_JOB_TYPE, 0, FieldKind::U32, type, 4},
                   {OVAID_REQUIRED_ACTION, 0, FieldKind::U32, action, 4},
                   {OVAID_JOB_FLAGS, 0, FieldKind::U32, &r->job_flags, 4},
                   {OVAID_STARTING_PAGE, 0, FieldKind::U32, &r->starting_page, 4},
                   {OVAID_ENDING_PAGE, 0, FieldKind::U32, &r->ending_page, 4},
               });
    return f;
}

// Turning a new document into a job: the write list made by `fields` on
// the open object, event 0, the Out Box as parent, the close. The handle is
// closed on every way out, running out of memory included: while the
// document is still new the close deletes it, so a failed job leaves
// nothing behind; once it is a job the close lets the handle go, filed or
// not (the steps from the signal on need no memory, so a job is filed
// whenever the server takes it).
template <class Fields> DsaResult file_job(DocBlock* d, uint32_t* id, Fields fields) {
    OnExit close([d] { DsaClose(&d->pub); });
    if (write_ifields(OBJ_MULT_ON_HANDLE, d->pub.object, 0, 0, fields(), nullptr) != OBJ_OK ||
        ck(NW_OVObjSignalEvent(conn(), d->pub.object, 0, 0)) != OBJ_OK)
        return DSAERR_DATABASE_FAULT;
    d->pub.flags &= uint16_t(~DSA_DOC_NEW);
    if (id)
        *id = d->pub.id;
    const uint16_t filed = ck(NW_OVObjSetParent(conn(), d->pub.object, OBJID_OUT_BOX));
    if (filed == OBJERR_NO_MEMORY) {
        // Not filed for want of memory: the job goes again rather than
        // waiting outside the Out Box.
        ck(NW_OVObjDeleteObject(conn(), d->pub.object));
        return DSAERR_OUT_OF_MEMORY;
    }
    close.dismiss();
    DsaResult rc = filed == OBJ_OK ? 0 : DSAERR_DATABASE_FAULT;
    if (DsaClose(&d->pub) != 0)
        rc = DSAERR_DATABASE_FAULT;
    return rc;
}

// Sets a job's required action (after its scheduled time, when given) and
// signals it. No step after the open needs memory (short writes and the
// signal and close are built without it), so running out of memory leaves
// the job as it was: it can only stop the open.
DsaResult required_action(uint32_t id, uint32_t action, const OvDatetime* when) {
    if (DsaResult rc = check_connection())
        return rc;
    ObjectHandle h = 0;
    if (open_by_id(id, OBJ_CLASS_ANY, 3, 0, &h) != OBJ_OK)
        return DSAERR_DATABASE_FAULT;
    DsaResult rc = 0;
    if (when) {
        uint8_t b[16];
        OvDatetimePack(when, b);
        rc = write_struct(h, OVAID_SCH_DATETIME, 0, 16, b);
    }
    if (rc == 0)
        rc = write_u32(h, OVAID_REQUIRED_ACTION, 0, action);
    if (rc == 0 && ck(NW_OVObjSignalEvent(conn(), h, OVAID_REQUIRED_ACTION, 0)) != OBJ_OK)
        rc = DSAERR_DATABASE_FAULT;
    if (close_object(h) != OBJ_OK && rc == 0)
        rc = DSAERR_DATABASE_FAULT;
    return rc;
}

} // namespace
} // namespace orvl::dsa

using namespace orvl::dsa;

extern "C" DsaResult DsaCreateFaxJob(DsaDocHandle* handle, const DsaFaxJobRecord* record,
                                     uint32_t* id, uint32_t action) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            DocBlock* d = nullptr;
            if (DsaResult rc = doc_with_flag(handle, DSA_DOC_NEW, DSAERR_NOT_TEMP_DOCUMENT, &d))
                return rc;
            if (!record)
                return DSAERR_INVALID_PARAMETER;
            DsaFaxJobRecord r = *record;
            uint32_t type = DSA_JOB_FAX;
            return file_job(d, id, [&] {
                stamp_creator(&r);
                std::vector<IField> f = job_head(&r, nullptr, &type, &action);
                fax_tail(&r, &f);
                return f;
            });
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaCreatePrintJob(DsaDocHandle* handle, DsaPrintJobRecord* record,
                                       uint32_t* id, uint32_t action) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            DocBlock* d = nullptr;
            if (DsaResult rc = doc_with_flag(handle, DSA_DOC_NEW, DSAERR_NOT_TEMP_DOCUMENT, &d))
                return rc;
            if (!record)
                return DSAERR_INVALID_PARAMETER;
            DsaPrintJobRecord r{};
            uint32_t type = DSA_JOB_PRINT;
            return file_job(d, id, [&] {
                uint32_t paper = 0;
                record->paper_size =
                    read_u32(d->pub.object, OVAID_PAPER_SIZE, 0, &paper) == 0 ? paper : 256;
                r = *record;
                stamp_creator(&r);
                std::vector<IField> f = job_head(&r, nullptr, &type, &action);
                append(&f, {
                               {OVAID_PRINT_COPIES, 0, FieldKind::U32, &r.copies, 4},
                               {OVAID_CASSETTE, 0, FieldKind::U32, &r.cassette, 4},
                               {OVAID_PAPER_SIZE, 0, FieldKind::U32, &r.paper_size, 4},
                               {OVAID_CARTRIDGE, 0, FieldKind::U32, &r.cartridge, 4},
                               {OVAID_JOB_OFFSET, 0, FieldKind::U32, &r.job_offset, 4},
                           });
                return f;
            });
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaCreateFaxJobEx(const DsaFaxJobRecord* record, uint32_t* id,
                                       uint32_t action) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            if (DsaResult rc = check_connection())
                return rc;
            if (!record)
                return DSAERR_INVALID_PARAMETER;
            ObjectHandle h = 0;
            if (ck(NW_OVObjOpenObject(conn(), &h, OBJ_OPEN_NEW, OBJ_CLASS_DOCUMENT, 0, 0, 255,
                                      255)) != OBJ_OK)
                return DSAERR_DATABASE_FAULT;
            DsaFaxJobRecord r = *record;
            stamp_creator(&r);
            uint32_t type = DSA_JOB_FAX;
            std::vector<IField> f = job_head(&r, &r.created, &type, &action);
            f.push_back({OVAID_TOTAL_IMAGE_SIZE, 0, FieldKind::U32, &r.total_size, 4});
            fax_tail(&r, &f);
            fax_sources(&r, &f);
            if (write_ifields(OBJ_MULT_ON_HANDLE, h, 0, 0, f, nullptr) != OBJ_OK ||
                ck(NW_OVObjSignalEvent(conn(), h, 0, 0)) != OBJ_OK) {
                undo_create(h, 0);
                return DSAERR_DATABASE_FAULT;
            }
            if (id) {
                uint16_t st = ck(NW_OVObjGetId(conn(), h, id));
                if (st != OBJ_OK) {
                    undo_create(h, 0);
                    return st;
                }
            }
            uint16_t st = ck(NW_OVObjSetParent(conn(), h, OBJID_OUT_BOX));
            close_handle(h);
            return st;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaDeleteJob(uint32_t id) {
    return orvl::dsa::guarded_call([&]() -> DsaResult { return DsaDeleteDocument(id); },
                                   [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaGetJobInfo(uint32_t id, uint32_t* type, void* record) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            if (DsaResult rc = check_connection())
                return rc;
            if (!type)
                return DSAERR_INVALID_PARAMETER;
            uint32_t t = 0;
            std::vector<IField> f = {{OVAID_JOB_TYPE, 0, FieldKind::U32, &t, 4}};
            if (read_ifields(OBJ_MULT_OPEN_BY_ID | OBJ_MULT_CLOSE, id, 1, 0, f, nullptr) != OBJ_OK)
                return DSAERR_DATABASE_FAULT;
            *type = t;
            if (!record)
                return 0;
            std::vector<IField> fields;
            if (t == DSA_JOB_PRINT || t == DSA_JOB_PRINT_2) {
                auto* r = static_cast<DsaPrintJobRecord*>(record);
                memset(r, 0, sizeof *r);
                fields = print_read_fields(r);
            } else if (t == DSA_JOB_FAX || t == DSA_JOB_FAX_2) {
                auto* r = static_cast<DsaFaxJobRecord*>(record);
                memset(r, 0, sizeof *r);
                fields = fax_read_fields(r);
            } else {
                return DSAERR_NO_JOB_DATA;
            }
            if (read_ifields(OBJ_MULT_OPEN_BY_ID | OBJ_MULT_CLOSE, id, 1, 0, fields, nullptr) !=
                OBJ_OK)
                return DSAERR_DATABASE_FAULT;
            return 0;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaPutJobOnHold(uint32_t id) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult { return required_action(id, DSA_ACTION_HOLD, nullptr); },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaJobRestart(uint32_t id) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult { return required_action(id, DSA_ACTION_RESTART, nullptr); },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaJobStop(uint32_t id) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult { return required_action(id, DSA_ACTION_STOP, nullptr); },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaJobScheduleAt(uint32_t id, const OvDatetime* when) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            if (!when)
                return DSAERR_INVALID_PARAMETER;
            return required_action(id, DSA_ACTION_SCHEDULED, when);
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaChangeJobState(uint32_t, uint32_t) {
    return DSAERR_NOT_IMPLEMENTED;
}

extern "C" DsaResult DsaGetJobId(DsaDocHandle* handle, uint32_t* id) {
    return orvl::dsa::guarded_call([&]() -> DsaResult { return DsaGetDocIDFromHandle(handle, id); },
                                   [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" uint16_t DsaOpenJobAndRead(uint32_t id, const OVObjReadItem* items) {
    return orvl::dsa::guarded_call(
        [&]() -> uint16_t {
            if (DsaResult rc = check_connection())
                return rc;
            if (!items)
                return DSAERR_INVALID_PARAMETER;
            ObjectHandle h = 0;
            uint16_t rc = open_by_id(id, OBJ_CLASS_ANY, 1, 0, &h);
            if (rc != OBJ_OK)
                return rc;
            rc = ck(NW_OVObjReadMultAttr(conn(), OBJ_MULT_ON_HANDLE, h, 0, 0, &h, items));
            close_handle(h);
            return rc;
        },
        [] { return uint16_t(DSAERR_OUT_OF_MEMORY); });
}

extern "C" DsaResult DsaCountUnexaminedFailedJobs(uint32_t folder_id, uint16_t* count) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            if (DsaResult rc = check_connection())
                return rc;
            if (!count)
                return DSAERR_INVALID_PARAMETER;
            *count = 0;
            const uint32_t user = state().user_id;
            std::vector<uint32_t> ids;
            if (DsaResult rc = children_of(OBJ_CLASS_DOCUMENT, folder_id, &ids))
                return rc;
            uint16_t n = 0;
            for (uint32_t id : ids) {
                union {
                    DsaFaxJobRecord fax;
                    DsaPrintJobRecord print;
                } rec;
                uint32_t type = 0;
                DsaResult rc = DsaGetJobInfo(id, &type, &rec);
                if (rc == DSAERR_NO_JOB_DATA)
                    continue; // a document that is no job
                if (rc != 0)
                    return rc;
                uint32_t state_word = type == DSA_JOB_PRINT || type == DSA_JOB_PRINT_2
                                          ? rec.print.sch_job_state
                                          : rec.fax.sch_job_state;
                if ((state_word & 0xFFFF) != 2)
                    continue;
                uint32_t examined = 0;
                if (DsaGetDocUserData(id, user, 1, 4, &examined) != 0 || examined == 0)
                    ++n;
            }
            *count = n;
            return 0;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}
