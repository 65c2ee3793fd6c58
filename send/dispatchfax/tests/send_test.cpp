// YSDoSend against the real server: batches and their job counts, the fax
// job's fields, groups, cover pages through a stand-in viewercli, page
// conversion (judged by tiffinfo) and the retry of a busy converter.
#include "send_fixture.h"

#include "../internal.h"
#include "annothost/annothost.h"
#include "annotkit/annotkit.h"
#include "corekit/byteorder.h"
#include "cupsdfixture.h"
#include "guitest/guitest.h"
#include "instance/instance.h"
#include "launcher/automation_names.h"
#include "msgbus/msgbus.h"
#include "osglue/sysclock.h"
#include "serverobjects.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <sstream>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using sendtest::SendTest;
namespace df = orvl::dispatchfax;

namespace {

uint32_t required_action(uint32_t job) {
    uint8_t value[4] = {};
    uint8_t st = 0;
    OVObjReadItem items[2] = {
        {OVAID_REQUIRED_ACTION, 0, OV_TYPE_DWORD, OBJ_ITEM_REQUIRED, 4, &st, nullptr, value}, {}};
    if (DsaOpenJobAndRead(job, items) != OBJ_OK)
        return 0xDEAD;
    return orvl::corekit::load_le32(value);
}

// A page of a document exported as a TIFF file.
std::string export_page(uint32_t doc, uint32_t page, const std::string& path) {
    EXPECT_EQ(DsaExportRawPage(doc, page, path.c_str(), DSA_FMT_IMAGE_FILE), 0);
    return orvltest::read_file(path);
}

TEST_F(SendTest, ThreeRecipientsTheSecondColourMakeTwoBatchesWithTheirCounts) {
    const uint32_t doc = document("Report", {{}, {}});
    const uint32_t a = contact({.first = "Ann", .last = "Able", .fax = "5551001"});
    const uint32_t b = contact({.first = "Bob", .last = "Best", .fax = "5551002", .colour = 1});
    const uint32_t c = contact({.first = std::string(30, 'C').c_str(),
                                .last = std::string(29, 'C').c_str(),
                                .fax = "5551003"});
    const struct {
        uint16_t mode;
        uint8_t flags;
        uint32_t action;
        uint32_t job_flags;
    } modes[] = {{0, 0, 1, 0}, {1, SI_DELETE_AFTER, 4, 2}, {2, 0, 2, 0}};
    for (const auto& m : modes) {
        SCOPED_TRACE(m.mode);
        for (const auto& [id, r] : fax_jobs())
            DsaDeleteJob(id);
        SendInfo* info = request();
        info->send_mode = m.mode;
        info->flags = m.flags;
        for (uint32_t id : {a, b, c}) {
            DsaContactRecord rec{};
            ASSERT_EQ(DsaReadContact(id, &rec, nullptr), 0);
            df::AddRecipient(info, 0, id, &rec);
        }
        ASSERT_EQ(YSDoSend(info, doc, 0, nullptr), YSERR_OK);
        YSFreeSendInfo(info);
        auto jobs = fax_jobs();
        ASSERT_EQ(jobs.size(), 3u);
        std::sort(jobs.begin(), jobs.end(), [](auto& x, auto& y) { return x.first < y.first; });
        // The colour batch ran first.
        EXPECT_STREQ(jobs[0].second.recip_name, "Bob Best");
        EXPECT_STREQ(jobs[1].second.recip_name, "Ann Able");
        const std::string sixty = std::string(30, 'C') + " " + std::string(29, 'C');
        EXPECT_STREQ(jobs[2].second.recip_name, sixty.substr(0, 47).c_str());
        EXPECT_STREQ(jobs[2].second.connection_id, (sixty.substr(0, 43) + "...").c_str());
        const uint32_t colour_doc = jobs[0].second.source_documents[1];
        const uint32_t mono_doc = jobs[1].second.source_documents[1];
        EXPECT_NE(colour_doc, mono_doc);
        EXPECT_NE(colour_doc, doc);
        EXPECT_EQ(jobs[2].second.source_documents[1], mono_doc);
        EXPECT_EQ(share_count(colour_doc), 1u);
        EXPECT_EQ(share_count(mono_doc), 2u);
        for (const auto& [id, r] : jobs) {
            EXPECT_EQ(r.source_documents[0], 0u);
            EXPECT_EQ(r.job_flags, m.job_flags);
            EXPECT_EQ(required_action(id), m.action);
            EXPECT_EQ(r.starting_page, 1u);
            EXPECT_EQ(r.ending_page, 2u);
            EXPECT_STREQ(r.creator_id_text, "Report");
            EXPECT_STREQ(r.recip_company, "Acme");
            EXPECT_STREQ(r.recip_phone_no, "5550999");
            EXPECT_STREQ(r.sub_address, "42");
            EXPECT_STREQ(r.text1322, "7");
            EXPECT_STREQ(r.text1323, "secret");
            EXPECT_EQ(r.value1319, 1u);
            EXPECT_EQ(r.value1321, 1u);
            EXPECT_STREQ(r.sender_name, "Sam Sender");
            EXPECT_STREQ(r.sender_company, "Sender Ltd");
            EXPECT_STREQ(r.sender_phone_no, "5550001");
            EXPECT_STREQ(r.fax_memo, "Memo text");
            EXPECT_STREQ(r.comments, "Quarterly");
        }
        EXPECT_STREQ(jobs[1].second.recip_fax_no, "5551001");
        // Deleting the jobs lets the server delete the batch documents; the
        // unconverted copies are gone already.
        for (const auto& [id, r] : jobs)
            ASSERT_EQ(DsaDeleteJob(id), 0);
        EXPECT_TRUE(outbox_documents().empty());
        EXPECT_TRUE(exists(doc));
    }
    EXPECT_TRUE(messages.empty());
}

TEST_F(SendTest, FaxMailAndSystemUserCountOnlyTheFaxJob) {
    // The e-mail recipient goes to a recording sendmail.
    const std::string sendmail =
        fake_viewer("sendmail", "open(os.environ['MAILREC'], 'ab').write(sys.stdin.buffer.read())");
    setenv("MAILREC", files.file("mail.eml").c_str(), 1);
    WrtProfileString("Mail", "Sendmail", sendmail.c_str());
    const uint32_t doc = document("Mixed", {{}});
    SendInfo* info = request();
    DsaContactRecord fax = contact_record({.first = "Fay", .fax = "5552001"});
    DsaContactRecord mail =
        contact_record({.first = "Max", .fax = "", .delivery = 2, .email = "max@example.org"});
    DsaContactRecord user =
        contact_record({.first = "Una", .fax = "", .contact_type = 1, .user = user_id});
    df::AddRecipient(info, 0, 0, &mail);
    df::AddRecipient(info, 0, 0, &fax);
    df::AddRecipient(info, 0, 0, &user);
    ASSERT_EQ(YSDoSend(info, doc, 0, nullptr), YSERR_OK);
    YSFreeSendInfo(info);
    unsetenv("MAILREC");
    const auto jobs = fax_jobs();
    ASSERT_EQ(jobs.size(), 1u);
    const uint32_t converted = jobs[0].second.source_documents[1];
    EXPECT_EQ(share_count(converted), 1u);
    // The mail went out, the user has a copy in the In Box.
    EXPECT_NE(orvltest::read_file(files.file("mail.eml")).find("max@example.org"),
              std::string::npos);
    uint32_t in_box = 0;
    ASSERT_EQ(NuGetUserFolderByType(user_id, 2, &in_box), 1u);
    const auto delivered = members(in_box);
    ASSERT_EQ(delivered.size(), 1u);
    DsaDocumentRecord rec{};
    ASSERT_EQ(DsaReadDocumentAttributes(delivered[0], &rec, nullptr), 0);
    EXPECT_EQ(rec.routing_type, 1u);
    EXPECT_STREQ(rec.sender_name, "Sam Sender");
    EXPECT_STREQ(rec.fax_number, "5550002");
    // Deleting the job leaves nothing behind in the Out Box.
    ASSERT_EQ(DsaDeleteJob(jobs[0].first), 0);
    EXPECT_TRUE(outbox_documents().empty());
    EXPECT_TRUE(messages.empty());
}

TEST_F(SendTest, GroupsExpandOnceEndCyclesAndAnEmptyOneGives8) {
    const uint32_t doc = document("Grouped", {{}});
    const uint32_t a = contact({.first = "Ann", .fax = "5553001"});
    const uint32_t b = contact({.first = "Bea", .fax = "5553002"});
    const uint32_t g1 = group("One", {a});
    const uint32_t g2 = group("Two", {b, g1});
    set_members(g1, {a, g2}); // a cycle
    SendInfo* info = request();
    DsaContactRecord ra{};
    ASSERT_EQ(DsaReadContact(a, &ra, nullptr), 0);
    df::AddRecipient(info, 0, a, &ra);
    df::AddRecipient(info, 1, g1, nullptr);
    ASSERT_EQ(YSDoSend(info, doc, 0, nullptr), YSERR_OK);
    YSFreeSendInfo(info);
    std::vector<std::string> numbers;
    for (const auto& [id, r] : fax_jobs())
        numbers.push_back(r.recip_fax_no);
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(numbers, (std::vector<std::string>{"5553001", "5553002"}));

    // 300 members are all read.
    std::vector<uint32_t> many;
    for (int i = 0; i < 300; ++i)
        many.push_back(contact({.first = "M", .fax = "5554000"}));
    const uint32_t big = group("Many", many);
    for (const auto& [id, r] : fax_jobs())
        DsaDeleteJob(id);
    info = request();
    df::AddRecipient(info, 1, big, nullptr);
    ASSERT_EQ(YSDoSend(info, 0, 0, nullptr), YSERR_DOCUMENT); // no document, no cover
    // The flattened list held every member (the first failed, the rest untried).
    size_t n = 0;
    for (SendRecipient* r = info->recipients; r; r = r->next)
        ++n;
    EXPECT_EQ(n, 300u);
    YSFreeSendInfo(info);

    const uint32_t empty = group("Empty", {});
    info = request();
    df::AddRecipient(info, 1, empty, nullptr);
    messages.clear();
    EXPECT_EQ(YSDoSend(info, doc, 0, nullptr), YSERR_NO_RECIPIENTS);
    EXPECT_EQ(messages, std::vector<int>{1108});
    YSFreeSendInfo(info);
    for (const auto& [id, r] : fax_jobs())
        DsaDeleteJob(id);
    EXPECT_TRUE(fax_jobs().empty());
}

TEST_F(SendTest, AFaxRecipientWithoutANumberRefusesTheSendBeforeAnyJob) {
    const uint32_t doc = document("NoNumber", {{}});
    SendInfo* info = request();
    DsaContactRecord ok = contact_record({.first = "Ok", .fax = "5555001"});
    DsaContactRecord none = contact_record({.first = "None", .fax = ""});
    df::AddRecipient(info, 0, 0, &ok);
    df::AddRecipient(info, 0, 0, &none);
    EXPECT_EQ(YSDoSend(info, doc, 0, nullptr), YSERR_NOT_DELIVERED);
    YSFreeSendInfo(info);
    EXPECT_TRUE(fax_jobs().empty());
    EXPECT_TRUE(outbox_documents().empty());
    EXPECT_EQ(messages, std::vector<int>{1110});
}

TEST_F(SendTest, CoverPagesFromTheViewerAndAMemoWithoutOne) {
    // The stand-in writes a page-image file or a compound file of the
    // pages asked for, under a temporary name first.
    // A compound file links its page files in its own folder: the stand-in
    // copies it within the folder where the results are made.
    const std::string tiff = files.file("cover.tif");
    const std::string qcd = orvl::instance::path(orvl::instance::Folder::Tmp) + "/cover.qcd";
    {
        const uint32_t one = document("CoverSource", {{1728, 100}});
        ASSERT_EQ(DsaExportQCD(one, qcd.c_str()), 0);
        ASSERT_EQ(DsaExportRawPage(one, 1, tiff.c_str(), DSA_FMT_IMAGE_FILE), 0);
        DsaDeleteDocument(one);
    }
    const std::string viewer = fake_viewer(
        "viewercli",
        "import shutil\nopen(os.environ['FILLREC'], 'wb').write(open(opts['f'], 'rb').read())\n"
        "shutil.copy(os.environ['COVER'], opts['r'] + '.part')\n"
        "os.rename(opts['r'] + '.part', opts['r'])");
    df::testhooks::set_viewer_program(viewer);
    setenv("FILLREC", files.file("fill.bin").c_str(), 1);
    const uint32_t doc = document("WithCover", {{}, {}});
    DsaContactRecord who = contact_record({.first = "Cy", .last = "Cover", .fax = "5556001"});
    for (const std::string& cover : {tiff, qcd}) {
        SCOPED_TRACE(cover);
        setenv("COVER", cover.c_str(), 1);
        SendInfo* info = request();
        info->cover_page_id = 3;
        df::AddRecipient(info, 0, 0, &who);
        ASSERT_EQ(YSDoSend(info, doc, 0, nullptr), YSERR_OK);
        YSFreeSendInfo(info);
        const auto jobs = fax_jobs();
        ASSERT_EQ(jobs.size(), 1u);
        const DsaFaxJobRecord& r = jobs[0].second;
        EXPECT_EQ(r.job_flags, 1u);
        EXPECT_EQ(r.ending_page, 3u);
        ASSERT_NE(r.source_documents[0], 0u);
        uint16_t pages = 0;
        uint32_t size = 0;
        ASSERT_EQ(DsaGetDocStats(r.source_documents[0], &pages, &size), 0);
        EXPECT_EQ(pages, 1);
        // The fill texts: recipient, sender, page count with the cover.
        const std::string fill = orvltest::read_file(files.file("fill.bin"));
        EXPECT_EQ(uint8_t(fill[0]), 11);
        EXPECT_NE(fill.find(std::string("Cy Cover\0", 9)), std::string::npos);
        EXPECT_NE(fill.find(std::string("\x02\x00"
                                        "3\0",
                                        4)),
                  std::string::npos);
        EXPECT_NE(fill.find(std::string("Memo text\0", 10)), std::string::npos);
        ASSERT_EQ(DsaDeleteJob(jobs[0].first), 0);
    }
    // Document 0 with a cover page: the job has the cover alone, "Memo".
    setenv("COVER", tiff.c_str(), 1);
    SendInfo* info = request();
    info->cover_page_id = 3;
    df::AddRecipient(info, 0, 0, &who);
    ASSERT_EQ(YSDoSend(info, 0, 0, nullptr), YSERR_OK);
    auto jobs = fax_jobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].second.job_flags, 5u);
    EXPECT_STREQ(jobs[0].second.creator_id_text, "Memo");
    EXPECT_EQ(jobs[0].second.source_documents[1], 0u);
    ASSERT_EQ(DsaDeleteJob(jobs[0].first), 0);
    // Without a cover page there is nothing to send: 9.
    info->cover_page_id = 0;
    messages.clear();
    EXPECT_EQ(YSDoSend(info, 0, 0, nullptr), YSERR_DOCUMENT);
    EXPECT_EQ(messages, std::vector<int>{1109});
    YSFreeSendInfo(info);
    EXPECT_TRUE(fax_jobs().empty());
    unsetenv("FILLREC");
    unsetenv("COVER");
}

