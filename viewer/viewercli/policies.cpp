// What viewercli does with the editor's events while it burns or displays.
#include "policies.h"

#include "launcher/isrviewdoclaunch.h"
#include "launcher/isrviewerlauncher.h"

using IL = IsrLaunchDefs;

namespace orvl::viewercli {

void BurnPolicy::DocumentEvent(IsrViewDocLaunch* doc, IL::VIEWER_EVENT event) {
    if (event == IL::VE_SAVE || event == IL::VE_SAVE_AS) {
        int can = 0;
        if (doc->CanSaveDoc(event == IL::VE_SAVE_AS, &can) == IsrDefs::OK_STATUS && can &&
            doc->ViewerSaveToQCD() == IsrDefs::OK_STATUS)
            doc->SaveDocToApp(event);
    } else if (event == IL::VE_CLOSED) {
        doc->CloseDoc();
    }
}

int BurnPolicy::OnViewerEvent(IsrViewerLauncher*, IsrViewDocLaunch* doc, IL::VIEWER_EVENT event) {
    // The editor's own events stay unhandled, so its close ends it.
    if (!doc)
        return 0;
    DocumentEvent(doc, event);
    return 1;
}

int DisplayPolicy::OnViewerEvent(IsrViewerLauncher* launcher, IsrViewDocLaunch* doc,
                                 IL::VIEWER_EVENT event) {
    if (doc) {
        BurnPolicy::DocumentEvent(doc, event);
        if (event == IL::VE_CLOSED && running_)
            End(launcher);
        return 1;
    }
    switch (event) {
    case IL::VE_CLOSED:
        End(launcher);
        return 1;
    case IL::VE_OPEN:
    case IL::VE_NEW:
        return 1; // nothing else is opened in a preview
    default:
        return 0;
    }
}

void DisplayPolicy::End(IsrViewerLauncher* launcher) {
    running_ = false;
    if (ended_)
        return;
    ended_ = true;
    if (launcher)
        launcher->CloseAll(1);
    if (end_)
        end_();
}

} // namespace orvl::viewercli
