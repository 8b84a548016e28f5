// What a screen reader and the mouse learn about the window through Qt's own
// accessibility interface and tooltips.
#include "app/MainUnit.h"
#include "app/Startup.h"
#include "app/TagButton.h"
#include "support/ReaderEvents.h"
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

// Qt Test calls init() and cleanup() around each test and each data row, so every row gets a new
// window and an empty error list. Tests that need users in the list connect that window to a plain
// TCP server through showUserList(); the others work on the window alone.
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
    void paneKeys_data();
    void paneKeys();
    void chatAreaIsReadFromItsCaret();
    void userListSaysHowMany();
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
    // The form is given a pointer to this. Members are destroyed in reverse order, this one first,
    // so cleanup() has to drop the form before then.
    RecordingReporter errors;
};

// Runs once, before the first init() makes a window, so the interfaces are in place before any
// test asks for one.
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
    // Otherwise a tooltip could linger into the next row, where the search for a visible tooltip
    // label might find the old one.
    QToolTip::hideText();
    form.reset();
    // The socket came from nextPendingConnection(), which makes it a child of the server. It must
    // go before the host: deleting the server first would delete the socket too, and this pointer
    // would then delete it a second time.
    peer.reset();
    host.reset();
    // Compared last, so that an error reported while the window closes fails the test as well.
    QCOMPARE(errors.texts, QStringList());
}

// The data tables name controls by text because Qt Test fills them before init() has made the
// row's window. The map is built anew on each call for the same reason: its pointers hold for the
// current form only. A name it lacks makes at() throw.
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
    // The buttons carry their own caption and have no label; the empty label name ends controls()
    // early, so their last column is not read.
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

    // The fetched string hides the method of the same name, hence this->.
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(this->control(control));
    QVERIFY(iface);
    QCOMPARE(iface->text(QAccessible::Name), name);
    QCOMPARE(iface->role(), role);
    QVERIFY2(!iface->text(QAccessible::Description).isEmpty(), "what it is for");
    // Qt keeps one interface per object, so comparing pointers is enough to show that the control
    // sits directly under the window.
    QCOMPARE(iface->parent(), QAccessible::queryAccessibleInterface(form.get()));

    if (label.isEmpty())
        return;
    // The control knows its label, and the label the control it names.
    QAccessibleInterface *labelIface = QAccessible::queryAccessibleInterface(this->control(label));
    QCOMPARE(labelIface->role(), QAccessible::StaticText);
    // The label must say the same name as its control, without any shortcut mark or colon the
    // control's name leaves out.
    QCOMPARE(labelIface->text(QAccessible::Name), name);
    if (knowsLabel) {
        // Each relation is a pair whose first part is the interface at the other end; exactly one
        // is expected, so a second label for the same control would fail here.
        const auto labels = iface->relations(QAccessible::Label);
        QCOMPARE(labels.size(), 1);
        QCOMPARE(labels.constFirst().first, labelIface);
    }
    // The way back is checked for the user list too, whose own side reports nothing.
    const auto named = labelIface->relations(QAccessible::Labelled);
    QCOMPARE(named.size(), 1);
    QCOMPARE(named.constFirst().first, iface);
}

void tst_Accessibility::buttonNameFollowsCaption()
{
    // Hosting changes the caption; the name said is the new one.
    form->PortEdit->setText(QString::number(wire::freePort()));
    // The name is compared right after the click, without waiting, so the caption has to change
    // within the click itself.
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
    // Offsets count characters of the plain text, line breaks included: here 26 for the first
    // line, 1 for its break and 23 for the second line, 50 in all.
    QCOMPARE(text->characterCount(), chat->toPlainText().size());
    QCOMPARE(text->text(0, text->characterCount()), chat->toPlainText());
    QCOMPARE(iface->text(QAccessible::Value), chat->toPlainText());
    int start = -1;
    int end = -1;
    // The first line fills offsets 0 to 25 and its break is 26, so the second line starts at 27.
    // Offset 30 is that line's first colon, and the end returned lies one past its last character.
    QCOMPARE(text->textAtOffset(30, QAccessible::LineBoundary, &start, &end),
        u"[12:00:02] Анна: привет"_s);
    QCOMPARE(std::pair(start, end), std::pair(27, text->characterCount()));

    // The reader's selection is the view's, and the other way round.
    text->setSelection(0, 27, 31);
    // The end is exclusive here too: 27 to 31 covers the four characters at 27, 28, 29 and 30.
    QCOMPARE(chat->selectedText(), u"[12:"_s);
    chat->selectAll();
    text->selection(0, &start, &end);
    QCOMPARE(std::pair(start, end), std::pair(0, text->characterCount()));
    // Where a character is shown leads back to it.
    const QRect shown = text->characterRect(30);
    // An empty rectangle would make the round trip below meaningless.
    QVERIFY(!shown.isEmpty());
    // The centre keeps the point clear of the neighbouring characters, which share the rectangle's
    // edges.
    QCOMPARE(text->offsetAtPoint(shown.center()), 30);
}

