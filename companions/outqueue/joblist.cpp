// The fax manager's job list.
#include "outqueue/joblist.h"

#include "osglue/boundary.h"
#include "osglue/sysclock.h"
#include "pageops/pageops.h"
#include "widgetkit/widgetkit.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <new>

namespace orvl::outqueue {

namespace {

// Record fields have a fixed size and may fill it without a terminating zero, so the length is
// limited to the field.
std::string text_of(const char* field, std::size_t size) {
    return std::string(field, strnlen(field, size));
}

// Text, icon and priority of a display state.
StateInfo by_display(JobDisplayState d) {
    // These values repeat those in MapJobState and must be changed together with them. Rows store
    // only the display state, and text, icon and priority are looked up again from here.
    switch (d) {
    case JDS_ON_HOLD:
        return {d, 10305, 334, 9};
    case JDS_FAILED:
        return {d, 10307, 333, 5};
    case JDS_COMPLETED:
        return {d, 10301, 330, 6};
    case JDS_SCHEDULED:
        return {d, 10304, 335, 4};
    case JDS_RETRY:
        return {d, 10302, 332, 3};
    case JDS_QUEUED:
        return {d, 10309, 331, 2};
    case JDS_ACTIVE:
        return {d, 10303, 330, 1};
    case JDS_STOPPED:
        return {d, 10306, 336, 8};
    case JDS_STOP_PENDING:
        return {d, 10310, 336, 7};
    default:
        return {JDS_UNKNOWN, 10308, 331, 0};
    }
}

} // namespace

// Turns the server's job state into a display state with its text, icon and priority. Bits outside
// the mask are ignored, and several raw states may share one display: 0 and 6 both show as
// scheduled.
StateInfo MapJobState(std::uint32_t job_state, std::uint32_t abortion) {
    switch (job_state & kStateMask) {
    case 0:
        return {JDS_SCHEDULED, 10304, 335, 4};
    case 1:
        return {JDS_COMPLETED, 10301, 330, 6};
    case 2:
        return {JDS_FAILED, 10307, 333, 5};
    case 3:
        return {JDS_STOPPED, 10306, 336, 8};
    case 4:
    case 0x80000004:
        // An active job whose abortion field is set is still being stopped, so it shows as stop
        // pending.
        return abortion == 0 ? StateInfo{JDS_ACTIVE, 10303, 330, 1}
                             : StateInfo{JDS_STOP_PENDING, 10310, 336, 7};
    case 5:
        return {JDS_QUEUED, 10309, 331, 2};
    case 6:
        return {JDS_SCHEDULED, 10304, 335, 4};
    case 7:
        return {JDS_ON_HOLD, 10305, 334, 9};
    case 0x80000005:
    case 0x80000006:
        return {JDS_RETRY, 10302, 332, 3};
    default:
        return {JDS_UNKNOWN, 10308, 331, 0};
    }
}

CJobList::CJobList(std::string user_nos_name, StringSource strings)
    : user_(std::move(user_nos_name)), strings_(std::move(strings)) {}

CJobList::~CJobList() = default;

// The comparison ignores case, so an owner stored as "ANNEX" matches the user "annex".
bool CJobList::OwnedByUser(const std::string& owner) const {
    return strcasecmp(owner.c_str(), user_.c_str()) == 0;
}

bool CJobList::IsOwn(std::size_t i) const {
    return OwnedByUser(rows_[i]->owner);
}

// Gives 0 for an empty outbox and also when it can't be read. The set is established just for its
// count and released at once.
std::uint16_t CJobList::CountOutbox() const {
    std::uint32_t outbox = 0;
    if (DsaGetWellKnownId(DSA_WK_OUT_BOX, &outbox) != 0)
        return 0;
    DsaSet* set = nullptr;
    std::uint16_t count = 0;
    if (DsaEstablishSet(kClassJob, outbox, 0, &set, &count) != 0)
        return 0;
    DsaReleaseSet(set);
    return count;
}

// Returns null for a type that is neither print nor fax, which Reload takes as a job to leave out.
// The record must already hold the data for the given type.
std::unique_ptr<CJobAttributes> CJobList::BuildRow(std::uint32_t id, std::uint32_t type,
                                                   const JobRecord& rec) const {
    auto row = std::make_unique<CJobAttributes>();
    row->job_id = id;
    DocXDocumentInfo info{};
    // Name and date come from the document first; a fax may replace both below. If the document
    // can't be read, they keep their defaults.
    if (DocXGetDocumentInfo(id, &info) == 0) {
        row->name = text_of(info.name, sizeof info.name);
        row->created = CUTime(info.created);
    }
    if (type == DSA_JOB_PRINT || type == DSA_JOB_PRINT_2) {
        const DsaPrintJobRecord& p = rec.print;
        row->owner = text_of(p.creator, sizeof p.creator);
        row->kind = KIND_PRINT;
        // Pages times copies, cut to 16 bits: pages 3 to 7 in 2 copies give (7 - 3 + 1) * 2 = 10.
        // A product above 65535 wraps.
        row->pages = std::uint16_t(std::uint16_t(p.ending_page - p.starting_page + 1) *
                                   std::uint16_t(p.copies));
        row->size = p.total_size;
        row->state = MapJobState(p.sch_job_state, p.job_abortion).display;
        return row;
    }
    if (type == DSA_JOB_FAX) {
        const DsaFaxJobRecord& f = rec.fax;
        // A zero month or day marks a creation date that was never filled in; the document's name
        // and date are then kept.
        if (f.created.month != 0 && f.created.day != 0) {
            row->name = text_of(f.creator_id_text, sizeof f.creator_id_text);
            row->created = ConvertToCUTime(&f.created);
        }
        row->owner = text_of(f.creator, sizeof f.creator);
        row->kind = KIND_FAX;
        row->pages = std::uint16_t(f.ending_page - f.starting_page + 1);
        row->size = f.total_size;
        row->connection_id = text_of(f.connection_id, sizeof f.connection_id);
        row->fax_number = text_of(f.recip_fax_no, sizeof f.recip_fax_no);
        row->subject = text_of(f.fax_memo, sizeof f.fax_memo);
        row->related[0] = f.source_documents[0];
        row->related[1] = f.source_documents[1];
        row->state = MapJobState(f.sch_job_state, f.job_abortion).display;
        // Only raw state 6 carries a send time. Raw state 0 also shows as scheduled but keeps no
        // time here, so its date column falls back to the creation time.
        if ((f.sch_job_state & kStateMask) == 6)
            row->scheduled = ConvertToCUTime(&f.scheduled);
        return row;
    }
    return nullptr;
}

// Builds the list anew from the outbox. On failure it returns false with the list empty, never
// half filled. Old rows are destroyed at the start, so references to them and their selection
// marks do not survive.
bool CJobList::Reload() {
    rows_.clear();
    if (CountOutbox() == 0)
        return true;
    std::uint32_t outbox = 0;
    DsaSet* set = nullptr;
    std::uint16_t count = 0;
    if (DsaGetWellKnownId(DSA_WK_OUT_BOX, &outbox) != 0 ||
        DsaEstablishSet(kClassJob, outbox, 0, &set, &count) != 0)
        return false;
    // One buffer that holds either record (DsaGetJobInfo fills the one of
    // the job's type).
    std::unique_ptr<JobRecord> record(new (std::nothrow) JobRecord);
    bool ok = record != nullptr;
    // The loop ends through ok instead of returning, so that the set is released on failure too.
    for (std::uint16_t i = 0; ok && i < count; ++i) {
        std::uint32_t id = 0;
        if (DsaGetMember(set, i, &id) != 0) {
            ok = false;
            break;
        }
        std::uint32_t type = 0;
        // A job whose record can't be read, for instance because it has just gone, is skipped
        // without failing the reload.
        if (DsaGetJobInfo(id, &type, record.get()) != 0)
            continue;
        const bool print = type == DSA_JOB_PRINT || type == DSA_JOB_PRINT_2;
        const char* creator = print ? record->print.creator : record->fax.creator;
        const std::uint32_t state =
            (print ? record->print.sch_job_state : record->fax.sch_job_state) & kStateMask;
        // Other users' jobs are listed only while they still matter to the queue. Their completed
        // (1), failed (2), stopped (3) and held (7) jobs are hidden, while the user's own are
        // shown in every state.
        if (!OwnedByUser(text_of(creator, 48)) &&
            (state == 1 || state == 2 || state == 3 || state == 7))
            continue;
        // A job type that gives no row is left out; the others are listed.
        // A row that can not be made or appended fails the reload.
        // The set is released below, so the failure is answered here.
        ok = osglue::guarded(
            [&] {
                if (auto row = BuildRow(id, type, *record))
                    rows_.push_back(std::move(row));
                return true;
            },
            [] { return false; });
    }
    DsaReleaseSet(set);
    if (!ok) {
        rows_.clear();
        return false;
    }
    SortByPriority();
    return true;
}

// A selection sort that puts the lowest priority number first: active (1), then queued (2), and on
// hold (9) last. Unknown states have 0 and lead the list. Rows of equal priority may change their
// order, because swaps move rows over one another.
void CJobList::SortByPriority() {
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        std::size_t best = i;
        for (std::size_t j = i + 1; j < rows_.size(); ++j)
            if (by_display(rows_[j]->state).priority < by_display(rows_[best]->state).priority)
                best = j;
        if (best != i)
            std::swap(rows_[i], rows_[best]);
    }
}

