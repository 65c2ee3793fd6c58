// One automation call over the session bus, made so that calls may cross:
// the caller waits in a local event loop that keeps serving the calls coming
// in to it, up to a time-out on the process clock. Compiled into both the
// launcher and the editor.
#pragma once

#include <QDBusConnection>
#include <QList>
#include <QString>
#include <QVariant>

namespace orvl::automation {

// Limit of one call in process-clock milliseconds (default 60 s, so a hung
// peer is given up after a minute of the scaled clock).
int call_limit_ms();
// Changes the limit for this process (tests of peers that never answer).
void set_call_limit_ms(int ms);

struct CallTarget {
    QString service;
    QString path;
    QString interface;
};

// Calls method with the arguments and waits for the answer; true when an
// answer came, its first value in *reply (may be null). False when the peer
// is gone, answered an error or did not answer in time.
bool call(const CallTarget& target, const QString& method, const QList<QVariant>& args,
          QVariant* reply);
// Sends the call without waiting for any answer.
void call_no_wait(const CallTarget& target, const QString& method, const QList<QVariant>& args);

// Calls in flight on this process's threads (nested calls count each).
int calls_in_flight();

} // namespace orvl::automation
