// Recipient addresses: one-off fax addresses in both written forms, names
// for the address book, and what is nobody's fax.
#include "mail2fax/faxaddress.h"

#include <gtest/gtest.h>

using namespace orvl::mail2fax;

namespace {

using K = FaxRecipient::Kind;

// Checks how parse_recipients sorts written addresses into one-off fax numbers, names and invalid
// entries, and what is_fax_number accepts. An invalid address comes back as an entry of its own
// kind and isn't dropped. The fax domain is handed in by the caller and matches without regard to
// case. An address without a name shows its number as the display name.
TEST(FaxAddress, TableOfForms) {
    const struct {
        const char* value;
        K kind;
        const char* display;
        const char* number;
    } cases[] = {
        {"\"Jane Roe\" <5551234@fax>", K::OneOff, "Jane Roe", "5551234"},
        {"5551234@FAX", K::OneOff, "5551234", "5551234"},
        {"Jane <5551234@Fax>", K::OneOff, "Jane", "5551234"},
        {"[FAX:555 1234]", K::OneOff, "555 1234", "555 1234"},
        {"Bob Smith <[FAX:+1 (555) 123-4567]>", K::OneOff, "Bob Smith", "+1 (555) 123-4567"},
        {"=?utf-8?q?J=C3=BCrgen?= <4711@fax>", K::OneOff, "J\xC3\xBCrgen", "4711"},
        {"Jane Roe", K::ByName, "Jane Roe", ""},
        {"\"Sales Team\" <>", K::ByName, "Sales Team", ""},
        {"@fax", K::Invalid, "", ""},
        {"abc@fax", K::Invalid, "", ""},
        {"jane@example.com", K::Invalid, "", ""},
        {"Jane <5551234@faxes>", K::Invalid, "", ""},
        {"[FAX:]", K::Invalid, "", ""},
        {"[FAX:12", K::Invalid, "", ""},
        {"5551234@fax (office)", K::OneOff, "5551234", "5551234"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const auto r = parse_recipients(c.value, "fax");
        // An ASSERT, since the lines below read the first entry.
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].kind, c.kind);
        // Invalid entries have no promised display or number, so only their kind and written text
        // are checked.
        if (c.kind != K::Invalid) {
            EXPECT_EQ(r[0].display, c.display);
            EXPECT_EQ(r[0].number, c.number);
        }
        EXPECT_EQ(r[0].written, c.value);
    }
}

TEST(FaxAddress, ListsGroupsAndQuotedCommas) {
    const auto r =
        parse_recipients("\"Roe, Jane\" <1@fax>, Team: a <2@fax>, [FAX:3, 4];, Smith", "fax");
    // The group's name "Team" and its closing semicolon give no entry, only its two members do;
    // the quoted comma in "Roe, Jane" doesn't split either.
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0].display, "Roe, Jane");
    EXPECT_EQ(r[1].number, "2");
    EXPECT_EQ(r[2].number, "3, 4") << "a comma inside brackets belongs to the number";
    EXPECT_EQ(r[3].kind, K::ByName);
    EXPECT_EQ(r[3].display, "Smith");
}

TEST(FaxAddress, DomainIsTheSetting) {
    EXPECT_EQ(parse_recipients("5551234@fax.example.org", "fax.example.org")[0].kind, K::OneOff);
    // With a longer domain set, plain "fax" no longer counts.
    EXPECT_EQ(parse_recipients("5551234@fax", "fax.example.org")[0].kind, K::Invalid);
}

TEST(FaxAddress, NumbersAndLongNames) {
    EXPECT_TRUE(is_fax_number("+49 (30) 123-45,67#*"));
    // Punctuation without a digit isn't a number, and 65 digits are too many.
    EXPECT_FALSE(is_fax_number("---"));
    EXPECT_FALSE(is_fax_number("555;rm"));
    EXPECT_FALSE(is_fax_number(std::string(65, '1')));
    const std::string name(300, 'x');
    const auto r = parse_recipients(name, "fax");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].kind, K::ByName);
    EXPECT_TRUE(parse_recipients("", "fax").empty());
    // Blank pieces between commas are skipped, not reported as invalid.
    EXPECT_TRUE(parse_recipients(" , ,", "fax").empty());
}

} // namespace
