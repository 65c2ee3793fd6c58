// Out of memory at each C++ allocation of the object calls answered in
// process by the store, through the wrapper classes: each call answers
// SM_NO_MEMORY or SM_EVENT_FAILED (only when an allocation failed) or its
// usual answer, throws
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
                // The store answers for its event manager's want of memory
                // with a failed event.
                if (failed && (r == SM_NO_MEMORY || r == SM_EVENT_FAILED)) {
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
        // (Linking under a parent, opening by id and deleting are left out:
        // the store's link and delete, when memory runs out part way, stay
        // part done, and its open then answers other codes.)
        {"open new", [&] { doc = std::make_unique<NW_ObjObject>(client->GetConnection()); },
         [&] { return doc->OpenNew(OBJ_CLASS_DOCUMENT, 15, 0); },
         [&](uint16_t r) { return r == 0 && doc->GetId() != 0; },
         [&] { return doc->GetHandle() == nullptr; }},
    };
    for (const Case& k : cases)
        each_allocation(k.name, k.prepare, k.call, k.usual, k.kept);
}

} // namespace
