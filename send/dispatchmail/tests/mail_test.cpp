// Silent e-mail against the real server through a recording sendmail, with
// Python's email module, tiffinfo and PIL as judges; sendmail's exit codes,
// a missing and a hanging sendmail; headers that try to add lines.
#include "../internal.h"
#include "dispatchmail/dispatchmail.h"

#include "deskuser.h"
#include "dsa/dsa.h"
#include "dsa/dsadocs.h"
#include "dsalogin/dsalogin.h"
#include "dsalogin/testhooks.h"
#include "instance/instance.h"
#include "osglue/profile.h"
#include "osglue/sysclock.h"
#include "pageops/pageops.h"
#include "serverfixture.h"

#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <sstream>

namespace dm = orvl::dispatchmail;

namespace {

// Reads a message file and prints what a mail reader sees: the decoded To
// and Subject, the text, and per attachment its file name and the file.
const char* kReader = R"(
import sys, email, email.policy
msg = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)
print('TO', msg['To'])
print('SUBJECT', msg['Subject'])
print('HEADERS', len(msg.keys()))
n = 0
for part in msg.walk():
    if part.get_content_maintype() == 'multipart':
        continue
    name = part.get_filename()
    if name is None:
        print('TEXT', part.get_content().strip())
    else:
        n += 1
        path = sys.argv[2] + '/att%d' % n
        open(path, 'wb').write(part.get_payload(decode=True))
        print('FILE', name, path)
)";

// Tests the mail calls end to end against a running server, with Python scripts standing in for
// the mail programs. A script records its arguments and input in files named after MAILREC and
// exits as MAILEXIT says; the tests then read these files back and have independent tools judge
// them. MailTest covers the silent send through sendmail, and MailProgramTest adds an xdg-email
// found through PATH. Status messages are collected in a list instead of being shown. Environment
// variables and the message hook belong to the whole process, so SetUp sets them and TearDown
// takes them back.
class MailTest : public orvltest::ServerTest {
protected:
    void SetUp() override {
        // A fatal failure inside a helper only leaves that helper; the macro makes SetUp stop as
        // well.
        ASSERT_NO_FATAL_FAILURE(start_server_and_client());
        ASSERT_NO_FATAL_FAILURE(orvltest::login_new_desk_user(&user_id));
        // The hook holds this fixture's address, so TearDown has to remove it before the fixture
        // goes.
        dm::testhooks::on_message([this](int id, const std::string&) { messages.push_back(id); });
        // The recording sendmail: its arguments and the message, then the
        // exit code the test asks for (or it hangs).
        sendmail = files.file("sendmail");
        // The message is read to its end before the script hangs, so a hang tests the wait for the
        // exit and not a full pipe.
        orvltest::write_file(sendmail, std::string("#!") + orvltest::kPython + R"(
import sys, os, time
rec = os.environ['MAILREC']
open(rec + '.args', 'w').write(' '.join(sys.argv[1:]))
open(rec, 'wb').write(sys.stdin.buffer.read())
if os.environ.get('MAILEXIT') == 'hang':
    time.sleep(3600)
sys.exit(int(os.environ.get('MAILEXIT', '0')))
)");
        // Without the execute bit the script could not be started as a program.
        chmod(sendmail.c_str(), 0755);
        WrtProfileString("Mail", "Sendmail", sendmail.c_str());
        // The script learns the file name from the environment, which RunWithInput passes on to
        // the child.
        setenv("MAILREC", files.file("out.eml").c_str(), 1);
        setenv("MAILEXIT", "0", 1);
    }
    void TearDown() override {
        // An empty hook brings the normal message display back.
        dm::testhooks::on_message({});
        unsetenv("MAILREC");
        unsetenv("MAILEXIT");
        ServerTest::TearDown();
    }

