// The new individual entry form offscreen against the real server: the
// prefilled fields, OK making the contact in the given book, a duplicate
// (case ignored) refused, Cancel making none.
#include "rolodeck/rolodeck.h"

#include "dsa/dsadocs.h"
#include "dsalogin/dsalogin.h"
#include "guitest/guitest.h"
#include "serverfixture.h"

#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>

#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

namespace {

class NewEntryTest : public orvltest::ServerTest {
protected:
    void SetUp() override {
        orvl::guitest::app();
        ASSERT_NO_FATAL_FAILURE(start_server_and_client());
        ASSERT_NO_FATAL_FAILURE(login_as_system_user());
        ASSERT_EQ(NuInitializeDB(), 1u);
        ASSERT_EQ(NuGetPublicAddressBook(&book), 1u);
    }
    void TearDown() override {
        orvl::rolodeck::testhooks::on_entry_dialog({});
        ServerTest::TearDown();
    }
    // The book's contacts of first name Tia, any letter case.
    std::vector<DsaContactRecord> contacts() {
        std::vector<DsaContactRecord> out;
        DsaSet* set = nullptr;
        uint16_t n = 0;
        if (DsaEstablishSet(8, book, 0, &set, &n) != 0)
            return out;
        for (uint16_t i = 0; i < n; ++i) {
            uint32_t id = 0;
            DsaContactRecord c{};
            if (DsaGetMember(set, i, &id) == 0 && DsaReadContact(id, &c, nullptr) == 0 &&
                strcasecmp(c.first_name, "tia") == 0)
                out.push_back(c);
        }
        DsaReleaseSet(set);
        return out;
    }
    uint32_t book = 0;
};

TEST_F(NewEntryTest, OkMakesThePrefilledContactInTheGivenBook) {
    DsaContactRecord initial{};
    std::strcpy(initial.first_name, "Tia");
    std::strcpy(initial.last_name, "Typed");
    std::strcpy(initial.fax_number, "5554002");
    std::strcpy(initial.email, "tia@example.org");
    initial.use_prefix = 1;
    QString first, fax;
    bool prefix = false;
    orvl::rolodeck::testhooks::on_entry_dialog([&](QDialog* d) {
        first = d->findChild<QLineEdit*>("first")->text();
        fax = d->findChild<QLineEdit*>("fax")->text();
        prefix = d->findChild<QCheckBox*>("prefix")->isChecked();
        d->findChild<QLineEdit*>("company")->setText("Typed Ltd");
        d->findChild<QPushButton*>("1")->click();
    });
    const uint32_t id = AbNewIndEntry(nullptr, book, &initial);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(first, "Tia");
    EXPECT_EQ(fax, "5554002");
    EXPECT_TRUE(prefix);
    const auto in_book = contacts();
    ASSERT_EQ(in_book.size(), 1u);
    EXPECT_STREQ(in_book[0].first_name, "Tia");
    EXPECT_STREQ(in_book[0].last_name, "Typed");
    EXPECT_STREQ(in_book[0].company, "Typed Ltd");
    EXPECT_STREQ(in_book[0].email, "tia@example.org");
    EXPECT_EQ(in_book[0].use_prefix, 1);
    // The caller's record is only read.
    EXPECT_STREQ(initial.company, "");

    // The same names and number in other letter case: refused, none made.
    DsaContactRecord again = initial;
    std::strcpy(again.first_name, "TIA");
    std::strcpy(again.last_name, "typed");
    orvl::rolodeck::testhooks::on_entry_dialog([](QDialog* d) {
        d->findChild<QPushButton*>("1")->click();
        if (d->isVisible())
            d->reject(); // the form stays open after the refusal
    });
    EXPECT_EQ(AbNewIndEntry(nullptr, book, &again), 0u);
    EXPECT_EQ(contacts().size(), 1u);

    // Cancel makes nothing; an empty name keeps OK off.
    bool ok_enabled = true;
    orvl::rolodeck::testhooks::on_entry_dialog([&](QDialog* d) {
        d->findChild<QLineEdit*>("first")->clear();
        d->findChild<QLineEdit*>("last")->clear();
        ok_enabled = d->findChild<QPushButton*>("1")->isEnabled();
        d->findChild<QPushButton*>("2")->click();
    });
    EXPECT_EQ(AbNewIndEntry(nullptr, book, &initial), 0u);
    EXPECT_FALSE(ok_enabled);
    EXPECT_EQ(contacts().size(), 1u);
}

} // namespace
