// Three windows in one process, one hosting and two joining it on 127.0.0.1,
// driven through their widgets as users would.
#include "app/MainUnit.h"
#include "app/TagButton.h"
#include "chat/LogLine.h"
#include "support/RecordingReporter.h"
#include "support/Wire.h"
#include "texts/TextConnector.h"
#include "texts/TextListener.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace chat::event;

// One long scenario in a single slot: each step starts from the connections and user lists the
// step before left behind, so the steps cannot be reordered or run alone.
class tst_EndToEnd : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void chatBetweenThreeUsers();

private:
    // Empties the field before typing, so the new text replaces a default or an earlier value and
    // is not added to it.
    static void type(QLineEdit *edit, const QString &text)
    {
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        wire::typeText(edit, text);
    }
    // Compares only the end of each line, so whatever stands before the "]" does not matter. A
    // number is returned, not a bool, so that a line shown twice gives 2 and fails.
    static int count(const TForm1 &form, const QString &tail)
    {
        int n = 0;
        for (const QString &line : wire::memoLines(form))
            n += line.endsWith(tail) ? 1 : 0;
        return n;
    }
};

void tst_EndToEnd::chatBetweenThreeUsers()
{
    // Declared before the windows, which hold its address: locals are destroyed in reverse order,
    // so it outlives them.
    RecordingReporter errors;
    TForm1 host, anna, boris;
    for (TForm1 *form : { &host, &anna, &boris }) {
        form->setErrorReporter(&errors);
        form->show();
    }
    type(host.NikEdit, QStringLiteral("Хозяин"));
    type(host.PortEdit, QString::number(wire::freePort()));
    QTest::mouseClick(host.ServerBtn, Qt::LeftButton);
    // Not waited for: the server must be listening by the time the click returns.
    QVERIFY(wire::tcpServer(host).isActive());
    // The port is read back from the listening server, so the clients are given the one really in
    // use.
    const QString port = QString::number(wire::tcpServer(host).localPort());

    for (auto [form, nick] : { std::pair { &anna, QStringLiteral("Анна") },
             std::pair { &boris, QStringLiteral("Борис") } }) {
        type(form->NikEdit, nick);
        type(form->PortEdit, port);
        type(form->HostEdit, QStringLiteral("127.0.0.1"));
        QTest::mouseClick(form->ClientBtn, Qt::LeftButton);
        // One after the other, so the host lists them in this order.
        QTRY_VERIFY(wire::isLogLine(wire::memoLines(*form).value(0), ConnectedToServer));
        // The client's log line does not prove that the host has counted the link. Expects 1 after
        // Anna and 2 after Boris.
        QTRY_COMPARE(wire::tcpServer(host).linkCount(), form == &anna ? 1 : 2);
    }
    // The host's own nick carries a star. The comparison includes order: host first, then clients
    // as they joined.
    const QStringList everyone { "Хозяин*", "Анна", "Борис" };
    QTRY_COMPARE_WITH_TIMEOUT(wire::userList(host), everyone, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(wire::userList(anna), everyone, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(wire::userList(boris), everyone, 10000);

    // A client's line reaches the host and the other client, and its author once.
    type(anna.TextEdit, QStringLiteral("Всем привет!"));
    QTest::mouseClick(anna.SendBtn, Qt::LeftButton);
    const QString fromAnna = QStringLiteral("]  Анна:  Всем привет!");
    // Only Boris is waited for. Once the line has reached him through the host, the other two
    // windows must already show it.
    QTRY_COMPARE_WITH_TIMEOUT(count(boris, fromAnna), 1, 5000);
    QCOMPARE(count(host, fromAnna), 1);
    QCOMPARE(count(anna, fromAnna), 1);

    // The host's line reaches both clients.
    type(host.TextEdit, QStringLiteral("Добро пожаловать"));
    QTest::mouseClick(host.SendBtn, Qt::LeftButton);
    const QString fromHost = QStringLiteral("]  Хозяин:  Добро пожаловать");
    QTRY_COMPARE_WITH_TIMEOUT(count(anna, fromHost), 1, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(count(boris, fromHost), 1, 5000);
    QCOMPARE(count(host, fromHost), 1);

    // Boris leaves and disappears from every list.
    QTest::mouseClick(boris.ClientBtn, Qt::LeftButton);
    // The one who leaves sees it at once; the others learn of it over the network and are waited
    // for.
    QVERIFY(wire::isLogLine(wire::memoLines(boris).last(), SessionClosed));
    const QStringList remaining { "Хозяин*", "Анна" };
    QTRY_COMPARE_WITH_TIMEOUT(wire::userList(host), remaining, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(wire::userList(anna), remaining, 10000);
    QVERIFY(wire::userList(boris).isEmpty());

    // Boris comes back; then the host stops, and both clients see it.
    QTest::mouseClick(boris.ClientBtn, Qt::LeftButton);
    // Boris's fields still hold his nick, port and address, so one click is enough. He joins last
    // again, which gives the same order as before.
    QTRY_COMPARE_WITH_TIMEOUT(wire::userList(boris), everyone, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(wire::userList(anna), everyone, 10000);
    QTest::mouseClick(host.ServerBtn, Qt::LeftButton);
    QVERIFY(wire::isLogLine(wire::memoLines(host).last(), ServerClosed));
    QVERIFY(wire::userList(host).isEmpty());
    for (TForm1 *client : { &anna, &boris })
        QTRY_VERIFY_WITH_TIMEOUT(
            wire::isLogLine(wire::memoLines(*client).last(), ServerNotFound), 5000);
    // Covers the whole run: neither leaving nor the host's stop may be reported as an error, only
    // logged.
    QVERIFY(errors.texts.isEmpty());
}

QTEST_MAIN(tst_EndToEnd)
#include "tst_endtoend.moc"
