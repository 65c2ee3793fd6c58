// The launcher against the real server: slot 0 seeded from the desktop's
// default program for BMP pictures, slots kept in the profile with their
// own numbers, scrolling limits, slot 30, a three-page document dropped on
// a BMP item (the page asked for, the program started with that page's
// file, which PIL opens at the page's size), drops on empty slots, and old
// page files removed at start.
#include "hubview_fixture.h"

#include "hubview/askbox.h"
#include "hubview/deskdialogs.h"
#include "hubview/iconview.h"
#include "hubview/launcher.h"
#include "hubview/launchersetup.h"

#include "pageops/pageops.h"
#include "testsupport.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QUrl>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/time.h>

// Records the file addresses the program asks the desktop to open.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    UrlRecorder() { QDesktopServices::setUrlHandler("file", this, "open"); }
    ~UrlRecorder() override { QDesktopServices::unsetUrlHandler("file"); }
    QStringList fragments;
public slots:
    void open(const QUrl& url) { fragments << url.fragment(); }
};

namespace {

using namespace hvtest;

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class LauncherTest : public HubviewTest {
protected:
    void SetUp() override {
        HubviewTest::SetUp();
        if (HasFatalFailure())
            return;
        // The desktop's default program for BMP pictures is the probe.
        const std::string config = xdg.file("config"), data = xdg.file("data");
        std::filesystem::create_directories(data + "/applications");
        std::filesystem::create_directories(config);
        std::ofstream(config + "/mimeapps.list")
            << "[Default Applications]\nimage/bmp=orvl-probe.desktop\n";
        std::ofstream(data + "/applications/orvl-probe.desktop")
            << "[Desktop Entry]\nType=Application\nName=Probe\nExec="
            << bin_path("hubview_launchprobe") << " %f\n";
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        setenv("XDG_DATA_HOME", data.c_str(), 1);
        probe_out = xdg.file("probe.txt");
        setenv("ORVL_LAUNCH_PROBE", probe_out.c_str(), 1);
        init_database(1);
        ASSERT_EQ(start_app(), 1);
    }
    void TearDown() override {
        hv::testhooks::on_select_page({});
        unsetenv("ORVL_LAUNCH_PROBE");
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("XDG_DATA_HOME");
        HubviewTest::TearDown();
    }

    hv::CLauncherList& launcher() { return frame()->Launcher(); }

    // A document in a new folder, its pages drawn from 1728-pixel rows of
    // packed bits (1 black) by a Python script writing them to a file.
    uint32_t make_document(const char* name, const std::vector<std::string>& pages) {
        uint32_t folder = 0;
        EXPECT_EQ(DocXCreateFolder(name, &folder), 0);
        DsaDocHandle* h = nullptr;
        EXPECT_EQ(DsaCreateDocument(&h), 0);
        for (size_t p = 0; p < pages.size(); ++p) {
            const std::string bits = xdg.file("page.bits");
            const auto r = orvltest::run({orvltest::kPython, "-c", pages[p], bits});
            EXPECT_EQ(r.exit_code, 0) << r.err;
            const std::string data = read_file(bits);
            const uint32_t lines = uint32_t(data.size() / (1728 / 8));
            EXPECT_EQ(DsaInitializeWriteRaster(h, uint32_t(p + 1), 1728, lines, 0, 200000, 200000),
                      0);
            EXPECT_EQ(DsaWritePageData(h, data.data(), uint32_t(data.size())), 0);
            EXPECT_EQ(DsaEndPage(h), 0);
        }
        DsaDocumentRecord rec{};
        strcpy(rec.name, name);
        uint32_t doc = 0;
        EXPECT_EQ(DsaCatalogDocument(h, folder, &rec, &doc), 0);
        frame()->folderView()->SelectFolder(folder, false);
        frame()->managerView()->Refresh();
        return doc;
    }
    // What the probe program was started with, one argument a line; waits
    // for its file.
    std::string started() {
        if (!orvl::guitest::wait_until(
                [&] { return QFile::exists(QString::fromStdString(probe_out)); }, 120000))
            return "(not started)";
        std::string s = read_file(probe_out);
        QFile::remove(QString::fromStdString(probe_out));
        return s;
    }

    orvltest::TempDir xdg;
    std::string probe_out;
};

TEST_F(LauncherTest, TheFirstStartSeedsSlotZeroAndSlotsKeepTheirNumbers) {
    const hv::LauncherItem* first = launcher().Get(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->path.toStdString(), bin_path("hubview_launchprobe"));
    EXPECT_EQ(first->type, 1);
    EXPECT_EQ(ReadProfileInt("Launcher", "Item0/File Type", 0), 1);
    EXPECT_EQ(frame()->Button(hv::ID_BTN_LAUNCH_FIRST)->toolTip().toStdString(),
              bin_path("hubview_launchprobe"));
    // Slot 30 does not exist.
    EXPECT_EQ(launcher().Get(30), nullptr);
    EXPECT_FALSE(launcher().Set(30, hv::LauncherItem{"/bin/true", 1}));
    EXPECT_EQ(launcher().Launch(30, {}), 0xFFFF);

    // An item moved from slot 3 to slot 4 leaves no keys for slot 3.
    ASSERT_TRUE(launcher().Set(3, hv::LauncherItem{"/bin/true", 3}));
    launcher().Save();
    EXPECT_EQ(ReadProfileInt("Launcher", "Item3/File Type", 0), 3);
    launcher().Set(4, *launcher().Get(3));
    launcher().Set(3, std::nullopt);
    launcher().Save();
    EXPECT_EQ(ProfileKeyExist("Launcher", "Item3/File Type"), 0);
    EXPECT_EQ(ProfileKeyExist("Launcher", "Item3/Path"), 0);
    EXPECT_EQ(ReadProfileInt("Launcher", "Item4/File Type", 0), 3);
    launcher().Load();
    EXPECT_EQ(launcher().Get(3), nullptr);
    ASSERT_NE(launcher().Get(4), nullptr);
    EXPECT_EQ(launcher().Get(4)->path, "/bin/true");

    // Scrolling stops at 0 and at 24 (slots 24 to 29 shown).
    EXPECT_FALSE(frame()->Command(hv::ID_BTN_L_SCROLL));
    for (int i = 0; i < 30; ++i)
        frame()->Command(hv::ID_BTN_R_SCROLL);
    EXPECT_EQ(launcher().First(), 24);
    EXPECT_FALSE(frame()->CommandEnabled(hv::ID_BTN_R_SCROLL));
    EXPECT_TRUE(frame()->Command(hv::ID_BTN_L_SCROLL));
    EXPECT_EQ(launcher().First(), 23);
}

TEST_F(LauncherTest, ADocumentDroppedOnABmpItemStartsTheProgramWithTheChosenPage) {
    uint32_t folder = 0;
    ASSERT_EQ(DocXCreateFolder("Letters", &folder), 0);
    // Three pages of 40, 80 and 120 lines.
    DsaDocHandle* h = nullptr;
    ASSERT_EQ(DsaCreateDocument(&h), 0);
    for (uint32_t p = 1; p <= 3; ++p) {
        std::vector<uint8_t> white(1728 / 8 * 40 * p, 0);
        ASSERT_EQ(DsaInitializeWriteRaster(h, p, 1728, 40 * p, 0, 200000, 200000), 0);
        ASSERT_EQ(DsaWritePageData(h, white.data(), uint32_t(white.size())), 0);
        ASSERT_EQ(DsaEndPage(h), 0);
    }
    DsaDocumentRecord rec{};
    strcpy(rec.name, "Three");
    uint32_t doc = 0;
    ASSERT_EQ(DsaCatalogDocument(h, folder, &rec, &doc), 0);
    frame()->folderView()->SelectFolder(folder, false);
    hv::CManagerView* pane = frame()->managerView();
    pane->Refresh();
    pane->SelectIds({doc});
    const int64_t item = pane->dragItem();
    const uint32_t drop = hv::HV_MSG_DROP_LAUNCH_FIRST;

    // Over an empty slot: no drop; a drop there does nothing.
    EXPECT_EQ(frame()->WindowMessage(drop + 1, hv::HV_DRAG_QUERY, item), -1);
    EXPECT_EQ(frame()->WindowMessage(drop + 1, 0, item), 0);
    EXPECT_EQ(frame()->WindowMessage(drop, hv::HV_DRAG_QUERY, 0), -1);
    EXPECT_EQ(frame()->WindowMessage(drop, hv::HV_DRAG_QUERY, item), 0);

    // Cancelled page choice: nothing starts.
    int asked_pages = 0;
    QString asked_file;
    hv::testhooks::on_select_page([&](int pages, const QString& file) {
        asked_pages = pages;
        asked_file = file;
        return 0;
    });
    EXPECT_EQ(frame()->WindowMessage(drop, 0, item), 0);
    EXPECT_EQ(asked_pages, 3);
    EXPECT_TRUE(asked_file.endsWith(".bmp")) << asked_file.toStdString();

    hv::testhooks::on_select_page([](int, const QString&) { return 2; });
    EXPECT_EQ(frame()->WindowMessage(drop, 0, item), 0);
    ASSERT_TRUE(orvl::guitest::wait_until(
        [&] { return QFile::exists(QString::fromStdString(probe_out)); }, 120000));
    std::string started = read_file(probe_out);
    ASSERT_FALSE(started.empty());
    started.pop_back(); // the line's end
    // One argument: page 2's file in the instance's private launcher folder.
    EXPECT_EQ(started.find('\n'), std::string::npos) << started;
    const QFileInfo file(QString::fromStdString(started));
    EXPECT_TRUE(file.fileName().endsWith("_2.bmp")) << started;
    EXPECT_EQ(file.absolutePath(), hv::LauncherFolder());
    const auto size = orvltest::run(
        {orvltest::kPython, "-c",
         "import sys\nfrom PIL import Image\nprint('%d %d' % Image.open(sys.argv[1]).size)",
         started});
    ASSERT_EQ(size.exit_code, 0) << size.err;
    EXPECT_EQ(size.out, "1728 80\n");
}

TEST_F(LauncherTest, TheButtonMenuEditsAndDeletesItems) {
    std::vector<QString> seen;
    QString pick;
    hv::CDocIconView::testhooks_menu = [&](QMenu* menu) {
        seen.push_back(menu->objectName());
        for (QAction* a : menu->actions())
            seen.push_back(a->objectName() + (a->isEnabled() ? "+" : "-"));
        for (QAction* a : menu->actions())
            if (a->objectName() == pick)
                a->trigger();
    };
    // An empty slot (button 2): Delete is grayed; Edit makes an item.
    hv::testhooks::on_item_dialog([](hv::CLauncherItemDialog& d) {
        d.edit()->setText("/usr/bin/true");
        d.combo()->setCurrentIndex(2); // JPEG
        d.accept();
        return d.result() == QDialog::Accepted;
    });
    pick = "32900";
    frame()->OnLauncherMenu(2, QPoint(10, 10));
    EXPECT_EQ(seen, (std::vector<QString>{"160", "32900+", "32901-"}));
    ASSERT_NE(launcher().Get(2), nullptr);
    EXPECT_EQ(launcher().Get(2)->type, 3);
    EXPECT_EQ(ReadProfileInt("Launcher", "Item2/File Type", 0), 3);
    EXPECT_EQ(frame()->Button(hv::ID_BTN_LAUNCH_FIRST + 2)->toolTip(), "/usr/bin/true");

    // Delete asks (confirmation on) and empties the slot; No keeps it.
    std::vector<int> asked;
    QMessageBox::StandardButton answer = QMessageBox::No;
    hv::testhooks::on_ask([&](int id) {
        asked.push_back(id);
        return answer;
    });
    pick = "32901";
    frame()->OnLauncherMenu(2, QPoint(10, 10));
    EXPECT_NE(launcher().Get(2), nullptr);
    answer = QMessageBox::Yes;
    frame()->OnLauncherMenu(2, QPoint(10, 10));
    EXPECT_EQ(launcher().Get(2), nullptr);
    EXPECT_EQ(asked, (std::vector<int>{hv::IDS_LAUNCHER_DELETE_ASK, hv::IDS_LAUNCHER_DELETE_ASK}));
    EXPECT_EQ(ProfileKeyExist("Launcher", "Item2/File Type"), 0);
    hv::testhooks::on_ask({});
    hv::testhooks::on_item_dialog({});
    hv::CDocIconView::testhooks_menu = {};
}

// The program is started with an argument vector: a program path and a
// file name with blanks, quotes and a semicolon reach the program as they
// are, the file as one argument; nothing is run through a shell.
TEST_F(LauncherTest, TheProgramGetsTheFileAsOneArgumentWhateverItsCharacters) {
    const std::string dir = xdg.file("with blank \"quoted\"");
    std::filesystem::create_directories(dir);
    const std::string program = dir + "/probe; true";
    std::filesystem::copy_file(bin_path("hubview_launchprobe"), program);
    ASSERT_TRUE(launcher().Set(5, hv::LauncherItem{QString::fromStdString(program), 1}));
    // Were it a shell command line, the file's text would make "shell-ran".
    const QString file = QString::fromStdString(xdg.file("a \"b\" 'c\"; touch ") +
                                                xdg.file("shell-ran") + " $(true) \"'.bmp");
    EXPECT_EQ(launcher().Launch(5, file), 0);
    EXPECT_EQ(started(), file.toStdString() + "\n");
    EXPECT_FALSE(std::filesystem::exists(xdg.file("shell-ran")));
    // A program that does not exist leaves no trace.
    ASSERT_TRUE(launcher().Set(6, hv::LauncherItem{QString::fromStdString(xdg.file("none")), 1}));
    EXPECT_EQ(launcher().Launch(6, file), 0);
    EXPECT_TRUE(messages.empty());
}

TEST_F(LauncherTest, PageFilesOlderThanADayGoAtStart) {
    const QString dir = hv::LauncherFolder();
    ASSERT_FALSE(dir.isEmpty());
    // A folder of this instance that only its owner may enter.
    EXPECT_TRUE(dir.startsWith(QString::fromStdString(instance.home()) + "/")) << dir.toStdString();
    EXPECT_EQ(QFileInfo(dir).permissions() &
                  (QFile::ReadGroup | QFile::ReadOther | QFile::ExeGroup | QFile::ExeOther),
              QFile::Permissions());
    const QString old_file = dir + "/tifold_1.bmp", new_file = dir + "/tifnew_1.bmp";
    for (const QString& f : {old_file, new_file}) {
        QFile out(f);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    }
    struct timeval times[2] = {};
    gettimeofday(&times[0], nullptr);
    times[0].tv_sec -= 2 * 24 * 3600;
    times[1] = times[0];
    ASSERT_EQ(utimes(old_file.toUtf8().constData(), times), 0);
    app.reset();
    ASSERT_EQ(start_app(), 1);
    EXPECT_FALSE(QFile::exists(old_file));
    EXPECT_TRUE(QFile::exists(new_file));
}

// A blank page of 120 rows.
const char* kBlankPage = "import sys\nopen(sys.argv[1], 'wb').write(bytes(1728 // 8 * 120))\n";

// A page with two lines of text in DejaVu Sans, 200 dpi.
const char* kTextPage = R"(
import sys
from PIL import Image, ImageDraw, ImageFont
font = ImageFont.truetype('/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf', 48)
im = Image.new('L', (1728, 400), 255)
d = ImageDraw.Draw(im)
d.text((100, 80), 'Quarterly invoice', font=font, fill=0)
d.text((100, 200), 'settled promptly', font=font, fill=0)
bits = im.point(lambda v: 0 if v < 128 else 255).convert('1').tobytes()
open(sys.argv[1], 'wb').write(bytes(b ^ 0xFF for b in bits))
)";

