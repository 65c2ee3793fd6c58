// IsrViewerLauncher: the editor connection, the list of launched documents
// and the application events.
#include "launcher/isrviewerlauncher.h"

#include "launcher/dialogguards.h"
#include "launcher/isrformdoclaunch.h"
#include "launcher/isrviewdoclaunch.h"
#include "launcher/oleautoapi.h"

#include "dochandles/isrhandlecommon.h"
#include "osglue/boundary.h"

#include <QDBusConnection>

#include <sys/statvfs.h>

#include <memory>

using orvl::launcher::BusyDialogGuard;
using orvl::launcher::NotRespondingGuard;

// Keeps one editor process on the session bus and owns the documents opened in it. Adding a
// document, displaying the editor and print setup go through EnsureEditorRunning, which probes the
// current editor, drops it with its documents when it is lost and starts another. Open documents
// sit in documents_; a close with deferred deletion moves them to closed_, which later calls
// empty. Editor events enter at DispatchAppEvent, go to the caller's policy first and fall back to
// OnUnhandledAppEvent. TerminateViewer only marks the editor as lost, so its driver is still there
// until the next start replaces it.
void IsrViewerLauncher::Create(IsrViewerLauncher** out, IsrLaunchDefs::LAUNCHED_VIEWER_TYPE type,
                               const char* title, const char* help_file,
                               IsrViewEventHandlingPolicy* policy, long max_documents) {
    if (!out)
        return;
    // Null when out of memory.
    *out = orvl::osglue::guarded(
        [&] {
            return std::make_unique<IsrViewerLauncher>(type, title, help_file, policy,
                                                       max_documents)
                .release();
        },
        [] { return static_cast<IsrViewerLauncher*>(nullptr); });
}

// Nulls the caller's pointer after the delete, so a second Release through the same variable does
// nothing.
void IsrViewerLauncher::Release(IsrViewerLauncher** launcher) {
    if (!launcher)
        return;
    delete *launcher;
    *launcher = nullptr;
}

int IsrViewerLauncher::InsureAvailableMemory(ISR_LN_MEM_MINIMAL_KB_REQ kb) {
    // The cast selects the unsigned long overload; passing the enum on unchanged would call this
    // same function again.
    return InsureAvailableMemory(static_cast<unsigned long>(kb));
}

int IsrViewerLauncher::InsureAvailableMemory(unsigned long kb) {
    // The temporary documents go to the document layer's temporary folder,
    // so that is the file system measured.
    char folder[512] = {};
    // A folder or size that can not be determined counts as enough room, so the callers then
    // report a launch error and not a memory problem.
    if (IsrHandleCommon::GetExistingTmpPath(folder, sizeof folder) != IsrDefs::OK_STATUS)
        return 1;
    struct statvfs fs {};
    if (::statvfs(folder, &fs) != 0)
        return 1;
    // f_bavail counts the blocks open to unprivileged processes, in units of f_frsize. The product
    // of two 64-bit values fits in 128 bits, so neither side of the comparison can overflow.
    const unsigned __int128 free_bytes =
        static_cast<unsigned __int128>(fs.f_bavail) * static_cast<unsigned __int128>(fs.f_frsize);
    const unsigned __int128 wanted = static_cast<unsigned __int128>(kb) * 1024u;
    // Strictly more is needed: for 2000 KB, exactly 2048000 free bytes give 0 and one byte more
    // gives 1.
    return wanted < free_bytes ? 1 : 0;
}

int IsrViewerLauncher::NotRespondingGuardDepth() {
    return NotRespondingGuard::Depth();
}

int IsrViewerLauncher::BusyDialogGuardDepth() {
    return BusyDialogGuard::Depth();
}

IsrViewerLauncher::IsrViewerLauncher(IsrLaunchDefs::LAUNCHED_VIEWER_TYPE type, const char* title,
                                     const char* help_file, IsrViewEventHandlingPolicy* policy,
                                     long max_documents)
    : policy_(policy), help_file_(help_file ? help_file : ""), type_(type),
      title_(title ? title : ""), max_documents_(max_documents) {}

// The documents were handed the raw driver pointer, so they must go before app_ does.
// DisconnectEditor keeps that order.
IsrViewerLauncher::~IsrViewerLauncher() {
    DisconnectEditor();
    documents_.clear();
    closed_.clear();
}

void IsrViewerLauncher::DeleteClosedDocuments() {
    closed_.clear();
}

void IsrViewerLauncher::DisconnectEditor() {
    // Documents first: each releases its editor document object.
    while (!documents_.empty()) {
        // The document leaves the list before MarkClosed runs, so a lookup made during that call
        // no longer finds it. It is destroyed at the end of each round, while app_ still exists.
        std::unique_ptr<IsrViewDocLaunch> doc = std::move(documents_.front());
        documents_.pop_front();
        doc->MarkClosed();
    }
    closed_.clear();
    if (app_)
        app_->DisconnectAndRelease();
    app_.reset();
}