    // A three-page document exported as a compound document file.
    std::string three_pages() {
        DsaDocHandle* h = nullptr;
        EXPECT_EQ(DsaCreateDocument(&h), 0);
        for (uint32_t p = 1; p <= 3; ++p) {
            // Heights of 110, 120 and 130 rows let a test tell the pages apart after conversion.
            const uint32_t height = 100 + p * 10;
            // One bit per pixel makes 216 bytes a row, so page 1 has 216 * 110 = 23760 bytes.
            std::vector<uint8_t> px(1728 / 8 * height, 0xFF);
            // One differing byte, at another place on each page, keeps the pages from being blank.
            px[p] = 0;
            EXPECT_EQ(DsaInitializeWriteRaster(h, p, 1728, height, 0, 204000, 196000), 0);
            EXPECT_EQ(DsaWritePageData(h, px.data(), uint32_t(px.size())), 0);
            EXPECT_EQ(DsaEndPage(h), 0);
        }
        DsaDocumentRecord r{};
        // YMMail names its attachments after this, as in "report_1.tif".
        std::strcpy(r.name, "report");
        uint32_t id = 0;
        EXPECT_EQ(DsaCatalogDocument(h, NF_OurFolder(DOCX_SCAN), &r, &id), 0);
        // Kept for the tests that mail the stored document and not the exported file.
        last_id = id;
        const std::string path = files.file("doc.qcd");
        EXPECT_EQ(DsaExportQCD(id, path.c_str()), 0);
        return path;
    }

    // What the mail reader makes of the recorded message.
    std::string read_mail() {
        // Works on the last recorded message and writes its attachments as att1, att2 and so on
        // into the test's folder, numbered in message order.
        const auto r =
            orvltest::run({orvltest::kPython, "-c", kReader, files.file("out.eml"), files.path()});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return r.out;
    }

    orvltest::TempDir files;
    uint32_t last_id = 0; // the document three_pages() filed
    std::string sendmail;
    std::vector<int> messages;
};

