// The redirector in-process: attachments for requesters, forwarding by reply
// tag, error answers and refusals.
#include "relaydesk/relaydesk.h"

#include "relaychannel/relaychannel.h"

#include "guitest/guitest.h"
#include "osglue/profile.h"
#include "testsupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>

#include <memory>
#include <set>

namespace rc = orvl::relaychannel;
namespace rd = orvl::relaydesk;

namespace {

// Runs a Redirector inside the test process with a recording printer, so that an attachment
// request can be followed from the requester's slot to a print and back. A requester writes a
// path, the redirector passes it to the printer with the requester's channel id as tag, and an
// image that comes back under that tag is forwarded to the requester. The fixture shares the
// recorded prints, the ended jobs and the message texts with the tests. The redirector lock is
// claimed before each Redirector is built. The last tests need no fixture: extensions, a missing
// fax queue and a missing display.
struct PrintCall {
    std::string path;
    rd::AttachmentKind kind;
    uint32_t tag;
};

// Records each print; its jobs are numbered from 1 and have ended once
// their number is in *ended.
class RecordingPrinter : public rd::AttachmentPrinter {
public:
    // Keeps bare pointers to the caller's containers, which must outlive the redirector that owns
    // this printer.
    RecordingPrinter(std::vector<PrintCall>* calls, std::set<int>* ended)
        : calls_(calls), ended_(ended) {}
    // The job number is the list's size after the push, so the first print is job 1 and a test
    // ends it with ended.insert(1). Returning 0 means the print was accepted; the error text is
    // left untouched.
    int print(const std::string& path, rd::AttachmentKind kind, uint32_t tag, int* job,
              std::string*) override {
        calls_->push_back({path, kind, tag});
        *job = static_cast<int>(calls_->size());
        return 0;
    }
    bool job_ended(int job) override { return ended_->count(job) != 0; }

private:
    std::vector<PrintCall>* calls_;
    std::set<int>* ended_;
};

// Gives up after 60000 ms and returns false, so callers assert on the result before they index
// into prints.
bool wait(const std::function<bool()>& pred) {
    return orvl::guitest::wait_until(pred, 60000);
}

class RedirectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        orvl::guitest::app();
        ASSERT_TRUE(rc::claim_redirector_lock());
        // The second argument says that there is a display; the last test passes false and has its
        // image refused.
        redirector = std::make_unique<rd::Redirector>(
            std::make_unique<RecordingPrinter>(&prints, &ended), true);
        ASSERT_TRUE(redirector->serving());
        redirector->set_message_hook([this](int n, const std::string& text) {
            messages.push_back({n, text});
        });
        // Unlike the send-only clients further down, this one gets a reply slot, through which the
        // answers come back. Its name is checked here because without it each later wait for an
        // answer would only time out.
        requester = FxDsEstablish(FXDS_CLIENT | FXDS_NOTIFY, rc::kRedirectorSlot);
        ASSERT_NE(requester, nullptr);
        ASSERT_NE(rc::reply_slot_name(requester), nullptr);
    }
    void TearDown() override {
        FxDsShut(requester);
        redirector.reset();
    }
    // The requester asks for `path` to be rendered.
    void ask(const std::string& path) {
        // Returns once the request is written, not once it is served, so tests wait on prints or
        // on answer(). A failed assertion leaves only this helper; the test body goes on.
        FxBlock b{};
        ASSERT_EQ(FxSetupDocToRasterize(requester, path.c_str(), &b), 1);
        ASSERT_EQ(FxDsWrite(requester, b.size, b.data), 1);
    }
    // The fax printer hands over an image with a reply tag.
    void image(uint32_t tag, const std::string& name, const std::string& path,
               uint32_t verb = IMAGENAME_AVAILABLE) {
        // A separate process sends the packet and has exited when this returns, so the packet is
        // sent but perhaps not yet read. The JSON is joined without escaping: name and path must
        // hold no quotes or backslashes. The tick rises with each call, from 101, so no two frames
        // of a test share one.
        orvltest::RunResult r = orvltest::run(
            {orvltest::kPython,
             std::string(ORVL_SOURCE_DIR) + "/tests/peers/relaypeer/relay_peer.py", "send"},
            "{\"home\":\"" + instance.home() +
                "\",\"slot\":\"relaydesk.mso\",\"frames\":[{\"packet\":"
                "{\"verb\":" +
                std::to_string(verb) + ",\"tag\":" + std::to_string(tag) + ",\"name\":\"" + name +
                "\",\"image\":\"" + path + "\"},\"tick\":" + std::to_string(++tick) + "}]}");
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    }
    // The requester's answer: 724 for an image, 8 for an error packet.
    uint32_t answer(int timeout_ms = 60000) {
        // A time-out gives 0, which matches neither packet size. After a read the packet stays
        // current in the requester, so tests can go on to ask for its fields.
        if (!orvl::guitest::wait_until([&] { return FxIsDataToBeRead(requester) == 1; },
                                       timeout_ms))
            return 0;
        EXPECT_EQ(FxDsRead(requester), 1);
        uint32_t n = 0;
        rc::held_payload(requester, &n);
        return n;
    }
    std::string file(const std::string& name, const std::string& text = "hello\n") {
        const std::string p = dir.file(name);
        orvltest::write_file(p, text);
        return p;
    }

    orvltest::ScopedInstance instance;
    orvltest::TempDir dir;
    std::vector<PrintCall> prints;
    std::set<int> ended; // print jobs that have ended
    std::vector<std::pair<int, std::string>> messages;
    // Declared after the containers its printer and message hook write to, so it is destroyed
    // before them even without the reset in TearDown.
    std::unique_ptr<rd::Redirector> redirector;
    IPC_OBJ* requester = nullptr;
    int tick = 100;
};

