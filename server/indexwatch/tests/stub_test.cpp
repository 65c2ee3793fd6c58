// The stand-in for the indexing server: handles out and back, indexing that
// succeeds with nothing to do, the real reply storage reset.
#include "indexwatch/index_server.h"

#include "indexwire/replystorage.h"
#include "testsupport.h"

#include <gtest/gtest.h>

namespace {

using orvl::indexwatch::IndexServer;
using orvl::indexwatch::IndexServerStub;

TEST(IndexServerStub, HandlesAndCallsOfAServerWithNothingToDo) {
    orvltest::ScopedInstance inst;
    IndexServer& s = IndexServerStub();
    ASSERT_NE(0, s.IsEdmsActive()); // the switch defaults to on

    auto fresh = s.Create();
    ASSERT_TRUE(fresh);
    unsigned long h = 0;
    ASSERT_EQ(IsrDefs::OK_STATUS, fresh->GetEdmsHandle(&h));
    ASSERT_NE(0u, h);
    EXPECT_EQ(IsrDefs::OK_STATUS, fresh->DocAutoIndex(0x03000100, 1, 0));
    EXPECT_EQ(IsrDefs::OK_STATUS, fresh->EraseEDMSDoc(0x03000100, 0));

    // The held handle is taken again; one never given is not.
    unsigned long again = 0;
    EXPECT_EQ(IsrDefs::OK_STATUS, s.Create(1000, h)->GetEdmsHandle(&again));
    EXPECT_EQ(h, again);
    EXPECT_NE(IsrDefs::OK_STATUS, s.Create(1000, h + 1000)->GetEdmsHandle(&again));
    EXPECT_EQ(0u, again);

    unsigned long copy = h;
    EXPECT_EQ(IsrDefs::OK_STATUS, s.ReleaseEdmsHandle(&copy));
    EXPECT_EQ(0u, copy);
    copy = h;
    EXPECT_EQ(IsrDefs::PARAMETER_ERROR, s.ReleaseEdmsHandle(&copy));
    copy = 0;
    EXPECT_EQ(IsrDefs::OK_STATUS, s.ReleaseEdmsHandle(&copy));

    unsigned long h2 = 0;
    s.Create()->GetEdmsHandle(&h2);
    EXPECT_EQ(IsrDefs::OK_STATUS, s.ReleaseAllEdmsHandles());
    EXPECT_EQ(IsrDefs::PARAMETER_ERROR, s.ReleaseEdmsHandle(&h2));
    EXPECT_EQ(IsrDefs::OK_STATUS, s.ClearAllEdmsBkgrJobs());
}

TEST(IndexServerStub, ResetEmptiesTheReplyStorage) {
    auto& storage = orvl::indexwire::process_reply_storage();
    uint32_t token = 0;
    ASSERT_EQ(IsrDefs::OK_STATUS, storage.Create(7, 16, &token));
    ASSERT_GE(storage.Count(), 1u);
    EXPECT_EQ(IsrDefs::OK_STATUS, IndexServerStub().ResetCommunicationStorage());
    EXPECT_EQ(0u, storage.Count());
}

} // namespace
