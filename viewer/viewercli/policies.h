// The event policies of viewercli's launcher: the burn policy saves and
// closes the burnt document and leaves the editor's own events unhandled;
// the display policy also ends the run once the preview or the editor closed.
#pragma once

#include "launcher/isrlaunchdefs.h"

#include <functional>

namespace orvl::viewercli {

class BurnPolicy : public IsrViewEventHandlingPolicy {
public:
    int OnViewerEvent(IsrViewerLauncher* launcher, IsrViewDocLaunch* doc,
                      IsrLaunchDefs::VIEWER_EVENT event) override;
    // A save writes the editor's file and then the target; a close closes.
    static void DocumentEvent(IsrViewDocLaunch* doc, IsrLaunchDefs::VIEWER_EVENT event);
};

class DisplayPolicy : public IsrViewEventHandlingPolicy {
public:
    // `end` is called once, when the display is over.
    explicit DisplayPolicy(std::function<void()> end) : end_(std::move(end)) {}
    void SetRunning(bool running) { running_ = running; }
    bool Running() const { return running_; }
    bool Ended() const { return ended_; }

    int OnViewerEvent(IsrViewerLauncher* launcher, IsrViewDocLaunch* doc,
                      IsrLaunchDefs::VIEWER_EVENT event) override;

private:
    void End(IsrViewerLauncher* launcher);

    std::function<void()> end_;
    bool running_ = false;
    bool ended_ = false;
};

} // namespace orvl::viewercli