TEST_F(RedirectorTest, TaggedImageGoesToItsRequesterWithTheSourceSet) {
    // The requester of tag 1A2B3C, whose reply slot is 1A2B3C.SRV.
    FxDsShut(requester);
    // The reply slot is named after the tick at the moment of establishing, so the fixed source is
    // needed for just that one call and is cleared right after it.
    rc::set_tick_source([] { return 0x1A2B3Cu; });
    requester = FxDsEstablish(FXDS_CLIENT | FXDS_NOTIFY, rc::kRedirectorSlot);
    rc::set_tick_source(nullptr);
    ASSERT_STREQ(rc::reply_slot_name(requester), "\\\\.\\mailslot\\1A2B3C.SRV");
    const std::string doc = file("report.doc");
    ask(doc);
    ASSERT_TRUE(wait([&] { return prints.size() == 1; }));
    EXPECT_EQ(prints[0].path, doc);
    EXPECT_EQ(prints[0].kind, rd::AttachmentKind::Other);
    EXPECT_EQ(prints[0].tag, rc::channel_id(requester));

    // The image packet carries only the bare name, yet field 5 must come back as the full path:
    // the redirector takes it from the request it remembered. The image file need not exist, as
    // only its path is forwarded.
    image(rc::channel_id(requester), "Report.doc", "/spool/image.tif");
    ASSERT_EQ(answer(), 724u);
    EXPECT_EQ(FxIsImgNameAvailable(requester), 1);
    EXPECT_STREQ(FxDocGetField(requester, 1, 5), doc.c_str());
    EXPECT_STREQ(FxDocGetField(requester, 1, 1), "/spool/image.tif");
    EXPECT_TRUE(redirector->awaited().empty());
    EXPECT_FALSE(redirector->worker_running());
    EXPECT_EQ(redirector->held_count(), 0u);
}

TEST_F(RedirectorTest, TaggedImageNobodyAwaitsIsDropped) {
    image(0xBEEF, "Report.doc", "/spool/image.tif");
    // An open reply slot is not enough: this tag belongs to a live requester, but one that has
    // asked for nothing.
    image(rc::channel_id(requester), "Report.doc", "/spool/image.tif");
    orvl::guitest::spin(200);
    // Reads whatever the spin left in the slot, so the checks below do not pass merely because the
    // packets were still unread.
    redirector->poll();
    EXPECT_EQ(FxIsDataToBeRead(requester), 0);
    EXPECT_FALSE(redirector->worker_running());
    EXPECT_EQ(redirector->held_count(), 0u);
}

TEST_F(RedirectorTest, HtmlAndUnusableFilesAnswerWithAnErrorPacket) {
    // Opening a FIFO that has no writer blocks by default, so a prompt error answer also shows
    // that the redirector did not hang on it.
    mkfifo(dir.file("pipe.txt").c_str(), 0600);
    mkdir(dir.file("folder.txt").c_str(), 0700);
    struct Case {
        std::string path;
        int message;
    } cases[] = {
        {file("page.HTM"), 520},     {file("index.shtml"), 520},    {dir.file("missing.txt"), 510},
        {dir.file("pipe.txt"), 510}, {dir.file("folder.txt"), 510}, {"", 510},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Cleared in each round so that the count of 1 below belongs to this request alone. After
        // the loop messages[0] is therefore the text for the last case, the empty path.
        messages.clear();
        ask(c.path);
        EXPECT_EQ(answer(), 8u);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].first, c.message);
    }
    EXPECT_TRUE(prints.empty());
    EXPECT_NE(messages[0].second.find("Unable to use attachment - "), std::string::npos);
}

