// What a screen reader and the mouse learn about the window through Qt's own
// accessibility interface and tooltips.
#include "app/MainUnit.h"
#include "app/Startup.h"
#include "app/TagButton.h"
#include "support/RecordingReporter.h"
#include "support/Wire.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>
#include <QTreeWidget>
#include <memory>

using namespace Qt::StringLiterals;

class tst_Accessibility : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void controls_data();
    void controls();
    void buttonNameFollowsCaption();
    void chatAreaReadsAsOneText();
    void userEntries_data();
    void userEntries();
    void tooltipShowsWholeNickname_data();
    void tooltipShowsWholeNickname();

private:
    QWidget *control(const QString &name) const;
    // Joins a stand-in host that sends the given user list; the window shows it.
    void showUserList(const QStringList &names);

    std::unique_ptr<TForm1> form;
    std::unique_ptr<QTcpServer> host;
    std::unique_ptr<QTcpSocket> peer;
    RecordingReporter errors;
};

void tst_Accessibility::initTestCase()
{
    // As the program starts: our own interfaces for our own widgets.
    prepareApplication(*qApp);
}

void tst_Accessibility::init()
{
    errors.texts.clear();
    form = std::make_unique<TForm1>();
    form->setErrorReporter(&errors);
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
}

void tst_Accessibility::cleanup()
{
    QToolTip::hideText();
    form.reset();
    peer.reset();
    host.reset();
    QCOMPARE(errors.texts, QStringList());
}

QWidget *tst_Accessibility::control(const QString &name) const
{
    const std::map<QString, QWidget *> controls {
        { u"Label1"_s, form->Label1 },
        { u"Label2"_s, form->Label2 },
        { u"Label3"_s, form->Label3 },
        { u"Label4"_s, form->Label4 },
        { u"Label5"_s, form->Label5 },
        { u"Label6"_s, form->Label6 },
        { u"PortEdit"_s, form->PortEdit },
        { u"HostEdit"_s, form->HostEdit },
        { u"NikEdit"_s, form->NikEdit },
        { u"TextEdit"_s, form->TextEdit },
        { u"ChatMemo"_s, form->ChatMemo },
        { u"UserListView"_s, form->UserListView },
        { u"ClientBtn"_s, form->ClientBtn },
        { u"ServerBtn"_s, form->ServerBtn },
        { u"SendBtn"_s, form->SendBtn },
    };
    return controls.at(name);
}

void tst_Accessibility::controls_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QAccessible::Role>("role");
    QTest::addColumn<QString>("label"); // the label that names it, if any
    // Qt's item views report no relations of their own; their label still does.
    QTest::addColumn<bool>("knowsLabel");

    QTest::newRow("port field") << u"PortEdit"_s << u"Порт"_s << QAccessible::EditableText
                                << u"Label1"_s << true;
    QTest::newRow("address field")
        << u"HostEdit"_s << u"Адрес"_s << QAccessible::EditableText << u"Label2"_s << true;
    QTest::newRow("nickname field")
        << u"NikEdit"_s << u"Ник"_s << QAccessible::EditableText << u"Label3"_s << true;
    QTest::newRow("message field") << u"TextEdit"_s << u"Текст сообщения"_s
                                   << QAccessible::EditableText << u"Label4"_s << true;
    QTest::newRow("chat area") << u"ChatMemo"_s << u"Чат"_s << QAccessible::EditableText
                               << u"Label5"_s << true;
    QTest::newRow("user list") << u"UserListView"_s << u"Пользователи"_s << QAccessible::Tree
                               << u"Label6"_s << false;
    QTest::newRow("connect button")
        << u"ClientBtn"_s << u"Подключиться"_s << QAccessible::Button << QString() << false;
    QTest::newRow("server button")
        << u"ServerBtn"_s << u"Создать сервер"_s << QAccessible::Button << QString() << false;
    QTest::newRow("send button") << u"SendBtn"_s << u"Отправить"_s << QAccessible::Button
                                 << QString() << false;
}

void tst_Accessibility::controls()
{
    QFETCH(QString, control);
    QFETCH(QString, name);
    QFETCH(QAccessible::Role, role);
    QFETCH(QString, label);
    QFETCH(bool, knowsLabel);

    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(this->control(control));
    QVERIFY(iface);
    QCOMPARE(iface->text(QAccessible::Name), name);
    QCOMPARE(iface->role(), role);
    QVERIFY2(!iface->text(QAccessible::Description).isEmpty(), "what it is for");
    QCOMPARE(iface->parent(), QAccessible::queryAccessibleInterface(form.get()));

    if (label.isEmpty())
        return;
    // The control knows its label, and the label the control it names.
    QAccessibleInterface *labelIface = QAccessible::queryAccessibleInterface(this->control(label));
    QCOMPARE(labelIface->role(), QAccessible::StaticText);
    QCOMPARE(labelIface->text(QAccessible::Name), name);
    if (knowsLabel) {
        const auto labels = iface->relations(QAccessible::Label);
        QCOMPARE(labels.size(), 1);
        QCOMPARE(labels.constFirst().first, labelIface);
    }
    const auto named = labelIface->relations(QAccessible::Labelled);
    QCOMPARE(named.size(), 1);
    QCOMPARE(named.constFirst().first, iface);
}

