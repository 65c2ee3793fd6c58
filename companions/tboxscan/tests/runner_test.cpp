// The tool box with its scan jobs installed, against the real server: a
// tool click opens the progress dialog, the job runs on its worker and ends
// through CTBoxApp::EndJob with its files delivered.
#include "tboxscan/tboxscan.h"

#include "../../quickbar/tests/tbox_fixture.h"
#include "sane_fixture.h"

#include <QLabel>

#include <sys/stat.h>

namespace {

using namespace qbtest;
using sanetest::SaneConfig;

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

} // namespace
