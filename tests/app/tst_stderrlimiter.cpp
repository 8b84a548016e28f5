// The bound on the standard error stream, in virtual time.
//
// A script is a list of steps, "; " apart: "<ms> <text>" adds a line with that text at
// that time (times only grow), "end" ends the second as its timer would.
#include "app/StderrLimiter.h"
#include "support/ManualTimeline.h"

#include <QTest>

namespace {

// What was written, each line without its time and title; the count line as "… N".
QStringList run(ManualTimeline &timeline, StderrLimiter &limiter, const QStringList &written,
    const QString &script)
{
    const qint64 start = timeline.nowNs();
    int added = 0;
    for (const QString &step : script.split(QStringLiteral("; "), Qt::SkipEmptyParts)) {
        if (step == QLatin1String("end")) {
            limiter.endSecond();
            continue;
        }
        const qint64 at = step.section(u' ', 0, 0).toLongLong();
        timeline.advanceTo(start + at * 1'000'000);
        // Every line has a time of its own: the text after it decides what is the same.
        limiter.add(QStringLiteral("2026-12-25T")
            + QTime(12, 0).addMSecs(int(at) + added++).toString(Qt::ISODateWithMs)
            + QStringLiteral(" Title: ") + step.section(u' ', 1));
    }
    const QString counted = StderrLimiter::heldBackText(0).chopped(1);
    QStringList texts;
    for (const QString &line : written) {
        QString text = line.section(QStringLiteral(": "), 1);
        if (text.startsWith(counted))
            text = QStringLiteral("… ") + text.mid(counted.size());
        texts << text;
    }
    return texts;
}

QString times(int count, const QString &step)
{
    QStringList steps;
    for (int i = 0; i < count; ++i)
        steps << (step.contains(QLatin1String("%1")) ? step.arg(i) : step);
    return steps.join(QStringLiteral("; "));
}

} // namespace

class tst_StderrLimiter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rule_data();
    void rule();
    void countedWhenTheSecondIsOver();
};

void tst_StderrLimiter::rule_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("written");

    QTest::newRow("a few texts: all, no count")
        << "0 a; 10 b; 20 c; end" << QStringList { "a", "b", "c" };
    QTest::newRow("the same text again and again: once, then the count")
        << times(50, QStringLiteral("0 same")) + "; end" << QStringList { "same", "… 49" };
    QTest::newRow("many texts: the first ten, then the count")
        << times(300, QStringLiteral("0 text %1")) + "; end"
        << QStringList { "text 0", "text 1", "text 2", "text 3", "text 4", "text 5", "text 6",
               "text 7", "text 8", "text 9", "… 290" };
    QTest::newRow("a second later the same text is written again, after the count")
        << "0 same; 500 same; 999 same; 1000 same; 1500 other; end"
        << QStringList { "same", "… 2", "same", "other" };
}

void tst_StderrLimiter::rule()
{
    QFETCH(QString, script);
    QFETCH(QStringList, written);
    ManualTimeline timeline;
    QStringList lines;
    StderrLimiter limiter(timeline, [&](const QString &line) { lines << line; });
    QCOMPARE(run(timeline, limiter, lines, script), written);
}

void tst_StderrLimiter::countedWhenTheSecondIsOver()
{
    using namespace std::chrono_literals;
    ManualTimeline timeline;
    QStringList lines;
    StderrLimiter limiter(timeline, [&](const QString &line) { lines << line; });
    limiter.add(QStringLiteral("2026-12-25T12:00:00.000 Title: same"));
    timeline.advance(1ms);
    limiter.add(QStringLiteral("2026-12-25T12:00:00.001 Title: same"));
    QCOMPARE(lines.size(), 1);
    // Nothing comes after them: the count is said once the second is over, not before.
    timeline.advance(std::chrono::milliseconds(StderrLimiter::SecondMs) - 2ms);
    QCOMPARE(lines.size(), 1);
    timeline.advance(1ms);
    QCOMPARE(lines.size(), 2);
    QVERIFY2(
        QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3} "
                                          ".*: ")
            + QRegularExpression::escape(StderrLimiter::heldBackText(1)) + u'$')
            .match(lines.last())
            .hasMatch(),
        qPrintable(lines.last()));
}

QTEST_GUILESS_MAIN(tst_StderrLimiter)
#include "tst_stderrlimiter.moc"
