// Outgoing messages through the server and the fax redirector: the message
// document of cover page, text and attachments, rendered by the fax printer,
// and one fax job per recipient.
#include "fixture.h"

#include "faxcups.h"

#include "childproc.h"
#include "guitest/guitest.h"
#include "instance/instance.h"
#include "mapilayer/message.h"
#include "osglue/sysclock.h"
#include "relaypeer.h"

#include <atomic>
#include <thread>

namespace xptest {
namespace {

// An attachment of a test message.
struct Part {
    // By-value is the default, but the test tables name the method in every entry, because their
    // braces fill the members in declaration order: method, the three names, data, inner text,
    // inner parts.
    ULONG method = ATTACH_BY_VALUE;
    // An empty name means that the property is left unset on the attachment, not set to an empty
    // string, so a case can try any mix of present and absent names.
    std::string long_name, file_name, display;
    // The meaning follows the method: a path for ATTACH_BY_REFERENCE, nothing for
    // ATTACH_EMBEDDED_MSG, and the raw bytes of the attachment for any other method.
    std::string data;
    // For ATTACH_EMBEDDED_MSG: the inner message's text and parts.
    std::string inner_body;
    std::vector<Part> inner;
};

// Fixture for messages submitted through the logon. A test notes the highest job id, builds a
// message in memory, submits it, then compares the jobs above that id, the recipient rows and the
// save count with what it expects.
class Outgoing : public TransportTest {
protected:
    // A fatal failure in a called function returns only from that function, so each step is
    // wrapped to end SetUp as well instead of going on without a server or a logon.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(TransportTest::SetUp());
        ASSERT_NO_FATAL_FAILURE(log_on());
        ASSERT_EQ(DsaGetWellKnownId(DSA_WK_OUT_BOX, &outbox), 0);
        if (!printing())
            return;
        // An empty result means the printer runs. A reason beginning with "skip:" skips the test,
        // and any other text fails it.
        const std::string why = printer.start();
        if (why.rfind("skip:", 0) == 0)
            GTEST_SKIP() << why;
        ASSERT_EQ(why, "");
    }
    void TearDown() override {
        // The redirector goes first, while what the base fixture set up is still there.
        printer.redirector.reset();
        TransportTest::TearDown();
    }
    // SetUp asks this after construction, so an override in a derived fixture is honoured.
    virtual bool printing() const { return true; }

