// EDMSUtils: the facade over the indexing client API.
#include "findpanel/findpanel.h"

#include <QCursor>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>

#include <atomic>
#include <cstring>

#include "dochandles/hylclientdoc.h"
#include "dsa/dsa.h"
#include "findpanel/dialogs.h"
#include "findpanel/edmssender.h"
#include "findpanel/prompts.h"
#include "findpanel/strings.h"
#include "indexwire/isrclientapi.h"
#include "osglue/profile.h"
#include "osglue/sysclock.h"
#include "pageops/pageops.h"
#include "querytypes/querytypes.h"
#include "viewgate/viewgate.h"
#include "widgetkit/widgetkit.h"

using orvl::findpanel::Answer;
using orvl::findpanel::EdmsSender;
using orvl::findpanel::FpString;
using orvl::findpanel::Icon;

namespace {

constexpr int kCallError = IsrDefs::CALL_ERROR;
constexpr int kInternalError = IsrDefs::INTERNAL_ERROR;
// Poll interval of a running search, and the default limit of its wait.
constexpr int kPollMs = 1000;
constexpr int kDefaultSearchLimitSeconds = 600;

// -1 not yet known, otherwise the server's answer.
std::atomic<int> g_enabled{-1};

// Seconds a search job may stay queued or running ("EDMS", "Search Wait
// Limit"; 10 minutes when unset).
int64_t search_limit_ms() {
    // Zero or a negative setting also means the default. A setting of 5 gives 5000 ms.
    const int s = ReadProfileInt("EDMS", "Search Wait Limit", kDefaultSearchLimitSeconds);
    return int64_t(s > 0 ? s : kDefaultSearchLimitSeconds) * 1000;
}

std::string doc_title(int32_t document) {
    HYLClientDocHandle doc(document);
    char title[256] = {};
    // An empty title stands for any failure, so callers need no status. The bounded length covers
    // a title that fills the buffer without a terminator.
    if (doc.GetDocTitle(title, sizeof title) != 0)
        return {};
    return std::string(title, strnlen(title, sizeof title));
}

// The user's own objects and the shared Public folder.
IsrDocDomain default_domain() {
    // Starts as an empty list of items. A user or folder that cannot be found is left out and is
    // no error.
    IsrDocDomain d(IsrDomain::LISTED_ITEMS);
    char name[256] = {};
    uint32_t user = 0;
    if (DsaGetCurrentUserInfo(name, &user) == 0 && user)
        d.Add(int32_t(user));
    if (const uint32_t pub = NF_OurFolder(6))
        d.Add(int32_t(pub));
    return d;
}

// Waits for a search job: polls its state once a second in a local event
// loop (the wait message paints, the program answers) while it is queued or
// running, for at most the limit. The status; *state the last state.
int wait_for_job(IsrClientApi* api, int32_t job, QWidget* owner,
                 AutoindexCommon::BKKGROUND_JOB_STATE* state) {
    // Both texts are kept as strings for the whole wait, because the timer handler passes their
    // characters on at each change.
    const std::string first = FpString(orvl::findpanel::IDS_SEARCHING).toStdString();
    const std::string blink = FpString(orvl::findpanel::IDS_SEARCHING_BLINK).toStdString();
    QDialog* wait = UIBeginWaitMessageWParent(first.c_str(), owner);
    *state = AutoindexCommon::JOB_QUEUED;
    int status = 0;
    bool blinking = false;
    // The deadline is fixed before the first poll, so the time each status call takes counts
    // towards the limit.
    const uint64_t end = orvl::osglue::clock::now_ms() + uint64_t(search_limit_ms());
    QEventLoop loop;
    QTimer timer;
    timer.setInterval(int(std::chrono::duration_cast<std::chrono::milliseconds>(
                              orvl::osglue::clock::real_duration(kPollMs))
                              .count()));
    // The handler uses this function's locals by reference. That holds because it runs only inside
    // loop.exec() below, and the timer is stopped before they go.
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        status = api->GetBackgroundJobStatus(job, state);
        // A failed call or a state other than queued and running ends the wait. The caller must
        // look at both the status and the state.
        if (status != 0 ||
            (*state != AutoindexCommon::JOB_QUEUED && *state != AutoindexCommon::JOB_RUNNING)) {
            loop.quit();
            return;
        }
        // Past the limit the status is still 0 and only the state says failed; Search turns that
        // into an internal error. The state was polled just before, so a job that finishes at the
        // last moment still counts.
        if (orvl::osglue::clock::now_ms() >= end) {
            *state = AutoindexCommon::JOB_FAILED;
            loop.quit();
            return;
        }
        // The first change shows the blink text, since the plain one is already up.
        blinking = !blinking;
        if (wait)
            UISetWaitMessage(wait, (blinking ? blink : first).c_str());
    });
    // The first poll comes one interval after the start, so even a quick search waits that long.
    timer.start();
    loop.exec();
    timer.stop();
    if (wait)
        UIEndWaitMessage(wait);
    return status;
}

} // namespace

