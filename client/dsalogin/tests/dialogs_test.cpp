// The dialogs on their own: controls and their numbers, a grabbed picture,
// the network login's refusal, and a process without a display.
#include "server_fixture.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>

using nutest::NuServerTest;
using nutest::shared;
using nutest::Shared;

namespace {

// Drives the login dialogs without a user: a hook set through on_dialog receives each dialog once
// it is shown, finds controls by their number as object name, and presses 1 to accept or 2 to
// cancel. Some tests also collect message numbers through on_message, so that no box opens. What
// the hook saw is kept in locals and checked after the call returns. entry() builds the rows
// offered for selection; its zeroed struct and a copy one byte short of the field keep even an
// overlong name terminated.
NuConnectionEntry entry(const char* server) {
    NuConnectionEntry e{};
    strncpy(e.display_name, server, sizeof e.display_name - 1);
    strcpy(e.user_name, "Orvella");
    return e;
}

} // namespace

TEST_F(NuServerTest, SelectionDialogWithTwoServersIsGrabbedOffscreen) {
    second_server();
    orvltest::TempDir dir;
    const std::string png = dir.file("select.png");
    QSize size;
    QString title;
    // Title and size are copied out here because the dialog pointer is not used once the call has
    // returned.
    orvl::dsalogin::testhooks::on_dialog([&](QDialog* d) {
        title = d->windowTitle();
        size = d->size();
        EXPECT_EQ(d->objectName(), "124");
        EXPECT_NE(d->findChild<QLabel*>("123"), nullptr);
        EXPECT_TRUE(orvl::guitest::save_png(d, png));
        // The press comes last: it ends the dialog's wait, and without it the call below would go
        // on waiting for a user.
        d->findChild<QPushButton*>("2")->click();
    });
    // The call takes no element count, so the array has the full NU_MAX_CONNECTIONS entries, as in
    // choose_server.
    NuConnectionEntry entries[NU_MAX_CONNECTIONS] = {};
    uint32_t chosen = 0;
    EXPECT_EQ(NuSelectFromHYLServerDialog("", entries, &chosen), NUERR_CANCELLED);
    EXPECT_EQ(title, "Select Orvella Server");
    QImage img(QString::fromStdString(png));
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(img.size(), size);
    EXPECT_GE(img.width(), 200);
    EXPECT_GE(img.height(), 60);
    // The picture is not blank: the text and the list are drawn.
    std::set<QRgb> colours;
    // Every second pixel in both directions is enough of a sample; a blank picture would yield a
    // single colour.
    for (int y = 0; y < img.height(); y += 2)
        for (int x = 0; x < img.width(); x += 2)
            colours.insert(img.pixel(x, y));
    EXPECT_GT(colours.size(), 3u);
    // The judge outside Qt reads the same picture.
    std::string cmd = "/usr/bin/python3 -c \"from PIL import Image; im=Image.open('" + png +
                      "'); print(im.size[0], im.size[1])\"";
    // The script prints width and height parted by a space, so a 300 by 100 picture would have to
    // give "300 100" and a newline.
    orvltest::RunResult r = orvltest::run({"/bin/sh", "-c", cmd});
    EXPECT_EQ(r.out, std::to_string(size.width()) + " " + std::to_string(size.height()) + "\n");
}

// For the first two dialog calls 0 means not accepted. The last call returns a status instead,
// where 0 is success, so its bad argument has to give an error code.
TEST(NuDialogs, BadArgumentsAnswerZero) {
    orvl::guitest::app();
    NuConnectionEntry e[2] = {entry("a"), entry("b")};
    uint32_t chosen = 0;
    EXPECT_EQ(NuSelectHYLServerDialog(nullptr, 2, 0, &chosen), 0u);
    EXPECT_EQ(NuSelectHYLServerDialog(e, 0, 0, &chosen), 0u);
    EXPECT_EQ(NuSelectHYLServerDialog(e, 2, 0, nullptr), 0u);
    char user[8] = "x";
    EXPECT_EQ(NuLoginNovellDialog(nullptr, user, 8, 1), 0u);
    EXPECT_EQ(NuLoginNovellDialog("srv", nullptr, 8, 1), 0u);
    EXPECT_EQ(NuLoginNovellDialog("srv", user, 0, 1), 0u);
    EXPECT_EQ(NuSelectFromHYLServerDialog("", nullptr, &chosen), NUERR_REFUSED);
}

