// AnnotPageData over the test host: storage in annotation files and
// compound document pages (judged with olefile), text access, usage modes,
// change detection, activation of two views, the block flag, zoom, grabs
// judged with PIL, and page data without a view on other threads.
#include "markup_fixture.h"

#include "failalloc.h"

#include <QPainter>
#include <QTest>
#include <atomic>
#include <cmath>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace markuptest;
using orvl::annothost::AnnotHost;
using orvl::annothost::HostPageData;

// Drives AnnotPageData through its whole life on a page: load, edit, save, revert and reload, with
// and without a view. Objects are added through the engine, saved, and read back by separate page
// data, and the two are compared as lists of strings. Usage mode and block flag belong to the
// process, not to a page, so the fixture resets them around each test. The hook here is looked up
// by LeakSanitizer under its C name and makes it ignore leaks that pass through fontconfig.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace {

// A text, a red arrow, a boxed text and a yellow highlight.
void add_sample(ak::Page& page) {
    ak::ObjectId text = add(page, ak::kText, 20, 20, 200, 60);
    // An ASSERT in a helper leaves the helper only. If a step fails, the calling test goes on with
    // a page that lacks the later objects.
    ASSERT_EQ(page.SetText(text, "first note"), ak::kOk);
    ak::ObjectId arrow = add(page, ak::kArrow, 50, 100, 250, 150);
    ASSERT_EQ(page.SetThickness(arrow, 4), ak::kOk);
    ak::ObjectId box = add(page, ak::kBoxedText, 260, 20, 390, 80);
    ASSERT_EQ(page.SetText(box, "boxed note"), ak::kOk);
    add(page, ak::kFilledRect, 200, 200, 300, 260);
}

// Reads by index from 0 to count - 1. The indexes number the text objects alone: in the sample
// page the boxed text has index 1 although an arrow was added before it.
std::vector<std::string> texts(AnnotTextAccess& access) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < access.GetTextObjectsCount(); ++i) {
        const char* t = nullptr;
        EXPECT_EQ(access.GetText(i, &t), IsrDefs::OK_STATUS);
        // Building a std::string from a null pointer is undefined, so a null text becomes a
        // visible marker that fails the comparison.
        out.push_back(t ? t : "<null>");
    }
    return out;
}

// Loads a page's annotations without a view and describes them.
std::vector<std::string> reload(const char* path, long page, IsrDefs::ISTAT* status = nullptr) {
    HostPageData data(nullptr, nullptr, 400, 300, path, page, 0.0, 200, 1.0, 1.0);
    // The constructor does the loading and cannot return a status, so the result is asked from the
    // primary layer.
    if (status)
        *status = data.PrimaryLayer()->LoadStatus();
    return describe(data.PrimaryLayer()->ToolkitPage());
}

} // namespace

