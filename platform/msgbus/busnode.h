// This program's node on the session bus: the object other programs call to
// reach its windows, and the calls that reach the windows of other programs.
#pragma once

#include "msgbus/msgbus.h"

#include <QByteArray>
#include <QDBusContext>
#include <QList>
#include <QObject>
#include <QStringList>

namespace orvl::msgbus::detail {

// Exported as /windows under this program's bus name. It lives on a thread of
// its own, so incoming calls are served while the program's threads are busy;
// each message is passed on to the owner thread of its window.
class BusNode : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.orvella.MessageBus")
public:
    using QObject::QObject;

public slots:
    // Window numbers, with their classes, titles and flags (1 visible,
    // 2 minimised) in the same order.
    Q_SCRIPTABLE QList<uint> List(QStringList& classes, QStringList& titles, QList<uint>& flags);
    Q_SCRIPTABLE bool Exists(uint id);
    Q_SCRIPTABLE bool Post(uint id, uint msg, qulonglong wparam, qlonglong lparam);
    // Answers (found, result) once the owner thread has handled the message.
    Q_SCRIPTABLE bool Send(uint id, uint msg, qulonglong wparam, qlonglong lparam,
                           qlonglong& result);
    // Send with a byte block (lParam = its size); answers as Send.
    Q_SCRIPTABLE bool SendData(uint id, uint msg, qulonglong wparam, const QByteArray& data,
                               qlonglong& result);
};

// Connects on first use and exports this program's node; false without bus.
bool bus_up();
std::string bus_failure();

// The windows of the other programs of the instance, by process id.
std::vector<WindowInfo> remote_windows();

Status remote_post(WindowHandle window, std::uint32_t msg, std::uint64_t wparam,
                   std::int64_t lparam);
Status remote_send(WindowHandle window, std::uint32_t msg, std::uint64_t wparam,
                   std::int64_t lparam, int timeout_ms, std::int64_t* result);
Status remote_send_data(WindowHandle window, std::uint32_t msg, std::uint64_t wparam,
                        const QByteArray& data, int timeout_ms, std::int64_t* result);
Status remote_exists(WindowHandle window);

} // namespace orvl::msgbus::detail
