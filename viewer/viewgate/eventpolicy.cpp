// PNViewEventPolicy: what the programs do with the editor's events. Events
// that show a dialog or call back into the editor are deferred by 500 ms
// (process clock) on a single-shot timer of the policy, so they run after
// the automation callback has returned.
#include "internal.h"

#include "launcher/isrviewdoclaunch.h"
#include "launcher/isrviewerlauncher.h"
#include "osglue/sysclock.h"

#include <QApplication>
#include <QCursor>
#include <QTimer>
#include <QWidget>

using IL = IsrLaunchDefs;

namespace {
// Routes editor events to one handler function per policy, either at once or through the timer.
// OnViewerEvent is the entry: it sorts events by kind and document, stores at most one in
// pending_, and Fire later passes that one to Handle. The handlers send events that have a
// document to HandleDocEvent and treat the rest as requests to the application, returning 1 for
// handled and 0 for not. SetBusy, ShowViewerMessage and StatusToMessageId are helpers that keep no
// state of their own here.
constexpr int kDeferMs = 500;

bool IsSave(IL::VIEWER_EVENT e) {
    return e == IL::VE_SAVE || e == IL::VE_SAVE_AS;
}
} // namespace

PNViewEventPolicy::PNViewEventPolicy(KIND kind, Handler handler, PNViewApi* owner)
    : handler_(handler), owner_(owner), kind_(kind) {}

PNViewEventPolicy::~PNViewEventPolicy() {
    // The timer has no parent, so the policy owns it. Deleting it also drops the timeout
    // connection, whose lambda uses this.
    delete timer_;
}

int PNViewEventPolicy::Handle(const PendingViewerEvent& e) {
    return handler_(e.launcher, e.doc, e.event, e.owner);
}

void PNViewEventPolicy::Fire() {
    if (timer_)
        timer_->stop();
    // pending_ is emptied before the handler runs. A handler can show a dialog, and an event
    // arriving meanwhile must find the slot free.
    std::unique_ptr<PendingViewerEvent> e = std::move(pending_);
    if (e)
        Handle(*e);
}

int PNViewEventPolicy::OnViewerEvent(IsrViewerLauncher* launcher, IsrViewDocLaunch* doc,
                                     IL::VIEWER_EVENT event) {
    if (!handler_)
        return 1;
    // The editor's file is written while the editor is still in its save.
    if (doc && event == IL::VE_SAVE)
        doc->ViewerSaveToQCD();
    bool deferrable = false;
    // A burn policy defers nothing. With a document the two save events wait, while VE_CLOSED is
    // handled immediately; without one it is About and, in the designer, Import and Open.
    if (kind_ != KIND_BURN) {
        if (doc)
            deferrable = IsSave(event);
        else
            deferrable =
                event == IL::VE_ABOUT ||
                (kind_ == KIND_DESIGNER && (event == IL::VE_IMPORT || event == IL::VE_OPEN));
    }
    const PendingViewerEvent now{launcher, doc, event, owner_};
    if (deferrable) {
        if (pending_) {
            // A pending save is handled first (dropping it could lose a
            // document's save); any other pending event is dropped.
            std::unique_ptr<PendingViewerEvent> old = std::move(pending_);
            if (timer_)
                timer_->stop();
            if (old->doc && IsSave(old->event))
                Handle(*old);
            // The newer event is not deferred in its turn. If About arrives while a save is
            // pending, the save runs and then About, both within this call.
            return Handle(now);
        }
        // Without an application window there is no deferral, and the event is handled right away.
        QWidget* window = owner_ ? owner_->AppWnd() : nullptr;
        if (window) {
            pending_ = std::make_unique<PendingViewerEvent>(now);
            if (!timer_) {
                timer_ = new QTimer;
                timer_->setSingleShot(true);
                QObject::connect(timer_, &QTimer::timeout, [this] { Fire(); });
            }
            // The delay is converted from the process clock to real time for QTimer. duration_cast
            // drops fractions, so 0.5 ms would become 0; the minimum is 1 ms.
            const auto real = orvl::osglue::clock::real_duration(kDeferMs);
            timer_->start(std::max<int>(
                1, int(std::chrono::duration_cast<std::chrono::milliseconds>(real).count())));
            return 1;
        }
    }
    return Handle(now);
}

