// The chat area on its own: which lines it keeps, where it shows them, what it copies.
#include "app/ChatView.h"

#include <QApplication>
#include <QClipboard>
#include <QScrollBar>
#include <QTest>
#include <memory>

class tst_ChatView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void keepsLines_data();
    void keepsLines();
    void wraps_data();
    void wraps();
    void followsTheEndOnlyFromTheEnd();
    void selectsAndCopies();

private:
    // The line whose text is at a point of the viewport.
    QString lineAt(QPoint point) const;
    QPoint middleOf(int offset) const;

    std::unique_ptr<ChatView> view;
};

void tst_ChatView::init()
{
    view = std::make_unique<ChatView>();
    view->resize(300, 120);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
}

void tst_ChatView::cleanup()
{
    view.reset();
}

QString tst_ChatView::lineAt(QPoint point) const
{
    const int offset = view->offsetAt(point);
    return view->line(int(view->toPlainText().left(offset).count(u'\n')));
}

QPoint tst_ChatView::middleOf(int offset) const
{
    return view->characterRect(offset).center();
}

void tst_ChatView::keepsLines_data()
{
    QTest::addColumn<int>("bound");
    QTest::addColumn<QStringList>("appended");
    QTest::addColumn<QStringList>("kept");

    QTest::newRow("a text is a line")
        << 0 << QStringList { "a b", "c" } << QStringList { "a b", "c" };
    QTest::newRow("a break begins a line")
        << 0 << QStringList { "a\nb" } << QStringList { "a", "b" };
    QTest::newRow("empty lines are kept")
        << 0 << QStringList { "", "x\n" } << QStringList { "", "x", "" };
    QTest::newRow("past the bound the oldest go")
        << 3 << QStringList { "1", "2\n3\n4", "5" } << QStringList { "3", "4", "5" };
    QTest::newRow("a batch past the bound keeps its end")
        << 2 << QStringList { "0", "1\n2\n3\n4" } << QStringList { "3", "4" };
}

void tst_ChatView::keepsLines()
{
    QFETCH(int, bound);
    QFETCH(QStringList, appended);
    QFETCH(QStringList, kept);

    view->setMaximumLineCount(bound);
    for (const QString &text : appended)
        view->appendPlainText(text);
    QCOMPARE(view->lineCount(), kept.size());
    for (int i = 0; i < kept.size(); ++i)
        QCOMPARE(view->line(i), kept.at(i));
    QCOMPARE(view->toPlainText(), kept.join(u'\n'));
    QCOMPARE(view->characterCount(), view->toPlainText().size());

    view->clear();
    QCOMPARE(view->lineCount(), 0);
    QCOMPARE(view->toPlainText(), QString());
}

void tst_ChatView::wraps_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("tallerThanTheView");

    QTest::newRow("short") << QStringLiteral("[12:00:01]  Сервер создан.") << false;
    QTest::newRow("words") << QStringLiteral("слово ").repeated(300) << true;
    QTest::newRow("no spaces") << QString(2000, u'ж') << true;
}

void tst_ChatView::wraps()
{
    QFETCH(QString, text);
    QFETCH(bool, tallerThanTheView);

    view->appendPlainText(text);
    QCOMPARE(view->verticalScrollBar()->maximum() > 0, tallerThanTheView);
    // Every character within the width, the last below the first.
    const int width = view->viewport()->width();
    for (int offset : { 0, int(text.size() / 2), int(text.size() - 1) }) {
        const QRect rect = view->characterRect(offset);
        QVERIFY2(rect.left() >= 0 && rect.right() < width, qPrintable(QString::number(offset)));
    }
    QCOMPARE(view->characterRect(int(text.size() - 1)).top() > view->characterRect(0).top(),
        tallerThanTheView);
}

void tst_ChatView::followsTheEndOnlyFromTheEnd()
{
    view->setMaximumLineCount(60);
    QScrollBar *bar = view->verticalScrollBar();
    for (int i = 0; i < 50; ++i)
        view->appendPlainText(QStringLiteral("line %1").arg(i));
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());
    QCOMPARE(lineAt({ 10, view->viewport()->height() - 8 }), QStringLiteral("line 49"));

    // Scrolled back, the view stays on its lines, also when older ones go.
    bar->setValue(bar->maximum() / 2);
    const QString shown = lineAt({ 10, 10 });
    view->appendPlainText(QStringLiteral("more\n").repeated(19) + QStringLiteral("more"));
    QCOMPARE(view->line(0), QStringLiteral("line 10"));
    QCOMPARE(lineAt({ 10, 10 }), shown);
    QVERIFY(bar->value() < bar->maximum());

    view->scrollToBottom();
    view->appendPlainText(QStringLiteral("newest"));
    QCOMPARE(bar->value(), bar->maximum());
    QCOMPARE(lineAt({ 10, view->viewport()->height() - 8 }), QStringLiteral("newest"));
}

void tst_ChatView::selectsAndCopies()
{
    view->appendPlainText(QStringLiteral("first line\nsecond line\nthird"));
    const int second = int(QStringLiteral("first line\n").size());
    QClipboard *clipboard = QApplication::clipboard();

    // A drag from the start of one line to past the end of the next.
    QWidget *area = view->viewport();
    QTest::mousePress(area, Qt::LeftButton, {}, middleOf(second) - QPoint(8, 0));
    QTest::mouseMove(area, middleOf(view->characterCount() - 1) + QPoint(50, 0));
    QTest::mouseRelease(
        area, Qt::LeftButton, {}, middleOf(view->characterCount() - 1) + QPoint(50, 0));
    QCOMPARE(view->selectedText(), QStringLiteral("second line\nthird"));
    QCOMPARE(view->selectionStart(), second);
    QTest::keyClick(view.get(), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(clipboard->text(), QStringLiteral("second line\nthird"));
    // Shown highlighted.
    const QImage shown = area->grab().toImage();
    const QColor highlight = view->palette().color(QPalette::Highlight);
    bool highlighted = false;
    for (int x = 0; x < shown.width() && !highlighted; ++x)
        highlighted = shown.pixelColor(x, middleOf(second + 3).y()) == highlight;
    QVERIFY(highlighted);

    // A word, then everything.
    QTest::mouseDClick(area, Qt::LeftButton, {}, middleOf(second + 2));
    QCOMPARE(view->selectedText(), QStringLiteral("second"));
    QTest::keyClick(view.get(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(view.get(), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(clipboard->text(), view->toPlainText());

    // A selection in lines that go shrinks with them, and never points past the text.
    view->setMaximumLineCount(1);
    QCOMPARE(view->selectedText(), QStringLiteral("third"));
    view->clear();
    QVERIFY(!view->hasSelection());
}

QTEST_MAIN(tst_ChatView)
#include "tst_chatview.moc"
