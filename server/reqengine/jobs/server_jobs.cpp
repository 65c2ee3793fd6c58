// Server jobs: the sessions' slots, the three job queues and threads, and the
// start and poll of copy data, copy or delete folder and copy document.
#include "reqengine/jobs/serverjobs.h"

#include "osglue/boundary.h"
#include "osglue/debuglog.h"
#include "osglue/sysclock.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <thread>

namespace orvl::reqengine::jobs {
namespace {

// Runs long store operations outside the requests that ask for them. start_job checks the handles,
// queues a JobRecord and marks the session's slot as queued; the kind's job_thread takes the
// records in order, runs the store call and writes the outcome to the slot, from which poll hands
// it out. Slots are keyed by session within a kind, and a serial ties a record to its slot.
// ServerJobsInitialize has to run before a start is accepted. Where locks nest, the module's mu
// comes first, then the kind's mu, then its qmu.
enum class Kind { CopyData, Folder, CopyDocument };
// Finer than Kind: CopyFolder and DeleteFolder both go through the Folder kind and so share its
// queue, thread and slots.
enum class Op { CopyData, CopyFolder, DeleteFolder, CopyDocument };

struct JobRecord {
    uint64_t serial = 0;
    uint32_t session = 0;
    Op op = Op::CopyData;
    // For every operation w[4] holds the first handle; w[5] is a second handle for CopyData and 0
    // otherwise.
    uint32_t w[6] = {}; // the request's words, in the store call's order
};

// What poll reports for one session and kind. A session without an entry reads the same as a
// default Slot, so entries can be erased freely.
struct Slot {
    uint16_t status = JOB_NONE;
    uint32_t result = 0;
    uint64_t job = 0; // serial of the queued or running job, 0 when none
};

// One kind: its lock (slots), its queue and its thread.
struct KindState {
    std::mutex mu;
    std::map<uint32_t, Slot> slots;
    // Separate from mu, so a thread waiting for work does not hold up polls.
    std::mutex qmu;
    std::condition_variable qcv;
    std::deque<std::unique_ptr<JobRecord>> queue; // null item: quit
    std::thread thread;
    bool running = false; // the thread has not ended
    std::condition_variable ended;
};

struct Module {
    std::mutex mu; // start and stop
    bool started = false;
    // Set before the threads start and read by them without a lock, so it must not change while
    // they run.
    JobObjectAccess access;
    KindState kinds[3];
    // Incremented before use, so the first job gets 1 and 0 stays free to mean no job.
    uint64_t next_serial = 0;
};

Module& mod() {
    static Module m;
    return m;
}

KindState& kind(Kind k) {
    return mod().kinds[int(k)];
}

// Runs the store operation of a job; the store status.
uint16_t run_store_op(const JobRecord& j, std::span<const StoreHandle> h, uint32_t* new_id) {
    ObjectId out = 0;
    uint16_t st = SM_INVALID;
    switch (j.op) {
    case Op::CopyData:
        st = OVObjDoCopyData(nullptr, h[0], j.w[0], j.w[1], j.w[2], h[1], j.w[3]);
        break;
    case Op::CopyFolder:
        st = OVObjDoCopyFolder(nullptr, h[0], j.w[0], j.w[1], &out);
        break;
    case Op::DeleteFolder:
        st = OVObjDoDeleteFolder(nullptr, h[0]);
        break;
    case Op::CopyDocument:
        st = OVObjDoCopyDocument(nullptr, h[0], j.w[0], j.w[1], j.w[2], &out);
        break;
    }
    *new_id = st == SM_OK ? out : 0;
    return st;
}

// Neither lock is held while the store works, so polls and starts of the kind go on during a long
// job.
void job_thread(KindState* ks) {
    const LogHandle log = LogOpen("ServerJobs");
    for (;;) {
        std::unique_ptr<JobRecord> job;
        {
            std::unique_lock lk(ks->qmu);
            ks->qcv.wait(lk, [&] { return !ks->queue.empty(); });
            job = std::move(ks->queue.front());
            ks->queue.pop_front();
        }
        if (!job)
            break;
        {
            std::lock_guard lk(ks->mu);
            auto it = ks->slots.find(job->session);
            // The slot may have been forgotten, or taken by a newer job, while this one was
            // queued. Only a matching serial may touch it.
            if (it != ks->slots.end() && it->second.job == job->serial)
                it->second.status = JOB_RUNNING;
        }
        const uint32_t handles[2] = {job->w[4], job->w[5]};
        // The handles handed over must match what run_store_op indexes: it uses h[1] for CopyData
        // alone.
        const size_t nhandles = job->op == Op::CopyData ? 2 : 1;
        uint16_t st = SM_INVALID;
        uint32_t new_id = 0;
        bool ran = false;
        try {
            if (job->op == Op::CopyFolder) {
                // A folder copy may run long: its folder is held only while
                // its id is looked up, so that requests on it (and the
                // other requests of its workstation) are not held up.
                ObjectId source = 0;
                if (mod().access.with_store_objects)
                    ran = mod().access.with_store_objects(
                        job->session, std::span<const uint32_t>(handles, 1),
                        [&](std::span<const StoreHandle> h) {
                            st = SM_OVObjGetId(nullptr, h[0], &source);
                        });
                // The copy runs after with_store_objects has returned, on the id and no longer on
                // the handle. When the lookup failed, st keeps its status and the job ends as
                // failed.
                if (ran && st == SM_OK) {
                    ObjectId out = 0;
                    st = OVObjDoCopyFolderOfId(nullptr, source, job->w[0], job->w[1], &out);
                    new_id = st == SM_OK ? out : 0;
                }
            } else if (mod().access.with_store_objects) {
                ran = mod().access.with_store_objects(
                    job->session, std::span<const uint32_t>(handles, nhandles),
                    [&](std::span<const StoreHandle> h) { st = run_store_op(*job, h, &new_id); });
            }
        } catch (const std::exception&) {
            st = SM_NO_MEMORY; // ends as failed
        }
        if (!ran)
            LogPrintf(log, "Job of session %u: an object was closed before the job ran",
                      unsigned(job->session));
        else if (st != SM_OK)
            LogPrintf(log, "Job of session %u failed with %u", unsigned(job->session),
                      unsigned(st));
        std::lock_guard lk(ks->mu);
        auto it = ks->slots.find(job->session);
        // Say job 7 runs for session 5, the slot is forgotten and a new start makes job 8. When
        // job 7 ends, 7 differs from 8 and its outcome is dropped instead of being shown as that
        // of job 8.
        if (it != ks->slots.end() && it->second.job == job->serial) {
            const bool ok = ran && st == SM_OK;
            it->second.status = ok ? JOB_DONE : JOB_FAILED;
            it->second.result = ok ? new_id : 0;
            it->second.job = 0;
        }
    }
    LogClose(log);
    // Cleared under qmu, the lock ServerJobsShutdown waits with, so the wake-up can not slip in
    // between its test and its sleep.
    std::lock_guard lk(ks->qmu);
    ks->running = false;
    ks->ended.notify_all();
}

// Shared by the four Start functions. words go into JobRecord::w in order and may number six at
// most; checked names the handles to verify now.
uint16_t start_job(Kind k, uint32_t session, Op op, std::initializer_list<uint32_t> words,
                   std::initializer_list<uint32_t> checked) {
    Module& m = mod();
    KindState& ks = kind(k);
    {
        // An early answer, so a busy session gets JST_JOB_BUSY even when its handles are bad. The
        // lock is let go before is_store_object is called, which is why the slot is tested again
        // below.
        std::lock_guard lk(ks.mu);
        auto it = ks.slots.find(session);
        if (it != ks.slots.end() &&
            (it->second.status == JOB_QUEUED || it->second.status == JOB_RUNNING))
            return JST_JOB_BUSY;
    }
    return orvl::osglue::guarded(
        [&]() -> uint16_t {
            for (uint32_t h : checked)
                if (!m.access.is_store_object || !m.access.is_store_object(session, h))
                    return JST_BAD_HANDLE;
            auto job = std::make_unique<JobRecord>();
            job->session = session;
            job->op = op;
            size_t i = 0;
            for (uint32_t w : words)
                job->w[i++] = w;
            {
                std::lock_guard lk(m.mu);
                if (!m.started)
                    return JST_SERVER_FAILURE;
                job->serial = ++m.next_serial;
            }
            std::lock_guard lk(ks.mu);
            // A new entry starts as JOB_NONE, which polls like a missing one, so it does no harm
            // if queueing then fails.
            Slot& slot = ks.slots[session]; // may throw: nothing changed yet
            if (slot.status == JOB_QUEUED || slot.status == JOB_RUNNING)
                return JST_JOB_BUSY; // another start of the session won the race
            // Copied out because the record belongs to the queue after the move.
            const uint64_t serial = job->serial;
            {
                // Queued first: when that fails the slot is left as it was. The
                // thread reads the slot only under the kind's lock, held here.
                std::lock_guard ql(ks.qmu);
                ks.queue.push_back(std::move(job));
                ks.qcv.notify_one();
            }
            // Replaces a finished outcome that was not polled yet; a new start therefore discards
            // it.
            slot = Slot{JOB_QUEUED, 0, serial};
            return JST_OK;
        },
        [] { return uint16_t(JST_NO_MEMORY); });
}

// Always JST_OK; a session without a job reads as JOB_NONE with id 0. After a copy that made id
// 77, the first poll gives 3 and 77 and erases the slot, the next gives 0 and 0.
uint16_t poll(Kind k, uint32_t session, JobPoll* out) {
    KindState& ks = kind(k);
    std::lock_guard lk(ks.mu);
    JobPoll p;
    auto it = ks.slots.find(session);
    if (it != ks.slots.end()) {
        p.status = it->second.status;
        p.new_id = it->second.result;
        if (p.status == JOB_DONE || p.status == JOB_FAILED)
            ks.slots.erase(it);
    }
    if (out)
        *out = p;
    return JST_OK;
}

} // namespace

uint16_t ServerJobsInitialize(JobObjectAccess access) {
    Module& m = mod();
    std::lock_guard lk(m.mu);
    if (m.started)
        return 3;
    m.access = std::move(access);
    for (KindState& ks : m.kinds) {
        // Items left from an earlier run must not reach the new threads.
        std::lock_guard ql(ks.qmu);
        ks.queue.clear();
    }
    for (KindState& ks : m.kinds) {
        try {
            {
                std::lock_guard ql(ks.qmu);
                // Set before the thread exists, because job_thread itself only clears it.
                ks.running = true;
            }
            ks.thread = std::thread(job_thread, &ks);
        } catch (...) {
            ks.running = false;
            // Ends the threads already started: if the third fails, the first two get a quit item
            // and are joined. started stays false, so a later call can try again.
            for (KindState& other : m.kinds) {
                if (!other.thread.joinable())
                    continue;
                {
                    std::lock_guard ql(other.qmu);
                    other.queue.push_back(nullptr);
                    other.qcv.notify_one();
                }
                other.thread.join();
            }
            return JST_THREAD_FAILED;
        }
    }
    m.started = true;
    return JST_OK;
}

uint16_t ServerJobsShutdown() {
    Module& m = mod();
    std::lock_guard lk(m.mu);
    if (!m.started)
        return JST_OK;
    uint16_t result = JST_OK;
    // All quit items go out before the first wait, so the threads wind down side by side. Jobs
    // queued ahead of a quit item are still run.
    for (KindState& ks : m.kinds) {
        std::lock_guard ql(ks.qmu);
        ks.queue.push_back(nullptr);
        ks.qcv.notify_one();
    }
    for (KindState& ks : m.kinds) {
        bool ended;
        {
            std::unique_lock ql(ks.qmu);
            // The limit holds for each kind, so the three waits can take 90000 ms together, with
            // the module's mu held throughout.
            ended = orvl::osglue::clock::wait_ms(ks.ended, ql, 30000, [&] { return !ks.running; });
        }
        if (ended) {
            ks.thread.join();
        } else {
            ks.thread.detach(); // still inside a store call; it ends on its own
            result = 5;
        }
        std::lock_guard sl(ks.mu);
        // A detached thread that finishes later finds no slot and records nothing.
        ks.slots.clear();
    }
    m.started = false;
    return result;
}

uint16_t StartCopyData(uint32_t session, uint32_t source, uint32_t reserved, uint32_t first,
                       uint32_t count, uint32_t destination, uint32_t position) {
    // The handles go last, not in the request's order: source lands in w[4], destination in w[5]
    // and position in w[3].
    return start_job(Kind::CopyData, session, Op::CopyData,
                     {reserved, first, count, position, source, destination},
                     {source, destination});
}

uint16_t StartCopyFolder(uint32_t session, uint32_t folder, uint32_t creator, uint32_t parent) {
    return start_job(Kind::Folder, session, Op::CopyFolder, {creator, parent, 0, 0, folder},
                     {folder});
}

uint16_t StartDeleteFolder(uint32_t session, uint32_t folder) {
    // The zeros only move the folder to w[4], where job_thread looks for the handle.
    return start_job(Kind::Folder, session, Op::DeleteFolder, {0, 0, 0, 0, folder}, {});
}

uint16_t StartCopyDocument(uint32_t session, uint32_t document, uint32_t creator, uint32_t folder,
                           uint32_t flags) {
    return start_job(Kind::CopyDocument, session, Op::CopyDocument,
                     {creator, folder, flags, 0, document}, {document});
}

uint16_t PollCopyData(uint32_t session, JobPoll* out) {
    return poll(Kind::CopyData, session, out);
}
uint16_t PollFolderJob(uint32_t session, JobPoll* out) {
    return poll(Kind::Folder, session, out);
}
uint16_t PollCopyDocument(uint32_t session, JobPoll* out) {
    return poll(Kind::CopyDocument, session, out);
}

// Erases the slots but leaves the queues alone; a job still queued is taken up later and its
// outcome goes nowhere.
void ForgetServerJobSlots(uint32_t session) {
    for (KindState& ks : mod().kinds) {
        std::lock_guard lk(ks.mu);
        ks.slots.erase(session);
    }
}

} // namespace orvl::reqengine::jobs