TEST_F(MarkupTest, SavedToAFileAndADocumentPageAndReadBack) {
    AnnotHost host(400, 300);
    std::string art = dir.file("p.art");
    host.Open(art.c_str(), 0);
    // A missing file is reported but does not make the page useless: it starts empty, and the
    // objects added next can be saved to that path.
    EXPECT_EQ(host.Data()->PrimaryLayer()->LoadStatus(), IsrDefs::DATA_READ_ERROR); // no file yet
    add_sample(host.EnginePage());
    const std::vector<std::string> expected = describe(host.EnginePage());
    // Guards the comparisons below: add_sample makes four objects, and two empty lists would
    // compare as equal.
    ASSERT_EQ(expected.size(), 4u);
    ASSERT_EQ(host.Data()->Save(art.c_str(), 0), IsrDefs::OK_STATUS);
    EXPECT_EQ(orvltest::read_file(art).substr(0, 4), "ORVA");

    std::string qcd = make_document("doc.qcd", 3);
    // Pages count from 0, so 1 is the middle one of three. Its neighbours on both sides show
    // whether a save touches a wrong page.
    ASSERT_EQ(host.Data()->Save(qcd.c_str(), 1), IsrDefs::OK_STATUS);
    // The outside reader finds page 2's annotation link and the file it names.
    const char* script = R"(
import olefile, os, sys
path = sys.argv[1]
ole = olefile.OleFileIO(path)
for page in ('Page0', 'Page1', 'Page2'):
    if not ole.exists(page + '/PageAnot'):
        print(page, 'none'); continue
    link = ole.openstream(page + '/PageAnot').read().split(b'\0')[0].decode()
    f = link if os.path.isabs(link) else os.path.join(os.path.dirname(path), link)
    print(page, open(f, 'rb').read(4).decode())
)";
    auto r = orvltest::run({orvltest::kPython, "-c", script, qcd});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Page0 none\nPage1 ORVA\nPage2 none\n");

    // Both reload to the same objects; the texts come in order.
    EXPECT_EQ(reload(art.c_str(), 0), expected);
    EXPECT_EQ(reload(qcd.c_str(), 1), expected);
    FolioAccess doc;
    ASSERT_EQ(doc.Open(qcd.c_str(), FolioDefs::ACCESS_READ, 1), IsrDefs::OK_STATUS);
    {
        // The inner block ends the page data and the text access, which were built on the open
        // document, before that document is closed.
        HostPageData by_doc(nullptr, nullptr, 400, 300, doc, 1, 0.0, 200, 1.0, 1.0);
        EXPECT_EQ(describe(by_doc.PrimaryLayer()->ToolkitPage()), expected);
        // A page without annotations loads empty with 0.
        HostPageData empty(nullptr, nullptr, 400, 300, doc, 0, 0.0, 200, 1.0, 1.0);
        // Unlike an annotation file that is missing, which gives DATA_READ_ERROR, a document page
        // without annotations is a normal state.
        EXPECT_EQ(empty.PrimaryLayer()->LoadStatus(), IsrDefs::OK_STATUS);
        EXPECT_EQ(empty.GetObjectCount(AnnotDefs::REF_BOTH), 0);
        AnnotTextAccess access(doc, 1);
        // The arrow and the highlight are not counted as texts, so two of the four objects are
        // listed.
        EXPECT_EQ(texts(access), (std::vector<std::string>{"first note", "boxed note"}));
    }
    ASSERT_EQ(doc.Close(), IsrDefs::OK_STATUS);
    AnnotTextAccess from_file(art.c_str(), 0);
    EXPECT_EQ(texts(from_file), (std::vector<std::string>{"first note", "boxed note"}));

    // No objects: the file goes and the item is erased.
    ASSERT_EQ(host.Data()->RemoveAllAnnotationObjects(), IsrDefs::OK_STATUS);
    EXPECT_EQ(host.Data()->GetObjectCount(AnnotDefs::REF_PRIMARY), 0);
    // Saving an empty page means deleting: stat must fail afterwards. The next save finds no file
    // to delete and still succeeds, so saving twice is no error.
    ASSERT_EQ(host.Data()->Save(art.c_str(), 0), IsrDefs::OK_STATUS);
    struct stat st;
    EXPECT_NE(::stat(art.c_str(), &st), 0);
    // A file already gone counts as deleted.
    ASSERT_EQ(host.Data()->Save(art.c_str(), 0), IsrDefs::OK_STATUS);
    ASSERT_EQ(host.Data()->Save(qcd.c_str(), 1), IsrDefs::OK_STATUS);
    r = orvltest::run({orvltest::kPython, "-c", script, qcd});
    EXPECT_EQ(r.out, "Page0 none\nPage1 none\nPage2 none\n") << r.err;
    AnnotTextAccess gone(qcd.c_str(), 1);
    EXPECT_EQ(gone.GetTextObjectsCount(), 0);
}

