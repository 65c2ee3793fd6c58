// Out of memory at each C++ allocation of the reader's string blocks and of
// the client calls that hand out blocks and objects (linked items, search
// hits, view markings), through the loopback carrier: a call whose
// allocation failed throws nothing, leaks nothing (the ASan build checks
// leaks) and answers MEMORY_ALLOCATION_PROBLEM; one that succeeds hands out
// what the server sent.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "failalloc.h"
#include "indexwire/indexwire.h"
#include "loopback_carrier.h"
#include "testsupport.h"

namespace {

using orvl::indexwire::ReplyStorage;
using orvltest::LoopbackCarrier;

constexpr uint32_t kHandle = 0x51;

TEST(IndexwireOutOfMemory, PopStringBlock) {
    IsrCSEncodeMsg m(6, kHandle, 0);
    ASSERT_EQ(m.PushString("Invoices of March"), IsrDefs::OK_STATUS);
    ASSERT_EQ(m.Push(7), IsrDefs::OK_STATUS);
    IsrDefs::ISTAT st = IsrDefs::OK_STATUS;
    char* text = nullptr;
    int32_t after = 0;
    const int runs = orvltest::fail_each_allocation(
        [&] {
            IsrCSDecodeMsg r(m.GetBuffer(), m.GetUsedDataSize());
            st = r.PopString(&text);
            if (st == IsrDefs::MEMORY_ALLOCATION_PROBLEM)
                st = r.PopString(&text); // nothing was consumed: the string reads again
            after = 0;
            if (st == IsrDefs::OK_STATUS)
                r.Pop(&after);
        },
        [&](long n, bool) {
            ASSERT_EQ(IsrDefs::OK_STATUS, st) << "allocation " << n;
            ASSERT_NE(text, nullptr);
            EXPECT_STREQ(text, "Invoices of March");
            EXPECT_EQ(after, 7);
            IsrClientApi::Release(const_cast<const char**>(&text));
            EXPECT_EQ(text, nullptr);
        });
    EXPECT_GT(runs, 0);
}

// A server that answers the three calls with fixed data, made before the
// failures start (the server runs on the calling thread here; it is the
// client's allocations that are under test).
struct Answers {
    IsrDocRankedDomain hits;
    IsrViewMarking marks{2};
    Answers() {
        for (int32_t i = 0; i < 5; ++i)
            hits.Add({0x03000000 + i, 50 - i});
        marks.Set(0, 1, 10, 20, 30, 40, 1);
        marks.Set(1, 2, 0, 3, 0, 0, 0);
    }
};

void answer(const Answers& a, IsrCSDecodeMsg* rq, IsrCSEncodeMsg* rp) {
    int32_t word = 0;
    switch (rq->opcode) {
    case 11: // linked items
        rp->Push(0);
        rp->Push(3);
        for (int32_t id : {4, 9, 16})
            rp->Push(id);
        break;
    case 22: // search results
        rq->Pop(&word);
        rp->Push(0);
        rp->PushParam(&a.hits);
        break;
    case 23: // marking data, whatever the query
        rp->Push(0);
        rp->PushParam(&a.marks);
        break;
    default:
        rp->Push(4);
        break;
    }
}

// The loopback's server side run on a thread of its own, so that only the
// client's allocations fail: Transmit hands the message over and waits,
// allocating nothing on the calling thread.
class ServerThreadCarrier : public IsrCSSender {
public:
    explicit ServerThreadCarrier(LoopbackCarrier* inner)
        : inner_(inner), worker_([this] { serve(); }) {}
    ~ServerThreadCarrier() override {
        {
            std::lock_guard<std::mutex> g(lock_);
            stop_ = true;
        }
        wake_.notify_all();
        worker_.join();
    }
    int32_t GetMaxTransferSize() override { return inner_->GetMaxTransferSize(); }
    IsrCSSender* Duplicate() override { return nullptr; }
    IsrDefs::ISTAT Transmit(const void* message, int32_t length, const void** reply,
                            int32_t* replyLength) override {
        std::unique_lock<std::mutex> g(lock_);
        job_ = Job{message, length, reply, replyLength, IsrDefs::OK_STATUS, true};
        wake_.notify_all();
        wake_.wait(g, [this] { return !job_.pending; });
        return job_.st;
    }

private:
    struct Job {
        const void* message = nullptr;
        int32_t length = 0;
        const void** reply = nullptr;
        int32_t* replyLength = nullptr;
        IsrDefs::ISTAT st = IsrDefs::OK_STATUS;
        bool pending = false;
    };
    void serve() {
        std::unique_lock<std::mutex> g(lock_);
        for (;;) {
            wake_.wait(g, [this] { return stop_ || job_.pending; });
            if (stop_)
                return;
            job_.st = inner_->Transmit(job_.message, job_.length, job_.reply, job_.replyLength);
            job_.pending = false;
            wake_.notify_all();
        }
    }

