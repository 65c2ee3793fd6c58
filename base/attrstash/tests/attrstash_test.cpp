// Objects, cells, notify callbacks and enumerations of the attribute store.
#include "attrstash/attrstash.h"

#include "osglue/sysclock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

// Allocation failure on demand: the `g_fail_in`-th allocation from now on
// this thread throws. Every form of new and delete goes to malloc and free.
// The replacements below pair malloc with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
// Drives the out-of-memory tests: 0 means no failure is armed, and a positive number is counted
// down by the plain and array forms of new below. It is per thread, so an armed failure can't hit
// an allocation of another thread. The tests set it right before one store call and put it back to
// 0 right after, so that the checks that follow can allocate. The other tests leave it at 0 and
// work on the store through the fixture, which starts and stops it around each test.
thread_local int g_fail_in = 0;
}
void* operator new(size_t n) {
    // With 2 armed, the first allocation leaves 1 and goes through, and the second reaches 0 and
    // throws. The counter then stays at 0, so one arming gives one failure and later allocations
    // succeed.
    if (g_fail_in > 0 && --g_fail_in == 0)
        throw std::bad_alloc();
    // malloc(0) may return null, which would look like running out of memory, while new has to
    // give a real pointer for size 0. Hence at least one byte is asked for.
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n) {
    // Goes through the plain form so that arrays, such as a cell's value, are counted by the same
    // counter.
    return operator new(n);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
    std::free(p);
}
// The nothrow forms leave the counter alone: such an allocation is not failed on demand and does
// not shift the number of the one that is.
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    return std::malloc(n ? n : 1);
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
    return std::malloc(n ? n : 1);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void* operator new(size_t n, std::align_val_t a) {
    size_t al = static_cast<size_t>(a);
    // The size is rounded up to a multiple of the alignment, as aligned_alloc wants it: 100 bytes
    // at alignment 64 become 163 / 64 * 64 = 128. This form does not touch the counter either.
    if (void* p = std::aligned_alloc(al, (n + al - 1) / al * al))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t, std::align_val_t) noexcept {
    std::free(p);
}

namespace {

// Every test on this fixture gets a freshly started store. The stop must answer AS_OK, so a test
// may not leave the count of starts lower than it found it.
class Stash : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(AS_OK, ASInitialize()); }
    void TearDown() override { EXPECT_EQ(AS_OK, ASShutdown()); }
    ASHandle open(const char* name) {
        ASHandle h = nullptr;
        EXPECT_EQ(AS_OK, ASOpenObject(name, &h));
        return h;
    }
    // Every entry of a type-2 enumeration, read in buffers of `per_read` entries.
    std::vector<std::pair<uint32_t, uint32_t>> keys(ASHandle h, uint32_t filter, int per_read = 3) {
        // Filter 0 takes every id. The pairs come back as (id, index) in the order the enumeration
        // gave them, which the order checks of the callers depend on.
        ASEnum e = nullptr;
        EXPECT_EQ(AS_OK, ASObjBeginEnum(h, 2, 0, 0, filter, 0, &e));
        std::vector<std::pair<uint32_t, uint32_t>> out;
        // The bound ends the loop even if the end flag never comes, so a broken enumeration can't
        // hang the test.
        for (int guard = 0; guard < 100; ++guard) {
            // Room for 8 entries of 12 bytes, so `per_read` must not exceed 8.
            uint8_t buf[12 * 8];
            // `res` starts at 9 so that the check for 0 below shows that the call really wrote it.
            uint16_t flags = 0, res = 9, count = 0, size = 0;
            EXPECT_EQ(AS_OK, ASObjReadEnum(h, e, uint16_t(12 * per_read), &flags, &res, &count,
                                           &size, buf));
            EXPECT_EQ(12, size);
            EXPECT_EQ(0, res);
            EXPECT_TRUE(flags & 2);
            for (int i = 0; i < count; ++i) {
                uint32_t id, idx;
                // An entry is three 32-bit words: object number, id, index. For i = 2 the id is at
                // byte 28 and the index at byte 32. They are copied out because a byte buffer
                // promises no alignment.
                std::memcpy(&id, buf + 12 * i + 4, 4);
                std::memcpy(&idx, buf + 12 * i + 8, 4);
                out.emplace_back(id, idx);
            }
            // Looked at only after the entries are taken, so a last read that carries both entries
            // and the end flag loses none of them.
            if (flags & 1)
                break;
        }
        EXPECT_EQ(AS_OK, ASObjEndEnum(h, e));
        return out;
    }
};

