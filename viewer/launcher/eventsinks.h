// CEventNotifySink and its two kinds: the launcher's objects on the session
// bus that the editor calls back with its application and document events.
// An OnClose disconnects the sink before anything else can reach its owner.
#pragma once

#include <QDBusContext>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>

namespace orvl::launcher {

class CEventNotifySink : public QObject, protected QDBusContext {
    Q_OBJECT
public:
    // Fired with the event's dispatch id and argument; answers the BOOL
    // reply (ignored for events without one).
    using Hook = std::function<int(int dispid, int argument)>;

    CEventNotifySink(QString interface_id, Hook hook);
    ~CEventNotifySink() override;

    // Exports the sink and joins it to the source object's connection point
    // (Advise on service/path); false leaves it unconnected.
    bool Advise(const QString& service, const QString& path, const QString& interface);
    // Leaves the connection point (no wait for the editor) and stops
    // serving; nothing reaches the owner afterwards.
    void Unadvise();
    bool Connected() const { return connected_; }
    const QString& Path() const { return path_; }

protected:
    // Delivers one event while connected; 0 when not.
    int Fire(int dispid, int argument);
    // OnClose: the owner's hook, then disconnect.
    void FireClose(int dispid);

private:
    QString interface_id_;
    Hook hook_;
    QString path_;
    QString source_service_, source_path_, source_interface_;
    uint32_t cookie_ = 0;
    bool exported_ = false;
    bool connected_ = false;
};

class CEventNotifySinkApp : public CEventNotifySink {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.orvella.PelionEditor.AppEvents")
public:
    explicit CEventNotifySinkApp(Hook hook);
public Q_SLOTS:
    bool OnNew();
    bool OnOpen();
    bool OnSaveAll();
    bool OnImport();
    void OnClose();
    bool OnAbout();
};

class CEventNotifySinkDoc : public CEventNotifySink {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.orvella.PelionEditor.DocEvents")
public:
    explicit CEventNotifySinkDoc(Hook hook);
public Q_SLOTS:
    void OnDataChange();
    void OnViewChange(bool changed);
    bool OnSave();
    bool OnSaveAs();
    bool OnExport();
    bool OnSend();
    void OnClose();
    void OnPrintPage(short page);
};

} // namespace orvl::launcher
