// PNFullApi: the viewing API with the cover-page designer launcher and its
// policy.
#include "internal.h"

#include "launcher/isrviewerlauncher.h"

using IL = IsrLaunchDefs;

PNFullApi::PNFullApi(const char* product, const char* viewer_suffix, const char* preview_suffix)
    : PNViewApi(product, viewer_suffix, preview_suffix) {
    InitDesigner();
}

// The designer members are built anew rather than copied, because the policy is created with a
// pointer to its own PNFullApi object.
PNFullApi::PNFullApi(const PNFullApi& other) : PNViewApi(other) {
    InitDesigner();
}

void PNFullApi::InitDesigner() {
    designer_title_ = name_ + orvl::viewgate::String(7);
    // Built before the launcher, which receives its raw pointer; ownership stays with
    // designer_policy_.
    designer_policy_ = std::make_unique<PNViewEventPolicy>(
        PNViewEventPolicy::KIND_DESIGNER, &PNViewEventPolicy::DesignerEventHandler, this);
    IsrViewerLauncher::Create(&designer_, IL::LVT_CVP_DESIGNER, designer_title_.c_str(),
                              help_file_.empty() ? nullptr : help_file_.c_str(),
                              designer_policy_.get(), 0xFFFFFF);
}

// Documents are closed while the launcher still exists, and the policy outlives both steps because
// members are destroyed after this body.
PNFullApi::~PNFullApi() {
    PNFullApi::CloseViewers();
    IsrViewerLauncher::Release(&designer_);
}

void PNFullApi::CloseViewers() {
    PNViewApi::CloseViewers();
    orvl::viewgate::CloseAllDocuments(designer_);
}
