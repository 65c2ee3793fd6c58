// The four entries of the executor and its hidden window thread.
#include "jobrunner/jobrunner.h"

#include "jobrunner/executor.h"
#include "osglue/profile.h"
#include "osglue/sysclock.h"

#include <deque>
#include <future>
#include <memory>

namespace orvl::jobrunner {

namespace clk = orvl::osglue::clock;

// Starts, stops and tears down the executor, and turns system power events into those calls. A
// power event is sent as a message to a hidden window thread, whose window_proc may call
// JobExecStop or JobExecRun, and the sender waits for the answer. JobExecInitialize must succeed
// before JobExecRun, and JobExecShutdown also undoes a half-finished initialisation. The loop
// thread is guarded by thread_mu, the message queue by the window's mutex, and the power source by
// its own. Signal, a counter with a condition variable, lets one thread wait for another with a
// time limit.
void Signal::post() {
    std::lock_guard<std::mutex> g(mu_);
    ++count_;
    cv_.notify_all();
}

// Each successful take uses up one post, so a post made before the wait is not lost. A timeout
// leaves the count unchanged.
bool Signal::take(int64_t timeout_ms) {
    std::unique_lock<std::mutex> lock(mu_);
    if (timeout_ms < 0)
        cv_.wait(lock, [this] { return count_ > 0; });
    else if (!clk::wait_ms(cv_, lock, timeout_ms, [this] { return count_ > 0; }))
        return false;
    --count_;
    return true;
}

void Signal::reset() {
    std::lock_guard<std::mutex> g(mu_);
    count_ = 0;
}

Executor& ex() {
    static Executor e;
    return e;
}

// Returns with jobs still running once the limit is reached. It checks once a second, so a limit
// of 1500 ms can wait 2000 ms.
void wait_for_jobs() {
    Executor& e = ex();
    int64_t waited = 0;
    while (e.running_jobs.load() > 0 && waited < e.stop_timeout) {
        clk::sleep_ms(1000);
        waited += 1000;
    }
}

namespace {

// ---- power and session events -------------------------------------------

struct Power {
    std::mutex mu; // guards source and the inhibitor's state
    std::function<std::unique_ptr<orvl::power::PowerSource>()> factory =
        orvl::power::make_logind_source;
    std::unique_ptr<orvl::power::PowerSource> source;
};

Power& power() {
    static Power p;
    return p;
}

// An event of the system, told to the window as the messages it knows.
void on_power_event(orvl::power::Event ev) {
    // Each send blocks until the window thread has answered; the answers are not used here.
    intptr_t r = 0;
    switch (ev) {
    case orvl::power::Event::Suspend:
        JobExecSendMessage(JOBEXEC_WM_POWERBROADCAST, 4, 0, &r);
        break;
    case orvl::power::Event::Resume:
        // The order matters: message 7 sets resume_pending on a stopped loop, and the resume
        // message restarts the loop only when that is set.
        JobExecSendMessage(JOBEXEC_WM_POWERBROADCAST, 7, 0, &r);
        JobExecSendMessage(JOBEXEC_WM_RESUME, 0, 0, &r);
        break;
    case orvl::power::Event::Shutdown:
        JobExecSendMessage(JOBEXEC_WM_ENDSESSION, 1, 0, &r);
        break;
    }
}

void start_power() {
    std::unique_ptr<orvl::power::PowerSource> source;
    {
        std::lock_guard<std::mutex> g(power().mu);
        if (power().factory)
            source = power().factory();
    }
    if (!source)
        return;
    // Started without holding the mutex, which count_running_job also needs. A source that fails
    // to start is still kept below, so it is still asked to inhibit sleep.
    if (!source->start(on_power_event))
        LogPrintf(LogOpen("JobExec"), "Power events: %s; none will be handled.\n",
                  source->status().c_str());
    std::lock_guard<std::mutex> g(power().mu);
    power().source = std::move(source);
}

void stop_power() {
    std::unique_ptr<orvl::power::PowerSource> source;
    {
        std::lock_guard<std::mutex> g(power().mu);
        // Moved out first, so count_running_job no longer finds it while it is being stopped.
        source = std::move(power().source);
    }
    if (source) {
        source->stop();
        // A job counted out after the move cannot release the inhibitor, so it is released here.
        source->inhibit_sleep(false);
    }
}

// ---- the hidden window --------------------------------------------------

struct Message {
    uint32_t message;
    uintptr_t wparam;
    intptr_t lparam;
    // Fulfilled by the window thread; the sender blocks on its future.
    std::promise<intptr_t> answer;
};

struct Window {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::shared_ptr<Message>> queue;
    std::thread thread;
    // Guarded by mu; once false, no further message is accepted.
    bool exists = false;
};

Window& window() {
    static Window w;
    return w;
}

// Runs on the window thread. The stop and restart calls are made from here, so later messages wait
// until they return.
intptr_t window_proc(uint32_t message, uintptr_t wparam, intptr_t lparam) {
    Executor& e = ex();
    const bool stopped = !e.loop_running.load();
    switch (message) {
    case JOBEXEC_WM_CREATE:
        return 1;
    case JOBEXEC_WM_ENDSESSION:
        if (!stopped && lparam == 0)
            JobExecStop();
        return 0;
    case JOBEXEC_WM_POWER:
        // wparam 1 is a question: running jobs answer it with -1. 2 stops the loop, and 3 marks a
        // stopped loop for restart.
        if (wparam == 1 && e.running_jobs.load() > 0)
            return -1;
        if (wparam == 2 && !stopped) {
            JobExecStop();
            e.resume_pending = 0;
        } else if (wparam == 3 && stopped) {
            e.resume_pending = 1;
        }
        return 0;
    case JOBEXEC_WM_POWERBROADCAST:
        // Values 0 and 1 ask first and are refused while jobs run; 4 and 5 stop the loop without
        // asking.
        if ((wparam == 0 || wparam == 1) && e.running_jobs.load() > 0)
            return 0x424D5144;
        if ((wparam == 4 || wparam == 5) && !stopped) {
            JobExecStop();
            e.resume_pending = 0;
        } else if ((wparam == 2 || wparam == 3 || wparam == 6 || wparam == 7 || wparam == 8 ||
                    wparam == 18) &&
                   stopped) {
            e.resume_pending = 1;
        }
        return 1;
    case JOBEXEC_WM_RESUME:
        // Both conditions are needed: a loop that still runs, or one not marked by an earlier
        // message, is left alone.
        if (stopped && e.resume_pending.load()) {
            JobExecRun();
            e.resume_pending = 0;
            clk::sleep_ms(2500);
            return 1;
        }
        return 0;
    default:
        return 0;
    }
}

// Handles one message at a time. Code run from window_proc must not call JobExecSendMessage, since
// this thread would then wait for an answer that only it can give.
void window_thread() {
    Window& w = window();
    window_proc(JOBEXEC_WM_CREATE, 0, 0);
    for (;;) {
        std::shared_ptr<Message> m;
        {
            std::unique_lock<std::mutex> lock(w.mu);
            w.cv.wait(lock, [&] { return !w.queue.empty(); });
            m = w.queue.front();
            w.queue.pop_front();
        }
        if (m->message == JOBEXEC_WM_QUIT) {
            m->answer.set_value(0);
            break;
        }
        m->answer.set_value(window_proc(m->message, m->wparam, m->lparam));
    }
}

bool start_window() {
    Window& w = window();
    std::lock_guard<std::mutex> g(w.mu);
    try {
        w.queue.clear();
        // The mutex is held, so the thread cannot take a message until exists is set.
        w.thread = std::thread(window_thread);
    } catch (...) {
        return false;
    }
    w.exists = true;
    return true;
}

// Does nothing when no window exists. It joins the window thread, so it must not be called from
// that thread.
void destroy_window() {
    Window& w = window();
    auto quit = std::make_shared<Message>();
    quit->message = JOBEXEC_WM_QUIT;
    {
        std::lock_guard<std::mutex> g(w.mu);
        if (!w.exists)
            return;
        // Cleared in the same locked step that queues the quit message, so nothing can land behind
        // it and stay unanswered.
        w.exists = false;
        w.queue.push_back(quit);
        w.cv.notify_all();
    }
    if (w.thread.joinable())
        w.thread.join();
}

// Joins a loop thread that has ended.
void reap_loop_thread() {
    Executor& e = ex();
    if (!e.loop_running.load() && e.loop_thread.joinable())
        e.loop_thread.join();
}

} // namespace

void SetPowerSourceFactory(std::function<std::unique_ptr<orvl::power::PowerSource>()> factory) {
    std::lock_guard<std::mutex> g(power().mu);
    power().factory = std::move(factory);
}

// The count and the inhibitor change under one lock, so a last job out and a first job in cannot
// swap their calls. Going from 0 to 1 takes the inhibitor, from 1 to 0 releases it, and 1 to 2
// does nothing.
void count_running_job(bool in) {
    Executor& e = ex();
    std::lock_guard<std::mutex> g(power().mu);
    const uint16_t before = in ? e.running_jobs.fetch_add(1) : e.running_jobs.fetch_sub(1);
    if (power().source && (in ? before == 0 : before == 1))
        power().source->inhibit_sleep(in);
}

} // namespace orvl::jobrunner

