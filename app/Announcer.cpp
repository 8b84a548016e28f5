#include "app/Announcer.h"

#include "app/Spoken.h"
#include "texts/Timeline.h"

#include <QEvent>
#include <algorithm>
#include <utility>

Announcer::Announcer(QWidget *window, texts::Timeline &timeline)
    : QWidget(window)
    , m_timeline(timeline)
    , m_wake(timeline, [this] { present(); })
    , m_incompleteWait(timeline, [this] { takeUsers(m_incompleteUsers); })
    , m_typingPauseNs(std::chrono::nanoseconds(DefaultTypingPause).count())
{
    setObjectName(QStringLiteral("announcer"));
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(0, 0, 0, 0);
    hide();
}

void Announcer::holdWhileTyping(QWidget *widget)
{
    widget->installEventFilter(this);
}

void Announcer::setTypingPause(std::chrono::milliseconds pause)
{
    m_typingPauseNs = std::chrono::nanoseconds(pause).count();
    schedule();
}

bool Announcer::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        m_lastKeyNs = m_timeline.nowNs();
        schedule();
    }
    return QWidget::eventFilter(watched, event);
}

void Announcer::announceLines(const QStringList &lines)
{
    if (!lines.isEmpty())
        heldLines(spoken::received(lines.last()), lines.size());
}

void Announcer::announceOwnLine(const QString &line)
{
    heldLines(spoken::line(line), 1);
}

void Announcer::heldLines(const QString &lastSaid, qsizetype count)
{
    held();
    m_lastLine = lastSaid;
    m_lineCount += count;
    schedule();
}

void Announcer::held()
{
    const qint64 now = m_timeline.nowNs();
    if (!holding())
        m_firstHeldNs = now;
    m_lastHeldNs = now;
}

void Announcer::announceUsers(const QStringList &names, qsizetype own, bool complete)
{
    if (complete) {
        m_incompleteWait.cancel();
        takeUsers({ names, own });
        return;
    }
    m_incompleteUsers = { names, own };
    if (!m_incompleteWait.isPending())
        m_incompleteWait.after(std::chrono::nanoseconds(IncompleteListWait).count());
}

void Announcer::takeUsers(const Users &users)
{
    m_users = users;
    const bool changed
        = !spoken::userChanges(m_heardUsers.names, m_heardUsers.own, m_users.names, m_users.own)
               .isEmpty();
    if (changed) {
        if (!m_usersChanged)
            m_usersFirst = m_lineCount == 0;
        held();
    }
    // A list back as it was said has nothing to say.
    m_usersChanged = changed;
    schedule();
}

void Announcer::forgetUsers()
{
    m_incompleteWait.cancel();
    m_heardUsers = m_users = m_incompleteUsers = {};
    m_usersChanged = false;
    schedule();
}

void Announcer::announce(const QString &phrase)
{
    m_phrases.append(phrase);
    schedule();
}

qint64 Announcer::heldDueNs() const
{
    const auto ns
        = [](std::chrono::milliseconds ms) { return std::chrono::nanoseconds(ms).count(); };
    const qint64 burstOver = std::min(m_lastHeldNs + ns(BurstGap), m_firstHeldNs + ns(HearingTime));
    return std::max({ burstOver, m_lastSaidNs + ns(HearingTime), m_lastKeyNs + m_typingPauseNs });
}

void Announcer::schedule()
{
    // A deadline already due comes from the event loop: what is said in this turn of it
    // is said together.
    if (!m_phrases.isEmpty())
        m_wake.at(m_timeline.nowNs());
    else if (holding())
        m_wake.at(heldDueNs());
    else
        m_wake.cancel();
}

void Announcer::present()
{
    const qint64 now = m_timeline.nowNs();
    QStringList parts = std::exchange(m_phrases, {});
    // Words said now take what is held along, rather than be cut off by it: who came
    // and went, and the newest line, in the order they began to wait.
    if (holding() && (parts.isEmpty() ? now >= heldDueNs() : !typing(now))) {
        QString changes;
        if (std::exchange(m_usersChanged, false)) {
            changes = spoken::userChanges(
                m_heardUsers.names, m_heardUsers.own, m_users.names, m_users.own);
            m_heardUsers = m_users;
        }
        QStringList said;
        if (m_lineCount > 0)
            said << m_lastLine;
        if (m_lineCount > 1)
            said << spoken::moreLines(m_lineCount - 1);
        said.removeAll(QString());
        const QString lines = said.join(u' ');
        m_lastLine.clear();
        m_lineCount = 0;
        if (!lines.isEmpty() && !changes.isEmpty() && !m_usersFirst)
            parts << spoken::sentence(lines) << changes;
        else
            parts << changes << lines;
        parts.removeAll(QString());
    }
    if (!parts.isEmpty()) {
        m_text = parts.join(u' ');
        m_lastSaidNs = now;
    }
    schedule();
    if (parts.isEmpty())
        return;
    // Showing the widget is what the screen reader hears (Qt reports it as the
    // notification appearing); hiding it again right away leaves nothing on screen.
    hide();
    show();
    hide();
    Q_EMIT presented(m_text);
}
