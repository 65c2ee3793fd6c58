// The pipe end to end: a message built by Python's email package (a text,
// a PDF and a .txt) goes through orvl-mail2fax's run to the transport
// provider, the fax redirector and the fax printer, and comes out as one
// fax job per recipient; unknown names and bad addresses give 67 and are
// named on standard error.
#include "mail2fax/mail2fax.h"

#include "dsa/dsa.h"
#include "dsalogin/dsalogin.h"

#include "server_fixture.h"

#include "childproc.h"
#include "faxcups.h"
#include "faxfixture.h"
#include "guitest/guitest.h"
#include "instance/instance.h"
#include "osglue/sysclock.h"
#include "relaypeer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <thread>

using namespace orvl::mail2fax;

namespace {

const char* kBuildMessage = R"(
import sys
from email.message import EmailMessage
m = EmailMessage()
m['From'] = 'Sender <sender@example.com>'
m['To'] = sys.argv[2]
m['Subject'] = 'Quarterly figures'
m.set_content('Dear reader,\nthe figures follow.\n')
m.add_attachment(open(sys.argv[3], 'rb').read(), maintype='application', subtype='pdf',
                 filename='figures.pdf')
m.add_attachment('Plain words of a note.\n', filename='notes.txt')
open(sys.argv[1], 'wb').write(bytes(m))
)";

class PipeTest : public nutest::NuServerTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(nutest::NuServerTest::SetUp());
        ASSERT_NO_FATAL_FAILURE(init_database());
    }
    void TearDown() override {
        printer.redirector.reset();
        nutest::NuServerTest::TearDown();
    }
    void start_printer() {
        const std::string why = printer.start();
        if (why.rfind("skip:", 0) == 0)
            GTEST_SKIP() << why;
        ASSERT_EQ(why, "");
    }

    // The message file Python's email package builds for the To header.
    std::string python_message(const std::string& to) {
        const std::string path = files.file("message.eml"), pdf = files.file("figures.pdf");
        {
            std::ofstream(pdf, std::ios::binary)
                << orvltest::fax::make_pdf({"0 g 72 648 72 72 re f\n"});
        }
        const auto r = orvltest::run({orvltest::kPython, "-c", kBuildMessage, path, to, pdf});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return orvltest::read_file(path);
    }

    // run_pipe on the spooler's side while this thread serves the redirector.
    int pipe(const std::vector<std::string>& args, const std::string& input, std::string* err) {
        std::vector<std::string> argv = {"orvl-mail2fax"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> p;
        for (auto& a : argv)
            p.push_back(a.data());
        PipeOptions options;
        std::string why;
        EXPECT_TRUE(parse_options(static_cast<int>(p.size()), p.data(), &options, &why)) << why;
        std::atomic<bool> done{false};
        int code = -1;
        std::thread spooler([&] {
            code = run_pipe(options, input, err);
            done = true;
        });
        orvl::guitest::wait_until([&] { return done.load(); }, 900000);
        spooler.join();
        return code;
    }

    struct Job {
        uint32_t id;
        DsaFaxJobRecord r;
    };
    // The fax jobs in the shared Out Box.
    std::vector<Job> jobs() {
        uint32_t user = 0;
        NuLoginHandle* h = nullptr;
        std::vector<Job> out;
        if (NuLogin(&user, &h, 0) != 0)
            return out;
        uint32_t outbox = 0;
        EXPECT_EQ(DsaGetWellKnownId(DSA_WK_OUT_BOX, &outbox), 0);
        DsaSet* set = nullptr;
        uint16_t n = 0;
        if (DsaEstablishSet(3, outbox, 0, &set, &n) == 0) {
            for (uint16_t i = 0; i < n; ++i) {
                uint32_t id = 0, type = 0;
                DsaFaxJobRecord r{};
                if (DsaGetMember(set, i, &id) == 0 && DsaGetJobInfo(id, &type, &r) == 0)
                    out.push_back({id, r});
            }
            DsaReleaseSet(set);
        }
        NuLogout(h);
        return out;
    }

    // The text Tesseract reads on a page of a document.
    std::string read_page(uint32_t doc, uint32_t page) {
        const std::string tif = files.file("page.tif");
        uint32_t w = 0, h = 0, x = 0, y = 0, user = 0;
        NuLoginHandle* login = nullptr;
        EXPECT_EQ(NuLogin(&user, &login, 0), 0);
        EXPECT_EQ(DsaExportImgPage(doc, page, tif.c_str(), &w, &h, &x, &y), 0);
        NuLogout(login);
        return xptest::ocr_page_text(tif, files);
    }

    xptest::FaxPrinter printer;
    orvltest::TempDir files;
};

