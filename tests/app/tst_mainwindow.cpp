// The window as it opens: controls, defaults, images, the error box and Qt's texts.
#include "app/MainUnit.h"
#include "app/MessageBoxReporter.h"
#include "app/Startup.h"
#include "app/TagButton.h"
#include "app/UserImages.h"
#include "chat/Protocol.h"
#include "client/ChatClient.h"
#include "server/ChatHost.h"
#include "support/RecordingReporter.h"
#include "support/Wire.h"
#include "texts/TextConnector.h"
#include "texts/TextListener.h"
#include "texts/Ticker.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPaintEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// How often a widget was painted.
class PaintCounter : public QObject
{
public:
    // The filter is installed from the widget's side, so counting starts at construction. A test
    // must flush paints already owed beforehand, or they are counted too. Qt drops the filter when
    // either object dies.
    explicit PaintCounter(QWidget *widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    // Sees events before the widget does. Returning false passes them on, so counting doesn't stop
    // the widget from painting.
    bool eventFilter(QObject *, QEvent *event) override
    {
        paints += event->type() == QEvent::Paint ? 1 : 0;
        return false;
    }
};

} // namespace

// Qt Test runs the private slots in the order declared, with init() before and cleanup() after
// each test or data row. A slot named like a test plus _data supplies that test's rows.
class tst_MainWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void startsWithDefaults();
    void controlGeometry_data();
    void controlGeometry();
    void controlLook();
    void tabOrder();
    void userImages_data();
    void userImages();
    void errorBoxDoesNotBlock();
    void boxesCannotFloodTheScreen();
    void openBoxesAreSeenApart();
    void disabledFieldsStayReadable_data();
    void disabledFieldsStayReadable();
    void qtTextsAreRussian();
    void localeChangeIsFollowed();
    void windowCarriesTheProgramIcon();
    void linesArePaintedAFrameAPoll();
    void hostsLinesAreFramedInTheirPoll();
    void fieldBlinksWithoutTheChatArea();

private:
    // Built in init() and destroyed in cleanup(), so a pointer to one of its controls must not be
    // kept beyond the test that took it.
    std::unique_ptr<TForm1> form;
};

void tst_MainWindow::initTestCase()
{
    // Runs once, before init() builds the first window, so the windows are created in an
    // application that is already prepared.
    prepareApplication(*qApp);
}

// A new window for each test and data row keeps typed text, connections and chat lines from
// reaching the next one. The wait for activation matters because QApplication::focusWidget() and
// the caret test need an active window; if it fails, Qt Test skips the test itself.
void tst_MainWindow::init()
{
    form = std::make_unique<TForm1>();
    form->show();
    QApplication::setActiveWindow(form.get());
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
}

void tst_MainWindow::cleanup()
{
    // The window goes first, so the list of top-level widgets taken next can't hold a box that
    // died with it. Boxes still left would otherwise be counted by the following tests.
    form.reset();
    for (QWidget *w : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox *>(w))
            delete w;
}