using namespace orvl::jobrunner;

extern "C" uint16_t JobExecSendMessage(uint32_t message, uintptr_t wparam, intptr_t lparam,
                                       intptr_t* result) {
    Window& w = window();
    auto m = std::make_shared<Message>();
    m->message = message;
    m->wparam = wparam;
    m->lparam = lparam;
    std::future<intptr_t> answer = m->answer.get_future();
    {
        std::lock_guard<std::mutex> g(w.mu);
        // Quit is refused from callers because destroy_window must also clear exists and join the
        // thread.
        if (!w.exists || message == JOBEXEC_WM_QUIT)
            return 1;
        w.queue.push_back(m);
        w.cv.notify_all();
    }
    const intptr_t r = answer.get();
    if (result)
        *result = r;
    return 0;
}

extern "C" uint16_t JobExecInitialize(void) {
    Executor& e = ex();
    if (e.initialised.load())
        return JOBEXEC_ALREADY_INITIALISED;
    if (!start_window()) {
        LogPrintf(LogOpen("JobExec"), "ThreadCreate (JobexecThreadProc) failed.\n");
        return JOBEXEC_FAILED;
    }
    e.stop_timeout = ReadProfileInt("Job Execution", "Stop Timeout", 30000);
    // The callback may fire at once; update_notify ignores changes until start_update_thread opens
    // the queue.
    if (ASOpenObject("Device", &e.dev_update) != AS_OK ||
        ASSetNotifyCallback(e.dev_update, update_notify) != AS_OK) {
        JobExecShutdown();
        return JOBEXEC_FAILED;
    }
    e.log = LogOpen("JobExec");
    LogPrintf(e.log, "JobExecInitialize...\n");
    e.loop_end.reset();
    if (!start_update_thread()) {
        JobExecShutdown();
        return JOBEXEC_FAILED;
    }
    if (ASOpenObject("Device", &e.dev_status) != AS_OK ||
        ASSetNotifyCallback(e.dev_status, status_notify) != AS_OK ||
        NW_OVObjInitialize(1) != OBJ_OK) {
        JobExecShutdown();
        return JOBEXEC_FAILED;
    }
    if (MfdInitialize() != MFD_OK) {
        // Undone here because JobExecShutdown does it only when initialised is set, which is not
        // yet so.
        NW_OVObjShutdown();
        JobExecShutdown();
        return JOBEXEC_FAILED;
    }
    e.pending_mgmt = 0;
    // Set before power events start, since a resume event can call JobExecRun, which refuses while
    // this is 0.
    e.initialised = 1;
    start_power();
    return JOBEXEC_OK;
}

