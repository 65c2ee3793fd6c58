// The transport's event loops: each an epoll thread that takes the socket
// events of its own connections (loop 0 also those of the services) and
// calls their callbacks.
#include "sockline/transport.h"

#include "localsock/debugout.h"
#include "osglue/boundary.h"
#include "peerdir/netsettings.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <thread>

namespace orvl::sockline {
namespace {

thread_local Loop* t_loop = nullptr;

void wake(LoopRun& run) {
    uint64_t one = 1;
    if (write(run.wake_fd, &one, sizeof(one)) < 0) {
        // the counter is full: the loop is awake anyway
    }
}

void handle_event(Transport& t, Loop& l, uint64_t key, uint32_t events, PendingList& pending,
                  std::vector<PendingList>& handed) {
    auto it = l.watches.find(key);
    if (it == l.watches.end())
        return; // the socket was closed after the event was taken
    Watch w = it->second;
    switch (w.kind) {
    case Watch::Wake: {
        uint64_t v;
        while (read(w.fd, &v, sizeof(v)) > 0) {
        }
        break;
    }
    case Watch::Listener:
        accept_event(t, w.service, w.fd, handed);
        break;
    case Watch::Probe:
        probe_event(t, w.fd);
        break;
    case Watch::Connection: {
        NetConnection* c = w.connection;
        if (c->state == NET_CONN_CONNECTING) {
            connect_event(t, c, events, pending);
            break;
        }
        if (c->state != NET_CONN_CONNECTED)
            break;
        if (events & EPOLLOUT)
            flush_out(t, c, pending);
        if (c->state == NET_CONN_CONNECTED && (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP))) {
            c->drained = false;
            read_step(t, c, pending);
        }
        if (c->state == NET_CONN_CONNECTED && (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)))
            drop_connection(t, c, "closed by the peer", pending);
        break;
    }
    }
}

// Connections whose new blocks can take frames already read, and callbacks
// handed over by other threads.
void handle_kicks(Transport& t, Loop& l, PendingList& pending) {
    if (!l.kicked.load())
        return;
    l.kicked.store(false);
    pending.items.insert(pending.items.end(), l.deferred.begin(), l.deferred.end());
    l.deferred.clear();
    std::vector<uint64_t> kicks;
    kicks.swap(l.kicks);
    if (l.rescan) {
        l.rescan = false;
        for (NetConnection* c : l.connections)
            if (c->state == NET_CONN_CONNECTED && !c->sync_reader && !c->receive_list.empty() &&
                c->rx.has_buffered())
                read_step(t, c, pending);
    }
    for (uint64_t key : kicks) {
        auto it = l.watches.find(key);
        if (it == l.watches.end() || it->second.kind != Watch::Connection)
            continue;
        NetConnection* c = it->second.connection;
        if (c->state == NET_CONN_CONNECTED && !c->sync_reader)
            read_step(t, c, pending); // a reader's own thread kicks again when it is done
    }
}

void run_loop(Transport* t, Loop* l, std::shared_ptr<LoopRun> run) {
    t_loop = l;
    epoll_event events[64];
    PendingList pending{l, {}};
    std::vector<PendingList> handed;
    while (!run->stop.load()) {
        // Kicks made by callbacks on this thread are taken before sleeping.
        int timeout = l->kicked.load() ? 0 : -1;
        int n = epoll_wait(run->epoll_fd, events, 64, timeout);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            NetDebugOutput("sockline: epoll_wait failed, errno %d", errno);
            break;
        }
        {
            std::lock_guard<std::mutex> lock(l->mu);
            if (run->stop.load())
                break;
            for (int i = 0; i < n; ++i)
                handle_event(*t, *l, events[i].data.u64, events[i].events, pending, handed);
            handle_kicks(*t, *l, pending);
        }
        for (PendingList& p : handed)
            run_pending(p);
        handed.clear();
        run_pending(pending);
    }
    t_loop = nullptr;
}

} // namespace

