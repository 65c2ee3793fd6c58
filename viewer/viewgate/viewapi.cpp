// PNViewApi: construction and titles, viewing documents, previews of
// documents and cover pages, closing the viewers.
#include "internal.h"

#include "dochandles/coverhandles.h"
#include "dochandles/hylclientdoc.h"
#include "dochandles/isrhandlecommon.h"
#include "dsa/dsa.h"
#include "launcher/isrformdoclaunch.h"
#include "launcher/isrviewdoclaunch.h"
#include "launcher/isrviewerlauncher.h"
#include "osglue/boundary.h"
#include "osglue/profile.h"
#include "pageops/pageops.h"

#include <QWidget>

#include <cstring>
#include <unistd.h>

using IL = IsrLaunchDefs;
using orvl::viewgate::Text;

namespace {

constexpr long kDocumentLimit = 0xFFFFFF;

// A profile text used only when 1 to 189 characters long.
std::string ProfileText(const char* section, const char* key) {
    // The default is an empty string, so a missing key reads as length 0. The buffer is larger
    // than the accepted length: a text of 190 characters is read whole and then refused, giving an
    // empty result rather than a shortened one.
    char buf[256] = {};
    ReadProfileStr(section, key, buf, sizeof buf, "");
    const size_t n = std::strlen(buf);
    return n >= 1 && n <= 189 ? std::string(buf, n) : std::string();
}

// Replaces each "%s" in the message text with arg; a text without "%s" comes back unchanged.
std::string Format(int id, const std::string& arg) {
    return Text(id).replace(QLatin1String("%s"), QString::fromStdString(arg)).toStdString();
}

// A TIFF export of the document for the open hook (tests).
void ReportOpened(std::uint32_t document_id) {
    const auto hook = orvl::viewgate::OpenHook();
    if (!hook)
        return;
    // dir starts zeroed, so its first character tells whether a temporary path was filled in.
    // Without that test an empty dir would put the file in the root directory.
    char dir[512] = {};
    IsrHandleCommon::GetExistingTmpPath(dir, sizeof dir);
    std::string name = std::string(dir) + "/viewgate-XXXXXX.tif";
    // mkstemps overwrites the X characters inside name, and 4 is the length of ".tif", the suffix
    // it must leave alone. Changing the suffix means changing the number.
    const int fd = dir[0] ? mkstemps(name.data(), 4) : -1;
    if (fd < 0)
        return;
    // The descriptor only served to create a unique file; the export below works by path.
    close(fd);
    if (DocXExportTIFF(document_id, name.c_str()) == 0)
        hook(name);
}

} // namespace

PNViewApi::PNViewApi(const char* product, const char* viewer_suffix, const char* preview_suffix) {
    Init(product, viewer_suffix, preview_suffix);
}

// A copy gets launchers and policies of its own, because each policy holds a pointer to its owner.
// Init appends a space to name_, so the last character is cut off first: "Fax " goes in as "Fax"
// and becomes "Fax " again. Only the name and the window carry over; with null suffixes the titles
// come from strings 6 and 8.
PNViewApi::PNViewApi(const PNViewApi& other) {
    Init(other.name_.empty() ? nullptr : other.name_.substr(0, other.name_.size() - 1).c_str(),
         nullptr, nullptr);
    app_wnd_ = other.app_wnd_;
}

