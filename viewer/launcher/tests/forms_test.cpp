// Form and cover-page launches: the form items written into the temporary
// document, the checks on fill texts, a form save, and the fast burn judged
// by tiffinfo and PIL.
#include "launcher_fixture.h"

#include "dochandles/localsave.h"
#include "folio/folio_access.h"
#include "markup/annot_defs.h"

#include "annothost/annothost.h"
#include "annotkit/annotkit.h"

using namespace lntest;

namespace {

using FormTest = LaunchTest;

// Texts are numbered from 0, so two entries never match; n of 0 gives an empty vector.
std::vector<std::string> texts(int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i)
        out.push_back("Field text " + std::to_string(i));
    return out;
}

// The pointers borrow the characters of v, so v must outlive them and stay unchanged. The returned
// vector must live as well: a temporary inside a call, as in ptrs(eleven).data(), lasts until the
// full statement has run, but keeping that data() for a later statement would leave it dangling.
std::vector<const char*> ptrs(const std::vector<std::string>& v) {
    std::vector<const char*> out;
    for (const auto& s : v)
        out.push_back(s.c_str());
    return out;
}

// A document that can't be opened also answers false, so a false result alone doesn't prove that
// the item is absent. The cover-page test therefore expects one item to be present in the same
// file before it expects the other to be missing.
bool has_item(const std::string& path, long page, FolioDefs::ITEM_TYPE item) {
    FolioAccess doc;
    if (doc.Open(path.c_str(), FolioDefs::ACCESS_READ, 1) != IsrDefs::OK_STATUS)
        return false;
    return doc.PageItemExists(page, item) != 0;
}

TEST_F(FormTest, CoverPageFillNeedsElevenTextsAndKeepsDesignModeOtherwise) {
    IsrViewerLauncher* l = Make(IsrLaunchDefs::LVT_CVP_DESIGNER);
    IsrViewDocLaunch* made = nullptr;
    ASSERT_EQ(0, l->AddNew(&made, IsrLaunchDefs::LDT_CVP, 0, nullptr, 0));
    auto* cvp = dynamic_cast<IsrCVPDocLaunch*>(made);
    ASSERT_NE(nullptr, cvp);
    EXPECT_EQ(11, IsrCVPDocLaunch::GetNumofLabels());
    // No text at all, one too few and one too many for the eleven labels. Each must give 4 and
    // leave the launch in design mode.
    for (int n : {0, 10, 12}) {
        const auto t = texts(n);
        EXPECT_EQ(4, cvp->SetToFormFill(0, n, nullptr, n ? ptrs(t).data() : nullptr)) << n;
        EXPECT_EQ(IsrFormDocLaunch::FM_DESIGN, cvp->FormMode()) << n;
    }
    // The count is right from here on, so the refusals that follow can only come from the page
    // number.
    const auto eleven = texts(11);
    EXPECT_EQ(4, cvp->SetToFormFill(1, 11, nullptr, ptrs(eleven).data())); // only page 0
    EXPECT_EQ(0, cvp->SetToFormDesign(0, nullptr, 0));
    EXPECT_EQ(4, cvp->SetToFormDesign(1, nullptr, 0));

    // A launch in design mode shows the labels: template, no fill.
    auto h = Handle(1);
    ASSERT_EQ(0, cvp->Launch(IsrLaunchDefs::SM_SYNCH, h.get(), 0, nullptr, nullptr, 1));
    // The 77 is the document id that Handle gives by default.
    EXPECT_NE(std::string::npos, cvp->TempPath().find("/tmpF77_"));
    EXPECT_TRUE(has_item(cvp->TempPath(), 0, FolioDefs::ITEM_FORM_TEMPLATE));
    EXPECT_FALSE(has_item(cvp->TempPath(), 0, FolioDefs::ITEM_FORM_FILL));
}

TEST_F(FormTest, FormPagePastTheEndGivesFourAndLeavesNoFile) {
    IsrViewerLauncher* l = Make(IsrLaunchDefs::LVT_VIEWER);
    IsrViewDocLaunch* made = nullptr;
    ASSERT_EQ(0, l->AddNew(&made, IsrLaunchDefs::LDT_FORM, 0, nullptr, 0));
    auto* form = dynamic_cast<IsrFormDocLaunch*>(made);
    ASSERT_NE(nullptr, form);
    // No form set: a call error.
    auto h = Handle(2);
    EXPECT_EQ(5, form->Launch(IsrLaunchDefs::SM_SYNCH, h.get(), 0, nullptr, nullptr, 1));
    const char* labels[] = {"Name", "Date"};
    // Page 2 is the first one past the end of the two-page handle. The setter accepts it, since
    // the launch supplies the handle only later; the range error of 4 comes from Launch.
    ASSERT_EQ(0, form->SetToFormDesign(2, labels, 2));
    EXPECT_EQ(4, form->Launch(IsrLaunchDefs::SM_ASYNCH, h.get(), 0, nullptr, nullptr, 1));
    // The prefix leaves out the document id, so a leftover form file of another document in the
    // folder would fail this too.
    EXPECT_TRUE(tmp_files("tmpF").empty());
    EXPECT_EQ(nullptr, form->EditorDocument());
}

