// The transport thread: one epoll loop per process that takes every socket
// event and calls the callbacks.
#include "sockline/transport.h"

#include "localsock/debugout.h"

#include <errno.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace sockline {
namespace {

thread_local bool t_on_loop = false;

void handle_event(Transport& t, uint64_t key, uint32_t events, PendingList& pending) {
    auto it = t.watches.find(key);
    if (it == t.watches.end())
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
        accept_event(t, w.service, w.fd, pending);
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
        if (c->state == NET_CONN_CONNECTED && (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP)))
            read_step(t, c, pending);
        if (c->state == NET_CONN_CONNECTED && (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)))
            drop_connection(t, c, "closed by the peer", pending);
        break;
    }
    }
}

// Connections whose new blocks can take frames already read.
void handle_kicks(Transport& t, PendingList& pending) {
    if (t.kicks.empty())
        return;
    std::vector<uint64_t> kicks;
    kicks.swap(t.kicks);
    t.kicked.store(false);
    for (uint64_t key : kicks) {
        auto it = t.watches.find(key);
        if (it == t.watches.end() || it->second.kind != Watch::Connection)
            continue;
        NetConnection* c = it->second.connection;
        if (c->state == NET_CONN_CONNECTED)
            read_step(t, c, pending);
    }
}

void run_loop(Transport* t, std::shared_ptr<Loop> loop) {
    t_on_loop = true;
    epoll_event events[64];
    PendingList pending;
    while (!loop->stop.load()) {
        // Kicks made by callbacks on this thread are taken before sleeping.
        int timeout = t->kicked.load() ? 0 : -1;
        int n = epoll_wait(loop->epoll_fd, events, 64, timeout);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            NetDebugOutput("sockline: epoll_wait failed, errno %d", errno);
            break;
        }
        {
            std::lock_guard<std::mutex> lock(t->mu);
            if (loop->stop.load())
                break;
            for (int i = 0; i < n; ++i)
                handle_event(*t, events[i].data.u64, events[i].events, pending);
            handle_kicks(*t, pending);
        }
        run_pending(pending);
    }
    t_on_loop = false;
}

} // namespace

bool on_loop_thread(const Transport&) {
    return t_on_loop;
}

void kick(Transport& t, NetConnection* c) {
    t.kicks.push_back(c->key);
    t.kicked.store(true);
    // The loop looks at the kicks before it sleeps; from another thread it
    // must be woken.
    if (!t_on_loop && t.loop) {
        uint64_t one = 1;
        if (write(t.loop->wake_fd, &one, sizeof(one)) < 0) {
            // the counter is full: the loop is awake anyway
        }
    }
}

bool start_loop(Transport& t) {
    auto loop = std::make_shared<Loop>();
    loop->epoll_fd = epoll_create1(EPOLL_CLOEXEC);
    loop->wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (loop->epoll_fd < 0 || loop->wake_fd < 0) {
        if (loop->epoll_fd >= 0)
            close(loop->epoll_fd);
        if (loop->wake_fd >= 0)
            close(loop->wake_fd);
        return false;
    }
    t.loop = loop;
    Watch w{Watch::Wake, nullptr, nullptr, loop->wake_fd};
    add_watch(t, loop->wake_fd, w, EPOLLIN);
    try {
        loop->thread = std::thread(run_loop, &t, loop);
    } catch (...) {
        t.watches.clear();
        close(loop->epoll_fd);
        close(loop->wake_fd);
        t.loop.reset();
        return false;
    }
    return true;
}

// Asks the loop to end; joins it unless called on it (the thread then ends
// when the current callback returns). With mu held on entry; released and
// taken again around the join.
void stop_loop(Transport& t, PendingList&) {
    std::shared_ptr<Loop> loop = t.loop;
    t.loop.reset();
    t.watches.clear();
    if (!loop)
        return;
    loop->stop.store(true);
    uint64_t one = 1;
    if (write(loop->wake_fd, &one, sizeof(one)) < 0) {
        // the loop also sees the stop flag on its next wake-up
    }
    if (t_on_loop || in_callback()) {
        // The loop may be waiting to call back while this thread holds the
        // callback lock: it ends by itself once it sees the stop flag.
        loop->thread.detach();
        // The last reference (held by the thread) closes the descriptors.
        return;
    }
    t.mu.unlock();
    loop->thread.join();
    t.mu.lock();
}

uint64_t add_watch(Transport& t, int fd, Watch w, uint32_t events) {
    if (!t.loop)
        return 0;
    uint64_t key = t.next_key++;
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = key;
    if (epoll_ctl(t.loop->epoll_fd, EPOLL_CTL_ADD, fd, &ev) != 0)
        return 0;
    w.fd = fd;
    t.watches[key] = w;
    return key;
}

void modify_watch(Transport& t, uint64_t key, int fd, uint32_t events) {
    if (!t.loop || key == 0)
        return;
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = key;
    epoll_ctl(t.loop->epoll_fd, EPOLL_CTL_MOD, fd, &ev);
}

void remove_watch(Transport& t, uint64_t key, int fd) {
    if (key == 0)
        return;
    t.watches.erase(key);
    if (t.loop)
        epoll_ctl(t.loop->epoll_fd, EPOLL_CTL_DEL, fd, nullptr);
}

} // namespace sockline

sockline::Loop::~Loop() {
    if (epoll_fd >= 0)
        close(epoll_fd);
    if (wake_fd >= 0)
        close(wake_fd);
}
