// The provider and its logon in the harness: logon flags and the status
// row, one logon at a time, address types, the spooler's notifications,
// the configuration check and the status object.
#include "fixture.h"

namespace xptest {
namespace {

namespace mt = orvl::mailtransport;

TEST(XPProviderInit, OlderMapiIsRefusedWithTheProviderVersion) {
    const MemoryRoutines m = mapitest::counting_routines();
    ULONG version = 0;
    XPProvider* p = nullptr;
    // 0x1000F is one below the version the provider needs. The needed version is still reported on
    // refusal, and no provider is handed out.
    EXPECT_EQ(XPProviderInit(nullptr, nullptr, m.allocate, m.allocate_more, m.free, 0, 0x1000F,
                             &version, &p),
              MAPI_E_VERSION);
    EXPECT_EQ(version, 0x10010u);
    EXPECT_EQ(p, nullptr);
}

using Logon = TransportTest;

TEST_F(Logon, FlagsGiveTheStatusCodeAndTheAnswer) {
    struct Case {
        // The code is built from 0x1 for available, 0x10000 for inbound and 0x100000 for outbound:
        // no flags give 0x110001, while LOGON_NO_OUTBOUND leaves 0x10001. The answer is 0x60000
        // unless LOGON_NO_CONNECT is given, and the text says ready only when both directions are
        // enabled.
        ULONG in, code, answer;
        const char* text;
    } cases[] = {
        {LOGON_NO_INBOUND | LOGON_NO_CONNECT, 0x100001, 0, "Available"},
        {0, 0x110001, 0x60000, "Ready to send and receive faxes"},
        {LOGON_NO_OUTBOUND, 0x10001, 0x60000, "Available"},
        {LOGON_NO_INBOUND | LOGON_NO_OUTBOUND | LOGON_NO_CONNECT, 0x1, 0, "Available"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        // A copy, because the logon replaces the flags with its answer.
        ULONG flags = c.in;
        Ref<XPLogon> l;
        ASSERT_EQ(log_on(&flags, l), S_OK);
        EXPECT_EQ(flags, c.answer);
        ASSERT_EQ(support->status_row.size(), 5u);
        EXPECT_EQ(status_code(), c.code);
        EXPECT_EQ(find_prop(support->status_row, PR_PROVIDER_DISPLAY)->bytes, "Orvella Transport");
        EXPECT_EQ(find_prop(support->status_row, PR_RESOURCE_METHODS)->num, 8);
        EXPECT_EQ(find_prop(support->status_row, PR_STATUS_STRING)->bytes, c.text);
        EXPECT_EQ(find_prop(support->status_row, PR_DISPLAY_NAME)->bytes,
                  "Orvella Transport (" + server_name + ")");
        // Required in each pass: only one logon may exist at a time, so the next case would
        // otherwise be refused.
        EXPECT_EQ(l->TransportLogoff(0), S_OK);
    }
}

TEST_F(Logon, OneLogonAtATimeAndANewOneOnceItEnded) {
    ASSERT_NO_FATAL_FAILURE(log_on());
    ULONG flags = 0;
    Ref<XPLogon> second;
    // The refusal must leave the first logon in place and the output empty.
    EXPECT_EQ(log_on(&flags, second), MAPI_E_FAILONEPROVIDER);
    EXPECT_FALSE(second);
    EXPECT_EQ(logon->TransportLogoff(0), S_OK);
    // The slot is free once the logon has ended and its reference is gone. With the member empty,
    // TearDown won't log off again either.
    logon = {};
    EXPECT_EQ(log_on(&flags, second), S_OK);
    EXPECT_EQ(second->TransportLogoff(0), S_OK);
}

TEST_F(Logon, AFailedLogonLeavesTheSlotFree) {
    // The provider's section does not name the service's.
    set(kProviderKey, {Prop::binary(PR_SERVICE_UID, "short")});
    ULONG flags = 0;
    Ref<XPLogon> l;
    // Five bytes can't be a uid of 16, so the service's section is never found. That the next
    // logon works shows that the failed one did not keep the single slot.
    EXPECT_EQ(log_on(&flags, l), MAPI_E_FAILONEPROVIDER);
    set(kProviderKey, {Prop::binary(PR_SERVICE_UID,
                                    std::string(reinterpret_cast<const char*>(&kServiceUid), 16))});
    EXPECT_EQ(log_on(&flags, l), S_OK);
    EXPECT_EQ(l->TransportLogoff(0), S_OK);
}

TEST_F(Logon, OneAddressTypeFaxAndNoOptions) {
    ASSERT_NO_FATAL_FAILURE(log_on());
    // All outputs start with values that would fail the checks, so leaving one untouched is
    // noticed. The uid pointer is just such a filler and is never followed.
    ULONG flags = 7, types = 0, uids = 9;
    const char** names = nullptr;
    GUID** uid = reinterpret_cast<GUID**>(&flags);
    ASSERT_EQ(logon->AddressTypes(&flags, &types, &names, &uids, &uid), S_OK);
    EXPECT_EQ(flags, 0u);
    ASSERT_EQ(types, 1u);
    EXPECT_STREQ(names[0], "FAX");
    EXPECT_EQ(uids, 0u);
    EXPECT_EQ(uid, nullptr);
    ULONG count = 5;
    void* options = &count;
    ASSERT_EQ(logon->RegisterOptions(&flags, &count, &options), S_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(options, nullptr);
}

TEST_F(Logon, BeginInboundWithTwoQueuedSetsEnabledAndFlush) {
    // Starts with inbound off, so that the notification has something to turn on.
    ASSERT_NO_FATAL_FAILURE(log_on(LOGON_NO_INBOUND));
    ULONG f = NOTIFY_BEGIN_INBOUND;
    ASSERT_EQ(logon->TransportNotify(&f, nullptr), S_OK);
    // With an empty queue, beginning inbound only enables it; no flush starts.
    EXPECT_EQ(status_code(), STATUS_AVAILABLE | STATUS_OUTBOUND_ENABLED | STATUS_INBOUND_ENABLED);
    f = NOTIFY_END_INBOUND;
    ASSERT_EQ(logon->TransportNotify(&f, nullptr), S_OK);
    inbox_document("First", "A", "", "1");
    inbox_document("Second", "B", "", "2");
    // Queues both documents while inbound is off. The next begin therefore finds work and sets the
    // flush flag as well.
    ASSERT_EQ(logon->Poll(nullptr), S_OK);
    f = NOTIFY_BEGIN_INBOUND;
    ASSERT_EQ(logon->TransportNotify(&f, nullptr), S_OK);
    EXPECT_EQ(status_code(), STATUS_AVAILABLE | STATUS_OUTBOUND_ENABLED | STATUS_INBOUND_ENABLED |
                                 STATUS_INBOUND_FLUSH);
    EXPECT_EQ(find_prop(support->status_row, PR_STATUS_STRING)->bytes, "Delivering received faxes");
}

TEST_F(Logon, NotificationFlagsInTheirOrder) {
    ASSERT_NO_FATAL_FAILURE(log_on());
    const ULONG start = status_code();
    struct Case {
        // The expected status is the logon's own with set added and clear removed. Where begin and
        // end of a flush come in one call, both are 0: the begin has to be handled first, as the
        // other order would leave the flush on.
        ULONG flags, set, clear;
        bool sent_deferred;
    } cases[] = {
        {NOTIFY_END_INBOUND, 0, STATUS_INBOUND_ENABLED, false},
        {NOTIFY_END_OUTBOUND, 0, STATUS_OUTBOUND_ENABLED, false},
        {NOTIFY_BEGIN_OUTBOUND_FLUSH, STATUS_OUTBOUND_FLUSH, 0, true},
        {NOTIFY_BEGIN_OUTBOUND_FLUSH | NOTIFY_END_OUTBOUND_FLUSH, 0, 0, true},
        {NOTIFY_BEGIN_INBOUND_FLUSH, STATUS_INBOUND_FLUSH, 0, false},
        {NOTIFY_BEGIN_INBOUND_FLUSH | NOTIFY_END_INBOUND_FLUSH, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        // Back to the logon's state first.
        ULONG reset = NOTIFY_BEGIN_INBOUND | NOTIFY_BEGIN_OUTBOUND | NOTIFY_END_OUTBOUND_FLUSH |
                      NOTIFY_END_INBOUND_FLUSH;
        ASSERT_EQ(logon->TransportNotify(&reset, nullptr), S_OK);
        // Each case is measured against the logon's state, so a reset that missed a flag must stop
        // the test here.
        ASSERT_EQ(status_code(), start);
        support->spooler_notified.clear();
        ULONG f = c.flags;
        ASSERT_EQ(logon->TransportNotify(&f, nullptr), S_OK);
        EXPECT_EQ(status_code(), (start | c.set) & ~c.clear);
        // True only if the deferred notice was the single notification; it is sent when an
        // outbound flush begins, even if the same call ends it.
        EXPECT_EQ(support->spooler_notified == std::vector<ULONG>{NOTIFY_SENTDEFERRED},
                  c.sent_deferred);
    }
}

TEST_F(Logon, AChangeOfServerNotifiesTheSpoolerAChangeOfCaseDoesNot) {
    ASSERT_NO_FATAL_FAILURE(log_on());
    std::string other_case = server_name;
    // Flips each letter and leaves digits and hyphens as they are: "Host-1" becomes "hOST-1".
    for (char& c : other_case)
        c = char(std::islower(static_cast<unsigned char>(c)) ? std::toupper(c) : std::tolower(c));
    set(kServiceKey, {Prop::text(mt::PR_FAX_SERVER_NAME, other_case)});
    // Server names are compared without regard to case, so this is no change and the spooler hears
    // nothing.
    EXPECT_EQ(logon->ValidateState(0, 0), S_OK);
    EXPECT_TRUE(support->spooler_notified.empty());
    set(kServiceKey, {Prop::text(mt::PR_FAX_SERVER_NAME, "another-server")});
    EXPECT_EQ(logon->ValidateState(0, 0), S_OK);
    EXPECT_EQ(support->spooler_notified, std::vector<ULONG>{NOTIFY_CONFIG_CHANGE});
    // A property missing from the section: the read's warning is the answer.
    Ref<ProfSect> section;
    ASSERT_EQ(mt::OpenKeyStoreProfSect(m, kServiceKey, section.out()), S_OK);
    ULONG one[2] = {1, mt::PR_FAX_RESERVED_TEXT};
    // Only the one property goes; the others can still be read, which is why the answer is a
    // warning and not an error.
    ASSERT_EQ(section->DeleteProps(reinterpret_cast<SPropTagArray*>(one), nullptr), S_OK);
    EXPECT_EQ(logon->ValidateState(0, 0), MAPI_W_ERRORS_RETURNED);
}

TEST_F(Logon, TheStatusObject) {
    ASSERT_NO_FATAL_FAILURE(log_on());
    ULONG type = 0;
    Ref<MAPIStatus> status;
    // The status object is open for reading only, so a request to modify it is refused outright.
    EXPECT_EQ(logon->OpenStatusEntry(nullptr, MAPI_MODIFY, &type, status.out()), MAPI_E_NO_ACCESS);
    ASSERT_EQ(logon->OpenStatusEntry(nullptr, 0, &type, status.out()), S_OK);
    EXPECT_EQ(type, MAPI_STATUS);
    Ref<MAPIStatus> again;
    ASSERT_EQ(logon->OpenStatusEntry(nullptr, 0, &type, again.out()), S_OK);
    // One status object serves the whole logon; a second open gives another reference to it.
    EXPECT_EQ(again.get(), status.get());

    ULONG n = 0;
    SPropValue* v = nullptr;
    // No tag list asks for all properties. The warning is expected, since the resource flags are
    // missing from the provider's section.
    ASSERT_EQ(status->GetProps(nullptr, 0, &n, &v), MAPI_W_ERRORS_RETURNED);
    const Row row = row_from_values(v, n);
    m.release(v);
    ASSERT_EQ(row.size(), 13u);
    EXPECT_EQ(find_prop(row, PR_OBJECT_TYPE)->num, 10);
    EXPECT_EQ(find_prop(row, PR_STATUS_CODE)->num, 0x110001);
    EXPECT_EQ(find_prop(row, PR_PROVIDER_DLL_NAME)->bytes, "MAILTRANSPORT.DLL");
    EXPECT_EQ(find_prop(row, PR_RESOURCE_TYPE)->num, 36);
    // The provider's section has no resource flags.
    EXPECT_NE(find_prop(row, CHANGE_PROP_TYPE(PR_RESOURCE_FLAGS, PT_ERROR)), nullptr);
    EXPECT_EQ(find_prop(row, PR_DISPLAY_NAME)->bytes, "Orvella Transport (" + server_name + ")");
    EXPECT_EQ(find_prop(row, PR_IDENTITY_DISPLAY)->bytes, "Sam Sender");
    EXPECT_EQ(find_prop(row, PR_IDENTITY_ENTRYID)->bytes,
              TestSupport::one_off("Sam Sender", "FAX", "5550000"));
    // The length is given because the key includes its final zero: 11 characters and the zero make
    // 12, which a plain C string would lose.
    EXPECT_EQ(find_prop(row, PR_IDENTITY_SEARCH_KEY)->bytes, std::string("FAX:5550000\0", 12));
    EXPECT_EQ(find_prop(row, 0x0E000014)->num, 1);

    set(kProviderKey, {Prop::number(PR_RESOURCE_FLAGS, 0x40)});
    // The object was opened before the value was written, so it must read the section at each call
    // and not keep a copy.
    EXPECT_EQ(prop(status.get(), PR_RESOURCE_FLAGS).num, 0x40);
    SCODE s = S_OK;
    EXPECT_EQ(prop(status.get(), PR_SUBJECT, &s).type(), PT_ERROR);
    EXPECT_EQ(s, MAPI_W_ERRORS_RETURNED);

    // Flushing: the status object sets, the logon's upload flush clears.
    EXPECT_EQ(status->FlushQueues(0, 0, nullptr, FLUSH_UPLOAD | FLUSH_DOWNLOAD), S_OK);
    // The same call with the same flag has opposite effects: on the status object it starts a
    // flush, on the logon, below, it ends the upload flush.
    EXPECT_EQ(status_code(), 0x110001u | STATUS_OUTBOUND_FLUSH | STATUS_INBOUND_FLUSH);
    EXPECT_EQ(find_prop(support->status_row, PR_STATUS_STRING)->bytes, "Delivering received faxes");
    EXPECT_EQ(logon->FlushQueues(0, 0, nullptr, FLUSH_UPLOAD), S_OK);
    // Only the outbound flag goes; a download flush under way is left alone.
    EXPECT_EQ(status_code(), 0x110001u | STATUS_INBOUND_FLUSH);

    EXPECT_EQ(status->SetProps(0, nullptr, nullptr), MAPI_E_NO_SUPPORT);
    EXPECT_EQ(status->SettingsDialog(0, 0), MAPI_E_NO_SUPPORT);
    EXPECT_EQ(status->SaveChanges(0), S_OK);
}

TEST_F(Logon, ErrorTextsOfTheStatusObject) {
    ASSERT_NO_FATAL_FAILURE(log_on());
    ULONG type = 0;
    Ref<MAPIStatus> status;
    ASSERT_EQ(logon->OpenStatusEntry(nullptr, 0, &type, status.out()), S_OK);
    struct Case {
        // Codes with a text of their own report a low-level error of 0. For the rest the text goes
        // by bits 16 and up: 1 is communication, 7 and 0 are system, 4 is unknown. The low 16 bits
        // are passed on, so 0x800706BA gives 0x06BA.
        SCODE code;
        const char* text;
        ULONG low;
    } cases[] = {
        {MAPI_E_CALL_FAILED, "The operation failed.", 0},
        {MAPI_E_BUSY, "Another configuration sheet of the fax service is open.", 0},
        {S_OK, "The operation succeeded.", 0},
        {MAPI_W_ERRORS_RETURNED, "Some properties could not be read.", 0},
        {mapi_code(0x80010105), "A communication error occurred.", 0x0105},
        {mapi_code(0x800706BA), "A system error occurred.", 0x06BA},
        {mapi_code(0x80070002), "A system error occurred.", 0x0002},
        {mapi_code(0x80000003), "A system error occurred.", 0x0003},
        {mapi_code(0x80040999), "An unknown error occurred.", 0x0999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        MAPIERROR* e = nullptr;
        ASSERT_EQ(status->GetLastError(c.code, 0, &e), S_OK);
        EXPECT_STREQ(e->lpszError, c.text);
        EXPECT_STREQ(e->lpszComponent, "Orvella Transport");
        EXPECT_EQ(e->ulLowLevelError, c.low);
        EXPECT_EQ(e->ulVersion, 0u);
        // One release is enough for the error and its texts; if any of them lived in a separate
        // block, TearDown would find it.
        m.release(e);
    }
}

TEST_F(Logon, IdleEndMessageAndLogoff) {
    ASSERT_NO_FATAL_FAILURE(log_on());
    EXPECT_EQ(logon->Idle(0), S_OK);
    ULONG flags = 9;
    EXPECT_EQ(logon->EndMessage(0, &flags), S_OK);
    EXPECT_EQ(flags, 0u);
    // Accepted while a logon is still open, and the logon goes on working afterwards.
    EXPECT_EQ(provider->Shutdown(&flags), S_OK);
    ULONG type = 0;
    Ref<MAPIStatus> status;
    ASSERT_EQ(logon->OpenStatusEntry(nullptr, 0, &type, status.out()), S_OK);
    // The status object is still held at this point, so the logoff has to cope with that. The
    // member stays set as well, which means TearDown logs off a second time.
    EXPECT_EQ(logon->TransportLogoff(0), S_OK);
    // After the logoff the login is given back: a later Poll finds nothing.
    EXPECT_EQ(logon->Poll(nullptr), S_OK);
    // A poll after the logoff succeeds without doing anything, so it must not reach for the login
    // that was given back.
    EXPECT_TRUE(support->spooler_notified.empty());
}

} // namespace
} // namespace xptest