TEST_F(FormTest, FormSaveCopiesEveryItemOfEveryPage) {
    IsrViewerLauncher* l = Make(IsrLaunchDefs::LVT_VIEWER);
    IsrViewDocLaunch* made = nullptr;
    ASSERT_EQ(0, l->AddNew(&made, IsrLaunchDefs::LDT_FORM, 0, nullptr, 0));
    auto* form = dynamic_cast<IsrFormDocLaunch*>(made);
    const char* labels[] = {"Name", "Date"};
    const char* fills[] = {"Ada", "Today"};
    // The form goes on the middle page of three, so the save check below covers a page before it,
    // the form page and a page after it.
    ASSERT_EQ(0, form->SetToFormFill(1, 2, labels, fills));
    auto h = Handle(3);
    const std::string saved = dir.file("saved.qcd");
    HYLClientDocLocalSaveToQCD target(saved.c_str());
    // Even when the caller asks to keep the completion time, a form's is 0.
    ASSERT_EQ(0,
              form->Launch(IsrLaunchDefs::SM_ASYNCH, h.get(), &target, 0, nullptr, nullptr, 1, 1));
    EXPECT_EQ(3, form->PagesReady()); // written whole before the editor opened it
    ASSERT_EQ(0, form->SaveDocToApp(IsrLaunchDefs::VE_SAVE));
    // The dump is searched for the page streams by name, so this proves that all three pages were
    // stored, not what they hold.
    const std::string dump = qcdtest::ole_dump(saved);
    for (const char* line : {"Page0/PageData", "Page1/PageData", "Page2/PageData"})
        EXPECT_NE(std::string::npos, dump.find(line)) << line << "\n" << dump;

    // The same save of a plain launch that keeps its completion time copies
    // only what changed since: nothing.
    IsrViewDocLaunch* plain = nullptr;
    ASSERT_EQ(0, l->AddNew(&plain, IsrLaunchDefs::LDT_DOCUMENT, 0, nullptr, 0));
    const std::string kept = dir.file("kept.qcd");
    HYLClientDocLocalSaveToQCD same(kept.c_str());
    ASSERT_EQ(0, plain->Launch(IsrLaunchDefs::SM_SYNCH, h.get(), &same, 0, nullptr, nullptr, 1, 1));
    plain->SaveDocToApp(IsrLaunchDefs::VE_SAVE); // the target may refuse an empty update
    // The handle has three pages, so a full copy would hold Page1/PageData just as the form's save
    // above does.
    EXPECT_EQ(std::string::npos, qcdtest::ole_dump(kept).find("Page1/PageData"));
}

