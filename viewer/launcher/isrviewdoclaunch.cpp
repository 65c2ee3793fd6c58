// IsrViewDocLaunch: launching, the page worker, showing, marking, printing,
// burning in and saving back one document.
#include "launcher/isrviewdoclaunch.h"

#include "launcher/automation_names.h"
#include "launcher/dialogguards.h"
#include "launcher/isrviewerlauncher.h"
#include "launcher/oleautoapi.h"
#include "launcher/waitloop.h"

#include "dochandles/isrhandlecommon.h"
#include "dochandles/isrhostdochandle.h"
#include "dochandles/isrhostdocmodify.h"
#include "dochandles/qcdcreator.h"
#include "dochandles/qcdhostsaver.h"
#include "folio/folio_access.h"
#include "folio/folio_oper.h"
#include "osglue/boundary.h"
#include "osglue/ovtime.h"
#include "osglue/sysclock.h"
#include "osglue/systhread.h"
#include "querytypes/marking.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

using orvl::launcher::BusyDialogGuard;
using orvl::launcher::NotRespondingGuard;
namespace am = orvl::automation;

namespace {
// How long a burn waits for the pages of its temporary document, in
// process-clock milliseconds, before it gives up with 15.
constexpr int kBurnPageWaitMs = 120000;
// The burn looks at a page that is not ready every 500 ms, so the 120000 ms limit allows about 240
// looks.
constexpr int kBurnPollMs = 500;
// Mark waits this long once for a page that cannot be shown, then tries it a second time.
constexpr int kMarkRetryMs = 1000;
} // namespace

// Hand-over from LaunchCore to the worker thread. LaunchCore owns the block until ThreadCreate
// succeeds; from then on PageWorker frees it, and with it the handle copy the pages are read from.
// doc is borrowed and stays valid because the destructor waits for the worker.
struct PageWorkerBlock {
    IsrViewDocLaunch* doc;
    std::string path;
    std::unique_ptr<IsrHostDocHandle> handle;
};

// app, launcher and policy are kept as plain pointers and not freed here, so the caller keeps them
// alive as long as this object uses them. random_ gets its first value now and is redrawn when a
// temporary name is already taken.
IsrViewDocLaunch::IsrViewDocLaunch(IsrLaunchDefs::LAUNCHED_VIEWER_TYPE type,
                                   IsrViewerOLeAutoAPI* app, IsrViewerLauncher* launcher,
                                   IsrViewEventHandlingPolicy* policy, int print_only)
    : viewer_type_(type), print_only_(print_only), policy_(policy), launcher_(launcher),
      random_(IsrHandleCommon::TmpRandom()), app_(app) {}

// The order matters. The worker is stopped first because it uses creator_ and the temporary file;
// then the creator goes, then the editor lets go of the document, and the file is deleted last,
// when nothing here works on it any more.
IsrViewDocLaunch::~IsrViewDocLaunch() {
    CancelPageWorker();
    creator_.reset();
    ReleaseEditorDocument();
    save_target_.reset();
    DeleteTempDocument();
}

void IsrViewDocLaunch::ReleaseEditorDocument() {
    if (!editor_doc_)
        return;
    editor_doc_->SetModifiedFlag(0); // the editor must not ask to save a copy
    editor_doc_->DisconnectAndRelease();
    editor_doc_.reset();
}

// Combines the OpenEx option bits. A preview adds 0x500 to either base: 0x220 becomes 0x720 with a
// target, 0x26B becomes 0x76B without one. Launches with open_mode 0 use plain Open and skip these
// options.
int32_t IsrViewDocLaunch::OpenOptions(bool with_target) const {
    using namespace orvl::launcher;
    int32_t options = with_target ? kOpenWithTarget : kOpenWithoutTarget;
    if (viewer_type_ == IsrLaunchDefs::LVT_PREVIEW)
        options |= kOpenPreviewBits;
    return options;
}

// ---- Temporary document ---------------------------------------------------------

IsrDefs::ISTAT IsrViewDocLaunch::MakeTempDocPath(std::string* path, long doc_id) {
    return MakeTempDocPathWith("tmpV", path, doc_id);
}

// Claims a new file name and leaves an empty file under it, readable and writable by its owner
// alone. With prefix tmpV, id 17 and random number 4242 the name ends in /tmpV17_4242.qcd. On
// failure path stays empty.
IsrDefs::ISTAT IsrViewDocLaunch::MakeTempDocPathWith(const char* prefix, std::string* path,
                                                     long doc_id) {
    path->clear();
    char folder[201] = {};
    // No temporary folder is a write failure: never a name in the root.
    if (IsrHandleCommon::GetExistingTmpPath(folder, sizeof folder - 1) != IsrDefs::OK_STATUS ||
        folder[0] == '\0')
        return IsrDefs::DATA_WRITE_ERROR;
    // The name is claimed with O_EXCL, so no file or link of someone else is
    // ever written through; a taken name draws another number.
    for (int attempt = 0; attempt < 16; ++attempt) {
        // The folder has at most 200 characters, and a four-letter prefix, the two numbers and the
        // fixed parts add about 41 more, so the name fits in 400 without being cut.
        char name[400];
        std::snprintf(name, sizeof name, "%s/%s%ld_%d.qcd", folder, prefix, doc_id, int(random_));
        const int fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            *path = name;
            return IsrDefs::OK_STATUS;
        }
        // Another number helps only against a taken name. A missing folder or denied access would
        // fail the same way sixteen times, so it ends the search at once.
        if (errno != EEXIST)
            return IsrDefs::DATA_WRITE_ERROR;
        random_ = IsrHandleCommon::TmpRandom();
    }
    return IsrDefs::DATA_WRITE_ERROR;
}