void tst_MainWindow::startsWithDefaults()
{
    QCOMPARE(form->windowTitle(), QStringLiteral("Многопользовательский чат"));
    QCOMPARE(QGuiApplication::applicationDisplayName(), form->windowTitle());
    QCOMPARE(form->PortEdit->text(), QStringLiteral("7777"));
    QCOMPARE(form->HostEdit->text(), QStringLiteral("127.0.0.1"));
    QCOMPARE(form->NikEdit->text(), QStringLiteral("Ананим"));
    QVERIFY(form->TextEdit->text().isEmpty());
    QVERIFY(form->ChatMemo->toPlainText().isEmpty());
    QCOMPARE(form->UserListView->topLevelItemCount(), 0);
    // tabOrder() relies on this starting point: its first Tab key is sent from the message field.
    QCOMPARE(QApplication::focusWidget(), form->TextEdit);
    for (QWidget *child : form->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        QVERIFY2(child->isEnabled(), qPrintable(child->objectName()));
    QCOMPARE(form->ServerBtn->Tag, 0);
    QCOMPARE(form->ClientBtn->Tag, 0);
    QVERIFY(!form->Host->ServerTimer->isActive());
    // The interval is in nanoseconds: 500,000,000 ns is half a second.
    QCOMPARE(form->Host->ServerTimer->intervalNs(), qint64(500'000'000));
    QVERIFY(!wire::tcpServer(*form).isActive());
    QVERIFY(!form->Client->isBusy());
    // Fixed client area at its place.
    QCOMPARE(form->size(), QSize(601, 369));
    // Equal minimum and maximum sizes are what keep the window from being resized.
    QCOMPARE(form->minimumSize(), form->maximumSize());
    QCOMPARE(form->pos(), QPoint(231, 244));
}

// The control names must match the keys of the map in controlGeometry(). For ChatMemo and
// UserListView the text column is empty and isn't compared, whereas the empty text of TextEdit is
// a real expectation.
void tst_MainWindow::controlGeometry_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    QTest::newRow("Label1") << "Label1" << QRect(8, 7, 65, 17) << "Порт";
    QTest::newRow("Label2") << "Label2" << QRect(80, 7, 113, 17) << "Адрес";
    QTest::newRow("Label3") << "Label3" << QRect(8, 55, 81, 17) << "Ник";
    QTest::newRow("Label4") << "Label4" << QRect(96, 55, 497, 17) << "Текст сообщения";
    QTest::newRow("Label5") << "Label5" << QRect(8, 103, 433, 17) << "Чат";
    QTest::newRow("Label6") << "Label6" << QRect(448, 104, 145, 17) << "Пользователи";
    QTest::newRow("PortEdit") << "PortEdit" << QRect(8, 24, 65, 21) << "7777";
    QTest::newRow("HostEdit") << "HostEdit" << QRect(80, 24, 113, 21) << "127.0.0.1";
    QTest::newRow("ClientBtn") << "ClientBtn" << QRect(208, 16, 113, 21) << "Подключиться";
    QTest::newRow("ServerBtn") << "ServerBtn" << QRect(336, 16, 129, 21) << "Создать сервер";
    QTest::newRow("NikEdit") << "NikEdit" << QRect(8, 72, 81, 21) << "Ананим";
    QTest::newRow("TextEdit") << "TextEdit" << QRect(96, 72, 393, 21) << "";
    QTest::newRow("SendBtn") << "SendBtn" << QRect(496, 72, 97, 21) << "Отправить";
    QTest::newRow("ChatMemo") << "ChatMemo" << QRect(8, 120, 433, 241) << "";
    QTest::newRow("UserListView") << "UserListView" << QRect(448, 120, 145, 241) << "";
}

// Finds the row's control by name, checks its place, then picks further checks by the widget's
// type. A control that is no label, button or line edit gets the geometry check alone.
void tst_MainWindow::controlGeometry()
{
    QFETCH(QString, control);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    const std::map<QString, QWidget *> controls {
        { "Label1", form->Label1 },
        { "Label2", form->Label2 },
        { "Label3", form->Label3 },
        { "Label4", form->Label4 },
        { "Label5", form->Label5 },
        { "Label6", form->Label6 },
        { "PortEdit", form->PortEdit },
        { "HostEdit", form->HostEdit },
        { "ClientBtn", form->ClientBtn },
        { "ServerBtn", form->ServerBtn },
        { "NikEdit", form->NikEdit },
        { "TextEdit", form->TextEdit },
        { "SendBtn", form->SendBtn },
        { "ChatMemo", form->ChatMemo },
        { "UserListView", form->UserListView },
    };
    // at() throws for a name missing from the map, so a new row without a map entry fails loudly
    // instead of testing a null pointer.
    QWidget *widget = controls.at(control);
    QCOMPARE(widget->geometry(), geometry);
    if (auto *label = qobject_cast<QLabel *>(widget)) {
        QCOMPARE(label->text(), text);
        QCOMPARE(label->alignment(), Qt::AlignCenter);
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QVERIFY(label->font().bold());
        QVERIFY(label->autoFillBackground());
        QCOMPARE(label->palette().color(QPalette::Window), QColor(128, 128, 255));
        QCOMPARE(label->palette().color(QPalette::WindowText), QColor(Qt::white));
        // As painted: light blue at the edge, white text in the middle row.
        const QImage image = label->grab().toImage();
        QCOMPARE(image.pixelColor(1, 1), QColor(128, 128, 255));
        // Searches the whole image column by column and stops at the first pure white pixel. Glyph
        // edges blended with the blue don't count, so at least one pixel has to be fully covered
        // by text.
        bool white = false;
        for (int x = 0; x < image.width() && !white; ++x)
            for (int y = 0; y < image.height() && !white; ++y)
                white = image.pixelColor(x, y) == QColor(Qt::white);
        QVERIFY(white);
    } else if (auto *button = qobject_cast<QPushButton *>(widget)) {
        QCOMPARE(button->text(), text);
        QVERIFY(button->font().bold());
        QVERIFY(!button->isDefault());
    } else if (auto *edit = qobject_cast<QLineEdit *>(widget)) {
        QCOMPARE(edit->text(), text);
        QCOMPARE(edit->maxLength(), std::numeric_limits<int>::max()); // no limit at all
    }
}