void PNViewApi::Init(const char* product, const char* viewer_suffix, const char* preview_suffix) {
    name_ = product ? std::string(product) : Text(5).toStdString();
    // Must precede the appended space, so the application name is set without it.
    orvl::viewgate::SetAppName(name_);
    const std::string root = ProfileText("Common", "Root Directory");
    if (!root.empty())
        help_file_ = root + "/" + ProfileText("PN Viewer", "Help file");
    name_ += ' ';
    // The space added to name_ separates it from a suffix: product "Fax" with suffix "Viewer"
    // gives "Fax Viewer". Without a suffix, name_ fills the "%s" of the string.
    viewer_title_ = viewer_suffix ? name_ + viewer_suffix : Format(6, name_);
    preview_title_ = preview_suffix ? name_ + preview_suffix : Format(8, name_);
    const char* help = help_file_.empty() ? nullptr : help_file_.c_str();
    // The policies are made before the launchers, which receive plain pointers to them while this
    // object keeps ownership.
    viewer_policy_ = std::make_unique<PNViewEventPolicy>(
        PNViewEventPolicy::KIND_VIEWER, &PNViewEventPolicy::ViewerEventHandler, this);
    preview_policy_ = std::make_unique<PNViewEventPolicy>(
        PNViewEventPolicy::KIND_PREVIEW, &PNViewEventPolicy::PreviewEventHandler, this);
    burn_policy_ = std::make_unique<PNViewEventPolicy>(PNViewEventPolicy::KIND_BURN,
                                                       &PNViewEventPolicy::BurnEventHandler, this);
    IsrViewerLauncher::Create(&viewer_, IL::LVT_VIEWER, viewer_title_.c_str(), help,
                              viewer_policy_.get(), kDocumentLimit);
    IsrViewerLauncher::Create(&preview_, IL::LVT_PREVIEW, preview_title_.c_str(), help,
                              preview_policy_.get(), kDocumentLimit);
    IsrViewerLauncher::Create(&burn_, IL::LVT_BURN, name_.c_str(), help, burn_policy_.get(),
                              kDocumentLimit);
}

// Documents are closed first, then the launchers are released. The policies are members, destroyed
// only after this body, so they outlive the launchers that point to them.
PNViewApi::~PNViewApi() {
    PNViewApi::CloseViewers();
    IsrViewerLauncher::Release(&viewer_);
    IsrViewerLauncher::Release(&preview_);
    IsrViewerLauncher::Release(&burn_);
    IsrViewerLauncher::SetAutoWinThread(nullptr);
}

void PNViewApi::SetAppWnd(QWidget* window) {
    app_wnd_ = window;
}

// The setting belongs to the launcher class, not to one object, so it is shared by all PNViewApi
// objects.
void PNViewApi::SetAppThread(QThread* thread) {
    IsrViewerLauncher::SetAutoWinThread(thread);
}

// Gives null for KIND_DESIGNER unless a derived class has filled designer_policy_, since Init does
// not create it.
PNViewEventPolicy* PNViewApi::Policy(PNViewEventPolicy::KIND kind) const {
    switch (kind) {
    case PNViewEventPolicy::KIND_VIEWER:
        return viewer_policy_.get();
    case PNViewEventPolicy::KIND_PREVIEW:
        return preview_policy_.get();
    case PNViewEventPolicy::KIND_BURN:
        return burn_policy_.get();
    case PNViewEventPolicy::KIND_DESIGNER:
        return designer_policy_.get();
    }
    return nullptr;
}

// Each document leaves the launcher's list before it is deleted: deleting
// one may serve editor events that close another.
void orvl::viewgate::CloseAllDocuments(IsrViewerLauncher* l) {
    if (!l)
        return;
    l->CloseAll(0);
    l->Empty();
}

void PNViewApi::CloseViewers() {
    for (IsrViewerLauncher* l : {viewer_, preview_, burn_})
        orvl::viewgate::CloseAllDocuments(l);
}