// The attachment names come from the display name "report.qcd" with its extension replaced, not
// from the name of the exported file, "doc.qcd".
TEST_F(MailTest, ThreePagesBecomeThreeTiffAttachmentsOfOneMessage) {
    const std::string qcd = three_pages();
    EXPECT_EQ(YMIsMailAvailable(), 0);
    ASSERT_EQ(YMDoEmailAttachment("Quarterly", "Please see the report.", "Ann Other",
                                  "SMTP:ann@example.org", qcd.c_str(), "report.qcd", 3),
              0);
    // -t makes sendmail take the recipients from the headers; -i keeps a line with a single dot
    // from ending the message.
    EXPECT_EQ(orvltest::read_file(files.file("out.eml.args")), "-t -i");
    const std::string seen = read_mail();
    // The "SMTP:" prefix of the argument must be gone from the header.
    EXPECT_NE(seen.find("TO Ann Other <ann@example.org>\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("SUBJECT Quarterly\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("TEXT Please see the report.\n"), std::string::npos) << seen;
    for (int n = 1; n <= 3; ++n) {
        const std::string name = "FILE report_" + std::to_string(n) + ".tif " + files.path() +
                                 "/att" + std::to_string(n) + "\n";
        EXPECT_NE(seen.find(name), std::string::npos) << seen;
        const auto info = orvltest::run({"tiffinfo", files.file("att" + std::to_string(n))});
        EXPECT_EQ(info.exit_code, 0) << info.err;
        // The height shows that attachment n really holds page n: 110 for the first, 130 for the
        // third.
        EXPECT_NE(info.out.find("Image Width: 1728 Image Length: " + std::to_string(100 + n * 10)),
                  std::string::npos)
            << info.out;
    }
    EXPECT_TRUE(messages.empty());
    // The caller's file stays.
    struct stat st {};
    EXPECT_EQ(stat(qcd.c_str(), &st), 0);
}

TEST_F(MailTest, Slot1010Of3GivesJpegPages) {
    const std::string qcd = three_pages();
    // The slot holds a 16-bit value with its low byte first, so these bytes mean 3.
    const uint8_t jpeg[2] = {3, 0};
    ASSERT_EQ(DsaSetUserData(user_id, 1010, 2, jpeg), 0);
    ASSERT_EQ(
        YMDoEmailAttachment("S", "T", "Ann", "SMTP:ann@example.org", qcd.c_str(), "report.tif", 3),
        0);
    const std::string seen = read_mail();
    // The ".tif" of the display name gives way to the extension of the format in use.
    EXPECT_NE(seen.find("FILE report_2.jpg"), std::string::npos) << seen;
    // PIL recognises the format by the content, so a TIFF under a .jpg name would not pass.
    const auto pil = orvltest::run({orvltest::kPython, "-c",
                                    "import sys\nfrom PIL import Image\n"
                                    "im = Image.open(sys.argv[1]); print(im.format, im.size[0])",
                                    files.file("att2")});
    EXPECT_EQ(pil.out, "JPEG 1728\n") << pil.err;
}

TEST_F(MailTest, HeadersCarryUtf8EncodedAndNoLineCanBeAdded) {
    const std::string qcd = three_pages();
    // Subject, name and address each carry a line break followed by what would be a header of its
    // own. The text has a line break too, but there it is content and must arrive.
    ASSERT_EQ(YMDoEmailAttachment("Ärger\r\nBcc: evil@example.org", "Grüße\nZeile 2",
                                  "Zoë\r\nBcc: evil2@example.org", "SMTP:zoe@example.org\r\nX: y",
                                  qcd.c_str(), "Bericht ü.tif", 3),
              0);
    // The raw message is searched because the decoded view could not tell an extra header line
    // from text inside a value.
    const std::string raw = orvltest::read_file(files.file("out.eml"));
    EXPECT_EQ(raw.find("\nBcc:"), std::string::npos) << raw.substr(0, 400);
    EXPECT_EQ(raw.find("\nX: y"), std::string::npos);
    const std::string seen = read_mail();
    // Only CR and LF are dropped; the rest of the value stays as harmless text on the same header.
    EXPECT_NE(seen.find("SUBJECT ÄrgerBcc: evil@example.org\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("ZoëBcc: evil2@example.org"), std::string::npos) << seen;
    EXPECT_NE(seen.find("TEXT Grüße\nZeile 2"), std::string::npos) << seen;
    // This name is not ASCII, so it travels in the percent form and is decoded again by the
    // reader.
    EXPECT_NE(seen.find("FILE Bericht ü_1.tif"), std::string::npos) << seen;
}

// The codes follow sysexits.h: 67 is an unknown user, 68 an unknown host, 75 a temporary failure
// and 77 a lack of permission. 1 has no meaning there and gives the general status 14.
TEST_F(MailTest, SendmailExitCodesBecomeStatusesWithTheirMessages) {
    const std::string qcd = three_pages();
    const struct {
        const char* exit;
        uint16_t status;
        // Listed separately because string and status differ by no fixed amount: 26 goes with 28,
        // but 14 with 17.
        int string_id;
    } cases[] = {{"67", 26, 28}, {"68", 26, 28}, {"75", 35, 37}, {"77", 18, 21}, {"1", 14, 17}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exit);
        setenv("MAILEXIT", c.exit, 1);
        // The list grows with each send, and the comparison below expects exactly one entry.
        messages.clear();
        EXPECT_EQ(YMDoEmailAttachment("S", "T", "A", "SMTP:a@example.org", qcd.c_str(), "r.tif", 3),
                  c.status);
        EXPECT_EQ(messages, std::vector<int>{c.string_id});
    }
    // Missing arguments: string 7, status 2.
    messages.clear();
    EXPECT_EQ(YMDoEmailAttachment("S", "T", nullptr, "SMTP:a@example.org", qcd.c_str(), "r", 3), 2);
    EXPECT_EQ(messages, std::vector<int>{7});
    EXPECT_EQ(dm::StatusText(26), "Unknown recipient. The mail can not be sent.");
}

TEST_F(MailTest, NoSendmailIs10AndAHangingOneIsStoppedWith14) {
    const std::string qcd = three_pages();
    WrtProfileString("Mail", "Sendmail", files.file("no-such-sendmail").c_str());
    EXPECT_EQ(YMIsMailAvailable(), 10);
    EXPECT_EQ(YMDoEmailAttachment("S", "T", "A", "SMTP:a@example.org", qcd.c_str(), "r.tif", 3),
              10);
    // Both calls above ran with the same list, so the single 5 also shows that YMIsMailAvailable
    // reports no message.
    EXPECT_EQ(messages, std::vector<int>{5});
    // A hanging sendmail is given a limit of the process clock.
    WrtProfileString("Mail", "Sendmail", sendmail.c_str());
    setenv("MAILEXIT", "hang", 1);
    // The scale holds to the end of the test, so that the limit does not have to pass in real
    // time.
    orvl::osglue::clock::ScopedScale scale(100);
    messages.clear();
    // Being stopped at the limit gives the same status and message as an exit code of 1.
    EXPECT_EQ(YMDoEmailAttachment("S", "T", "A", "SMTP:a@example.org", qcd.c_str(), "r.tif", 3),
              14);
    EXPECT_EQ(messages, std::vector<int>{17});
}

} // namespace

// The user's mail program: files handed to xdg-email, one --attach each.
class MailProgramTest : public MailTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(MailTest::SetUp());
        // Saved before the change below, as PATH outlives the fixture.
        old_path = getenv("PATH") ? getenv("PATH") : "";
        bin = files.file("bin");
        std::filesystem::create_directory(bin);
        // Records its arguments and copies each attachment, then exits as told.
        const std::string program = bin + "/xdg-email";
        // Each copy is numbered by the position of its "--attach": three attachments give the
        // suffixes .0, .2 and .4. The arguments are stored one per line, so blanks in a path
        // survive.
        orvltest::write_file(program, std::string("#!") + orvltest::kPython + R"(
import sys, os, shutil
rec = os.environ['MAILREC']
open(rec + '.args', 'w').write('\n'.join(sys.argv[1:]))
for i, a in enumerate(sys.argv[1:]):
    if a == '--attach':
        shutil.copy(sys.argv[i + 2], rec + '.%d' % i)
sys.exit(int(os.environ.get('MAILEXIT', '0')))
)");
        chmod(program.c_str(), 0755);
        // The folder goes in front, so this xdg-email wins over an installed one while the other
        // tools are still found.
        setenv("PATH", (bin + ":" + old_path).c_str(), 1);
    }
    void TearDown() override {
        setenv("PATH", old_path.c_str(), 1);
        MailTest::TearDown();
    }
    uint32_t three_page_document() {
        // Called for the document it files; the exported file is not used here.
        three_pages();
        return last_id;
    }
    std::vector<std::string> recorded_args() {
        // Splits at line ends only, so it suits arguments that contain none themselves.
        std::vector<std::string> out;
        std::istringstream in(orvltest::read_file(files.file("out.eml") + ".args"));
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }

    std::string old_path;
    std::string bin;
};