TEST_F(LauncherTest, AClickGivesTheProgramTheOneSelectedDocument) {
    const uint32_t doc = make_document("Single", {kBlankPage});
    hv::CManagerView* pane = frame()->managerView();
    // No document selected: the program starts alone.
    pane->SelectIds({});
    ASSERT_TRUE(frame()->Command(hv::ID_BTN_LAUNCH_FIRST));
    EXPECT_EQ(started(), "");
    // One selected: written as the item's BMP file (one page: no question)
    // in the private launcher folder.
    int asked = 0;
    hv::testhooks::on_select_page([&](int, const QString&) { return ++asked, 0; });
    pane->SelectIds({doc});
    ASSERT_TRUE(frame()->Command(hv::ID_BTN_LAUNCH_FIRST));
    std::string file = started();
    ASSERT_FALSE(file.empty());
    file.pop_back();
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(file.find('\n'), std::string::npos) << file;
    EXPECT_TRUE(QString::fromStdString(file).endsWith(".bmp")) << file;
    EXPECT_EQ(QFileInfo(QString::fromStdString(file)).absolutePath(), hv::LauncherFolder());
    const auto size = orvltest::run(
        {orvltest::kPython, "-c",
         "import sys\nfrom PIL import Image\nprint('%d %d' % Image.open(sys.argv[1]).size)", file});
    ASSERT_EQ(size.exit_code, 0) << size.err;
    EXPECT_EQ(size.out, "1728 120\n");
}

