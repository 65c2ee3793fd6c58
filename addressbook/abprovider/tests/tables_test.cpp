// Containers and their tables, name resolution and the search container,
// against the real server.
#include "fixture.h"

namespace abtest {
namespace {

// Listing the root has a lasting effect: a private book without a name is given one on the server.
// The test reads the record before and after to show it.
TEST_F(ProviderTest, RootListsThePublicBookFirstAndNamesAnUnnamedPrivateBook) {
    DsaNameRecord r{};
    ASSERT_EQ(DsaReadAdrsBook(own_book, &r, nullptr), 0);
    ASSERT_STREQ(r.name, ""); // created without a name
    Ref<ABContainer> root = open(KIND_CONTAINER, ID_ROOT);
    ASSERT_TRUE(root);
    Ref<MAPITable> contents, hierarchy;
    // The books are children of the root and appear in its hierarchy table only. Its contents
    // table exists but has no rows.
    ASSERT_EQ(root->GetContentsTable(0, contents.out()), S_OK);
    EXPECT_TRUE(rows_of(contents.get()).empty());
    // Wide text is refused before a table is made, so the same variable is used for the next call.
    EXPECT_EQ(root->GetHierarchyTable(MAPI_UNICODE, hierarchy.out()), MAPI_E_BAD_CHARWIDTH);
    ASSERT_EQ(root->GetHierarchyTable(0, hierarchy.out()), S_OK);
    auto rows = rows_of(hierarchy.get());
    ASSERT_EQ(rows.size(), 2u);
    // The order is part of the contract: public book first, then the user's own.
    EXPECT_EQ(FaxABEntryId::parse(rows[0].second)->object_id, public_book);
    EXPECT_EQ(FaxABEntryId::parse(rows[1].second)->object_id, own_book);
    EXPECT_EQ(rows[1].first, "Orvella Fax Address Book");
    // Read again from the server, because the name in the table alone would not prove that it was
    // stored.
    ASSERT_EQ(DsaReadAdrsBook(own_book, &r, nullptr), 0);
    EXPECT_STREQ(r.name, "Orvella Fax Address Book");
    // Flags: public unmodifiable, private modifiable.
    SRowSet* all = nullptr;
    // A count and one tag laid out as SPropTagArray. With a single column asked for, the flags are
    // at index 0 of each row.
    ULONG cols[2] = {1, PR_CONTAINER_FLAGS};
    ASSERT_EQ(HrQueryAllRows(hierarchy.get(), reinterpret_cast<SPropTagArray*>(cols), nullptr,
                             nullptr, 0, &all),
              S_OK);
    EXPECT_EQ(all->aRow[0].lpProps[0].Value.l, LONG(AB_RECIPIENTS | AB_UNMODIFIABLE));
    EXPECT_EQ(all->aRow[1].lpProps[0].Value.l, LONG(AB_RECIPIENTS | AB_MODIFIABLE));
    FreeProws(mapitest::counting_routines(), all);
}

// The same contact without a fax number is left out of the book's table but shown as a member of
// its group, so the two tables are filled by different rules.
TEST_F(ProviderTest, BookListsGroupsAndFaxContactsAListAllItsMembers) {
    const uint32_t smith = contact(own_book, "Smith", "Anna", "555-1");
    const uint32_t nofax = contact(own_book, "Nofax", "Nora", "");
    // Both contacts must exist first, since the group is made from their ids.
    const uint32_t team = group(own_book, "Team", {smith, nofax});
    Ref<ABContainer> book = open(KIND_CONTAINER, own_book);
    ASSERT_TRUE(book);
    Ref<MAPITable> t;
    EXPECT_EQ(book->GetContentsTable(MAPI_UNICODE, t.out()), MAPI_E_BAD_CHARWIDTH);
    EXPECT_EQ(book->GetContentsTable(MAPI_ASSOCIATED, t.out()), MAPI_E_NO_SUPPORT);
    ASSERT_EQ(book->GetContentsTable(0, t.out()), S_OK);
    // Nofax is missing here because its fax number is empty. The rows come sorted by name, with
    // contacts and groups mixed.
    EXPECT_EQ(names_of(t.get()), (std::vector<std::string>{"Smith, Anna", "Team"}));
    Ref<ABContainer> list = open(KIND_DISTLIST, team);
    ASSERT_TRUE(list);
    Ref<MAPITable> m;
    ASSERT_EQ(list->GetContentsTable(0, m.out()), S_OK);
    // The members were given as Smith, Nofax and come back sorted.
    EXPECT_EQ(names_of(m.get()), (std::vector<std::string>{"Nofax, Nora", "Smith, Anna"}));
    // Group properties.
    EXPECT_EQ(prop(list.get(), PR_FAX_GROUP_ID).num, team);
    EXPECT_EQ(prop(list.get(), PR_ADDRTYPE).bytes, "FAX");
    EXPECT_EQ(prop(list.get(), PR_OBJECT_TYPE).num, 8);
    // A book is opened through the same interface as a list but cannot be addressed, so it has no
    // address type.
    EXPECT_TRUE(prop(book.get(), PR_ADDRTYPE).is_error());
    // A list does not resolve names.
    EXPECT_EQ(list->ResolveNames(nullptr, 0, nullptr, nullptr), MAPI_E_NO_SUPPORT);
}

// ResolveNames: the display names of the book, and names to resolve.
TEST_F(ProviderTest, ResolveNamesFindsOneAndMarksAmbiguity) {
    // The names are chosen so that smith begins two of them and smithe only one.
    contact(own_book, "Smith", "Anna", "555-1");
    contact(own_book, "Smithers", "Bob", "555-2");
    contact(own_book, "Jones", "Carl", "555-3");
    Ref<ABContainer> book = open(KIND_CONTAINER, own_book);
    ASSERT_TRUE(book);
    // Leading blanks and tabs are dropped, case is ignored and the rest must begin a display name.
    // One match resolves, two are ambiguous, none leaves the name unresolved. So smith is
    // ambiguous, while SMITH, ANNA fits only one row.
    const struct {
        const char* name;
        ULONG flag;
        const char* resolved;
    } cases[] = {
        {"  smith", MAPI_AMBIGUOUS, ""},
        {"\tjones", MAPI_RESOLVED, "Jones, Carl"},
        {"SMITH, ANNA", MAPI_RESOLVED, "Smith, Anna"},
        {"smithe", MAPI_RESOLVED, "Smithers, Bob"},
        {"nobody", MAPI_UNRESOLVED, ""},
        {"ith", MAPI_UNRESOLVED, ""}, // contained, but no row begins with it
        {"smith, anna and a name far longer than ninety-six characters, which is never compared "
         "by its start",
         MAPI_UNRESOLVED, ""},
    };
    const MemoryRoutines m = mapitest::counting_routines();
    for (const auto& c : cases) {
        // ResolveNames replaces the row's values in place, so each name gets a fresh list.
        auto* list = static_cast<ADRLIST*>(m.alloc(adr_list_size(1)));
        list->cRows = 1;
        // The recipient type is not among the tags asked for. It is there to show that the
        // caller's own values survive the replacement.
        Row entry{Prop::text(PR_DISPLAY_NAME, c.name), Prop::number(PR_RECIPIENT_TYPE, MAPI_TO)};
        ASSERT_EQ(row_to_srow(m, entry, list->aRow[0]), S_OK);
        // Only names flagged as unresolved are looked up, so the flag has to start that way.
        FlagList flags{1, {MAPI_UNRESOLVED}};
        ULONG tags[4] = {3, PR_ENTRYID, PR_TRANSMITABLE_DISPLAY_NAME, PR_ACCOUNT};
        ASSERT_EQ(book->ResolveNames(reinterpret_cast<SPropTagArray*>(tags), 0, list, &flags),
                  S_OK);
        EXPECT_EQ(flags.ulFlag[0], c.flag) << c.name;
        if (c.flag == MAPI_RESOLVED) {
            const SRow& r = list->aRow[0];
            // Four values are the three tags asked for, in their order, followed by the recipient
            // type carried over from the entry.
            ASSERT_EQ(r.cValues, 4u) << c.name;
            EXPECT_EQ(r.lpProps[0].ulPropTag, PR_ENTRYID);
            EXPECT_STREQ(r.lpProps[1].Value.lpszA, c.resolved);
            // A contact without this property keeps the slot, with the tag's type changed to
            // PT_ERROR, so the positions after it do not shift.
            EXPECT_EQ(r.lpProps[2].ulPropTag, CHANGE_PROP_TYPE(PR_ACCOUNT, PT_ERROR));
            EXPECT_EQ(r.lpProps[3].ulPropTag, PR_RECIPIENT_TYPE);
        }
        // The row's values are a separate allocation from the list, and this frees both.
        FreePadrlist(m, list);
    }
}

// Criteria come from setting properties on the search container: each text set adds a condition,
// and GetSearchCriteria builds the restriction from them.
TEST_F(ProviderTest, SearchContainerReportsItsCriteria) {
    Ref<ABContainer> book = open(KIND_CONTAINER, own_book);
    ASSERT_TRUE(book);
    Ref<Unknown> u;
    EXPECT_EQ(book->OpenProperty(PR_SEARCH, IID_IMAPITable, 0, 0, u.out()),
              MAPI_E_INTERFACE_NOT_SUPPORTED);
    ASSERT_EQ(book->OpenProperty(PR_SEARCH, IID_IMAPIContainer, 0, 0, u.out()), S_OK);
    void* p = nullptr;
    ASSERT_EQ(u->QueryInterface(IID_IABContainer, &p), S_OK);
    // held keeps the object alive for as long as the bare pointer search is used.
    Ref<ABContainer> held(static_cast<ABContainer*>(p));
    ABContainer* search = held.get();
    SRestriction* r = nullptr;
    SBinaryArray* where = nullptr;
    ULONG state = 9;
    // Before any property is set there is nothing to report, which is an error and not an empty
    // restriction.
    EXPECT_EQ(search->GetSearchCriteria(0, &r, &where, &state), MAPI_E_NOT_INITIALIZED);
    set_text(search, PR_TITLE, "Director");
    ASSERT_EQ(search->GetSearchCriteria(0, &r, &where, &state), S_OK);
    // A single condition is still wrapped, in an OR of one, so a reader must go through lpRes[0]
    // to reach it.
    EXPECT_EQ(r->rt, RES_OR);
    ASSERT_EQ(r->res.resOr.cRes, 1u);
    EXPECT_EQ(r->res.resOr.lpRes[0].rt, RES_CONTENT);
    EXPECT_EQ(r->res.resOr.lpRes[0].res.resContent.ulPropTag, PR_TITLE);
    EXPECT_EQ(r->res.resOr.lpRes[0].res.resContent.ulFuzzyLevel, FL_SUBSTRING | FL_IGNORECASE);
    EXPECT_STREQ(r->res.resOr.lpRes[0].res.resContent.lpProp->Value.lpszA, "Director");
    ASSERT_EQ(where->cValues, 1u);
    // The search covers just the book whose PR_SEARCH property was opened.
    EXPECT_EQ(FaxABEntryId::parse(where->lpbin[0].cb, where->lpbin[0].lpb)->object_id, own_book);
    EXPECT_EQ(state, 0u);
    const MemoryRoutines m = mapitest::counting_routines();
    // The restriction and the book list are two allocations, each freed whole by one release.
    m.release(r);
    m.release(where);
    set_text(search, PR_DISPLAY_NAME, "Smi");
    // The book list and the state may be left out by passing null.
    ASSERT_EQ(search->GetSearchCriteria(0, &r, nullptr, nullptr), S_OK);
    // A second property changes the outer node from OR to AND, so an entry has to meet both
    // conditions.
    EXPECT_EQ(r->rt, RES_AND);
    ASSERT_EQ(r->res.resAnd.cRes, 2u);
    EXPECT_EQ(r->res.resAnd.lpRes[0].res.resContent.ulPropTag, PR_TITLE); // later criteria first
    m.release(r);
    Ref<MAPITable> t;
    ASSERT_EQ(search->GetContentsTable(0, t.out()), S_OK);
    // No contact was added in this test, so the search runs and finds nothing.
    EXPECT_TRUE(rows_of(t.get()).empty());
    EXPECT_EQ(book->GetSearchCriteria(0, &r, nullptr, nullptr), MAPI_E_NO_SUPPORT);
}

// The order matters: the contact and the open book need the server, which is taken away only
// afterwards.
TEST_F(ProviderTest, ATableFillFailsWhenTheServerIsLost) {
    contact(own_book, "Smith", "Anna", "555-1");
    Ref<ABContainer> book = open(KIND_CONTAINER, own_book);
    ASSERT_TRUE(book);
    server.reset();
    Ref<MAPITable> t;
    // The rows are read while the table is being made, so the loss shows here at once, with no
    // table handed out, and not as an empty table.
    EXPECT_EQ(book->GetContentsTable(0, t.out()), MAPI_E_CALL_FAILED);
    EXPECT_FALSE(t);
}

} // namespace
} // namespace abtest
