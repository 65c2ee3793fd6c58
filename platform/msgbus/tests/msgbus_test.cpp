// Message bus: delivery on the owner's thread, send with time-out, finding
// windows, windows that go away, other programs, other instances, no bus.
#include "msgbus/msgbus.h"

#include "guitest/guitest.h"
#include "testsupport.h"

#include <QApplication>
#include <QProcess>
#include <QThread>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace mb = orvl::msgbus;

namespace {

// One instance folder and one application object for the whole process: the
// bus name is fixed when the program first reaches the bus.
[[maybe_unused]] ::testing::Environment* const g_env =
    ::testing::AddGlobalTestEnvironment(orvl::guitest::instance_environment());

// The peer has to be a separate process: windows of this program are reached through its own
// table, so a second program is what exercises the bus.
const std::string kPeer = std::string(ORVL_BINARY_DIR) + "/bin/msgbus_peer";

// A thread with a Qt event loop that can own windows.
class OwnerThread {
public:
    // QThread's default run() starts an event loop. The context object is created on the
    // constructing thread and then moved, so that calls queued to it execute in that loop. A call
    // queued before the loop is up simply waits in the thread's event queue.
    OwnerThread() {
        thread_.start();
        context_.moveToThread(&thread_);
    }
    // Runs f on the thread and waits for it.
    template <typename F> auto run(F f) {
        // The packaged task carries f's return value, or an exception it throws, back through the
        // future. The queued lambda refers to the task on this stack frame, and the blocking get()
        // keeps the frame in place until f has run. Never call run() from the owner thread itself:
        // it would wait for a call that its own blocked loop could not start.
        std::packaged_task<decltype(f())()> task(std::move(f));
        auto result = task.get_future();
        QMetaObject::invokeMethod(
            &context_, [&task] { task(); }, Qt::QueuedConnection);
        return result.get();
    }
    QThread* thread() { return &thread_; }
    ~OwnerThread() {
        // A QObject can be pushed to another thread only from the thread it lives in, so the move
        // back runs over there. It has to come before quit(), because once the loop has ended
        // nothing would serve the queued call and run() would hang.
        run([this] { context_.moveToThread(qApp->thread()); });
        thread_.quit();
        // A QThread must have finished before it is destroyed.
        thread_.wait();
    }

private:
    QThread thread_;
    QObject context_;
};

// What a handler saw, for the test thread to wait on.
struct Inbox {
    struct Message {
        std::uint32_t msg;
        std::uint64_t wparam;
        std::int64_t lparam;
        // The thread the handler ran on, compared with OwnerThread::thread() to prove where
        // delivery happened.
        QThread* thread;
    };
    std::mutex m;
    std::condition_variable cv;
    std::vector<Message> got;

    // Builds a handler that records into this inbox and returns a fixed answer. It captures this,
    // so the window has to be unregistered before the inbox goes out of scope.
    mb::Handler handler(std::int64_t answer = 0) {
        return [this, answer](std::uint32_t msg, std::uint64_t w, std::int64_t l) {
            std::lock_guard lock(m);
            got.push_back({msg, w, l, QThread::currentThread()});
            cv.notify_all();
            return answer;
        };
    }
    // Waits until at least n messages have arrived in total; messages are not consumed, so a
    // second one is awaited with wait_for(2). It blocks without running a Qt loop and therefore
    // suits windows owned by another thread. For a window of the calling thread nothing would be
    // delivered meanwhile.
    bool wait_for(size_t n, int ms = 10000) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return got.size() >= n; });
    }
    size_t count() {
        std::lock_guard lock(m);
        return got.size();
    }
};