TEST_F(MarkupTest, PathsPagesAndFoldersThatDoNotServe) {
    AnnotHost host(400, 300);
    std::string art = dir.file("p.art");
    host.Open(art.c_str(), 0);
    add_sample(host.EnginePage());
    ASSERT_EQ(host.Data()->Save(art.c_str(), 0), IsrDefs::OK_STATUS);
    // The extension of the file name counts, in any case, below dotted folders.
    ASSERT_EQ(::mkdir(dir.file("in.v2").c_str(), 0700), 0);
    std::string upper = dir.file("in.v2/P.ART");
    orvltest::write_file(upper, orvltest::read_file(art));
    // Starts as an error, so that the OK_STATUS checked below must have been written by reload.
    IsrDefs::ISTAT status = IsrDefs::ERROR_STATUS;
    EXPECT_EQ(reload(upper.c_str(), 0, &status).size(), 4u);
    EXPECT_EQ(status, IsrDefs::OK_STATUS);
    // The content is a good annotation file, so only the name can be the cause of the refusal:
    // what follows the last dot is bak, not art.
    std::string bak = dir.file("p.art.bak");
    orvltest::write_file(bak, orvltest::read_file(art));
    EXPECT_TRUE(reload(bak.c_str(), 0, &status).empty());
    EXPECT_EQ(status, IsrDefs::PARAMETER_ERROR);
    EXPECT_EQ(host.Data()->Save(bak.c_str(), 0), IsrDefs::PARAMETER_ERROR);

    std::string qcd = make_document("doc.qcd", 3);
    // Valid pages of this document are 0 to 2. The value 3 is the first beyond the end, -1 the
    // first before the start.
    for (long page : {-1L, 3L, 100L}) {
        EXPECT_EQ(host.Data()->Save(qcd.c_str(), page), IsrDefs::PARAMETER_ERROR) << page;
        reload(qcd.c_str(), page, &status);
        EXPECT_EQ(status, IsrDefs::PARAMETER_ERROR) << page;
    }
    // A damaged compound document cannot be opened.
    std::string damaged = dir.file("damaged.qcd");
    orvltest::write_file(damaged, std::string(4096, 'x'));
    EXPECT_EQ(host.Data()->Save(damaged.c_str(), 0), IsrDefs::FILE_OPEN_ERROR);
    EXPECT_TRUE(reload(damaged.c_str(), 0, &status).empty());
    EXPECT_EQ(status, IsrDefs::FILE_OPEN_ERROR);
    // A folder that does not exist, and one that cannot be written to (the
    // latter only where permissions bind, i.e. not for root).
    EXPECT_EQ(host.Data()->Save(dir.file("missing/p.art").c_str(), 0), IsrDefs::INTERNAL_ERROR);
    std::string locked = dir.file("locked");
    // Mode 0500 lets the owner read and enter the folder but not create files in it. For root the
    // access check below still succeeds, and the save is then not tried.
    ASSERT_EQ(::mkdir(locked.c_str(), 0500), 0);
    if (::access(locked.c_str(), W_OK) != 0) {
        EXPECT_EQ(host.Data()->Save((locked + "/p.art").c_str(), 0), IsrDefs::INTERNAL_ERROR);
    }
    ::chmod(locked.c_str(), 0700);
    // No objects where the file cannot be deleted (it is a folder with
    // content) is a failure, and the page stays modified.
    std::string stuck = dir.file("stuck.art");
    ASSERT_EQ(::mkdir(stuck.c_str(), 0700), 0);
    // A folder with something in it can be removed neither as a file nor as an empty folder, so
    // the deletion has to fail.
    orvltest::write_file(stuck + "/x", "x");
    ASSERT_EQ(host.Data()->RemoveAllAnnotationObjects(), IsrDefs::OK_STATUS);
    EXPECT_EQ(host.Data()->IsModified(), AnnotDefs::CHANGED);
    EXPECT_EQ(host.Data()->Save(stuck.c_str(), 0), IsrDefs::INTERNAL_ERROR);
    // A failed save must not take the present state as the saved one; otherwise the editor would
    // close the page without asking and the removal would be lost.
    EXPECT_EQ(host.Data()->IsModified(), AnnotDefs::CHANGED);
}

TEST_F(MarkupTest, UsageModesRepaintEveryViewOnlyWhenTheModeChanges) {
    AnnotHost first(200, 100), second(200, 100);
    std::string a = dir.file("a.art"), b = dir.file("b.art");
    first.Open(a.c_str(), 0);
    second.Open(b.c_str(), 0);
    first.show();
    second.show();
    ASSERT_TRUE(orvl::guitest::wait_until(
        [&] { return first.PaintCount() > 0 && second.PaintCount() > 0; }, 5000));
    // Lets paints that are still queued run out first. Counted too early, a late paint from show()
    // would pass for one caused by the mode change.
    orvl::guitest::spin(50);
    ASSERT_EQ(AnnotPageData::SetAnnotUsageMode(AnnotDefs::MODE_EDITING), IsrDefs::OK_STATUS);
    orvl::guitest::spin(50);
    int p1 = first.PaintCount(), p2 = second.PaintCount();
    // 3 in mode 2 hides and repaints every view.
    ASSERT_EQ(AnnotPageData::SetAnnotUsageMode(AnnotDefs::MODE_TOGGLE), IsrDefs::OK_STATUS);
    EXPECT_EQ(AnnotPageData::GetAnnotUsageMode(), AnnotDefs::MODE_HIDDEN);
    EXPECT_TRUE(orvl::guitest::wait_until(
        [&] { return first.PaintCount() > p1 && second.PaintCount() > p2; }, 5000));
    // 3 in mode 0 shows them again.
    ASSERT_EQ(AnnotPageData::SetAnnotUsageMode(AnnotDefs::MODE_TOGGLE), IsrDefs::OK_STATUS);
    // Toggling twice does not lead back to the start: editing went to hidden, and hidden goes to
    // shown. Whoever wants editing again has to set it.
    EXPECT_EQ(AnnotPageData::GetAnnotUsageMode(), AnnotDefs::MODE_SHOWN);
    orvl::guitest::spin(50);
    p1 = first.PaintCount();
    p2 = second.PaintCount();
    // The mode it already has paints nothing.
    ASSERT_EQ(AnnotPageData::SetAnnotUsageMode(AnnotDefs::MODE_SHOWN), IsrDefs::OK_STATUS);
    orvl::guitest::spin(100);
    // Compared for equality after a wait, so that even one needless repaint fails the test.
    EXPECT_EQ(first.PaintCount(), p1);
    EXPECT_EQ(second.PaintCount(), p2);
    EXPECT_EQ(AnnotPageData::SetAnnotUsageMode(4), IsrDefs::PARAMETER_ERROR);
    EXPECT_EQ(AnnotPageData::GetAnnotUsageMode(), AnnotDefs::MODE_SHOWN);
}

