// A started store in a fresh instance folder, with the event manager.
#pragma once

#include "signalhub/signalhub.h"
#include "vaultkeep/vaultkeep.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <string>

namespace vktest {

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The attribute database file of the instance's store.
    std::string db_file() const;
    std::string server_dir() const;

    StoreHandle open_id(ObjectId id, uint8_t access, uint8_t deny = 0, StoreConn conn = nullptr);
    StoreHandle open_new(uint8_t cls, uint8_t access, uint8_t deny = 0);
    void put32(StoreHandle h, uint32_t attr, uint32_t idx, uint32_t v);
    // u32 value, or -1 when absent.
    int64_t get32(ObjectId id, uint32_t attr, uint32_t idx);

    orvltest::ScopedInstance inst_;
    bool started_ = false;
};

} // namespace vktest