    // Writes the text and the parts into a message and calls itself for embedded messages. It
    // returns void because the ASSERT macros need that. The outer message is left unsaved, since
    // tests count its saves after the submit.
    static void fill(Message* msg, const std::string& body, const std::vector<Part>& parts) {
        if (!body.empty())
            ASSERT_EQ(set(msg, {Prop::text(PR_BODY, body)}), S_OK);
        for (const Part& p : parts) {
            ULONG n = 0;
            Ref<Attach> a;
            ASSERT_EQ(msg->CreateAttach(nullptr, 0, &n, a.out()), S_OK);
            Row props{Prop::number(PR_ATTACH_METHOD, p.method)};
            if (!p.long_name.empty())
                props.push_back(Prop::text(PR_ATTACH_LONG_FILENAME, p.long_name));
            if (!p.file_name.empty())
                props.push_back(Prop::text(PR_ATTACH_FILENAME, p.file_name));
            if (!p.display.empty())
                props.push_back(Prop::text(PR_DISPLAY_NAME, p.display));
            // By reference only the path is stored and the file is never read here. OLE and
            // unknown methods take the last branch and carry their bytes as plain binary data.
            if (p.method == ATTACH_BY_REFERENCE)
                props.push_back(Prop::text(PR_ATTACH_PATHNAME, p.data));
            else if (p.method != ATTACH_EMBEDDED_MSG)
                props.push_back(Prop::binary(PR_ATTACH_DATA_BIN, p.data));
            ASSERT_EQ(set(a.get(), props), S_OK);
            // The inner message can be opened only once the attachment has its method. Saving runs
            // from the inside out: the inner message first, then the attachment that holds it, as
            // MAPI keeps the inner changes only through the attachment's own save.
            if (p.method == ATTACH_EMBEDDED_MSG) {
                Ref<Unknown> inner;
                ASSERT_EQ(a->OpenProperty(PR_ATTACH_DATA_OBJ, IID_IMessage, 0,
                                          MAPI_CREATE | MAPI_MODIFY, inner.out()),
                          S_OK);
                // OpenProperty hands back the base interface. The cast down is valid because
                // IID_IMessage was the interface asked for.
                Message* im = static_cast<Message*>(static_cast<Unknown*>(inner.get()));
                ASSERT_NO_FATAL_FAILURE(fill(im, p.inner_body, p.inner));
                ASSERT_EQ(im->SaveChanges(0), S_OK);
            }
            ASSERT_EQ(a->SaveChanges(0), S_OK);
        }
    }
    // Converts the row to a MAPI property array, sets it and releases the array whether or not
    // SetProps succeeded. The result is that of the first step that failed.
    static SCODE set(MAPIProp* obj, const Row& values) {
        const MemoryRoutines m = mapitest::counting_routines();
        ULONG n = 0;
        SPropValue* v = nullptr;
        if (SCODE s = row_to_values(m, values, &n, &v); s != S_OK)
            return s;
        const SCODE s = obj->SetProps(n, v, nullptr);
        m.release(v);
        return s;
    }
    // Returns a value, so it can use only EXPECT checks: a failure is recorded and building goes
    // on. Only a message that could not be created ends it early, with an empty reference.
    Ref<Message> message(const std::string& body, const std::vector<Part>& parts,
                         const std::vector<Row>& recipients, Row header = {}) {
        Ref<Message> msg;
        EXPECT_EQ(CreateMemoryMessage(m, msg.out()), S_OK);
        if (!msg)
            return msg;
        fill(msg.get(), body, parts);
        if (!header.empty())
            EXPECT_EQ(set(msg.get(), header), S_OK);
        auto* list = static_cast<ADRLIST*>(m.alloc(adr_list_size(ULONG(recipients.size()))));
        // The row is taken by copy, so the two properties added here don't reach the caller's row.
        for (Row r : recipients) {
            // Each recipient starts at 0, not yet handled. The tests later look for 1 on rows that
            // were dealt with and for an unchanged 0 where nothing was faxed.
            r.push_back(Prop::number(PR_RESPONSIBILITY, 0));
            r.push_back(Prop::number(PR_RECIPIENT_TYPE, MAPI_TO));
            EXPECT_EQ(row_to_srow(m, r, list->aRow[list->cRows]), S_OK);
            // The count doubles as the index of the row being filled and goes up only after the
            // conversion, so it covers just the rows already written.
            ++list->cRows;
        }
        EXPECT_EQ(msg->ModifyRecipients(MODRECIP_ADD, list), S_OK);
        FreePadrlist(m, list);
        return msg;
    }
    static Row one_off(const std::string& name, const std::string& number) {
        return {Prop::text(PR_DISPLAY_NAME, name), Prop::text(PR_ADDRTYPE, "FAX"),
                Prop::text(PR_EMAIL_ADDRESS, number)};
    }

    // SubmitMessage on the spooler's thread while this one runs the
    // redirector.
    SCODE submit(Message* msg) {
        std::atomic<bool> done{false};
        // The spooler thread writes the result before it sets the flag, and this thread reads it
        // after the join, so only the flag has to be atomic.
        SCODE result = MAPI_E_CALL_FAILED;
        std::thread spooler([&] {
            result = logon->SubmitMessage(0, msg, nullptr, nullptr);
            done = true;
        });
        // This thread must stay in the wait, because the redirector is served from here and the
        // submit depends on its answers. When the limit passes, the join below still blocks until
        // SubmitMessage returns.
        orvl::guitest::wait_until([&] { return done.load(); }, 900000);
        spooler.join();
        return result;
    }

