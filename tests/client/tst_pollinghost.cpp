// The window as a client of a raw stand-in host that reads only at its 500 ms polls,
// taking all that waits as one text, as other programs of this protocol do: the
// client's nickname answer and its quick lines still reach it as separate texts.
#include "app/MainUnit.h"
#include "app/TagButton.h"
#include "client/ChatClient.h"
#include "support/FormTest.h"
#include "support/Wire.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <memory>

class tst_PollingHost : public FormTest
{
    Q_OBJECT

private Q_SLOTS:
    void textsStaySeparate_data();
    void textsStaySeparate();

private:
    void prepare() override;

    std::unique_ptr<QTcpServer> host;
};

void tst_PollingHost::prepare()
{
    host = std::make_unique<QTcpServer>();
    QVERIFY(host->listen(QHostAddress::LocalHost, 0));
    form->PortEdit->setText(QString::number(host->serverPort()));
    form->NikEdit->setText(QStringLiteral("Анна"));
}

void tst_PollingHost::textsStaySeparate_data()
{
    QTest::addColumn<bool>("asked");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("answer, then a line at once") << true << QStringList { "привет" };
    QTest::newRow("two quick lines") << false << QStringList { "раз", "два" };
    QTest::newRow("answer, then three quick lines") << true << QStringList { "раз", "два", "три" };
}

void tst_PollingHost::textsStaySeparate()
{
    QFETCH(bool, asked);
    QFETCH(QStringList, lines);
    form->ClientBtn->click();
    QTRY_VERIFY(host->hasPendingConnections());
    std::unique_ptr<QTcpSocket> peer(host->nextPendingConnection());
    QTRY_VERIFY(form->Client->isConnected());

    // Whatever waits at a poll is one text; the time of a line is left out.
    QByteArrayList texts;
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&] {
        QByteArray text = peer->readAll();
        if (text.startsWith("0[") && text.indexOf(']') > 0)
            text = "0[T" + text.mid(text.indexOf(']'));
        if (!text.isEmpty())
            texts.append(text);
    });
    poll.start(500);

    QByteArrayList expected;
    if (asked) {
        peer->write("1");
        expected.append("1" + wire::cp1251(QStringLiteral("Анна")));
        // The answer is in, not yet taken: the line follows at once.
        QTRY_VERIFY(peer->bytesAvailable() > 0);
    }
    for (const QString &line : lines) {
        wire::typeText(form->TextEdit, line);
        QTest::mouseClick(form->SendBtn, Qt::LeftButton);
        // Shown at once; only its bytes wait.
        QCOMPARE(wire::untimed(log()).last(), QStringLiteral("[T]  Анна:  ") + line);
        expected.append("0[T]  " + wire::cp1251(QStringLiteral("Анна:  ") + line));
    }
    QTRY_COMPARE_WITH_TIMEOUT(texts, expected, 5000);
    QCOMPARE(errors.texts, QStringList {});
}

QTEST_MAIN(tst_PollingHost)
#include "tst_pollinghost.moc"
