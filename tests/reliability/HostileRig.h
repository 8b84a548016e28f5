#pragma once

#include "app/MainUnit.h"
#include "app/MessageBoxReporter.h"
#include "app/StderrLimiter.h"
#include "support/FakeClock.h"

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QSet>
#include <QStringList>
#include <QTcpSocket>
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

    // The client window sends a line right after a tick; the host ticks until the host
    // window shows it and the honest client has it. Returns those ticks, or -1 when it
    // never arrived.
    int honestLineTicks();
    // Whether one of the last lines of the window's chat area holds `text`.
    static bool shows(const TForm1 &form, const QString &text);

    // The visible message boxes' texts.
    static QStringList openBoxes();
    static void closeBoxes();
    // "VmRSS" or "VmHWM" of this process, in KiB.
    static qint64 memoryKiB(const QByteArray &field);
    static bool underAddressSanitizer();

    TForm1 host;
    TForm1 client;
    MessageBoxReporter hostBoxes;
    MessageBoxReporter clientBoxes;
    // An error that went to the stream: kept, and passed through a limiter whose clock
    // stands still, so that all of a flood falls within one of its seconds.
    void overflowed(const QString &line);
    QStringList overflow; // both windows' errors that went to the stream
    QStringList limitedOverflow; // what the limiter let through of them
    FakeClock stillClock;
    StderrLimiter limiter { stillClock, [this](const QString &line) { limitedOverflow << line; } };
    QTcpSocket honest;
    QByteArray toHonest; // the last of it
    QSet<QByteArray> honestMarks; // the client window's marked lines it got

private:
    QProcess m_peers;
    QByteArray m_peersOutput;
    int m_ticks = 0;
    int m_honestLines = 0;
};