TEST_F(PipeTest, PythonBuiltMessageGivesOneJobWithTheRightPages) {
    ASSERT_NO_FATAL_FAILURE(start_printer());
    const std::string input = python_message("\"Jane Roe\" <5551234@fax>");
    std::string err;
    ASSERT_EQ(pipe({"-t", "-i", "-f", "sender@example.com"}, input, &err), kExitOk)
        << err << ::testing::PrintToString(printer.messages);
    EXPECT_EQ(err, "");
    const auto made = jobs();
    ASSERT_EQ(made.size(), 1u);
    const DsaFaxJobRecord& r = made[0].r;
    EXPECT_STREQ(r.recip_fax_no, "5551234");
    EXPECT_STREQ(r.recip_name, "Jane Roe");
    EXPECT_STREQ(r.connection_id, "Jane Roe@5551234");
    // The cover, the text, the PDF's page and the note's.
    EXPECT_EQ(r.starting_page, 1u);
    EXPECT_EQ(r.ending_page, 4u);
    uint16_t pages = 0;
    uint32_t size = 0;
    uint32_t user = 0;
    NuLoginHandle* h = nullptr;
    ASSERT_EQ(NuLogin(&user, &h, 0), 0);
    EXPECT_EQ(DsaGetDocStats(made[0].id, &pages, &size), 0);
    NuLogout(h);
    EXPECT_EQ(pages, 4u);
}

// The sender part of every job and cover is the identity of the account the
// pipe logs in as: the first run creates the service's section from the
// server's record of that account, later runs keep it.
TEST_F(PipeTest, TheCoverShowsTheAccountsNameAndFaxNumber) {
    ASSERT_NO_FATAL_FAILURE(start_printer());
    std::string name;
    auto write_account = [&](const char* company) {
        uint32_t user = 0;
        NuLoginHandle* h = nullptr;
        ASSERT_EQ(NuLogin(&user, &h, 0), 0);
        DsaUserRecord u{};
        DsaLock* lock = nullptr;
        ASSERT_EQ(DsaReadUserAttributes(user, &u, &lock), 0);
        std::strcpy(u.company, company);
        std::strcpy(u.phone_prefix, "");
        std::strcpy(u.phone_number, "5550100");
        std::strcpy(u.fax_prefix, "");
        std::strcpy(u.fax_number, "5559876");
        EXPECT_EQ(DsaWriteUserAttributes(lock, &u), 0);
        NuLogout(h);
        name = u.user_name;
    };
    ASSERT_NO_FATAL_FAILURE(write_account("Roe Supplies"));
    ASSERT_FALSE(name.empty());
    std::string err;
    ASSERT_EQ(pipe({"5551234@fax"}, "Subject: Sender check\n\nHello.\n", &err), kExitOk)
        << err << ::testing::PrintToString(printer.messages);
    const auto made = jobs();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].r.sender_name, name);
    EXPECT_STREQ(made[0].r.sender_company, "Roe Supplies");
    EXPECT_STREQ(made[0].r.sender_phone_no, "5550100");
    const std::string cover = read_page(made[0].id, 1);
    EXPECT_NE(cover.find("Fax Number: 5559876"), std::string::npos) << cover;
    EXPECT_NE(cover.find("Name: " + name), std::string::npos) << cover;
    EXPECT_NE(cover.find("Roe Supplies"), std::string::npos) << cover;

    // The section is made once: a changed record leaves the identity.
    ASSERT_NO_FATAL_FAILURE(write_account("Other Firm"));
    ASSERT_EQ(pipe({"5551235@fax"}, "Subject: again\n\nHello.\n", &err), kExitOk) << err;
    bool second = false;
    for (const Job& j : jobs())
        if (std::string(j.r.recip_fax_no) == "5551235") {
            second = true;
            EXPECT_STREQ(j.r.sender_company, "Roe Supplies");
        }
    EXPECT_TRUE(second);
}

