// The process's own prompter in a GUI process: a topmost message box with
// the caption, text and buttons asked for, whose button gives the answer.
#include "directprint/messages.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include <thread>

using orvl::inkspool::PromptAnswer;
using orvl::inkspool::PromptButtons;
using orvl::inkspool::PromptIcon;

namespace {

// The static is built on the first call, which makes the calling thread the GUI thread, so the
// test calls this before anything else. QApplication keeps references to argc and argv, so both
// are static too and live as long as it does.
QApplication& App() {
    static int argc = 1;
    static char name[] = "directprint_prompts_gui_test";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

// Copies of the box's properties, taken while it is still open, since the test can only compare
// them after Ask has returned.
struct Seen {
    QString title, text;
    bool topmost = false;
    int buttons = 0;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Presses `button` on the message box once it is shown.
void PressWhenShown(QMessageBox::StandardButton button, Seen* seen) {
    // Ask blocks in the box's own event loop, so the press has to be queued before Ask is called;
    // the timer then fires inside that loop.
    QTimer::singleShot(50, [button, seen] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                seen->title = box->windowTitle();
                seen->text = box->text();
                seen->topmost = box->windowFlags() & Qt::WindowStaysOnTopHint;
                seen->buttons = int(box->standardButtons());
                seen->icon = box->icon();
                // The click closes the box and lets Ask return, so it comes after every property
                // has been read.
                box->button(button)->click();
                return;
            }
        // No visible box yet: look again in another 50 ms.
        PressWhenShown(button, seen);
    });
}

} // namespace

TEST(DirectPrintPrompts, GuiProcessShowsAMessageBox) {
    App();
    orvl::directprint::SetPrompter(nullptr);
    auto& p = orvl::directprint::CurrentPrompter();
    Seen seen;
    PressWhenShown(QMessageBox::Ok, &seen);
    EXPECT_EQ(
        p.Ask(8, "Missing Cartridge", "Insert one", PromptIcon::Error, PromptButtons::OkCancel),
        PromptAnswer::Ok);
    EXPECT_EQ(seen.title, "Missing Cartridge");
    EXPECT_EQ(seen.text, "Insert one");
    EXPECT_TRUE(seen.topmost);
    EXPECT_EQ(seen.buttons, int(QMessageBox::Ok | QMessageBox::Cancel));
    EXPECT_EQ(seen.icon, QMessageBox::Critical);

    Seen second;
    PressWhenShown(QMessageBox::Cancel, &second);
    EXPECT_EQ(p.Ask(1, "Printing Cartridges Mismatched", "text", PromptIcon::Question,
                    PromptButtons::OkCancel),
              PromptAnswer::Cancel);
    EXPECT_EQ(second.icon, QMessageBox::Question);

    // Off the GUI thread there is nobody to ask: the safe answer.
    PromptAnswer fromWorker = PromptAnswer::Ok;
    // The GUI thread sits in join() and runs no events meanwhile, so Ask has to answer without its
    // help. fromWorker starts as Ok, so Cancel can only have come from the call.
    std::thread worker([&] {
        fromWorker =
            p.Ask(14, "Add Paper", "text", PromptIcon::Information, PromptButtons::OkCancel);
    });
    worker.join();
    EXPECT_EQ(fromWorker, PromptAnswer::Cancel);
}
