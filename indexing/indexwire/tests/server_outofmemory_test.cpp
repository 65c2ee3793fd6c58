// Out of memory at each C++ allocation of the server's answer to a relayed
// request, on a real index database: the relay answers 0 with a whole reply
// or 6 with none, throws nothing, leaks nothing (the ASan build checks
// leaks) and leaves no name half added and no indexing handle behind once
// the session ends.
#include "failalloc.h"
#include "server_kit.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Keeps the request a client call makes and answers nothing.
class Capture : public IsrCSSender {
public:
    int32_t GetMaxTransferSize() override { return 4096; }
    IsrCSSender* Duplicate() override { return new Capture; }
    IsrDefs::ISTAT Transmit(const void* message, int32_t length, const void**, int32_t*) override {
        const auto* p = static_cast<const uint8_t*>(message);
        request.assign(p, p + length);
        return IsrDefs::CS_CONNECTION_FAILURE;
    }
    std::vector<uint8_t> request;
};

constexpr orvl::indexwire::SessionKey kSession = 7;

class ServerOutOfMemory : public srvtest::ServerDb {
protected:
    // Relays `request` with each allocation failing in turn; `after` checks
    // what is left with memory again.
    void each(const char* name, const std::vector<uint8_t>& request,
              const std::function<void()>& after) {
        ASSERT_FALSE(request.empty()) << name;
        std::vector<uint8_t> reply;
        const int runs = orvltest::fail_each_allocation_of(
            [] {},
            [&] {
                return orvl::indexwire::RespondToRelayedRequest(
                    request.data(), int32_t(request.size()), 4096, kSession, true, &reply);
            },
            [&](long n, IsrDefs::ISTAT st, bool failed) {
                if (st == IsrDefs::OK_STATUS) {
                    EXPECT_GE(reply.size(), 8u) << name << ", allocation " << n;
                } else {
                    EXPECT_TRUE(failed) << name << ": " << st;
                    EXPECT_EQ(IsrDefs::INTERNAL_ERROR, st) << name << ", allocation " << n;
                    EXPECT_TRUE(reply.empty()) << name << ", allocation " << n;
                }
                after();
            });
        EXPECT_GT(runs, 0) << name;
    }
    int contract_rows() {
        IsrDBNameList keywords(IsrDefs::TABLE_KEYWORDS, db_.get());
        std::string names;
        int32_t count = 0;
        EXPECT_EQ(IsrDefs::OK_STATUS, keywords.GetNameList("Contract", &names, &count, 0, 10));
        return count;
    }
};

// The server object that opens a connection of its own tells running out of
// memory (11) apart from a database it could not open (5), also when memory
// runs out inside the key store's read of the registration.
TEST_F(ServerOutOfMemory, OwnConnectionTellsOutOfMemoryApart) {
    const size_t handles = IsrServerApi::RegisteredHandleCount();
    int no_memory = 0, none = 0;
    const int runs = orvltest::fail_each_allocation_of(
        [] {},
        [] {
            IsrServerApi api;
            uint32_t h = 0;
            const IsrDefs::ISTAT st = api.GetEdmsHandle(&h);
            IsrServerApi::ReleaseEdmsHandle(&h);
            return st;
        },
        [&](long n, IsrDefs::ISTAT st, bool failed) {
            no_memory += st == IsrDefs::MEMORY_ALLOCATION_ERROR;
            none += st == IsrDefs::CALL_ERROR;
            if (!failed) {
                EXPECT_EQ(IsrDefs::OK_STATUS, st);
            }
            EXPECT_EQ(handles, IsrServerApi::RegisteredHandleCount()) << "allocation " << n;
        });
    EXPECT_GT(runs, 0);
    EXPECT_GT(no_memory, 0);
    EXPECT_EQ(0, none);
}

