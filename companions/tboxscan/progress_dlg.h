// CProgressDlg: the window of a running scan job. It shows the tool and its
// settings, a progress bar, the percentage and, with the Preview
// preference, a pane in which the page is drawn as its rows arrive and
// accepted or rejected with OK or Cancel. It lives on the GUI thread; the
// transfer runs on a worker that reaches it only through queued calls and
// the guarded answer words.
#pragma once

#include "tboxscan/job_host.h"

#include "quickbar/tool_settings.h"

#include <QDialog>
#include <QImage>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

class QLabel;
class QProgressBar;
class QPushButton;

namespace orvl::tboxscan {

// The preview pane (control 1073): the page fitted into the client area,
// growing from the top as bands arrive.
class CPreviewWnd : public QWidget {
public:
    explicit CPreviewWnd(QWidget* parent);
    void OnInfo(const PreviewRecord& r);
    void OnBand(const PreviewRecord& r);
    void OnEnd();
    bool has_picture() const { return !memory_.isNull(); }
    QSize target() const { return {target_w_, target_h_}; }
    int drawn_height() const { return drawn_; }
    double scale() const { return scale_; }
    const QImage& memory() const { return memory_; }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    PreviewRecord info_;
    QImage memory_;
    int target_w_ = 0, target_h_ = 0;
    double scale_ = 0;
    int drawn_ = 0;
};

class CProgressDlg : public QDialog, public JobHost {
public:
    CProgressDlg(bool preview, QWidget* owner);
    ~CProgressDlg() override;

    void ShowSettings(std::uint32_t tool, const quickbar::ToolSettings& settings);

    // JobHost, called from the worker.
    void Progress(int percent) override;
    void Preview(PreviewType type, const PreviewRecord& record) override;
    void SetPreviewState(int state) override;
    int WaitPreviewAnswer() override;
    bool Cancelled() override { return cancel_flag_.load(); }
    bool Ask(std::uint32_t code) override;
    bool ShowSourceDialog(ScanSource& source) override;
    void SettingsChanged(const quickbar::ToolSettings& settings) override;

    // Set when the job's settings were read back (the GUI thread's copy).
    std::function<void(const quickbar::ToolSettings&)> on_settings;

    // The GUI thread's handlers (the queued calls arrive here).
    void OnProgress(int percent);
    void OnPreview(PreviewType type, const PreviewRecord& record);
    void OnOk();
    void OnCancel();

    CPreviewWnd* pane() const { return pane_; }
    bool cancel_pressed() const { return cancel_pressed_; }
    bool ok_pressed() const { return ok_pressed_; }
    int animation_frame() const { return frame_; }
    // Ends the job's waits: an answer still outstanding becomes a rejection,
    // a question or the source's dialog still to come is declined.
    void Shutdown();

protected:
    void reject() override { OnCancel(); }
    void closeEvent(QCloseEvent* e) override;

private:
    // A worker's call answered on the GUI thread.
    struct GuiAnswer {
        bool done = false;
        bool value = false;
    };
    // Runs `call` on the GUI thread and waits for its answer; false at once
    // after Shutdown, and when Shutdown comes while it waits.
    bool RunOnGui(const std::function<bool()>& call);
    bool is_shut();
    void answer(int state);

    bool preview_;
    CPreviewWnd* pane_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QLabel* percent_ = nullptr;
    QLabel* animation_ = nullptr;
    QLabel* tool_ = nullptr;
    QLabel* image_type_ = nullptr;
    QLabel* resolution_ = nullptr;
    QLabel* paper_ = nullptr;
    bool cancel_pressed_ = false;
    bool ok_pressed_ = false;
    bool asking_ = false;
    int frame_ = 0;
    std::atomic<bool> cancel_flag_{false};
    std::mutex mutex_;
    std::condition_variable cv_;
    int state_ = kAccepted;
    bool shut_ = false;
};

} // namespace orvl::tboxscan
