#pragma once

#include "app/MainUnit.h"
#include "app/MessageBoxReporter.h"
#include "app/StderrLimiter.h"
#include "support/ManualTimeline.h"

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QSet>
#include <QStringList>
#include <QTcpSocket>
#include <functional>
#include <memory>

// A real host window and a client window joined to it over 127.0.0.1, an honest raw
// client beside them, and hostile peers in a process of their own (hostile_peers).
// Errors go to the window's kind of reporter, boxes and all; the ones it keeps off the
// screen are recorded.
class HostileRig : public QObject
{
    Q_OBJECT
public:
    HostileRig();
    ~HostileRig() override;

    // Hosts, and has the client window and the honest client listed; false on failure.
    bool start();
    quint16 port() const;
    int ticks() const { return m_ticks; }

    // Starts hostile_peers with these arguments after the port (the host's unless
    // given) and waits for it to say `word`.
    bool startPeers(
        const QStringList &arguments, quint16 peerPort = 0, const QByteArray &word = "ready");
    // What the peers said, by first word.
    QList<QByteArray> peersSaid(const QByteArray &word) const;
    // Ends the peers (closing their input) and waits for them.
    void stopPeers();
    QProcess &peers() { return m_peers; }
    // Starts the peers with these arguments; with `atClient` they play a malicious host
    // that a client window of its own, the victim, joins.
    bool startFlood(const QStringList &arguments, bool atClient);

    // The client window sends a line right after a tick; the host ticks until the host
    // window shows it and the honest client has it. Returns those ticks, or -1 when it
    // never arrived.
    int honestLineTicks();
    // While the peers run, round after round: an honest line, which must arrive within
    // one or two ticks, then `eachRound`'s own checks. A failed check ends the rounds.
    void chatWhilePeersRun(const std::function<void()> &eachRound);
    int rounds() const { return m_rounds; }
    int worstTicks() const { return m_worstTicks; }
    // Whether one of the last lines of the window's chat area holds `text`.
    static bool shows(const TForm1 &form, const QString &text);

    // The visible message boxes' texts.
    static QStringList openBoxes();
    static void closeBoxes();

    TForm1 host;
    TForm1 client;
    MessageBoxReporter hostBoxes;
    MessageBoxReporter clientBoxes;
    MessageBoxReporter victimBoxes;
    std::unique_ptr<TForm1> victim; // only while startFlood's peers play a host
    // An error that went to the stream: kept, and passed through a limiter whose time
    // stands still, so that all of a flood falls within one of its seconds.
    void overflowed(const QString &line);
    QStringList overflow; // the windows' errors that went to the stream
    QStringList limitedOverflow; // what the limiter let through of them
    ManualTimeline stillTimeline;
    StderrLimiter limiter { stillTimeline,
        [this](const QString &line) { limitedOverflow << line; } };
    QTcpSocket honest;
    QByteArray toHonest; // the last of it
    QSet<QByteArray> honestMarks; // the client window's marked lines it got

private:
    QProcess m_peers;
    QByteArray m_peersOutput;
    int m_ticks = 0;
    int m_honestLines = 0;
    int m_rounds = 0;
    int m_worstTicks = 0;
};