void tst_Accessibility::buttonNameFollowsCaption()
{
    // Hosting changes the caption; the name said is the new one.
    form->PortEdit->setText(QString::number(wire::freePort()));
    form->ServerBtn->click();
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(form->ServerBtn);
    QCOMPARE(iface->text(QAccessible::Name), u"Закрыть сервер"_s);
}

void tst_Accessibility::chatAreaReadsAsOneText()
{
    ChatView *chat = form->ChatMemo;
    chat->appendPlainText(u"[12:00:01]  Сервер создан.\n[12:00:02] Анна: привет"_s);
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(chat);
    QVERIFY(iface->state().readOnly);
    QVERIFY(iface->state().multiLine);
    QAccessibleTextInterface *text = iface->textInterface();
    QVERIFY(text);
    QCOMPARE(text->characterCount(), chat->toPlainText().size());
    QCOMPARE(text->text(0, text->characterCount()), chat->toPlainText());
    QCOMPARE(iface->text(QAccessible::Value), chat->toPlainText());
    int start = -1;
    int end = -1;
    QCOMPARE(text->textAtOffset(30, QAccessible::LineBoundary, &start, &end),
        u"[12:00:02] Анна: привет"_s);
    QCOMPARE(std::pair(start, end), std::pair(27, text->characterCount()));

    // The reader's selection is the view's, and the other way round.
    text->setSelection(0, 27, 31);
    QCOMPARE(chat->selectedText(), u"[12:"_s);
    chat->selectAll();
    text->selection(0, &start, &end);
    QCOMPARE(std::pair(start, end), std::pair(0, text->characterCount()));
    // Where a character is shown leads back to it.
    const QRect shown = text->characterRect(30);
    QVERIFY(!shown.isEmpty());
    QCOMPARE(text->offsetAtPoint(shown.center()), 30);
}

void tst_Accessibility::showUserList(const QStringList &names)
{
    host = std::make_unique<QTcpServer>();
    QVERIFY(host->listen(QHostAddress::LocalHost));
    form->PortEdit->setText(QString::number(host->serverPort()));
    form->HostEdit->setText(u"127.0.0.1"_s);
    form->ClientBtn->click();
    QTRY_VERIFY(host->hasPendingConnections());
    peer.reset(host->nextPendingConnection());
    QByteArray list = "2";
    for (const QString &name : names)
        list += wire::cp1251(name) + '\x98';
    peer->write(list);
    QTRY_COMPARE(form->UserListView->topLevelItemCount(), names.size());
}

void tst_Accessibility::userEntries_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");
    QTest::newRow("host first") << 0 << u"Хозяин"_s << u"сервер"_s;
    QTest::newRow("a client") << 1 << u"Анна"_s << u"клиент"_s;
    QTest::newRow("another client") << 2 << u"Борис"_s << u"клиент"_s;
}

void tst_Accessibility::userEntries()
{
    QFETCH(int, row);
    QFETCH(QString, name);
    QFETCH(QString, description);
    showUserList({ u"Хозяин"_s, u"Анна"_s, u"Борис"_s });
    if (QTest::currentTestFailed())
        return;

    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(form->UserListView);
    QAccessibleTableInterface *table = list->tableInterface();
    QVERIFY(table);
    QCOMPARE(table->rowCount(), 3);
    QAccessibleInterface *cell = table->cellAt(row, 0);
    QVERIFY(cell);
    QCOMPARE(cell->text(QAccessible::Name), name);
    // The figure's colour, in words.
    QCOMPARE(cell->text(QAccessible::Description), description);
}

void tst_Accessibility::tooltipShowsWholeNickname_data()
{
    QTest::addColumn<QString>("nick");
    QTest::newRow("long, cut in the column") << u"Константин Константинопольский-Щедрин"_s;
    QTest::newRow("markup stays text") << u"<b>Вася</b> & <i>Ко</i>"_s;
    QTest::newRow("spaces kept") << u"Ян   Ли"_s;
}

void tst_Accessibility::tooltipShowsWholeNickname()
{
    QFETCH(QString, nick);
    showUserList({ u"Хозяин"_s, nick });
    if (QTest::currentTestFailed())
        return;
    QTreeWidget *list = form->UserListView;
    const QRect rect = list->visualItemRect(list->topLevelItem(1));
    const QPoint at = rect.center();
    QHelpEvent help(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
    QApplication::sendEvent(list->viewport(), &help);
    QTRY_VERIFY(QToolTip::isVisible());
    // As shown: the tooltip's own label, rendered.
    QLabel *label = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == u"qtooltip_label"_s && w->isVisible())
            label = qobject_cast<QLabel *>(w);
    QVERIFY(label);
    QTextDocument shown;
    shown.setHtml(label->text());
    QCOMPARE(shown.toPlainText(), nick);
}

QTEST_MAIN(tst_Accessibility)
#include "tst_accessibility.moc"
