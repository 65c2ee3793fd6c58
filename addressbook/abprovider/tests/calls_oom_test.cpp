// Every C++ allocation of the provider's object calls failing in turn, against
// the real server: each call answers MAPI_E_NOT_ENOUGH_MEMORY (the client
// library's out-of-memory answer included), never throws, hands out
// nothing and leaves no block of the memory routines behind; without a
// failure the call gives what it gives without one.
#include "fixture.h"

#include "failalloc.h"

#include <functional>

namespace abtest {
namespace {

// Runs a provider call once undisturbed, then again and again while one C++ allocation after
// another fails, and holds every outcome against that first run. each_allocation does this with
// three callbacks: prepare puts the out variables back to their starting state, call makes the one
// call under test, and what turns its result into a string. The callbacks share the test's locals
// by reference, so prepare also has to free what the round before left in them.
class ProviderOutOfMemory : public ProviderTest {
protected:
    // Runs call with each allocation failing in turn; what() describes the
    // result of a call that went through, compared with the first run's.
    void each_allocation(const char* name, const std::function<void()>& prepare,
                         const std::function<SCODE()>& call,
                         const std::function<std::string()>& what) {
        SCOPED_TRACE(name);
        prepare();
        ASSERT_EQ(S_OK, call());
        const std::string want = what();
        size_t before = 0;
        int no_memory = 0;
        const int failures = orvltest::fail_each_allocation_of(
            [&] {
                // prepare runs before the count is taken, so leftovers of the previous round are
                // already freed and blocks it allocates itself, such as the ADRLIST for
                // ResolveNames, are part of the baseline.
                prepare();
                before = mapitest::live_blocks();
            },
            call,
            [&](long n, SCODE r, bool failed) {
                // A round that did not run out of memory must have succeeded with the first run's
                // result, even if an allocation failed along the way.
                if (r == MAPI_E_NOT_ENOUGH_MEMORY) {
                    EXPECT_TRUE(failed) << "allocation " << n;
                    EXPECT_EQ(before, mapitest::live_blocks()) << "allocation " << n;
                    ++no_memory;
                } else {
                    ASSERT_EQ(S_OK, r) << "allocation " << n;
                    EXPECT_EQ(want, what()) << "allocation " << n;
                }
            });
        // Without these two checks the test would pass even if no allocation had ever failed or no
        // call had reported it.
        EXPECT_GT(failures, 0);
        EXPECT_GT(no_memory, 0);
    }
};

TEST_F(ProviderOutOfMemory, ObjectCallsAnswerNotEnoughMemory) {
    contact(own_book, "Smith", "Anna", "555-1");
    const uint32_t jones = contact(own_book, "Jones", "Carl", "555-3");
    group(own_book, "Team", {jones});
    Ref<ABContainer> root = open(KIND_CONTAINER, ID_ROOT);
    Ref<ABContainer> book = open(KIND_CONTAINER, own_book);
    ASSERT_TRUE(root && book);

    Ref<Unknown> entry;
    ULONG type = 0;
    const std::string eid = make_id(KIND_MAILUSER, jones).bytes();
    each_allocation(
        "OpenEntry", [&] { entry = {}; },
        [&] {
            return logon->OpenEntry(ULONG(eid.size()), reinterpret_cast<const BYTE*>(eid.data()),
                                    nullptr, 0, &type, entry.out());
        },
        [&] { return std::to_string(type) + (entry ? " object" : " none"); });

    Ref<MAPITable> table;
    each_allocation(
        "GetContentsTable", [&] { table = {}; },
        [&] { return book->GetContentsTable(0, table.out()); },
        [&] {
            std::string s;
            // Joining the names in table order makes a missing, extra or moved row change the
            // string.
            for (const std::string& n : names_of(table.get()))
                s += n + ";";
            return s;
        });
    each_allocation(
        "GetHierarchyTable", [&] { table = {}; },
        [&] { return root->GetHierarchyTable(0, table.out()); },
        [&] { return std::to_string(rows_of(table.get()).size()); });

    Ref<MAPIProp> user = open<MAPIProp>(KIND_MAILUSER, jones);
    ASSERT_TRUE(user);
    ULONG count = 0;
    SPropValue* values = nullptr;
    // The exchange sets values to null while freeing the last result, so a round that hands out
    // nothing does not leave a freed pointer for the next prepare.
    each_allocation(
        "GetProps", [&] { mapitest::counting_routines().release(std::exchange(values, nullptr)); },
        [&] {
            // Laid out like an SPropTagArray: the count 3, then the three tags.
            ULONG tags[4] = {3, PR_DISPLAY_NAME, PR_PRIMARY_FAX_NUMBER, PR_ENTRYID};
            return user->GetProps(reinterpret_cast<SPropTagArray*>(tags), 0, &count, &values);
        },
        [&] { return std::to_string(count) + " " + values[0].Value.lpszA; });
    mapitest::counting_routines().release(values);

    const MemoryRoutines m = mapitest::counting_routines();
    ADRLIST* list = nullptr;
    FlagList flags{1, {0}};
    each_allocation(
        "ResolveNames",
        [&] {
            // ResolveNames works on the caller's list and flags in place, so each round starts
            // from a new one-row list and a cleared flag.
            FreePadrlist(m, std::exchange(list, nullptr));
            list = static_cast<ADRLIST*>(m.alloc(adr_list_size(1)));
            list->cRows = 1;
            Row name{Prop::text(PR_DISPLAY_NAME, "jones"),
                     Prop::number(PR_RECIPIENT_TYPE, MAPI_TO)};
            ASSERT_EQ(S_OK, row_to_srow(m, name, list->aRow[0]));
            flags = {1, {0}};
        },
        [&] {
            ULONG tags[3] = {2, PR_ENTRYID, PR_DISPLAY_NAME};
            return book->ResolveNames(reinterpret_cast<SPropTagArray*>(tags), 0, list, &flags);
        },
        [&] { return std::to_string(flags.ulFlag[0]); });
    // No prepare follows the last round, so its list is freed here; the fixture would otherwise
    // count it as a leak.
    FreePadrlist(m, list);
    table = {};
    entry = {};
    user = {};
}

} // namespace
} // namespace abtest
