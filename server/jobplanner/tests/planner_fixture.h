// A started store (with the event manager) and scheduler in a fresh
// instance folder, with helpers for jobs in the Out Box, their attributes,
// pages written through data contexts, clients and Event Log entries.
#pragma once

#include "jobplanner/jobplanner.h"
#include "signalhub/signalhub.h"
#include "vaultkeep/vaultkeep.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace jptest {

class PlannerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A job of `type` filed in the Out Box (no job type when type is 0).
    ObjectId job(uint32_t type, uint32_t pages = 0);
    // A document (class 3) in the Out Box with pages made from the seeds.
    ObjectId document(const std::vector<uint8_t>& seeds);

    void put32(ObjectId id, uint32_t attr, uint32_t value, uint32_t index = 0);
    void put_raw(ObjectId id, uint32_t attr, uint8_t type, const std::vector<uint8_t>& value,
                 uint32_t index = 0);
    // u32 value of type 3; -1 when absent.
    int64_t get32(ObjectId id, uint32_t attr, uint32_t index = 0);
    // Raw value and its type; empty when absent.
    std::vector<uint8_t> get_raw(ObjectId id, uint32_t attr, uint8_t* type = nullptr);
    // The object still has its parent link (not deleted).
    bool exists(ObjectId id);

    // The seed of each page of a document, read back through a context.
    std::vector<int> page_seeds(ObjectId id);

    // Registers a client of `type` under `session`.
    void client(uint32_t session, uint32_t type, uint32_t address = 0x0100007F);
    // SIGetNextJob, expecting success.
    ObjectId next(uint32_t session, uint32_t mask);
    // A client reports the job back with a status and a last error.
    void report(uint32_t session, ObjectId job, uint32_t status, uint32_t last_error);

    // Server resource (attribute 0xFFFE0000 + id of the root).
    void resource(uint32_t id, uint8_t type, const std::vector<uint8_t>& value);
    // Children of class 13 in the Event Log folder.
    std::vector<ObjectId> log_entries();

    static std::vector<uint8_t> le32(uint32_t v) {
        return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    }

    orvltest::ScopedInstance inst_;
    bool store_ = false, planner_ = false;
};

} // namespace jptest
