// The notification-area icons of the status monitor behind an interface the
// tests can read: numbered icons with their tooltips, added, changed, removed.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

class QSystemTrayIcon;

namespace orvl::traywarden {

// Icon uids and their callback messages.
enum : int { kMainIcon = 1000, kNewFaxIcon = 1001, kSpoolIcon = 1002 };
// Mouse messages passed to the callback.
enum : int { kLeftDown = 513, kLeftDouble = 515, kRightDown = 516 };

struct TrayIconState {
    bool shown = false;
    int icon = 0; // icon number, 0 for none
    std::string tooltip;
    int changes = 0; // modifications since it was added
};

class TrayArea {
public:
    virtual ~TrayArea() = default;
    virtual bool add(int uid, int icon, const std::string& tooltip) = 0;
    virtual bool modify(int uid, int icon, const std::string& tooltip) = 0;
    virtual void remove(int uid) = 0;
    TrayIconState state(int uid) const;

    // Mouse messages on an icon (uid, mouse message).
    std::function<void(int, int)> on_mouse;

protected:
    std::map<int, TrayIconState> icons_;
};

// The icons as StatusNotifierItems through QSystemTrayIcon.
class QtTrayArea final : public TrayArea {
public:
    QtTrayArea();
    ~QtTrayArea() override;
    bool add(int uid, int icon, const std::string& tooltip) override;
    bool modify(int uid, int icon, const std::string& tooltip) override;
    void remove(int uid) override;

private:
    std::map<int, std::unique_ptr<QSystemTrayIcon>> items_;
};

} // namespace orvl::traywarden
