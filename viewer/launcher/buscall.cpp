// Automation calls that wait in a local event loop serving incoming calls.
#include "launcher/buscall.h"

#include "osglue/sysclock.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QEventLoop>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>

namespace orvl::automation {

namespace {
std::atomic<int> g_limit_ms{60000};
std::atomic<int> g_in_flight{0};

// The result stays between 1 and INT_MAX: a converted 0.4 ms truncates to 0 and is raised to 1,
// and no negative value reaches Qt, which reads -1 as its own default time-out.
int real_timeout_ms(int clock_ms) {
    const auto real = osglue::clock::real_duration(clock_ms);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(real).count();
    return int(std::clamp<long long>(ms, 1, INT_MAX));
}

QDBusMessage make_call(const CallTarget& target, const QString& method,
                       const QList<QVariant>& args) {
    QDBusMessage m =
        QDBusMessage::createMethodCall(target.service, target.path, target.interface, method);
    m.setArguments(args);
    return m;
}
} // namespace

int call_limit_ms() {
    return g_limit_ms.load();
}

void set_call_limit_ms(int ms) {
    // Zero and negative limits become 1 ms.
    g_limit_ms.store(std::max(1, ms));
}

int calls_in_flight() {
    return g_in_flight.load();
}

bool call(const CallTarget& target, const QString& method, const QList<QVariant>& args,
          QVariant* reply) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Leaves before the counter goes up, so a refused call is not counted as in flight.
    if (!bus.isConnected() || target.service.isEmpty())
        return false;
    ++g_in_flight;
    QDBusPendingCall pending =
        bus.asyncCall(make_call(target, method, args), real_timeout_ms(call_limit_ms()));
    if (!pending.isFinished()) {
        // The bus's own time-out ends the wait with an error answer, so the
        // loop always ends; incoming calls are served meanwhile.
        QDBusPendingCallWatcher watcher(pending);
        QEventLoop loop;
        QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
        // Checked again because the answer may have come while the watcher was being set up; the
        // loop is then not needed.
        if (!pending.isFinished())
            loop.exec();
    }
    --g_in_flight;
    const QDBusMessage answer = pending.reply();
    // A time-out or a vanished peer arrives here as an error message, and *reply then keeps its
    // old value.
    if (answer.type() != QDBusMessage::ReplyMessage)
        return false;
    // A method that returns nothing still succeeds, with an invalid QVariant in *reply.
    if (reply)
        *reply = answer.arguments().isEmpty() ? QVariant() : answer.arguments().first();
    return true;
}

void call_no_wait(const CallTarget& target, const QString& method, const QList<QVariant>& args) {
    QDBusMessage m = make_call(target, method, args);
    // Without this the bus could start a program for the service just to deliver a message to a
    // peer that has gone.
    m.setAutoStartService(false);
    QDBusConnection::sessionBus().send(m);
}

} // namespace orvl::automation