// Returns 1 when the document was shown or launched, else 0. The mode is noted before the
// existence check, so the test hook's last display mode also covers launches that fail.
int PNViewApi::LaunchOnLauncher(IsrViewerLauncher* launcher, std::uint32_t document_id, int mode) {
    orvl::viewgate::NoteDisplayMode(mode);
    HYLClientDocHandle handle{int32_t(document_id)};
    if (!handle.Exists()) {
        orvl::viewgate::Ask(nullptr, 2, {}, QMessageBox::Ok);
        return 0;
    }
    IsrViewDocLaunch* shown = nullptr;
    // A document already in this launcher is brought up again instead of being added twice. The
    // mode plays no part here, so an open document stays as it was first launched. If Show fails,
    // control falls through to a fresh launch.
    if (launcher->GetByDocId(long(document_id), &shown, 0) == IsrDefs::OK_STATUS && shown) {
        launcher->InsureViewerIsDisplayed();
        if (shown->Show(1) == IsrDefs::OK_STATUS) {
            ReportOpened(document_id);
            return 1;
        }
    }
    PNViewEventPolicy::SetBusy(PNViewEventPolicy::BUSY_CURSOR, 1, launcher);
    IsrViewDocLaunch* doc = nullptr;
    IsrDefs::ISTAT st = launcher->AddNew(&doc, IL::LDT_DOCUMENT, 1, nullptr, 0);
    if (st == IsrDefs::OK_STATUS)
        st = launcher->InsureViewerIsDisplayed();
    if (st == IsrDefs::OK_STATUS) {
        if (mode == DISPLAY_EDITABLE) {
            HYLClientDocModify target(int32_t(document_id), &PNViewEventPolicy::ChooseSaveAsTarget,
                                      launcher);
            // Without a target the user gets message 2, but the document still opens through the
            // overload that takes no target, and the call can still return 1.
            if (target.Exists()) {
                st = doc->Launch(IL::SM_ASYNCH, &handle, &target, 0, nullptr, nullptr, 1, 1);
            } else {
                orvl::viewgate::Ask(launcher, 2, {}, QMessageBox::Ok);
                st = doc->Launch(IL::SM_ASYNCH, &handle, 0, nullptr, nullptr, 1);
            }
        } else {
            st = doc->Launch(IL::SM_ASYNCH, &handle, 0, nullptr, nullptr, 1);
        }
    }
    if (st == IsrDefs::OK_STATUS) {
        PNViewEventPolicy::SetBusy(PNViewEventPolicy::BUSY_CURSOR, 0, launcher);
        ReportOpened(document_id);
        return 1;
    }
    // Takes the entry added above out of the launcher again, so a failed launch is not found by a
    // later GetByDocId.
    if (doc)
        launcher->Close(doc, 0);
    int id = 0;
    // No message appears when the user ended the viewer or when the status has no text. The order
    // matters: id is set only if StatusToMessageId answers 1.
    if (!launcher->TerminatedByUser() &&
        PNViewEventPolicy::StatusToMessageId(st, launcher->GetViewerType(), &id))
        orvl::viewgate::Ask(launcher, id, {}, QMessageBox::Ok);
    PNViewEventPolicy::SetBusy(PNViewEventPolicy::BUSY_CURSOR, 0, launcher);
    return 0;
}

int PNViewApi::LaunchDocumentOnViewer(std::uint32_t document_id, int display_mode) {
    if (DsaCheckServerShutDown() == 1)
        return 0;
    return LaunchOnLauncher(viewer_, document_id, display_mode);
}

// Answers 1 or 0 like LaunchOnLauncher, unlike the cover previews below, which return a status.
// LaunchOnLauncher does not hand back its document, so it is looked up again by id for merging;
// the result of the merge does not change the answer.
int PNViewApi::LaunchDocPreview(std::uint32_t document_id, int merge_annotations) {
    if (!IsrViewerLauncher::InsureAvailableMemory(1000UL))
        return 0;
    const int shown = LaunchOnLauncher(preview_, document_id, DISPLAY_VIEW_ONLY);
    if (shown == 1 && merge_annotations) {
        IsrViewDocLaunch* doc = nullptr;
        if (preview_->GetByDocId(long(document_id), &doc, 0) == IsrDefs::OK_STATUS && doc)
            doc->BurnInAnnotations();
    }
    return shown;
}

