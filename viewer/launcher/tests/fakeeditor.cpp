// A misbehaving editor for the launcher's bad-input tests, chosen by
// ORVL_FAKE_EDITOR: "silent" takes its bus name and never answers, "die"
// ends at its first call, "dieopen" serves the application and ends at the
// first document's open, "nobrace" and "otherclass" answer GetDocID without
// a class id or with another one, "late" never takes its name.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QDBusVirtualObject>

#include <cstdlib>
#include <cstring>

namespace {

// The editor's own document class text.
constexpr const char* kDocType = "PelionEditor.Document\\{5B0E3C2B-7D41-4F6B-9A8E-2C1D0F3E4A51}";

class FakeApp : public QDBusVirtualObject {
public:
    explicit FakeApp(QString mode) : mode_(std::move(mode)) {}
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& m, const QDBusConnection& c) override {
        if (mode_ == QLatin1String("silent"))
            return true; // taken, never answered
        if (mode_ == QLatin1String("die"))
            std::_Exit(3);
        const QString name = m.member();
        if (mode_ == QLatin1String("dieopen") && m.path() != QLatin1String("/App") &&
            name == QLatin1String("OpenEx"))
            std::_Exit(4); // gone while the launcher waits for the open
        if (mode_ == QLatin1String("dieopen") && name == QLatin1String("GetDocID")) {
            c.send(m.createReply(QString::fromLatin1(kDocType)));
            return true;
        }
        if (mode_ == QLatin1String("dieopen") && name == QLatin1String("CreateObject")) {
            c.send(m.createReply(QVariant::fromValue(QDBusObjectPath(QStringLiteral("/Doc/1")))));
            return true;
        }
        QVariant out;
        if (name == QLatin1String("OpenEx") || name == QLatin1String("SetWindowPlacement"))
            out = true;
        else if (name == QLatin1String("IsIconic"))
            out = false;
        else if (name == QLatin1String("GetWnd"))
            out = qlonglong(1);
        else if (name == QLatin1String("Advise"))
            out = uint(1);
        else if (name == QLatin1String("GetDocID"))
            out = mode_ == QLatin1String("nobrace")
                      ? QStringLiteral("PelionEditor.Document")
                      : QStringLiteral(
                            "PelionEditor.Document\\{00000000-0000-0000-0000-000000000001}");
        else if (name == QLatin1String("CreateObject")) {
            c.send(m.createErrorReply(
                QStringLiteral("org.orvella.PelionEditor.Error.ClassNotRegistered"),
                QStringLiteral("no such class")));
            return true;
        }
        c.send(out.isValid() ? m.createReply(out) : m.createReply());
        return true;
    }

private:
    QString mode_;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const char* env = std::getenv("ORVL_FAKE_EDITOR");
    const QString mode = QString::fromLatin1(env ? env : "");
    QString bus_name, creator;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--bus-name") == 0)
            bus_name = QString::fromLatin1(argv[i + 1]);
        if (std::strcmp(argv[i], "--creator") == 0)
            creator = QString::fromLatin1(argv[i + 1]);
    }
    if (mode == QLatin1String("late") || bus_name.isEmpty())
        return 2; // ends without ever taking its name
    FakeApp object(mode);
    QDBusConnection bus = QDBusConnection::sessionBus();
    // "/" and below, so document objects are answered too.
    if (!bus.registerVirtualObject(QStringLiteral("/"), &object, QDBusConnection::SubPath) ||
        !bus.registerService(bus_name))
        return 1;
    // Gone with its creator, like the editor.
    QDBusServiceWatcher watcher(creator, bus, QDBusServiceWatcher::WatchForUnregistration);
    QObject::connect(&watcher, &QDBusServiceWatcher::serviceUnregistered, &app,
                     &QCoreApplication::quit);
    QObject::connect(bus.interface(), &QDBusConnectionInterface::serviceUnregistered, &app,
                     [&](const QString& s) {
                         if (s == creator)
                             app.quit();
                     });
    return app.exec();
}