    // The fax jobs filed since `before` (ids above it), oldest first.
    std::vector<std::pair<uint32_t, DsaFaxJobRecord>> jobs(uint32_t above = 0) {
        std::vector<std::pair<uint32_t, DsaFaxJobRecord>> out;
        DsaSet* set = nullptr;
        uint16_t n = 0;
        if (DsaEstablishSet(3, outbox, 0, &set, &n) != 0)
            return out;
        for (uint16_t i = 0; i < n; ++i) {
            uint32_t id = 0, type = 0;
            DsaFaxJobRecord r{};
            // The order of the conditions matters: the id is valid only after DsaGetMember, and
            // the record is read only for ids that pass the filter. A member that can't be read is
            // left out.
            if (DsaGetMember(set, i, &id) == 0 && id > above && DsaGetJobInfo(id, &type, &r) == 0)
                out.emplace_back(id, r);
        }
        // The records were copied into the result, so the set can go before sorting.
        DsaReleaseSet(set);
        // The set's own order is not relied on. Tests index the result by position, so the ids
        // decide it.
        std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.first < b.first; });
        return out;
    }
    // The highest id in the outbox, or 0 when it is empty. Passed to jobs() as the lower bound, it
    // hides what earlier cases filed.
    uint32_t last_job() {
        const auto j = jobs();
        return j.empty() ? 0 : j.back().first;
    }
    static uint16_t pages_of(uint32_t id) {
        // Starts at 0, so a failed query also shows up as a wrong page count.
        uint16_t pages = 0;
        uint32_t size = 0;
        EXPECT_EQ(DsaGetDocStats(id, &pages, &size), 0);
        return pages;
    }
    // The recipient rows of a message after the submit.
    std::vector<Row> rows_of(Message* msg) {
        Ref<MAPITable> t;
        EXPECT_EQ(msg->GetRecipientTable(0, t.out()), S_OK);
        SRowSet* rows = nullptr;
        EXPECT_EQ(HrQueryAllRows(t.get(), nullptr, nullptr, nullptr, 0, &rows), S_OK);
        std::vector<Row> out;
        // The null check covers a failed query: its EXPECT only records the failure, and the loop
        // still runs.
        for (ULONG i = 0; rows && i < rows->cRows; ++i)
            out.push_back(row_from_values(rows->aRow[i].lpProps, rows->aRow[i].cValues));
        FreeProws(m, rows);
        return out;
    }
    // No job since `before`, the one recipient row left unhandled and the
    // message not saved.
    void expect_nothing_filed(Message* msg, uint32_t before) {
        EXPECT_TRUE(jobs(before).empty());
        const std::vector<Row> rows = rows_of(msg);
        // Fatal, because the next check indexes the first row. Callers must therefore submit to
        // exactly one recipient.
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(find_prop(rows[0], PR_RESPONSIBILITY)->num, 0);
        EXPECT_EQ(message_save_count(msg), 0u);
    }
    // The text Tesseract reads on a page of a document.
    std::string read_page(uint32_t doc, uint32_t page) {
        // The same file name serves each call, so the image of one page is replaced by the next.
        // Pages count from 1, and page 1 is the cover.
        const std::string tif = files.file("page.tif");
        uint32_t w = 0, h = 0, x = 0, y = 0;
        EXPECT_EQ(DsaExportImgPage(doc, page, tif.c_str(), &w, &h, &x, &y), 0);
        return ocr_page_text(tif, files);
    }

    FaxPrinter printer;
    orvltest::TempDir files;
    uint32_t outbox = 0;
};

// Makes one content stream per page, each with just a black square of 72 by 72 units and its lower
// left corner at (72, 648). The pages hold no words, so text read from a page can't come from such
// an attachment.
std::string pdf(int pages) {
    std::vector<std::string> content(pages, "0 g 72 648 72 72 re f\n");
    return orvltest::fax::make_pdf(content);
}

// What was rendered since `before` titles: the kinds of the temporary
// files ("att.pdf", "msg.txt", "cvr.txt"), sorted.
std::vector<std::string> rendered_since(const std::vector<std::string>& before) {
    std::vector<std::string> kinds;
    for (const std::string& t : FaxPrinter::job_titles()) {
        // A title seen before the submit is skipped, which tells old and new jobs apart by title
        // alone.
        if (std::find(before.begin(), before.end(), t) != before.end())
            continue;
        const auto dot = t.rfind('.');
        // Keeps the first three characters and the last extension, dropping the varying part
        // between them: a title such as "att12.pdf" becomes "att.pdf".
        kinds.push_back(t.substr(0, 3) + (dot == std::string::npos ? "" : t.substr(dot)));
    }
    // Sorting makes the comparison independent of the rendering order. The expected lists have to
    // be written in sorted order too.
    std::sort(kinds.begin(), kinds.end());
    return kinds;
}