// Names resolved through the address book: a contact (kind 6) gets its job,
// a group (kind 8) one per member with a number; the rest give 67.
TEST_F(PipeTest, NamesOfTheAddressBook) {
    ASSERT_NO_FATAL_FAILURE(start_printer());
    {
        uint32_t user = 0, book = 0;
        NuLoginHandle* h = nullptr;
        ASSERT_EQ(NuLogin(&user, &h, 0), 0);
        ASSERT_TRUE(NuGetPrivateAddressBook(user, &book));
        auto contact = [&](const char* last, const char* first, const char* fax) {
            DsaContactRecord c{};
            std::strcpy(c.last_name, last);
            std::strcpy(c.first_name, first);
            std::strcpy(c.fax_number, fax);
            uint32_t id = 0;
            EXPECT_EQ(DsaCreateContact(&c, book, &id), 0);
            return id;
        };
        contact("Ash", "Amy", "5552001");
        const std::vector<uint32_t> members = {contact("Birch", "Ben", "5552002"),
                                               contact("Cedar", "Cal", ""),
                                               contact("Dogwood", "Dot", "5552004")};
        DsaNameRecord g{};
        std::strcpy(g.name, "Trees");
        uint32_t group = 0;
        ASSERT_EQ(DsaCreateGroup(&g, book, &group), 0);
        DsaLock* lock = nullptr;
        ASSERT_EQ(DsaReadGroup(group, &g, &lock, 0, nullptr, nullptr), 0);
        ASSERT_EQ(DsaWriteGroup(lock, &g, 3, members.data()), 0);
        NuLogout(h);
    }
    std::string err;
    EXPECT_EQ(pipe({"Ash", "Trees", "Nobody Known"}, "Subject: hi\n\nHello.\n", &err), kExitNoUser)
        << err << ::testing::PrintToString(printer.messages);
    EXPECT_NE(err.find("Nobody Known"), std::string::npos) << err;
    EXPECT_EQ(err.find("Ash"), std::string::npos) << err;
    std::vector<std::string> got;
    for (const Job& j : jobs())
        got.push_back(std::string(j.r.recip_name) + "|" + j.r.recip_fax_no);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"Ash, Amy|5552001", "Ben Birch|5552002",
                                             "Dot Dogwood|5552004"}))
        << ::testing::PrintToString(got);
}

TEST_F(PipeTest, UnknownNamesAndBadAddressesGive67) {
    const std::string input = "Subject: hello\n\ntext\n";
    const struct {
        std::vector<std::string> args;
        int code;
        std::vector<std::string> named;
    } cases[] = {
        {{"Nobody Known"}, kExitNoUser, {"Nobody Known"}},
        {{"@fax"}, kExitNoUser, {"@fax"}},
        {{"jane@example.com", "[FAX:]"}, kExitNoUser, {"jane@example.com", "[FAX:]"}},
        {{}, kExitUsage, {"no recipient"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        std::string err;
        EXPECT_EQ(pipe(c.args, input, &err), c.code);
        for (const std::string& n : c.named)
            EXPECT_NE(err.find(n), std::string::npos) << err;
    }
    EXPECT_TRUE(jobs().empty());
}

// The server gone: no job can be made, the mail server is told to try
// again later.
TEST_F(PipeTest, ServerGoneGives75) {
    server.reset();
    std::string err;
    EXPECT_EQ(pipe({"5551234@fax"}, "Subject: x\n\ny\n", &err), kExitTempFail);
    EXPECT_NE(err.find("orvl-mail2fax:"), std::string::npos) << err;
}

// A message whose only body is HTML is faxed as the text the HTML shows:
// no markup, no script or style, entities decoded, paragraphs on lines of
// their own.
TEST_F(PipeTest, AnHtmlOnlyBodyIsFaxedAsItsText) {
    ASSERT_NO_FATAL_FAILURE(start_printer());
    const std::string input =
        "Subject: Markup\nTo: 5551234@fax\nMIME-Version: 1.0\n"
        "Content-Type: text/html; charset=iso-8859-1\n\n"
        "<html><head><title>Hidden title</title><style>p { color: red }</style></head>\n"
        "<body><script>document.write('Scripted words')</script>\n"
        "<p>Quarterly <b>figures</b>\n   follow.</p><p>Tom &amp; Jerry &lt;3 &#87;&#x6F;rld</p>\n"
        "<div>Caf\xe9 Zone</div></body></html>\n";
    std::string err;
    ASSERT_EQ(pipe({"-t"}, input, &err), kExitOk)
        << err << ::testing::PrintToString(printer.messages);
    EXPECT_EQ(err, "");
    const auto made = jobs();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].r.ending_page, 2u);
    const std::string text = read_page(made[0].id, 2);
    EXPECT_NE(text.find("Quarterly figures follow."), std::string::npos) << text;
    EXPECT_NE(text.find("Tom & Jerry <3 World"), std::string::npos) << text;
    EXPECT_NE(text.find("Zone"), std::string::npos) << text;
    // Each paragraph on a line of its own.
    EXPECT_EQ(text.find("follow. Tom"), std::string::npos) << text;
    for (const char* hidden : {"Scripted", "Hidden", "color", "<p>", "<b>", "&amp;", "html"})
        EXPECT_EQ(text.find(hidden), std::string::npos) << hidden << " in " << text;
}

