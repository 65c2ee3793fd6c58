// Both tables of object calls in one process: each object keeps the calls
// it was made with (the store's reach the store, the remote ones a client
// that was never started).
#include "vaultwrap/vaultwrap.h"

#include "signalhub/signalhub.h"
#include "testsupport.h"

#include <gtest/gtest.h>

namespace {

TEST(BothCalls, EachObjectKeepsItsOwnCalls) {
    orvltest::ScopedInstance inst;
    ASSERT_EQ(EM_OK, EMInitialize());
    ASSERT_EQ(SM_OK, SM_OVObjInitialize(2));
    {
        orvl::vaultwrap::NW_ObjObject local(static_cast<StoreConn>(nullptr));
        NW_ObjObject remote(static_cast<OBJ_CONN_HANDLE>(nullptr));
        EXPECT_EQ(0, local.Open(OBJID_IN_BOX, 1, 0));
        EXPECT_NE(0, remote.Open(OBJID_IN_BOX, OBJ_ACCESS_READ, 0)); // no client, no connection
        EXPECT_NE(nullptr, local.GetHandle());
        EXPECT_TRUE(local.IsOpen());
        EXPECT_FALSE(remote.IsOpen());
        EXPECT_EQ(&orvl::vaultwrap::StoreCalls(), local.GetConn().calls);
        EXPECT_EQ(&orvl::remotewrap::RemoteCalls(), remote.GetConn().calls);
    }
    EXPECT_EQ(SM_OK, SM_OVObjShutdown());
    EMShutdown();
}

} // namespace