// Deletes the file and forgets the document, after which a further call does nothing. Setting
// launched_doc_id_ to 0 also makes saving, closing and event reports answer CALL_ERROR until the
// next launch. The worker has to be stopped before this runs.
void IsrViewDocLaunch::DeleteTempDocument() {
    if (launched_doc_id_ == 0 && temp_path_.empty())
        return;
    if (!temp_path_.empty()) {
        FolioOper oper(temp_path_.c_str());
        if (oper.Exists())
            oper.Delete(owns_linked_files_, 1);
        ::unlink(temp_path_.c_str()); // a claimed name that never became a document
    }
    temp_path_.clear();
    launched_doc_id_ = 0;
}

// Starts a new temporary document and writes pages 0 to last_page, so last_page 0 still makes one
// page. The creator stays in creator_ for CompletePages to go on with. A failure drops the creator
// and the file, so no half-made document is left to open.
IsrDefs::ISTAT IsrViewDocLaunch::PrepareFirstPages(std::string* path, IsrHostDocHandle* handle,
                                                   long last_page) {
    const long id = handle->GetDocId();
    // The previous document goes first, while temp_path_ and owns_linked_files_ still describe it;
    // both are overwritten below.
    DeleteTempDocument();
    launched_doc_id_ = id;
    IsrDefs::ISTAT st = MakeTempDocPath(path, id);
    if (st != IsrDefs::OK_STATUS) {
        launched_doc_id_ = 0;
        return st;
    }
    // Stored before the creator is made, so that DeleteTempDocument can remove the claimed file if
    // a later step fails.
    temp_path_ = *path;
    IsrQCDCreator* made = nullptr;
    creator_.reset();
    IsrQCDCreator::Create(&made, *handle, path->c_str());
    creator_.reset(made);
    if (!creator_) {
        DeleteTempDocument();
        return IsrDefs::MEMORY_ALLOCATION_ERROR;
    }
    owns_linked_files_ = handle->GetInfoTransferMode() != 2;
    pages_ready_ = 0;
    total_pages_ = 0;
    st = creator_->GetStat();
    for (long page = 0; st == IsrDefs::OK_STATUS && page <= last_page; ++page) {
        st = creator_->CreateNextPage();
        // Running out of pages is no error here: a request for page 9 of a three-page document
        // ends with the three pages made.
        if (st == IsrDefs::AT_EOF)
            break;
    }
    if (st != IsrDefs::OK_STATUS && st != IsrDefs::AT_EOF) {
        creator_.reset();
        DeleteTempDocument();
        pages_ready_ = 0;
        total_pages_ = 0;
        return st;
    }
    pages_ready_ = creator_->GetReadyPages();
    total_pages_ = creator_->GetTotalPages();
    return IsrDefs::OK_STATUS;
}

// Writes the pages still missing, either on the launching thread or on the page worker. The path
// and handle are not needed here, since creator_ already holds the work; they are passed for
// overrides.
IsrDefs::ISTAT IsrViewDocLaunch::CompletePages(const std::string&, IsrHostDocHandle*) {
    IsrDefs::ISTAT st = IsrDefs::OK_STATUS;
    while (creator_ && pages_ready_ < total_pages_) {
        // The page token is held while one page is written and given back between pages. The take
        // does not wait: a token that is not free means a cancel is under way. Without a worker
        // there is no token and the loop simply runs on.
        if (page_token_ && SemTake(page_token_, 0) != 0)
            break; // cancelled: the token is held by CancelPageWorker
        if (cancel_.load()) {
            // The token goes back before leaving, because CancelPageWorker waits for it without a
            // time limit.
            if (page_token_)
                SemSignal(page_token_);
            break;
        }
        st = creator_->CreateNextPage();
        // Published after the page is written, so ShowPage on another thread does not offer a page
        // that is still being made.
        pages_ready_ = creator_->GetReadyPages();
        if (page_token_)
            SemSignal(page_token_);
        if (st != IsrDefs::OK_STATUS)
            break;
    }
    if (st == IsrDefs::AT_EOF)
        st = IsrDefs::OK_STATUS;
    // A document that ends early counts as damaged: with 5 pages announced and 4 made, AT_EOF
    // first becomes OK and then this error. A cancelled run gets the same status, which PageWorker
    // does not pass on.
    if (st == IsrDefs::OK_STATUS && pages_ready_ < total_pages_)
        st = IsrDefs::CORRUPTED_DOCUMENT_ERROR;
    creator_.reset();
    // SaveToTarget later gives this time to the saver.
    completion_time_ = GetCurrentCUTime();
    return st;
}

