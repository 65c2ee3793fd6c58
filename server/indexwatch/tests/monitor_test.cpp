// Scope of documents and single passes of the monitor, in process over
// vaultwrap on a real object store.
#include "watch_fixture.h"

namespace iwtest {
namespace {

using orvl::indexwatch::EDMS_EVENT_ANNOTATION;
using orvl::indexwatch::EDMS_EVENT_ATTRIBUTES;
using orvl::indexwatch::EDMS_EVENT_DELETED;
using orvl::indexwatch::EDMS_EVENT_IMAGE;

// No test in this class calls Start, so a pass runs only where the test calls Pass() itself. The
// number and order of the recorded calls can therefore be compared exactly, without waiting.
class MonitorTest : public WatchTest {
protected:
    RecordingServer server_;
    ScriptedEvents events_;
    ObjectApiClient client_{orvl::vaultwrap::InProcess()};
    // Built from the three members above, so it has to stay below them: members are constructed in
    // the order of their declaration.
    Monitor monitor_{orvl::vaultwrap::InProcess(), server_, events_, client_};
};

// The two calls answer in opposite ways: DsaGetWellKnownId gives 0 for success,
// NuGetUserFolderByType gives 0 for nothing found. Both failing calls are made while the variable
// still holds the id of an earlier success, so reading 0 afterwards proves that the call cleared
// it.
TEST_F(MonitorTest, ClientAnswersOverTheConnection) {
    ObjectId id = 1;
    EXPECT_EQ(0, client_.DsaGetWellKnownId(10, &id));
    EXPECT_EQ(OBJID_USER_MAIN, id);
    EXPECT_EQ(0, client_.DsaGetWellKnownId(11, &id));
    EXPECT_EQ(OBJID_USER_HOLD, id);
    EXPECT_EQ(1, client_.DsaGetWellKnownId(5, &id));
    EXPECT_EQ(0u, id);
    ObjectId f = 0;
    EXPECT_NE(0, client_.NuGetUserFolderByType(OBJID_USER_MAIN, 5, &f));
    EXPECT_EQ(public_, f);
    EXPECT_EQ(0, client_.NuGetUserFolderByType(ann_, 5, &f));
    EXPECT_EQ(0u, f);
}

// A new document is made under each parent, so every row goes through the parent chain again. The
// last two rows share a parent and differ only in the bits: a change there is out of scope, a
// deletion is in.
TEST_F(MonitorTest, ScopeOfDocuments) {
    struct Case {
        const char* what;
        ObjectId parent;
        uint32_t bits;
        Scope want;
    } cases[] = {
        {"user's In Box", ann_in_, EDMS_EVENT_ATTRIBUTES, Scope::In},
        {"folder inside a user's folder", ann_sub_, EDMS_EVENT_IMAGE, Scope::In},
        {"system user's Public folder", public_, EDMS_EVENT_ATTRIBUTES, Scope::In},
        {"system user's other folder", system_other_, EDMS_EVENT_ATTRIBUTES, Scope::Out},
        {"system In Box", OBJID_IN_BOX, EDMS_EVENT_ATTRIBUTES, Scope::Out},
        {"second user's folder, changed", OBJID_TEMP_FOLDER, EDMS_EVENT_ATTRIBUTES, Scope::Out},
        {"second user's folder, deleted", OBJID_TEMP_FOLDER, EDMS_EVENT_DELETED, Scope::In},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.want, monitor_.ScopeOf(doc(c.parent), c.bits));
    }
    // An object that does not open: undecided.
    EXPECT_EQ(Scope::Undecided,
              monitor_.ScopeOf(ObjIdMake(OBJ_CLASS_STREAM_JOB, 5), EDMS_EVENT_DELETED));
}

// The mask adds up the parts to index: 1 for attributes, 2 for the image, and 6 when an annotation
// comes with the image. Attributes go first with flag 0, in the foreground; the rest follows in
// one call with flag 1, in the background. A deletion wins over other bits: with the attributes
// bit also set, there is one erase and no indexing.
TEST_F(MonitorTest, IndexingCallsFollowTheEventBits) {
    struct Case {
        const char* what;
        uint32_t bits;
        std::vector<Call> want; // with document 0 standing for the case's document
    } cases[] = {
        {"attributes and image",
         EDMS_EVENT_ATTRIBUTES | EDMS_EVENT_IMAGE,
         {{"auto", 0, 1, 0}, {"auto", 0, 2, 1}}},
        {"attributes only", EDMS_EVENT_ATTRIBUTES, {{"auto", 0, 1, 0}}},
        {"image and annotation", EDMS_EVENT_IMAGE | EDMS_EVENT_ANNOTATION, {{"auto", 0, 6, 1}}},
        {"all three",
         EDMS_EVENT_ATTRIBUTES | EDMS_EVENT_IMAGE | EDMS_EVENT_ANNOTATION,
         {{"auto", 0, 1, 0}, {"auto", 0, 6, 1}}},
        {"deleted", EDMS_EVENT_DELETED | EDMS_EVENT_ATTRIBUTES, {{"erase", 0, 0, 0}}},
        {"no change", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own server, queue and monitor, so that calls recorded for one row
        // cannot appear in the next.
        RecordingServer server;
        ScriptedEvents events;
        Monitor m(orvl::vaultwrap::InProcess(), server, events, client_);
        ObjectId d = doc(ann_in_);
        events.add(d, c.bits);
        // Pass counts the events it fetched, not the calls it made: the row without bits also
        // gives 1.
        EXPECT_EQ(1, m.Pass());
        std::vector<Call> want = c.want;
        for (Call& w : want)
            w.document = d;
        // Getting the handle is recorded too, as "create"; only the calls about the document are
        // compared.
        std::vector<Call> got;
        for (const Call& k : server.calls())
            if (k.what == "auto" || k.what == "erase")
                got.push_back(k);
        EXPECT_EQ(want, got);
    }
}

// The failing call is itself in the list, since the recorder notes a call before answering it.
// What must be absent is the second call, with mask 2 and flag 1.
TEST_F(MonitorTest, FailedForegroundIndexingSkipsTheBackgroundPart) {
    server_.foreground_result = IsrDefs::DATABASE_ACCESS_ERROR;
    ObjectId d = doc(ann_in_);
    events_.add(d, EDMS_EVENT_ATTRIBUTES | EDMS_EVENT_IMAGE);
    monitor_.Pass();
    std::vector<Call> want = {{"auto", d, 1, 0}};
    EXPECT_EQ(want, server_.calls_of("auto"));
}

// All three events are fetched and counted though none leads to a call. The third carries the
// deleted bit, which shows that an undecided scope holds back the erase as well.
TEST_F(MonitorTest, OutOfScopeAndUndecidedAreNotIndexed) {
    events_.add(doc(system_other_), EDMS_EVENT_ATTRIBUTES);
    events_.add(doc(OBJID_TEMP_FOLDER), EDMS_EVENT_IMAGE);
    events_.add(ObjIdMake(OBJ_CLASS_STREAM_JOB, 5), EDMS_EVENT_DELETED);
    EXPECT_EQ(3, monitor_.Pass());
    EXPECT_TRUE(server_.calls_of("auto").empty());
    EXPECT_TRUE(server_.calls_of("erase").empty());
}

TEST_F(MonitorTest, DatabaseHandleIsAskedOnceAndKept) {
    EXPECT_EQ(0, monitor_.Pass()); // nothing came: no indexing object made
    EXPECT_TRUE(server_.calls().empty());
    events_.add(doc(ann_in_), EDMS_EVENT_ATTRIBUTES);
    monitor_.Pass();
    events_.add(doc(ann_in_), EDMS_EVENT_ATTRIBUTES);
    monitor_.Pass();
    // The first pass with an event asks for a new handle and is given 42. The second presents that
    // 42 again, with the limit 1000, instead of asking for another.
    EXPECT_EQ(1u, server_.calls_of("create").size());
    std::vector<Call> again = {{"create-handle", 0, 1000, 42}};
    EXPECT_EQ(again, server_.calls_of("create-handle"));
    EXPECT_EQ(42u, monitor_.DatabaseHandle());
    // Pass ran three times, but the first found no events and is not counted.
    EXPECT_EQ(2u, monitor_.Passes());

    EXPECT_TRUE(monitor_.Finish());
    std::vector<Call> all = server_.calls();
    ASSERT_GE(all.size(), 4u);
    // The order matters here: the monitor's own handle goes back first, and the reset of the reply
    // storage comes last. The size check above keeps end() - 4 inside the list.
    std::vector<Call> tail(all.end() - 4, all.end());
    std::vector<Call> want = {{"release", 0, 0, 42}, {"clear-jobs"}, {"release-all"}, {"reset"}};
    EXPECT_EQ(want, tail);
    EXPECT_EQ(0u, monitor_.DatabaseHandle());
}

// A handle of 0 makes the recorder answer CALL_ERROR, which is final for this monitor: one
// "create" in three passes. The passes go on emptying the event queue and are still counted.
TEST_F(MonitorTest, RefusedHandleTurnsIndexingOffButEventsAreStillFetched) {
    server_.handle_given = 0;
    for (int pass = 0; pass < 3; ++pass) {
        events_.add(doc(ann_in_), EDMS_EVENT_ATTRIBUTES);
        EXPECT_EQ(1, monitor_.Pass());
    }
    EXPECT_FALSE(monitor_.IndexingUsable());
    EXPECT_EQ(3u, monitor_.Passes());
    EXPECT_EQ(1u, server_.calls_of("create").size());
    EXPECT_TRUE(server_.calls_of("auto").empty());
}

// Unlike a refusal, a lack of memory leaves indexing usable. The recorder fails one "create" and
// gives 42 at the second. The event of the first pass is used up by then, so two events lead to
// one indexing call.
TEST_F(MonitorTest, HandleOutOfMemoryIsAskedForAgainAtTheNextPass) {
    server_.handles_out_of_memory = 1;
    events_.add(doc(ann_in_), EDMS_EVENT_ATTRIBUTES);
    EXPECT_EQ(1, monitor_.Pass());
    EXPECT_TRUE(monitor_.IndexingUsable());
    EXPECT_EQ(0u, monitor_.DatabaseHandle());
    EXPECT_TRUE(server_.calls_of("auto").empty());

    events_.add(doc(ann_in_), EDMS_EVENT_ATTRIBUTES);
    EXPECT_EQ(1, monitor_.Pass());
    EXPECT_EQ(2u, server_.calls_of("create").size());
    EXPECT_EQ(42u, monitor_.DatabaseHandle());
    EXPECT_EQ(1u, server_.calls_of("auto").size());
}

// The reset is the last step of Finish, and its answer decides the result here.
TEST_F(MonitorTest, FailedResetIsReported) {
    server_.reset_result = IsrDefs::INTERNAL_ERROR;
    EXPECT_FALSE(monitor_.Finish());
}

// Real events from the store through the event manager's collector:
// twenty-one changed documents between two passes come twenty, then one.
TEST_F(MonitorTest, CollectorPairsComeTwentyAPass) {
    HubEvents hub;
    uint32_t handle = 0;
    // Registered before the documents are made, because the collector has to be there when their
    // changes are signalled.
    ASSERT_EQ(0, hub.Register(OBJID_ROOT, OBJ_CLASS_DOCUMENT, &handle));
    std::vector<ObjectId> docs;
    for (int i = 0; i < 21; ++i)
        docs.push_back(doc(ann_in_));
    Monitor m(orvl::vaultwrap::InProcess(), server_, hub, client_);
    EXPECT_EQ(20, m.Pass());
    EXPECT_EQ(1, m.Pass());
    EXPECT_EQ(0, m.Pass());
    std::vector<ObjectId> indexed;
    for (const Call& c : server_.calls_of("auto"))
        indexed.push_back(c.document);
    // Equal lists mean that each document came once, in the order of creation, with none lost or
    // doubled where the first pass stopped at twenty.
    EXPECT_EQ(docs, indexed);
    EXPECT_EQ(0, hub.Unregister(handle));
}

} // namespace
} // namespace iwtest
