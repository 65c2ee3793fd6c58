// Date and time fields in the user's locale.
#include "findpanel/timefields.h"

#include <QDateTime>
#include <QLocale>

#include <limits>

namespace orvl::findpanel {

// Turns the text of date and time fields into values and back, through the default QLocale. Both
// parsers try the locale's short format, then its long one, then a fixed fallback; LocalSeconds
// joins their results into a 32-bit count, and the text functions turn such a count back into a
// local day or time. Blank text comes out as an optional that holds an invalid value, so callers
// must tell it from nullopt.
std::optional<QDate> ParseDateText(const QString& text) {
    const QString t = text.trimmed();
    if (t.isEmpty())
        return QDate();
    const QLocale locale;
    for (QLocale::FormatType f : {QLocale::ShortFormat, QLocale::LongFormat}) {
        const QDate d = locale.toDate(t, f);
        if (d.isValid())
            return d;
    }
    const QDate iso = QDate::fromString(t, Qt::ISODate);
    if (iso.isValid())
        return iso;
    return std::nullopt;
}

std::optional<QTime> ParseTimeText(const QString& text) {
    const QString t = text.trimmed();
    if (t.isEmpty())
        return QTime();
    const QLocale locale;
    for (QLocale::FormatType f : {QLocale::ShortFormat, QLocale::LongFormat}) {
        const QTime v = locale.toTime(t, f);
        if (v.isValid())
            return v;
    }
    for (const char* f : {"H:mm", "H:mm:ss"}) {
        const QTime v = QTime::fromString(t, QString::fromLatin1(f));
        if (v.isValid())
            return v;
    }
    return std::nullopt;
}

std::optional<int32_t> LocalSeconds(const QDate& date, const QTime& time) {
    // An invalid time, such as ParseTimeText gives for blank text, counts as midnight; an invalid
    // date makes dt invalid and ends in nullopt.
    const QDateTime dt(date, time.isValid() ? time : QTime(0, 0), Qt::LocalTime);
    if (!dt.isValid())
        return std::nullopt;
    const qint64 s = dt.toSecsSinceEpoch();
    if (s < 0 || s > std::numeric_limits<int32_t>::max())
        return std::nullopt;
    return int32_t(s);
}

QString DateText(int32_t seconds) {
    return QLocale().toString(QDateTime::fromSecsSinceEpoch(seconds).date(), QLocale::ShortFormat);
}

QString TimeText(int32_t seconds) {
    return QLocale().toString(QDateTime::fromSecsSinceEpoch(seconds).time(), QLocale::ShortFormat);
}

} // namespace orvl::findpanel