TEST_F(Stash, NamesMatchWithoutCaseAndObjectsDieWithLastHandle) {
    ASHandle a = open("server"), b = open("Server");
    uint32_t v = 7;
    ASSERT_EQ(AS_OK, ASWriteAttribute(a, 6008, 0, 3, 4, &v));
    uint32_t back = 0;
    EXPECT_EQ(AS_OK, ASReadAttribute(b, 6008, 0, 4, nullptr, nullptr, &back));
    EXPECT_EQ(7u, back);
    // The object lives on through `b`, so the value must still be readable after this close.
    EXPECT_EQ(AS_OK, ASCloseObject(a));
    EXPECT_EQ(AS_OK, ASReadAttribute(b, 6008, 0, 4, nullptr, nullptr, &back));
    EXPECT_EQ(AS_OK, ASCloseObject(b));
    // A handle that was already closed has to be refused by looking it up, since its record may be
    // gone by now.
    EXPECT_EQ(AS_BAD_ARGUMENT, ASCloseObject(b));
    // The name matches the earlier object, but that one died with its last handle, so this is a
    // new object without cells.
    ASHandle c = open("SERVER");
    EXPECT_EQ(AS_NOT_FOUND, ASReadAttribute(c, 6008, 0, 4, nullptr, nullptr, &back));
    ASCloseObject(c);
}

TEST_F(Stash, ArgumentChecks) {
    ASHandle h = nullptr;
    // The longest name allowed is 32 characters: 33 are refused here, and 32 open below.
    EXPECT_EQ(AS_BAD_ARGUMENT, ASOpenObject(std::string(33, 'n').c_str(), &h));
    EXPECT_EQ(nullptr, h);
    EXPECT_EQ(AS_BAD_ARGUMENT, ASOpenObject("x", nullptr));
    h = open(std::string(32, 'n').c_str());
    // The number equals kHandleTag, so a check of the tag alone could take this pointer for a
    // handle. It must be refused because the store never gave it out.
    int not_a_handle = 0x6158;
    auto bogus = reinterpret_cast<ASHandle>(&not_a_handle);
    uint32_t v = 1;
    EXPECT_EQ(AS_BAD_ARGUMENT, ASWriteAttribute(bogus, 1, 0, 3, 4, &v));
    EXPECT_EQ(AS_BAD_ARGUMENT, ASWriteAttribute(h, 1, 0, 3, 4, nullptr));
    EXPECT_EQ(AS_BAD_ARGUMENT, ASReadAttribute(h, 1, 0, 4, nullptr, nullptr, nullptr));
    ASCloseObject(h);
}

// Does without the fixture because it needs a store that is not started yet. Starts are counted:
// after two of them the first stop leaves the handle working, and only the second ends the store.
TEST(StashLife, RefusedBeforeStartAndCounted) {
    ASHandle h = nullptr;
    EXPECT_EQ(AS_NOT_INITIALISED, ASOpenObject("Server", &h));
    EXPECT_EQ(AS_NOT_INITIALISED, ASShutdown());
    ASSERT_EQ(AS_OK, ASInitialize());
    ASSERT_EQ(AS_OK, ASInitialize());
    ASSERT_EQ(AS_OK, ASOpenObject("Server", &h));
    EXPECT_EQ(AS_OK, ASShutdown());
    uint32_t v = 1;
    EXPECT_EQ(AS_OK, ASWriteAttribute(h, 1, 0, 3, 4, &v));
    EXPECT_EQ(AS_OK, ASShutdown());
    // The answer is about the store and not AS_BAD_ARGUMENT, so a stopped store is noticed before
    // the handle is looked up.
    EXPECT_EQ(AS_NOT_INITIALISED, ASWriteAttribute(h, 1, 0, 3, 4, &v));
}