TEST_F(SendTest, ACoverResultOfTwoPagesFailsWith11) {
    // A compound file with its linked page files in a folder of its own; the
    // stand-in copies all of them beside its result for every run.
    const std::string folder = files.file("two");
    mkdir(folder.c_str(), 0700);
    const std::string two = folder + "/two.qcd";
    {
        const uint32_t d = document("Two", {{1728, 100}, {1728, 100}});
        ASSERT_EQ(DsaExportQCD(d, two.c_str()), 0);
        DsaDeleteDocument(d);
    }
    const std::string viewer = fake_viewer(
        "viewercli",
        "import shutil\nsrc = os.path.dirname(os.environ['COVER'])\n"
        "for f in os.listdir(src):\n"
        "    if f != 'two.qcd': shutil.copy(os.path.join(src, f), os.path.dirname(opts['r']))\n"
        "shutil.copy(os.environ['COVER'], opts['r'] + '.part')\n"
        "os.rename(opts['r'] + '.part', opts['r'])");
    df::testhooks::set_viewer_program(viewer);
    setenv("COVER", two.c_str(), 1);
    SendInfo* info = request();
    info->cover_page_id = 1;
    DsaContactRecord who = contact_record({.first = "Two", .fax = "5557001"});
    df::AddRecipient(info, 0, 0, &who);
    EXPECT_EQ(YSDoSend(info, 0, 0, nullptr), YSERR_COVER_PAGE);
    YSFreeSendInfo(info);
    unsetenv("COVER");
    EXPECT_TRUE(fax_jobs().empty());
    EXPECT_TRUE(outbox_documents().empty());
}