extern "C" uint16_t JobExecRun(void) {
    Executor& e = ex();
    if (!e.initialised.load())
        return JOBEXEC_NOT_INITIALISED;
    LogPrintf(e.log, "JobExecRun...\n");
    std::lock_guard<std::mutex> g(e.thread_mu);
    if (e.loop_running.load())
        return JOBEXEC_ALREADY_RUNNING;
    // A loop that ended by itself leaves a joinable thread, which must be joined before a new one
    // is assigned.
    reap_loop_thread();
    e.stop_requested = 0;
    // Set before the thread starts, so a second call finds the loop running; taken back when the
    // thread cannot be created.
    e.loop_running = true;
    try {
        e.loop_thread = std::thread(job_loop);
    } catch (...) {
        e.loop_running = false;
        return JOBEXEC_RUN_FAILED;
    }
    return JOBEXEC_OK;
}

extern "C" uint16_t JobExecStop(void) {
    Executor& e = ex();
    if (!e.loop_running.load())
        return JOBEXEC_NOT_RUNNING;
    LogPrintf(e.log, "JobExecStop...\n");
    const uint32_t one = 1;
    if (e.dev_update)
        ASWriteAttribute(e.dev_update, OVAID_DEV_STOP_REQUEST, 0, OV_TYPE_DWORD, 4, &one);
    e.stop_requested = 1;
    // On a timeout the stop request stays set and the thread is not joined; JobExecShutdown joins
    // it later.
    if (!e.loop_end.take(e.stop_timeout))
        return JOBEXEC_STOP_TIMEOUT;
    std::lock_guard<std::mutex> g(e.thread_mu);
    reap_loop_thread();
    return JOBEXEC_OK;
}

// The order follows who uses what: power events send to the window, the window can start the loop,
// and the loop and jobs use the device and connection. Each is ended before what it depends on.
extern "C" uint16_t JobExecShutdown(void) {
    Executor& e = ex();
    stop_power();
    destroy_window();
    {
        // A loop that still runs would use what is torn down below: it is
        // asked to stop and waited for.
        std::lock_guard<std::mutex> g(e.thread_mu);
        if (e.loop_thread.joinable()) {
            e.stop_requested = 1;
            e.loop_thread.join();
        }
    }
    e.loop_end.reset();
    // Jobs still running use the device, the module and the connection
    // torn down below: their end (and the closes handed to them) first.
    wait_for_jobs_to_end();
    stop_update_thread();
    if (e.dev_update) {
        // The callback is removed before the handle it belongs to is closed.
        ASSetNotifyCallback(e.dev_update, nullptr);
        ASCloseObject(e.dev_update);
        e.dev_update = nullptr;
    }
    if (e.dev_status) {
        ASSetNotifyCallback(e.dev_status, nullptr);
        ASCloseObject(e.dev_status);
        e.dev_status = nullptr;
    }
    // Tells a full shutdown from the clean-up of a failed JobExecInitialize, where these two
    // modules are not up.
    const bool was = e.initialised.load() != 0;
    if (was) {
        MfdShutdown();
        NW_OVObjShutdown();
    }
    LogPrintf(e.log, "JobExecShutdown...\n");
    if (e.log)
        LogClose(e.log);
    e.log = 0;
    if (!was)
        return JOBEXEC_NOT_INITIALISED;
    e.initialised = 0;
    return JOBEXEC_OK;
}