// Returns with app_ set when the status is OK_STATUS; the callers use app_ without testing it on
// the strength of that.
IsrDefs::ISTAT IsrViewerLauncher::EnsureEditorRunning() {
    // Any request for an editor cancels an earlier termination by the user, even if the start then
    // fails.
    terminated_by_user_ = 0;
    if (!bus_initialised_) {
        // Stands where OLE is initialised: the session bus connection.
        if (!QDBusConnection::sessionBus().isConnected())
            return InsureAvailableMemory(ISR_LN_MEM_2000KB) ? IsrDefs::VIEWER_LAUNCH_ERROR
                                                            : IsrDefs::MEMORY_ALLOCATION_PROBLEM;
        bus_initialised_ = 1;
    }
    // GetWnd serves as the probe for a live editor: a failed call or a zero window marks it as
    // lost. An editor already marked is not asked again.
    if (!editor_lost_ && app_) {
        NotRespondingGuard nr;
        BusyDialogGuard busy;
        uint64_t window = 0;
        if (!app_->GetWnd(&window) || window == 0)
            editor_lost_ = 1;
    }
    // The open documents belong to the lost editor, so they are closed along with it. The flag is
    // cleared here to let the new editor start unmarked.
    if (editor_lost_) {
        DisconnectEditor();
        editor_lost_ = 0;
    }
    if (app_)
        return IsrDefs::OK_STATUS;
    app_ = IsrViewerOLeAutoAPI::Create(this);
    if (!app_)
        return InsureAvailableMemory(ISR_LN_MEM_2000KB) ? IsrDefs::VIEWER_LAUNCH_ERROR
                                                        : IsrDefs::MEMORY_ALLOCATION_PROBLEM;
    // Reached only for a newly started editor, since one that is still connected returned above.
    OnEditorCreated();
    if (!title_.empty() && !app_->SetTitle(title_))
        return IsrDefs::VIEWER_LAUNCH_ERROR;
    if (!help_file_.empty() && !app_->SetHelpFile(help_file_))
        return IsrDefs::VIEWER_LAUNCH_ERROR;
    return IsrDefs::OK_STATUS;
}

// Builds the feature mask from the viewer kind and the colour support, then opens the editor with
// it. A colour mask of 0 sets kNoColourBit, 1 sets kColourNoEditBit, and 2 or 3 set neither.
// LVT_BURN sends 0 without asking for colour support.
void IsrViewerLauncher::OnEditorCreated() {
    using namespace orvl::launcher;
    if (!app_)
        return;
    int32_t mask = 0;
    if (type_ != IsrLaunchDefs::LVT_BURN) {
        mask = kViewerMask;
        const int32_t colour = IsrHandleCommon::ColorImagesSupportMask();
        if (colour == 0)
            mask |= kNoColourBit;
        else if ((colour & 2) == 0)
            mask |= kColourNoEditBit;
        if (type_ == IsrLaunchDefs::LVT_CVP_DESIGNER)
            mask |= kDesignerBits;
        else if (type_ == IsrLaunchDefs::LVT_PREVIEW)
            mask |= kPreviewBits;
    }
    int ok = 0;
    // Two results matter here: whether the call got through and whether the editor accepted the
    // mask. Shell opening is switched off only after both.
    if (app_->OpenEx(mask, &ok) && ok)
        app_->RegisterShellOpen(0);
}

void IsrViewerLauncher::OnUnhandledAppEvent(IsrLaunchDefs::VIEWER_EVENT event) {
    if (event == IsrLaunchDefs::VE_CLOSED)
        TerminateViewer();
}

// A policy result of 0 means the event was not handled and leads to the default. The null argument
// shows that the event concerns the application and no single document.
void IsrViewerLauncher::DispatchAppEvent(IsrLaunchDefs::VIEWER_EVENT event) {
    if (!policy_ || policy_->OnViewerEvent(this, nullptr, event) == 0)
        OnUnhandledAppEvent(event);
}

// Needs a non-null app_, so the callers run EnsureEditorRunning first.
IsrDefs::ISTAT IsrViewerLauncher::BringToFront() {
    NotRespondingGuard nr;
    BusyDialogGuard busy;
    int iconic = 0;
    if (!app_->IsIconic(&iconic))
        return IsrDefs::VIEWER_LAUNCH_ERROR;
    // The null result means that only a failed call counts as an error, not the editor's answer.
    if (iconic && !app_->SetWindowPlacement(orvl::launcher::kRestoreCommand, nullptr))
        return IsrDefs::VIEWER_LAUNCH_ERROR;
    // Show raises and activates the editor's main window.
    uint64_t window = 0;
    if (!app_->Show() || !app_->GetWnd(&window))
        return IsrDefs::VIEWER_LAUNCH_ERROR;
    return IsrDefs::OK_STATUS;
}

