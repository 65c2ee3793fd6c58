// txjournal: the fax log dialog. FaxLogDialog shows the server's fax log
// over the caller's login, modally, or raises the one already open in any
// program of the instance (found on the message bus by its title).
#pragma once

class QWidget;

// Message ids of the dialog's bus window.
enum : unsigned {
    TXJ_MSG_LOG_CHANGED = 1030, // the event-log folder changed: reload
    TXJ_MSG_RAISE = 0x0018,     // show the dialog and bring it forward
};

// Shows the fax log, owned by `owner` (the active window when null), and
// returns when it is closed; with a fax log already open anywhere it raises
// that one and returns at once. Always 0.
extern "C" int FaxLogDialog(QWidget* owner);
