// The desktop dialogs on their own: a name of 39 characters at most, OK only
// with a name, trailing blanks removed, the Rename captions, and the page
// files Select Page lists.
#include "hubview/askbox.h"
#include "hubview/deskdialogs.h"
#include "hubview/strings.h"

#include "guitest/guitest.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

namespace hv = orvl::hubview;

// Each dialog is built directly with no parent window and no server, filled in through its own
// accessors, and then read back. The name dialog is one class with several roles: its constructor
// arguments choose between creating and renaming, and between a folder and a document, which
// changes the object name and caption. The page dialog's file names come from a static function
// that can be called without a dialog. The launcher dialog may ask a question, so a hook answers
// it while the test runs.
TEST(DeskDialogs, NamesTakeAtMost39CharactersAndOkNeedsOne) {
    orvl::guitest::app();
    hv::CNameDialog create(nullptr, {}, false);
    EXPECT_EQ(create.objectName(), "111");
    EXPECT_EQ(create.windowTitle(), "Orvella Create Folder");
    QPushButton* ok = create.buttons()->button(QDialogButtonBox::Ok);
    EXPECT_FALSE(ok->isEnabled());
    QTest::keyClicks(create.edit(), QString(39, 'a'));
    EXPECT_TRUE(ok->isEnabled());
    QTest::keyClicks(create.edit(), "b"); // the 40th cannot be typed
    EXPECT_EQ(create.edit()->text(), QString(39, 'a'));
    create.edit()->clear();
    EXPECT_FALSE(ok->isEnabled());
    QTest::keyClicks(create.edit(), "  Name  ");
    EXPECT_EQ(create.Name(), "  Name");

    hv::CNameDialog folder(nullptr, "Letters", false);
    EXPECT_EQ(folder.objectName(), "105");
    EXPECT_EQ(folder.windowTitle(), "Rename Folder");
    EXPECT_EQ(folder.findChild<QLabel*>("1051")->text(), "Letters");
    EXPECT_EQ(folder.edit()->text(), "Letters");
    hv::CNameDialog document(nullptr, "Invoice", true);
    EXPECT_EQ(document.windowTitle(), "Rename Document");
}

TEST(DeskDialogs, SelectPageListsOneFilePerPage) {
    orvl::guitest::app();
    hv::CPageSelectDialog dialog(nullptr, 3, "page.tif", "/tmp/pages");
    std::vector<QString> entries;
    for (int i = 0; i < dialog.list()->count(); ++i)
        entries.push_back(dialog.list()->item(i)->text());
    EXPECT_EQ(entries, (std::vector<QString>{"Page 1 - page_1.tif", "Page 2 - page_2.tif",
                                             "Page 3 - page_3.tif"}));
    EXPECT_EQ(dialog.findChild<QLabel*>("1117")->text(), "/tmp/pages");
    QPushButton* ok = dialog.buttons()->button(QDialogButtonBox::Ok);
    EXPECT_FALSE(ok->isEnabled());
    EXPECT_EQ(dialog.Page(), 0);
    // List rows count from 0 and pages from 1, so row 1 is page 2. That leaves 0 free to mean that
    // nothing is selected.
    dialog.list()->setCurrentRow(1);
    EXPECT_TRUE(ok->isEnabled());
    EXPECT_EQ(dialog.Page(), 2);
    // Without an extension every page shows the name unchanged; the last
    // dot counts.
    EXPECT_EQ(hv::CPageSelectDialog::PageFileName("page", 2), "page");
    // The number goes before the last dot only: "a.b.tif" for page 3 splits into "a.b" and ".tif"
    // and gives "a.b_3.tif".
    EXPECT_EQ(hv::CPageSelectDialog::PageFileName("a.b.tif", 3), "a.b_3.tif");
}

TEST(DeskDialogs, ALauncherItemTakesAPathAndAType) {
    orvl::guitest::app();
    // Type 8 is the last entry of both lists, at row 4 of five here and row 5 of six with
    // indexing. A row therefore can't be used as a type value without translation.
    hv::CLauncherItemDialog plain(nullptr, {}, 8, false);
    EXPECT_EQ(plain.combo()->count(), 5); // no plain text without indexing
    EXPECT_EQ(plain.combo()->currentIndex(), 4);
    EXPECT_FALSE(plain.buttons()->button(QDialogButtonBox::Ok)->isEnabled());
    hv::CLauncherItemDialog indexed(nullptr, "/usr/bin/gimp", 8, true);
    EXPECT_EQ(indexed.combo()->count(), 6);
    EXPECT_EQ(indexed.combo()->currentIndex(), 5);
    EXPECT_TRUE(indexed.buttons()->button(QDialogButtonBox::Ok)->isEnabled());
    indexed.combo()->setCurrentIndex(1);
    indexed.accept();
    EXPECT_EQ(indexed.result(), QDialog::Accepted);
    EXPECT_EQ(indexed.Type(), 2);

    // A program named Mspaint.exe takes BMP only.
    std::vector<int> asked;
    // The hook answers in place of a message box, so accept() returns without waiting for a user.
    hv::testhooks::on_ask([&](int id) {
        asked.push_back(id);
        return QMessageBox::Ok;
    });
    // The program is recognised by its file name without regard to case. Type 3 is refused and the
    // dialog stays usable, so the same object can be accepted after the type is changed.
    hv::CLauncherItemDialog paint(nullptr, "/opt/win/MSPAINT.EXE", 3, false);
    paint.accept();
    EXPECT_NE(paint.result(), QDialog::Accepted);
    EXPECT_EQ(asked, std::vector<int>{hv::IDS_LAUNCHER_TYPE_REFUSED});
    paint.combo()->setCurrentIndex(0);
    paint.accept();
    EXPECT_EQ(paint.result(), QDialog::Accepted);
    EXPECT_EQ(paint.Type(), 1);
    // The hook holds a reference to the local list, so it must be cleared before the test returns.
    hv::testhooks::on_ask({});
}

} // namespace
