// Paper forms of the device context: the chosen paper, its size in pixels
// and the check against the printer's forms database.
#include "tcraster/device.h"

#include <strings.h>

namespace orvl::tcraster {

using namespace faxdevmode;

uint32_t MmToPixel(uint32_t tenths_mm, uint32_t dpi) {
    // The product is formed in 64 bits and the result rounded down. Letter's width of 2159 at 200
    // dpi gives 4318000 / 254 = 17000, then 1700 pixels; A4's 2100 gives 1653.
    return static_cast<uint32_t>((static_cast<uint64_t>(tenths_mm) * dpi * 10 / 254) / 10);
}

std::vector<EngForm> standard_forms() {
    // The order is part of the data: SetFormMetrics uses position + 1 as the paper number, so A4
    // has to stay ninth to be 9.
    return {{"Letter", 215900, 279400},    {"Letter Small", 215900, 279400},
            {"Tabloid", 279400, 431800},   {"Ledger", 431800, 279400},
            {"Legal", 215900, 355600},     {"Statement", 139700, 215900},
            {"Executive", 184150, 266700}, {"A3", 297000, 420000},
            {"A4", 210000, 297000},        {"A4 Small", 210000, 297000},
            {"A5", 148000, 210000}};
}

bool GetCurrentFormInfo(FaxDevice* dev) {
    std::span<uint8_t> dm = dm_of(dev);
    struct Paper {
        const char* name;
        uint16_t w, l; // tenths of a millimetre
    };
    const uint16_t code = get16(dm, kPaperSize);
    // Only 1 and 5 have their own sizes here; every other number is given A4's.
    const Paper p = code == 1   ? Paper{"Letter", 2159, 2794}
                    : code == 5 ? Paper{"Legal", 2159, 3556}
                                : Paper{"A4", 2100, 2970};
    std::span<uint8_t> pv = priv(dm);
    set_wide(pv, kCurFormName, 64, p.name);
    for (int i = 0; i < 4; ++i)
        set32(pv, kFormMargins + 4 * i, 0);
    // The private fields take hundredths of a millimetre and the public ones below tenths, so
    // Letter's width is 21590 here and 2159 there.
    set32(pv, kFormPaperWidth, p.w * 10u);
    set32(pv, kFormPaperLength, p.l * 10u);
    set16(dm, kPaperWidth, p.w);
    set16(dm, kPaperLength, p.l);
    return true;
}

void ConvertFormInfo2Pixels(FaxDevice* dev) {
    std::span<uint8_t> dm = dm_of(dev);
    const uint32_t x = get16(dm, kPrintQuality), y = get16(dm, kYResolution);
    const uint32_t w = get16(dm, kPaperWidth), l = get16(dm, kPaperLength);
    const bool land = landscape(dev);
    // The paper's measures stay those of the upright sheet, so in landscape its width runs along
    // the device's y axis and the two resolutions change places. A portrait Letter at 200 by 100
    // becomes 1700 by 1100 pixels.
    dev->paper_width = MmToPixel(w, land ? y : x);
    dev->paper_length = MmToPixel(l, land ? x : y);
    dev->margin_left = dev->margin_top = dev->margin_right = dev->margin_bottom = 0;
    set32(dm, kPelsWidth, dev->paper_width);
    set32(dm, kPelsHeight, dev->paper_length);
}

void GetSpecificFormInfo(FaxDevice* dev, const std::string& app_form_name) {
    // Keeps the text before the first comma, or all of it when there is none, and at most 31 bytes
    // of that.
    std::string name = app_form_name.substr(0, app_form_name.find(','));
    if (name.size() > 31)
        name.resize(31);
    dev->form = FormRecord{};
    dev->form.name = name;
    const std::span<const uint8_t> dm = dm_of(dev);
    // Tenths of a millimetre times 100 give the thousandths that EngForm uses, so 2159 becomes
    // 215900. Right and bottom equal the full sheet, which leaves no unprintable border.
    dev->form.width = get16(dm, kPaperWidth) * 100u;
    dev->form.length = get16(dm, kPaperLength) * 100u;
    dev->form.right = dev->form.width;
    dev->form.bottom = dev->form.length;
}

namespace {

// Writes the chosen form back, so that size, number and name in the device mode agree. `number`
// counts from 1, and dividing by 100 turns thousandths of a millimetre into tenths.
void take_form(FaxDevice* dev, const EngForm& f, uint32_t number) {
    std::span<uint8_t> dm = dm_of(dev);
    set16(dm, kPaperWidth, static_cast<uint16_t>(f.width / 100));
    set16(dm, kPaperLength, static_cast<uint16_t>(f.length / 100));
    set32(dm, kFields, get32(dm, kFields) | DM_FORMNAME);
    set16(dm, kPaperSize, static_cast<uint16_t>(number));
    set_wide(dm, kFormName, 32, f.name);
}

uint32_t distance(uint32_t a, uint32_t b) {
    // Subtracting the smaller from the larger keeps the unsigned result from wrapping.
    return a > b ? a - b : b - a;
}

} // namespace

// ValidateDevModeForm over the printer's forms database.
bool SetFormMetrics(FaxDevice* dev) {
    std::vector<EngForm> forms;
    if (!dev->printer->EnumForms(&forms) || forms.empty())
        return false;
    std::span<uint8_t> dm = dm_of(dev);
    const uint32_t fields = get32(dm, kFields);
    // Read as signed, so a zero or negative size fails the test below and the paper number or name
    // decides.
    const int16_t w = static_cast<int16_t>(get16(dm, kPaperWidth));
    const int16_t l = static_cast<int16_t>(get16(dm, kPaperLength));
    // An explicit size comes first, then the number, then the name. Both sides must lie within
    // 1000 units, which is 1 mm: 2150 by 2790 is off by 900 and 400 and matches Letter. The first
    // match wins, so Letter is taken before Letter Small.
    if ((fields & DM_PAPERLENGTH) && (fields & DM_PAPERWIDTH) && w > 0 && l > 0) {
        for (size_t i = 0; i < forms.size(); ++i)
            if (distance(forms[i].width, w * 100u) <= 1000 &&
                distance(forms[i].length, l * 100u) <= 1000) {
                take_form(dev, forms[i], static_cast<uint32_t>(i + 1));
                return true;
            }
        dev->form.custom = true; // the whole paper is the imageable area
        dev->form.name.clear();
        return true;
    }
    const uint16_t code = get16(dm, kPaperSize);
    // The number is checked against the database's length because it indexes the list directly.
    if ((fields & DM_PAPERSIZE) && code >= 1 && code <= forms.size()) {
        take_form(dev, forms[code - 1], code);
        return true;
    }
    if (fields & DM_FORMNAME) {
        const std::string name = get_wide(dm, kFormName, 32);
        for (size_t i = 0; i < forms.size(); ++i)
            if (strcasecmp(forms[i].name.c_str(), name.c_str()) == 0) {
                take_form(dev, forms[i], static_cast<uint32_t>(i + 1));
                return true;
            }
    }
    return false;
}

} // namespace orvl::tcraster
