// Date and time after the regional settings of win.ini.
#include "widgetkit/timeformat.h"

#include "inifile/inifile.h"
#include "instance/instance.h"
#include "osglue/textfield.h"
#include "widgetkit/widgetkit.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace orvl::widgetkit {
namespace {

// Windows reads integers with atoi rules: leading blanks, sign, digits.
int to_int(const std::string& s) {
    // Text without leading digits gives 0, so an unreadable iDate means month first and an
    // unreadable iTime the 12-hour clock.
    return static_cast<int>(std::strtol(s.c_str(), nullptr, 10));
}

// The limit is in bytes, not characters: "<-------->" becomes "<--".
std::string cut_separator(const std::string& s) {
    return s.substr(0, orvl::osglue::utf8_fit(s, kSeparatorMax));
}

std::string num(const char* fmt, int v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

} // namespace

IntlSettings read_intl_settings(const std::string& win_ini) {
    IntlSettings s;
    std::string v;
    if (inifile::read(win_ini, "Intl", "iDate", &v) == inifile::Status::Ok)
        s.idate = to_int(v);
    if (inifile::read(win_ini, "Intl", "sDate", &v) == inifile::Status::Ok)
        s.sdate = v;
    if (inifile::read(win_ini, "Intl", "sShortDate", &v) == inifile::Status::Ok)
        s.short_date = v;
    if (inifile::read(win_ini, "Intl", "iTime", &v) == inifile::Status::Ok)
        s.itime = to_int(v);
    if (inifile::read(win_ini, "Intl", "sTime", &v) == inifile::Status::Ok)
        s.stime = v;
    if (inifile::read(win_ini, "Intl", "iTLZero", &v) == inifile::Status::Ok)
        s.itlzero = to_int(v);
    // Cut after all the reads, so that every separator meets the limit that the fixed-size buffer
    // of UIFormatTime relies on.
    s.sdate = cut_separator(s.sdate);
    s.stime = cut_separator(s.stime);
    return s;
}

std::string format_date_time(const IntlSettings& s, const std::tm& t) {
    const auto count = [&](char c) {
        return std::count(s.short_date.begin(), s.short_date.end(), c);
    };
    // Only upper-case M counts for the month: a lower-case m means minutes.
    const char* day_fmt = count('d') >= 2 ? "%02d" : "%2d";
    const char* month_fmt = count('M') >= 2 ? "%02d" : "%2d";
    const int year = t.tm_year + 1900;
    // Three or more y print 2001 in full; fewer, even none, print 01.
    const std::string y = count('y') > 2 ? num("%d", year) : num("%02d", year % 100);
    const std::string d = num(day_fmt, t.tm_mday);
    const std::string m = num(month_fmt, t.tm_mon + 1);
    const std::string& sep = s.sdate;

    std::string out;
    // idate alone decides the order. The pattern's own order is ignored, so "yyyy-MM-d" with idate
    // 0 still starts with the month, as does any value other than 1 or 2.
    if (s.idate == 1)
        out = d + sep + m + sep + y;
    else if (s.idate == 2)
        out = y + sep + m + sep + d;
    else
        out = m + sep + d + sep + y;
    out += ' ';

    const char* hour_fmt = s.itlzero == 1 ? "%02d" : "%2d";
    if (s.itime == 1) {
        out += num(hour_fmt, t.tm_hour) + s.stime + num("%02d", t.tm_min);
    } else {
        const bool pm = t.tm_hour >= 12;
        // 17 becomes 5; midnight and noon both leave 0, which is shown as 12.
        int h = t.tm_hour % 12;
        if (h == 0)
            h = 12;
        out += num(hour_fmt, h) + s.stime + num("%02d", t.tm_min) +
               UILoadString(pm ? UI_IDS_PM : UI_IDS_AM);
    }
    return out;
}

} // namespace orvl::widgetkit

int UIFormatTime(char* out, CUTime time) {
    using namespace orvl::widgetkit;
    // Read once per process, on first use.
    static std::once_flag once;
    static IntlSettings settings;
    // settings is written only in here. Threads that arrive during the first call wait for it to
    // finish, so the reads below need no lock.
    std::call_once(once, [] {
        const std::string dir = orvl::instance::path(orvl::instance::Folder::Windows);
        settings = read_intl_settings(dir + "/win.ini");
    });
    if (!out)
        return 0;
    // POSIX does not require localtime_r to look at TZ itself, so the zone is set up explicitly.
    tzset();
    const std::time_t t = time;
    std::tm local{};
    std::string text;
    // If the conversion fails, text stays empty and that is what gets copied; the result is 0
    // either way.
    if (localtime_r(&t, &local))
        text = format_date_time(settings, local);
    orvl::osglue::copy_text_field(out, UI_FORMAT_TIME_SIZE, text);
    return 0;
}
