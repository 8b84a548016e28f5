// Finding a chat from the window: the find button inside «Адрес» and its keys, the list
// of those found and how it is taken with the keyboard, and what a screen reader is told.
// The network is a fake one: nothing here sends a datagram. Only the last test holds a
// real UDP port, on every address, to see a hosting copy find it taken; it sends nothing.
#include "app/FoundHostsPopup.h"
#include "app/MainUnit.h"
#include "app/Startup.h"
#include "app/TagButton.h"
#include "chat/Cp1251.h"
#include "chat/Discovery.h"
#include "client/ChatClient.h"
#include "client/HostFinder.h"
#include "net/UdpSocket.h"
#include "server/ChatHost.h"
#include "support/FakeNetwork.h"
#include "support/Platform.h"
#include "support/ReaderEvents.h"
#include "support/RecordingReporter.h"
#include "support/Wire.h"
#include "texts/TextListener.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <QToolButton>
#include <memory>

using namespace Qt::StringLiterals;
namespace discovery = chat::discovery;

namespace {

constexpr quint32 LanBroadcast = 0xc61200ff; // 198.18.0.255
constexpr quint32 Anna = 0xc6120007; // 198.18.0.7
constexpr quint32 Boris = 0xc6120002; // 198.18.0.2

} // namespace

class tst_FindHosts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void fieldKeepsItsPlace();
    void buttonIsNamed();
    void asksOnlyWhenAsked_data();
    void asksOnlyWhenAsked();
    void chosenWithTheKeyboard();
    void chosenWithTheMouse();
    void escapeEndsTheSearch();
    void windowClosedWhileSearching();
    void saysWhatItFound_data();
    void saysWhatItFound();
    void portThatIsNoPort();
    void notWhileInARole();
    void readByAScreenReader();
    void udpPortTakenIsANoteOnly();

private:
    QToolButton *findButton() const;
    // The query sent, answered by a host at `ipv4` as a copy of the program answers.
    void answer(quint32 ipv4, const QString &nickname, quint16 users);
    // F4 in «Адрес», as a user asks.
    void ask();
    QStringList entries() const;

    std::unique_ptr<TForm1> form;
    FakeNetwork network;
    FakeNetwork hostNetwork;
    RecordingReporter errors;
    QStringList notes;
};

void tst_FindHosts::initTestCase()
{
    prepareApplication(*qApp);
}

void tst_FindHosts::init()
{
    network = FakeNetwork();
    network.broadcasts = { LanBroadcast };
    hostNetwork = FakeNetwork();
    errors.texts.clear();
    notes.clear();
    form = std::make_unique<TForm1>();
    form->Finder->setSocketMaker(network.maker());
    form->Host->Answerer->setSocketMaker(hostNetwork.maker());
    form->setErrorReporter(&errors);
    form->setNoteWriter([this](const QString &line) { notes << line; });
    form->show();
    QApplication::setActiveWindow(form.get());
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
}

void tst_FindHosts::cleanup()
{
    form.reset();
    QCOMPARE(errors.texts, QStringList());
}

QToolButton *tst_FindHosts::findButton() const
{
    for (QObject *shown : form->FindHostsAction->associatedObjects())
        if (auto *button = qobject_cast<QToolButton *>(shown))
            return button;
    return nullptr;
}

void tst_FindHosts::answer(quint32 ipv4, const QString &nickname, quint16 users)
{
    const QByteArray query = network.sent.value(0).bytes;
    const quint32 token = discovery::parseQuery(query).value_or(0);
    QVERIFY(
        network.deliver(discovery::answer(token, 7777, users, chat::toWire(nickname)), ipv4, 7777));
}

void tst_FindHosts::ask()
{
    // The test's platform makes the list's window the active one, and leaves it so.
    QApplication::setActiveWindow(form.get());
    form->HostEdit->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), form->HostEdit);
    QTest::keyClick(form->HostEdit, Qt::Key_F4);
}

QStringList tst_FindHosts::entries() const
{
    QStringList texts;
    for (int row = 0; row < form->HostsPopup->list()->count(); ++row)
        texts << form->HostsPopup->list()->item(row)->text();
    return texts;
}