TEST_F(ServerOutOfMemory, RelayedRequests) {
    const size_t handles = IsrServerApi::RegisteredHandleCount();
    Capture capture;

    uint32_t handle = 0;
    IsrClientApi::GetNewEdmsHandle(&capture, &handle);
    each("GetNewEdmsHandle", capture.request, [&] {
        orvl::indexwire::SessionEnded(kSession);
        EXPECT_EQ(handles, IsrServerApi::RegisteredHandleCount());
    });

    IsrClientApi api(&capture, 0);
    int32_t id = 0;
    api.AddDBTableName(IsrDefs::TABLE_KEYWORDS, "Contract", &id, -1);
    each("AddDBTableName", capture.request, [&] {
        // Added whole or not at all.
        EXPECT_LE(contract_rows(), 1);
        IsrDBNameList keywords(IsrDefs::TABLE_KEYWORDS, db_.get());
        const int32_t added = keywords.GetId("Contract");
        if (added > 0) {
            EXPECT_EQ(IsrDefs::OK_STATUS, keywords.Remove(added));
        }
    });

    // An id look-up on a registered handle that runs out of memory answers
    // 11 (no id) in a whole reply, told apart from a failed look-up (6); the
    // request's own shortage answers 19 without an id.
    IsrDBNameList keywords(IsrDefs::TABLE_KEYWORDS, db_.get());
    int32_t invoice = 0;
    ASSERT_EQ(IsrDefs::OK_STATUS, keywords.Add("Invoice", &invoice, -1));
    std::vector<uint8_t> reply;
    IsrClientApi::GetNewEdmsHandle(&capture, &handle);
    ASSERT_EQ(IsrDefs::OK_STATUS, orvl::indexwire::RespondToRelayedRequest(
                                      capture.request.data(), int32_t(capture.request.size()), 4096,
                                      kSession, true, &reply));
    const IsrCSDecodeMsg adopted(reply.data(), int32_t(reply.size()));
    ASSERT_NE(0u, adopted.handle);
    IsrClientApi registered(&capture, adopted.handle);
    registered.GetDBTableId(IsrDefs::TABLE_KEYWORDS, "Invoice");
    const std::vector<uint8_t> lookup = capture.request;
    int no_memory = 0;
    orvltest::fail_each_allocation_of(
        [] {},
        [&] {
            return orvl::indexwire::RespondToRelayedRequest(lookup.data(), int32_t(lookup.size()),
                                                            4096, kSession, true, &reply);
        },
        [&](long n, IsrDefs::ISTAT st, bool failed) {
            if (st != IsrDefs::OK_STATUS) {
                EXPECT_TRUE(failed && st == IsrDefs::INTERNAL_ERROR) << "allocation " << n;
                return;
            }
            IsrCSDecodeMsg m(reply.data(), int32_t(reply.size()));
            const IsrDefs::ISTAT answer = m.PopStat();
            if (failed && answer == IsrDefs::MEMORY_ALLOCATION_PROBLEM)
                return;
            int32_t id = -1;
            EXPECT_EQ(IsrDefs::OK_STATUS, m.Pop(&id)) << "allocation " << n;
            if (failed && answer == IsrDefs::MEMORY_ALLOCATION_ERROR) {
                ++no_memory;
                EXPECT_EQ(0, id) << "allocation " << n;
            } else {
                EXPECT_EQ(IsrDefs::OK_STATUS, answer) << "allocation " << n;
                EXPECT_EQ(invoice, id) << "allocation " << n;
            }
        });
    EXPECT_GT(no_memory, 0);
    orvl::indexwire::SessionEnded(kSession);
    ASSERT_EQ(IsrDefs::OK_STATUS, keywords.Remove(invoice));

    const char* list = nullptr;
    int32_t count = 0;
    api.GetDBTableNameList(IsrDefs::TABLE_KEYWORDS, IsrDefs::ORDER_BY_NAME, &list, &count, 0, 10);
    each("GetDBTableNameList", capture.request, [] {});
    EXPECT_EQ(0, contract_rows());
}

} // namespace