// The third argument, 1, is the row selected at the start; the hook moves to row 2, and that index
// must come back through chosen while the return value 1 reports OK.
TEST(NuDialogs, SelectionReturnsTheChosenIndex) {
    orvl::guitest::app();
    NuConnectionEntry e[3] = {entry("one"), entry("two"), entry(std::string(70, 'w').c_str())};
    QStringList items;
    orvl::dsalogin::testhooks::on_dialog([&](QDialog* d) {
        auto* list = d->findChild<QComboBox*>("1108");
        for (int i = 0; i < list->count(); ++i)
            items << list->itemText(i);
        EXPECT_EQ(list->currentIndex(), 1);
        list->setCurrentIndex(2);
        d->findChild<QPushButton*>("1")->click();
    });
    uint32_t chosen = 0;
    EXPECT_EQ(NuSelectHYLServerDialog(e, 3, 1, &chosen), 1u);
    EXPECT_EQ(chosen, 2u);
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[2], QString(63, 'w')); // a 64-byte name without terminator
    // The hook refers to locals of this test and is stored beyond it, so it is removed before they
    // go out of scope.
    orvl::dsalogin::testhooks::on_dialog({});
}

TEST(NuDialogs, NetworkLoginKeepsTheNameGreyedAndRefusesABadPassword) {
    orvltest::ScopedInstance instance;
    // With the users of the server PC the network services check the
    // server: one that is not listed refuses the login.
    WrtProfileInt("Orvella Network Services", "Server Mode", 2);
    orvl::guitest::app();
    std::vector<int> messages;
    orvl::dsalogin::testhooks::on_message([&](int id) { messages.push_back(id); });
    int presses = 0;
    QString prompt;
    bool user_enabled = true;
    int max_length = 0;
    orvl::dsalogin::testhooks::on_dialog([&](QDialog* d) {
        EXPECT_EQ(d->objectName(), "122");
        prompt = d->findChild<QLabel*>("1105")->text();
        auto* user = d->findChild<QLineEdit*>("1107");
        user_enabled = user->isEnabled();
        max_length = user->maxLength();
        EXPECT_EQ(d->findChild<QLineEdit*>("1106")->echoMode(), QLineEdit::Password);
        d->findChild<QLineEdit*>("1106")->setText("wrong");
        // OK with a refused login leaves the dialog open; then cancel.
        d->findChild<QPushButton*>("1")->click();
        ++presses;
        EXPECT_TRUE(d->isVisible());
        // Cancel ends the dialog that the refused OK left open, which is why the call answers 0.
        d->findChild<QPushButton*>("2")->click();
    });
    // Forty characters and a terminator; the edit's maximum length, checked below, follows as 41 -
    // 1 = 40.
    char user[41] = "operator";
    // The final 0 greys the name field; the test that passes 1 finds it enabled.
    EXPECT_EQ(NuLoginNovellDialog("srv", user, sizeof user, 0), 0u);
    EXPECT_EQ(presses, 1);
    EXPECT_EQ(prompt, "Enter your user name and password to log in to srv");
    EXPECT_FALSE(user_enabled);
    EXPECT_EQ(max_length, 40);
    EXPECT_STREQ(user, "operator");
    orvl::dsalogin::testhooks::on_dialog({});
    orvl::dsalogin::testhooks::on_message({});
    // One refused OK gives one message 58, and the Cancel after it adds none.
    EXPECT_EQ(messages, std::vector<int>{58});
}

