// The cover-page list (dialogs 132, 133), the designer's new cover pages
// (the image chooser, the conversion to the fax format) and the title of a
// new cover page (dialog 130), without a device and with one attached.
#include "vg_fixture.h"

#include <filesystem>

#include "dochandles/isrhandlecommon.h"
#include "kitbridge/csimage.h"
#include "launcher/isrviewdoclaunch.h"
#include "launcher/isrviewerlauncher.h"
#include "remoteobj/remoteobj.h"

#include <QFileDialog>
#include <QListWidget>
#include <QPushButton>

#include <cstring>
#include <functional>
#include <map>

namespace vgtest {
namespace {

using IL = IsrLaunchDefs;

// Runs the designer's dialogs without a user. Each dialog reported by the hook is noted in seen
// under its object name, then handed to the handler that the test put in steps under that name.
class DesignerTest : public ViewApiTest {
protected:
    void SetUp() override {
        ViewApiTest::SetUp();
        // A fatal assertion in the base SetUp leaves just that function, so its failure has to be
        // checked here before going on.
        if (HasFatalFailure())
            return;
        hooks::on_dialog([this](QDialog* d) {
            const std::string name = d->objectName().toStdString();
            seen.push_back(name);
            // Looked up when the dialog appears, so a test can swap a handler between two calls. A
            // dialog without a handler is rejected, which keeps an unexpected one from waiting for
            // input; it still shows up in seen.
            auto step = steps.find(name);
            if (step != steps.end())
                step->second(d);
            else
                d->reject();
        });
    }
    // Reads the stored cover pages in list order, going from position to id to info. An entry for
    // which either call fails is left out, and n stays 0 if the count is not written.
    std::vector<std::string> names() {
        std::vector<std::string> out;
        uint16_t n = 0;
        DocCvPageGetCount(&n);
        for (uint16_t i = 0; i < n; ++i) {
            uint16_t id = 0;
            DocCvPageInfo info{};
            if (DocCvPageGetID(i, &id) == 0 && DocCvPageGetInfo(id, &info) == 0)
                out.emplace_back(info.name);
        }
        return out;
    }
    // Writes a white test picture with a black rectangle from (10, 10) to a third of each side,
    // and returns its path. With -c, argv[0] is "-c" itself, so path, mode, width, height, format
    // and dpi arrive as argv[1] to argv[6]. Mode "1", the bilevel one, is saved with Group 4
    // compression.
    std::string image(const std::string& name, const std::string& mode, int w, int h,
                      const std::string& format, int dpi) {
        const std::string path = files.file(name);
        const std::string script =
            "import sys\nfrom PIL import Image, ImageDraw\n"
            "w, h, d = int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[6])\n"
            "im = Image.new(sys.argv[2], (w, h), 'white')\n"
            "ImageDraw.Draw(im).rectangle([10, 10, w // 3, h // 3], "
            "fill='black')\n"
            "kw = {'compression': 'group4'} if sys.argv[2] == '1' else {}\n"
            "im.save(sys.argv[1], sys.argv[5], dpi=(d, d), **kw)\n";
        const auto r =
            orvltest::run({orvltest::kPython, "-c", script, path, mode, std::to_string(w),
                           std::to_string(h), format, std::to_string(dpi)});
        // Not fatal, since a fatal assertion can't be used in a function that returns a value; the
        // path is returned even if the script failed.
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return path;
    }
    std::map<std::string, std::function<void(QDialog*)>> steps;
    std::vector<std::string> seen;
};

// Goes through the list at three, two, one and no cover pages, as the Delete button and string 28
// depend on how many are left.
TEST_F(DesignerTest, DeletingDownToOneClosesTheListWithString28) {
    cover_page("Alpha");
    cover_page("Beta");
    cover_page("Gamma");
    ASSERT_EQ(names(), (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
    PNFullApi api("Orvella");
    bool disabled_at_two = false;
    steps["132"] = [&](QDialog* d) {
        auto* list = d->findChild<QListWidget*>("1005");
        auto* del = d->findChild<QPushButton*>("1003");
        EXPECT_EQ(3, list->count());
        EXPECT_EQ(0, list->currentRow());
        list->setCurrentRow(2);
        del->click(); // Gamma; the last row is selected again
        EXPECT_EQ(1, list->currentRow());
        // Sampled between the two clicks, while Alpha and Beta remain: at two pages Delete must
        // still work.
        disabled_at_two = !del->isEnabled();
        del->click(); // Beta: one left closes the dialog
    };
    // One Yes for each of the two string 10 questions, Gamma's and then Beta's.
    answers = {QMessageBox::Yes, QMessageBox::Yes};
    EXPECT_EQ(0, api.ModifyCVPList());
    EXPECT_FALSE(disabled_at_two);
    // The order matters: both confirmations first, then string 28 once a single page is left.
    EXPECT_EQ(message_ids(), (std::vector<int>{10, 10, 28}));
    EXPECT_NE(messages[0].second.find("'Gamma'"), std::string::npos);
    EXPECT_EQ(names(), std::vector<std::string>{"Alpha"});
    // With one cover page the list opens with Delete disabled.
    messages.clear();
    seen.clear();
    bool one_disabled = false;
    steps["132"] = [&](QDialog* d) {
        EXPECT_EQ(1, d->findChild<QListWidget*>("1005")->count());
        one_disabled = !d->findChild<QPushButton*>("1003")->isEnabled();
        d->accept();
    };
    EXPECT_EQ(0, api.ModifyCVPList());
    EXPECT_TRUE(one_disabled);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(seen, std::vector<std::string>{"132"});
    // Without any, string 28 and no dialog.
    uint16_t id = 0;
    // The last page is removed through the store's own calls, because the dialog has Delete
    // disabled at one page.
    ASSERT_EQ(0, DocCvPageGetID(0, &id));
    ASSERT_EQ(0, DocCvPageDelete(id));
    seen.clear();
    EXPECT_EQ(0, api.ModifyCVPList());
    EXPECT_EQ(message_ids(), std::vector<int>{28});
    EXPECT_TRUE(seen.empty());
}

// Renames the first entry, Alpha, four times. "Beta" is taken (12), the two blanks count as empty
// (16), "  beta" matches Beta once trimmed and with case ignored (12), and "\tDelta" is stored as
// "Delta".
TEST_F(DesignerTest, RenamingToATakenNameShowsString12AndKeepsTheOldName) {
    cover_page("Alpha");
    cover_page("Beta");
    PNFullApi api("Orvella");
    // Taken; empty; taken in other letters (the list refuses it); new.
    std::deque<std::string> typed = {"Beta", "  ", "  beta", "\tDelta"};
    steps["133"] = [&](QDialog* d) {
        EXPECT_EQ(28, d->findChild<QLineEdit*>("1007")->maxLength());
        d->findChild<QLineEdit*>("1007")->setText(QString::fromStdString(typed.front()));
        typed.pop_front();
        d->accept();
    };
    steps["132"] = [&](QDialog* d) {
        auto* rename = d->findChild<QPushButton*>("1004");
        // Each click runs one 133 dialog, which takes one entry of typed. The number of clicks
        // must not exceed the entries, as front() on an empty deque is undefined.
        for (int i = 0; i < 4; ++i)
            rename->click();
        d->accept();
    };
    EXPECT_EQ(0, api.ModifyCVPList());
    EXPECT_EQ(message_ids(), (std::vector<int>{12, 16, 12}));
    // The renamed page is now listed after Beta, so positions can change with a rename.
    EXPECT_EQ(names(), (std::vector<std::string>{"Beta", "Delta"}));
}

// Rejecting the image chooser must leave the designer without a document and show no message,
// while the event still returns 1.
TEST_F(DesignerTest, ANewCoverPageWithoutTheDefaultTemplateOpensTheChooser) {
    PNFullApi api("Orvella");
    std::string title;
    steps["viewgate_import"] = [&](QDialog* d) {
        title = d->windowTitle().toStdString();
        d->reject();
    };
    // The event is passed straight to the policy, in place of a running editor sending it.
    PNViewEventPolicy* policy = api.Policy(PNViewEventPolicy::KIND_DESIGNER);
    EXPECT_EQ(1, policy->OnViewerEvent(api.DesignerLauncher(), nullptr, IL::VE_NEW));
    EXPECT_EQ(seen, std::vector<std::string>{"viewgate_import"});
    EXPECT_EQ(title, "Select Image For New Cover Page");
    EXPECT_TRUE(messages.empty());
    // Starts at -1 so that a count that was never written can't pass for 0.
    long docs = -1;
    api.DesignerLauncher()->GetNumofDocuments(&docs);
    EXPECT_EQ(0, docs);
}

TEST_F(DesignerTest, AColourJpegBecomesABilevelPageAtTheFaxWidth) {
    ASSERT_TRUE(orvltest::have_program("tiffinfo"));
    CSImage photo;
    const std::string jpg = image("photo.jpg", "RGB", 2400, 1200, "JPEG", 300);
    ASSERT_EQ(0, photo.Load(jpg.c_str(), 0, 1));
    // Makes sure the picture is not bilevel to begin with; otherwise the conversion below would
    // prove little.
    EXPECT_NE(0u, photo.GetClass());
    // Without a device its resolutions can not be asked: nothing to change.
    CVPConvertParams p;
    EXPECT_EQ(0, PNFullApi::CheckImageAgainstFaxFormat(2400, 1200, 300, 300, &p));
    // Filled in by hand, since the check above had no device to take target values from.
    p.new_width = 1728;
    p.new_x_res = 204;
    p.new_y_res = 196;
    const std::string out = files.file("photo_CVPIMP.tif");
    // Both flags are given, so one call has to reduce the colours and change the size.
    ASSERT_EQ(0, PNFullApi::ConvertImageToFaxFormat(out.c_str(), &photo, p,
                                                    PNFullApi::CVT_BILEVEL | PNFullApi::CVT_SIZE));
    const auto info = orvltest::run({"tiffinfo", out});
    ASSERT_EQ(info.exit_code, 0) << info.err;
    // The length expected next is 830: 1200 * 196 * 1728 / (2400 * 204) is 830.1, cut by the
    // integer division. The LL suffix is needed because the full product, about 122 billion, does
    // not fit in 32 bits.
    EXPECT_NE(info.out.find("Image Width: 1728"), std::string::npos) << info.out;
    // 1200 x 196/300 x 1728/2400 x 300/204 lines.
    EXPECT_NE(info.out.find("Image Length: " +
                            std::to_string(1200LL * 196 * 1728 * 300 / (2400LL * 204 * 300))),
              std::string::npos)
        << info.out;
    EXPECT_NE(info.out.find("Bits/Sample: 1"), std::string::npos) << info.out;
    // Zero sizes and resolutions are refused.
    CSImage empty;
    // An image that was never loaded and a null output path are both refused with 4, the latter
    // even though photo is usable.
    EXPECT_EQ(4, PNFullApi::ConvertImageToFaxFormat(out.c_str(), &empty, p, PNFullApi::CVT_SIZE));
    EXPECT_EQ(4, PNFullApi::ConvertImageToFaxFormat(nullptr, &photo, p, PNFullApi::CVT_SIZE));
}

// OnViewerEvent returns 1 both for a cancelled and for a completed choice, so the document count
// is what tells them apart.
TEST_F(DesignerTest, OpenChoosesACoverPageInDialog131AndCancelOpensNothing) {
    cover_page("Alpha");
    const uint16_t beta = cover_page("Beta");
    PNFullApi api("Orvella");
    PNViewEventPolicy* policy = api.Policy(PNViewEventPolicy::KIND_DESIGNER);
    IsrViewerLauncher* designer = api.DesignerLauncher();
    long docs = -1;
    // Cancel: nothing opens.
    steps["131"] = [&](QDialog* d) { d->reject(); };
    EXPECT_EQ(1, policy->OnViewerEvent(designer, nullptr, IL::VE_OPEN));
    EXPECT_EQ(seen, std::vector<std::string>{"131"});
    designer->GetNumofDocuments(&docs);
    EXPECT_EQ(0, docs);
    // The second of the list chosen: it opens in the designer.
    seen.clear();
    steps["131"] = [&](QDialog* d) {
        auto* list = d->findChild<QListWidget*>("1002");
        // A fatal assertion leaves just this lambda; the test body goes on after the event
        // returns.
        ASSERT_NE(nullptr, list);
        EXPECT_EQ(2, list->count());
        EXPECT_EQ(0, list->currentRow());
        // Row 0 is preselected, so moving to row 1 shows that the choice is used and not the
        // default.
        list->setCurrentRow(1);
        d->accept();
    };
    EXPECT_EQ(1, policy->OnViewerEvent(designer, nullptr, IL::VE_OPEN));
    EXPECT_EQ(seen, std::vector<std::string>{"131"});
    // The streamed part is evaluated on failure alone, that is when messages has an entry, so
    // messages[0] is within range.
    EXPECT_TRUE(messages.empty()) << messages[0].first;
    designer->GetNumofDocuments(&docs);
    EXPECT_EQ(1, docs);
    IsrViewDocLaunch* shown = nullptr;
    // The designer knows an opened cover page by its store id, here Beta's, widened from 16 bits
    // to long.
    EXPECT_EQ(0, designer->GetByDocId(long(beta), &shown, 0));
    EXPECT_NE(nullptr, shown);
}

TEST_F(DesignerTest, AnEditorThatCannotStartIsReportedAndOpensNothing) {
    cover_page("Alpha");
    // Points the editor's registration at a program that doesn't exist, so that the launch fails.
    WrtProfileString("Automation", orvl::automation::kProgId, "no-such-editor");
    PNFullApi api("Orvella");
    IsrViewerLauncher* designer = api.DesignerLauncher();
    steps["131"] = [&](QDialog* d) { d->accept(); };
    EXPECT_EQ(1, api.Policy(PNViewEventPolicy::KIND_DESIGNER)
                     ->OnViewerEvent(designer, nullptr, IL::VE_OPEN));
    // Set to the working editor again straight after the event, ahead of the fatal assertion
    // below, which could otherwise end the test with the broken entry in place for later ones.
    WrtProfileString("Automation", orvl::automation::kProgId, "pixeditor");
    int expected = 0;
    // The expected id comes from the policy's own mapping, so the test holds if the error is given
    // another message.
    ASSERT_TRUE(PNViewEventPolicy::StatusToMessageId(IsrDefs::VIEWER_LAUNCH_ERROR,
                                                     IL::LVT_CVP_DESIGNER, &expected));
    EXPECT_EQ(message_ids(), std::vector<int>{expected});
    long docs = -1;
    designer->GetNumofDocuments(&docs);
    EXPECT_EQ(0, docs);
    EXPECT_EQ(nullptr, designer->Editor());
}

// Takes three images through the verification: a colour one answered Yes, a colour one answered
// No, and a bilevel one that raises no question.
TEST_F(DesignerTest, VerifyingACoverImageConvertsAColourOneOnYesAndKeepsTheOthers) {
    ASSERT_TRUE(orvltest::have_program("tiffinfo"));
    auto entries = [&](const std::string& prefix) {
        std::vector<std::string> out;
        // rfind with position 0 can match at the start alone, which makes it a prefix test. It
        // reveals work files left next to the image.
        for (const auto& e : std::filesystem::directory_iterator(files.path()))
            if (e.path().filename().string().rfind(prefix, 0) == 0)
                out.push_back(e.path().filename().string());
        return out;
    };
    // A colour image answered Yes: a bilevel page in its place (strings 24
    // and 30), nothing else left beside it.
    const std::string colour = image("colour.jpg", "RGB", 800, 600, "JPEG", 200);
    answers.push_back(QMessageBox::Yes);
    EXPECT_EQ(0, PNFullApi::VerifyCoverPageImage(colour.c_str(), nullptr));
    EXPECT_EQ(message_ids(), (std::vector<int>{24, 30}));
    // tiffinfo can read the result although it is still called colour.jpg: the content was
    // replaced by a TIFF and the name kept.
    const auto info = orvltest::run({"tiffinfo", colour});
    EXPECT_EQ(info.exit_code, 0) << info.err;
    EXPECT_NE(info.out.find("Bits/Sample: 1"), std::string::npos) << info.out;
    EXPECT_EQ(entries("colour"), std::vector<std::string>{"colour.jpg"});
    // Answered No: string 29, the file as it was, the need to convert told.
    messages.clear();
    const std::string kept = image("kept.jpg", "RGB", 800, 600, "JPEG", 200);
    const std::string bytes = orvltest::read_file(kept);
    answers.push_back(QMessageBox::No);
    // The return value tells which conversions are still due. Just the bilevel flag is set, as
    // there is no device to compare sizes with.
    EXPECT_EQ(PNFullApi::CVT_BILEVEL, PNFullApi::VerifyCoverPageImage(kept.c_str(), nullptr));
    EXPECT_EQ(message_ids(), (std::vector<int>{24, 29}));
    // Comparing whole files also catches an image that was rewritten with the same picture.
    EXPECT_EQ(orvltest::read_file(kept), bytes);
    EXPECT_EQ(entries("kept"), std::vector<std::string>{"kept.jpg"});
    // A bilevel page (no device to ask for other sizes): nothing asked or
    // changed.
    messages.clear();
    const std::string mono = image("mono.tif", "1", 1728, 1100, "TIFF", 200);
    const std::string mono_bytes = orvltest::read_file(mono);
    EXPECT_EQ(0, PNFullApi::VerifyCoverPageImage(mono.c_str(), nullptr));
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(orvltest::read_file(mono), mono_bytes);
    EXPECT_EQ(IsrDefs::PARAMETER_ERROR, PNFullApi::VerifyCoverPageImage(nullptr, nullptr));
}

// Imports a file through the chooser and then checks three effects: one document in the designer,
// the folder remembered in the profile, and no work copy left in the temporary folder.
TEST_F(DesignerTest, AnImportedImageOpensInTheDesignerAndItsCopyGoes) {
    PNFullApi api("Orvella");
    const std::string jpg = image("scan.jpg", "RGB", 1200, 800, "JPEG", 300);
    steps["viewgate_import"] = [&](QDialog* d) {
        auto* chooser = static_cast<QFileDialog*>(d);
        chooser->selectFile(QString::fromStdString(jpg));
        // QFileDialog declares accept() protected, while QDialog has it public; the call through
        // the base is virtual and still runs the file dialog's version.
        static_cast<QDialog*>(chooser)->accept();
    };
    PNViewEventPolicy* policy = api.Policy(PNViewEventPolicy::KIND_DESIGNER);
    EXPECT_EQ(1, policy->OnViewerEvent(api.DesignerLauncher(), nullptr, IL::VE_IMPORT));
    EXPECT_EQ(seen, std::vector<std::string>{"viewgate_import"});
    EXPECT_TRUE(messages.empty()) << messages[0].first;
    long docs = -1;
    api.DesignerLauncher()->GetNumofDocuments(&docs);
    EXPECT_EQ(1, docs);
    char folder[512] = {};
    ReadProfileStr("Common", "Cover Page Import path", folder, sizeof folder, "");
    // The folder is stored with a trailing slash.
    EXPECT_EQ(std::string(folder), files.path() + "/");
    char tmp[512] = {};
    ASSERT_EQ(0, IsrHandleCommon::GetExistingTmpPath(tmp, sizeof tmp));
    // Judged by the output and not by the exit code, because grep returns nonzero when nothing
    // matches, which is the wanted case here.
    const auto left = orvltest::run({"sh", "-c", std::string("ls '") + tmp + "' | grep CVPIMP"});
    EXPECT_EQ(left.out, "");
}

// The designer with a device attached: the device's fax resolutions (204 x
// 98 at 1728 pixels, 204 x 196 at 2048) are what images are brought to. The
// 2048-pixel line differs from the profile's stand-in width, so a page of
// that width shows the device was asked.
class DesignerDeviceTest : public DesignerTest {
protected:
    // Builds the device in order: the record, its type, its two resolutions, and last the module
    // object that announces it. The resolution list is then read back, so a setup that didn't take
    // effect stops here and not as a puzzling image mismatch in a test.
    void SetUp() override {
        DesignerTest::SetUp();
        if (HasFatalFailure())
            return;
        DsaDeviceRecord d{};
        std::strcpy(d.name, "MFD");
        for (int i = 0; i < 18; ++i)
            d.address[i] = uint8_t(0xA0 + i);
        ASSERT_EQ(0, DsaCreateDevice(&d, &device));
        const uint32_t type = 5;
        ASSERT_EQ(0, DsaSetDeviceData(device, 1045, 0, OV_TYPE_DWORD, 4, &type));
        put_resolution(0, 128, 512, 1728);  // 204 x 98
        put_resolution(1, 128, 1024, 2048); // 204 x 196
        // A device module's connection announces the device to the server.
        OBJ_CONN_HANDLE c = DsaGetConnection();
        // The module handle stays open for the whole test and is closed in TearDown.
        ASSERT_EQ(OBJ_OK,
                  NW_OVObjOpenObject(c, &module, OBJ_OPEN_NEW, OBJ_CLASS_CLIENT, 0, 0, 3, 0));
        const uint32_t module_type = 1;
        ASSERT_EQ(OBJ_OK,
                  NW_OVObjWriteAttribute(c, module, 1, OV_TYPE_DWORD, 100, 0, 4, &module_type));
        // Links the module to the device: the device id serves both as the index and as the value.
        ASSERT_EQ(OBJ_OK,
                  NW_OVObjWriteAttribute(c, module, 1, OV_TYPE_DWORD, 6005, device, 4, &device));
        DsaFaxResolution list[10] = {};
        uint16_t n = 0;
        ASSERT_EQ(0, DsaGetDeviceFaxResolutions(list, 10, &n));
        ASSERT_EQ(2, n);
    }
    // The module is closed before the base class tears down its part. The handle is still 0 if
    // SetUp stopped before opening it, and then there is nothing to close.
    void TearDown() override {
        if (module)
            NW_OVObjCloseObject(DsaGetConnection(), module);
        DesignerTest::TearDown();
    }
    // Stores one resolution entry as six 32-bit words, low byte first whatever the host's byte
    // order. A width of 1728 (0x6C0) becomes the bytes C0 06 00 00 at offsets 8 to 11.
    void put_resolution(uint32_t index, uint32_t x, uint32_t y, uint32_t width) {
        const uint32_t words[6] = {x, y, width, 0, 1, 0};
        uint8_t b[24];
        for (int i = 0; i < 6; ++i)
            for (int j = 0; j < 4; ++j)
                b[i * 4 + j] = uint8_t(words[i] >> (8 * j));
        ASSERT_EQ(0, DsaSetDeviceData(device, 1048, index, OV_TYPE_STRUCT, sizeof b, b));
    }
    // Imports the image through the designer's chooser: no question may be
    // asked and the designer then holds one new cover page, whose page
    // image file is returned (the editor document's page link).
    std::string import(const std::string& path) {
        // Local to this call, so its destructor closes the designer's documents on return; what
        // the tests need is gathered before that. The string handed back is tiffinfo's description
        // of the page, or empty if no document was found, and the file's bytes go to page_bytes.
        PNFullApi api("Orvella");
        steps["viewgate_import"] = [&](QDialog* d) {
            auto* chooser = static_cast<QFileDialog*>(d);
            chooser->selectFile(QString::fromStdString(path));
            static_cast<QDialog*>(chooser)->accept();
        };
        IsrViewerLauncher* designer = api.DesignerLauncher();
        EXPECT_EQ(1, api.Policy(PNViewEventPolicy::KIND_DESIGNER)
                         ->OnViewerEvent(designer, nullptr, IL::VE_IMPORT));
        EXPECT_EQ(seen, std::vector<std::string>{"viewgate_import"});
        EXPECT_TRUE(messages.empty()) << messages[0].first;
        long docs = -1;
        designer->GetNumofDocuments(&docs);
        EXPECT_EQ(1, docs);
        // New cover pages take temporary ids above 65535.
        IsrViewDocLaunch* shown = nullptr;
        // The exact id isn't known, so 65536 to 69631 are tried until one yields a document.
        for (long id = 65536; id < 65536 + 4096 && !shown; ++id)
            designer->GetByDocId(id, &shown, 0);
        if (!shown) {
            ADD_FAILURE() << "no new cover page in the designer";
            return {};
        }
        // The editor document is an OLE compound file whose Page0/PageData stream begins with the
        // page's path, ended by a zero byte. A relative path is taken from the document's own
        // folder. The path is printed without a newline because r.out is used as a file name as it
        // stands.
        const std::string script =
            "import sys, os, olefile\n"
            "ole = olefile.OleFileIO(sys.argv[1])\n"
            "link = ole.openstream('Page0/PageData').read().split(b'\\0')[0].decode()\n"
            "if not os.path.isabs(link): link = os.path.join(os.path.dirname(sys.argv[1]), "
            "link)\n"
            "print(link, end='')\n";
        const auto r = orvltest::run({orvltest::kPython, "-c", script, shown->TempPath()});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_TRUE(exists(r.out)) << r.out;
        // Read now: the page file goes with the designer.
        page_bytes = orvltest::read_file(r.out);
        const auto info = orvltest::run({"tiffinfo", r.out});
        EXPECT_EQ(info.exit_code, 0) << info.err;
        return info.out;
    }
    uint32_t device = 0;
    // 0 means not opened yet; TearDown relies on it.
    ObjectHandle module = 0;
    std::string page_bytes;
};

// A bilevel image that already fits one of the device's entries must reach the designer byte for
// byte, with no conversion pass in between.
TEST_F(DesignerDeviceTest, ABilevelImageAtTheDevicesFaxFormatIsCopiedUnchanged) {
    ASSERT_TRUE(orvltest::have_program("tiffinfo") && orvltest::have_program("tiffset"));
    const std::string mono = image("mono.tif", "1", 2048, 1400, "TIFF", 204);
    // PIL writes one resolution for both axes: the vertical one is set
    // apart so the page matches the device's 204 x 196 entry exactly.
    const auto fix = orvltest::run({"tiffset", "-s", "283", "196", mono});
    ASSERT_EQ(fix.exit_code, 0) << fix.err;
    CVPConvertParams p;
    EXPECT_EQ(0, PNFullApi::CheckImageAgainstFaxFormat(2048, 1400, 204, 196, &p));
    const std::string bytes = orvltest::read_file(mono);
    // Without this, two unreadable files would compare as equal below.
    ASSERT_FALSE(bytes.empty());
    const std::string info = import(mono);
    // The sizes are compared first for a readable failure; the contents use EXPECT_TRUE so that
    // binary data isn't printed.
    EXPECT_EQ(page_bytes.size(), bytes.size()) << info;
    EXPECT_TRUE(page_bytes == bytes) << "the page was rewritten\n" << info;
    EXPECT_TRUE(orvltest::read_file(mono) == bytes);
    // The same page at the profile's 1728 pixels is not the device's width.
    EXPECT_EQ(1, PNFullApi::CheckImageAgainstFaxFormat(1728, 1400, 204, 196, &p));
    EXPECT_EQ(2048u, p.new_width);
    EXPECT_EQ(0u, p.new_x_res);
    EXPECT_EQ(0u, p.new_y_res);
}

TEST_F(DesignerDeviceTest, AColourJpegBecomesABilevelPageAtTheDevicesFaxWidth) {
    ASSERT_TRUE(orvltest::have_program("tiffinfo"));
    const std::string jpg = image("photo.jpg", "RGB", 2400, 1200, "JPEG", 300);
    // 300 x 300 dpi is nearest the 204 x 196 entry, and far from it.
    CVPConvertParams p;
    // Both entries have 204 across, so the vertical value decides: 300 is closer to 196 than to
    // 98. That brings in the 2048-pixel width, and all three values are set because none matches.
    ASSERT_EQ(1, PNFullApi::CheckImageAgainstFaxFormat(2400, 1200, 300, 300, &p));
    EXPECT_EQ(2048u, p.new_width);
    EXPECT_EQ(204u, p.new_x_res);
    EXPECT_EQ(196u, p.new_y_res);
    const std::string bytes = orvltest::read_file(jpg);
    const std::string info = import(jpg);
    // The length checked next is 983: 1200 * 196 * 2048 / (2400 * 204) is 983.8, cut by the
    // integer division. The newline added to the search text keeps a longer number that starts
    // with 983 from matching.
    EXPECT_NE(info.find("Image Width: 2048"), std::string::npos) << info;
    // 1200 x 196/300 x 2048/2400 x 300/204 lines.
    EXPECT_NE(info.find("Image Length: " +
                        std::to_string(1200LL * 196 * 2048 * 300 / (2400LL * 204 * 300)) + "\n"),
              std::string::npos)
        << info;
    EXPECT_NE(info.find("Bits/Sample: 1\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Resolution: 204, 196 pixels/inch"), std::string::npos) << info;
    // The chosen file itself is left as it was.
    EXPECT_TRUE(orvltest::read_file(jpg) == bytes);
}

// Covers the three ways out of the title dialog: Cancel in the dialog itself, a taken title
// followed by Retry, and a taken title followed by Cancel.
TEST_F(DesignerTest, CancelInTheTitleDialogStoresNothing) {
    cover_page("Alpha");
    // Starts non-empty, so the empty result shows that the buffer is cleared on Cancel and not
    // just left alone.
    char title[64] = "x";
    steps["130"] = [](QDialog* d) { d->reject(); };
    PNFullApi::AskCoverPageTitle(title, sizeof title, nullptr);
    EXPECT_STREQ(title, "");
    // A taken title: Retry, then a new one of 29 characters cut to 28.
    std::deque<std::string> typed = {"Alpha", " Zeta of twenty-nine letters"};
    steps["130"] = [&](QDialog* d) {
        auto* edit = d->findChild<QLineEdit*>("1000");
        // The field's limit leaves room in the 64-byte buffer for the closing zero.
        EXPECT_EQ(28, edit->maxLength());
        edit->setText(QString::fromStdString(typed.front()));
        typed.pop_front();
        d->accept();
    };
    // Answers string 12 for "Alpha"; the dialog then opens again and takes the second entry of
    // typed.
    answers = {QMessageBox::Retry};
    PNFullApi::AskCoverPageTitle(title, sizeof title, nullptr);
    EXPECT_EQ(message_ids(), std::vector<int>{12});
    // The leading blank has been removed from the accepted text.
    EXPECT_STREQ(title, "Zeta of twenty-nine letters");
    // Cancel of string 12 empties the title.
    typed = {"Alpha"};
    answers = {QMessageBox::Cancel};
    PNFullApi::AskCoverPageTitle(title, sizeof title, nullptr);
    // The buffer still held the title accepted before, so this too shows an active clearing.
    EXPECT_STREQ(title, "");
    // The accepted title isn't in the list either: the call hands back a title and leaves storing
    // a page to its caller.
    EXPECT_EQ(names(), std::vector<std::string>{"Alpha"});
}

} // namespace
} // namespace vgtest
