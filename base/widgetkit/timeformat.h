// The date and time text of UIFormatTime, from the [Intl] settings.
#pragma once

#include <ctime>
#include <string>

namespace orvl::widgetkit {

// [Intl] of win.ini, with the defaults of a machine that has none.
struct IntlSettings {
    int idate = 0;                      // 0 month-day-year, 1 day-month-year, 2 year-month-day
    std::string sdate = "/";            // date separator
    std::string short_date = "m/dd/yy"; // short date pattern (only its letter counts matter)
    int itime = 0;                      // 0 12-hour, 1 24-hour
    std::string stime = ":";            // time separator
    int itlzero = 0;                    // 1 = hours with a leading zero
};

// Separators keep at most this many bytes, so the text always fits.
inline constexpr size_t kSeparatorMax = 3;

// Reads [Intl] from the ini file; missing values keep their defaults.
IntlSettings read_intl_settings(const std::string& win_ini);

// "date time" for the broken-down local time.
std::string format_date_time(const IntlSettings& s, const std::tm& local);

} // namespace orvl::widgetkit