IsrDefs::ISTAT IsrViewDocLaunch::PrepareWholeDocument(std::string* path, IsrHostDocHandle* handle) {
    IsrDefs::ISTAT st = PrepareFirstPages(path, handle, 0);
    if (st != IsrDefs::OK_STATUS)
        return st;
    return CompletePages(*path, handle);
}

// Thread entry point. The status of CompletePages is dropped, so callers see progress through
// PagesReady and TotalPages instead.
int IsrViewDocLaunch::PageWorker(void* raw) {
    std::unique_ptr<PageWorkerBlock> block(static_cast<PageWorkerBlock*>(raw));
    IsrViewDocLaunch* doc = block->doc;
    doc->CompletePages(block->path, block->handle.get());
    // The token is copied out first, because once it is signalled the document may be destroyed by
    // the thread waiting in CancelPageWorker. The block, with its handle copy, is freed before the
    // signal for the same reason; nothing of doc may be touched after it.
    SysSemaphore worker = doc->worker_token_;
    block.reset();
    SemSignal(worker);
    return 0;
}

// Stops the worker and waits for its end; without a worker it returns at once. If the worker has
// already finished, both tokens are free and the takes succeed immediately. The tokens exist until
// this call, so HasPageWorker stays true even after the worker has ended by itself.
void IsrViewDocLaunch::CancelPageWorker() {
    if (!page_token_ || !worker_token_ || cancel_.load())
        return;
    // Set before the page token is taken, so a worker that gets the token first still sees the
    // request and writes no further page.
    cancel_ = 1;
    SemTake(page_token_, -1);   // the worker ends the page it writes and stops
    SemTake(worker_token_, -1); // the worker has ended
    SemDestroy(page_token_);
    SemDestroy(worker_token_);
    page_token_ = nullptr;
    worker_token_ = nullptr;
}

// ---- Launching ------------------------------------------------------------------

IsrDefs::ISTAT IsrViewDocLaunch::ConnectEditorDocument() {
    editor_doc_.reset();
    if (!app_)
        return IsrDefs::VIEWER_LAUNCH_ERROR;
    std::unique_ptr<IsrViewerOLeDocAPI> made;
    if (IsrViewerOLeDocAPI::CreateDocumentDispatch(*app_, this, &made) != 0)
        return IsrDefs::VIEWER_LAUNCH_ERROR;
    editor_doc_ = std::move(made);
    return IsrDefs::OK_STATUS;
}

// Launch with a place to save back to. The old target is dropped first, so a failed launch leaves
// none behind, and a duplicate is kept, so the caller's own target object is not needed later.
IsrDefs::ISTAT IsrViewDocLaunch::Launch(IsrLaunchDefs::SYNCH_MODE mode, IsrHostDocHandle* handle,
                                        IsrHostDocModify* target, long page,
                                        LaunchCallback callback, void* data,
                                        int keep_completion_time, int show) {
    save_target_.reset();
    if (!target)
        return IsrDefs::PARAMETER_ERROR;
    const IsrDefs::ISTAT st = LaunchCore(true, show ? 3 : 1, mode, handle, page, callback, data);
    if (st == IsrDefs::OK_STATUS) {
        save_target_.reset(target->Duplicate());
        // The saver then receives 0 instead of the time at which the pages were completed.
        if (!keep_completion_time)
            completion_time_ = 0;
    }
    return st;
}

// Without a save target CanSaveDoc answers CALL_ERROR and SaveDocToApp returns OK without saving.
IsrDefs::ISTAT IsrViewDocLaunch::Launch(IsrLaunchDefs::SYNCH_MODE mode, IsrHostDocHandle* handle,
                                        long page, LaunchCallback callback, void* data, int show) {
    save_target_.reset();
    return LaunchCore(false, show ? 3 : 1, mode, handle, page, callback, data);
}

