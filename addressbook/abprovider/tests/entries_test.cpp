// Mail users and distribution lists made, saved, deleted and edited
// through the provider, read back through the client API.
#include "fixture.h"

namespace abtest {
namespace {

// Changes entries through the provider's MAPI objects and checks the effect in the server's
// records, in open tables or in the returned rows. create makes an unsaved entry from a template
// id; the tests then set properties and call SaveChanges, which writes the record and lets tables
// that are already open take up the change. Where a test checks such an update, it therefore opens
// the table before making the change. Further tests cover deletion, the members dialog played by a
// callback, recipient rows and failing allocations.
Ref<MAPIProp> create(ABContainer* book, uint8_t kind) {
    const std::string tmpl = make_id(kind, ID_TEMPLATE).bytes();
    Ref<MAPIProp> e;
    // A fatal ASSERT needs a function returning void, so a failure is only recorded here and the
    // Ref is returned in any case.
    EXPECT_EQ(book->CreateEntry(28, reinterpret_cast<const BYTE*>(tmpl.data()), 0, e.out()), S_OK);
    return e;
}

TEST_F(ProviderTest, ANewMailUserIsSavedAsAPrivateContact) {
    Ref<ABContainer> book = open(KIND_CONTAINER, own_book);
    ASSERT_TRUE(book);
    Ref<MAPITable> t;
    // Opened while the book is still empty, so the row found at the end of the test can only have
    // come from the save.
    ASSERT_EQ(book->GetContentsTable(0, t.out()), S_OK);
    Ref<MAPIProp> user = create(book.get(), KIND_MAILUSER);
    ASSERT_TRUE(user);
    // Last name alone: "last, "; then the first name completes it.
    set_text(user.get(), PR_FAX_LAST_NAME, "Smith");
    EXPECT_EQ(prop(user.get(), PR_DISPLAY_NAME).bytes, "Smith, ");
    set_text(user.get(), PR_FAX_FIRST_NAME, "Anna");
    EXPECT_EQ(prop(user.get(), PR_DISPLAY_NAME).bytes, "Smith, Anna");
    set_text(user.get(), PR_PRIMARY_FAX_NUMBER, "555-12ab");
    // The search key is the address type, a colon and the number in upper case, ending in a zero:
    // "555-12ab" gives the 12 characters FAX:555-12AB plus the zero, 13 bytes. The explicit length
    // keeps that zero in the expected string.
    EXPECT_EQ(prop(user.get(), PR_SEARCH_KEY).bytes, std::string("FAX:555-12AB\0", 13));
    set_text(user.get(), PR_TITLE, "Director");
    // PT_ERROR and PT_NULL values are not stored.
    SPropValue skip[2] = {};
    skip[0].ulPropTag = CHANGE_PROP_TYPE(PR_COMMENT, PT_ERROR);
    skip[1].ulPropTag = CHANGE_PROP_TYPE(PR_COMMENT, PT_NULL);
    ASSERT_EQ(user->SetProps(2, skip, nullptr), S_OK);
    EXPECT_EQ(prop(user.get(), PR_COMMENT).bytes, "");
    // An over-long value ends the call with one problem and is not stored;
    // long texts are cut to their record fields when saved.
    const std::string huge(0x10001, 'x');
    // The two lengths lead to different outcomes: 0x10001, or 65,537 characters, is refused by
    // SetProps, while 300 characters are accepted and shortened only on saving.
    const std::string long_company(300, 'c');
    SPropValue big[2] = {};
    big[0].ulPropTag = PR_COMPANY_NAME;
    big[0].Value.lpszA = const_cast<char*>(long_company.c_str());
    big[1].ulPropTag = PR_COMMENT;
    big[1].Value.lpszA = const_cast<char*>(huge.c_str());
    SPropProblemArray* problems = nullptr;
    // The call still returns S_OK when a value is refused; only the problem array tells. Its
    // ulIndex is the place in big, so 1 stands for the comment while the company at 0 went
    // through.
    ASSERT_EQ(user->SetProps(2, big, &problems), S_OK);
    ASSERT_NE(problems, nullptr);
    ASSERT_EQ(problems->cProblem, 1u);
    EXPECT_EQ(problems->aProblem[0].ulIndex, 1u);
    EXPECT_EQ(problems->aProblem[0].scode, MAPI_E_STRING_TOO_LONG);
    // The problem array belongs to the caller and counts as a block of the memory routines, so
    // leaving it would fail the check in TearDown.
    mapitest::counting_routines().release(problems);
    EXPECT_EQ(prop(user.get(), PR_COMMENT).bytes, "");
    ASSERT_EQ(user->SaveChanges(0), S_OK);

    // Read after SaveChanges, when the entry id names the new server record that the Dsa calls
    // below look up.
    const std::string eid = prop(user.get(), PR_ENTRYID).bytes;
    const uint32_t id = FaxABEntryId::parse(eid)->object_id;
    DsaContactRecord c{};
    ASSERT_EQ(DsaReadContact(id, &c, nullptr), 0);
    EXPECT_STREQ(c.last_name, "Smith");
    EXPECT_STREQ(c.first_name, "Anna");
    EXPECT_STREQ(c.fax_number, "555-12ab");
    EXPECT_STREQ(c.title, "Director");
    // Of the 300 letters set above, 47 remain in the record.
    EXPECT_EQ(std::string(c.company), std::string(47, 'c'));
    uint32_t parent = 0;
    ASSERT_EQ(DsaGetParent(id, &parent), 0);
    EXPECT_EQ(parent, own_book);
    // The open table took the notified entry; an opened entry's name is
    // the table's name.
    EXPECT_EQ(names_of(t.get()), (std::vector<std::string>{"Smith, Anna"}));
    Ref<MAPIProp> again = open<MAPIProp>(KIND_MAILUSER, id);
    ASSERT_TRUE(again);
    EXPECT_EQ(prop(again.get(), PR_DISPLAY_NAME).bytes, "Smith, Anna");
    EXPECT_EQ(prop(again.get(), PR_ADDRTYPE).bytes, "FAX");
}

TEST_F(ProviderTest, TheOneOffAddressIsNeverStored) {
    Ref<MAPIProp> one = open<MAPIProp>(KIND_MAILUSER, ID_ONEOFF);
    ASSERT_TRUE(one);
    set_text(one.get(), PR_FAX_LAST_NAME, "Once");
    // Setting a property on this entry works; it is the save that is refused.
    EXPECT_EQ(one->SaveChanges(0), MAPI_E_CALL_FAILED);
    EXPECT_EQ(prop(one.get(), PR_EMAIL_ADDRESS).bytes, "");
    Ref<Unknown> details;
    // Three outcomes of OpenProperty: the details table opens as IMAPITable, the same property
    // with another interface gives MAPI_E_INTERFACE_NOT_SUPPORTED, and a plain text property gives
    // MAPI_E_NO_SUPPORT.
    ASSERT_EQ(one->OpenProperty(PR_DETAILS_TABLE, IID_IMAPITable, 0, 0, details.out()), S_OK);
    EXPECT_EQ(one->OpenProperty(PR_DETAILS_TABLE, IID_IMAPIProp, 0, 0, details.out()),
              MAPI_E_INTERFACE_NOT_SUPPORTED);
    EXPECT_EQ(one->OpenProperty(PR_COMMENT, IID_IMAPITable, 0, 0, details.out()),
              MAPI_E_NO_SUPPORT);
}

TEST_F(ProviderTest, TheListTemplateSavedMakesAnEmptyGroup) {
    Ref<ABContainer> book = open(KIND_CONTAINER, own_book);
    ASSERT_TRUE(book);
    Ref<MAPIProp> list = create(book.get(), KIND_DISTLIST);
    ASSERT_TRUE(list);
    // A list takes its display name directly, whereas a mail user's is put together from the last
    // and first name.
    set_text(list.get(), PR_DISPLAY_NAME, "Friends");
    ASSERT_EQ(list->SaveChanges(0), S_OK);
    const uint32_t id = FaxABEntryId::parse(prop(list.get(), PR_ENTRYID).bytes)->object_id;
    uint8_t cls = 0;
    ASSERT_EQ(DsaGetObjectType(id, &cls), 0);
    EXPECT_EQ(cls, CLASS_GROUP);
    DsaNameRecord r{};
    // With no lock, no room and null member pointers this reads just the name record; members_of
    // makes its own read for the members.
    EXPECT_EQ(DsaReadGroup(id, &r, nullptr, 0, nullptr, nullptr), 0);
    EXPECT_STREQ(r.name, "Friends");
    EXPECT_TRUE(members_of(id).empty());
    uint32_t parent = 0;
    ASSERT_EQ(DsaGetParent(id, &parent), 0);
    EXPECT_EQ(parent, own_book);
}

// An entry that can not be deleted (not one of this provider's, or a
// container) makes the result partial; the others are still deleted.
TEST_F(ProviderTest, DeleteEntriesGoesOnPastAMissingEntry) {
    const uint32_t a = contact(own_book, "Smith", "Anna", "555-1");
    const uint32_t b = contact(own_book, "Jones", "Bob", "555-2");
    Ref<ABContainer> book = open(KIND_CONTAINER, own_book);
    ASSERT_TRUE(book);
    Ref<MAPITable> t;
    ASSERT_EQ(book->GetContentsTable(0, t.out()), S_OK);
    // Reading both rows before the deletion shows that the single row found later is a change to a
    // table already in use.
    ASSERT_EQ(names_of(t.get()).size(), 2u);
    // The order matters: a foreign id and the book's own container id come first and both fail, so
    // the contact in third place is deleted only if the call carries on after them.
    std::string ids[3] = {std::string(28, 'f'), make_id(KIND_CONTAINER, own_book).bytes(),
                          make_id(KIND_MAILUSER, a).bytes()};
    SBinary bins[3];
    for (int i = 0; i < 3; ++i)
        bins[i] = {ULONG(ids[i].size()), reinterpret_cast<BYTE*>(ids[i].data())};
    SBinaryArray list{3, bins};
    EXPECT_EQ(book->DeleteEntries(&list, 0), MAPI_W_PARTIAL_COMPLETION);
    EXPECT_EQ(names_of(t.get()), (std::vector<std::string>{"Jones, Bob"}));
    // Read back through the client API: only the other contact is left.
    DsaSet* set = nullptr;
    uint16_t n = 0;
    ASSERT_EQ(DsaEstablishSet(CLASS_CONTACT, own_book, 0, &set, &n), 0);
    ASSERT_EQ(n, 1);
    uint32_t left = 0;
    EXPECT_EQ(DsaGetMember(set, 0, &left), 0);
    EXPECT_EQ(left, b);
    DsaReleaseSet(set);
    // An empty list is a full success, not a partial one.
    SBinaryArray none{0, nullptr};
    EXPECT_EQ(book->DeleteEntries(&none, 0), S_OK);
}

TEST_F(ProviderTest, MembersDialogLeavesTheListItselfOut) {
    const uint32_t a = contact(own_book, "Smith", "Anna", "555-1");
    const uint32_t b = contact(own_book, "Jones", "Bob", "555-2");
    const uint32_t team = group(own_book, "Team", {a});
    // The root's hierarchy makes the private book known.
    Ref<ABContainer> root = open(KIND_CONTAINER, ID_ROOT);
    Ref<MAPITable> h;
    ASSERT_EQ(root->GetHierarchyTable(0, h.out()), S_OK);
    Ref<ABContainer> list = open(KIND_DISTLIST, team);
    ASSERT_TRUE(list);
    Ref<Unknown> u;
    // The members control belongs to distribution lists; asked of the root container, the same
    // property is not supported.
    EXPECT_EQ(root->OpenProperty(PR_FAX_MEMBERS_CONTROL, IID_IMAPIControl, 0, 0, u.out()),
              MAPI_E_NO_SUPPORT);
    ASSERT_EQ(list->OpenProperty(PR_FAX_MEMBERS_CONTROL, IID_IMAPIControl, 0, 0, u.out()), S_OK);
    void* p = nullptr;
    ASSERT_EQ(u->QueryInterface(IID_IMAPIControl, &p), S_OK);
    Ref<MAPIControl> control(static_cast<MAPIControl*>(p));
    // Starts at a value other than MAPI_ENABLED, so the check below shows that GetState really
    // wrote the state.
    ULONG state = 9;
    EXPECT_EQ(control->GetState(0, &state), S_OK);
    EXPECT_EQ(state, MAPI_ENABLED);

    // Cancelled: nothing changes.
    support->dialog = [](const ADRPARM&, const std::vector<std::string>&,
                         std::vector<TestSupport::Chosen>&) { return MAPI_E_USER_CANCEL; };
    // The dialog's result code comes back from Activate unchanged.
    EXPECT_EQ(control->Activate(0, 0), MAPI_E_USER_CANCEL);

    std::vector<std::string> shown;
    std::string restricted_to;
    // This dialog notes what it was given, then picks Jones and the list itself. The chosen
    // entries replace the old members, so Smith goes, and Team is dropped because a list may not
    // hold itself: {a} becomes {b} once saved.
    support->dialog = [&](const ADRPARM& parms, const std::vector<std::string>& s,
                          std::vector<TestSupport::Chosen>& chosen) {
        shown = s;
        // The restriction compares one property with a binary entry id. The bytes are copied by
        // length, since an id can contain zeros and the pointer belongs to the dialog's
        // parameters.
        const SPropValue* v = parms.lpContRestriction->res.resProperty.lpProp;
        restricted_to.assign(reinterpret_cast<char*>(v->Value.bin.lpb), v->Value.bin.cb);
        chosen = {{KIND_MAILUSER, b}, {KIND_DISTLIST, team}};
        return S_OK;
    };
    ASSERT_EQ(control->Activate(0, 0), S_OK);
    EXPECT_EQ(shown, (std::vector<std::string>{"Smith, Anna"}));
    EXPECT_EQ(support->caption, "Edit Distribution List Team");
    EXPECT_EQ(support->well_title, "Team Members");
    EXPECT_EQ(support->dest_title, "&Add");
    EXPECT_EQ(support->dialog_flags, 0x31u);
    // The id in the restriction is that of the private book, the one the list lives in.
    EXPECT_EQ(FaxABEntryId::parse(restricted_to)->object_id, own_book);
    // The server changes only when the list is saved.
    EXPECT_EQ(members_of(team), (std::vector<uint32_t>{a}));
    ASSERT_EQ(list->SaveChanges(0), S_OK);
    EXPECT_EQ(members_of(team), (std::vector<uint32_t>{b}));
}

TEST_F(ProviderTest, NotificationsReachOnlyTheBooksAndListsTheyConcern) {
    const uint32_t a = contact(own_book, "Smith", "Anna", "555-1");
    const uint32_t team = group(own_book, "Team", {a});
    Ref<ABContainer> pub = open(KIND_CONTAINER, public_book);
    Ref<ABContainer> own = open(KIND_CONTAINER, own_book);
    Ref<ABContainer> list = open(KIND_DISTLIST, team);
    Ref<MAPITable> tp, to, tl;
    ASSERT_EQ(pub->GetContentsTable(0, tp.out()), S_OK);
    ASSERT_EQ(own->GetContentsTable(0, to.out()), S_OK);
    ASSERT_EQ(list->GetContentsTable(0, tl.out()), S_OK);
    // One subscription for each of the three contents tables opened above.
    EXPECT_EQ(support->subscriptions(), 3u);
    // A new private contact appears in its book only.
    Ref<MAPIProp> user = create(own.get(), KIND_MAILUSER);
    set_text(user.get(), PR_FAX_LAST_NAME, "Zed");
    set_text(user.get(), PR_PRIMARY_FAX_NUMBER, "1");
    ASSERT_EQ(user->SaveChanges(0), S_OK);
    EXPECT_TRUE(names_of(tp.get()).empty());
    // With no first name the separator stays, giving "Zed, ", and the new row takes its
    // alphabetical place after "Team".
    EXPECT_EQ(names_of(to.get()), (std::vector<std::string>{"Smith, Anna", "Team", "Zed, "}));
    EXPECT_EQ(names_of(tl.get()), (std::vector<std::string>{"Smith, Anna"}));
    // A member changed: the list replaces its row.
    Ref<MAPIProp> smith = open<MAPIProp>(KIND_MAILUSER, a);
    set_text(smith.get(), PR_FAX_FIRST_NAME, "Ann");
    ASSERT_EQ(smith->SaveChanges(0), S_OK);
    EXPECT_EQ(names_of(tl.get()), (std::vector<std::string>{"Smith, Ann"}));
    // A foreign notification (another provider's id) changes nothing.
    std::string key = notification_key();
    std::string foreign(28, 'q');
    // The foreign id is 28 bytes long like the provider's own, so its length alone does not give
    // it away. It is sent under the provider's notification key and so reaches the sinks
    // subscribed with that key.
    NOTIFICATION n{};
    n.ulEventType = fnevObjectDeleted;
    n.obj.cbEntryID = 28;
    n.obj.lpEntryID = reinterpret_cast<BYTE*>(foreign.data());
    SBinary k{28, reinterpret_cast<BYTE*>(key.data())};
    ULONG f = 0;
    ASSERT_EQ(support->Notify(k, 1, &n, &f), S_OK);
    EXPECT_EQ(names_of(to.get()).size(), 3u);
    // Closing the containers ends their subscriptions.
    pub = {};
    own = {};
    list = {};
    EXPECT_EQ(support->subscriptions(), 0u);
}

TEST_F(ProviderTest, PrepareRecipsAddsTheFaxPropertiesToOwnEntriesOnly) {
    const uint32_t a = contact(own_book, "Smith", "Anna", "555-1");
    const MemoryRoutines m = mapitest::counting_routines();
    auto* list = static_cast<ADRLIST*>(m.alloc(adr_list_size(2)));
    list->cRows = 2;
    const std::string mine = make_id(KIND_MAILUSER, a).bytes();
    const std::string theirs(28, 'z');
    // Rows are built with the same memory routines the provider was given, since PrepareRecips may
    // replace their property arrays and FreePadrlist later frees whatever is there.
    ASSERT_EQ(row_to_srow(m, {Prop::binary(PR_ENTRYID, mine), Prop::text(PR_COMMENT, "kept")},
                          list->aRow[0]),
              S_OK);
    ASSERT_EQ(row_to_srow(m, {Prop::binary(PR_ENTRYID, theirs)}, list->aRow[1]), S_OK);
    ULONG tags[3] = {2, PR_DISPLAY_NAME, PR_ACCOUNT};
    ASSERT_EQ(logon->PrepareRecips(0, reinterpret_cast<SPropTagArray*>(tags), list), S_OK);
    const Row r = row_from_values(list->aRow[0].lpProps, list->aRow[0].cValues);
    ASSERT_GE(r.size(), 4u);
    // The requested tags come first and in the order asked: r[0] is the display name and r[1] is
    // PR_ACCOUNT, which comes back as an error value. The comment already in the row survives, and
    // the fax properties are there without having been requested.
    EXPECT_EQ(r[0].bytes, "Smith, Anna");
    EXPECT_TRUE(r[1].is_error());
    EXPECT_EQ(find_prop(r, PR_COMMENT)->bytes, "kept");
    EXPECT_EQ(find_prop(r, PR_FAX_OBJECT_KIND)->num, 6);
    EXPECT_EQ(find_prop(r, PR_PRIMARY_FAX_NUMBER)->bytes, "555-1");
    // The foreign row keeps its single property; not even error values for the requested tags are
    // added.
    EXPECT_EQ(list->aRow[1].cValues, 1u);
    FreePadrlist(m, list);
    // A null recipient list is accepted and leaves nothing to do.
    EXPECT_EQ(logon->PrepareRecips(0, nullptr, nullptr), S_OK);
}

// Every allocation of a contents table's rows failing in turn: the call
// answers MAPI_E_NOT_ENOUGH_MEMORY and holds nothing afterwards.
TEST_F(ProviderTest, AllocationFailuresLeakNothing) {
    contact(own_book, "Smith", "Anna", "555-1");
    contact(own_book, "Jones", "Bob", "555-2");
    Ref<ABContainer> book = open(KIND_CONTAINER, own_book);
    ASSERT_TRUE(book);
    int failed = 0;
    // Round n makes allocation n fail, and the first round in which no failure was triggered ends
    // the loop. If the sequence needed 12 allocations counted from 0, rounds 0 to 11 would fail
    // and round 12 would stop; 200 is only an upper bound.
    for (long n = 0; n < 200; ++n) {
        const size_t before = mapitest::live_blocks();
        mapitest::fail_allocation(n);
        SCODE s = S_OK;
        {
            // The table lives in an inner block so that it is released before the block counts are
            // compared.
            Ref<MAPITable> t;
            s = book->GetContentsTable(0, t.out());
            SRowSet* rows = nullptr;
            if (s == S_OK)
                s = HrQueryAllRows(t.get(), nullptr, nullptr, nullptr, 0, &rows);
            ULONG count = 0;
            SPropValue* v = nullptr;
            // GetProps follows in the same round, so later values of n reach its allocations once
            // the table calls get through.
            if (s == S_OK) {
                FreeProws(mapitest::counting_routines(), rows);
                s = book->GetProps(nullptr, 0, &count, &v);
                mapitest::counting_routines().release(v);
            }
        }
        // Read before the next call, which switches the injection off with -1.
        const bool injected = mapitest::failure_injected();
        mapitest::fail_allocation(-1);
        EXPECT_EQ(mapitest::live_blocks(), before) << "allocation " << n;
        if (!injected)
            break;
        ++failed;
        EXPECT_EQ(s, MAPI_E_NOT_ENOUGH_MEMORY) << "allocation " << n;
    }
    // A handful of failures at least must have occurred, so a loop that ended at once does not
    // pass.
    EXPECT_GT(failed, 5);
}

} // namespace
} // namespace abtest