TEST_F(MarkupTest, ModifiedByDragsAndColoursNotByZoomOrSaving) {
    AnnotPageData::SetAnnotUsageMode(AnnotDefs::MODE_EDITING);
    AnnotHost host(400, 300);
    std::string art = dir.file("p.art");
    host.Open(art.c_str(), 0);
    ak::ObjectId rect = add(host.EnginePage(), ak::kShape5, 100, 100, 200, 150);
    // The save sets the state that IsModified compares with; without it the new shape itself would
    // count as a change.
    ASSERT_EQ(host.Data()->Save(art.c_str(), 0), IsrDefs::OK_STATUS);
    host.show();
    EXPECT_EQ(host.Data()->IsModified(), AnnotDefs::UNCHANGED);
    host.Zoom(2.0);
    EXPECT_EQ(host.Data()->IsModified(), AnnotDefs::UNCHANGED); // zoom alone
    // A drag of the shape (at zoom 2) by the user.
    QTest::mousePress(&host, Qt::LeftButton, {}, QPoint(300, 250));
    QTest::mouseMove(&host, QPoint(320, 260));
    QTest::mouseRelease(&host, Qt::LeftButton, {}, QPoint(340, 270));
    // At zoom 2 the shape covers (200, 200)-(400, 300) on the widget, so the press at (300, 250)
    // hits it. The drag to (340, 270) is 40 view pixels to the right, 20 in the image, and left
    // goes from 100 to 120.
    EXPECT_EQ(host.EnginePage().Find(rect)->left, 120);
    EXPECT_EQ(host.Data()->IsModified(), AnnotDefs::CHANGED);
    ASSERT_EQ(host.Data()->Save(art.c_str(), 0), IsrDefs::OK_STATUS);
    EXPECT_EQ(host.Data()->IsModified(), AnnotDefs::UNCHANGED);
    // A line colour changed through the engine is a change.
    ASSERT_EQ(host.EnginePage().SetLineColor(rect, 0xFF0000), ak::kOk);
    EXPECT_EQ(host.Data()->IsModified(), AnnotDefs::CHANGED);
    ASSERT_EQ(host.EnginePage().SetLineColor(rect, 0x0000FF), ak::kOk);
    // The old colour is back, and so is the answer UNCHANGED. The answer follows the content
    // compared with the saved state; a flag set on each edit would still say changed.
    EXPECT_EQ(host.Data()->IsModified(), AnnotDefs::UNCHANGED);
    // Bad zooms are refused and change nothing.
    for (double z : {0.0, -1.0, std::nan(""), HUGE_VAL, 1e300})
        EXPECT_EQ(host.Data()->SetZoom(z), IsrDefs::PARAMETER_ERROR) << z;
    // The value 1e300 is finite and positive but is refused as well, so there is an upper limit.
    // The zoom set earlier stays in force.
    EXPECT_EQ(host.Data()->PrimaryLayer()->Zoom(), 2.0);
    // Page data never attached to a view answers 0.
    HostPageData viewless(nullptr, nullptr, 400, 300, art.c_str(), 0, 0.0, 200, 1.0, 1.0);
    viewless.PrimaryLayer()->ToolkitPage().Delete(rect);
    EXPECT_EQ(viewless.IsModified(), AnnotDefs::UNCHANGED);
}