TEST_F(Stash, ReadsIntoShortBuffers) {
    ASHandle h = open("Device");
    const char s20[] = "0123456789abcdefghi"; // 20 bytes with the zero
    ASSERT_EQ(AS_OK, ASWriteAttribute(h, 1, 0, 4, 20, s20));
    ASSERT_EQ(AS_OK, ASWriteAttribute(h, 2, 0, 5, 16, "RRRRRRRRRRRRRRRR"));
    // A short buffer is treated by type: type 4 is cut to the 10 bytes that fit and still gives
    // AS_OK, without a closing zero, while type 5 is refused and copies nothing. The dashes filled
    // in before the read show which bytes were left alone.
    struct Case {
        uint32_t id;
        uint16_t result;
        std::string copied;
    } cases[] = {{1, AS_OK, "0123456789"}, {2, AS_BUFFER_TOO_SMALL, "----------"}};
    for (const Case& c : cases) {
        char buf[10];
        std::memset(buf, '-', sizeof buf);
        uint8_t type = 0;
        uint16_t len = 0;
        EXPECT_EQ(c.result, ASReadAttribute(h, c.id, 0, 10, &type, &len, buf));
        EXPECT_EQ(c.copied, std::string(buf, 10));
        EXPECT_EQ(c.id == 1 ? 20 : 16, len); // the stored length
        EXPECT_EQ(c.id == 1 ? 4 : 5, type);
    }
    ASCloseObject(h);
}

TEST_F(Stash, CreateAndDelete) {
    ASHandle h = open("Server");
    uint32_t a = 1, b = 2, back = 0;
    EXPECT_EQ(AS_OK, ASCreateAttribute(h, 5, 9, 3, 4, &a));
    // The refused create must not replace the value: the read below still finds 1, not 2.
    EXPECT_EQ(AS_EXISTS, ASCreateAttribute(h, 5, 9, 3, 4, &b));
    EXPECT_EQ(AS_OK, ASReadAttribute(h, 5, 9, 4, nullptr, nullptr, &back));
    EXPECT_EQ(1u, back);
    EXPECT_EQ(AS_OK, ASDeleteAttribute(h, 5, 9));
    EXPECT_EQ(AS_OK, ASDeleteAttribute(h, 5, 9)); // no such cell: still 0
    EXPECT_EQ(AS_NOT_FOUND, ASReadAttribute(h, 5, 9, 4, nullptr, nullptr, &back));
    ASCloseObject(h);
}

TEST_F(Stash, RewriteThatOutgrowsItsCellMovesInTheEnumeration) {
    ASHandle h = open("Server");
    uint32_t v4 = 4;
    uint64_t v8 = 8;
    ASSERT_EQ(AS_OK, ASWriteAttribute(h, 100, 0, 3, 4, &v4));
    ASSERT_EQ(AS_OK, ASWriteAttribute(h, 101, 0, 3, 4, &v4));
    ASSERT_EQ(AS_OK, ASWriteAttribute(h, 102, 0, 3, 4, &v4));
    using V = std::vector<std::pair<uint32_t, uint32_t>>;
    // The cells are listed oldest first, though an object keeps its list newest first.
    EXPECT_EQ((V{{100, 0}, {101, 0}, {102, 0}}), keys(h, 0));
    ASSERT_EQ(AS_OK, ASWriteAttribute(h, 100, 0, 5, 2, &v4)); // fits: stays
    EXPECT_EQ((V{{100, 0}, {101, 0}, {102, 0}}), keys(h, 0));
    // The cell was made for 4 bytes, and the 2-byte write did not shrink it. Eight bytes need a
    // new cell, which counts as the newest and so moves to the end of the listing.
    ASSERT_EQ(AS_OK, ASWriteAttribute(h, 100, 0, 5, 8, &v8)); // outgrows: made anew
    EXPECT_EQ((V{{101, 0}, {102, 0}, {100, 0}}), keys(h, 0));
    uint64_t back = 0;
    uint16_t len = 0;
    EXPECT_EQ(AS_OK, ASReadAttribute(h, 100, 0, 8, nullptr, &len, &back));
    EXPECT_EQ(8u, back);
    EXPECT_EQ(8, len);
    ASCloseObject(h);
}

