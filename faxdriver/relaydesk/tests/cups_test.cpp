// Attachments printed through a private CUPS scheduler: the request becomes a
// job on the fax queue carrying the reply tag, and the rendered image with
// that tag reaches the requester's slot; a job that ends without it, or a
// file CUPS could only pass raw, is answered with an error packet.
#include "relaydesk/relaydesk.h"

#include "relaychannel/relaychannel.h"

#include "cupsdfixture.h"
#include "guitest/guitest.h"
#include "osglue/profile.h"
#include "testsupport.h"

#include <cups/cups.h>
#include <gtest/gtest.h>

#include <QApplication>

#include <filesystem>
#include <memory>

namespace rc = orvl::relaychannel;
namespace rd = orvl::relaydesk;

namespace {

// The value of the job's "orvl-reply-tag" and its document format, as the
// scheduler holds them.
std::pair<std::string, std::string> job_attributes(int job) {
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    const std::string uri = "ipp://localhost/jobs/" + std::to_string(job);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
    ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
    std::pair<std::string, std::string> out;
    if (ipp_attribute_t* a = ippFindAttribute(response, "orvl-reply-tag", IPP_TAG_ZERO))
        out.first = ippGetString(a, 0, nullptr) ? ippGetString(a, 0, nullptr) : "";
    if (ipp_attribute_t* a = ippFindAttribute(response, "document-format-supplied", IPP_TAG_ZERO))
        out.second = ippGetString(a, 0, nullptr) ? ippGetString(a, 0, nullptr) : "";
    ippDelete(response);
    return out;
}

// The format the scheduler holds for the job: what it detected, else what
// was supplied.
std::string job_format(int job) {
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    const std::string uri = "ipp://localhost/jobs/" + std::to_string(job);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
    ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
    std::string out;
    for (const char* name : {"document-format-detected", "document-format-supplied"}) {
        ipp_attribute_t* a = ippFindAttribute(response, name, IPP_TAG_ZERO);
        if (a && ippGetString(a, 0, nullptr) && out.empty())
            out = ippGetString(a, 0, nullptr);
    }
    ippDelete(response);
    return out;
}

ipp_jstate_t job_state(int job) {
    cups_job_t* jobs = nullptr;
    const int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, nullptr, 0, CUPS_WHICHJOBS_ALL);
    ipp_jstate_t state = IPP_JSTATE_PENDING;
    for (int i = 0; i < n; ++i)
        if (jobs[i].id == job)
            state = jobs[i].state;
    cupsFreeJobs(n, jobs);
    return state;
}

int last_job(const std::string& queue) {
    cups_job_t* jobs = nullptr;
    const int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue.c_str(), 0, CUPS_WHICHJOBS_ALL);
    int id = 0;
    for (int i = 0; i < n; ++i)
        id = std::max(id, jobs[i].id);
    cupsFreeJobs(n, jobs);
    return id;
}

class RelayCups : public ::testing::Test {
protected:
    void SetUp() override {
        if (!orvltest::PrivateCupsd::available())
            GTEST_SKIP() << "cups is not installed";
        orvl::guitest::app();
        const std::string why = cups.start();
        ASSERT_TRUE(why.empty()) << why;
        ASSERT_TRUE(rc::claim_redirector_lock());
        redirector = std::make_unique<rd::Redirector>(nullptr, true);
        redirector->set_message_hook([this](int n, const std::string&) { messages.push_back(n); });
        requester = FxDsEstablish(FXDS_CLIENT | FXDS_NOTIFY, rc::kRedirectorSlot);
        ASSERT_NE(requester, nullptr);
    }
    void TearDown() override {
        FxDsShut(requester);
        redirector.reset();
    }
    void ask(const std::string& path) {
        FxBlock b{};
        ASSERT_EQ(FxSetupDocToRasterize(requester, path.c_str(), &b), 1);
        ASSERT_EQ(FxDsWrite(requester, b.size, b.data), 1);
    }
    uint32_t answer() {
        if (!orvl::guitest::wait_until([&] { return FxIsDataToBeRead(requester) == 1; }, 60000))
            return 0;
        EXPECT_EQ(FxDsRead(requester), 1);
        uint32_t n = 0;
        rc::held_payload(requester, &n);
        return n;
    }

    orvltest::ScopedInstance instance;
    orvltest::TempDir dir;
    orvltest::PrivateCupsd cups;
    std::unique_ptr<rd::Redirector> redirector;
    IPC_OBJ* requester = nullptr;
    std::vector<int> messages;
};