// F6 walks a ring of three panes, message field, chat area, user list and back, and Shift+F6 walks
// it the other way. Escape leads from the two reading panes to the message field.
void tst_Accessibility::paneKeys_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<QString>("to");

    const Qt::KeyboardModifiers none;
    const Qt::KeyboardModifiers shift = Qt::ShiftModifier;
    QTest::newRow("F6 from the message field")
        << u"TextEdit"_s << int(Qt::Key_F6) << none << u"ChatMemo"_s;
    QTest::newRow("F6 from the chat area")
        << u"ChatMemo"_s << int(Qt::Key_F6) << none << u"UserListView"_s;
    QTest::newRow("F6 from the user list")
        << u"UserListView"_s << int(Qt::Key_F6) << none << u"TextEdit"_s;
    QTest::newRow("Shift+F6 from the message field")
        << u"TextEdit"_s << int(Qt::Key_F6) << shift << u"UserListView"_s;
    QTest::newRow("Shift+F6 from the user list")
        << u"UserListView"_s << int(Qt::Key_F6) << shift << u"ChatMemo"_s;
    QTest::newRow("Shift+F6 from the chat area")
        << u"ChatMemo"_s << int(Qt::Key_F6) << shift << u"TextEdit"_s;
    // A field outside the ring enters it as if from the message field, so the chat area comes
    // first.
    QTest::newRow("F6 from another field")
        << u"PortEdit"_s << int(Qt::Key_F6) << none << u"ChatMemo"_s;
    QTest::newRow("Escape in the chat area")
        << u"ChatMemo"_s << int(Qt::Key_Escape) << none << u"TextEdit"_s;
    QTest::newRow("Escape in the user list")
        << u"UserListView"_s << int(Qt::Key_Escape) << none << u"TextEdit"_s;
    // The same control at both ends means that the focus must stay where it is.
    QTest::newRow("Escape elsewhere does nothing")
        << u"NikEdit"_s << int(Qt::Key_Escape) << none << u"NikEdit"_s;
}

void tst_Accessibility::paneKeys()
{
    QFETCH(QString, from);
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(QString, to);

    // QApplication::focusWidget() gives a widget only while its window is active, so this comes
    // before any focus is set or compared.
    QApplication::setActiveWindow(form.get());
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    // The draft is set before the focus moves, so that each row can show that the moves leave it
    // alone.
    form->TextEdit->setText(u"черновик"_s);
    control(from)->setFocus();
    // Without this check, a control that refused the focus would have the key sent to whichever
    // widget held it.
    QCOMPARE(QApplication::focusWidget(), control(from));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), modifiers);
    QCOMPARE(QApplication::focusWidget(), control(to));
    // Back in the message field the draft is as it was, not selected to be typed over.
    QCOMPARE(form->TextEdit->text(), u"черновик"_s);
    QVERIFY(!form->TextEdit->hasSelectedText());
    // And the keys typed next go on with it.
    if (to == u"TextEdit"_s) {
        // The letter lands at the end only if the caret is still behind the draft; a selected
        // draft would be replaced by it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_X);
        QCOMPARE(form->TextEdit->text(), u"черновикx"_s);
    }

    // Tab still goes the window's way, never through the chat area.
    form->TextEdit->setFocus();
    // Eight Tabs from the message field go once round and end there again. The chat area is not
    // among them, so a Tab that stopped in it would fail the comparison at that step.
    const QList<QWidget *> tabOrder { form->PortEdit, form->HostEdit, form->ClientBtn,
        form->ServerBtn, form->NikEdit, form->SendBtn, form->UserListView, form->TextEdit };
    for (QWidget *next : tabOrder) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), next);
    }
    // Click focus keeps the area out of the Tab order, while F6 can still bring the focus there,
    // as the rows show.
    QCOMPARE(form->ChatMemo->focusPolicy(), Qt::ClickFocus);
}