// Attachments the fax side can not take fail the whole mail with 65 and
// their names on standard error, and no job is made: one the redirector
// refuses (HTML), one whose print job ends without pages (a PDF the filters
// can not read), and one that gives no file type at all (refused before
// anything is sent to the fax service).
TEST_F(PipeTest, AnAttachmentThatCanNotBeFaxedGives65AndNoJob) {
    ASSERT_NO_FATAL_FAILURE(start_printer());
    const struct {
        const char* what;
        const char* part; // the attachment's MIME headers
        const char* named;
    } cases[] = {
        {"HTML as an attachment",
         "Content-Type: text/html\nContent-Disposition: attachment; filename=\"page.html\"\n\n"
         "<p>Not the body.</p>\n",
         "page.html"},
        {"a PDF that is none",
         "Content-Type: application/pdf\nContent-Disposition: attachment; "
         "filename=\"broken.pdf\"\n\n"
         "%PDF-1.4\ngarbage that is no PDF at all\n",
         "broken.pdf"},
        {"no file name and no known type",
         "Content-Type: application/x-orvella-unknown\nContent-Transfer-Encoding: base64\n\n"
         "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=\n",
         "application/x-orvella-unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string input = std::string("Subject: Parts\nTo: 5551234@fax\nMIME-Version: 1.0\n"
                                              "Content-Type: multipart/mixed; boundary=\"b\"\n\n"
                                              "--b\nContent-Type: text/plain\n\nThe text.\n"
                                              "--b\n") +
                                  c.part + "--b--\n";
        std::string err;
        EXPECT_EQ(pipe({"-t"}, input, &err), kExitDataErr)
            << err << ::testing::PrintToString(printer.messages);
        EXPECT_NE(err.find(std::string(c.named) + ": this attachment can not be faxed"),
                  std::string::npos)
            << err;
        EXPECT_TRUE(jobs().empty());
    }
}

// An attachment of an unknown binary type, which the fax printer's queue
// could only take raw and never render: the redirector refuses it at once,
// and the mail fails with 65 naming it, long before the channel's time-out.
TEST_F(PipeTest, AnAttachmentNobodyCanRenderGives65WithItsName) {
    ASSERT_NO_FATAL_FAILURE(start_printer());
    const std::string input = "Subject: Parts\nTo: 5551234@fax\nMIME-Version: 1.0\n"
                              "Content-Type: multipart/mixed; boundary=\"b\"\n\n"
                              "--b\nContent-Type: text/plain\n\nThe text.\n--b\n"
                              "Content-Type: application/x-orvella-unknown\n"
                              "Content-Disposition: attachment; filename=\"tables.dat\"\n"
                              "Content-Transfer-Encoding: base64\n\n"
                              "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=\n--b--\n";
    std::string err;
    EXPECT_EQ(pipe({"-t"}, input, &err), kExitDataErr)
        << err << ::testing::PrintToString(printer.messages);
    EXPECT_NE(err.find("tables.dat: this attachment can not be faxed"), std::string::npos) << err;
    EXPECT_EQ(printer.messages, std::vector<int>{510});
    EXPECT_TRUE(jobs().empty());
}