TEST_F(MarkupTest, ActivatingOneOfTwoViewsOnAWidgetTakesEditingFromTheOther) {
    AnnotPageData::SetAnnotUsageMode(AnnotDefs::MODE_EDITING);
    AnnotHost host(400, 300);
    std::string a = dir.file("a.art"), b = dir.file("b.art");
    host.Open(a.c_str(), 0); // active
    // The two shapes lie apart, at x 10 to 100 and 200 to 300, so a click can hit the shape of one
    // page only.
    ak::ObjectId in_first = add(host.EnginePage(), ak::kShape5, 10, 10, 100, 100);
    std::unique_ptr<HostPageData> second = host.OpenSecond(b.c_str(), 0);
    ak::ObjectId in_second =
        add(second->PrimaryLayer()->ToolkitPage(), ak::kShape5, 200, 10, 300, 100);
    host.show();
    ASSERT_EQ(second->SetActiveMode(1), IsrDefs::OK_STATUS);
    AnnotLayer* first_layer = host.Data()->PrimaryLayer();
    EXPECT_EQ(first_layer->EditFlag(), 0);
    // The cast is not checked at run time; it relies on the primary layer being an AnnotEditLayer.
    EXPECT_FALSE(static_cast<AnnotEditLayer*>(first_layer)->OwnsEditing());
    EXPECT_EQ(static_cast<AnnotEditLayer*>(first_layer)->Activity(), 0);
    EXPECT_EQ(second->PrimaryLayer()->EditFlag(), 1);
    QTest::mouseClick(&host, Qt::LeftButton, {}, QPoint(50, 50));
    QTest::mouseClick(&host, Qt::LeftButton, {}, QPoint(250, 50));
    // Both pages share the widget and both places were clicked, but only the active page may
    // react. Its counterpart must not select anything, not even under the pointer.
    EXPECT_FALSE(host.EnginePage().IsSelected(in_first));
    EXPECT_TRUE(second->PrimaryLayer()->ToolkitPage().IsSelected(in_second));
    // And back.
    ASSERT_EQ(host.Data()->SetActiveMode(1), IsrDefs::OK_STATUS);
    EXPECT_EQ(second->PrimaryLayer()->EditFlag(), 0);
    QTest::mouseClick(&host, Qt::LeftButton, {}, QPoint(50, 50));
    EXPECT_TRUE(host.EnginePage().IsSelected(in_first));
    // Deactivating keeps it current.
    ASSERT_EQ(host.Data()->SetActiveMode(0), IsrDefs::OK_STATUS);
    // Being current and being editable are separate: giving up editing keeps Activity at 1, while
    // losing it to the other page data set it to 0 above.
    EXPECT_EQ(static_cast<AnnotEditLayer*>(host.Data()->PrimaryLayer())->Activity(), 1);
}

TEST_F(MarkupTest, BlockFlagStopsChangesButNotReaders) {
    AnnotHost host(400, 300);
    std::string art = dir.file("p.art");
    host.Open(art.c_str(), 0);
    add(host.EnginePage(), ak::kArrow, 10, 10, 100, 100);
    ASSERT_EQ(host.Data()->Save(art.c_str(), 0), IsrDefs::OK_STATUS);
    const std::string before = orvltest::read_file(art);
    // Not saved, so that the file and the page differ. A save that got past the block would change
    // the bytes compared below.
    add(host.EnginePage(), ak::kArrow, 20, 20, 200, 200);
    AnnotPageData::SetBlockAnnotChangesMode(1);
    // A blocked change answers OK_STATUS like a successful one. Callers cannot tell from the
    // status, so the test looks at the effect: the file's bytes, the zoom, the mode and the object
    // count.
    EXPECT_EQ(host.Data()->Save(art.c_str(), 0), IsrDefs::OK_STATUS);
    EXPECT_EQ(orvltest::read_file(art), before);
    EXPECT_EQ(host.Data()->SetZoom(3.0), IsrDefs::OK_STATUS);
    EXPECT_EQ(host.Data()->PrimaryLayer()->Zoom(), 1.0);
    EXPECT_EQ(AnnotPageData::SetAnnotUsageMode(AnnotDefs::MODE_HIDDEN), IsrDefs::OK_STATUS);
    EXPECT_EQ(AnnotPageData::GetAnnotUsageMode(), AnnotDefs::MODE_SHOWN);
    EXPECT_EQ(host.Data()->RemoveAllAnnotationObjects(), IsrDefs::OK_STATUS);
    EXPECT_EQ(host.Data()->Revert(art.c_str(), 0), IsrDefs::OK_STATUS);
    // Readers still answer.
    EXPECT_EQ(host.Data()->GetObjectCount(AnnotDefs::REF_BOTH), 2);
    EXPECT_EQ(host.Data()->IsModified(), AnnotDefs::CHANGED);
    AnnotPageData::SetBlockAnnotChangesMode(0);
    EXPECT_EQ(host.Data()->Save(art.c_str(), 0), IsrDefs::OK_STATUS);
    EXPECT_NE(orvltest::read_file(art), before);
}

