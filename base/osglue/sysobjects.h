// Internal: the process-wide table behind SysHandle values, the semaphore,
// mutex and thread objects it holds, and per-thread bookkeeping of owned
// mutexes (so that a thread that ends while holding one abandons it).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "osglue/syssync.h"

namespace orvl::osglue::sys {

enum class Kind { Semaphore, Mutex, Thread };

struct Object {
    explicit Object(Kind k) : kind(k) {}
    virtual ~Object() = default;
    const Kind kind;
};

// The count is an atomic so that a take that finds it positive and a signal
// with no one waiting never touch the lock; a taker spins briefly before it
// sleeps, because the partner of a hand-over usually signals within
// microseconds.
class Semaphore : public Object {
public:
    explicit Semaphore(long maximum) : Object(Kind::Semaphore), max_(maximum) {}
    SysResult signal();
    SysResult take(int64_t timeout_ms);

private:
    bool try_take();

    std::mutex m_;
    std::condition_variable cv_;
    std::atomic<long> count_{0};
    std::atomic<int> sleepers_{0};
    const long max_;
};

// Recursive mutex owned by a thread serial. Taking a free mutex is one
// compare-and-swap; a taker spins briefly, then sleeps on the condition
// variable. The owning thread records the mutex so that it can abandon it
// when it ends.
class Mutex : public Object {
public:
    Mutex() : Object(Kind::Mutex) {}
    static SysResult take(const std::shared_ptr<Mutex>& self, int64_t timeout_ms);
    SysResult release();
    // Called at the end of the owning thread.
    void abandon(uint64_t owner);

private:
    bool try_own(uint64_t me);
    void wake_one();

    std::mutex m_;
    std::condition_variable cv_;
    std::atomic<uint64_t> owner_{0}; // serial of the owning thread, 0 = unowned
    std::atomic<int> sleepers_{0};
    uint32_t depth_ = 0; // touched only by the owner
};

// A thread object is signalled once its thread has ended.
class Thread : public Object {
public:
    Thread() : Object(Kind::Thread) {}
    void mark_ended();
    SysResult wait(int64_t timeout_ms);

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool ended_ = false;
};

// Serial number of the calling thread (never 0, never reused).
uint64_t current_thread_serial();
// Marks `t` to be signalled when the calling thread ends.
void set_current_thread_object(std::shared_ptr<Thread> t);

// Handle table. add() returns null when the table is full and throws
// std::bad_alloc, with nothing added, when out of memory.
SysHandle add(std::shared_ptr<Object> obj);
std::shared_ptr<Object> find(SysHandle h);
// Removes the handle; false when it is not live.
bool remove(SysHandle h);

// The one wait routine for every handle kind: 0, 10 or 6. Taking a mutex
// throws std::bad_alloc, with the mutex not taken, when out of memory.
SysResult wait(SysHandle h, int timeout);

} // namespace orvl::osglue::sys