namespace orvl::findpanel::testhooks {
// Back to "not yet known", so the next Enabled() asks the server again.
void forget_enabled() {
    g_enabled.store(-1);
}
} // namespace orvl::findpanel::testhooks

// Asks early so that the answer is already cached for later calls. No session is opened until a
// call needs one.
EDMSUtils::EDMSUtils(QWidget* owner) : owner_(owner) {
    Enabled();
}

EDMSUtils::~EDMSUtils() {
    if (Enabled())
        CloseEDMS();
}

// The answer is shared by all objects of the process. When the question itself fails nothing is
// cached: this call says 0 and the next one asks again.
int EDMSUtils::Enabled() {
    int value = g_enabled.load();
    if (value == -1) {
        EdmsSender sender;
        int32_t active = 0;
        if (IsrClientApi::IsEdmsActive(&sender, &active) == 0) {
            value = active;
            g_enabled.store(value);
        }
    }
    return value > 0 ? 1 : 0;
}

int EDMSUtils::OpenEDMS() {
    if (!Enabled())
        return kCallError;
    // An earlier session is closed first, along with its query and results.
    CloseEDMS();
    // The sender must exist before the handle is requested, and the API object works through a
    // plain pointer to it. If no handle is given, CloseEDMS takes the sender down again.
    sender_ = std::make_unique<EdmsSender>();
    const int st = IsrClientApi::GetNewEdmsHandle(sender_.get(), &edms_handle_);
    if (st != 0) {
        CloseEDMS();
        return st;
    }
    api_ = std::make_unique<IsrClientApi>(sender_.get(), edms_handle_);
    open_ = 1;
    // The owner is a guarded widget pointer: nothing to attach here.
    return 0;
}

// Can be called on a closed session, since each step checks or resets what it drops. The order
// matters: the API object goes before the sender it points to, and the sender goes last because it
// still carries the release of the handle.
void EDMSUtils::CloseEDMS() {
    if (!Enabled())
        return;
    open_ = 0;
    if (last_results_)
        IsrClientApi::Release(&last_results_);
    last_query_.reset();
    api_.reset();
    if (edms_handle_ && sender_)
        IsrClientApi::ReleaseEdmsHandle(sender_.get(), &edms_handle_);
    edms_handle_ = 0;
    sender_.reset();
}

// Only the pointer is kept and closing does not delete the viewer, so it must outlive its use
// here. A null detaches it, whereas the calls that take an optional viewer leave the old one in
// place on null.
void EDMSUtils::AttachViewer(PNViewApi* viewer) {
    viewer_ = viewer;
}

// Opens the session on first use. After a 0 the methods below may use api_ without a check.
int EDMSUtils::ready() {
    if (!Enabled())
        return kCallError;
    if (!open_)
        return OpenEDMS();
    return 0;
}

// Needs an open session with both a query and its results. searching_ makes this 0 while a search
// is under way, when the event loop could otherwise let results be shown that are about to be
// replaced.
int EDMSUtils::IsResAvailable() {
    return Enabled() && open_ && last_query_ && last_results_ && !searching_ ? 1 : 0;
}

int EDMSUtils::GetEDMSAutoIndexingMask(int32_t* mask) {
    if (const int st = ready())
        return st;
    if (!mask)
        return IsrDefs::PARAMETER_ERROR;
    return api_->GetEdmIndexingMask(mask);
}

int EDMSUtils::SetEDMSAutoIndexingMask(int32_t mask) {
    if (const int st = ready())
        return st;
    return api_->SetEdmIndexingMask(mask);
}

