// Fixture of the provider's tests: a private instance with the document
// server, the workstation's user, the provider initialised with the
// counting memory routines and logged on through the harness's support
// object; at the end every block of the memory routines must be freed.
#pragma once

#include "abprovider/abprovider.h"
#include "abprovider/entryid.h"
#include "dsalogin/dsalogin.h"

#include "harness.h"
#include "server_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace abtest {

using namespace orvl::abprovider;

// Brings up a server for each test, logs the provider on through a TestSupport, and offers helpers
// that write records straight to the server, open entries through the logon, and turn tables and
// properties into plain strings. SetUp notes the number of live blocks before the provider starts;
// TearDown logs off, drops the provider's objects and expects that number again. A test therefore
// has to free every block it was handed. Records made by contact and group bypass the provider, so
// they suit as starting data.
class ProviderTest : public nutest::NuServerTest {
protected:
    void SetUp() override {
        // A fatal failure inside a called function only leaves that function, so without this
        // macro SetUp would go on without a running server.
        ASSERT_NO_FATAL_FAILURE(nutest::NuServerTest::SetUp());
        ASSERT_NO_FATAL_FAILURE(init_database());
        base = mapitest::live_blocks();
        const MemoryRoutines m = mapitest::counting_routines();
        ULONG version = 0;
        ASSERT_EQ(ABProviderInit(nullptr, nullptr, m.allocate, m.allocate_more, m.free, 0, 0x10010,
                                 &version, provider.out()),
                  S_OK);
        support = Ref<TestSupport>(new TestSupport(m));
        ULONG errs = 0;
        ASSERT_EQ(provider->Logon(support.get(), 0, "Orvella Test", 0, &errs, logon.out()), S_OK);
        ASSERT_TRUE(NuGetPrivateAddressBook(orvella, &own_book));
        ASSERT_TRUE(NuGetPublicAddressBook(&public_book));
    }
    void TearDown() override {
        // TearDown also runs when SetUp stopped early, and logon is then still empty.
        if (logon)
            logon->Logoff(0);
        // All three are dropped before the blocks are counted and while the server is still up.
        logon = {};
        provider = {};
        support = {};
        EXPECT_EQ(mapitest::live_blocks(), base) << "the memory routines still hold blocks";
        nutest::NuServerTest::TearDown();
    }

    // Server records.
    uint32_t contact(uint32_t book, const char* last, const char* first, const char* fax,
                     const char* title = "") {
        DsaContactRecord c{};
        std::strcpy(c.last_name, last);
        std::strcpy(c.first_name, first);
        std::strcpy(c.fax_number, fax);
        std::strcpy(c.title, title);
        uint32_t id = 0;
        EXPECT_EQ(DsaCreateContact(&c, book, &id), 0);
        return id;
    }
    uint32_t group(uint32_t book, const char* name, std::vector<uint32_t> members = {}) {
        DsaNameRecord r{};
        std::strcpy(r.name, name);
        uint32_t id = 0;
        EXPECT_EQ(DsaCreateGroup(&r, book, &id), 0);
        // DsaWriteGroup takes a lock instead of an id, so the group is first created without
        // members, then read to obtain the lock and written through it.
        DsaLock* lock = nullptr;
        EXPECT_EQ(DsaReadGroup(id, &r, &lock, 0, nullptr, nullptr), 0);
        EXPECT_EQ(DsaWriteGroup(lock, &r, uint32_t(members.size()), members.data()), 0);
        return id;
    }
    std::vector<uint32_t> members_of(uint32_t g) {
        DsaNameRecord r{};
        // There is room for 100 ids, and the vector then shrinks to the number reported: a group
        // with one member gives a vector of one.
        std::vector<uint32_t> m(100);
        uint32_t n = 0;
        EXPECT_EQ(DsaReadGroup(g, &r, nullptr, 100, m.data(), &n), 0);
        m.resize(n);
        return m;
    }

    // Opens an entry of the provider.
    template <class T = ABContainer>
    Ref<T> open(uint8_t kind, uint32_t id, SCODE* result = nullptr) {
        const std::string eid = make_id(kind, id).bytes();
        ULONG type = 0;
        Ref<Unknown> obj;
        const SCODE s =
            logon->OpenEntry(ULONG(eid.size()), reinterpret_cast<const BYTE*>(eid.data()), nullptr,
                             0, &type, obj.out());
        if (result)
            *result = s;
        // A failed open does not fail the test here; the caller gets an empty Ref and, if asked
        // for, the code.
        if (s != S_OK)
            return {};
        void* p = nullptr;
        // The cast from void* below is right only if T fits the interface requested here: a mail
        // user has to be opened as open<MAPIProp>, while containers and distribution lists use the
        // default ABContainer.
        const GUID iid = kind == KIND_MAILUSER ? IID_IMAPIProp : IID_IABContainer;
        EXPECT_EQ(obj->QueryInterface(iid, &p), S_OK);
        return Ref<T>(static_cast<T*>(p));
    }

    // All rows of a table's view as (display name, entry id) pairs.
    std::vector<std::pair<std::string, std::string>> rows_of(MAPITable* t) {
        std::vector<std::pair<std::string, std::string>> r;
        SRowSet* rows = nullptr;
        // Null columns, restriction and sort order take the view as it stands, and 0 sets no limit
        // on the rows.
        EXPECT_EQ(HrQueryAllRows(t, nullptr, nullptr, nullptr, 0, &rows), S_OK);
        for (ULONG i = 0; rows && i < rows->cRows; ++i) {
            const SRow& row = rows->aRow[i];
            const SPropValue* d = PpropFindProp(row.lpProps, row.cValues, PR_DISPLAY_NAME);
            const SPropValue* e = PpropFindProp(row.lpProps, row.cValues, PR_ENTRYID);
            // A missing property becomes an empty string, so the result still has one pair for
            // each row.
            r.emplace_back(
                d ? d->Value.lpszA : "",
                e ? std::string(reinterpret_cast<char*>(e->Value.bin.lpb), e->Value.bin.cb) : "");
        }
        FreeProws(mapitest::counting_routines(), rows);
        return r;
    }
    std::vector<std::string> names_of(MAPITable* t) {
        std::vector<std::string> n;
        for (auto& [name, id] : rows_of(t))
            n.push_back(name);
        return n;
    }

    // One property of an object (its text or number), with the call's result.
    Prop prop(MAPIProp* obj, ULONG tag, SCODE* result = nullptr) {
        ULONG one[2] = {1, tag};
        ULONG n = 0;
        SPropValue* v = nullptr;
        const SCODE s = obj->GetProps(reinterpret_cast<SPropTagArray*>(one), 0, &n, &v);
        if (result)
            *result = s;
        // If the call hands out no values, its code is wrapped in an error Prop, so callers can
        // look at the result without a null check. The Prop is made before the block it reads from
        // is released.
        Prop p = v ? Prop::from(v[0]) : Prop::error(tag, s);
        mapitest::counting_routines().release(v);
        return p;
    }
    void set_text(MAPIProp* obj, ULONG tag, const char* text) {
        SPropValue v{};
        v.ulPropTag = tag;
        v.Value.lpszA = const_cast<char*>(text);
        // On failure this leaves only set_text; the calling test carries on.
        ASSERT_EQ(obj->SetProps(1, &v, nullptr), S_OK);
    }

    size_t base = 0;
    Ref<ABProvider> provider;
    Ref<TestSupport> support;
    Ref<ABLogon> logon;
    uint32_t own_book = 0;
    uint32_t public_book = 0;
};

} // namespace abtest
