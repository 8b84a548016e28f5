// Where the chat area's keys take its caret and selection, without a widget: lines laid
// out at a width, the caret (and the anchor) somewhere, keys, and where they end up.
#include "app/ChatCaret.h"
#include "app/ChatLayout.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QKeyCombination>
#include <QKeyEvent>
#include <QTest>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace {
// A line and a column in it.
using Spot = std::pair<int, int>;
// No real line or column is negative, so this pair cannot be taken for a spot in the text. As
// anchorBefore it makes keysMoveIt put the anchor where the caret is: a caret with nothing
// selected.
constexpr Spot Same { -1, -1 };
} // namespace

class tst_ChatCaret : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void keysMoveIt_data();
    void keysMoveIt();

private:
    // Set once in initTestCase, then used both to lay the lines out and to measure the width they
    // get. Both must use the same font, or a width in characters means nothing.
    QFont m_font;
};

void tst_ChatCaret::initTestCase()
{
    // Every character as wide as the others, so that a width is so many characters;
    // named, since the offscreen fonts of some platforms know no fixed font of their own.
    m_font = QFont(QStringLiteral("DejaVu Sans Mono"));
    m_font.setPixelSize(12);
    // QFont holds what was asked for, QFontInfo what the system matched to it, so a missing font
    // is reported here rather than as odd columns in the rows below.
    QVERIFY2(QFontInfo(m_font).fixedPitch(),
        qPrintable(u"needs a fixed-pitch font (fonts-dejavu-core), got %1"_s.arg(
            QFontInfo(m_font).family())));
}

