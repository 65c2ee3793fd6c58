// Out of memory at each C++ allocation of the object calls answered in
// process by the store, through the wrapper classes: each call answers
// SM_NO_MEMORY (only when an allocation failed) or its usual answer, throws
// nothing, leaks nothing (the ASan build checks leaks) and changes nothing
// when it ran out; the same call works afterwards.
#include "vaultwrap/vaultwrap.h"

#include "failalloc.h"
#include "signalhub/signalhub.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

namespace {

using orvl::vaultwrap::NW_ObjClient;
using orvl::vaultwrap::NW_ObjObject;

class WrapOutOfMemory : public ::testing::Test {
protected:
    orvltest::ScopedInstance inst;
    std::unique_ptr<NW_ObjClient> client;

    void SetUp() override {
        ASSERT_EQ(EM_OK, EMInitialize());
        uint16_t rc = 1;
        client = std::make_unique<NW_ObjClient>(&rc);
        ASSERT_EQ(0, rc);
    }
    void TearDown() override {
        client.reset();
        EMShutdown();
    }

    // Runs prepare() and then call() with its n-th allocation failing, for
    // n = 0, 1, ... until a run fails none; `kept` tells that a run which
    // ran out of memory changed nothing, `usual` that any other run did what
    // it does.
    void each_allocation(const char* name, const std::function<void()>& prepare,
                         const std::function<uint16_t()>& call,
                         const std::function<bool(uint16_t)>& usual,
                         const std::function<bool()>& kept) {
        const int failures =
            orvltest::fail_each_allocation_of(prepare, call, [&](long n, uint16_t r, bool failed) {
                if (failed && r == SM_NO_MEMORY) {
                    EXPECT_TRUE(kept()) << name << ": allocation " << n << " left a change";
                } else {
                    EXPECT_TRUE(usual(r)) << name << ": allocation " << n << " answered " << r;
                }
            });
        EXPECT_GT(failures, 0) << name;
        prepare();
        EXPECT_TRUE(usual(call())) << name;
    }
};

TEST_F(WrapOutOfMemory, ObjectCalls) {
    std::unique_ptr<NW_ObjObject> doc;
    const auto is_ok = [](uint16_t r) { return r == 0; };
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::function<uint16_t()> call;
        std::function<bool(uint16_t)> usual;
        std::function<bool()> kept;
    };
    const Case cases[] = {
        {"connect", [] {},
         [&] {
             uint16_t rc = 1;
             NW_ObjClient other(&rc);
             return rc;
         },
         is_ok, [] { return true; }},
        {"open new", [&] { doc = std::make_unique<NW_ObjObject>(client->GetConnection()); },
         [&] { return doc->OpenNew(OBJ_CLASS_DOCUMENT, 15, 0); },
         [&](uint16_t r) { return r == 0 && doc->GetId() != 0; },
         [&] { return doc->GetHandle() == nullptr; }},
    };
    for (const Case& k : cases)
        each_allocation(k.name, k.prepare, k.call, k.usual, k.kept);
}

// A document with a value of attribute 1000, closed again.
ObjectId stored_document(StoreConn conn) {
    NW_ObjObject d(conn);
    EXPECT_EQ(0, d.OpenNew(OBJ_CLASS_DOCUMENT, 15, 0));
    EXPECT_EQ(0, d.WriteAttrDword(1000, 0, 0x5eed));
    const ObjectId id = d.GetId();
    EXPECT_EQ(0, d.Close());
    return id;
}

// Whether the object still holds its value of attribute 1000.
bool holds_value(StoreConn conn, ObjectId id) {
    NW_ObjObject probe(conn);
    uint32_t v = 0;
    return probe.Open(id, 1) == 0 && probe.ReadAttrDword(1000, 0, &v) == 0 && v == 0x5eed;
}

TEST_F(WrapOutOfMemory, LinkOpenByIdAndDelete) {
    const StoreConn conn = client->GetConnection();
    std::unique_ptr<NW_ObjObject> doc, folder;
    ObjectId id = 0, former = 0;
    const auto fresh_document = [&] {
        id = stored_document(conn);
        doc = std::make_unique<NW_ObjObject>(conn);
    };
    const auto open_document = [&] {
        fresh_document();
        ASSERT_EQ(0, doc->Open(id, 15));
        former = doc->GetParent();
    };
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::function<uint16_t()> call;
        std::function<bool(uint16_t)> usual;
        std::function<bool()> kept;
    };
    const Case cases[] = {
        {"set parent",
         [&] {
             open_document();
             folder = std::make_unique<NW_ObjObject>(conn);
             ASSERT_EQ(0, folder->OpenNew(OBJ_CLASS_FOLDER, 15, 0));
             ASSERT_EQ(0, folder->SetParent(OBJID_USER_MAIN));
         },
         [&] { return doc->SetParent(folder->GetId()); },
         [&](uint16_t r) { return r == 0 && doc->GetParent() == folder->GetId(); },
         [&] {
             // Still linked where it was, and the folder lists no child.
             uint16_t flags = 0, n = 0;
             uint32_t ids[4] = {};
             return doc->GetParent() == former && folder->BeginEnum(OBJ_CLASS_DOCUMENT) == 0 &&
                    folder->ReadEnum(4, &flags, nullptr, &n, ids) == 0 && n == 0 &&
                    folder->EndEnum() == 0;
         }},
        {"open by id", fresh_document, [&] { return doc->Open(id, 15); },
         [&](uint16_t r) { return r == 0 && doc->GetHandle() != nullptr; },
         [&] { return doc->GetHandle() == nullptr && holds_value(conn, id); }},
        {"delete", open_document, [&] { return doc->Delete(); },
         [&](uint16_t r) { return r == 0 && !holds_value(conn, id); },
         [&] { return holds_value(conn, id); }},
    };
    for (const Case& k : cases)
        each_allocation(k.name, k.prepare, k.call, k.usual, k.kept);
}

} // namespace