TEST_F(MailProgramTest, YMMailHandsEachPageAsANamedTiffToTheMailProgram) {
    const uint32_t id = three_page_document();
    ASSERT_NE(id, 0u);
    // Flag set, no viewer: an unannotated document needs no burn.
    ASSERT_EQ(YMMail(id, 1, nullptr), YM_OK) << ::testing::PrintToString(messages);
    const auto args = recorded_args();
    // Three pages make three pairs of "--attach" and a path.
    ASSERT_EQ(args.size(), 6u) << ::testing::PrintToString(args);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(args[2 * i], "--attach");
        const std::string name = std::filesystem::path(args[2 * i + 1]).filename().string();
        EXPECT_EQ(name, "report_" + std::to_string(i + 1) + ".tif");
        // The copy the mail program made reads as one 1728-wide page.
        const auto info =
            orvltest::run({"tiffinfo", files.file("out.eml") + "." + std::to_string(2 * i)});
        EXPECT_EQ(info.exit_code, 0) << info.err;
        EXPECT_NE(info.out.find("Image Width: 1728"), std::string::npos) << info.out;
        // The file itself stays for the mail program, in a private folder.
        struct stat st {};
        ASSERT_EQ(stat(std::filesystem::path(args[2 * i + 1]).parent_path().c_str(), &st), 0);
        // No permission bit for the group or others may be set on the folder.
        EXPECT_EQ(st.st_mode & 077, 0u);
        EXPECT_TRUE(std::filesystem::exists(args[2 * i + 1]));
    }
}