    LoopbackCarrier* inner_;
    std::mutex lock_;
    std::condition_variable wake_;
    Job job_;
    bool stop_ = false;
    std::thread worker_;
};

class ClientOutOfMemory : public ::testing::Test {
protected:
    // Runs `call` with each allocation failing in turn; `check` judges an
    // answer of OK, every other answer must be out of memory.
    void fail_each(const char* name, const std::function<IsrDefs::ISTAT(IsrClientApi&)>& call,
                   const std::function<void()>& check) {
        IsrDefs::ISTAT st = IsrDefs::OK_STATUS;
        fresh();
        const int runs =
            orvltest::fail_each_allocation([&] { st = call(*api); },
                                           [&](long n, bool failed) {
                                               if (st == IsrDefs::OK_STATUS) {
                                                   check();
                                               } else {
                                                   EXPECT_EQ(IsrDefs::MEMORY_ALLOCATION_PROBLEM, st)
                                                       << name << ", allocation " << n;
                                               }
                                               if (!failed) {
                                                   EXPECT_EQ(IsrDefs::OK_STATUS, st) << name;
                                               }
                                               fresh();
                                           });
        EXPECT_GT(runs, 0) << name;
    }

    // A client and its carrier made with memory.
    void fresh() {
        api.reset();
        server.reset();
        carrier = std::make_unique<LoopbackCarrier>(
            &storage, 1, 4096,
            [this](IsrCSDecodeMsg* rq, IsrCSEncodeMsg* rp) { answer(answers, rq, rp); });
        carrier->serverHandle = kHandle;
        server = std::make_unique<ServerThreadCarrier>(carrier.get());
        api = std::make_unique<IsrClientApi>(server.get(), kHandle);
    }

    orvltest::ScopedInstance instance_;
    ReplyStorage storage;
    Answers answers;
    std::unique_ptr<LoopbackCarrier> carrier;
    std::unique_ptr<ServerThreadCarrier> server;
    std::unique_ptr<IsrClientApi> api;
};

TEST_F(ClientOutOfMemory, LinkedItems) {
    const int32_t* items = nullptr;
    int32_t count = 0;
    fail_each(
        "GetDocDBTableLinkedItems",
        [&](IsrClientApi& api) {
            IsrClientApi::Release(&items);
            return api.GetDocDBTableLinkedItems(IsrDefs::TABLE_KEYWORDS, 0x03000001, &count,
                                                &items);
        },
        [&] {
            ASSERT_NE(items, nullptr);
            ASSERT_EQ(count, 3);
            EXPECT_EQ(items[0], 4);
            EXPECT_EQ(items[2], 16);
        });
    IsrClientApi::Release(&items);
}

TEST_F(ClientOutOfMemory, SearchResultsAndMarkings) {
    IsrDocRankedDomain* hits = nullptr;
    fail_each(
        "GetSearchResults",
        [&](IsrClientApi& api) {
            IsrClientApi::Release(&hits);
            return api.GetSearchResults(5, &hits);
        },
        [&] {
            ASSERT_NE(hits, nullptr);
            ASSERT_EQ(hits->GetNumofItems(), 5);
            EXPECT_EQ(hits->Get(4), (HitInfo{0x03000004, 46}));
        });
    IsrClientApi::Release(&hits);

    const IsrViewMarking* marks = nullptr;
    IsrQueryData q;
    q.SetPatterns("total");
    fail_each(
        "GetMarkingData",
        [&](IsrClientApi& api) {
            IsrClientApi::Release(&marks);
            return api.GetMarkingData(0x03000001, &q, &marks);
        },
        [&] {
            ASSERT_NE(marks, nullptr);
            ASSERT_EQ(marks->Size(), 2);
            EXPECT_EQ(marks->Get(0)->style, 40);
        });
    IsrClientApi::Release(&marks);
}

} // namespace