TEST_F(MarkupTest, ScalesAndResolutionAreKeptByFilesAndRevert) {
    std::string art = dir.file("p.art");
    AnnotHost host(400, 300, 300);
    HostPageData data(&host, &host.Image(), 400, 300, art.c_str(), 0, 0.0, 300, 2.5, 3.0);
    AnnotLayer* layer = data.PrimaryLayer();
    EXPECT_EQ(layer->ScaleX(), 2.5); // an annotation file takes the scales given
    EXPECT_EQ(layer->ScaleY(), 3.0);
    EXPECT_EQ(layer->Zoom(), 1.0); // a zoom of 0 is 1.0
    add(layer->ToolkitPage(), ak::kArrow, 10, 10, 100, 100);
    ASSERT_EQ(data.Save(art.c_str(), 0), IsrDefs::OK_STATUS);
    ASSERT_EQ(data.SetZoom(2.0), IsrDefs::OK_STATUS);
    // Never saved, so Revert has something to drop: the count goes from 2 back to 1.
    add(layer->ToolkitPage(), ak::kArrow, 20, 20, 200, 200);
    EXPECT_EQ(data.IsModified(), AnnotDefs::CHANGED);
    ASSERT_EQ(data.Revert(art.c_str(), 0), IsrDefs::OK_STATUS);
    // Read anew after Revert, so that the checks below concern the layer the page data uses now
    // and not a pointer kept from before.
    layer = data.PrimaryLayer();
    EXPECT_EQ(data.GetObjectCount(AnnotDefs::REF_PRIMARY), 1);
    // Revert reads the objects again but keeps the view's settings: the zoom is the 2.0 set later,
    // not the 1.0 the page started with.
    EXPECT_EQ(layer->Zoom(), 2.0);
    EXPECT_EQ(layer->Resolution(), 300);
    EXPECT_EQ(layer->ScaleX(), 2.5);
    EXPECT_EQ(layer->ScaleY(), 3.0);
    EXPECT_EQ(layer->ViewWindow(), &host);
    EXPECT_EQ(data.IsModified(), AnnotDefs::UNCHANGED);
}

TEST_F(MarkupTest, GrabsShowTheArrowAndHighlightWhereScaled) {
    ASSERT_TRUE(orvltest::have_program(orvltest::kPython));
    AnnotHost host(400, 300);
    std::string art = dir.file("p.art");
    host.Open(art.c_str(), 0);
    ak::ObjectId arrow = add(host.EnginePage(), ak::kArrow, 50, 100, 250, 150);
    ASSERT_EQ(host.EnginePage().SetThickness(arrow, 4), ak::kOk);
    add(host.EnginePage(), ak::kFilledRect, 200, 200, 300, 260);
    const char* script = R"(
from PIL import Image
import sys
im = Image.open(sys.argv[1]).convert('RGB')
w, h = im.size
px = im.load()
def box(test):
    xs = [x for x in range(w) for y in range(h) if test(px[x, y])]
    ys = [y for x in range(w) for y in range(h) if test(px[x, y])]
    return (min(xs), min(ys), max(xs), max(ys)) if xs else None
red = box(lambda p: p[0] > 200 and p[1] < 60 and p[2] < 60)
yellow = box(lambda p: p[0] > 200 and p[1] > 200 and p[2] < 60)
print(w, h, *red, *yellow)
)";
    for (double zoom : {0.5, 2.0}) {
        host.Zoom(zoom);
        // Ten times the zoom gives the names grab5.png and grab20.png; int(0.5) by itself would be
        // 0.
        std::string png = dir.file("grab" + std::to_string(int(zoom * 10)) + ".png");
        ASSERT_TRUE(orvl::guitest::save_png(&host, png));
        auto r = orvltest::run({orvltest::kPython, "-c", script, png});
        // This also catches a colour that was not drawn: box then returns None, unpacking it
        // raises an error in Python, and the exit code is not 0.
        ASSERT_EQ(r.exit_code, 0) << r.err;
        std::istringstream in(r.out);
        int w = 0, h = 0, rl, rt, rr, rb, yl, yt, yr, yb;
        in >> w >> h >> rl >> rt >> rr >> rb >> yl >> yt >> yr >> yb;
        ASSERT_TRUE(in) << r.out;
        EXPECT_EQ(w, int(400 * zoom));
        EXPECT_EQ(h, int(300 * zoom));
        // The arrow runs from (50, 100) to (250, 150); the highlight covers
        // (200, 200) to (300, 260); a few pixels of pen and head aside.
        const double slack = 3 + 12 * zoom;
        // The slack grows with the zoom because pen and head do: 3 + 12 * 0.5 = 9 pixels at half
        // size and 27 at double size. The highlight has neither, so 2 pixels are enough for its
        // edges.
        EXPECT_NEAR(rl, 50 * zoom, slack) << zoom;
        EXPECT_NEAR(rr, 250 * zoom, slack) << zoom;
        EXPECT_NEAR(rt, 100 * zoom, slack) << zoom;
        EXPECT_NEAR(rb, 150 * zoom, slack) << zoom;
        EXPECT_NEAR(yl, 200 * zoom, 2) << zoom;
        EXPECT_NEAR(yt, 200 * zoom, 2) << zoom;
        EXPECT_NEAR(yr, 300 * zoom, 2) << zoom;
        EXPECT_NEAR(yb, 260 * zoom, 2) << zoom;
    }
}

