// The MIME reader: the first plain text is the body, other parts are files
// by value in message order, message/rfc822 nests (at most eight deep),
// nothing by reference is taken, and bad input stays harmless.
#include "mail2fax/mimemessage.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace orvl::mail2fax;

namespace {

// Puts a CR before every LF, so "a\nb" becomes "a\r\nb". The input must hold bare LFs only, as a
// CR already there would be doubled.
std::string crlf(std::string s) {
    std::string out;
    for (char c : s) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

// Reads a text that must give MimeStatus::Ok. The expectation does not stop the test, so after a
// failure the caller still gets whatever was filled in. Notes come before headers here, the
// reverse of read_mime's order, so that most calls can leave out the headers.
MailMessage read(const std::string& text, std::vector<std::string>* notes = nullptr,
                 AddressHeaders* headers = nullptr) {
    MailMessage m;
    EXPECT_EQ(read_mime(text, &m, headers, notes), MimeStatus::Ok);
    return m;
}

// Two multiparts, the inner one (b2) inside the message/rfc822 part of the outer one (b1). The
// lines end in LF, and the test passes them through crlf() to get mail line ends.
const char* kMixed = R"(From: Sender <s@example.com>
To: "Jane Roe" <5551234@fax>, Bob <[FAX:555 9876]>
Cc: =?utf-8?q?J=C3=BCrgen?= <4711@fax>
Subject: =?iso-8859-1?q?Quarterly_r=E9port?=
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="b1"

--b1
Content-Type: text/plain; charset=iso-8859-1
Content-Transfer-Encoding: quoted-printable

Caf=E9 figures attached.
--b1
Content-Type: application/pdf; name="q3.pdf"
Content-Disposition: attachment; filename="q3.pdf"
Content-Transfer-Encoding: base64

JVBERi0xLjQK
--b1
Content-Type: text/plain; name="notes.txt"
Content-Disposition: attachment; filename="notes.txt"

second text
--b1
Content-Type: message/rfc822

Subject: Inner
Content-Type: multipart/mixed; boundary="b2"

--b2
Content-Type: text/plain

inner body
--b2
Content-Type: image/png
Content-Disposition: attachment; filename="../../etc/logo.png"
Content-Transfer-Encoding: base64

iVBORw0KGgo=
--b2--
--b1--
)";

TEST(MimeReader, BodyPartsAndEmbeddedMessageInOrder) {
    AddressHeaders h;
    const MailMessage m = read(crlf(kMixed), nullptr, &h);
    EXPECT_EQ(m.subject, "Quarterly r\xC3\xA9port");
    EXPECT_EQ(m.display_cc, "J\xC3\xBCrgen <4711@fax>");
    EXPECT_TRUE(m.has_body);
    // The charset is converted to UTF-8: =E9 in Latin-1 becomes C3 A9. No line break follows the
    // full stop, because the one before a boundary line belongs to the boundary.
    EXPECT_EQ(m.body, "Caf\xC3\xA9 figures attached.");
    // Four parts went in and three are left, as the first plain text became the body. This has to
    // be an ASSERT, since the lines below index the parts.
    ASSERT_EQ(m.parts.size(), 3u);
    EXPECT_EQ(m.parts[0].name, "q3.pdf");
    EXPECT_EQ(m.parts[0].content_type, "application/pdf");
    EXPECT_EQ(m.parts[0].data, "%PDF-1.4\n");
    EXPECT_EQ(m.parts[1].name, "notes.txt");
    EXPECT_EQ(m.parts[1].data, "second text");
    // The kind is asserted before the message pointer is followed.
    ASSERT_EQ(m.parts[2].kind, MailPart::Kind::Embedded);
    const MailMessage& inner = *m.parts[2].message;
    EXPECT_EQ(inner.subject, "Inner");
    EXPECT_EQ(inner.body, "inner body");
    ASSERT_EQ(inner.parts.size(), 1u);
    EXPECT_EQ(inner.parts[0].name, "logo.png") << "a path never survives in a name";
    // A PNG file starts with the byte 0x89 and then the letters PNG, so the comparison starts at
    // index 1.
    EXPECT_EQ(inner.parts[0].data.substr(1, 3), "PNG");
    // The raw address headers for -t.
    ASSERT_EQ(h.to.size(), 1u);
    // The To line holds two addresses but makes one entry: a header is kept whole and undecoded,
    // the bracketed form included.
    EXPECT_NE(h.to[0].find("[FAX:555 9876]"), std::string::npos);
    ASSERT_EQ(h.cc.size(), 1u);
}

// A message that nests message/rfc822 n deep, each level with a text.
std::string nested(int n) {
    // The innermost message, level n, is plain text without a multipart. The loop then wraps it
    // from level n - 1 outwards to level 0.
    std::string s = "Subject: level " + std::to_string(n) + "\n\nbottom\n";
    // Each level needs a boundary of its own. With twelve levels, --n1 is also the start of --n10
    // and --n11, so the reader has to compare whole boundary lines.
    for (int i = n - 1; i >= 0; --i)
        s = "Subject: level " + std::to_string(i) +
            "\nContent-Type: multipart/mixed; boundary=\"n" + std::to_string(i) + "\"\n\n--n" +
            std::to_string(i) + "\nContent-Type: text/plain\n\ntext " + std::to_string(i) +
            "\n--n" + std::to_string(i) + "\nContent-Type: message/rfc822\n\n" + s + "\n--n" +
            std::to_string(i) + "--\n";
    return s;
}

TEST(MimeReader, EmbeddingStopsAtEightLevels) {
    std::vector<std::string> notes;
    const MailMessage m = read(nested(12), &notes);
    int depth = 0;
    const MailMessage* at = &m;
    // At every level the text comes first and becomes the body, so the embedded message is the
    // last part. The walk ends at the first level that has none.
    while (!at->parts.empty() && at->parts.back().kind == MailPart::Kind::Embedded) {
        at = at->parts.back().message.get();
        ++depth;
    }
    EXPECT_EQ(depth, kMaxEmbedding);
    // Level 0 is the mail itself, so eight steps down end at level 8. Its own text is still read,
    // while the message for level 9 is not kept as a part.
    EXPECT_EQ(at->body, "text 8");
    ASSERT_FALSE(notes.empty());
    EXPECT_NE(notes[0].find("deeper"), std::string::npos);
}

TEST(MimeReader, MultipartTwentyDeepIsCutAndKeepsTheRest) {
    // The loop opens d1 to d20 inside d0, which makes 21 multiparts around a single text. The
    // closing lines then run from d20 back to d0, so the input is well formed and only its depth
    // is at issue.
    std::string s = "Subject: deep\nContent-Type: multipart/mixed; boundary=\"d0\"\n\n";
    for (int i = 0; i < 20; ++i)
        s += "--d" + std::to_string(i) + "\nContent-Type: multipart/mixed; boundary=\"d" +
             std::to_string(i + 1) + "\"\n\n";
    s += "--d20\nContent-Type: text/plain\n\ndeepest\n--d20--\n";
    for (int i = 19; i >= 0; --i)
        s += "--d" + std::to_string(i) + "--\n";
    std::vector<std::string> notes;
    const MailMessage m = read(s, &notes);
    // The only text lies at the bottom, so a missing body proves that the descent was cut. read()
    // has already checked that the status is still Ok.
    EXPECT_FALSE(m.has_body) << "text below the bound is not read";
    EXPECT_FALSE(notes.empty());
}

TEST(MimeReader, BadInputCases) {
    const struct {
        const char* what;
        const char* text;
        // Tells an empty body from none: a mail with just a header has a body of no characters,
        // while a multipart without any text part has no body.
        bool has_body;
        const char* body;
        // Damaged parts still count: broken base64 and a part that runs to the end of the input
        // each give one. An external-body reference gives none.
        size_t parts;
        // Null skips the exact comparison, for the subject with raw 8-bit bytes. The check for
        // control characters still runs on it.
        const char* subject;
    } cases[] = {
        {"no body", "Subject: only a header\n", true, "", 0, "only a header"},
        {"no header", "\njust text\n", true, "just text\n", 0, ""},
        {"broken base64",
         "Content-Type: multipart/mixed; boundary=x\n\n--x\nContent-Type: application/pdf\n"
         "Content-Transfer-Encoding: base64\n\n%%%%JVBER!!!i0x\n--x--\n",
         false, "", 1, ""},
        {"boundary never closed",
         "Content-Type: multipart/mixed; boundary=x\n\n--x\nContent-Type: text/plain\n\nhello\n"
         "--x\nContent-Type: application/pdf; name=a.pdf\n\nunterminated",
         true, "hello", 1, ""},
        {"boundary never opened", "Content-Type: multipart/mixed; boundary=x\n\nno parts at all\n",
         false, "", 0, ""},
        {"8-bit header", "Subject: Caf\xE9 \xFF\n\nbody\n", true, "body\n", 0, nullptr},
        {"CR LF in an encoded subject", "Subject: =?utf-8?q?a=0D=0Ab?=\n\nx\n", true, "x\n", 0,
         "ab"},
        {"external body",
         "Content-Type: multipart/mixed; boundary=x\n\n--x\nContent-Type: message/external-body; "
         "access-type=local-file; name=\"/etc/passwd\"\n\nContent-Type: text/plain\n\n--x--\n",
         false, "", 0, ""},
        {"HTML only: its text is the body", "Content-Type: text/html\n\n<p>hi</p>\n", true, "hi\n",
         0, ""},
        {"alternative keeps the text",
         "Content-Type: multipart/alternative; boundary=a\n\n--a\nContent-Type: text/html\n\n"
         "<b>x</b>\n--a\nContent-Type: text/plain\n\nplain x\n--a--\n",
         true, "plain x", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MailMessage m;
        ASSERT_EQ(read_mime(c.text, &m, nullptr, nullptr), MimeStatus::Ok);
        EXPECT_EQ(m.has_body, c.has_body);
        // A body outside a multipart keeps its last line break ("body\n"), while one before a
        // boundary line loses it ("hello").
        EXPECT_EQ(m.body, c.body);
        EXPECT_EQ(m.parts.size(), c.parts);
        if (c.subject) {
            EXPECT_EQ(m.subject, c.subject);
        }
        // Header texts are valid UTF-8 without control characters.
        for (char ch : m.subject)
            EXPECT_GE(static_cast<unsigned char>(ch), 0x20);
    }
}

// HTML standing as the body gives its text as the body, in the charset its
// part names; HTML beside a plain body, or as an attachment, stays a file.
TEST(MimeReader, HtmlStandingAsTheBodyGivesItsText) {
    const struct {
        const char* what;
        std::string mail;
        // The UTF-8 row splits its literal before the "e", because a hex escape takes in every hex
        // digit that follows and \x9fe would be one value too large for a char.
        std::string body;
        // The expected part names in message order. The alternative with a PNG and HTML lists
        // none, as the choice not taken is dropped and not kept as a file. An HTML part without a
        // name gets message.htm.
        std::vector<std::string> parts;
    } cases[] = {
        {"HTML only, Latin-1",
         "Content-Type: text/html; charset=iso-8859-1\n\n<p>Caf\xe9 &amp; more</p>\n",
         "Caf\xc3\xa9 & more\n",
         {}},
        {"HTML only, quoted-printable UTF-8",
         "Content-Type: text/html; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n\n"
         "<div>Gr=C3=BC=C3=9Fe</div><div>zwei</div>\n",
         "Gr\xc3\xbc\xc3\x9f"
         "e\nzwei\n",
         {}},
        {"alternative without a plain text",
         "Content-Type: multipart/alternative; boundary=a\n\n--a\nContent-Type: image/png\n\n"
         "PNG\n--a\nContent-Type: text/html\n\n<b>rich</b> text\n--a--\n",
         "rich text\n",
         {}},
        {"alternative with a plain text takes the plain one",
         "Content-Type: multipart/alternative; boundary=a\n\n--a\nContent-Type: text/html\n\n"
         "<b>rich</b>\n--a\nContent-Type: text/plain\n\nplain\n--a--\n",
         "plain",
         {}},
        {"HTML after a plain body is a file",
         "Content-Type: multipart/mixed; boundary=m\n\n--m\nContent-Type: text/plain\n\nplain\n"
         "--m\nContent-Type: text/html\n\n<p>hi</p>\n--m--\n",
         "plain",
         {"message.htm"}},
        {"HTML as an attachment is a file",
         "Content-Type: multipart/mixed; boundary=m\n\n--m\nContent-Type: text/html\n"
         "Content-Disposition: attachment; filename=page.html\n\n<p>hi</p>\n--m--\n",
         "",
         {"page.html"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const MailMessage m = read(c.mail);
        EXPECT_EQ(m.body, c.body);
        // Collecting the names lets one comparison check count and order, and print both lists on
        // a failure.
        std::vector<std::string> names;
        for (const auto& p : m.parts)
            names.push_back(p.name);
        EXPECT_EQ(names, c.parts);
    }
}

TEST(MimeReader, AnEmptyAttachmentIsLeftOutAndNoted) {
    MailMessage m;
    std::vector<std::string> notes;
    // The closing boundary follows the blank line after the PDF's headers directly, so that part
    // has no bytes at all.
    ASSERT_EQ(read_mime("Content-Type: multipart/mixed; boundary=m\n\n--m\nContent-Type: "
                        "text/plain\n\nbody\n--m\nContent-Type: application/pdf\n"
                        "Content-Disposition: attachment; filename=empty.pdf\n\n--m--\n",
                        &m, nullptr, &notes),
              MimeStatus::Ok);
    EXPECT_TRUE(m.parts.empty());
    // One note and no more: the text part must not cause any. The note has to carry the file name
    // so that the user can tell what was left out.
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("empty.pdf"), std::string::npos) << notes[0];
}

TEST(MimeReader, EmptyInputIsEmpty) {
    MailMessage m;
    EXPECT_EQ(read_mime("", &m, nullptr, nullptr), MimeStatus::Empty);
    // Line breaks alone count as empty too, unlike "\njust text\n" above, which has no header but
    // is a message.
    EXPECT_EQ(read_mime("\r\n\r\n", &m, nullptr, nullptr), MimeStatus::Empty);
}

TEST(MimeReader, SafeFileNames) {
    // 304 bytes go in and 200 come out: the stem is cut to 196 so that the four bytes of ".pdf"
    // survive.
    const std::string long_name = std::string(300, 'a') + ".pdf";
    const struct {
        // Both kinds of slash separate folders, and only what follows the last one is kept, so
        // "dir/" leaves nothing. Control characters are dropped, not replaced.
        std::string raw, safe;
    } cases[] = {
        {"../x", "x"},
        {"..\\..\\win\\boot.ini", "boot.ini"},
        {"", ""},
        {"dir/", ""},
        {"..", ""},
        {"bad\x01name\n.txt", "badname.txt"},
        {long_name, std::string(196, 'a') + ".pdf"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(safe_file_name(c.raw), c.safe) << c.raw;
    // A multi-byte character is never cut in half.
    std::string wide;
    // 150 characters of two bytes each give 300 bytes, which is over the limit of 200.
    for (int i = 0; i < 150; ++i)
        wide += "\xC3\xA9";
    const std::string cut = safe_file_name(wide);
    EXPECT_LE(cut.size(), 200u);
    // Each character takes two bytes, so an odd length would mean that one was split.
    EXPECT_EQ(cut.size() % 2, 0u);
}

} // namespace