// Counts the marks stored in the rows; delete_many relies on this number to know when it has met
// the last selected row.
std::size_t CJobList::CountSelected() const {
    std::size_t n = 0;
    for (const auto& r : rows_)
        n += r->selected ? 1 : 0;
    return n;
}

int CJobList::GetIcon(std::size_t i) const {
    return by_display(rows_[i]->state).icon;
}

std::string CJobList::GetCellText(std::size_t i, int column) const {
    const CJobAttributes& r = *rows_[i];
    char buf[64];
    switch (column) {
    case COL_STATUS:
        return " " + strings_(by_display(r.state).text_id);
    case COL_TEL:
        return r.fax_number;
    case COL_CONNECTION_ID:
        return r.connection_id;
    case COL_SUBJECT:
        return r.subject;
    case COL_NAME:
        return r.name;
    case COL_PAGES:
        std::snprintf(buf, sizeof buf, "  %d", int(r.pages));
        return buf;
    case COL_SIZE:
        // Kilobytes are counted as 1000 and rounded down, so 2500 shows as 2KB and 999 as 0KB.
        std::snprintf(buf, sizeof buf, "%uKB", unsigned(r.size / 1000));
        return buf;
    case COL_DATE: {
        // A scheduled job shows its send time if it has one, and other jobs their creation time.
        // Without either, the cell holds a single space.
        CUTime t = 0;
        if (r.state == JDS_SCHEDULED && r.scheduled > 0)
            t = r.scheduled;
        else if (r.created > 0)
            t = r.created;
        if (t <= 0)
            return " ";
        char out[UI_FORMAT_TIME_SIZE] = {};
        UIFormatTime(out, t);
        return out;
    }
    default:
        return {};
    }
}

