// The group dialog offscreen against the real server: greying of what may
// not be added (judged on a grab by PIL), a group's members kept whole by
// Replace, and the name rules of a new group.
#include "abtest.h"

#include "testsupport.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>

using abtest::AbTest;
using abtest::child;

namespace {

// Drives the group dialog through nested dialog hooks and then reads the stored group back from
// the server. AbookDialog opens the window, whose hook selects a row and presses Edit; a second
// hook, set just before, receives the group dialog and runs the test's body on it. In that dialog
// 1001 lists what can be added, 1003 the members, 1008 adds, 1009 removes and 1002 stores. A new
// group skips the window and goes through AbNewFaxGroup directly.
class GroupTest : public AbTest {
protected:
    // Opens the window, selects the row whose first column is `row` and
    // runs Edit with `body` on the group dialog.
    void edit_group(const char* row, std::function<void(QDialog*)> body) {
        orvl::rolodeck::testhooks::on_dialog([&](QDialog* w) {
            auto* list = child<QTreeWidget>(w, "1043");
            // Sets the selection state of every row, so a row selected earlier does not stay
            // selected beside the wanted one. The current item is a separate state in Qt and is
            // set by the loop below.
            for (int r = 0; r < list->topLevelItemCount(); ++r)
                list->topLevelItem(r)->setSelected(list->topLevelItem(r)->text(0) == row);
            for (int r = 0; r < list->topLevelItemCount(); ++r)
                if (list->topLevelItem(r)->isSelected())
                    list->setCurrentItem(list->topLevelItem(r));
            // Has to replace the outer hook before Edit is clicked, because the click runs its
            // handler at once and the group dialog opens inside it.
            orvl::rolodeck::testhooks::on_dialog([&](QDialog* g) {
                EXPECT_EQ(g->objectName(), "110");
                body(g);
                // A body that stored the group has closed the dialog already; one that did not
                // would otherwise leave it open.
                if (g->isVisible())
                    g->reject();
            });
            child<QPushButton>(w, "1033")->click();
            // Takes the inner hook away before the window closes, so that it is not run for a
            // later dialog.
            orvl::rolodeck::testhooks::on_dialog({});
            w->reject();
        });
        AbookDialog(nullptr, 0);
    }
    static QStringList rows(QListWidget* l) {
        QStringList out;
        for (int r = 0; r < l->count(); ++r)
            out << l->item(r)->text();
        return out;
    }
};

TEST_F(GroupTest, WhatMayNotBeAddedIsGreyInTheGrabAndCannotBeAdded) {
    const uint32_t ann = contact(personal, {.first = "Ann", .fax = "1"});
    contact(personal, {.first = "Bob"}); // neither fax nor e-mail
    contact(personal, {.first = "Cid", .email = "c@x.org"});
    // Own has neither fax nor e-mail, like Bob, but its contact type 1 and user id still let it be
    // added.
    DsaContactRecord own = abtest::record({.first = "Own"});
    own.contact_type = 1;
    own.user_id = user_id;
    uint32_t own_id = 0;
    ASSERT_EQ(DsaCreateContact(&own, personal, &own_id), 0);
    const uint32_t other = group(personal, "Helpers", {ann});
    // A group that holds itself (written by another client).
    const uint32_t grp = group(personal, "Grp", {ann});
    {
        DsaNameRecord r{};
        DsaLock* lock = nullptr;
        // The group's id exists only once it is created, so it can hold itself only through a
        // second write. The lock filled here is the one DsaWriteGroup takes.
        ASSERT_EQ(DsaReadGroup(grp, &r, &lock, 0, nullptr, nullptr), 0);
        const uint32_t ids[] = {ann, grp};
        ASSERT_EQ(DsaWriteGroup(lock, &r, 2, ids), 0);
    }
    const std::string png = instance.home() + "/left.png";
    QStringList left_rows, members_after;
    edit_group("Grp", [&](QDialog* g) {
        auto* left = child<QListWidget>(g, "1001");
        auto* right = child<QListWidget>(g, "1003");
        left_rows = rows(left);
        EXPECT_EQ(rows(right), (QStringList{"Ann", "Grp"}));
        EXPECT_FALSE(child<QPushButton>(g, "1002")->isEnabled()); // nothing changed yet
        g->resize(600, 400);
        ASSERT_TRUE(orvl::guitest::save_png(left->viewport(), png));
        std::vector<std::string> args = {"/usr/bin/python3", GREY_ROWS_SCRIPT, png};
        // Ann is already a member, Bob has no address and Grp is the group being edited. Helpers
        // stays selectable although it contains Ann.
        const QStringList grey = {"Ann", "Bob", "Grp"};
        for (int r = 0; r < left->count(); ++r) {
            // The rectangle is in viewport coordinates, which is why the viewport was grabbed.
            // Each argument is top:bottom:grey; a 20 pixel row at the top would give 0:19 and then
            // 1 or 0.
            const QRect rect = left->visualItemRect(left->item(r));
            args.push_back(std::to_string(rect.top()) + ":" + std::to_string(rect.bottom()) + ":" +
                           (grey.contains(left->item(r)->text()) ? "1" : "0"));
        }
        const orvltest::RunResult judged = orvltest::run(args);
        EXPECT_EQ(judged.exit_code, 0) << judged.out << judged.err;
        // Every row selected and added: only the selectable ones arrive.
        left->selectAll();
        // Of the six rows Cid, Helpers and Own are added, behind the members already there.
        child<QPushButton>(g, "1008")->click();
        members_after = rows(right);
        EXPECT_TRUE(child<QPushButton>(g, "1002")->isEnabled());
        // Removing Ann makes her addable again.
        right->clearSelection();
        // Row 0 is Ann, as the member list began with Ann and Grp.
        right->item(0)->setSelected(true);
        child<QPushButton>(g, "1009")->click();
        left->clearSelection();
        for (int r = 0; r < left->count(); ++r)
            if (left->item(r)->text() == "Ann")
                left->item(r)->setSelected(true);
        child<QPushButton>(g, "1008")->click();
        child<QPushButton>(g, "1002")->click();
    });
    EXPECT_EQ(left_rows, (QStringList{"Ann", "Bob", "Cid", "Grp", "Helpers", "Own"}));
    EXPECT_EQ(members_after, (QStringList{"Ann", "Grp", "Cid", "Helpers", "Own"}));
    const std::vector<uint32_t> stored = members(grp);
    // Taking Ann out and adding her again leaves the count at five, with no double entry.
    EXPECT_EQ(stored.size(), 5u);
    EXPECT_NE(std::find(stored.begin(), stored.end(), other), stored.end());
    EXPECT_NE(std::find(stored.begin(), stored.end(), own_id), stored.end());
    // The group's own entry is grey on the left, yet storing must not drop it from the members.
    EXPECT_NE(std::find(stored.begin(), stored.end(), grp), stored.end());
}

TEST_F(GroupTest, ReplaceKeepsEveryOneOfThreeHundredMembers) {
    std::vector<uint32_t> ids;
    for (int i = 0; i < 300; ++i) {
        // Counting from 1000 gives M1000 to M1299, distinct names of equal length.
        const std::string name = "M" + std::to_string(1000 + i);
        ids.push_back(contact(personal, {.first = name.c_str(), .fax = "1"}));
    }
    const uint32_t big = group(personal, "Big", ids);
    ASSERT_EQ(members(big).size(), 300u);
    int shown = 0;
    edit_group("Big", [&](QDialog* g) {
        shown = child<QListWidget>(g, "1003")->count();
        // The store button is disabled until something changes, and a click on a disabled button
        // does nothing; the new comment is that change.
        child<QPlainTextEdit>(g, "1005")->setPlainText("all of them");
        child<QPushButton>(g, "1002")->click();
    });
    EXPECT_EQ(shown, 300);
    auto after = members(big);
    // Both lists are sorted because the test is about losing members, not about their order.
    std::sort(after.begin(), after.end());
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(after, ids);
    DsaNameRecord r{};
    ASSERT_EQ(DsaReadGroup(big, &r, nullptr, 0, nullptr, nullptr), 0);
    EXPECT_STREQ(r.comment, "all of them");
}

TEST_F(GroupTest, ANewGroupNeedsAFreeNameInAnyCaseAndSpacesAreAName) {
    const uint32_t ann = contact(personal, {.first = "Ann", .fax = "1"});
    group(personal, "Sales", {ann});
    struct Case {
        const char* name;
        bool created;
    };
    // SALES differs from the existing Sales only in case and is refused; three spaces are accepted
    // as they are.
    for (const Case& c : {Case{"SALES", false}, Case{"   ", true}}) {
        SCOPED_TRACE(c.name);
        messages.clear();
        bool enabled_before = true, enabled = false;
        orvl::rolodeck::testhooks::on_dialog([&](QDialog* g) {
            auto* left = child<QListWidget>(g, "1001");
            child<QLineEdit>(g, "1004")->setText(c.name);
            // The name is already filled in here, so the missing member alone keeps the button
            // disabled.
            enabled_before = child<QPushButton>(g, "1002")->isEnabled(); // no member yet
            left->item(0)->setSelected(true);
            child<QPushButton>(g, "1008")->click();
            enabled = child<QPushButton>(g, "1002")->isEnabled();
            child<QPushButton>(g, "1002")->click();
            // After the refusal the dialog may still be open, and AbNewFaxGroup returns only when
            // it ends.
            if (g->isVisible())
                g->reject();
        });
        const uint32_t id = AbNewFaxGroup(nullptr, personal);
        EXPECT_FALSE(enabled_before);
        EXPECT_TRUE(enabled);
        EXPECT_EQ(id != 0, c.created);
        // Message 21 is the refusal of a taken name; a created group shows no message.
        EXPECT_EQ(messages, c.created ? std::vector<int>{} : std::vector<int>{21});
        if (id) {
            EXPECT_EQ(members(id), std::vector<uint32_t>{ann});
        }
    }
}

} // namespace