void tst_MainWindow::controlLook()
{
    const ChatView *memo = form->ChatMemo;
    QCOMPARE(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    // Click focus without tab focus is why the chat area is absent from the ring in tabOrder().
    QCOMPARE(memo->focusPolicy(), Qt::ClickFocus);
    // Beyond this limit the line count no longer grows with new text. The tests that watch
    // lineCount() stay far below it, with 300 lines at most.
    QCOMPARE(memo->maximumLineCount(), 5000);

    QTreeWidget *list = form->UserListView;
    QCOMPARE(list->columnCount(), 1);
    QCOMPARE(list->headerItem()->text(0), QStringLiteral("Клиент"));
    QVERIFY(list->header()->isHidden());
    QCOMPARE(list->columnWidth(0), 115);
    QCOMPARE(list->iconSize(), QSize(16, 16));
    QCOMPARE(list->editTriggers(), QAbstractItemView::NoEditTriggers);
    QVERIFY(!list->rootIsDecorated());
}

// Walks one full ring: from TextEdit through eight Tab presses back to TextEdit. Each key goes to
// whichever widget has the focus at that moment, so a wrong step is caught where it happens.
void tst_MainWindow::tabOrder()
{
    const QList<QWidget *> expected { form->PortEdit, form->HostEdit, form->ClientBtn,
        form->ServerBtn, form->NikEdit, form->SendBtn, form->UserListView, form->TextEdit };
    for (QWidget *next : expected) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), next);
    }
}

void tst_MainWindow::userImages_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QColor>("body");
    QTest::newRow("client, red body") << 0 << QColor(220, 30, 30);
    QTest::newRow("host, white body") << 1 << QColor(255, 255, 255);
}

void tst_MainWindow::userImages()
{
    QFETCH(int, index);
    QFETCH(QColor, body);
    QCOMPARE(form->ImageList->count(), 2);
    // Sample points are given in 16-pixel units and multiplied by the ratio. At 2.0 the pixmap is
    // 32 by 32 and the body point (6, 11) is read at (12, 22).
    for (qreal ratio : { 1.0, 2.0 }) {
        const QPixmap pixmap = form->ImageList->icon(index).pixmap(QSize(16, 16), ratio);
        // Drawn for the ratio, not scaled up from 16 pixels.
        QCOMPARE(pixmap.size(), QSize(16, 16) * ratio);
        // The pixel size divided by the ratio: 32 / 2.0 gives 16 again, so the image takes the
        // same room on a dense screen.
        QCOMPARE(pixmap.deviceIndependentSize(), QSizeF(16, 16));
        const QImage image = pixmap.toImage();
        QCOMPARE(image.pixelColor(0, 0).alpha(), 0); // transparent around the figure
        QCOMPARE(image.pixelColor(QPoint(6, 11) * ratio), body);
        QCOMPARE(image.pixelColor(QPoint(5, 14) * ratio), QColor(64, 64, 64)); // the band
    }
}

