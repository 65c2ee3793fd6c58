// Single-instance lock over the session bus, or a lock file without one.
#include "hubview/singleinstance.h"

#include "instance/instance.h"
#include "msgbus/msgbus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QLockFile>

namespace orvl::hubview {

namespace {

// Letters and digits of the title, the rest dropped: a valid bus-name part.
QString name_part(const QString& title) {
    // An empty part would break the dotted bus name, so a title with no ASCII letter or digit
    // becomes "x"; "Orvella Desktop Manager" becomes "OrvellaDesktopManager".
    QString out;
    for (QChar c : title)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            out += c;
    return out.isEmpty() ? QStringLiteral("x") : out;
}

} // namespace

SingleInstance::SingleInstance(const QString& title) : name_(name_part(title)) {}

SingleInstance::~SingleInstance() {
    release();
}

bool SingleInstance::acquire() {
    // A repeated call keeps the lock already held; asking again would collide with this object's
    // own lock file.
    if (held_bus_ || file_)
        return true;
    // The bus status alone picks the kind of lock. A refused bus name does not fall back to the
    // file, or a second copy could succeed there.
    if (msgbus::bus_status() == msgbus::kOk) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        const QString service = QStringLiteral("org.orvella.i") +
                                QString::fromStdString(instance::key()) +
                                QStringLiteral(".single.") + name_;
        QDBusConnectionInterface* iface = bus.interface();
        if (!iface)
            return false;
        // No queueing makes a taken name fail at once, and no replacement keeps a later copy from
        // taking it over.
        auto reply = iface->registerService(service, QDBusConnectionInterface::DontQueueService,
                                            QDBusConnectionInterface::DontAllowReplacement);
        if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered)
            return false;
        name_ = service;
        held_bus_ = true;
        return true;
    }
    const std::string run = instance::path(instance::Folder::Run);
    if (run.empty())
        return false;
    auto lock = std::make_unique<QLockFile>(QString::fromStdString(run) + "/" + name_ + ".lock");
    // Zero stops age alone from making the lock stale, as it is held for as long as the program
    // runs.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0))
        return false;
    file_ = std::move(lock);
    return true;
}

void SingleInstance::release() {
    if (held_bus_) {
        if (QDBusConnectionInterface* iface = QDBusConnection::sessionBus().interface())
            iface->unregisterService(name_);
        held_bus_ = false;
    }
    // Destroying the QLockFile unlocks it and removes the file; with no file held this does
    // nothing.
    file_.reset();
}

} // namespace orvl::hubview
