// Fixture of the index database tests.
#include "istest.h"

#include <sys/stat.h>

namespace istest {

// Gives a test its own index database: the folder, the file, its registration and then the
// connection, in that order, because connect() opens whatever is registered.
void IndexDb::SetUp() {
    orvl::indexstore::reset_cached_values();
    const char* dir = IsrDbDefs::GetDbsDirPath();
    ASSERT_NE(nullptr, dir);
    // A folder that is already there is fine; any other failure stops the set-up.
    ASSERT_TRUE(mkdir(dir, 0700) == 0 || errno == EEXIST);
    file_ = std::string(dir) + "/index.db";
    ASSERT_EQ(IsrDefs::OK_STATUS, IsrCreateDbs(file_.c_str()));
    ASSERT_EQ(IsrDefs::OK_STATUS, IsrRegisterDbs(file_.c_str()));
    db_ = connect();
    ASSERT_TRUE(db_);
}

void IndexDb::TearDown() {
    IsrDbDefs::ReleaseDbsHandle(&db_);
    orvl::indexstore::reset_cached_values();
}

std::unique_ptr<CDatabase> IndexDb::connect() {
    std::unique_ptr<CDatabase> db;
    EXPECT_EQ(IsrDefs::OK_STATUS, IsrDbDefs::GetDbsHandle(&db));
    return db;
}

} // namespace istest
