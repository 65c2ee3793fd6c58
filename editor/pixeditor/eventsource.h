// The connection point of one editor object: the sinks joined by Advise,
// each called with the editor's events and awaited in a local event loop.
#pragma once

#include <QList>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <vector>

namespace orvl::pixeditor {

class EventSource {
public:
    explicit EventSource(QString interface) : interface_(std::move(interface)) {}
    // A new cookie (never 0) for the caller's sink.
    uint32_t Advise(const QString& service, const QString& path);
    // Drops that sink; false when the cookie is not joined.
    bool Unadvise(uint32_t cookie);
    // Drops every sink of a service that left the bus.
    void DropService(const QString& service);
    // Calls every sink; the AND of the BOOL answers (true without sinks;
    // a sink that fails counts as FALSE).
    bool Fire(const QString& method, const QList<QVariant>& args = {});
    int Count() const { return int(sinks_.size()); }

private:
    struct Sink {
        uint32_t cookie;
        QString service;
        QString path;
    };
    QString interface_;
    std::vector<Sink> sinks_;
    uint32_t next_ = 0;
};

} // namespace orvl::pixeditor