TEST_F(SendTest, PagesThatFitAreCopiedOthersConvertedAndTheSourceGoesOnceAfterTheLastBatch) {
    WrtProfileInt("Device", "FaxXRes", 204);
    WrtProfileInt("Device", "FaxYRes", 196);
    // Page 1 within 5 % and of line width; page 2 a 300-dpi A4 width.
    const uint32_t doc = document("Mixed pages", {{1728, 120, 200, 200}, {2480, 300, 300, 300}});
    SendInfo* info = request();
    DsaContactRecord colour = contact_record({.first = "C", .fax = "5558001", .colour = 1});
    DsaContactRecord mono = contact_record({.first = "M", .fax = "5558002"});
    df::AddRecipient(info, 0, 0, &colour);
    df::AddRecipient(info, 0, 0, &mono);
    ASSERT_EQ(YSDoSend(info, doc, YS_DELETE_SOURCE, nullptr), YSERR_OK);
    YSFreeSendInfo(info);
    const auto jobs = fax_jobs();
    ASSERT_EQ(jobs.size(), 2u);
    const uint32_t converted = jobs[0].second.source_documents[1];
    // The source left its folder after the second batch.
    const auto left = members(NF_OurFolder(DOCX_SCAN));
    EXPECT_EQ(std::count(left.begin(), left.end(), doc), 0);
    const std::string p1 = export_page(converted, 1, files.file("p1.tif"));
    const auto info1 = orvltest::run({"tiffinfo", files.file("p1.tif")});
    EXPECT_NE(info1.out.find("Image Width: 1728 Image Length: 120"), std::string::npos)
        << info1.out;
    export_page(converted, 2, files.file("p2.tif"));
    const auto info2 = orvltest::run({"tiffinfo", files.file("p2.tif")});
    EXPECT_NE(info2.out.find("Image Width: 1728"), std::string::npos) << info2.out;
}