// Reports twice in a row without running an event loop. A report() that waited for OK would hang
// on the first call, as nobody presses the button.
void tst_MainWindow::errorBoxDoesNotBlock()
{
    MessageBoxReporter reporter(form.get());
    // The tags are there on purpose: as plain text they must appear literally instead of turning
    // the message bold.
    reporter.report(QStringLiteral("<b>Asynchronous socket error 111</b>"));
    reporter.report(QStringLiteral("Windows socket error: x (1), on API 'send'"));
    // Both are open at once; report() returned without waiting for OK.
    QList<QMessageBox *> boxes;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
            boxes.append(box);
    QCOMPARE(boxes.size(), 2);
    QStringList texts;
    for (QMessageBox *box : boxes) {
        texts.append(box->text());
        QCOMPARE(box->textFormat(), Qt::PlainText);
        QCOMPARE(box->icon(), QMessageBox::Critical);
        QCOMPARE(box->standardButtons(), QMessageBox::Ok);
        QCOMPARE(box->windowTitle(), QStringLiteral("Многопользовательский чат"));
        QCOMPARE(box->windowModality(), Qt::ApplicationModal);
    }
    // topLevelWidgets() promises no order, so the texts are sorted before comparing. '<' sorts
    // ahead of 'W'. The first text is expected with a full stop added, the second unchanged.
    texts.sort();
    QCOMPARE(texts,
        (QStringList { "<b>Asynchronous socket error 111</b>.",
            "Windows socket error: x (1), on API 'send'" }));
}

void tst_MainWindow::boxesCannotFloodTheScreen()
{
    MessageBoxReporter reporter(form.get());
    QStringList overflow;
    // Collects the reports that get no box of their own, repeats included, so that they can be
    // counted below.
    reporter.setOverflow([&](const QString &line) { overflow << line; });
    // Returns the texts of the visible boxes, sorted so that comparisons don't depend on the order
    // of the widget list.
    const auto openBoxes = [] {
        QStringList texts;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
                texts << box->text();
        texts.sort();
        return texts;
    };
    // The same text again and again: one box.
    for (int i = 0; i < 50; ++i)
        reporter.report(QStringLiteral("'X' is not a valid integer value"));
    QCOMPARE(openBoxes(), QStringList { "'X' is not a valid integer value." });
    // Many texts: a few boxes; every other one still said, with its time.
    for (int i = 0; i < 20; ++i)
        reporter.report(QStringLiteral("Asynchronous socket error %1").arg(100 + i));
    QCOMPARE(openBoxes().size(), MessageBoxReporter::MaxOpenBoxes);
    // Of the 50 equal reports one opens a box and 49 overflow. The 20 different ones fill the
    // remaining MaxOpenBoxes - 1 places and the rest overflow. With a limit of 5, for instance,
    // that would be 49 + 20 - 4 = 65 lines.
    QCOMPARE(overflow.size(), 49 + 20 - (MessageBoxReporter::MaxOpenBoxes - 1));
    // The last report is number 100 + 19 = 119. Its line must start with a date and time to the
    // millisecond, and end with the message and its full stop.
    QVERIFY2(
        QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3} "
                                          ".*: Asynchronous socket error 119\\.$"))
            .match(overflow.last())
            .hasMatch(),
        qPrintable(overflow.last()));
    // Once a box is closed, its text may open one again.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(w); box && box->text().startsWith(u'\''))
            box->close();
    // No event loop runs here, so deletions posted by closing a box have to be delivered by hand
    // before the next report.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    reporter.report(QStringLiteral("'X' is not a valid integer value"));
    QVERIFY(openBoxes().contains(QStringLiteral("'X' is not a valid integer value.")));
}

