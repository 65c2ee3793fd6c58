// The settings sheet and its pages against the real server, offscreen: the
// size fields, units and separators, page changes a page refuses, help
// topics, the preferences and setup pages and the autostart entry.
#include "tbox_fixture.h"

#include "quickbar/autostart.h"
#include "quickbar/pref_pages.h"
#include "quickbar/tool_page.h"

#include "linkprefs/linkprefs.h"
#include "tcpanel/panelmessages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>

#include <filesystem>

// The setup page's calls into the fax setup, fax log and address book
// libraries, recorded instead of opening their dialogs.
namespace {
// One recorded call: the first argument goes in a, the second in b. Pointers are stored as
// integers and compared only by address, and b is 0 where the call has no second argument.
struct Call {
    std::string name;
    std::uint64_t a = 0;
    std::int64_t b = 0;
};
// Shared by the whole test process, so SetUp empties it before each test.
std::vector<Call> g_calls;
} // namespace

// With the linker's --wrap option, calls to a symbol land in the function of that name with
// __wrap_ in front. The rest of this name is the C++ mangled form of OVSetupOptions with two
// unsigned int arguments, so it has to follow any change of the signature; extern "C" keeps the
// compiler from mangling it a second time.
extern "C" std::uint32_t __wrap__Z14OVSetupOptionsjj(std::uint32_t device, std::uint32_t page) {
    g_calls.push_back({"OVSetupOptions", device, page});
    return 1;
}
extern "C" std::uint32_t __wrap__Z14OVSysSetDialogj(std::uint32_t user) {
    g_calls.push_back({"OVSysSetDialog", user, 0});
    return 1;
}
// FaxLogDialog has C linkage, so the plain name follows the prefix here, unlike the mangled names
// around it.
extern "C" int __wrap_FaxLogDialog(QWidget* owner) {
    g_calls.push_back({"FaxLogDialog", reinterpret_cast<std::uintptr_t>(owner), 0});
    return 0;
}
// The mangled part spells a QWidget pointer and an int. The mode is kept in b so that the test can
// check it beside the owner.
extern "C" int __wrap__Z11AbookDialogP7QWidgeti(QWidget* owner, int mode) {
    g_calls.push_back({"AbookDialog", reinterpret_cast<std::uintptr_t>(owner), mode});
    return 0;
}