TEST_F(SendTest, APageCopiedUnchangedIsByteForByteTheSource) {
    WrtProfileInt("Device", "FaxXRes", 204);
    WrtProfileInt("Device", "FaxYRes", 196);
    const uint32_t doc = document("Fits", {{1728, 150, 204, 196}});
    const std::string before = export_page(doc, 1, files.file("before.tif"));
    SendInfo* info = request();
    DsaContactRecord who = contact_record({.first = "F", .fax = "5559001"});
    df::AddRecipient(info, 0, 0, &who);
    std::atomic<int> calls{0};
    df::testhooks::on_convert_page([&](auto...) {
        ++calls;
        return DsaResult(0);
    });
    ASSERT_EQ(YSDoSend(info, doc, 0, nullptr), YSERR_OK);
    YSFreeSendInfo(info);
    EXPECT_EQ(calls.load(), 0);
    const auto jobs = fax_jobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(export_page(jobs[0].second.source_documents[1], 1, files.file("after.tif")), before);
}

TEST_F(SendTest, ABusyConverterIsTried60TimesThenTheSendFailsWith9) {
    const uint32_t doc = document("Busy", {{2480, 100, 300, 300}});
    orvl::osglue::clock::ScopedScale scale(100); // the 59 half-second pauses in 0.3 s
    std::atomic<int> calls{0};
    df::testhooks::on_convert_page([&](auto...) {
        ++calls;
        return DsaResult(30);
    });
    SendInfo* info = request();
    DsaContactRecord who = contact_record({.first = "B", .fax = "5550301"});
    df::AddRecipient(info, 0, 0, &who);
    EXPECT_EQ(YSDoSend(info, doc, 0, nullptr), YSERR_DOCUMENT);
    YSFreeSendInfo(info);
    EXPECT_EQ(calls.load(), 60);
    EXPECT_TRUE(fax_jobs().empty());
    EXPECT_TRUE(outbox_documents().empty());
    EXPECT_TRUE(exists(doc));
}

} // namespace