// A second program of the same (or another) instance owning one window.
class Peer {
public:
    // Starts the peer and returns once it has announced its window. A non-empty home replaces
    // ORVL_HOME for the child alone, which puts it in another instance. On a failed start or a
    // time-out the handle stays 0, so tests assert on handle() first.
    Peer(const std::string& cls, const std::string& title, const std::string& home = {}) {
        if (!home.empty()) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("ORVL_HOME", QString::fromStdString(home));
            proc_.setProcessEnvironment(env);
        }
        proc_.start(QString::fromStdString(kPeer),
                    {"serve", QString::fromStdString(cls), QString::fromStdString(title)});
        if (!proc_.waitForStarted(10000))
            return;
        // One read may bring in several lines, so buffered lines are used up before waiting for
        // more. Lines other than READY are skipped.
        while (proc_.canReadLine() || proc_.waitForReadyRead(10000)) {
            const QByteArray line = proc_.readLine().trimmed();
            if (line.startsWith("READY ")) {
                // From "READY 4294967297 bus=0" the second word is taken, here process id 1 and
                // window number 1.
                handle_ = line.split(' ').at(1).toULongLong();
                break;
            }
        }
    }
    ~Peer() {
        // A peer that was told to quit is already gone; others would serve on without end and have
        // to be killed.
        if (proc_.state() != QProcess::NotRunning) {
            proc_.kill();
            proc_.waitForFinished(10000);
        }
    }
    mb::WindowHandle handle() const { return handle_; }
    QProcess& process() { return proc_; }
    std::string read_line(int ms = 10000) {
        // A line that arrived along with an earlier one is already buffered, and waiting for new
        // data then would stall until the time-out.
        if (!proc_.canReadLine())
            proc_.waitForReadyRead(ms);
        return proc_.readLine().trimmed().toStdString();
    }

private:
    QProcess proc_;
    mb::WindowHandle handle_ = 0;
};

TEST(MsgBusLocal, PostedMessageRunsOnOwnerThread) {
    OwnerThread owner;
    Inbox inbox;
    // Registration runs on the owner thread because the registering thread becomes the window's
    // owner.
    mb::WindowHandle h = owner.run(
        [&] { return mb::register_window("Worker", "Owner Window", false, inbox.handler()); });
    ASSERT_NE(h, 0u);
    EXPECT_TRUE(mb::is_window(h));

    EXPECT_EQ(mb::post(h, 0x401, 7, -9), mb::kOk);
    // post() returns as soon as the message is queued, so the inbox can still be empty at this
    // point.
    ASSERT_TRUE(inbox.wait_for(1));
    EXPECT_EQ(inbox.got[0].msg, 0x401u);
    EXPECT_EQ(inbox.got[0].wparam, 7u);
    EXPECT_EQ(inbox.got[0].lparam, -9);
    EXPECT_EQ(inbox.got[0].thread, owner.thread());

    // The inbox is destroyed before the owner thread object, so the window must go while the inbox
    // its handler writes to still exists.
    owner.run([&] { mb::unregister_window(h); });
    EXPECT_FALSE(mb::is_window(h));
}

TEST(MsgBusLocal, SendWaitsForTheAnswerAndTimesOut) {
    OwnerThread owner;
    std::atomic<int> calls{0};
    mb::WindowHandle h = owner.run([&] {
        return mb::register_window("Worker", "Slow", false,
                                   [&](std::uint32_t msg, std::uint64_t w, std::int64_t l) {
                                       ++calls;
                                       // Message 2 sleeps lParam milliseconds; other messages
                                       // answer at once. The answer is wParam times ten, so 4
                                       // gives 40 and 5 gives 50.
                                       if (msg == 2)
                                           QThread::msleep(static_cast<unsigned long>(l));
                                       return std::int64_t(w) * 10;
                                   });
    });
    std::int64_t r = 0;
    EXPECT_EQ(mb::send(h, 1, 4, 0, 5000, &r), mb::kOk);
    EXPECT_EQ(r, 40);
    r = 0;
    // A negative time-out takes the branch that waits without limit.
    EXPECT_EQ(mb::send(h, 1, 5, 0, -1, &r), mb::kOk);
    EXPECT_EQ(r, 50);
    // The handler sleeps 800 ms and the caller gives up after 50.
    EXPECT_EQ(mb::send(h, 2, 1, 800, 50, &r), mb::kTimeout);
    // The slow handler still runs to its end on the owner thread.
    owner.run([] { return 0; });
    // Two answered sends and the one that timed out. A time-out ends the wait but does not
    // withdraw the call, and the handler's captured counter must outlive it.
    EXPECT_EQ(calls.load(), 3);
    owner.run([&] { mb::unregister_window(h); });
}