TEST_F(MarkupTest, PageDataWithoutAViewOnOtherThreads) {
    std::string art = dir.file("p.art");
    {
        AnnotHost host(400, 300);
        host.Open(art.c_str(), 0);
        add_sample(host.EnginePage());
        ASSERT_EQ(host.Data()->Save(art.c_str(), 0), IsrDefs::OK_STATUS);
    }
    // As the editor's background loader does: build, read, save, without a
    // view; and the indexer's text reading, several at once.
    std::vector<std::thread> threads;
    // Counted atomically, as four threads may add to it at once. They report by this number alone,
    // and the checks run on the test's thread after the joins.
    std::atomic<int> good{0};
    // The index is captured by value because the loop changes it while threads are running. The
    // other captures are references to locals, so the threads must be joined before the test
    // returns.
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            // All threads read the same file, but each one writes a file of its own, so no save
            // can disturb another thread's load.
            std::string own = dir.file("copy" + std::to_string(i) + ".art");
            HostPageData data(nullptr, nullptr, 400, 300, art.c_str(), 0, 0.0, 200, 1.0, 1.0);
            AnnotTextAccess access(art.c_str(), 0);
            // The four sample objects include two texts, hence the 4 and the 2. UNCHANGED is also
            // what page data answers when it was never attached to a view.
            if (data.GetObjectCount(AnnotDefs::REF_PRIMARY) == 4 &&
                data.IsModified() == AnnotDefs::UNCHANGED &&
                data.Save(own.c_str(), 0) == IsrDefs::OK_STATUS &&
                access.GetTextObjectsCount() == 2)
                ++good;
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(good.load(), 4);
    EXPECT_EQ(reload(dir.file("copy3.art").c_str(), 0), reload(art.c_str(), 0));
}

TEST_F(MarkupTest, IsModifiedAnswersChangedWhenNoSnapshotCanBeTaken) {
    AnnotHost host(400, 300);
    std::string art = dir.file("p.art");
    host.Open(art.c_str(), 0);
    add_sample(host.EnginePage());
    // After this save the true answer is UNCHANGED, so a CHANGED below can only come from the
    // failed allocation.
    ASSERT_EQ(host.Data()->Save(art.c_str(), 0), IsrDefs::OK_STATUS);
    int32_t answer = -1;
    int failed_runs = orvltest::fail_each_allocation(
        [&] { answer = host.Data()->IsModified(); },
        [&](long n, bool failed) {
            // Without memory for the comparison the answer leans to CHANGED: at worst something is
            // saved needlessly, whereas UNCHANGED could lose an edit.
            EXPECT_EQ(answer, failed ? AnnotDefs::CHANGED : AnnotDefs::UNCHANGED) << n;
        });
    // Makes sure that at least one run did meet a failing allocation; otherwise the check above
    // would have seen the ordinary answer only.
    EXPECT_GT(failed_runs, 0);
}