namespace {

// The real viewercli fills a cover page of the list through the editor
// (a compound document); Tesseract (through kitcli) reads the recipient's
// name on the cover page of the job.
TEST_F(SendTest, ViewercliFillsTheCoverPageWithTheRecipientsName) {
    const std::string tif = files.file("template.tif");
    const auto made =
        orvltest::run({orvltest::kPython, "-c",
                       "import sys\nfrom PIL import Image, ImageDraw\n"
                       "im = Image.new('1', (1728, 2200), 1)\nImageDraw.Draw(im).rectangle([40, "
                       "20, 1688, 60], fill=0)\n"
                       "im.save(sys.argv[1], compression='group4', dpi=(204, 196))",
                       tif});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    // The fields in the upper half, in square pixels as the OCR reads best.
    const std::string fields = files.file("template.cvr");
    ASSERT_TRUE(orvl::annothost::WriteCoverFields(fields.c_str(), 1728, 2200, 196, 40, 100, 60));
    uint16_t cover = 0;
    ASSERT_EQ(DocCvPageAdd(tif.c_str(), fields.c_str(), "Plain", &cover), 0);
    const uint32_t doc = document("Letter", {{}, {}});
    SendInfo* info = request();
    info->cover_page_id = cover;
    DsaContactRecord who = contact_record({.first = "Olga", .last = "Ostrova", .fax = "5550411"});
    df::AddRecipient(info, 0, 0, &who);
    ASSERT_EQ(YSDoSend(info, doc, 0, nullptr), YSERR_OK) << ::testing::PrintToString(messages);
    YSFreeSendInfo(info);
    const auto jobs = fax_jobs();
    ASSERT_EQ(jobs.size(), 1u);
    const uint32_t cover_doc = jobs[0].second.source_documents[0];
    ASSERT_NE(cover_doc, 0u);
    EXPECT_EQ(jobs[0].second.ending_page, 3u);
    const std::string whole = files.file("cover1.tif");
    export_page(cover_doc, 1, whole);
    // The text lines at square pixels, for the OCR.
    const std::string page = files.file("lines.tif");
    const auto crop = orvltest::run(
        {orvltest::kPython, "-c",
         "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
         "x, y = im.info.get('dpi', (204, 98))\nh = im.size[1] // 2\n"
         "im = im.crop((0, 0, im.size[0], h)).convert('1')\n"
         "im.resize((im.size[0], int(h * x / y))).save(sys.argv[2], dpi=(x, x), compression='raw')",
         whole, page});
    ASSERT_EQ(crop.exit_code, 0) << crop.err;
    const auto text = files.file("cover1.txt");
    const auto ocr =
        orvltest::run({orvltest::bin_path("kitcli"), page, text, "8", files.file("st")});
    ASSERT_EQ(ocr.exit_code, 0) << ocr.err;
    const std::string read = orvltest::read_file(text);
    EXPECT_NE(read.find("Olga Ostrova"), std::string::npos) << read;
    EXPECT_NE(read.find("Sam Sender"), std::string::npos) << read;
}

} // namespace