void tst_Accessibility::chatAreaIsReadFromItsCaret()
{
    ChatView *chat = form->ChatMemo;
    chat->appendLines({ u"[12:00:01]  Сервер создан."_s, u"[12:00:02]  Анна: привет"_s,
        u"[12:00:03]  Борис: здравствуй"_s });
    QApplication::setActiveWindow(form.get());
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(chat);
    QAccessibleTextInterface *text = iface->textInterface();
    // Asks for the caret anew at each call, so it gives the line where the last key left it. The
    // two offsets are required by the call and not used.
    const auto lineAtCaret = [text] {
        int start = -1;
        int end = -1;
        return text->textAtOffset(text->cursorPosition(), QAccessible::LineBoundary, &start, &end);
    };
    // Made before the key press, so that the focus event it causes is recorded.
    ReaderEvents told(chat);

    // F6: the reader hears the area focused, read-only, and reads the newest line.
    QTest::keyClick(form->TextEdit, Qt::Key_F6);
    // Exactly one: a repeated event would have a reader announce the area twice.
    QCOMPARE(told.of(QAccessible::Focus).size(), size_t(1));
    QVERIFY(iface->state().focused);
    QVERIFY(iface->state().readOnly);
    QCOMPARE(iface->text(QAccessible::Name), u"Чат"_s);
    QVERIFY(iface->text(QAccessible::Description).contains(u"F6"_s));
    // Nothing has moved the caret by key yet, so arriving must already place it on the last line.
    QCOMPARE(lineAtCaret(), u"[12:00:03]  Борис: здравствуй"_s);

    // Up, Ctrl+Home, Down: each moves the caret, says so, and the line there is read.
    const std::pair<Qt::Key, Qt::KeyboardModifiers> keys[]
        = { { Qt::Key_Up, {} }, { Qt::Key_Home, Qt::ControlModifier }, { Qt::Key_Down, {} },
              { Qt::Key_End, Qt::ControlModifier } };
    // Runs in step with the keys above, one expected line per key: from the third line to the
    // second, the first, the second and the third again. A key added there needs its line here.
    const QString lines[] = { u"[12:00:02]  Анна: привет"_s, u"[12:00:01]  Сервер создан."_s,
        u"[12:00:02]  Анна: привет"_s, u"[12:00:03]  Борис: здравствуй"_s };
    for (size_t i = 0; i < std::size(keys); ++i) {
        told.events.clear();
        QTest::keyClick(chat, keys[i].first, keys[i].second);
        const auto moved = told.of(QAccessible::TextCaretMoved);
        // The events were cleared before the key, so this count belongs to that key alone.
        QCOMPARE(moved.size(), size_t(1));
        QCOMPARE(moved.front().cursor, text->cursorPosition());
        QCOMPARE(lineAtCaret(), lines[i]);
    }
    // Shift+Up selects the line above, and the reader hears the selection.
    told.events.clear();
    // Ctrl+End left the caret at the end of the third line. Home takes it to that line's start, so
    // that Shift+Up selects exactly the second line with its break, and not parts of two lines.
    QTest::keyClick(chat, Qt::Key_Home);
    QTest::keyClick(chat, Qt::Key_Up, Qt::ShiftModifier);
    const auto selected = told.of(QAccessible::TextSelectionChanged);
    QCOMPARE(selected.size(), size_t(1));
    QCOMPARE(text->text(selected.front().selectionStart, selected.front().selectionEnd),
        u"[12:00:02]  Анна: привет\n"_s);
}