size_t configured_event_threads() {
    const std::string v = orvl::peerdir::read_setting("Event Threads");
    char* end = nullptr;
    const long n = v.empty() ? 0 : strtol(v.c_str(), &end, 10);
    if (n > 0 && end && *end == '\0')
        return std::min<size_t>(static_cast<size_t>(n), kMaxEventThreads);
    return 0;
}

size_t setting_event_threads() {
    if (const size_t n = configured_event_threads())
        return n;
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp<size_t>(cores, 1, kMaxEventThreads);
}

bool on_loop_thread(const Loop& l) {
    return t_loop == &l;
}

Loop* current_loop() {
    return t_loop;
}

void kick(NetConnection* c) noexcept {
    Loop& l = *c->loop;
    // No room to name it: the loop looks at all of them.
    orvl::osglue::guarded([&] { l.kicks.push_back(c->key); }, [&] { l.rescan = true; });
    l.kicked.store(true);
    // The loop looks at the kicks before it sleeps; from another thread it
    // must be woken.
    if (!on_loop_thread(l) && l.run)
        wake(*l.run);
}

Loop* assign_loop(Transport& t) {
    Loop* best = nullptr;
    for (size_t i = 0; i < t.loop_count; ++i) {
        Loop* l = t.loops[(t.next_loop + i) % t.loop_count].get();
        if (!best || l->load < best->load)
            best = l;
    }
    t.next_loop = (best->index + 1) % t.loop_count;
    ++best->load;
    return best;
}

namespace {

// Starts the thread of loop `l`; false when it could not (nothing of the run
// is left on the loop then). Throws std::bad_alloc before the thread starts.
bool start_loop(Transport& t, Loop& l) {
    auto run = std::make_shared<LoopRun>();
    run->epoll_fd = epoll_create1(EPOLL_CLOEXEC);
    run->wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (run->epoll_fd < 0 || run->wake_fd < 0)
        return false;
    std::lock_guard<std::mutex> lock(l.mu);
    l.run = run;
    l.kicked.store(false);
    l.kicks.clear();
    bool no_memory = false;
    try {
        if (add_watch(l, run->wake_fd, Watch{Watch::Wake, nullptr, nullptr, run->wake_fd},
                      EPOLLIN) != 0) {
            run->thread = std::thread(run_loop, &t, &l, run);
            return true;
        }
    } catch (const std::bad_alloc&) {
        no_memory = true;
    } catch (...) {
        // no thread could be made: none runs
    }
    l.watches.clear();
    l.run.reset();
    if (no_memory)
        throw std::bad_alloc();
    return false;
}

} // namespace

// Starts a thread on each of the first `count` loops; none runs on failure,
// also when memory runs out half-way (a thread left running would be taken
// over by the next start without being stopped), which then throws
// std::bad_alloc once the started ones are stopped.
bool start_loops(Transport& t, size_t count) {
    size_t started = 0;
    bool no_memory = false;
    orvl::osglue::guarded(
        [&] {
            while (t.loops.size() < count) {
                auto l = std::make_unique<Loop>();
                l->index = t.loops.size();
                std::unique_lock<std::shared_mutex> reg(t.reg_mu);
                t.loops.push_back(std::move(l));
            }
            while (started < count && start_loop(t, *t.loops[started]))
                ++started;
        },
        [&] {
            NetDebugOutput("sockline: no memory to start the event loops");
            no_memory = true;
        });
    {
        std::unique_lock<std::shared_mutex> reg(t.reg_mu);
        t.loop_count = started;
        t.next_loop = 0;
        for (size_t i = 0; i < started; ++i)
            t.loops[i]->load = 0;
    }
    if (started == count)
        return true;
    stop_loops(t); // no connection exists yet
    if (no_memory)
        throw std::bad_alloc();
    return false;
}