namespace {

// The previews of the real viewercli show in the editor, which the user
// closes; viewercli then ends with its editor.
class PreviewTest : public SendTest {
protected:
    void SetUp() override {
        orvl::guitest::app(); // the message bus to the editor's window
        ASSERT_NO_FATAL_FAILURE(SendTest::SetUp());
    }
    // The editor main windows of the other programs of the instance.
    static std::vector<orvl::msgbus::WindowInfo> editors() {
        std::vector<orvl::msgbus::WindowInfo> out;
        for (const auto& w : orvl::msgbus::list_windows())
            if (w.window_class == "CMainFrame" && pid_t(w.handle >> 32) != ::getpid())
                out.push_back(w);
        return out;
    }
    // Red pixels of the editor's picture (the filled fields' colour).
    static long red_pixels(uint64_t window) {
        const std::string png =
            orvl::instance::path(orvl::instance::Folder::Log) + "/pixeditor-grab.png";
        ::unlink(png.c_str());
        int64_t ok = 0;
        if (orvl::msgbus::send(window, 0x0317, 0, 0, 60000, &ok) != orvl::msgbus::kOk || !ok)
            return -1;
        const auto r = orvltest::run(
            {orvltest::kPython, "-c",
             "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert('RGB')\n"
             "print(sum(1 for r, g, b in im.getdata() if r > 150 and g < 110 and b < 110))",
             png});
        return r.exit_code == 0 ? std::stol(r.out) : -1;
    }
    // Waits for the preview's window; the handle, or 0.
    static uint64_t shown() {
        std::vector<orvl::msgbus::WindowInfo> w;
        orvl::guitest::wait_until([&] { return !(w = editors()).empty() && w[0].visible; }, 120000);
        return w.empty() ? 0 : w[0].handle;
    }
    // Closes the preview as the user does and waits for its editor to go.
    static bool close(uint64_t window) {
        namespace am = orvl::automation;
        return orvl::msgbus::post(window, am::kWmCommand, am::CMD_FILE_CLOSE, 0) ==
                   orvl::msgbus::kOk &&
               orvl::guitest::wait_until([] { return editors().empty(); }, 120000);
    }
};

TEST_F(PreviewTest, ACoverPreviewShowsTheFilledPage) {
    const std::string tif = files.file("template.tif");
    const auto made = orvltest::run(
        {orvltest::kPython, "-c",
         "import sys\nfrom PIL import Image\nImage.new('1', (1728, 1100), 1).save(sys.argv[1], "
         "compression='group4', dpi=(200, 200))",
         tif});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    const std::string fields = files.file("template.cvr");
    ASSERT_TRUE(orvl::annothost::WriteCoverFields(fields.c_str(), 1728, 1100, 200, 20, 20, 24));
    uint16_t cover = 0;
    ASSERT_EQ(DocCvPageAdd(tif.c_str(), fields.c_str(), "Plain", &cover), 0);
    std::vector<std::string> texts(11);
    texts[0] = "Olga Ostrova Olga Ostrova";
    df::PNSendApi api(nullptr);
    ASSERT_EQ(api.CVPPreview(cover, &texts, 11), 0);
    // The preview is not awaited; the editor shows the filled text.
    const uint64_t window = shown();
    ASSERT_NE(window, 0u);
    long red = -1;
    EXPECT_TRUE(orvl::guitest::wait_until([&] { return (red = red_pixels(window)) > 100; }, 60000))
        << red;
    EXPECT_TRUE(close(window));
}

TEST_F(PreviewTest, ADocumentPreviewShowsInTheEditorAndAMissingOneShowsNothing) {
    const uint32_t doc = document("Letter", {{1728, 300}, {1728, 250}, {1728, 200}});
    std::string program = orvltest::bin_path("viewercli");
    std::vector<std::string> args = {program, "-s", "d", "-u", "d", "-i", std::to_string(doc)};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    int status = 0;
    const uint64_t window = shown();
    EXPECT_NE(window, 0u);
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the run ended while its preview showed";
    if (window)
        EXPECT_TRUE(close(window));
    EXPECT_TRUE(
        orvl::guitest::wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 120000));
    // viewercli's exit status is 1 whatever happened.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    // A document the server does not have: the run ends, nothing shown.
    const auto r = orvltest::run({program, "-s", "d", "-u", "d", "-i", "999999"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(editors().empty());
}

} // namespace

namespace {

// The fax printer's queue in a private cupsd: a separator page set on it
// is reported at the send; none, nothing is said.
TEST_F(SendTest, SeparatorPagesOnTheFaxQueueAreReportedAtTheSend) {
    if (!orvltest::PrivateCupsd::available())
        GTEST_SKIP() << "cups is not installed";
    orvltest::PrivateCupsd cups;
    const std::string why = cups.start();
    ASSERT_TRUE(why.empty()) << why;
    ASSERT_EQ(cups.add_file_queue("Orvella_Fax", "fax.out"), "");
    WrtProfileString("Drivers", "FaxDriver", "Orvella Fax");
    EXPECT_EQ(df::FaxQueueName(), "Orvella_Fax");
    const uint32_t doc = document("Letter", {{}});
    auto send = [&] {
        messages.clear();
        SendInfo* info = request();
        DsaContactRecord who = contact_record({.first = "Sep", .fax = "5550601"});
        df::AddRecipient(info, 0, 0, &who);
        EXPECT_EQ(YSDoSend(info, doc, 0, nullptr), YSERR_OK);
        YSFreeSendInfo(info);
        return std::count(messages.begin(), messages.end(), 40028);
    };
    const auto set_sheets = [](const char* sheets) {
        const auto r = orvltest::run(
            {"lpadmin", "-p", "Orvella_Fax", "-o", std::string("job-sheets-default=") + sheets});
        ASSERT_EQ(r.exit_code, 0) << r.err;
    };
    set_sheets("standard,none");
    EXPECT_EQ(send(), 1);
    set_sheets("none,none");
    EXPECT_EQ(send(), 0);
    // A queue that can't be read says nothing either.
    WrtProfileString("Drivers", "FaxDriver", "No Such Queue");
    EXPECT_EQ(send(), 0);
    WrtProfileString("Drivers", "FaxDriver", "");
}

} // namespace

namespace {

// A stand-in viewercli for cover pages that logs the recipient (the first
// fill text) of every run and writes no result for a recipient named
// "Fail"; `cover` is a one-page image it hands back otherwise.
class StoppedBatchTest : public SendTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SendTest::SetUp());
        const std::string tiff = files.file("cover.tif");
        const uint32_t one = document("CoverSource", {{1728, 100}});
        ASSERT_EQ(DsaExportRawPage(one, 1, tiff.c_str(), DSA_FMT_IMAGE_FILE), 0);
        DsaDeleteDocument(one);
        const std::string viewer =
            fake_viewer("viewercli", "import shutil\ndata = open(opts['f'], 'rb').read()\n"
                                     "name = data[4:data.index(b'\\0', 4)].decode()\n"
                                     "open(os.environ['RUNS'], 'a').write(name + '\\n')\n"
                                     "if name == 'Fail': sys.exit(1)\n"
                                     "shutil.copy(os.environ['COVER'], opts['r'] + '.part')\n"
                                     "os.rename(opts['r'] + '.part', opts['r'])");
        orvl::dispatchfax::testhooks::set_viewer_program(viewer);
        setenv("COVER", tiff.c_str(), 1);
        setenv("RUNS", files.file("runs.txt").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("COVER");
        unsetenv("RUNS");
        SendTest::TearDown();
    }
    // How often the viewer ran for each recipient; the log starts anew.
    std::map<std::string, int> runs() {
        std::map<std::string, int> n;
        std::istringstream in(orvltest::read_file(files.file("runs.txt")));
        for (std::string line; std::getline(in, line);)
            ++n[line];
        std::remove(files.file("runs.txt").c_str());
        return n;
    }
    SendInfo* covered(const std::vector<std::pair<const char*, uint16_t>>& who) {
        SendInfo* info = request();
        info->cover_page_id = 3;
        for (const auto& [name, colour] : who) {
            DsaContactRecord c =
                contact_record({.first = name, .fax = "5550700", .colour = colour});
            df::AddRecipient(info, 0, 0, &c);
        }
        return info;
    }
};