void tst_FindHosts::fieldKeepsItsPlace()
{
    QCOMPARE(form->HostEdit->geometry(), QRect(80, 24, 113, 21));
    QToolButton *button = findButton();
    QVERIFY(button);
    QVERIFY(button->isVisible());
    QVERIFY(form->HostEdit->rect().contains(button->geometry()));
    QCOMPARE(button->focusPolicy(), Qt::NoFocus);
    // The address still has room for a LAN address, and the button is small.
    QVERIFY(button->width() <= 18);
    QVERIFY(form->HostEdit->fontMetrics().horizontalAdvance(u"192.168.100.20"_s)
        < button->geometry().left());
    // Tab from «Порт» goes to «Адрес» and on to «Подключиться», never to the button.
    form->PortEdit->setFocus();
    QTest::keyClick(form->PortEdit, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), form->HostEdit);
    QTest::keyClick(form->HostEdit, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), form->ClientBtn);
    QCOMPARE(network.opened, 0);
}

void tst_FindHosts::buttonIsNamed()
{
    QAccessibleInterface *button = QAccessible::queryAccessibleInterface(findButton());
    QVERIFY(button);
    QCOMPARE(button->role(), QAccessible::Button);
    QCOMPARE(button->text(QAccessible::Name), u"Найти чаты в сети"_s);
    QVERIFY(button->text(QAccessible::Description).contains(u"Alt+Вниз и F4"_s));
    // The field says which keys find chats.
    QAccessibleInterface *field = QAccessible::queryAccessibleInterface(form->HostEdit);
    QVERIFY(field->text(QAccessible::Description)
                .endsWith(u"Alt+Вниз или F4 ищут чаты в локальной сети"_s));
    QCOMPARE(field->text(QAccessible::Name), u"Адрес"_s);
    QCOMPARE(button->parent()->object(), form->HostEdit);
}

void tst_FindHosts::asksOnlyWhenAsked_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("F4 in the field") << u"F4"_s;
    QTest::newRow("Alt+Down in the field") << u"Alt+Down"_s;
    QTest::newRow("a click on the button") << u"click"_s;
}

void tst_FindHosts::asksOnlyWhenAsked()
{
    QFETCH(QString, how);
    // Typing and moving about the window asks nothing.
    form->HostEdit->setFocus();
    QTest::keyClicks(form->HostEdit, u"10"_s);
    QTest::keyClick(form->HostEdit, Qt::Key_Down);
    QTest::keyClick(form->HostEdit, Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F4);
    QCOMPARE(network.opened, 0);

    form->PortEdit->setText(u"7777"_s);
    form->HostEdit->setFocus();
    if (how == u"F4")
        QTest::keyClick(form->HostEdit, Qt::Key_F4);
    else if (how == u"Alt+Down")
        QTest::keyClick(form->HostEdit, Qt::Key_Down, Qt::AltModifier);
    else
        QTest::mouseClick(findButton(), Qt::LeftButton);
    QCOMPARE(network.opened, 1);
    QCOMPARE(network.sent.size(), 1);
    QCOMPARE(network.sent.first().ipv4, LanBroadcast);
    QCOMPARE(network.sent.first().port, 7777);
    QVERIFY(discovery::parseQuery(network.sent.first().bytes));
    QVERIFY(form->HostsPopup->isVisible());
    QCOMPARE(entries(), QStringList { u"Поиск чатов на порту 7777…"_s });
    QCOMPARE(QApplication::focusWidget(), form->HostsPopup->list());
    // Under the field (give or take a frame the platform may draw), and no narrower.
    const QPoint under = form->HostEdit->mapToGlobal(QPoint(0, 21));
    QVERIFY((form->HostsPopup->geometry().topLeft() - under).manhattanLength() <= 4);
    QVERIFY(form->HostsPopup->width() >= form->HostEdit->width());
    // Asking again while it searches sends nothing more.
    form->FindHostsClick();
    QTRY_VERIFY_WITH_TIMEOUT(!form->Finder->isSearching(), 3000);
    QCOMPARE(network.sent.size(), 1);
}