// The new value is made before the old one goes: running out of memory at
// either allocation of a growing rewrite keeps the old value.
TEST_F(Stash, OutOfMemoryKeepsTheOldValue) {
    ASHandle h = open("Server");
    uint32_t old = 0x11223344;
    ASSERT_EQ(AS_OK, ASWriteAttribute(h, 7, 0, 3, 4, &old));
    // Going from 4 to 64 bytes can't reuse the cell, so the write has to allocate; its first and
    // then its second allocation fails.
    for (int which : {1, 2}) {
        char big[64];
        std::memset(big, 'B', sizeof big);
        g_fail_in = which;
        EXPECT_EQ(AS_NO_MEMORY, ASWriteAttribute(h, 7, 0, 5, sizeof big, big)) << which;
        g_fail_in = 0;
        uint32_t back = 0;
        uint8_t type = 0;
        uint16_t len = 0;
        ASSERT_EQ(AS_OK, ASReadAttribute(h, 7, 0, 64, &type, &len, &back)) << which;
        EXPECT_EQ(old, back);
        EXPECT_EQ(3, type);
        EXPECT_EQ(4, len);
    }
    ASCloseObject(h);
}

// A new cell with each of its allocations failing in turn: a write that
// found no memory leaves nothing behind to read or enumerate, and the next
// write of the same attribute makes it.
TEST_F(Stash, ANewCellWithoutMemoryLeavesNothingBehind) {
    ASHandle h = open("Server");
    const uint32_t v = 0x55667788;
    int refused = 0;
    uint16_t rc = AS_NO_MEMORY;
    // Moves the failure one allocation further each round until the write needs fewer than `which`
    // and succeeds. A write with three allocations is refused for 1, 2 and 3 and goes through at
    // 4.
    for (int which = 1; which <= 10 && rc == AS_NO_MEMORY; ++which) {
        g_fail_in = which;
        rc = ASWriteAttribute(h, 9, 4, 3, 4, &v);
        g_fail_in = 0;
        uint32_t back = 0;
        if (rc == AS_NO_MEMORY) {
            ++refused;
            EXPECT_EQ(AS_NOT_FOUND, ASReadAttribute(h, 9, 4, 4, nullptr, nullptr, &back)) << which;
            EXPECT_TRUE(keys(h, 0).empty()) << which;
        } else {
            ASSERT_EQ(AS_OK, rc) << which;
            ASSERT_EQ(AS_OK, ASReadAttribute(h, 9, 4, 4, nullptr, nullptr, &back)) << which;
            EXPECT_EQ(v, back);
        }
    }
    EXPECT_EQ(AS_OK, rc);
    EXPECT_GE(refused, 3); // the value, its place in the index, its place in the list
    using V = std::vector<std::pair<uint32_t, uint32_t>>;
    EXPECT_EQ((V{{9, 4}}), keys(h, 0));
    ASCloseObject(h);
}

TEST_F(Stash, IdFilterTakesOneAttribute) {
    ASHandle h = open("Server");
    uint32_t v = 0;
    for (uint32_t idx : {5u, 0x0100007Fu, 9u})
        ASSERT_EQ(AS_OK, ASWriteAttribute(h, 102, idx, 3, 4, &v));
    ASSERT_EQ(AS_OK, ASWriteAttribute(h, 103, 1, 3, 4, &v));
    ASSERT_EQ(AS_OK, ASWriteAttribute(h, 0, 1, 3, 4, &v)); // id 0 is never listed
    using V = std::vector<std::pair<uint32_t, uint32_t>>;
    // One entry per read spreads the three cells over several reads; the next line fetches all
    // four with room for eight at once.
    EXPECT_EQ((V{{102, 5}, {102, 0x0100007F}, {102, 9}}), keys(h, 102, 1));
    EXPECT_EQ((V{{102, 5}, {102, 0x0100007F}, {102, 9}, {103, 1}}), keys(h, 0, 8));
    EXPECT_TRUE(keys(h, 555).empty());
    ASEnum e;
    EXPECT_EQ(AS_ENUM_TYPE_1, ASObjBeginEnum(h, 1, 0, 0, 0, 0, &e));
    EXPECT_EQ(AS_BAD_ARGUMENT, ASObjBeginEnum(h, 3, 0, 0, 0, 0, &e));
    ASCloseObject(h);
}

