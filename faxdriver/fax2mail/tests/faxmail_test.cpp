// The fax as MIME, judged by Python's email package: From, To, Subject,
// the attachment's name and bytes; headers encoded and without CR or LF.
#include "fax2mail/faxmail.h"

#include "judge.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

using namespace orvl::fax2mail;

namespace {

// Composes mails with compose_mail, writes them to a file and has Python's email package parse
// them, so that an independent reader judges the format. The script prints the decoded headers,
// saves the attachment to its second argument and reports whether the raw headers are pure ASCII.
// The tests search that output and compare the saved bytes; header_safe is also tested directly.
const char* kReadMessage = R"(
import sys, email, email.policy
raw = open(sys.argv[1], 'rb').read()
m = email.message_from_bytes(raw, policy=email.policy.default)
print('FROM', m['From'])
print('TO', m['To'])
print('SUBJECT', m['Subject'])
print('DATE', m['Date'] is not None)
for p in m.iter_attachments():
    data = p.get_payload(decode=True)
    open(sys.argv[2], 'wb').write(data)
    print('FILE', p.get_content_type(), p.get_filename(), len(data))
raw_headers = raw.split(b'\n\n', 1)[0]
print('ASCII', all(b < 128 for b in raw_headers))
)";

std::string tmp_path(const char* name) {
    return ::testing::TempDir() + "/" + name;
}

void write_file(const std::string& path, const std::string& bytes) {
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // Python opens it.
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_file(const std::string& path) {
    // A file that can't be opened reads as an empty string, which then fails the comparison with
    // the attachment.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(FaxMail, PythonReadsSenderSubjectAndAttachment) {
    FaxMail fax;
    fax.sender = "Fax No. 5551234";
    fax.number = "5551234";
    fax.domain = "fax";
    fax.to_name = "Orvella";
    fax.to_address = "jane@localhost";
    fax.subject = "Fax";
    fax.date = 1766000000;
    fax.message_id = "1.2.3.fax@host";
    // The length is given because the header holds NUL bytes, at which a plain literal would end.
    std::string tiff("II*\0\x08\0\0\0", 8);
    // 7 and 256 share no factor, so i * 7 runs through all 256 byte values before it repeats. NUL,
    // CR and LF must therefore survive the encoding too.
    for (int i = 0; i < 5000; ++i)
        tiff += static_cast<char>(i * 7);
    fax.files.push_back({"Quarterl.tif", tiff});
    const std::string msg_path = tmp_path("faxmail.eml");
    const std::string out_path = tmp_path("faxmail.out");
    write_file(msg_path, compose_mail(fax));
    const std::string out = faxmailtest::python(kReadMessage, {msg_path, out_path});
    EXPECT_NE(out.find("FROM \"Fax No. 5551234\" <5551234@fax>"), std::string::npos) << out;
    EXPECT_NE(out.find("TO Orvella <jane@localhost>"), std::string::npos) << out;
    EXPECT_NE(out.find("SUBJECT Fax\n"), std::string::npos) << out;
    EXPECT_NE(out.find("DATE True"), std::string::npos) << out;
    EXPECT_NE(out.find("FILE image/tiff Quarterl.tif " + std::to_string(tiff.size())),
              std::string::npos)
        << out;
    // The printed size could match while the content differs, so the decoded bytes are compared as
    // well.
    EXPECT_EQ(read_file(out_path), tiff);
    EXPECT_NE(out.find("ASCII True"), std::string::npos) << out;
}

TEST(FaxMail, HeadersAreEncodedAndCannotBeInjected) {
    FaxMail fax;
    // Sender, number, subject and file name each carry a line break, followed in two of them by
    // text that would read as a header on a line of its own.
    fax.sender = "J\xC3\xBCrgen\r\nBcc: victim@example.com";
    fax.number = "49\r\n30";
    fax.domain = "fax";
    fax.to_name = "Orvella";
    fax.to_address = "jane@localhost";
    fax.subject = "Fax\nX-Injected: yes";
    fax.files.push_back({"a\r\nb.tif", "II*"});
    const std::string msg = compose_mail(fax);
    const std::string headers = msg.substr(0, msg.find("\n\n"));
    // The words may stay inside the From or Subject value; they would only count as a header at
    // the start of a line, hence the newline in the search.
    EXPECT_EQ(headers.find("\nBcc:"), std::string::npos) << headers;
    EXPECT_EQ(headers.find("\nX-Injected:"), std::string::npos) << headers;
    EXPECT_EQ(msg.find('\r'), std::string::npos);
    const std::string path = tmp_path("inject.eml");
    write_file(path, msg);
    const std::string out = faxmailtest::python(kReadMessage, {path, tmp_path("inject.out")});
    // The line breaks are dropped and the text around them joined: "49", CR, LF, "30" becomes
    // 4930.
    EXPECT_NE(out.find("FROM \"J\xC3\xBCrgenBcc: victim@example.com\" <4930@fax>"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("SUBJECT FaxX-Injected: yes"), std::string::npos) << out;
    EXPECT_NE(out.find("FILE image/tiff ab.tif 3"), std::string::npos) << out;
    EXPECT_NE(out.find("ASCII True"), std::string::npos) << out;
}

TEST(FaxMail, HeaderSafe) {
    // CR, LF and DEL vanish, while a tab becomes a space.
    EXPECT_EQ(header_safe("a\r\nb\tc\x7F"), "ab c");
    // The byte FF can't occur in UTF-8, so it is replaced by U+FFFD, whose encoding is EF BF BD.
    EXPECT_EQ(header_safe("\xFF"), "\xEF\xBF\xBD");
}

} // namespace
