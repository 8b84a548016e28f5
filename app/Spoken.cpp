#include "app/Spoken.h"

#include <algorithm>

namespace spoken {

QString plural(qsizetype count, const QString &one, const QString &few, const QString &many)
{
    const qsizetype lastTwo = count % 100;
    const qsizetype last = count % 10;
    if (lastTwo >= 11 && lastTwo <= 14)
        return many;
    if (last == 1)
        return one;
    if (last >= 2 && last <= 4)
        return few;
    return many;
}

QString line(const QString &shown)
{
    // Every chat and log line begins "[" + time + "]  "; a time is short and has digits.
    constexpr qsizetype LongestStamp = 32;
    if (!shown.startsWith(u'['))
        return shown;
    const qsizetype end = shown.indexOf(QStringLiteral("]  "));
    if (end < 0 || end > LongestStamp)
        return shown;
    const QStringView time = QStringView(shown).sliced(1, end - 1);
    const bool hasDigit
        = std::any_of(time.begin(), time.end(), [](QChar c) { return c.isDigit(); });
    if (!hasDigit || time.contains(u'[') || time.contains(u']'))
        return shown;
    return shown.sliced(end + 3);
}

QString moreLines(qsizetype count)
{
    return QStringLiteral("ещё %1 %2")
        .arg(count)
        .arg(plural(
            count, QStringLiteral("строка"), QStringLiteral("строки"), QStringLiteral("строк")));
}

QString sent(Sent where, bool empty)
{
    switch (where) {
    case Sent::ToOthers:
        break;
    case Sent::NotInChat:
        return QStringLiteral("Не отправлено: вы не в чате.");
    case Sent::NobodyJoined:
        return QStringLiteral("Не отправлено: к вам никто не подключён.");
    }
    return empty ? QStringLiteral("Отправлена пустая строка.") : QStringLiteral("Отправлено.");
}

} // namespace spoken
