// The session-bus side of the message bus: this program's node and the calls
// to the nodes of the other programs of the instance.
#include "msgbus/busnode.h"

#include "instance/instance.h"
#include "msgbus/windowtable.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QDBusReply>
#include <QThread>
#include <QtDebug>

#include <algorithm>
#include <climits>
#include <memory>
#include <mutex>

namespace orvl::msgbus::detail {
namespace {

// Puts this program on the session bus under a name built from the instance key and its process
// id, and calls the same object in sibling programs. The first bus_up() opens the connection,
// starts a thread for the node and claims the name; the outcome is kept in one mutex-guarded state
// that later calls read. Incoming calls run as BusNode slots, which pass messages to the window
// table. Outgoing calls take the process id out of a window handle, address that program's node
// and turn the reply or D-Bus error into a Status. A post routine takes it all down when the
// application object is destroyed.
const char kConnectionName[] = "orvl_msgbus";
const char kPath[] = "/windows";
const char kInterface[] = "org.orvella.MessageBus";
constexpr int kListTimeoutMs = 2000;
constexpr int kAckTimeoutMs = 5000;

struct BusState {
    std::mutex mutex;
    // Set once a connection has been attempted and never cleared, so neither a failed attempt nor
    // a shutdown is followed by another connect.
    bool tried = false;
    bool up = false;
    std::string error;
    std::unique_ptr<QThread> thread;
    std::unique_ptr<BusNode> node; // lives on thread

    // Stops the bus thread and frees the node, then the thread.
    void stop_thread() {
        // quit() ends the event loop and wait() returns once the thread has finished, so no slot
        // can be running on the node when it is deleted. The node goes before the thread object it
        // is attached to.
        thread->quit();
        thread->wait();
        node.reset();
        thread.reset();
    }
    QString prefix; // fixed at connect time: the instance of this program
};

BusState& state() {
    static BusState* s = new BusState; // lives until exit; threads may still ask
    return *s;
}

// Bus names of this instance: org.orvella.i<key>.p<pid>.
QString service_prefix() {
    BusState& s = state();
    if (s.prefix.isEmpty())
        s.prefix = QStringLiteral("org.orvella.i") + QString::fromStdString(instance::key()) +
                   QStringLiteral(".p");
    return s.prefix;
}

QString service_for(std::uint32_t pid) {
    return service_prefix() + QString::number(pid);
}

// Looks up the connection already opened under this name rather than opening a new one, so it is
// of use only after bus_up() has returned true.
QDBusConnection connection() {
    return QDBusConnection(QString::fromLatin1(kConnectionName));
}

// Runs when the application object goes away: stop serving, leave the bus.
void shut_down() {
    BusState& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.up)
        return;
    QDBusConnection c = connection();
    // The object is withdrawn first so that no new call reaches the node, then its thread is
    // stopped, and only then is the connection closed.
    c.unregisterObject(QString::fromLatin1(kPath)); // leaving the bus frees the name
    s.stop_thread();
    QDBusConnection::disconnectFromBus(QString::fromLatin1(kConnectionName));
    s.up = false;
    s.error = "the application has ended";
}

// Makes one connection attempt with the state's mutex held by the caller. Either up ends true, or
// error holds the reason and everything created so far has been undone.
void connect_locked(BusState& s) {
    QDBusConnection c = QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                                      QString::fromLatin1(kConnectionName));
    if (!c.isConnected()) {
        QDBusError e = c.lastError();
        s.error = "no session bus: " +
                  (e.isValid() ? e.message().toStdString() : std::string("cannot connect"));
        // A failed connection still stays registered in Qt under its name until it is dropped
        // here.
        QDBusConnection::disconnectFromBus(QString::fromLatin1(kConnectionName));
        qWarning("msgbus: %s; messages stay inside this program", s.error.c_str());
        return;
    }
    s.thread = std::make_unique<QThread>();
    s.thread->setObjectName(QStringLiteral("orvl-msgbus"));
    s.thread->start();
    s.node = std::make_unique<BusNode>();
    // Qt runs an exported object's slots in the thread the object belongs to, so this move is what
    // takes incoming calls off the program's own threads. It requires an object without a parent.
    s.node->moveToThread(s.thread.get());
    // The object is exported before the name is claimed: other programs find this one by its name,
    // so the node must already answer when the name appears. Only slots marked Q_SCRIPTABLE are
    // exported.
    if (!c.registerObject(QString::fromLatin1(kPath), s.node.get(),
                          QDBusConnection::ExportScriptableSlots) ||
        !c.registerService(service_for(own_pid()))) {
        s.error =
            "session bus refused this program's name: " + c.lastError().message().toStdString();
        qWarning("msgbus: %s", s.error.c_str());
        c.unregisterObject(QString::fromLatin1(kPath));
        s.stop_thread();
        QDBusConnection::disconnectFromBus(QString::fromLatin1(kConnectionName));
        return;
    }
    s.up = true;
    // Registered only after success, so the teardown runs from the application object's destructor
    // only when there is something to take down.
    qAddPostRoutine(shut_down);
}

