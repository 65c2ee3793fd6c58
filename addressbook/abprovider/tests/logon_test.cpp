// The provider entry, the logon, entry identifiers, the status object and
// the named properties, against the real server.
#include "fixture.h"

namespace abtest {
namespace {

// 0x1000F is one below the 0x10010 that passes further down, so the check is tried right at its
// border. The refused call still fills in the version but leaves p empty.
TEST(ProviderInit, OldMapiVersionIsRefusedYetTheProviderVersionIsReported) {
    const MemoryRoutines m = mapitest::counting_routines();
    ULONG version = 0;
    Ref<ABProvider> p;
    EXPECT_EQ(ABProviderInit(nullptr, nullptr, m.allocate, m.allocate_more, m.free, 0, 0x1000F,
                             &version, p.out()),
              MAPI_E_VERSION);
    EXPECT_EQ(version, 0x10010u);
    EXPECT_FALSE(p);
    // S_OK, and not a partial completion, also shows that the refused call above left no memory
    // routines held. The assert stops the test here because the next step needs p alive.
    ASSERT_EQ(ABProviderInit(nullptr, nullptr, m.allocate, m.allocate_more, m.free, 0, 0x10010,
                             &version, p.out()),
              S_OK);
    // A second provider while the first lives keeps the routines held.
    Ref<ABProvider> q;
    EXPECT_EQ(ABProviderInit(nullptr, nullptr, m.allocate, m.allocate_more, m.free, 0, 0x10010,
                             &version, q.out()),
              MAPI_W_PARTIAL_COMPLETION);
    // The partial completion is a warning, not a failure: the second caller gets a provider all
    // the same.
    EXPECT_TRUE(q);
    ULONG flags = 0;
    EXPECT_EQ(p->Shutdown(&flags), S_OK);
}

// The logon is over when the body starts, so the test only reads what TestSupport recorded of it.
TEST_F(ProviderTest, LogonRegistersUidsNamesAndTheStatusRow) {
    ASSERT_EQ(support->uids.size(), 2u);
    EXPECT_TRUE(support->uids[0] == kProviderUid);
    EXPECT_TRUE(support->uids[1] == kSecondUid);
    // status_row is the first row with later updates merged in, so five is the count of different
    // properties, not of calls.
    ASSERT_EQ(support->status_row.size(), 5u);
    EXPECT_EQ(find_prop(support->status_row, PR_PROVIDER_DISPLAY)->bytes,
              "Orvella Fax Address Book");
    EXPECT_EQ(find_prop(support->status_row, PR_DISPLAY_NAME)->bytes,
              "Orvella Fax Address Book ()");
    EXPECT_EQ(find_prop(support->status_row, PR_STATUS_CODE)->num, 1);

    // The first-name name in the provider's set is 0x8002.
    Ref<ABContainer> root = open(KIND_CONTAINER, ID_ROOT);
    ASSERT_TRUE(root);
    // MAPINAMEID holds a plain pointer to the set, so this needs a writable copy that outlives
    // both calls below.
    GUID set = kProviderUid;
    MAPINAMEID first{&set, MNID_STRING, {}};
    first.Kind.lpwstrName = const_cast<char*>(kFirstNameName);
    MAPINAMEID unknown{&set, MNID_STRING, {}};
    unknown.Kind.lpwstrName = const_cast<char*>("Nobody");
    MAPINAMEID* names[] = {&first, &unknown};
    SPropTagArray* tags = nullptr;
    // One known and one unknown name give a warning, and the array still comes back in the order
    // asked, with an error type in the slot of the unknown name.
    EXPECT_EQ(root->GetIDsFromNames(2, names, 0, &tags), MAPI_W_ERRORS_RETURNED);
    ASSERT_NE(tags, nullptr);
    // The id sits in the upper 16 bits and the type in the lower: 0x80020000 is id 0x8002 with
    // type 0, since a name alone does not tell the type.
    EXPECT_EQ(tags->aulPropTag[0], 0x80020000u);
    EXPECT_EQ(PROP_TYPE(tags->aulPropTag[1]), PT_ERROR);
    mapitest::counting_routines().release(tags);

    // And back from the id.
    ULONG block[2] = {1, PR_FAX_LAST_NAME};
    // A count followed by the tags has the layout of SPropTagArray, so a ULONG array of {1, tag}
    // serves as a list of one.
    SPropTagArray* ask = reinterpret_cast<SPropTagArray*>(block);
    ULONG n = 0;
    MAPINAMEID** got = nullptr;
    ASSERT_EQ(root->GetNamesFromIDs(&ask, nullptr, 0, &n, &got), S_OK);
    ASSERT_EQ(n, 1u);
    EXPECT_STREQ(got[0]->Kind.lpwstrName, kLastNameName);
    // The names hang on the array's own allocation, so one release frees them together.
    mapitest::counting_routines().release(got);
}

// Entry identifiers OpenEntry refuses or translates.
TEST_F(ProviderTest, OpenEntryEdgeCases) {
    // Takes the identifier by value, so each case changes one byte of its own copy and good stays
    // intact.
    auto with = [](std::string id, size_t at, char value) {
        id[at] = value;
        return id;
    };
    // A well-formed identifier is 28 bytes. As the cases use it, bytes 0 to 3 are flags, the UID
    // starts at 4, the version is byte 20 and the kind byte 21.
    const std::string good = make_id(KIND_CONTAINER, ID_ROOT).bytes();
    std::string long_id(70, 'x'); // text without a terminator
    // The long form has kSecondUid at 4 to 19 and kProviderUid at 20 to 35, which leaves 34 bytes
    // of x as its text.
    long_id.replace(4, 16, guid_bytes(kSecondUid));
    long_id.replace(20, 16, guid_bytes(kProviderUid));
    std::string foreign_long = long_id;
    // With the provider's UID in the first place too, the pair no longer marks a long identifier,
    // so it is refused as invalid. The proper pair gets as far as the lookup and fails there with
    // not found.
    foreign_long.replace(4, 16, guid_bytes(kProviderUid));
    const struct {
        const char* what;
        std::string id;
        SCODE result;
    } cases[] = {
        {"27 bytes", good.substr(0, 27), MAPI_E_INVALID_ENTRYID},
        {"29 bytes", good + "x", MAPI_E_INVALID_ENTRYID},
        {"version 2", with(good, 20, 2), MAPI_E_INVALID_ENTRYID},
        {"kind 9", with(good, 21, 9), MAPI_E_INVALID_ENTRYID},
        {"another UID", with(good, 6, 0x55), MAPI_E_INVALID_ENTRYID},
        {"70 bytes, other UIDs", foreign_long, MAPI_E_INVALID_ENTRYID},
        {"70 bytes, no account row", long_id, MAPI_E_NOT_FOUND},
        {"flags set", with(good, 0, 7), S_OK},
    };
    for (const auto& c : cases) {
        ULONG type = 0;
        Ref<Unknown> obj;
        EXPECT_EQ(logon->OpenEntry(ULONG(c.id.size()), reinterpret_cast<const BYTE*>(c.id.data()),
                                   nullptr, 0, &type, obj.out()),
                  c.result)
            << c.what;
    }
    // No identifier: the root container.
    ULONG type = 0;
    Ref<Unknown> obj;
    ASSERT_EQ(logon->OpenEntry(0, nullptr, nullptr, 0, &type, obj.out()), S_OK);
    EXPECT_EQ(type, MAPI_ABCONT);
    void* p = nullptr;
    ASSERT_EQ(obj->QueryInterface(IID_IMAPIProp, &p), S_OK);
    Ref<MAPIProp> root(static_cast<MAPIProp*>(p));
    EXPECT_EQ(prop(root.get(), PR_DISPLAY_NAME).bytes, "Orvella Root Container");
    // A mail user does not open as a container.
    const std::string user = make_id(KIND_MAILUSER, ID_ONEOFF).bytes();
    // The identifier itself is valid, so the refusal comes from the interface asked for and not
    // from the bytes.
    EXPECT_EQ(logon->OpenEntry(28, reinterpret_cast<const BYTE*>(user.data()), &IID_IABContainer, 0,
                               &type, obj.out()),
              MAPI_E_INTERFACE_NOT_SUPPORTED);
}

// Two identifiers are equal when they name the same object, even if their bytes differ in the
// flags or in the padding at byte 23. Different objects are no error: the call succeeds and
// answers 0.
TEST_F(ProviderTest, CompareEntryIdsIgnoresFlagsOnly) {
    const std::string a = make_id(KIND_MAILUSER, 0x08000010).bytes();
    std::string flags = a;
    flags[1] = 0x7F;
    std::string pad = a;
    pad[23] = 1;
    const std::string other = make_id(KIND_MAILUSER, 0x08000011).bytes();
    const std::string kind = make_id(KIND_DISTLIST, 0x08000010).bytes();
    const struct {
        const char* what;
        std::string x, y;
        SCODE result;
        ULONG equal;
    } cases[] = {
        {"same", a, a, S_OK, 1},
        {"flags differ", a, flags, S_OK, 1},
        {"padding differs", a, pad, S_OK, 1},
        {"object id differs", a, other, S_OK, 0},
        {"kind differs", a, kind, S_OK, 0},
        {"27 bytes", a, a.substr(0, 27), MAPI_E_UNKNOWN_ENTRYID, 9},
    };
    for (const auto& c : cases) {
        // 9 is neither answer the call gives, so the 27-byte case can show that a failed compare
        // leaves the output alone.
        ULONG equal = 9;
        EXPECT_EQ(logon->CompareEntryIDs(
                      ULONG(c.x.size()), reinterpret_cast<const BYTE*>(c.x.data()),
                      ULONG(c.y.size()), reinterpret_cast<const BYTE*>(c.y.data()), 0, &equal),
                  c.result)
            << c.what;
        EXPECT_EQ(equal, c.equal) << c.what;
    }
}

TEST_F(ProviderTest, StatusObjectIsSharedReadOnlyAndReadsTheProfile) {
    ULONG type = 0;
    Ref<MAPIStatus> s1, s2;
    // Both refusals come before the first successful open: write access is denied outright, and an
    // interface of another kind is not supported.
    EXPECT_EQ(logon->OpenStatusEntry(nullptr, MAPI_MODIFY, &type, s1.out()), MAPI_E_NO_ACCESS);
    EXPECT_EQ(logon->OpenStatusEntry(&IID_IMailUser, 0, &type, s1.out()),
              MAPI_E_INTERFACE_NOT_SUPPORTED);
    ASSERT_EQ(logon->OpenStatusEntry(nullptr, 0, &type, s1.out()), S_OK);
    ASSERT_EQ(logon->OpenStatusEntry(&IID_IMAPIStatus, 0, &type, s2.out()), S_OK);
    EXPECT_EQ(type, MAPI_STATUS);
    // The same pointer twice means one status object per logon, whether the interface is left out
    // or named.
    EXPECT_EQ(s1.get(), s2.get());
    EXPECT_EQ(prop(s1.get(), PR_DISPLAY_NAME).bytes, "Orvella Fax Address Book ()");
    EXPECT_EQ(prop(s1.get(), PR_RESOURCE_FLAGS).num, 4);
    EXPECT_EQ(prop(s1.get(), PR_RESOURCE_TYPE).num, 35);
    EXPECT_EQ(prop(s1.get(), PR_PROVIDER_DLL_NAME).bytes, "ABPROVIDER.DLL");
    // A null text is told apart from an empty one by this marker in num.
    EXPECT_EQ(prop(s1.get(), PR_STATUS_STRING).num, Prop::kNullText);
    SCODE r = S_OK;
    // A property the object lacks makes its own slot an error and the call a warning.
    EXPECT_TRUE(prop(s1.get(), PR_TITLE, &r).is_error());
    EXPECT_EQ(r, MAPI_W_ERRORS_RETURNED);
    // The object was opened before this write, so seeing 0x20 in place of 4 proves that the value
    // is read from the profile when asked for, not kept from the opening.
    KeyStoreProfSect::set_number(PR_RESOURCE_FLAGS, 0x20);
    EXPECT_EQ(prop(s1.get(), PR_RESOURCE_FLAGS).num, 0x20);
    SPropValue v{};
    v.ulPropTag = PR_DISPLAY_NAME;
    v.Value.lpszA = const_cast<char*>("x");
    EXPECT_EQ(s1->SetProps(1, &v, nullptr), MAPI_E_NO_ACCESS);
    // The full list without tags: sixteen values.
    ULONG n = 0;
    SPropValue* all = nullptr;
    // The warning with a full list means that at least one of the sixteen slots carries an error
    // instead of a value.
    EXPECT_EQ(s1->GetProps(nullptr, 0, &n, &all), MAPI_W_ERRORS_RETURNED);
    EXPECT_EQ(n, 16u);
    mapitest::counting_routines().release(all);
    MAPIERROR* e = nullptr;
    // No call failed with this code beforehand, so the general text is expected.
    ASSERT_EQ(logon->GetLastError(MAPI_E_CALL_FAILED, 0, &e), S_OK);
    EXPECT_STREQ(e->lpszComponent, "Orvella Fax Address Book");
    EXPECT_STREQ(e->lpszError, "No description is available for this error.");
    mapitest::counting_routines().release(e);
}

TEST_F(ProviderTest, OneOffTableHoldsTheFaxAddressTemplate) {
    Ref<MAPITable> t;
    ASSERT_EQ(logon->GetOneOffTable(0, t.out()), S_OK);
    auto rows = rows_of(t.get());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].first, "Orvella Fax Address");
    // The row's identifier must parse before its parts are read. It names the same one-off object
    // that OpenEntryEdgeCases refuses to open as a container.
    auto id = FaxABEntryId::parse(rows[0].second);
    ASSERT_TRUE(id);
    EXPECT_EQ(id->kind, KIND_MAILUSER);
    EXPECT_EQ(id->object_id, ID_ONEOFF);
}

} // namespace
} // namespace abtest
