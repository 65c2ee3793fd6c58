// Fixtures of the launcher tests: page files made with our page coder, a
// read handle that can hold its pages back (a gate), a policy that records
// the events it gets, the editor's process, and dbus-monitor as the judge
// of what crossed the bus.
#pragma once

#include "launcher/automation_names.h"
#include "launcher/buscall.h"
#include "launcher/launcher.h"

#include "guitest/guitest.h"
#include "qcd_doubles.h"
#include "testsupport.h"

#include <filesystem>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace lntest {

namespace fs = std::filesystem;

// Holds back the fetch of pages from `from` on until opened.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    long from = 1 << 30;
    bool open = true;
    std::atomic<int> fetched{0};
    std::atomic<int> waiting{0};
    void Close(long first) {
        std::lock_guard l(m);
        from = first;
        open = false;
    }
    void Open() {
        {
            std::lock_guard l(m);
            open = true;
        }
        cv.notify_all();
    }
};

class GatedHandle : public qcdtest::FileDocHandle {
public:
    GatedHandle(std::vector<qcdtest::PageFile> pages, std::string out, std::shared_ptr<Gate> gate)
        : FileDocHandle(std::move(pages), IsrDocDefs::DATA_TRANSFARE_MODE(1), std::move(out)),
          gate_(std::move(gate)) {}
    IsrHostDocHandle* Duplicate() override { return new GatedHandle(*this); }
    IsrDefs::ISTAT GetDocPageData(int32_t page, char* path, int32_t size, IMAGE_TYPE* type,
                                  int32_t* w, int32_t* h, int32_t* xr, int32_t* yr) override {
        {
            std::unique_lock l(gate_->m);
            if (page >= gate_->from && !gate_->open) {
                ++gate_->waiting;
                gate_->cv.wait(l, [&] { return gate_->open; });
                --gate_->waiting;
            }
        }
        ++gate_->fetched;
        return FileDocHandle::GetDocPageData(page, path, size, type, w, h, xr, yr);
    }
    using FileDocHandle::GetDocPageData;

private:
    std::shared_ptr<Gate> gate_;
};

struct Seen {
    IsrViewDocLaunch* doc;
    IsrLaunchDefs::VIEWER_EVENT event;
};

class RecordingPolicy : public IsrViewEventHandlingPolicy {
public:
    int OnViewerEvent(IsrViewerLauncher*, IsrViewDocLaunch* doc,
                      IsrLaunchDefs::VIEWER_EVENT event) override {
        seen.push_back({doc, event});
        if (handler)
            return handler(doc, event);
        return 1;
    }
    int Count(IsrLaunchDefs::VIEWER_EVENT e) const {
        int n = 0;
        for (const Seen& s : seen)
            n += s.event == e;
        return n;
    }
    std::vector<Seen> seen;
    std::function<int(IsrViewDocLaunch*, IsrLaunchDefs::VIEWER_EVENT)> handler;
};

// Runs the event loop until done() or about a minute of real time passed.
bool serve_until(const std::function<bool()>& done, int real_ms = 60000);

// `count` fax pages of 400 x 300 made in `dir`.
std::vector<qcdtest::PageFile> fax_pages(const std::string& dir, int count);

// One object of an annotated test page: its kind, rectangle in image
// pixels and line and fill colour (COLORREF).
struct PageObject {
    uint16_t type;
    int left, top, right, bottom;
    uint32_t colour;
    std::string text;
};

// A white bilevel page of w x h at dpi (written by PIL) in `dir`, with the
// objects as its annotation.
qcdtest::PageFile annotated_blank_page(const std::string& dir, const std::string& name, int w,
                                       int h, int dpi, const std::vector<PageObject>& objects);

// Dark pixels (below 128) of page `frame` of a TIFF file inside the
// rectangle and outside it, counted by PIL; {-1, -1} when it can't read it.
std::pair<long, long> ink_inside_outside(const std::string& tiff, int frame, int left, int top,
                                         int right, int bottom);

// True while the process exists.
bool process_alive(int64_t pid);

// dbus-monitor watching the editor's interfaces, its text in a file.
class BusMonitor {
public:
    BusMonitor(const std::string& file);
    ~BusMonitor();
    // The monitor's text so far.
    std::string Text() const;
    // Waits until the text holds `needle`.
    bool WaitFor(const std::string& needle);
    bool ok() const { return pid_ > 0; }

private:
    std::string file_;
    int pid_ = -1;
};

// The method calls of one member in the monitor's text, each with its
// arguments on one line ("int32 0", "string \"/x\" int32 544").
std::vector<std::string> calls_of(const std::string& text, const std::string& member);

// The temporary folder of the document layer.
std::string tmp_folder();
// Files there whose names start with the prefix.
std::vector<std::string> tmp_files(const std::string& prefix);

class LaunchTest : public ::testing::Test {
protected:
    orvltest::TempDir dir;
    RecordingPolicy policy;
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    std::vector<IsrViewerLauncher*> launchers;

    void SetUp() override {
        orvl::guitest::app();
        orvl::automation::set_call_limit_ms(60000);
    }
    void TearDown() override {
        for (IsrViewerLauncher*& l : launchers)
            IsrViewerLauncher::Release(&l);
    }
    IsrViewerLauncher* Make(IsrLaunchDefs::LAUNCHED_VIEWER_TYPE type) {
        IsrViewerLauncher* l = nullptr;
        IsrViewerLauncher::Create(&l, type, nullptr, nullptr, &policy, 0xFFFFFF);
        launchers.push_back(l);
        return l;
    }
    std::unique_ptr<GatedHandle> Handle(int pages, int32_t id = 77) {
        fs::create_directories(dir.file("src"));
        fs::create_directories(dir.file("out"));
        auto h =
            std::make_unique<GatedHandle>(fax_pages(dir.file("src"), pages), dir.file("out"), gate);
        h->docId = id;
        return h;
    }
};

} // namespace lntest