// A missing bus name or object means the program that owned the window is gone, which callers see
// as kNoWindow. Other errors yield the caller's fallback.
Status status_of_error(const QDBusMessage& reply, Status otherwise) {
    const QString name = reply.errorName();
    if (name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
        name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner") ||
        name == QLatin1String("org.freedesktop.DBus.Error.UnknownObject"))
        return kNoWindow;
    return otherwise;
}

bool is_timeout(const QDBusMessage& reply) {
    const QString name = reply.errorName();
    return name == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
           name == QLatin1String("org.freedesktop.DBus.Error.Timeout") ||
           name == QLatin1String("org.freedesktop.DBus.Error.TimedOut");
}

// Uses only the process id part of the handle to choose the destination; the window number has to
// be passed in args when the method needs it.
QDBusMessage call_for(WindowHandle window, const char* method, const QList<QVariant>& args) {
    QDBusMessage m = QDBusMessage::createMethodCall(
        service_for(handle_pid(window)), QString::fromLatin1(kPath),
        QString::fromLatin1(kInterface), QString::fromLatin1(method));
    m.setArguments(args);
    return m;
}

} // namespace

// The lock is held throughout the connection attempt, so threads that arrive together wait for the
// one attempt and all get its result.
bool bus_up() {
    BusState& s = state();
    std::lock_guard lock(s.mutex);
    if (s.tried)
        return s.up;
    if (!QCoreApplication::instance()) {
        s.error = "no Qt application object yet";
        return false; // not latched: a later call may still connect
    }
    s.tried = true;
    connect_locked(s);
    return s.up;
}

std::string bus_failure() {
    BusState& s = state();
    std::lock_guard lock(s.mutex);
    return s.up ? std::string() : s.error;
}

QList<uint> BusNode::List(QStringList& classes, QStringList& titles, QList<uint>& flags) {
    QList<uint> ids;
    for (const WindowInfo& w : local_windows()) {
        ids.append(handle_id(w.handle));
        classes.append(QString::fromStdString(w.window_class));
        titles.append(QString::fromStdString(w.title));
        // Bit 0 is visible and bit 1 is minimised, so a window that is both sends 3.
        // remote_windows() decodes the same bits.
        flags.append((w.visible ? 1u : 0u) | (w.minimized ? 2u : 0u));
    }
    return ids;
}

bool BusNode::Exists(uint id) {
    return has_window(id);
}

bool BusNode::Post(uint id, uint msg, qulonglong wparam, qlonglong lparam) {
    // No reply function is passed, so true says that the message was accepted for the window, not
    // that its handler has run.
    return deliver(id, msg, wparam, lparam, nullptr);
}

