// The tool box with its scan jobs installed, against the real server: a
// tool click opens the progress dialog, the job runs on its worker and ends
// through CTBoxApp::EndJob with its files delivered.
#include "tboxscan/tboxscan.h"

#include "../../quickbar/tests/tbox_fixture.h"
#include "sane_fixture.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QTimer>

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using namespace qbtest;
using sanetest::SaneConfig;

// Holds the worker where the test wants it: SANE's manager whose Open waits
// until the test lets it go, and which tells when the session closed it.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, released = false, closed = false;

    void release() {
        std::lock_guard<std::mutex> l(m);
        released = true;
        cv.notify_all();
    }
    bool has(bool Gate::*flag) {
        std::lock_guard<std::mutex> l(m);
        return this->*flag;
    }
    // Waits without running the event loop: whatever the worker needs of
    // the GUI thread now goes unanswered.
    bool wait_closed() {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, std::chrono::seconds(60), [this] { return closed; });
    }
};

class HeldManager : public orvl::tboxscan::SourceManager {
public:
    explicit HeldManager(Gate& gate) : gate_(gate), real_(orvl::tboxscan::MakeSaneManager()) {}
    std::uint32_t Open() override {
        std::unique_lock<std::mutex> l(gate_.m);
        gate_.entered = true;
        gate_.cv.wait(l, [this] { return gate_.released; });
        l.unlock();
        return real_->Open();
    }
    std::vector<orvl::tboxscan::SourceInfo> List() override { return real_->List(); }
    std::unique_ptr<orvl::tboxscan::ScanSource> OpenSource(const std::string& name) override {
        return real_->OpenSource(name);
    }
    void Close() override {
        real_->Close();
        std::lock_guard<std::mutex> l(gate_.m);
        gate_.closed = true;
        gate_.cv.notify_all();
    }

private:
    Gate& gate_;
    std::unique_ptr<orvl::tboxscan::SourceManager> real_;
};

class RunnerTest : public TBoxTest {
protected:
    void start_with_scans() {
        ASSERT_TRUE(start());
        orvl::tboxscan::InstallScanJobs(*app);
        ToolSettings& s = app->prefs().tool(kApp0);
        s.enabled = 1;
        s.program = recorder();
        s.arguments = "--pages";
        s.file_type = 0;
        s.image_type = 1;
        s.resolution = 0;
        s.paper = 5;
        s.width = 90;
        s.height = 55;
    }
    std::string recorder() {
        const std::string path = desk.file("bin/recorder");
        orvltest::write_file(path,
                             "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                 desk.file("record.part") + "'\nmv '" + desk.file("record.part") +
                                 "' '" + desk.file("record.txt") + "'\n");
        chmod(path.c_str(), 0755);
        return path;
    }
};

TEST_F(RunnerTest, AnApplicationToolScansTheFeederAndStartsTheProgram) {
    SaneConfig sane;
    WrtProfileString("setup", "ModelName", "frontend-tester");
    start_with_scans();
    app->StartJob(kCmdApp0);
    ASSERT_TRUE(gt::wait_until([&] { return orvl::tboxscan::CurrentRunner() != nullptr; }, 30000));
    ASSERT_NE(orvl::tboxscan::CurrentRunner()->dialog(), nullptr);
    EXPECT_EQ(orvl::tboxscan::CurrentRunner()->dialog()->findChild<QLabel*>("1043")->text(),
              Res().String(140));
    ASSERT_TRUE(gt::wait_until([&] { return app->job() == nullptr; }, 60000));
    EXPECT_EQ(orvl::tboxscan::CurrentRunner(), nullptr);
    EXPECT_TRUE(messages.empty());
    ASSERT_TRUE(gt::wait_until(
        [&] { return !orvltest::read_file(desk.file("record.txt")).empty(); }, 60000));
    const std::string record = orvltest::read_file(desk.file("record.txt"));
    std::size_t lines = 0, files = 0;
    for (std::size_t at = 0; at < record.size();) {
        const std::size_t nl = record.find('\n', at);
        const std::string line = record.substr(at, nl - at);
        ++lines;
        if (line.find("/quickbar/OVT") != std::string::npos)
            ++files;
        at = nl == std::string::npos ? record.size() : nl + 1;
    }
    EXPECT_EQ(record.substr(0, 8), "--pages\n");
    EXPECT_EQ(files, 10u) << record;
    EXPECT_EQ(lines, 11u);
}