// Appends a launch object for the given type and hands out a borrowed pointer; the launcher stays
// the owner. The out pointer is nulled first, so the early error returns leave it null.
IsrDefs::ISTAT IsrViewerLauncher::AddNew(IsrViewDocLaunch** doc,
                                         IsrLaunchDefs::LAUNCHED_DOC_TYPE type, int bring_to_front,
                                         unsigned long* launch_id, int print_only) {
    if (doc)
        *doc = nullptr;
    if (!policy_)
        return IsrDefs::CALL_ERROR;
    // Documents whose deletion was deferred are freed here, before the count is taken; they do not
    // count towards the limit in any case. With max_documents_ 3, a fourth open document is
    // refused.
    DeleteClosedDocuments();
    if (long(documents_.size()) >= max_documents_)
        return IsrDefs::CALL_ERROR;
    IsrDefs::ISTAT st = EnsureEditorRunning();
    if (st != IsrDefs::OK_STATUS)
        return st;
    if (bring_to_front && (st = BringToFront()) != IsrDefs::OK_STATUS)
        return st;
    if (type != IsrLaunchDefs::LDT_DOCUMENT && type != IsrLaunchDefs::LDT_FORM &&
        type != IsrLaunchDefs::LDT_CVP)
        return IsrDefs::PARAMETER_ERROR;
    std::unique_ptr<IsrViewDocLaunch> made = orvl::osglue::guarded(
        [&]() -> std::unique_ptr<IsrViewDocLaunch> {
            if (type == IsrLaunchDefs::LDT_FORM)
                return std::make_unique<IsrFormDocLaunch>(type_, app_.get(), this, policy_);
            if (type == IsrLaunchDefs::LDT_CVP)
                return std::make_unique<IsrCVPDocLaunch>(type_, app_.get(), this, policy_);
            return std::make_unique<IsrViewDocLaunch>(type_, app_.get(), this, policy_, print_only);
        },
        [] { return std::unique_ptr<IsrViewDocLaunch>(); });
    if (!made)
        return IsrDefs::MEMORY_ALLOCATION_ERROR;
    IsrViewDocLaunch* raw = made.get();
    documents_.push_back(std::move(made));
    if (doc)
        *doc = raw;
    // The launch id is the object's address as a number. GetByLaunchId and Close compare it with
    // the listed documents.
    if (launch_id)
        *launch_id = reinterpret_cast<unsigned long>(raw);
    // The size already includes the new document, so annotations are switched on only when it is
    // the sole one listed.
    if (bring_to_front && documents_.size() == 1) {
        NotRespondingGuard nr;
        BusyDialogGuard busy;
        if (!app_->ShowAnnotations(1))
            return IsrDefs::VIEWER_LAUNCH_ERROR;
    }
    return IsrDefs::OK_STATUS;
}

// Compares addresses without dereferencing doc, so a pointer that is not in the list simply yields
// null. Otherwise ownership moves to the caller.
std::unique_ptr<IsrViewDocLaunch> IsrViewerLauncher::Unlink(IsrViewDocLaunch* doc) {
    for (auto it = documents_.begin(); it != documents_.end(); ++it) {
        if (it->get() == doc) {
            std::unique_ptr<IsrViewDocLaunch> out = std::move(*it);
            documents_.erase(it);
            return out;
        }
    }
    return nullptr;
}

