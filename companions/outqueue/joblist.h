// The fax manager's job list: the jobs of the shared Out Box the user sees,
// one row each in display order, with their display states, cell texts,
// selection flags and the deletion that waits until the server lets a job
// go. No user interface.
#pragma once

#include "dsa/dsa.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvl::outqueue {

// Display state of a job (JobDisplayState).
using JobDisplayState = std::uint16_t;

enum : std::uint16_t {
    JDS_UNKNOWN = 0,
    JDS_ON_HOLD = 2,
    JDS_FAILED = 3,
    JDS_COMPLETED = 4,
    JDS_SCHEDULED = 5,
    JDS_RETRY = 6,
    JDS_QUEUED = 7,
    JDS_ACTIVE = 8,
    JDS_STOPPED = 9,
    JDS_STOP_PENDING = 10,
};

// Kinds of a row.
enum : std::uint16_t { KIND_FAX = 1, KIND_PRINT = 2 };

inline constexpr std::uint32_t kStateMask = 0x8000FFFF;
// The shared Out Box's children that are jobs.
inline constexpr std::uint32_t kClassJob = 3;
// Bound of the deletion's wait, in process-clock milliseconds.
inline constexpr std::int64_t kDeleteWaitMs = 30000;
inline constexpr std::int64_t kDeletePollMs = 100;

// A job record as DsaGetJobInfo fills it: a fax or a print record.
union JobRecord {
    DsaFaxJobRecord fax;
    DsaPrintJobRecord print;
};

struct StateInfo {
    JobDisplayState display;
    int text_id; // string of the status text
    int icon;    // bitmap id
    int priority;
};

// The display state of a job state (masked here) and abortion word.
StateInfo MapJobState(std::uint32_t job_state, std::uint32_t abortion);

// One row.
struct CJobAttributes {
    std::uint32_t job_id = 0;
    std::string owner;
    JobDisplayState state = JDS_UNKNOWN;
    std::uint16_t kind = 0;
    std::uint32_t size = 0;
    std::uint16_t pages = 0;
    CUTime created = 0;
    std::string name;
    std::string subject;
    std::string connection_id;
    std::string fax_number;
    std::uint32_t selected = 0;
    CUTime scheduled = 0;
    std::uint32_t related[2] = {0, 0};
};

enum : int {
    COL_STATUS = 0,
    COL_TEL,
    COL_CONNECTION_ID,
    COL_SUBJECT,
    COL_NAME,
    COL_PAGES,
    COL_SIZE,
    COL_DATE,
    COL_COUNT,
};

// Texts of the string table by id.
using StringSource = std::function<std::string(int id)>;
// Waits `ms` process-clock milliseconds while a deletion waits for the
// server (the program keeps its window painting meanwhile).
using Relinquish = std::function<void(std::int64_t ms)>;

class CJobList {
public:
    CJobList(std::string user_nos_name, StringSource strings);
    virtual ~CJobList();

    // Empties the list, reads it again and sorts it; false when a member of
    // the Out Box's set could not be read (the list is then empty).
    bool Reload();

    std::size_t GetCount() const { return rows_.size(); }
    // Class-3 children of the shared Out Box; 0 when they can not be
    // counted.
    std::uint16_t CountOutbox() const;

    const CJobAttributes& Row(std::size_t i) const { return *rows_[i]; }
    std::uint32_t GetJobId(std::size_t i) const { return rows_[i]->job_id; }
    bool IsOwn(std::size_t i) const;
    int GetIcon(std::size_t i) const;
    std::string GetCellText(std::size_t i, int column) const;
    static bool HasIcon(int column) { return column == COL_STATUS; }

    bool IsSelected(std::size_t i) const { return rows_[i]->selected != 0; }
    void SetSelected(std::size_t i, bool on) { rows_[i]->selected = on ? 1 : 0; }
    std::size_t CountSelected() const;

    // The job's display state read from the server now; none when the read
    // fails or the job is neither a fax nor a print job.
    std::optional<JobDisplayState> CurrentState(std::uint32_t job_id) const;

    // Deletes a fax job once the server has let it go, waiting in steps of
    // 100 ms for at most kDeleteWaitMs; false when the job can not be read,
    // is no fax job, stays running past the bound or is refused.
    bool DeleteJob(std::uint32_t job_id, const Relinquish& relinquish);

    // Whether the owner text is the user's (case-insensitive).
    bool OwnedByUser(const std::string& owner) const;

    const std::string& user() const { return user_; }

private:
    // A row of the job, or none for a job type that gives none.
    std::unique_ptr<CJobAttributes> BuildRow(std::uint32_t id, std::uint32_t type,
                                             const JobRecord& record) const;
    void SortByPriority();

    std::string user_;
    StringSource strings_;
    std::vector<std::unique_ptr<CJobAttributes>> rows_;
};

} // namespace orvl::outqueue
