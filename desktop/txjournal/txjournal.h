// txjournal (stand-in): the fax log entry point of the desktop manager. The
// fax log is not available in this installation: the call says so in a
// message box (object name "txjournal") and answers 5.
#pragma once

class QWidget;

int FaxLogDialog(QWidget* owner);