TEST_F(RedirectorTest, OddFileNamesArePrintedAsTheyAre) {
    // Quotes, a shell substitution and a line break: a path that was quoted, expanded or split on
    // its way would no longer equal the one asked for. The indexes checked below follow this
    // order.
    const std::string names[] = {"it's \"quoted\".txt",
                                 "$(touch pwned).txt",
                                 "two\nlines.txt",
                                 "note.rtf",
                                 "old.wri",
                                 "scan.TIF"};
    for (const std::string& n : names)
        ask(file(n));
    ASSERT_TRUE(wait([&] { return prints.size() == 6; }));
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(prints[i].path, dir.file(names[i]));
    EXPECT_EQ(prints[0].kind, rd::AttachmentKind::Text);
    EXPECT_EQ(prints[3].kind, rd::AttachmentKind::Other);
    EXPECT_EQ(prints[4].kind, rd::AttachmentKind::Other);
    EXPECT_EQ(prints[5].kind, rd::AttachmentKind::Image);
    EXPECT_NE(access(dir.file("pwned").c_str(), F_OK), 0);
}

TEST_F(RedirectorTest, AnErrorPacketAnswersTheOneWaitingRequester) {
    ask(file("a.txt"));
    ASSERT_TRUE(wait([&] { return prints.size() == 1; }));
    // The error packet is built without naming a requester; with a single request awaited, that
    // one gets the answer.
    IPC_OBJ* printer_side = FxDsEstablish(FXDS_CLIENT | FXDS_SEND_ONLY, rc::kRedirectorSlot);
    FxBlock b{};
    FxSetupErrorPacket(printer_side, &b);
    ASSERT_EQ(FxDsWrite(printer_side, b.size, b.data), 1);
    FxDsShut(printer_side);
    EXPECT_EQ(answer(), 8u);
    EXPECT_TRUE(redirector->awaited().empty());
}

// A print job that ends without giving its image back: the requester is
// answered with an error packet at once, not left to its time-out; a
// request whose job still runs goes on waiting.
TEST_F(RedirectorTest, AJobEndedWithoutItsImageAnswersWithAnErrorPacket) {
    IPC_OBJ* other = FxDsEstablish(FXDS_CLIENT | FXDS_NOTIFY, rc::kRedirectorSlot);
    ASSERT_NE(other, nullptr);
    ask(file("tables.dat"));
    // The first print must be seen before the second request is written, so that job 1 is surely
    // tables.dat and job 2 b.txt.
    ASSERT_TRUE(wait([&] { return prints.size() == 1; }));
    FxBlock b{};
    ASSERT_EQ(FxSetupDocToRasterize(other, file("b.txt").c_str(), &b), 1);
    ASSERT_EQ(FxDsWrite(other, b.size, b.data), 1);
    ASSERT_TRUE(wait([&] { return prints.size() == 2; }));
    ASSERT_EQ(redirector->awaited().size(), 2u);
    // Nothing calls watch_jobs() here: the redirector has to notice the ended job by itself while
    // answer() waits.
    ended.insert(1);
    EXPECT_EQ(answer(), 8u);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].first, 510);
    EXPECT_NE(messages[0].second.find("tables.dat"), std::string::npos) << messages[0].second;
    ASSERT_EQ(redirector->awaited().size(), 1u);
    EXPECT_EQ(redirector->awaited().begin()->first, rc::channel_id(other));
    // The second job's image still reaches its requester.
    image(rc::channel_id(other), "b.txt", "/spool/b.tif");
    ASSERT_TRUE(wait([&] { return FxIsDataToBeRead(other) == 1; }));
    ASSERT_EQ(FxDsRead(other), 1);
    EXPECT_EQ(FxIsImgNameAvailable(other), 1);
    EXPECT_STREQ(FxDocGetField(other, 1, 1), "/spool/b.tif");
    FxDsShut(other);
    EXPECT_TRUE(redirector->awaited().empty());
}

// The image of a job arrives, and the job ends, before the redirector has
// read the slot: the image is forwarded, not an error packet.
TEST_F(RedirectorTest, AnImageWaitingWhenItsJobEndsIsForwarded) {
    const std::string doc = file("report.txt");
    ask(doc);
    ASSERT_TRUE(wait([&] { return prints.size() == 1; }));
    image(rc::channel_id(requester), "report.txt", "/spool/r.tif");
    ended.insert(1);
    // Called directly, with no wait since the image was sent, so the job check meets an ended job
    // whose image may still be unread. It must let that image count before it gives the job up.
    redirector->watch_jobs();
    ASSERT_EQ(answer(), 724u);
    EXPECT_STREQ(FxDocGetField(requester, 1, 5), doc.c_str());
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(redirector->awaited().empty());
}

