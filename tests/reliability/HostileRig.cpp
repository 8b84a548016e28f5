#include "HostileRig.h"

#include "app/TagButton.h"
#include "server/ChatHost.h"
#include "support/Process.h"
#include "support/Wire.h"
#include "texts/TextListener.h"
#include "texts/Ticker.h"

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

HostileRig::HostileRig()
    : hostBoxes(&host)
    , clientBoxes(&client)
{
    for (MessageBoxReporter *boxes : { &hostBoxes, &clientBoxes, &victimBoxes })
        boxes->setOverflow([this](const QString &line) { overflowed(line); });
    host.setErrorReporter(&hostBoxes);
    client.setErrorReporter(&clientBoxes);
    connect(&m_peers, &QProcess::readyReadStandardOutput, this,
        [this] { m_peersOutput += m_peers.readAllStandardOutput(); });
    m_peers.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(&honest, &QTcpSocket::readyRead, this, [this] {
        const QByteArray text = honest.readAll();
        // Floods pass through here too: only the tail is kept, and the marks seen.
        const QByteArray scan = toHonest.right(16) + text;
        // A mark may be split between two reads, so the scan starts with the last 16 bytes of the
        // earlier text: "<H:1" followed by "2>" is still found as "<H:12>". A mark seen twice this
        // way is stored once, as the marks are a set.
        for (qsizetype at = scan.indexOf("<H:"); at >= 0; at = scan.indexOf("<H:", at + 1))
            if (const qsizetype end = scan.indexOf('>', at); end > at)
                honestMarks.insert(scan.mid(at, end + 1 - at));
        toHonest = (toHonest + text).right(64 * 1024);
        // The '1' may arrive joined to other text in one read, so both ends are checked. The
        // answer puts this client on the list that start() waits for.
        if (text.startsWith('1') || text.endsWith('1'))
            honest.write("1Honest");
    });
}

void HostileRig::overflowed(const QString &line)
{
    overflow << line;
    limiter.add(line);
}

HostileRig::~HostileRig()
{
    // The victim goes before the peers it is connected to are stopped. Boxes are closed last,
    // since stopPeers() runs the event loop and more may open meanwhile.
    victim.reset();
    stopPeers();
    closeBoxes();
}

bool HostileRig::start()
{
    host.NikEdit->setText(QStringLiteral("Host"));
    host.PortEdit->setText(QString::number(wire::freePort()));
    host.ServerBtn->click();
    if (!wire::tcpServer(host).isActive())
        return false;
    connect(host.Host->ServerTimer, &texts::Ticker::timeout, this, [this] { ++m_ticks; });
    client.NikEdit->setText(QStringLiteral("Client"));
    client.PortEdit->setText(QString::number(port()));
    client.ClientBtn->click();
    if (!QTest::qWaitFor([&] { return wire::tcpServer(host).linkCount() == 1; }, 10000))
        return false;
    honest.connectToHost(QHostAddress::LocalHost, port());
    const QStringList everyone { "Host*", "Client", "Honest" };
    return QTest::qWaitFor([&] { return wire::userList(client) == everyone; }, 15000);
}

quint16 HostileRig::port() const
{
    return wire::tcpServer(host).localPort();
}

bool HostileRig::startPeers(const QStringList &arguments, quint16 peerPort, const QByteArray &word)
{
    // Output of an earlier run would otherwise satisfy the wait for `word` at once.
    m_peersOutput.clear();
    m_peers.start(QStringLiteral(HOSTILE_PEERS),
        QStringList { QString::number(peerPort ? peerPort : port()) } + arguments);
    if (!m_peers.waitForStarted())
        return false;
    // Peers that exit early end the wait instead of using up the 30 seconds. The word is then
    // checked again, so peers that said it and exited still count as started.
    return QTest::qWaitFor(
               [&] {
                   return !peersSaid(word).isEmpty() || m_peers.state() == QProcess::NotRunning;
               },
               30000)
        && !peersSaid(word).isEmpty();
}

bool HostileRig::startFlood(const QStringList &arguments, bool atClient)
{
    if (!atClient)
        return startPeers(arguments);
    // These peers listen themselves and announce where with "port N", which the victim's port
    // field is filled from below.
    if (!startPeers(arguments, 0, "port"))
        return false;
    victim = std::make_unique<TForm1>();
    victim->setErrorReporter(&victimBoxes);
    victim->show();
    victim->PortEdit->setText(QString::fromLatin1(peersSaid("port").value(0)));
    victim->ClientBtn->click();
    return true;
}

QList<QByteArray> HostileRig::peersSaid(const QByteArray &word) const
{
    return process::said(m_peersOutput, word);
}

void HostileRig::stopPeers()
{
    if (m_peers.state() == QProcess::NotRunning)
        return;
    // End of input is the peers' signal to finish. They get 20 seconds for it, with the event loop
    // still reading their output, before they are killed.
    m_peers.closeWriteChannel();
    if (!QTest::qWaitFor([&] { return m_peers.state() == QProcess::NotRunning; }, 20000))
        m_peers.kill();
    m_peers.waitForFinished(5000);
}

int HostileRig::honestLineTicks()
{
    // Waiting for a fresh tick gives each line nearly a whole interval before the next one, which
    // keeps the counts comparable. A line sent at tick 7 and seen everywhere after tick 8 gives 1.
    const int before = m_ticks;
    if (!QTest::qWaitFor([&] { return m_ticks > before; }, 5000))
        return -1;
    // A new number each time keeps an older line from passing for this one, and the closing '>'
    // keeps "<H:1>" from matching "<H:12>".
    const QString mark = QStringLiteral("<H:%1>").arg(++m_honestLines);
    client.TextEdit->setText(mark);
    client.SendBtn->click();
    const int sentAt = m_ticks;
    if (!QTest::qWaitFor(
            [&] { return shows(host, mark) && honestMarks.contains(mark.toLatin1()); }, 15000))
        return -1;

    return m_ticks - sentAt;
}

void HostileRig::chatWhilePeersRun(const std::function<void()> &eachRound)
{
    while (m_peers.state() == QProcess::Running) {
        const int ticks = honestLineTicks();
        // The peers may have ended during the line; that round is dropped without being judged or
        // counted.
        if (m_peers.state() != QProcess::Running)
            break;
        QVERIFY2(ticks >= 1 && ticks <= 2, QByteArray::number(ticks));
        m_worstTicks = qMax(m_worstTicks, ticks);
        ++m_rounds;
        eachRound();
        // A failed check inside eachRound() returns from that function alone, so the failure has
        // to be asked for here to stop the rounds.
        if (QTest::currentTestFailed())
            return;
    }
}

bool HostileRig::shows(const TForm1 &form, const QString &text)
{
    const ChatView &chat = *form.ChatMemo;
    // Searches from the newest line back through at most 2000, so repeated polling stays cheap
    // when a flood has filled the chat.
    for (int i = chat.lineCount() - 1; i >= 0 && i >= chat.lineCount() - 2000; --i)
        if (chat.line(i).contains(text))
            return true;
    return false;
}

QStringList HostileRig::openBoxes()
{
    QStringList texts;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
            texts << box->text();
    return texts;
}

void HostileRig::closeBoxes()
{
    // topLevelWidgets() returns a list of its own, so deleting a box doesn't disturb the loop.
    // Hidden boxes are deleted too, unlike in openBoxes(), which skips them.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox *>(w))
            delete w;
}
