// The fax printer's sheets offscreen: the Fax Setup page written into the
// returned device mode, the hand-over file and the last settings, the page
// without a window, the device page, the About box and the help.
#include "tcpanel/tcpanel.h"

#include "childproc.h"
#include "guitest/guitest.h"
#include "keystore/keystore.h"
#include "osglue/profile.h"
#include "tcpanel/panelmessages.h"
#include "tcraster/devmode.h"
#include "testsupport.h"

#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <sys/file.h>
#include <unistd.h>

using namespace orvl::tcpanel;
using namespace orvl::faxdevmode;

namespace {

// A file that cannot be opened gives an empty vector, which the tests use to show that no
// hand-over file was written.
std::vector<uint8_t> file_bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

std::vector<uint8_t> default_mode(const char* name, bool metric) {
    std::vector<uint8_t> dm(kDevModeSize);
    SetDefaultDevMode(dm, name, nullptr, metric);
    return dm;
}

// Finds a control by its object name, which is its number as text. A control of another class than
// T counts as missing too.
template <typename T> T* control(QWidget* w, const char* id) {
    T* c = w->findChild<T*>(QString::fromLatin1(id));
    EXPECT_NE(c, nullptr) << id;
    return c;
}

class PanelPages : public ::testing::Test {
protected:
    void SetUp() override { orvl::guitest::app(); }
    // The hooks outlast the test body and their lambdas refer to its local variables, so they must
    // be cleared before another test opens a dialog.
    void TearDown() override {
        testhooks::on_dialog({});
        testhooks::on_help({});
        testhooks::on_url({});
    }
    // Shows the document sheet of "Orvella Fax"; `act` works the page and
    // answers whether to press OK.
    int sheet(std::span<const uint8_t> in, std::vector<uint8_t>* out,
              const std::function<bool(QWidget* page)>& act, uint32_t mode = 14) {
        int seen = 0;
        testhooks::on_dialog([&](QDialog* d) {
            // Other dialogs are neither counted nor answered here; a test that expects one has to
            // set its own hook.
            if (d->objectName() != "property sheet")
                return;
            ++seen;
            // The page is 301 without the colour group and 303 with it, so either is accepted and
            // the test itself checks which one it got.
            QWidget* page = d->findChild<QWidget*>("301");
            if (!page)
                page = d->findChild<QWidget*>("303");
            EXPECT_NE(page, nullptr);
            // A missing page presses Cancel, so the sheet is still closed and the test fails
            // instead of waiting.
            const bool ok = page && act(page);
            auto* box = d->findChild<QDialogButtonBox*>();
            box->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
        });
        const int r = DocumentProperties(nullptr, "Orvella Fax", in, out, mode);
        EXPECT_EQ(seen, 1) << "the sheet is shown once";
        return r;
    }
    orvltest::ScopedInstance instance;
};

TEST_F(PanelPages, LegalFineLandscapeReachTheCallerTheFileAndTheLastSettings) {
    std::vector<uint8_t> out;
    const int r = sheet({}, &out, [](QWidget* page) {
        EXPECT_EQ(page->objectName(), "301");
        // The colour group exists only when ColorSendFax permits it, and nothing has set that
        // value here.
        EXPECT_EQ(page->findChild<QWidget*>("colour group"), nullptr) << "no colour permission";
        EXPECT_EQ(page->findChild<QWidget*>("121"), nullptr);
        // Entry 1 of the paper list is Legal and entry 0 of the quality list is 100 lines per
        // inch, as the values read back below show.
        control<QComboBox>(page, "112")->setCurrentIndex(1);
        control<QComboBox>(page, "1000")->setCurrentIndex(0);
        control<QRadioButton>(page, "120")->click();
        // The icon must follow the click at once, before OK is pressed.
        EXPECT_EQ(control<QLabel>(page, "117")->property("iconId").toInt(), 8002);
        return true;
    });
    ASSERT_EQ(r, 1);
    // 220 public bytes and 240 private bytes.
    ASSERT_EQ(out.size(), 460u);
    EXPECT_EQ(get16(out, kPaperSize), 5);
    EXPECT_EQ(get16(out, kYResolution), 100);
    EXPECT_EQ(get16(out, kPrintQuality), 200);
    EXPECT_EQ(get16(out, kOrientation), 2);
    // Tenths of a millimetre: 8.5 x 14 inches is 215.9 x 355.6 mm. Landscape does not swap them;
    // the turn is held in the orientation alone.
    EXPECT_EQ(get16(out, kPaperWidth), 2159);
    EXPECT_EQ(get16(out, kPaperLength), 3556);
    EXPECT_EQ(get_wide(out, kFormName, 32), "Legal Paper");
    EXPECT_EQ(get_wide(out, kDeviceName, 32), "Orvella Fax");
    // Offsets of the private fields count from the start of the private part, so they are read
    // through priv() and not from the whole buffer.
    std::span<const uint8_t> p = priv(std::span<const uint8_t>(out));
    EXPECT_EQ(get32(p, kImageLeft), 640u);
    EXPECT_EQ(get32(p, kImageTop), 300u);
    EXPECT_EQ(get16(p, kPaperValue30), 20320);
    EXPECT_EQ(get16(p, kPaperValue32), 33607);
    EXPECT_EQ(get16(p, kLineWidth), 1728);
    EXPECT_EQ(get16(out, kColor), 1);
    // The mask takes in two flags. With black and white and no earlier colour choice only 0x1000
    // is set; the colour test below shows the other cases.
    EXPECT_EQ(get32(p, kPrivFlags) & 0x3000, 0x1000u);
    EXPECT_EQ(file_bytes(hand_over_path()), out) << "the same 460 bytes in FAX007.TMP";
    std::vector<uint8_t> last;
    // The last settings are asked for by printer name and must equal what the caller got, byte for
    // byte.
    ASSERT_TRUE(GetCurrentDevMode("Orvella Fax", &last));
    EXPECT_EQ(last, out);
    namespace ks = orvl::keystore;
    // They must not appear in the user part of the key store, where they would be kept.
    EXPECT_EQ(ks::key_exists(ks::Part::User, kLastSettingsKey), ks::Status::NotFound)
        << "the last settings do not outlive the session";
}

TEST_F(PanelPages, ThePageShowsTheModeItIsGiven) {
    // A device mode of another paper (8) shows Letter; 200 x 200 and
    // portrait as given; the reserved fields come back unchanged.
    std::vector<uint8_t> in = default_mode("Orvella Fax", true);
    set16(in, kPaperSize, 8);
    set16(in, kYResolution, 200);
    // The page has no control for these two fields. Unusual values show that they are carried over
    // from the input and not reset to a default.
    set16(priv(std::span<uint8_t>(in)), kReserved190, 0x1234);
    set16(priv(std::span<uint8_t>(in)), kReserved216, 0x5678);
    std::vector<uint8_t> out;
    ASSERT_EQ(sheet(in, &out,
                    [](QWidget* page) {
                        EXPECT_EQ(control<QComboBox>(page, "112")->currentIndex(), 0);
                        EXPECT_EQ(control<QComboBox>(page, "1000")->currentIndex(), 1);
                        EXPECT_TRUE(control<QRadioButton>(page, "119")->isChecked());
                        EXPECT_EQ(control<QLabel>(page, "117")->property("iconId").toInt(), 8001);
                        return true;
                    }),
              1);
    ASSERT_EQ(out.size(), 460u);
    // Showing Letter is more than display: pressing OK writes paper 1 over the 8, although nobody
    // touched the list.
    EXPECT_EQ(get16(out, kPaperSize), 1);
    EXPECT_EQ(get16(out, kYResolution), 200);
    EXPECT_EQ(get16(priv(std::span<const uint8_t>(out)), kReserved190), 0x1234);
    EXPECT_EQ(get16(priv(std::span<const uint8_t>(out)), kReserved216), 0x5678);
}

TEST_F(PanelPages, ColourThenBlackAndWhiteLeavesBothFlags) {
    // This has to be set before the sheet opens, since it decides which page is built.
    ASSERT_EQ(WrtProfileString("Common", "ColorSendFax", "1"), 0);
    std::vector<uint8_t> first;
    ASSERT_EQ(sheet({}, &first,
                    [](QWidget* page) {
                        EXPECT_EQ(page->objectName(), "303");
                        control<QRadioButton>(page, "122")->click();
                        EXPECT_EQ(control<QLabel>(page, "118")->property("iconId").toInt(), 8003);
                        return true;
                    }),
              1);
    // 2 is colour and 1 is black and white; the private flag 0x2000 goes with the colour choice.
    EXPECT_EQ(get16(first, kColor), 2);
    EXPECT_EQ(get32(priv(std::span<const uint8_t>(first)), kPrivFlags) & 0x3000, 0x2000u);
    std::vector<uint8_t> second;
    // The first result is the input of the second sheet, so the flags already set come along.
    ASSERT_EQ(sheet(first, &second,
                    [](QWidget* page) {
                        control<QRadioButton>(page, "121")->click();
                        return true;
                    }),
              1);
    EXPECT_EQ(get16(second, kColor), 1);
    // Black and white adds 0x1000 without taking 0x2000 away, giving 0x3000. Only kColor tells
    // which of the two is chosen now.
    EXPECT_EQ(get32(priv(std::span<const uint8_t>(second)), kPrivFlags) & 0x3000, 0x3000u);
}

TEST_F(PanelPages, CancelReturnsTwoAndKeepsEverything) {
    // Marker bytes, so that even an emptied or resized output would be noticed after Cancel.
    std::vector<uint8_t> out{1, 2, 3};
    ASSERT_EQ(sheet({}, &out,
                    [](QWidget* page) {
                        // A real change is made before Cancel; without it the test could not tell
                        // a dropped change from none.
                        control<QComboBox>(page, "112")->setCurrentIndex(1);
                        return false;
                    }),
              2);
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_TRUE(file_bytes(hand_over_path()).empty());
    std::vector<uint8_t> last;
    EXPECT_FALSE(GetCurrentDevMode("Orvella Fax", &last));
}

TEST_F(PanelPages, AnOlderCallerGetsItsOwnSizes) {
    // A version 0x400 mode of 212 public bytes: the output takes the
    // smaller public part and the working copy's private part.
    std::vector<uint8_t> in = default_mode("Orvella Fax", false);
    // Moves the 240 private bytes from offset 220 down to 212, over the last 8 public bytes. The
    // two ranges overlap, hence memmove; the whole is then 212 + 240 = 452 bytes.
    std::memmove(in.data() + 212, in.data() + 220, 240);
    in.resize(452);
    // The size field must agree with the new layout, because it tells where the private part
    // begins.
    set16(in, kSize, 212);
    set16(in, kSpecVersion, 0x400);
    std::vector<uint8_t> out;
    ASSERT_EQ(sheet(in, &out, [](QWidget*) { return true; }), 1);
    ASSERT_EQ(out.size(), 452u);
    EXPECT_EQ(get16(out, kSize), 212);
    EXPECT_EQ(get16(out, kSpecVersion), 0x400);
    // The private part starts with these four letters, so finding them at 212 shows that it
    // directly follows the shorter public part.
    EXPECT_EQ(std::memcmp(out.data() + 212, "DWVO", 4), 0);
    // The file holds the full 460-byte layout whatever size the caller uses.
    EXPECT_EQ(file_bytes(hand_over_path()).size(), 460u);
}

TEST_F(PanelPages, WithoutAWindow) {
    std::vector<uint8_t> out{7};
    DocumentPropertyHeader h;
    h.printer = h.device_name = "Orvella Fax";
    h.out = &out;
    // Mode 0 asks only for the size needed, which is the return value.
    h.mode = 0;
    EXPECT_EQ(DrvDocumentPropertySheets(nullptr, &h), 460);
    // A copy request without an output buffer is answered like a size request, and the size is
    // also left in out_size.
    h.mode = DM_COPY;
    h.out = nullptr;
    EXPECT_EQ(DrvDocumentPropertySheets(nullptr, &h), 460);
    EXPECT_EQ(h.out_size, 460u);
    EXPECT_EQ(out, std::vector<uint8_t>{7}) << "no output buffer: nothing changes";
    EXPECT_TRUE(file_bytes(hand_over_path()).empty());
    // Without a header there is nothing to answer, and -1 sets this apart from a size or the 1 of
    // success.
    EXPECT_EQ(DrvDocumentPropertySheets(nullptr, nullptr), -1);

    // A missing hand-over file gets the default of "VantorOvFax".
    h.out = &out;
    // The calls before this one wrote no file, so this is the first to create it. The file carries
    // the driver's general name, while the caller's copy gets the name of the printer asked for.
    ASSERT_EQ(DrvDocumentPropertySheets(nullptr, &h), 1);
    const std::vector<uint8_t> file = file_bytes(hand_over_path());
    ASSERT_EQ(file.size(), 460u);
    EXPECT_EQ(get_wide(file, kDeviceName, 32), "VantorOvFax");
    ASSERT_EQ(out.size(), 460u);
    EXPECT_EQ(get_wide(out, kDeviceName, 32), "Orvella Fax");

    // An input of this printer comes back as given; one of another printer
    // is ignored.
    std::vector<uint8_t> mine = default_mode("orvella fax", false);
    set16(mine, kOrientation, 2);
    h.in = mine;
    ASSERT_EQ(DrvDocumentPropertySheets(nullptr, &h), 1);
    EXPECT_EQ(out, mine);
    std::vector<uint8_t> other = default_mode("Other Fax", false);
    // Landscape marks this input: the output has orientation 1, so no field of another printer's
    // mode is taken over.
    set16(other, kOrientation, 2);
    h.in = other;
    ASSERT_EQ(DrvDocumentPropertySheets(nullptr, &h), 1);
    EXPECT_EQ(get16(out, kOrientation), 1);
    EXPECT_EQ(get_wide(out, kDeviceName, 32), "Orvella Fax");
}

TEST_F(PanelPages, AShortHandOverFileIsMissingDataWithoutAMessage) {
    int messages = 0;
    // Counts and closes any dialog, so an unexpected message fails the test and does not hold it
    // up.
    testhooks::on_dialog([&](QDialog* d) {
        ++messages;
        d->reject();
    });
    // 100 bytes is less than the 460 of a device mode, so the content cannot be used.
    std::ofstream(hand_over_path(), std::ios::binary) << std::string(100, 'x');
    std::vector<uint8_t> dm;
    EXPECT_FALSE(GetDevModeDataFromPrinter(&dm));
    // Gives the event loop some time, so a message shown late would be counted too.
    orvl::guitest::spin(50);
    EXPECT_EQ(messages, 0);
    std::vector<uint8_t> out;
    DocumentPropertyHeader h;
    h.printer = h.device_name = "Orvella Fax";
    h.out = &out;
    h.mode = DM_COPY;
    ASSERT_EQ(DrvDocumentPropertySheets(nullptr, &h), 1);
    EXPECT_EQ(file_bytes(hand_over_path()).size(), 460u) << "the default replaces it";
    EXPECT_EQ(messages, 0);
}

TEST_F(PanelPages, ALockedHandOverFileShowsTheStorageMessage) {
    const int fd = ::open(hand_over_path().c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // A flock lock belongs to the open file, not to the process, so this one also shuts out a
    // second open made by the same test.
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    std::vector<QString> texts;
    testhooks::on_dialog([&](QDialog* d) {
        if (auto* box = qobject_cast<QMessageBox*>(d)) {
            texts.push_back(box->objectName() + ": " + box->text());
            EXPECT_EQ(box->icon(), QMessageBox::Critical);
            EXPECT_EQ(box->parentWidget(), nullptr);
        }
        d->reject();
    });
    std::vector<uint8_t> dm = default_mode("x", false);
    // Writing and reading must each fail and each show one message, which makes the two texts
    // counted below.
    EXPECT_FALSE(SetDevModeDataIntoPrinter(dm));
    EXPECT_FALSE(GetDevModeDataFromPrinter(&dm));
    ::close(fd);
    ASSERT_EQ(texts.size(), 2u);
    // The part before the colon is the box's object name, joined on by the hook above; the message
    // text starts after it.
    EXPECT_TRUE(texts[0].startsWith("message 37: Cannot initialise the storage for data\n"))
        << texts[0].toStdString();
    EXPECT_TRUE(SetDevModeDataIntoPrinter(dm)) << "free again once the holder let go";
    EXPECT_EQ(file_bytes(hand_over_path()), dm);
}

TEST_F(PanelPages, DeviceSettingsAboutAndHelp) {
    // The stored text ends with a blank and the label below has a single blank between the two
    // values, so joining them must not add another.
    ASSERT_EQ(WrtProfileString("Common", "Release Info", "Release 1.50 "), 0);
    ASSERT_EQ(WrtProfileString("Common", "Build Version", "Build 0815"), 0);
    // Decides the model name in the About box, checked near the end of this test.
    ASSERT_EQ(WrtProfileString("Common", "Model Key", "J1"), 0);
    QString title, version;
    testhooks::on_dialog([&](QDialog* d) {
        title = d->windowTitle();
        if (auto* l = d->findChild<QLabel*>("1055"))
            version = l->text();
        // The device settings sheet holds page 194, so the hook of sheet(), which looks for 301 or
        // 303, could not be used here.
        EXPECT_NE(d->findChild<QWidget*>("194"), nullptr);
        d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    EXPECT_EQ(PrinterProperties(nullptr, "Orvella Fax"), 1);
    EXPECT_EQ(title, "Orvella Fax Properties");
    EXPECT_EQ(version, "Release 1.50 Build 0815");

    std::vector<std::pair<QString, uint32_t>> help;
    std::vector<QUrl> urls;
    QString model;
    testhooks::on_help(
        [&](const QString& file, uint32_t topic) { help.emplace_back(file, topic); });
    testhooks::on_url([&](const QUrl& u) { urls.push_back(u); });
    std::vector<uint8_t> out;
    sheet({}, &out, [&](QWidget* page) {
        // Replaces the hook of sheet() while its page is being worked, as the next dialog is the
        // About box. The sheet has already been counted and is still cancelled when this function
        // returns false.
        testhooks::on_dialog([&](QDialog* about) {
            EXPECT_EQ(about->objectName(), "100");
            EXPECT_EQ(about->windowTitle(), "About Fax Driver");
            model = control<QLabel>(about, "125")->text();
            // Button 1013 opens the web address, which the URL hook collects; it has to be pressed
            // before button 1 closes the box.
            control<QPushButton>(about, "1013")->click();
            control<QPushButton>(about, "1")->click();
        });
        control<QPushButton>(page, "124")->click();
        // F1 opens the help file at topic 0, while the context menu asks for the topic of the
        // control under it. The order of these two steps is the order of the entries in help.
        QTest::keyClick(control<QComboBox>(page, "112"), Qt::Key_F1);
        QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(1, 1), QPoint(1, 1));
        QCoreApplication::sendEvent(control<QComboBox>(page, "1000"), &menu);
        return false;
    });
    EXPECT_EQ(model, "Vantor Orvella Q25");
    ASSERT_EQ(urls.size(), 1u);
    EXPECT_TRUE(urls[0].isValid());
    ASSERT_EQ(help.size(), 2u);
    EXPECT_TRUE(help[0].first.endsWith("/2/orvl.HLP")) << help[0].first.toStdString();
    EXPECT_EQ(help[0].second, 0u);
    // The control's number, 1000, is added to the base, so each control of the page can have a
    // topic of its own.
    EXPECT_EQ(help[1].second, 0x812D0000u + 1000);
}

TEST_F(PanelPages, TheOrientationIconIsDrawnUprightOrOnItsSide) {
    // PIL measures the drawn sheet in grabs of the icon: taller than wide
    // for Portrait, wider than tall for Landscape.
    orvltest::TempDir dir;
    std::vector<uint8_t> out;
    sheet({}, &out, [&](QWidget* page) {
        // Nothing is clicked before this grab, so it shows the default, portrait; the second one
        // follows the click on Landscape.
        EXPECT_TRUE(orvl::guitest::save_png(control<QLabel>(page, "117"), dir.file("p.png")));
        control<QRadioButton>(page, "120")->click();
        EXPECT_TRUE(orvl::guitest::save_png(control<QLabel>(page, "117"), dir.file("l.png")));
        return false;
    });
    // The script turns dark pixels to 255 and the rest to 0, because getbbox() gives the box
    // around pixels that are not zero. An icon with nothing dark has no box, and the script then
    // ends with an error.
    const orvltest::RunResult r =
        orvltest::run({orvltest::kPython, "-c",
                       "import sys\nfrom PIL import Image\n"
                       "for f in sys.argv[1:]:\n"
                       "    im=Image.open(f).convert('L').point(lambda v: 255 if v<128 else 0)\n"
                       "    x0,y0,x1,y1=im.getbbox()\n"
                       "    print(x1-x0, y1-y0)\n",
                       dir.file("p.png"), dir.file("l.png")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    int pw = 0, ph = 0, lw = 0, lh = 0;
    // One line of width and height is printed per file, in the order of the arguments: portrait
    // first, then landscape. The blanks in the format also match the line break.
    ASSERT_EQ(std::sscanf(r.out.c_str(), "%d %d %d %d", &pw, &ph, &lw, &lh), 4) << r.out;
    EXPECT_GT(ph, pw) << r.out;
    EXPECT_GT(lw, lh) << r.out;
}

} // namespace