TEST_F(RelayCups, TextRequestBecomesAJobOnTheFaxQueueAndItsImageComesBack) {
    ASSERT_EQ(cups.add_file_queue("faxq", "fax.out"), "");
    // A default printer that must not be used.
    ASSERT_EQ(cups.add_file_queue("other", "other.out"), "");
    ASSERT_EQ(orvltest::run({"lpadmin", "-d", "other"}).exit_code, 0);
    ASSERT_EQ(WrtProfileString("Drivers", "FaxDriver", "faxq"), 0);

    // The queue holds the job until the image is back: a job that ends
    // before its image is answered as failed.
    ASSERT_EQ(orvltest::run({"cupsdisable", "faxq"}).exit_code, 0);

    const std::string text = dir.file("it's $(date) \"note\".txt");
    orvltest::write_file(text, "Dear reader,\nthe attachment.\n");
    ask(text);
    ASSERT_TRUE(orvl::guitest::wait_until([&] { return !redirector->awaited().empty(); }, 60000))
        << cups.log() << ::testing::PrintToString(messages);
    const int job = last_job("faxq");
    ASSERT_GT(job, 0);
    EXPECT_EQ(last_job("other"), 0);
    char tag[16];
    snprintf(tag, sizeof(tag), "%X", rc::channel_id(requester));
    const auto [reply_tag, format] = job_attributes(job);
    EXPECT_EQ(reply_tag, tag);
    EXPECT_EQ(format, "text/plain");

    // The fax printer's image for that tag goes back to the requester.
    IPC_OBJ* printer_side = FxDsEstablish(FXDS_CLIENT | FXDS_SEND_ONLY, rc::kRedirectorSlot);
    std::string packet(724, '\0');
    packet[0] = char(0xD4);
    packet[1] = 0x02;
    const uint32_t id = rc::channel_id(requester);
    for (int i = 0; i < 4; ++i)
        packet[4 + i] = char(id >> (8 * i));
    packet[8] = 1;
    packet.replace(12, 12, "/spool/x.tif");
    ASSERT_EQ(FxDsWrite(printer_side, 724, packet.data()), 1);
    FxDsShut(printer_side);
    ASSERT_EQ(answer(), 724u);
    EXPECT_STREQ(FxDocGetField(requester, 1, 5), text.c_str());
    EXPECT_STREQ(FxDocGetField(requester, 1, 1), "/spool/x.tif");

    ASSERT_EQ(orvltest::run({"cupsenable", "faxq"}).exit_code, 0);
    ASSERT_TRUE(orvl::guitest::wait_until(
        [&] {
            return orvltest::read_file(cups.out("fax.out")).find("the attachment") !=
                   std::string::npos;
        },
        60000))
        << cups.log();
}

TEST_F(RelayCups, ImagesReachTheQueueAsTiff) {
    ASSERT_EQ(cups.add_file_queue("faxq", "fax.out"), "");
    ASSERT_EQ(WrtProfileString("Drivers", "FaxDriver", "faxq"), 0);
    const std::string bmp = dir.file("scan.bmp");
    ASSERT_EQ(orvltest::run({orvltest::kPython, "-c",
                             "import sys\nfrom PIL import Image\n"
                             "Image.new('L',(64,32),200).save(sys.argv[1])",
                             bmp})
                  .exit_code,
              0);
    ask(bmp);
    ASSERT_TRUE(orvl::guitest::wait_until([&] { return last_job("faxq") > 0; }, 60000))
        << ::testing::PrintToString(messages);
    EXPECT_EQ(job_attributes(last_job("faxq")).second, "image/tiff");
    ASSERT_TRUE(orvl::guitest::wait_until(
        [&] { return orvltest::read_file(cups.out("fax.out")).size() > 8; }, 60000));
    orvltest::RunResult info = orvltest::run({"tiffinfo", cups.out("fax.out")});
    EXPECT_NE(info.out.find("Image Width: 64 Image Length: 32"), std::string::npos) << info.out;
}