// Requests with verbs 0 and 99 are dropped: nothing printed, answered or
// sent; a good request after them is still served.
TEST_F(RedirectorTest, UnknownVerbsAreDropped) {
    const std::string doc = file("a.txt");
    // The path is a real file that would print, so the verb alone can be the reason for dropping
    // it. The same helper with DOC_TO_RASTERIZE below proves that the rest of the packet is good.
    for (uint32_t verb : {0u, 99u})
        image(rc::channel_id(requester), "a.txt", doc, verb);
    orvl::guitest::spin(200);
    redirector->poll();
    EXPECT_TRUE(prints.empty());
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(FxIsDataToBeRead(requester), 0);
    EXPECT_FALSE(redirector->worker_running());
    EXPECT_EQ(redirector->held_count(), 0u);
    image(rc::channel_id(requester), "a.txt", doc, DOC_TO_RASTERIZE);
    ASSERT_TRUE(wait([&] { return prints.size() == 1; }));
    EXPECT_EQ(prints[0].path, doc);
}

TEST(AttachmentKinds, ByExtension) {
    using K = rd::AttachmentKind;
    // The cases pin three rules: letter case is ignored (y.LOG is Text), only the last path
    // component counts (dir.txt/file is Other), and the whole extension must match (a.tiff is
    // Other although i.tif is Image).
    const std::pair<const char*, K> cases[] = {
        {"/a/b.txt", K::Text}, {"C:\\x\\y.LOG", K::Text},  {"s.ini", K::Text},
        {"r.bat", K::Text},    {"l.lst", K::Text},         {"d.rtf", K::Other},
        {"w.wri", K::Other},   {"i.tif", K::Image},        {"i.BMP", K::Image},
        {"i.jpg", K::Image},   {"x.xif", K::Image},        {"p.pcx", K::Image},
        {"f.dcf", K::Image},   {"h.htm", K::Html},         {"h.xhtml", K::Html},
        {"noext", K::Other},   {"dir.txt/file", K::Other}, {"a.tiff", K::Other},
    };
    for (const auto& [path, kind] : cases)
        EXPECT_EQ(rd::kind_of(path), kind) << path;
}

TEST(CupsPrinter, NoFaxQueueIsReportedNotGuessed) {
    orvltest::ScopedInstance instance;
    rd::CupsAttachmentPrinter printer;
    std::string error;
    // Starts at -1 so that the 0 expected below can only have been written by print().
    int job = -1;
    EXPECT_EQ(printer.print("/etc/hostname", rd::AttachmentKind::Text, 5, &job, &error), ENOENT);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(job, 0);
}

TEST(RedirectorNoDisplay, ImagesAreRefusedNotLeftInAHiddenDialog) {
    orvl::guitest::app();
    orvltest::ScopedInstance instance;
    orvltest::TempDir dir;
    ASSERT_TRUE(rc::claim_redirector_lock());
    std::vector<PrintCall> prints;
    std::set<int> ended;
    rd::Redirector redirector(std::make_unique<RecordingPrinter>(&prints, &ended), false);
    // A real image file, so that only the missing display refuses it.
    const std::string image = dir.file("a.tif");
    orvltest::write_file(image, "II*\0");
    IPC_OBJ* w = FxDsEstablish(FXDS_CLIENT | FXDS_SEND_ONLY, rc::kRedirectorSlot);
    // The packet is built by hand. Its first two bytes hold its own size, low byte first: 0x02D4
    // is 724. The path starts at byte 12 and overwrites as many zeros as it is long, so the total
    // stays 724 for a path of up to 712 bytes.
    std::string packet(724, '\0');
    packet[0] = char(0xD4);
    packet[1] = 0x02;
    packet[8] = 1;
    packet.replace(12, image.size(), image);
    ASSERT_EQ(FxDsWrite(w, 724, packet.data()), 1);
    FxDsShut(w);
    // Set before the event loop runs, since the refusal line looked for below may be written
    // during the wait or by poll().
    setenv("ORVL_DEBUG_OUTPUT", "1", 1);
    ::testing::internal::CaptureStderr();
    orvl::guitest::wait_until([] { return false; }, 200); // the readiness wakes it
    redirector.poll();
    const std::string lines = ::testing::internal::GetCapturedStderr();
    unsetenv("ORVL_DEBUG_OUTPUT");
    EXPECT_NE(lines.find("no display; image refused: " + image), std::string::npos) << lines;
    EXPECT_FALSE(redirector.worker_running());
    // The refused image must not be held either, or it would be waiting for a dialog that can
    // never be shown.
    EXPECT_EQ(redirector.held_count(), 0u);
    EXPECT_EQ(access(image.c_str(), F_OK), 0); // the caller's file stays
}

} // namespace
