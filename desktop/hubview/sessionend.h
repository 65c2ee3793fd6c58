// The end of the desktop session: the session manager's commit request may
// be refused while a scan source is open; a terminate or hang-up signal (a
// logout ends the session's programs so) closes the program the way its
// own Exit does, from the event loop.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace orvl::hubview {

class SessionEnd : public QObject {
    Q_OBJECT

public:
    // Watches SIGTERM and SIGHUP for the life of the object.
    explicit SessionEnd(QObject* parent = nullptr);
    ~SessionEnd() override;

signals:
    // The session is ending: the program is to close.
    void ending(int signal);

private:
    void readSignal();

    QSocketNotifier* notifier_ = nullptr;
};

} // namespace orvl::hubview
