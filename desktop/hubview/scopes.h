// Scopes of the document commands: the wait cursor, and the current
// folder's event registration suspended while a command changes documents.
#pragma once

#include "hubview/managerapp.h"

#include <QApplication>

namespace orvl::hubview {

// The wait cursor for the length of a scope.
struct WaitCursor {
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

// Suspends the current folder's event registration for the length of a
// scope; resumes it, with a refresh of the pane when `refresh`.
struct SuspendEvents {
    explicit SuspendEvents(bool refresh) : refresh_(refresh) {
        if (CManagerApp* app = theApp(); app && app->m_folderId)
            app->SetFolderEvents(1, app->m_folderId, 0);
    }
    ~SuspendEvents() {
        if (CManagerApp* app = theApp(); app && app->m_folderId) {
            app->SetFolderEvents(0, app->m_folderId, 0);
            if (refresh_)
                app->RefreshDocuments();
        }
    }
    SuspendEvents(const SuspendEvents&) = delete;
    SuspendEvents& operator=(const SuspendEvents&) = delete;
    bool refresh_;
};

} // namespace orvl::hubview