TEST_F(FormTest, FastBurnWritesOneInkedPage) {
    // This handle serves only the refused call; the burn that succeeds reads the blank page
    // through a handle of its own.
    auto h = Handle(1);
    const std::string out = dir.file("burnt.tif");
    // Ten texts are one short of the eleven labels. The call must fail before it leaves a file at
    // the output path.
    const auto ten = texts(10);
    EXPECT_EQ(4,
              IsrCVPDocLaunch::FastBurnInAnnotations(h.get(), 10, ptrs(ten).data(), out.c_str()));
    EXPECT_FALSE(fs::exists(out));
    // Wide letters give each field plenty of dark pixels, well clear of the threshold checked at
    // the end.
    std::vector<std::string> eleven;
    for (int i = 0; i < 11; ++i)
        eleven.push_back("WWWWWWWW");
    // A blank page, so every dark pixel comes from the burnt fields.
    fs::create_directories(dir.file("blank"));
    std::vector<qcdtest::PageFile> blank(1);
    blank[0].data = dir.file("blank/p.tif");
    const auto mk = orvltest::run(
        {orvltest::kPython, "-c",
         "import sys\nfrom PIL import Image\nImage.new('1',(800,1000),1).save(sys.argv[1],"
         "compression='group4',dpi=(100,100))",
         blank[0].data});
    ASSERT_EQ(0, mk.exit_code) << mk.err;
    // The designer's eleven label objects: text objects whose red colour
    // carries the label's number, one line each down the page.
    blank[0].annotation = dir.file("blank/p.art");
    {
        namespace ak = orvl::annotkit;
        // Width, height and resolution repeat those of the blank TIFF, so that the conversion
        // between image and view coordinates fits the page. Save at the end of this block writes
        // the annotation file before any handle reads it.
        orvl::annothost::HostPageData data(nullptr, nullptr, 800, 1000, blank[0].annotation.c_str(),
                                           0, 1.0, 100, 1, 1);
        ak::Page& page = data.PrimaryLayer()->ToolkitPage();
        for (int i = 0; i < 11; ++i) {
            ak::Descriptor d;
            d.type = ak::kText;
            // Labels are 60 pixels high and start 80 apart: the first spans rows 60 to 120 and the
            // eleventh (i = 10) rows 860 to 920. All of them lie within the rows 60 to 940 that
            // the pixel count treats as inside.
            const int top = 60 + i * 80;
            // Descriptors take view coordinates, so the image pixels are converted first.
            d.left = int(page.ToViewX(40)), d.top = int(page.ToViewY(top));
            d.right = int(page.ToViewX(700)), d.bottom = int(page.ToViewY(top + 60));
            ak::ObjectId id = 0;
            ASSERT_EQ(ak::kOk, page.Create(ak::SerializeDescriptor(d), &id));
            ASSERT_EQ(ak::kOk, page.SetText(id, "label"));
            // Numbers run from 1 to 11, not from 0.
            ASSERT_EQ(ak::kOk, page.SetLineColor(id, orvl::markup::ColorValue(IsrDefs::COLOR_RED,
                                                                              uint8_t(i + 1))));
        }
        // A yellow note beside them: on a bilevel page only its recolouring
        // keeps it from vanishing into white.
        ak::Descriptor d;
        d.type = ak::kText;
        // The note spans columns 710 to 790, clear of the labels, which end at 700. That keeps its
        // ink in a count of its own.
        d.left = int(page.ToViewX(710)), d.top = int(page.ToViewY(100));
        d.right = int(page.ToViewX(790)), d.bottom = int(page.ToViewY(180));
        ak::ObjectId note = 0;
        ASSERT_EQ(ak::kOk, page.Create(ak::SerializeDescriptor(d), &note));
        ASSERT_EQ(ak::kOk, page.SetText(note, "WW"));
        // A COLORREF keeps red in its lowest byte, so this is full red and green without blue:
        // yellow.
        ASSERT_EQ(ak::kOk, page.SetLineColor(note, 0x00FFFF));
        ASSERT_EQ(IsrDefs::OK_STATUS, data.Save(blank[0].annotation.c_str(), 0));
    }
    // The handle reports these values for the page, so they must agree with the image written
    // above.
    blank[0].width = 800;
    blank[0].height = 1000;
    blank[0].xRes = blank[0].yRes = 100;
    fs::create_directories(dir.file("bout"));
    GatedHandle page(blank, dir.file("bout"), gate);
    ASSERT_EQ(0,
              IsrCVPDocLaunch::FastBurnInAnnotations(&page, 11, ptrs(eleven).data(), out.c_str()));
    EXPECT_FALSE(fs::exists(out + ".part"));
    const std::string info = qcdtest::tiffinfo(out);
    // tiffinfo prints one "TIFF Directory" heading for each page, so counting the headings counts
    // the pages. Each search starts one character past the last hit; otherwise it would find the
    // same one again.
    size_t dirs = 0;
    for (size_t at = info.find("TIFF Directory"); at != std::string::npos;
         at = info.find("TIFF Directory", at + 1))
        ++dirs;
    EXPECT_EQ(1u, dirs) << info;
    EXPECT_NE(std::string::npos, info.find("Image Width: 800 Image Length: 1000")) << info;
    // The burnt file is first rewritten without compression by tiffcp and then read by PIL. Dark
    // pixels are counted in the label area and in the note's box; whatever is left over is outside
    // ink.
    const auto judge = orvltest::run(
        {orvltest::kPython, "-c",
         "import sys,subprocess\nfrom PIL import Image\n"
         "subprocess.run(['tiffcp','-c','none',sys.argv[1],sys.argv[2]],check=True)\n"
         "im=Image.open(sys.argv[2]).convert('L')\n"
         "w,h=im.size\npx=im.load()\n"
         "inside=sum(1 for y in range(60,940) for x in range(40,700) if px[x,y]<128)\n"
         "note=sum(1 for y in range(100,180) for x in range(710,790) if px[x,y]<128)\n"
         "outside=sum(1 for y in range(h) for x in range(w) if px[x,y]<128)-inside-note\n"
         "print(inside, note, outside)",
         out, dir.file("plain.tif")});
    ASSERT_EQ(0, judge.exit_code) << judge.err;
    // The starting values fail all three checks if the output can't be parsed: 0 is below both
    // minimums and -1 is not the expected 0.
    int inside = 0, note = 0, outside = -1;
    std::sscanf(judge.out.c_str(), "%d %d %d", &inside, &note, &outside);
    EXPECT_GT(inside, 500) << "no ink where the labels lie";
    EXPECT_GT(note, 20) << "the yellow note vanished: no recolouring on a bilevel page";
    EXPECT_EQ(0, outside) << "ink outside the labels: " << judge.out;
}

} // namespace

// The environment must be registered before RUN_ALL_TESTS, which sets it up ahead of the first
// test.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(orvl::guitest::instance_environment());
    return RUN_ALL_TESTS();
}