// Spots are { line, column }, and a column counts from the start of the line, not of the screen
// row: in a line wrapped at ten, { 0, 12 } is column 2 of its second row. Without Shift the
// expected anchor and caret are the same spot.
void tst_ChatCaret::keysMoveIt_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("width"); // in characters
    QTest::addColumn<Spot>("anchorBefore"); // Same: at the caret
    QTest::addColumn<Spot>("caretBefore");
    QTest::addColumn<QList<QKeyCombination>>("keys");
    QTest::addColumn<Spot>("anchor");
    QTest::addColumn<Spot>("caret");

    // The lines end at columns 10, 11 and 5, and a width of 40 keeps each on one row.
    const QStringList three { u"first line"_s, u"second line"_s, u"third"_s };
    // Rows of ten: "aaaa bbbb " and "cccc dd".
    const QStringList wrapped { u"aaaa bbbb cccc dd"_s, u"ee"_s };
    // Rows of ten broken inside the word.
    const QStringList word { u"abcdefghijklmnopqrstuvwxy"_s, u"z"_s };
    const auto key = [](Qt::Key k, Qt::KeyboardModifiers m = {}) { return QKeyCombination(m, k); };
    const Qt::KeyboardModifiers shift = Qt::ShiftModifier;
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
    using Keys = QList<QKeyCombination>;
    // The values have to be streamed in the order of the addColumn calls above, since QTest
    // matches them by position.
    const auto row = [&](const char *name, const QStringList &lines, int width, Spot anchorBefore,
                         Spot caretBefore, Keys keys, Spot anchor, Spot caret) {
        QTest::newRow(name) << lines << width << anchorBefore << caretBefore << keys << anchor
                            << caret;
    };

    // Along a line and across lines.
    row("Right", three, 40, Same, { 0, 0 }, { key(Qt::Key_Right) }, { 0, 1 }, { 0, 1 });
    row("Right over a line's end", three, 40, Same, { 0, 10 }, { key(Qt::Key_Right) }, { 1, 0 },
        { 1, 0 });
    row("Right at the end stays", three, 40, Same, { 2, 5 }, { key(Qt::Key_Right) }, { 2, 5 },
        { 2, 5 });
    row("Left over a line's start", three, 40, Same, { 1, 0 }, { key(Qt::Key_Left) }, { 0, 10 },
        { 0, 10 });
    row("Left at the start stays", three, 40, Same, { 0, 0 }, { key(Qt::Key_Left) }, { 0, 0 },
        { 0, 0 });
    row("Shift+Right selects", three, 40, Same, { 0, 0 }, { key(Qt::Key_Right, shift) }, { 0, 0 },
        { 0, 1 });
    row("Shift+Left across lines", three, 40, Same, { 1, 1 },
        { key(Qt::Key_Left, shift), key(Qt::Key_Left, shift) }, { 1, 1 }, { 0, 10 });
    // The selection runs backwards here, with the caret at 2 and the anchor at 6. Right goes to
    // the later end, 6, not one step on from the caret, which would be 3.
    row("Right leaves a selection at its end", three, 40, { 0, 6 }, { 0, 2 },
        { key(Qt::Key_Right) }, { 0, 6 }, { 0, 6 });
    row("Left leaves a selection at its start", three, 40, { 0, 2 }, { 1, 3 },
        { key(Qt::Key_Left) }, { 0, 2 }, { 0, 2 });
    row("Ctrl+Right: the next word", three, 40, Same, { 0, 0 }, { key(Qt::Key_Right, ctrl) },
        { 0, 6 }, { 0, 6 });
    // The end of a line is a stop of its own, so the step goes to the next line's start and not on
    // past its first word.
    row("Ctrl+Right over a line's end", three, 40, Same, { 0, 10 }, { key(Qt::Key_Right, ctrl) },
        { 1, 0 }, { 1, 0 });
    row("Ctrl+Left: the word's start", three, 40, Same, { 0, 9 }, { key(Qt::Key_Left, ctrl) },
        { 0, 6 }, { 0, 6 });
    row("Ctrl+Left over a line's start", three, 40, Same, { 1, 0 }, { key(Qt::Key_Left, ctrl) },
        { 0, 10 }, { 0, 10 });
    row("Ctrl+Shift+Left selects the word", three, 40, Same, { 0, 10 },
        { key(Qt::Key_Left, ctrl | shift) }, { 0, 10 }, { 0, 6 });

    // Up and Down, by screen row.
    row("Down keeps the column", three, 40, Same, { 0, 3 }, { key(Qt::Key_Down) }, { 1, 3 },
        { 1, 3 });
    row("Down onto a shorter line: its end", three, 40, Same, { 1, 9 }, { key(Qt::Key_Down) },
        { 2, 5 }, { 2, 5 });
    // Down is cut short at column 5 of "third", yet Up returns to 9: the column aimed for outlives
    // the shorter line. This needs both keys to go to the same ChatCaret.
    row("Down and Up aim where the first began", three, 40, Same, { 1, 9 },
        { key(Qt::Key_Down), key(Qt::Key_Up) }, { 1, 9 }, { 1, 9 });
    row("Down on the last line stays", three, 40, Same, { 2, 2 }, { key(Qt::Key_Down) }, { 2, 2 },
        { 2, 2 });
    row("Up on the first line stays", three, 40, Same, { 0, 3 }, { key(Qt::Key_Up) }, { 0, 3 },
        { 0, 3 });
    row("Shift+Down selects to the next line", three, 40, Same, { 1, 0 },
        { key(Qt::Key_Down, shift) }, { 1, 0 }, { 2, 0 });
    row("Down within a wrapped line: its next row", wrapped, 10, Same, { 0, 2 },
        { key(Qt::Key_Down) }, { 0, 12 }, { 0, 12 });
    row("Down from a wrapped line's last row: the next line", wrapped, 10, Same, { 0, 12 },
        { key(Qt::Key_Down) }, { 1, 2 }, { 1, 2 });
    row("Up from the next line: the wrapped line's last row", wrapped, 10, Same, { 1, 1 },
        { key(Qt::Key_Up) }, { 0, 11 }, { 0, 11 });
    // Column 10 is both where the first row stops and where the second begins. It counts as the
    // second row's start, so Up has a row above to go to.
    row("Up from a row's start: the row above's start", wrapped, 10, Same, { 0, 10 },
        { key(Qt::Key_Up) }, { 0, 0 }, { 0, 0 });
    // Column 9 of the second row would be 10 + 9 = 19, but the line has 17 characters, so the
    // caret stops at 17.
    row("Down past the next row's end: its end", wrapped, 10, Same, { 0, 9 }, { key(Qt::Key_Down) },
        { 0, 17 }, { 0, 17 });
    row("Down, Down, Up through rows and lines", wrapped, 10, Same, { 0, 1 },
        { key(Qt::Key_Down), key(Qt::Key_Down), key(Qt::Key_Up) }, { 0, 11 }, { 0, 11 });
    row("Down in a word broken across rows", word, 10, Same, { 0, 3 }, { key(Qt::Key_Down) },
        { 0, 13 }, { 0, 13 });

    // Home and End of a row, and of the text.
    row("Home", three, 40, Same, { 1, 4 }, { key(Qt::Key_Home) }, { 1, 0 }, { 1, 0 });
    row("End", three, 40, Same, { 1, 1 }, { key(Qt::Key_End) }, { 1, 11 }, { 1, 11 });
    row("Shift+End selects to the end", three, 40, Same, { 1, 0 }, { key(Qt::Key_End, shift) },
        { 1, 0 }, { 1, 11 });
    // The first row holds columns 0 to 9, the last being the space. End gives 9, because 10 would
    // already be on the next row.
    row("End on a wrapped row: before the space it breaks at", wrapped, 10, Same, { 0, 2 },
        { key(Qt::Key_End) }, { 0, 9 }, { 0, 9 });
    row("End on a wrapped line's last row: the line's end", wrapped, 10, Same, { 0, 12 },
        { key(Qt::Key_End) }, { 0, 17 }, { 0, 17 });
    row("Home on a second row: its start", wrapped, 10, Same, { 0, 13 }, { key(Qt::Key_Home) },
        { 0, 10 }, { 0, 10 });
    // No space ends this row, so there is nothing to stop before and End gives 10, the column
    // where the second row begins.
    row("End on a row broken inside a word: where the next begins", word, 10, Same, { 0, 3 },
        { key(Qt::Key_End) }, { 0, 10 }, { 0, 10 });
    row("Ctrl+Home", three, 40, Same, { 2, 3 }, { key(Qt::Key_Home, ctrl) }, { 0, 0 }, { 0, 0 });
    row("Ctrl+End", three, 40, Same, { 0, 3 }, { key(Qt::Key_End, ctrl) }, { 2, 5 }, { 2, 5 });
    row("Ctrl+Shift+Home selects to the start", three, 40, Same, { 1, 4 },
        { key(Qt::Key_Home, ctrl | shift) }, { 1, 4 }, { 0, 0 });

    // Page keys, a page being two rows.
    QStringList ten;
    for (int i = 0; i < 10; ++i)
        ten << u"line %1"_s.arg(i);
    row("PageDown: a page on", ten, 40, Same, { 0, 3 }, { key(Qt::Key_PageDown) }, { 2, 3 },
        { 2, 3 });
    row("PageDown near the end: the last line", ten, 40, Same, { 9, 3 }, { key(Qt::Key_PageDown) },
        { 9, 3 }, { 9, 3 });
    row("PageUp near the start: the first line", ten, 40, Same, { 1, 3 }, { key(Qt::Key_PageUp) },
        { 0, 3 }, { 0, 3 });
    row("Shift+PageDown selects a page", ten, 40, Same, { 4, 0 }, { key(Qt::Key_PageDown, shift) },
        { 4, 0 }, { 6, 0 });
    // The first row on is the wrapped line's second, the next is "ee": a page counts screen rows,
    // not lines.
    row("PageDown through a wrapped line by rows", wrapped, 10, Same, { 0, 2 },
        { key(Qt::Key_PageDown) }, { 1, 2 }, { 1, 2 });
}