TEST_F(LauncherTest, ThePlainTextTypeGivesTheProgramTheRecognisedText) {
    const uint32_t doc = make_document("Scanned", {kTextPage});
    ASSERT_TRUE(launcher().Set(
        1, hv::LauncherItem{QString::fromStdString(bin_path("hubview_launchprobe")), 8}));
    hv::CManagerView* pane = frame()->managerView();
    pane->SelectIds({doc});
    ASSERT_TRUE(frame()->Command(hv::ID_BTN_LAUNCH_FIRST + 1));
    std::string file = started();
    ASSERT_FALSE(file.empty());
    file.pop_back();
    EXPECT_TRUE(QString::fromStdString(file).endsWith(".txt")) << file;
    EXPECT_EQ(QFileInfo(QString::fromStdString(file)).absolutePath(), hv::LauncherFolder());
    QString text = QString::fromStdString(read_file(file)).toLower();
    int words = 0;
    for (const char* w : {"quarterly", "invoice", "settled", "promptly"})
        words += text.contains(w);
    EXPECT_GE(words, 3) << text.toStdString();
    // Only the text file stays in the folder (the page images are gone).
    for (const QFileInfo& f : QDir(hv::LauncherFolder()).entryInfoList(QDir::Files))
        EXPECT_TRUE(f.fileName().endsWith(".txt")) << f.fileName().toStdString();
}