void grow_loops(Transport& t, size_t count) {
    // Each loop holds two descriptors: the loops take at most an eighth of
    // the process's, the rest stays for its connections and files.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
        count = std::min<size_t>(count, files.rlim_cur / 16);
    count = std::min(count, kMaxEventThreads);
    orvl::osglue::guarded(
        [&] {
            for (;;) {
                size_t next;
                {
                    std::shared_lock<std::shared_mutex> reg(t.reg_mu);
                    next = t.loop_count;
                }
                if (next == 0 || next >= count)
                    return;
                if (t.loops.size() <= next) {
                    auto l = std::make_unique<Loop>();
                    l->index = next;
                    std::unique_lock<std::shared_mutex> reg(t.reg_mu);
                    t.loops.reserve(kMaxEventThreads);
                    t.loops.push_back(std::move(l));
                }
                Loop& l = *t.loops[next];
                if (!start_loop(t, l)) {
                    NetDebugOutput("sockline: event loop %zu did not start", next);
                    return;
                }
                // Counted once its thread runs: only then may connections
                // be given to it.
                std::unique_lock<std::shared_mutex> reg(t.reg_mu);
                l.load = 0;
                t.loop_count = next + 1;
            }
        },
        [] { NetDebugOutput("sockline: no memory for more event loops"); });
}

// Asks every loop to end; joins them unless called from a callback or on a
// loop (a loop may then be waiting to call back while this thread holds a
// callback lock: each ends by itself once it sees the stop flag). The runs
// are held on the stack, so that stopping cannot fail for want of memory
// and leave a thread neither joined nor detached.
void stop_loops(Transport& t) {
    std::shared_ptr<LoopRun> runs[kMaxEventThreads];
    size_t count;
    {
        std::unique_lock<std::shared_mutex> reg(t.reg_mu);
        count = std::min(t.loop_count, kMaxEventThreads);
        t.loop_count = 0;
    }
    for (size_t i = 0; i < count; ++i) {
        Loop& l = *t.loops[i];
        std::lock_guard<std::mutex> lock(l.mu);
        runs[i] = std::move(l.run);
        l.run.reset();
        l.watches.clear();
        l.kicks.clear();
        if (!runs[i])
            continue;
        runs[i]->stop.store(true);
        wake(*runs[i]);
    }
    const bool detach = t_loop != nullptr || in_callback();
    if (detach) {
        for (size_t i = 0; i < count; ++i)
            if (runs[i])
                runs[i]->thread.detach(); // the thread's reference closes the descriptors
        return;
    }
    t.mu.unlock();
    for (size_t i = 0; i < count; ++i)
        if (runs[i] && runs[i]->thread.joinable())
            runs[i]->thread.join();
    t.mu.lock();
}

uint64_t add_watch(Loop& l, int fd, Watch w, uint32_t events) {
    if (!l.run)
        return 0;
    uint64_t key = l.next_key++;
    w.fd = fd;
    // Noted before the kernel watches it, so that running out of memory
    // leaves no event whose watch is unknown.
    auto [slot, made] = l.watches.emplace(key, w);
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = key;
    if (epoll_ctl(l.run->epoll_fd, EPOLL_CTL_ADD, fd, &ev) != 0) {
        l.watches.erase(slot);
        return 0;
    }
    return key;
}

void modify_watch(Loop& l, uint64_t key, int fd, uint32_t events) {
    if (!l.run || key == 0)
        return;
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = key;
    epoll_ctl(l.run->epoll_fd, EPOLL_CTL_MOD, fd, &ev);
}

void remove_watch(Loop& l, uint64_t key, int fd) {
    if (key == 0)
        return;
    l.watches.erase(key);
    if (l.run)
        epoll_ctl(l.run->epoll_fd, EPOLL_CTL_DEL, fd, nullptr);
}

} // namespace orvl::sockline

// A run is never dropped with its thread joinable: on its own thread (the
// thread held the last reference) it lets the thread end by itself, anywhere
// else the thread is past the loop and is joined.
orvl::sockline::LoopRun::~LoopRun() {
    if (thread.joinable()) {
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();
        else
            thread.join();
    }
    if (epoll_fd >= 0)
        close(epoll_fd);
    if (wake_fd >= 0)
        close(wake_fd);
}