// Opens as many boxes as are allowed, then compares the places of neighbours in the order they
// were reported.
void tst_MainWindow::openBoxesAreSeenApart()
{
    MessageBoxReporter reporter(form.get());
    for (int i = 0; i < MessageBoxReporter::MaxOpenBoxes; ++i)
        reporter.report(QStringLiteral("Asynchronous socket error %1").arg(100 + i));
    QList<QMessageBox *> boxes;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
            boxes << box;
    QCOMPARE(boxes.size(), MessageBoxReporter::MaxOpenBoxes);
    // Restores the order of reporting: the numbers start at 100 and have three digits, so sorting
    // by text equals sorting by number.
    std::sort(boxes.begin(), boxes.end(),
        [](const QMessageBox *a, const QMessageBox *b) { return a->text() < b->text(); });
    // Each later one lies lower and further right, by at least a title bar's height.
    for (qsizetype i = 1; i < boxes.size(); ++i) {
        // Frame geometry includes the title bar, so the step is measured between the outer corners
        // of the windows.
        const QPoint step
            = boxes[i]->frameGeometry().topLeft() - boxes[i - 1]->frameGeometry().topLeft();
        QVERIFY2(step.x() >= 20 && step.y() >= 20,
            qPrintable(QStringLiteral("%1,%2").arg(step.x()).arg(step.y())));
    }
}

void tst_MainWindow::disabledFieldsStayReadable_data()
{
    QTest::addColumn<QString>("field");
    QTest::newRow("port") << "PortEdit";
    QTest::newRow("address") << "HostEdit";
    QTest::newRow("nickname") << "NikEdit";
    QTest::newRow("message") << "TextEdit";
}

// Reads the colours from the palette's Disabled group, so the field needn't be disabled for the
// check.
void tst_MainWindow::disabledFieldsStayReadable()
{
    QFETCH(QString, field);
    const std::map<QString, QLineEdit *> fields { { "PortEdit", form->PortEdit },
        { "HostEdit", form->HostEdit }, { "NikEdit", form->NikEdit },
        { "TextEdit", form->TextEdit } };
    QLineEdit *edit = fields.at(field);
    // As the accessibility guidelines measure it: relative luminance, then (L1 + 0.05) / (L2 +
    // 0.05).
    const auto luminance = [](const QColor &c) {
        // Turns a gamma-encoded sRGB channel, from 0 to 1, into linear light. Near black the curve
        // is a straight line, above that a power.
        const auto channel = [](double v) {
            return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF())
            + 0.0722 * channel(c.blueF());
    };
    const QPalette palette = edit->palette();
    const double text = luminance(palette.color(QPalette::Disabled, QPalette::Text));
    const double base = luminance(palette.color(QPalette::Disabled, QPalette::Base));
    // Taking the lighter one on top makes the ratio at least 1 whichever of text and background is
    // lighter. Black on white gives 1.05 / 0.05 = 21. Mid grey (128) on white has a luminance of
    // about 0.216 and gives 1.05 / 0.266, about 3.9, which would fail the 4.5 below.
    const double ratio = (std::max(text, base) + 0.05) / (std::min(text, base) + 0.05);
    QVERIFY2(ratio >= 4.5, qPrintable(QString::number(ratio)));
    // Still told apart from an enabled field's text.
    QVERIFY(palette.color(QPalette::Disabled, QPalette::Text)
        != palette.color(QPalette::Active, QPalette::Text));
}

void tst_MainWindow::qtTextsAreRussian()
{
    // The edits' and the chat area's standard context menus.
    QCOMPARE(QCoreApplication::translate("QLineEdit", "&Copy"), QStringLiteral("&Копировать"));
    QCOMPARE(QCoreApplication::translate("QWidgetTextControl", "Select All"),
        QStringLiteral("Выделить всё"));

    // The chat area's menu, as it opens: copying only once something is selected.
    form->ChatMemo->appendPlainText(u"[12:00:01]  Сервер создан.");
    QStringList items;
    // Must be set before the menu is asked for: sendEvent() below returns once the menu is closed,
    // and this shot fires in the menu's own event loop. It notes the entries and closes the menu,
    // which would otherwise keep the test waiting.
    QTimer::singleShot(0, this, [&] {
        if (QMenu *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
            for (const QAction *action : menu->actions())
                if (!action->isSeparator())
                    items << action->text().section(u'\t', 0, 0)
                            + (action->isEnabled() ? "" : " (off)");
            menu->close();
        }
    });
    // The event needs the same point twice, in viewport and in screen coordinates.
    const QPoint at = form->ChatMemo->viewport()->rect().center();
    QContextMenuEvent menuEvent(
        QContextMenuEvent::Mouse, at, form->ChatMemo->viewport()->mapToGlobal(at));
    QApplication::sendEvent(form->ChatMemo->viewport(), &menuEvent);
    QCOMPARE(items, QStringList({ "&Копировать (off)", "Выделить всё" }));
}

