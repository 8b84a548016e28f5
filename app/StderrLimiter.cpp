/*
 * Writes a new text at once until the running second's allowance is used, and counts the rest. A
 * second opens with a line, not on a clock boundary. It closes when a later line finds it over, or
 * by the timer, which starts only once a line is held back.
 */
#include "app/StderrLimiter.h"

#include "chat/Clock.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QTimer>
#include <cstdio>

StderrLimiter::StderrLimiter(
    const chat::Clock &clock, std::function<void(const QString &)> write, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
    , m_write(std::move(write))
    , m_timer(new QTimer(this))
{
    if (!m_write) {
        m_write = [](const QString &line) {
            std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
            std::fflush(stderr);
        };
    }
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &StderrLimiter::onTimer);
}

QString StderrLimiter::heldBackText(int count)
{
    return QStringLiteral("… и ещё сообщений об ошибках: %1").arg(count);
}

void StderrLimiter::add(const QString &line)
{
    const qint64 now = m_clock.steadyMs();
    if (m_secondStartMs >= 0 && now - m_secondStartMs >= SecondMs)
        endSecond();
    if (m_secondStartMs < 0)
        m_secondStartMs = now;
    // Without a space indexOf gives -1, so mid(0) compares the whole line.
    const QString text = line.mid(line.indexOf(u' ') + 1);
    // In a second opened at 5000 ms, a first refusal at 5300 sets the timer for 700.
    if (m_written.size() >= MaxLinesPerSecond || m_written.contains(text)) {
        // Said when the second is over, even if nothing comes after it.
        if (m_heldBack++ == 0)
            m_timer->start(int(m_secondStartMs + SecondMs - now));
        return;
    }
    m_written.insert(text);
    m_write(line);
}

void StderrLimiter::endSecond()
{
    m_timer->stop();
    if (m_heldBack > 0) {
        m_write(QDateTime::currentDateTime().toString(Qt::ISODateWithMs) + u' '
            + QGuiApplication::applicationDisplayName() + QStringLiteral(": ")
            + heldBackText(m_heldBack));
    }
    m_secondStartMs = -1;
    m_written.clear();
    m_heldBack = 0;
}

void StderrLimiter::onTimer()
{
    // The timer can fire early by this clock; with 3 ms left it waits 3 more.
    const qint64 left = m_secondStartMs + SecondMs - m_clock.steadyMs();
    if (left > 0)
        m_timer->start(int(left));
    else
        endSecond();
}
