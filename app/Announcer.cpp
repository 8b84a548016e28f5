/*
 * Gathers news in members and speaks it from present(), which two single-shot timers call. A
 * phrase starts the zero-delay timer, so calls made in one turn of the event loop are joined. A
 * line does so only when m_typing is idle; otherwise it waits until that timer runs out, and each
 * key press in a watched widget starts it afresh.
 */
#include "app/Announcer.h"

#include <QEvent>
#include <algorithm>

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
    m_typing.setSingleShot(true);
    connect(&m_typing, &QTimer::timeout, this, &Announcer::present);
}

void Announcer::holdWhileTyping(QWidget *widget)
{
    widget->installEventFilter(this);
}

void Announcer::setTypingPause(std::chrono::milliseconds pause)
{
    m_typingPause = pause;
    // The wait counts from the last key: with 700 ms gone, a new pause of 1000 leaves 300, and one
    // of 500 leaves 0.
    if (m_typing.isActive())
        m_typing.start(std::max(
            pause - std::chrono::milliseconds(m_sinceKey.elapsed()), std::chrono::milliseconds(0)));
}

bool Announcer::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        m_sinceKey.start();
        m_typing.start(m_typingPause);
    }
    return QWidget::eventFilter(watched, event);
}

void Announcer::announceLines(const QStringList &lines)
{
    if (lines.isEmpty())
        return;
    m_lastLine = lines.last();
    m_lineCount += lines.size();
    // While the user types, the end of the pause presents them.
    if (!m_typing.isActive())
        m_present.start();
}

void Announcer::announce(const QString &phrase)
{
    m_phrases.append(phrase);
    m_present.start();
}

QString Announcer::moreLines(qsizetype count)
{
    // 21 takes "строка" and 22 "строки", but 11 to 14 and 112 take "строк".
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
    m_phrases.clear();
    // A phrase said during typing goes out alone; the lines stay counted for the end of the pause.
    if (!m_typing.isActive()) {
        if (m_lineCount > 0)
            parts.append(m_lastLine);
        if (m_lineCount > 1)
            parts.append(moreLines(m_lineCount - 1));
        m_lastLine.clear();
        m_lineCount = 0;
    }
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