// Without defer_delete the document is destroyed on return. With it the object stays in closed_
// until DeleteClosedDocuments runs, which lets a close come from inside one of the document's own
// calls.
IsrDefs::ISTAT IsrViewerLauncher::Close(IsrViewDocLaunch* doc, int defer_delete) {
    std::unique_ptr<IsrViewDocLaunch> owned = Unlink(doc);
    if (!owned)
        return IsrDefs::PARAMETER_ERROR;
    owned->MarkClosed();
    if (defer_delete) {
        owned->CancelPageWorker();
        closed_.push_back(std::move(owned));
    }
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT IsrViewerLauncher::Close(unsigned long launch_id, int defer_delete) {
    return Close(reinterpret_cast<IsrViewDocLaunch*>(launch_id), defer_delete);
}

// Each Close removes the front entry, which ends the loop. Without defer_delete this also frees
// documents that earlier calls had left in closed_.
IsrDefs::ISTAT IsrViewerLauncher::CloseAll(int defer_delete) {
    while (!documents_.empty())
        Close(documents_.front().get(), defer_delete);
    if (!defer_delete)
        DeleteClosedDocuments();
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT IsrViewerLauncher::Empty() {
    // A document's end serves the editor's events, which may close another
    // document of this launcher: the lists are taken out first, so those
    // calls find them empty instead of erasing from a list being cleared.
    auto documents = std::move(documents_);
    auto closed = std::move(closed_);
    // A moved-from list has no guaranteed content, so the clear makes it surely empty before any
    // destructor runs.
    documents_.clear();
    closed_.clear();
    documents.clear();
    closed.clear();
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT IsrViewerLauncher::GetNumofDocuments(long* count) const {
    if (!count)
        return IsrDefs::PARAMETER_ERROR;
    *count = long(documents_.size());
    return IsrDefs::OK_STATUS;
}

// Asks each listed document for its id; one that can not tell its id is passed over. Print-only
// documents are skipped unless the caller wants them, and doc may be null for a mere existence
// test.
IsrDefs::ISTAT IsrViewerLauncher::GetByDocId(long doc_id, IsrViewDocLaunch** doc,
                                             int include_print_only) {
    if (doc)
        *doc = nullptr;
    for (auto& d : documents_) {
        if (d->IsPrintOnly() && !include_print_only)
            continue;
        long id = 0;
        if (d->GetLaunchedDocId(&id) == IsrDefs::OK_STATUS && id == doc_id) {
            if (doc)
                *doc = d.get();
            return IsrDefs::OK_STATUS;
        }
    }
    return IsrDefs::INFO_NOT_AVAILABLE;
}

IsrDefs::ISTAT IsrViewerLauncher::GetByLaunchId(unsigned long launch_id, IsrViewDocLaunch** doc) {
    for (auto& d : documents_) {
        if (reinterpret_cast<unsigned long>(d.get()) == launch_id) {
            if (doc)
                *doc = d.get();
            return IsrDefs::OK_STATUS;
        }
    }
    if (doc)
        *doc = nullptr;
    return IsrDefs::PARAMETER_ERROR;
}

// With ensure_displayed the editor is started and raised if needed. Without it nothing is started,
// and a missing, lost or minimised editor gives INFO_NOT_AVAILABLE.
IsrDefs::ISTAT IsrViewerLauncher::GetViewerWnd(uint64_t* window, int ensure_displayed) {
    if (!window)
        return IsrDefs::PARAMETER_ERROR;
    *window = 0;
    if (ensure_displayed) {
        const IsrDefs::ISTAT st = InsureViewerIsDisplayed();
        if (st != IsrDefs::OK_STATUS)
            return st;
    } else {
        int iconic = 0;
        if (!app_ || editor_lost_ || !app_->IsIconic(&iconic) || iconic)
            return IsrDefs::INFO_NOT_AVAILABLE;
    }
    uint64_t w = 0;
    if (!app_->GetWnd(&w))
        return ensure_displayed ? IsrDefs::VIEWER_LAUNCH_ERROR : IsrDefs::INFO_NOT_AVAILABLE;
    *window = w;
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT IsrViewerLauncher::InsureViewerIsDisplayed() {
    DeleteClosedDocuments();
    const IsrDefs::ISTAT st = EnsureEditorRunning();
    if (st != IsrDefs::OK_STATUS)
        return st;
    return BringToFront();
}

// Works on an existing editor only and does not start one, unlike PrintSetup.
IsrDefs::ISTAT IsrViewerLauncher::ShowAnnotations(int show) {
    if (!app_ || terminated_by_user_)
        return IsrDefs::CALL_ERROR;
    NotRespondingGuard nr;
    BusyDialogGuard busy;
    return app_->ShowAnnotations(show) ? IsrDefs::OK_STATUS : IsrDefs::VIEWER_LAUNCH_ERROR;
}

IsrDefs::ISTAT IsrViewerLauncher::PrintSetup(uint64_t owner) {
    const IsrDefs::ISTAT st = EnsureEditorRunning();
    if (st != IsrDefs::OK_STATUS)
        return st;
    NotRespondingGuard nr;
    BusyDialogGuard busy;
    return app_->PrintOnSetup(owner) ? IsrDefs::OK_STATUS : IsrDefs::VIEWER_LAUNCH_ERROR;
}

// Closes with deferred deletion and leaves app_ alone, because this can run inside an event that
// the driver itself is delivering. The next EnsureEditorRunning sees editor_lost_ and does the
// disconnecting.
IsrDefs::ISTAT IsrViewerLauncher::TerminateViewer() {
    terminated_by_user_ = 1;
    if (bus_initialised_) {
        CloseAll(1);
        editor_lost_ = 1;
    }
    return IsrDefs::OK_STATUS;
}
