// The desktop dialogs on their own: a name of 39 characters at most, OK only
// with a name, trailing blanks removed, the Rename captions, and the page
// files Select Page lists.
#include "hubview/deskdialogs.h"

#include "guitest/guitest.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

namespace hv = orvl::hubview;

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
    dialog.list()->setCurrentRow(1);
    EXPECT_TRUE(ok->isEnabled());
    EXPECT_EQ(dialog.Page(), 2);
    // Without an extension every page shows the name unchanged; the last
    // dot counts.
    EXPECT_EQ(hv::CPageSelectDialog::PageFileName("page", 2), "page");
    EXPECT_EQ(hv::CPageSelectDialog::PageFileName("a.b.tif", 3), "a.b_3.tif");
}

} // namespace
