// Support for GUI tests that run without a display: one QApplication per test
// process on the offscreen platform, event-loop helpers and PNG grabs.
#pragma once

#include <functional>
#include <string>

namespace testing {
class Environment;
}

class QApplication;
class QImage;
class QWidget;

namespace orvl::guitest {

// The process's QApplication, created on first use. Selects the offscreen
// platform unless QT_QPA_PLATFORM is already set, so tests never need a
// display. Call from the main thread. It is destroyed when the test program's
// tests are over.
QApplication* app();

// Runs the event loop of the calling thread for about `ms` milliseconds.
void spin(int ms);

// Runs the event loop until `done` answers true or `timeout_ms` passed;
// returns the last answer of `done`.
bool wait_until(const std::function<bool()>& done, int timeout_ms);

// Renders the widget (shown or not) into an image of its size.
QImage grab(QWidget* widget);

// Renders the widget and writes it as a PNG file; false when writing failed.
bool save_png(QWidget* widget, const std::string& path);

// A test environment that gives the whole test program one private instance
// folder (ORVL_HOME) and the QApplication, then runs `ready` (e.g. to switch
// settings on). Register it with ::testing::AddGlobalTestEnvironment.
::testing::Environment* instance_environment(std::function<void()> ready = {});

} // namespace orvl::guitest