TEST_F(StoppedBatchTest, AFailedRecipientLowersTheCountForItselfAndTheUntriedAndKeepsTheSource) {
    const uint32_t doc = document("Stopped", {{}, {}});
    // The colour batch succeeds; the black-and-white one stops at its
    // second recipient after five tries, the third is never tried.
    SendInfo* info = covered({{"Col", 1}, {"Ann", 0}, {"Fail", 0}, {"Cid", 0}});
    EXPECT_EQ(YSDoSend(info, doc, YS_DELETE_SOURCE, nullptr), YSERR_DOCUMENT);
    YSFreeSendInfo(info);
    EXPECT_EQ(runs(), (std::map<std::string, int>{{"Ann", 1}, {"Col", 1}, {"Fail", 5}}));
    EXPECT_EQ(messages, std::vector<int>{1109});
    const auto jobs = fax_jobs();
    ASSERT_EQ(jobs.size(), 2u);
    std::map<std::string, uint32_t> batch_doc;
    for (const auto& [id, r] : jobs)
        batch_doc[r.recip_name] = r.source_documents[1];
    // Three fax jobs were counted for the black-and-white batch, two never
    // made: one is left for Ann's job; the colour batch counted one.
    EXPECT_EQ(share_count(batch_doc["Ann"]), 1u);
    EXPECT_EQ(share_count(batch_doc["Col"]), 1u);
    // The delete flag went with the last batch, which failed: the source stays.
    EXPECT_TRUE(exists(doc));
    const auto left = members(NF_OurFolder(DOCX_SCAN));
    EXPECT_EQ(std::count(left.begin(), left.end(), doc), 1);
    for (const auto& [id, r] : jobs)
        ASSERT_EQ(DsaDeleteJob(id), 0);
    EXPECT_TRUE(outbox_documents().empty());

    // A batch whose first recipient fails made no job: its converted
    // document goes at once.
    messages.clear();
    info = covered({{"Fail", 0}, {"Ann", 0}});
    EXPECT_EQ(YSDoSend(info, doc, 0, nullptr), YSERR_DOCUMENT);
    YSFreeSendInfo(info);
    EXPECT_EQ(runs(), (std::map<std::string, int>{{"Fail", 5}}));
    EXPECT_TRUE(fax_jobs().empty());
    EXPECT_TRUE(outbox_documents().empty());
    EXPECT_TRUE(exists(doc));
}

// Without a cover page and with the delete flag, an in-house recipient
// takes the batch document itself only when no fax job of the batch refers
// to it; else it gets a copy and the job keeps its pages.
TEST_F(SendTest, TheDeleteFlagHandsTheBatchDocumentOnlyWhenNoJobRefersToIt) {
    uint32_t in_box = 0;
    ASSERT_EQ(NuGetUserFolderByType(user_id, 2, &in_box), 1u);
    DsaContactRecord fax = contact_record({.first = "Fay", .fax = "5550801"});
    DsaContactRecord user =
        contact_record({.first = "Una", .fax = "", .contact_type = 1, .user = user_id});

    // A fax job first: the user's document is a copy of the batch document.
    uint32_t doc = document("Shared", {{}, {}});
    SendInfo* info = request();
    df::AddRecipient(info, 0, 0, &fax);
    df::AddRecipient(info, 0, 0, &user);
    ASSERT_EQ(YSDoSend(info, doc, YS_DELETE_SOURCE, nullptr), YSERR_OK);
    YSFreeSendInfo(info);
    EXPECT_FALSE(exists(doc));
    auto jobs = fax_jobs();
    ASSERT_EQ(jobs.size(), 1u);
    const uint32_t converted = jobs[0].second.source_documents[1];
    auto delivered = members(in_box);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_NE(delivered[0], converted);
    EXPECT_EQ(share_count(converted), 1u);
    const auto kept = members(NF_GetOutboxId());
    EXPECT_EQ(std::count(kept.begin(), kept.end(), converted), 1);
    ASSERT_EQ(DsaDeleteJob(jobs[0].first), 0);
    EXPECT_TRUE(outbox_documents().empty());
    EXPECT_TRUE(exists(delivered[0]));
    ASSERT_EQ(DsaDeleteDocument(delivered[0]), 0);

    // The user alone: the batch document itself is delivered. Documents
    // made before and after the send bracket the ids: the converted
    // document is the first one the send makes, its copy the last.
    const uint32_t before = document("Before", {{}});
    doc = document("Own", {{}, {}});
    info = request();
    df::AddRecipient(info, 0, 0, &user);
    ASSERT_EQ(YSDoSend(info, doc, YS_DELETE_SOURCE, nullptr), YSERR_OK);
    YSFreeSendInfo(info);
    const uint32_t after = document("After", {{}});
    EXPECT_FALSE(exists(doc));
    EXPECT_TRUE(outbox_documents().empty());
    delivered = members(in_box);
    ASSERT_EQ(delivered.size(), 1u);
    // Made by the send: the converted document and the unconverted copy
    // (gone); a copy of the converted one would come after both.
    EXPECT_GT(delivered[0], doc);
    EXPECT_LT(delivered[0] - doc, after - delivered[0])
        << before << " " << doc << " " << delivered[0] << " " << after;
    EXPECT_TRUE(messages.empty());
}

TEST_F(SendTest, AFailedMailExportIsToldOnce) {
    const uint32_t doc = document("Unmailed", {{}});
    std::atomic<int> exports{0};
    df::testhooks::on_mail_export([&](uint32_t, const char*) {
        ++exports;
        return DsaResult(DSAERR_OUT_OF_MEMORY);
    });
    SendInfo* info = request();
    DsaContactRecord mail =
        contact_record({.first = "Max", .fax = "", .delivery = 2, .email = "max@example.org"});
    df::AddRecipient(info, 0, 0, &mail);
    EXPECT_EQ(YSDoSend(info, doc, 0, nullptr), YSERR_DOCUMENT);
    YSFreeSendInfo(info);
    EXPECT_EQ(exports.load(), 5);
    EXPECT_EQ(messages, std::vector<int>{1109});
    EXPECT_TRUE(outbox_documents().empty());
}

