// SpreadSharedMutex: a reader-writer lock whose readers spread over padded
// slots, so that readers on different threads write different cache lines.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <shared_mutex>

namespace orvl::corekit {

// A read locks the slot of its thread only; a write locks every slot, in
// order. For data read on every request from many threads and written
// seldom: one shared lock had all readers take turns on one cache line.
// Meets the standard SharedMutex requirements (std::shared_lock,
// std::lock_guard); a shared lock is released on the thread that took it.
class SpreadSharedMutex {
public:
    static constexpr size_t kSlots = 32; // the top five bits of a mixed id

    void lock() {
        for (Slot& s : slots_)
            s.mu.lock();
    }
    void unlock() {
        for (size_t i = kSlots; i-- > 0;)
            slots_[i].mu.unlock();
    }
    void lock_shared() { slots_[slot_of_thread()].mu.lock_shared(); }
    bool try_lock_shared() { return slots_[slot_of_thread()].mu.try_lock_shared(); }
    void unlock_shared() { slots_[slot_of_thread()].mu.unlock_shared(); }

private:
    // The thread's slot: its id mixed, so that threads whose ids lie a
    // stack apart still fall on different slots. The same on every call of
    // one thread, in every library of the process.
    static size_t slot_of_thread() {
        const uint64_t id = uint64_t(pthread_self());
        static_assert(kSlots == 32);
        return size_t((id * 0x9E3779B97F4A7C15ull) >> 59);
    }
    struct alignas(64) Slot {
        std::shared_mutex mu;
    };
    Slot slots_[kSlots];
};

} // namespace orvl::corekit