int EDMSUtils::edit_table(int table) {
    if (const int st = ready())
        return st;
    // The dialog returns its current item, which is of no use here: the edit calls start without
    // one and only report whether the session was ready.
    orvl::findpanel::RunListEditDialog(owner_, api_.get(), table, {});
    return 0;
}

int EDMSUtils::EditCreators() {
    return edit_table(IsrDefs::TABLE_CREATORS);
}
int EDMSUtils::EditKwds() {
    return edit_table(IsrDefs::TABLE_KEYWORDS);
}
int EDMSUtils::EditOwners() {
    return edit_table(IsrDefs::TABLE_OWNERS);
}

int EDMSUtils::AutoIndexing(uint32_t document_id, int32_t mask, int ask_when_indexed) {
    if (const int st = ready())
        return st;
    const auto doc = int32_t(document_id);
    // Only an answer of 1 leads to the question; any other value goes straight on to indexing.
    // Answering No returns 0, the same as success.
    if (ask_when_indexed && api_->IndexingRecExists(doc) == 1) {
        if (orvl::findpanel::Ask(owner_, orvl::findpanel::IDS_ALREADY_INDEXED,
                                 FpString(orvl::findpanel::IDS_ALREADY_INDEXED), QString(),
                                 Icon::Question, true) == Answer::No)
            return 0;
    }
    // Attributes are requested in a call of their own, with a different last argument, and their
    // bit is then removed. A mask with attributes and page text thus makes two calls, and a
    // failure of the first prevents the second.
    if (mask & kIndexAttributes) {
        if (const int st = api_->DocAutoIndex(doc, kIndexAttributes, 0))
            return st;
        mask &= ~kIndexAttributes;
    }
    // An empty mask, or one that held only attributes, has nothing left to request.
    if (mask)
        return api_->DocAutoIndex(doc, mask, 1);
    return 0;
}

int EDMSUtils::ManualIndexing(uint32_t document_id, PNViewApi* viewer) {
    if (!Enabled())
        return kCallError;
    if (const int st = ready())
        return st;
    if (viewer)
        AttachViewer(viewer);
    const auto doc = int32_t(document_id);
    // The dialog is for documents with an indexing record, so one without is indexed first, if the
    // user agrees. Declining gives a call error, unlike in AutoIndexing.
    if (api_->IndexingRecExists(doc) != 1) {
        const QString title = QString::fromStdString(doc_title(doc));
        if (orvl::findpanel::Ask(owner_, orvl::findpanel::IDS_NOT_AUTO_INDEXED,
                                 FpString(orvl::findpanel::IDS_NOT_AUTO_INDEXED).arg(title),
                                 QString(), Icon::Question, true) == Answer::No)
            return kCallError;
        const std::string text =
            FpString(orvl::findpanel::IDS_AUTO_INDEXING).arg(title).toStdString();
        QDialog* wait = UIBeginWaitMessageWParent(text.c_str(), owner_);
        // Attributes first, then both kinds of text, and the text only if the attributes
        // succeeded. The wait message is closed before the status is looked at, so it does not
        // stay up after a failure.
        int st = api_->DocAutoIndex(doc, kIndexAttributes, 0);
        if (st == 0)
            st = api_->DocAutoIndex(doc, kIndexPageText | kIndexAnnotationText, 1);
        if (wait)
            UIEndWaitMessage(wait);
        if (st != 0)
            return st;
    }
    orvl::findpanel::RunManualIndexingDialog(owner_, api_.get(), doc, viewer_);
    return 0;
}

