// The tool box's window: the button bar over an empty dark view, the tray
// icon with its two menus, and the window state kept in the preferences.
#pragma once

#include "msgbus/msgbus.h"

#include <QWidget>

#include <cstdint>
#include <map>
#include <memory>

class QMenu;
class QSystemTrayIcon;
class QToolButton;

namespace orvl::quickbar {

class CTBoxApp;

// The row of buttons: one button per command of the loaded button set and
// fixed-width separators.
class CTBToolBar : public QWidget {
public:
    explicit CTBToolBar(CTBoxApp& app, QWidget* parent);

    // Loads button set 128 (large) or 211 (small).
    void LoadToolBar(std::uint32_t toolbar);
    bool small() const { return small_; }
    void set_small(bool on) { small_ = on; }
    int image_size() const { return image_size_; }
    QToolButton* button(std::uint32_t command) const;
    void SetButtonIcon(std::uint32_t command, const QIcon& icon);
    void HideButton(std::uint32_t command, bool hidden);
    // Summed widths of the items (buttons and separators) not hidden.
    int VisibleItemsWidth() const;
    // The command under a point of the bar (0 when none).
    std::uint32_t HitTest(const QPoint& at) const;

protected:
    void mouseReleaseEvent(QMouseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    CTBoxApp& app_;
    bool small_ = false;
    int image_size_ = 32;
    std::map<std::uint32_t, QToolButton*> buttons_;
    std::map<std::uint32_t, bool> hidden_;
};

class CMainFrame : public QWidget {
public:
    explicit CMainFrame(CTBoxApp& app);
    ~CMainFrame() override;

    CTBToolBar* bar() const { return bar_; }
    QSystemTrayIcon* tray() const { return tray_.get(); }
    QMenu* menu(std::uint32_t id) const;
    msgbus::WindowHandle bus_window() const { return bus_; }

    // After the first update and after the settings sheet's OK.
    void OnInitialUpdate();
    void ApplyButtonSize();
    void SetAppToolIcons();
    void ShowEnabledButtons();
    void SizeToButtons(bool size, bool move);
    void UpdateTrayTip();
    // The tooltip of a button (79 characters at most).
    QString ToolTipOf(std::uint32_t command) const;
    // The tray icon's mouse messages (513 left down, 516 right down, 515
    // left double click).
    void OnTrayIcon(int mouse);
    // The window is closed: hidden, or the program ends once exit was asked.
    void CloseWindow();

protected:
    void closeEvent(QCloseEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    std::int64_t on_message(std::uint32_t msg, std::uint64_t wparam, std::int64_t lparam);
    QMenu* build_menu(std::uint32_t id);
    void take_state();

    CTBoxApp& app_;
    CTBToolBar* bar_ = nullptr;
    QWidget* view_ = nullptr;
    std::unique_ptr<QSystemTrayIcon> tray_;
    std::map<std::uint32_t, QMenu*> menus_;
    msgbus::WindowHandle bus_ = 0;
    bool closing_ = false;
};

} // namespace orvl::quickbar
