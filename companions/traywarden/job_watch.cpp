// The watcher threads of the print, scan and modem job families.
#include "traywarden/job_watch.h"

#include "traywarden/monitor_strings.h"

#include "osglue/sysclock.h"

#include <algorithm>
#include <thread>

namespace orvl::traywarden {

namespace clk = orvl::osglue::clock;

namespace {
// Follows one job per family on its own thread and reports page and problem changes to the sink.
// Starting a job raises the family's generation, which makes the older thread leave without being
// waited for; a later start joins threads that have ended. Each thread polls the job until it
// ends, is replaced or the watchers are stopped. The shared block is owned jointly by the watchers
// and their threads, and its lock is not held during server reads or sink calls.
constexpr int64_t kPollMs = 2000;
} // namespace

struct JobWatchers::Shared {
    DeviceAccess& access;
    WatchSink& sink;
    mutable std::mutex mu;
    std::condition_variable cv;
    bool stop = false;
    std::array<uint32_t, 3> current{};
    std::array<uint64_t, 3> generation{}; // bumped by each start of a family
    int running = 0;
    std::vector<std::thread> threads;
    std::vector<std::thread::id> finished; // ended, not yet joined

    // Joins the threads that have ended (lock held; they no longer need it).
    void reap() {
        // A thread lists itself in `finished` under the lock as its last step, so the join here
        // just waits for it to return.
        for (auto it = threads.begin(); it != threads.end();) {
            auto f = std::find(finished.begin(), finished.end(), it->get_id());
            if (f == finished.end()) {
                ++it;
                continue;
            }
            finished.erase(f);
            it->join();
            it = threads.erase(it);
        }
    }

    Shared(DeviceAccess& a, WatchSink& s) : access(a), sink(s) {}
};

// An unlisted code keeps the earlier problem, while 0 clears it. For print, 0x4014 gives 12, a
// following 5 stays at 12, and 0 then gives kNoProblem. The same code differs by family: 0x8009 is
// 18, 1 or 20.
int MapLastError(Family family, uint32_t e, int previous) {
    if (e == 0)
        return kNoProblem;
    switch (family) {
    case Family::Print:
        switch (e) {
        case 18:
            return 8;
        case 0x8011:
            return 10;
        case 0x8009:
            return 18;
        case 0x4013:
            return 11;
        case 0x4014:
            return 12;
        case 0x4015:
            return 16;
        case 22:
            return 13;
        case 33:
            return 17;
        case 0x4018:
            return 19;
        }
        break;
    case Family::Scan:
        switch (e) {
        case 18:
            return 0;
        case 0x8009:
            return 1;
        case 0x4015:
            return 4;
        case 25:
            return 3;
        case 0x800B:
            return 7;
        }
        break;
    case Family::Modem:
        switch (e) {
        case 0x8009:
            return 20;
        case 0x801F:
            return 21;
        case 25:
            return 22;
        case 0x801B:
            return 23;
        }
        break;
    }
    return previous;
}

// Chooses between the warning and the attention flag for a job's problem. The numbers DeviceStatus
// passes to `warn` are listed here too; keep both in step.
bool ProblemIsWarning(int p) {
    switch (p) {
    case 4:
    case 7:
    case 16:
    case 17:
    case 19:
    case 21:
    case 22:
    case 23:
    case 26:
    case 27:
        return true;
    default:
        return false;
    }
}

namespace {

void watch(std::shared_ptr<JobWatchers::Shared> sh, Family family, uint32_t job, uint32_t kind,
           uint64_t generation) {
    const size_t f = size_t(family);
    // Reads shared fields, so it must be called with the lock held.
    auto leaving = [&] { return sh->stop || sh->generation[f] != generation; };
    uint32_t device = 0;
    if (family == Family::Modem)
        sh->access.any_device(&device);
    // No page yet, so the first poll reports even a job at page 0.
    int32_t last_page = -1;
    int last_problem = kNoProblem;
    uint32_t previous_status = 0;
    JobRead last;
    bool have_last = false;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(sh->mu);
            if (leaving())
                break;
        }
        DeviceStatusRecord record;
        if (family == Family::Modem) {
            std::vector<uint8_t> raw;
            if (device && sh->access.read_raw(device, 6505, 0, DeviceStatusRecord::kSize, &raw))
                record = DeviceStatusRecord::parse(raw);
            sh->sink.watch_record(record);
        }
        JobRead r;
        const bool ok = sh->access.read_job(job, family, &r);
        if (!ok || r.status == 1 || r.status == 4) {
            // A modem job that is gone or over is still followed while the device record shows a
            // nonzero sub-state. The last good values stand in, so nothing changes on display.
            if (family != Family::Modem || record.sub_state == 0)
                break;
            r = have_last ? last : JobRead{};
        } else {
            last = r;
            have_last = true;
        }
        // Status 0 ends the watch after another status was seen; at the start it is waited out.
        if (r.status == 0 && previous_status != 0)
            break;
        previous_status = r.status;
        int problem = MapLastError(family, r.last_error, last_problem);
        // Replaces the mapped problem in the final update, before status 2 ends the loop below.
        if (family == Family::Modem && r.status == 2)
            problem = 24;
        if (int32_t(r.current_page) != last_page || problem != last_problem) {
            WatchUpdate u;
            u.kind = kind;
            u.problem = problem;
            if (family != Family::Scan) {
                u.set_pages = true;
                u.job_name = ShortenName(r.name);
                u.total_pages = int32_t(r.ending_page);
                u.current_page = int32_t(r.current_page);
                // Print page 0 is shown as 1, but `last_page` keeps the raw 0, so the step to page
                // 1 sends one more update with the same number.
                if (family == Family::Print && u.current_page == 0)
                    u.current_page = 1;
                u.phone = r.phone;
            }
            last_page = int32_t(r.current_page);
            last_problem = problem;
            sh->sink.watch_update(family, u);
        }
        if (r.status == 2)
            break;
        std::unique_lock<std::mutex> lock(sh->mu);
        // Waits for the next poll, but a stop or a newer job of the family wakes it at once.
        if (clk::wait_ms(sh->cv, lock, kPollMs, leaving))
            break;
    }
    // Done in one locked step, so stop_all cannot see the count at zero before the thread is
    // listed as finished. With the id back at 0, the same job can be watched again.
    std::lock_guard<std::mutex> lock(sh->mu);
    // A newer job of the family keeps its own id.
    if (sh->generation[f] == generation)
        sh->current[f] = 0;
    --sh->running;
    sh->finished.push_back(std::this_thread::get_id());
    sh->cv.notify_all();
}

} // namespace

