// A started object store with the event manager in a fresh instance folder,
// the built-in users and folders the indexing scope looks at, and test
// doubles for the indexing server (recording its calls) and for the event
// source (scripted pairs, or the event manager's own collector).
#pragma once

#include "indexwatch/monitor.h"
#include "vaultwrap/vaultwrap.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace iwtest {

using orvl::indexwatch::Monitor;
using orvl::indexwatch::ObjectApiClient;
using orvl::indexwatch::Scope;
using orvl::vaultwrap::NW_ObjObject;
using ISTAT = IsrDefs::ISTAT;

inline const StoreConn kStore = nullptr;

struct Call {
    std::string what; // "create", "create-handle", "auto", "erase", "release", ...
    uint32_t document = 0;
    long mask = 0;
    long flag = 0; // background or force; the handle for create-handle
    bool operator==(const Call&) const = default;
};

// The indexing server's calls, recorded; answers as configured.
class RecordingServer : public orvl::indexwatch::IndexServer {
public:
    ISTAT IsEdmsActive(long* active) override {
        *active = 1;
        return IsrDefs::OK_STATUS;
    }
    std::unique_ptr<orvl::indexwatch::IndexServerApi> Create(long limit,
                                                             unsigned long handle) override;
    std::unique_ptr<orvl::indexwatch::IndexServerApi> Create() override;
    ISTAT ReleaseEdmsHandle(unsigned long* handle) override;
    ISTAT ClearAllEdmsBkgrJobs() override;
    ISTAT ReleaseAllEdmsHandles() override;
    ISTAT ResetCommunicationStorage() override;

    void record(Call c);
    std::vector<Call> calls();
    std::vector<Call> calls_of(const std::string& what);

    unsigned long handle_given = 42; // 0: the handle is refused
    int handles_out_of_memory = 0;   // the next objects of Create() ran out of memory opening one
    ISTAT foreground_result = IsrDefs::OK_STATUS;
    ISTAT reset_result = IsrDefs::OK_STATUS;

private:
    std::mutex lock_;
    std::vector<Call> calls_;
};

// Pairs handed out as the server's collector would, `maximum` words a time.
class ScriptedEvents : public orvl::indexwatch::EventCollector {
public:
    uint16_t Register(ObjectId, uint32_t, uint32_t* handle) override;
    uint16_t Query(uint16_t maximum, uint32_t* words, uint16_t* count) override;
    uint16_t Unregister(uint32_t) override { return 0; }
    void add(ObjectId id, uint32_t bits);

private:
    std::mutex lock_;
    std::deque<uint32_t> words_;
};

// The event manager's collector for one client.
class HubEvents : public orvl::indexwatch::EventCollector {
public:
    uint16_t Register(ObjectId object, uint32_t cls, uint32_t* handle) override;
    uint16_t Query(uint16_t maximum, uint32_t* words, uint16_t* count) override;
    uint16_t Unregister(uint32_t handle) override;
};

class WatchTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    ObjectId folder(ObjectId parent, uint16_t type);
    ObjectId user(const char* name);
    // A named document (its close signals an attribute change).
    ObjectId doc(ObjectId parent);
    void touch(ObjectId id); // an attribute write, signalled at close

    orvltest::ScopedInstance inst_;
    bool em_ = false, store_ = false;
    ObjectId public_ = 0, system_other_ = 0, ann_ = 0, ann_in_ = 0, ann_sub_ = 0;
};

} // namespace iwtest