TEST_F(RunnerTest, TheFaxToolPrintsIntoTheNamedPdf) {
    SaneConfig sane;
    if (!orvltest::have_program("pdfinfo"))
        GTEST_SKIP() << "pdfinfo missing";
    const std::string pdf = desk.file("fax.pdf");
    WrtProfileString("Drivers", "FaxDriver", ("pdf:" + pdf).c_str());
    start_with_scans();
    ToolSettings& fax = app->prefs().tool(kFax);
    fax.enabled = 1;
    fax.image_type = 0;
    fax.resolution = 0;
    fax.paper = 0;
    // ShowTWAIN off and the window hidden: the smaller area is declined
    // without a word.
    app->frame()->hide();
    app->StartJob(kCmdFax);
    ASSERT_TRUE(gt::wait_until([&] { return app->job() == nullptr; }, 60000));
    EXPECT_TRUE(messages.empty());
    struct stat st {};
    EXPECT_NE(stat(pdf.c_str(), &st), 0) << "declined: nothing printed";
    // Shown, the question is asked; Yes scans the feeder into one document.
    std::vector<std::uint32_t> questions;
    testhooks::on_question([&](std::uint32_t c) {
        questions.push_back(c);
        return true;
    });
    app->ShowMainWindow();
    app->StartJob(kCmdFax);
    ASSERT_TRUE(gt::wait_until([&] { return app->job() == nullptr; }, 60000));
    testhooks::on_question({});
    EXPECT_EQ(questions, std::vector<std::uint32_t>{8095});
    EXPECT_TRUE(messages.empty());
    const orvltest::RunResult r = orvltest::run({"pdfinfo", pdf});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("Pages:           10\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Title:           Orvella Toolbar\n"), std::string::npos) << r.out;
}

// The tool box leaving its event loop while the worker is about to wait on
// the GUI thread (the 8095 question, or the source's dialog): the wait ends
// declined, the worker is joined and the job ends with the loop; nothing is
// asked, shown, printed or started.
TEST_F(RunnerTest, ExitingWhileTheWorkerWaitsOnTheWindowEndsTheWait) {
    SaneConfig sane;
    WrtProfileString("setup", "ModelName", "frontend-tester");
    const std::string pdf = desk.file("fax.pdf");
    WrtProfileString("Drivers", "FaxDriver", ("pdf:" + pdf).c_str());
    struct Case {
        const char* name;
        std::uint32_t command;
        bool show_twain;
    };
    for (const Case& c : {Case{"question", kCmdFax, false}, Case{"dialog", kCmdApp0, true}}) {
        SCOPED_TRACE(c.name);
        Gate gate;
        orvl::tboxscan::testhooks::on_sources(
            [&gate] { return std::make_unique<HeldManager>(gate); });
        std::vector<std::uint32_t> questions;
        testhooks::on_question([&](std::uint32_t q) {
            questions.push_back(q);
            return true;
        });
        start_with_scans();
        ToolSettings& fax = app->prefs().tool(kFax);
        fax.enabled = 1;
        fax.image_type = 0;
        fax.resolution = 0;
        fax.paper = 0; // A4 on the 200 mm device: the area is cut
        app->prefs().show_twain = c.show_twain ? 1 : 0;
        app->on_exit = [] { QCoreApplication::quit(); };
        app->ShowMainWindow();
        bool source_dialog = false;
        // The program's own exit once the worker is held in the session.
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                source_dialog = source_dialog || w->objectName() == "source dialog";
            if (gate.has(&Gate::entered)) {
                poll.stop();
                app->prefs().exit_requested = 1;
                app->frame()->CloseWindow();
            }
        });
        // The worker goes on once the loop has ended: it reaches its wait
        // with no event loop behind the window, while the job is ended.
        const QMetaObject::Connection go =
            QObject::connect(qApp, &QCoreApplication::aboutToQuit, [&gate] { gate.release(); });
        app->StartJob(c.command);
        poll.start(5);
        QCoreApplication::exec();
        QObject::disconnect(go);
        EXPECT_TRUE(gate.has(&Gate::released));
        EXPECT_EQ(orvl::tboxscan::CurrentRunner(), nullptr);
        EXPECT_TRUE(gate.wait_closed());
        EXPECT_TRUE(questions.empty());
        EXPECT_FALSE(source_dialog);
        app.reset();
        testhooks::on_question({});
        orvl::tboxscan::testhooks::on_sources({});
        struct stat st {};
        EXPECT_NE(stat(pdf.c_str(), &st), 0) << "nothing printed";
        EXPECT_NE(stat(desk.file("record.txt").c_str(), &st), 0) << "nothing started";
    }
}

} // namespace