// The edge cases of building the message document: what each message's
// job holds (the cover page first) and which files were rendered.
TEST_F(Outgoing, MessageDocumentsOfTheEdgeCases) {
    using V = std::vector<std::string>;
    struct Case {
        const char* what;
        std::string body;
        std::vector<Part> parts;
        // For the embedded message this is 1 cover, 1 page of inner text, 2 of inner.pdf and 1 of
        // after.pdf, so 5. With the 300-character name only that PDF counts, so 1 + 1 = 2.
        uint16_t pages; // of the job, the cover included
        // One entry per rendered file, not per page: a two-page PDF appears once, and duplicates
        // stay in the list.
        V rendered;
    } cases[] = {
        {"a two-character text beside two attachments adds no text page",
         "ab",
         {{ATTACH_BY_VALUE, "one.pdf", "", "", pdf(1)},
          {ATTACH_BY_VALUE, "two.pdf", "", "", pdf(1)}},
         3,
         V{"att.pdf", "att.pdf", "cvr.txt"}},
        {"two dots in the long name: the display name's extension",
         "",
         {{ATTACH_BY_VALUE, "notes.final.pdf", "", "notes.txt", "Plain words of a note.\n"}},
         2,
         V{"att.txt", "cvr.txt"}},
        {"no dot in any name: skipped, the message still goes",
         "Hello there, this is the text.\n",
         {{ATTACH_BY_VALUE, "README", "", "README", pdf(2)}},
         2,
         V{"cvr.txt", "msg.txt"}},
        {"an embedded message adds its text and attachments, then the next attachment",
         "",
         {{ATTACH_EMBEDDED_MSG,
           "",
           "",
           "Inner",
           "",
           "The embedded text is here.\n",
           {{ATTACH_BY_VALUE, "inner.pdf", "", "", pdf(2)}}},
          {ATTACH_BY_VALUE, "after.pdf", "", "", pdf(1)}},
         5,
         V{"att.pdf", "att.pdf", "cvr.txt", "msg.txt"}},
        {"by reference: nothing outside the message is faxed",
         "",
         {{ATTACH_BY_REFERENCE, "", "", "passwd.txt", "/etc/passwd"}},
         1,
         V{"cvr.txt"}},
        {"an OLE object and an unknown method are skipped",
         "",
         {{ATTACH_OLE, "", "", "sheet.xls", "OLE bytes"}, {7, "", "", "odd.pdf", pdf(1)}},
         1,
         V{"cvr.txt"}},
        {"a 300-character name; an extension of more than 8 characters is skipped",
         "",
         {{ATTACH_BY_VALUE, std::string(296, 'n') + ".pdf", "", "", pdf(1)},
          {ATTACH_BY_VALUE, "x.abcdefghij", "", "", pdf(1)},
          {ATTACH_BY_VALUE, "", "", "", pdf(1)}},
         2,
         V{"att.pdf", "cvr.txt"}},
        {"a name's path gives only its extension",
         "",
         {{ATTACH_BY_VALUE, "../../x/evil.pdf", "", "plain.pdf", pdf(1)}},
         2,
         V{"att.pdf", "cvr.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Jobs and printer titles pile up across the cases, so both marks are taken anew before
        // each submit.
        const uint32_t before = last_job();
        const std::vector<std::string> titles = FaxPrinter::job_titles();
        Ref<Message> msg =
            message(c.body, c.parts, {one_off("Jane Roe", "5551234")},
                    {Prop::text(PR_SUBJECT, "Quarterly"), Prop::text(PR_DISPLAY_TO, "Jane Roe")});
        ASSERT_EQ(submit(msg.get()), S_OK) << ::testing::PrintToString(printer.messages);
        const auto made = jobs(before);
        ASSERT_EQ(made.size(), 1u);
        EXPECT_EQ(pages_of(made[0].first), c.pages);
        // The job's page range has to agree with the document's own count, or pages would be
        // missing from the fax.
        EXPECT_EQ(made[0].second.ending_page, c.pages);
        EXPECT_EQ(rendered_since(titles), c.rendered);
        const std::vector<Row> rows = rows_of(msg.get());
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(find_prop(rows[0], PR_RESPONSIBILITY)->num, 1);
        EXPECT_NE(find_prop(rows[0], PR_DELIVER_TIME), nullptr);
        // A single save, made by the submit itself, since building the message never saves it.
        EXPECT_EQ(message_save_count(msg.get()), 1u);
    }
}

// A 3-page message: the cover says 4 pages and is page 1 of every job; a
// group of three, one without a fax number, gives two jobs and counts as
// delivered; a one-off recipient's number is its address.
TEST_F(Outgoing, CoverPageAndOneJobPerRecipient) {
    uint32_t book = 0;
    ASSERT_TRUE(NuGetPrivateAddressBook(orvella, &book));
    // The record starts zeroed, so fields not filled in are empty strings. An empty fax argument
    // makes a contact that can't be faxed.
    auto contact = [&](const char* last, const char* first, const char* fax) {
        DsaContactRecord c{};
        std::strcpy(c.last_name, last);
        std::strcpy(c.first_name, first);
        std::strcpy(c.fax_number, fax);
        std::strcpy(c.company, "Members Inc");
        uint32_t id = 0;
        EXPECT_EQ(DsaCreateContact(&c, book, &id), 0);
        return id;
    };
    const std::vector<uint32_t> members = {contact("Ash", "Amy", "5552001"),
                                           contact("Birch", "Ben", ""),
                                           contact("Cedar", "Cal", "5552003")};
    DsaNameRecord g{};
    std::strcpy(g.name, "Trees");
    uint32_t group = 0;
    ASSERT_EQ(DsaCreateGroup(&g, book, &group), 0);
    DsaLock* lock = nullptr;
    // The write needs the lock that this read hands out, so the group is read first even though it
    // is still empty.
    ASSERT_EQ(DsaReadGroup(group, &g, &lock, 0, nullptr, nullptr), 0);
    ASSERT_EQ(DsaWriteGroup(lock, &g, 3, members.data()), 0);

    const uint32_t before = last_job();
    // The group row has no address of its own. It is tied to the address book by the MAPI_DISTLIST
    // value and the group's id.
    Row group_row{Prop::text(PR_DISPLAY_NAME, "Trees"), Prop::text(PR_ADDRTYPE, "FAX"),
                  Prop::number(0x70010003, MAPI_DISTLIST), Prop::number(0x70020003, group)};
    // Carries a number to dial, but the value 3 where the group row has MAPI_DISTLIST. The checks
    // below expect no job for it.
    Row kind_other{Prop::text(PR_DISPLAY_NAME, "Odd"), Prop::text(PR_EMAIL_ADDRESS, "5553000"),
                   Prop::number(0x70010003, 3)};
    Ref<Message> msg = message(
        "Dear reader,\nthe quarterly figures follow.\n",
        {{ATTACH_BY_VALUE, "figures.pdf", "", "", pdf(2)}},
        {one_off("Jane Roe", "5551234"), group_row, kind_other},
        {Prop::text(PR_SUBJECT, "Quarterly figures"), Prop::text(PR_DISPLAY_TO, "Jane Roe")});
    ASSERT_EQ(submit(msg.get()), S_OK) << ::testing::PrintToString(printer.messages);
    const auto made = jobs(before);
    // One job for Jane Roe, two for the group since Ben Birch has no number, and none for the odd
    // row: 1 + 2 + 0 = 3.
    ASSERT_EQ(made.size(), 3u);
    std::vector<std::string> numbers, names, connections;
    for (const auto& [id, r] : made) {
        numbers.push_back(r.recip_fax_no);
        names.push_back(r.recip_name);
        connections.push_back(r.connection_id);
        // 1 cover page, 1 page of text and 2 from figures.pdf. Each recipient's job holds the
        // whole document.
        EXPECT_EQ(pages_of(id), 4u);
        EXPECT_EQ(r.starting_page, 1u);
        EXPECT_EQ(r.ending_page, 4u);
        EXPECT_STREQ(r.sender_name, "Sam Sender");
        EXPECT_STREQ(r.sender_company, "Sender Works");
        EXPECT_STREQ(r.creator_id_text, "Untitled");
        EXPECT_EQ(r.value1321, 1u);
    }
    // Jobs follow the order of the recipient rows, and within the group the order in which its
    // members were written.
    EXPECT_EQ(numbers, (std::vector<std::string>{"5551234", "5552001", "5552003"}));
    EXPECT_EQ(names, (std::vector<std::string>{"Jane Roe", "Amy Ash", "Cal Cedar"}));
    EXPECT_EQ(connections[0], "Jane Roe@5551234");
    // The second job is the group's first member. Its company comes from the contact record, as
    // the message names no company.
    EXPECT_STREQ(made[1].second.recip_company, "Members Inc");

    // Page 1 of every job is the cover page.
    for (const auto& [id, r] : made) {
        const std::string text = read_page(id, 1);
        EXPECT_NE(text.find("Total Pages: 4"), std::string::npos) << text;
        EXPECT_NE(text.find("Quarterly figures"), std::string::npos) << text;
    }

    const std::vector<Row> rows = rows_of(msg.get());
    ASSERT_EQ(rows.size(), 3u);
    for (const Row& r : rows) {
        SCOPED_TRACE(find_prop(r, PR_DISPLAY_NAME)->bytes);
        // Handled does not mean delivered: the odd row also gets 1 and a report time, so that
        // nobody tries it again.
        EXPECT_EQ(find_prop(r, PR_RESPONSIBILITY)->num, 1);
        EXPECT_NE(find_prop(r, PR_REPORT_TIME), nullptr);
        const bool odd = find_prop(r, PR_DISPLAY_NAME)->bytes == "Odd";
        // Just the delivered rows have a delivery time. The odd row has a diagnostic code instead,
        // and a missing code is counted as 0 below.
        EXPECT_EQ(find_prop(r, PR_DELIVER_TIME) != nullptr, !odd);
        const Prop* diag = find_prop(r, PR_NDR_DIAG_CODE);
        EXPECT_EQ(diag ? diag->num : 0, odd ? 32 : 0);
    }
}

// A message without subject, To or Cc still gets its cover page and goes.
TEST_F(Outgoing, AMessageWithoutHeadersGoes) {
    const uint32_t before = last_job();
    Ref<Message> msg =
        message("", {{ATTACH_BY_VALUE, "a.pdf", "", "", pdf(1)}}, {one_off("Jane Roe", "5551234")});
    ASSERT_EQ(submit(msg.get()), S_OK);
    const auto made = jobs(before);
    ASSERT_EQ(made.size(), 1u);
    // The cover and the one PDF page. The missing body adds no page, and the total printed on the
    // cover has to match.
    EXPECT_EQ(pages_of(made[0].first), 2u);
    const std::string text = read_page(made[0].first, 1);
    EXPECT_NE(text.find("Total Pages: 2"), std::string::npos) << text;
}

// A part that was to be faxed and does not render fails the message: no
// job at all, the rows stay unhandled, and the logon names the part. A part
// the redirector refuses (HTML) is the content's fault, even inside an
// embedded message; the other parts before it do not make a job go.
TEST_F(Outgoing, ARefusedAttachmentMakesNoJobAndIsNamed) {
    const struct {
        const char* what;
        std::string body;
        std::vector<Part> parts;
        std::string named;
    } cases[] = {
        {"an HTML attachment after a PDF",
         "The text.\n",
         {{ATTACH_BY_VALUE, "a.pdf", "", "", pdf(1)},
          {ATTACH_BY_VALUE, "page.html", "", "", "<p>markup</p>"}},
         "page.html"},
        {"HTML inside an embedded message",
         "",
         {{ATTACH_EMBEDDED_MSG,
           "",
           "",
           "Inner",
           "",
           "The embedded text.\n",
           {{ATTACH_BY_VALUE, "inner.htm", "", "", "<p>markup</p>"}}}},
         "inner.htm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t before = last_job();
        Ref<Message> msg = message(c.body, c.parts, {one_off("Jane Roe", "5551234")},
                                   {Prop::text(PR_SUBJECT, "Refused")});
        // The submit still reports success. The failure shows only in the untouched rows and in
        // the logon's record of what was not faxed.
        ASSERT_EQ(submit(msg.get()), S_OK);
        expect_nothing_filed(msg.get(), before);
        const orvl::mailtransport::NotFaxed n = orvl::mailtransport::LastNotFaxed(logon.get());
        EXPECT_EQ(n.cause, orvl::mailtransport::NotFaxed::Cause::Content);
        // The name is that of the refused file itself, also when it sits inside an embedded
        // message, and not the name of the outer attachment.
        EXPECT_EQ(n.part, c.named);
        EXPECT_NE(std::find(printer.messages.begin(), printer.messages.end(), 520),
                  printer.messages.end());
    }
    // The next message that renders clears the record.
    Ref<Message> ok = message("Fine.\n", {}, {one_off("Jane Roe", "5551234")});
    ASSERT_EQ(submit(ok.get()), S_OK);
    EXPECT_EQ(orvl::mailtransport::LastNotFaxed(logon.get()).cause,
              orvl::mailtransport::NotFaxed::Cause::None);
}

// With printing() false, SetUp stops after the logon and the outbox lookup and never starts the
// printer. The tests here must therefore not expect any rendering.
class NoRedirector : public Outgoing {
protected:
    bool printing() const override { return false; }
};

// Without a redirector nothing renders: no job, the rows stay unhandled,
// and the call ends at once, not after the channel's time-out.
TEST_F(NoRedirector, TheRowsStayUnhandled) {
    const uint32_t before = last_job();
    Ref<Message> msg = message("Some text.\n", {}, {one_off("Jane Roe", "5551234")});
    const uint64_t start = orvl::osglue::clock::now_ms();
    // Called directly on this thread, since there is no redirector that would need it in the
    // meantime.
    EXPECT_EQ(logon->SubmitMessage(0, msg.get(), nullptr, nullptr), S_OK);
    EXPECT_LT(orvl::osglue::clock::now_ms() - start, 170000u) << "waited for the time-out";
    expect_nothing_filed(msg.get(), before);
    // The service's failure, for the first part it failed.
    const orvl::mailtransport::NotFaxed n = orvl::mailtransport::LastNotFaxed(logon.get());
    // The cause is Service where nothing could do the rendering, as opposed to Content, where a
    // part itself was refused.
    EXPECT_EQ(n.cause, orvl::mailtransport::NotFaxed::Cause::Service);
    // The body has no file name, so a fixed phrase stands for it.
    EXPECT_EQ(n.part, "the message text");
}

// The redirector takes the request and ends before it answers: the wait
// ends with it, not at the channel's time-out; nothing is faxed and the
// rows stay unhandled.
TEST_F(NoRedirector, ARedirectorEndingMidwayEndsTheWait) {
    const std::string run = orvl::instance::path(orvl::instance::Folder::Run);
    // The lock and the peer together make it look as if a redirector runs, so the submit sends its
    // request and waits instead of giving up at once.
    auto lock = orvltest::redirector_lock_elsewhere(run);
    auto peer =
        orvltest::relay_peer_receiving(orvl::instance::path(orvl::instance::Folder::Home), false);
    // The helpers above return objects and can't stop the test themselves, so failures they
    // recorded are caught here, before a thread is started.
    ASSERT_FALSE(HasFailure());
    const uint32_t before = last_job();
    Ref<Message> msg = message("Some text.\n", {}, {one_off("Jane Roe", "5551234")});
    std::atomic<bool> done{false};
    SCODE result = MAPI_E_CALL_FAILED;
    const uint64_t start = orvl::osglue::clock::now_ms();
    std::thread spooler([&] {
        result = logon->SubmitMessage(0, msg.get(), nullptr, nullptr);
        done = true;
    });
    // The request reached the stand-in; then it ends.
    EXPECT_EQ(peer->line().rfind("RECV ", 0), 0u);
    peer.reset();
    lock.reset();
    orvl::guitest::wait_until([&] { return done.load(); }, 170000);
    // The join has to come before the result is read, and also before the message and the local
    // variables the thread uses go away.
    spooler.join();
    EXPECT_EQ(result, S_OK);
    EXPECT_LT(orvl::osglue::clock::now_ms() - start, 170000u) << "waited for the time-out";
    EXPECT_TRUE(jobs(before).empty());
    const std::vector<Row> rows = rows_of(msg.get());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(find_prop(rows[0], PR_RESPONSIBILITY)->num, 0);
}

} // namespace
} // namespace xptest
