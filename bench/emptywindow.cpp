// The baseline: an empty Qt Widgets window of the chat window's size, timed and measured
// exactly as the bench host is.
//
//   bench_emptywindow [--exit-after-ms MS] [--label]
//
// --label puts one line of text in it: what any window with text pays to load its fonts
// (for the profiling notes, not for the figures).

#include "ExposeProbe.h"

#include <QApplication>
#include <QLabel>
#include <QWidget>
#include <cstring>

int main(int argc, char *argv[])
{
    const int exitAfterMs = bench::exitAfterMsFrom(argc, argv);
    bool label = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--label") == 0)
            label = true;
    }
    QApplication app(argc, argv);
    bench::ExposeProbe probe(exitAfterMs);
    app.installEventFilter(&probe);
    QWidget window;
    window.setWindowTitle(QStringLiteral("empty"));
    window.setFixedSize(601, 369);
    if (label)
        new QLabel(QStringLiteral("empty"), &window);
    window.show();
    return app.exec();
}
