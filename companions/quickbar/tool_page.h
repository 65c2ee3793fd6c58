// The tool pages of the settings sheet: one ToolSettings record edited with
// its image type, resolution, paper, size fields, file type and target.
#pragma once

#include "quickbar/settings_sheet.h"
#include "quickbar/tool_settings.h"

#include <QLineEdit>

#include <functional>
#include <span>
#include <vector>

class QCheckBox;
class QComboBox;
class QFileDialog;
class QLabel;
class QPushButton;

namespace orvl::quickbar {

class CTBPropertyPage;

// A size field: digits, backspace, "." and the decimal separator, at most
// five characters; leaving it, or an arrow key, reads both fields first.
class CSizeEdit : public QLineEdit {
public:
    CSizeEdit(CTBPropertyPage& page, QWidget* parent);

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    CTBPropertyPage& page_;
};

// Two arrow buttons beside a size field; the fields are read before a step.
class CSizeSpin : public QWidget {
public:
    CSizeSpin(std::function<void(int)> on_delta, QWidget* parent);
    void step(int delta) { on_delta_(delta); }

private:
    std::function<void(int)> on_delta_;
};

class CTBPropertyPage : public CTBPage {
public:
    CTBPropertyPage(CTBoxApp& app, int index, std::uint32_t kind);

    std::uint32_t kind() const { return kind_; }

    // Record to page and back.
    void LoadFrom(const ToolSettings& s);
    void StoreTo(ToolSettings* s) const;
    void UpdateSizeControls();
    // Clamps the size and shows it; false when something had to change.
    bool ValidateSize();
    // Reads both fields (the decimal separator as "."), then ValidateSize.
    bool ReadSizeFields();
    void PaperChanged();
    void UnitsChanged();
    void WidthSpin(int delta);
    void HeightSpin(int delta);
    void ShowTarget();
    void TargetButton();
    void BrowseProgram();

    bool OnKillActive() override;
    void OnOK() override;

    // Page values (millimetres).
    float width() const { return width_; }
    float height() const { return height_; }
    float custom_width() const { return custom_width_; }
    std::uint32_t units() const { return units_; }
    std::uint32_t paper() const { return paper_; }

    // Text of a size in the page's units with the decimal separator.
    QString SizeText(float mm) const;

protected:
    void showEvent(QShowEvent* e) override;

private:
    void exchange();
    void fill_lists();

    std::uint32_t kind_;
    QCheckBox* enabled_box_ = nullptr;
    QLineEdit* target_ = nullptr;
    QPushButton* target_button_ = nullptr;
    QComboBox* file_types_ = nullptr;
    QComboBox* image_types_ = nullptr;
    QComboBox* resolutions_ = nullptr;
    QComboBox* papers_ = nullptr;
    QComboBox* units_list_ = nullptr;
    CSizeEdit* width_edit_ = nullptr;
    CSizeEdit* height_edit_ = nullptr;
    CSizeSpin* width_spin_ = nullptr;
    CSizeSpin* height_spin_ = nullptr;
    std::vector<QLabel*> file_labels_, program_labels_;

    std::uint32_t enabled_ = 0, image_type_ = 0, resolution_ = 0, file_type_ = 0, paper_ = 0,
                  units_ = 0;
    float width_ = 0, height_ = 0, custom_width_ = 0, custom_height_ = 0;
    std::string program_, arguments_;
    bool validating_ = false;
    bool loading_ = false;
};

// The fax printer's own properties pages: they show the device mode `in`
// for `printer` and give back the device mode chosen; 0 when confirmed.
using FaxPrinterPages =
    std::function<int(QWidget* owner, const std::string& printer, std::span<const std::uint8_t> in,
                      std::vector<std::uint8_t>* out)>;
// Replaces the fax printer's pages (by default the fax printer driver's
// document settings); with none the properties button answers 8098.
void SetFaxPrinterPages(FaxPrinterPages pages);
// The fax printer driver's document settings, the pages installed at start.
FaxPrinterPages DriverFaxPrinterPages();

namespace testhooks {
// Called with the program file dialog once it is shown.
void on_file_dialog(std::function<void(QFileDialog*)> hook);
} // namespace testhooks

} // namespace orvl::quickbar
