// The address book file readers and writers on their own: delimited lines,
// their bad input, and vCards folded, cut off or without names.
#include "rolodeck/fileformat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace rd = orvl::rolodeck;

namespace {

// Feeds records, text lines and vCard text straight to the rolodeck format functions, with no
// window or server, and compares the resulting fields and bytes. A column map lists field codes in
// column order: 1 is the first name, 2 the last name, 4 the fax number, 7 the address, 8 the
// comment and 9 the e-mail. The helper hands a new record to ImportLine, so a test states just the
// line and the map. The vCard tests use ImportVCards, which returns the accepted cards and counts
// the others.
DsaContactRecord imported(std::string_view line, std::vector<int> map, char sep = ',') {
    DsaContactRecord r;
    rd::ImportLine(line, map, sep, &r);
    return r;
}

TEST(FileFormat, ExportWritesTheMappedFieldsWithVtForLineBreaksAndSpacesForSeparators) {
    DsaContactRecord r{};
    std::strcpy(r.last_name, "Smith");
    std::strcpy(r.fax_number, "123");
    std::strcpy(r.comment, "a, b");
    std::strcpy(r.address, "1 Road\r\nTown\nShire");
    EXPECT_EQ(rd::ExportLine(r, {2, 4}, ','), "Smith,123\r\n");
    // A comma in the value would read as a separator, so it becomes a space: with the space
    // already there, two stand between a and b.
    EXPECT_EQ(rd::ExportLine(r, {8}, ','), "a  b\r\n");
    EXPECT_EQ(rd::ExportLine(r, {8}, '\t'), "a, b\r\n");
    // The map sets the column order, so the address comes before the last name. CR LF and a lone
    // LF each become one VT, which keeps the record on one line.
    EXPECT_EQ(rd::ExportLine(r, {7, 2}, '\t'), "1 Road\x0bTown\x0bShire\tSmith\r\n");
    EXPECT_EQ(rd::ExportLine(r, {}, ','), "\r\n");
}

TEST(FileFormat, ImportFillsTheMapCutsAtTheLimitAndSetsTheNewEntryFlags) {
    struct Case {
        const char* line;
        std::vector<int> map;
        const char* first;
        const char* last;
        const char* fax;
        const char* email;
        uint32_t delivery;
    };
    const Case cases[] = {
        {"Ann,Lee,555", {1, 2, 4}, "Ann", "Lee", "555", "", 1},
        {"Ann", {1, 2, 4}, "Ann", "", "", "", 1},                    // fewer columns
        {"Ann,Lee,555,extra,more", {1, 2}, "Ann", "Lee", "", "", 1}, // more columns
        {"Ann,,a@x.org", {1, 4, 9}, "Ann", "", "", "a@x.org", 2},    // e-mail only
        {"", {1, 2}, "", "", "", "", 1},                             // a blank line
        {"Ann,Lee", {}, "", "", "", "", 1},                          // an empty map
        {"\"Ann\",Lee", {1, 2}, "\"Ann\"", "Lee", "", "", 1},        // quotes are text
        {"Abcdefghijklmnopqrstuvwxyz,L", {1, 2}, "Abcdefghijklmnopqrstuvw", "L", "", "", 1},
    };
    // Delivery is 2 just for the row with an e-mail and no fax, and 1 elsewhere, even for a blank
    // line. In the last row 26 letters are cut to 23, a to w.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const DsaContactRecord r = imported(c.line, c.map);
        EXPECT_STREQ(r.first_name, c.first);
        EXPECT_STREQ(r.last_name, c.last);
        EXPECT_STREQ(r.fax_number, c.fax);
        EXPECT_STREQ(r.email, c.email);
        EXPECT_EQ(r.delivery, c.delivery);
        EXPECT_EQ(r.use_prefix, 1);
        EXPECT_EQ(r.contact_type, 0u);
    }
}

