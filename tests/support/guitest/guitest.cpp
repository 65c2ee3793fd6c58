// One offscreen QApplication per test process and small event-loop helpers.
#include "guitest/guitest.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QPixmap>
#include <QThread>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "testsupport.h"

#include <cstdlib>

namespace orvl::guitest {
namespace {

// QApplication keeps references to argc and argv, so both need static storage that outlives the
// application.
int g_argc = 1;
char g_arg0[] = "orvl-guitest";
char* g_argv[] = {g_arg0, nullptr};

QApplication* g_app = nullptr;

// Ends the application when the tests are over, before main returns: at exit
// time Qt's own globals may already be gone.
class AppEnvironment : public ::testing::Environment {
public:
    void TearDown() override {
        delete g_app;
        g_app = nullptr;
    }
};
// Only the initializer's side effect matters: it registers before main, and googletest owns the
// object. Environments are torn down in reverse order, so one registered in main finishes while
// the application still exists.
[[maybe_unused]] ::testing::Environment* const g_env =
    ::testing::AddGlobalTestEnvironment(new AppEnvironment);

} // namespace

QApplication* app() {
    if (!g_app) {
        // Must precede the constructor below, which picks the platform plugin; the check leaves a
        // caller's own choice in force.
        if (!std::getenv("QT_QPA_PLATFORM"))
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        g_app = new QApplication(g_argc, g_argv);
    }
    return g_app;
}

void spin(int ms) {
    // With `ms` of 0 the loop body is skipped and no event is processed.
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents();
        QThread::msleep(1);
    }
}

bool wait_until(const std::function<bool()>& done, int timeout_ms) {
    QDeadlineTimer deadline(timeout_ms);
    // Asked once before any event runs, so a condition that already holds succeeds even with a
    // timeout of 0.
    bool ok = done();
    while (!ok && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Yields between passes, since processEvents returns at once when nothing is pending.
        QThread::msleep(1);
        ok = done();
    }
    return ok;
}

QImage grab(QWidget* widget) {
    if (!widget)
        return QImage();
    return widget->grab().toImage();
}

bool save_png(QWidget* widget, const std::string& path) {
    QImage img = grab(widget);
    // A null widget arrives here as a null image and gives false.
    return !img.isNull() && img.save(QString::fromStdString(path), "PNG");
}

namespace {

class InstanceEnvironment : public ::testing::Environment {
public:
    explicit InstanceEnvironment(std::function<void()> ready) : ready_(std::move(ready)) {}
    void SetUp() override {
        // The instance folder comes first, so that the application and `ready_` already run inside
        // it.
        instance_ = std::make_unique<orvltest::ScopedInstance>();
        app();
        if (ready_)
            ready_();
    }
    void TearDown() override { instance_.reset(); }

private:
    std::function<void()> ready_;
    std::unique_ptr<orvltest::ScopedInstance> instance_;
};

} // namespace

::testing::Environment* instance_environment(std::function<void()> ready) {
    return new InstanceEnvironment(std::move(ready));
}

} // namespace orvl::guitest
