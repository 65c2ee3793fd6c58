// The background job list of the indexing server: automatic indexing of
// documents and searches, each kind worked through in arrival order by at
// most its limit of threads (1 by default).
//
// Records are shared between the list and the thread working on them, so a
// record removed while its thread runs (results taken early, list cleared)
// stays alive until that thread lets go of it; the thread then drops its
// work without touching the list again for that record.
#include <atomic>
#include <cstdio>
#include <list>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "autoindex/autoindex.h"
#include "dochandles/hylclientdoc.h"
#include "indexfaults/isrerr.h"
#include "indexstore/indexstore.h"
#include "indexwire/isrserver.h"
#include "indexwire/isrserver_internal.h"
#include "osglue/boundary.h"
#include "osglue/profile.h"

namespace orvl::indexwire::server {
namespace {

using Kind = AutoindexCommon::BKGR_JOB_TYPE;
using State = AutoindexCommon::BKKGROUND_JOB_STATE;

constexpr const char* kModule = "isrcssrv";
constexpr const char* kBkgModule = "isrcsbkg";

// Formats into a fixed buffer: snprintf cuts a longer line to 255 characters and still ends it
// with a null, so a long message loses its tail but never overruns.
void log_line(IsrDefs::ISTAT status, const char* module, const char* format, auto... args) {
    char text[256];
    std::snprintf(text, sizeof text, format, args...);
    IsrErr::LogErr(status, text, module);
}

// Hashes the thread id and keeps the low 32 bits. Two threads may share a tag, so it serves the
// log and must not be used to identify a thread.
uint32_t thread_tag(std::thread::id id) {
    return static_cast<uint32_t>(std::hash<std::thread::id>{}(id));
}

// Guards both test hooks below. Their users copy the function under this lock and call the copy
// after letting go, so a long run or a blocking gate does not hold up SetAutoIndexRunner or
// SetSearchGateForTest.
std::mutex runner_mutex;
AutoIndexRunner runner;
std::function<void(int32_t)> search_gate;

// One queued or running piece of work. Where both locks are needed, the list's mutex_ is taken
// first and the record's lock second; taking them the other way round could deadlock with queue()
// or take_next().
struct Job {
    Kind kind = AutoindexCommon::JOB_AUTOINDEX;
    int32_t id = 0;
    bool hasThread = false; // under the list's lock
    uint32_t threadTag = 0; // the working thread, for the log
    // Goes from false to true and is not set back. It is atomic because the working thread polls
    // it without holding a lock, while the list sets it under its own.
    std::atomic<bool> cancelled{false};
    SessionKey owner = 0; // a search: the session that started it
    std::mutex lock;      // state and the automatic indexing fields
    State state = AutoindexCommon::JOB_QUEUED;
    // Requests merged into this record since its thread last picked up work; above zero, it makes
    // the thread go round once more.
    int32_t redo = 0;
    int32_t document = 0;
    // Change mask bits not yet picked up by the thread. Merged requests are ORed in, and picking
    // up sets it to 0.
    int32_t pending = 0;
    // The working thread uses these three without the lock while the state is running. Others may
    // touch the hits only once the state, read under the lock, says the search is done.
    std::unique_ptr<IsrQueryData> query;
    std::unique_ptr<IsrDocDomain> domain;
    std::unique_ptr<IsrDocRankedDomain> hits;

    State get_state() {
        std::lock_guard g(lock);
        return state;
    }
    void set_state(State s) {
        std::lock_guard g(lock);
        state = s;
    }
};
using JobPtr = std::shared_ptr<Job>;

// A thread and the flag it sets as its last step, so that a finished thread can be told from a
// busy one without waiting for it.
struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
};

// The records in arrival order, the threads and the slots they occupy, all under mutex_. A started
// thread holds one slot of its kind until take_next() finds nothing for it or it calls
// give_back_slot(); doing both would count it out twice.
class JobList {
public:
    // The threads must be joined before workers_ is destroyed, since destroying a joinable
    // std::thread terminates the process.
    ~JobList() { clear(); }

