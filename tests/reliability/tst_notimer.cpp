// A window that finds no descriptor left for its kernel timer says so once, and the chat
// goes on: every wait comes on Qt's timer instead, to the millisecond.
#include "app/MainUnit.h"
#include "app/TagButton.h"
#include "support/DescriptorLimit.h"
#include "support/RecordingReporter.h"
#include "support/Wire.h"
#include "texts/TextListener.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <memory>

class tst_NoTimer : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void saysSoAndChatsOn();
};

void tst_NoTimer::saysSoAndChatsOn()
{
    // Fonts and the like are loaded once, with descriptors to spare.
    {
        TForm1 first;
        first.show();
        QVERIFY(QTest::qWaitForWindowExposed(&first));
    }
    RecordingReporter errors;
    std::unique_ptr<TForm1> host;
    {
        const support::DescriptorLimit limit(0);
        host = std::make_unique<TForm1>();
    }
    host->setErrorReporter(&errors);
    host->show();
    QTRY_COMPARE(errors.texts,
        QStringList { QStringLiteral(
            "Windows socket error: Too many open files (24), on API 'timerfd_create'") });

    host->NikEdit->setText(QStringLiteral("Хозяин"));
    host->PortEdit->setText(QString::number(wire::freePort()));
    host->ServerBtn->click();
    QVERIFY(wire::tcpServer(*host).isActive());
    TForm1 guest;
    guest.setErrorReporter(&errors);
    guest.show();
    guest.NikEdit->setText(QStringLiteral("Гость"));
    guest.PortEdit->setText(QString::number(wire::tcpServer(*host).localPort()));
    guest.HostEdit->setText(QStringLiteral("127.0.0.1"));
    guest.ClientBtn->click();
    // The host's poll and its nickname round wait on the host's timeline.
    const QStringList both { QStringLiteral("Хозяин*"), QStringLiteral("Гость") };
    QTRY_COMPARE_WITH_TIMEOUT(wire::userList(*host), both, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(wire::userList(guest), both, 10000);
    QCOMPARE(errors.texts.size(), 1);
}

QTEST_MAIN(tst_NoTimer)
#include "tst_notimer.moc"
