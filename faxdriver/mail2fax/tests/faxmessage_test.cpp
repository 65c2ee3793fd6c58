// The spooler's message filled from a mail message: cover texts always
// present, PR_BODY always opens, parts as by-value attachments with their
// names and bytes, embedded messages as attachments of method 5.
#include "mail2fax/faxmessage.h"
#include "mail2fax/spooler.h"

#include "mapilayer/message.h"

#include <gtest/gtest.h>

using namespace orvl::mail2fax;

namespace {

// Checks fill_message, add_recipients and the file name rules by reading a memory message back
// through its MAPI interfaces. This struct stands in for an SPropTagArray, a count followed by
// tags, and props_of and the table queries cast it to one. Properties come back as a Row, streams
// as a string. Attachments are found through the table first and then opened by number.
struct Tags {
    ULONG n;
    ULONG t[8];
};

Row props_of(MAPIProp* obj, std::initializer_list<ULONG> tags) {
    Tags t{static_cast<ULONG>(tags.size()), {}};
    // There is room for eight tags; a longer list would write past the array.
    std::copy(tags.begin(), tags.end(), t.t);
    ULONG n = 0;
    SPropValue* v = nullptr;
    obj->GetProps(reinterpret_cast<SPropTagArray*>(&t), 0, &n, &v);
    Row r = row_from_values(v, n);
    // The values are released only after the row has been made from them.
    spooler_memory().release(v);
    return r;
}

std::string stream_of(MAPIProp* obj, ULONG tag) {
    Ref<Unknown> u;
    if (obj->OpenProperty(tag, IID_IStream, 0, 0, u.out()) != S_OK)
        return "<none>";
    std::string s;
    EXPECT_TRUE(read_whole_stream(static_cast<Stream*>(u.get()), &s));
    return s;
}

TEST(FaxMessage, MissingTextsReadEmptyAndBodyAlwaysOpens) {
    MailMessage mail; // no subject, To, Cc or body
    Ref<Message> msg;
    ASSERT_EQ(CreateMemoryMessage(spooler_memory(), msg.out()), S_OK);
    ASSERT_EQ(fill_message(mail, msg.get()), S_OK);
    const Row r = props_of(msg.get(), {PR_SUBJECT, PR_DISPLAY_TO, PR_DISPLAY_CC});
    ASSERT_EQ(r.size(), 3u);
    for (const Prop& p : r) {
        // A property that is missing would come back as an error entry, so this tells an empty
        // text from an absent one.
        EXPECT_FALSE(p.is_error());
        EXPECT_EQ(p.bytes, "");
    }
    // The body must open even though has_body was not set.
    EXPECT_EQ(stream_of(msg.get(), PR_BODY), "");
}

TEST(FaxMessage, PartsBecomeAttachmentsInOrder) {
    MailMessage mail;
    mail.subject = "Report";
    mail.has_body = true;
    mail.body = "Hello";
    MailPart pdf;
    pdf.name = "q3.report.pdf";
    pdf.content_type = "application/pdf";
    // The length is given because the data holds a NUL: 4 + 1 + 3 = 8 bytes. Without it the string
    // would end after "%PDF".
    pdf.data = std::string("%PDF\0bin", 8);
    mail.parts.push_back(std::move(pdf));
    MailPart inner;
    inner.kind = MailPart::Kind::Embedded;
    inner.message = std::make_unique<MailMessage>();
    inner.message->subject = "Fwd";
    inner.message->body = "inner";
    mail.parts.push_back(std::move(inner));

    Ref<Message> msg;
    ASSERT_EQ(CreateMemoryMessage(spooler_memory(), msg.out()), S_OK);
    ASSERT_EQ(fill_message(mail, msg.get()), S_OK);
    EXPECT_EQ(stream_of(msg.get(), PR_BODY), "Hello");

    Ref<MAPITable> table;
    ASSERT_EQ(msg->GetAttachmentTable(0, table.out()), S_OK);
    // The order here fixes the indexes below: lpProps[0] is the number, lpProps[1] the method.
    Tags cols{2, {PR_ATTACH_NUM, PR_ATTACH_METHOD}};
    SRowSet* rows = nullptr;
    ASSERT_EQ(HrQueryAllRows(table.get(), reinterpret_cast<SPropTagArray*>(&cols), nullptr, nullptr,
                             0, &rows),
              S_OK);
    ASSERT_EQ(rows->cRows, 2u);
    // The numbers are copied out because the rows are freed before the attachments are opened.
    const ULONG first = rows->aRow[0].lpProps[0].Value.l;
    const ULONG second = rows->aRow[1].lpProps[0].Value.l;
    EXPECT_EQ(rows->aRow[0].lpProps[1].Value.l, LONG(ATTACH_BY_VALUE));
    EXPECT_EQ(rows->aRow[1].lpProps[1].Value.l, LONG(ATTACH_EMBEDDED_MSG));
    FreeProws(spooler_memory(), rows);

    Ref<Attach> a;
    ASSERT_EQ(msg->OpenAttach(first, nullptr, 0, a.out()), S_OK);
    const Row ap = props_of(a.get(), {PR_ATTACH_LONG_FILENAME, PR_ATTACH_EXTENSION});
    // Faxed under a name of one dot.
    EXPECT_EQ(ap[0].bytes, "q3_report.pdf");
    EXPECT_EQ(ap[1].bytes, ".pdf");
    EXPECT_EQ(stream_of(a.get(), PR_ATTACH_DATA_BIN), std::string("%PDF\0bin", 8));

    ASSERT_EQ(msg->OpenAttach(second, nullptr, 0, a.out()), S_OK);
    Ref<Unknown> u;
    ASSERT_EQ(a->OpenProperty(PR_ATTACH_DATA_OBJ, IID_IMessage, 0, 0, u.out()), S_OK);
    // The cast relies on IID_IMessage having been asked for in OpenProperty.
    auto* embedded = static_cast<Message*>(u.get());
    EXPECT_EQ(props_of(embedded, {PR_SUBJECT})[0].bytes, "Fwd");
    EXPECT_EQ(stream_of(embedded, PR_BODY), "inner");
}

TEST(FaxMessage, RecipientsAreAddedUnhandled) {
    Ref<Message> msg;
    ASSERT_EQ(CreateMemoryMessage(spooler_memory(), msg.out()), S_OK);
    // The row names neither a type nor a responsibility; the checks below expect add_recipients to
    // supply MAPI_TO and false.
    ASSERT_EQ(add_recipients(msg.get(), {{Prop::text(PR_DISPLAY_NAME, "Jane Roe"),
                                          Prop::text(PR_EMAIL_ADDRESS, "5551234")}}),
              S_OK);
    Ref<MAPITable> table;
    ASSERT_EQ(msg->GetRecipientTable(0, table.out()), S_OK);
    Tags cols{3, {PR_DISPLAY_NAME, PR_RECIPIENT_TYPE, PR_RESPONSIBILITY}};
    SRowSet* rows = nullptr;
    ASSERT_EQ(HrQueryAllRows(table.get(), reinterpret_cast<SPropTagArray*>(&cols), nullptr, nullptr,
                             0, &rows),
              S_OK);
    ASSERT_EQ(rows->cRows, 1u);
    EXPECT_STREQ(rows->aRow[0].lpProps[0].Value.lpszA, "Jane Roe");
    EXPECT_EQ(rows->aRow[0].lpProps[1].Value.l, LONG(MAPI_TO));
    EXPECT_EQ(rows->aRow[0].lpProps[2].Value.b, 0);
    FreeProws(spooler_memory(), rows);
}

TEST(FaxMessage, Extensions) {
    // The extension runs from the last dot and keeps its case. No dot, nothing after it, nine
    // characters or a slash within it all give an empty result.
    EXPECT_EQ(file_extension("a.pdf"), ".pdf");
    EXPECT_EQ(file_extension("a.b.TXT"), ".TXT");
    EXPECT_EQ(file_extension("noext"), "");
    EXPECT_EQ(file_extension("a.toolongext"), "");
    EXPECT_EQ(file_extension("a.p/f"), "");
    EXPECT_EQ(file_extension("trailing."), "");
}

// The names parts are faxed under, and the parts that can not be faxed.
TEST(FaxMessage, FaxFileNames) {
    auto part = [](std::string name, std::string type) {
        MailPart p;
        p.name = std::move(name);
        p.content_type = std::move(type);
        p.data = "x";
        return p;
    };
    // Dots before the last become underscores, as in "notes_final.txt". A name without an
    // extension takes one from the content type, and a part without a name is called "file". An
    // empty result means the part can't be faxed.
    const struct {
        std::string name, type, faxed;
    } cases[] = {
        {"figures.pdf", "application/pdf", "figures.pdf"},
        {"notes.final.txt", "text/plain", "notes_final.txt"},
        {"README", "text/plain", "README.txt"},
        {"", "application/pdf", "file.pdf"},
        {"x.abcdefghij", "application/octet-stream", ""},
        {"blob", "application/x-unknown", ""},
        {"", "application/x-unknown", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fax_file_name(part(c.name, c.type)), c.faxed) << c.name << " " << c.type;

    MailMessage mail;
    mail.parts.push_back(part("ok.pdf", "application/pdf"));
    mail.parts.push_back(part("", "application/x-unknown"));
    MailPart inner;
    inner.kind = MailPart::Kind::Embedded;
    inner.message = std::make_unique<MailMessage>();
    inner.message->parts.push_back(part("deep.bin1x", "application/x-unknown"));
    mail.parts.push_back(std::move(inner));
    // Only the nameless part is listed, described by its type. "deep.bin1x" passes on its
    // extension although its type is unknown.
    EXPECT_EQ(unfaxable_parts(mail),
              (std::vector<std::string>{"an attachment of type application/x-unknown"}));
    // Without the extension the same part can't be faxed, and it is listed by name. This shows
    // that the search goes into embedded messages.
    mail.parts[2].message->parts[0].name = "deep";
    EXPECT_EQ(unfaxable_parts(mail),
              (std::vector<std::string>{"an attachment of type application/x-unknown", "deep"}));
}

} // namespace
