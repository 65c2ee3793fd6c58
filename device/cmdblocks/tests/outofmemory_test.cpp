// Out of memory at each C++ allocation of the Relix calls over a scripted
// device: each call answers a code (the device's, or out of memory), throws
// nothing, leaks nothing (the ASan build checks leaks), and the connection
// serves the next command.
#include "relix_fixture.h"

#include "failalloc.h"

#include <functional>
#include <set>

using namespace orvltest;

namespace {

Bytes sense(uint8_t key, uint16_t q) {
    return with_sum(zeros(16, {{0, 0x70}, {2, key}, {12, uint8_t(q >> 8)}, {13, uint8_t(q)}}));
}

class RelixOutOfMemory : public RelixTest {
protected:
    // Runs `call` with each allocation failing in turn, the device's replies
    // set anew by `script_replies` before each run; the codes it answered
    // when an allocation failed. The run without a failure answers `usual`.
    std::set<uint16_t> codes(const std::function<void()>& script_replies,
                             const std::function<uint16_t()>& call, uint16_t usual) {
        std::set<uint16_t> seen;
        const int failures = fail_each_allocation_of(
            [&] {
                script->replies.clear();
                script->pending.clear();
                script->exchanges.clear();
                script_replies();
            },
            call,
            [&](long n, uint16_t rc, bool failed) {
                if (failed)
                    seen.insert(rc);
                else
                    EXPECT_EQ(rc, usual) << "allocation " << n;
            });
        EXPECT_GT(failures, 0);
        return seen;
    }
    // The connection still works: a status command is answered.
    void expect_working() {
        script->replies.clear();
        script->pending.clear();
        reply(0x0202);
        reply(0x0606, sense(0, 0));
        EXPECT_EQ(RelixHangup(h), RELIXERR_SUCCESS);
    }
};

TEST_F(RelixOutOfMemory, AFailedCommandIsReportedWhicheverAllocationFails) {
    // The command fails on the device; its failure is logged and diagnosed
    // from the sense. Logging it needs no memory: a transport short of
    // memory gives its own answer, and nothing is thrown.
    const auto seen = codes(
        [&] {
            reply(0x0202);
            reply(0x0606, sense(3, 0x3A00));
        },
        [&] { return RelixPrintFromHost(h, 1, 2, 3, 0); }, RELIXERR_NO_PAPER);
    for (uint16_t rc : seen)
        EXPECT_TRUE(rc == RELIXERR_NO_PAPER || rc == RELIXERR_OUT_OF_MEMORY ||
                    rc == RELIXERR_XPORT || rc == RELIXERR_UNKNOWN)
            << rc;
    expect_working();
}

TEST_F(RelixOutOfMemory, CallsWithTheirOwnBuffersAnswerOutOfMemory) {
    uint16_t ids[4] = {}, count = 0;
    uint8_t records[416] = {};
    const uint8_t data[5] = {1, 2, 3, 4, 5};
    struct Case {
        const char* what;
        Bytes reply;
        std::function<uint16_t()> call;
    } cases[] = {
        {"activity id list", with_sum(hex("00 00 00 06 01 02 00 00 00 00")),
         [&] { return RelixGetActivityIdList(h, 4, ids, &count, nullptr); }},
        {"file ids", with_sum(hex("00 00 00 06 01 02 00 00 00 00")),
         [&] { return RelixGetFileId(h, 0, 0, 4, ids, &count, nullptr); }},
        {"activity info", with_sum(zeros(422, {{2, 0x01}, {3, 0xA2}})),
         [&] { return RelixGetActivityInfo(h, 7, 1, records, &count, nullptr); }},
        {"system data", {}, [&] { return RelixTransferSystemData(h, data, 5, 1); }},
    };
    for (const Case& c : cases) {
        const auto seen = codes(
            [&] {
                if (c.reply.empty())
                    reply(0x0606);
                else
                    reply(0x0606, c.reply);
            },
            c.call, RELIXERR_SUCCESS);
        for (uint16_t rc : seen)
            EXPECT_TRUE(rc == RELIXERR_OUT_OF_MEMORY || rc == RELIXERR_XPORT ||
                        rc == RELIXERR_UNKNOWN)
                << c.what << ": " << rc;
        EXPECT_TRUE(seen.count(RELIXERR_OUT_OF_MEMORY)) << c.what;
        expect_working();
    }
}

TEST_F(RelixOutOfMemory, ATransportShortOfMemoryIsOutOfMemoryNotATransportFailure) {
    // A plain command whose every allocation lies in the transport and the
    // port below it; the same for a reset and the device id.
    char id[32];
    struct Case {
        const char* what;
        bool replies;
        std::function<uint16_t()> call;
    } cases[] = {
        {"command", true, [&] { return RelixHangup(h); }},
        {"reset", false, [&] { return RelixResetDevice(h); }},
        {"device id", false, [&] { return RelixGetDeviceId(h, id, sizeof id); }},
    };
    for (const Case& c : cases) {
        const auto seen = codes(
            [&] {
                if (c.replies)
                    reply(0x0606);
            },
            c.call, RELIXERR_SUCCESS);
        EXPECT_EQ(seen, std::set<uint16_t>{RELIXERR_OUT_OF_MEMORY}) << c.what;
        expect_working();
    }
}

TEST_F(RelixOutOfMemory, AnOpenGivesAHandleOrNone) {
    RelixHandle* other = nullptr;
    const int failures =
        fail_each_allocation_of([&] { other = nullptr; }, [&] { return RelixOpen(0, &other); },
                                [&](long n, uint16_t rc, bool) {
                                    if (rc == RELIXERR_SUCCESS) {
                                        ASSERT_NE(other, nullptr);
                                        EXPECT_EQ(RelixClose(other), RELIXERR_SUCCESS);
                                    } else {
                                        EXPECT_EQ(rc, RELIXERR_OUT_OF_MEMORY) << "allocation " << n;
                                        EXPECT_EQ(other, nullptr) << "allocation " << n;
                                    }
                                });
    EXPECT_GT(failures, 0);
    expect_working();
}

} // namespace