bool BusNode::Send(uint id, uint msg, qulonglong wparam, qlonglong lparam, qlonglong& result) {
    // The answer goes out when the owner thread has run the handler; a
    // window that goes away first answers "not found".
    setDelayedReply(true);
    // The request and connection are copied now because the reply may be sent later, from outside
    // this slot, when QDBusContext no longer describes this call.
    QDBusMessage request = QDBusContext::message();
    QDBusConnection conn = QDBusContext::connection();
    auto reply = [request, conn](std::optional<std::int64_t> v) mutable {
        // The two values match the slot's signature: the bool return value, then the result. A
        // handler result of 7 goes out as (true, 7), and no value as (false, 0).
        conn.send(request.createReply(
            QList<QVariant>{QVariant(v.has_value()), QVariant(qlonglong(v.value_or(0)))}));
    };
    if (!deliver(id, msg, wparam, lparam, reply))
        reply(std::nullopt);
    // With a delayed reply set, Qt sends nothing from the return value or the out parameter; these
    // only satisfy the signature.
    result = 0;
    return false;
}

bool BusNode::SendData(uint id, uint msg, qulonglong wparam, const QByteArray& data,
                       qlonglong& result) {
    setDelayedReply(true);
    QDBusMessage request = QDBusContext::message();
    QDBusConnection conn = QDBusContext::connection();
    auto reply = [request, conn](std::optional<std::int64_t> v) mutable {
        conn.send(request.createReply(
            QList<QVariant>{QVariant(v.has_value()), QVariant(qlonglong(v.value_or(0)))}));
    };
    // The bytes are copied into a shared block that stays alive until the handler has used it,
    // which may be after this slot and its data argument are gone. Its size travels as lparam.
    auto block = std::make_shared<const std::vector<std::uint8_t>>(data.begin(), data.end());
    if (!deliver(id, msg, wparam, static_cast<std::int64_t>(block->size()), reply, block))
        reply(std::nullopt);
    result = 0;
    return false;
}

std::vector<WindowInfo> remote_windows() {
    std::vector<WindowInfo> out;
    if (!bus_up())
        return out;
    QDBusConnection c = connection();
    QDBusReply<QStringList> names = c.interface()->registeredServiceNames();
    if (!names.isValid())
        return out;
    const QString prefix = service_prefix();
    std::vector<std::uint32_t> pids;
    for (const QString& n : names.value()) {
        if (!n.startsWith(prefix))
            continue;
        // What follows the prefix must be a plain number: a name ending in ".p412" gives 412,
        // while trailing text makes toUInt fail and the name is skipped. This program's own name
        // is skipped too.
        bool ok = false;
        const uint pid = n.mid(prefix.size()).toUInt(&ok);
        if (ok && pid != own_pid())
            pids.push_back(pid);
    }
    // Sorting gives a stable order by process id, which also decides which program wins when a
    // search matches windows in several.
    std::sort(pids.begin(), pids.end());

    // Ask every program at once so a hung one costs one time-out, not many.
    std::vector<QDBusPendingCall> calls;
    // Window number 0 is a filler here, since call_for() reads only the process id. calls[i]
    // belongs to pids[i], and the reply loop relies on that.
    for (std::uint32_t pid : pids)
        calls.push_back(c.asyncCall(call_for(make_handle(pid, 0), "List", {}), kListTimeoutMs));
    for (size_t i = 0; i < calls.size(); ++i) {
        // The time-outs run side by side, so three hung programs hold this loop for about 2
        // seconds, not 6.
        calls[i].waitForFinished();
        const QDBusMessage r = calls[i].reply();
        // A good List reply carries four values: the returned ids and the three out lists. A
        // program that fails or answers otherwise is left out and the rest are still listed.
        if (r.type() != QDBusMessage::ReplyMessage || r.arguments().size() != 4)
            continue;
        const auto ids = qdbus_cast<QList<uint>>(r.arguments().at(0));
        const auto classes = qdbus_cast<QStringList>(r.arguments().at(1));
        const auto titles = qdbus_cast<QStringList>(r.arguments().at(2));
        const auto flags = qdbus_cast<QList<uint>>(r.arguments().at(3));
        // The lists are read by a common index below, so lists of unequal length would be read out
        // of bounds.
        if (classes.size() != ids.size() || titles.size() != ids.size() ||
            flags.size() != ids.size())
            continue;
        for (qsizetype k = 0; k < ids.size(); ++k)
            out.push_back({make_handle(pids[i], ids[k]), classes[k].toStdString(),
                           titles[k].toStdString(), (flags[k] & 1u) != 0, (flags[k] & 2u) != 0});
    }
    return out;
}

