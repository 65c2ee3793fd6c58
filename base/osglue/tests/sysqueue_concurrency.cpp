// Several producers and consumers on one queue, and mutexes and semaphores
// under contention. Built for ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "osglue/osglue.h"

namespace {

// Puts the queue, mutexes, semaphores and handle creation under load from several threads and
// checks that nothing is lost, doubled or let through early. Thread functions record what they see
// in a struct on the test's stack, and the test reads it once they have signalled a shared
// semaphore or ended. Threads are therefore waited for before the objects they use are destroyed.
// Most waits in the main thread carry a 30000 ms limit, so a lost wake-up fails the test instead
// of hanging it.
constexpr int kProducers = 4;
constexpr int kConsumers = 4;
constexpr uint32_t kPerProducer = 20000;

struct Shared {
    SysQueue* q = nullptr;
    SysSemaphore left = nullptr; // signalled by each thread as it leaves
    std::atomic<int> order_faults{0};
    std::atomic<int> get_faults{0};
    // seen[p][i]: how often item i of producer p came out.
    std::vector<std::vector<std::atomic<uint8_t>>> seen;
};

struct Producer {
    Shared* s;
    uint16_t id;
};

int produce(void* arg) {
    auto* p = static_cast<Producer*>(arg);
    // i moves on only after a successful put, so a full queue leads to a retry of the same item.
    // Any other error ends the loop, and the items not sent show up as zeros in seen.
    for (uint32_t i = 0; i < kPerProducer;) {
        SysResult r = QueuePut(p->s->q, 0, p->id, i);
        if (r == SYS_OK)
            ++i;
        else if (r == SYSERR_QUEUE_FULL)
            ThreadRelinquish(0);
        else
            break;
    }
    SemSignal(p->s->left);
    return 0;
}

int consume(void* arg) {
    auto* s = static_cast<Shared*>(arg);
    // Starts at -1 so that item 0 passes the order check; the signed 64-bit type keeps that
    // comparison signed.
    std::vector<int64_t> last(kProducers, -1);
    for (;;) {
        SysQueueItem it{};
        SysResult r = QueueGet(s->q, &it, -1);
        if (r == SYSERR_QUEUE_EMPTY)
            continue; // another getter raced this one
        if (r != SYS_OK) {
            ++s->get_faults;
            break;
        }
        if (it.kind == 1)
            break; // asked to stop
        // Both fields serve as indexes below, so they are checked before last or seen is touched.
        if (it.word >= kProducers || it.value >= kPerProducer) {
            ++s->get_faults;
            continue;
        }
        // One producer's items reach any one consumer in the order they were put.
        if (static_cast<int64_t>(it.value) <= last[it.word])
            ++s->order_faults;
        last[it.word] = it.value;
        s->seen[it.word][it.value].fetch_add(1);
    }
    SemSignal(s->left);
    return 0;
}

TEST(QueueConcurrency, ManyProducersAndConsumersLoseAndDuplicateNothing) {
    Shared s;
    // 16 places against 80000 items make the producers meet a full queue and use their retry path.
    s.q = QueueCreate(16);
    s.left = SemCreate(kProducers + kConsumers);
    ASSERT_NE(s.q, nullptr);
    ASSERT_NE(s.left, nullptr);
    // Atomics can be neither copied nor moved, so each inner vector is built at full length, with
    // zeroed counters, and moved in whole.
    s.seen = std::vector<std::vector<std::atomic<uint8_t>>>(kProducers);
    for (auto& v : s.seen)
        v = std::vector<std::atomic<uint8_t>>(kPerProducer);

    std::vector<SysThread> threads;
    for (int c = 0; c < kConsumers; ++c)
        threads.push_back(ThreadCreate(consume, &s));
    // A plain array keeps each element at a fixed address while the threads hold pointers to it.
    Producer prods[kProducers];
    for (int p = 0; p < kProducers; ++p) {
        prods[p] = {&s, static_cast<uint16_t>(p)};
        threads.push_back(ThreadCreate(produce, &prods[p]));
    }
    for (SysThread t : threads)
        ASSERT_NE(t, nullptr);

    // Consumers stay until a stop item or a failed get, so in a good run these four signals come
    // from the producers.
    for (int p = 0; p < kProducers; ++p)
        ASSERT_EQ(SemTake(s.left, 30000), SYS_OK);
    // Stop protocol: one kind-1 item per consumer, then wait for each to leave.
    for (int c = 0; c < kConsumers;) {
        // Stop items go in behind all the data. Each consumer leaves after taking one, so four are
        // enough and none is taken twice.
        SysResult r = QueuePut(s.q, 1, 0, 0);
        if (r == SYS_OK)
            ++c;
        else
            ThreadRelinquish(1);
    }
    for (int c = 0; c < kConsumers; ++c)
        ASSERT_EQ(SemTake(s.left, 30000), SYS_OK);

    EXPECT_EQ(s.get_faults.load(), 0);
    EXPECT_EQ(s.order_faults.load(), 0);
    for (int p = 0; p < kProducers; ++p)
        for (uint32_t i = 0; i < kPerProducer; ++i)
            ASSERT_EQ(s.seen[p][i].load(), 1) << "producer " << p << " item " << i;
    for (SysThread t : threads) {
        EXPECT_EQ(SemTake(t, 30000), SYS_OK);
        EXPECT_EQ(ThreadDestroy(t), SYS_OK);
    }
    EXPECT_EQ(QueueDestroy(s.q), SYS_OK);
    SemDestroy(s.left);
}

struct Counter {
    SysMutex m;
    long value = 0; // guarded by m only
    SysSemaphore left;
};

int add_many(void* arg) {
    auto* c = static_cast<Counter*>(arg);
    for (int i = 0; i < 5000; ++i) {
        if (MutexTake(c->m, -1) != SYS_OK)
            break;
        MutexTake(c->m, -1); // recursive take
        ++c->value;
        // This undoes only the inner take; other threads stay shut out until the second release.
        MutexRelease(c->m);
        MutexRelease(c->m);
    }
    SemSignal(c->left);
    return 0;
}

TEST(MutexConcurrency, ExcludesOtherThreads) {
    Counter c;
    c.m = MutexCreate();
    c.left = SemCreate(8);
    std::vector<SysThread> threads;
    for (int i = 0; i < 6; ++i)
        threads.push_back(ThreadCreate(add_many, &c));
    for (int i = 0; i < 6; ++i)
        ASSERT_EQ(SemTake(c.left, 30000), SYS_OK);
    // A time-out of 0 succeeds only if every take was matched by a release. Holding the mutex also
    // makes the plain read of value sound.
    ASSERT_EQ(MutexTake(c.m, 0), SYS_OK);
    EXPECT_EQ(c.value, 6 * 5000);
    MutexRelease(c.m);
    for (SysThread t : threads)
        ThreadDestroy(t);
    MutexDestroy(c.m);
    SemDestroy(c.left);
}

struct Relay {
    SysMutex m;
    long value = 0;
    std::atomic<int> failures{0};
};

// Each thread takes the mutex, changes the value and ends without releasing:
// the next thread finds it abandoned and takes it.
int take_add_leave(void* arg) {
    auto* r = static_cast<Relay*>(arg);
    if (MutexTake(r->m, -1) != SYS_OK) {
        ++r->failures;
        return 0;
    }
    // Still under the mutex, which is given up only by the thread's end, so eight threads must add
    // up to exactly 8.
    ++r->value;
    return 0;
}

TEST(MutexConcurrency, AbandonedMutexPassesToTheNextWaiter) {
    Relay r;
    r.m = MutexCreate();
    std::vector<SysThread> threads;
    for (int i = 0; i < 8; ++i)
        threads.push_back(ThreadCreate(take_add_leave, &r));
    // Waits on the thread handles themselves, because the mutex is abandoned only when its owner
    // ends.
    for (SysThread t : threads)
        ASSERT_EQ(SemTake(t, 30000), SYS_OK);
    // The last thread left it abandoned too, so this take checks the hand-over once more.
    EXPECT_EQ(MutexTake(r.m, 30000), SYS_OK);
    EXPECT_EQ(r.value, 8);
    EXPECT_EQ(r.failures.load(), 0);
    MutexRelease(r.m);
    for (SysThread t : threads)
        ThreadDestroy(t);
    MutexDestroy(r.m);
}

struct PingPong {
    SysSemaphore ping, pong;
    int rounds;
};

int ponger(void* arg) {
    auto* p = static_cast<PingPong*>(arg);
    for (int i = 0; i < p->rounds; ++i) {
        // The time-out lets this thread end with 1 if a signal is lost, instead of blocking for
        // good.
        if (SemTake(p->ping, 30000) != SYS_OK)
            return 1;
        SemSignal(p->pong);
    }
    return 0;
}

TEST(SemaphoreConcurrency, PingPongKeepsEverySignal) {
    PingPong p{SemCreate(1), SemCreate(1), 20000};
    SysThread t = ThreadCreate(ponger, &p);
    ASSERT_NE(t, nullptr);
    for (int i = 0; i < p.rounds; ++i) {
        // The next ping goes out only after the pong came back, so neither semaphore ever has more
        // than one signal pending.
        ASSERT_EQ(SemSignal(p.ping), SYS_OK);
        ASSERT_EQ(SemTake(p.pong, 30000), SYS_OK) << "round " << i;
    }
    EXPECT_EQ(SemTake(t, 30000), SYS_OK);
    ThreadDestroy(t);
    SemDestroy(p.ping);
    SemDestroy(p.pong);
}

// Each round makes, uses and destroys its own semaphore, so the threads share only left and
// whatever handle creation uses inside. Eight threads give 16000 rounds.
int churn(void* arg) {
    auto* left = static_cast<SysSemaphore>(arg);
    for (int i = 0; i < 2000; ++i) {
        SysSemaphore s = SemCreate(1);
        SemSignal(s);
        SemTake(s, 0);
        SemDestroy(s);
    }
    SemSignal(left);
    return 0;
}

TEST(HandleConcurrency, CreateAndCloseFromManyThreads) {
    SysSemaphore left = SemCreate(8);
    std::vector<SysThread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.push_back(ThreadCreate(churn, left));
        ASSERT_NE(threads.back(), nullptr);
    }
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ(SemTake(left, 30000), SYS_OK);
    for (SysThread t : threads)
        EXPECT_EQ(ThreadDestroy(t), SYS_OK);
    SemDestroy(left);
}

} // namespace
