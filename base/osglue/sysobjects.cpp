// The handle table and the per-thread state of owned mutexes.
//
// A handle is (generation << 32) | (slot + 1). Slots live in chunks that are
// allocated on demand and never freed, so a lookup needs only the slot's own
// lock; the generation makes a closed handle fail even after its slot is
// reused.
#include "sysobjects.h"

#include "osglue/reserve.h"
#include "osglue/sysclock.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <thread>
#include <vector>

namespace orvl::osglue::sys {
namespace {

void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

constexpr uint32_t kChunkBits = 10;
constexpr uint32_t kChunkSize = 1u << kChunkBits;
constexpr uint32_t kMaxChunks = 4096; // about four million live handles

// Pause loops a waiter spins before it sleeps (a few microseconds).
constexpr int kSpins = 200;

// A slot is locked only for a compare and a reference-count step, so a spin
// lock serves better than a sleeping mutex when two threads use one handle.
class SpinLock {
public:
    void lock() {
        for (int n = 0; flag_.exchange(true, std::memory_order_acquire);)
            while (flag_.load(std::memory_order_relaxed))
                if (++n % 1024 == 0)
                    std::this_thread::yield(); // the holder may have been preempted
                else
                    cpu_relax();
    }
    void unlock() { flag_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> flag_{false};
};

struct Slot {
    SpinLock m;
    uint32_t gen = 0;
    std::shared_ptr<Object> obj;
};

struct Table {
    std::mutex m; // guards used and free_slots
    std::atomic<Slot*> chunks[kMaxChunks] = {};
    uint32_t used = 0; // slots ever handed out
    std::vector<uint32_t> free_slots;
};

// Never destroyed: detached threads may close handles while the process exits.
Table& table() {
    static Table* t = new Table;
    return *t;
}

Slot* slot_at(Table& t, uint32_t index) {
    Slot* chunk = t.chunks[index >> kChunkBits].load(std::memory_order_acquire);
    return chunk ? &chunk[index & (kChunkSize - 1)] : nullptr;
}

bool decode(SysHandle h, uint32_t& index, uint32_t& gen) {
    auto v = reinterpret_cast<uintptr_t>(h);
    uint64_t value = static_cast<uint64_t>(v);
    uint32_t low = static_cast<uint32_t>(value);
    gen = static_cast<uint32_t>(value >> 32);
    if (low == 0 || low > kMaxChunks * kChunkSize || gen == 0)
        return false;
    index = low - 1;
    return true;
}

// Set once the thread's state is destroyed, with its serial; both are
// trivially destructible, so code that runs later on the thread (exit hooks
// and static destructors on the main thread) can still read them.
thread_local bool t_state_gone = false;
thread_local uint64_t t_gone_serial = 0;

// Per-thread state: a serial for ownership and the mutexes the thread holds.
struct ThreadState {
    ThreadState() {
        static std::atomic<uint64_t> next{1};
        serial = next.fetch_add(1);
    }
    explicit ThreadState(uint64_t s) : serial(s) {}
    ~ThreadState() {
        for (auto& w : owned)
            if (auto m = w.lock())
                m->abandon(serial);
        owned.clear();
        if (self)
            self->mark_ended();
        t_gone_serial = serial;
        t_state_gone = true;
    }
    uint64_t serial;
    std::vector<std::weak_ptr<Mutex>> owned;
    std::shared_ptr<Thread> self;
};

ThreadState& ts() {
    if (t_state_gone) {
        // After the thread's state is gone: a state with the same serial in
        // storage that is never destroyed (the process or thread is ending).
        alignas(ThreadState) thread_local unsigned char late_storage[sizeof(ThreadState)];
        thread_local ThreadState* late = nullptr;
        if (!late)
            late = new (late_storage) ThreadState(t_gone_serial);
        return *late;
    }
    thread_local ThreadState state;
    return state;
}

} // namespace

uint64_t current_thread_serial() {
    return ts().serial;
}

void set_current_thread_object(std::shared_ptr<Thread> t) {
    ts().self = std::move(t);
}

SysHandle add(std::shared_ptr<Object> obj) {
    Table& t = table();
    uint32_t index;
    {
        std::lock_guard lk(t.m);
        if (!t.free_slots.empty()) {
            index = t.free_slots.back();
            t.free_slots.pop_back();
        } else {
            if (t.used >= kMaxChunks * kChunkSize)
                return nullptr;
            index = t.used;
            // The free list has room for every slot in use, so that giving
            // one back never allocates.
            if (t.free_slots.capacity() <= t.used)
                t.free_slots.reserve(std::max<size_t>(t.used + 1, 2 * t.free_slots.capacity()));
            uint32_t c = index >> kChunkBits;
            if (!t.chunks[c].load(std::memory_order_relaxed))
                t.chunks[c].store(new Slot[kChunkSize], std::memory_order_release);
            ++t.used;
        }
    }
    Slot* s = slot_at(t, index);
    uint32_t gen;
    {
        std::lock_guard lk(s->m);
        if (++s->gen == 0)
            s->gen = 1;
        gen = s->gen;
        s->obj = std::move(obj);
    }
    uint64_t value = (static_cast<uint64_t>(gen) << 32) | (index + 1);
    return reinterpret_cast<SysHandle>(static_cast<uintptr_t>(value));
}

std::shared_ptr<Object> find(SysHandle h) {
    uint32_t index, gen;
    if (!decode(h, index, gen))
        return nullptr;
    Slot* s = slot_at(table(), index);
    if (!s)
        return nullptr;
    std::lock_guard lk(s->m);
    if (s->gen != gen)
        return nullptr;
    return s->obj;
}

bool remove(SysHandle h) {
    uint32_t index, gen;
    if (!decode(h, index, gen))
        return false;
    Table& t = table();
    Slot* s = slot_at(t, index);
    if (!s)
        return false;
    std::shared_ptr<Object> dead;
    {
        std::lock_guard lk(s->m);
        if (s->gen != gen || !s->obj)
            return false;
        dead = std::move(s->obj);
        s->obj.reset();
    }
    std::lock_guard lk(t.m);
    t.free_slots.push_back(index); // room made by add(): does not allocate
    return true;
}

bool Semaphore::try_take() {
    long c = count_.load(std::memory_order_relaxed);
    while (c > 0)
        if (count_.compare_exchange_weak(c, c - 1, std::memory_order_seq_cst))
            return true;
    return false;
}

// A sleeper announces itself (sleepers_) before its last look at the count;
// a signaller raises the count before it looks for sleepers. With both in
// sequentially consistent order, one of them always sees the other.
SysResult Semaphore::signal() {
    long c = count_.load(std::memory_order_relaxed);
    do {
        if (c >= max_)
            return SYSERR_FAILED;
    } while (!count_.compare_exchange_weak(c, c + 1, std::memory_order_seq_cst));
    if (sleepers_.load(std::memory_order_seq_cst) > 0) {
        std::lock_guard lk(m_);
        cv_.notify_one();
    }
    return SYS_OK;
}

SysResult Semaphore::take(int64_t timeout_ms) {
    if (try_take())
        return SYS_OK;
    if (timeout_ms == 0)
        return SYSERR_TIMEOUT;
    for (int i = 0; i < kSpins; ++i) {
        cpu_relax();
        if (count_.load(std::memory_order_relaxed) > 0 && try_take())
            return SYS_OK;
    }
    std::unique_lock lk(m_);
    sleepers_.fetch_add(1, std::memory_order_seq_cst);
    bool ok = clock::wait_ms(cv_, lk, timeout_ms, [this] { return try_take(); });
    sleepers_.fetch_sub(1, std::memory_order_seq_cst);
    return ok ? SYS_OK : SYSERR_TIMEOUT;
}

bool Mutex::try_own(uint64_t me) {
    uint64_t expected = 0;
    return owner_.compare_exchange_strong(expected, me, std::memory_order_seq_cst);
}

// The releaser clears the owner before it looks for sleepers; a sleeper
// announces itself before its last try. One of them always sees the other.
void Mutex::wake_one() {
    if (sleepers_.load(std::memory_order_seq_cst) > 0) {
        std::lock_guard lk(m_);
        cv_.notify_one();
    }
}

SysResult Mutex::take(const std::shared_ptr<Mutex>& self, int64_t timeout_ms) {
    ThreadState& me = ts();
    Mutex& m = *self;
    if (m.owner_.load(std::memory_order_relaxed) == me.serial) {
        if (m.depth_ == UINT32_MAX)
            return SYSERR_FAILED;
        ++m.depth_;
        return SYS_OK;
    }
    // Room in the thread's list of mutexes it holds is made before taking
    // this one, so that recording it afterwards cannot fail.
    reserve_one_more(me.owned);
    bool owned = m.try_own(me.serial);
    if (!owned && timeout_ms != 0) {
        for (int i = 0; i < kSpins && !owned; ++i) {
            cpu_relax();
            owned = m.owner_.load(std::memory_order_relaxed) == 0 && m.try_own(me.serial);
        }
        if (!owned) {
            std::unique_lock lk(m.m_);
            m.sleepers_.fetch_add(1, std::memory_order_seq_cst);
            owned = clock::wait_ms(m.cv_, lk, timeout_ms, [&] { return m.try_own(me.serial); });
            m.sleepers_.fetch_sub(1, std::memory_order_seq_cst);
        }
    }
    if (!owned)
        return SYSERR_TIMEOUT;
    m.depth_ = 1;
    me.owned.push_back(self);
    return SYS_OK;
}

SysResult Mutex::release() {
    ThreadState& me = ts();
    if (owner_.load(std::memory_order_relaxed) != me.serial)
        return SYSERR_FAILED;
    if (--depth_ > 0)
        return SYS_OK;
    owner_.store(0, std::memory_order_seq_cst);
    wake_one();
    // Forget this mutex (the newest entry for it) and entries of mutexes
    // that were destroyed meanwhile.
    for (size_t i = me.owned.size(); i-- > 0;) {
        auto p = me.owned[i].lock();
        if (!p || p.get() == this) {
            me.owned.erase(me.owned.begin() + static_cast<std::ptrdiff_t>(i));
            if (p)
                break;
        }
    }
    return SYS_OK;
}

void Mutex::abandon(uint64_t owner) {
    if (owner_.load(std::memory_order_relaxed) != owner)
        return;
    depth_ = 0;
    owner_.store(0, std::memory_order_seq_cst);
    wake_one();
}

void Thread::mark_ended() {
    std::lock_guard lk(m_);
    ended_ = true;
    cv_.notify_all();
}

SysResult Thread::wait(int64_t timeout_ms) {
    std::unique_lock lk(m_);
    return clock::wait_ms(cv_, lk, timeout_ms, [this] { return ended_; }) ? SYS_OK : SYSERR_TIMEOUT;
}

SysResult wait(SysHandle h, int timeout) {
    std::shared_ptr<Object> obj = find(h);
    if (!obj)
        return SYSERR_FAILED;
    int64_t t = timeout < 0 ? -1 : timeout;
    switch (obj->kind) {
    case Kind::Semaphore:
        return static_cast<Semaphore*>(obj.get())->take(t);
    case Kind::Mutex:
        return Mutex::take(std::static_pointer_cast<Mutex>(obj), t);
    case Kind::Thread:
        return static_cast<Thread*>(obj.get())->wait(t);
    }
    return SYSERR_FAILED;
}

} // namespace orvl::osglue::sys
