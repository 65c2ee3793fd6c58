// Which job a client gets: masks, queue order, the kind of client, jobs
// handed back by their owner or by another client, unregistering, restart.
#include "planner_fixture.h"

#include "osglue/ovtime.h"
#include "osglue/sysclock.h"

#include <algorithm>

namespace jptest {
namespace {

constexpr uint32_t kDesk = 10, kDevice = 1, kDevice2 = 2, kRouter = 5;
constexpr uint32_t kDeviceAddress = 0x0A00A8C0;

class Selection : public PlannerTest {
protected:
    void SetUp() override {
        PlannerTest::SetUp();
        client(kDesk, 2);
        client(kDevice, SI_CLIENT_DEVICE, kDeviceAddress);
        client(kRouter, SI_CLIENT_ROUTER);
    }
    // A job filed and handed to the scheduler by the desktop.
    ObjectId filed(uint32_t type, uint32_t pages = 1) {
        ObjectId id = job(type, pages);
        EXPECT_EQ(SI_OK, SIForwardJob(kDesk, id));
        return id;
    }
};

TEST_F(Selection, MaskPicksTheFaxBehindAnOlderPrintJob) {
    ObjectId print = filed(SI_JOB_PRINT);
    ObjectId fax = filed(SI_JOB_FAX_SEND);
    EXPECT_EQ(int64_t(SI_FLAG_DEVICE | SI_STATE_READY), get32(print, OVAID_SCH_JOB_STATE));
    EXPECT_EQ(fax, next(kDevice, 4));
    EXPECT_EQ(int64_t(SI_FLAG_DEVICE | SI_STATE_TAKEN), get32(fax, OVAID_SCH_JOB_STATE));
    EXPECT_EQ(0u, next(kDevice, 4));
    EXPECT_EQ(print, next(kDevice, 5));
}

TEST_F(Selection, BothBitsKeepTheQueueOrder) {
    ObjectId print = filed(SI_JOB_PRINT);
    ObjectId fax = filed(SI_JOB_FAX_SEND);
    ObjectId print2 = filed(SI_JOB_PRINT);
    EXPECT_EQ(print, next(kDevice, 5));
    EXPECT_EQ(fax, next(kDevice, 5));
    EXPECT_EQ(print2, next(kDevice, 5));
    EXPECT_EQ(0u, next(kDevice, 0xFFFFFFFF));
}

TEST_F(Selection, DeviceAndRouterJobsGoToTheirKindOfClient) {
    ObjectId print = filed(SI_JOB_PRINT);
    // A received fax handed back by the device with job status 1 is for
    // the router, not for devices.
    ObjectId received = job(SI_JOB_FAX_RECEIVED, 1);
    EXPECT_EQ(SI_OK, SIForwardJob(kDesk, received));
    EXPECT_EQ(int64_t(SI_FLAG_ROUTER | SI_STATE_READY), get32(received, OVAID_SCH_JOB_STATE));
    EXPECT_EQ(0u, next(kRouter, 1)); // the print job is not the router's
    EXPECT_EQ(print, next(kDevice, 0xFFFFFFFF));
    EXPECT_EQ(0u, next(kDevice, 0xFFFFFFFF));
    EXPECT_EQ(received, next(kRouter, 0xFFFFFFFF));
    // The router files it and hands it back: done, and kept (it has a page).
    EXPECT_EQ(SI_OK, SIForwardJob(kRouter, received));
    EXPECT_EQ(int64_t(SI_STATE_DONE), get32(received, OVAID_SCH_JOB_STATE));
    EXPECT_TRUE(exists(received));

    // A print job that the device finishes with status 1 goes on to the router.
    report(kDevice, print, 1, 0);
    EXPECT_EQ(int64_t(SI_FLAG_ROUTER | SI_STATE_READY), get32(print, OVAID_SCH_JOB_STATE));
    EXPECT_EQ(0u, next(kDevice, 0xFFFFFFFF));
    EXPECT_EQ(print, next(kRouter, 0xFFFFFFFF));
}

TEST_F(Selection, OutcomesOfTheOwnersReport) {
    struct Case {
        uint32_t status, last_error, pages, job_flags;
        int64_t state; // -1: deleted
    } cases[] = {
        {0, 0, 1, 0, SI_STATE_NO_RESULT},        // failed for good, kept with its page
        {0, 0, 0, 0, -1},                        // ... deleted without pages
        {0, SI_ERROR_KEEP, 0, 0, SI_STATE_KEPT}, // kept
        {0, 0x8001, 1, 0, SI_FLAG_RETRY | SI_FLAG_DEVICE | SI_STATE_TIMED},
    };
    for (const Case& c : cases) {
        ObjectId id = filed(SI_JOB_PRINT, c.pages);
        put32(id, OVAID_JOB_FLAGS, c.job_flags);
        ASSERT_EQ(id, next(kDevice, 1));
        report(kDevice, id, c.status, c.last_error);
        if (c.state < 0)
            EXPECT_FALSE(exists(id)) << c.last_error;
        else
            EXPECT_EQ(c.state, get32(id, OVAID_SCH_JOB_STATE)) << c.last_error;
    }
    // Done with bit 1 of the job flags: deleted although it has pages.
    ObjectId id = filed(SI_JOB_PRINT, 1);
    put32(id, OVAID_JOB_FLAGS, 2);
    ASSERT_EQ(id, next(kDevice, 1));
    report(kDevice, id, 1, 0); // to the router
    ASSERT_EQ(id, next(kRouter, 1));
    EXPECT_EQ(SI_OK, SIForwardJob(kRouter, id));
    EXPECT_FALSE(exists(id));
}

TEST_F(Selection, TakeAgainGoesAheadOfOlderJobs) {
    ObjectId first = filed(SI_JOB_PRINT);
    ObjectId older = filed(SI_JOB_PRINT);
    ASSERT_EQ(first, next(kDevice, 1));
    report(kDevice, first, 0, SI_ERROR_TAKE_AGAIN | 1);
    client(kDevice2, SI_CLIENT_DEVICE);
    EXPECT_EQ(first, next(kDevice2, 1));
    EXPECT_EQ(older, next(kDevice2, 1));
    // Taken again: its report now counts as the new owner's.
    report(kDevice2, first, 1, 0);
    EXPECT_EQ(int64_t(SI_FLAG_ROUTER | SI_STATE_READY), get32(first, OVAID_SCH_JOB_STATE));
}

// A job whose entry was reloaded with last error 0x4000 (a forward by another
// client, or a restart) is still handed out once: the device that takes it
// owns it until it reports, and the next device does not get it too.
TEST_F(Selection, AReloadedTakeAgainEntryIsHandedOutOnce) {
    for (bool restart : {false, true}) {
        SCOPED_TRACE(restart ? "after a restart" : "after another client's forward");
        ObjectId id = filed(SI_JOB_PRINT);
        ASSERT_EQ(id, next(kDevice, 1));
        report(kDevice, id, 0, SI_ERROR_TAKE_AGAIN | 1);
        if (restart) {
            ASSERT_EQ(SI_OK, SIShutdown());
            ASSERT_EQ(SI_OK, SIInitialize());
            client(kDesk, 2);
            client(kDevice, SI_CLIENT_DEVICE, kDeviceAddress);
            client(kRouter, SI_CLIENT_ROUTER);
        } else {
            ASSERT_EQ(SI_OK, SIForwardJob(kDesk, id));
        }
        client(kDevice2, SI_CLIENT_DEVICE);
        EXPECT_EQ(id, next(kDevice2, 1));
        EXPECT_EQ(0u, next(kDevice, 1));
        EXPECT_EQ(0u, next(kDevice2, 1));
        // The taker's report counts as the owner's.
        report(kDevice2, id, 0, SI_ERROR_KEEP);
        EXPECT_EQ(int64_t(SI_STATE_KEPT), get32(id, OVAID_SCH_JOB_STATE));
        ASSERT_EQ(SI_OK, SIUnregisterClient(kDevice2));
    }
}

TEST_F(Selection, CancelByAnotherClientAbortsAndLeavesTheJobWithTheDevice) {
    ObjectId id = filed(SI_JOB_FAX_SEND);
    ASSERT_EQ(id, next(kDevice, 4));
    // The device runs it, holding it open and denying writes to others.
    StoreHandle held = nullptr;
    ASSERT_EQ(SM_OK, SM_OVObjOpenObjectWithIP(nullptr, &held, SM_OPEN_BY_ID, 0, id, 0, 255, 14,
                                              kDeviceAddress));
    // A desktop on the same workstation asks for the cancel.
    StoreHandle desk = nullptr;
    ASSERT_EQ(SM_OK, SM_OVObjOpenObjectWithIP(nullptr, &desk, SM_OPEN_BY_ID, 0, id, 0, 2, 0,
                                              kDeviceAddress));
    const uint8_t cancel[4] = {SI_ACTION_CANCEL, 0, 0, 0};
    ASSERT_EQ(SM_OK, SM_OVObjWriteAttribute(nullptr, desk, SM_ATTR_WRITE, OV_TYPE_DWORD,
                                            OVAID_REQUIRED_ACTION, 0, 4, cancel));
    SM_OVObjCloseObject(nullptr, desk);
    EXPECT_EQ(SI_OK, SIForwardJob(kDesk, id));
    uint8_t b[4] = {};
    EXPECT_EQ(SM_OK,
              SM_OVObjReadAttribute(nullptr, held, OVAID_JOB_ABORTION, 0, 4, nullptr, nullptr, b));
    EXPECT_EQ(1, b[0]);
    SM_OVObjCloseObject(nullptr, held);
    EXPECT_EQ(1, get32(id, OVAID_JOB_ABORTION));
    EXPECT_EQ(int64_t(SI_FLAG_DEVICE | SI_STATE_TAKEN), get32(id, OVAID_SCH_JOB_STATE));
    // Still the device's: its own report is taken as the owner's.
    report(kDevice, id, 0, SI_ERROR_KEEP);
    EXPECT_EQ(int64_t(SI_STATE_KEPT), get32(id, OVAID_SCH_JOB_STATE));
}

TEST_F(Selection, RequiredActionsOfJobsWithoutOwner) {
    ObjectId held = job(SI_JOB_PRINT, 1);
    put32(held, OVAID_REQUIRED_ACTION, SI_ACTION_HOLD);
    EXPECT_EQ(SI_OK, SIForwardJob(kDesk, held));
    EXPECT_EQ(int64_t(SI_STATE_HELD), get32(held, OVAID_SCH_JOB_STATE));
    EXPECT_EQ(0u, next(kDevice, 1));
    // Sent again on request.
    put32(held, OVAID_REQUIRED_ACTION, SI_ACTION_SEND_AGAIN);
    EXPECT_EQ(SI_OK, SIForwardJob(kDesk, held));
    EXPECT_EQ(held, next(kDevice, 1));

    ObjectId cancelled = filed(SI_JOB_PRINT);
    put32(cancelled, OVAID_REQUIRED_ACTION, SI_ACTION_CANCEL);
    EXPECT_EQ(SI_OK, SIForwardJob(kDesk, cancelled));
    EXPECT_EQ(int64_t(SI_STATE_KEPT), get32(cancelled, OVAID_SCH_JOB_STATE));
    EXPECT_EQ(0u, next(kDevice, 1));
}

TEST_F(Selection, SendAtTimeWaitsForAttribute202) {
    ObjectId id = job(SI_JOB_FAX_SEND, 1);
    put32(id, OVAID_REQUIRED_ACTION, SI_ACTION_SEND_AT_TIME);
    CUTime at = GetCurrentCUTime() + 3600;
    OvDatetime when;
    ConvertToOvDatetime(&when, &at);
    std::vector<uint8_t> packed(16);
    OvDatetimePack(&when, packed.data());
    put_raw(id, OVAID_SCH_DATETIME, OV_TYPE_STRUCT, packed);
    EXPECT_EQ(SI_OK, SIForwardJob(kDesk, id));
    EXPECT_EQ(int64_t(SI_FLAG_DEVICE | SI_STATE_TIMED), get32(id, OVAID_SCH_JOB_STATE));
    EXPECT_EQ(0u, next(kDevice, 4));
    orvl::osglue::clock::advance_for_test(3500 * 1000);
    EXPECT_EQ(0u, next(kDevice, 4));
    orvl::osglue::clock::advance_for_test(200 * 1000);
    EXPECT_EQ(id, next(kDevice, 4));
}

TEST_F(Selection, UnregisteringADeviceMakesItsJobsReadyWithTheirFlags) {
    ObjectId id = filed(SI_JOB_PRINT);
    ASSERT_EQ(id, next(kDevice, 1));
    EXPECT_EQ(SI_OK, SIUnregisterClient(kDevice));
    EXPECT_EQ(int64_t(SI_FLAG_DEVICE | SI_STATE_READY), get32(id, OVAID_SCH_JOB_STATE));
    EXPECT_EQ(SI_NOT_REGISTERED, SIUnregisterClient(kDevice));
    ObjectId got = 1;
    EXPECT_EQ(SI_NOT_REGISTERED, SIGetNextJob(kDevice, 1, &got));
    EXPECT_EQ(0u, got);
    client(kDevice2, SI_CLIENT_DEVICE);
    EXPECT_EQ(id, next(kDevice2, 1));
}

TEST_F(Selection, RestartMakesTakenJobsAndWaitingRetriesReady) {
    ObjectId taken = filed(SI_JOB_PRINT);
    ObjectId retry = filed(SI_JOB_FAX_SEND);
    ObjectId ready = filed(SI_JOB_PRINT);
    ObjectId router = job(SI_JOB_FAX_RECEIVED, 1);
    ASSERT_EQ(SI_OK, SIForwardJob(kDesk, router));
    ASSERT_EQ(taken, next(kDevice, 1));
    ASSERT_EQ(retry, next(kDevice, 4));
    report(kDevice, retry, 0, SI_ERROR_RETRYABLE);
    ASSERT_EQ(int64_t(SI_FLAG_RETRY | SI_FLAG_DEVICE | SI_STATE_TIMED),
              get32(retry, OVAID_SCH_JOB_STATE));

    ASSERT_EQ(SI_OK, SIShutdown());
    ASSERT_EQ(SI_OK, SIInitialize());
    EXPECT_EQ(SI_NOT_REGISTERED, SIForwardJob(kDesk, taken)); // clients start afresh
    client(kDevice, SI_CLIENT_DEVICE);
    client(kRouter, SI_CLIENT_ROUTER);
    std::vector<ObjectId> got;
    for (ObjectId id; (id = next(kDevice, 0xFF)) != 0 && got.size() < 10;)
        got.push_back(id);
    std::sort(got.begin(), got.end());
    std::vector<ObjectId> want = {taken, retry, ready};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(want, got);
    EXPECT_EQ(int64_t(SI_FLAG_RETRY | SI_FLAG_DEVICE | SI_STATE_TAKEN),
              get32(retry, OVAID_SCH_JOB_STATE));
    EXPECT_EQ(router, next(kRouter, 0xFF));
}

TEST_F(Selection, ClientsAndArguments) {
    EXPECT_EQ(SI_NO_OUT_POINTER, SIGetNextJob(kDevice, 1, nullptr));
    EXPECT_EQ(SI_NO_OUT_POINTER, SIRegisterClient(77, nullptr));
    EXPECT_EQ(SI_NOT_REGISTERED, SIForwardJob(77, job(SI_JOB_PRINT)));
    EXPECT_EQ(SI_OK, SIFindClientByIPAddress(0, 2, 0x0100007F));
    EXPECT_EQ(SI_NO_SUCH_CLIENT, SIFindClientByIPAddress(0, 2, 0x0200007F));
    EXPECT_EQ(SI_NO_SUCH_CLIENT, SIFindClientByIPAddress(0, 3, 0x0100007F));
    EXPECT_EQ(SI_OK, SIUnregisterClient(kDesk));
    EXPECT_EQ(SI_NO_SUCH_CLIENT, SIFindClientByIPAddress(0, 2, 0x0100007F));
}

TEST_F(Selection, AJobDeletedWhileReadyIsNotHandedOut) {
    ObjectId gone = filed(SI_JOB_PRINT);
    ObjectId kept = filed(SI_JOB_PRINT);
    StoreHandle h = nullptr;
    ASSERT_EQ(SM_OK, SM_OVObjOpenObject(nullptr, &h, SM_OPEN_BY_ID, 0, gone, 0, 5, 0));
    ASSERT_EQ(SM_OK, SM_OVObjDeleteObject(nullptr, h));
    SM_OVObjCloseObject(nullptr, h);
    EXPECT_EQ(kept, next(kDevice, 1));
    EXPECT_EQ(0u, next(kDevice, 1));
    EXPECT_FALSE(exists(gone)); // and not brought back by a state write
}

} // namespace
} // namespace jptest