// The common path of launching, printing and burning. Pages are prepared, the editor opens the
// temporary file, the callback runs, the window is set up and the remaining pages go to the
// worker. open_mode 0 only opens the file, 1 also sets the background, and 3 also shows the window
// and the wanted page.
IsrDefs::ISTAT IsrViewDocLaunch::LaunchCore(bool with_target, int open_mode,
                                            IsrLaunchDefs::SYNCH_MODE mode,
                                            IsrHostDocHandle* handle, long page,
                                            LaunchCallback callback, void* data) {
    if (closed_)
        return IsrDefs::CALL_ERROR;
    if (!handle)
        return IsrDefs::PARAMETER_ERROR;
    // A relaunch stops the worker of the previous one first.
    CancelPageWorker();
    cancel_ = 0;
    synch_mode_ = mode;
    int32_t pages = 0;
    // The worker pays off from two pages on. A single page, an unknown page count or synchronous
    // mode prepares the whole document before the editor opens it.
    const bool asynch = mode == IsrLaunchDefs::SM_ASYNCH &&
                        handle->GetNumofPages(pages) == IsrDefs::OK_STATUS && pages >= 2;
    std::unique_ptr<IsrHostDocHandle> copy;
    std::string path;
    // When memory is short, the failure is reported as a memory problem whatever step it came
    // from. The temporary file stays until the next launch or the destructor removes it.
    auto fail = [&](IsrDefs::ISTAT st) {
        if (!IsrViewerLauncher::InsureAvailableMemory(IsrViewerLauncher::ISR_LN_MEM_1000KB))
            return IsrDefs::MEMORY_ALLOCATION_PROBLEM;
        return st;
    };
    IsrDefs::ISTAT st;
    if (!asynch) {
        st = PrepareWholeDocument(&path, handle);
    } else {
        // The worker reads from its own duplicate, so it does not depend on the caller's handle
        // after Launch has returned.
        copy.reset(handle->Duplicate());
        if (!copy)
            return fail(IsrDefs::MEMORY_ALLOCATION_ERROR);
        // Pages up to the wanted one are made now, so ShowPage below finds it ready: for page 3
        // the pages 0 to 3 are written, pages_ready_ is 4, and 3 is below 4.
        st = PrepareFirstPages(&path, copy.get(), page < 0 ? 0 : page);
    }
    if (st != IsrDefs::OK_STATUS)
        return fail(st);
    // The new editor document shows nothing yet; an old page number would make ShowPage skip its
    // call.
    current_page_ = -1;
    {
        NotRespondingGuard nr;
        BusyDialogGuard busy;
        editor_doc_.reset();
        if ((st = ConnectEditorDocument()) != IsrDefs::OK_STATUS)
            return fail(st);
        int ok = 0;
        const bool called = open_mode == 0
                                ? editor_doc_->Open(path, &ok)
                                : editor_doc_->OpenEx(path, OpenOptions(with_target), &ok);
        if (!called || !ok) {
            editor_doc_->DisconnectAndRelease();
            editor_doc_.reset();
            return fail(IsrDefs::VIEWER_LAUNCH_ERROR);
        }
    }
    // Runs on the launching thread with the file open, after both dialog guards have ended and
    // before the window is shown.
    if (callback)
        callback(this, data);
    if (open_mode != 0) {
        if (!editor_doc_ || !editor_doc_->SetBKColor(orvl::launcher::kViewBackground))
            return fail(IsrDefs::VIEWER_LAUNCH_ERROR);
        if (open_mode == 3) {
            if (!editor_doc_->ShowWindow())
                return fail(IsrDefs::VIEWER_LAUNCH_ERROR);
            // The result is not checked: a page outside the document does not make the launch
            // fail.
            ShowPage(page < 0 ? 0 : page);
        }
    }
    if (asynch && creator_) {
        // Both tokens are signalled once to make them free. The worker token is then taken on the
        // worker's behalf and comes back when PageWorker ends, which is what CancelPageWorker
        // waits for. The page token stays free for the worker to take page by page.
        worker_token_ = SemCreate(1);
        page_token_ = SemCreate(1);
        if (worker_token_)
            SemSignal(worker_token_);
        if (page_token_)
            SemSignal(page_token_);
        bool started = false;
        // make_unique takes the copy by reference and moves it only into a block that was
        // allocated, so after a failed allocation the copy is still here for the fallback.
        if (worker_token_ && page_token_ && SemTake(worker_token_, 0) == 0) {
            // Without memory for the block the pages are completed here.
            std::unique_ptr<PageWorkerBlock> block = orvl::osglue::guarded(
                [&] { return std::make_unique<PageWorkerBlock>(this, path, std::move(copy)); },
                [] { return std::unique_ptr<PageWorkerBlock>(); });
            if (block) {
                if (SysThread thread = ThreadCreate(&IsrViewDocLaunch::PageWorker, block.get())) {
                    block.release(); // the worker frees it
                    ThreadDestroy(thread);
                    started = true;
                } else {
                    // No thread took the block, so the handle comes back before the block is
                    // freed; CompletePages below still works with it.
                    copy = std::move(block->handle);
                }
            }
        }
        // Without tokens, block or thread the launch still succeeds, but the caller waits until
        // the pages are done. The tokens are cleared afterwards so that nobody waits for a worker
        // that does not exist.
        if (!started) {
            st = CompletePages(path, copy.get());
            copy.reset();
            if (worker_token_)
                SemDestroy(worker_token_);
            if (page_token_)
                SemDestroy(page_token_);
            worker_token_ = page_token_ = nullptr;
            return st;
        }
    }
    return IsrDefs::OK_STATUS;
}

// ---- Show and navigation ---------------------------------------------------------

