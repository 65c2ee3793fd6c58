// The scaled process clock: virtual time = anchor + real time elapsed x scale.
#include "osglue/sysclock.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace orvl::osglue::clock {
namespace {

// The anchors are written under `mu` and read without it: a reading of the
// clock is made on every request, and a lock there made every thread of a
// busy server wait for the others. `seq` is odd while a writer changes the
// anchors; a reader that saw it change reads again.
struct State {
    std::mutex mu; // one writer at a time
    std::atomic<uint64_t> seq{0};
    std::atomic<int64_t> real_anchor_ns{0}; // real steady time at the last re-anchoring
    std::atomic<int64_t> virt_anchor_ns{0}; // process-clock time at that moment
    std::atomic<double> scale{1.0};
};

struct Anchors {
    int64_t real_ns, virt_ns;
    double scale;
};

int64_t real_now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(RealClock::now().time_since_epoch())
        .count();
}

double sane(double f) {
    if (!std::isfinite(f) || f < 1.0)
        return 1.0;
    if (f > 1e6)
        return 1e6;
    return f;
}

double scale_from_env() {
    const char* v = std::getenv("ORVL_TIME_SCALE");
    if (!v || !*v)
        return 1.0;
    char* end = nullptr;
    double f = std::strtod(v, &end);
    if (end == v || *end != '\0')
        return 1.0;
    return sane(f);
}

// Never destroyed: detached threads may still read the clock while the
// process exits.
State& state() {
    static State* s = [] {
        auto* st = new State;
        const int64_t now = real_now_ns();
        st->real_anchor_ns.store(now);
        st->virt_anchor_ns.store(now); // starts at the real monotonic time
        st->scale.store(scale_from_env());
        return st;
    }();
    return *s;
}

// The anchors as one writer left them; with `real_ns` the real time read
// while they held, so that a reading never goes back past a re-anchoring.
Anchors read_anchors(const State& s, int64_t* real_ns = nullptr) {
    for (;;) {
        const uint64_t before = s.seq.load(std::memory_order_acquire);
        Anchors a{s.real_anchor_ns.load(std::memory_order_relaxed),
                  s.virt_anchor_ns.load(std::memory_order_relaxed),
                  s.scale.load(std::memory_order_relaxed)};
        if (real_ns)
            *real_ns = real_now_ns();
        std::atomic_thread_fence(std::memory_order_acquire);
        if ((before & 1) == 0 && s.seq.load(std::memory_order_relaxed) == before)
            return a;
    }
}

// With `mu` held: new anchors from the ones there, made while `seq` is odd.
// The real time of a re-anchoring is read inside, after readers can tell a
// change is under way: a reading made before it never lies ahead of it.
template <class Change> void change_anchors(State& s, Change change) {
    Anchors a{s.real_anchor_ns.load(std::memory_order_relaxed),
              s.virt_anchor_ns.load(std::memory_order_relaxed),
              s.scale.load(std::memory_order_relaxed)};
    s.seq.fetch_add(1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    change(a);
    s.real_anchor_ns.store(a.real_ns, std::memory_order_relaxed);
    s.virt_anchor_ns.store(a.virt_ns, std::memory_order_relaxed);
    s.scale.store(a.scale, std::memory_order_relaxed);
    s.seq.fetch_add(1, std::memory_order_release);
}

int64_t virt_at(const Anchors& a, int64_t real_ns) {
    return a.virt_ns + static_cast<int64_t>(static_cast<double>(real_ns - a.real_ns) * a.scale);
}

void reanchor_locked(State& s, double factor) {
    change_anchors(s, [&](Anchors& a) {
        // A microsecond passes first: a reader's real time may be read a
        // little after its check of `seq` on a processor that runs ahead.
        const int64_t begun = real_now_ns();
        int64_t real = begun;
        while (real - begun < 1000)
            real = real_now_ns();
        a = Anchors{real, virt_at(a, real), factor};
    });
}

} // namespace

double scale() {
    return read_anchors(state()).scale;
}

void set_scale(double factor) {
    State& s = state();
    std::lock_guard lk(s.mu);
    reanchor_locked(s, sane(factor));
}

void reload_from_env() {
    double f = scale_from_env();
    State& s = state();
    std::lock_guard lk(s.mu);
    reanchor_locked(s, f);
}

uint64_t now_ms() {
    int64_t real = 0;
    const Anchors a = read_anchors(state(), &real);
    return static_cast<uint64_t>(virt_at(a, real) / 1000000);
}

std::chrono::nanoseconds real_duration(int64_t ms) {
    if (ms <= 0)
        return std::chrono::nanoseconds(0);
    double ns = static_cast<double>(ms) * 1e6 / scale();
    return std::chrono::nanoseconds(static_cast<int64_t>(ns));
}

RealClock::time_point deadline_after_ms(int64_t ms) {
    return RealClock::now() + real_duration(ms);
}

void sleep_ms(int64_t ms) {
    if (ms <= 0) {
        std::this_thread::yield();
        return;
    }
    std::this_thread::sleep_until(deadline_after_ms(ms));
}

void advance_for_test(int64_t ms) {
    State& s = state();
    std::lock_guard lk(s.mu);
    change_anchors(s, [&](Anchors& a) { a.virt_ns += ms * 1000000; });
}

} // namespace orvl::osglue::clock