void tst_MainWindow::localeChangeIsFollowed()
{
    // Takes the error that the click below causes, so no message box opens.
    RecordingReporter errors;
    form->setErrorReporter(&errors);
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QEvent change(QEvent::LocaleChange);
    QApplication::sendEvent(form.get(), &change);
    // Put back at once, before a check can leave the function early, so later tests keep their
    // locale. The line is logged after this, so its AM or PM shows that the window took the locale
    // over when the event came.
    QLocale::setDefault(before);
    form->HostEdit->clear();
    form->ClientBtn->click(); // logs that no server was found, then the error
    // value(0) gives an empty string when nothing was logged, so the check below fails with a
    // message instead of reading past the end.
    const QString line = wire::memoLines(*form).value(0);
    QVERIFY2(QRegularExpression(QStringLiteral("^\\[\\d{1,2}:\\d{2}:\\d{2} (AM|PM)\\]  "))
                 .match(line)
                 .hasMatch(),
        qPrintable(line));
}

void tst_MainWindow::windowCarriesTheProgramIcon()
{
    // The menu entry's icon, in the sizes the desktop asks for, each read from its file.
    const QIcon icon = form->windowIcon();
    const QList<QSize> sizes = icon.availableSizes();
    // QIcon doesn't scale a pixmap up beyond its source, and the list of available sizes shows
    // that each side exists as such and isn't made by shrinking a larger one.
    for (int side : { 16, 32, 48, 256 }) {
        QVERIFY2(sizes.contains(QSize(side, side)), qPrintable(QString::number(side)));
        QCOMPARE(icon.pixmap(QSize(side, side), 1.0).size(), QSize(side, side));
    }
}

void tst_MainWindow::linesArePaintedAFrameAPoll()
{
    // A stand-in host that sends a client lines 3 ms apart, each a text of its own: the
    // client's chat area shows them in frames at most a poll apart, the last one too.
    QTcpServer host;
    // With no port given the system picks a free one, which is then typed into the window's port
    // field.
    QVERIFY(host.listen(QHostAddress::LocalHost));
    form->PortEdit->setText(QString::number(host.serverPort()));
    form->ClientBtn->click();
    QTRY_VERIFY(host.hasPendingConnections());
    // The server is the socket's parent. The pointer is declared after the server and so destroyed
    // before it, which keeps the socket from being deleted twice.
    std::unique_ptr<QTcpSocket> peer(host.nextPendingConnection());
    QTRY_VERIFY(form->Client->isConnected());
    // Waits for the line that connecting adds, then delivers the events still posted, so that its
    // painting isn't charged to the counters below.
    QTRY_COMPARE(form->ChatMemo->lineCount(), 1);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();

    ChatView *chat = form->ChatMemo;
    PaintCounter painted(chat->viewport());
    PaintCounter barPainted(chat->verticalScrollBar());
    constexpr int Lines = 300;
    int sent = 0;
    QTimer pace;
    pace.setTimerType(Qt::PreciseTimer);
    // The lambda holds references to locals. The timer is declared after them and is destroyed
    // first, so it can't fire into dead variables if a check returns early.
    connect(&pace, &QTimer::timeout, this, [&] {
        peer->write(wire::cp1251(u"0[12:00:00]  Борис:  строка %1"_s.arg(++sent)));
        // Sends the text right away instead of leaving it for the event loop. 300 lines at 3 ms
        // take about 0.9 s.
        peer->flush();
        if (sent == Lines)
            pace.stop();
    });
    QElapsedTimer took;
    took.start();
    pace.start(3);
    // A text glued to the next by a late reader is one line: the last one counts.
    QTRY_VERIFY_WITH_TIMEOUT(
        chat->line(chat->lineCount() - 1).endsWith(u"строка %1"_s.arg(Lines)), 20000);
    // The last line may be stored but not yet framed. Its frame belongs in the count, so the time
    // is taken after it.
    QTRY_VERIFY(!chat->isPending());
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    // One paint per poll is allowed, plus two for the rounded-down division and the edges of the
    // measurement. If the poll were 100 ms, 950 ms would allow 9 + 2 = 11 paints for 300 lines.
    const qint64 polls = took.elapsed() / chat::PollIntervalMs + 2;
    QVERIFY2(painted.paints <= polls,
        qPrintable(u"%1 paints in %2 ms"_s.arg(painted.paints).arg(took.elapsed())));
    QVERIFY2(barPainted.paints <= polls, qPrintable(QString::number(barPainted.paints)));
    // Without this, a chat area that was never painted would pass the upper limit above.
    QVERIFY(painted.paints > 0);
    QScrollBar *bar = chat->verticalScrollBar();
    // The view has followed the text down to the newest line.
    QCOMPARE(bar->value(), bar->maximum());
}

