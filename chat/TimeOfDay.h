#pragma once

#include <QLocale>
#include <QString>
#include <QTime>

namespace chat {

// The time of day as log and chat lines show it: hour (with or without a leading zero
// as the locale says), two-digit minutes and seconds, joined by the locale's time
// separator; on a 12-hour locale the hour runs 1..12 and the locale's AM/PM text stands
// before or after the time, one blank apart.
class TimeOfDay
{
public:
    explicit TimeOfDay(const QLocale &locale = QLocale());

    QString format(const QTime &time) const;
    QString now() const { return format(QTime::currentTime()); }

private:
    QLocale m_locale;
    QString m_separator = QStringLiteral(":");
    bool m_leadingZero = true;
    bool m_twelveHour = false;
    bool m_markFirst = false;
};

} // namespace chat