// The server ends while a batch is being converted: the send fails with
// its message and returns; nothing is left to wait for.
TEST_F(SendTest, TheServerStoppingMidSendFailsTheSend) {
    const uint32_t doc = document("Interrupted", {{2480, 100, 300, 300}, {2480, 100, 300, 300}});
    std::atomic<int> calls{0};
    df::testhooks::on_convert_page([&](const char* s, const char* t, uint32_t n, uint32_t x,
                                       uint32_t y, uint32_t kind, uint32_t width) {
        if (calls++ == 0)
            server.reset(); // the server process ends
        return DsaLocalQCDConvertPage(s, t, n, x, y, kind, width);
    });
    SendInfo* info = request();
    DsaContactRecord who = contact_record({.first = "Gone", .fax = "5550901"});
    df::AddRecipient(info, 0, 0, &who);
    const uint16_t r = YSDoSend(info, doc, 0, nullptr);
    YSFreeSendInfo(info);
    EXPECT_NE(r, YSERR_OK);
    EXPECT_GE(calls.load(), 1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], 1100 + r);
}

} // namespace

namespace {

namespace ak = orvl::annotkit;

// The dark pixels inside a box of a page of a document as its image holds
// it (annotations not merged), by PIL.
long ink_in(uint32_t doc, uint32_t page, const std::string& path, int left, int top, int right,
            int bottom) {
    std::remove(path.c_str());
    if (DocXExportTIFF(doc, path.c_str()) != 0)
        return -1;
    const auto r = orvltest::run(
        {orvltest::kPython, "-c",
         "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
         "im.seek(int(sys.argv[2]) - 1)\nim = im.convert('L')\n"
         "l, t, r, b = map(int, sys.argv[3:])\n"
         "print(sum(1 for x in range(l, r) for y in range(t, b) if im.getpixel((x, y)) < 128))",
         path, std::to_string(page), std::to_string(left), std::to_string(top),
         std::to_string(right), std::to_string(bottom)});
    return r.exit_code == 0 ? std::stol(r.out) : -1;
}

// With Include Annotations and no viewer object the real viewercli merges
// the annotations into the pages that are sent; without it they are not.
TEST_F(SendTest, ViewercliBurnsTheAnnotationsIntoTheSentPages) {
    WrtProfileInt("Device", "FaxXRes", 204);
    WrtProfileInt("Device", "FaxYRes", 196);
    // One page whose box is white as stored.
    uint32_t doc = 0;
    {
        DsaDocHandle* h = nullptr;
        ASSERT_EQ(DsaCreateDocument(&h), 0);
        std::vector<uint8_t> px(216 * 200, 0x00);
        ASSERT_EQ(DsaInitializeWriteRaster(h, 1, 1728, 200, 0, 204000, 196000), 0);
        ASSERT_EQ(DsaWritePageData(h, px.data(), uint32_t(px.size())), 0);
        ASSERT_EQ(DsaEndPage(h), 0);
        DsaDocumentRecord r{};
        std::strcpy(r.name, "Annotated");
        ASSERT_EQ(DsaCatalogDocument(h, NF_OurFolder(DOCX_SCAN), &r, &doc), 0);
    }
    ak::Page page;
    page.width = 1728;
    page.height = 200;
    page.dpi = 200;
    ak::Object rect;
    rect.type = ak::kFilledRect;
    rect.left = 100, rect.top = 100, rect.right = 300, rect.bottom = 180;
    ak::ObjectId oid = 0;
    ASSERT_EQ(page.Create(rect, &oid), ak::kOk);
    const std::string art = files.file("a.art");
    ASSERT_EQ(ak::SavePage(page, art.c_str()), ak::kOk);
    ASSERT_EQ(DocXSaveAnnotation(doc, art.c_str()), 0);
    uint32_t annotated = 0;
    ASSERT_EQ(DsaIsRawAvailable(doc, DSA_FMT_ANNOTATION, &annotated), 0);
    ASSERT_NE(annotated, 0u);
    // The box around the rectangle; a bilevel page takes its outline.
    const int box[4] = {95, 95, 306, 186};
    ASSERT_EQ(ink_in(doc, 1, files.file("src.tif"), box[0], box[1], box[2], box[3]), 0);
    for (const bool include : {true, false}) {
        SCOPED_TRACE(include);
        SendInfo* info = request();
        info->flags = include ? SI_ANNOTATIONS : 0;
        DsaContactRecord who = contact_record({.first = "Ink", .fax = "5550991"});
        df::AddRecipient(info, 0, 0, &who);
        ASSERT_EQ(YSDoSend(info, doc, 0, nullptr), YSERR_OK) << ::testing::PrintToString(messages);
        YSFreeSendInfo(info);
        const auto jobs = fax_jobs();
        ASSERT_EQ(jobs.size(), 1u);
        const long ink = ink_in(jobs[0].second.source_documents[1], 1, files.file("sent.tif"),
                                box[0], box[1], box[2], box[3]);
        if (include)
            EXPECT_GT(ink, 400); // the outline: 2 x (200 + 80) pixels
        else
            EXPECT_EQ(ink, 0);
        ASSERT_EQ(DsaDeleteJob(jobs[0].first), 0);
    }
    EXPECT_TRUE(outbox_documents().empty());
    EXPECT_TRUE(messages.empty());
}

} // namespace