int PNViewApi::LaunchPreview(std::uint16_t cover_id) {
    if (!IsrViewerLauncher::InsureAvailableMemory(1000UL))
        return IsrDefs::MEMORY_ALLOCATION_PROBLEM;
    KELExistingCoverPageHandle handle(cover_id);
    IsrViewDocLaunch* doc = nullptr;
    IsrDefs::ISTAT st = preview_->AddNew(&doc, IL::LDT_DOCUMENT, 1, nullptr, 0);
    if (st == IsrDefs::OK_STATUS)
        st = doc->Launch(IL::SM_ASYNCH, &handle, 0, nullptr, nullptr, 1);
    return st;
}

// Previews a cover page with its form texts filled in. Each step runs only if the one before
// succeeded, and the first failing status is returned. A count of 0 is accepted, a negative one
// refused.
int PNViewApi::LaunchCVPPreview(std::uint16_t cover_id, const char* const* texts, long count) {
    if (!IsrViewerLauncher::InsureAvailableMemory(1000UL))
        return IsrDefs::MEMORY_ALLOCATION_PROBLEM;
    if (count < 0)
        return IsrDefs::PARAMETER_ERROR;
    KELExistingCoverPageHandle handle(cover_id);
    // An open preview of the same cover is closed, not reused, since it would show the texts of an
    // earlier call.
    IsrViewDocLaunch* old = nullptr;
    if (preview_->GetByDocId(long(handle.GetDocId()), &old, 0) == IsrDefs::OK_STATUS && old)
        preview_->Close(old, 0);
    IsrViewDocLaunch* doc = nullptr;
    IsrDefs::ISTAT st = preview_->AddNew(&doc, IL::LDT_CVP, 1, nullptr, 0);
    if (st != IsrDefs::OK_STATUS)
        return st;
    auto* form = dynamic_cast<IsrCVPDocLaunch*>(doc);
    if (!form)
        return IsrDefs::INTERNAL_ERROR;
    // The texts are set before the launch. The launch is synchronous, unlike the others here,
    // because the burn-in and display steps that follow work on the launched document.
    st = form->SetToFormFill(0, count, nullptr, texts);
    if (st == IsrDefs::OK_STATUS)
        st = doc->Launch(IL::SM_SYNCH, &handle, 0, nullptr, nullptr, 0);
    if (st == IsrDefs::OK_STATUS)
        st = doc->BurnInAnnotations();
    if (st == IsrDefs::OK_STATUS)
        st = preview_->ShowAnnotations(0);
    if (st == IsrDefs::OK_STATUS)
        st = doc->Show(1);
    if (st == IsrDefs::OK_STATUS)
        st = doc->ResetCommandQueue();
    if (st == IsrDefs::OK_STATUS)
        st = doc->ShowPage(0);
    return st;
}

// Looks only in the visible viewer, not in the preview or burn launchers. INFO_NOT_AVAILABLE
// counts as a valid answer: 0 is returned with *displayed at 0. Any other failure is returned as
// its status, also with *displayed at 0.
int PNViewApi::CheckIfDocDisplayedOnViewer(std::uint32_t document_id, int* displayed) {
    if (!displayed)
        return IsrDefs::PARAMETER_ERROR;
    IsrViewDocLaunch* doc = nullptr;
    const IsrDefs::ISTAT st = viewer_->GetByDocId(long(document_id), &doc, 0);
    *displayed = st == IsrDefs::OK_STATUS && doc ? 1 : 0;
    if (st == IsrDefs::OK_STATUS || st == IsrDefs::INFO_NOT_AVAILABLE)
        return 0;
    return st;
}

// The second lambda supplies a null fallback, so callers must check the result. The object belongs
// to the caller, who gives it back through PNTermPreviewAndBackgroundHandle.
extern "C" PNViewApi* PNInitPreviewAndBackgroundHandle(const char* product) {
    return orvl::osglue::guarded([&] { return new PNViewApi(product, nullptr, nullptr); },
                                 [] { return static_cast<PNViewApi*>(nullptr); });
}

// Null is accepted, as delete ignores it. The destructor is virtual, so an object of a derived
// class is destroyed completely too.
extern "C" void PNTermPreviewAndBackgroundHandle(PNViewApi* api) {
    delete api;
}