// An attachment of the other kind goes as it is, for CUPS to type: a PDF
// without an extension is detected as PDF, and the queue gets its bytes
// unchanged.
TEST_F(RelayCups, OtherKindsAreTypedByCups) {
    ASSERT_EQ(cups.add_file_queue("faxq", "fax.out"), "");
    ASSERT_EQ(WrtProfileString("Drivers", "FaxDriver", "faxq"), 0);
    const std::string doc = dir.file("letter");
    ASSERT_EQ(orvltest::run({orvltest::kPython, "-c",
                             "import sys\nfrom PIL import Image\n"
                             "Image.new('L',(64,32),200).save(sys.argv[1],'PDF')",
                             doc})
                  .exit_code,
              0);
    ask(doc);
    ASSERT_TRUE(orvl::guitest::wait_until([&] { return last_job("faxq") > 0; }, 60000))
        << ::testing::PrintToString(messages);
    const int job = last_job("faxq");
    ASSERT_GT(job, 0);
    EXPECT_EQ(job_format(job), "application/pdf");
    ASSERT_TRUE(orvl::guitest::wait_until(
        [&] { return orvltest::read_file(cups.out("fax.out")) == orvltest::read_file(doc); },
        60000))
        << cups.log();
}

// A job that ends on the queue (the file queue prints it whole) without the
// fax printer handing an image back: the requester gets an error packet
// once the job has ended, long before its own time-out, and the attachment
// is no longer awaited.
TEST_F(RelayCups, AJobEndedWithoutItsImageAnswersWithAnErrorPacket) {
    ASSERT_EQ(cups.add_file_queue("faxq", "fax.out"), "");
    ASSERT_EQ(WrtProfileString("Drivers", "FaxDriver", "faxq"), 0);
    const std::string text = dir.file("memo.txt");
    orvltest::write_file(text, "Words nobody renders.\n");
    ask(text);
    EXPECT_EQ(answer(), 8u) << cups.log();
    EXPECT_EQ(job_state(last_job("faxq")), IPP_JSTATE_COMPLETED);
    EXPECT_NE(orvltest::read_file(cups.out("fax.out")).find("nobody renders"), std::string::npos);
    EXPECT_EQ(messages, std::vector<int>{510});
    EXPECT_TRUE(redirector->awaited().empty());
}

// A file CUPS finds no type for could only be passed raw to the fax queue:
// it is refused with an error packet, and its job is cancelled before any
// of it was printed.
TEST_F(RelayCups, AFileOfNoKnownTypeIsRefusedUnprinted) {
    ASSERT_EQ(cups.add_file_queue("faxq", "fax.out"), "");
    ASSERT_EQ(WrtProfileString("Drivers", "FaxDriver", "faxq"), 0);
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"tables.dat", std::string("\0\1\2\3\4\5\6\7\x10\x11\x12\x13\xfe\xff", 14)},
        // Printer-ready data CUPS would pass through as it is.
        {"ready.prn", "\x1b"
                      "E\x1b&l0O printer data\x1b"
                      "E"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        messages.clear();
        const std::string file = dir.file(c.name);
        orvltest::write_file(file, c.bytes);
        const int before = last_job("faxq");
        ask(file);
        EXPECT_EQ(answer(), 8u) << cups.log();
        EXPECT_EQ(messages, std::vector<int>{510});
        EXPECT_TRUE(redirector->awaited().empty());
        const int job = last_job("faxq");
        ASSERT_GT(job, before);
        EXPECT_EQ(job_state(job), IPP_JSTATE_CANCELED);
    }
    EXPECT_FALSE(std::filesystem::exists(cups.out("fax.out")));
}

TEST_F(RelayCups, HtmlGives520AndAnErrorPacketButNoJob) {
    ASSERT_EQ(cups.add_file_queue("faxq", "fax.out"), "");
    ASSERT_EQ(WrtProfileString("Drivers", "FaxDriver", "faxq"), 0);
    const std::string page = dir.file("page.HTM");
    orvltest::write_file(page, "<html><body>x</body></html>\n");
    ask(page);
    EXPECT_EQ(answer(), 8u);
    EXPECT_EQ(messages, std::vector<int>{520});
    EXPECT_EQ(last_job("faxq"), 0);
    EXPECT_TRUE(redirector->awaited().empty());
}

TEST_F(RelayCups, NoFaxQueueAnswersWithAnErrorPacket) {
    ASSERT_EQ(WrtProfileString("Drivers", "FaxDriver", "missing"), 0);
    const std::string text = dir.file("a.txt");
    orvltest::write_file(text, "x\n");
    ask(text);
    EXPECT_EQ(answer(), 8u);
    EXPECT_EQ(messages, std::vector<int>{510});
    EXPECT_TRUE(redirector->awaited().empty());
}

} // namespace