JobWatchers::JobWatchers(DeviceAccess& access, WatchSink& sink)
    : shared_(std::make_shared<Shared>(access, sink)) {}

JobWatchers::~JobWatchers() {
    stop_all();
}

uint32_t JobWatchers::current(Family family) const {
    std::lock_guard<std::mutex> lock(shared_->mu);
    return shared_->current[size_t(family)];
}

bool JobWatchers::stopped() const {
    std::lock_guard<std::mutex> lock(shared_->mu);
    return shared_->stop;
}

void JobWatchers::start(Family family, uint32_t job, uint32_t kind) {
    std::lock_guard<std::mutex> lock(shared_->mu);
    if (shared_->stop)
        return;
    shared_->reap();
    const size_t f = size_t(family);
    // A thread of generation 4 sees 5 here and leaves; it also finds the id no longer its own and
    // does not clear it.
    const uint64_t generation = ++shared_->generation[f];
    shared_->current[f] = job;
    // Counted before the thread exists, so a stop right after this call waits for it.
    ++shared_->running;
    shared_->cv.notify_all(); // an older thread of the family leaves
    shared_->threads.emplace_back(watch, shared_, family, job, kind, generation);
}

void JobWatchers::stop_all(int64_t wait_ms) {
    std::vector<std::thread> threads;
    {
        std::unique_lock<std::mutex> lock(shared_->mu);
        // Not reset afterwards: later calls of `start` do nothing.
        shared_->stop = true;
        shared_->cv.notify_all();
        clk::wait_ms(shared_->cv, lock, wait_ms, [&] { return shared_->running == 0; });
        // Taken out of the shared list, so a second call, as from the destructor, does not join
        // them again.
        threads.swap(shared_->threads);
        if (shared_->running != 0) {
            // Still in a server request: it holds the shared state itself.
            for (auto& t : threads)
                t.detach();
            return;
        }
    }
    // The count is zero, so the threads have just their return left; the join is short and needs
    // no lock.
    for (auto& t : threads)
        t.join();
}

} // namespace orvl::traywarden