Status remote_post(WindowHandle window, std::uint32_t msg, std::uint64_t wparam,
                   std::int64_t lparam) {
    if (!bus_up())
        return kNoBus;
    // Blocks until the other node acknowledges the message, at most kAckTimeoutMs. A time-out here
    // is reported as kFailed, unlike in remote_send().
    QDBusMessage r =
        connection().call(call_for(window, "Post",
                                   {QVariant(uint(handle_id(window))), QVariant(uint(msg)),
                                    QVariant(qulonglong(wparam)), QVariant(qlonglong(lparam))}),
                          QDBus::Block, kAckTimeoutMs);
    if (r.type() != QDBusMessage::ReplyMessage)
        return status_of_error(r, kFailed);
    if (r.arguments().size() != 1)
        return kFailed;
    return r.arguments().at(0).toBool() ? kOk : kNoWindow;
}

Status remote_send(WindowHandle window, std::uint32_t msg, std::uint64_t wparam,
                   std::int64_t lparam, int timeout_ms, std::int64_t* result) {
    if (!bus_up())
        return kNoBus;
    // The reply comes only after the remote handler has run, so the caller's time-out covers the
    // handler as well. A negative value becomes INT_MAX, which D-Bus treats as no limit; passing
    // -1 on would select Qt's default time-out instead.
    QDBusMessage r =
        connection().call(call_for(window, "Send",
                                   {QVariant(uint(handle_id(window))), QVariant(uint(msg)),
                                    QVariant(qulonglong(wparam)), QVariant(qlonglong(lparam))}),
                          QDBus::Block, timeout_ms < 0 ? INT_MAX : timeout_ms);
    if (r.type() != QDBusMessage::ReplyMessage)
        return is_timeout(r) ? kTimeout : status_of_error(r, kFailed);
    if (r.arguments().size() != 2)
        return kFailed;
    if (!r.arguments().at(0).toBool())
        return kNoWindow;
    // Written only on success, so on any other status the caller's variable keeps its old value.
    if (result)
        *result = r.arguments().at(1).toLongLong();
    return kOk;
}

Status remote_send_data(WindowHandle window, std::uint32_t msg, std::uint64_t wparam,
                        const QByteArray& data, int timeout_ms, std::int64_t* result) {
    if (!bus_up())
        return kNoBus;
    QDBusMessage r =
        connection().call(call_for(window, "SendData",
                                   {QVariant(uint(handle_id(window))), QVariant(uint(msg)),
                                    QVariant(qulonglong(wparam)), QVariant(data)}),
                          QDBus::Block, timeout_ms < 0 ? INT_MAX : timeout_ms);
    // Time-outs are tested first, because status_of_error() would fold them into kFailed.
    if (r.type() != QDBusMessage::ReplyMessage)
        return is_timeout(r) ? kTimeout : status_of_error(r, kFailed);
    if (r.arguments().size() != 2)
        return kFailed;
    if (!r.arguments().at(0).toBool())
        return kNoWindow;
    if (result)
        *result = r.arguments().at(1).toLongLong();
    return kOk;
}

Status remote_exists(WindowHandle window) {
    if (!bus_up())
        return kNoBus;
    QDBusMessage r =
        connection().call(call_for(window, "Exists", {QVariant(uint(handle_id(window)))}),
                          QDBus::Block, kListTimeoutMs);
    if (r.type() != QDBusMessage::ReplyMessage)
        return status_of_error(r, kFailed);
    // A reply of an unexpected shape counts as kNoWindow here, not as kFailed.
    return r.arguments().size() == 1 && r.arguments().at(0).toBool() ? kOk : kNoWindow;
}

} // namespace orvl::msgbus::detail