void tst_ChatCaret::keysMoveIt()
{
    QFETCH(QStringList, lines);
    QFETCH(int, width);
    QFETCH(Spot, anchorBefore);
    QFETCH(Spot, caretBefore);
    QFETCH(QList<QKeyCombination>, keys);
    QFETCH(Spot, anchor);
    QFETCH(Spot, caret);

    // Room for so many characters and not one more.
    const QFontMetricsF metrics(m_font);
    // Rounding up and adding a pixel keeps the last character from wrapping over a fraction. If a
    // character took 7.2 px, ten would need 72 and get 73, while eleven would need 79.2.
    const int pixels = int(std::ceil(metrics.horizontalAdvance(QString(width, u'x')))) + 1;
    ChatLayout layout;
    layout.layOutAll(m_font, pixels);
    layout.append(lines);
    // As a view shows them: every line laid out.
    layout.layOutDown(0, std::numeric_limits<int>::max());
    // The page is a height in pixels, two rows of the font, which is what the PageUp and PageDown
    // rows count on.
    const int page = 2 * int(std::ceil(metrics.lineSpacing()));

    // A ChatPlace names its line by serial, not by index, so the table's spots are turned into
    // places here and the results back into spots by the next lambda.
    const auto place = [&](Spot spot) {
        return ChatPlace { layout.serialOf(spot.first), spot.second };
    };
    const auto spot = [&](ChatPlace at) { return Spot { layout.indexOf(at), at.column }; };
    ChatCaret moving(layout);
    // The anchor goes first, then the caret; the order decides which end of the selection the keys
    // move.
    moving.select(place(anchorBefore == Same ? caretBefore : anchorBefore), place(caretBefore));
    for (const QKeyCombination &pressed : keys) {
        QKeyEvent event(QEvent::KeyPress, pressed.key(), pressed.keyboardModifiers());
        // No move comes back for a key that is not the caret's, so the result is checked before it
        // is used. One ChatCaret takes the whole list of keys, which lets a later key depend on an
        // earlier one.
        const std::optional<ChatCaret::KeyMove> move = ChatCaret::forKey(event);
        QVERIFY2(move, "a key that moves the caret");
        moving.move(move->move, move->selecting, page);
    }
    QCOMPARE(spot(moving.cursor()), caret);
    QCOMPARE(spot(moving.anchor()), anchor);
}

QTEST_MAIN(tst_ChatCaret)
#include "tst_chatcaret.moc"