TEST_F(NuServerTest, WithoutADisplayTheDialogsFailCleanly) {
    init_database();
    second_server();
    // A program with no display and no platform chosen.
    std::string platform = getenv("QT_QPA_PLATFORM") ? getenv("QT_QPA_PLATFORM") : "";
    std::string display = getenv("DISPLAY") ? getenv("DISPLAY") : "";
    std::string wayland = getenv("WAYLAND_DISPLAY") ? getenv("WAYLAND_DISPLAY") : "";
    // gui_available looks at these three variables, so they are removed before the client is
    // started and put back afterwards for the later tests. It treats an empty value like a missing
    // one, so restoring just the non-empty ones makes no difference to it.
    unsetenv("QT_QPA_PLATFORM");
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    auto c = client({"0", "pick=1"});
    if (!platform.empty())
        setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
    if (!display.empty())
        setenv("DISPLAY", display.c_str(), 1);
    if (!wayland.empty())
        setenv("WAYLAND_DISPLAY", wayland.c_str(), 1);
    // choose_server shows message 64 when the selection answers NUERR_CANCELLED, so a missing
    // display reaches the program in the same way as a pressed Cancel.
    EXPECT_EQ(c->line(), "MESSAGE 64");
    EXPECT_EQ(c->line(), "RESULT 15 0 ");
    EXPECT_EQ(c->line(), "eof");
    // A claim on the shared login state must not outlive the failed login. Were in_progress left
    // at 1, the next network login would wait its 30 seconds and then give up with message 70.
    EXPECT_EQ(shared().in_progress, 0);
    EXPECT_EQ(shared().logged_in, 0);
}

TEST(NuDialogs, NetworkLoginReturnsTheTypedNameCutToTheBuffer) {
    orvltest::ScopedInstance instance;
    // The one shared user of server mode 1: the network takes the login.
    WrtProfileInt("Orvella Network Services", "Server Mode", 1);
    orvl::guitest::app();
    std::vector<int> messages;
    orvl::dsalogin::testhooks::on_message([&](int id) { messages.push_back(id); });
    orvl::dsalogin::testhooks::on_dialog([&](QDialog* d) {
        auto* user = d->findChild<QLineEdit*>("1107");
        EXPECT_TRUE(user->isEnabled());
        user->clear();
        // QLineEdit cuts set text to its maximum length, so 40 of the 50 characters remain and
        // fill the 41-byte buffer together with the terminator.
        user->setText(QString(50, QChar(0x75))); // more than the edit takes
        d->findChild<QLineEdit*>("1106")->setText("secret");
        d->findChild<QPushButton*>("1")->click();
    });
    char user[41];
    // With no zero byte in the buffer, the starting name can be bounded only by the size passed
    // in.
    memset(user, 'z', sizeof user); // not terminated: read within its size
    EXPECT_EQ(NuLoginNovellDialog("srv", user, sizeof user, 1), 1u);
    EXPECT_EQ(std::string(user), std::string(40, 'u'));
    // An accepted login closes the dialog without message 58.
    EXPECT_TRUE(messages.empty());
    orvl::dsalogin::testhooks::on_dialog({});
    orvl::dsalogin::testhooks::on_message({});
}

// A dialog asked for from a worker thread is made and shown on the
// application's thread, which goes on running its event loop meanwhile.
TEST_F(NuServerTest, DialogFromAnotherThreadIsShownOnTheGuiThread) {
    // The worker sets done while the main thread polls it, hence the atomic.
    std::atomic<bool> on_gui{false}, done{false};
    orvl::dsalogin::testhooks::on_dialog([&](QDialog* d) {
        on_gui = QThread::currentThread() == qApp->thread() && d->thread() == qApp->thread();
        auto* list = d->findChild<QComboBox*>("1108");
        ASSERT_NE(list, nullptr);
        list->setCurrentIndex(1);
        d->findChild<QPushButton*>("1")->click();
    });
    NuConnectionEntry entries[2] = {entry("one"), entry("two")};
    // 9 is no valid row, so finding 1 afterwards proves that the call wrote the index.
    uint32_t chosen = 9, answer = 0;
    std::thread worker([&] {
        answer = NuSelectHYLServerDialog(entries, 2, 0, &chosen);
        done = true;
    });
    QElapsedTimer waited;
    waited.start();
    // The worker's request is queued to this thread and waited for, so events have to be processed
    // here; joining straight away would leave both threads waiting for each other. The loop stops
    // after 20 seconds at the latest.
    while (!done && waited.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // answer and chosen are plain variables written for the worker, so they are read only after
    // the join.
    worker.join();
    EXPECT_TRUE(on_gui);
    EXPECT_EQ(answer, 1u);
    EXPECT_EQ(chosen, 1u);
}
