// The setup page (the desktop-manager button and the other configuration
// dialogs) and the preferences page (the tool box's own options).
#pragma once

#include "quickbar/settings_sheet.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QRadioButton;

namespace orvl::quickbar {

class CTBSetupPropertyPage : public CTBPage {
public:
    CTBSetupPropertyPage(CTBoxApp& app, int index);
    void OnOK() override;

    void FaxSetup();    // 1072
    void SystemSetup(); // 1070
    void FaxLog();      // 1077
    void AddressBook(); // 1076

private:
    QCheckBox* show_setup_ = nullptr;
};

class CTBPrefPropertyPage : public CTBPage {
public:
    CTBPrefPropertyPage(CTBoxApp& app, int index);
    void OnOK() override;
    std::uint32_t small_buttons() const { return small_; }

private:
    QComboBox* action_ = nullptr;
    QCheckBox* preview_ = nullptr;
    QCheckBox* on_top_ = nullptr;
    QCheckBox* autostart_ = nullptr;
    QCheckBox* twain_ = nullptr;
    QRadioButton* large_ = nullptr;
    QRadioButton* small_radio_ = nullptr;
    std::uint32_t small_ = 0;
};

} // namespace orvl::quickbar
