// The job hook of the tool box: dialog first, then the job on a worker
// thread, and the end reported back on the GUI thread.
#include "tboxscan/tboxscan.h"

#include "quickbar/desktop_env.h"
#include "quickbar/mainframe.h"
#include "quickbar/messages.h"
#include "quickbar/quickbar.h"

#include "osglue/profile.h"

#include <QCoreApplication>
#include <QPointer>

namespace orvl::tboxscan {

namespace {

std::function<std::unique_ptr<SourceManager>()> g_sources;
ScanRunner* g_runner = nullptr;
std::unique_ptr<ScanRunner> g_owned;

std::string model_name() {
    char name[261] = {};
    ReadProfileStr("setup", "ModelName", name, sizeof name - 1, "Orvella");
    return name;
}

} // namespace

std::unique_ptr<SourceManager> MakeSourceManager() {
    if (g_sources)
        return g_sources();
    return MakeDeviceAndSaneManager();
}

ScanRunner::ScanRunner(quickbar::CTBoxApp& app, std::uint32_t tool) : app_(app), tool_(tool) {
    const bool preview = app.prefs().preview != 0;
    dialog_ = std::make_unique<CProgressDlg>(preview, app.frame());
    const std::uint32_t kind = quickbar::KindOfCommand(tool);
    if (kind)
        dialog_->ShowSettings(tool, app.prefs().tool(kind));
    dialog_->on_settings = [this, kind, tool](const quickbar::ToolSettings& s) {
        if (!kind)
            return;
        app_.prefs().tool(kind) = s;
        dialog_->ShowSettings(tool, s);
    };
    // The program leaving its event loop, or the main window going, ends
    // the job: its waits are ended (no one would answer them any more), the
    // worker joined and the dialog deleted before the window takes it along.
    const auto end_job = [this] {
        if (g_runner == this) {
            g_runner = nullptr;
            g_owned.reset(); // deletes this
        }
    };
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, dialog_.get(), end_job);
    if (app.frame())
        QObject::connect(app.frame(), &QObject::destroyed, dialog_.get(), end_job);
    dialog_->show();
    // Once the dialog is up it asks for the job to start.
    QMetaObject::invokeMethod(
        dialog_.get(), [this] { start(); }, Qt::QueuedConnection);
}

ScanRunner::~ScanRunner() {
    if (dialog_)
        dialog_->Shutdown();
    if (worker_.joinable())
        worker_.join();
    job_.reset();
    dialog_.reset();
}

void ScanRunner::start() {
    const std::uint32_t kind = quickbar::KindOfCommand(tool_);
    if (kind) {
        JobContext c;
        c.tool = tool_;
        c.settings = app_.prefs().tool(kind);
        c.show_twain = app_.prefs().show_twain != 0;
        c.preview = app_.prefs().preview != 0;
        c.temp_folder = quickbar::CTBoxApp::TempFolder();
        c.fax_printer = quickbar::FaxPrinterName();
        job_ = MakeScanJob(std::move(c), MakeSourceManager(), dialog_.get());
    }
    if (!job_) {
        quickbar::ShowToolBoxMessage(8001);
        finished();
        return;
    }
    const bool show = app_.prefs().show_twain != 0;
    const std::string model = model_name();
    worker_ = std::thread([this, show, model] {
        if (job_->Start(show, true, model) == 0)
            job_->Run();
        QMetaObject::invokeMethod(
            dialog_.get(), [this] { finished(); }, Qt::QueuedConnection);
    });
}

void ScanRunner::finished() {
    if (worker_.joinable())
        worker_.join();
    const std::uint32_t status = job_ ? job_->status() : 8001;
    job_.reset();
    dialog_->hide();
    // The runner goes with the job; its dialog is deleted once control is
    // back in the event loop.
    CProgressDlg* dlg = dialog_.release();
    dlg->deleteLater();
    quickbar::CTBoxApp& app = app_;
    if (g_runner == this) {
        g_runner = nullptr;
        g_owned.reset(); // deletes this
    }
    app.EndJob(status);
}

void InstallScanJobs(quickbar::CTBoxApp& app) {
    app.SetJobHook([](quickbar::CTBoxApp& a, std::uint32_t tool) {
        g_owned = std::make_unique<ScanRunner>(a, tool);
        g_runner = g_owned.get();
    });
}

ScanRunner* CurrentRunner() {
    return g_runner;
}

namespace testhooks {
void on_sources(std::function<std::unique_ptr<SourceManager>()> make) {
    g_sources = std::move(make);
}
} // namespace testhooks

} // namespace orvl::tboxscan
