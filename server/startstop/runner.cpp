// The runner thread and the start and stop waits around it.
#include "startstop/runner.h"

#include "osglue/debuglog.h"
#include "osglue/systhread.h"

#include <initializer_list>

namespace orvl::startstop {

constexpr int kWaitMs = 30000;
constexpr int kPollMs = 500;

// Shared by the runner thread and the starter: a starter that gave up
// leaves it to the thread.
struct RunnerShared {
    RunnerParts parts{};
    SysSemaphore stop_request = nullptr;
    SysSemaphore stopped = nullptr;
    SysSemaphore started = nullptr;
    ~RunnerShared() {
        for (SysSemaphore s : {stop_request, stopped, started})
            if (s)
                SemDestroy(s);
    }
};

namespace {

struct ThreadArg {
    std::shared_ptr<RunnerShared> shared;
};

int run(void* arg) {
    std::unique_ptr<ThreadArg> a(static_cast<ThreadArg*>(arg));
    RunnerShared& s = *a->shared;
    if (s.parts.start() == 0) {
        SemSignal(s.started);
        // A failed take counts as a stop request too; a starter that gave up
        // has already asked, so a late start is never left running.
        while (SemTake(s.stop_request, 0) == SYSERR_TIMEOUT)
            ThreadRelinquish(kPollMs);
        s.parts.stop();
    }
    SemSignal(s.stopped);
    return 0;
}

} // namespace

bool Runner::Start(const RunnerParts& parts) {
    if (started_)
        return true;
    auto s = std::make_shared<RunnerShared>();
    s->parts = parts;
    s->stop_request = SemCreate(1);
    s->stopped = SemCreate(1);
    s->started = SemCreate(1);
    if (!s->stop_request || !s->stopped || !s->started) {
        LogPrintf(LogOpen("startstop"), "%s: the runner's signals were not made\n", name_);
        return false;
    }
    auto arg = std::make_unique<ThreadArg>(ThreadArg{s});
    SysThread t = ThreadCreate(run, arg.get());
    if (!t) {
        LogPrintf(LogOpen("startstop"), "%s: the runner thread was not made\n", name_);
        return false;
    }
    arg.release(); // the thread owns it now
    ThreadDestroy(t);
    if (SemTake(s->started, kWaitMs) != SYS_OK) {
        LogPrintf(LogOpen("startstop"), "%s: not started within %d ms\n", name_, kWaitMs);
        // Tells a runner that is still starting to stop again; Stop waits
        // for its end, so the process does not end under its threads.
        SemSignal(s->stop_request);
        late_ = std::move(s);
        return false;
    }
    shared_ = std::move(s);
    started_ = true;
    return true;
}

bool Runner::Stop() {
    bool ok = true;
    for (std::shared_ptr<RunnerShared>* p : {&shared_, &late_}) {
        std::shared_ptr<RunnerShared> s = std::move(*p);
        if (!s)
            continue;
        SemSignal(s->stop_request);
        if (SemTake(s->stopped, kWaitMs) != SYS_OK) {
            LogPrintf(LogOpen("startstop"), "%s: not stopped within %d ms\n", name_, kWaitMs);
            ok = false;
        }
    }
    started_ = false;
    return ok;
}

} // namespace orvl::startstop
