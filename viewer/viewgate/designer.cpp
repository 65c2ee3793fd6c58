// The cover-page designer: PNFullApi::PopCVPDesigner and the designer's
// event handler.
#include "internal.h"

#include "launcher/isrviewdoclaunch.h"
#include "launcher/isrviewerlauncher.h"

using IL = IsrLaunchDefs;

int PNViewEventPolicy::DesignerEventHandler(IsrViewerLauncher* launcher, IsrViewDocLaunch* doc,
                                            IL::VIEWER_EVENT event, PNViewApi* owner) {
    if (doc) {
        HandleDocEvent(doc, event);
        return 1;
    }
    auto* full = dynamic_cast<PNFullApi*>(owner);
    if (event == IL::VE_ABOUT) {
        orvl::viewgate::ShowAboutBox(launcher, full ? full->DesignerTitle() : std::string());
        return 1;
    }
    return 0;
}

int PNFullApi::PopCVPDesigner() {
    if (!IsrViewerLauncher::InsureAvailableMemory(200UL))
        return IsrDefs::MEMORY_ALLOCATION_PROBLEM;
    if (designer_->InsureViewerIsDisplayed() != IsrDefs::OK_STATUS) {
        orvl::viewgate::Ask(nullptr, 32, QString::fromStdString(designer_title_), QMessageBox::Ok);
        return IsrDefs::VIEWER_LAUNCH_ERROR;
    }
    long count = 0;
    if (designer_->GetNumofDocuments(&count) == IsrDefs::OK_STATUS && count == 0)
        designer_policy_->OnViewerEvent(designer_, nullptr, IL::VE_NEW);
    return 0;
}

int PNFullApi::ModifyCVPList() {
    return 0;
}
