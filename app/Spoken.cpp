#include "app/Spoken.h"

#include <QHash>
#include <algorithm>
#include <array>

namespace spoken {

namespace {

QString people(qsizetype count)
{
    return plural(
        count, QStringLiteral("человек"), QStringLiteral("человека"), QStringLiteral("человек"));
}

// "Борис", "Борис и Вера", "Борис, Вера и Глеб"; past four, the first three and how
// many more, so that a crowd coming in at once is one short sentence.
QString listed(const QStringList &names)
{
    constexpr qsizetype MostNamed = 4;
    if (names.size() == 1)
        return names.first();
    if (names.size() <= MostNamed)
        return names.first(names.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" и ")
            + names.last();
    const qsizetype rest = names.size() - (MostNamed - 1);
    return names.first(MostNamed - 1).join(QStringLiteral(", "))
        + QStringLiteral(" и ещё %1 %2").arg(rest).arg(people(rest));
}

// Where the text after a line's time stamp begins; 0 without one.
qsizetype afterStamp(const QString &shown)
{
    // Every chat and log line begins "[" + time + "]  "; a time is short and has digits.
    constexpr qsizetype LongestStamp = 32;
    if (!shown.startsWith(u'['))
        return 0;
    const qsizetype end = shown.indexOf(QStringLiteral("]  "));
    if (end < 0 || end > LongestStamp)
        return 0;
    const QStringView time = QStringView(shown).sliced(1, end - 1);
    const bool hasDigit
        = std::any_of(time.begin(), time.end(), [](QChar c) { return c.isDigit(); });
    if (!hasDigit || time.contains(u'[') || time.contains(u']'))
        return 0;
    return end + 3;
}

} // namespace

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
    return shown.sliced(afterStamp(shown));
}

QString received(const QString &shown)
{
    const qsizetype start = afterStamp(shown);
    QString said = shown.sliced(start);
    // After the stamp, a chat line has its sender's name, a colon and two blanks.
    if (start > 0 && said.contains(QStringLiteral(":  ")))
        return said;
    return said.isEmpty() ? said : FromNetwork + u' ' + said;
}

QString sentence(const QString &text)
{
    static const QString ends = QStringLiteral(".!?…");
    if (text.isEmpty() || ends.contains(text.back()))
        return text;
    return text + u'.';
}

QString moreLines(qsizetype count)
{
    return QStringLiteral("ещё %1 %2")
        .arg(count)
        .arg(plural(
            count, QStringLiteral("строка"), QStringLiteral("строки"), QStringLiteral("строк")));
}

QString howMany(qsizetype count)
{
    // Up to ten, as one says it of a company: "вас трое".
    static const std::array<QString, 11> together { QString(), QString(), QStringLiteral("двое"),
        QStringLiteral("трое"), QStringLiteral("четверо"), QStringLiteral("пятеро"),
        QStringLiteral("шестеро"), QStringLiteral("семеро"), QStringLiteral("восьмеро"),
        QStringLiteral("девятеро"), QStringLiteral("десятеро") };
    if (count <= 0)
        return QStringLiteral("В чате никого.");
    if (count == 1)
        return QStringLiteral("В чате только вы.");
    if (count < qsizetype(together.size()))
        return QStringLiteral("Вас %1.").arg(together[size_t(count)]);
    return QStringLiteral("Вас %1 %2.").arg(count).arg(people(count));
}

QString userChanges(
    const QStringList &before, qsizetype ownBefore, const QStringList &after, qsizetype ownAfter)
{
    // The others of each list as counted names: what is in both stayed, in any order.
    QHash<QString, qsizetype> stayed;
    for (qsizetype i = 0; i < before.size(); ++i) {
        if (i != ownBefore)
            ++stayed[before[i]];
    }
    QStringList came;
    for (qsizetype i = 0; i < after.size(); ++i) {
        if (i == ownAfter)
            continue;
        auto found = stayed.find(after[i]);
        if (found != stayed.end() && *found > 0)
            --*found;
        else
            came.append(after[i]);
    }
    // Whoever was not matched left; an unknown entry is first taken as one that has its
    // name now.
    qsizetype named = std::count_if(
        came.cbegin(), came.cend(), [](const QString &name) { return name != UnknownUser; });
    QStringList left;
    for (qsizetype i = 0; i < before.size(); ++i) {
        if (i == ownBefore)
            continue;
        auto found = stayed.find(before[i]);
        if (*found == 0)
            continue;
        --*found;
        if (before[i] == UnknownUser && named > 0)
            --named;
        else
            left.append(before[i]);
    }
    if (came.isEmpty() && left.isEmpty())
        return {};
    QStringList sentences;
    if (!came.isEmpty())
        sentences.append(listed(came) + QStringLiteral(" в чате."));
    if (!left.isEmpty())
        sentences.append(listed(left) + QStringLiteral(" больше не в чате."));
    sentences.append(howMany(after.size()));
    return sentences.join(u' ');
}

QString buttonNow(const QString &caption, const QString &happening)
{
    return QStringLiteral("%1, кнопка. %2").arg(caption, happening);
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
