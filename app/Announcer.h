#pragma once

#include "texts/Deadline.h"

#include <QString>
#include <QStringList>
#include <QWidget>
#include <chrono>
#include <limits>

namespace texts {
class Timeline;
}

// Tells a screen reader what has just happened, wherever the focus is: a hidden widget
// whose accessible role is a notification, given the text and shown for a moment (a
// screen reader speaks a notification as it appears; it stays silent on text added to
// a view without the focus). It takes no focus and is never left visible.
// A screen reader stops what it is saying at each new notification and at every key
// the user presses, so what comes close together is said together. The program's own
// words, the answer to what the user has just done, are said at once (all of one turn
// of the event loop as one utterance). Lines are polite: a burst of them, however it
// came, is read as its last line and how many came with it, never line by line; they
// leave the utterance before them time to be heard, and while the user types (or reads
// with the keys) they wait for a pause.
// Every wait is on the timeline it is given, so that a test can turn it by hand.
class Announcer : public QWidget
{
    Q_OBJECT
public:
    // The timeline outlives the announcer.
    Announcer(QWidget *window, texts::Timeline &timeline);

    // Lines from the network that have just appeared in the chat area, as shown there;
    // said without their time stamps, and one that is not a chat line as coming from the
    // network (spoken::received).
    void announceLines(const QStringList &lines);
    // A line of the program's own (a log line) that has just appeared there, said as
    // lines are, without its time stamp.
    void announceOwnLine(const QString &line);
    // The program's own words, such as a button's new caption; said at once, before any
    // lines.
    void announce(const QString &phrase);

    // The user list as it now is, with the user's own entry at `own` (-1: not listed).
    // Who came and who left since the list last said, and how many are there, is said
    // as lines are. A list that is not complete yet (a host still waiting for
    // nicknames) is said once it is, or as it stands after IncompleteListWait.
    void announceUsers(const QStringList &names, qsizetype own, bool complete = true);
    // Nobody is listed any more (the user has left the chat): nothing of the list is
    // said, and the next one is said whole.
    void forgetUsers();
    // As long as a host waits for a nickname before it lists the client as unknown.
    static constexpr std::chrono::milliseconds IncompleteListWait { 3000 };

    // Key presses in `widget` are the user typing: lines wait while they go on.
    void holdWhileTyping(QWidget *widget);
    // How long after the last key press the user has paused; from that key, so a
    // shorter pause may end the wait at once.
    void setTypingPause(std::chrono::milliseconds pause);
    // Longer than the gap between keys of someone typing and listening to each key's
    // echo, short enough that a line still comes as soon as they stop.
    static constexpr std::chrono::milliseconds DefaultTypingPause { 1500 };
    // Lines less than this apart are one burst: a screen reader needs about this long
    // for the shortest word, so a line said sooner after another cuts that one off
    // before any of it is heard.
    static constexpr std::chrono::milliseconds BurstGap { 300 };
    // About how long a short utterance takes at a screen reader's usual rate. Lines are
    // said no sooner than this after the utterance before, and a burst that goes on
    // this long after its first line is said as it stands: a flood is heard as a few
    // utterances that each have time to be heard, not as one at its end.
    static constexpr std::chrono::milliseconds HearingTime { 2000 };

    // What is being announced, or was last.
    QString text() const { return m_text; }

Q_SIGNALS:
    // The text has just been shown to a screen reader.
    void presented(const QString &text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Users
    {
        QStringList names;
        qsizetype own = -1;
    };

    bool typing(qint64 nowNs) const { return nowNs < m_lastKeyNs + m_typingPauseNs; }
    bool holding() const { return m_lineCount > 0 || m_usersChanged; }
    // Something more to say came now.
    void held();
    void takeUsers(const Users &users);
    // When what is held may be said on its own.
    qint64 heldDueNs() const;
    // Arms the one wake-up for what is held: words at once, lines after the typing.
    void schedule();
    void present();

    texts::Timeline &m_timeline;
    texts::Deadline m_wake;
    texts::Deadline m_incompleteWait;
    // Long ago until the first key, or the first utterance.
    qint64 m_lastKeyNs = std::numeric_limits<qint64>::min() / 2;
    qint64 m_lastSaidNs = std::numeric_limits<qint64>::min() / 2;
    // The first and the last line held.
    qint64 m_firstHeldNs = 0;
    qint64 m_lastHeldNs = 0;
    qint64 m_typingPauseNs;
    // Lines a burst has come to.
    void heldLines(const QString &lastSaid, qsizetype count);

    QStringList m_phrases;
    // The last line held, as it is said.
    QString m_lastLine;
    qsizetype m_lineCount = 0;
    // The list as last said, the one to say, and one that waits to be complete.
    Users m_heardUsers;
    Users m_users;
    Users m_incompleteUsers;
    bool m_usersChanged = false;
    // Whether the list changed before the first line held came.
    bool m_usersFirst = false;
    QString m_text;
};