int PNViewEventPolicy::HandleDocEvent(IsrViewDocLaunch* doc, IL::VIEWER_EVENT event) {
    if (!doc)
        return IsrDefs::CALL_ERROR;
    if (event == IL::VE_CLOSED)
        return doc->CloseDoc();
    if (IsSave(event)) {
        int can = 0;
        IsrDefs::ISTAT s = doc->CanSaveDoc(event == IL::VE_SAVE_AS, &can);
        // Also leaves when the check itself succeeded but saving is not possible; the result is
        // then OK_STATUS although nothing was saved.
        if (s != IsrDefs::OK_STATUS || !can)
            return s;
        // For VE_SAVE, OnViewerEvent has already had the editor's file written, so that step is
        // needed here for VE_SAVE_AS alone. It must precede SaveDocToApp.
        if (event == IL::VE_SAVE_AS) {
            s = doc->ViewerSaveToQCD();
            if (s != IsrDefs::OK_STATUS)
                return s;
        }
        return doc->SaveDocToApp(event);
    }
    return IsrDefs::OK_STATUS;
}

int PNViewEventPolicy::ViewerEventHandler(IsrViewerLauncher* launcher, IsrViewDocLaunch* doc,
                                          IL::VIEWER_EVENT event, PNViewApi* owner) {
    if (doc) {
        HandleDocEvent(doc, event);
        return 1;
    }
    if (event == IL::VE_OPEN) {
        // The user picks the document in the program.
        if (QWidget* w = owner ? owner->AppWnd() : nullptr) {
            // raise does not restore a minimized window, so that is done first.
            if (w->isMinimized())
                w->showNormal();
            w->raise();
            w->activateWindow();
        }
        return 1;
    }
    if (event == IL::VE_ABOUT) {
        orvl::viewgate::ShowAboutBox(launcher, owner ? owner->ViewerTitle() : std::string());
        return 1;
    }
    return 0;
}

int PNViewEventPolicy::PreviewEventHandler(IsrViewerLauncher* launcher, IsrViewDocLaunch* doc,
                                           IL::VIEWER_EVENT event, PNViewApi* owner) {
    if (doc) {
        HandleDocEvent(doc, event);
        return 1;
    }
    if (event == IL::VE_ABOUT) {
        orvl::viewgate::ShowAboutBox(launcher, owner ? owner->PreviewTitle() : std::string());
        return 1;
    }
    return 0;
}

int PNViewEventPolicy::BurnEventHandler(IsrViewerLauncher*, IsrViewDocLaunch* doc,
                                        IL::VIEWER_EVENT event, PNViewApi*) {
    if (doc) {
        HandleDocEvent(doc, event);
        return 1;
    }
    return 0;
}

// Qt stacks override cursors, so each call with on set needs a matching call with it cleared.
// Disabling the editor brings the wait cursor too, even without BUSY_CURSOR.
void PNViewEventPolicy::SetBusy(int flags, int on, IsrViewerLauncher* launcher) {
    const bool cursor = (flags & BUSY_CURSOR) || (flags & BUSY_DISABLE_EDITOR);
    // Cursors need a QApplication; with a plain QCoreApplication or none, this part is skipped.
    if (cursor && qobject_cast<QApplication*>(QCoreApplication::instance())) {
        if (on)
            QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
        else if (QApplication::overrideCursor())
            QApplication::restoreOverrideCursor();
    }
    if (flags & BUSY_DISABLE_EDITOR)
        orvl::viewgate::EnableEditor(launcher, !on);
}

int PNViewEventPolicy::ShowViewerMessage(IsrViewerLauncher* launcher, int string_id,
                                         const char* caption, int buttons) {
    return orvl::viewgate::Ask(launcher, string_id,
                               caption ? QString::fromUtf8(caption) : QString(),
                               QMessageBox::StandardButtons(buttons));
}

// Returns 0 and stores id 0 for status 0, meaning there is nothing to show. Status 10 gives 19 and
// status 19 gives 32 for every editor type; an unlisted status such as 11 gives 26 in the
// designer, 33 in the preview and 15 elsewhere.
int PNViewEventPolicy::StatusToMessageId(IsrDefs::ISTAT status, IL::LAUNCHED_VIEWER_TYPE type,
                                         int* string_id) {
    int id = 0;
    switch (int(status)) {
    case 0:
        break;
    case 9:
    case 10:
    case 12:
    case 13:
    case 14:
    case 15:
    case 18:
    case 23:
        id = 19;
        break;
    case 19:
        id = 32;
        break;
    default:
        id = type == IL::LVT_CVP_DESIGNER ? 26 : type == IL::LVT_PREVIEW ? 33 : 15;
        break;
    }
    if (string_id)
        *string_id = id;
    return id != 0;
}