void tst_MainWindow::hostsLinesAreFramedInTheirPoll()
{
    // A client's line, one a poll, three times: the host's window has framed each poll's
    // line by the end of that poll, the first one after a quiet spell and the next ones,
    // which come less than an interval after the frame before. Framed later, they would
    // cost the window's thread a wake-up of their own just after each poll.
    form->PortEdit->setText(QString::number(wire::freePort()));
    form->ServerBtn->click();
    QVERIFY(wire::tcpServer(*form).isActive());
    QTcpSocket peer;
    peer.connectToHost(QHostAddress::LocalHost, wire::tcpServer(*form).localPort());
    QVERIFY(peer.waitForConnected(5000));
    QTRY_COMPARE(wire::tcpServer(*form).linkCount(), 1);
    ChatView *chat = form->ChatMemo;
    QList<bool> pendingAtPollsEnd;
    qsizetype shown = chat->lineCount();
    // Looks at the chat at the end of each poll. Polls that brought no new line are skipped; for
    // the others it notes whether the line was still waiting to be framed.
    connect(form->Host, &server::ChatHost::pollFinished, this, [&] {
        if (chat->lineCount() > shown) {
            shown = chat->lineCount();
            pendingAtPollsEnd.append(chat->isPending());
        }
    });
    for (int i = 1; i <= 3; ++i) {
        peer.write(wire::cp1251(u"0[12:00:00]  Борис:  строка %1"_s.arg(i)));
        peer.flush();
        // The next line is sent once this one's poll is recorded, so two lines can't share a poll
        // and the list grows by one per round.
        QTRY_COMPARE(pendingAtPollsEnd.size(), i);
        QVERIFY(chat->line(chat->lineCount() - 1).endsWith(u"строка %1"_s.arg(i)));
    }
    QCOMPARE(pendingAtPollsEnd, QList<bool>({ false, false, false }));
}

void tst_MainWindow::fieldBlinksWithoutTheChatArea()
{
    for (int i = 0; i < 30; ++i)
        form->ChatMemo->appendPlainText(u"[12:00:00]  Борис:  строка %1"_s.arg(i));
    // Frames the 30 lines now and delivers the posted events, so the counters below start with no
    // painting owed from filling the chat.
    form->ChatMemo->showPending();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    // The caret blinks only in the focused field; without the focus the wait below would time out.
    QCOMPARE(QApplication::focusWidget(), form->TextEdit);
    PaintCounter field(form->TextEdit);
    PaintCounter chat(form->ChatMemo->viewport());
    PaintCounter bar(form->ChatMemo->verticalScrollBar());
    // The message field's caret blinks, on and off, and nothing else is painted again.
    QTRY_VERIFY(field.paints >= 2);
    QCOMPARE(chat.paints, 0);
    QCOMPARE(bar.paints, 0);
}

// Supplies main() with a QApplication and runs the class above. As that class has Q_OBJECT and is
// defined in a .cpp file, its moc output has to be included after it.
QTEST_MAIN(tst_MainWindow)
#include "tst_mainwindow.moc"
