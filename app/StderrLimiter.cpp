/*
 * Passes lines to the writer and, within a running second, only counts repeats and those over the
 * limit. A second starts with the first line after the last one ended, and ends by the deadline, a
 * later line or a direct endSecond().
 */
#include "app/StderrLimiter.h"

#include "texts/Timeline.h"

#include <QDateTime>
#include <QGuiApplication>
#include <cstdio>

namespace {

constexpr qint64 SecondNs = StderrLimiter::SecondMs * 1'000'000;

} // namespace

StderrLimiter::StderrLimiter(
    texts::Timeline &timeline, std::function<void(const QString &)> write, QObject *parent)
    : QObject(parent)
    , m_timeline(timeline)
    , m_write(std::move(write))
    , m_secondOver(timeline, [this] { endSecond(); })
{
    if (!m_write) {
        m_write = [](const QString &line) {
            std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
            std::fflush(stderr);
        };
    }
}

QString StderrLimiter::heldBackText(int count)
{
    return QStringLiteral("… и ещё сообщений об ошибках: %1").arg(count);
}

void StderrLimiter::add(const QString &line)
{
    const qint64 now = m_timeline.nowNs();
    // With nothing held back no deadline is set, so the next line has to close an expired second
    // here.
    if (m_secondStartNs >= 0 && now - m_secondStartNs >= SecondNs)
        endSecond();
    if (m_secondStartNs < 0)
        m_secondStartNs = now;
    // "12:00 Chat: lost" gives "Chat: lost"; without a space indexOf() is -1 and the whole line is
    // kept.
    const QString text = line.mid(line.indexOf(u' ') + 1);
    // Each written line adds one new text, so the set's size also counts the lines written.
    if (m_written.size() >= MaxLinesPerSecond || m_written.contains(text)) {
        // Said when the second is over, even if nothing comes after it.
        if (m_heldBack++ == 0)
            m_secondOver.at(m_secondStartNs + SecondNs);
        return;
    }
    m_written.insert(text);
    m_write(line);
}

void StderrLimiter::endSecond()
{
    // Left pending after an early end, the deadline would cut the next second short.
    m_secondOver.cancel();
    if (m_heldBack > 0) {
        // Written past add(), so the count itself is never held back.
        m_write(QDateTime::currentDateTime().toString(Qt::ISODateWithMs) + u' '
            + QGuiApplication::applicationDisplayName() + QStringLiteral(": ")
            + heldBackText(m_heldBack));
    }
    m_secondStartNs = -1;
    m_written.clear();
    m_heldBack = 0;
}
