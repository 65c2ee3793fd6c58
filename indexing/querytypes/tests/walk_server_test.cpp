// The folder walk of document domains against the document server: the
// parents come from the client API, logged in by the walk itself.
#include "server_fixture.h"

#include "querytypes/domains.h"

#include <QComboBox>
#include <QDialog>
#include <QPushButton>

#include <cstring>

namespace {

class WalkServerTest : public nutest::NuServerTest {
protected:
    void SetUp() override {
        NuServerTest::SetUp();
        if (HasFatalFailure())
            return;
        init_database();
        // Should the walk's login ask for a server, the first one is taken.
        orvl::dsalogin::testhooks::on_dialog([](QDialog* d) {
            if (auto* ok = d->findChild<QPushButton*>("1"))
                ok->click();
        });
        // The chain: folder A under the user, folder B in A, a document in B,
        // and a second document in another folder of the user.
        ASSERT_EQ(DsaInitialize(), 0);
        uint32_t id = 0;
        ASSERT_EQ(DsaLoginHYL(nutest::host_name().c_str(), "", &id, 0, 0), 0);
        a_ = folder("A", orvella);
        b_ = folder("B", a_);
        other_ = folder("Other", orvella);
        doc_ = document(b_);
        elsewhere_ = document(other_);
        EXPECT_EQ(DsaLogoutHYL(0), 0);
        EXPECT_EQ(DsaShutdown(), 0);
    }

    uint32_t folder(const char* name, uint32_t parent) {
        DsaFolderRecord r{};
        std::strcpy(r.name, name);
        uint32_t id = 0;
        EXPECT_EQ(DsaCreateFolderWithParent(&r, orvella, parent, &id), 0);
        return id;
    }
    uint32_t document(uint32_t folder) {
        DsaDocHandle* doc = nullptr;
        EXPECT_EQ(DsaCreateDocument(&doc), 0);
        DsaDocumentRecord rec{};
        std::strcpy(rec.name, "walked");
        uint32_t id = 0;
        EXPECT_EQ(DsaCatalogDocument(doc, folder, &rec, &id), 0);
        DsaClose(doc);
        return id;
    }

    uint32_t a_ = 0, b_ = 0, other_ = 0, doc_ = 0, elsewhere_ = 0;
};

TEST_F(WalkServerTest, DocumentsInSubFoldersAreMembersThroughTheServer) {
    ASSERT_NE(doc_, 0u);
    ASSERT_NE(elsewhere_, 0u);
    {
        IsrDocDomain d;
        d.Add(int32_t(a_));
        EXPECT_EQ(d.IsInDomain(int32_t(doc_)), 1);
        EXPECT_EQ(d.IsInDomain(int32_t(b_)), 1);
        // The other document's chain reaches the user without passing A.
        EXPECT_EQ(d.IsInDomain(int32_t(elsewhere_)), 0);
        // An object the server does not know has no parent.
        EXPECT_EQ(d.IsInDomain(0x03FFFFF0), 0);
    }
    // The last domain is gone and the walk's login with it; a new domain
    // logs in again.
    IsrDocDomain u;
    u.Add(int32_t(orvella));
    EXPECT_EQ(u.IsInDomain(int32_t(elsewhere_)), 1);
}

} // namespace