TEST(MsgBusLocal, SendOnTheOwnerThreadCallsTheHandlerDirectly) {
    Inbox inbox;
    // The test thread registers the window and is thus its owner. The time-out of 0 in the send
    // below shows that the direct path does not depend on it.
    mb::WindowHandle h = mb::register_window("Main", "Direct", false, inbox.handler(77));
    std::int64_t r = 0;
    // No event loop runs here: only a direct call can answer.
    EXPECT_EQ(mb::send(h, 9, 1, 2, 0, &r), mb::kOk);
    EXPECT_EQ(r, 77);
    // The direct call replaces queued delivery; the message must not arrive a second time.
    EXPECT_EQ(inbox.count(), 1u);
    mb::unregister_window(h);
}

TEST(MsgBusLocal, WindowGoneBetweenFindAndPost) {
    Inbox inbox;
    mb::WindowHandle h = mb::register_window("Gone", "Soon Gone", true, inbox.handler());
    // Finding the window first proves that the failures below come from its removal and not from a
    // registration that never worked.
    ASSERT_EQ(mb::find_window_title_part("Soon Gone"), h);
    mb::unregister_window(h);
    EXPECT_EQ(mb::post(h, 1, 0, 0), mb::kNoWindow);
    std::int64_t r = 0;
    EXPECT_EQ(mb::send(h, 1, 0, 0, 100, &r), mb::kNoWindow);
    EXPECT_FALSE(mb::is_window(h));
    EXPECT_FALSE(mb::set_title(h, "x"));
    EXPECT_EQ(mb::find_window_title_part("Soon Gone"), 0u);
    // An empty handle is a bad argument, whereas a handle that was valid once is a missing window.
    // Callers can tell the two apart.
    EXPECT_EQ(mb::post(0, 1, 0, 0), mb::kBadArgument);
    EXPECT_EQ(mb::register_window("NoHandler", "x", true, nullptr), 0u);
}

TEST(MsgBusLocal, MessagesQueuedForARemovedWindowAreDropped) {
    OwnerThread owner;
    std::mutex gate;
    // Taken before the first message is posted, so that message 1 blocks in its handler and
    // whatever follows piles up in the queue.
    std::unique_lock hold(gate);
    Inbox inbox;
    mb::WindowHandle h = owner.run([&] {
        return mb::register_window("Busy", "Busy", false,
                                   [&](std::uint32_t msg, std::uint64_t w, std::int64_t l) {
                                       if (msg == 1) {
                                           std::lock_guard wait_here(gate);
                                       }
                                       // Recording happens after the gate, so message 1 appears in
                                       // the inbox only once the gate has opened.
                                       return inbox.handler()(msg, w, l);
                                   });
    });
    ASSERT_EQ(mb::post(h, 1, 0, 0), mb::kOk); // blocks the owner thread on the gate
    ASSERT_EQ(mb::post(h, 2, 0, 0), mb::kOk); // queued behind it
    std::int64_t r = 0;
    // The send blocks until its completion runs, so it needs a thread of its own while this one
    // removes the window.
    auto sent = std::async(std::launch::async, [&] { return mb::send(h, 3, 0, 0, 20000, &r); });
    // The send must be queued before the window goes.
    QThread::msleep(50);
    // Clears the window's alive flag while message 1 is inside its handler. A handler already
    // running is not interrupted; messages 2 and 3 will find the flag cleared when their turn
    // comes.
    mb::unregister_window(h); // from another thread than the owner
    hold.unlock();
    // The dropped call still completes, without a value, and the sender learns that the window
    // went away instead of waiting out its 20 seconds.
    EXPECT_EQ(sent.get(), mb::kNoWindow);
    owner.run([] { return 0; }); // everything queued before has been dealt with
    // Message 1 had started before the removal and is the only one recorded.
    ASSERT_EQ(inbox.count(), 1u);
    EXPECT_EQ(inbox.got[0].msg, 1u);
}

