// tboxscan: the tool box's scanning. A tool click opens the progress
// dialog, which starts the tool's scan job on a worker thread: the session
// over the chosen source, then the pages printed on the fax printer, mailed
// or handed to a program. The job's status goes to CTBoxApp::EndJob.
#pragma once

#include "tboxscan/progress_dlg.h"
#include "tboxscan/scan_job.h"

#include <functional>
#include <memory>
#include <thread>

namespace orvl::quickbar {
class CTBoxApp;
}

namespace orvl::tboxscan {

// The sources a job scans from: SANE's devices and the device of the server.
std::unique_ptr<SourceManager> MakeSourceManager();

// One running job: its dialog, the worker and the job itself.
class ScanRunner {
public:
    ScanRunner(quickbar::CTBoxApp& app, std::uint32_t tool);
    ~ScanRunner();

    CProgressDlg* dialog() const { return dialog_.get(); }
    ScanJob* job() const { return job_.get(); }

private:
    void start();
    void finished();

    quickbar::CTBoxApp& app_;
    std::uint32_t tool_;
    std::unique_ptr<CProgressDlg> dialog_;
    std::unique_ptr<ScanJob> job_;
    std::thread worker_;
};

// Makes the tool box run its tools' scan jobs.
void InstallScanJobs(quickbar::CTBoxApp& app);

// The runner of the job now running (nullptr when none).
ScanRunner* CurrentRunner();

namespace testhooks {
// Replaces the sources of the next jobs (an empty function restores them).
void on_sources(std::function<std::unique_ptr<SourceManager>()> make);
} // namespace testhooks

} // namespace orvl::tboxscan
