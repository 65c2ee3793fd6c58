// An offscreen Qt GUI application for benchmark programs that draw with Qt
// but take their own arguments: Qt is given only the program name and the
// offscreen platform.
#pragma once

#include <QGuiApplication>

#include <memory>
#include <string>

namespace benchsupport {

class OffscreenGui {
public:
    explicit OffscreenGui(const char* program) : name_(program) {
        argv_[0] = name_.data();
        app_ = std::make_unique<QGuiApplication>(argc_, argv_);
    }

private:
    std::string name_;
    char platform_[10] = "-platform";
    char offscreen_[10] = "offscreen";
    int argc_ = 3;
    char* argv_[4] = {nullptr, platform_, offscreen_, nullptr};
    std::unique_ptr<QGuiApplication> app_;
};

} // namespace benchsupport