int EDMSUtils::Search(PNViewApi* viewer, const uint32_t* ids, int count) {
    if (viewer)
        AttachViewer(viewer);
    if (const int st = ready())
        return st;
    // The default domain is worked out once and copied for each round, so a narrower scope in one
    // round does not carry over to the next.
    const IsrDocDomain base = default_domain();
    // Set only after the early return above, and cleared after the loop, so no way out leaves it
    // set.
    searching_ = 1;
    int flags = orvl::findpanel::kScopeFull;
    if (ids && count > 0)
        flags |= orvl::findpanel::kScopeSelected;
    int result = 0;
    for (;;) {
        // Decided anew in each round, because a search may have brought results or dropped them
        // since the dialog was last shown.
        if (last_results_)
            flags |= orvl::findpanel::kScopeLastResult;
        else
            flags &= ~orvl::findpanel::kScopeLastResult;
        int scope = orvl::findpanel::kScopeFull;
        std::unique_ptr<IsrQueryData> query =
            orvl::findpanel::RunSearchDialog(owner_, api_.get(), flags, last_query_.get(), &scope);
        // Cancelling ends the search with result 0 and keeps the earlier query and results.
        if (!query)
            break;
        if (query->IsEmpty()) {
            query.reset();
            if (orvl::findpanel::Ask(owner_, orvl::findpanel::IDS_QUERY_EMPTY,
                                     FpString(orvl::findpanel::IDS_QUERY_EMPTY), QString(),
                                     Icon::Question, true) == Answer::Yes)
                continue;
            break;
        }
        IsrDocDomain domain = base;
        // The domain is built from the earlier results, so these must live until the search has
        // been started.
        if (scope == orvl::findpanel::kScopeLastResult && last_results_)
            domain = IsrDocDomain(*last_results_);
        else if (scope == orvl::findpanel::kScopeSelected) {
            domain = IsrDocDomain(IsrDomain::LISTED_ITEMS);
            // The ids are read again in each round that uses this scope, so the caller's array
            // must stay valid until Search returns.
            for (int i = 0; i < count; ++i)
                domain.Add(int32_t(ids[i]));
        }
        int32_t job = 0;
        int st = api_->StartSearch(query.get(), &domain, &job);
        IsrDocRankedDomain* hits = nullptr;
        if (st == 0) {
            AutoindexCommon::BKKGROUND_JOB_STATE state = AutoindexCommon::JOB_QUEUED;
            st = wait_for_job(api_.get(), job, owner_, &state);
            if (st == 0) {
                // The wait can end with status 0 and a job that failed or ran out of time. Only a
                // finished search has results to fetch.
                if (state == AutoindexCommon::JOB_SEARCH_DONE)
                    st = api_->GetSearchResults(job, &hits);
                else
                    st = kInternalError;
            }
        }
        // The query becomes the last one whatever the outcome, so the next dialog can start from
        // it. The failure branch below drops it again.
        last_query_ = std::move(query);
        if (st != 0) {
            if (hits)
                IsrClientApi::Release(&hits);
            // A failed search also drops the earlier results, so IsResAvailable does not offer
            // them with no query to match.
            if (last_results_)
                IsrClientApi::Release(&last_results_);
            last_query_.reset();
            result = st;
            break;
        }
        // Cleared before the results appear, so they count as available while their dialog is
        // open. It is set again for another round.
        searching_ = 0;
        if (hits && hits->GetNumofItems() > 0) {
            // The old results are released only once there are new hits. After a search without a
            // match they remain, and the next dialog can still offer them as a scope.
            if (last_results_)
                IsrClientApi::Release(&last_results_);
            last_results_ = hits;
            if (orvl::findpanel::ShowSearchResults(api_.get(), last_query_.get(), last_results_,
                                                   viewer_, owner_)) {
                searching_ = 1;
                continue;
            }
            // Closing the results dialog keeps query and results, which DoResDisplay can show
            // again.
            break;
        }
        // An empty result is still an object that has to be released.
        if (hits)
            IsrClientApi::Release(&hits);
        if (orvl::findpanel::Ask(
                owner_, orvl::findpanel::IDS_NO_MATCH, FpString(orvl::findpanel::IDS_NO_MATCH),
                FpString(orvl::findpanel::IDS_SEARCH_RESULT), Icon::Question, true) == Answer::No) {
            // Giving up after no match drops the earlier results too, since last_query_ no longer
            // belongs to them.
            if (last_results_)
                IsrClientApi::Release(&last_results_);
            break;
        }
        searching_ = 1;
    }
    searching_ = 0;
    return result;
}

int EDMSUtils::DoResDisplay(PNViewApi* viewer) {
    if (!Enabled())
        return kCallError;
    if (viewer)
        AttachViewer(viewer);
    if (!IsResAvailable())
        return kCallError;
    // When the dialog ends with a wish for a new search, Search runs with the viewer already
    // attached and without selected documents, so that scope is not offered.
    if (orvl::findpanel::ShowSearchResults(api_.get(), last_query_.get(), last_results_, viewer_,
                                           owner_))
        return Search(nullptr, nullptr, 0);
    return 0;
}