IsrDefs::ISTAT IsrViewDocLaunch::Show(int show) {
    if (closed_ || !editor_doc_ || (show && pages_ready_ == 0))
        return IsrDefs::CALL_ERROR;
    const bool ok = show ? editor_doc_->ShowWindow() : editor_doc_->HideWindow();
    return ok ? IsrDefs::OK_STATUS : IsrDefs::VIEWER_LAUNCH_ERROR;
}

// The three refusals differ. With 10 pages in total and 3 ready, page 12 is a PARAMETER_ERROR,
// page 5 is INFO_NOT_AVAILABLE and can be tried again later, and page 2 is shown. A page already
// on display is not sent to the editor again.
IsrDefs::ISTAT IsrViewDocLaunch::ShowPage(long page) {
    if (closed_ || !editor_doc_)
        return IsrDefs::CALL_ERROR;
    if (page < 0 || page >= total_pages_)
        return IsrDefs::PARAMETER_ERROR;
    if (page >= pages_ready_)
        return IsrDefs::INFO_NOT_AVAILABLE;
    if (page == current_page_)
        return IsrDefs::OK_STATUS;
    int ok = 0;
    if (!editor_doc_->ShowPage(int32_t(page), &ok) || !ok)
        return IsrDefs::VIEWER_LAUNCH_ERROR;
    current_page_ = page;
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT IsrViewDocLaunch::Refresh(long page) {
    if (closed_ || !editor_doc_)
        return IsrDefs::CALL_ERROR;
    // Forgets the current page so that ShowPage calls the editor even for the page already on
    // display; hiding and showing the window then follows.
    current_page_ = -1;
    const IsrDefs::ISTAT st = ShowPage(page);
    if (st != IsrDefs::OK_STATUS)
        return st;
    if (!editor_doc_->HideWindow() || !editor_doc_->ShowWindow())
        return IsrDefs::VIEWER_LAUNCH_ERROR;
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT IsrViewDocLaunch::MoveViewWindow(int x, int y, int width, int height, int repaint) {
    if (closed_ || !editor_doc_)
        return IsrDefs::CALL_ERROR;
    // The editor call takes 16-bit values, so position and size have to lie between -32768 and
    // 32767.
    return editor_doc_->MoveViewWindow(int16_t(x), int16_t(y), int16_t(width), int16_t(height),
                                       repaint)
               ? IsrDefs::OK_STATUS
               : IsrDefs::VIEWER_LAUNCH_ERROR;
}

IsrDefs::ISTAT IsrViewDocLaunch::ResetCommandQueue() {
    if (closed_ || !editor_doc_)
        return IsrDefs::CALL_ERROR;
    return editor_doc_->ResetCommandQueue() ? IsrDefs::OK_STATUS : IsrDefs::VIEWER_LAUNCH_ERROR;
}

IsrDefs::ISTAT IsrViewDocLaunch::SetDocSizes(long width, long height, long x_res, long y_res,
                                             int keep) {
    if (closed_ || !editor_doc_)
        return IsrDefs::CALL_ERROR;
    NotRespondingGuard nr;
    BusyDialogGuard busy;
    int ok = 0;
    if (!editor_doc_->ImageSize(int32_t(width), int32_t(height), int32_t(x_res), int32_t(y_res),
                                keep, &ok))
        return IsrDefs::VIEWER_LAUNCH_ERROR;
    // A call that did not get through is VIEWER_LAUNCH_ERROR; a call the editor answered with no
    // is INTERNAL_ERROR.
    return ok ? IsrDefs::OK_STATUS : IsrDefs::INTERNAL_ERROR;
}

// Marks page by page from first_page to the highest page in the list; entries before first_page
// are skipped. With entries on pages 0, 2 and 5 of a six-page document and only pages 0 to 2
// ready, pages 0 and 2 are marked, last_complete_page becomes 4 and not_ready 1, and the result is
// INFO_NOT_AVAILABLE.
IsrDefs::ISTAT IsrViewDocLaunch::Mark(const IsrViewMarking* marking, int clear_pages,
                                      long first_page, long* last_complete_page, long* not_ready) {
    if (closed_ || !editor_doc_)
        return IsrDefs::CALL_ERROR;
    if (!marking || marking->Size() <= 0)
        return IsrDefs::PARAMETER_ERROR;
    const long shown = current_page_;
    long missing = 0;
    long last_complete = -1;
    long last_page = first_page;
    for (int32_t i = 0; i < marking->Size(); ++i)
        if (marking->Get(i)->page > last_page)
            last_page = marking->Get(i)->page;
    for (long page = first_page; page <= last_page; ++page) {
        bool has_entries = false;
        bool left = false;
        for (int32_t i = 0; i < marking->Size() && !left; ++i) {
            const IsrViewMarker* m = marking->Get(i);
            if (m->page != page)
                continue;
            // After the first page that could not be shown, later pages are only counted, one for
            // each page with entries. This keeps everything up to last_complete complete and
            // avoids a wait for each of them.
            if (missing > 0) {
                ++missing;
                left = true;
                break;
            }
            // Showing and clearing happen once, at the page's first entry; clearing again would
            // wipe the marks just set.
            if (!has_entries) {
                has_entries = true;
                IsrDefs::ISTAT st = ShowPage(page);
                if (st == IsrDefs::INFO_NOT_AVAILABLE || st == IsrDefs::VIEWER_LAUNCH_ERROR) {
                    orvl::launcher::wait_serving(kMarkRetryMs);
                    st = ShowPage(page);
                }
                if (st != IsrDefs::OK_STATUS) {
                    ++missing;
                    left = true;
                    break;
                }
                if (clear_pages &&
                    !editor_doc_->Mark(page, 0, 0, 0, 0, orvl::launcher::kMarkClearFlag))
                    return IsrDefs::VIEWER_LAUNCH_ERROR;
            }
            if (!editor_doc_->Mark(m->page, m->left, m->top, m->right, m->bottom, m->style))
                return IsrDefs::VIEWER_LAUNCH_ERROR;
        }
        // Pages between the marked ones lose their old marks too, as far as they are ready.
        if (!has_entries && clear_pages && missing == 0 && page < pages_ready_ &&
            !editor_doc_->Mark(page, 0, 0, 0, 0, orvl::launcher::kMarkClearFlag))
            return IsrDefs::VIEWER_LAUNCH_ERROR;
        if (missing == 0)
            last_complete = page;
    }
    // The loop moved the editor to the marked pages, so the page shown before is brought back. The
    // reset to -1 forces the call; a value of -1 in shown means there was no page to return to.
    if (shown >= 0) {
        current_page_ = -1;
        ShowPage(shown);
    }
    if (last_complete_page)
        *last_complete_page = last_complete;
    if (not_ready)
        *not_ready = missing;
    return missing > 0 ? IsrDefs::INFO_NOT_AVAILABLE : IsrDefs::OK_STATUS;
}

// ---- Burn-in -------------------------------------------------------------------

IsrDefs::ISTAT IsrViewDocLaunch::BurnInAnnotations() {
    if (closed_ || !editor_doc_)
        return IsrDefs::CALL_ERROR;
    NotRespondingGuard nr;
    BusyDialogGuard busy;
    return editor_doc_->MergeAllAnnotations(1) ? IsrDefs::OK_STATUS : IsrDefs::VIEWER_LAUNCH_ERROR;
}

// Does a whole burn in one call: open, wait for every page, merge, save through the policy. It
// opens its own editor document, so one that is already open is refused.
IsrDefs::ISTAT IsrViewDocLaunch::BurnInAnnotations(IsrHostDocHandle* handle,
                                                   IsrHostDocModify* target) {
    if (closed_ || editor_doc_)
        return IsrDefs::CALL_ERROR;
    if (!handle || !target)
        return IsrDefs::PARAMETER_ERROR;
    IsrDefs::ISTAT st;
    {
        NotRespondingGuard nr;
        st = LaunchCore(true, 0, IsrLaunchDefs::SM_SYNCH, handle, 0, nullptr, nullptr);
    }
    completion_time_ = 0;
    if (st != IsrDefs::OK_STATUS)
        return st;
    // Needed before the event below, because SaveDocToApp writes to save_target_ and without it
    // would return OK with nothing saved.
    save_target_.reset(target->Duplicate());
    int32_t pages = 0;
    if (handle->GetNumofPages(pages) != IsrDefs::OK_STATUS)
        pages = 1;
    {
        FolioAccess doc;
        st = doc.Open(temp_path_.c_str(), FolioDefs::ACCESS_READ, 1);
        if (st != IsrDefs::OK_STATUS)
            return st;
        // Every page must be ready; a failed page or the wait's limit ends
        // the burn without merging or saving anything.
        const uint64_t end = orvl::osglue::clock::now_ms() + kBurnPageWaitMs;
        // One time limit covers all pages together, not each page. Readiness is tested before the
        // clock, so pages that are already finished pass even after the limit.
        for (long page = 0; page < pages; ++page) {
            for (;;) {
                FolioDefs::QCD_PAGE_STATUS state = FolioDefs::PAGE_FAILED;
                st = doc.PageIsReady(&state, page);
                if (st != IsrDefs::OK_STATUS)
                    return st;
                if (state == FolioDefs::PAGE_READY)
                    break;
                if (state == FolioDefs::PAGE_FAILED || orvl::osglue::clock::now_ms() >= end)
                    return IsrDefs::CORRUPTED_DOCUMENT_ERROR;
                orvl::launcher::wait_serving(kBurnPollMs);
            }
            FolioPageInfo info;
            // The information itself is not used; a page whose information cannot be read stops
            // the burn before the merge.
            if ((st = doc.GetPageInfo(page, info)) != IsrDefs::OK_STATUS)
                return st;
        }
        // The read access ends before the editor merges and saves the document.
        doc.Close();
    }
    if (!editor_doc_ || !editor_doc_->MergeAllAnnotationsAndSave(1))
        return IsrDefs::VIEWER_LAUNCH_ERROR;
    // The policy saves the merged document into the target; a failed save
    // is the burn's result.
    last_save_status_ = IsrDefs::OK_STATUS;
    // SaveDocToApp and ViewerSaveToQCD, when called from the policy, leave a failure in
    // last_save_status_. The policy's own return value does not reach this point.
    st = ReportDocEvent(IsrLaunchDefs::VE_SAVE);
    if (st != IsrDefs::OK_STATUS)
        return st;
    return last_save_status_;
}

// ---- Printing -----------------------------------------------------------------

IsrDefs::ISTAT IsrViewDocLaunch::PrintCall(int annotations, int first, int last, int copies,
                                           int direct, const char* device, const char* driver,
                                           const char* port) {
    NotRespondingGuard nr;
    BusyDialogGuard busy;
    return editor_doc_->PrintAll(annotations, int16_t(first), int16_t(last), direct,
                                 device ? device : "", driver ? driver : "", port ? port : "",
                                 int16_t(copies))
               ? IsrDefs::OK_STATUS
               : IsrDefs::VIEWER_LAUNCH_ERROR;
}

IsrDefs::ISTAT IsrViewDocLaunch::Print(int annotations, uint64_t owner) {
    if (closed_ || !editor_doc_)
        return IsrDefs::CALL_ERROR;
    NotRespondingGuard nr;
    BusyDialogGuard busy;
    return editor_doc_->PrintOn(owner, annotations) ? IsrDefs::OK_STATUS
                                                    : IsrDefs::VIEWER_LAUNCH_ERROR;
}

IsrDefs::ISTAT IsrViewDocLaunch::Print(int annotations, int first, int last, int copies, int direct,
                                       const char* device, const char* driver, const char* port) {
    if (closed_ || !editor_doc_)
        return IsrDefs::CALL_ERROR;
    return PrintCall(annotations, first, last, copies, direct, device, driver, port);
}

// Opens the document only to print it, with no window setup. The opened document stays connected,
// so a further print goes through the overload without a handle; this one then answers CALL_ERROR.
IsrDefs::ISTAT IsrViewDocLaunch::Print(IsrHostDocHandle* handle, int annotations, uint64_t owner) {
    if (closed_ || editor_doc_)
        return IsrDefs::CALL_ERROR;
    const IsrDefs::ISTAT st =
        LaunchCore(false, 0, IsrLaunchDefs::SM_SYNCH, handle, 0, nullptr, nullptr);
    last_printed_page_ = 0;
    if (st != IsrDefs::OK_STATUS) {
        // An editor document left in editor_doc_ would make the next attempt fail with CALL_ERROR.
        ReleaseEditorDocument();
        return st;
    }
    return Print(annotations, owner);
}

IsrDefs::ISTAT IsrViewDocLaunch::Print(IsrHostDocHandle* handle, int annotations, int first,
                                       int last, int copies, int direct, const char* device,
                                       const char* driver, const char* port) {
    if (closed_ || editor_doc_)
        return IsrDefs::CALL_ERROR;
    const IsrDefs::ISTAT st =
        LaunchCore(false, 0, IsrLaunchDefs::SM_SYNCH, handle, 0, nullptr, nullptr);
    last_printed_page_ = 0;
    if (st != IsrDefs::OK_STATUS) {
        ReleaseEditorDocument();
        return st;
    }
    return PrintCall(annotations, first, last, copies, direct, device, driver, port);
}

IsrDefs::ISTAT IsrViewDocLaunch::PrintSetup(uint64_t owner) {
    // The setup needs a connection but no opened file. A connection made here stays in
    // editor_doc_.
    if (!editor_doc_ && ConnectEditorDocument() != IsrDefs::OK_STATUS)
        return IsrDefs::VIEWER_LAUNCH_ERROR;
    NotRespondingGuard nr;
    BusyDialogGuard busy;
    return editor_doc_->PrintOnSetup(owner) ? IsrDefs::OK_STATUS : IsrDefs::VIEWER_LAUNCH_ERROR;
}

// ---- Saving back ------------------------------------------------------------------

IsrDefs::ISTAT IsrViewDocLaunch::CanSaveDoc(int save_as, int* can_save) {
    if (!save_target_)
        return IsrDefs::CALL_ERROR;
    return save_target_->CanModifyDoc(save_as, can_save);
}

namespace {
// Disables the editor's main window while a save runs (there is no window
// to disable across processes; the launcher's window lookup is kept so an
// unreachable editor is seen the same way).
} // namespace

// Has the editor write its changes into the file it has open. Copying that file to the save target
// is the separate step of SaveDocToApp.
IsrDefs::ISTAT IsrViewDocLaunch::ViewerSaveToQCD() {
    if (launched_doc_id_ == 0 || !save_target_)
        return IsrDefs::CALL_ERROR;
    if (!editor_doc_)
        return IsrDefs::VIEWER_LAUNCH_ERROR;
    NotRespondingGuard nr;
    BusyDialogGuard busy;
    int ok = 0;
    if (!editor_doc_->Save(&ok) || !ok) {
        // A burn into a target reports the failed save as its result.
        last_save_status_ = IsrDefs::VIEWER_LAUNCH_ERROR;
        return IsrDefs::VIEWER_LAUNCH_ERROR;
    }
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT IsrViewDocLaunch::SaveDocToApp(IsrLaunchDefs::VIEWER_EVENT event) {
    if (launched_doc_id_ == 0)
        return IsrDefs::CALL_ERROR;
    if (!save_target_)
        return IsrDefs::OK_STATUS;
    const IsrDefs::ISTAT st = SaveToTarget(event);
    last_save_status_ = st;
    return st;
}

IsrDefs::ISTAT IsrViewDocLaunch::SaveToTarget(IsrLaunchDefs::VIEWER_EVENT event) {
    IsrDefs::ISTAT st;
    {
        // The saver lives in its own block, so it is gone before the target is asked for the new
        // title and id.
        IsrQCDHostSaver saver(temp_path_, *save_target_, event == IsrLaunchDefs::VE_SAVE_AS,
                              completion_time_.load());
        st = saver.GetSaveStatus();
    }
    if (st != IsrDefs::OK_STATUS)
        return st;
    char title[256] = {};
    // A target that gives no title leaves the editor's title as it is.
    if (save_target_->GetNewTitle(title, sizeof title) == IsrDefs::OK_STATUS && editor_doc_ &&
        !editor_doc_->SetTitle(title))
        return IsrDefs::VIEWER_LAUNCH_ERROR;
    // Other events, such as an export, store the document without changing the id that
    // GetLaunchedDocId reports.
    if (event == IsrLaunchDefs::VE_SAVE || event == IsrLaunchDefs::VE_SAVE_AS)
        saved_doc_id_ = save_target_->GetSavedDocId();
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT IsrViewDocLaunch::CloseDoc() {
    if (launched_doc_id_ == 0)
        return IsrDefs::CALL_ERROR;
    // No member is read after this call; keep it so, since the launcher is handling this very
    // object.
    if (launcher_)
        launcher_->Close(this, 1);
    return IsrDefs::OK_STATUS;
}

// The id of the last save wins over the launched one: launched as 17 and saved as 42 gives 42.
// With neither, id is set to 0 and the result is CALL_ERROR.
IsrDefs::ISTAT IsrViewDocLaunch::GetLaunchedDocId(long* id) {
    if (!id)
        return IsrDefs::PARAMETER_ERROR;
    *id = saved_doc_id_ > 0 ? saved_doc_id_ : launched_doc_id_;
    return *id == 0 ? IsrDefs::CALL_ERROR : IsrDefs::OK_STATUS;
}

// ---- Editor events --------------------------------------------------------------

IsrDefs::ISTAT IsrViewDocLaunch::ReportDocEvent(IsrLaunchDefs::VIEWER_EVENT event) {
    if (launched_doc_id_ == 0)
        return IsrDefs::CALL_ERROR;
    if (event != IsrLaunchDefs::VE_DATA_CHANGED && policy_)
        policy_->OnViewerEvent(launcher_, this, event);
    return IsrDefs::OK_STATUS;
}

int IsrViewDocLaunch::OnEditorDocEvent(int dispid, int argument) {
    switch (dispid) {
    case am::DOC_ON_DATA_CHANGE:
        ReportDocEvent(IsrLaunchDefs::VE_DATA_CHANGED);
        return 0;
    // Save and save-as answer 1 whatever comes of the event, while export and send answer 1 only
    // when a document is launched.
    case am::DOC_ON_SAVE:
        ReportDocEvent(IsrLaunchDefs::VE_SAVE);
        return 1;
    case am::DOC_ON_SAVE_AS:
        ReportDocEvent(IsrLaunchDefs::VE_SAVE_AS);
        return 1;
    case am::DOC_ON_EXPORT:
        return ReportDocEvent(IsrLaunchDefs::VE_EXPORT) == IsrDefs::OK_STATUS ? 1 : 0;
    case am::DOC_ON_SEND:
        return ReportDocEvent(IsrLaunchDefs::VE_SEND) == IsrDefs::OK_STATUS ? 1 : 0;
    case am::DOC_ON_CLOSE:
        ReportDocEvent(IsrLaunchDefs::VE_CLOSED);
        return 0;
    case am::DOC_ON_PRINT_PAGE:
        // Stored before the report, so a policy that asks LastPrintedPage during the event already
        // sees the new value. For a print-only document -1 is reported as its closing; other
        // numbers are just kept.
        last_printed_page_ = argument;
        if (argument == -1 && print_only_)
            ReportDocEvent(IsrLaunchDefs::VE_CLOSED);
        return 0;
    default:
        return 0;
    }
}
