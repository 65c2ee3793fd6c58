// Calling the sinks of one editor object.
#include "eventsource.h"

#include "launcher/buscall.h"

namespace orvl::pixeditor {

uint32_t EventSource::Advise(const QString& service, const QString& path) {
    // The second step skips 0 when the counter wraps, since callers take 0 as a refusal.
    if (++next_ == 0)
        ++next_;
    sinks_.push_back({next_, service, path});
    return next_;
}

bool EventSource::Unadvise(uint32_t cookie) {
    for (auto it = sinks_.begin(); it != sinks_.end(); ++it) {
        if (it->cookie == cookie) {
            sinks_.erase(it);
            return true;
        }
    }
    return false;
}

void EventSource::DropService(const QString& service) {
    std::erase_if(sinks_, [&](const Sink& s) { return s.service == service; });
}

bool EventSource::Fire(const QString& method, const QList<QVariant>& args) {
    bool all = true;
    // A copy: a sink may unadvise (OnClose) while it is being called.
    const std::vector<Sink> sinks = sinks_;
    for (const Sink& s : sinks) {
        bool still = false;
        // Looks the cookie up again before each call, because an earlier sink may have removed
        // this one while it was awaited.
        for (const Sink& now : sinks_)
            still = still || now.cookie == s.cookie;
        if (!still)
            continue;
        QVariant answer;
        // A failed call or a false answer makes the result false, but the remaining sinks are
        // still called. A sink that answers without a value does not count against it.
        if (!automation::call({s.service, s.path, interface_}, method, args, &answer))
            all = false;
        else if (answer.isValid() && !answer.toBool())
            all = false;
    }
    return all;
}

} // namespace orvl::pixeditor
