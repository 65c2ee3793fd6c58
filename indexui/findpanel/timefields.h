// Date and time fields of the dialogs: text in the user's locale to and
// from seconds since 1 January 1970, local time.
#pragma once

#include <QDate>
#include <QString>
#include <QTime>

#include <cstdint>
#include <optional>

namespace orvl::findpanel {

// The date of a date field's text; nullopt when it is no date. Empty text
// gives an invalid QDate.
std::optional<QDate> ParseDateText(const QString& text);
// The time of day of a time field's text; nullopt when it is no time.
std::optional<QTime> ParseTimeText(const QString& text);

// Seconds since 1970 of the local day and time; nullopt when that does not
// fit the index's times (before 1970 or after 2038-01-19).
std::optional<int32_t> LocalSeconds(const QDate& date, const QTime& time);

// The day and time of day of a stored time, as the fields show them.
QString DateText(int32_t seconds);
QString TimeText(int32_t seconds);

} // namespace orvl::findpanel
