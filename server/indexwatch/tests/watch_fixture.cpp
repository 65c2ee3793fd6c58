/*
 * Gives the monitor tests an indexing server that records its calls, two sources of events, and a
 * small object store to work on. The server and the objects it hands out write to one list under a
 * mutex, and answer from fields that the test sets beforehand. Events come either from a queue of
 * id and bits pairs filled by hand, or from a collector registered with the event manager. SetUp
 * starts the event manager, then the store, and builds the users and folders whose ids the tests
 * use as parents; TearDown goes the other way.
 */
#include "watch_fixture.h"

#include "signalhub/signalhub.h"
#include "vaultkeep/vaultkeep.h"

namespace iwtest {

namespace {

// Register and Query must name the same client, so that the query reaches the collector that was
// registered.
constexpr uint32_t kHubClient = 900;

// Keeps a reference to the server that made it, so it must not outlive that server.
class RecordingApi : public orvl::indexwatch::IndexServerApi {
public:
    RecordingApi(RecordingServer& s, unsigned long handle, ISTAT none = IsrDefs::CALL_ERROR)
        : s_(s), handle_(handle), none_(none) {}
    ISTAT GetEdmsHandle(unsigned long* handle) override {
        *handle = handle_;
        // Handle 0 stands for no handle, and none_ then tells a refusal (CALL_ERROR) from a
        // passing lack of memory.
        return handle_ ? IsrDefs::OK_STATUS : none_;
    }
    ISTAT DocAutoIndex(uint32_t document, long mask, long background) override {
        s_.record({"auto", document, mask, background});
        // Only foreground calls can be made to fail; a background call succeeds whatever
        // foreground_result says.
        return background ? IsrDefs::OK_STATUS : s_.foreground_result;
    }
    ISTAT EraseEDMSDoc(uint32_t document, long force) override {
        s_.record({"erase", document, 0, force});
        return IsrDefs::OK_STATUS;
    }

private:
    RecordingServer& s_;
    unsigned long handle_;
    ISTAT none_; // the answer without a handle
};

} // namespace

std::unique_ptr<orvl::indexwatch::IndexServerApi> RecordingServer::Create(long limit,
                                                                          unsigned long handle) {
    // The handle is echoed without a check that it was ever given out: 42 in, 42 back.
    record({"create-handle", 0, limit, long(handle)});
    return std::make_unique<RecordingApi>(*this, handle);
}

std::unique_ptr<orvl::indexwatch::IndexServerApi> RecordingServer::Create() {
    record({"create"});
    // Each failing call uses up one: with the counter at 1, the first call runs out of memory and
    // the second gets handle_given.
    if (handles_out_of_memory > 0) {
        --handles_out_of_memory;
        return std::make_unique<RecordingApi>(*this, 0, IsrDefs::MEMORY_ALLOCATION_ERROR);
    }
    return std::make_unique<RecordingApi>(*this, handle_given);
}

ISTAT RecordingServer::ReleaseEdmsHandle(unsigned long* handle) {
    // Recorded before the handle is cleared, or the list would show 0 in place of the released
    // handle.
    record({"release", 0, 0, long(*handle)});
    *handle = 0;
    return IsrDefs::OK_STATUS;
}

ISTAT RecordingServer::ClearAllEdmsBkgrJobs() {
    record({"clear-jobs"});
    return IsrDefs::OK_STATUS;
}

ISTAT RecordingServer::ReleaseAllEdmsHandles() {
    record({"release-all"});
    return IsrDefs::OK_STATUS;
}

ISTAT RecordingServer::ResetCommunicationStorage() {
    record({"reset"});
    return reset_result;
}

// The monitor thread records while the test thread reads, hence the lock.
void RecordingServer::record(Call c) {
    std::lock_guard<std::mutex> g(lock_);
    calls_.push_back(std::move(c));
}

// Returns a copy, so that the caller can go through it while further calls are being recorded.
std::vector<Call> RecordingServer::calls() {
    std::lock_guard<std::mutex> g(lock_);
    return calls_;
}

std::vector<Call> RecordingServer::calls_of(const std::string& what) {
    std::vector<Call> out;
    // Takes the lock only through calls(); holding it here as well would lock a std::mutex twice
    // on one thread.
    for (const Call& c : calls())
        if (c.what == what)
            out.push_back(c);
    return out;
}

uint16_t ScriptedEvents::Register(ObjectId, uint32_t, uint32_t* handle) {
    *handle = 1;
    return 0;
}

uint16_t ScriptedEvents::Query(uint16_t maximum, uint32_t* words, uint16_t* count) {
    std::lock_guard<std::mutex> g(lock_);
    uint16_t n = 0;
    // The maximum counts words, not pairs, and a pair is never split: with a maximum of 5, two
    // pairs (4 words) are given. Pairs that do not fit stay queued for the next query.
    while (n + 1 < maximum && words_.size() >= 2) {
        words[n++] = words_.front();
        words_.pop_front();
        words[n++] = words_.front();
        words_.pop_front();
    }
    *count = n;
    return 0;
}

void ScriptedEvents::add(ObjectId id, uint32_t bits) {
    // Both words go in under one lock, so a query on another thread cannot see an id without its
    // bits.
    std::lock_guard<std::mutex> g(lock_);
    words_.push_back(id);
    words_.push_back(bits);
}

uint16_t HubEvents::Register(ObjectId object, uint32_t cls, uint32_t* handle) {
    EMRegistrationSpec wanted{EM_KIND_COLLECTOR, object, cls};
    uint16_t made = 0;
    return EMEventsRegister(kHubClient, 1, &wanted, &made, handle);
}

uint16_t HubEvents::Query(uint16_t maximum, uint32_t* words, uint16_t* count) {
    uint16_t collector = 0;
    // The event manager takes the count before the words, the reverse of this method's own order.
    return EMEventsQuery(kHubClient, maximum, count, words, &collector);
}

uint16_t HubEvents::Unregister(uint32_t handle) {
    return EMEventsUnRegister(1, &handle);
}

void WatchTest::SetUp() {
    ASSERT_EQ(EM_OK, EMInitialize());
    // Each flag is set as soon as its start succeeds. A failed ASSERT leaves SetUp early, but
    // TearDown still runs and must undo only what was started.
    em_ = true;
    ASSERT_EQ(SM_OK, SM_OVObjInitialize(2));
    store_ = true;
    // The built-in users and fixed folders come into being when opened
    // for writing.
    for (ObjectId id : {OBJID_USER_MAIN, OBJID_USER_HOLD, OBJID_IN_BOX, OBJID_TEMP_FOLDER}) {
        NW_ObjObject o(kStore);
        ASSERT_EQ(0, o.Open(id, 2, 0));
    }
    // Type 5 is the folder that the lookup of the Public folder finds, 2 is the user's In Box, and
    // 0 serves for the other folders.
    public_ = folder(OBJID_USER_MAIN, 5);
    system_other_ = folder(OBJID_USER_MAIN, 0);
    ann_ = user("ann");
    ann_in_ = folder(ann_, 2);
    ann_sub_ = folder(ann_in_, 0);
}

void WatchTest::TearDown() {
    if (store_) {
        EXPECT_EQ(SM_OK, SM_OVObjShutdown());
    }
    if (em_)
        EMShutdown();
}

ObjectId WatchTest::folder(ObjectId parent, uint16_t type) {
    NW_ObjObject f(kStore);
    EXPECT_EQ(0, f.OpenNew(OBJ_CLASS_FOLDER, 15, 0));
    EXPECT_EQ(0, f.SetParent(parent));
    EXPECT_EQ(0, f.WriteAttrWord(OVAID_FOLDER_TYPE, 0, type));
    return f.GetId();
}

ObjectId WatchTest::user(const char* name) {
    NW_ObjObject u(kStore);
    EXPECT_EQ(0, u.OpenNew(OBJ_CLASS_USER, 15, 0));
    EXPECT_EQ(0, u.SetParent(OBJID_ROOT));
    EXPECT_EQ(0, u.WriteAttrStr(OVAID_USER_NOS_NAME, 0, name));
    return u.GetId();
}

// The object closes when d is destroyed on return, so the change is signalled by the time the
// caller has the id.
ObjectId WatchTest::doc(ObjectId parent) {
    NW_ObjObject d(kStore);
    EXPECT_EQ(0, d.OpenNew(OBJ_CLASS_DOCUMENT, 15, 0));
    EXPECT_EQ(0, d.SetParent(parent));
    EXPECT_EQ(0, d.WriteAttrStr(OVAID_GIVEN_NAME, 0, "new")); // signalled at close
    return d.GetId();
}

// Causes a further attribute event for an existing document. It returns void because ASSERT_EQ
// needs that; the helpers above return an id and so use EXPECT_EQ.
void WatchTest::touch(ObjectId id) {
    NW_ObjObject d(kStore);
    ASSERT_EQ(0, d.Open(id, 2, 0));
    ASSERT_EQ(0, d.WriteAttrStr(OVAID_GIVEN_NAME, 0, "changed"));
}

} // namespace iwtest