// A name with more than one dot is faxed under its last extension.
TEST_F(PipeTest, ANameWithTwoDotsIsFaxed) {
    ASSERT_NO_FATAL_FAILURE(start_printer());
    const std::string input = "Subject: Dots\nTo: 5551234@fax\nMIME-Version: 1.0\n"
                              "Content-Type: multipart/mixed; boundary=\"b\"\n\n"
                              "--b\nContent-Type: text/plain\n"
                              "Content-Disposition: attachment; filename=\"notes.final.txt\"\n\n"
                              "Words of the final notes.\n--b--\n";
    std::string err;
    ASSERT_EQ(pipe({"-t"}, input, &err), kExitOk) << err;
    const auto made = jobs();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].r.ending_page, 2u);
    EXPECT_NE(read_page(made[0].id, 2).find("final notes"), std::string::npos);
}

// The redirector takes the render request and ends before it answers: the
// pipe tells the mail server to try again later (75, named on standard
// error) without waiting for the channel's time-out, and makes no job.
TEST_F(PipeTest, ARedirectorGoneMidwayGives75) {
    const std::string run = orvl::instance::path(orvl::instance::Folder::Run);
    auto lock = orvltest::redirector_lock_elsewhere(run);
    auto peer =
        orvltest::relay_peer_receiving(orvl::instance::path(orvl::instance::Folder::Home), false);
    ASSERT_FALSE(HasFailure());
    std::vector<std::string> argv_s = {"orvl-mail2fax", "5551234@fax"};
    std::vector<char*> argv;
    for (auto& a : argv_s)
        argv.push_back(a.data());
    PipeOptions options;
    std::string why;
    ASSERT_TRUE(parse_options(static_cast<int>(argv.size()), argv.data(), &options, &why)) << why;
    std::atomic<bool> done{false};
    int code = -1;
    std::string err;
    const uint64_t start = orvl::osglue::clock::now_ms();
    std::thread spooler([&] {
        code = run_pipe(options, "Subject: gone\n\nSome text.\n", &err);
        done = true;
    });
    // The request reached the stand-in; then it ends.
    EXPECT_EQ(peer->line(120000).rfind("RECV ", 0), 0u);
    peer.reset();
    lock.reset();
    orvl::guitest::wait_until([&] { return done.load(); }, 170000);
    spooler.join();
    EXPECT_EQ(code, kExitTempFail);
    EXPECT_LT(orvl::osglue::clock::now_ms() - start, 170000u) << "waited for the time-out";
    EXPECT_EQ(err.rfind("orvl-mail2fax: ", 0), 0u) << err;
    EXPECT_NE(err.find("could not be built"), std::string::npos) << err;
    EXPECT_TRUE(jobs().empty());
}

// No redirector at all: 75 as well.
TEST_F(PipeTest, NoRedirectorGives75) {
    std::string err;
    EXPECT_EQ(pipe({"5551234@fax"}, "Subject: none\n\nSome text.\n", &err), kExitTempFail);
    EXPECT_NE(err.find("could not be built"), std::string::npos) << err;
    EXPECT_TRUE(jobs().empty());
}

TEST(PipeOptions, SendmailCommandLine) {
    const char* argv[] = {"orvl-mail2fax", "-oi", "-f", "a@b", "-Fname", "-t", "--", "-x@fax"};
    PipeOptions o;
    std::string err;
    ASSERT_TRUE(parse_options(8, const_cast<char**>(argv), &o, &err)) << err;
    EXPECT_TRUE(o.ignore_dots);
    EXPECT_TRUE(o.from_headers);
    EXPECT_EQ(o.sender, "a@b");
    ASSERT_EQ(o.recipients.size(), 1u);
    EXPECT_EQ(o.recipients[0], "-x@fax");
    const char* bad[] = {"orvl-mail2fax", "-Z"};
    EXPECT_FALSE(parse_options(2, const_cast<char**>(bad), &o, &err));
    const char* missing[] = {"orvl-mail2fax", "-f"};
    EXPECT_FALSE(parse_options(2, const_cast<char**>(missing), &o, &err));
}

TEST(PipeInput, ALoneDotEndsTheMessageUnlessIgnored) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const std::string text = "Subject: x\n\nline\n.\nafter\n";
    ASSERT_EQ(::write(fds[1], text.data(), text.size()), ssize_t(text.size()));
    ::close(fds[1]);
    EXPECT_EQ(read_message(fds[0], false), "Subject: x\n\nline\n");
    ::close(fds[0]);
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], text.data(), text.size()), ssize_t(text.size()));
    ::close(fds[1]);
    EXPECT_EQ(read_message(fds[0], true), text);
    ::close(fds[0]);
}

} // namespace
