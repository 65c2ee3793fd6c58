// Test doubles of a scan job's neighbours: a host that records what the
// job shows and answers as told, and a source manager whose feeder holds a
// given number of pages over the SANE test device's flatbed.
#pragma once

#include "tboxscan/job_host.h"
#include "tboxscan/scan_source.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace jobtest {

using namespace orvl::tboxscan;

// The answers are plain fields a test sets before a run or changes during one. What the job
// reports is appended or counted and never reset here, so a test that runs several jobs sees the
// totals unless it clears them.
class RecordingHost : public JobHost {
public:
    std::vector<int> progress;
    std::vector<PreviewType> previews;
    std::vector<std::uint32_t> questions;
    bool answer_yes = true;
    int preview_answer = kAccepted; // the user's answer at each ask
    bool cancel = false;
    int source_dialog = -1; // -1 not shown; 0 closed; 1 scan on the flatbed; 2 scan the feeder
    int source_dialogs = 0;
    int settings_changed = 0;
    orvl::quickbar::ToolSettings last_settings;

    void Progress(int percent) override { progress.push_back(percent); }
    void Preview(PreviewType type, const PreviewRecord&) override { previews.push_back(type); }
    void SetPreviewState(int state) override { state_ = state; }
    int WaitPreviewAnswer() override {
        // Never blocks: a pending ask turns at once into preview_answer, and that result stays for
        // later waits until the job sets another state. Any other state is returned as it is.
        if (state_ == kAsking)
            state_ = preview_answer;
        return state_;
    }
    bool Cancelled() override { return cancel; }
    bool Ask(std::uint32_t code) override {
        questions.push_back(code);
        return answer_yes;
    }
    bool ShowSourceDialog(ScanSource& source) override {
        ++source_dialogs;
        // Both -1 and 0 decline and leave the source untouched; 1 selects the flatbed and 2 the
        // feeder.
        if (source_dialog <= 0)
            return false;
        source.EnableFeeder(source_dialog == 2);
        return true;
    }
    void SettingsChanged(const orvl::quickbar::ToolSettings& s) override {
        ++settings_changed;
        last_settings = s;
    }

private:
    int state_ = kAccepted;
};

// The flatbed of the SANE test device, shown as a feeder of `pages` pages.
class PagedSource : public ScanSource {
public:
    PagedSource(std::unique_ptr<ScanSource> inner, int pages, std::function<void(int)> on_start)
        : inner_(std::move(inner)), pages_(pages), on_start_(std::move(on_start)) {}
    bool SetPixelType(int t) override { return inner_->SetPixelType(t); }
    bool SetResolution(int d) override { return inner_->SetResolution(d); }
    bool SetDepth(int b) override { return inner_->SetDepth(b); }
    int Resolution() override { return inner_->Resolution(); }
    bool EnableFeeder(bool on) override {
        // The inner source is kept on its flatbed even when the feeder is asked for; the choice is
        // only remembered, for FeederSelected to report. The number of pages is thus set by pages_
        // and not by the device.
        inner_->EnableFeeder(false);
        feeder_ = on;
        return true;
    }
    bool FeederSelected() override { return feeder_; }
    bool PhysicalSize(double* w, double* h) override { return inner_->PhysicalSize(w, h); }
    bool SetArea(const ScanArea& a) override { return inner_->SetArea(a); }
    bool GetArea(ScanArea* a) override { return inner_->GetArea(a); }
    int PixelType() override { return inner_->PixelType(); }
    StartResult Start() override {
        // With pages_ 2 the first two starts go through and the third reports kNoDocs without
        // touching the device. The limit holds whether or not the feeder is selected.
        if (started_ >= pages_)
            return StartResult::kNoDocs;
        ++started_;
        // Called with the page's number, counted from 1, before the device starts, so a test can
        // set the host's cancel flag ahead of that page's data.
        if (on_start_)
            on_start_(started_);
        return inner_->Start();
    }
    bool Params(FrameParams* p) override { return inner_->Params(p); }
    ReadResult Read(std::uint8_t* d, int n, int* len) override { return inner_->Read(d, n, len); }
    void Cancel() override { inner_->Cancel(); }

private:
    std::unique_ptr<ScanSource> inner_;
    int pages_;
    std::function<void(int)> on_start_;
    bool feeder_ = false;
    // Cancel does not reset this; a fresh count comes with the next source that PagedManager
    // opens.
    int started_ = 0;
};

class PagedManager : public SourceManager {
public:
    PagedManager(int pages, std::function<void(int)> on_start)
        : inner_(MakeSaneManager()), pages_(pages), on_start_(std::move(on_start)) {}
    std::uint32_t Open() override { return inner_->Open(); }
    std::vector<SourceInfo> List() override { return inner_->List(); }
    std::unique_ptr<ScanSource> OpenSource(const std::string& name) override {
        auto s = inner_->OpenSource(name);
        if (!s)
            return nullptr;
        return std::make_unique<PagedSource>(std::move(s), pages_, on_start_);
    }
    void Close() override { inner_->Close(); }

private:
    std::unique_ptr<SourceManager> inner_;
    int pages_;
    std::function<void(int)> on_start_;
};

} // namespace jobtest