void tst_FindHosts::chosenWithTheKeyboard()
{
    ask();
    answer(Anna, u"Анна"_s, 3);
    answer(Boris, u"Борис"_s, 1);
    QTRY_VERIFY_WITH_TIMEOUT(!form->Finder->isSearching(), 3000);
    QCOMPARE(entries(),
        (QStringList { u"198.18.0.2, в чате: 1 — Борис"_s, u"198.18.0.7, в чате: 3 — Анна"_s }));
    QListWidget *list = form->HostsPopup->list();
    QCOMPARE(QApplication::focusWidget(), list);
    QCOMPARE(list->currentRow(), 0);
    QTest::keyClick(list, Qt::Key_Down);
    QCOMPARE(list->currentRow(), 1);
    QTest::keyClick(list, Qt::Key_Return);
    QVERIFY(!form->HostsPopup->isVisible());
    QCOMPARE(form->HostEdit->text(), u"198.18.0.7"_s);
    QCOMPARE(form->PortEdit->text(), u"7777"_s);
    QCOMPARE(form->focusWidget(), form->HostEdit);
    // Joining is still the user's: nothing has been pressed.
    QCOMPARE(form->ClientBtn->Tag, 0);
    QVERIFY(!form->Client->isBusy());
    QCOMPARE(network.sent.size(), 1);
}