// A failed check here returns from this helper only, not from the test that called it. Callers
// therefore look at QTest::currentTestFailed() and return before they use a list that was not
// filled.
void tst_Accessibility::showUserList(const QStringList &names)
{
    host = std::make_unique<QTcpServer>();
    // With no port given, the system picks a free one, which the window is then told.
    QVERIFY(host->listen(QHostAddress::LocalHost));
    form->PortEdit->setText(QString::number(host->serverPort()));
    form->HostEdit->setText(u"127.0.0.1"_s);
    form->ClientBtn->click();
    // The connection arrives through the event loop, which this check keeps running while it
    // waits.
    QTRY_VERIFY(host->hasPendingConnections());
    peer.reset(host->nextPendingConnection());
    // The text opens with its kind, and each name, in Windows-1251, is followed by a separator
    // byte. That code page assigns no character to 0x98, so a converted name does not contain it
    // by itself.
    QByteArray list = "2";
    for (const QString &name : names)
        list += wire::cp1251(name) + '\x98';
    peer->write(list);
    // Waits for the number of entries only; what they say is left to the tests.
    QTRY_COMPARE(form->UserListView->topLevelItemCount(), names.size());
}

void tst_Accessibility::userListSaysHowMany()
{
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(form->UserListView);
    // The fixed part of the description, with a leading space because the sentence about the
    // number of users comes before it.
    const QString purpose
        = u" Все участники чата, первым сервер. Escape возвращает к полю сообщения"_s;
    QCOMPARE(list->text(QAccessible::Description), u"Список пуст."_s + purpose);
    showUserList({ u"Хозяин"_s, u"Анна"_s, u"Борис"_s });
    if (QTest::currentTestFailed())
        return;
    // What a reader says as the list takes the focus: its name, and how many are there.
    QApplication::setActiveWindow(form.get());
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    // Recording starts after the list has been filled, so a description change found at the end
    // cannot come from the filling.
    ReaderEvents told(form->UserListView);
    // One step back in the ring from the message field is the user list.
    QTest::keyClick(form->TextEdit, Qt::Key_F6, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), form->UserListView);
    QVERIFY(list->state().focused);
    QCOMPARE(list->text(QAccessible::Name), u"Пользователи"_s);
    QCOMPARE(list->text(QAccessible::Description), u"Вас трое."_s + purpose);
    // Leaving the chat empties it, and it says so.
    form->ClientBtn->click();
    // No waiting here: leaving has to empty the list within the click.
    QCOMPARE(form->UserListView->topLevelItemCount(), 0);
    QCOMPARE(list->text(QAccessible::Description), u"Список пуст."_s + purpose);
    QVERIFY(!told.of(QAccessible::DescriptionChanged).empty());
}

// The text sent carries names alone, so the role in each description can only follow from the
// place: the first is the server, the others are clients.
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
    // The rows are the users and nothing else, so a row number is also the place in the list that
    // was sent.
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
    // Taken as HTML, the tags would vanish and only the words between them remain.
    QTest::newRow("markup stays text") << u"<b>Вася</b> & <i>Ко</i>"_s;
    // HTML folds a run of spaces into one, so these three have to be kept on purpose.
    QTest::newRow("spaces kept") << u"Ян   Ли"_s;
}

void tst_Accessibility::tooltipShowsWholeNickname()
{
    QFETCH(QString, nick);
    showUserList({ u"Хозяин"_s, nick });
    if (QTest::currentTestFailed())
        return;
    QTreeWidget *list = form->UserListView;
    // Item 0 is the host, so the nickname under test is item 1.
    const QRect rect = list->visualItemRect(list->topLevelItem(1));
    const QPoint at = rect.center();
    // Sent by hand instead of hovering, which spares the wake-up delay. It needs the same point
    // twice, in the viewport's coordinates and in the screen's.
    QHelpEvent help(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
    QApplication::sendEvent(list->viewport(), &help);
    QTRY_VERIFY(QToolTip::isVisible());
    // As shown: the tooltip's own label, rendered.
    QLabel *label = nullptr;
    // QToolTip gives no access to its widget, so the label Qt shows is looked up among the
    // top-level widgets by its object name.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == u"qtooltip_label"_s && w->isVisible())
            label = qobject_cast<QLabel *>(w);
    QVERIFY(label);
    QTextDocument shown;
    // Reading the label's text as HTML and taking the plain text back gives what a user sees: a
    // nickname put in without escaping would lose its tags here and no longer match.
    shown.setHtml(label->text());
    QCOMPARE(shown.toPlainText(), nick);
}

// Supplies main() with the application object that initTestCase() prepares. The moc output is
// included below because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(tst_Accessibility)
#include "tst_accessibility.moc"
