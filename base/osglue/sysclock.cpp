// The scaled process clock: virtual time = anchor + real time elapsed x scale.
#include "osglue/sysclock.h"

#include <cmath>
#include <cstdlib>
#include <thread>

namespace orvl::osglue::clock {
namespace {

struct State {
    std::mutex mu;
    int64_t real_anchor_ns = 0; // real steady time at the last re-anchoring
    int64_t virt_anchor_ns = 0; // process-clock time at that moment
    double scale = 1.0;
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
        st->real_anchor_ns = real_now_ns();
        st->virt_anchor_ns = st->real_anchor_ns; // starts at the real monotonic time
        st->scale = scale_from_env();
        return st;
    }();
    return *s;
}

int64_t virt_now_locked(const State& s, int64_t real_ns) {
    return s.virt_anchor_ns +
           static_cast<int64_t>(static_cast<double>(real_ns - s.real_anchor_ns) * s.scale);
}

void reanchor_locked(State& s, double factor) {
    int64_t real = real_now_ns();
    s.virt_anchor_ns = virt_now_locked(s, real);
    s.real_anchor_ns = real;
    s.scale = factor;
}

} // namespace

double scale() {
    State& s = state();
    std::lock_guard lk(s.mu);
    return s.scale;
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
    State& s = state();
    std::lock_guard lk(s.mu);
    return static_cast<uint64_t>(virt_now_locked(s, real_now_ns()) / 1000000);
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
    s.virt_anchor_ns += ms * 1000000;
}

} // namespace orvl::osglue::clock