void tst_FindHosts::chosenWithTheMouse()
{
    form->PortEdit->setText(u"$1E61"_s);
    ask();
    answer(Anna, u"Анна"_s, 3);
    QTRY_VERIFY_WITH_TIMEOUT(!form->Finder->isSearching(), 3000);
    QListWidget *list = form->HostsPopup->list();
    QTest::mouseClick(
        list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
    QVERIFY(!form->HostsPopup->isVisible());
    QCOMPARE(form->HostEdit->text(), u"198.18.0.7"_s);
    QCOMPARE(form->PortEdit->text(), u"7777"_s);
}

void tst_FindHosts::escapeEndsTheSearch()
{
    const QString address = form->HostEdit->text();
    ask();
    QVERIFY(form->Finder->isSearching());
    QTest::keyClick(form->HostsPopup->list(), Qt::Key_Escape);
    QVERIFY(!form->HostsPopup->isVisible());
    QVERIFY(!form->Finder->isSearching());
    QVERIFY(!network.isOpen());
    QCOMPARE(form->focusWidget(), form->HostEdit);
    // Nothing opens again, and the field is as it was.
    QTest::qWait(1200);
    QVERIFY(!form->HostsPopup->isVisible());
    QCOMPARE(form->HostEdit->text(), address);
    // And the next search goes as the first.
    ask();
    QCOMPARE(network.sent.size(), 2);
}

void tst_FindHosts::windowClosedWhileSearching()
{
    ask();
    QVERIFY(form->HostsPopup->isVisible());
    answer(Anna, u"Анна"_s, 3);
    form.reset();
    QVERIFY(!network.isOpen());
    // Nothing is left to come.
    QTest::qWait(1200);
    QCOMPARE(network.sent.size(), 1);
}

void tst_FindHosts::saysWhatItFound_data()
{
    QTest::addColumn<bool>("onANetwork");
    QTest::addColumn<QString>("said");
    QTest::newRow("nothing answered") << true << u"Чатов на порту 7777 не найдено."_s;
    QTest::newRow("no network to ask") << false << u"Нет локальной сети, в которой искать чаты."_s;
}

void tst_FindHosts::saysWhatItFound()
{
    QFETCH(bool, onANetwork);
    QFETCH(QString, said);
    if (!onANetwork)
        network.broadcasts.clear();
    ask();
    QTRY_COMPARE_WITH_TIMEOUT(entries(), QStringList { said }, 3000);
    QListWidget *list = form->HostsPopup->list();
    QCOMPARE(list->currentRow(), 0);
    if (onANetwork) {
        QCOMPARE(list->item(0)->data(Qt::AccessibleDescriptionRole).toString(),
            FoundHostsPopup::nothingFoundHint());
    } else {
        QCOMPARE(network.sent.size(), 0);
    }
    // Enter on it only closes it.
    const QString address = form->HostEdit->text();
    QTest::keyClick(list, Qt::Key_Return);
    QVERIFY(!form->HostsPopup->isVisible());
    QCOMPARE(form->HostEdit->text(), address);
    QCOMPARE(form->PortEdit->text(), u"7777"_s);
}

void tst_FindHosts::portThatIsNoPort()
{
    form->PortEdit->setText(u"77 77"_s);
    ask();
    QCOMPARE(errors.texts, QStringList { u"'77 77' is not a valid integer value."_s });
    errors.texts.clear();
    QVERIFY(!form->HostsPopup->isVisible());
    QCOMPARE(network.opened, 0);
}

void tst_FindHosts::notWhileInARole()
{
    form->PortEdit->setText(QString::number(wire::freePort()));
    form->ServerBtn->click();
    QCOMPARE(form->ServerBtn->Tag, 1);
    QVERIFY(!form->HostEdit->isEnabled());
    QVERIFY(!findButton()->isEnabled());
    form->FindHostsAction->trigger();
    QTest::keyClick(form->HostEdit, Qt::Key_F4);
    QCOMPARE(network.opened, 0);
    QVERIFY(!form->HostsPopup->isVisible());
    // The host itself listens for queries while it hosts, and no longer.
    QVERIFY(hostNetwork.isOpen());
    QCOMPARE(hostNetwork.openPort(), form->PortEdit->text().toUShort());
    form->ServerBtn->click();
    QVERIFY(!hostNetwork.isOpen());
    QVERIFY(form->HostEdit->isEnabled());
}

void tst_FindHosts::readByAScreenReader()
{
    ReaderEvents told(form->HostsPopup->list());
    ask();
    // The entry that has the focus is told: first the search's, then the first chat found.
    const size_t whileSearching = told.of(QAccessible::Focus).size();
    QVERIFY(whileSearching > 0);
    answer(Anna, u"Анна"_s, 3);
    QTRY_VERIFY_WITH_TIMEOUT(!form->Finder->isSearching(), 3000);
    QVERIFY(told.of(QAccessible::Focus).size() > whileSearching);
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(form->HostsPopup->list());
    QCOMPARE(list->role(), QAccessible::List);
    QCOMPARE(list->text(QAccessible::Name), u"Найденные чаты"_s);
    QVERIFY(!list->text(QAccessible::Description).isEmpty());
    QCOMPARE(list->childCount(), 1);
    QAccessibleInterface *entry = list->child(0);
    QCOMPARE(entry->text(QAccessible::Name), u"198.18.0.7, в чате: 3 — Анна"_s);
    QVERIFY(entry->state().focused);
}

void tst_FindHosts::udpPortTakenIsANoteOnly()
{
    // The real thing: a socket of the test's holds the port on UDP; the window hosts there.
    form = std::make_unique<TForm1>();
    form->setErrorReporter(&errors);
    form->setNoteWriter([this](const QString &line) { notes << line; });
    net::UdpSocket taken;
    const quint16 port = wire::freePort();
    QCOMPARE(taken.open(port, false), std::nullopt);
    form->PortEdit->setText(QString::number(port));
    form->ServerBtn->click();
    QCOMPARE(form->ServerBtn->text(), u"Закрыть сервер"_s);
    QVERIFY(wire::tcpServer(*form).isActive());
    QCOMPARE(notes.size(), 1);
    QVERIFY2(notes.first().endsWith(u"Этот чат не отвечает на поиск в сети (UDP, порт %1): Windows "
                                    "socket error: %2, on API 'bind'"_s.arg(port)
                                        .arg(platform::said(platform::AddressInUse))),
        qPrintable(notes.first()));
    // Hosting again says it again, once.
    form->ServerBtn->click();
    form->ServerBtn->click();
    QCOMPARE(notes.size(), 2);
    // With the port free the host listens, and says nothing.
    form->ServerBtn->click();
    taken.close();
    form->ServerBtn->click();
    QVERIFY(form->Host->Answerer->isListening());
    QCOMPARE(notes.size(), 2);
}

QTEST_MAIN(tst_FindHosts)
#include "tst_findhosts.moc"