TEST(FileFormat, BadLinesAreReadSafely) {
    // A NUL ends the field; the columns after it still count.
    const std::string with_nul("An\0n,Lee", 8);
    // The string was built with its length, 8, because a plain literal would end at the NUL and
    // lose the second column.
    DsaContactRecord r = imported(with_nul, {1, 2});
    EXPECT_STREQ(r.first_name, "An");
    EXPECT_STREQ(r.last_name, "Lee");
    // Not UTF-8: read as Windows-1252, stored as UTF-8.
    r = imported("M\xfcller,\x80uro", {2, 1});
    // The map {2, 1} puts the first column in the last name. Byte FC becomes C3 BC, and byte 80,
    // the euro sign, becomes E2 82 AC.
    EXPECT_STREQ(r.last_name, "M\xc3\xbc"
                              "ller");
    EXPECT_STREQ(r.first_name, "\xe2\x82\xac"
                               "uro");
    // Limits count characters: 23 two-byte characters fit the 48-byte field.
    std::string wide;
    for (int i = 0; i < 30; ++i)
        wide += "\xc3\xa9";
    r = imported(wide, {1});
    // Thirty characters are cut to 23, which is 23 x 2 = 46 bytes plus the terminator.
    EXPECT_EQ(std::strlen(r.first_name), 46u);
    // A 300-character address is one line, cut to 255; VT becomes CR LF.
    const std::string address = std::string(150, 'a') + "\x0b" + std::string(149, 'b');
    r = imported(address + ",Lee", {7, 2});
    // 150 letters, 2 bytes for CR LF and 103 more letters make 255. The cut must not disturb the
    // next column, so Lee is checked too.
    EXPECT_EQ(std::strlen(r.address), 255u);
    EXPECT_EQ(std::string(r.address, 152), std::string(150, 'a') + "\r\n");
    EXPECT_STREQ(r.last_name, "Lee");
    // Nine codes on a line of one column.
    r = imported("Only", {1, 2, 3, 4, 5, 6, 7, 8, 9});
    EXPECT_STREQ(r.first_name, "Only");
    EXPECT_STREQ(r.email, "");
}

TEST(FileFormat, LinesAreSplitWholeAndTheLastKeepsItsLastCharacter) {
    const std::string long_line(10000, 'x');
    const std::string file = "a,b\r\n\r\n" + long_line + "\nlast"; // the lines point into it
    // The result refers to the text of `file`, so that string has to outlive `lines`.
    const auto lines = rd::SplitLines(file);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "a,b");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2].size(), 10000u);
    EXPECT_EQ(lines[3], "last");
    // A final line ending closes its line and does not start another, empty one.
    EXPECT_EQ(rd::SplitLines("a\r\n").size(), 1u);
    EXPECT_TRUE(rd::SplitLines("").empty());
}

TEST(FileFormat, VCardsFoldedCutOffOrWithoutNamesAreReadAsFarAsTheyGo) {
    const std::string text = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Lee;Ann;;;\r\nFN:Ann Lee\r\n"
                             "NOTE:one\\ntwo\\, three\r\nTEL;TYPE=FAX:55\r\n 5-1\r\n"
                             "item1.EMAIL;TYPE=INTERNET:ann@x.org\r\nEND:VCARD\r\n"
                             // without N: FN stands for the last name
                             "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Just Fn\r\n"
                             "TEL;VALUE=uri;TYPE=\"voice,home\":tel:+1-555\r\nEND:VCARD\r\n"
                             // without N and FN and company: refused
                             "BEGIN:VCARD\r\nVERSION:3.0\r\nTEL:1\r\nEND:VCARD\r\n"
                             // cut off
                             "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Cut;Off\r\n";
    int refused = 0;
    const auto cards = rd::ImportVCards(text, &refused);
    // The two refused are the card with just a TEL and the last one, which has a name but no END.
    EXPECT_EQ(refused, 2);
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_STREQ(cards[0].last_name, "Lee");
    EXPECT_STREQ(cards[0].first_name, "Ann");
    // Unfolding drops the line break and the one space after it, so 55 and 5-1 join as 555-1.
    EXPECT_STREQ(cards[0].fax_number, "555-1");
    EXPECT_STREQ(cards[0].comment, "one\r\ntwo, three");
    EXPECT_STREQ(cards[0].email, "ann@x.org");
    EXPECT_STREQ(cards[1].last_name, "Just Fn");
    EXPECT_STREQ(cards[1].phone_number, "+1-555");
}

TEST(FileFormat, AnExportedVCardIsReadBackAsWritten) {
    DsaContactRecord r{};
    std::strcpy(r.last_name, "Smith; Jr");
    std::strcpy(r.first_name, "J\xc3\xb6rg");
    std::strcpy(r.company, "A, B and C");
    std::strcpy(r.address, "1 Road\r\nTown");
    // With its property name this note is far over 75 bytes, so the export has to fold it and the
    // import has to join it again.
    std::string note(200, 'n');
    std::strcpy(r.comment, note.c_str());
    std::strcpy(r.fax_number, "123");
    const std::string card = rd::ExportVCard(r);
    for (std::string_view line : rd::SplitLines(card))
        EXPECT_LE(line.size(), 75u);
    int refused = 0;
    const auto back = rd::ImportVCards(card, &refused);
    ASSERT_EQ(back.size(), 1u);
    // An unescaped semicolon here would split the name into two parts of N.
    EXPECT_STREQ(back[0].last_name, r.last_name);
    EXPECT_STREQ(back[0].first_name, r.first_name);
    EXPECT_STREQ(back[0].company, r.company);
    EXPECT_STREQ(back[0].address, r.address);
    EXPECT_STREQ(back[0].comment, r.comment);
    EXPECT_STREQ(back[0].fax_number, "123");
}

} // namespace
