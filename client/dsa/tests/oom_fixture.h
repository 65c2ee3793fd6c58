// The fixture of the client API's out-of-memory programs: the document
// server in a process of its own, a logged-in user with a folder, a
// one-page document, an address book and a contact, and the judge of a
// call run with each of its allocations failing in turn.
#pragma once

#include "dsa/dsa.h"
#include "dsa/dsadocs.h"

#include "failalloc.h"
#include "serverfixture.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

namespace dsaoom {

struct Call {
    const char* name;
    std::function<long()> run;
    long ok = 0; // the answer when no allocation fails
    // The answer out of memory, when the call's answers are not result codes.
    long no_memory = DSAERR_OUT_OF_MEMORY;
};

class DsaOutOfMemory : public orvltest::ServerTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_server_and_client());
        ASSERT_NO_FATAL_FAILURE(login_as_system_user());
        DsaFolderRecord f{};
        std::strcpy(f.name, "Memory");
        f.folder_type = DSA_FOLDER_PLAIN;
        ASSERT_EQ(DsaCreateFolder(&f, user_id, &folder), 0);
        document = make_document("Pages");
        DsaNameRecord b{};
        std::strcpy(b.name, "Book");
        ASSERT_EQ(DsaCreateAdrsBook(&b, user_id, &book), 0);
        DsaContactRecord c{};
        std::strcpy(c.last_name, "Lovelace");
        ASSERT_EQ(DsaCreateContact(&c, book, &contact), 0);
    }

    static void write_page(DsaDocHandle* h, uint32_t page) {
        std::vector<uint8_t> px(1728 / 8 * 30, 0xFF);
        px[0] = 0x0F;
        ASSERT_EQ(DsaInitializeWriteRaster(h, page, 1728, 30, 0, 204000, 196000), 0);
        ASSERT_EQ(DsaWritePageData(h, px.data(), uint32_t(px.size())), 0);
        ASSERT_EQ(DsaEndPage(h), 0);
    }
    uint32_t make_document(const char* name) {
        DsaDocHandle* h = nullptr;
        EXPECT_EQ(DsaCreateDocument(&h), 0);
        write_page(h, 1);
        DsaDocumentRecord r{};
        std::strcpy(r.name, name);
        uint32_t id = 0;
        EXPECT_EQ(DsaCatalogDocument(h, folder, &r, &id), 0);
        return id;
    }

    // Each allocation of the call fails in turn: a run answers as without a
    // failure, or the call's out-of-memory answer when an allocation failed
    // in it (an out-of-memory answer of the object layer underneath counts
    // as the call's own). Returns the runs with a failed allocation.
    static int fail_each(const Call& c) {
        EXPECT_EQ(c.run(), c.ok) << c.name << " without a failure";
        long r = 0;
        return orvltest::fail_each_allocation([&] { r = c.run(); },
                                              [&](long n, bool failed) {
                                                  if (failed)
                                                      EXPECT_TRUE(r == c.no_memory || r == c.ok)
                                                          << c.name << ", allocation " << n << ": "
                                                          << r;
                                                  else
                                                      EXPECT_EQ(r, c.ok) << c.name;
                                              });
    }

    uint32_t folder = 0, document = 0, book = 0, contact = 0;
};

// Runs `use(h)` on a new temporary document and closes it: the first failure
// of the create, the mark, `use` and the close, else 0.
template <class Use> long with_temp_document(Use use) {
    DsaDocHandle* h = nullptr;
    long rc = DsaCreateDocument(&h);
    if (rc)
        return rc;
    rc = DsaMarkDocumentAsTemp(h);
    if (rc == 0)
        rc = use(h);
    const long closed = DsaClose(h);
    return rc ? rc : closed;
}

} // namespace dsaoom