struct Heard {
    ASHandle by;
    uint32_t id, index;
    uint16_t reason;
};
std::vector<Heard> g_heard;
// The callback gets no pointer of the caller's own, so what it hears has to go into a global,
// which the test clears first.
void record(ASHandle h, uint32_t id, uint32_t index, uint16_t reason) {
    g_heard.push_back({h, id, index, reason});
}

TEST_F(Stash, CallbacksHearEveryHandleOfTheObject) {
    g_heard.clear();
    ASHandle listener = open("Device"), writer = open("device"), other = open("Server");
    ASSERT_EQ(AS_OK, ASSetNotifyCallback(listener, record));
    uint32_t v = 1;
    ASSERT_EQ(AS_OK, ASWriteAttribute(writer, 10024, 3, 3, 4, &v));
    ASSERT_EQ(AS_EXISTS, ASCreateAttribute(writer, 10024, 3, 3, 4, &v)); // still heard
    ASSERT_EQ(AS_OK, ASDeleteAttribute(listener, 11045, 0));             // own, and absent
    ASSERT_EQ(AS_OK, ASWriteAttribute(other, 10024, 3, 3, 4, &v));       // other object
    // Three and not four: the write to "Server" must not reach a listener on "Device". It is an
    // ASSERT because the loop below indexes these entries.
    ASSERT_EQ(3u, g_heard.size());
    struct Want {
        uint32_t id, index;
        // Reason 1 comes with the write and with the refused create, reason 2 with the delete.
        uint16_t reason;
    } want[] = {{10024, 3, 1}, {10024, 3, 1}, {11045, 0, 2}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(listener, g_heard[i].by);
        EXPECT_EQ(want[i].id, g_heard[i].id);
        EXPECT_EQ(want[i].index, g_heard[i].index);
        EXPECT_EQ(want[i].reason, g_heard[i].reason);
    }
    ASCloseObject(listener);
    ASCloseObject(writer);
    ASCloseObject(other);
}

// A callback that closes handles of the object while the walk is under way:
// the closed handles are not called any more and nothing breaks.
ASHandle g_victim = nullptr;
int g_victim_calls = 0, g_closer_calls = 0;
// Closes the other listener, then its own handle, and checks that its handle is dead at once,
// while the write that called it is still under way. These calls would deadlock if that write
// still held the store's lock.
void closer(ASHandle h, uint32_t, uint32_t, uint16_t) {
    ++g_closer_calls;
    if (g_victim) {
        EXPECT_EQ(AS_OK, ASCloseObject(g_victim));
    }
    g_victim = nullptr;
    EXPECT_EQ(AS_OK, ASCloseObject(h)); // closes itself too
    uint32_t v = 0;
    EXPECT_EQ(AS_BAD_ARGUMENT, ASReadAttribute(h, 1, 0, 4, nullptr, nullptr, &v));
}
void victim(ASHandle, uint32_t, uint32_t, uint16_t) {
    ++g_victim_calls;
}

