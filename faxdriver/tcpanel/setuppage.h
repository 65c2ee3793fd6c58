// The Fax Setup page (dialog 301, or 303 with the colour group), the
// device settings page (dialog 194) and the About box (dialog 100).
#pragma once

#include "tcpanel/propsheets.h"

#include <QDialog>
#include <QWidget>

class QButtonGroup;
class QComboBox;
class QLabel;
class QRadioButton;

namespace orvl::tcpanel {

// One paper choice of the page.
struct PaperRecord {
    int shown;              // string of the shown text
    const char* name;       // the paper record's name
    uint32_t width, length; // hundredths of a millimetre
    uint32_t left, top;     // imageable edges
    uint32_t value30, value32;
    uint16_t paper_size;
};
std::span<const PaperRecord> paper_records();

class FaxSetupPage : public QWidget, public SheetPage {
    Q_OBJECT
public:
    FaxSetupPage(FaxDocSetup* setup, bool colour, QWidget* parent = nullptr);
    void apply() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void show_icons();

    FaxDocSetup* setup_;
    bool colour_;
    QComboBox* paper_ = nullptr;
    QComboBox* quality_ = nullptr;
    QRadioButton *portrait_ = nullptr, *landscape_ = nullptr;
    QRadioButton *mono_ = nullptr, *colour_button_ = nullptr;
    QLabel *orientation_icon_ = nullptr, *colour_icon_ = nullptr;
};

class DeviceSettingsPage : public QWidget {
    Q_OBJECT
public:
    DeviceSettingsPage(const std::string& printer, QWidget* parent = nullptr);
};

class AboutFaxDriver : public QDialog {
    Q_OBJECT
public:
    explicit AboutFaxDriver(QWidget* parent = nullptr);
};

} // namespace orvl::tcpanel
