// The single-instance lock of the desktop manager: a name owned on the
// session bus (per desktop and instance), or a lock file in the instance's
// run folder when there is no session bus. Released when the object goes or
// the process ends.
#pragma once

#include <QString>

#include <memory>

class QLockFile;

namespace orvl::hubview {

class SingleInstance {
public:
    // `title` names the lock (the program title).
    explicit SingleInstance(const QString& title);
    ~SingleInstance();

    // True when this process took the lock; false when another copy holds it.
    bool acquire();

    // Gives the lock back (also done by the destructor).
    void release();

private:
    QString name_;
    bool held_bus_ = false;
    std::unique_ptr<QLockFile> file_;
};

} // namespace orvl::hubview
