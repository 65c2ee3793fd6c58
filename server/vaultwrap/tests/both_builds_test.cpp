// Both builds of the wrapper classes in one process: each keeps its own
// calls (the in-process one reaches the store, the remote one its client).
#include "vaultwrap/vaultwrap.h"

#include "signalhub/signalhub.h"
#include "testsupport.h"

#include <gtest/gtest.h>

uint16_t remote_open_in_box();

namespace {

TEST(BothBuilds, EachClassKeepsItsOwnBackend) {
    orvltest::ScopedInstance inst;
    ASSERT_EQ(EM_OK, EMInitialize());
    ASSERT_EQ(SM_OK, SM_OVObjInitialize(2));
    {
        orvl::vaultwrap::NW_ObjObject local(static_cast<StoreConn>(nullptr));
        EXPECT_EQ(0, local.Open(OBJID_IN_BOX, 1, 0));
        EXPECT_NE(0, remote_open_in_box()); // no client started, no connection
        EXPECT_NE(nullptr, local.GetHandle());
    }
    EXPECT_EQ(SM_OK, SM_OVObjShutdown());
    EMShutdown();
}

} // namespace