namespace {

using namespace qbtest;

// Starts the tool box for each test and drives the settings sheet through a hook: with_sheet
// installs the hook, OpenSettings runs the test's steps inside it, and the result tells whether
// the sheet ended with OK.
class SheetTest : public TBoxTest {
protected:
    void SetUp() override {
        TBoxTest::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function, so without this check
        // the tool box would start with a half-built fixture.
        if (HasFatalFailure())
            return;
        g_calls.clear();
        ASSERT_TRUE(start(""));
        ASSERT_TRUE(frame()->isVisible());
    }
    // Puts back what outlives a test in this process: the locale, the fax printer pages and the
    // dialog hooks. The hooks may hold references to locals of the finished test. The base comes
    // last, since it destroys the tool box.
    void TearDown() override {
        QLocale::setDefault(QLocale::system());
        SetFaxPrinterPages(DriverFaxPrinterPages());
        orvl::tcpanel::testhooks::on_dialog({});
        testhooks::on_file_dialog({});
        TBoxTest::TearDown();
    }
    // Opens the sheet at the command's page and runs `body` in it; the sheet
    // is cancelled afterwards unless `body` closed it. OpenSettings' result.
    bool with_sheet(std::uint32_t command, const std::function<void(CTBPropertySheet*)>& body) {
        testhooks::on_sheet([&](CTBPropertySheet* s) {
            body(s);
            // Also true when the body called accept and the sheet refused it. Rejecting here
            // closes the sheet, so a body need not do so itself.
            if (s->isVisible())
                s->reject();
        });
        const bool ok = app->OpenSettings(command);
        // The hook refers to the body and must not stay installed after this call.
        testhooks::on_sheet({});
        return ok;
    }
    // Controls carry their numeric id in decimal as object name, so 1019 is looked up as "1019". A
    // missing one fails the test with its id and gives null, as EXPECT does not return.
    template <class T> static T* control(QWidget* page, int id) {
        T* w = page->findChild<T*>(QString::number(id));
        EXPECT_NE(w, nullptr) << id;
        return w;
    }
    // The cast is unchecked, so the index must be that of a tool page, such as 2 or 4. Pages 5 and
    // 6 are the setup and preferences pages and are used as plain widgets.
    static CTBPropertyPage* tool_page(CTBPropertySheet* s, int index) {
        return static_cast<CTBPropertyPage*>(s->page(index));
    }
    // Sends real key events, so the field's input filter sees every character; setText would not
    // go through key handling.
    static void type(QLineEdit* edit, const char* text) {
        edit->clear();
        QTest::keyClicks(edit, text);
    }
};

TEST_F(SheetTest, SizeFieldsClampInMillimetresAndInches) {
    with_sheet(kCmdApp0, [&](CTBPropertySheet* s) {
        CTBPropertyPage* page = tool_page(s, 2);
        EXPECT_EQ(s->ActivePage(), 2);
        control<QComboBox>(page, 1021)->setCurrentIndex(0);
        control<QComboBox>(page, 1016)->setCurrentIndex(8); // custom
        auto* width = control<QLineEdit>(page, 1019);
        EXPECT_FALSE(width->isReadOnly());
        // 300 mm is over the 216 mm limit: the read returns false, puts the limit in the field and
        // reports 202.
        type(width, "300");
        EXPECT_FALSE(page->ReadSizeFields());
        EXPECT_EQ(width->text(), "216.0");
        EXPECT_EQ(messages, std::vector<std::uint32_t>{202});
        messages.clear();
        control<QComboBox>(page, 1021)->setCurrentIndex(1); // inches
        // 216 / 25.4 is 8.504, shown with two decimals.
        EXPECT_EQ(width->text(), "8.50");
        // 9 inches are 228.6 mm, again over the limit. The message is now 201, the one for inches,
        // and being the only one it shows that the change of units reported nothing.
        type(width, "9");
        EXPECT_FALSE(page->ReadSizeFields());
        EXPECT_EQ(width->text(), "8.50");
        // The page keeps its width in millimetres whatever the units shown. It is the exact limit,
        // not 8.50 inches converted back, which would be 215.9.
        EXPECT_FLOAT_EQ(page->width(), 216.0f);
        EXPECT_EQ(messages, std::vector<std::uint32_t>{201});
        // A height over 990 mm.
        messages.clear();
        type(control<QLineEdit>(page, 1017), "99999");
        // Typing alone does not clamp; the text stays until ReadSizeFields looks at it.
        EXPECT_EQ(control<QLineEdit>(page, 1017)->text(), "99999");
        EXPECT_FALSE(page->ReadSizeFields());
        // The limit of 990 mm is 990 / 25.4 = 38.976 inches.
        EXPECT_EQ(control<QLineEdit>(page, 1017)->text(), "38.98");
        EXPECT_EQ(messages, std::vector<std::uint32_t>{203});
    });
}

TEST_F(SheetTest, MillimetresToInchesAndTheFieldFilter) {
    with_sheet(kCmdApp0, [&](CTBPropertySheet* s) {
        CTBPropertyPage* page = tool_page(s, 2);
        control<QComboBox>(page, 1021)->setCurrentIndex(0);
        control<QComboBox>(page, 1016)->setCurrentIndex(0); // A4
        auto* width = control<QLineEdit>(page, 1019);
        EXPECT_EQ(width->text(), "210.0");
        EXPECT_TRUE(width->isReadOnly()) << "only the custom size is typed";
        control<QComboBox>(page, 1021)->setCurrentIndex(1);
        // 210 / 25.4 is 8.268, rounded to two decimals.
        EXPECT_EQ(width->text(), "8.27");
        control<QComboBox>(page, 1021)->setCurrentIndex(0);
        control<QComboBox>(page, 1016)->setCurrentIndex(8);
        // The letters, the minus and the comma are dropped. "123.4" then fills the five
        // characters, so the last 5 finds no room.
        type(width, "a-1x2y3.4,5");
        EXPECT_EQ(width->text(), "123.4") << "digits and the separator, five at most";
        struct Case {
            const char* text;
            const char* shown;
            // The expected message, where 0 stands for none and for a read that succeeds. The
            // first two texts pass the filter but are no proper numbers and end at 25.4 mm, which
            // is one inch.
            std::uint32_t message;
        } cases[] = {{".", "25.4", 202},
                     {"1.2.3", "25.4", 202},
                     {"99999", "216.0", 202},
                     {"100.5", "100.5", 0}};
        for (const Case& c : cases) {
            SCOPED_TRACE(c.text);
            messages.clear();
            type(width, c.text);
            EXPECT_EQ(page->ReadSizeFields(), c.message == 0);
            EXPECT_EQ(width->text(), c.shown);
            EXPECT_EQ(messages.empty() ? 0u : messages[0], c.message);
        }
        // The spins step 0.1 mm, the up arrow key too.
        control<CSizeSpin>(page, 1020)->findChild<QToolButton*>("up")->click();
        EXPECT_EQ(width->text(), "100.6");
        QTest::keyClick(width, Qt::Key_Down);
        QTest::keyClick(width, Qt::Key_Down);
        EXPECT_EQ(width->text(), "100.4");
    });
}

TEST_F(SheetTest, CommaSeparatorShownAndTaken) {
    // Must come before the sheet opens, as its fields are expected to show and take the comma from
    // the start.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    app->prefs().tool(kFax).paper = 1;
    app->prefs().tool(kFax).units = kMillimetres;
    app->prefs().tool(kApp2).paper = 8;
    app->prefs().tool(kApp2).units = kMillimetres;
    with_sheet(kCmdFax, [&](CTBPropertySheet* s) {
        // Paper 1 is 8.5 inches wide: 8.5 * 25.4 = 215.9.
        EXPECT_EQ(control<QLineEdit>(s->page(0), 1019)->text(), "215,9");
        ASSERT_TRUE(s->SetActivePage(4));
        CTBPropertyPage* page = tool_page(s, 4);
        type(control<QLineEdit>(page, 1019), "200,5");
        EXPECT_TRUE(page->ReadSizeFields());
        EXPECT_FLOAT_EQ(page->width(), 200.5f);
        EXPECT_EQ(control<QLineEdit>(page, 1019)->text(), "200,5");
        s->accept();
    });
    // With the custom paper chosen, OK writes the typed width both as the current and as the
    // custom size.
    EXPECT_FLOAT_EQ(app->prefs().tool(kApp2).width, 200.5f);
    EXPECT_FLOAT_EQ(app->prefs().tool(kApp2).custom_width, 200.5f);
}

TEST_F(SheetTest, CustomSizeComesBackFromTheRecord) {
    // A reference into the live preferences: these values are set before the sheet opens, so the
    // pages start from them.
    ToolSettings& t = app->prefs().tool(kApp0);
    t.paper = 8;
    t.units = kMillimetres;
    t.width = t.custom_width = 100.0f;
    t.height = t.custom_height = 150.0f;
    app->prefs().tool(kApp2).paper = 8;
    app->prefs().tool(kApp2).width = app->prefs().tool(kApp2).custom_width = 1e30f;
    with_sheet(kCmdApp0, [&](CTBPropertySheet* s) {
        CTBPropertyPage* page = tool_page(s, 2);
        auto* width = control<QLineEdit>(page, 1019);
        EXPECT_EQ(width->text(), "100.0");
        // This 120 is valid but lives only in the page. Choosing A4 and then custom again reloads
        // the custom size from the record, so 100.0 comes back and not 120.0.
        type(width, "120");
        EXPECT_TRUE(page->ReadSizeFields());
        control<QComboBox>(page, 1016)->setCurrentIndex(0);
        EXPECT_EQ(width->text(), "210.0");
        control<QComboBox>(page, 1016)->setCurrentIndex(8);
        EXPECT_EQ(width->text(), "100.0");
        // A stored size that is far too large is shown clamped.
        EXPECT_EQ(control<QLineEdit>(tool_page(s, 4), 1019)->text(), "216.0");
    });
    EXPECT_FLOAT_EQ(app->prefs().tool(kApp0).custom_width, 100.0f) << "cancelled";
}

TEST_F(SheetTest, HelpTopicsOfControlsAndPages) {
    with_sheet(kCmdEMail, [&](CTBPropertySheet* s) {
        QWidget* paper = s->page(1)->findChild<QWidget*>("1016");
        s->ControlHelp(paper);
        // F1 in a control must lead to the same kind of topic as ControlHelp called directly.
        QTest::keyClick(s->page(1)->findChild<QWidget*>("1021"), Qt::Key_F1);
        s->findChild<QPushButton*>("9")->click();
        s->ControlHelp(s->findChild<QPushButton*>("1"));
        ASSERT_TRUE(s->SetActivePage(6));
        s->ControlHelp(s->page(6)->findChild<QWidget*>("1026"));
    });
    // Topics in the order asked. On the tool page they are the control id less 900, 1016 giving
    // 116 and 1021 giving 121; on the preferences page 1026 gives 626, which is 400 less. The
    // sheet's own buttons 9 and 1 give the third and fourth.
    EXPECT_EQ(topics, (std::vector<std::uint32_t>{116, 121, 131208, 1001, 626}));
    app->OnCommand(kCmdHelpContents);
    EXPECT_EQ(topics.back(), 0u);
}

TEST_F(SheetTest, CancelAfterRadioChangesChangesNothing) {
    // The body leaves the sheet open, so with_sheet cancels it and the result is false.
    EXPECT_FALSE(with_sheet(kCmdSettings, [&](CTBPropertySheet* s) {
        EXPECT_EQ(s->ActivePage(), 6);
        control<QRadioButton>(s->page(6), 1036)->click();
        control<QComboBox>(s->page(6), 1026)->setCurrentIndex(0);
    }));
    EXPECT_EQ(app->prefs().small_buttons, 0u);
    EXPECT_EQ(app->prefs().push_button_action, 4u);
    EXPECT_FALSE(frame()->bar()->small());
    // The page number is kept even on cancel. Command 0 below names no page and relies on it.
    EXPECT_EQ(app->prefs().last_page, 6u);
    // The same with OK: small buttons and the action none.
    const int wide = frame()->width();
    EXPECT_TRUE(with_sheet(0, [&](CTBPropertySheet* s) {
        EXPECT_EQ(s->ActivePage(), 6) << "the page last shown";
        control<QRadioButton>(s->page(6), 1036)->click();
        control<QComboBox>(s->page(6), 1026)->setCurrentIndex(0);
        s->accept();
    }));
    EXPECT_EQ(app->prefs().small_buttons, 1u);
    EXPECT_TRUE(frame()->bar()->small());
    EXPECT_EQ(frame()->bar()->image_size(), 16);
    EXPECT_LT(frame()->width(), wide);
    EXPECT_EQ(app->prefs().push_button_action, 0u);
}

TEST_F(SheetTest, SetupButtonOffNarrowsTheWindow) {
    const int wide = frame()->width();
    // Measured while the button is still shown, for the exact difference checked below.
    const int button = frame()->bar()->button(kCmdDesktop)->width();
    // The window is the visible buttons plus a fixed 20 pixels, before and after the change.
    EXPECT_EQ(wide, frame()->bar()->VisibleItemsWidth() + 20);
    EXPECT_TRUE(with_sheet(kCmdDesktop, [&](CTBPropertySheet* s) {
        EXPECT_EQ(s->ActivePage(), 5);
        control<QCheckBox>(s->page(5), 1000)->setChecked(false);
        s->accept();
    }));
    EXPECT_TRUE(frame()->bar()->button(kCmdDesktop)->isHidden());
    EXPECT_EQ(frame()->width(), wide - button);
    EXPECT_EQ(frame()->width(), frame()->bar()->VisibleItemsWidth() + 20);
    // Hiding the setup button must leave the tool buttons alone: each still follows its own
    // enabled flag.
    for (std::uint32_t c : {kCmdFax, kCmdEMail, kCmdApp0, kCmdApp1, kCmdApp2})
        EXPECT_EQ(frame()->bar()->button(c)->isHidden(),
                  !app->prefs().tool(KindOfCommand(c)).enabled)
            << c;
    EXPECT_EQ(app->prefs().show_setup_button, 0u);
}

TEST_F(SheetTest, LeavingAPageThatCanNotRunIsRefused) {
    app->prefs().tool(kApp0).program = "";
    with_sheet(kCmdApp0, [&](CTBPropertySheet* s) {
        // The check applies only to a tool that is switched on, so the box has to be set first.
        control<QCheckBox>(s->page(2), 1000)->setChecked(true);
        EXPECT_FALSE(s->SetActivePage(3));
        EXPECT_EQ(s->ActivePage(), 2);
        EXPECT_EQ(messages, std::vector<std::uint32_t>{8096});
        // OK runs the same check and keeps the sheet open. Cancel is not refused, which lets
        // with_sheet close it afterwards.
        s->accept();
        EXPECT_TRUE(s->isVisible()) << "OK is refused too";
    });
    messages.clear();
    // No xdg-email on PATH.
    orvltest::TempDir empty;
    // The old PATH is saved by set_env and put back in the base TearDown.
    set_env("PATH", empty.path());
    app->prefs().tool(kEMail).enabled = 1;
    with_sheet(kCmdEMail, [&](CTBPropertySheet* s) {
        EXPECT_FALSE(s->SetActivePage(0));
        EXPECT_EQ(s->ActivePage(), 1);
    });
    EXPECT_EQ(messages, std::vector<std::uint32_t>{8094});
    messages.clear();
    WrtProfileString("Drivers", "FaxDriver", "");
    app->prefs().tool(kFax).enabled = 1;
    with_sheet(kCmdFax, [&](CTBPropertySheet* s) {
        EXPECT_FALSE(s->SetActivePage(1));
        EXPECT_EQ(s->ActivePage(), 0);
        control<QCheckBox>(s->page(0), 1000)->setChecked(false);
        EXPECT_TRUE(s->SetActivePage(1)) << "a tool that is off may be left";
    });
    // One message for two attempts: the second move, with the tool off, reported nothing.
    EXPECT_EQ(messages, std::vector<std::uint32_t>{8097});
}

TEST_F(SheetTest, BrowseTakesProgramAndArguments) {
    // Blanks, quotes and a dollar sign in the folder name show that the path is taken literally
    // and not split or expanded.
    const std::string dir = desk.file("my \"tools\" $x");
    std::filesystem::create_directories(dir);
    const std::string prog = dir + "/scan it";
    orvltest::write_file(prog, "#!/bin/sh\n");
    std::string deep = desk.path();
    // Each round adds 41 bytes until the path has at least 280, well over the limit, while each
    // folder name stays short enough for the file system.
    while (deep.size() < 280)
        deep += "/" + std::string(40, 'd');
    std::filesystem::create_directories(deep);
    orvltest::write_file(deep + "/long", "");
    std::string pick = prog;
    // The hook holds pick by reference, so changing it between two clicks changes the file chosen.
    testhooks::on_file_dialog([&](QFileDialog* d) {
        d->selectFile(QString::fromStdString(pick));
        d->findChild<QLineEdit*>("1069")->setText("-q \"a b\"");
        // Queued, so that the dialog is accepted from an event loop and not while this hook is
        // still running.
        QMetaObject::invokeMethod(d, "accept", Qt::QueuedConnection);
    });
    EXPECT_TRUE(with_sheet(kCmdApp2, [&](CTBPropertySheet* s) {
        s->page(4)->findChild<QPushButton*>("1003")->click();
        EXPECT_EQ(control<QLineEdit>(s->page(4), 1002)->text().toStdString(), prog + " -q \"a b\"");
        pick = deep + "/long";
        s->page(4)->findChild<QPushButton*>("1003")->click();
        EXPECT_EQ(control<QLineEdit>(s->page(4), 1002)->text().toStdString(), prog + " -q \"a b\"")
            << "a path over 259 bytes is refused";
        control<QCheckBox>(s->page(4), 1000)->setChecked(true);
        s->accept();
    }));
    // The field shows program and arguments as one text, yet OK stores them apart, although the
    // path itself holds blanks and quotes.
    EXPECT_EQ(app->prefs().tool(kApp2).program, prog);
    EXPECT_EQ(app->prefs().tool(kApp2).arguments, "-q \"a b\"");
    EXPECT_TRUE(app->ToolAvailable(kCmdApp2));
    EXPECT_FALSE(frame()->bar()->button(kCmdApp2)->isHidden());
}

TEST_F(SheetTest, FaxPrinterPagesKeepTheDeviceModeByteForByte) {
    // The sheet around the button is cancelled each time, so the checks below also show that the
    // device mode is stored as soon as the printer's pages are confirmed, without OK in the
    // settings sheet.
    auto click = [&] {
        with_sheet(kCmdFax, [&](CTBPropertySheet* s) {
            s->page(0)->findChild<QPushButton*>("1003")->click();
        });
    };
    // The fax printer's own sheet: Legal confirmed lands in the kept mode.
    SetFaxPrinterPages(DriverFaxPrinterPages());
    int sheets = 0;
    orvl::tcpanel::testhooks::on_dialog([&](QDialog* d) {
        // The hook may see other dialogs too; only the printer's property sheet is counted and
        // confirmed.
        if (d->objectName() != "property sheet")
            return;
        ++sheets;
        QWidget* page = d->findChild<QWidget*>("301");
        auto* paper = page ? page->findChild<QComboBox*>("112") : nullptr;
        if (paper)
            paper->setCurrentIndex(1);
        d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    click();
    orvl::tcpanel::testhooks::on_dialog({});
    EXPECT_EQ(sheets, 1);
    EXPECT_TRUE(messages.empty());
    {
        const auto& kept = app->prefs().tool(kFax).devmode;
        // A 16-bit field, low byte first: bytes 5 and 0 give 5, the paper code for Legal in the
        // Windows device mode.
        EXPECT_EQ(kept[78] | kept[79] << 8, 5) << "Legal";
        // The size field of the public part. Driver data starts right behind it, which is why the
        // next check looks at offset 220.
        EXPECT_EQ(kept[68] | kept[69] << 8, 220) << "a whole fax device mode";
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(kept.data()) + 220, 4), "DWVO");
        // The kept buffer is larger than this mode, and what follows the mode must stay zero.
        EXPECT_TRUE(std::all_of(kept.begin() + 460, kept.end(), [](auto b) { return b == 0; }));
    }
    // With the pages taken away the button answers 8098.
    SetFaxPrinterPages({});
    click();
    EXPECT_EQ(messages, std::vector<std::uint32_t>{8098});
    messages.clear();
    // Read by the stub through a reference, so that the last click can return a mode one byte too
    // long.
    std::size_t size = kDevModeSize;
    std::vector<std::uint8_t> seen;
    SetFaxPrinterPages([&](QWidget*, const std::string& printer, std::span<const std::uint8_t> in,
                           std::vector<std::uint8_t>* out) {
        EXPECT_EQ(printer, "Orvella Fax");
        seen.assign(in.begin(), in.end());
        out->resize(size);
        // A pattern that shows any shifted or lost byte: byte 0 is 1, byte 5 is 36, and byte 37 is
        // 260 cut to 4.
        for (std::size_t i = 0; i < size; ++i)
            out->at(i) = std::uint8_t(i * 7 + 1);
        return 0;
    });
    click();
    EXPECT_TRUE(messages.empty());
    const auto& dm = app->prefs().tool(kFax).devmode;
    for (std::size_t i = 0; i < kDevModeSize; ++i)
        ASSERT_EQ(dm[i], std::uint8_t(i * 7 + 1)) << i;
    size = kDevModeSize + 1;
    click();
    EXPECT_EQ(messages, std::vector<std::uint32_t>{8098});
    // 5 * 7 + 1 = 36, so the third call was handed the mode which the second one had stored.
    EXPECT_EQ(seen[5], std::uint8_t(36)) << "the pages get the kept mode";
    EXPECT_EQ(dm[0], 1) << "a larger mode is refused, nothing written";
}

TEST_F(SheetTest, SetupButtonsReachTheirLibraries) {
    with_sheet(kCmdDesktop, [&](CTBPropertySheet* s) {
        // The order of the ids fixes the order of the records checked below.
        for (int id : {1072, 1070, 1077, 1076})
            s->page(5)->findChild<QPushButton*>(QString::number(id))->click();
        // Guards the indexing that follows. In a lambda ASSERT leaves only the body, and
        // with_sheet still closes the sheet.
        ASSERT_EQ(g_calls.size(), 4u);
        EXPECT_EQ(g_calls[0].name, "OVSetupOptions");
        EXPECT_EQ(g_calls[0].a, OVGetDeviceID());
        EXPECT_EQ(g_calls[0].b, 0);
        EXPECT_EQ(g_calls[1].name, "OVSysSetDialog");
        // The user the fixture added to the database, which the tool box logs in as.
        EXPECT_EQ(g_calls[1].a, user);
        EXPECT_EQ(g_calls[2].name, "FaxLogDialog");
        EXPECT_EQ(g_calls[3].name, "AbookDialog");
        // The owner passed on is the setup page itself, not the sheet.
        EXPECT_EQ(g_calls[3].a, reinterpret_cast<std::uintptr_t>(s->page(5)));
        EXPECT_EQ(g_calls[3].b, 0);
    });
}

TEST_F(SheetTest, AutostartEntry) {
    const std::string path = AutostartPath();
    // A foreign entry in the same folder, to show that switching off removes one file and not the
    // folder's content.
    const std::string other = std::filesystem::path(path).parent_path() / "other.desktop";
    // Goes through the check box and OK like a user, and expects OK to succeed each time, even
    // when the entry can not be written.
    auto set = [&](bool on) {
        EXPECT_TRUE(with_sheet(kCmdSettings, [&](CTBPropertySheet* s) {
            control<QCheckBox>(s->page(6), 1029)->setChecked(on);
            s->accept();
        }));
    };
    set(true);
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_TRUE(IsRunAtStartup());
    if (orvltest::have_program("desktop-file-validate")) {
        const auto r = orvltest::run({"desktop-file-validate", path});
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        // A program with blanks, quotes and the other reserved characters.
        SetRunAtStartup(true, "/opt/my \"tool\" box/$x`y`\\z%");
        const auto q = orvltest::run({"desktop-file-validate", path});
        EXPECT_EQ(q.exit_code, 0) << q.out << q.err;
    }
    // Two layers of escaping: a quote becomes \" inside the quoted argument, and the backslash is
    // then doubled for the string value, giving \\" in the file. The dollar sign becomes \\$ the
    // same way.
    EXPECT_NE(orvltest::read_file(path).find("Exec=\"/opt/my \\\\\"tool\\\\\" box/\\\\$x"),
              std::string::npos);
    orvltest::write_file(other, "[Desktop Entry]\nType=Application\nName=x\nExec=true\n");
    set(false);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(std::filesystem::exists(other)) << "only the tool box's entry goes";
    // The folder can not be written (a file stands in its place): nothing
    // changes and nothing is said.
    std::filesystem::remove_all(std::filesystem::path(path).parent_path());
    // A plain file under the folder's name makes it impossible to create the entry, whatever
    // rights the test runs with.
    orvltest::write_file(std::filesystem::path(path).parent_path(), "");
    messages.clear();
    set(true);
    EXPECT_FALSE(IsRunAtStartup());
    EXPECT_TRUE(messages.empty());
}

} // namespace