TEST_F(MailProgramTest, MailProgramFailuresAndQuickMailArguments) {
    const uint32_t id = three_page_document();
    ASSERT_NE(id, 0u);
    setenv("MAILEXIT", "1", 1);
    EXPECT_EQ(YMMail(id, 0, nullptr), YM_GENERAL);
    setenv("MAILEXIT", "0", 1);
    const std::string a = files.file("a b.tif"), c = files.file("c.jpg");
    orvltest::write_file(a, "A");
    orvltest::write_file(c, "C");
    const char* paths[] = {a.c_str(), c.c_str()};
    // The empty text adds no argument of its own, and "a b.tif" must arrive as one argument
    // despite its blank.
    EXPECT_EQ(YMQuickMail("Quarter", "", paths, 2), YM_OK);
    EXPECT_EQ(recorded_args(),
              (std::vector<std::string>{"--subject", "Quarter", "--attach", a, "--attach", c}));
    EXPECT_EQ(YMQuickMail("Quarter", "", paths, 0), YM_BAD_ARGUMENTS);
    // No mail program at all.
    setenv("PATH", files.path().c_str(), 1);
    EXPECT_EQ(YMMail(id, 0, nullptr), YM_NOT_AVAILABLE);
    // The mail program is still missing here, so this status shows that the document is checked
    // first.
    EXPECT_EQ(YMMail(0xFFFFFF, 0, nullptr), YM_DOCUMENT);
}

// Only an annotated document is burnt: without a viewer that is refused
// with 2 and nothing reaches the mail program.
TEST_F(MailProgramTest, AnAnnotatedDocumentWithoutAViewerGivesTwo) {
    const uint32_t id = three_page_document();
    ASSERT_NE(id, 0u);
    const std::string art = files.file("a.art");
    orvltest::write_file(art, "ORVA annotation bytes");
    // One annotated page, the second, is enough to make the whole document count as annotated.
    ASSERT_EQ(DsaUpdatePage(id, 2, art.c_str(), DSA_FMT_ANNOTATION), 0);
    EXPECT_EQ(YMMail(id, 1, nullptr), YM_BAD_ARGUMENTS);
    // The script writes this file before anything else, so its absence proves that it never ran.
    EXPECT_FALSE(std::filesystem::exists(files.file("out.eml") + ".args"));
    // Without the burn flag the pages go as they are.
    EXPECT_EQ(YMMail(id, 0, nullptr), YM_OK);
    EXPECT_EQ(recorded_args().size(), 6u);
}

// Folders handed to the mail program stay a day; a later mail removes the
// older ones and keeps the rest.
TEST_F(MailProgramTest, HandedOverFilesStayADay) {
    const uint32_t id = three_page_document();
    ASSERT_NE(id, 0u);
    namespace fs = std::filesystem;
    const std::string tmp = orvl::instance::path(orvl::instance::Folder::Tmp);
    // Built like the names of PrivateFolder: a prefix and six more characters.
    const fs::path old_one = tmp + "/mailtoOLDONE", fresh = tmp + "/mailtoFRESH1";
    for (const auto& d : {old_one, fresh}) {
        fs::create_directory(d);
        orvltest::write_file((d / "report_1.tif").string(), "x");
    }
    // Set after the files are written, because creating a file in a folder renews the folder's
    // time. 25 and 23 hours lie on either side of the limit of a day.
    fs::last_write_time(old_one, fs::file_time_type::clock::now() - std::chrono::hours(25));
    fs::last_write_time(fresh, fs::file_time_type::clock::now() - std::chrono::hours(23));
    ASSERT_EQ(YMMail(id, 0, nullptr), YM_OK);
    EXPECT_FALSE(fs::exists(old_one));
    EXPECT_TRUE(fs::exists(fresh / "report_1.tif"));
    // This mail's own files stay too.
    const auto args = recorded_args();
    ASSERT_EQ(args.size(), 6u);
    // Argument 1 is the path that follows the first "--attach".
    EXPECT_TRUE(fs::exists(args[1]));
}