TEST(MsgBusLocal, FindByClassTitleAndTitlePart) {
    Inbox inbox;
    // Collected for the cleanup at the end. The window table is shared by the whole process, so
    // leftovers could be found by later tests and would hold handlers that refer to a dead inbox.
    std::vector<mb::WindowHandle> mine;
    auto reg = [&](const char* cls, const std::string& title, bool visible) {
        mine.push_back(mb::register_window(cls, title, visible, inbox.handler()));
        return mine.back();
    };
    // The hidden window comes first and shares class and title with the visible one. Exact lookups
    // must return it as the earliest match, while a title search must pass over it.
    const mb::WindowHandle hidden = reg("FaxMgr", "Vantor Fax Manager", false);
    const mb::WindowHandle shown = reg("FaxMgr", "Vantor Fax Manager", true);
    const mb::WindowHandle untitled = reg("Blank", "", true);
    const mb::WindowHandle iconic = reg("Tray", "Status Monitor", false);
    // Minimised but not visible, which still counts for a title search.
    ASSERT_TRUE(mb::set_state(iconic, false, true));
    // NEEDLE starts after 260 characters, beyond the 255 a title search looks at. PIN ends at
    // character 203 and is within reach.
    const std::string far = std::string(260, 'x') + "NEEDLE";
    const std::string near = std::string(200, 'y') + "PIN";
    const mb::WindowHandle far_h = reg("Long", far, true);
    const mb::WindowHandle near_h = reg("Long", near, true);

    // Exact lookups see hidden windows too; a title search does not.
    EXPECT_EQ(mb::find_window(nullptr, "Vantor Fax Manager"), hidden);
    EXPECT_EQ(mb::find_window("FaxMgr", nullptr), hidden);
    // An empty title is a text to be matched exactly; a null title would match any window of the
    // class.
    EXPECT_EQ(mb::find_window("Blank", ""), untitled);
    // Part of a title is not enough for the exact lookup.
    EXPECT_EQ(mb::find_window("FaxMgr", "Vantor"), 0u);
    EXPECT_EQ(mb::find_window("NoSuchClass", nullptr), 0u);

    struct Case {
        std::string part;
        mb::WindowHandle expect;
    };
    // "fax" in lower case finds nothing because the search is case-sensitive.
    const Case cases[] = {
        {"Fax", shown},  {"Fax Manager", shown},  {"fax", 0}, {"Monitor", iconic}, {"NEEDLE", 0},
        {"PIN", near_h}, {"Not There At All", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mb::find_window_title_part(c.part), c.expect) << c.part;
    // This rules out just the untitled window as the answer to an empty part and leaves open what
    // else may come back.
    EXPECT_NE(mb::find_window_title_part(""), untitled);
    // The 255-character limit does not apply to exact lookups: all 266 characters are compared.
    EXPECT_EQ(mb::find_window(nullptr, far.c_str()), far_h);

    EXPECT_TRUE(mb::set_title(shown, "Renamed"));
    EXPECT_EQ(mb::window_title(shown), "Renamed");
    // The hidden window still carries "Fax" in its title, but a title search does not see it.
    EXPECT_EQ(mb::find_window_title_part("Fax"), 0u);
    for (mb::WindowHandle h : mine)
        mb::unregister_window(h);
}

TEST(MsgBusLocal, WidgetIsFollowed) {
    Inbox inbox;
    // On the heap, so that the test can destroy the widget while the window is still registered.
    auto* w = new QWidget;
    w->setWindowTitle("Widget Before");
    mb::WindowHandle h = mb::register_widget(w, "QtWidget", inbox.handler(5));
    ASSERT_NE(h, 0u);
    // The title is known already and the exact lookup works; the title search fails because the
    // widget is not visible.
    EXPECT_EQ(mb::find_window_title_part("Widget"), 0u); // not shown yet
    EXPECT_EQ(mb::find_window("QtWidget", "Widget Before"), h);
    w->show();
    EXPECT_EQ(mb::find_window_title_part("Widget Before"), h);
    w->setWindowTitle("Widget After");
    EXPECT_EQ(mb::find_window_title_part("After"), h);
    w->hide();
    EXPECT_EQ(mb::find_window_title_part("After"), 0u);
    // From hidden straight to minimised: the state change alone must make the window findable
    // again.
    w->showMinimized();
    EXPECT_EQ(mb::find_window_title_part("After"), h);
    EXPECT_EQ(mb::post(h, 3, 1, 2), mb::kOk);
    // The test thread owns this window, so blocking in Inbox::wait_for would hold up the very loop
    // that has to deliver the message.
    ASSERT_TRUE(orvl::guitest::wait_until([&] { return inbox.count() == 1; }, 5000));
    // The window's proxy is a child of the widget, and its destructor removes the table entry.
    delete w;
    EXPECT_FALSE(mb::is_window(h));
}

TEST(MsgBusPrograms, PeerFindsOurWindowAndPostsToItsOwnerThread) {
    OwnerThread owner;
    Inbox inbox;
    mb::WindowHandle h = owner.run([&] {
        return mb::register_window("FaxManager", "Vantor Fax Manager", true, inbox.handler(4711));
    });
    ASSERT_EQ(mb::bus_status(), mb::kOk) << mb::bus_error();
    // The peer parses numbers with base 0, so hexadecimal text works, and it exits with the status
    // of its call, 0 being kOk.
    auto r = orvltest::run({kPeer, "post", "Fax Man", "0x402", "11", "-3"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    // The peer's post can be finished before our owner thread has run the handler.
    ASSERT_TRUE(inbox.wait_for(1));
    EXPECT_EQ(inbox.got[0].msg, 0x402u);
    EXPECT_EQ(inbox.got[0].wparam, 11u);
    EXPECT_EQ(inbox.got[0].lparam, -3);
    EXPECT_EQ(inbox.got[0].thread, owner.thread());

    // A send from the other program comes back with the handler's answer.
    r = orvltest::run({kPeer, "send", "Fax Man", "0x403", "1", "2", "5000"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("STATUS 0 RESULT 4711"), std::string::npos) << r.out;
    EXPECT_TRUE(inbox.wait_for(2));

    r = orvltest::run({kPeer, "post", "No Such Title", "1", "0", "0"});
    // 100 is the peer's own code for a title it did not find, clear of the Status values.
    EXPECT_EQ(r.exit_code, 100) << r.out;
    owner.run([&] { mb::unregister_window(h); });
}

TEST(MsgBusPrograms, WeReachThePeersWindow) {
    Peer peer("PeerClass", "Peer Status Window");
    ASSERT_NE(peer.handle(), 0u);
    ASSERT_EQ(mb::bus_status(), mb::kOk) << mb::bus_error();

    // The test program has to find the window across the bus, and the handle must equal the one
    // the peer printed about itself.
    EXPECT_EQ(mb::find_window_title_part("Status Win"), peer.handle());
    EXPECT_EQ(mb::find_window("PeerClass", "Peer Status Window"), peer.handle());
    EXPECT_EQ(mb::window_title(peer.handle()), "Peer Status Window");
    bool listed = false;
    for (const auto& w : mb::list_windows())
        listed =
            listed || (w.handle == peer.handle() && w.window_class == "PeerClass" && w.visible);
    EXPECT_TRUE(listed);
    EXPECT_TRUE(mb::is_window(peer.handle()));

    std::int64_t r = 0;
    // The peer answers unlisted messages with wParam + lParam: 40 + 2 = 42.
    EXPECT_EQ(mb::send(peer.handle(), 0x500, 40, 2, 5000, &r), mb::kOk);
    EXPECT_EQ(r, 42);
    EXPECT_EQ(mb::post(peer.handle(), 0x8003, 5, -6), mb::kOk);
    // main=1 says that the handler ran on the peer's main thread, the one that registered the
    // window.
    EXPECT_EQ(peer.read_line(), "GOT 5 -6 main=1");
    // The peer sleeps 1000 ms in its handler, ten times longer than the wait.
    EXPECT_EQ(mb::send(peer.handle(), 0x8002, 0, 1000, 100, &r), mb::kTimeout);

    // The peer leaves: its window is gone for every call.
    EXPECT_EQ(mb::post(peer.handle(), 0x8001, 0, 0), mb::kOk);
    ASSERT_TRUE(peer.process().waitForFinished(10000));
    EXPECT_FALSE(mb::is_window(peer.handle()));
    EXPECT_EQ(mb::post(peer.handle(), 0x500, 0, 0), mb::kNoWindow);
    EXPECT_EQ(mb::send(peer.handle(), 0x500, 0, 0, 1000, &r), mb::kNoWindow);
    EXPECT_EQ(mb::find_window_title_part("Status Win"), 0u);
}

TEST(MsgBusPrograms, UnknownWindowOfALivePeerIsNoWindow) {
    Peer peer("PeerClass", "Peer Two");
    ASSERT_NE(peer.handle(), 0u);
    // Adding 1000 changes the window number and leaves the process id alone. The peer's single
    // window has number 1, so number 1001 belongs to a live process but to no window.
    const mb::WindowHandle stale = peer.handle() + 1000;
    EXPECT_FALSE(mb::is_window(stale));
    EXPECT_EQ(mb::post(stale, 1, 0, 0), mb::kNoWindow);
    std::int64_t r = 0;
    EXPECT_EQ(mb::send(stale, 1, 0, 0, 2000, &r), mb::kNoWindow);
}

TEST(MsgBusPrograms, AnotherInstanceIsNotSeen) {
    orvltest::TempDir other;
    Peer stranger("PeerClass", "Stranger Window", other.path());
    // Proves that the stranger is up, so not finding it below can not be a matter of it starting
    // late.
    ASSERT_NE(stranger.handle(), 0u);
    // The counter-check: a peer of our own instance is found by the same search, which shows that
    // the search reaches other programs at all.
    Peer neighbour("PeerClass", "Neighbour Window");
    ASSERT_NE(neighbour.handle(), 0u);
    EXPECT_EQ(mb::find_window_title_part("Neighbour"), neighbour.handle());
    EXPECT_EQ(mb::find_window_title_part("Stranger"), 0u);
    EXPECT_EQ(mb::find_window("PeerClass", "Stranger Window"), 0u);
}

TEST(MsgBusPrograms, WithoutASessionBusTheProgramStillRuns) {
    // The bus address must be in place before the program first touches the bus, and this process
    // keeps its bus state for life, so the check runs in a fresh child pointed at a socket that
    // does not exist.
    auto r = orvltest::run({"/usr/bin/env",
                            "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/orvl-no-bus", kPeer,
                            "nobus"});
    // The nobus mode exits with the number of failed checks.
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("FAILED"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ok posted message handled"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("no session bus"), std::string::npos) << r.err;
}

} // namespace

TEST(MsgBusLocal, ByteBlockReachesTheHandlerOnItsThread) {
    OwnerThread owner;
    std::mutex m;
    std::vector<std::string> seen;
    // Writes down message, lParam and block for each call. The answer is the block's size plus
    // one, so an empty block (1) differs from no block at all (0).
    auto handler = [&](std::uint32_t msg, std::uint64_t, std::int64_t l) -> std::int64_t {
        const std::vector<std::uint8_t>* data = mb::current_data();
        std::lock_guard lock(m);
        seen.push_back(std::to_string(msg) + ":" + std::to_string(l) + ":" +
                       (data ? std::string(data->begin(), data->end()) : std::string("none")));
        return data ? static_cast<std::int64_t>(data->size()) + 1 : 0;
    };
    const mb::WindowHandle w =
        owner.run([&] { return mb::register_window("BlockClass", "Block", false, handler); });
    std::int64_t r = 0;
    ASSERT_EQ(mb::send_data(w, mb::kCopyDataMsg, 0, "abc", 3, 5000, &r), mb::kOk);
    EXPECT_EQ(r, 4);
    // A plain send right after a block must not see the previous block.
    ASSERT_EQ(mb::send(w, 0x500, 0, 7, 5000, &r), mb::kOk);
    EXPECT_EQ(r, 0);
    // On the owner's own thread the block is there during the direct call.
    EXPECT_EQ(owner.run([&] {
        std::int64_t rr = 0;
        // A block of zero bytes is still a block: the handler gets a non-null, empty vector and
        // answers 1.
        mb::send_data(w, mb::kCopyDataMsg, 0, "", 0, 5000, &rr);
        return rr;
    }),
              1);
    // A null pointer with a size of 4 is refused before the handler runs, so it leaves no entry in
    // the list below.
    EXPECT_EQ(mb::send_data(w, mb::kCopyDataMsg, 0, nullptr, 4, 5000, &r), mb::kBadArgument);
    EXPECT_EQ(mb::current_data(), nullptr);
    std::lock_guard lock(m);
    // The numbers are decimal: 0x4A is 74 and 0x500 is 1280.
    EXPECT_EQ(seen, (std::vector<std::string>{"74:3:abc", "1280:7:none", "74:0:"}));
    owner.run([&] {
        mb::unregister_window(w);
        return 0;
    });
}
