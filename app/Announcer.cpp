#include "app/Announcer.h"

Announcer::Announcer(QWidget *window)
    : QWidget(window)
{
    setObjectName(QStringLiteral("announcer"));
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(0, 0, 0, 0);
    hide();
    m_present.setSingleShot(true);
    m_present.setInterval(0);
    connect(&m_present, &QTimer::timeout, this, &Announcer::present);
}

void Announcer::announceLines(const QStringList &lines)
{
    if (lines.isEmpty())
        return;
    m_lastLine = lines.last();
    m_lineCount += lines.size();
    m_present.start();
}

void Announcer::announce(const QString &phrase)
{
    m_phrases.append(phrase);
    m_present.start();
}

QString Announcer::moreLines(qsizetype count)
{
    const qsizetype lastTwo = count % 100;
    const qsizetype last = count % 10;
    const char *word = "строк";
    if (lastTwo < 11 || lastTwo > 14) {
        if (last == 1)
            word = "строка";
        else if (last >= 2 && last <= 4)
            word = "строки";
    }
    return QStringLiteral("ещё %1 %2").arg(count).arg(QString::fromUtf8(word));
}

void Announcer::present()
{
    QStringList parts = m_phrases;
    if (m_lineCount > 0)
        parts.append(m_lastLine);
    if (m_lineCount > 1)
        parts.append(moreLines(m_lineCount - 1));
    m_phrases.clear();
    m_lastLine.clear();
    m_lineCount = 0;
    if (parts.isEmpty())
        return;
    m_text = parts.join(u' ');
    // Showing the widget is what the screen reader hears (Qt reports it as the
    // notification appearing); hiding it again right away leaves nothing on screen.
    hide();
    show();
    hide();
    Q_EMIT presented(m_text);
}
