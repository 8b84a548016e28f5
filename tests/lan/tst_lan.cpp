// The window as the host of a chat across a LAN: its clients each on a host of its own
// (lan_clients), every host's link through a filter that delays each packet by a
// varying time, the host's own too. Every text is judged on the wire, as the program's
// reader would take it at the moment the kernel had its bytes: a client of the test
// that reads late counts for nothing. On a switched LAN's delays the host's texts all
// arrive whole and every line reaches every other client.
#include "app/MainUnit.h"
#include "app/TagButton.h"
#include "lan/Netns.h"
#include "support/RecordingReporter.h"
#include "support/Wire.h"
#include "texts/TextListener.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <memory>

namespace {

constexpr int HostPort = 7777; // the LAN is the test's own: the default port is free there

// One LAN (lan-net), taken down when it goes; lan-net's watcher takes it down as well
// should the test die first.
class Lan
{
public:
    bool up(int clients, const QString &delay)
    {
        QProcess net;
        net.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        net.start(QStringLiteral(LAN_NET),
            { QStringLiteral("up"), QStringLiteral("--hosts"), QString::number(clients),
                QStringLiteral("--delay"), delay, QStringLiteral("--enlarge"),
                QStringLiteral(LAN_ENLARGE), QStringLiteral("--owner"),
                QString::number(QCoreApplication::applicationPid()) });
        if (!net.waitForFinished(60000) || net.exitCode() != 0)
            return false;
        m_dir = net.readAllStandardOutput().trimmed();
        return !m_dir.isEmpty();
    }
    ~Lan()
    {
        if (!m_dir.isEmpty())
            QProcess::execute(QStringLiteral(LAN_NET), { QStringLiteral("down"), m_dir });
    }
    QString dir() const { return m_dir; }
    // Host 0, where the chat's host listens.
    std::string hostNamespace() const
    {
        return "mcl" + QFileInfo(m_dir).fileName().toStdString() + "-h0";
    }

private:
    QString m_dir;
};

} // namespace

class tst_Lan : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void textsArriveWhole_data();
    void textsArriveWhole();

private:
    // The helper's figures are "key=value" lines.
    QByteArray value(const QByteArray &key) const
    {
        for (const QByteArray &line : output.split('\n'))
            if (line.startsWith(key + '='))
                return line.mid(key.size() + 1);
        return {};
    }
    qint64 number(const QByteArray &key) const { return value(key).toLongLong(); }

    QByteArray output;
};

void tst_Lan::initTestCase()
{
    QProcess check;
    check.start(QStringLiteral(LAN_NET), { QStringLiteral("check") });
    QVERIFY(check.waitForFinished(30000));
    if (check.exitCode() == 77)
        QSKIP(check.readAllStandardOutput().trimmed().constData());
    QVERIFY2(check.exitCode() == 0, check.readAllStandardError().constData());
}

void tst_Lan::textsArriveWhole_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<int>("clients");
    QTest::addColumn<QString>("delay");
    QTest::addColumn<int>("seconds");
    QTest::addColumn<QString>("bytes");
    QTest::newRow("ten chatting, 2±1 ms") << "chat" << 10 << "2+1" << 20 << "40-120";
    // Up to the first flight after a pause (ten segments): a longer line leaves in
    // several flights a round trip apart, and the next text may follow its tail
    // closely (the bench's LAN phase measures those).
    QTest::newRow("lines of 4-14 KB, 2±1 ms") << "chat" << 10 << "2+1" << 12 << "4096-14000";
}

void tst_Lan::textsArriveWhole()
{
    QFETCH(QString, scenario);
    QFETCH(int, clients);
    QFETCH(QString, delay);
    QFETCH(int, seconds);
    QFETCH(QString, bytes);
    Lan lan;
    QVERIFY(lan.up(clients, delay));

    RecordingReporter errors;
    TForm1 form;
    form.setErrorReporter(&errors);
    form.show();
    form.NikEdit->setText(QStringLiteral("Host"));
    form.PortEdit->setText(QString::number(HostPort));
    {
        // The listening socket is made on this thread, in host 0's namespace; what it
        // accepts is there too.
        const lan::Netns host(lan.hostNamespace());
        const lan::Netns::Scope in(host);
        QVERIFY(in.entered());
        form.ServerBtn->click();
    }
    QVERIFY(wire::tcpServer(form).isActive());

    output.clear();
    QProcess helper;
    helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(&helper, &QProcess::readyReadStandardOutput, this,
        [&] { output += helper.readAllStandardOutput(); });
    helper.start(QStringLiteral(LAN_CLIENTS),
        { QStringLiteral("--lan"), lan.dir(), QStringLiteral("--port"), QString::number(HostPort),
            QStringLiteral("--scenario"), scenario, QStringLiteral("--clients"),
            QString::number(clients), QStringLiteral("--seconds"), QString::number(seconds),
            QStringLiteral("--host-nick"), QStringLiteral("Host") });
    QVERIFY(helper.waitForStarted());
    // Whatever fails below, the helper's figures say what the wire did.
    const auto figuresOnFailure = qScopeGuard([&] {
        if (QTest::currentTestFailed())
            qInfo().noquote() << output;
    });
    // In a real event loop: the host paces its texts by its own timers, not by a wait's
    // sleeps.
    QVERIFY(QSignalSpy(&helper, &QProcess::finished).wait((60 + seconds) * 1000));
    QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
    QVERIFY2(helper.exitCode() == 0, output.constData());

    // The captures saw every byte the clients read, and every text parsed.
    QCOMPARE(value("capture_drops"), QByteArray("0"));
    QCOMPARE(value("capture_mismatched"), QByteArray("0"));
    QCOMPARE(value("to_clients_unparsed"), QByteArray("0"));
    QCOMPARE(value("to_host_unparsed"), QByteArray("0"));
    QVERIFY(number("lines_sent") > 0);
    QCOMPARE(number("deliveries_whole_seen"), number("deliveries_expected"));
    QCOMPARE(number("to_clients_lines"), number("deliveries_expected"));
    QVERIFY2(number("to_clients_glued") == 0 && number("to_clients_cut") == 0, output.constData());
    QVERIFY2(number("to_host_glued") == 0 && number("to_host_cut") == 0, output.constData());
    QCOMPARE(number("to_clients_whole"), number("to_clients_texts"));
    QCOMPARE(errors.texts, QStringList {});
}

QTEST_MAIN(tst_Lan)
#include "tst_lan.moc"
