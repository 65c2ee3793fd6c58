// The viewing API against the real server and editor: viewing, burns of
// documents and cover pages, printing into a PDF file and marking.
#include "vg_fixture.h"

#include "launcher/isrviewdoclaunch.h"
#include "launcher/isrviewerlauncher.h"
#include "querytypes/marking.h"
#include "remoteobj/objids.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <thread>

namespace vgtest {
namespace {

// olefile's view of a compound document and the mean darkness of a box of
// its first page (PIL, after tiffcp -c none).
const char* kInkJudge =
    "import sys, struct, subprocess, os, olefile\nfrom PIL import Image\n"
    "ole = olefile.OleFileIO(sys.argv[1])\n"
    "link = ole.openstream('Page0/PageData').read().split(b'\\0')[0].decode()\n"
    "if not os.path.isabs(link): link = os.path.join(os.path.dirname(sys.argv[1]), link)\n"
    "plain = sys.argv[1] + '.plain.tif'\n"
    "subprocess.run(['tiffcp', '-c', 'none', link, plain], check=True)\n"
    "im = Image.open(plain).convert('L')\n"
    "l, t, r, b = map(int, sys.argv[2:6])\n"
    "px = list(im.crop((l, t, r, b)).getdata())\n"
    "print(int(255 - sum(px) / len(px)))\n";

// Runs the viewing API end to end and judges the results from outside: by the launchers' document
// counts, by the messages logged in the fixture, and by the files written. Burns and prints are
// measured with external tools, which report how dark a chosen box of a page is, and a folder
// watch shows how an output file came to be. Tests file their documents first, annotate them where
// needed, and then make an API object. Message boxes take buttons from the queue in answers, and
// an empty queue means Ok.
int ink(const std::string& qcd, int l, int t, int r, int b) {
    const auto res = orvltest::run({orvltest::kPython, "-c", kInkJudge, qcd, std::to_string(l),
                                    std::to_string(t), std::to_string(r), std::to_string(b)});
    EXPECT_EQ(res.exit_code, 0) << res.err;
    // On failure -1 would pass a "less than" check, but the expectation above has already failed
    // the test.
    return res.exit_code == 0 ? std::stoi(res.out) : -1;
}

long documents_of(IsrViewerLauncher* l) {
    // Stays -1 if the launcher writes no count, so a failed query can't pass for 0 documents.
    long n = -1;
    l->GetNumofDocuments(&n);
    return n;
}

TEST_F(ViewApiTest, AShownDocumentComesForwardAndNothingMoreIsLaunched) {
    const uint32_t doc = document("Shown", 2);
    PNViewApi api("Orvella", nullptr, nullptr);
    EXPECT_EQ(api.ViewerTitle(), "Orvella  Viewer");
    EXPECT_EQ(api.PreviewTitle(), "Orvella  Preview");
    ASSERT_EQ(1, api.LaunchDocumentOnViewer(doc, PNViewApi::DISPLAY_VIEW_ONLY));
    EXPECT_EQ(1, documents_of(api.ViewingLauncher()));
    int shown = 0;
    EXPECT_EQ(0, api.CheckIfDocDisplayedOnViewer(doc, &shown));
    EXPECT_EQ(1, shown);
    // The second launch also returns 1, but the count stays at 1: the document already shown is
    // used again.
    ASSERT_EQ(1, api.LaunchDocumentOnViewer(doc, PNViewApi::DISPLAY_VIEW_ONLY));
    EXPECT_EQ(1, documents_of(api.ViewingLauncher()));
    // The larger id stands for a document that isn't shown. The call itself succeeds and must
    // overwrite the earlier 1 with 0.
    EXPECT_EQ(0, api.CheckIfDocDisplayedOnViewer(doc + 1000, &shown));
    EXPECT_EQ(0, shown);
    // A document the server does not have: string 2, nothing launched.
    EXPECT_EQ(0, api.LaunchDocumentOnViewer(doc + 1000, PNViewApi::DISPLAY_VIEW_ONLY));
    EXPECT_EQ(message_ids(), std::vector<int>{2});
    EXPECT_EQ(1, documents_of(api.ViewingLauncher()));
    api.CloseViewers();
    EXPECT_EQ(0, documents_of(api.ViewingLauncher()));
}

TEST_F(ViewApiTest, WhileTheServerShutsDownTheViewerRefusesSilently) {
    const uint32_t doc = document("Late", 1);
    PNViewApi api;
    EXPECT_EQ(api.ViewerTitle(), "Orvella  Viewer"); // string 5 without a product name
    // The server value is a 16-bit word given as bytes, low byte first, so this is 2.
    const uint8_t two[2] = {2, 0};
    ASSERT_EQ(DsaSetServerData(OVAID_SHUT_DOWN, 0, OV_TYPE_WORD, 2, two), 0);
    EXPECT_EQ(0, api.LaunchDocumentOnViewer(doc, PNViewApi::DISPLAY_EDITABLE));
    // Put back to 0 straight after the refused launch, so that the calls after it don't run
    // against a server marked as shutting down.
    const uint8_t zero[2] = {0, 0};
    ASSERT_EQ(DsaSetServerData(OVAID_SHUT_DOWN, 0, OV_TYPE_WORD, 2, zero), 0);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(0, documents_of(api.ViewingLauncher()));
    EXPECT_EQ(nullptr, api.ViewingLauncher()->Editor()); // no editor was started
}

TEST_F(ViewApiTest, DocumentBurnsExportOrMergeAfterTheMode) {
    ASSERT_TRUE(orvltest::have_program("tiffinfo"));
    // The two documents differ in annotations and page count. The table below crosses them with
    // the burn modes.
    const uint32_t plain = document("Plain", 2);
    const uint32_t marked = document("Marked", 1);
    annotate(marked);
    PNViewApi api("Orvella");
    struct Case {
        const char* what;
        uint32_t doc;
        int mode;
        int answer; // to string 14, 0 when not asked
        bool merged;
    };
    const Case cases[] = {
        {"if-annotated, plain", plain, PNViewApi::BDM_IF_ANNOTATED, 0, false},
        {"ask, plain", plain, PNViewApi::BDM_ASK, 0, false},
        {"ask, annotated, No", marked, PNViewApi::BDM_ASK, QMessageBox::No, false},
        {"ask, annotated, Yes", marked, PNViewApi::BDM_ASK, QMessageBox::Yes, true},
        {"if-annotated, annotated", marked, PNViewApi::BDM_IF_ANNOTATED, 0, true},
        {"always, plain", plain, PNViewApi::BDM_ALWAYS, 0, true},
        {"always, annotated", marked, PNViewApi::BDM_ALWAYS, 0, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        messages.clear();
        // A button is queued just for cases that should ask. If another case asked, it would get
        // Ok and fail the message check below.
        if (c.answer)
            answers.push_back(c.answer);
        // Each case gets its own file name, so the output of an earlier case can't satisfy the
        // exists() check.
        const std::string out = files.file("burn" + std::to_string(n++) + ".out");
        ASSERT_EQ(0, api.LaunchDocBurn(c.doc, out.c_str(), c.mode));
        EXPECT_EQ(message_ids(), c.answer ? std::vector<int>{14} : std::vector<int>{});
        ASSERT_TRUE(exists(out));
        const std::string magic = head(out, 8);
        // Without merging the output is a plain TIFF that tiffinfo can read, and the compound
        // document checks below don't apply.
        if (!c.merged) {
            const auto info = orvltest::run({"tiffinfo", out});
            EXPECT_EQ(info.exit_code, 0) << info.err;
            EXPECT_NE(info.out.find("Image Width: 1728"), std::string::npos) << info.out;
            continue;
        }
        // The eight bytes are the signature of a compound document, the container ink() opens to
        // find the page image.
        EXPECT_EQ(magic, std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8));
        // The filled rectangle (400, 100)-(800, 300) on a bilevel page is
        // burnt as its outline: the rows about its top edge.
        const int inked = ink(out, 400, 97, 800, 105);
        // The box is 8 rows high, so one black row across it gives 255 / 8, about 31. That passes
        // the limit of 20, while an unmarked page must stay below 10.
        if (c.doc == marked)
            EXPECT_GT(inked, 20) << "the annotation was not merged";
        else
            EXPECT_LT(inked, 10);
        EXPECT_LT(ink(out, 1000, 100, 1600, 300), 10) << "ink outside the annotation";
    }
    EXPECT_EQ(0, documents_of(api.BurnLauncher()));
    // An empty output path is refused with 4.
    EXPECT_EQ(4, api.LaunchDocBurn(plain, "", PNViewApi::BDM_ALWAYS));
}

TEST_F(ViewApiTest, PrintIntoPdfInksAnnotationsOnlyWithoutFlagFour) {
    ASSERT_TRUE(orvltest::have_program("pdftoppm"));
    const uint32_t marked = document("PrintMe", 1);
    annotate(marked);
    PNViewApi api("Orvella");
    // Index 0 is the print with annotations, index 1 the one made with flag 4. The starting -1 is
    // no valid darkness.
    double dark[2] = {-1, -1};
    for (int without : {0, 1}) {
        const std::string pdf = files.file("print" + std::to_string(without) + ".pdf");
        const std::string device = "pdf:" + pdf;
        ASSERT_EQ(0, api.Print(marked, without ? 4 : 0, device.c_str(), "drv", "port"));
        // The file may exist before it is complete, so the wait ends when pdfinfo can report its
        // pages.
        ASSERT_TRUE(orvl::guitest::wait_until(
            [&] {
                return exists(pdf) &&
                       orvltest::run({"pdfinfo", pdf}).out.find("Pages:") != std::string::npos;
            },
            60000));
        // The page fills the paper's width: 1728 pixels at 200 dpi.
        std::system(("cp " + pdf + " /tmp/vgdebug/").c_str());
        // The box lies inside the annotation at (400, 100)-(800, 300), 40 pixels in from the sides
        // and 20 from top and bottom, so small shifts in rendering don't matter.
        dark[without] = pdf_darkness(pdf, 440, 120, 760, 280);
    }
    EXPECT_GT(dark[0], 150) << "annotations missing from the print";
    EXPECT_LT(dark[1], 20) << "annotations printed with flag 4";
    EXPECT_TRUE(messages.empty());
    // A document that can not be reached: string 2 and 2.
    EXPECT_EQ(2, api.Print(marked + 1000, 0, "pdf:/nonexistent/x.pdf", "d", "p"));
    EXPECT_EQ(message_ids(), std::vector<int>{2});
    EXPECT_EQ(5, api.PrintSetup()); // no application window
}

TEST_F(ViewApiTest, MarkAnsweredYesMarksAgainAndNoGivesTwo) {
    const uint32_t doc = document("Words", 1);
    PNViewApi api("Orvella");
    IsrViewMarking none(0);
    // A null marking is refused with 4.
    EXPECT_EQ(4, api.Mark(doc, nullptr, 0));
    // Not shown: nothing to mark.
    IsrViewMarking marking(2);
    // The arguments are the slot, the page counted from 0, left, top, right, bottom and the style.
    // Slot 0 is on the document's one page.
    marking.Set(0, 0, 10, 10, 100, 40, 1);
    marking.Set(1, 5, 10, 10, 100, 40, 1); // a page the document lacks
    EXPECT_EQ(0, api.Mark(doc, &marking, 1));
    EXPECT_TRUE(messages.empty());
    ASSERT_EQ(1, api.LaunchDocumentOnViewer(doc, PNViewApi::DISPLAY_VIEW_ONLY));
    // Yes makes Mark try again. The page is still lacking, so it asks a second time, and No ends
    // it with 2.
    answers = {QMessageBox::Yes, QMessageBox::No};
    EXPECT_EQ(2, api.Mark(doc, &marking, 1));
    // Fatal on purpose: the next check reads messages[0], which needs an entry to be there.
    ASSERT_EQ(message_ids(), (std::vector<int>{31, 31}));
    EXPECT_NE(messages[0].second.find("1 Pages Were Not Ready"), std::string::npos)
        << messages[0].second;
    // A marking of pages that are there ends at once.
    messages.clear();
    IsrViewMarking good(1);
    good.Set(0, 0, 10, 10, 100, 40, 1);
    EXPECT_EQ(0, api.Mark(doc, &good, 0));
    EXPECT_TRUE(messages.empty());
    // The mark is read back from the store that RecordMark fills.
    EXPECT_EQ(hooks::last_mark().document_id, doc);
}

// The names appearing in a folder, one line per inotify event.
class Watch {
public:
    explicit Watch(const std::string& folder) {
        // Non-blocking, so that Events() returns once the queue is drained instead of waiting for
        // the next change.
        fd_ = inotify_init1(IN_NONBLOCK);
        inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE);
    }
    ~Watch() { close(fd_); }
    // (mask, name) of the events so far.
    std::vector<std::pair<uint32_t, std::string>> Events() {
        char buf[8192];
        for (;;) {
            const ssize_t n = read(fd_, buf, sizeof buf);
            // An empty queue gives -1 on this descriptor, which is the normal way out of the loop.
            if (n <= 0)
                break;
            for (ssize_t at = 0; at < n;) {
                auto* e = reinterpret_cast<inotify_event*>(buf + at);
                // An event without a name has len 0, and its name field must not be read then.
                seen_.emplace_back(e->mask, e->len ? std::string(e->name) : std::string());
                // Records vary in length: the header is followed by len bytes, which hold the name
                // and its zero padding. Stepping by the header alone would land inside a name.
                at += ssize_t(sizeof(inotify_event) + e->len);
            }
        }
        // Events pile up over the life of the object, so a later call returns the earlier ones
        // again. The cover page test relies on this when it goes through them twice.
        return seen_;
    }

private:
    int fd_ = -1;
    std::vector<std::pair<uint32_t, std::string>> seen_;
};

TEST_F(ViewApiTest, CoverPageBurnAppearsWholeOrNotAtAll) {
    const uint16_t cover = cover_page("Memo");
    // cover_page() returns 0 if the page could not be added, and the burns below need a real id.
    ASSERT_NE(cover, 0);
    PNViewApi api("Orvella");
    const std::string folder = files.file("out");
    ::mkdir(folder.c_str(), 0700);
    const std::string out = folder + "/cover.tif";
    const char* texts[11] = {"Ann Recipient", "Acme", "555", "556", "Sam",      "Sender Ltd",
                             "557",           "558",  "2",   "now", "Memo text"};
    // An unknown cover page fails and leaves nothing.
    {
        // A watch of its own in this scope keeps the failed burn apart from the good one. It must
        // see no events at all, so not even a temporary file may appear.
        Watch w(folder);
        EXPECT_NE(0, api.LaunchCVPBurn(uint16_t(cover + 50), texts, 11, out.c_str()));
        EXPECT_FALSE(exists(out));
        EXPECT_TRUE(w.Events().empty());
    }
    // Set up before the burn, since inotify reports just what happens after the watch is added.
    Watch w(folder);
    ASSERT_EQ(0, api.LaunchCVPBurn(cover, texts, 11, out.c_str()));
    ASSERT_TRUE(exists(out));
    // The result's name appears once, by a rename of a finished file.
    int created_as_result = 0, moved_in = 0;
    for (const auto& [mask, name] : w.Events()) {
        // Creation under the final name would let a reader see a half-written file. A move into
        // place shows it whole.
        if (name == "cover.tif" && (mask & IN_CREATE))
            ++created_as_result;
        if (name == "cover.tif" && (mask & IN_MOVED_TO))
            ++moved_in;
    }
    EXPECT_EQ(0, created_as_result);
    EXPECT_EQ(1, moved_in);
    const auto info = orvltest::run({"tiffinfo", out});
    EXPECT_EQ(info.exit_code, 0) << info.err;
    EXPECT_EQ(0, documents_of(api.BurnLauncher()));
    std::vector<std::string> left;
    // Other names seen during the burn belong to working files, and none of them may still exist.
    for (const auto& [mask, name] : w.Events())
        if (name != "cover.tif" && exists(folder + "/" + name))
            left.push_back(name);
    // The message after the macro is evaluated just when the check fails, so front() isn't called
    // on an empty list.
    EXPECT_TRUE(left.empty()) << left.front();
}

TEST_F(ViewApiTest, ExportedCallsMakeAndDeleteTheObject) {
    PNViewApi* api = PNInitPreviewAndBackgroundHandle("Fax");
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(api->ViewerTitle(), "Fax  Viewer");
    // The object made by the Init call is given back through its matching Term call, not deleted
    // here.
    PNTermPreviewAndBackgroundHandle(api);
    PNFullApi full("Desk", "", "");
    EXPECT_EQ(full.ViewerTitle(), "Desk ");
    EXPECT_EQ(full.DesignerTitle(), "Desk Cover Page Designer");
    PNFullApi copy(full);
    EXPECT_EQ(copy.ViewerTitle(), "Desk  Viewer");
}

} // namespace
} // namespace vgtest