// The counts rely on `a`, opened first, being called before `b`: its callback closes `b`, which
// then must not be called although the walk had begun with it open.
TEST_F(Stash, HandleClosedDuringNotify) {
    ASHandle a = open("Device"), b = open("Device"), w = open("Device");
    ASSERT_EQ(AS_OK, ASSetNotifyCallback(a, closer));
    ASSERT_EQ(AS_OK, ASSetNotifyCallback(b, victim));
    g_victim = b;
    uint32_t v = 5;
    EXPECT_EQ(AS_OK, ASWriteAttribute(w, 1, 0, 3, 4, &v));
    EXPECT_EQ(1, g_closer_calls);
    EXPECT_EQ(0, g_victim_calls);
    EXPECT_EQ(AS_OK, ASWriteAttribute(w, 1, 0, 3, 4, &v)); // nobody left to hear it
    EXPECT_EQ(1, g_closer_calls);
    uint32_t back = 0;
    EXPECT_EQ(AS_OK, ASReadAttribute(w, 1, 0, 4, nullptr, nullptr, &back));
    EXPECT_EQ(5u, back);
    EXPECT_EQ(AS_OK, ASCloseObject(w));
}

// 20 slots are shared by the process; the 21st concurrent enumeration waits
// and then gives 12, and gets a slot as soon as one is ended.
TEST_F(Stash, TwentyFirstEnumerationWaitsForASlot) {
    orvl::osglue::clock::ScopedScale fast(1000); // 60 s wait lasts 60 ms
    ASHandle h = open("Server");
    uint32_t v = 0;
    ASSERT_EQ(AS_OK, ASWriteAttribute(h, 1, 0, 3, 4, &v));
    std::vector<ASEnum> held(20);
    for (ASEnum& e : held)
        ASSERT_EQ(AS_OK, ASObjBeginEnum(h, 2, 0, 0, 0, 0, &e));
    ASEnum extra = nullptr;
    EXPECT_EQ(AS_SLOT_TIMEOUT, ASObjBeginEnum(h, 2, 0, 0, 0, 0, &extra));
    // A slot freed while the 21st waits is taken by it.
    orvl::osglue::clock::ScopedScale slow(1);
    // Starts at a value that differs from AS_OK, so the check below passes only if the waiting
    // begin has stored its result.
    std::atomic<uint16_t> r{0xFFFF};
    std::thread waiter([&] { r = ASObjBeginEnum(h, 2, 0, 0, 0, 0, &extra); });
    // Gives the waiter time to reach its wait while all 20 slots are taken, before one is freed.
    orvl::osglue::clock::sleep_ms(50);
    EXPECT_EQ(AS_OK, ASObjEndEnum(h, held[0]));
    waiter.join();
    EXPECT_EQ(AS_OK, r.load());
    // Closing the handle ends its enumerations and frees their slots.
    EXPECT_EQ(AS_OK, ASCloseObject(h));
    h = open("Server");
    // The closed handle held 19 of the first enumerations and the one the waiter got. All 20 slots
    // can be taken again only if the close freed each of them.
    std::vector<ASEnum> again(20);
    for (ASEnum& e : again)
        EXPECT_EQ(AS_OK, ASObjBeginEnum(h, 2, 0, 0, 0, 0, &e));
    EXPECT_EQ(AS_OK, ASCloseObject(h));
}

TEST_F(Stash, EnumerationBelongsToItsHandle) {
    ASHandle a = open("Server"), b = open("Server");
    ASEnum e;
    ASSERT_EQ(AS_OK, ASObjBeginEnum(a, 2, 0, 0, 0, 0, &e));
    uint16_t f, r, n, s;
    uint8_t buf[12];
    // `b` is open on the same object, yet it may neither read nor end an enumeration begun through
    // `a`.
    EXPECT_EQ(AS_BAD_ARGUMENT, ASObjReadEnum(b, e, 12, &f, &r, &n, &s, buf));
    EXPECT_EQ(AS_BAD_ARGUMENT, ASObjEndEnum(b, e));
    EXPECT_EQ(AS_OK, ASObjReadEnum(a, e, 12, &f, &r, &n, &s, buf)); // empty: end at once
    // 3 is the end flag (1) together with bit 2, which `keys` expects on each read as well.
    EXPECT_EQ(3, f);
    EXPECT_EQ(0, n);
    EXPECT_EQ(AS_OK, ASObjEndEnum(a, e));
    ASCloseObject(a);
    ASCloseObject(b);
}

} // namespace