TEST_F(MarkupTest, CommandNoticesNameTheKindOfTheObject) {
    const struct {
        int message;
        uint16_t type;
        int32_t kind;
    } cases[] = {
        {15067, 3, AnnotDefs::OBJ_ARROW},
        {15067, 2, AnnotDefs::OBJ_TEXT},
        {15067, 12, AnnotDefs::OBJ_STAMP},
        {15067, 8, 0},
        {15067, 0, 0},
        {1224, 3, 0},
    };
    for (const auto& c : cases) {
        // The type is a 16-bit number in bytes 4 and 5, low byte first: type 12 is stored as 12,
        // 0. A type without a kind gives 0, and so does type 3 when it comes with message 1224.
        uint8_t record[8] = {8, 0, 0, 0, uint8_t(c.type), uint8_t(c.type >> 8), 0, 0};
        EXPECT_EQ(AnnotPageData::IsAnnotationObjTermEvent(c.message, record), c.kind)
            << c.message << " " << c.type;
    }
    EXPECT_EQ(AnnotPageData::IsAnnotationObjTermEvent(15067, nullptr), 0);
    EXPECT_EQ(AnnotPageData::GetAnnotationCommandEvent(), 15067);
    EXPECT_EQ(AnnotPageData::GetAnnotationInternalEvent(), 1224);
}

#ifndef QT_NO_DEBUG
TEST_F(MarkupTest, ViewsBelongToTheUserInterfaceThread) {
    // The threadsafe style runs the test program again for the child process instead of only
    // forking, which matters here because the statement starts a thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    AnnotHost host(100, 100);
    std::string art = dir.file("p.art");
    EXPECT_DEATH(
        {
            std::thread t([&] {
                // The host was made on the test's thread, so naming it as the view from another
                // thread has to end the process. The same class without a view may be used on any
                // thread, as the test with four threads does.
                HostPageData data(&host, &host.Image(), 100, 100, art.c_str(), 0, 1.0, 200, 1.0,
                                  1.0);
            });
            t.join();
        },
        "user-interface thread");
}
#endif

TEST_F(MarkupTest, RemovingSelectedObjectsNeedsAViewAndMovesTheCursorAfresh) {
    AnnotPageData::SetAnnotUsageMode(AnnotDefs::MODE_EDITING);
    AnnotHost host(400, 300);
    std::string art = dir.file("p.art");
    host.Open(art.c_str(), 0);
    ak::ObjectId keep = add(host.EnginePage(), ak::kShape5, 10, 10, 100, 100);
    ak::ObjectId drop = add(host.EnginePage(), ak::kShape5, 200, 10, 300, 100);
    host.show();
    QTest::mouseClick(&host, Qt::LeftButton, {}, QPoint(250, 50));
    ASSERT_TRUE(host.EnginePage().IsSelected(drop));
    // Read after the click, so that the pointer events of the click itself are not taken for the
    // one the removal causes.
    const int moves = host.mouse_moves;
    ASSERT_EQ(host.Data()->RemoveSelectedAnnotationObjects(), IsrDefs::OK_STATUS);
    EXPECT_EQ(host.EnginePage().Find(drop), nullptr);
    EXPECT_NE(host.EnginePage().Find(keep), nullptr);
    // The mouse move reaches the widget through the event loop, possibly after the call has
    // returned, so the test waits for it instead of checking at once.
    EXPECT_TRUE(orvl::guitest::wait_until([&] { return host.mouse_moves > moves; }, 5000));
    // Nothing selected is no failure.
    EXPECT_EQ(host.Data()->RemoveSelectedAnnotationObjects(), IsrDefs::OK_STATUS);
    EXPECT_EQ(host.Data()->GetObjectCount(AnnotDefs::REF_BOTH), 1);
    EXPECT_EQ(host.Data()->GetObjectCount(AnnotDefs::REF_MARKING), 0);
    // Without a view both refuse.
    HostPageData viewless(nullptr, nullptr, 400, 300, art.c_str(), 0, 0.0, 200, 1.0, 1.0);
    // Refused with CALL_ERROR, not passed over in silence like a blocked change. Loading, counting
    // and saving need no view; removing does.
    EXPECT_EQ(viewless.RemoveSelectedAnnotationObjects(), IsrDefs::CALL_ERROR);
    EXPECT_EQ(viewless.RemoveAllAnnotationObjects(), IsrDefs::CALL_ERROR);
}
