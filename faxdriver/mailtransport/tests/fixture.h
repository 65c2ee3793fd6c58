// Fixture of the transport's tests: a private instance with the document
// server and the workstation's user, the provider initialised with the
// counting memory routines, the harness's support object whose profile
// sections live in the key store (the provider's section naming the
// service's), and helpers for In Box documents. At the end every block of
// the memory routines must be freed.
#pragma once

#include "mailtransport/mailtransport.h"

#include "dsa/dsa.h"
#include "dsalogin/dsalogin.h"

#include "harness.h"
#include "server_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace xptest {

using namespace orvl::mapilayer;
using abtest::TestSupport;

// The provider's own section; its PR_SERVICE_UID leads to the service's section below.
inline constexpr const char* kProviderKey = "MAPI Profiles\\Orvella Test\\Transport";
inline constexpr const char* kServiceKey = "MAPI Profiles\\Orvella Test\\Fax Service";
// Stands for the service's section: SetUp writes its 16 bytes into the provider's section, and the
// support object's hook turns it back into kServiceKey.
inline constexpr GUID kServiceUid = {
    0x12345678, 0x1234, 0x5678, {0x9A, 0xBC, 0xDE, 0xF0, 0x01, 0x02, 0x03, 0x04}};

// Base of the transport's tests. SetUp leaves the provider ready but not logged on, so that a test
// can first change the sections or choose its logon flags; inbox_document needs the log_on that
// takes flags by value, which finds the In Box.
class TransportTest : public nutest::NuServerTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(nutest::NuServerTest::SetUp());
        ASSERT_NO_FATAL_FAILURE(init_database());
        // Taken after the database is ready and before the provider exists, so the difference at
        // the end is what the provider, the support object and the test left behind.
        base = mapitest::live_blocks();
        m = mapitest::counting_routines();
        ULONG version = 0;
        ASSERT_EQ(XPProviderInit(nullptr, nullptr, m.allocate, m.allocate_more, m.free, 0, 0x10010,
                                 &version, provider.out()),
                  S_OK);
        EXPECT_EQ(version, 0x10010u);
        support = Ref<TestSupport>(new TestSupport(m));
        // A local copy lets the hook do without a pointer to the fixture.
        const MemoryRoutines routines = m;
        support->open_section = [routines](const GUID* uid, ULONG, ProfSect** out) {
            // No uid means the provider's own section and kServiceUid the service's; any other is
            // not found.
            if (uid && !(*uid == kServiceUid))
                return MAPI_E_NOT_FOUND;
            return orvl::mailtransport::OpenKeyStoreProfSect(routines,
                                                             uid ? kServiceKey : kProviderKey, out);
        };
        set(kProviderKey,
            {Prop::binary(PR_SERVICE_UID,
                          std::string(reinterpret_cast<const char*>(&kServiceUid), 16))});
        // The server is the machine the test runs on, so expected texts are built from this member
        // and not from a fixed name.
        server_name = orvltest::host_name();
        set(kServiceKey,
            {Prop::text(orvl::mailtransport::PR_FAX_SERVER_NAME, server_name),
             Prop::text(orvl::mailtransport::PR_FAX_MAILBOX_NAME, "Orvella"),
             Prop::number(orvl::mailtransport::PR_FAX_USER_ID, orvella),
             Prop::text(orvl::mailtransport::PR_FAX_FULL_NAME, "Orvella Desk"),
             Prop::text(orvl::mailtransport::PR_FAX_RESERVED_TEXT, ""),
             Prop::number(orvl::mailtransport::PR_FAX_CONNECTION_TYPE, 1),
             Prop::text(PR_SENDER_NAME, "Sam Sender"), Prop::text(PR_COMPANY_NAME, "Sender Works"),
             Prop::text(PR_BUSINESS_TELEPHONE_NUMBER, "5550001"),
             Prop::text(PR_BUSINESS_FAX_NUMBER, "5550000")});
    }
    void TearDown() override {
        // Null when the test never logged on or dropped the logon itself. The logoff has to
        // precede the releases, and all three references must be gone before the blocks are
        // counted.
        if (logon)
            logon->TransportLogoff(0);
        logon = {};
        provider = {};
        support = {};
        EXPECT_EQ(mapitest::live_blocks(), base) << "the memory routines still hold blocks";
        nutest::NuServerTest::TearDown();
    }

    // Writes values into a key-store profile section.
    void set(const char* key, const Row& values) {
        // Only the given properties are written; the others in the section stay. A test can thus
        // change one value of the fixture's set, such as the server name, and keep the rest.
        Ref<ProfSect> s;
        ASSERT_EQ(orvl::mailtransport::OpenKeyStoreProfSect(m, key, s.out()), S_OK);
        ULONG n = 0;
        SPropValue* v = nullptr;
        ASSERT_EQ(row_to_values(m, values, &n, &v), S_OK);
        EXPECT_EQ(s->SetProps(n, v, nullptr), S_OK);
        m.release(v);
    }

    // Logs on; the spooler's flags in and the provider's out.
    SCODE log_on(ULONG* flags, Ref<XPLogon>& out) {
        // The flags go both ways: the spooler's are overwritten by the provider's answer. The
        // caller owns the logon and has to log it off, as TearDown only knows the member.
        return provider->TransportLogon(support.get(), 0, "Orvella Test", flags, nullptr,
                                        out.out());
    }
    void log_on(ULONG flags = 0) {
        ASSERT_EQ(log_on(&flags, logon), S_OK);
        // Without this inbox stays 0 and inbox_document has no folder to file in.
        ASSERT_TRUE(NuGetUserFolderByType(orvella, 2, &inbox));
    }

    ULONG status_code() {
        const Prop* p = find_prop(support->status_row, PR_STATUS_CODE);
        // A row without a status code gives a value that no test expects, so it can't pass for a
        // status of 0.
        return p ? static_cast<ULONG>(p->num) : 0xDEADBEEF;
    }

    // A document of `pages` blank pages filed in the user's In Box (call
    // once logged on).
    uint32_t inbox_document(const char* name, const char* sender, const char* connection,
                            const char* fax, int pages = 1) {
        DsaDocHandle* h = nullptr;
        EXPECT_EQ(DsaCreateDocument(&h), 0);
        // One bit a pixel: 1728 / 8 = 216 bytes a line, times 64 lines makes 13824 bytes.
        std::vector<char> px(1728 / 8 * 64, 0);
        for (int p = 1; p <= pages; ++p) {
            // The buffer is kept between pages, so the marks add up: page 1 has byte 1 set, page 2
            // bytes 1 and 2.
            px[p] = char(0xFF); // pages differ
            EXPECT_EQ(DsaInitializeWriteRaster(h, p, 1728, 64, 0, 204000, 196000), 0);
            EXPECT_EQ(DsaWritePageData(h, px.data(), uint32_t(px.size())), 0);
            EXPECT_EQ(DsaEndPage(h), 0);
        }
        // The record starts zeroed and each copy stops one short of the field, so a text that is
        // too long is cut but still ends in a zero.
        DsaDocumentRecord r{};
        std::strncpy(r.name, name, sizeof r.name - 1);
        std::strncpy(r.sender_name, sender, sizeof r.sender_name - 1);
        std::strncpy(r.connection_id, connection, sizeof r.connection_id - 1);
        std::strncpy(r.fax_number, fax, sizeof r.fax_number - 1);
        uint32_t id = 0;
        EXPECT_EQ(DsaCatalogDocument(h, inbox, &r, &id), 0);
        return id;
    }

    // One property of an object, owned.
    Prop prop(MAPIProp* obj, ULONG tag, SCODE* result = nullptr) {
        ULONG one[2] = {1, tag};
        ULONG n = 0;
        SPropValue* v = nullptr;
        const SCODE s = obj->GetProps(reinterpret_cast<SPropTagArray*>(one), 0, &n, &v);
        if (result)
            *result = s;
        // When the call gives no values at all, its code is wrapped as an error property, so
        // callers can test the type without a null check. The value is copied out before its block
        // is released.
        Prop p = v ? Prop::from(v[0]) : Prop::error(tag, s);
        m.release(v);
        return p;
    }

    // Live blocks at the start of the test; TearDown expects exactly this number again.
    size_t base = 0;
    MemoryRoutines m;
    std::string server_name;
    Ref<XPProvider> provider;
    Ref<TestSupport> support;
    Ref<XPLogon> logon;
    uint32_t inbox = 0;
};

} // namespace xptest