    IsrDefs::ISTAT queue(JobPtr job, int32_t* id);
    JobPtr take_next(Kind kind);
    // For a thread that ends without a take_next() that returned null, such as one that got no
    // connection.
    void give_back_slot(Kind kind) {
        std::lock_guard g(mutex_);
        --running_[kind];
    }
    void clear();
    JobPtr find(int32_t id) {
        std::lock_guard g(mutex_);
        for (auto& j : jobs_)
            if (j->id == id)
                return j;
        return nullptr;
    }
    // Removes the session's searches, stopping a running one.
    void remove_session(SessionKey owner) {
        // The flag is set before the erase, because the iterator is no longer valid afterwards.
        // Automatic indexing records stay, as they belong to no session.
        std::lock_guard g(mutex_);
        for (auto it = jobs_.begin(); it != jobs_.end();) {
            if ((*it)->kind == AutoindexCommon::JOB_SEARCH && (*it)->owner == owner) {
                (*it)->cancelled = true;
                it = jobs_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Removes the record from the list (it stays alive for its thread).
    void remove(const JobPtr& job) {
        // Also sets the flag on a record that has already left the list; removing it a second time
        // does nothing.
        std::lock_guard g(mutex_);
        job->cancelled = true;
        jobs_.remove(job);
    }
    // The kind indexes two-element arrays, hence the range check. A higher limit takes effect at
    // the next queue() of that kind. A lower one stops no thread: those running go on taking
    // queued records until none is left.
    IsrDefs::ISTAT set_limit(int32_t kind, int32_t limit) {
        if ((kind != 0 && kind != 1) || limit <= 0)
            return IsrDefs::PARAMETER_ERROR;
        std::lock_guard g(mutex_);
        limit_[kind] = limit;
        return IsrDefs::OK_STATUS;
    }
    int32_t limit(int32_t kind) {
        if (kind != 0 && kind != 1)
            return -1;
        std::lock_guard g(mutex_);
        return limit_[kind];
    }

private:
    void start_threads(Kind kind);
    void join_finished();
    uint32_t new_id();

    std::mutex mutex_;
    std::list<JobPtr> jobs_;
    // Occupied slots by kind. Changed only under mutex_.
    int32_t running_[2] = {0, 0};
    int32_t limit_[2] = {1, 1};
    int32_t nextId_ = 1;
    std::list<Worker> workers_;
};

JobList& job_list() {
    static JobList list;
    return list;
}

void search_thread(JobPtr job);
void auto_index_thread(JobPtr job);

// Needs mutex_ held. Ids stay positive, so 0 can mean "no job": after 2147483647 the counter
// returns to 1, and if 1 is still in the list, 2 is tried next.
uint32_t JobList::new_id() {
    for (;;) {
        int32_t id = nextId_;
        nextId_ = nextId_ == INT32_MAX ? 1 : nextId_ + 1;
        bool used = false;
        for (auto& j : jobs_)
            used = used || j->id == id;
        if (!used)
            return static_cast<uint32_t>(id);
    }
}

// Needs mutex_ held. Joining under the lock does not deadlock, because a thread whose flag is set
// is past its last use of the list.
void JobList::join_finished() {
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (it->done->load()) {
            it->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

// Adds the record, or merges an automatic indexing request into a live record of the same
// document; the id returned is then the older record's and the new one is dropped. On failure the
// id is left untouched.
IsrDefs::ISTAT JobList::queue(JobPtr job, int32_t* id) {
    std::lock_guard g(mutex_);
    join_finished();
    // Purge the records that have ended.
    for (auto it = jobs_.begin(); it != jobs_.end();) {
        // A finished search stays, because its hits still wait to be fetched. Finished indexing
        // and failed jobs go, so their ids can be looked up only until the next job of either kind
        // is queued.
        State s = (*it)->get_state();
        if (s != AutoindexCommon::JOB_QUEUED && s != AutoindexCommon::JOB_RUNNING &&
            s != AutoindexCommon::JOB_SEARCH_DONE)
            it = jobs_.erase(it);
        else
            ++it;
    }
    JobPtr result;
    if (job->kind == AutoindexCommon::JOB_AUTOINDEX) {
        for (auto& j : jobs_) {
            if (j->kind != AutoindexCommon::JOB_AUTOINDEX || j->document != job->document)
                continue;
            // Checking the state and merging must happen under one hold of this lock. The thread
            // decides to finish under the same lock, so a request either arrives before its last
            // look at redo or finds the record finished and gets a new one.
            std::lock_guard r(j->lock);
            if (j->state != AutoindexCommon::JOB_QUEUED && j->state != AutoindexCommon::JOB_RUNNING)
                continue;
            const int32_t old = j->pending;
            // With mask 1 still waiting, a request for 4 makes it 5 and one run covers both. If
            // the thread has already taken the 1, pending is 0 and becomes 4, so the extra round
            // does only the new part.
            j->pending |= job->pending;
            ++j->redo;
            log_line(IsrDefs::OK_STATUS, kModule,
                     "Auto index of %d Added to Existing thread 0x%x (Data 0x%x). Mask %d->%d "
                     "Redo count %d",
                     j->document, j->threadTag, static_cast<unsigned>(j->id), old, j->pending,
                     j->redo);
            result = j;
            break;
        }
    }
    if (!result) {
        job->id = static_cast<int32_t>(new_id());
        jobs_.push_back(job);
        result = job;
    }
    // Called after a merge too, which gives a record still waiting without a thread another chance
    // to get one.
    start_threads(job->kind);
    // A new record that got no thread while none of its kind runs was
    // refused a thread for want of memory, and no thread would come back to
    // take it: it goes, rather than wait for ever as queued.
    if (result == job && !job->hasThread && running_[job->kind] == 0) {
        jobs_.remove(job);
        return IsrDefs::MEMORY_ALLOCATION_ERROR;
    }
    *id = result->id;
    return IsrDefs::OK_STATUS;
}

// Needs mutex_ held. Passes over the list until the limit is reached or a pass starts nothing.
// With limit 3 and one queued record, the first pass starts a thread, the second finds no work and
// ends the loop.
void JobList::start_threads(Kind kind) {
    bool started = false;
    bool again = running_[kind] < limit_[kind];
    while (again) {
        again = false;
        for (auto& j : jobs_) {
            if (running_[kind] >= limit_[kind])
                break;
            if (j->kind != kind || j->hasThread || j->get_state() != AutoindexCommon::JOB_QUEUED)
                continue;
            // The record is marked running before its thread starts: a
            // thread that finishes at once must not have its final state
            // overwritten afterwards.
            bool made = false;
            try {
                // Whatever can fail for memory comes before the record is touched, so the outer
                // catch has nothing to undo.
                auto done = std::make_shared<std::atomic<bool>>(false);
                workers_.push_back({std::thread(), done});
                j->hasThread = true;
                j->set_state(AutoindexCommon::JOB_RUNNING);
                try {
                    // A copy of the pointer, not the list's element: the thread's own share keeps
                    // the record alive after it is removed from the list.
                    JobPtr job = j;
                    workers_.back().thread = std::thread([job, done] {
                        if (job->kind == AutoindexCommon::JOB_SEARCH)
                            search_thread(job);
                        else
                            auto_index_thread(job);
                        done->store(true);
                    });
                    made = true;
                } catch (const std::exception&) {
                    // No thread was created, so the empty worker must go, as joining it later
                    // would throw, and the record becomes available again.
                    workers_.pop_back();
                    j->hasThread = false;
                    j->set_state(AutoindexCommon::JOB_QUEUED);
                }
            } catch (const std::exception&) {
            }
            if (!made) {
                log_line(IsrDefs::INTERNAL_ERROR, kModule,
                         "Job Type %d. Data handle 0x%x Failed to execute", static_cast<int>(kind),
                         static_cast<unsigned>(j->id));
                continue;
            }
            j->threadTag = thread_tag(workers_.back().thread.get_id());
            // Counting after the start is in time: the new thread can lower the count only under
            // mutex_, which is held here.
            ++running_[kind];
            log_line(IsrDefs::OK_STATUS, kModule,
                     "Job Type %d. Data handle 0x%x Started thread 0x%x execution",
                     static_cast<int>(kind), static_cast<unsigned>(j->id), j->threadTag);
            started = true;
            again = true;
        }
        again = again && running_[kind] < limit_[kind];
    }
    if (!started)
        log_line(IsrDefs::OK_STATUS, kModule, "Job Type %d. Cannot execute additional job",
                 static_cast<int>(kind));
}

// Hands the calling thread its next record, keeping its slot, or gives the slot back and returns
// null. Search and count change share one lock hold: a record queued earlier is found here, one
// queued later sees the free slot and gets a new thread.
JobPtr JobList::take_next(Kind kind) {
    std::lock_guard g(mutex_);
    for (auto& j : jobs_) {
        if (j->kind != kind || j->hasThread || j->get_state() != AutoindexCommon::JOB_QUEUED)
            continue;
        j->hasThread = true;
        j->threadTag = thread_tag(std::this_thread::get_id());
        j->set_state(AutoindexCommon::JOB_RUNNING);
        log_line(IsrDefs::OK_STATUS, kModule, "Grabed new Data 0x%x for job 0x%x type %d",
                 static_cast<unsigned>(j->id), j->threadTag, static_cast<int>(kind));
        return j;
    }
    --running_[kind];
    return nullptr;
}

// Joins outside the lock, because a thread needs mutex_ to learn that the list is empty. Must not
// be called from one of the worker threads, which would then wait for itself. The slots are not
// reset here; each thread returns its own.
void JobList::clear() {
    std::list<Worker> workers;
    {
        std::lock_guard g(mutex_);
        for (auto& j : jobs_)
            j->cancelled = true;
        jobs_.clear();
        workers.swap(workers_);
    }
    // The threads see an empty list and end after their current record.
    for (auto& w : workers)
        w.thread.join();
}

// Works through searches on one connection kept for the life of the thread. If it cannot be
// opened, only the record in hand fails.
void search_thread(JobPtr job) {
    IsrDefs::ISTAT st;
    auto db = open_connection(&st);
    if (!db) {
        log_line(IsrDefs::DATABASE_ACCESS_ERROR, kBkgModule,
                 "Seatch by thread: Cannot get new database handle");
        job->set_state(AutoindexCommon::JOB_FAILED);
        job_list().give_back_slot(AutoindexCommon::JOB_SEARCH);
        return;
    }
    IsrSearchInterface search(db.get());
    while (job) {
        std::function<void(int32_t)> gate;
        {
            std::lock_guard g(runner_mutex);
            gate = search_gate;
        }
        if (gate)
            gate(job->id);
        if (!job->cancelled && job->query && job->domain && job->hits) {
            // A search cancelled while it runs stops before its next document.
            search.SetStopFlag(&job->cancelled);
            // Runs without the record's lock, so status queries are answered while the search is
            // under way.
            const IsrDefs::ISTAT st =
                search.Search(job->query.get(), job->domain.get(), *job->hits);
            // The flag lives in the record, which may be freed once the next one is taken, so the
            // interface must not keep pointing to it.
            search.SetStopFlag(nullptr);
            std::lock_guard g(job->lock);
            // The inputs are released now; the hits stay until they are fetched. Only an aborted
            // search counts as failed; with another status the job is done and hands over what the
            // hits hold.
            job->domain.reset();
            job->query.reset();
            job->state = st == IsrDefs::EXTERNAL_ABORT ? AutoindexCommon::JOB_FAILED
                                                       : AutoindexCommon::JOB_SEARCH_DONE;
        } else {
            job->set_state(AutoindexCommon::JOB_FAILED);
        }
        job = job_list().take_next(AutoindexCommon::JOB_SEARCH);
    }
}

void auto_index_thread(JobPtr job) {
    IsrDefs::ISTAT st;
    auto db = open_connection(&st);
    if (!db) {
        job->set_state(AutoindexCommon::JOB_FAILED);
        job_list().give_back_slot(AutoindexCommon::JOB_AUTOINDEX);
        return;
    }
    // Declared after db and so destroyed before it, since it works on that connection.
    std::unique_ptr<IsrIndexingInterface> indexer;
    orvl::osglue::guarded(
        [&] {
            indexer = std::make_unique<IsrIndexingInterface>(db.get());
            while (job) {
                // Repeats for the same document while requests were merged during the last run.
                // Queued with mask 3 and joined by a request for 4 while running, it runs with 3,
                // then with 4, then finds redo at 0 and finishes.
                for (bool first = true;; first = false) {
                    int32_t mask, redo, document;
                    {
                        std::lock_guard g(job->lock);
                        if (!first && (job->redo == 0 || job->cancelled)) {
                            job->state = AutoindexCommon::JOB_FINISHED;
                            break;
                        }
                        mask = job->pending;
                        redo = job->redo;
                        document = job->document;
                        // Cleared in the same lock hold that reads them, so a request merged from
                        // here on counts for the next round.
                        job->pending = 0;
                        job->redo = 0;
                    }
                    if (!first)
                        log_line(IsrDefs::OK_STATUS, kModule,
                                 "Doing Additional Auto Indexing on Doc %d Change Mask=%d Numof "
                                 "requsts=%d",
                                 document, mask, redo);
                    // Goes to the next round instead of leaving the loop, so that the final state
                    // is set in one place, under the lock.
                    if (mask == 0 || job->cancelled)
                        continue;
                    if (snapshot_for_ocr()) {
                        // Through a handle made for the document, when it can be read.
                        HYLClientDocHandle handle(document);
                        // A document that does not exist is skipped, and the record still ends as
                        // finished.
                        if (handle.Exists())
                            run_auto_index(*indexer, db.get(), document, mask, &handle,
                                           &job->cancelled);
                    } else {
                        run_auto_index(*indexer, db.get(), document, mask, nullptr,
                                       &job->cancelled);
                    }
                }
                job = job_list().take_next(AutoindexCommon::JOB_AUTOINDEX);
            }
        },
        [&] {
            // This path does not end through take_next(), so the slot is returned here.
            job->set_state(AutoindexCommon::JOB_FAILED);
            job_list().give_back_slot(AutoindexCommon::JOB_AUTOINDEX);
        });
}

} // namespace

bool snapshot_for_ocr() {
    return ReadProfileInt("EDMS", "Snapshot Doc For OCR", 0) != 0;
}

IsrDefs::ISTAT run_auto_index(IsrIndexingInterface& indexer, CDatabase* db, int32_t document,
                              int32_t mask, IsrHostDocHandle* handle,
                              const std::atomic<bool>* stop) {
    AutoIndexRunner r;
    {
        std::lock_guard g(runner_mutex);
        r = runner;
    }
    // An installed runner replaces the indexer entirely and receives neither the handle nor the
    // stop flag.
    if (r)
        return r(db, document, mask);
    indexer.SetStopFlag(stop);
    const IsrDefs::ISTAT st =
        handle ? indexer.DocAutoIndex(*handle, mask) : indexer.DocAutoIndex(document, mask);
    // The indexer outlives the record that owns the flag and is used again for the next one.
    indexer.SetStopFlag(nullptr);
    return st;
}

IsrDefs::ISTAT queue_auto_index(int32_t document, int32_t mask) {
    return orvl::osglue::guarded(
        [&]() -> IsrDefs::ISTAT {
            auto job = std::make_shared<Job>();
            job->kind = AutoindexCommon::JOB_AUTOINDEX;
            job->document = document;
            job->pending = mask;
            int32_t id = 0;
            return job_list().queue(std::move(job), &id);
        },
        [] { return IsrDefs::INTERNAL_ERROR; });
}

// True also for ids that are not in the list or not positive; it refuses only a search that
// another session started.
bool job_visible_to(int32_t id, SessionKey session) {
    JobPtr job = id > 0 ? job_list().find(id) : nullptr;
    return !job || job->kind != AutoindexCommon::JOB_SEARCH || job->owner == session;
}

void drop_session_jobs(SessionKey session) {
    job_list().remove_session(session);
}

} // namespace orvl::indexwire::server

namespace orvl::indexwire {
// A run that has already copied the earlier runner finishes with it.
void SetAutoIndexRunner(AutoIndexRunner r) {
    std::lock_guard g(server::runner_mutex);
    server::runner = std::move(r);
}
void SetSearchGateForTest(std::function<void(int32_t)> gate) {
    std::lock_guard g(server::runner_mutex);
    server::search_gate = std::move(gate);
}
} // namespace orvl::indexwire

using namespace orvl::indexwire::server;

IsrDefs::ISTAT IsrServerApi::SetEdmsBkgrJobsLimit(AutoindexCommon::BKGR_JOB_TYPE kind,
                                                  int32_t limit) {
    return job_list().set_limit(kind, limit);
}

int32_t IsrServerApi::GetEdmsBkgrJobsLimit(AutoindexCommon::BKGR_JOB_TYPE kind) {
    return job_list().limit(kind);
}

// Drops the jobs of all sessions and returns after the threads have ended, so it may wait for the
// work in progress to stop.
IsrDefs::ISTAT IsrServerApi::ClearAllEdmsBkgrJobs() {
    job_list().clear();
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT IsrServerApi::StartSearch(std::unique_ptr<IsrQueryData> query,
                                         std::unique_ptr<IsrDocDomain> domain,
                                         std::unique_ptr<IsrDocRankedDomain> hits, int32_t* job) {
    *job = 0;
    return orvl::osglue::guarded(
        [&]() -> IsrDefs::ISTAT {
            auto record = std::make_shared<Job>();
            record->kind = AutoindexCommon::JOB_SEARCH;
            record->owner = session_;
            record->query = std::move(query);
            record->domain = std::move(domain);
            record->hits = std::move(hits);
            // The caller's id stays 0 if the record is refused.
            return job_list().queue(std::move(record), job);
        },
        [] { return IsrDefs::INTERNAL_ERROR; });
}

// Can be asked once per search: whatever its state, the record is removed. Asking while it still
// runs returns INFO_NOT_AVAILABLE and also cancels it, and a second call gets PARAMETER_ERROR.
IsrDefs::ISTAT IsrServerApi::GetSearchResults(int32_t id,
                                              std::unique_ptr<IsrDocRankedDomain>* hits) {
    hits->reset();
    JobPtr job = job_list().find(id);
    // Another session's search is not there for this one: it stays as it is.
    if (!job || job->kind != AutoindexCommon::JOB_SEARCH || job->owner != session_)
        return IsrDefs::PARAMETER_ERROR;
    IsrDefs::ISTAT st;
    {
        std::lock_guard g(job->lock);
        switch (job->state) {
        case AutoindexCommon::JOB_SEARCH_DONE:
            *hits = std::move(job->hits);
            st = IsrDefs::OK_STATUS;
            break;
        case AutoindexCommon::JOB_RUNNING:
            st = IsrDefs::INFO_NOT_AVAILABLE;
            break;
        default: // queued, finished, or failed: nothing to hand over
            st = IsrDefs::CALL_ERROR;
            break;
        }
    }
    // Comes after the record's lock is released, because remove() takes the list's lock, which has
    // to be taken first.
    job_list().remove(job);
    return st;
}

IsrDefs::ISTAT IsrServerApi::GetBackgroundJobStatus(int32_t id,
                                                    AutoindexCommon::BKKGROUND_JOB_STATE* state) {
    *state = AutoindexCommon::JOB_UNKNOWN;
    JobPtr job = id > 0 ? job_list().find(id) : nullptr;
    if (!job)
        return IsrDefs::PARAMETER_ERROR;
    // A queued job is reported as running. A finished indexing or a failed job gives CALL_ERROR
    // with the state left unknown, and PARAMETER_ERROR once queue() has purged it.
    switch (job->get_state()) {
    case AutoindexCommon::JOB_QUEUED:
    case AutoindexCommon::JOB_RUNNING:
        *state = AutoindexCommon::JOB_RUNNING;
        return IsrDefs::OK_STATUS;
    case AutoindexCommon::JOB_SEARCH_DONE:
        *state = AutoindexCommon::JOB_SEARCH_DONE;
        return IsrDefs::OK_STATUS;
    default:
        return IsrDefs::CALL_ERROR;
    }
}
