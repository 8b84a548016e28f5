// The floor for the chat window's start-up and memory: the very same controls as the
// program's window (WindowControls), with their start texts, and nothing else — no
// role, timer, socket or error reporter. Timed and measured exactly as the chat window
// and the empty window are (ExposeProbe.h).
//
//   bench_samewindow [--exit-after-ms MS]

#include "ExposeProbe.h"
#include "app/Accessibility.h"
#include "app/WindowControls.h"

#include <QApplication>
#include <QWidget>

int main(int argc, char *argv[])
{
    const int exitAfterMs = bench::exitAfterMsFrom(argc, argv);
    QApplication app(argc, argv);
    bench::ExposeProbe probe(exitAfterMs);
    app.installEventFilter(&probe);
    QWidget window(nullptr, WindowControls::windowFlags());
    WindowControls controls;
    controls.createControls(window);
    accessibility::describeControls(controls);
    controls.showStartTexts(window);
    window.show();
    return app.exec();
}
