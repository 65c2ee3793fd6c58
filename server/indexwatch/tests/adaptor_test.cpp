// The monitor's adaptor over the indexing server of the process, on a real
// index database registered in the test's instance.
#include "indexwatch/index_server.h"

#include "indexstore/indexstore.h"
#include "indexwire/isrserver.h"
#include "indexwire/replystorage.h"
#include "testsupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

namespace {

using orvl::indexwatch::IndexServer;
using orvl::indexwatch::IndexServerApi;

// Drives ProcessIndexServer() through the IndexServer interface and checks the effects directly on
// IsrServerApi, the database and the reply storage. SetUp() gives each test a fresh index
// database, but the server behind the interface is shared by the process, so TearDown() has to
// clear its jobs, handles and replies. inst_ is declared first and thus destroyed last, after db_.
class Adaptor : public ::testing::Test {
protected:
    void SetUp() override {
        // Cached values go first, so that the directory path below is not one remembered from an
        // earlier test.
        orvl::indexstore::reset_cached_values();
        const std::string dir = IsrDbDefs::GetDbsDirPath();
        ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
        const std::string file = dir + "/index.db";
        ASSERT_EQ(0, IsrCreateDbs(file.c_str()));
        ASSERT_EQ(0, IsrRegisterDbs(file.c_str()));
        ASSERT_EQ(0, IsrDbDefs::GetDbsHandle(&db_));
    }
    void TearDown() override {
        s.ClearAllEdmsBkgrJobs();
        s.ReleaseAllEdmsHandles();
        s.ResetCommunicationStorage();
        // The server's handles are released above before the test gives up its own database
        // handle.
        IsrDbDefs::ReleaseDbsHandle(&db_);
        orvl::indexstore::reset_cached_values();
    }

    orvltest::ScopedInstance inst_;
    std::unique_ptr<CDatabase> db_;
    IndexServer& s = orvl::indexwatch::ProcessIndexServer();
};

TEST_F(Adaptor, HandlesAreTheServersOwn) {
    long active = 0;
    EXPECT_EQ(0, s.IsEdmsActive(&active));
    EXPECT_EQ(1, active);
    // The registry belongs to the process, so the test compares with this count instead of
    // assuming 0.
    const size_t before = IsrServerApi::RegisteredHandleCount();
    std::unique_ptr<IndexServerApi> api = s.Create();
    ASSERT_TRUE(api);
    unsigned long handle = 0;
    ASSERT_EQ(0, api->GetEdmsHandle(&handle));
    EXPECT_NE(0u, handle);
    EXPECT_EQ(before + 1, IsrServerApi::RegisteredHandleCount());

    // The handle names the connection for a new object.
    std::unique_ptr<IndexServerApi> again = s.Create(64, handle);
    ASSERT_TRUE(again);
    unsigned long same = 0;
    ASSERT_EQ(0, again->GetEdmsHandle(&same));
    EXPECT_EQ(handle, same);

    unsigned long h = handle;
    EXPECT_EQ(0, s.ReleaseEdmsHandle(&h));
    EXPECT_EQ(0u, h);
    // Both objects shared one registration: a single release brings the count back although api
    // and again still exist.
    EXPECT_EQ(before, IsrServerApi::RegisteredHandleCount());
}

TEST_F(Adaptor, IndexingAndErasingReachTheDatabase) {
    IsrManipolateDoc d(db_.get(), 5);
    ASSERT_EQ(0, d.AddDocRec(5, 1, 1, 1, 0, "", ""));
    std::unique_ptr<IndexServerApi> api = s.Create();
    ASSERT_TRUE(api);
    // No document server runs here: document 5 cannot be read, so the
    // indexer refuses it and its record stays as it was.
    EXPECT_EQ(IsrDefs::PARAMETER_ERROR, api->DocAutoIndex(5, 1, 0));
    // A separate object does the checking, so the result does not depend on anything api keeps for
    // itself.
    IsrServerApi check;
    EXPECT_NE(0, check.IndexingRecExists(5));
    // Unlike indexing, erasing succeeds here without a readable document; the record alone is
    // enough.
    EXPECT_EQ(0, api->EraseEDMSDoc(5, 1));
    EXPECT_EQ(0, check.IndexingRecExists(5));
}

TEST_F(Adaptor, ResetEmptiesTheReplyStorage) {
    uint32_t token = 0;
    ASSERT_EQ(0, orvl::indexwire::process_reply_storage().Create(3, 100, &token));
    // Expecting exactly 1 also shows that the storage was empty before, so the 0 below comes from
    // the reset.
    ASSERT_EQ(1u, orvl::indexwire::process_reply_storage().Count());
    EXPECT_EQ(0, s.ResetCommunicationStorage());
    EXPECT_EQ(0u, orvl::indexwire::process_reply_storage().Count());
}

} // namespace
