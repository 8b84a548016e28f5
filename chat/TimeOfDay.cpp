#include "chat/TimeOfDay.h"

#include <QList>

namespace chat {

namespace {

// A time format split into field tokens (a run of one letter) and literal text.
struct Piece
{
    QChar letter; // null for literal text
    qsizetype length = 0;
    QString text;
};

bool isFieldLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

QList<Piece> splitFormat(const QString &format)
{
    QList<Piece> pieces;
    auto appendLiteral = [&](const QString &text) {
        if (pieces.isEmpty() || !pieces.last().letter.isNull())
            pieces.append(Piece {});
        pieces.last().text += text;
    };
    const qsizetype n = format.size();
    for (qsizetype i = 0; i < n;) {
        const QChar c = format.at(i);
        if (c == u'\'' && i + 1 < n && format.at(i + 1) == u'\'') {
            appendLiteral(QStringLiteral("'"));
            i += 2;
        } else if (c == u'\'') {
            // Quoted literal, up to the closing quote; '' inside stands for one quote.
            QString literal;
            for (++i; i < n; ++i) {
                if (format.at(i) != u'\'') {
                    literal += format.at(i);
                } else if (i + 1 < n && format.at(i + 1) == u'\'') {
                    literal += u'\'';
                    ++i;
                } else {
                    ++i;
                    break;
                }
            }
            appendLiteral(literal);
        } else if (isFieldLetter(c)) {
            qsizetype j = i + 1;
            while (j < n && format.at(j) == c)
                ++j;
            pieces.append(Piece { c, j - i, {} });
            i = j;
        } else {
            appendLiteral(QString(c));
            ++i;
        }
    }
    return pieces;
}

// The literal text right after the first field of one of the letters in first, when the
// field of the letter second follows it; empty otherwise.
QString textBetween(const QList<Piece> &pieces, QStringView first, QChar second)
{
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        if (pieces[i].letter.isNull() || !first.contains(pieces[i].letter))
            continue;
        if (i + 2 < pieces.size() && pieces[i + 1].letter.isNull()
            && pieces[i + 2].letter == second)
            return pieces[i + 1].text;
        return {};
    }
    return {};
}

// Punctuation such as ":" or "."; not a word such as the "h" of "15 h 04".
bool isSeparator(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (QChar c : text)
        if (c.isLetterOrNumber() || c.isMark())
            return false;
    return true;
}

} // namespace

TimeOfDay::TimeOfDay(const QLocale &locale)
    : m_locale(locale)
{
    const QList<Piece> pieces = splitFormat(locale.timeFormat(QLocale::ShortFormat));
    qsizetype hour = -1;
    qsizetype mark = -1;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const QChar letter = pieces[i].letter;
        if (hour < 0 && (letter == u'h' || letter == u'H'))
            hour = i;
        else if (mark < 0 && (letter == u'A' || letter == u'a'))
            mark = i;
    }
    if (hour < 0)
        return;

    m_leadingZero = pieces[hour].length >= 2;
    m_twelveHour = mark >= 0;
    m_markFirst = mark >= 0 && mark < hour;
    // Some locales spell the time with unit words between the fields ("15 h 04 min 05 s");
    // those words cannot stand between every pair, so the long format's punctuation
    // between minutes and seconds is taken, or the colon.
    const QString shortSeparator = textBetween(pieces, u"hH", u'm');
    const QString longSeparator
        = textBetween(splitFormat(locale.timeFormat(QLocale::LongFormat)), u"m", u's');
    if (isSeparator(shortSeparator))
        m_separator = shortSeparator;
    else if (isSeparator(longSeparator))
        m_separator = longSeparator;
}

QString TimeOfDay::format(const QTime &time) const
{
    int hour = time.hour();
    if (m_twelveHour) {
        hour %= 12;
        if (hour == 0)
            hour = 12;
    }
    const QLatin1Char zero('0');
    QString text = QString::number(hour).rightJustified(m_leadingZero ? 2 : 1, zero) + m_separator
        + QString::number(time.minute()).rightJustified(2, zero) + m_separator
        + QString::number(time.second()).rightJustified(2, zero);
    if (!m_twelveHour)
        return text;
    const QString mark = time.hour() < 12 ? m_locale.amText() : m_locale.pmText();
    return m_markFirst ? mark + u' ' + text : text + u' ' + mark;
}

} // namespace chat
