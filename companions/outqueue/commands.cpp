// The fax manager's job commands: Stop, Delete, Resend and Open, with the
// rules that enable them.
#include "outqueue/mainframe.h"
#include "outqueue/strings.h"

#include "txjournal/confirm_delete.h"

#include "osglue/sysclock.h"
#include "pageops/pageops.h"

#include <QAction>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>

namespace orvl::outqueue {

namespace {

// Slot in the user's data from which confirm_preference reads one byte; 0 there means jobs are
// deleted without a question.
constexpr std::uint16_t kSlotConfirmDelete = 1002;
constexpr std::uint32_t kTempFolder = 0x0600000F;
constexpr std::uint32_t kJobFlagMemo = 4;
constexpr std::uint32_t kSendJob = 12;     // the id is a fax job (4) passed on (8)
constexpr std::uint32_t kSendJobMemo = 13; // ... sent without its document (1)

// Display states 5 to 8 count as in progress. A job in one of them has to be stopped before
// DeleteJob can succeed, because DeleteJob only waits for the job to come to rest and never stops
// it itself.
bool running(JobDisplayState s) {
    return s >= 5 && s <= 8;
}

ConfirmDeleteTexts confirm_texts() {
    ConfirmDeleteTexts t;
    t.caption = QCoreApplication::translate("outqueue", "Orvella Confirm Delete");
    t.label = QCoreApplication::translate("outqueue", "Delete Item:");
    t.empty_text = OqString(61342);
    return t;
}

// Ends the multi-row deletion's suppression of refills on every way out.
struct Flag {
    // The reference must outlive this object. Setting it back to false a second time does no harm,
    // which lets delete_many clear it early.
    bool& f;
    explicit Flag(bool& flag) : f(flag) { f = true; }
    ~Flag() { f = false; }
};

} // namespace

// Asks the server for the state of each selected row that is the user's own, so the rules work on
// present states and not on those stored at the last reload. Rows of other users keep an empty
// state and cost no query.
std::vector<SelectedJob> CMainFrame::selection_states() const {
    std::vector<SelectedJob> out;
    for (int r : view_->SelectedRows()) {
        SelectedJob j;
        j.own = jobs_.IsOwn(std::size_t(r));
        if (j.own)
            j.state = jobs_.CurrentState(jobs_.GetJobId(std::size_t(r)));
        out.push_back(j);
    }
    return out;
}

bool CMainFrame::IsEnabled(Command command) const {
    if (busy_ || closed_)
        return false;
    return CommandEnabled(command, selection_states(), shutting_down_);
}

// While busy or closed the selection is passed as empty, which CommandEnabled answers with false.
// This also avoids querying the server for states during a deletion's wait.
void CMainFrame::UpdateCommands() {
    const std::vector<SelectedJob> sel =
        busy_ || closed_ ? std::vector<SelectedJob>{} : selection_states();
    auto set = [&](int id, Command c) {
        // An id without an action is skipped.
        if (QAction* a = action(id))
            a->setEnabled(!busy_ && CommandEnabled(c, sel, shutting_down_));
    };
    set(ID_STOP, Command::Stop);
    set(ID_DELETE, Command::Delete);
    set(ID_RESEND, Command::Resend);
    set(ID_OPEN, Command::Open);
    if (QAction* a = action(ID_SELECT_ALL))
        a->setEnabled(!shutting_down_ && !busy_);
}

// Returns nonzero when a deletion must be confirmed. The answer starts at 1, and a failed read
// shows the error and still returns 1, so in doubt the user is asked.
std::uint8_t CMainFrame::confirm_preference() {
    std::uint32_t user = 0;
    std::uint8_t pref = 1;
    DsaResult rc = DsaGetCurrentUserInfo(nullptr, &user);
    if (rc == 0)
        rc = DsaGetUserData(user, kSlotConfirmDelete, 1, &pref);
    if (rc != 0) {
        OqMessage(this, ErrorStringOf(rc), BoxKind::Error);
        return 1;
    }
    return pref;
}

void CMainFrame::wait_step(std::int64_t ms) {
    // The window keeps painting and answering while the server lets the job
    // go; the view takes no input meanwhile.
    QEventLoop loop;
    // The duration is counted in nanoseconds and the timer takes milliseconds: 250,000,000 becomes
    // 250. Anything shorter than one millisecond is raised to 1, so the timer does not fire at
    // once and turn the polling into a busy loop.
    const auto ns = osglue::clock::real_duration(ms).count();
    QTimer::singleShot(int(std::max<std::int64_t>(1, ns / 1000000)), &loop, &QEventLoop::quit);
    loop.exec();
}

void CMainFrame::OnStop() {
    if (busy_ || shutting_down_)
        return;
    // Each pass takes the first selected row and deselects it at the end, so the selection shrinks
    // until it is empty. Reading the selection again each time avoids relying on a list that the
    // deselecting has changed.
    for (;;) {
        const std::vector<int> sel = view_->SelectedRows();
        if (sel.empty())
            break;
        const int row = sel.front();
        const std::uint32_t job = jobs_.GetJobId(std::size_t(row));
        if (jobs_.IsOwn(std::size_t(row))) {
            const auto state = jobs_.CurrentState(job);
            // Rows that are not the user's, can't be read or are in a state that can't be stopped
            // are only deselected. The state is read again here because it may have changed since
            // the command was enabled.
            if (state && StopsIn(*state)) {
                if (DsaResult rc = DsaJobStop(job)) {
                    OqMessage(this, ErrorStringOf(rc), BoxKind::Error);
                    // Leaving before the deselection keeps the failed row and those after it
                    // selected, so the user can see where stopping ended.
                    break;
                }
            }
        }
        view_->SetRowSelected(row, false);
    }
    UpdateCommands();
}

// Joins four pieces: opening text, title, a tail for the state and the closing text. A failed job
// with connection id "Branch 2" gives text 61333, "Branch 2", 61335 and 61338. States other than
// on hold and failed share tail 61337.
QString CMainFrame::question(int row, JobDisplayState state) const {
    QString title = QString::fromStdString(jobs_.Row(std::size_t(row)).connection_id);
    if (title.isEmpty())
        title = OqString(61334);
    const int tail = state == JDS_ON_HOLD ? 61336 : state == JDS_FAILED ? 61335 : 61337;
    return OqString(61333) + title + OqString(tail) + OqString(61338);
}

// Returns true only when the server has deleted the job. The row stays in the list, since neither
// this method nor DeleteJob removes it; that is left to a later refill.
bool CMainFrame::stop_and_delete(std::uint32_t job, JobDisplayState state) {
    if (running(state) && DsaJobStop(job) != 0) {
        OqMessage(this, 61285);
        return false;
    }
    // DeleteJob may call wait_step, whose nested event loop lets user events in before this call
    // returns. The busy flag makes the command handlers return early meanwhile, so no second
    // deletion can start inside the first.
    busy_ = true;
    view_->setEnabled(false);
    UpdateCommands();
    const bool ok = jobs_.DeleteJob(job, [this](std::int64_t ms) { wait_step(ms); });
    busy_ = false;
    // A shutdown may have begun during the wait, so the view is not simply enabled again.
    view_->setEnabled(!shutting_down_);
    UpdateCommands();
    if (!ok)
        OqMessage(this, 61286);
    return ok;
}

void CMainFrame::OnDelete() {
    if (busy_ || shutting_down_ || closed_)
        return;
    if (jobs_.CountSelected() < 2)
        delete_one();
    else
        delete_many();
    UpdateCommands();
}

void CMainFrame::delete_one() {
    const std::vector<int> sel = view_->SelectedRows();
    if (sel.empty() || !jobs_.IsOwn(std::size_t(sel.front())))
        return;
    const int row = sel.front();
    const std::uint32_t job = jobs_.GetJobId(std::size_t(row));
    const auto state = jobs_.CurrentState(job);
    if (!state)
        return;
    // A job in progress must still be readable before the user is asked about it; otherwise the
    // message appears and nothing is deleted.
    if (running(*state)) {
        auto rec = std::make_unique<JobRecord>();
        std::uint32_t type = 0;
        if (DsaGetJobInfo(job, &type, rec.get()) != 0) {
            OqMessage(this, 61285);
            return;
        }
    }
    if (*state < 2 || *state > 9)
        return;
    // With the preference at 0 the dialog is skipped. Otherwise any answer but Yes, including
    // closing the dialog, leaves the job alone.
    if (confirm_preference() != 0) {
        CConfirmDeleteDialog ask(question(row, *state), CConfirmDeleteDialog::IDD_SINGLE, this,
                                 confirm_texts());
        if (ask.DoModal() != CConfirmDeleteDialog::ID_YES)
            return;
    }
    stop_and_delete(job, *state);
}

// Walks the list by index while jobs are being deleted. That works because deleted jobs keep their
// rows until the refill at the end; a refill in between would shift the rows under the index.
void CMainFrame::delete_many() {
    Flag suppress(multi_delete_);
    // Counted once at the start and lowered for each selected row met, so the walk can end early:
    // with rows 3 and 7 selected out of 100, it stops after row 7.
    std::size_t left = jobs_.CountSelected();
    const std::uint8_t pref = confirm_preference();
    bool yes_all = false;
    int deleted = 0;
    for (std::size_t i = 0; i < jobs_.GetCount() && left > 0; ++i) {
        if (!jobs_.IsSelected(i))
            continue;
        --left;
        if (!jobs_.IsOwn(i))
            continue;
        const std::uint32_t job = jobs_.GetJobId(i);
        const auto state = jobs_.CurrentState(job);
        if (!state)
            continue;
        if (running(*state)) {
            auto rec = std::make_unique<JobRecord>();
            std::uint32_t type = 0;
            if (DsaResult rc = DsaGetJobInfo(job, &type, rec.get())) {
                OqMessage(this, rc == DSAERR_DATABASE_FAULT ? 61285 : ErrorStringOf(rc),
                          rc == DSAERR_DATABASE_FAULT ? BoxKind::Information : BoxKind::Error);
                // An unreadable running job ends the whole deletion, not just this row; the jobs
                // already deleted still lead to the refill below.
                break;
            }
        }
        if (*state < 2 || *state > 9)
            continue;
        // Once Yes to All has been given, or with the preference at 0, the remaining rows are
        // deleted without a dialog.
        if (!yes_all && pref != 0) {
            CConfirmDeleteDialog ask(question(int(i), *state), CConfirmDeleteDialog::IDD_MULTI,
                                     this, confirm_texts());
            const int answer = ask.DoModal();
            // The row is deselected whatever the answer, so rows already dealt with no longer show
            // as selected. After Cancel, only the rows not yet reached stay selected.
            view_->SetRowSelected(int(i), false);
            if (answer == CConfirmDeleteDialog::ID_NO_MULTI)
                continue;
            if (answer == CConfirmDeleteDialog::ID_CANCEL)
                break;
            if (answer == CConfirmDeleteDialog::ID_YES_ALL)
                yes_all = true;
        } else {
            view_->SetRowSelected(int(i), false);
        }
        if (!stop_and_delete(job, *state))
            break;
        ++deleted;
    }
    if (deleted > 0 || refill_pending_) {
        // The guard object would hold the flag until the method returns, which is too late for
        // this refill, so it is cleared by hand first.
        multi_delete_ = false;
        refill();
    }
}

void CMainFrame::OnResend() {
    if (busy_ || !IsEnabled(Command::Resend))
        return;
    // IsEnabled has just confirmed exactly one selected row, so front() is valid.
    const std::vector<int> sel = view_->SelectedRows();
    const std::uint32_t job = jobs_.GetJobId(std::size_t(sel.front()));
    auto rec = std::make_unique<JobRecord>();
    std::uint32_t type = 0;
    std::uint32_t flags = kSendJob;
    // The type is tested before the flags because the record buffer is shared by print and fax
    // jobs. If the job can't be read, the plain fax flags are used.
    if (DsaGetJobInfo(job, &type, rec.get()) == 0 && type == DSA_JOB_FAX &&
        (rec->fax.job_flags & kJobFlagMemo))
        flags = kSendJobMemo;
    DocXExaminedDocument(job, 1);
    // Without a send service the result is 1, which counts as a failure. The old job is deleted
    // only after a result of 0, so a failed or abandoned resend loses nothing.
    const std::uint32_t rc = services_.send ? services_.send(job, flags) : 1;
    if (rc == 0)
        DsaDeleteJob(job);
}

void CMainFrame::OnOpen() {
    if (busy_ || !IsEnabled(Command::Open))
        return;
    OpenRow(view_->SelectedRows().front(), false);
}

void CMainFrame::OpenRow(int row, bool from_double_click) {
    if (busy_ || shutting_down_ || row < 0 || std::size_t(row) >= jobs_.GetCount())
        return;
    const CJobAttributes& r = jobs_.Row(std::size_t(row));
    // A double click does not pass through IsEnabled as the Open command does, so ownership and
    // state are checked here by the same rule.
    if (from_double_click) {
        const auto state =
            jobs_.IsOwn(std::size_t(row)) ? jobs_.CurrentState(r.job_id) : std::nullopt;
        if (!state || !ResendsIn(*state))
            return;
    }
    // The job's own id is the fallback document, used when the job names no source documents or
    // when joining them fails.
    std::uint32_t doc = r.job_id;
    if (r.related[0] && r.related[1]) {
        // Joined documents are remembered by job id, so opening the same job again shows the
        // earlier copy instead of making another in the temporary folder.
        auto made = std::find_if(combined_.begin(), combined_.end(),
                                 [&](const auto& p) { return p.first == r.job_id; });
        if (made != combined_.end()) {
            doc = made->second;
        } else {
            QGuiApplication::setOverrideCursor(Qt::WaitCursor);
            DocXDocumentInfo info{};
            std::uint32_t created = 0;
            const std::uint32_t ids[2] = {r.related[0], r.related[1]};
            // The joined document takes its name and title from the second source, while the pages
            // follow the order of ids. It is remembered only if every step succeeds; a half-made
            // one is deleted in the branch below.
            if (DocXGetDocumentInfo(r.related[1], &info) == 0 &&
                DocXAppendDocument(ids, 2, kTempFolder, info.name, info.title, &created) == 0 &&
                created != 0 && DocXExaminedDocument(created, 1) == 0) {
                combined_.emplace_back(r.job_id, created);
                doc = created;
            } else if (created != 0) {
                DocXDeleteDocument(created);
            }
            QGuiApplication::restoreOverrideCursor();
        }
    } else if (r.related[0] || r.related[1]) {
        doc = r.related[0] ? r.related[0] : r.related[1];
    }
    DocXExaminedDocument(doc, 1);
    if (services_.view)
        services_.view(doc);
}

} // namespace orvl::outqueue
