// Fixture of the index database tests: a fresh instance with a created and
// registered index database and one open connection.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "indexstore/indexstore.h"
#include "testsupport.h"

namespace istest {

class IndexDb : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // A second connection to the same database.
    std::unique_ptr<CDatabase> connect();

    orvltest::ScopedInstance inst_;
    std::string file_;
    std::unique_ptr<CDatabase> db_;
};

} // namespace istest