TEST_F(LauncherTest, TheSetupDialogEditsMovesAndDeletesInACopyUntilOk) {
    const QString probe = QString::fromStdString(bin_path("hubview_launchprobe"));
    ASSERT_TRUE(launcher().Set(2, hv::LauncherItem{"/usr/bin/true", 3}));
    launcher().Save();
    auto button = [](hv::CLauncherSetupDialog& d, int id) { return d.button(id)->isEnabled(); };
    // Cancel after changes: the list and the profile keep their slots.
    hv::testhooks::on_setup_dialog([&](hv::CLauncherSetupDialog& d) {
        EXPECT_EQ(d.objectName(), "119");
        EXPECT_EQ(d.list()->count(), 30);
        EXPECT_EQ(d.list()->item(0)->text(), probe);
        EXPECT_EQ(d.list()->item(1)->text(), "[Empty]");
        // Nothing selected: only Cancel and Help.
        EXPECT_FALSE(button(d, 1));
        EXPECT_FALSE(button(d, 3));
        EXPECT_FALSE(button(d, 5));
        EXPECT_FALSE(button(d, 6));
        EXPECT_FALSE(button(d, 7));
        d.OnDelete(); // no row: nothing
        d.list()->setCurrentRow(0);
        d.OnDelete();
        EXPECT_FALSE(d.Row(0).has_value());
        EXPECT_TRUE(button(d, 1)) << "OK after a change";
        return false;
    });
    EXPECT_TRUE(frame()->Command(hv::ID_LAUNCHER));
    ASSERT_NE(launcher().Get(0), nullptr);
    EXPECT_EQ(ReadProfileInt("Launcher", "Item0/File Type", 0), 1);

    // Enable rules per row, moves, an edited empty row, then OK.
    hv::testhooks::on_item_dialog([](hv::CLauncherItemDialog& d) {
        d.edit()->setText("/usr/bin/env");
        d.combo()->setCurrentIndex(4); // TIFF
        d.accept();
        return d.result() == QDialog::Accepted;
    });
    std::vector<std::string> rules;
    hv::testhooks::on_setup_dialog([&](hv::CLauncherSetupDialog& d) {
        auto state = [&](int row) {
            d.list()->setCurrentRow(row);
            std::string s;
            for (int id : {3, 5, 6, 7})
                s += button(d, id) ? '+' : '-';
            rules.push_back(s);
        };
        state(0);  // first row with an item: no Move Up
        state(2);  // an item: all four
        state(5);  // empty: Edit only
        state(29); // last, empty
        d.list()->setCurrentRow(2);
        d.OnMove(1); // slot 2 -> 3, the selection follows
        EXPECT_EQ(d.list()->currentRow(), 3);
        EXPECT_FALSE(d.Row(2).has_value());
        d.OnMove(-1);
        d.OnMove(-1); // back to 2, then swapped with slot 1 (empty)
        EXPECT_EQ(d.list()->currentRow(), 1);
        EXPECT_EQ(d.list()->item(1)->text(), "/usr/bin/true");
        EXPECT_EQ(d.list()->item(2)->text(), "[Empty]");
        d.list()->setCurrentRow(29);
        d.OnEdit(); // a new item in the empty last row
        EXPECT_EQ(d.list()->item(29)->text(), "/usr/bin/env");
        EXPECT_FALSE(button(d, 7)) << "the last row moves no further down";
        d.button(1)->click();
        return d.result() == QDialog::Accepted;
    });
    EXPECT_TRUE(frame()->Command(hv::ID_LAUNCHER));
    EXPECT_EQ(rules, (std::vector<std::string>{"++-+", "++++", "+---", "+---"}));
    ASSERT_NE(launcher().Get(1), nullptr);
    EXPECT_EQ(launcher().Get(1)->type, 3);
    EXPECT_EQ(launcher().Get(2), nullptr);
    ASSERT_NE(launcher().Get(29), nullptr);
    EXPECT_EQ(launcher().Get(29)->type, 5);
    // Saved at once, each at its own number; the buttons redrawn.
    EXPECT_EQ(ReadProfileInt("Launcher", "Item1/File Type", 0), 3);
    EXPECT_EQ(ProfileKeyExist("Launcher", "Item2/File Type"), 0);
    EXPECT_EQ(ReadProfileInt("Launcher", "Item29/File Type", 0), 5);
    EXPECT_EQ(frame()->Button(hv::ID_BTN_LAUNCH_FIRST + 1)->toolTip(), "/usr/bin/true");
    EXPECT_EQ(frame()->Button(hv::ID_BTN_LAUNCH_FIRST + 2)->toolTip(), "");
    hv::testhooks::on_setup_dialog({});
    hv::testhooks::on_item_dialog({});
}

TEST_F(LauncherTest, TheLauncherDialogsOpenTheirHelpTopics) {
    UrlRecorder urls;
    hv::testhooks::on_item_dialog([](hv::CLauncherItemDialog& d) {
        d.buttons()->button(QDialogButtonBox::Help)->click();
        return false;
    });
    hv::testhooks::on_setup_dialog([](hv::CLauncherSetupDialog& d) {
        d.button(57670)->click();
        // The help key while the dialog is the active window.
        d.show();
        d.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&d));
        QTest::keySequence(&d, QKeySequence::HelpContents);
        d.list()->setCurrentRow(3);
        d.OnEdit(); // the Edit Launcher Item dialog's Help
        return false;
    });
    EXPECT_TRUE(frame()->Command(hv::ID_LAUNCHER));
    EXPECT_EQ(urls.fragments, (QStringList{"61443", "61443", "61444"}));
    hv::testhooks::on_setup_dialog({});
    hv::testhooks::on_item_dialog({});
}

} // namespace

#include "launcher_test.moc"
