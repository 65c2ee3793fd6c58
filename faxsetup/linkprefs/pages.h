// The pages of the Fax Setup sheet and their dialogs.
#pragma once

#include "linkprefs/controls.h"
#include "linkprefs/devicedata.h"

#include <QDialog>
#include <QWidget>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class QGridLayout;
class QLabel;
class QListWidget;
class QPushButton;

namespace orvl::linkprefs {

// One page: its values, defaults, load and store.
class SetupPage : public QWidget {
public:
    SetupPage(std::uint32_t device, const QString& title, int resource, QWidget* parent);
    Form f;
    const std::uint32_t device;
    // Defaults, then the device's values over them.
    virtual void load() = 0;
    // Writes the page: nothing when unchanged and not forced.
    virtual void store(Writer& w, bool forced) = 0;
    // Shows the values and applies the enabling rules.
    virtual void show_values();
    virtual void rules() {}
    virtual int help_context() const = 0;
    std::function<void()> page_changed;

protected:
    QGridLayout* grid;
    int row = 0;
    void add(const QString& label, QWidget* control, QLabel** label_out = nullptr);
    void mark_changed();
};

class CPreference : public SetupPage {
public:
    CPreference(std::uint32_t device, QWidget* parent);
    void load() override;
    void store(Writer& w, bool forced) override;
    void rules() override;
    int help_context() const override { return 64016; }

private:
    void defaults();
    QLabel* language_label = nullptr;
    QWidget* language = nullptr;
};

// The advanced dialogs keep their values from the page's construction on.
class AdvancedDialog : public QDialog {
public:
    AdvancedDialog(const QString& title, int resource, QWidget* parent);
    Form f;
    Values snapshot;
    int help_topic = 0; // of the Help button and F1
    // Runs the dialog: Cancel restores the values it opened with.
    void run();
    virtual void rules() {}

protected:
    QGridLayout* grid;
    int row = 0;
    void add(const QString& label, QWidget* control, QLabel** label_out = nullptr);
    void add_wide(QWidget* control);
};

class CAdvSendFax : public AdvancedDialog {
public:
    CAdvSendFax(std::uint32_t device, QWidget* parent);
    void defaults();
    void load();
    void store(Writer& w);
    void rules() override;
    int variant;

private:
    std::vector<Item> items() const;
    void lock_clicked(bool lock);
    void change_password();
    std::uint32_t device_;
    QWidget* mark = nullptr;
    QWidget* pbx = nullptr;
    QWidget* prefix = nullptr;
    QWidget* mkey_access = nullptr;
    QWidget* mkey_id = nullptr;
    QWidget* ekey_access = nullptr;
    QWidget* ekey_id = nullptr;
    QWidget* lock_button = nullptr;
    QWidget* unlock_button = nullptr;
};

class CSendFax : public SetupPage {
public:
    CSendFax(std::uint32_t device, QWidget* parent);
    void load() override;
    void store(Writer& w, bool forced) override;
    void rules() override;
    int help_context() const override { return 64017; }
    CAdvSendFax* advanced;

private:
    void defaults();
    QWidget* speed10 = nullptr;
    QWidget* speed20 = nullptr;
    QWidget* interval = nullptr;
    QWidget* image = nullptr;
};

class CAdvRecvFax : public AdvancedDialog {
public:
    CAdvRecvFax(std::uint32_t device, QWidget* parent);
    void defaults();
    void load();
    void store(Writer& w);
    void rules() override;
    int variant;
    std::uint32_t mode = 0; // the page's receive mode
    std::uint32_t tray = 0; // the page's tray paper

private:
    std::vector<Item> items() const;
    std::uint32_t device_;
    std::vector<QWidget*> switching, manual_auto, drpd, custom;
    QWidget* auto_ring = nullptr;
    QWidget* remote_id = nullptr;
    std::array<std::vector<QWidget*>, 5> drpd_rows;
    std::vector<QWidget*> drpd_checks_;
    std::vector<bool> switching_base_; // the switching options' enabling by country
};

class CRecvFax : public SetupPage {
public:
    CRecvFax(std::uint32_t device, QWidget* parent);
    void load() override;
    void store(Writer& w, bool forced) override;
    void rules() override;
    int help_context() const override { return 64018; }
    CAdvRecvFax* advanced;
    int variant;

private:
    void defaults();
    std::vector<Item> items() const;
    QWidget* silent = nullptr;
    QWidget* rings = nullptr;
    QWidget* photo = nullptr;
};

// One speed-dial entry as the device data item holds it (181 bytes).
using SpeedDialEntry = std::array<std::uint8_t, 181>;

class CSpeedDial : public SetupPage {
public:
    CSpeedDial(std::uint32_t device, QWidget* parent);
    void load() override;
    void store(Writer& w, bool forced) override;
    void show_values() override;
    int help_context() const override { return 64020; }
    std::vector<SpeedDialEntry> table;
    bool loaded = false;
    // Whether an address row can be added.
    bool can_add(int row) const;
    void print_to(const std::string& pdf); // for the list print without a dialog

protected:
    void showEvent(QShowEvent* e) override;

private:
    struct Address {
        std::uint32_t id;
        std::string name, fax, sub, password;
        std::uint16_t use_prefix;
    };
    void fill_addresses(std::uint32_t select);
    void redraw();
    void selection_rules();
    void add_clicked();
    void remove_clicked();
    void new_clicked();
    void group_clicked();
    void print_clicked();
    std::vector<Address> addresses;
    QListWidget* address_list;
    QListWidget* dial_list;
    QPushButton *add_button, *remove_button, *group_button, *new_button, *print_button;
};

// The label and row text of an entry.
QString entry_label(const SpeedDialEntry& e, int one_touch_count, bool print);
QString FormatSpeedDialEntry(const SpeedDialEntry& e, int one_touch_count);

class CGroupDial : public QDialog {
public:
    CGroupDial(std::vector<SpeedDialEntry>& table, int entry, QWidget* parent);

private:
    void rules();
    std::vector<SpeedDialEntry>& table_;
    int entry_;
    std::vector<int> members_;
    QListWidget* all_;
    QListWidget* member_list_;
    QPushButton *add_, *remove_, *ok_;
};

} // namespace orvl::linkprefs