// Queries the server instead of using the stored row, so the answer can be newer than what the
// list shows. It is empty if the job can't be read or is neither print nor fax.
std::optional<JobDisplayState> CJobList::CurrentState(std::uint32_t job_id) const {
    auto rec = std::make_unique<JobRecord>();
    std::uint32_t type = 0;
    if (DsaGetJobInfo(job_id, &type, rec.get()) != 0)
        return std::nullopt;
    if (type == DSA_JOB_PRINT || type == DSA_JOB_PRINT_2)
        return MapJobState(rec->print.sch_job_state, rec->print.job_abortion).display;
    if (type == DSA_JOB_FAX)
        return MapJobState(rec->fax.sch_job_state, rec->fax.job_abortion).display;
    return std::nullopt;
}

// Polls until the job is at rest, then deletes it. Jobs that are not faxes, or can no longer be
// read, give false at once. The caller must have stopped a running job first, or the wait is
// likely to run out.
bool CJobList::DeleteJob(std::uint32_t job_id, const Relinquish& relinquish) {
    const std::uint64_t end = osglue::clock::now_ms() + std::uint64_t(kDeleteWaitMs);
    auto rec = std::make_unique<JobRecord>();
    for (;;) {
        std::uint32_t type = 0;
        if (DsaGetJobInfo(job_id, &type, rec.get()) != 0 || type != DSA_JOB_FAX)
            return false;
        const std::uint32_t state = rec->fax.sch_job_state;
        // These raw states are waiting (0), completed, failed, stopped and on hold (7); in any
        // other the loop waits and reads the record again.
        if (state == 0 || state == 1 || state == 2 || state == 3 || state == 7)
            return DsaDeleteJob(job_id) == 0;
        // The deadline is tested after the state, so the job is checked at least once, and once
        // more after the last wait.
        if (osglue::clock::now_ms() >= end)
            return false;
        // The caller's function can keep the window alive during the wait, as stop_and_delete does
        // with wait_step. Without one, the thread simply sleeps.
        if (relinquish)
            relinquish(kDeletePollMs);
        else
            osglue::clock::sleep_ms(kDeletePollMs);
    }
}

} // namespace orvl::outqueue
