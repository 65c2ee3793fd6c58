// Import, export and printing from the window offscreen against the real
// server: the bytes written, the field map, the name and question, VT round
// trips, vCards judged and made by python3-vobject, duplicates said once,
// and the printed table read back by pdftotext.
#include "abtest.h"

#include "testsupport.h"

#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>

#include <algorithm>
#include <fstream>
#include <sstream>

using abtest::AbTest;
using abtest::child;

namespace {

// Runs Import, Export and Print from the address book window and checks the files, the messages
// and the records on the server. Input files are written and output files read as raw bytes, so
// line endings and encodings are compared exactly. The fixture's run method answers the file
// dialog, fills the field map and presses the command, all through hooks set before the window
// opens. Outside tools read the vCards and the printed page, so the program's own reader does not
// judge its own writer. The last test stops the server during an import and starts it again on the
// same data.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The stream is a temporary and closes at the end of the statement, so the bytes are in the file
// before the next call opens it. Binary mode keeps CR LF as given.
void spit(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Holds the one path the tests take through the window. A test sets `answers` first where a
// question will be asked, calls run, and then looks at `messages`, `texts` and `shown_after`.
class TransferTest : public AbTest {
protected:
    // Runs `command` (1031 Export, 1030 Import, 1028 Print) in the window on
    // `path` with the filter shown first as `filter` and the map `codes`.
    void run(const char* command, const std::string& path, const std::string& filter,
             std::vector<int> codes, bool select_all = true) {
        namespace th = orvl::rolodeck::testhooks;
        // Stands in for the file dialog: the chosen filter goes out through the pointer and the
        // path is the return value. Both are captured by value, so the hook keeps its own copies.
        th::on_file_dialog([path, filter](bool, std::string* f) {
            *f = filter;
            return path;
        });
        th::on_dialog([&](QDialog* w) {
            // Set inside the window's hook and before the command is clicked, because the field
            // map opens during that click.
            th::on_dialog([&](QDialog* map) {
                EXPECT_EQ(map->objectName(), "111");
                auto* left = child<QListWidget>(map, "1041");
                for (int code : codes) {
                    // Codes count from 1 and rows from 0, so {2, 4} picks rows 1 and 3. This
                    // relies on the left list keeping its rows when a field is added.
                    left->setCurrentRow(code - 1);
                    child<QPushButton>(map, "1037")->click();
                }
                child<QPushButton>(map, "1")->click();
            });
            auto* list = child<QTreeWidget>(w, "1043");
            if (select_all)
                list->selectAll();
            child<QPushButton>(w, command)->click();
            th::on_dialog({});
            // Read after the command has finished and before the window closes, so it counts the
            // rows of the reloaded list.
            shown_after = list->topLevelItemCount();
            w->reject();
        });
        AbookDialog(nullptr, 0);
    }
    std::string file(const char* name) { return instance.home() + "/" + name; }
    static constexpr int kYes = int(QMessageBox::Yes);
    int shown_after = 0;
};

TEST_F(TransferTest, ExportWritesTheMappedFieldsOfEveryIndividualAndNoGroup) {
    const uint32_t smith = contact(personal, {.first = "John", .last = "Smith", .fax = "123"});
    group(personal, "Team", {smith});
    answers = {kYes};
    // The name has no extension, so .csv is taken from the filter. The group is selected along
    // with Smith but yields no line.
    run("1031", file("list"), "Comma-delimited (*.csv)", {2, 4});
    EXPECT_EQ(slurp(file("list.csv")), "Smith,123\r\n");
    ASSERT_EQ(messages, (std::vector<int>{61279, 43}));
    // The question names the file with the extension added, so the user sees what will really be
    // written.
    EXPECT_EQ(texts[1], "Export address book entries to comma separated value file list.csv?");
    // No at the first question, Cancel at the second: nothing written.
    for (int answer : {int(QMessageBox::No), kYes}) {
        answers = {answer, int(QMessageBox::Cancel)};
        run("1031", file("none.csv"), "Comma-delimited (*.csv)", {2});
        EXPECT_FALSE(QFile::exists(QString::fromStdString(file("none.csv"))));
    }
}

TEST_F(TransferTest, CommasBecomeSpacesInCsvOnlyAndLineBreaksTravelAsVt) {
    contact(personal, {.first = "Ann", .address = "1 Road\r\nTown", .comment = "a, b"});
    struct Case {
        const char* name;
        const char* filter;
        const char* bytes;
        int question;
    };
    // A known extension wins over the filter: c.csv is comma-separated under the tab filter, and
    // t.TXT is tab-separated although it is in capitals. The question follows the format for these
    // two, 43 and 44, and is 45 for o.dat.
    const Case cases[] = {
        {"c.csv", "Tab-delimited (*.txt)", "Ann,1 Road\x0bTown,a  b\r\n", 43},
        {"t.TXT", "Comma-delimited (*.csv)", "Ann\t1 Road\x0bTown\ta, b\r\n", 44},
        // Another extension follows the filter chosen.
        {"o.dat", "Tab-delimited (*.txt)", "Ann\t1 Road\x0bTown\ta, b\r\n", 45},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The messages would otherwise pile up over the passes and the exact comparison would fail
        // from the second one on.
        messages.clear();
        answers = {kYes};
        run("1031", file(c.name), c.filter, {1, 7, 8});
        EXPECT_EQ(slurp(file(c.name)), c.bytes);
        EXPECT_EQ(messages, (std::vector<int>{61279, c.question}));
    }
    // Back in: the address has its two lines again.
    for (const auto& [id, r] : contacts(personal))
        DsaDeleteContact(id);
    // The old entries were deleted above, so the single contact found afterwards can only come
    // from the file.
    run("1030", file("c.csv"), "Comma-delimited (*.csv)", {1, 7, 8});
    const auto back = contacts(personal);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_STREQ(back[0].second.address, "1 Road\r\nTown");
    // The comma lost in the export does not come back; only VT is turned into a line break again.
    EXPECT_STREQ(back[0].second.comment, "a  b");
    EXPECT_EQ(shown_after, 1);
}

TEST_F(TransferTest, ImportSaysDuplicatesOnceAndTakesLongLinesWhole) {
    contact(personal, {.first = "Ann", .last = "Lee", .fax = "1"});
    const std::string long_comment(300, 'c');
    // The first two lines match the stored Ann Lee apart from case and comment. The last line has
    // no line ending and holds the byte C4, which is not valid UTF-8 there.
    spit(file("in.csv"), "ann,LEE,1,x\r\nANN,lee,1,y\r\nBob,Roe,2," + long_comment +
                             "\r\nBob,Roe,2,again\r\nCid,\xc4rger,3,z");
    run("1030", file("in.csv"), "Comma-delimited (*.csv)", {1, 2, 4, 8});
    // Two duplicates were skipped, yet message 46 came once.
    EXPECT_EQ(messages, std::vector<int>{46});
    std::map<std::string, int> count;
    std::string bob_comment, cid_last;
    for (const auto& [id, r] : contacts(personal)) {
        ++count[r.first_name];
        // Two Bobs exist; the length test picks the one with the long comment, as the other has
        // just "again".
        if (std::string(r.first_name) == "Bob" && std::strlen(r.comment) > 10)
            bob_comment = r.comment;
        if (std::string(r.first_name) == "Cid")
            cid_last = r.last_name;
    }
    // Equal lines of one file both come in; the check sees only what was shown.
    EXPECT_EQ(count, (std::map<std::string, int>{{"Ann", 1}, {"Bob", 2}, {"Cid", 1}}));
    EXPECT_EQ(bob_comment, std::string(255, 'c'));
    // C4 is read as Windows-1252 and stored as the UTF-8 pair C3 84.
    EXPECT_EQ(cid_last, "\xc3\x84rger");
    // One Ann, two Bobs and one Cid.
    EXPECT_EQ(shown_after, 4);
}

TEST_F(TransferTest, AVCardExportParsesWithVobjectAndAVobjectVCardFourImports) {
    contact(personal, {.first = "J\xc3\xb6rg",
                       .last = "Smith",
                       .fax = "123",
                       .email = "j@x.org",
                       .phone = "456",
                       .company = "A, B; C",
                       .address = "1 Road\r\nTown",
                       .comment = "first\r\nsecond",
                       .title = "Chief"});
    answers = {kYes};
    run("1031", file("cards"), "vCard (*.vcf)", {});
    EXPECT_EQ(messages, (std::vector<int>{61279, 45}));
    // vobject is an independent parser, so an escaping mistake shared by the program's writer and
    // reader would still show here.
    const orvltest::RunResult dump =
        orvltest::run({"/usr/bin/python3", VCARDS_SCRIPT, "dump", file("cards.vcf")});
    ASSERT_EQ(dump.exit_code, 0) << dump.err;
    // The comma and semicolon in the company must come back as one value, and FN must be built
    // from first and last name. Line breaks reach the parser as a plain newline.
    EXPECT_EQ(dump.out, "{\"email\": \"j@x.org\", \"fax\": \"123\", \"first\": \"J\xc3\xb6rg\", "
                        "\"fn\": \"J\xc3\xb6rg Smith\", \"last\": \"Smith\", \"note\": "
                        "\"first\\nsecond\", \"org\": \"A, B; C\", \"phone\": \"456\", "
                        "\"street\": \"1 Road\\nTown\", \"title\": \"Chief\", \"version\": "
                        "\"3.0\"}\n");
    const orvltest::RunResult made =
        orvltest::run({"/usr/bin/python3", VCARDS_SCRIPT, "make4", file("four.vcf")});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    // The comma filter is passed on purpose: the .vcf extension is enough to have the file read as
    // cards.
    run("1030", file("four.vcf"), "Comma-delimited (*.csv)", {});
    bool found = false;
    for (const auto& [id, r] : contacts(personal)) {
        // The exported contact is still in the book, so the imported one is looked up by its last
        // name.
        if (std::string(r.last_name) != "Vier")
            continue;
        found = true;
        EXPECT_STREQ(r.first_name, "Vera");
        EXPECT_STREQ(r.fax_number, "5554004");
        EXPECT_STREQ(r.phone_number, "5554005");
        EXPECT_STREQ(r.email, "vera@example.org");
        EXPECT_STREQ(r.company, "Vier GmbH");
        EXPECT_STREQ(r.title, "Leiterin");
        EXPECT_STREQ(r.comment, "line one\r\nline two; with, marks");
        EXPECT_STREQ(r.address, "Weg 4\r\nOrt\r\n4444");
        // The card has both a fax number and an e-mail, and delivery is 1 as for a fax alone.
        EXPECT_EQ(r.delivery, 1u);
    }
    // Without this the test would pass when no card was imported, because the checks in the loop
    // would never run.
    EXPECT_TRUE(found);
}

TEST_F(TransferTest, ThePrintedTableHasTheHeaderCutColumnsAndGroupRows) {
    // The 20 letters exceed the first column, which prints 14 characters and a space. The company
    // is cut in the same way to 12 characters, "Company Name".
    const uint32_t a = contact(personal, {.first = "Abcdefghijklmnopqrst",
                                          .last = "Lee",
                                          .fax = "555",
                                          .email = "a@x.org",
                                          .phone = "1",
                                          .company = "Company Name Long"});
    group(personal, "Team", {a});
    group(personal, "Staff", {a});
    const std::string pdf = file("print.pdf");
    // Gives the print its output file in advance, so run gets no path and no filter.
    orvl::rolodeck::testhooks::print_to(pdf);
    run("1028", "", "", {});
    // The print is in an 8-point fixed-pitch face: 4.8 points a character.
    const orvltest::RunResult text = orvltest::run({"pdftotext", "-fixed", "4.8", pdf, "-"});
    ASSERT_EQ(text.exit_code, 0) << text.err;
    const std::string header = "First          Last           Company      Phone            "
                               "Fax              Email";
    EXPECT_NE(text.out.find(header), std::string::npos) << text.out;
    // The page header: the title, and the page number in the 102nd column.
    const size_t title = text.out.find("Orvella Address Book");
    ASSERT_NE(title, std::string::npos);
    // Counts from the first letter of the title to the line's end, so the page number is the last
    // character of the line.
    EXPECT_EQ(text.out.find('\n', title) - title, 102u);
    EXPECT_NE(text.out.find("Abcdefghijklmn Lee            Company Name 1                "
                            "555              a@x.org"),
              std::string::npos)
        << text.out;
    // These are the first 15 letters, one more than the column may show.
    EXPECT_EQ(text.out.find("Abcdefghijklmno"), std::string::npos);
    // A group has its name in the first column and the word (Group) where a contact has the last
    // name.
    EXPECT_NE(text.out.find("Team           (Group)"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("Staff          (Group)"), std::string::npos) << text.out;
}

TEST_F(TransferTest, CardsThatCannotBeImportedAreCountedOnceAtTheEnd) {
    // Of the three cards the first is complete, the second has no name and the third has a name
    // but no END, so two are counted.
    spit(file("mixed.vcf"), "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Good;Gil;;;\r\nFN:Gil Good\r\n"
                            "END:VCARD\r\nBEGIN:VCARD\r\nVERSION:3.0\r\nTEL:1\r\nEND:VCARD\r\n"
                            "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Cut;Off;;;\r\n");
    run("1030", file("mixed.vcf"), "Comma-delimited (*.csv)", {});
    EXPECT_EQ(messages, std::vector<int>{48});
    EXPECT_EQ(texts, std::vector<std::string>{"2 lines of the file were not imported."});
    ASSERT_EQ(contacts(personal).size(), 1u);
    EXPECT_STREQ(contacts(personal)[0].second.last_name, "Good");
    // A file that cannot be read: message 47, nothing made.
    messages.clear();
    run("1030", file("missing.csv"), "Comma-delimited (*.csv)", {1});
    // Comparing the whole list also shows that the count message 48 does not follow when nothing
    // could be read.
    EXPECT_EQ(messages, std::vector<int>{47});
}

} // namespace

namespace {

// The server lost in the middle of an import (at the duplicate's message):
// the lines left are counted once as not imported, the reload after the
// import says once that the book can not be read, and the server, started
// again on the same data, holds the line made before whole and none after.
TEST_F(TransferTest, TheServerLostMidImportIsToldOnceAndNothingIsHalfWritten) {
    contact(personal, {.last = "Smith", .fax = "2"});
    // New is stored, Smith repeats the contact made above and raises message 46, and Late and
    // Later are left for the time after the server is gone.
    spit(file("lost.csv"), "New,1\r\nSmith,2\r\nLate,3\r\nLater,4\r\n");
    messages.clear();
    texts.clear();
    // Replaces the fixture's message hook, so this one has to record the messages itself. Stopping
    // the server from inside the message fixes the moment: after the second line and before the
    // third.
    orvl::rolodeck::testhooks::on_message([this](int id, const std::string& text) {
        messages.push_back(id);
        texts.push_back(text);
        if (id == 46)
            server.reset(); // gone before the lines after the duplicate
        // The import goes on after this answer and meets the lost connection by itself.
        return int(QMessageBox::Ok);
    });
    run("1030", file("lost.csv"), "Comma-delimited (*.csv)", {2, 4});
    // In order these are the duplicate, the count of lines not imported and the reload that
    // failed.
    EXPECT_EQ(messages, (std::vector<int>{46, 48, 31}));
    ASSERT_GE(texts.size(), 2u);
    // Of four lines one was stored and one was a duplicate, which is not counted here; two remain.
    EXPECT_EQ(texts[1], "2 lines of the file were not imported.");
    EXPECT_EQ(shown_after, 0);

    ASSERT_NO_FATAL_FAILURE(start_server({orvltest::bin_path("dsa_server_host"), "1"}));
    // Logs out until the call reports an error, so no login from before the loss is left when the
    // new one is made.
    while (DsaLogoutHYL(0) == 0) {
    }
    // The user id is filled anew, as the login belongs to the restarted server.
    ASSERT_EQ(orvltest::login_when_found(orvltest::host_name().c_str(), "Orvella", &user_id), 0);
    std::vector<std::string> last_names;
    for (const auto& [id, c] : contacts(personal)) {
        last_names.push_back(c.last_name);
        if (std::string(c.last_name) == "New")
            EXPECT_STREQ(c.fax_number, "1");
    }
    std::sort(last_names.begin(), last_names.end());
    // The exact list shows both halves: New survived the stop with its fax number, and neither
    // Late nor Later was written.
    EXPECT_EQ(last_names, (std::vector<std::string>{"New", "Smith"}));
}

} // namespace
